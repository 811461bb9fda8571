/*
 * Checks how a processing node behaves with and without a parameter table, how a proxy reports its
 * changes, and how the stream description derives its timing factors. Each fixture test gets a
 * fresh node loaded with kTable, while the DSPNodeDefaults tests build their own nodes with the
 * parent and stream info they need. Events travel from the node through a proxy to a Recorder, so
 * the proxy has to be attached before the call under test. The last test uses the stream
 * description alone, and its later tempo and position values depend on the calls before them.
 */
#include "framework/kxDSP.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "framework/FourCC.h"
#include "framework/Observer.h"
#include "framework/kxParameterType.h"
#include "tests/support/AllocCounter.h"

namespace {

enum Param { kVolume, kPan, kHidden, kUnnamed, kDuplicate, kParamCount };
// Records stand in enum order because the tests index the table by Param. Two are deliberate edge
// cases: kUnnamed has a null ID, and kDuplicate repeats the ID of kPan. The float is the default
// the node starts with.
const kxParameterInfo kTable[] = {
    {kVolume, "Volume", 0, 0.8f, "Volume", nullptr, nullptr, 0, {0, 0}},
    {kPan, "Pan", 0, 0.5f, "Pan", nullptr, nullptr, 0, {0, 0}},
    {kHidden, "Hidden", 1, 0.25f, "Hidden", nullptr, nullptr, kxParamInternal, {0, 0}},
    {kUnnamed, nullptr, 0, 0.1f, "Unnamed", nullptr, nullptr, 0, {0, 0}},
    {kDuplicate, "Pan", 0, 0.0f, "Pan again", nullptr, nullptr, 0, {0, 0}},
};
// Catches a record added without its enum value, or the reverse. It compares lengths only, so the
// order still has to be kept by hand.
static_assert(sizeof(kTable) / sizeof(kTable[0]) == kParamCount);

// Records what reaches it.
struct Recorder : kxObserver {
    struct Event {
        kxDSP* node;
        int event, index;
        float value;
    };
    // The data pointer and the last integer are dropped, so tests can check the node, event, index
    // and value but not a payload.
    void notify(kxDSP* node, int event, int index, float value, const void*, int) override {
        events.push_back({node, event, index, value});
    }
    std::vector<Event> events;
};

// info is declared before node because the node is built with its address; members are destroyed
// in reverse, so the description also outlives the node.
class DSPNode : public ::testing::Test {
protected:
    void SetUp() override { node.setParameterTable(kTable, 3, kParamCount); }
    kxStreamInfo info;
    kxDSP node{nullptr, &info};
};

TEST_F(DSPNode, TableSetsDefaultsAndAttributes) {
    // The two counts are the second and third arguments of setParameterTable: 3 without the
    // internal parameters, all 5 with them.
    EXPECT_EQ(node.getParameterCount(false), 3);
    EXPECT_EQ(node.getParameterCount(true), kParamCount);
    EXPECT_FLOAT_EQ(node.getParameter(kVolume), 0.8f);
    EXPECT_FLOAT_EQ(node.getParameter(kUnnamed), 0.1f);
    auto* volume = dynamic_cast<kxDSP::kxParameter*>(node.getAttribute("Volume"));
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->index, kVolume);
    EXPECT_EQ(volume->node, static_cast<orbPlugin::IDSPInterface*>(&node));
    // Two records with the same ID: the attribute belongs to the later one, the lookup finds the
    // earlier one.
    auto* pan = dynamic_cast<kxDSP::kxParameter*>(node.getAttribute("Pan"));
    ASSERT_NE(pan, nullptr);
    EXPECT_EQ(pan->index, kDuplicate);
    EXPECT_EQ(node.findParameterIndex("Pan", 0), kPan);
    // The text "Unnamed" is in the record, but not as its ID, so it makes no attribute. The second
    // check shows that the lookup is case sensitive.
    EXPECT_FALSE(node.hasAttribute("Unnamed"));
    EXPECT_FALSE(node.hasAttribute("volume"));
    // Compares addresses: the node hands out the caller's own record, not a copy, so a table must
    // live as long as the node that uses it.
    EXPECT_EQ(node.getParameterInfo(kHidden), &kTable[kHidden]);
}

