// "VocalHarmonizer": four correction voices over one input, their modes, delays, MIDI chord and
// mix.
#include "engine/effects/pitch/VocalHarmonizer.h"

#include "engine/core/ZxEvent.h"
#include "framework/FourCC.h"
#include "tests/engine/effects/EffectHarness.h"
#include "tests/engine/effects/ParameterJump.h"
#include "tests/engine/effects/pitch/PitchRig.h"
#include "tests/engine/effects/pitch/SungSignal.h"
#include "tests/support/HostVariation.h"
#include "tests/support/Signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Orb::Zx;
using H = VocalHarmonizer;
using fxtest::Created;
using fxtest::StreamAt;
using lumora::test::cents;
using lumora::test::repeatFrequency;

namespace {

float listValue(int index, int count) {
    return float(index) / float(count - 1);
}

// A harmonizer with one voice on, panned left, no humanize or delay; the lead muted unless asked.
struct HarmonizerRig : lumora::test::PitchRig {
    explicit HarmonizerRig(float sr = 44100.0f, double bpm = 120.0) : PitchRig("VocalHarmonizer", sr, 256) {
        info.setTempo(bpm);
        m->prepare(&info);
        set(H::kTimeHumanize, 0.0f);
        set(H::kTuneHumanize, 0.0f);
        set(H::kLeadVol, 0.0f);
        set(H::kHarmVol, 1.0f);
        for (int k = 1; k < 4; ++k)
            set(H::kOn1 + k, 0.0f);
        set(H::kPan1, 0.0f);
        set(H::kSmooth, 0.0f);
        start();
    }
    // Prepared again with the values set: the levels and the voices' gains start at them instead
    // of gliding there.
    void start() { m->prepare(&info); }
    void mode(int k, int mode, int noteIndex, int noteCount) {
        set(H::kMode1 + k, listValue(mode, 6));
        set(H::kNote1 + k, listValue(noteIndex, noteCount));
    }
    const HarmonizerCore& core() { return static_cast<H&>(*m).core(); }
    void midi(uint8_t status, uint8_t key, uint8_t velocity) {
        const uint8_t msg[3] = {status, key, velocity};
        m->handleMidi(msg);
    }
    std::string chord() { return text(16); }
};

std::vector<float> sine(double hz, float sr, size_t n) {
    return fxtest::tone(hz, 0.5f, sr, n).l;
}

double pitchOf(const std::vector<float>& y, float sr, double expected, double from = 0.5, double to = 1.0) {
    const std::vector<float> w(y.begin() + long(from * sr), y.begin() + long(to * sr));
    return repeatFrequency(w, sr, expected);
}

constexpr double kA = 220.0, kB = 246.94, kCs = 277.18, kD = 293.66, kE = 329.63, kC = 261.63;

} // namespace

