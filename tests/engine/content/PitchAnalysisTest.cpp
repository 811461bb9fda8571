// The pitch curve on generated signals: sines give their period, a jump is marked, silence has
// no confidence; the period detector alone; pitchAt never leaves its points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/content/PitchAnalysis.h"

using namespace Orb::Zx;

namespace {

std::vector<float> sine(double frequency, double rate, int frames, double amplitude = 0.5) {
    std::vector<float> v(size_t(frames), 0.0f);
    for (int i = 0; i < frames; ++i)
        v[size_t(i)] = float(amplitude * std::sin(2.0 * std::numbers::pi * frequency * i / rate));
    return v;
}

// A tone of `partials` partials (amplitudes 0.4 / k) below half the rate.
std::vector<float> harmonicTone(double frequency, double rate, int frames, int partials) {
    std::vector<float> mono(size_t(frames), 0.0f);
    for (int k = 1; k <= partials && frequency * k < rate / 2; ++k) {
        const auto partial = sine(frequency * k, rate, frames, 0.4 / k);
        for (int i = 0; i < frames; ++i)
            mono[size_t(i)] += partial[size_t(i)];
    }
    return mono;
}

double cents(double period, double expected) {
    return 1200.0 * std::log2(expected / period);
}

// Points that skip the start (the first analyses see the signal begin) and the end copies.
constexpr int kSettlePoints = 8;

} // namespace

// Sines from 55 Hz to 880 Hz at both common rates give their period within 3 cents.
TEST(PitchAnalysis, SinesGiveTheirPeriod) {
    for (double rate : {44100.0, 48000.0}) {
        for (double frequency : {55.0, 82.4, 110.0, 196.0, 220.0, 261.6, 440.0, 659.3, 880.0}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << frequency << " Hz");
            const int frames = int(rate); // one second
            auto mono = sine(frequency, rate, frames);
            PitchAnalysis curve(mono.data(), frames, float(rate), nullptr);
            ASSERT_EQ(curve.pointCount(), frames / 256 + 1);
            const double period = rate / frequency;
            double worst = 0.0;
            int measured = 0;
            for (int i = kSettlePoints; i < curve.pointCount() - kSettlePoints; ++i) {
                worst = std::max(worst, std::fabs(cents(curve.point(i).period, period)));
                EXPECT_GT(std::fabs(curve.point(i).confidence), 0.5f) << i;
                ++measured;
            }
            EXPECT_GT(measured, 100);
            EXPECT_LT(worst, 3.0) << "period " << period; // 1.8 cents at most, measured
        }
    }
}

// Sines and harmonic tones (five partials, 1/k) up to 2 kHz read the right octave with high
// confidence at both common rates: above about 1.4 kHz the detectors' first peak lies below lag
// 4 of the decimated signal, which the search must reach.
TEST(PitchAnalysis, HighVoicesReadTheRightOctave) {
    for (double rate : {44100.0, 48000.0}) {
        for (bool harmonic : {false, true}) {
            for (double frequency : {55.0, 220.0, 880.0, 1100.0, 1400.0, 1600.0, 1760.0, 2000.0}) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, " << frequency << " Hz" << (harmonic ? ", harmonic" : ""));
                const int frames = int(rate);
                const std::vector<float> mono = harmonicTone(frequency, rate, frames, harmonic ? 5 : 1);
                PitchAnalysis curve(mono.data(), frames, float(rate), nullptr);
                const double period = rate / frequency;
                double worst = 0.0;
                float weakest = 1.0f;
                for (int i = kSettlePoints; i < curve.pointCount() - kSettlePoints; ++i) {
                    worst = std::max(worst, std::fabs(cents(curve.point(i).period, period)));
                    weakest = std::min(weakest, std::fabs(curve.point(i).confidence));
                }
                std::printf("[ accuracy ] %.0f Hz %s %.0f Hz: %.2f cents worst, confidence %.3f\n", rate,
                            harmonic ? "harmonic" : "sine", frequency, worst, double(weakest));
                EXPECT_LT(worst, 3.0); // 1.4 cents at most, measured
                EXPECT_GT(weakest, 0.5f);
            }
        }
    }
}

