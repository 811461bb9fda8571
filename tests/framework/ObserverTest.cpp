#include "framework/Observer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "framework/FourCC.h"
#include "framework/kxDSP.h"

namespace {

using Orb::Zx::ZxObserverChain;

const kxParameterInfo kTable[3] = {
    {0, "A", 0, 0.0f, "A", nullptr, nullptr, 0, {0, 0}},
    {1, "B", 0, 0.0f, "B", nullptr, nullptr, 0, {0, 0}},
    {2, "C", 0, 0.0f, "C", nullptr, nullptr, 0, {0, 0}},
};

struct Recorder : kxObserver {
    struct Event {
        int event, index;
        float value;
    };
    void notify(kxDSP*, int event, int index, float value, const void*, int) override {
        events.push_back({event, index, value});
    }
    void idle() override { ++idles; }
    std::vector<Event> events;
    int idles = 0;
};

// An observer outside the editor that takes parameter changes on any thread.
struct AnyThreadRecorder : Recorder {
    bool acceptsAnyThread() override { return true; }
};

class ObserverChain : public ::testing::Test {
protected:
    void SetUp() override {
        node.setParameterTable(kTable, 3, 3);
        proxy.attach();
    }
    // Runs `work` on a thread that is not the main thread (as the audio thread would).
    template <typename F> static void onAudioThread(F work) { std::thread(work).join(); }

    kxStreamInfo info;
    kxDSP node{nullptr, &info};
    Recorder client;
    kxDSPProxy proxy{&node, &client};
};

TEST_F(ObserverChain, ChangesOffTheMainThreadReachAProxyOnceWithTheLastValueAtIdle) {
    onAudioThread([&] {
        for (int i = 1; i <= 10; ++i)
            node.setParameter(1, 0.1f * float(i));
    });
    EXPECT_TRUE(client.events.empty());
    node.idle();
    ASSERT_EQ(client.events.size(), 1u);
    EXPECT_EQ(client.events[0].index, 1);
    EXPECT_FLOAT_EQ(client.events[0].value, 1.0f);
    EXPECT_EQ(client.idles, 1); // the proxy forwards idle to its client
    node.idle();
    EXPECT_EQ(client.events.size(), 1u); // nothing pending any more
}

TEST_F(ObserverChain, MuteSoloAndOtherEventsAreNeverHeld) {
    onAudioThread([&] {
        node.notifyObservers(kxEventParameter, int(orb::fourCC("mute")), 1.0f);
        node.notifyObservers(kxEventParameter, int(orb::fourCC("solo")), 1.0f);
        node.notifyObservers(kxEventNotify, int(orb::fourCC("updt")), 0.0f);
        node.notifyObservers(kxEventDisplay, 2, 0.0f);
    });
    ASSERT_EQ(client.events.size(), 4u);
    EXPECT_EQ(client.events[2].event, kxEventNotify);
}

TEST_F(ObserverChain, AnyThreadObserversHearAtOnceAndNotAgainAtIdle) {
    AnyThreadRecorder host;
    node.ensureObserverChain()->addObserver(&host);
    onAudioThread([&] { node.setParameter(0, 0.5f); });
    EXPECT_EQ(host.events.size(), 1u);
    EXPECT_TRUE(client.events.empty());
    node.idle();
    EXPECT_EQ(host.events.size(), 1u);
    EXPECT_EQ(client.events.size(), 1u);
    node.ensureObserverChain()->removeObserver(&host);
}

TEST_F(ObserverChain, ADetachedLinkIsReused) {
    ZxObserverChain* chain = node.getObserverChain();
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->slotCount(), 5);
    Recorder second;
    kxDSPProxy other(&node, &second);
    other.attach();
    EXPECT_EQ(chain->linkCount(), 2);
    proxy.detach();
    node.setParameter(2, 0.25f);
    EXPECT_TRUE(client.events.empty());
    Recorder third;
    kxDSPProxy again(&node, &third);
    again.attach();
    EXPECT_EQ(chain->linkCount(), 2);
    node.setParameter(2, 0.5f);
    EXPECT_EQ(third.events.size(), 1u);
    EXPECT_EQ(second.events.size(), 2u);
}

TEST_F(ObserverChain, ProxyForwardsOnlyItsOwnNodesEvents) {
    kxDSP stranger(nullptr, &info);
    proxy.notify(&stranger, kxEventParameter, 0, 1.0f, nullptr, 0);
    EXPECT_TRUE(client.events.empty());
    kxDSPProxy unbound;
    unbound.attach(); // nothing to attach to
    EXPECT_EQ(unbound.getParameterInfo(0), nullptr);
}

// The audio thread keeps raising changes and notifications while the main thread runs idle and
// attaches, detaches and destroys proxies: the latest value per parameter wins, values never go
// back, and no delivery reaches a destroyed proxy.
TEST_F(ObserverChain, AudioThreadRacingMainThreadIdleAndDetach) {
    // Notifications reach this client on both threads.
    struct LockedRecorder : kxObserver {
        void notify(kxDSP*, int event, int, float value, const void*, int) override {
            std::lock_guard<std::mutex> lock(mutex);
            if (event == kxEventParameter)
                values.push_back(value);
        }
        std::vector<float> take() {
            std::lock_guard<std::mutex> lock(mutex);
            return std::exchange(values, {});
        }
        std::mutex mutex;
        std::vector<float> values;
    } gui;
    proxy.detach();
    kxDSPProxy guiProxy(&node, &gui);
    guiProxy.attach();
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int i = 1; i <= 20000; ++i) {
            node.setParameter(0, float(i));
            node.notifyObservers(kxEventNotify, 1, 0.0f);
        }
        done = true;
    });
    // Takes its time in notify and then writes to itself: touching it after removal would be a
    // use after free.
    struct SlowObserver : kxObserver {
        void notify(kxDSP*, int, int, float, const void*, int) override {
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
            while (std::chrono::steady_clock::now() < until) {
            }
            ++calls;
        }
        std::atomic<int> calls{0}; // notified from both threads
    };
    ZxObserverChain* chain = node.getObserverChain();
    float last = -1.0f;
    bool backwards = false;
    while (!done) {
        auto* transient = new SlowObserver;
        chain->addObserver(transient);
        std::this_thread::sleep_for(std::chrono::microseconds(30));
        node.idle();
        chain->removeObserver(transient);
        delete transient;
        for (float value : gui.take()) {
            backwards |= value < last;
            last = value;
        }
    }
    audio.join();
    node.idle();
    for (float value : gui.take())
        last = value;
    EXPECT_FALSE(backwards);
    EXPECT_EQ(last, 20000.0f);
}

} // namespace