TEST(VocalHarmonizer, TablesAndLabels) {
    ASSERT_EQ(H::kParameterCount, 46);
    const char* ids[] = {"Range", "Key", "Scale", "TimeHumanize", "TuneHumanize", "Smooth", "Reference", "Sync",
                         "RootOctSplit", "LeadVol", "HarmVol", "On1", "On2", "On3", "On4", "Mode1", "Mode2",
                         "Mode3", "Mode4", "Note1", "Note2", "Note3", "Note4", "Vol1", "Vol2", "Vol3", "Vol4",
                         "Pan1", "Pan2", "Pan3", "Pan4", "Formant1", "Formant2", "Formant3", "Formant4",
                         "Delay1", "Delay2", "Delay3", "Delay4", "EQOn", "EQHigh", "EQHighF", "EQMid", "EQMidF",
                         "EQLow", "EQLowF"};
    for (int i = 0; i < 46; ++i) {
        EXPECT_STREQ(H::kParameters[i].id, ids[i]);
        EXPECT_EQ(H::kParameters[i].index, i);
    }
    EXPECT_STREQ(H::kParameters[H::kNote1 + 2].name, "Note 3");
    EXPECT_STREQ(H::kParameters[H::kEqMidF].name, "EQ Mid Freq");
    // Labels as stored in users' patches, quirks included, and the interval each entry sings.
    struct Entry {
        int mode, index, count;
        const char* label;
        int interval;
    } entries[] = {
        {0, 5, 15, "3rd+", 3},    {0, 0, 15, "Oct+", 12},  {0, 14, 15, "Oct-", -12}, {0, 7, 15, "Unison", 0},
        {1, 0, 49, "+24", 36},    {1, 24, 49, "0", 12},    {1, 31, 49, "-7", 5},     {1, 48, 49, "-24", -12},
        {2, 0, 62, "G#6", 59},    {2, 59, 62, "A1", 0},    {2, 61, 62, "G1", -2},    {2, 23, 62, "A4", 36},
        {3, 0, 7, "Highest", -3}, {3, 3, 7, "Unison", 0},  {3, 6, 7, "Lowest", 3},
        {4, 31, 49, "-7-", 5},    {5, 31, 49, "-7-", 5},   {4, 24, 49, "0", 12},
    };
    StreamAt info(44100.0f, 256);
    Created m("VocalHarmonizer", &info);
    for (const Entry& e : entries) {
        m->setParameter(H::kMode1, listValue(e.mode, 6));
        m->setParameter(H::kNote1, listValue(e.index, e.count));
        char text[32];
        const kxParameterType* type = m->getParameterInfo(H::kNote1)->type;
        type->toText(text, 32, listValue(e.index, e.count));
        EXPECT_STREQ(text, e.label) << e.mode;
        EXPECT_EQ(H::noteInterval(e.mode, e.index), e.interval) << e.label;
    }
    // Out-of-list indices stay inside the lists.
    for (int mode : {-3, 0, 2, 3, 4, 9})
        for (int index : {-100, 200})
            EXPECT_LE(std::abs(H::noteInterval(mode, index)), 59);
    char text[32];
    m->setParameter(H::kSync, 1.0f);
    m->getParameterInfo(H::kDelay1)->type->toText(text, 32, 0.65f);
    EXPECT_STREQ(text, "1/4");
    m->setParameter(H::kSync, 0.0f);
    m->getParameterInfo(H::kDelay1)->type->toText(text, 32, 0.5f);
    EXPECT_STREQ(text, "250.0");
}

// "3rd+" in A major: a sung A gets C# (+4), a sung B gets D (+3). Fixed "A1" sings 55 Hz whatever
// the lead.
TEST(VocalHarmonizer, ScaleAndFixedVoicesSingTheirNotes) {
    struct Case {
        int mode, index, count;
        double leadHz, expectHz;
    } cases[] = {
        {0, 5, 15, kA, kCs}, {0, 5, 15, kB, kD}, {0, 0, 15, kA, 2 * kA},
        {2, 59, 62, kA, 55.0}, {2, 59, 62, 330.0, 55.0}, {2, 23, 62, kA, 440.0},
    };
    for (float sr : {44100.0f, 48000.0f}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.leadHz) + " -> " + std::to_string(c.expectHz));
            HarmonizerRig rig(sr);
            rig.set(H::kKey, listValue(0, 12));
            rig.set(H::kScale, listValue(0, 14));
            rig.set(H::kRange, c.expectHz < 100.0 ? 0.0f : 0.5f);
            rig.mode(0, c.mode, c.index, c.count);
            const fxtest::Stereo y = rig.play(sine(c.leadHz, sr, size_t(sr * 1.2f)));
            EXPECT_NEAR(cents(pitchOf(y.l, sr, c.expectHz, 0.6, 1.2), c.expectHz), 0.0, 5.0);
            EXPECT_LT(lumora::test::rms(std::vector<float>(y.r.begin() + long(sr) / 2, y.r.end())), 1e-6);
        }
    }
}

// Fixed "A1" sings 55 Hz from leads across two octaves, most of them no whole multiple of 55 Hz
// (G3 used to give 29.3 Hz, C4 44.5 Hz, D4 84 Hz, G4 62 Hz); the voice's pitch holds over the
// second half of each second.
TEST(VocalHarmonizer, FixedNoteHoldsFromAnyLead) {
    const double leads[] = {130.81, 146.83, 164.81, 196.0, 220.0, 233.08, 261.63, 293.66, 329.63, 392.0, 440.0, 493.88};
    for (float sr : {44100.0f, 48000.0f})
        for (double lead : leads) {
            SCOPED_TRACE(testing::Message() << sr << " Hz, lead " << lead);
            HarmonizerRig rig(sr);
            rig.set(H::kRange, 0.0f);
            rig.mode(0, 2, 59, 62);
            const fxtest::Stereo y = rig.play(sine(lead, sr, size_t(sr * 2.0f)));
            for (double from : {0.6, 1.1, 1.5})
                EXPECT_NEAR(cents(pitchOf(y.l, sr, 55.0, from, from + 0.5), 55.0), 0.0, 5.0) << from;
        }
}

