// The stutter: the repeats of each interval's first step, the alternating sides, the mix gains,
// the pitch sweep from repeat to repeat, the freeze with its decay, the interval lengths (synced,
// re-aligned, in milliseconds), the synced display and the effect contract.
#include "engine/effects/rhythm/Stutter.h"
#include "tests/engine/effects/BufferEffectRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

namespace {

using namespace fxtest;
using Orb::Zx::Stutter;

constexpr float kRate = 48000.0f; // 120 bpm: a beat is 24000 samples, a sixteenth 6000

// A rising chirp 1.5 .. 5 kHz (far above the output high-pass at 100 Hz), so each stretch of it is
// recognisable.
Stereo chirp(size_t n) {
    Stereo s(n);
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i) {
        phase += (1500.0 + 3500.0 * double(i) / double(n)) / kRate;
        s.l[i] = s.r[i] = float(0.5 * std::sin(2.0 * std::numbers::pi * phase));
    }
    return s;
}

struct Rig {
    StreamAt info{kRate, 256};
    std::unique_ptr<Created> m;
    Rig(std::initializer_list<std::pair<int, float>> settings = {}) {
        info.setTempo(120.0);
        m = std::make_unique<Created>("Stutter", &info);
        for (const auto& [index, value] : settings)
            (*m)->setParameter(index, value);
        takeValues(**m);
    }
    Stereo play(Stereo s, int block = 256) {
        for (size_t at = 0; at < s.l.size(); at += size_t(block)) {
            const int n = int(std::min(size_t(block), s.l.size() - at));
            float* out[2] = {s.l.data() + at, s.r.data() + at};
            const float* in[2] = {out[0], out[1]};
            unsigned status = 0;
            (*m)->process(in, out, n, &status, 0);
            info.advancePosition(n);
        }
        return s;
    }
};

// Normalised distance between a stretch of the output and twice the wet gain times a stretch of
// the input (0: the same).
double mismatch(const float* out, const float* in, size_t n, float gain) {
    double e = 0.0, ref = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double d = out[i] - gain * in[i];
        e += d * d;
        ref += double(gain * in[i]) * (gain * in[i]);
    }
    return std::sqrt(e / ref);
}

} // namespace

// Defaults (a sixteenth cut into five steps): steps 2 to 5 of every interval replay step 1 of it,
// at the input's level; step 1 plays the input as it comes.
TEST(Stutter, RepeatsTheFirstStepOfEachInterval) {
    for (int block : {1, 256, 1536}) {
        Rig rig;
        const Stereo in = chirp(size_t(kRate));
        const Stereo out = rig.play(in, block);
        ASSERT_TRUE(out.clean());
        const size_t interval = 6000, step = 1200, margin = 250;
        for (size_t start = interval; start + interval <= in.l.size(); start += interval) {
            for (size_t k = 0; k < 5; ++k) {
                const size_t at = start + k * step + margin;
                // out[t] = x[t - k * step], read at 0.75 / 0.25 of two neighbours: close to x.
                EXPECT_LT(mismatch(out.l.data() + at, in.l.data() + start + margin, step - 2 * margin, 1.0f), 0.25)
                    << "block " << block << " interval at " << start << " step " << k;
            }
        }
    }
}

// Steps, gaps, alternating sides, sweeps and a freeze that starts and ends come out the same
// whatever the block size: the block boundaries cut the work but change no sample (beyond
// rounding).
TEST(Stutter, OutputDoesNotDependOnTheBlockSize) {
    using Settings = std::initializer_list<std::pair<int, float>>;
    const Settings cases[] = {
        {},
        {{Stutter::kSweep, 1.0f}, {Stutter::kWidth, 1.0f}, {Stutter::kLength, 0.5f}},
        {{Stutter::kSweep, 0.0f}, {Stutter::kNumSteps, 1.0f}, {Stutter::kIntervalLength, 1.0f}},
        {{Stutter::kSweep, 0.8f}, {Stutter::kDecay, 0.3f}, {Stutter::kFreezeVol, 0.9f}},
    };
    Stereo in(size_t(kRate * 2));
    in.noise(3, 0.5f);
    const auto render = [&](const Settings& settings, int block) {
        Rig rig(settings);
        const size_t third = in.l.size() / 3;
        Stereo out(in.l.size());
        for (size_t from = 0; from < in.l.size(); from += third) {
            // Freeze for the middle third.
            (*rig.m)->setParameter(Stutter::kFreeze, from == third ? 1.0f : 0.0f);
            Stereo part(std::min(third, in.l.size() - from));
            std::copy_n(in.l.begin() + long(from), part.l.size(), part.l.begin());
            std::copy_n(in.r.begin() + long(from), part.r.size(), part.r.begin());
            part = rig.play(part, block);
            std::copy(part.l.begin(), part.l.end(), out.l.begin() + long(from));
            std::copy(part.r.begin(), part.r.end(), out.r.begin() + long(from));
        }
        return out;
    };
    int index = 0;
    for (const Settings& settings : cases) {
        const Stereo reference = render(settings, 1536);
        ASSERT_TRUE(reference.clean());
        for (int block : {1, 7, 300}) {
            const Stereo out = render(settings, block);
            for (size_t t = 0; t < out.l.size(); ++t) {
                ASSERT_NEAR(out.l[t], reference.l[t], 2e-5f) << "case " << index << " block " << block << " at " << t;
                ASSERT_NEAR(out.r[t], reference.r[t], 2e-5f) << "case " << index << " block " << block << " at " << t;
            }
        }
        ++index;
    }
}

