#include "engine/effects/vocal/Vocoder.h"

#include "tests/engine/effects/EffectHarness.h"
#include "tests/engine/effects/vocal/VoiceSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

using namespace Orb::Zx;
using fxtest::Stereo;
using lumora::test::toDb;

namespace {

constexpr float kRate = 48000.0f;

struct Rig {
    fxtest::StreamAt info;
    fxtest::Created m;
    explicit Rig(std::initializer_list<std::pair<int, float>> settings = {}, const char* type = "Vocoder",
                 float sr = kRate)
        : info(sr, 256), m(type, &info) {
        for (auto [index, value] : settings)
            m->setParameter(index, value);
        m->prepare(&info);
    }
    const VocoderCore& core() { return static_cast<Vocoder&>(*m).core(); }
    // Runs modulator and carrier on the left and right inputs; answers the left output.
    std::vector<float> run(const std::vector<float>& left, const std::vector<float>& right, int block = 256) {
        Stereo s(left.size());
        s.l = left;
        s.r = right;
        s.run(*m, block);
        EXPECT_TRUE(s.clean(64.0f));
        EXPECT_EQ(s.l, s.r);
        return s.l;
    }
};

std::vector<float> noise(size_t n, unsigned seed, float amp = 0.5f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-amp, amp);
    std::vector<float> x(n);
    for (float& v : x)
        v = d(rng);
    return x;
}

// Normalised values of four bands from 100 Hz to 6 kHz.
const float kFourBands = 0.0f;
const float kLow100 = 0.25f;
const float kHigh6k = float(std::log(3.0) / std::log(4.0));

// Mean power of the spectrum between lo and hi Hz.
double bandPower(const std::vector<double>& spectrum, double lo, double hi) {
    const double binHz = kRate / double(2 * (spectrum.size() - 1));
    double sum = 0.0;
    int count = 0;
    for (size_t k = size_t(lo / binHz); k <= size_t(hi / binHz) && k < spectrum.size(); ++k, ++count)
        sum += spectrum[k] * spectrum[k];
    return count ? sum / count : 0.0;
}

} // namespace

TEST(Vocoder, Contract) {
    fxtest::checkEffectContract("Vocoder");
    fxtest::checkEffectContract("MIDIVocoder");
}

// The two types are one engine behind two separate but identical tables.
TEST(Vocoder, MidiVocoderIsTheSameEngineWithItsOwnTable) {
    for (int i = 0; i < Vocoder::kParameterCount; ++i) {
        const kxParameterInfo& a = Vocoder::kParameters[i];
        const kxParameterInfo& b = MIDIVocoder::kParameters[i];
        EXPECT_STREQ(a.id, b.id);
        EXPECT_STREQ(a.name, b.name);
        EXPECT_EQ(a.defaultValue, b.defaultValue);
        const kxParameterType* typeA = a.type; // (packed records: copy the pointers out)
        const kxParameterType* typeB = b.type;
        EXPECT_NE(typeA, typeB) << i;
        char ta[64], tb[64];
        typeA->toText(ta, sizeof ta, a.defaultValue);
        typeB->toText(tb, sizeof tb, b.defaultValue);
        EXPECT_STREQ(ta, tb) << i;
    }
    const size_t n = size_t(kRate / 2);
    const auto mod = voicetest::vowel(180.0, {{700, 80}, {1200, 90}}, kRate, n);
    const auto car = voicetest::saw(110.0, kRate, n);
    for (float mode : {0.0f, 1.0f}) {
        Rig a({{VocoderCore::kMode, mode}}), b({{VocoderCore::kMode, mode}}, "MIDIVocoder");
        EXPECT_EQ(a.run(mod, car), b.run(mod, car)) << mode;
    }
}

// Four bands from 100 Hz to 6 kHz lie geometrically at Log/Lin 0 and linearly at 100 %.
TEST(Vocoder, BandLayoutFollowsLogLin) {
    struct Case {
        float logLin;
        float hz[4];
    };
    for (const Case& c : {Case{0.0f, {100, 391, 1533, 6000}}, Case{1.0f, {100, 2067, 4033, 6000}}}) {
        for (float sr : {44100.0f, 96000.0f}) {
            Rig r({{VocoderCore::kBands, kFourBands},
                   {VocoderCore::kLowBand, kLow100},
                   {VocoderCore::kHighBand, kHigh6k},
                   {VocoderCore::kLogLin, c.logLin}},
                  "Vocoder", sr);
            fxtest::takeValues(*r.m);
            Stereo s(64);
            s.run(*r.m, 64);
            ASSERT_EQ(r.core().activeBands(), 4);
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(r.core().bandHz(k), c.hz[k], c.hz[k] * 0.01f)
                    << c.logLin << " " << sr << " " << k;
        }
    }
}

