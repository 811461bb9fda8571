// The electric piano played in a patch: pitch against its key offset, velocity and character,
// the pickup laws, the attack shapes, the bell's Nyquist guard, decay, polyphony changes, the
// sequencer's pan, the tremolo's auto-pan, the noise filter at its brightest and blocks longer
// than the noise lanes, measured on the patch's output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/ZxEvent.h"
#include "engine/instruments/keyboards/ElectricPianoModel.h"
#include "tests/support/InstrumentRig.h"
#include "tests/support/Signal.h"
#include "tests/engine/instruments/TimeTextCheck.h"

namespace {

using namespace lumora::test;
using Orb::Zx::ElectricPianoModel;
using Orb::Zx::ZxPatch;
using Orb::Zx::ZxVoice;
namespace Voice = Orb::Zx::ElectricPianoVoice;
using P = ElectricPianoModel;

struct PianoRig : InstrumentRig<ElectricPianoModel> {
    ElectricPianoModel* piano = module;

    explicit PianoRig(float rate = 48000.0f, int block = 256) : InstrumentRig("ElectricPianoModel", rate, block) {}
    int voices() const { return piano->ownCount(); }
    ZxVoice* newest() const { return piano->ownVoices(); }
};

// The frequency of the strongest line within ±cents of expected, on a 0.05-cent grid.
double lineNear(const std::vector<float>& x, double rate, double expected, double cents = 5.0) {
    double best = expected, bestMag = -1.0;
    for (double c = -cents; c <= cents; c += 0.05) {
        const double f = expected * std::exp2(c / 1200.0);
        const double m = toneMagnitude(x.data(), x.size(), f, rate);
        if (m > bestMag) {
            bestMag = m;
            best = f;
        }
    }
    return best;
}

double cents(double f, double reference) {
    return 1200.0 * std::log2(f / reference);
}

TEST(ElectricPianoModel, PitchFollowsTheKeyOffsetAtEveryRate) {
    struct Case {
        float rate;
        int note;
        double hz;
    };
    const Case cases[] = {{44100.0f, 69, 110.0}, {48000.0f, 93, 440.0}, {96000.0f, 81, 220.0}, {22050.0f, 69, 110.0}};
    for (const Case& c : cases) {
        PianoRig r(c.rate);
        r.set(P::kDecay, 1.0f);
        r.set(P::kDecayKeytrack, 0.0f);
        r.noteOn(c.note, 100);
        std::vector<float> left;
        r.render(2.0, &left);
        ASSERT_TRUE(isClean(left));
        EXPECT_NEAR(cents(lineNear(left, c.rate, c.hz), c.hz), 0.0, 1.0) << c.rate << " " << c.note;
    }
    // Notes whose key falls below 0 play nothing.
    PianoRig r;
    r.noteOn(23, 127);
    std::vector<float> left;
    r.render(0.1, &left);
    EXPECT_EQ(r.voices(), 0);
    EXPECT_EQ(peak(left), 0.0);
}

TEST(ElectricPianoModel, VelocitySetsTheCharacter) {
    struct Case {
        float toCharacter;
        int velocity;
        float amp;
    };
    const Case cases[] = {{1.0f, 127, 1.0f}, {1.0f, 1, 0.0048901f * 0.0048901f}, {0.0f, 127, 0.25f},
                          {0.0f, 30, 0.25f}, {0.0f, 1, 0.25f}};
    for (const Case& c : cases) {
        PianoRig r;
        r.set(P::kVeloToCharacter, c.toCharacter);
        r.render(0.01);
        r.noteOn(60, c.velocity);
        ASSERT_NE(r.newest(), nullptr);
        EXPECT_NEAR(Voice::amplitude(r.newest()), c.amp, 1e-4f * c.amp) << c.toCharacter << " " << c.velocity;
    }
}

// Renders 0.4 s of note 57 with the given values set first; the left channel.
std::vector<float> playWith(std::initializer_list<std::pair<int, float>> values, int note = 57, int velocity = 100,
                            double seconds = 0.4) {
    PianoRig r;
    for (auto [i, v] : values)
        r.set(i, v);
    r.noteOn(note, velocity);
    std::vector<float> left;
    r.render(seconds, &left);
    return left;
}

TEST(ElectricPianoModel, PickupLawsAndTheBellsDryPart) {
    const std::vector<float> statics = playWith({{P::kPickupType, 0.0f}});
    const std::vector<float> magnetic = playWith({{P::kPickupType, 1.0f}});
    const std::vector<float> half = playWith({{P::kPickupType, 0.5f}});
    ASSERT_GT(rms(statics), 1e-3);
    ASSERT_GT(rms(magnetic), 1e-3);
    // The mix is linear in the two laws: half of each law (weights 0.5) makes the midpoint.
    double worst = 0.0;
    for (size_t i = 0; i < half.size(); ++i)
        worst = std::max(worst, double(std::fabs(half[i] - 0.5f * (statics[i] + magnetic[i]))));
    EXPECT_LT(worst, 1e-4 * peak(half));
    EXPECT_GT(rms(statics) / rms(magnetic), 0.0);
    // Two different laws: the outputs differ by far more than rounding.
    std::vector<float> diff(statics.size());
    for (size_t i = 0; i < diff.size(); ++i)
        diff[i] = statics[i] - magnetic[i];
    EXPECT_GT(rms(diff), 0.1 * std::min(rms(statics), rms(magnetic)));

    // Pickup off, bell and noise off: silence. With the dry bell on, only the bell's line sounds.
    EXPECT_EQ(peak(playWith({{P::kPickupOn, 0.0f}})), 0.0);
    const std::vector<float> bell = playWith({{P::kPickupOn, 0.0f}, {P::kBellMix, 1.0f}, {P::kBellDecay, 1.0f}});
    const double tine = 55.0, bellHz = 55.0 * std::exp2(30.0 / 12.0); // note 57 is key 33
    EXPECT_GT(toDb(toneMagnitude(bell.data(), bell.size(), bellHz, 48000.0)) -
                  toDb(toneMagnitude(bell.data(), bell.size(), tine, 48000.0)),
              40.0); // window leakage of the bell line only
}

TEST(ElectricPianoModel, AttackShapes) {
    // Outputs scale with the attack value sample by sample (noise and bell are off by default), so
    // the ratio to the neutral attack ("Attack" at its centre: a hard attack at peak 1) is it.
    const std::vector<float> neutral = playWith({{P::kAttack, 0.5f}}, 57, 127, 0.3);
    const std::vector<float> hard = playWith({{P::kAttack, 0.0f}, {P::kAttackVelo, 0.0f}}, 57, 127, 0.3);
    const std::vector<float> soft = playWith({{P::kAttack, 1.0f}}, 57, 127, 0.3);
    const double rate = 48000.0;
    const double peakCoef = std::exp(-44.0 * std::exp(2.3 - 2.3 * 0.1) / rate);
    int checked = 0;
    for (size_t i = 0; i < neutral.size(); ++i) {
        if (std::fabs(neutral[i]) < 1e-3f)
            continue;
        const double n = double(i) + 1.0;
        const double hardExpected = std::max(1.0, 5.0 * std::pow(peakCoef, n));
        const double softExpected = std::min(1.0, n / (0.2 * rate + 1.0));
        if (hardExpected > 1.0 && std::pow(peakCoef, n + 1) * 5.0 > 1.0) {
            EXPECT_NEAR(hard[i] / neutral[i], hardExpected, 0.01 * hardExpected) << i;
        }
        if (n < 0.19 * rate) {
            EXPECT_NEAR(soft[i] / neutral[i], softExpected, 0.01 * softExpected + 1e-4) << i;
        }
        ++checked;
    }
    EXPECT_GT(checked, 1000);
    // Five times higher at the start, back at the neutral level within the 4 ms peak.
    EXPECT_NEAR(hard[0] / neutral[0], 5.0 * peakCoef, 0.01);
    EXPECT_NEAR(hard[size_t(0.006 * rate)] / neutral[size_t(0.006 * rate)], 1.0, 0.01);
}

TEST(ElectricPianoModel, BellAboveNyquistSwitchesOff) {
    for (const auto& [note, expectOn] : {std::pair{60, true}, std::pair{127, false}}) {
        PianoRig r(22050.0f);
        r.set(P::kBellMix, 1.0f);
        r.set(P::kBellTune, 1.0f); // 60 semitones above the key
        r.noteOn(note, 100);
        std::vector<float> left;
        r.render(0.05, &left);
        ASSERT_NE(r.newest(), nullptr);
        EXPECT_EQ(Voice::bellActive(r.newest()), expectOn) << note;
        EXPECT_TRUE(isClean(left));
    }
}

TEST(ElectricPianoModel, NotesAlwaysDecayFasterHigherWithTheKeytrack) {
    auto ampAfter = [](int note, float keytrack, bool release) {
        PianoRig r;
        r.set(P::kDecay, 1.0f);
        r.set(P::kDecayKeytrack, keytrack);
        r.noteOn(note, 127);
        r.render(0.01);
        const float a0 = Voice::amplitude(r.newest());
        if (release)
            r.noteOff(note);
        r.render(0.5);
        return r.newest() ? Voice::amplitude(r.newest()) / a0 : 0.0f;
    };
    const float held = ampAfter(60, 0.0f, false);
    EXPECT_LT(held, 0.99f); // held, yet decaying
    EXPECT_GT(held, 0.5f);
    // Full keytrack: the decay rate grows by e^(0.05) per key (keys 96 and 12 here).
    const double rateRatio = std::log(ampAfter(120, 1.0f, false)) / std::log(ampAfter(36, 1.0f, false));
    EXPECT_NEAR(rateRatio, std::exp(0.05 * 84.0), 0.1 * std::exp(0.05 * 84.0));
    EXPECT_NEAR(ampAfter(120, 0.0f, false), ampAfter(36, 0.0f, false), 1e-3f);
    EXPECT_LT(ampAfter(60, 0.0f, true), 0.01f); // the release is faster

    // A short decay ends the voice; the pool gets it back.
    PianoRig r;
    r.set(P::kDecay, 0.0f);
    r.noteOn(60, 127);
    r.render(1.0);
    EXPECT_EQ(r.voices(), 0);
}

TEST(ElectricPianoModel, PolyphonyChangeCutsAtTheNextBlock) {
    PianoRig r;
    for (int n : {60, 64, 67})
        r.noteOn(n);
    r.render(0.01);
    EXPECT_EQ(r.voices(), 3);
    r.set(P::kPolyphony, r.piano->getParameter(P::kPolyphony)); // the same value: nothing happens
    r.render(0.01);
    EXPECT_EQ(r.voices(), 3);
    r.set(P::kPolyphony, 0.0f); // one voice
    r.rig.render(1);
    EXPECT_EQ(r.voices(), 0);
    EXPECT_EQ(r.piano->polyphony(), 1);
    r.noteOn(60);
    r.noteOn(64);
    r.render(0.02);
    int sounding = 0;
    for (ZxVoice* v = r.piano->ownVoices(); v; v = v->nextOwn)
        sounding += v->voiceState > ZxVoice::kKilled;
    EXPECT_EQ(sounding, 1);
}

TEST(ElectricPianoModel, SequencerPanRightSoundsRight) {
    PianoRig r;
    Orb::Zx::ZxExtendedNoteEvent e;
    e.note = 69;
    e.velocity = 100;
    e.pan = 1.0f;
    uint8_t bytes[sizeof e];
    std::memcpy(bytes, &e, sizeof e);
    EXPECT_TRUE(r.piano->handleMidi(bytes));
    std::vector<float> left, right;
    r.render(0.3, &left, &right);
    EXPECT_GT(rms(right), 1e-3);
    EXPECT_GT(toDb(rms(right)) - toDb(rms(left)), 40.0);
    e.beats = -1.0f; // began before now: refused
    std::memcpy(bytes, &e, sizeof e);
    EXPECT_FALSE(r.piano->handleMidi(bytes));
}

TEST(ElectricPianoModel, FreeTremoloPansAt545Hz) {
    PianoRig r;
    r.set(P::kTremoloSync, 0.0f);
    r.set(P::kTremoloDepth, 1.0f);
    r.set(P::kDecay, 1.0f);
    r.noteOn(81, 100);
    std::vector<float> left, right;
    r.render(3.0, &left, &right);
    // The balance between the sides in 5 ms windows crosses zero twice a cycle.
    const size_t w = 240;
    std::vector<float> balance;
    for (size_t i = 0; i + w <= left.size(); i += w) {
        const double l = rms(left.data() + i, w), rr = rms(right.data() + i, w);
        balance.push_back(float((l - rr) / (l + rr + 1e-12)));
    }
    const std::vector<float> tail(balance.begin() + 20, balance.end());
    EXPECT_NEAR(zeroCrossingFrequency(tail.data(), tail.size(), 48000.0 / double(w)), 5.45, 0.15);
    EXPECT_GT(peak(tail), 0.3);
    // The records are packed: copy the fields out before comparing.
    auto typeOf = [](const kxParameterInfo* info) -> const void* { return info->type; };
    EXPECT_EQ(typeOf(r.piano->getParameterInfo(P::kTremoloRate)), typeOf(r.piano->tremolo().getParameterInfo(2)));
    const int index = r.piano->getParameterInfo(P::kTremoloRate)->index;
    EXPECT_EQ(index, P::kTremoloRate);
    r.piano->setParameter(P::kTremoloSync, 1.0f); // synced: the note-value list
    EXPECT_EQ(typeOf(r.piano->getParameterInfo(P::kTremoloRate)), typeOf(r.piano->tremolo().getParameterInfo(2)));
    EXPECT_NE(typeOf(r.piano->getParameterInfo(P::kTremoloRate)), typeOf(&P::kParameters[P::kTremoloRate]));
}

TEST(ElectricPianoModel, BrightestNoiseStaysStableAndLongBlocksRenderInPieces) {
    // Top key with the brightest, fully tracked noise: the colour coefficient would be near 4.
    for (int block : {256, 50000}) {
        PianoRig r(22050.0f, block);
        r.set(P::kNoiseMix, 1.0f);
        r.set(P::kNoiseFreq, 1.0f);
        r.set(P::kNoiseFreqKeytrack, 1.0f);
        r.set(P::kNoiseDecay, 1.0f);
        r.set(P::kDecay, 1.0f);
        r.noteOn(127, 127);
        r.noteOn(120, 127);
        std::vector<float> left, right;
        r.render(50000.0 / 22050.0, &left, &right, block);
        EXPECT_TRUE(isClean(left)) << block;
        EXPECT_TRUE(isClean(right)) << block;
        // Noise still colours the part beyond the first 20000 frames.
        EXPECT_GT(rms(left.data() + 30000, 19000), 1e-4) << block;
    }
    // Without noise the sound does not depend on the block size.
    std::vector<float> a, b;
    for (auto [block, out] : {std::pair{50000, &a}, std::pair{64, &b}}) {
        PianoRig r(44100.0f, block);
        r.noteOn(60, 100);
        r.render(50000.0 / 44100.0, out, nullptr, block);
    }
    ASSERT_EQ(a.size(), b.size());
    double worst = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, double(std::fabs(a[i] - b[i])));
    EXPECT_LT(worst, 1e-5);
}