// At low rates the curve comes from the direct autocorrelation path. Its score r / (lag + 2000)
// favours a whole multiple of a short period whose integer lag lies nearer the true peak, so
// periods below about 18 frames (550 Hz at 8 kHz) may come out an octave low; the test keeps to
// periods above that.
TEST(PitchAnalysis, LowRateSinesGiveTheirPeriod) {
    for (double rate : {8000.0, 11025.0}) {
        for (double frequency : {80.0, 110.0, 220.0, 330.0, 440.0}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << frequency << " Hz");
            const int frames = int(rate);
            auto mono = sine(frequency, rate, frames);
            PitchAnalysis curve(mono.data(), frames, float(rate), nullptr);
            const double period = rate / frequency;
            for (int i = 2; i < curve.pointCount() - kSettlePoints; ++i) {
                ASSERT_LT(std::fabs(cents(curve.point(i).period, period)), 10.0) << i;
                EXPECT_GT(std::fabs(curve.point(i).confidence), 0.5f) << i;
            }
        }
    }
}

// A jump from 220 Hz to 330 Hz: the point before the jump carries a negative confidence and
// pitchAt does not glide across it.
TEST(PitchAnalysis, AJumpBetweenTwoPitchesIsMarked) {
    for (double rate : {44100.0, 11025.0}) {
        SCOPED_TRACE(rate);
        const int half = int(rate / 2);
        auto first = sine(220.0, rate, half);
        auto second = sine(330.0, rate, half);
        std::vector<float> mono = first;
        mono.insert(mono.end(), second.begin(), second.end());
        PitchAnalysis curve(mono.data(), int(mono.size()), float(rate), nullptr);
        int marked = -1;
        for (int i = 1; i < curve.pointCount(); ++i)
            if (curve.point(i).confidence < 0.0f) {
                EXPECT_EQ(marked, -1) << "a second jump at " << i;
                marked = i;
            }
        ASSERT_GE(marked, 0);
        // The marked point lies within two points of the change.
        EXPECT_NEAR(marked * 256.0, half, 3 * 256.0);
        EXPECT_NEAR(curve.point(marked - 2).period, rate / 220.0, rate / 220.0 * 0.01);
        EXPECT_NEAR(curve.point(marked + 2).period, rate / 330.0, rate / 330.0 * 0.01);
        EXPECT_EQ(curve.pitchAt(marked * 256.0 + 200.0), curve.point(marked).period);
    }
}

TEST(PitchAnalysis, SilenceHasNoConfidence) {
    for (double rate : {44100.0, 96000.0, 8000.0}) {
        std::vector<float> silence(size_t(rate), 0.0f);
        PitchAnalysis curve(silence.data(), int(silence.size()), float(rate), nullptr);
        for (int i = 0; i <= curve.pointCount(); ++i) {
            EXPECT_EQ(curve.point(i).confidence, 0.0f) << rate << " " << i;
            EXPECT_TRUE(std::isfinite(curve.point(i).period));
        }
    }
}

TEST(PitchAnalysis, ShortSamplesGetFallbackPoints) {
    // 256 frames at 44.1 kHz: two points, none analysed: the fallback 75 x 6 = 450.
    std::vector<float> tiny(256, 0.1f);
    PitchAnalysis curve(tiny.data(), 256, 44100.0f, nullptr);
    EXPECT_EQ(curve.pointCount(), 2);
    for (int i = 0; i <= 2; ++i) {
        EXPECT_EQ(curve.point(i).period, 450.0f);
        EXPECT_EQ(curve.point(i).confidence, 0.0f);
    }
    // The direct path: maxLag = int(8000 x 0.0142857) = 114.
    PitchAnalysis slow(tiny.data(), 256, 8000.0f, nullptr);
    EXPECT_EQ(slow.point(0).period, 114.0f);
    EXPECT_EQ(slow.point(2).period, 114.0f);
    // 44,100 frames: 173 points.
    std::vector<float> second(44100, 0.0f);
    EXPECT_EQ(PitchAnalysis(second.data(), 44100, 44100.0f, nullptr).pointCount(), 173);
}

