// The abuse walk of every registered MIDI part (players and MIDI processors with a create
// function): in a patch above the test sine synth and, separately, above the recording child,
// at six sample rates with seeded random block sizes, random notes, transport abuse every block
// (starts, stops, jumps, tempo 0, negative and NaN, bar lengths) and a random sweep of every
// parameter (0, 1, outside 0..1, NaN). The output stays finite and free of subnormals, no note
// byte outside 0..127 reaches a child, and nothing is allocated, freed or logged while the part
// processes or takes MIDI and host changes. LUMORA_SEQ_WALK_SEED sets the seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/ZxLog.h"
#include "engine/core/ZxMidiPart.h"
#include "engine/core/ZxModuleRegistry.h"
#include "platform/DebugOutput.h"
#include "tests/engine/core/SineSynthPart.h"
#include "tests/engine/sequencers/SequencerRig.h"
#include "tests/engine/sequencers/SoundRender.h"
#include "tests/support/AllocCounter.h"

using namespace seqtest;

namespace {

uint32_t walkSeed() {
    const char* s = std::getenv("LUMORA_SEQ_WALK_SEED");
    return s ? uint32_t(std::strtoul(s, nullptr, 10)) : 20261217u;
}

std::vector<std::string> midiPartTypes() {
    registerBuiltinModuleTypes();
    std::vector<std::string> names;
    for (const auto& t : moduleTypes())
        if (t.create && (t.kind == kZxModulePlayer || t.kind == kZxModuleMidiProcessor))
            names.push_back(t.name);
    return names;
}

struct WalkReport {
    size_t allocations = 0, logged = 0, badNotes = 0, blocks = 0;
    std::string dirt;
};

void checkBuffer(const std::vector<float>& x, int frames, WalkReport& report, const char* where) {
    if (!report.dirt.empty())
        return;
    for (int i = 0; i < frames; ++i) {
        const float v = x[size_t(i)];
        if (!std::isfinite(v) || std::fpclassify(v) == FP_SUBNORMAL || std::fabs(v) > 16.0f) {
            report.dirt = std::string(where) + ": sample " + std::to_string(v) + " at " + std::to_string(i);
            return;
        }
    }
}

// Drives one rig for the given number of blocks.
void walk(SequencerRig& rig, platform::RandomStream& random, int blocks, WalkReport& report,
          const std::vector<std::string>* lines = nullptr) {
    kxDSP* part = rig.part();
    const int parameters = part->getParameterCount(true);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const float oddValues[] = {0.0f, 1.0f, -0.5f, 1.5f, std::numeric_limits<float>::quiet_NaN(), 0.5f};
    for (int b = 0; b < blocks; ++b) {
        // Main-thread work between blocks: one random parameter.
        if (parameters > 0 && random.next() % 3 == 0) {
            const int index = random.next() % parameters;
            const float value = random.next() % 2 ? oddValues[random.next() % 6] : random.nextUnit();
            part->setParameter(index, value);
        }
        const size_t linesBefore = lines ? lines->size() : 0;
        lumora::test::AudioThreadScope audio;
        const int action = random.next() % 12;
        switch (action) {
        case 0:
            rig.startHost();
            break;
        case 1:
            rig.stopHost();
            break;
        case 2:
            rig.jumpTo(double(random.next() % 4000) / 100.0 - 5.0);
            break;
        case 3: {
            const double tempi[] = {0.0, -120.0, nan, 1e-3, 999.0, 60.0 + random.next() % 140};
            rig.setTempo(tempi[random.next() % 6]);
            break;
        }
        case 4:
            rig.setMeter(1 + random.next() % 15, 1 << (random.next() % 5));
            break;
        default:
            break;
        }
        const int notes = random.next() % 3;
        for (int n = 0; n < notes; ++n) {
            const int key = random.next() % 128;
            if (random.next() % 3)
                rig.key(key, 1 + random.next() % 127);
            else
                rig.release(key);
        }
        if (random.next() % 50 == 0)
            rig.midi(0xB0, random.next() % 2 ? 64 : 123, random.next() % 128);
        const int frames = 1 + random.next() % SequencerRig::kMaxBlock;
        rig.renderBlock(frames);
        report.allocations += audio.allocations() + audio.frees();
        report.logged += lines ? lines->size() - linesBefore : 0;
        ++report.blocks;
        checkBuffer(rig.l, frames, report, "left");
        checkBuffer(rig.r, frames, report, "right");
    }
    for (const Heard& h : rig.heard)
        if ((h.isNoteOn() || h.isNoteOff()) && h.note() > 127)
            ++report.badNotes;
}

} // namespace

