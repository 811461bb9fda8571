#include "engine/effects/rotary/RotarySpeaker.h"

#include "tests/engine/effects/EffectHarness.h"
#include "tests/engine/effects/ParameterJump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

using namespace Orb::Zx;
using fxtest::Stereo;

namespace {
// A rotary speaker created through the registry, its core at hand.
struct Cabinet {
    fxtest::StreamAt info;
    fxtest::Created m;
    explicit Cabinet(float sr, std::initializer_list<std::pair<int, float>> settings = {})
        : info(sr, 256), m("RotarySpeaker", &info) {
        for (auto [index, value] : settings)
            m->setParameter(index, value);
        m->prepare(&info);
    }
    const RotarySpeakerCore& core() { return static_cast<RotarySpeaker&>(*m).core(); }
    void run(Stereo& s) { s.run(*m, 256); }
};

constexpr float kSlowSpeed = 0.0f, kStop = 0.5f, kFastSpeed = 1.0f;
} // namespace

TEST(RotarySpeaker, Contract) {
    fxtest::checkEffectContract("RotarySpeaker");
}

TEST(RotarySpeaker, MixZeroIsTheInputAndBalanceShows) {
    Cabinet c(48000.0f, {{RotarySpeaker::kMix, 0.0f}});
    Stereo in(9600);
    in.noise(6, 0.7f);
    Stereo out = in;
    c.run(out);
    EXPECT_EQ(out.l, in.l);
    EXPECT_EQ(out.r, in.r);
    char text[32];
    RotarySpeaker::kParameters[RotarySpeaker::kBalance].type->toText(text, sizeof text, 0.3f);
    EXPECT_STREQ(text, "70:30");
}

// From Slow to Fast the horn reaches its speed in about a second, the drum in about four; the
// output's amplitude modulation of a horn-band tone then follows the horn's rate.
TEST(RotarySpeaker, RotorsAccelerateAtTheirRates) {
    for (float sr : {44100.0f, 96000.0f}) {
        SCOPED_TRACE(sr);
        Cabinet c(sr, {{RotarySpeaker::kSpeed, kSlowSpeed}});
        Stereo quiet(size_t(sr / 2));
        quiet.noise(1, 0.1f);
        c.run(quiet);
        const float hornSlow = c.core().hornHz(), drumSlow = c.core().drumHz();
        c.m->setParameter(RotarySpeaker::kSpeed, kFastSpeed);
        double hornTime = -1.0, drumTime = -1.0;
        float hornFast = 0.0f, drumFast = 0.0f;
        for (int b = 0; b < int(8.0f * sr / 256); ++b) {
            Stereo s(256);
            s.noise(unsigned(b), 0.1f);
            c.run(s);
            const double t = (b + 1) * 256.0 / sr;
            hornFast = c.core().hornHz();
            drumFast = c.core().drumHz();
            if (hornTime < 0 && hornFast >= 0.9f * (1669.12f / 256.0f))
                hornTime = t;
            if (drumTime < 0 && drumFast >= 0.9f * (92.32f / 16.0f))
                drumTime = t;
        }
        std::printf("%.0f Hz: horn %.2f -> %.2f Hz, 90 %% after %.2f s; drum %.2f -> %.2f Hz, after %.2f s\n", sr,
                    hornSlow, hornFast, hornTime, drumSlow, drumFast, drumTime);
        EXPECT_NEAR(hornSlow, 217.6f / 256.0f, 0.01f);
        EXPECT_NEAR(hornFast, 1669.12f / 256.0f, 0.05f);
        EXPECT_NEAR(hornTime, 0.95, 0.25);
        EXPECT_NEAR(drumTime, 3.4, 0.8);
        // Amplitude modulation of a 3 kHz tone at the fast horn rate.
        Stereo tone = fxtest::tone(3000.0, 0.25f, sr, size_t(4.0f * sr));
        c.run(tone);
        const size_t hop = size_t(sr / 1000.0f);
        std::vector<float> envelope;
        for (size_t i = 0; i + hop <= tone.l.size(); i += hop)
            envelope.push_back(float(lumora::test::rms(tone.l.data() + i, hop)));
        const double mean = lumora::test::rms(envelope);
        for (float& e : envelope)
            e -= float(mean);
        const double am = lumora::test::peakFrequency(lumora::test::magnitudeSpectrum(envelope.data(), envelope.size()),
                                                       1000.0, 2.0);
        std::printf("  amplitude modulation at %.2f Hz\n", am);
        // The directivity has two main lobes: the strongest line is a harmonic of the horn rate.
        const double harmonic = std::round(am / (1669.12 / 256.0));
        EXPECT_GE(harmonic, 1.0);
        EXPECT_LE(harmonic, 2.0);
        EXPECT_NEAR(am, harmonic * 1669.12 / 256.0, 0.4);
    }
}