TEST(PitchAnalysis, PitchAtInterpolatesAndNeverExtrapolates) {
    // A restored curve of three points (frames 512 .. 767): 100, 200 (a jump), 300, 400.
    std::vector<uint8_t> record;
    auto add = [&](float v) {
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        record.insert(record.end(), b, b + 4);
    };
    for (auto [period, confidence] : {std::pair{100.0f, 0.9f}, std::pair{200.0f, -0.9f}, std::pair{300.0f, 0.9f},
                                      std::pair{400.0f, 0.9f}})
        add(period), add(confidence);
    std::unique_ptr<PitchAnalysis> curve(PitchAnalysis::restore(record.data(), int64_t(record.size()), 600, nullptr));
    ASSERT_TRUE(curve);
    ASSERT_EQ(curve->pointCount(), 3);
    struct Case {
        double position;
        float period;
    };
    for (Case c : {Case{0, 100}, Case{128, 150}, Case{384, 200}, Case{640, 350}, Case{767, 399.609375f},
                   Case{-5000, 100}, Case{1e12, 200}, Case{std::nan(""), 100}, Case{-1e300, 100}}) {
        EXPECT_FLOAT_EQ(curve->pitchAt(c.position), c.period) << c.position;
    }
    uint32_t tag = 0;
    int32_t size = 0;
    const void* stored = curve->storedData(&tag, &size);
    EXPECT_EQ(tag, PitchAnalysis::kTag);
    ASSERT_EQ(size, int32_t(record.size()));
    EXPECT_EQ(std::memcmp(stored, record.data(), record.size()), 0);
    // A record that does not fit the frames is refused.
    EXPECT_EQ(PitchAnalysis::restore(record.data(), int64_t(record.size()), 1000, nullptr), nullptr);
    EXPECT_EQ(PitchAnalysis::restore(record.data(), int64_t(record.size()) - 4, 600, nullptr), nullptr);
}

// The detector on its own: a windowed sine's period, and no peak in noise-free silence.
TEST(PeriodDetector, FindsThePeriodOfAWindowedSine) {
    PeriodDetector detector;
    detector.setup(270, 240);
    for (double period : {9.5, 20.0, 37.25, 100.0, 150.0}) {
        auto x = sine(1.0, period, 270 + 240);
        float strength = 0.0f;
        const float found = detector.analyse(x.data(), 240, &strength);
        EXPECT_NEAR(found, period, period * 0.004) << period;
        EXPECT_GT(strength, 0.8f) << period;
    }
    std::vector<float> silence(600, 0.0f);
    float strength = 1.0f;
    EXPECT_EQ(detector.analyse(silence.data(), 240, &strength), 240.0f);
    EXPECT_EQ(strength, 0.0f);
}