class MidiPartWalk : public ::testing::TestWithParam<std::string> {};

TEST_P(MidiPartWalk, SurvivesRatesBlocksNotesTransportAndParameters) {
    registerModuleType("SeqSineSynth", &zxtest::SineSynth::create, kZxModuleInstrument);
    const uint32_t seed = walkSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (LUMORA_SEQ_WALK_SEED)");
    std::vector<std::string> lines;
    platform::setDebugOutputSink(
        [](const char* text, void* context) {
            static_cast<std::vector<std::string>*>(context)->push_back(text);
        },
        &lines);
    zxLogMask = -1;
    WalkReport report;
    platform::RandomStream random(seed);
    for (float rate : {22050.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f}) {
        for (const char* child : {"SeqSineSynth", "SeqRecorder"}) {
            SequencerRig rig(GetParam().c_str(), rate, child, seed);
            lines.clear();
            walk(rig, random, 150, report, &lines);
            EXPECT_TRUE(report.dirt.empty()) << rate << " " << child << ": " << report.dirt;
            report.dirt.clear();
            EXPECT_EQ(report.logged, 0u) << rate << " " << child << ": " << (lines.empty() ? "" : lines[0]);
            rig.patch->idle(); // deferred lines are written here
        }
    }
    zxLogMask = 0;
    platform::setDebugOutputSink(nullptr, nullptr);
    EXPECT_EQ(report.allocations, 0u);
    EXPECT_EQ(report.badNotes, 0u);
    EXPECT_EQ(report.blocks, 6u * 2u * 150u);
}

