// The stereo and five-channel parametric EQs, judged by measurement: levels through the bands
// against the designs and the response curve, cut slopes, meters and the base-settings curve.
#include "engine/effects/eq/ParametricEQ.h"
#include "engine/effects/eq/SurroundParametricEQ.h"

#include "framework/FourCC.h"
#include "tests/engine/effects/dynamics/DynamicsTestSupport.h"
#include "tests/engine/effects/eq/EqTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>

using namespace Orb::Zx;
using fxtest::Stereo;
using P = ParametricBands;
using fxtest::expValue;
using fxtest::linValue;
using fxtest::toneDb;

namespace {
// The response curve (getData 27 or 28) at its point count.
std::vector<float> curve(kxDSP& m, uint32_t code = P::kCodeResponse) {
    int size = 0;
    const auto* p = static_cast<const float*>(m.getData(code, &size));
    EXPECT_NE(p, nullptr);
    return p ? std::vector<float>(p, p + size / 4 + 1) : std::vector<float>{};
}

// The level in dB of the curve at hz (20 Hz .. 20 kHz on 512 points at 44.1 kHz).
double curveAt(const std::vector<float>& c, double hz) {
    const double k = std::log(hz / 20.0) / std::log(1000.0) * double(c.size() - 1);
    const size_t i = size_t(k);
    const double t = k - double(i);
    return c[i] * (1.0 - t) + c[std::min(i + 1, c.size() - 1)] * t;
}

// The gain in dB at hz measured on white noise: the ratio of the averaged Hann spectra of output
// and input over a band of bins around hz.
double noiseGainDb(const std::vector<float>& in, const std::vector<float>& out, double hz, double sr) {
    constexpr size_t kSeg = 8192;
    double num = 0.0, den = 0.0;
    for (size_t s = kSeg; s + kSeg <= in.size(); s += kSeg) { // the first segment settles
        const auto X = lumora::test::magnitudeSpectrum(in.data() + s, kSeg);
        const auto Y = lumora::test::magnitudeSpectrum(out.data() + s, kSeg);
        const size_t bin = size_t(std::lround(hz * kSeg / sr));
        for (size_t b = bin - 2; b <= bin + 2; ++b) {
            num += Y[b] * Y[b];
            den += X[b] * X[b];
        }
    }
    return 10.0 * std::log10(num / den);
}
} // namespace

TEST(ParametricEQ, Contract) {
    fxtest::checkEffectContract("ParametricEQ");
    fxtest::checkEffectContract("SurroundParametricEQ");
}

// At its defaults (cuts Out, bands at 0 dB, output 0 dB) every section and the gain stage are
// off: the output is the input, sample for sample, on all channels.
TEST(ParametricEQ, DefaultsPassTheInputUntouched) {
    fxtest::StreamAt info(44100.0f, 256);
    fxtest::Created m("ParametricEQ", &info);
    Stereo s(8192);
    s.noise(3, 0.9f);
    const Stereo in = s;
    s.run(*m, 256);
    EXPECT_EQ(s.l, in.l);
    EXPECT_EQ(s.r, in.r);

    fxtest::StreamAt five(48000.0f, 256);
    five.setInputCount(5);
    five.setOutputCount(5);
    fxtest::Created sur("SurroundParametricEQ", &five);
    std::vector<std::vector<float>> ch(5, std::vector<float>(4096));
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (auto& c : ch)
        for (auto& v : c)
            v = d(rng);
    const auto before = ch;
    float* out[5];
    const float* in5[5];
    for (int c = 0; c < 5; ++c)
        out[c] = ch[size_t(c)].data(), in5[c] = out[c];
    unsigned status = 0;
    sur->process(in5, out, 4096, &status, 0);
    EXPECT_EQ(ch, before);
}

