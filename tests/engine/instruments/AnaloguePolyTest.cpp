// AnaloguePoly played in a patch: pitch, doubling, voices, glide, control timing, macros, the
// editor data codes and a randomized stability sweep, measured on the patch's output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/core/ZxEvent.h"
#include "engine/core/ZxLog.h"
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPartEntry.h"
#include "engine/core/ZxMacroOffset.h"
#include "engine/instruments/AnaloguePoly.h"
#include "tests/engine/core/EngineTestParts.h"
#include "platform/DebugOutput.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/InstrumentRig.h"
#include "tests/support/Signal.h"
#include "tests/engine/instruments/ChordLevel.h"
#include "tests/engine/instruments/TimeTextCheck.h"

namespace {

using namespace lumora::test;
using Orb::Zx::AnaloguePoly;
using Orb::Zx::ZxPatch;
using Orb::Zx::ZxVoice;

// One AnaloguePoly in a patch of an engine instance, with the patch's output collected.
struct PolyRig : InstrumentRig<AnaloguePoly> {
    // The base class is constructed before this member, so module can be read here. The alias lets
    // the tests write r.poly.
    AnaloguePoly* poly = module;

    explicit PolyRig(float rate = 48000.0f, int block = 256) : InstrumentRig("AnaloguePoly", rate, block) {}
    int liveVoices() const {
        int n = 0;
        // A stolen voice stays linked in the list at kKilled while it fades, so the list is walked
        // and the state compared. Counting list entries would include the fading voice too.
        for (ZxVoice* v = poly->ownVoices(); v; v = v->nextOwn)
            n += v->voiceState > ZxVoice::kKilled;
        return n;
    }
};

// A plain sound for pitch measurements: one sawtooth, no double, no glide.
void plainSaw(PolyRig& r) {
    // With doubling on, the left side would carry the detuned double, and a pitch read from it
    // would be a few cents off.
    r.set(AnaloguePoly::kDoubling, 0.0f);
    r.set(AnaloguePoly::kMixOsc2, 0.0f);
    // Without this a note could still be on its way to its key while it is measured.
    r.set(AnaloguePoly::kGlideTime, 0.0f);
}

// Normalised settings of the oscillator range, two octaves apart: note 60 sounds at 65.406 Hz with
// kRange8 and at 261.626 Hz with kRange2.
constexpr float kRange8 = 0.6f, kRange2 = 1.0f;

TEST(AnaloguePoly, PitchFollowsTheKeyOffsetAndRangeAtEveryRate) {
    const struct {
        int note;
        float range;
        double hz;
    } cases[] = {{60, kRange8, 65.406}, {60, kRange2, 261.626}, {69, kRange2, 440.0}};
    // Every rate gets a fresh rig per case, so neither an earlier note nor a glide start carries
    // over into the next measurement.
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        for (const auto& c : cases) {
            PolyRig r(rate);
            plainSaw(r);
            r.set(AnaloguePoly::kOsc1Range, c.range);
            r.noteOn(c.note);
            std::vector<float> left;
            // The first 0.2 seconds are rendered without being collected, which keeps the attack
            // out of the pitch measurement.
            r.render(0.2);
            left.clear();
            r.render(1.0, &left);
            const double hz = repeatFrequency(left, rate, c.hz);
            // One cent at 440 Hz is about 0.25 Hz, so a small error in the phase step at one of
            // the rates is enough to fail.
            EXPECT_NEAR(cents(hz, c.hz), 0.0, 1.0) << "note " << c.note << " range " << c.range << " at " << rate;
        }
    }
}

// With doubling and full width the right side carries the voice, the left its double: 4 cents
// above and about as much below.
TEST(AnaloguePoly, DoublingPutsVoiceAndDoubleEitherSide) {
    PolyRig r(48000.0f);
    // Only oscillator 1 is left sounding, so each side holds a single pitch that can be measured.
    r.set(AnaloguePoly::kMixOsc2, 0.0f);
    r.set(AnaloguePoly::kWidth, 1.0f);
    r.set(AnaloguePoly::kOsc1Range, kRange2);
    r.noteOn(69);
    r.render(0.3);
    std::vector<float> left, right;
    r.render(2.0, &left, &right);
    // The right side should lie near 441.0 Hz, 4 cents above 440. The left is expected near 438.9
    // Hz, with a wider tolerance that accepts 3 to 6 cents below.
    EXPECT_NEAR(cents(repeatFrequency(right, 48000.0, 440.0), 440.0), 4.0, 0.7);
    EXPECT_NEAR(cents(zeroCrossingFrequency(left.data(), left.size(), 48000.0), 440.0), -4.5, 1.5);
}