INSTANTIATE_TEST_SUITE_P(Registered, MidiPartWalk, ::testing::ValuesIn(midiPartTypes()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// The walk's own canary: a part that sends a note byte above 127 and writes NaN is caught.
namespace {
class BrokenPart : public Orb::Zx::ZxMidiPart {
public:
    using ZxMidiPart::ZxMidiPart;
    void process(const float** in, float** out, int frames, unsigned* status, int offset) override {
        processChildren(in, out, frames, status, offset);
        const uint8_t wrapped[52] = {0x60, 131, 100};
        ZxMidiPart::handleMidi(wrapped);
        out[0][offset] = std::numeric_limits<float>::quiet_NaN();
    }
    static kxDSP* create(kxDSP_Parent* p, kxStreamInfo* i) { return new BrokenPart(p, i); }
};
} // namespace

TEST(MidiPartWalkCanary, CatchesWrappedNotesAndNaN) {
    registerModuleType("SeqBrokenPart", &BrokenPart::create, kZxModuleMidiProcessor);
    SequencerRig rig("SeqBrokenPart");
    platform::RandomStream random(3);
    WalkReport report;
    walk(rig, random, 5, report);
    EXPECT_FALSE(report.dirt.empty());
    EXPECT_GT(report.badNotes, 0u);
}

// No part leaves a note hanging: with the transport playing at 120 BPM, eight keys go down and
// up, then all notes off and the transport stops. Every note-on that reached the child has had
// exactly one note-off by the end of the bound the type states (a sequencer may finish its
// step), and none comes without its note-on.
namespace {

constexpr double kDefaultReleaseSeconds = 0.0; // note-offs reach the child in the block they are due

struct NoteEnding {
    const char* type;
    double releaseSeconds = kDefaultReleaseSeconds; // after the transport stops
    const char* holds = nullptr;                    // why the type keeps a note sounding
    const char* knownFault = nullptr;               // a fault being mended elsewhere
};

const NoteEnding kNoteEndings[] = {
    {.type = "SimpleDrumSequencer",
     .holds = "drum hits are one-shot triggers: steps send no note-off, and pads only with NoteOffResponse on"},
};

const NoteEnding& noteEnding(const std::string& type) {
    static const NoteEnding plain{.type = ""};
    for (const NoteEnding& e : kNoteEndings)
        if (type == e.type)
            return e;
    return plain;
}

std::string listNotes(const std::vector<int>& notes) {
    std::string s;
    for (int n : notes)
        s.append(s.empty() ? "" : " ").append(std::to_string(n));
    return s;
}

// Plays the keys with the transport running and stops it; answers the sample the stop came at.
int64_t playKeysAndStop(SequencerRig& rig) {
    const int keys[8] = {36, 40, 43, 47, 48, 52, 55, 59};
    rig.startHost();
    rig.render(4800);
    for (int k : keys) {
        rig.key(k);
        rig.render(1200);
    }
    rig.render(24000);
    for (int k : keys) {
        rig.release(k);
        rig.render(600);
    }
    rig.render(12000);
    rig.midi(0xB0, 123, 0);
    rig.render(64);
    rig.stopHost();
    return rig.rendered;
}

} // namespace

TEST_P(MidiPartWalk, EveryNoteOnGetsExactlyOneNoteOff) {
    const NoteEnding& ending = noteEnding(GetParam());
    SequencerRig rig(GetParam().c_str());
    const int64_t stop = playKeysAndStop(rig);
    const int64_t bound = stop + int64_t(std::ceil(ending.releaseSeconds * double(rig.info.getSampleRate())));
    rig.renderTo(bound + 64);
    const NoteBalance inBound = noteBalance(rig.heard, false);
    rig.render(4 * 48000); // nothing that comes later may need a note-off either
    const NoteBalance later = noteBalance(rig.heard, false);
    if (ending.knownFault && (!inBound.sounding.empty() || !inBound.unmatchedOffs.empty()))
        GTEST_SKIP() << "known fault: " << ending.knownFault;
    if (!ending.holds) {
        EXPECT_TRUE(inBound.sounding.empty()) << "held past the bound: " << listNotes(inBound.sounding);
        EXPECT_TRUE(later.sounding.empty()) << "held later: " << listNotes(later.sounding);
        EXPECT_LE(inBound.lastOff, bound);
    }
    EXPECT_TRUE(later.unmatchedOffs.empty()) << "note-offs without a note-on: " << listNotes(later.unmatchedOffs);
}

// The check's canary: a part that adds a fifth it never ends, and one that sends every note-off
// twice, are both caught.
namespace {
template <bool AddsFifth> class UnbalancedPart : public Orb::Zx::ZxMidiPart {
public:
    using ZxMidiPart::ZxMidiPart;
    bool handleMidi(const uint8_t* m) override {
        ZxMidiPart::handleMidi(m);
        const bool on = m[0] == Orb::Zx::kEventNote || ((m[0] & 0xF0) == 0x90 && m[2] > 0);
        const bool off = (m[0] & 0xF0) == 0x80;
        if (AddsFifth && on) {
            uint8_t fifth[52] = {};
            std::memcpy(fifth, m, size_t(recordBytes(m[0])));
            fifth[1] = uint8_t(m[1] + 7);
            ZxMidiPart::handleMidi(fifth);
        }
        if (!AddsFifth && off)
            ZxMidiPart::handleMidi(m);
        return true;
    }
    static kxDSP* create(kxDSP_Parent* p, kxStreamInfo* i) { return new UnbalancedPart(p, i); }
};
} // namespace

TEST(MidiPartWalkCanary, CatchesHungNotesAndDoubledNoteOffs) {
    registerModuleType("SeqHangsFifths", &UnbalancedPart<true>::create, kZxModuleMidiProcessor);
    registerModuleType("SeqDoublesOffs", &UnbalancedPart<false>::create, kZxModuleMidiProcessor);
    {
        SequencerRig rig("SeqHangsFifths");
        playKeysAndStop(rig);
        rig.render(48000);
        EXPECT_EQ(listNotes(noteBalance(rig.heard, false).sounding), "43 47 50 54 55 59 62 66");
    }
    {
        SequencerRig rig("SeqDoublesOffs");
        playKeysAndStop(rig);
        rig.render(48000);
        const NoteBalance b = noteBalance(rig.heard, false);
        EXPECT_TRUE(b.sounding.empty());
        EXPECT_EQ(b.unmatchedOffs.size(), 8u);
    }
}

// A part switched off while keys are held ends every note it and its children started: five keys
// go down, the part is switched off, the keys come up while it is off and it is switched on again
// a second later, with the transport playing and stopped, in blocks of 64 and 1536 and the patch's
// idle between them. Every note the
// recording child held at the switch-off has had its note-off (or an all-notes-off) by the end,
// and above the sine synth the last second is no louder than where the part stayed on and the
// keys came up at the same time (a sequencer may play on by design; a hung note may not).
namespace {

double loudestDb(const std::vector<float>& x) {
    float peak = 0.0f;
    for (float v : x)
        peak = std::max(peak, std::fabs(v));
    return peak > 0.0f ? 20.0 * std::log10(double(peak)) : -200.0;
}

// The notes sounding after the first `at` events that none of the later events ends.
std::vector<int> leftSounding(const std::vector<Heard>& heard, size_t at) {
    std::vector<Heard> before(heard.begin(), heard.begin() + std::ptrdiff_t(std::min(at, heard.size())));
    std::vector<int> held = noteBalance(before).sounding;
    for (size_t i = at; i < heard.size(); ++i) {
        const Heard& h = heard[i];
        if (h.isNoteOff())
            held.erase(std::remove(held.begin(), held.end(), h.note()), held.end());
        else if (h.type() == 0xB0 && (h.note() == 120 || h.note() == 123))
            held.clear();
    }
    return held;
}

constexpr int kSwitchKeys[] = {36, 48, 60, 64, 67};

// The five keys go down; with switchOff the part goes off 0.5 s later, the keys come up 0.1 s
// after that and the part is on again a second later; without it the part stays on throughout.
// `render` renders the given frames in blocks of `block`, `mute` switches the part.
template <class Render, class Mute, class Key>
void switchOffScene(bool switchOff, Render render, Mute mute, Key key) {
    render(64);
    for (int k : kSwitchKeys)
        key(k, true);
    render(24000);
    if (switchOff)
        mute(1.0f);
    render(4800);
    for (int k : kSwitchKeys)
        key(k, false);
    render(48000);
    mute(0.0f);
    render(48000 - 4800);
}

// With the recording child: the notes it held at the switch-off that nothing ended afterwards.
std::vector<int> hungAfterSwitchOff(const char* type, bool playing, int block) {
    SequencerRig rig(type);
    if (playing)
        rig.startHost();
    size_t atSwitch = 0;
    switchOffScene(
        true,
        [&](int64_t frames) {
            rig.render(frames, BlockPlan::fixed(block));
            rig.patch->idle();
        },
        [&](float v) {
            if (v > 0.5f)
                atSwitch = rig.heard.size();
            rig.patch->setPartParameterAt(0, Orb::Zx::ZxPatch::kMuteId, v);
        },
        [&](int k, bool down) { down ? rig.key(k) : rig.release(k); });
    rig.render(48000, BlockPlan::fixed(block));
    return leftSounding(rig.heard, atSwitch);
}

// Above the sine synth: the peak of the second after the scene, in dB.
double lastSecondAboveSine(const char* type, bool playing, int block, bool switchOff) {
    zxtest::EngineRig rig(2, block, 48000.0f);
    Orb::Zx::ZxPatch* patch = partAboveSine(rig, type);
    EXPECT_NE(patch, nullptr);
    if (!patch)
        return 0.0;
    if (playing)
        patch->hostInfoChanged(kHostStarted | kHostPlaying, 0.0);
    auto render = [&](int64_t frames) {
        for (int64_t done = 0; done < frames; done += block) {
            rig.render(block);
            patch->idle();
            if (playing)
                rig.info.advancePosition(block);
        }
    };
    switchOffScene(
        switchOff, render, [&](float v) { patch->setPartParameterAt(0, Orb::Zx::ZxPatch::kMuteId, v); },
        [&](int k, bool down) {
            const uint8_t m[3] = {uint8_t(down ? 0x90 : 0x80), uint8_t(k), uint8_t(down ? 100 : 0)};
            patch->handleMidi(m);
        });
    std::vector<float> last;
    for (int64_t done = 0; done < 48000; done += block) {
        rig.render(block);
        patch->idle();
        if (playing)
            rig.info.advancePosition(block);
        last.insert(last.end(), rig.host[0].begin(), rig.host[0].begin() + block);
    }
    return loudestDb(last);
}

} // namespace

TEST_P(MidiPartWalk, SwitchedOffWithKeysHeldLeavesNothingSounding) {
    const char* type = GetParam().c_str();
    for (bool playing : {true, false})
        for (int block : {64, SequencerRig::kMaxBlock}) {
            SCOPED_TRACE(std::string(playing ? "playing" : "stopped") + ", blocks of " + std::to_string(block));
            EXPECT_EQ(listNotes(hungAfterSwitchOff(type, playing, block)), "");
            const double off = lastSecondAboveSine(type, playing, block, true);
            const double on = lastSecondAboveSine(type, playing, block, false);
            EXPECT_LT(off, std::max(on + 3.0, -90.0)) << "stayed on: " << on << " dB";
        }
}