// Stop brakes both rotors and parks the horn at 2.2 sixteenths and the drum at 0.33.
TEST(RotarySpeaker, StopParksTheRotors) {
    Cabinet c(48000.0f);
    Stereo s(size_t(48000 * 12));
    s.noise(3, 0.2f);
    Stereo first(48000);
    first.noise(2, 0.2f);
    c.run(first);
    c.m->setParameter(RotarySpeaker::kSpeed, kStop);
    c.run(s);
    EXPECT_NEAR(c.core().hornAngle(), 2.2f, 0.05f);
    EXPECT_NEAR(c.core().drumPhase(), 0.33f, 0.02f);
    EXPECT_LT(std::fabs(c.core().hornHz()), 0.01f);
    EXPECT_TRUE(s.clean());
}

// Model B's lattice runs at the rate over 3 (44.1 kHz) or 6 (96 kHz) state sets with its own
// coefficients: the cabinet responses at the two rates agree within a few dB up to 7 kHz.
TEST(RotarySpeaker, ModelBCabinetAtTwoRates) {
    auto responseDb = [](float sr, double hz) {
        const bool high = sr > 46000.0f;
        float gain = high ? RotarySpeakerCore::kModelBHighGain : RotarySpeakerCore::kModelBLowGain;
        ZxLatticeFilter f;
        f.setup(high ? RotarySpeakerCore::kModelBHigh : RotarySpeakerCore::kModelBLow, RotarySpeakerCore::kModelOrder,
                &gain, RotarySpeakerCore::latticeSets(sr));
        const size_t n = size_t(sr);
        std::vector<float> y(n);
        for (size_t i = 0; i < n; ++i)
            y[i] = f.tick(float(std::sin(2.0 * std::numbers::pi * hz * double(i) / sr)));
        return lumora::test::toDb(lumora::test::toneMagnitude(y.data() + n / 2, n / 2, hz, sr));
    };
    EXPECT_EQ(RotarySpeakerCore::latticeSets(96000.0f), 6);
    double worst = 0.0, worstHz = 0.0;
    for (double hz : {200.0, 500.0, 1000.0, 2000.0, 3000.0, 4000.0, 5000.0, 7000.0}) {
        const double d = std::fabs(responseDb(44100.0f, hz) - responseDb(96000.0f, hz));
        if (d > worst)
            worst = d, worstHz = hz;
    }
    std::printf("model B cabinet: largest difference 44.1 / 96 kHz %.2f dB at %.0f Hz\n", worst, worstHz);
    EXPECT_LT(worst, 12.0);
}