TEST(AnaloguePoly, LoRangeIgnoresTheKeyboard) {
    // The two keys are 50 semitones apart, so any keyboard tracking left in the oscillator would
    // move one of them far from 20 Hz.
    for (int note : {40, 90}) {
        PolyRig r(48000.0f);
        r.set(AnaloguePoly::kDoubling, 0.0f);
        // Oscillator 1 still follows the key and would disturb the zero crossings, so it is taken
        // out of the mix and oscillator 2 is heard alone.
        r.set(AnaloguePoly::kMixOsc1, 0.0f);
        r.set(AnaloguePoly::kMixOsc2, 1.0f);
        r.set(AnaloguePoly::kOsc2Range, 0.0f);
        r.set(AnaloguePoly::kOsc2Fine, 1.0f); // 20 Hz
        r.set(AnaloguePoly::kLpfKey, 0.0f);
        r.noteOn(note);
        r.render(0.2);
        std::vector<float> left;
        // Two seconds hold about 40 periods of a 20 Hz tone, enough to average the crossings to
        // within 0.2 Hz.
        r.render(2.0, &left);
        EXPECT_NEAR(zeroCrossingFrequency(left.data(), left.size(), 48000.0), 20.0, 0.2) << note;
    }
}

// The quad form runs four sub-oscillators at their detunes: at the default quad detune (K = 1)
// the ratios e^0.00504, e^0.00752, e^-0.00192 and e^-0.01088 of the note.
TEST(AnaloguePoly, QuadOscillatorRunsFourDetunedSubOscillators) {
    PolyRig r(48000.0f);
    plainSaw(r);
    r.set(AnaloguePoly::kOsc1Quad, 1.0f);
    r.set(AnaloguePoly::kOsc1Range, kRange2);
    // The detunes are ratios, so a high note spreads them over more hertz. The closest pair,
    // 0.00504 and 0.00752, is about 4.4 Hz apart here and would be a quarter of that two octaves
    // lower.
    r.noteOn(93); // 1760 Hz
    r.render(0.2);
    std::vector<float> left;
    r.render(1.5, &left);
    const std::vector<double> spectrum = magnitudeSpectrum(left.data(), left.size());
    // A spectrum of N / 2 + 1 bins comes from a transform of N samples, so N is recovered from the
    // returned size and not taken from the length of the recording.
    const double binHz = 48000.0 / double((spectrum.size() - 1) * 2);
    double strongest = 0.0;
    for (double m : spectrum)
        strongest = std::max(strongest, m);
    for (double c : {0.00504, 0.00752, -0.00192, -0.01088}) {
        const double hz = 1760.0 * std::exp(c);
        const int k = int(std::lround(hz / binHz));
        double best = 0.0;
        int at = 0;
        // The peak is searched a few bins either side of the expected place, and its position is
        // then held to 1.5 bins. A line that is missing shows up as a maximum at the edge of the
        // search or as a level too far below the strongest.
        for (int j = k - 3; j <= k + 3; ++j)
            if (spectrum[size_t(j)] > best) {
                best = spectrum[size_t(j)];
                at = j;
            }
        EXPECT_NEAR(double(at) * binHz, hz, 1.5 * binHz) << c;
        EXPECT_GT(toDb(best), toDb(strongest) - 8.0) << c;
        // and a dip between it and the next: four separate lines
        EXPECT_LT(toDb(spectrum[size_t(at + (c > 0.006 ? -3 : 3))]), toDb(best) - 6.0) << c;
    }
}

// Sequencer notes carry pan 0 (left) .. 1 (right), as everywhere in the engine.
TEST(AnaloguePoly, SequencerPanRightSoundsRight) {
    PolyRig r(48000.0f);
    r.set(AnaloguePoly::kDoubling, 0.0f);
    Orb::Zx::ZxExtendedNoteEvent e;
    e.note = 60;
    e.velocity = 100;
    e.pan = 1.0f;
    // handleMidi takes a byte pointer, so the event travels as a copy of its bytes. The copy does
    // not follow later changes to e and has to be made again after each one.
    uint8_t bytes[sizeof e];
    std::memcpy(bytes, &e, sizeof e);
    EXPECT_TRUE(r.poly->handleMidi(bytes));
    std::vector<float> left, right;
    r.render(0.3, &left, &right);
    // Six decibels means the right side has at least about twice the amplitude of the left.
    EXPECT_GT(toDb(rms(right)) - toDb(rms(left)), 6.0);
    // A sequencer note that began before now is refused.
    e.beats = -1.0f;
    std::memcpy(bytes, &e, sizeof e);
    EXPECT_FALSE(r.poly->handleMidi(bytes));
}

