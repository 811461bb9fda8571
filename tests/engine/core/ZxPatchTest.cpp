#include "engine/core/ZxTestArp.h"
#include "tests/engine/core/EngineTestParts.h"
#include "tests/support/AllocCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace Orb::Zx;
using zxtest::EngineRig;
using zxtest::ToneInstrument;

namespace {

constexpr float kUnityLevel = 8.0f * (0.7072f * 0.5f) * (0.7072f * 0.5f); // Level x LevelTrim defaults

void renderBlocks(EngineRig& rig, int n) {
    for (int i = 0; i < n; ++i)
        rig.render();
}

const uint8_t* msg(uint8_t a, uint8_t b, uint8_t c) {
    static uint8_t m[3];
    m[0] = a, m[1] = b, m[2] = c;
    return m;
}

} // namespace

TEST(ZxPatch, PartsPlayAtUnityAndAPartInsertedLaterFadesIn) {
    EngineRig rig;
    ZxPatch* p = rig.addPatch({"TestTone"}); // prepared with the patch: plays at once
    rig.render();
    EXPECT_NEAR(rig.out(0, 0), kUnityLevel, 1e-4f);
    EXPECT_NEAR(rig.out(1, 511), kUnityLevel, 1e-4f);
    EXPECT_EQ(p->partEntry(0)->state, ZxPartEntry::kActive);
    EXPECT_GT(p->peak(0), 0.9f);

    // A part inserted into a running patch fades in from its reset state over 1/32 s.
    ASSERT_TRUE(p->insertModule(1, "TestTone"));
    rig.render();
    const float fadeRate = 32.0f / 48000.0f;
    EXPECT_NEAR(rig.out(0, 0), kUnityLevel, 1e-4f);
    EXPECT_NEAR(rig.out(0, 511), kUnityLevel * (1.0f + 511 * fadeRate), 2e-3f);
    EXPECT_EQ(p->partEntry(1)->state, ZxPartEntry::kFading);
    renderBlocks(rig, 2);
    EXPECT_EQ(p->partEntry(1)->state, ZxPartEntry::kActive);
    EXPECT_NEAR(rig.out(0, 511), 2.0f * kUnityLevel, 1e-3f); // the last 0.1 % of dry share ends the fade
}

// The part state machine: what each switch does to the watched slot, block by block.
TEST(ZxPatch, PartStatesAndCrossfades) {
    struct Case {
        const char* what;
        std::vector<const char*> parts;
        int watch; // slot whose state is followed
        std::function<void(ZxPatch*)> act;
        std::vector<int> statesPerBlock; // after each block following the switch
        float finalOutput;               // host left after those blocks
    };
    const float u = kUnityLevel;
    const std::vector<Case> cases = {
        {"muted instrument fades out in 1/32 s",
         {"TestTone"},
         0,
         [](ZxPatch* p) { p->setPartParameterAt(0, ZxPatch::kMuteId, 1.0f); },
         {1, 1, 2, 2},
         0.0f},
        {"muted MIDI processor switches at once, its child plays on",
         {"TestArp", "TestTone"},
         0,
         [](ZxPatch* p) { p->setPartParameterAt(0, ZxPatch::kMuteId, 1.0f); },
         {2, 2},
         u},
        {"bypass-all-effects fades only the effect",
         {"TestTone", "TestHalf"},
         1,
         [](ZxPatch* p) { p->setParameter(kPatchBypassAllFX, 1.0f); },
         {1, 1, 2},
         u},
        {"bypass-all-effects leaves the instrument",
         {"TestTone", "TestHalf"},
         0,
         [](ZxPatch* p) { p->setParameter(kPatchBypassAllFX, 1.0f); },
         {0, 0, 0},
         u},
        {"solo silences the other instrument",
         {"TestTone", "TestTone"},
         1,
         [](ZxPatch* p) { p->setPartParameterAt(0, ZxPatch::kSoloId, 1.0f); },
         {1, 1, 2},
         u},
        {"solo leaves effects alone",
         {"TestTone", "TestTone", "TestHalf"},
         2,
         [](ZxPatch* p) { p->setPartParameterAt(0, ZxPatch::kSoloId, 1.0f); },
         {0, 0, 0},
         u * 0.5f},
    };
    for (const Case& c : cases) {
        EngineRig rig;
        std::initializer_list<const char*> none = {};
        ZxPatch* p = rig.addPatch(none);
        for (size_t i = 0; i < c.parts.size(); ++i)
            ASSERT_TRUE(p->insertModule(int(i), c.parts[i]));
        renderBlocks(rig, 4);
        ASSERT_EQ(p->partEntry(c.watch)->state, ZxPartEntry::kActive) << c.what;
        c.act(p);
        for (size_t b = 0; b < c.statesPerBlock.size(); ++b) {
            rig.render();
            EXPECT_EQ(p->partEntry(c.watch)->state, c.statesPerBlock[b]) << c.what << " block " << b;
        }
        EXPECT_NEAR(rig.out(0, 511), c.finalOutput, 1e-3f) << c.what;
    }
}