TEST_F(DSPNode, FindParameterIndexWrapsFromTheHint) {
    // The search runs from the hint to the end, then from 0. "Volume" from 3 tries 3, 4, 0; "Pan"
    // from 2 tries 2, 3, 4. A null ID gives -1 and does not match kUnnamed, whose ID is null too.
    const struct {
        const char* id;
        int hint;
        int expected;
    } cases[] = {
        {"Volume", 0, kVolume},  {"Volume", 3, kVolume},  // wraps to 0 after the end
        {"Volume", 99, kVolume}, {"Volume", -5, kVolume}, // hint out of range starts at 0
        {"Pan", 2, kDuplicate},  {"Pan", 0, kPan},        // from the hint, the later one first
        {"Missing", 1, -1},      {nullptr, 0, -1},
    };
    // The message replaces a null ID with text because streaming a null char pointer is undefined.
    for (const auto& k : cases)
        EXPECT_EQ(node.findParameterIndex(k.id, k.hint), k.expected) << (k.id ? k.id : "null");
}

TEST_F(DSPNode, SetParameterOutOfRangeChangesAndNotifiesNothing) {
    Recorder recorder;
    kxDSPProxy proxy(&node, &recorder);
    proxy.attach();
    node.setParameter(-1, 0.3f);
    node.setParameter(kParamCount, 0.3f);
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_EQ(node.getParameter(-1), 0.0f);
    EXPECT_EQ(node.getParameter(kParamCount), 0.0f);
    EXPECT_EQ(node.getParameterInfo(kParamCount), nullptr);
    node.setParameter(kPan, 0.3f); // on the main thread: delivered at once
    // ASSERT rather than EXPECT, since the next lines read events[0] and must not run on an empty
    // vector.
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].event, kxEventParameter);
    EXPECT_EQ(recorder.events[0].index, kPan);
    EXPECT_FLOAT_EQ(recorder.events[0].value, 0.3f);
    node.resetParameters();
    EXPECT_FLOAT_EQ(node.getParameter(kPan), 0.5f);
}

TEST_F(DSPNode, ALaterTableMayNotGrowTheValues) {
    // Static, so the records are still there when the fixture destroys the node after the test
    // body.
    static const kxParameterInfo bigger[kParamCount + 3] = {};
    node.setParameterTable(bigger, kParamCount + 3, kParamCount + 3);
    // The value array was sized by the first table, so the count stays 5 although 8 records were
    // offered.
    EXPECT_EQ(node.getParameterCount(true), kParamCount);
    node.setParameter(kParamCount + 1, 1.0f); // refused, not written past the array
    EXPECT_EQ(node.getParameter(kParamCount + 1), 0.0f);
}

TEST(DSPNodeDefaults, NodeWithoutTableAndMessages) {
    kxStreamInfo info;
    kxDSP_Parent parent;
    kxDSP node(&parent, &info);
    EXPECT_EQ(node.getParent(), &parent);
    EXPECT_EQ(parent.getChild(""), &node);
    EXPECT_EQ(node.getParameterCount(true), 0);
    EXPECT_EQ(node.getParameterInfo(0), nullptr);
    // Starts at a wrong value so that the 0 below proves getData wrote it; valid and count further
    // down are preset for the same reason.
    int size = 99;
    EXPECT_FALSE(node.setData(orb::fourCC("Zxpc"), nullptr, 0));
    EXPECT_EQ(node.getData(orb::fourCC("Zxpc"), &size), nullptr);
    EXPECT_EQ(size, 0);
    // Both sides of the node answer alike.
    orbPlugin::IDSPParentInterface& asParent = static_cast<kxDSP_Parent&>(node);
    orbPlugin::IDSPInterface& asNode = node;
    EXPECT_FALSE(asParent.setData(1, nullptr, 0));
    EXPECT_FALSE(asNode.setData(1, nullptr, 0));
    EXPECT_EQ(node.getPresetDataCode(false), 0u);
    EXPECT_EQ(node.reserved1(), 0);
    EXPECT_EQ(node.reserved2(3, 4), 0);
    EXPECT_TRUE(node.reservedQuery());
    int valid = 1;
    EXPECT_EQ(node.getParameterModulation(0, &valid), 0.0f);
    EXPECT_EQ(valid, 0);
    EXPECT_TRUE(node.isParameterAutomatable(0));
    EXPECT_EQ(node.mapChildParameterIndex(&node, 0), -1);
    const uint8_t noteOn[3] = {0x90, 60, 100};
    EXPECT_FALSE(node.receiveMidi(noteOn, 0, false));
    int count = 5;
    EXPECT_EQ(node.getMidiOutput(0, &count), nullptr);
    EXPECT_EQ(count, 0);
}