TEST(AnaloguePoly, EightVoicesAndTheNinthEndsTheLowestPriority) {
    PolyRig r;
    for (int i = 0; i < 8; ++i)
        r.noteOn(48 + i);
    r.render(0.05);
    EXPECT_EQ(r.liveVoices(), 8);
    // A released voice goes before the held ones.
    r.noteOff(52);
    // This lets the note-off take effect before the ninth note asks for a voice.
    r.render(0.01);
    r.noteOn(70);
    // Only a millisecond is rendered, so that the stolen voice can still be found in the list
    // while it fades.
    r.render(0.001);
    EXPECT_EQ(r.liveVoices(), 8);
    for (ZxVoice* v = r.poly->ownVoices(); v; v = v->nextOwn) {
        // The voice stores its note 24 below the played key, so key 52 is found as 28. If that
        // voice has already left the list, nothing is compared here and the count above carries
        // the check.
        if (Orb::Zx::AnaloguePolyVoice::note(v) == 52 - 24) {
            EXPECT_EQ(v->voiceState, ZxVoice::kKilled);
        }
    }
    // The stolen voice fades: the output has no step.
    std::vector<float> left;
    r.render(0.05, &left);
    // A voice cut off at once would jump from its current level to zero between two samples.
    // ASSERT stops at the first such jump and so avoids a message for every sample after it.
    for (size_t i = 1; i < left.size(); ++i)
        ASSERT_LT(std::fabs(left[i] - left[i - 1]), 0.5f) << i;
}

TEST(AnaloguePoly, QuieterVoicesGoBeforeLouderOnes) {
    PolyRig r;
    // The setting counts in sevenths from one voice: 0 gives 1 voice, 1/7 gives 2.
    r.set(AnaloguePoly::kPolyphony, 1.0f / 7.0f); // 2 voices
    r.set(AnaloguePoly::kEnv2Sus, 0.2f);
    r.set(AnaloguePoly::kEnv2Dec, 0.2f);
    // A polyphony change silences the part at the next block, so that block is rendered before the
    // first note is played.
    r.render(0.01);
    r.noteOn(60);
    r.render(0.5); // decayed to the sustain
    r.noteOn(64);
    r.render(0.005); // at its attack
    r.noteOn(67);
    r.render(0.001);
    // The value stays at -1 when no voice was killed, which then fails the comparison with 60.
    int killed = -1;
    // Stored notes lie 24 below the key, hence the addition. The millisecond rendered before this
    // keeps the killed voice in the list long enough to be read.
    for (ZxVoice* v = r.poly->ownVoices(); v; v = v->nextOwn)
        if (v->voiceState == ZxVoice::kKilled)
            killed = Orb::Zx::AnaloguePolyVoice::note(v) + 24;
    EXPECT_EQ(killed, 60);
}

TEST(AnaloguePoly, PolyphonyChangeSilencesAtTheNextBlock) {
    PolyRig r;
    r.noteOn(60);
    r.noteOn(64);
    r.render(0.1);
    r.set(AnaloguePoly::kPolyphony, 0.5f);
    std::vector<float> left;
    // Collection starts with the first sample after the change, so the peak check also covers the
    // block in which the voices are removed. Unlike a stolen voice, they get no audible fade.
    r.render(0.02, &left);
    EXPECT_EQ(r.poly->ownCount(), 0);
    EXPECT_LT(peak(left), 1e-6);
}

// Polyphony 1 glides legato to a new note and back to the held one.
TEST(AnaloguePoly, MonoGlidesThroughTheNoteStack) {
    PolyRig r(48000.0f);
    plainSaw(r);
    r.set(AnaloguePoly::kPolyphony, 0.0f);
    r.set(AnaloguePoly::kGlideTime, 0.3f);
    r.set(AnaloguePoly::kOsc1Range, kRange2);
    auto measure = [&](double expected) {
        std::vector<float> left;
        r.render(1.0, &left);
        // The first half of the second is left to the glide, and the pitch is read from the second
        // half, where it has settled.
        left.erase(left.begin(), left.begin() + long(left.size() / 2));
        return cents(repeatFrequency(left, 48000.0, expected), expected);
    };
    r.noteOn(69);
    EXPECT_NEAR(measure(440.0), 0.0, 1.0);
    r.noteOn(81);
    // The second key must take over the sounding voice. A new voice beside a fading one would make
    // this 2.
    EXPECT_EQ(r.poly->ownCount(), 1);
    EXPECT_NEAR(measure(880.0), 0.0, 1.0);
    // Key 69 is still held at this point, so letting go of 81 has to return to it and not release
    // the voice.
    r.noteOff(81);
    EXPECT_EQ(r.liveVoices(), 1);
    EXPECT_NEAR(measure(440.0), 0.0, 1.0);
    r.noteOff(69);
    r.render(0.01);
    // The next line reads through this pointer, so the test must stop here if the voice is already
    // gone.
    ASSERT_NE(r.poly->ownVoices(), nullptr);
    EXPECT_EQ(r.poly->ownVoices()->voiceState, ZxVoice::kReleased);
}