// The detector's correlations (summed in interleaved parts) against the same detector written
// plainly, every lag's sum in order: on a sung-range sine, a 55 Hz tone with harmonics and
// noise, every window and lag limit gives the same period and strength, to rounding.
TEST(PeriodDetector, CorrelationMatchesTheSumInOrder) {
    const auto plain = [](const std::vector<float>& window, const float* x, int first, int lagLimit, float* strength) {
        const int n = int(window.size());
        std::vector<float> work(static_cast<size_t>(n)), c(static_cast<size_t>(lagLimit) + 1, 0.0f);
        double energy = 0.0;
        for (int k = 0; k < n; ++k) {
            work[size_t(k)] = window[size_t(k)] * x[k];
            energy += double(work[size_t(k)]) * double(x[k]);
        }
        const float scale = energy > 0.0 ? float(1.0 / energy) : float(energy);
        float best = 0.0f, bestLag = float(lagLimit);
        bool searching = false;
        for (int i = first; i < lagLimit; ++i) {
            double sum = 0.0;
            for (int k = 0; k < n; ++k)
                sum += double(work[size_t(k)]) * double(x[i + k]);
            c[size_t(i)] = scale * float(sum);
            if (searching && i >= 2 && c[size_t(i) - 1] > c[size_t(i)] && c[size_t(i) - 1] > c[size_t(i) - 2]) {
                if (c[size_t(i) - 1] > 0.7f * best) {
                    const float f = 1.0f / (2.0f * c[size_t(i) - 1] - c[size_t(i)] - c[size_t(i) - 2]);
                    const float d = c[size_t(i)] - c[size_t(i) - 2];
                    const float peak = c[size_t(i) - 1] + 0.125f * d * d * f;
                    c[size_t(i) - 1] = peak;
                    const float lag = float(i - 1) + 0.5f * d * f;
                    const float g = best != 0.0f ? 1.0f - 0.15f * std::log(lag / bestLag) : 1.0f;
                    if (best < g * std::min(peak, 1.0f))
                        best = std::min(peak, 1.0f), bestLag = lag;
                }
            } else if (c[size_t(i)] < 0.0f && i > first) { // the default search starts above lag 3
                searching = true;
            }
        }
        *strength = best;
        return bestLag;
    };
    std::vector<float> low = sine(55.0, 44100.0, 8192, 0.4), noisy = sine(190.0, 44100.0, 8192, 0.3);
    const std::vector<float> second = sine(110.0, 44100.0, 8192, 0.2), third = sine(165.0, 44100.0, 8192, 0.1);
    uint32_t seed = 1;
    for (size_t i = 0; i < low.size(); ++i) {
        low[i] += second[i] + third[i];
        seed = seed * 1664525u + 1013904223u;
        noisy[i] += 0.2f * (float(seed >> 8) / 16777216.0f - 0.5f);
    }
    const std::vector<float>* signals[] = {&low, &noisy};
    for (const std::vector<float>* signal : signals)
        for (int windowLength : {301, 1024, 2047})
            for (int lagLimit : {200, 900, 1700}) {
                PeriodDetector detector;
                detector.setup(windowLength, lagLimit);
                std::vector<float> window(static_cast<size_t>(windowLength));
                const double step = 6.2831855 / double(windowLength + 1);
                for (int i = 0; i < windowLength; ++i)
                    window[size_t(i)] = float(0.5 - 0.5 * std::cos(step * double(i + 1)));
                for (int at = 0; at + windowLength + lagLimit < int(signal->size()); at += 1500) {
                    float strength = 0.0f, expected = 0.0f;
                    const float period = detector.analyse(signal->data() + at, lagLimit, &strength);
                    const float reference = plain(window, signal->data() + at, 3, lagLimit, &expected);
                    EXPECT_NEAR(period, reference, 1e-3f * reference) << windowLength << " " << lagLimit << " at " << at;
                    EXPECT_NEAR(strength, expected, 1e-5f) << windowLength << " " << lagLimit << " at " << at;
                }
            }
}

// Every semitone of the top octave, from 2 kHz to C8 (4186 Hz), as a sine and as tones of three and
// five partials (1/k), at both common rates: the right octave within 8 cents (6.6 at most,
// measured) and a high confidence. Above
// it, where a period is too short for the curve to measure, a reading is either right (within a
// quarter of a semitone) or carries no confidence.
TEST(PitchAnalysis, TopOctaveReadsTheRightOctave) {
    int wrong = 0;
    double worstOfAll = 0.0;
    for (double rate : {44100.0, 48000.0})
        for (int partials : {1, 3, 5})
            for (int note = 96; note <= 112; ++note) {
                const double frequency = 440.0 * std::pow(2.0, (note - 69) / 12.0);
                SCOPED_TRACE(testing::Message() << rate << " Hz, note " << note << " (" << frequency << " Hz)"
                                                << ", " << partials << " partials");
                const int frames = int(rate / 2);
                const std::vector<float> mono = harmonicTone(frequency, rate, frames, partials);
                PitchAnalysis curve(mono.data(), frames, float(rate), nullptr);
                const double period = rate / frequency;
                double worst = 0.0;
                float weakest = 1.0f, strongestWrong = 0.0f;
                for (int i = kSettlePoints; i < curve.pointCount() - kSettlePoints; ++i) {
                    const double off = std::fabs(cents(curve.point(i).period, period));
                    const float confidence = std::fabs(curve.point(i).confidence);
                    worst = std::max(worst, off);
                    weakest = std::min(weakest, confidence);
                    if (off > 25.0)
                        strongestWrong = std::max(strongestWrong, confidence);
                }
                if (frequency < 4400.0) {
                    wrong += worst > 8.0;
                    worstOfAll = std::max(worstOfAll, worst);
                    EXPECT_LT(worst, 8.0);
                    EXPECT_GT(weakest, 0.5f);
                } else {
                    EXPECT_LT(strongestWrong, 0.01f) << "a wrong reading with confidence";
                }
            }
    std::printf("[ accuracy ] top octave: %d of 78 tones off by more than 8 cents, worst %.1f cents\n", wrong,
                worstOfAll);
}