TEST(ZxPatch, BypassedPartIsReparedAtIdleAndFadesBackIn) {
    EngineRig rig;
    ZxPatch* p = rig.addPatch({"TestTone"});
    renderBlocks(rig, 4);
    auto* tone = zxtest::partAs<ToneInstrument>(p, 0);
    p->setPartParameterAt(0, ZxPatch::kMuteId, 1.0f);
    renderBlocks(rig, 3);
    ASSERT_EQ(p->partEntry(0)->state, ZxPartEntry::kBypassed);
    const int blocksWhileBypassed = tone->blocks;
    rig.render();
    EXPECT_EQ(tone->blocks, blocksWhileBypassed); // a bypassed part does not run
    const int prepares = tone->prepares;
    rig.instance->idle();
    EXPECT_EQ(tone->prepares, prepares + 1);
    EXPECT_EQ(p->partEntry(0)->state, ZxPartEntry::kBypassedPrepared);
    p->setPartParameterAt(0, ZxPatch::kMuteId, 0.0f);
    rig.render();
    EXPECT_EQ(p->partEntry(0)->state, ZxPartEntry::kFading);
    EXPECT_NEAR(rig.out(0, 0), 0.0f, 1e-6f);
    renderBlocks(rig, 3);
    EXPECT_EQ(p->partEntry(0)->state, ZxPartEntry::kActive);
}