namespace {
// The filter section as it was first written, one frame after the other with each update in
// its plain form, kept to hold the faster form against.
struct PlainBands {
    float driveState = 0.0f, pm = 0.0f, po = 0.0f, pn = 0.0f, b1 = 0.0f, lo = 0.0f, s = 0.0f, t = 0.0f, q = 0.0f;
    void run(bool modelB, const float* inL, const float* inR, float* horn, float* drum, int n,
             const RotarySpeakerCore::Bands::Coefficients& c, float& drive, float driveStep, float& blend,
             float blendStep, ZxLatticeFilter& lattice) {
        const float guard = 1e-8f;
        for (int i = 0; i < n; ++i) {
            drive += driveStep;
            float x = 2.0f * (inL[i] + inR[i]);
            const float k = std::clamp(drive * x, -2.0f, 2.0f);
            driveState += (k - k * k * k / 12.0f - x + guard - driveState) * c.drive;
            x += driveState * blend;
            blend += blendStep;
            if (!modelB) {
                pm -= (po + x + pm + guard) * c.pre;
                po += pm * c.pre;
                pn += (po - pn) * c.post;
                x = pn + po;
            }
            const float h = x - b1 - lo;
            b1 += 0.33f * c.X * h;
            lo += 0.33f * c.X * b1;
            if (!modelB) {
                s -= (s * c.damping + (t + h) + guard) * c.X;
                t += s * c.X;
                horn[i] = s;
            } else {
                const float previous = q;
                q = previous + (h + guard - previous) * c.X;
                horn[i] = lattice.tick(q + previous);
            }
            drum[i] = lo;
        }
    }
};

void setUpLattice(ZxLatticeFilter& f, float sr, float& gain) {
    const bool high = sr > 46000.0f;
    gain = high ? RotarySpeakerCore::kModelBHighGain : RotarySpeakerCore::kModelBLowGain;
    f.setup(high ? RotarySpeakerCore::kModelBHigh : RotarySpeakerCore::kModelBLow, RotarySpeakerCore::kModelOrder,
            &gain, RotarySpeakerCore::latticeSets(sr));
}
} // namespace

// The filter section stays within -100 dB of its plain form over models, rates, crossover,
// overdrive (its knee clipping on loud passages, its amount gliding) and pieces of every length.
TEST(RotarySpeaker, FilterSectionHoldsItsPlainForm) {
    struct Case {
        bool modelB;
        float sr, crossover, drive, flangerMix;
        int piece;
    };
    const Case cases[] = {
        {false, 48000.0f, 0.5f, 0.2f, 0.45f, 16}, {false, 44100.0f, 1.0f, 1.0f, 0.0f, 7},
        {false, 96000.0f, 0.0f, 0.0f, 1.0f, 16},  {false, 48000.0f, 0.8f, 0.6f, 1.0f, 37},
        {true, 44100.0f, 0.5f, 0.2f, 0.45f, 16},  {true, 96000.0f, 1.0f, 1.0f, 0.0f, 5},
        {false, 22050.0f, 1.0f, 0.5f, 0.5f, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "model " << (k.modelB ? "B" : "A") << " " << k.sr << " Hz crossover "
                                          << k.crossover << " drive " << k.drive << " piece " << k.piece);
        const float sr = k.sr;
        const RotarySpeakerCore::Bands::Coefficients c{std::min((5000.0f * k.drive * k.drive + 3160.0f) / sr, 1.0f),
                                                       std::min(20000.0f / sr, 1.0f), 1200.0f / sr,
                                                       std::min(std::exp(1.386f * k.crossover + 8.7f) / sr, 1.0f),
                                                       0.6f - 0.35f * k.flangerMix};
        const size_t n = size_t(sr / 2);
        Stereo in(n);
        in.noise(11, 0.5f);
        for (size_t i = n / 2; i < n / 2 + n / 8; ++i) // a loud passage: the knee clips
            in.l[i] *= 3.0f, in.r[i] *= 3.0f;
        std::vector<float> horn(n), drum(n), plainHorn(n), plainDrum(n);
        RotarySpeakerCore::Bands bands;
        PlainBands plain;
        ZxLatticeFilter lattice, plainLattice;
        float gain = 0.0f, plainGain = 0.0f; // the lattices read their gains from here
        setUpLattice(lattice, sr, gain);
        setUpLattice(plainLattice, sr, plainGain);
        float drive = 0.0f, blend = 0.0f, plainDrive = 0.0f, plainBlend = 0.0f;
        const float driveTarget = 8.0f * k.drive, blendTarget = k.drive - 0.5f * k.drive * k.drive;
        for (size_t done = 0; done < n; done += size_t(k.piece)) {
            const int m = int(std::min(n - done, size_t(k.piece)));
            // Both glide towards the targets for the first tenth of a second, then hold.
            const bool gliding = done < size_t(sr / 10);
            const float driveStep = gliding ? (driveTarget - drive) * 0.002f : 0.0f;
            const float blendStep = gliding ? (blendTarget - blend) * 0.002f : 0.0f;
            const float* l = in.l.data() + done;
            const float* r = in.r.data() + done;
            if (k.modelB)
                bands.run<true>(l, r, horn.data() + done, drum.data() + done, m, c, drive, driveStep, blend,
                                blendStep, lattice);
            else
                bands.run<false>(l, r, horn.data() + done, drum.data() + done, m, c, drive, driveStep, blend,
                                 blendStep, lattice);
            plain.run(k.modelB, l, r, plainHorn.data() + done, plainDrum.data() + done, m, c, plainDrive, driveStep,
                      plainBlend, blendStep, plainLattice);
        }
        // The difference's energy against the band's.
        auto differenceDb = [](const std::vector<float>& a, const std::vector<float>& b) {
            double e = 0.0, d = 0.0;
            for (size_t i = 0; i < a.size(); ++i) {
                EXPECT_TRUE(std::isfinite(a[i]));
                e += double(b[i]) * double(b[i]);
                d += (double(a[i]) - double(b[i])) * (double(a[i]) - double(b[i]));
            }
            return 10.0 * std::log10(std::max(d, 1e-300) / std::max(e, 1e-300));
        };
        const double hornDb = differenceDb(horn, plainHorn), drumDb = differenceDb(drum, plainDrum);
        std::printf("filter section against its plain form: horn %.1f dB, drum %.1f dB\n", hornDb, drumDb);
        EXPECT_LT(hornDb, -100.0);
        EXPECT_LT(drumDb, -100.0);
        EXPECT_EQ(drive, plainDrive);
        EXPECT_EQ(blend, plainBlend);
    }
}