// setChildParameter reaches setPartParameter for processing nodes only.
struct PartRouter : kxDSP {
    PartRouter() : kxDSP(nullptr, nullptr) {}
    void setPartParameter(kxDSP* part, int index, float value) override {
        lastPart = part;
        lastIndex = index;
        lastValue = value;
    }
    kxDSP* lastPart = nullptr;
    int lastIndex = -1;
    float lastValue = 0;
};

// Implements the node interface without being a kxDSP, so there is no kxDSP pointer to hand to
// setPartParameter.
struct NotANode : orbPlugin::IDSPInterface {
    bool setData(uint32_t, const void*, int) override { return false; }
    const void* getData(uint32_t, int*) override { return nullptr; }
    uint32_t getPresetDataCode(bool) override { return 0; }
    void setChildParameter(IDSPInterface*, int, float) override {}
    void refreshChildParameter(IDSPInterface*, int) override {}
    void release() override {}
    bool setStreamInfo(orbPlugin::IStreamInfoInterface*) override { return true; }
    void hostInfoChanged(unsigned, double) override {}
    void process(const float**, float**, int, unsigned*, int) override {}
    int reserved1() override { return 0; }
    int reserved2(int, int) override { return 0; }
    int getParameterCount(bool) override { return 0; }
    void setParameter(int, float) override {}
    float getParameter(int) override { return 0; }
    const kxParameterInfo* getParameterInfo(int) override { return nullptr; }
    float getParameterModulation(int, int*) override { return 0; }
    bool isParameterAutomatable(int) override { return false; }
    int mapChildParameterIndex(IDSPInterface*, int) override { return -1; }
};

TEST(DSPNodeDefaults, SetChildParameterRoutesProcessingNodesOnly) {
    PartRouter router;
    kxDSP child(&router, nullptr);
    router.setChildParameter(&child, 2, 0.75f);
    EXPECT_EQ(router.lastPart, &child);
    EXPECT_EQ(router.lastIndex, 2);
    EXPECT_FLOAT_EQ(router.lastValue, 0.75f);
    NotANode stranger;
    router.setChildParameter(&stranger, 3, 0.5f);
    // Still 2 from the first call: the stranger's index 3 did not reach setPartParameter.
    EXPECT_EQ(router.lastIndex, 2);
}

TEST(DSPNodeDefaults, SetStreamInfoPreparesWithTheDescription) {
    kxStreamInfo first, second;
    kxDSP node(nullptr, &first);
    EXPECT_TRUE(node.setStreamInfo(&second));
    EXPECT_EQ(node.getStreamInfo(), &second);
    EXPECT_TRUE(node.prepare(nullptr)); // null keeps the stored one
    EXPECT_EQ(node.getStreamInfo(), &second);
}

TEST(DSPNodeDefaults, DefaultProcessClearsAtMostSixOutputsOnlyWhenAsked) {
    kxStreamInfo info;
    info.setOutputCount(8);
    kxDSP node(nullptr, &info);
    constexpr int kFrames = 16, kOffset = 4;
    // Each channel has 20 frames, 16 to process after an offset of 4, all filled with 1.0 so that
    // any cleared sample shows.
    std::vector<std::vector<float>> buffers(8, std::vector<float>(kFrames + kOffset, 1.0f));
    float* outputs[8];
    for (int c = 0; c < 8; ++c)
        outputs[c] = buffers[c].data();

    // Without the clear flag, process must leave both the status and the buffers as they are, even
    // with null inputs.
    unsigned status = orbPlugin::kStatusInputSilent;
    node.process(nullptr, outputs, kFrames, &status, kOffset);
    EXPECT_EQ(status, orbPlugin::kStatusInputSilent);
    for (const auto& channel : buffers)
        for (float s : channel)
            ASSERT_EQ(s, 1.0f);

    // The clear request is consumed by the call, while the output-silent flag set beside it
    // survives.
    status = orbPlugin::kStatusClearOutputs | orbPlugin::kStatusOutputSilent;
    {
        lumora::test::AudioThreadScope audio;
        node.process(nullptr, outputs, kFrames, &status, kOffset);
        EXPECT_EQ(audio.allocations(), 0u);
    }
    EXPECT_EQ(status, orbPlugin::kStatusOutputSilent);
    // Channels 0 to 5 are zero in frames 4 to 19. Frames 0 to 3 lie before the offset, and
    // channels 6 and 7 are past the limit of six, so both keep 1.0.
    for (int c = 0; c < 8; ++c)
        for (int i = 0; i < kFrames + kOffset; ++i)
            ASSERT_EQ(buffers[c][i], (c < 6 && i >= kOffset) ? 0.0f : 1.0f) << c << " " << i;
}