TEST(ZxPatch, MidiPath) {
    EngineRig rig;
    ZxPatch* p = rig.addPatch({"TestTone"});
    rig.render();
    auto* tone = zxtest::partAs<ToneInstrument>(p, 0);
    tone->midi.clear();

    // Note-ons become engine note events.
    EXPECT_TRUE(p->handleMidi(msg(0x90, 60, 100)));
    ASSERT_EQ(tone->midi.count, 1);
    EXPECT_EQ(tone->midi.messages[0][0], kEventNote);
    EXPECT_EQ(tone->midi.messages[0][1], 60);
    EXPECT_EQ(p->heldNotes().count, 1);
    // Velocity 0 is a note-off; parts see channel 1.
    tone->midi.clear();
    EXPECT_TRUE(p->handleMidi(msg(0x93, 60, 0)));
    EXPECT_EQ(p->heldNotes().count, 0);
    ASSERT_EQ(tone->midi.count, 1);
    EXPECT_EQ(tone->midi.messages[0][0], 0x90);

    // Default assignments: CC7 moves Level without reaching the part; an unassigned
    // controller passes on; with SendAllCCsToParts the assigned one passes as well.
    struct CcCase {
        uint8_t cc, value;
        bool sendAll;
        bool reachesPart;
        int param;
        float expect;
    };
    for (CcCase c :
         {CcCase{7, 127, false, false, kPatchLevel, 1.0f}, CcCase{10, 0, false, false, kPatchPan, 0.0f},
          CcCase{20, 64, false, true, -1, 0.0f}, CcCase{7, 0, true, true, kPatchLevel, 0.0f}}) {
        p->setParameter(kPatchSendAllCCsToParts, c.sendAll ? 1.0f : 0.0f);
        tone->midi.clear();
        EXPECT_TRUE(p->handleMidi(msg(0xB0, c.cc, c.value)));
        EXPECT_EQ(tone->midi.count, c.reachesPart ? 1 : 0) << int(c.cc);
        if (c.param >= 0) {
            EXPECT_NEAR(p->getParameter(c.param), c.expect, 1e-6f) << int(c.cc);
        }
    }
    p->setParameter(kPatchSendAllCCsToParts, 0.0f);

    // Pitch bend mapping; raw bend never reaches the parts, a tuning event does.
    struct BendCase {
        uint8_t lsb, msb;
        float wheel;
    };
    for (BendCase c : {BendCase{0x7F, 0x7F, 1.0f}, BendCase{0, 0, -1.0f}, BendCase{0, 0x40, 0.0f},
                       BendCase{0, 0x60, 4096.0f / 8064.0f}, BendCase{0, 0x20, -0.5f}}) {
        tone->midi.clear();
        EXPECT_TRUE(p->handleMidi(msg(0xE0, c.lsb, c.msb)));
        EXPECT_NEAR(p->wheel(), c.wheel, 1e-6f);
        ASSERT_EQ(tone->midi.count, 1);
        EXPECT_EQ(tone->midi.messages[0][0], kEventTuning);
    }

    // RPN 0 (bend range) and 1 (fine tuning).
    struct RpnCase {
        uint8_t number, data;
        int param;
        float expect;
    };
    for (RpnCase c : {RpnCase{0, 12, kPatchBendRangeUp, 0.5f}, RpnCase{0, 30, kPatchBendRangeDown, 1.0f},
                      RpnCase{1, 64, kPatchFineTune, 0.5f}, RpnCase{1, 96, kPatchFineTune, 0.75f}}) {
        p->handleMidi(msg(0xB0, 101, 0));
        p->handleMidi(msg(0xB0, 100, c.number));
        p->handleMidi(msg(0xB0, 6, c.data));
        EXPECT_NEAR(p->getParameter(c.param), c.expect, 1e-6f) << int(c.number) << "/" << int(c.data);
    }
    EXPECT_EQ(p->bendRangeUp(), 24); // RPN 0 sets both ranges
    EXPECT_EQ(p->bendRangeDown(), 24);
    // NRPN select clears the RPN number: data entry then changes nothing.
    p->handleMidi(msg(0xB0, 99, 0));
    p->handleMidi(msg(0xB0, 6, 0));
    EXPECT_NEAR(p->getParameter(kPatchFineTune), 0.75f, 1e-6f);

    // Channel filter.
    p->setParameter(kPatchMidiChannel, 3.0f / 16.0f);
    EXPECT_EQ(p->midiChannel(), 3);
    EXPECT_FALSE(p->handleMidi(msg(0x90, 60, 100)));
    EXPECT_TRUE(p->handleMidi(msg(0x92, 60, 100)));
    EXPECT_FALSE(p->handleMidi(msg(0xF8, 0, 0)));
    // The bus filter of receiveMidi.
    EXPECT_FALSE(p->receiveMidi(msg(0x92, 61, 100), 1, true));
    EXPECT_TRUE(p->receiveMidi(msg(0x92, 61, 100), 0, true));
}

TEST(ZxPatch, KeyswitchSelectsWithoutReachingParts) {
    EngineRig rig;
    ZxPatch* p = rig.addPatch({"TestTone"});
    rig.render();
    auto* tone = zxtest::partAs<ToneInstrument>(p, 0);
    auto* a = new ZxAssignment;
    a->destination = p->ownEntry();
    a->destinationId = kPatchPan;
    a->mode = ZxAssignment::kTrigger;
    a->max = 0.25f;
    ASSERT_TRUE(p->addAssignment(ZxPatch::kTableKeyswitches, 0, a));
    const int start = 24; // KeyswitchStartNote default
    tone->midi.clear();
    EXPECT_TRUE(p->handleMidi(msg(0x90, start, 100)));
    EXPECT_EQ(tone->midi.count, 0);
    EXPECT_EQ(p->currentKeyswitch(), 0);
    EXPECT_NEAR(p->getParameter(kPatchPan), 0.25f, 1e-6f);
    EXPECT_TRUE(p->handleMidi(msg(0x80, start, 0)));
    EXPECT_EQ(tone->midi.count, 0);
    p->updateKeyswitchStates();
    EXPECT_EQ(p->keyswitchState(0), 1); // Trigger released: source value 0
    // A key past the range plays normally.
    EXPECT_TRUE(p->handleMidi(msg(0x90, start + 32, 100)));
    EXPECT_EQ(tone->midi.count, 1);
    // With keyswitch MIDI off the key reaches the part.
    p->setParameter(kPatchKeyswitchMidiEnable, 0.0f);
    EXPECT_TRUE(p->handleMidi(msg(0x90, start, 100)));
    EXPECT_EQ(tone->midi.count, 2);
    // Table slots out of range are refused.
    auto* stray = new ZxAssignment;
    EXPECT_FALSE(p->addAssignment(ZxPatch::kTableKeyswitches, 32, stray));
    EXPECT_FALSE(p->addAssignment(ZxPatch::kTables, 0, stray));
    EXPECT_FALSE(p->addAssignment(ZxPatch::kTableControllers, -1, stray));
    delete stray;
}