// Analog: a white-noise carrier under a 1533 Hz modulator sounds in that band, well above the
// other three.
TEST(Vocoder, AnalogConcentratesTheCarrierInTheModulatorsBand) {
    Rig r({{VocoderCore::kBands, kFourBands},
           {VocoderCore::kLowBand, kLow100},
           {VocoderCore::kHighBand, kHigh6k},
           {VocoderCore::kVocHigh, 0.0f}});
    const size_t n = size_t(kRate) * 2;
    const auto mod = fxtest::tone(1533.0, 0.5f, kRate, n).l;
    const auto out = r.run(mod, noise(n, 7));
    const auto spectrum = lumora::test::magnitudeSpectrum(out.data() + n / 2, n / 2);
    const double centres[4] = {100, 391, 1533, 6000};
    double db[4];
    for (int k = 0; k < 4; ++k)
        db[k] = 10.0 * std::log10(bandPower(spectrum, centres[k] / 1.15, centres[k] * 1.15) + 1e-30);
    for (int k : {0, 1, 3})
        EXPECT_GT(db[2] - db[k], 12.0) << centres[k];
    EXPECT_GT(lumora::test::rms(out.data() + n / 2, n / 2), 1e-3);
}

// Digital: a saw under a vowel takes on the vowel's formants; a silent modulator silences the
// vocoded signal.
TEST(Vocoder, DigitalImposesTheModulatorsFormants) {
    const double f0 = 55.0; // carrier harmonics close enough to trace the envelope
    const size_t n = size_t(kRate) * 2;
    struct Vowel {
        double f1, f2;
    };
    for (const Vowel& v : {Vowel{730, 1090}, Vowel{270, 2290}, Vowel{530, 1840}}) {
        Rig r({{VocoderCore::kMode, 0.0f}, {VocoderCore::kVocHigh, 0.0f}});
        const auto mod = voicetest::vowel(190.0, {{v.f1, 70}, {v.f2, 90}, {2800, 150}}, kRate, n);
        const auto out = r.run(mod, voicetest::saw(f0, kRate, n));
        const auto a = voicetest::harmonics(out, n / 2, size_t(kRate), f0, kRate, 50);
        for (double f : {v.f1, v.f2}) {
            const double peak = voicetest::nearestPeak(a, f0, f);
            EXPECT_NEAR(peak, f, 0.1 * f) << v.f1 << " " << v.f2;
        }
        EXPECT_GT(lumora::test::rms(out.data() + n / 2, n / 2), 1e-3);
    }
    Rig r({{VocoderCore::kMode, 0.0f}, {VocoderCore::kVocHigh, 0.0f}});
    const auto out = r.run(std::vector<float>(n, 0.0f), voicetest::saw(f0, kRate, n));
    EXPECT_LT(lumora::test::peak(out.data() + n / 4, n - n / 4), 1e-5);
}

// Modulator "Right" swaps the roles of the inputs, in both modes.
TEST(Vocoder, ModulatorRightSwapsTheInputs) {
    const size_t n = size_t(kRate / 2);
    const auto mod = voicetest::vowel(150.0, {{600, 80}, {1500, 100}}, kRate, n);
    const auto car = voicetest::saw(98.0, kRate, n);
    for (float mode : {0.0f, 1.0f}) {
        Rig left({{VocoderCore::kMode, mode}}),
            right({{VocoderCore::kMode, mode}, {VocoderCore::kModulator, 1.0f}});
        const auto a = left.run(mod, car), b = right.run(car, mod);
        EXPECT_EQ(a, b) << mode;
        EXPECT_GT(lumora::test::rms(a), 1e-3);
    }
}

// Switching modes while running and at every rate of the conformance range keeps the output
// finite; the decimation never drops to 0.
TEST(Vocoder, DecimationAndModeChangesStayClean) {
    struct Case {
        float sr;
        int factor;
    };
    for (const Case& c :
         {Case{22050.0f, 1}, Case{44100.0f, 2}, Case{48000.0f, 2}, Case{96000.0f, 4}, Case{192000.0f, 8}}) {
        Rig r({{VocoderCore::kFormant, 0.0f}}, "Vocoder", c.sr);
        EXPECT_EQ(r.core().decimation(), c.factor);
        const size_t n = size_t(c.sr / 4);
        const auto mod = voicetest::vowel(150.0, {{600, 80}}, c.sr, n);
        const auto car = noise(n, 3);
        for (float mode : {0.0f, 1.0f, 0.0f}) {
            r.m->setParameter(VocoderCore::kMode, mode);
            r.m->setParameter(VocoderCore::kFormant, mode > 0.5f ? 1.0f : 0.0f);
            const auto out = r.run(mod, car, 77);
            EXPECT_GT(lumora::test::rms(out), 1e-4) << c.sr << " " << mode;
        }
    }
}