// Controller 84 starts the next note's glide from its key.
TEST(AnaloguePoly, Controller84StartsTheGlideFromItsKey) {
    PolyRig r(48000.0f);
    plainSaw(r);
    r.set(AnaloguePoly::kGlideTime, 0.6f);
    r.set(AnaloguePoly::kOsc1Range, kRange2);
    // Key 57 is 220 Hz, an octave below the 440 Hz of key 69 that follows. The controller has to
    // arrive before the note, since it sets the start of the next glide.
    r.midi(0xB0, 84, 57);
    r.noteOn(69);
    std::vector<float> left;
    r.render(0.06, &left);
    // Halfway through the octave in pitch would be about 311 Hz, so a reading below 300 shows that
    // the glide has covered less than half of its way.
    EXPECT_LT(repeatFrequency(left, 48000.0, 240.0), 300.0); // still near the start key, an octave down
    left.clear();
    r.render(3.0, &left);
    left.erase(left.begin(), left.begin() + long(left.size() / 2));
    EXPECT_NEAR(cents(repeatFrequency(left, 48000.0, 440.0), 440.0), 0.0, 1.0);
}

// The control tick is a millisecond: a release takes as long at every rate.
TEST(AnaloguePoly, ReleaseTimeIsTheSameAtEveryRate) {
    std::vector<double> times;
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        PolyRig r(rate, 64);
        r.set(AnaloguePoly::kDoubling, 0.0f);
        r.set(AnaloguePoly::kEnv2Rel, 0.55f);
        r.noteOn(60);
        r.render(0.2);
        r.noteOff(60);
        std::vector<float> left;
        r.render(2.0, &left);
        // The window is 2 ms at every rate, for example 96 samples at 48000 Hz and 192 at 96000
        // Hz, so the same stretch of sound is compared each time.
        const size_t window = size_t(0.002 * rate);
        const double start = toDb(rms(left.data(), window));
        double t = -1.0;
        // The window moves in quarters, about 0.5 ms. The release time is the first position whose
        // level is 20 dB, a factor of ten in amplitude, below the level right after the note-off.
        for (size_t i = 0; i + window < left.size(); i += window / 4)
            if (toDb(rms(left.data() + i, window)) < start - 20.0) {
                t = double(i) / rate;
                break;
            }
        // A value still at -1 means the level never fell by 20 dB in the two seconds. Stopping
        // here also keeps the indexing of times below within its three entries.
        ASSERT_GT(t, 0.0) << rate;
        times.push_back(t);
    }
    EXPECT_NEAR(times[1], times[0], 0.002);
    EXPECT_NEAR(times[2], times[0], 0.002);
}

TEST(AnaloguePoly, DriftSegmentsLast520To20Milliseconds) {
    for (const auto& c : {std::pair{0.0f, 520}, std::pair{1.0f, 20}}) {
        // A block of one sample lets the countdown be read after every sample, so the start of a
        // segment is seen exactly where it happens.
        PolyRig r(44100.0f, 1);
        r.set(AnaloguePoly::kLfo1Mode, 1.0f);
        r.set(AnaloguePoly::kLfo1Rate, c.first);
        r.render(0.001);
        std::vector<long> changes; // the samples where a new segment began
        int last = r.poly->clock(0).segmentCountdown;
        // The 1.2 seconds have room for two segment starts even at 520 ms each: the first comes
        // after at most 520 ms, the second by about 1040 ms.
        for (long i = 0; i < long(44100 * 1.2) && changes.size() < 3; ++i) {
            r.rig.render(1);
            // The countdown falls during a segment and goes up only when it is reloaded, so a rise
            // marks a new segment.
            if (r.poly->clock(0).segmentCountdown > last)
                changes.push_back(i);
            last = r.poly->clock(0).segmentCountdown;
        }
        ASSERT_GE(changes.size(), 2u) << c.first;
        // The distance is counted in control ticks of 44 whole samples, so 520 ticks are 22880
        // samples. It is taken between two observed starts because the segment already running at
        // the outset may be partly used up.
        EXPECT_NEAR(double(changes[1] - changes[0]) / 44.0, double(c.second), 1.0) << c.first;
    }
}