TEST(ZxPatch, PostedRingRefusesWhenFullAndMutePostsOneAllSoundOff) {
    EngineRig rig;
    ZxPatch* p = rig.addPatch({"TestTone"});
    rig.render();
    auto* tone = zxtest::partAs<ToneInstrument>(p, 0);
    int accepted = 0;
    while (p->postMessage(msg(0xB0, 20, uint8_t(accepted))) && accepted < 100)
        ++accepted;
    EXPECT_EQ(accepted, ZxPatch::kRingEntries - 1);
    tone->midi.clear();
    rig.render();
    ASSERT_EQ(tone->midi.count, accepted);
    for (int i = 0; i < accepted; ++i)
        EXPECT_EQ(tone->midi.messages[size_t(i)][2], i) << "nothing overwritten, order kept";

    tone->midi.clear();
    p->setParameter(kPatchMute, 1.0f);
    p->setParameter(kPatchMute, 1.0f);
    rig.render();
    p->setParameter(kPatchMute, 0.0f);
    rig.render();
    ASSERT_EQ(tone->midi.count, 1);
    EXPECT_EQ(tone->midi.messages[0][0], 0xB0);
    EXPECT_EQ(tone->midi.messages[0][1], 120);

    // A message addressed to a part index reaches only that part; an index past the parts is
    // an ordinary status byte.
    tone->midi.clear();
    p->postMessage(msg(0, 64, 90));
    rig.render();
    ASSERT_EQ(tone->midi.count, 1);
    EXPECT_EQ(tone->midi.messages[0][0], kEventNote);
    tone->midi.clear();
    p->sendMidiToPart(msg(0x90, 64, 90), 5); // slot out of range: ignored
    p->sendMidiToPart(msg(0x90, 64, 90), -1);
    EXPECT_EQ(tone->midi.count, 0);
}

TEST(ZxMidiPart, TestArpMirrorsNotesForItsChildren) {
    EngineRig rig;
    ZxPatch* p = rig.addPatch({"TestArp", "TestTone"});
    rig.render();
    auto* arp = zxtest::partAs<ZxTestArp>(p, 0);
    auto* tone = zxtest::partAs<ToneInstrument>(p, 1);
    ASSERT_TRUE(arp && tone);
    EXPECT_EQ(p->partChildCount(0), 1);
    uint8_t note[3] = {0x90, 60, 100};
    tone->midi.clear();
    EXPECT_TRUE(arp->handleMidi(note));
    EXPECT_EQ(note[1], 60); // the caller's message is unchanged
    ASSERT_EQ(tone->midi.count, 1);
    EXPECT_EQ(tone->midi.messages[0][1], 67);
    uint8_t cc[3] = {0xB0, 60, 1};
    EXPECT_TRUE(arp->handleMidi(cc));
    EXPECT_EQ(tone->midi.messages[1][1], 60);
    // Through the patch the child still plays (the arp's children run in its process).
    renderBlocks(rig, 4);
    EXPECT_NEAR(rig.out(0, 100), kUnityLevel, 1e-4f);

    // A muted child gets no MIDI; a soloed instrument elsewhere silences unsoloed children.
    p->setPartParameterAt(1, ZxPatch::kMuteId, 1.0f);
    tone->midi.clear();
    arp->handleMidi(note);
    EXPECT_EQ(tone->midi.count, 0);
}