// Low Mid at +12 dB, 1 kHz, Q 1: measured on white noise the gain agrees with the section's
// own response at the running rate and with the editor curve (getData 27).
TEST(ParametricEQ, BellMeasuredOnNoiseMatchesItsResponseAndTheCurve) {
    const float sr = 44100.0f;
    fxtest::StreamAt info(sr, 512);
    fxtest::Created m("ParametricEQ", &info);
    m->setParameter(P::kLowMidFreq, expValue(1000.0, 40.0, 8000.0));
    m->setParameter(P::kLowMidGain, linValue(12.0, -18.0, 18.0));
    m->setParameter(P::kLowMidQ, expValue(1.0, 0.4, 10.0));
    const auto c = curve(*m);
    ASSERT_EQ(c.size(), 512u);
    Stereo s(size_t(sr) * 4);
    s.noise(11, 0.5f);
    const Stereo in = s;
    s.run(*m, 512);
    ZxBiquad ref;
    ref.init(sr);
    ref.rampEnabled = false;
    ref.setMode(2.0f * 1000.0f / sr, 1.0f, 12.0f, ZxMultiFilter::Peak, true);
    for (double hz : {125.0, 400.0, 700.0, 1000.0, 1500.0, 3000.0, 8000.0}) {
        const double measured = noiseGainDb(in.l, s.l, hz, sr);
        const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * hz / sr);
        const auto& k = ref.current;
        const double analytic = 20.0 * std::log10(std::abs((double(k.b0) + double(k.b1) * z + double(k.b2) * z * z) /
                                                           (1.0 - double(k.a1) * z - double(k.a2) * z * z)));
        EXPECT_NEAR(measured, analytic, 0.5) << hz;
        EXPECT_NEAR(measured, curveAt(c, hz), 0.5) << hz;
        EXPECT_NEAR(noiseGainDb(in.r, s.r, hz, sr), measured, 0.1) << hz; // other noise, same filter
    }
    EXPECT_NEAR(curveAt(c, 1000.0), 12.0, 0.1);
}

// The cut slopes: two to three octaves below (above) the corner each type falls by its dB per
// octave; Out passes.
TEST(ParametricEQ, CutFiltersFallByTheirSlope) {
    const float sr = 48000.0f;
    fxtest::StreamAt info(sr, 256);
    struct Case {
        bool low;
        int type;
        double slopeDb;
    };
    for (const Case& c : {Case{true, 0, 6}, Case{true, 1, 12}, Case{true, 2, 18}, Case{true, 3, 24},
                          Case{false, 1, 12}, Case{false, 2, 18}, Case{false, 3, 24}}) {
        SCOPED_TRACE(std::string(c.low ? "low cut " : "high cut ") + std::to_string(c.type));
        fxtest::Created m("ParametricEQ", &info);
        const double corner = c.low ? 2000.0 : 500.0;
        if (c.low) {
            m->setParameter(P::kLowCutFreq, expValue(corner, 20.0, 8000.0));
            m->setParameter(P::kLowCutType, ParametricBands::kTypes.cutType.fromIndex(c.type));
            m->setParameter(P::kLowCutIn, 1.0f);
        } else {
            m->setParameter(P::kHighCutFreq, expValue(corner, 120.0, 20000.0));
            m->setParameter(P::kHighCutType, ParametricBands::kTypes.cutType.fromIndex(c.type));
            m->setParameter(P::kHighCutIn, 1.0f);
        }
        const double f2 = c.low ? corner / 4.0 : corner * 4.0, f3 = c.low ? corner / 8.0 : corner * 8.0;
        const double l2 = toneDb(*m, sr, f2), l3 = toneDb(*m, sr, f3);
        EXPECT_NEAR(l2 - l3, c.slopeDb, c.low ? 1.0 : 2.0); // a high cut steepens toward Nyquist
        EXPECT_NEAR(toneDb(*m, sr, c.low ? 16000.0 : 40.0), 0.0, 0.2);
    }
}