// Width 100 %: the steps alternate between the sides at gains 1.5 and 0.
TEST(Stutter, FullWidthAlternatesTheSides) {
    Rig rig({{Stutter::kWidth, 1.0f}});
    const Stereo in = chirp(size_t(kRate / 2));
    const Stereo out = rig.play(in);
    const size_t step = 1200, margin = 250;
    for (size_t k = 10; k < 19; ++k) {
        const size_t at = k * step + margin, n = step - 2 * margin;
        const double l = lumora::test::rms(out.l.data() + at, n), r = lumora::test::rms(out.r.data() + at, n);
        const double level = lumora::test::rms(in.l.data() + at, n);
        const double loud = std::max(l, r), quiet = std::min(l, r);
        EXPECT_NEAR(loud / level, 1.5, 0.1) << k;
        EXPECT_LT(quiet / level, 0.02) << k;
        // The loud side changes from step to step.
        const bool leftLoud = l > r;
        const size_t nextAt = at + step;
        EXPECT_NE(leftLoud, lumora::test::rms(out.l.data() + nextAt, n) > lumora::test::rms(out.r.data() + nextAt, n)) << k;
    }
}

// Mix 50 % gives wet 0.375 and dry 0.75: its output is 0.75 times that at Mix 100 % (wet 0.5)
// plus 0.75 times the input.
TEST(Stutter, HalfMixWeighsWetAndDry) {
    const Stereo in = chirp(size_t(kRate));
    Rig full;
    Rig half({{Stutter::kMix, 0.5f}});
    const Stereo a = full.play(in), b = half.play(in);
    for (size_t i = in.l.size() / 2; i < in.l.size(); ++i) // the mix has glided to its value
        ASSERT_NEAR(b.l[i], 0.75f * a.l[i] + 0.75f * in.l[i], 2e-5f) << i;
}

// Sweep +100 % plays the first repeat 5 semitones up (x 1.3348) and the next at x 1.6697; with
// -100 % the first repeat is at x 0.7492.
TEST(Stutter, SweepRaisesEachRepeat) {
    struct Case {
        float sweep;
        double first, second;
    };
    for (Case c : {Case{1.0f, 1.3348, 1.6697}, Case{0.0f, 0.7492, 0.4984}}) {
        // "1/4" in four steps: steps of 6000 samples, long enough to measure a tone.
        Rig rig({{Stutter::kIntervalLength, 1.0f}, {Stutter::kNumSteps, 2.0f / 18.0f}, {Stutter::kSweep, c.sweep}});
        const Stereo in = tone(1000.0, 0.5f, kRate, size_t(kRate * 2));
        const Stereo out = rig.play(in);
        ASSERT_TRUE(out.clean());
        const size_t beat = 24000, step = 6000, margin = 600;
        for (size_t start = beat; start + beat <= in.l.size(); start += beat) {
            const double f1 = lumora::test::zeroCrossingFrequency(out.l.data() + start + step + margin, step - 2 * margin, kRate);
            const double f2 = lumora::test::zeroCrossingFrequency(out.l.data() + start + 2 * step + margin, 1500, kRate);
            EXPECT_NEAR(f1 / 1000.0, c.first, 0.003) << c.sweep;
            EXPECT_NEAR(f2 / 1000.0, c.second, 0.005) << c.sweep;
        }
    }
}