// Synced LFO clocks follow the song position on a transport start and on jumps of more than 1.5
// beats; a smaller jump leaves them running.
TEST(AnaloguePoly, SyncedLfosRealignOnStartAndLongJumps) {
    PolyRig r(48000.0f);
    r.set(AnaloguePoly::kLfo1Mode, 0.5f);
    r.render(0.01);
    kxStreamInfo& info = r.rig.info;
    info.setTempo(120.0);
    // At 120 BPM a beat lasts half a second, which is 24000 samples at 48000 Hz. It has to agree
    // with the rate and tempo set above.
    double samplesPerBeat = 24000.0;
    info.setSamplesPerBeat(&samplesPerBeat);
    const struct {
        unsigned mask;
        double value;
        bool realigns;
    } cases[] = {{4, 0.0, true}, {8, 2.0, true}, {8, -1.6, true}, {8, 1.0, false}, {1, 0.0, false}};
    double position = 3.0;
    for (const auto& c : cases) {
        position += 7.25;
        info.setSongPosition(position);
        const double before = r.poly->clock(0).sequence;
        r.poly->hostInfoChanged(c.mask, c.value);
        const double expected = std::fmod(samplesPerBeat * position, 2.0);
        if (c.realigns)
            EXPECT_DOUBLE_EQ(r.poly->clock(0).sequence, expected) << c.mask << " " << c.value;
        else
            EXPECT_DOUBLE_EQ(r.poly->clock(0).sequence, before) << c.mask << " " << c.value;
    }
}

// Without a voice (here: no patch, so no pool) the note is dropped and a neutral line is handed
// to the main thread's idle: nothing is formatted, allocated or written on the audio thread.
TEST(AnaloguePoly, NoVoiceIsLoggedAtIdle) {
    struct Lines {
        static void sink(const char* text, void* context) { static_cast<std::string*>(context)->append(text); }
    };
    std::string lines;
    platform::setDebugOutputSink(Lines::sink, &lines);
    // The mask is global, so the old value is kept and put back at the end for the tests that run
    // afterwards.
    const int32_t mask = zxLogMask.exchange(kZxLogSequencer);
    kxStreamInfo info;
    kxDSP_Parent parent;
    Orb::Zx::ZxPartEntry entry;
    std::unique_ptr<kxDSP> poly(createModule(&entry, "AnaloguePoly", &parent, &info));
    // Messages from before the note, such as those of creating the module, are drained and
    // discarded here, so the single entry counted below can only be the note's.
    zxLogDrain();
    lines.clear();
    const uint8_t note[3] = {0x90, 60, 100};
    {
        // The braces end the allocation count before the drain, which formats the text and may
        // allocate.
        AudioThreadScope scope;
        // The note is reported as handled even though no voice could play it.
        EXPECT_TRUE(poly->handleMidi(note));
        EXPECT_EQ(scope.allocations(), 0u);
    }
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(zxLogDrain(), 1);
    EXPECT_NE(lines.find("AnaloguePoly: no voice for note 60"), std::string::npos) << lines;
    zxLogMask.store(mask);
    // The sink holds a pointer to the local string, so it must be detached before the string goes
    // out of scope.
    platform::setDebugOutputSink(nullptr, nullptr);
}

// ---- macros ----

std::vector<float> effective(AnaloguePoly* poly) {
    int size = 0;
    const auto* v = static_cast<const float*>(poly->getData(AnaloguePoly::kEffectiveValuesCode, &size));
    EXPECT_EQ(size, 272);
    // The block is 68 floats of 4 bytes, 272 in all. Returning a copy keeps the values independent
    // of what the module does later.
    return std::vector<float>(v, v + 68);
}

TEST(AnaloguePoly, NeutralMacrosKeepEveryRawValue) {
    PolyRig r;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    // The parameters before kPolyphony include the macros and keep their defaults. Randomising
    // them as well would move the effective values away from the raw ones.
    for (int i = AnaloguePoly::kPolyphony; i < AnaloguePoly::kParameterCount; ++i)
        r.set(i, d(rng));
    r.render(0.01);
    const std::vector<float> e = effective(r.poly);
    for (int i = 0; i < AnaloguePoly::kParameterCount; ++i)
        EXPECT_FLOAT_EQ(e[size_t(i)], r.poly->getParameter(i)) << i;
}