// The directivity's wrap, and the quicker one for the rotor's angles, give the library floor's
// values at every angle: whole and fractional turns either side of zero, and angles too far out
// for an int.
TEST(RotarySpeaker, DirectivityWrapsAsTheFloor) {
    auto plain = [](float angle) {
        const float wrapped = angle - 16.0f * std::floor(angle / 16.0f);
        const int i = std::clamp(int(wrapped), 0, 15);
        const float f = std::clamp(wrapped - float(i), 0.0f, 1.0f);
        const float table[17] = {0.31f, 0.28f, 0.32f, 0.13f, 0.05f, 0.24f, 0.5f,  0.77f, 0.97f,
                                 0.67f, 0.33f, 0.28f, 0.21f, 0.28f, 0.16f, 0.38f, 0.31f};
        return table[i] + f * (table[i + 1] - table[i]);
    };
    std::vector<float> angles = {0.0f, -0.0f, 16.0f, -16.0f, 15.999999f, -1e-7f, 1e-7f, 5.0f, 20.99f, -32.5f,
                                 1e8f, -1e8f, 67108864.0f, 67108880.0f, -67108864.0f};
    for (int i = -4000; i <= 4000; ++i)
        angles.push_back(float(i) * 0.01234567f);
    for (float a : angles) {
        EXPECT_EQ(RotarySpeakerCore::directivity(a), plain(a)) << a;
        EXPECT_EQ(RotarySpeakerCore::directivityNear(a), plain(a)) << a;
    }
    for (int i = 0; i <= 3200; ++i) // the rotor's range, both taps, with the ends
        for (float a : {float(i) * 0.01f, std::nextafter(float(i) * 0.01f, 0.0f), float(i) * 0.01f + 5.0f})
            EXPECT_EQ(RotarySpeakerCore::directivityNear(a), plain(a)) << a;
}

