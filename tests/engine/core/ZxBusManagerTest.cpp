#include "engine/core/ZxBusManager.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/AllocCounter.h"

namespace {

using Orb::Zx::ZxStreamManager;

constexpr float kC = ZxStreamManager::kCentreFoldGain;
constexpr float kL = ZxStreamManager::kLfeFoldGain;
constexpr int kBlock = 32;

// A host with `outputs` channels of one block each, prefilled with garbage.
struct Host {
    explicit Host(int outputs) : channels(size_t(outputs), std::vector<float>(kBlock, 9.0f)) {
        for (auto& c : channels)
            pointers.push_back(c.data());
    }
    float** outputs() { return pointers.data(); }
    float at(int channel, int i = 0) const { return channels[size_t(channel)][size_t(i)]; }
    std::vector<std::vector<float>> channels;
    std::vector<float*> pointers;
};

// Writes the value 1 + slot into the first `count` slots of a bus (slot 4 centre, 5 LFE...).
void writeSlots(float** bus, int count, int frames = kBlock, int offset = 0) {
    for (int slot = 0; slot < count; ++slot)
        for (int i = offset; i < offset + frames; ++i)
            bus[slot][i] += float(slot + 1);
}

TEST(BusManager, StereoHostFoldsCentreAndLfeOfASixChannelPart) {
    ZxStreamManager buses;
    buses.configure(kBlock, 2, 2);
    Host host(2);
    for (int block = 0; block < 2; ++block) { // nothing is left behind for the next block
        buses.beginBlock(nullptr, host.outputs(), kBlock, 0);
        writeSlots(buses.busBuffers(0, 6), 6);
        buses.endBlock(kBlock, 0);
        // L (1) + surround left (3) + 0.7071067 C (5) + 0.1 LFE (6); right likewise with 2 and 4.
        EXPECT_FLOAT_EQ(host.at(0), 1.0f + 3.0f + kC * 5.0f + kL * 6.0f);
        EXPECT_FLOAT_EQ(host.at(1, kBlock - 1), 2.0f + 4.0f + kC * 5.0f + kL * 6.0f);
    }
    EXPECT_FALSE(buses.isSurround());
    EXPECT_EQ(buses.mainChannelCount(), 2);
}

TEST(BusManager, SurroundLayouts) {
    const struct {
        int channels;
        float left, right; // host outputs 0 and the right channel after six slots were written
        int rightOutput;
        std::vector<float> others; // expected values of the remaining host outputs
    } cases[] = {
        // 5.1: slot 4 (centre) lands on output 1, slot 5 on output 5; nothing folds.
        {6, 1.0f, 2.0f, 2, {}},
        // quad: centre and LFE fold into left and right.
        {4, 1.0f + kC * 5.0f + kL * 6.0f, 2.0f + kC * 5.0f + kL * 6.0f, 1, {}},
        // 5.0: no LFE output, so the LFE folds.
        {5, 1.0f + kL * 6.0f, 2.0f + kL * 6.0f, 2, {}},
    };
    for (const auto& k : cases) {
        ZxStreamManager buses;
        buses.configure(kBlock, k.channels, k.channels);
        Host host(k.channels);
        buses.beginBlock(nullptr, host.outputs(), kBlock, 0);
        writeSlots(buses.busBuffers(0, 6), 6);
        buses.endBlock(kBlock, 0);
        EXPECT_TRUE(buses.isSurround());
        EXPECT_FLOAT_EQ(host.at(0), k.left) << k.channels;
        EXPECT_FLOAT_EQ(host.at(k.rightOutput), k.right) << k.channels;
        if (k.channels == 6) {
            EXPECT_FLOAT_EQ(host.at(1), 5.0f);
            EXPECT_FLOAT_EQ(host.at(3), 3.0f);
            EXPECT_FLOAT_EQ(host.at(4), 4.0f);
            EXPECT_FLOAT_EQ(host.at(5), 6.0f);
        }
        if (k.channels == 4) {
            EXPECT_FLOAT_EQ(host.at(2), 3.0f);
            EXPECT_FLOAT_EQ(host.at(3), 4.0f);
        }
    }
}

TEST(BusManager, AuxiliaryBuses) {
    ZxStreamManager buses;
    buses.configure(kBlock, 2, 8);                             // main pair plus three auxiliary pairs
    EXPECT_FALSE(buses.setOutputChannelConnected(1, true));    // a main channel
    EXPECT_TRUE(buses.setOutputChannelConnected(2 + 5, true)); // main + 5: auxiliary bus 3
    EXPECT_TRUE(buses.isAuxConnected(3));
    EXPECT_FALSE(buses.isAuxConnected(2));
    Host host(8);

    buses.beginBlock(nullptr, host.outputs(), kBlock, 0);
    writeSlots(buses.busBuffers(3, 2), 2); // connected: host outputs 6 and 7
    writeSlots(buses.busBuffers(2, 2), 2); // not connected: the main mix
    buses.endBlock(kBlock, 0);
    EXPECT_FLOAT_EQ(host.at(6), 1.0f);
    EXPECT_FLOAT_EQ(host.at(7), 2.0f);
    EXPECT_FLOAT_EQ(host.at(0), 1.0f);
    EXPECT_FLOAT_EQ(host.at(1), 2.0f);
    EXPECT_FLOAT_EQ(host.at(4), 9.0f); // bus 2's own outputs are not touched

    buses.setAuxMode(true); // everything reaches the main mix; connected aux outputs stay silent
    buses.beginBlock(nullptr, host.outputs(), kBlock, 0);
    writeSlots(buses.busBuffers(3, 2), 2);
    buses.endBlock(kBlock, 0);
    EXPECT_FLOAT_EQ(host.at(6), 0.0f);
    EXPECT_FLOAT_EQ(host.at(0), 1.0f);
}

TEST(BusManager, SixChannelsIntoARedirectedAuxBusAreFoldedNotLost) {
    ZxStreamManager buses;
    buses.configure(kBlock, 2, 2);
    Host host(2);
    for (int block = 0; block < 2; ++block) {
        buses.beginBlock(nullptr, host.outputs(), kBlock, 0);
        writeSlots(buses.busBuffers(5, 6), 6); // bus 5 is not connected: the main mix
        buses.endBlock(kBlock, 0);
        EXPECT_FLOAT_EQ(host.at(0), 1.0f + 3.0f + kC * 5.0f + kL * 6.0f) << block;
    }
}

TEST(BusManager, ConnectedAuxBusFoldsItsOwnCentre) {
    ZxStreamManager buses;
    buses.configure(kBlock, 2, 4);
    buses.setAuxConnected(1, true);
    Host host(4);
    buses.beginBlock(nullptr, host.outputs(), kBlock, 0);
    writeSlots(buses.busBuffers(1, 5), 5);
    buses.endBlock(kBlock, 0);
    EXPECT_FLOAT_EQ(host.at(2), 1.0f + 3.0f + kC * 5.0f);
    EXPECT_FLOAT_EQ(host.at(3), 2.0f + 4.0f + kC * 5.0f);
    EXPECT_FLOAT_EQ(host.at(0), 0.0f);
}

TEST(BusManager, MasterEffectInputAndSends) {
    ZxStreamManager buses;
    buses.configure(kBlock, 2, 2);
    Host host(2);
    buses.setMasterEffectInputActive(true);
    buses.beginBlock(nullptr, host.outputs(), kBlock, 0);
    float** master = buses.busBuffers(0, 2);
    EXPECT_EQ(master, buses.masterEffectBuffers());
    EXPECT_EQ(buses.masterEffectChannelsInUse(), 2);
    float** mainMix = buses.busBuffers(-1, 2); // the real main mix
    EXPECT_EQ(mainMix[0], host.outputs()[0]);
    float** send = buses.sendBuffers(2, 4);
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(buses.sendChannelsInUse(2), 4);
    EXPECT_EQ(buses.sendBuffers(4, 2), nullptr);
    EXPECT_EQ(buses.busBuffers(32, 2), nullptr);
    buses.endBlock(kBlock, 0);
    buses.beginBlock(nullptr, host.outputs(), kBlock, 0);
    EXPECT_EQ(buses.sendChannelsInUse(2), 0);
    EXPECT_EQ(buses.masterEffectChannelsInUse(), 0);
    EXPECT_NE(buses.workBuffers()[7], nullptr);
    EXPECT_NE(buses.dryBuffers()[0], nullptr);
    EXPECT_NE(buses.spareBuffer(), nullptr);
}

TEST(BusManager, BlocksAllocateNothingAndMisuseIsRefused) {
    ZxStreamManager unconfigured;
    Host host(8);
    unconfigured.beginBlock(nullptr, host.outputs(), kBlock, 0);
    EXPECT_EQ(unconfigured.busBuffers(0, 2), nullptr);
    unconfigured.endBlock(kBlock, 0);
    EXPECT_FLOAT_EQ(host.at(0), 9.0f);

    ZxStreamManager buses;
    buses.configure(kBlock, 2, 4);
    buses.setAuxConnected(5, true); // its host channels do not exist: written into nowhere
    lumora::test::AudioThreadScope audio;
    buses.beginBlock(nullptr, host.outputs(), kBlock * 4, kBlock / 2); // clamped to the block
    writeSlots(buses.busBuffers(5, 6), 6, kBlock / 2, kBlock / 2);
    writeSlots(buses.busBuffers(0, 6), 6, kBlock / 2, kBlock / 2);
    buses.endBlock(kBlock * 4, kBlock / 2);
    EXPECT_EQ(audio.allocations(), 0u);
    EXPECT_FLOAT_EQ(host.at(0, 0), 9.0f); // before the offset: untouched
    EXPECT_FLOAT_EQ(host.at(0, kBlock - 1), 1.0f + 3.0f + kC * 5.0f + kL * 6.0f);
}

} // namespace