TEST(AnaloguePoly, MacroRulesMoveTheirParameters) {
    // Each case gives its settings, the parameter to read and the value expected there. Punch at 0
    // takes three quarters off an attack of 0.4 and leaves 0.1. The ring case has mixes of 0.05
    // and 0.1, whose sum of 0.15 is not above 0.2, so the ring stays at 0.5 although Complexity is
    // at full.
    const struct Case {
        const char* what;
        std::vector<std::pair<int, float>> settings;
        int index;
        float expected;
    } cases[] = {
        {"Tone raises the cutoff", {{AnaloguePoly::kLpfCutoff, 0.4f}, {AnaloguePoly::kTone, 1.0f}},
         AnaloguePoly::kLpfCutoff, 1.0f},
        {"Punch shortens attacks", {{AnaloguePoly::kEnv1Att, 0.4f}, {AnaloguePoly::kPunch, 0.0f}},
         AnaloguePoly::kEnv1Att, 0.4f - 0.75f * 0.4f},
        {"Complexity moves Osc 2 Mix while Osc 1 Mix is up",
         {{AnaloguePoly::kMixOsc1, 0.5f}, {AnaloguePoly::kMixOsc2, 0.4f}, {AnaloguePoly::kComplexity, 0.0f}},
         AnaloguePoly::kMixOsc2, 0.0f},
        {"but not while Osc 1 Mix is at 0.1 or below",
         {{AnaloguePoly::kMixOsc1, 0.05f}, {AnaloguePoly::kMixOsc2, 0.4f}, {AnaloguePoly::kComplexity, 0.0f}},
         AnaloguePoly::kMixOsc2, 0.4f},
        {"Complexity moves the ring while the mixes sum above 0.2",
         {{AnaloguePoly::kMixOsc1, 0.05f}, {AnaloguePoly::kMixOsc2, 0.1f}, {AnaloguePoly::kMixRing, 0.5f},
          {AnaloguePoly::kComplexity, 1.0f}},
         AnaloguePoly::kMixRing, 0.5f},
        {"Contour pulls the cutoff by Env 1 Sustain",
         {{AnaloguePoly::kEnv1Sus, 0.5f}, {AnaloguePoly::kLpfEnv, 0.7f}, {AnaloguePoly::kLpfCutoff, 0.6f},
          {AnaloguePoly::kContour, 1.0f}},
         AnaloguePoly::kLpfCutoff, 0.6f - 0.5f * 0.3f},
        {"and the cutoff stays within 0..1",
         {{AnaloguePoly::kEnv1Sus, 1.0f}, {AnaloguePoly::kLpfEnv, 0.6f}, {AnaloguePoly::kLpfCutoff, 0.1f},
          {AnaloguePoly::kContour, 1.0f}},
         AnaloguePoly::kLpfCutoff, 0.0f},
        {"Contour below the centre pulls the envelope amount to the centre",
         {{AnaloguePoly::kLpfEnv, 0.9f}, {AnaloguePoly::kContour, 0.0f}}, AnaloguePoly::kLpfEnv, 0.5f},
        {"Emphasis lowers the oscillator mixes", {{AnaloguePoly::kMixOsc1, 1.0f}, {AnaloguePoly::kEmphasis, 1.0f}},
         AnaloguePoly::kMixOsc1, 0.7f},
        {"Length lowers Env 2 Sustain only below the centre",
         {{AnaloguePoly::kEnv2Sus, 0.8f}, {AnaloguePoly::kLength, 1.0f}}, AnaloguePoly::kEnv2Sus, 0.8f},
        {"Length below the centre", {{AnaloguePoly::kEnv2Sus, 0.8f}, {AnaloguePoly::kLength, 0.0f}},
         AnaloguePoly::kEnv2Sus, 0.0f},
        {"Fatness beyond 0.8 raises the amp shape", {{AnaloguePoly::kAmpShape, 0.0f}, {AnaloguePoly::kFatness, 1.0f}},
         AnaloguePoly::kAmpShape, 0.5f},
        {"Complexity bends the fine tune near its centre",
         {{AnaloguePoly::kOsc1Fine, 0.55f}, {AnaloguePoly::kComplexity, 1.0f}}, AnaloguePoly::kOsc1Fine, 0.6f},
        {"Complexity pulls the quad detune to the centre at its depth",
         {{AnaloguePoly::kOsc1QuadDetune, 0.9f}, {AnaloguePoly::kComplexity, 0.25f}}, AnaloguePoly::kOsc1QuadDetune,
         0.9f - 0.25f * 0.8f},
    };
    for (const Case& c : cases) {
        // A new rig per case keeps the settings of one rule from influencing the next; whatever a
        // case does not set is at its default.
        PolyRig r;
        for (const auto& [index, value] : c.settings)
            r.set(index, value);
        r.render(0.01);
        EXPECT_NEAR(effective(r.poly)[size_t(c.index)], c.expected, 1e-5f) << c.what;
    }
}