// The patch's keys reach TestArp as note events: the note-on and the note-off of a key are both
// mirrored, so each mirrored note ends; switched off, the part ends what it mirrored before the
// keys' releases start going to the child unmirrored.
TEST(ZxMidiPart, TestArpEndsEveryNoteItMirrors) {
    EngineRig rig;
    ZxPatch* p = rig.addPatch({"TestArp", "TestTone"});
    rig.render();
    auto* tone = zxtest::partAs<ToneInstrument>(p, 1);
    ASSERT_TRUE(tone);
    auto sounding = [&] {
        std::vector<int> count(128), notes;
        for (int i = 0; i < std::min(tone->midi.count, 64); ++i) {
            const auto& m = tone->midi.messages[size_t(i)];
            if (m[0] == kEventNote || ((m[0] & 0xF0) == 0x90 && m[2] > 0))
                ++count[m[1]];
            else if (((m[0] & 0xF0) == 0x80 || (m[0] & 0xF0) == 0x90) && count[m[1]] > 0)
                --count[m[1]];
            else if ((m[0] & 0xF0) == 0xB0 && (m[1] == 120 || m[1] == 123))
                std::fill(count.begin(), count.end(), 0); // the patch ends a switched-off part's notes
        }
        for (int n = 0; n < 128; ++n)
            notes.insert(notes.end(), size_t(count[size_t(n)]), n);
        return notes;
    };
    tone->midi.clear();
    p->handleMidi(msg(0x90, 36, 100));
    ASSERT_EQ(tone->midi.count, 1);
    EXPECT_EQ(tone->midi.messages[0][0], kEventNote);
    EXPECT_EQ(tone->midi.messages[0][1], 91);
    p->handleMidi(msg(0x80, 36, 0));
    EXPECT_EQ(tone->midi.messages[1][1], 91);
    EXPECT_EQ(sounding(), std::vector<int>{});

    p->handleMidi(msg(0x90, 40, 100));
    p->handleMidi(msg(0x90, 41, 100));
    renderBlocks(rig, 2);
    EXPECT_EQ(sounding(), (std::vector<int>{86, 87}));
    p->setPartParameterAt(0, ZxPatch::kMuteId, 1.0f);
    renderBlocks(rig, 4);
    p->handleMidi(msg(0x80, 40, 0));
    p->handleMidi(msg(0x80, 41, 0));
    EXPECT_EQ(sounding(), std::vector<int>{});
}

TEST(ZxMidiPart, WithoutAPatchItIsInert) {
    kxStreamInfo info;
    kxDSP plainParent(nullptr, &info);
    ZxTestArp orphan(&plainParent, &info);
    EXPECT_EQ(orphan.patch(), nullptr);
    uint8_t note[3] = {0x90, 60, 100};
    uint8_t cc[3] = {0xB0, 1, 100};
    EXPECT_FALSE(orphan.handleMidi(cc));
    orphan.handleMidi(note); // forwards nothing, touches nothing
    unsigned status = 3;
    float buffer[8] = {};
    float* channels[2] = {buffer, buffer};
    orphan.process(nullptr, channels, 8, &status, 0);
    EXPECT_EQ(status, 3u);
    // A slot message of the wrong size is refused.
    ZxPartSlot slot;
    EXPECT_FALSE(orphan.setData(ZxPatch::kCodeSlots, &slot, 4));
    ZxTestArp noParent(nullptr, &info);
    EXPECT_FALSE(noParent.handleMidi(cc));
}

namespace {
// A queued MIDI part whose events fire note-ons for its children at their offsets.
class QueuedPart : public ZxMidiPartArp {
public:
    using ZxMidiPartArp::ZxMidiPartArp;
    std::vector<std::pair<int, int>> fired; // offset, time
    void fireScheduledEvent(int32_t offset) override {
        fired.emplace_back(offset, ZxEventQueue::timeOf(queue_.head()));
        queue_.popHead();
    }
    void process(const float** in, float** out, int frames, unsigned* status, int offset) override {
        processQueued(in, out, frames, status, offset);
    }
};
} // namespace