// The five times show in ms below a second and in s above, and a typed text comes back as
// itself ("148 ms" stays 148 ms; Peak Length's default shows 4 ms).
TEST(ElectricPianoModel, TimeTextsRoundTrip) {
    EXPECT_EQ(checkTimeTexts(P::kParameters, P::kParameterCount), 5);
    EXPECT_EQ(textWithUnit(*P::kParameters[P::kAttackMode].type, 0.1f), "4 ms");
}

TEST(ElectricPianoModel, DisplayDataAndMessages) {
    PianoRig r;
    int size = 0;
    const auto* info = static_cast<const int32_t*>(r.piano->getData(P::kDisplayInfoCode, &size));
    ASSERT_EQ(size, 20);
    EXPECT_EQ(info[4], 5);
    auto frame = [&] { return *static_cast<const int32_t*>(r.piano->getData(P::kDisplayStateCode, &size)); };
    r.render(0.01);
    EXPECT_EQ(frame(), 0);
    r.set(P::kAttack, 0.0f);
    r.noteOn(60, 127);
    r.rig.render(16);
    EXPECT_EQ(frame(), 16);
    EXPECT_NE(r.piano->getData(0x72616E64, &size), nullptr); // 'rand': the sound randomizer
    EXPECT_GT(size, 0);
    // Channel nibbles and unknown statuses are not handled; controller 123 releases everything.
    const uint8_t noteWithChannel[3] = {0x91, 60, 100};
    EXPECT_FALSE(r.piano->handleMidi(noteWithChannel));
    const uint8_t allOff[3] = {0xB0, 123, 0};
    EXPECT_TRUE(r.piano->handleMidi(allOff));
    r.render(1.0);
    EXPECT_EQ(r.voices(), 0);
}

} // namespace
