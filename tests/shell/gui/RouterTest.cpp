// The Router: forwarding to its target DSP within the public parameters, host indices of
// (node, index) pairs, editor gestures turned into host automation calls, automation states,
// the compare signal and display refreshes held back during stream set-up.
#include "shell/gui/Router.h"
#include "framework/kxParameterType.h"
#include "framework/kxStreamInfo.h"
#include "shell/gui/Dispatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const kxParameterInfo kTable[4] = {
    {0, "A", 0, 0.1f, "A", nullptr, nullptr, 0, {0, 0}},
    {1, "B", 0, 0.2f, "B", nullptr, nullptr, 0, {0, 0}},
    {2, "C", 0, 0.3f, "C", nullptr, nullptr, 0, {0, 0}},
    {3, "Hidden", 0, 0.4f, "Hidden", nullptr, nullptr, 0, {0, 0}},
};

class Host : public orbPlugin::IDSPParentInterface {
public:
    bool setData(uint32_t, const void*, int) override { return false; }
    const void* getData(uint32_t, int* size) override {
        *size = 0;
        return nullptr;
    }
    uint32_t getPresetDataCode(bool) override { return 0; }
    void setChildParameter(orbPlugin::IDSPInterface* child, int index, float value) override {
        calls.push_back("set " + std::to_string(index) + (child ? "" : " null"));
        last = value;
    }
    void refreshChildParameter(orbPlugin::IDSPInterface*, int index) override {
        calls.push_back("refresh " + std::to_string(index));
    }
    std::vector<std::string> calls;
    float last = 0.0f;
};

class Automation : public orbPlugin::IAutomationInterface {
public:
    void beginEdit(int index) override { calls.push_back("begin " + std::to_string(index)); }
    void setParameterAutomated(int index, float value) override {
        calls.push_back("set " + std::to_string(index) + " " + std::to_string(value).substr(0, 4));
    }
    void endEdit(int index) override { calls.push_back("end " + std::to_string(index)); }
    bool requestAutomation(int) override { return true; }
    void presetLoaded(const char*, const void*, int) override {}
    void reserved() override {}
    std::vector<std::string> calls;
};

// A target with three public parameters of four; it maps parameter 7 of another node to 2 and
// raises the compare signal and a display change while it is being prepared.
class Target : public kxDSP {
public:
    Target() : kxDSP(nullptr, nullptr) { setParameterTable(kTable, 3, 4); }
    int mapChildParameterIndex(orbPlugin::IDSPInterface* node, int index) override {
        return node == mapped && index == 7 ? 2 : -1;
    }
    bool prepare(kxStreamInfo* info) override {
        if (router) {
            router->activateCompareLight();
            router->notify(this, kxEventDisplay, 1, 0.0f, nullptr, 0);
        }
        return kxDSP::prepare(info);
    }
    bool setData(uint32_t code, const void*, int) override {
        received.push_back(code);
        return true;
    }
    bool handleMidi(const uint8_t*) override {
        ++midi;
        return true;
    }
    orbPlugin::IDSPInterface* mapped = nullptr;
    Router* router = nullptr;
    std::vector<uint32_t> received;
    int midi = 0;
};

class RouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        router = new Router(&host);
        target = new Target;
        target->router = router;
        router->setTarget(target);
        router->setAutomation(&automation);
    }
    void TearDown() override { router->release(); }
    Host host;
    Automation automation;
    Router* router = nullptr;
    Target* target = nullptr;
};

TEST_F(RouterTest, ForwardsOnlyPublicParameters) {
    EXPECT_EQ(router->getParameterCount(true), 4);
    EXPECT_EQ(router->getParameterCount(false), 3);
    EXPECT_EQ(router->automationStateCount(), 3);
    router->setParameter(1, 0.9f);
    EXPECT_FLOAT_EQ(target->getParameter(1), 0.9f);
    router->setParameter(3, 0.9f); // not visible to the host: unchanged
    EXPECT_FLOAT_EQ(target->getParameter(3), 0.4f);
    EXPECT_EQ(router->getParameter(3), 0.0f);
    EXPECT_EQ(router->getParameterInfo(3), nullptr);
    EXPECT_NE(router->getParameterInfo(2), nullptr);
    int valid = 1;
    router->getParameterModulation(3, &valid);
    EXPECT_EQ(valid, 0);
    EXPECT_TRUE(router->isParameterAutomatable(3));
    EXPECT_EQ(router->mapChildParameterIndex(target, 0), -1);

    EXPECT_EQ(router->hostParameterIndex(target, 2), 2);
    EXPECT_EQ(router->hostParameterIndex(target, 3), -1);
    EXPECT_EQ(router->hostParameterIndex(router, 0), -1);

    const uint8_t on[3] = {0x90, 60, 100};
    EXPECT_TRUE(router->handleMidi(on));
    EXPECT_TRUE(router->receiveMidi(on, 0, true));
    EXPECT_EQ(target->midi, 2);
    int count = 5;
    EXPECT_EQ(router->getMidiOutput(0, &count), nullptr);
    EXPECT_EQ(count, 0);
    // 'elck' is the Router's own (false without reaching the target); the rest is forwarded.
    const uint8_t lock = 1;
    EXPECT_FALSE(router->setData(Router::kCodeEditLock, &lock, 1));
    EXPECT_TRUE(router->setData(orb::fourCC("chnk"), nullptr, 0));
    ASSERT_EQ(target->received.size(), 1u);
    EXPECT_EQ(target->received[0], orb::fourCC("chnk"));
}