// Reading a meter halves the held peak: a second reading without audio is 20 log10(2) / 100 lower.
TEST(ParametricEQ, MetersHalveTheirPeakOnEveryReading) {
    fxtest::StreamAt info(44100.0f, 256);
    fxtest::Created m("ParametricEQ", &info);
    fxtest::MeterReader left{*m, ParametricEQ::kCodeMeterLeft}, right{*m, ParametricEQ::kCodeMeterRight};
    EXPECT_EQ(left(), 0.0f); // turns metering on; nothing played yet
    Stereo s(4096, 0.0f);
    s.l[100] = 2.5f;
    s.r[200] = 0.5f;
    s.run(*m, 256);
    const float a = left(), b = left();
    EXPECT_NEAR(a, 1.0f + 20.0f * std::log10(2.5f * 0.2f) / 100.0f, 1e-6f);
    EXPECT_NEAR(a - b, 20.0 * std::log10(2.0) / 100.0, 1e-5);
    EXPECT_NEAR(right(), 1.0f + 20.0f * std::log10(0.5f * 0.2f) / 100.0f, 1e-6f);
}

// getData 28 in a patch: the curve of the patch's base settings, while the module itself (and
// getData 27) follows where modulation has moved a control. Outside a patch it answers the meter.
TEST(ParametricEQ, BaseCurveComesFromThePatchEntry) {
    fxtest::StreamAt info(44100.0f, 512);
    Orb::Zx::ZxContent content;
    Orb::Zx::ZxVoiceManager voices;
    Orb::Zx::ZxStreamManager streams;
    streams.configure(512, 2, 2);
    Orb::Zx::ZxPatch patch(nullptr, &info, &content, &voices, &streams);
    ASSERT_TRUE(patch.insertModule(0, "ParametricEQ"));
    kxDSP* eq = patch.part(0);
    ASSERT_NE(eq, nullptr);
    patch.setPartParameterAt(0, P::kLowMidFreq, expValue(1000.0, 40.0, 8000.0));
    patch.setPartParameterAt(0, P::kLowMidGain, linValue(6.0, -18.0, 18.0));
    eq->setParameter(P::kLowMidGain, linValue(-9.0, -18.0, 18.0)); // as a modulation would
    EXPECT_NEAR(curveAt(curve(*eq, ParametricEQ::kCodeBaseResponse), 1000.0), 6.0, 0.1);
    EXPECT_NEAR(curveAt(curve(*eq), 1000.0), -9.0, 0.1);

    fxtest::Created alone("ParametricEQ", &info);
    int size = 0;
    EXPECT_NE(alone->getData(ParametricEQ::kCodeBaseResponse, &size), nullptr);
    EXPECT_EQ(size, 4);
}

// The point count: an int 1..512 only; the curve has at least 11 points and reports
// (count - 1) x 4 bytes. The five-channel EQ shares the rule and has no meters or base curve.
TEST(ParametricEQ, PointCountMessages) {
    fxtest::StreamAt info(44100.0f, 256);
    for (const char* type : {"ParametricEQ", "SurroundParametricEQ"}) {
        SCOPED_TRACE(type);
        fxtest::Created m(type, &info);
        const int32_t bad[] = {0, -1, 513, 1 << 30};
        for (int32_t v : bad)
            EXPECT_FALSE(m->setData(P::kCodePointCount, &v, 4)) << v;
        int32_t five = 5;
        EXPECT_FALSE(m->setData(P::kCodePointCount, &five, 2));
        EXPECT_FALSE(m->setData(P::kCodePointCount, nullptr, 4));
        EXPECT_FALSE(m->setData(99, &five, 4));
        int size = 0;
        EXPECT_EQ(*static_cast<const int32_t*>(m->getData(P::kCodePointCount, &size)), 512);
        m->getData(P::kCodeResponse, &size);
        EXPECT_EQ(size, 2044);
        EXPECT_TRUE(m->setData(P::kCodePointCount, &five, 4));
        const auto* c = static_cast<const float*>(m->getData(P::kCodeResponse, &size));
        EXPECT_EQ(size, 16);
        for (int i = 0; i <= 10; ++i)
            EXPECT_EQ(c[i], 0.0f) << i; // the flat defaults
    }
    fxtest::Created sur("SurroundParametricEQ", &info);
    for (uint32_t code : {uint32_t(ParametricEQ::kCodeBaseResponse), ParametricEQ::kCodeMeterLeft,
                          ParametricEQ::kCodeMeterRight}) {
        int size = 7;
        EXPECT_EQ(sur->getData(code, &size), nullptr);
        EXPECT_EQ(size, 0);
    }
}