// The level does not follow the rate: over a sawtooth carrier a vowel modulator comes out within
// 1 dB of its 44.1 kHz level at 48, 96 and 192 kHz in the Digital mode, and a noise modulator in
// the Analog mode, in both types. A noise modulator in the Digital mode rose by 16.7 dB at 96 kHz
// and 19.7 dB at 192 kHz (the modulator reached the decimated analysis unfiltered above the
// decimated Nyquist frequency, its pre-emphasis gained with the rate and the high bands reached
// into the ultrasonic). Noise of one spectrum at every rate comes out within 1 dB in the Digital
// mode too; white noise of one RMS stays within 1 dB at 48 kHz and within 6 dB above (see below).
TEST(Vocoder, LevelIsTheSameAtEveryRate) {
    enum Modulator { kVowel, kWhite, kLowNoise };
    const struct {
        float mode;
        Modulator modulator;
        double above48k; // dB allowed at 96 and 192 kHz
    } cases[] = {{0.0f, kVowel, 1.0}, {1.0f, kWhite, 1.0}, {0.0f, kLowNoise, 1.0}, {0.0f, kWhite, 6.0}};
    // Noise low-passed at 2 kHz (two poles) and brought to one RMS: the same spectrum at every
    // rate. White noise of one RMS is not: the share of its power below the analysed band's top
    // (about 11 kHz) halves at 96 and again at 192 kHz, and Digital mode, which filters the
    // modulator to that band, follows it down.
    auto lowNoise = [](size_t n, float sr) {
        auto x = noise(n, 9, 1.0f);
        const float a = std::exp(-2.0f * std::numbers::pi_v<float> * 2000.0f / sr);
        float y1 = 0.0f, y2 = 0.0f;
        for (float& v : x) {
            y1 = v + a * (y1 - v);
            y2 = y1 + a * (y2 - y1);
            v = y2;
        }
        const float scale = 0.2f / float(lumora::test::rms(x));
        for (float& v : x)
            v *= scale;
        return x;
    };
    for (const char* type : {"Vocoder", "MIDIVocoder"})
        for (const auto& c : cases) {
            double reference = 0.0;
            for (float sr : {44100.0f, 48000.0f, 96000.0f, 192000.0f}) {
                SCOPED_TRACE(testing::Message() << type << ", mode " << c.mode << ", modulator " << c.modulator
                                                << " at " << sr);
                Rig r({{VocoderCore::kMode, c.mode}}, type, sr);
                const size_t n = size_t(sr * 1.5f);
                const auto mod = c.modulator == kVowel  ? voicetest::vowel(150.0, {{600, 80}, {1500, 100}}, sr, n)
                                 : c.modulator == kWhite ? noise(n, 9, 0.5f)
                                                         : lowNoise(n, sr);
                const auto out = r.run(mod, voicetest::saw(110.0, sr, n));
                const double level = toDb(lumora::test::rms(out.data() + n / 3, n - n / 3));
                if (sr == 44100.0f)
                    reference = level;
                else
                    EXPECT_NEAR(level, reference, sr > 50000.0f ? c.above48k : 1.0);
            }
        }
}

// A tone near the top of a 22.05 kHz stream is not lifted: the modulator filter's edge stays at
// 11.025 kHz there (the whole band), so its high band, above that edge at 44.1 kHz, is empty at
// 22.05 kHz. At half the Nyquist frequency (5.5 kHz) it took the 9 kHz tone and opened the
// carrier's high band on it (+17.4 dB). The multitone below keeps its level.
TEST(Vocoder, HighToneIsNotLiftedAtLowRates) {
    for (const float mode : {0.0f, 1.0f}) {
        double highAt44k = 0.0, levelAt44k = 0.0;
        for (const float sr : {44100.0f, 22050.0f}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " at " << sr);
            Rig r({{VocoderCore::kMode, mode}}, "Vocoder", sr);
            const size_t n = size_t(sr);
            std::vector<float> x(n);
            for (size_t i = 0; i < n; ++i) {
                const double t = double(i) / sr;
                double v = 0.05 * std::sin(2.0 * std::numbers::pi * 9000.0 * t);
                for (const double hz : {100.0, 300.0, 700.0, 1500.0, 4000.0})
                    v += 0.1 * std::sin(2.0 * std::numbers::pi * hz * t);
                x[i] = float(v);
            }
            const auto out = r.run(x, x);
            const double high = toDb(lumora::test::toneMagnitude(out.data() + n / 2, n / 2, 9000.0, sr));
            const double level = toDb(lumora::test::rms(out.data() + n / 2, n / 2));
            if (sr == 44100.0f) {
                highAt44k = high;
                levelAt44k = level;
            } else {
                EXPECT_LT(high, highAt44k + 2.0);
                EXPECT_NEAR(level, levelAt44k, 1.0);
            }
        }
    }
}