TEST(ZxMidiPart, QueuedPartSplitsTheBlockForItsChildren) {
    EngineRig rig;
    registerModuleType(
        "TestQueued",
        [](kxDSP_Parent* parent, kxStreamInfo* info) -> kxDSP* { return new QueuedPart(parent, info); },
        kZxModuleMidiProcessor);
    ZxPatch* p = rig.addPatch({"TestQueued", "TestTone"});
    renderBlocks(rig, 4);
    auto* q = zxtest::partAs<QueuedPart>(p, 0);
    auto* tone = zxtest::partAs<ToneInstrument>(p, 1);
    for (int t : {300, 100, 200}) {
        uint8_t record[44] = {ZxEventQueue::kNote};
        std::memcpy(record + 32, &t, 4);
        EXPECT_TRUE(q->handleEvent(record));
    }
    const uint8_t command[3] = {0x70, 99, 0};
    EXPECT_TRUE(q->handleEvent(command));
    rig.info.setSongPosition(8.0);
    const int blocksBefore = tone->blocks;
    rig.render();
    EXPECT_EQ(q->fired, (std::vector<std::pair<int, int>>{{100, 100}, {200, 200}, {300, 300}}));
    EXPECT_EQ(tone->blocks - blocksBefore, 4);  // [0,100) [100,200) [200,300) [300,512)
    EXPECT_EQ(rig.info.getSongPosition(), 8.0); // restored for the host
    EXPECT_NEAR(rig.out(0, 511), kUnityLevel, 1e-4f);
}

namespace {
// Loud at samples 0, 1 and 3 of each block, quiet elsewhere.
class SpikeSource : public kxDSP {
public:
    using kxDSP::kxDSP;
    void process(const float**, float** out, int frames, unsigned* status, int offset) override {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                out[c][offset + i] = (i == 0 || i == 1 || i == 3) ? 10.0f : 0.25f;
        *status &= ~orbPlugin::kStatusOutputSilent;
    }
};
} // namespace

TEST(ZxPatch, MetersLookAtPowersOfTwoOnly) {
    registerModuleType(
        "TestSpike",
        [](kxDSP_Parent* parent, kxStreamInfo* info) -> kxDSP* { return new SpikeSource(parent, info); },
        kZxModuleInstrument);
    struct Case {
        int frames;
        float peak;
    };
    for (Case c : {Case{2, 0.0f}, Case{3, 0.25f}, Case{512, 0.25f}}) {
        EngineRig rig;
        ZxPatch* p = rig.addPatch({"TestSpike"});
        rig.render(c.frames);
        EXPECT_EQ(p->peak(0), c.peak) << c.frames;
        EXPECT_EQ(p->peak(1), c.peak) << c.frames;
    }
}

TEST(ZxPatch, EffectPatchOnASendScalesAndRampsItsBus) {
    EngineRig rig;
    ZxPatch* fx = rig.instance->newPatch();
    fx->setParameter(kPatchAuxEffectPatch, 3.0f / 5.0f); // "Send 2"
    ASSERT_TRUE(fx->insertModule(0, "TestHalf"));
    rig.instance->addPatch(fx);
    ZxPatch* dry = rig.instance->newPatch(); // the newest patch renders first
    ASSERT_TRUE(dry->insertModule(0, "TestTone"));
    dry->setParameter(kPatchSend1On + 3 + 2, 1.0f); // Send2Level
    rig.instance->addPatch(dry);
    rig.render();
    const float u = kUnityLevel;
    const float auxGain = 2.0f * 0.7072f * 0.7072f;
    EXPECT_NEAR(rig.out(0, 100), u + u * auxGain * 0.5f * u, 1e-3f);
    // The Master Send Level falls to 0: each block moves the bus gain by frames x fade rate of
    // the remaining distance, until it is within 0.001 and snaps.
    fx->setParameter(kPatchAuxMasterSend, 0.0f);
    rig.render();
    EXPECT_LT(rig.out(0, 511), rig.out(0, 0));
    EXPECT_GT(rig.out(0, 511), u);
    for (int i = 0; i < 20; ++i)
        rig.render();
    EXPECT_NEAR(rig.out(0, 511), u, 1e-4f); // the pan law leaves 1e-5 off unity
}