// The Low and High bands show the bell ranges when switched to Bell.
TEST(ParametricEQ, BandTypeSwitchesTheGainAndQDisplays) {
    fxtest::StreamAt info(44100.0f, 256);
    fxtest::Created m("ParametricEQ", &info);
    auto typeOf = [&](int i) -> const kxParameterType* { return m->getParameterInfo(i)->type; }; // packed
    EXPECT_EQ(typeOf(P::kLowGain), &ParametricBands::kTypes.shelfGain);
    m->setParameter(P::kLowType, 1.0f);
    EXPECT_EQ(typeOf(P::kLowGain), &ParametricBands::kTypes.bellGain);
    EXPECT_EQ(typeOf(P::kLowQ), &ParametricBands::kTypes.bellQ);
    EXPECT_EQ(typeOf(P::kHighQ), &ParametricBands::kTypes.shelfQ);
    EXPECT_EQ(int(ParametricEQ::kParameters[P::kLowCutType].flags), 2);
    EXPECT_EQ(int(SurroundParametricEQ::kParameters[P::kLowCutType].flags), 0);
}

// Five channels share one design but keep their own state: an impulse on channel 3 leaves the
// other four at zero through every section.
TEST(SurroundParametricEQ, ChannelsStayApart) {
    fxtest::StreamAt info(48000.0f, 512);
    info.setInputCount(5);
    info.setOutputCount(5);
    fxtest::Created m("SurroundParametricEQ", &info);
    for (int i : {int(P::kLowCutIn), int(P::kHighCutIn)})
        m->setParameter(i, 1.0f);
    m->setParameter(P::kLowMidGain, 0.9f);
    m->setParameter(P::kHighGain, 0.1f);
    m->setParameter(P::kGain, 0.7f);
    std::vector<std::vector<float>> ch(5, std::vector<float>(512, 0.0f));
    float* out[5];
    const float* in[5];
    for (int c = 0; c < 5; ++c)
        out[c] = ch[size_t(c)].data(), in[c] = out[c];
    for (int b = 0; b < 8; ++b) { // the settings fade in over the first blocks
        for (auto& c : ch)
            std::fill(c.begin(), c.end(), 0.0f);
        ch[3][0] = 1.0f;
        unsigned status = 0;
        m->process(in, out, 512, &status, 0);
        for (int c : {0, 1, 2, 4})
            ASSERT_EQ(lumora::test::peak(ch[size_t(c)]), 0.0) << c;
        EXPECT_GT(lumora::test::peak(ch[3]), 0.0);
    }
}