// Fixed "A4" from leads over every range: its lowest pitch, just above it and its highest, from
// the bottom of "Very Low" to the top of "Very High" (a lead within 11 % of a range's lowest pitch
// was refused as unvoiced and sang unshifted: 600 cents off at 76 Hz in "Low").
TEST(VocalHarmonizer, FixedNoteFromLeadsOverEveryRange) {
    const std::vector<float> rates = lumora::test::kUnderSanitizers ? std::vector<float>{48000.0f}
                                                                     : std::vector<float>{44100.0f, 48000.0f};
    for (float sr : rates)
        for (int r = 0; r < kPitchRangeCount; ++r) {
            const PitchRange& range = kPitchRanges[r];
            for (double lead : {double(range.lowHz), 1.06 * range.lowHz, double(range.highHz)}) {
                SCOPED_TRACE(testing::Message() << sr << " Hz, range " << r << ", lead " << lead);
                HarmonizerRig rig(sr);
                rig.set(H::kRange, listValue(r, kPitchRangeCount));
                rig.mode(0, 2, 23, 62);
                const fxtest::Stereo y = rig.play(sine(lead, sr, size_t(sr * 1.4f)));
                EXPECT_NEAR(cents(pitchOf(y.l, sr, 440.0, 0.8, 1.4), 440.0), 0.0, 5.0);
            }
        }
}

// "Triad" follows the chord held on the MIDI input ("A-Maj" without MIDI): from a sung E, "High"
// steps down to the chord tone below, "Low" up to the one above.
TEST(VocalHarmonizer, TriadFollowsTheHeldChord) {
    struct Case {
        const char* chord;
        std::vector<uint8_t> keys;
        int noteIndex;
        double expectHz;
    } cases[] = {
        {"A-Maj", {}, 2, kCs},               // High below E in A major: C#
        {"C-Maj", {60, 64, 67}, 2, kC},      // High below E in C major: C
        {"C-Maj", {60, 64, 67}, 4, 392.0},   // Low above E: G
        {"D-min", {62, 65, 69}, 4, 349.23},  // Low above E in D minor: F
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chord);
        HarmonizerRig rig;
        rig.set(H::kRange, 0.5f);
        rig.mode(0, 3, c.noteIndex, 7);
        for (uint8_t key : c.keys)
            rig.midi(0x90, key, 100);
        EXPECT_EQ(rig.chord(), c.chord);
        const fxtest::Stereo y = rig.play(sine(kE, 44100.0f, 44100 * 6 / 5));
        EXPECT_NEAR(cents(pitchOf(y.l, 44100.0f, c.expectHz, 0.6, 1.2), c.expectHz), 0.0, 5.0);
    }
}

// The chord reaches the harmonizer through the patch's note events too, and is kept when the
// notes are released; controllers 120 and 123 clear the held notes but not the chord.
TEST(VocalHarmonizer, ChordFromNoteEventsAndReleases) {
    HarmonizerRig rig;
    ZxNoteEvent on;
    for (uint8_t key : {62, 66, 69}) { // D major
        on.note = key;
        on.velocity = 90;
        uint8_t bytes[sizeof on];
        std::memcpy(bytes, &on, sizeof on);
        EXPECT_TRUE(rig.m->handleMidi(bytes));
    }
    EXPECT_EQ(rig.chord(), "D-Maj");
    rig.midi(0x80, 62, 0);
    rig.midi(0x90, 66, 0);
    EXPECT_EQ(rig.chord(), "D-Maj");
    rig.midi(0xB0, 123, 0);
    EXPECT_EQ(rig.chord(), "D-Maj");
    const uint8_t pitchBend[3] = {0xE0, 0, 64};
    EXPECT_FALSE(rig.m->handleMidi(pitchBend));
    EXPECT_FALSE(rig.m->handleMidi(nullptr));
}