TEST(AnaloguePoly, MacroOffsetKindsFourAndFivePullByTheirDepth) {
    using Orb::Zx::applyMacroOffset;
    // The pull is twice the distance from the centre, 0.8 for a value of 0.9, times the depth and
    // a further half: 0.9 - 0.2 = 0.7.
    EXPECT_FLOAT_EQ(applyMacroOffset(0.9f, 0.0f, 4, 0.5f, 4), 0.9f - 0.5f * 0.5f * 0.8f);
    EXPECT_FLOAT_EQ(applyMacroOffset(0.9f, 0.0f, 5, 0.5f, 5), 0.5f);         // curve 5: full depth
    EXPECT_FLOAT_EQ(applyMacroOffset(0.9f, 0.0f, 0, 0.5f, 5), 0.9f - 0.2f); // other curves: the depth
    EXPECT_FLOAT_EQ(applyMacroOffset(0.495f, 1.0f, 5, 1.0f, 5), 0.495f);     // curve 5 leaves the centre
    // The push away from the centre would go past the top of the range, so the result is held at
    // 1.
    EXPECT_FLOAT_EQ(applyMacroOffset(0.8f, 1.0f, 4, 1.0f, 4), 1.0f);
}

TEST(AnaloguePoly, DisplayDataCodes) {
    PolyRig r(48000.0f);
    int size = 0;
    const auto* info = static_cast<const int32_t*>(r.poly->getData(AnaloguePoly::kDisplayInfoCode, &size));
    ASSERT_EQ(size, 20);
    EXPECT_EQ(std::vector<int32_t>(info, info + 5), (std::vector<int32_t>{2, 2, 1, 1, 6}));
    auto activity = [&] {
        // The data is fetched again at each call, so every comparison sees the state after the
        // latest render.
        return *static_cast<const int32_t*>(r.poly->getData(AnaloguePoly::kDisplayStateCode, &size));
    };
    r.set(AnaloguePoly::kAmpShape, 1.0f);
    r.set(AnaloguePoly::kAmpLevel, 1.0f);
    r.noteOn(60);
    r.render(0.1);
    EXPECT_EQ(activity(), 9);
    // Controller 123 is All Notes Off in the MIDI standard. The render after it gives the release
    // time to bring the display down to 0.
    r.midi(0xB0, 123, 0);
    r.render(0.34);
    EXPECT_EQ(activity(), 0);
    EXPECT_NE(r.poly->getData(orb::fourCC("rand"), &size), nullptr); // the sound randomizer
    EXPECT_GT(size, 0);
    EXPECT_NE(r.poly->getData(AnaloguePoly::kEditStateCode, &size), nullptr);
}

// Each instance shows its own display types.
TEST(AnaloguePoly, DisplayTypesArePerInstance) {
    PolyRig a, b;
    a.set(AnaloguePoly::kOsc1Range, 0.0f);
    b.set(AnaloguePoly::kOsc1Range, kRange8);
    a.set(AnaloguePoly::kLfo1Mode, 0.5f);
    auto type = [](AnaloguePoly* p, int i) {
        const kxParameterType* t = p->getParameterInfo(i)->type; // a packed record: read, then compare
        return t;
    };
    // Only the first instance has the Lo range, so the two must point to different types for the
    // same parameter.
    EXPECT_NE(type(a.poly, AnaloguePoly::kOsc1Fine), type(b.poly, AnaloguePoly::kOsc1Fine));
    EXPECT_NE(type(a.poly, AnaloguePoly::kLfo1Rate), type(b.poly, AnaloguePoly::kLfo1Rate));
    char text[kxParameterTextSize];
    type(a.poly, AnaloguePoly::kLfo1Rate)->toText(text, sizeof text, 0.524f);
    EXPECT_STREQ(text, "1/4");
    const kxParameterType* shared = AnaloguePoly::kParameters[AnaloguePoly::kOsc1Fine].type;
    // The second instance still uses the type from the static table, which shows that the first
    // one's change did not reach the shared record.
    EXPECT_EQ(shared, type(b.poly, AnaloguePoly::kOsc1Fine));
}