// The stereo path (the filtering sections run together, both channels at once, while no
// section fades) gives the same samples as the five-channel path, which runs each section over
// the frames in turn: every band count from one to eight, with settings changed while playing so
// that fades, pick-ups and the steady path follow each other, at several block lengths.
TEST(ParametricEQ, StereoSectionsTogetherMatchTheSectionBySectionPath) {
    const std::vector<std::pair<int, float>> bands[] = {
        {{P::kLowIn, 0.0f}, {P::kLowMidIn, 0.0f}, {P::kHighMidIn, 0.0f}, {P::kHighIn, 0.0f}, {P::kGain, 0.45f}},
        {{P::kLowGain, 0.8f}, {P::kLowMidIn, 0.0f}, {P::kHighMidIn, 0.0f}, {P::kHighIn, 0.0f}},
        {{P::kLowGain, 0.7f}, {P::kLowMidGain, 0.65f}, {P::kHighMidGain, 0.3f}, {P::kHighGain, 0.6f}},
        {{P::kLowCutIn, 1.0f}, {P::kLowCutType, 1.0f}, {P::kLowGain, 0.7f}, {P::kLowMidGain, 0.65f},
         {P::kHighMidGain, 0.3f}, {P::kHighGain, 0.6f}, {P::kHighCutIn, 1.0f}, {P::kHighCutType, 1.0f},
         {P::kHighCutFreq, 0.8f}, {P::kGain, 0.45f}},
        {{P::kLowCutIn, 1.0f}, {P::kLowCutType, 0.7f}, {P::kLowMidGain, 0.9f}, {P::kLowMidQ, 1.0f},
         {P::kHighCutIn, 1.0f}, {P::kHighCutType, 0.0f}, {P::kHighType, 1.0f}, {P::kHighGain, 0.2f}},
    };
    for (int block : {1, 7, 256, 1536})
        for (size_t b = 0; b < std::size(bands); ++b) {
            const float sr = 48000.0f;
            P stereo, surround;
            for (P* eq : {&stereo, &surround}) {
                for (int i = 0; i < P::kParameterCount; ++i)
                    eq->set(i, ParametricEQ::kParameters[i].defaultValue);
                for (auto [index, value] : bands[b])
                    eq->set(index, value);
                eq->prepare(ZxEffectSetup{sr, 0.001f, block});
            }
            Stereo in(size_t(sr / 2));
            in.noise(unsigned(b), 0.7f);
            Stereo a = in, c = in;
            for (size_t at = 0, k = 0; at < in.l.size(); at += size_t(block), ++k) {
                const int n = int(std::min(size_t(block), in.l.size() - at));
                if (at >= in.l.size() / 3 && k % 97 == 0) // moves while playing: fades
                    for (P* eq : {&stereo, &surround}) {
                        eq->set(P::kLowMidFreq, float(k % 10) / 10.0f);
                        eq->set(P::kHighGain, float(k % 7) / 7.0f);
                    }
                stereo.process(a.l.data() + at, a.r.data() + at, a.l.data() + at, a.r.data() + at, n);
                std::vector<float> x(static_cast<size_t>(n)), y = x, z = x;
                const float* ins[5] = {c.l.data() + at, c.r.data() + at, x.data(), y.data(), z.data()};
                float* outs[5] = {c.l.data() + at, c.r.data() + at, x.data(), y.data(), z.data()};
                surround.processSurround(ins, outs, n);
            }
            size_t differing = 0;
            for (size_t i = 0; i < in.l.size(); ++i)
                differing += a.l[i] != c.l[i] || a.r[i] != c.r[i];
            EXPECT_EQ(differing, 0u) << "bands " << b << " block " << block;
        }
}

// One NaN and one infinity in one block of the input: both EQs write finite samples in that block
// and after it, at their defaults (every band at 0 dB) and with a band boosted.
TEST(ParametricEQ, ANonFiniteInputSampleNeverReachesTheOutput) {
    for (const char* type : {"ParametricEQ", "SurroundParametricEQ"}) {
        for (bool boosted : {false, true}) {
            SCOPED_TRACE(type);
            SCOPED_TRACE(boosted);
            fxtest::StreamAt info(48000.0f, 256);
            fxtest::Created m(type, &info);
            if (boosted)
                m->setParameter(P::kLowMidGain, 0.8f);
            EXPECT_EQ(fxtest::nonFiniteFramesAfterSpoiledBlock(*m, info), 0);
        }
    }
}