TEST_F(RouterTest, GesturesBecomeAutomationCalls) {
    Target other;
    target->mapped = &other;
    router->touchParameter(target, 1);
    router->editParameter(target, 1, 0.25f);
    router->releaseParameter(target, 1);
    router->editParameter(&other, 7, 0.5f); // mapped by the target to 2
    router->editParameter(&other, 6, 0.5f); // neither the target nor mapped: dropped
    router->editParameter(target, 3, 0.5f); // not public: dropped
    const std::vector<std::string> expected = {"begin 1", "set 1 0.25", "end 1", "set 2 0.50"};
    EXPECT_EQ(automation.calls, expected);
    router->setAutomation(nullptr);
    router->touchParameter(target, 1); // without automation nothing happens
    EXPECT_EQ(automation.calls.size(), expected.size());
}

TEST_F(RouterTest, AutomationStatesGrowAndDefaultToMinusOne) {
    EXPECT_EQ(router->automationState(1), -1);
    router->setAutomationState(1, 3);
    EXPECT_EQ(router->automationState(1), 3);
    router->setAutomationState(300, 2);
    EXPECT_EQ(router->automationStateCount(), 301);
    EXPECT_EQ(router->automationState(218), -1);
    EXPECT_EQ(router->automationState(300), 2);
    router->resendAutomationState(target, 2); // never reported: stays -1
    EXPECT_EQ(router->automationState(2), -1);
}

TEST_F(RouterTest, CompareSignalAndDisplayRefreshesWaitForStreamSetup) {
    kxStreamInfo info;
    router->setStreamInfo(&info); // the target raises both while it is prepared
    EXPECT_TRUE(host.calls.empty());
    router->activateCompareLight();
    router->onSomeValueChanged(target, -1);
    router->onSomeValueChanged(target, 1); // a parameter change: no compare signal
    router->notify(target, kxEventDisplay, 1, 0.0f, nullptr, 0);
    router->notify(target, kxEventDisplay, 3, 0.0f, nullptr, 0);   // not public
    router->notify(target, kxEventParameter, 1, 0.0f, nullptr, 0); // not a display change
    const std::vector<std::string> expected = {"set -1 null", "set -1 null", "refresh 1"};
    EXPECT_EQ(host.calls, expected);
    host.calls.clear();
    router->resendAllParameters();
    EXPECT_EQ(host.calls, (std::vector<std::string>{"set 0", "set 1", "set 2"}));
}

// With an editor: 'elck' switches the dispatcher's value notifications, and reported automation
// states of public parameters reach it.
TEST_F(RouterTest, EditLockAndAutomationStatesReachTheDispatcher) {
    Dispatcher dispatcher(target);
    router->setDispatcher(&dispatcher);
    const uint8_t on = 1, off = 0;
    EXPECT_FALSE(router->setData(Router::kCodeEditLock, &on, 1));
    EXPECT_FALSE(dispatcher.notifyEnabled());
    EXPECT_FALSE(router->setData(Router::kCodeEditLock, &off, 1));
    EXPECT_TRUE(dispatcher.notifyEnabled());
    router->setData(Router::kCodeEditLock, &on, 1);
    EXPECT_FALSE(router->setData(Router::kCodeEditLock, nullptr, 0)); // no byte: unlocked
    EXPECT_TRUE(dispatcher.notifyEnabled());
    router->setAutomationState(2, 1);
    router->setAutomationState(3, 1); // not public: stored only
    router->resetAutomationLightsFromCache();
    EXPECT_EQ(router->automationState(3), 1);
    router->setDispatcher(nullptr);
}

TEST(RouterOwnership, ReleasesItsTargetAndAReplacedOne) {
    struct Watched : kxDSP {
        explicit Watched(bool* gone) : kxDSP(nullptr, nullptr), gone(gone) {}
        ~Watched() override { *gone = true; }
        bool* gone;
    };
    bool first = false, second = false;
    auto* router = new Router(nullptr);
    router->setTarget(new Watched(&first));
    router->setTarget(new Watched(&second));
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    router->activateCompareLight(); // no host-side parent: nothing
    router->release();
    EXPECT_TRUE(second);
}

} // namespace