namespace {
// The mix as it was first written: one frame after the other, the gains and the mix stepped
// after each frame.
void plainMix(const float* inL, const float* inR, const float* horn, const float* drum, const float* t1,
              const float* t2, float* outL, float* outR, int n, RotarySpeakerCore::Mix::Gains& g) {
    float drumA = g.drumTA + g.drumFromA, drumB = g.drumTB + g.drumFromB;
    const float fromA = g.drumFromA, fromB = g.drumFromB;
    float left = 1.0f;
    for (int i = 0; i < n; ++i) {
        left *= 1.0f - 0.002f;
        drumA = g.drumTA + fromA * left;
        drumB = g.drumTB + fromB * left;
        const float l = inL[i], r = inR[i];
        const float sideL = (horn[i] * g.direct + t1[i]) * g.tap0 + drum[i] * drumB + t2[i] * g.cross;
        const float sideR = (horn[i] * g.direct + t2[i]) * g.tap1 + drum[i] * drumA + t1[i] * g.cross;
        const float d = (sideR - sideL) * g.width;
        outL[i] = l + g.mix * (sideL + d - l);
        outR[i] = r + g.mix * (sideR - d - r);
        g.mix += g.mixStep;
        g.tap0 += g.tap0Step;
        g.tap1 += g.tap1Step;
    }
    g.drumFromA = drumA - g.drumTA;
    g.drumFromB = drumB - g.drumTB;
}
} // namespace

// The mix stays within -100 dB of its plain form, and its gains end where the plain form's do
// (the mix exactly),
// over runs of every length up to a control period, gliding gains and mix, and outputs written
// over the inputs.
TEST(RotarySpeaker, MixHoldsItsPlainForm) {
    struct Case {
        int piece;
        bool inPlace;
        float width, mixFrom, mixTo;
    };
    const Case cases[] = {{16, false, -0.15f, 1.0f, 1.0f}, {7, true, 0.5f, 0.0f, 1.0f}, {1, false, -0.15f, 1.0f, 0.3f},
                          {13, true, 0.2f, 0.5f, 0.5f},     {4, false, -0.15f, 1.0f, 0.0f}};
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "piece " << k.piece << (k.inPlace ? " in place" : ""));
        const size_t n = 24000;
        Stereo in(n), bands(n), taps(n);
        in.noise(3, 0.5f);
        bands.noise(5, 0.5f);
        taps.noise(7, 0.5f);
        std::vector<float> outL(n), outR(n), plainL(n), plainR(n);
        RotarySpeakerCore::Mix::Gains g{0.12f, 0.07f, k.width, 0.1f, 0.0f, 0.2f, 0.0f,
                                        0.3f,  -0.2f, 0.1f,    0.1f, k.mixFrom, 0.0f};
        RotarySpeakerCore::Mix::Gains plain = g;
        uint32_t seed = 1;
        auto next = [&seed] { return float((seed = seed * 1664525u + 1013904223u) >> 8) / 16777216.0f; };
        for (size_t done = 0; done < n; done += size_t(k.piece)) {
            const int m = int(std::min(n - done, size_t(k.piece)));
            // New targets for each run, as control() sets them, and a step of the mix towards its own.
            const float tap0 = next(), tap1 = next(), drumA = next(), drumB = next();
            g.tap0Step = (tap0 - g.tap0) / 16.0f, g.tap1Step = (tap1 - g.tap1) / 16.0f;
            g.drumFromA += g.drumTA - drumA, g.drumTA = drumA;
            g.drumFromB += g.drumTB - drumB, g.drumTB = drumB;
            g.mixStep = (k.mixTo - g.mix) * 0.01f, plain.mixStep = (k.mixTo - plain.mix) * 0.01f;
            plain.tap0Step = (tap0 - plain.tap0) / 16.0f, plain.tap1Step = (tap1 - plain.tap1) / 16.0f;
            plain.drumFromA += plain.drumTA - drumA, plain.drumTA = drumA;
            plain.drumFromB += plain.drumTB - drumB, plain.drumTB = drumB;
            const float *l = in.l.data() + done, *r = in.r.data() + done;
            float *oL = outL.data() + done, *oR = outR.data() + done;
            if (k.inPlace) {
                std::copy(l, l + m, oL);
                std::copy(r, r + m, oR);
                l = oL, r = oR;
            }
            RotarySpeakerCore::Mix::run(l, r, bands.l.data() + done, bands.r.data() + done, taps.l.data() + done,
                                        taps.r.data() + done, oL, oR, m, g);
            plainMix(in.l.data() + done, in.r.data() + done, bands.l.data() + done, bands.r.data() + done,
                     taps.l.data() + done, taps.r.data() + done, plainL.data() + done, plainR.data() + done, m,
                     plain);
        }
        double e = 0.0, d = 0.0;
        for (size_t i = 0; i < n; ++i) {
            ASSERT_TRUE(std::isfinite(outL[i]) && std::isfinite(outR[i]));
            e += double(plainL[i]) * plainL[i] + double(plainR[i]) * plainR[i];
            d += (double(outL[i]) - plainL[i]) * (double(outL[i]) - plainL[i]) +
                 (double(outR[i]) - plainR[i]) * (double(outR[i]) - plainR[i]);
        }
        const double db = 10.0 * std::log10(std::max(d, 1e-300) / e);
        std::printf("mix against its plain form: %.1f dB\n", db);
        EXPECT_LT(db, -100.0);
        EXPECT_EQ(g.mix, plain.mix); // the glide's end turns on a threshold of the step
        EXPECT_NEAR(g.tap0, plain.tap0, 1e-5f);
        EXPECT_NEAR(g.tap1, plain.tap1, 1e-5f);
        EXPECT_NEAR(g.drumFromA, plain.drumFromA, 1e-6f);
        EXPECT_NEAR(g.drumFromB, plain.drumFromB, 1e-6f);
    }
}