// The glide and the six envelope times: the text is the time the voice uses ("Env 1 Release"
// at its default shows 75 ms), and a typed text comes back as itself.
TEST(AnaloguePoly, TimeTextsRoundTrip) {
    // The return value is the number of time parameters that were checked, so one that is dropped
    // from the table, or added to it, is noticed.
    EXPECT_EQ(checkTimeTexts(AnaloguePoly::kParameters, AnaloguePoly::kParameterCount), 7);
    EXPECT_EQ(textWithUnit(*AnaloguePoly::kParameters[AnaloguePoly::kEnv1Rel].type, 0.25f), "75.0 ms");
}

TEST(AnaloguePoly, FastExpHoldsItsEnds) {
    using Orb::Zx::fastExp;
    EXPECT_NEAR(fastExp(0.0f), 1.0f, 1e-4f);
    EXPECT_NEAR(fastExp(2.5f) / std::exp(2.5f), 1.0f, 1e-4f);
    const float top = fastExp(19.999f);
    EXPECT_TRUE(std::isfinite(top));
    // Equality is exact on purpose: inputs from 20 up are held just below 20 and give the very
    // same float, where a plain exponential would overflow at 1e9.
    EXPECT_EQ(fastExp(20.0f), top);
    EXPECT_EQ(fastExp(1e9f), top);
    // The input is held at -20, where the result is about 2.1e-9. An unclamped e^-25 would be
    // about 1.4e-11 and miss the tolerance.
    EXPECT_NEAR(fastExp(-25.0f), std::exp(-20.0f), 1e-12f);
    EXPECT_TRUE(std::isfinite(fastExp(std::nanf(""))));
}

// Every parameter at random, with notes, full resonance among them: the output stays finite,
// free of subnormals and bounded.
TEST(AnaloguePoly, RandomSweepStaysClean) {
    for (float rate : {44100.0f, 96000.0f}) {
        PolyRig r(rate, 128);
        // The seed is fixed and set anew for each rate, so a failing round can be run again with
        // the same values.
        std::mt19937 rng(20261218);
        std::uniform_real_distribution<float> d(0.0f, 1.0f);
        for (int round = 0; round < 40; ++round) {
            for (int i = 0; i < AnaloguePoly::kParameterCount; ++i)
                r.set(i, d(rng));
            // Random values hardly ever reach exactly 1, so every third round forces full
            // resonance.
            if (round % 3 == 0)
                r.set(AnaloguePoly::kLpfReso, 1.0f);
            // Velocity starts at 1 because a note-on with velocity 0 means note-off in MIDI.
            r.noteOn(24 + int(d(rng) * 90), 1 + int(d(rng) * 126));
            r.noteOn(24 + int(d(rng) * 90), 1 + int(d(rng) * 126));
            if (round % 5 == 0)
                r.midi(0xB0, 84, uint8_t(d(rng) * 127));
            std::vector<float> left, right;
            r.render(0.15, &left, &right);
            ASSERT_TRUE(isClean(left)) << round << " at " << rate;
            ASSERT_TRUE(isClean(right)) << round << " at " << rate;
            // Notes are let go only every fourth round. In between they stay held, so later notes
            // meet occupied voices while the parameters jump.
            if (round % 4 == 3)
                r.midi(0xB0, 123, 0);
        }
    }
}

// At the defaults a four-note chord at velocity 100 stays below full scale at every rate and
// anywhere on the keyboard (octaves and fifths low down, whose sawtooth edges meet, reached
// +3 dBFS).
TEST(AnaloguePoly, DefaultChordStaysBelowFullScale) {
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        for (int root : {24, 36, 48, 60, 72, 84}) {
            for (const std::initializer_list<int>& shape : {std::initializer_list<int>{0, 12, 19, 28},
                                                             std::initializer_list<int>{0, 7, 12, 19},
                                                             std::initializer_list<int>{0, 4, 7, 11}}) {
                std::vector<int> notes;
                for (int step : shape)
                    notes.push_back(root + step);
                // A fresh rig for each chord keeps the tail of the previous one from adding to the
                // measured peak.
                PolyRig r(rate);
                const double p4 = chordPeakDb(r, {notes[0], notes[1], notes[2], notes[3]}, 100, 0.5);
                // The interval from the root to the second note, 12, 7 or 4, tells the three
                // shapes apart in the message.
                EXPECT_LT(p4, 0.0) << rate << " Hz, chord from " << root << " (+" << notes[1] - root << ")";
            }
        }
    }
}

} // namespace