// Freeze: from the next interval the last interval captured repeats whatever comes in, at Freeze
// Vol, its level falling to 1 % over Freeze Decay (here 1 s).
TEST(Stutter, FreezeRepeatsTheLastIntervalAndDecays) {
    const float decayOneSecond = std::log(20.0f) / std::log(2000.0f);
    Rig rig({{Stutter::kDecay, decayOneSecond}, {Stutter::kFreezeVol, 2.0f / 3.0f}}); // 0 dB
    Stereo captured(size_t(kRate / 2));
    captured.noise(6, 0.5f);
    rig.play(captured);
    (*rig.m)->setParameter(Stutter::kFreeze, 1.0f);
    Stereo later = tone(300.0, 0.5f, kRate, size_t(kRate * 1.5)); // what comes in now is not heard
    const Stereo out = rig.play(later);
    ASSERT_TRUE(out.clean());
    // The interval boundary after the freeze: the first multiple of 6000 at or after 24000.
    const size_t first = 0, step = 1200;
    // Consecutive frozen intervals repeat the same material, lower by five steps of decay.
    const size_t a = first + 2 * 6000, b = a + 6000;
    double dot = 0.0, aa = 0.0, bb = 0.0;
    for (size_t i = 200; i < 1000; ++i) {
        dot += double(out.l[a + i]) * out.l[b + i];
        aa += double(out.l[a + i]) * out.l[a + i];
        bb += double(out.l[b + i]) * out.l[b + i];
    }
    EXPECT_GT(dot / std::sqrt(aa * bb), 0.99);
    const double perStep = std::pow(0.01, double(step) / kRate);
    EXPECT_NEAR(std::sqrt(bb / aa), std::pow(perStep, 5.0), 0.02);
    // After one second the level is about 1 % of the start.
    const double start = lumora::test::rms(out.l.data() + 6000 + 200, 800);
    const double second = lumora::test::rms(out.l.data() + 6000 + 48000 + 200, 800);
    EXPECT_NEAR(lumora::test::toDb(second / start), -40.0, 2.0);
    // No trace of the tone played while frozen.
    EXPECT_LT(lumora::test::toneMagnitude(out.l.data() + 6000, 24000, 300.0, kRate), 0.01);
}

// Interval lengths: a synced sixteenth is 6000 samples; "1/4" from an off-grid song position ends
// on the next beat (shortened or lengthened); unsynced 1000 ms is kept and 10 ms is 480 samples;
// a synced "1/4" at 40 bpm (1.5 s) is halved to 0.75 s.
TEST(Stutter, IntervalLengths) {
    struct Case {
        float interval, sync;
        double bpm, start;
        float expected; // samples of the first interval
    };
    for (Case c : {Case{0.5f, 1.0f, 120.0, 0.0, 6000.0f}, Case{1.0f, 1.0f, 120.0, 0.25, 18000.0f},
                   Case{1.0f, 1.0f, 120.0, 0.75, 30000.0f}, Case{1.0f, 0.0f, 120.0, 0.0, 48000.0f},
                   Case{0.0f, 0.0f, 120.0, 0.0, 480.0f}, Case{1.0f, 1.0f, 40.0, 0.0, 36000.0f}}) {
        StreamAt info(kRate, 256);
        info.setTempo(c.bpm);
        info.setSongPosition(c.start);
        Created m("Stutter", &info);
        m->setParameter(Stutter::kSync, c.sync);
        m->setParameter(Stutter::kIntervalLength, c.interval);
        Stereo s(256);
        s.run(*m, 256);
        EXPECT_NEAR(static_cast<Stutter&>(*m).intervalSamples(), c.expected, 1.0f) << c.interval << " " << c.start;
    }
}

// IntervalLength shows note values while synced and milliseconds otherwise, per instance.
TEST(Stutter, IntervalDisplayFollowsSync) {
    StreamAt info(kRate, 256);
    Created a("Stutter", &info), b("Stutter", &info);
    b->setParameter(Stutter::kSync, 0.0f);
    char text[kxParameterTextSize];
    a->getParameterInfo(Stutter::kIntervalLength)->type->toText(text, sizeof text, 0.5f);
    EXPECT_STREQ(text, "1/16");
    b->getParameterInfo(Stutter::kIntervalLength)->type->toText(text, sizeof text, 1.0f);
    EXPECT_STREQ(text, "1000");
    a->getParameterInfo(Stutter::kIntervalLength)->type->toText(text, sizeof text, 0.5f);
    EXPECT_STREQ(text, "1/16");
}

TEST(Stutter, MeetsTheEffectContract) {
    checkEffectContract("Stutter", 1.1f);
    sweepParametersWithNoise("Stutter", Stutter::kParameterCount);
    hostileTempos("Stutter", {{Stutter::kIntervalLength, 1.0f}});
    hostileTempos("Stutter", {{Stutter::kFreeze, 1.0f}, {Stutter::kSweep, 1.0f}, {Stutter::kNumSteps, 1.0f}});
}