// Every mode's wanted shift, through the voices' callback: the shift glides to the wanted one.
TEST(VocalHarmonizer, ModesWantTheirShifts) {
    struct Case {
        int mode, noteIndex, noteCount, chord, split;
        double leadHz;
        double expectShift; // semitones from the lead
    } cases[] = {
        {0, 5, 15, 0, 7, 440.0, 4},     // Scale 3rd+ in A major on A
        {0, 5, 15, 0, 7, 493.88, 3},    // on B
        {1, 24, 49, 0, 7, 440.0, 12},   // Chroma "0": an octave above (v = 36 - index)
        {1, 36, 49, 0, 7, 440.0, 0},    // Chroma "-12": the lead's own pitch
        {2, 59, 62, 0, 7, 440.0, -36},  // Fixed A1
        {3, 2, 7, 9, 7, 329.63, -4},    // Triad High, C major, sung E: C
        {3, 4, 7, 9, 7, 329.63, 3},     // Triad Low: G
        {4, 24, 49, 16, 5, 440.0, -19}, // Root 0, D minor, split D: D 19 below the Reference
        {4, 24, 49, 16, 6, 440.0, -7},  // split D#: 7 below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.noteIndex));
        HarmonizerCore core;
        ZxEffectSetup setup;
        core.prepare(setup);
        core.setKey(0);
        core.setScale(0);
        core.setRootSplit(c.split);
        core.setChord(c.chord);
        core.setSmooth(5.0f);
        core.setMode(0, c.mode);
        core.setInterval(0, H::noteInterval(c.mode, c.noteIndex));
        float f = 0.0f;
        for (int i = 0; i < 400; ++i)
            f = core.targetFrequency(0, true, float(c.leadHz), 5.0f);
        EXPECT_NEAR(cents(f, c.leadHz) / 100.0, c.expectShift, 0.01);
    }
}

// All four voices off with LeadVol 1: the output is the input.
TEST(VocalHarmonizer, VoicesOffPassTheLead) {
    HarmonizerRig rig;
    rig.set(H::kOn1, 0.0f);
    rig.set(H::kLeadVol, 1.0f);
    rig.start();
    lumora::test::SungLine line;
    line.sampleRate = 44100.0;
    line.vibratoCents = 30.0;
    const std::vector<float> x = line.render(44100);
    const fxtest::Stereo y = rig.play(x);
    EXPECT_EQ(y.l, x);
    EXPECT_EQ(y.r, x);
}

// A voice switched on, turned up or panned across glides its gains with the levels: at once it
// stepped the harmony by up to eight times the sine's own steps.
TEST(VocalHarmonizer, VoiceGainsJumpWithoutClicks) {
    fxtest::expectJumpsWithoutClicks({{"VocalHarmonizer", "On 1"},
                                      {"VocalHarmonizer", "Vol 2"},
                                      {"VocalHarmonizer", "Pan 1"},
                                      {"VocalHarmonizer", "Pan 4"}});
}

// Two instances in different modes each show their own Note type.
TEST(VocalHarmonizer, EachInstanceShowsItsOwnNoteType) {
    StreamAt info(44100.0f, 256);
    Created a("VocalHarmonizer", &info), b("VocalHarmonizer", &info);
    a->setParameter(H::kMode1 + 1, listValue(2, 6)); // Fixed
    b->setParameter(H::kMode1 + 1, listValue(3, 6)); // Triad
    int count = 0;
    a->getParameterInfo(H::kNote1 + 1)->type->getValueList(&count);
    EXPECT_EQ(count, 62);
    b->getParameterInfo(H::kNote1 + 1)->type->getValueList(&count);
    EXPECT_EQ(count, 7);
    a->getParameterInfo(H::kNote1)->type->getValueList(&count);
    EXPECT_EQ(count, 15);
    const kxParameterType* table = H::kParameters[H::kNote1 + 1].type;
    const kxParameterType* shown = a->getParameterInfo(H::kNote1)->type;
    EXPECT_EQ(table, shown); // the table keeps the default "Scale" list
}