TEST(DSPNodeDefaults, ReleaseTellsTheProxiesWhichKeepAnsweringMuteAndSolo) {
    kxStreamInfo info;
    auto* node = new kxDSP(nullptr, &info);
    node->setParameterTable(kTable, 3, kParamCount);
    Recorder client;
    kxDSPProxy proxy(node, &client);
    proxy.attach();
    EXPECT_EQ(proxy.getParameterInfo(kVolume), &kTable[kVolume]);
    // The test has no delete of its own and reads only the proxy and the recorder from here on.
    node->release();
    ASSERT_EQ(client.events.size(), 1u);
    EXPECT_EQ(client.events[0].event, kxEventReleased);
    EXPECT_EQ(client.events[0].index, -1);
    EXPECT_EQ(proxy.getNode(), nullptr);
    EXPECT_EQ(proxy.getParameterInfo(kVolume), nullptr);
    // The proxy has no node by now, so these two records come from the proxy itself.
    const kxParameterInfo* mute = proxy.getParameterInfo(orb::fourCC("mute"));
    const kxParameterInfo* solo = proxy.getParameterInfo(orb::fourCC("solo"));
    ASSERT_NE(mute, nullptr);
    ASSERT_NE(solo, nullptr);
    EXPECT_STREQ(mute->id, "Mute/Bypass");
    EXPECT_STREQ(solo->name, "Solo");
    // EXPECT_EQ takes its arguments by reference, which cannot bind to a packed field; the cast
    // makes a temporary copy.
    EXPECT_EQ(int32_t(mute->index), int32_t(orb::fourCC("mute")));
    EXPECT_EQ(int32_t(mute->flags), kxParamSwitch);
    const kxParameterType* type = mute->type; // packed record: read fields by value
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->getStepCount(), 1);
}

// ---- stream description ---------------------------------------------------------------------

TEST(StreamInfo, DefaultsAndDerivedFactors) {
    kxStreamInfo info;
    const int one = 1;
    EXPECT_EQ(info.queryInterface(&one), &info);
    EXPECT_EQ(info.getSampleRate(), 44100.0f);
    EXPECT_EQ(info.getBlockSize(), 8192);
    EXPECT_EQ(info.getInputCount(), 2);
    EXPECT_EQ(info.getBarLength(), 4.0);
    EXPECT_EQ(info.getTempo(), 120.0);
    EXPECT_FALSE(info.isPlaying());
    EXPECT_EQ(info.getFirstArray(), nullptr);

    info.setSampleRate(48000.0f);
    // 120 beats a minute are 2 a second, so a beat lasts 48000 / 2 = 24000 samples.
    EXPECT_DOUBLE_EQ(info.getBeatsPerSample(), 2.0 / 48000.0);
    EXPECT_DOUBLE_EQ(info.getSamplesPerBeat(), 24000.0);

    const double before = info.getBeatsPerSample();
    // Setting the tempo already in force returns false and leaves the factors alone.
    EXPECT_FALSE(info.setTempo(120.0));
    EXPECT_EQ(info.getBeatsPerSample(), before);
    EXPECT_TRUE(info.setTempo(90.0));
    EXPECT_DOUBLE_EQ(info.getSamplesPerBeat(), 60.0 / 90.0 * 48000.0);

    const double bpm = 140.0;
    // storeTempo changes the tempo but not the derived factors: a beat stays at 60 / 90 * 48000 =
    // 32000 samples.
    EXPECT_EQ(info.storeTempo(&bpm), 140.0);
    EXPECT_EQ(info.getTempo(), 140.0);
    EXPECT_DOUBLE_EQ(info.getSamplesPerBeat(), 60.0 / 90.0 * 48000.0);

    info.setSongPosition(3.5);
    EXPECT_EQ(info.advancePosition(0), 3.5);
    // Advancing uses those 90 bpm factors, not the stored 140: 32000 samples are exactly one beat,
    // so the position goes from 3.5 to 4.5.
    EXPECT_DOUBLE_EQ(info.advancePosition(32000), 3.5 + 32000.0 * 1.5 / 48000.0);
}

} // namespace