// A jump of Width or Crossover glides, and a new Model fades in from the old one, without a click.
TEST(RotarySpeaker, WidthCrossoverAndModelJumpWithoutAClick) {
    fxtest::expectJumpsWithoutClicks({{"RotarySpeaker", "Width"}, {"RotarySpeaker", "Crossover"}, {"RotarySpeaker", "Model"}});
}

// Model switched back while the new one still fades in: the two swap roles and the fade turns
// back from where it was, so the second switch does not click either.
TEST(RotarySpeaker, ModelSwitchedBackWhileFadingDoesNotClick) {
    constexpr float kRate = 48000.0f;
    constexpr int kBlock = 64, kBlocks = 400, kFirst = 300;
    for (float from : {0.0f, 1.0f}) {
        SCOPED_TRACE(from);
        fxtest::StreamAt info(kRate, kBlock);
        fxtest::Created m("RotarySpeaker", &info);
        m->setParameter(RotarySpeaker::kModel, from);
        m->prepare(&info);
        Stereo s = fxtest::tone(220.0, 0.25f, kRate, size_t(kBlocks * kBlock));
        for (int b = 0; b < kBlocks; ++b) {
            if (b == kFirst || b == kFirst + 2) // 2.7 ms apart, well within the fade
                m->setParameter(RotarySpeaker::kModel, b == kFirst ? 1.0f - from : from);
            float* ch[2] = {s.l.data() + b * kBlock, s.r.data() + b * kBlock};
            const float* in[2] = {ch[0], ch[1]};
            unsigned status = 0;
            m->process(in, ch, kBlock, &status, 0);
        }
        const auto largestStep = [&](size_t begin, size_t end) {
            double most = 0.0;
            for (size_t i = begin; i < end; ++i)
                most = std::max({most, double(std::fabs(s.l[i] - s.l[i - 1])), double(std::fabs(s.r[i] - s.r[i - 1]))});
            return most;
        };
        const size_t jump = size_t(kFirst * kBlock), tenth = size_t(kRate / 10);
        EXPECT_LT(largestStep(jump, jump + tenth / 2), 2.0 * largestStep(jump - tenth, jump));
    }
}