// Synced delays: "4/4" at 60 BPM (4 s) is halved to 2 s; "3/4" (exactly 3 s) stops one sample short
// of the line, where the tap would read the sample just written. A tempo change reaches the
// delays at once; hostile tempos never hang or leave the line.
TEST(VocalHarmonizer, SyncedDelaysFollowTheTempo) {
    HarmonizerRig rig(44100.0f, 60.0);
    rig.set(H::kDelay1, 1.0f); // 4/4
    EXPECT_FLOAT_EQ(rig.core().delaySamples(0), 2.0f * 44100.0f);
    rig.set(H::kDelay1, 18.0f / 20.0f); // 3/4
    EXPECT_FLOAT_EQ(rig.core().delaySamples(0), float(rig.core().delayLineLength() - 1));
    rig.set(H::kDelay1, 13.0f / 20.0f); // 1/4
    EXPECT_FLOAT_EQ(rig.core().delaySamples(0), 44100.0f);
    rig.info.setTempo(120.0);
    rig.m->hostInfoChanged(0x20, 0.0);
    EXPECT_FLOAT_EQ(rig.core().delaySamples(0), 22050.0f);
    for (double tempo : {0.0, 1e-30, 1e30, double(INFINITY), double(NAN), -120.0}) {
        rig.info.setTempo(tempo);
        rig.m->hostInfoChanged(0x20, 0.0);
        const float d = rig.core().delaySamples(0);
        EXPECT_TRUE(d >= 0.0f && d < float(rig.core().delayLineLength())) << tempo;
    }
    rig.set(H::kSync, 0.0f);
    rig.set(H::kDelay1, 1.0f); // 1000 ms
    EXPECT_FLOAT_EQ(rig.core().delaySamples(0), 44100.0f);
}

// The harmony starts after its delay: 1/4 at 120 BPM, then 60 BPM after a tempo change.
TEST(VocalHarmonizer, HarmonyStartsAfterItsDelay) {
    for (double bpm : {120.0, 60.0}) {
        HarmonizerRig rig(44100.0f, 120.0);
        rig.set(H::kDelay1, 13.0f / 20.0f);
        rig.m->prepare(&rig.info);
        rig.info.setTempo(bpm);
        rig.m->hostInfoChanged(0x20, 0.0);
        const fxtest::Stereo y = rig.play(sine(kA, 44100.0f, 44100 * 2));
        size_t first = 0;
        while (first < y.l.size() && std::fabs(y.l[first]) < 1e-3f)
            ++first;
        const double expected = 44100.0 * 60.0 / bpm + 827.0; // the delay plus the voice's base delay
        EXPECT_NEAR(double(first), expected, 400.0) << bpm;
    }
}

// The editor reads the chord name while the audio thread changes it: it always reads a whole name.
TEST(VocalHarmonizer, ChordNameIsNeverTorn) {
    HarmonizerRig rig;
    std::atomic<bool> done{false};
    std::thread audio([&] {
        const uint8_t chords[2][3] = {{60, 64, 67}, {63, 66, 70}}; // C major, Eb minor
        for (int i = 0; i < 4000; ++i) {
            for (uint8_t key : chords[i % 2])
                rig.midi(0x90, key, 100);
            for (uint8_t key : chords[i % 2])
                rig.midi(0x80, key, 0);
        }
        done = true;
    });
    std::set<std::string> seen;
    while (!done) {
        int size = 0;
        const char* p = static_cast<const char*>(rig.m->getData(orb::fourCC("gTxt"), &size));
        seen.insert(std::string(p, strnlen(p, 16)));
    }
    audio.join();
    for (const std::string& s : seen)
        EXPECT_TRUE(s == "A-Maj" || s == "C-Maj" || s == "Eb-min") << s;
}

// The effect contract with its 0.4 s tail; every parameter swept over values in range, at its ends,
// outside and NaN keeps noise and a sung line finite (all three pitch modules).
TEST(VocalHarmonizer, EffectContract) {
    fxtest::checkEffectContract("VocalHarmonizer", 0.4f);
}

TEST(PitchModules, RandomParameterSweepStaysFinite) {
    lumora::test::SungLine line;
    line.sampleRate = 48000.0;
    line.vibratoCents = 50.0;
    line.glideCents = 700.0;
    const std::vector<float> sung = line.render(48000);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float specials[] = {0.0f, 1.0f, -3.0f, 7.0f, NAN, INFINITY};
    for (const char* type : {"AutoTune", "VocalHarmonizer", "PitchDetector"}) {
        SCOPED_TRACE(type);
        StreamAt info(48000.0f, 512);
        Created m(type, &info);
        const int count = m->getParameterCount(true);
        for (int round = 0; round < 12; ++round) {
            for (int i = 0; i < count; ++i) {
                const float u = unit(rng);
                m->setParameter(i, u < 0.3f ? specials[size_t(u * 20.0f) % 6] : unit(rng));
            }
            fxtest::Stereo s(4800);
            if (round % 2)
                s.noise(unsigned(round), 1.0f);
            else
                s.l = s.r = std::vector<float>(sung.begin() + round * 4000, sung.begin() + round * 4000 + 4800);
            s.run(*m, 512);
            ASSERT_TRUE(s.clean(64.0f)) << round;
        }
    }
}
