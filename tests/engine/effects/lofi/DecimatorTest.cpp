#include "engine/effects/lofi/Decimator.h"

#include "engine/effects/modulation/TempoLock.h"
#include "framework/Observer.h"
#include "framework/kxParameterType.h"
#include "platform/Random.h"
#include "tests/engine/effects/EffectHarness.h"
#include "tests/engine/effects/ParameterJump.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>

using namespace Orb::Zx;
using fxtest::Stereo;

namespace {

struct Crusher {
    fxtest::StreamAt info;
    fxtest::Created m;
    explicit Crusher(float sr, std::initializer_list<std::pair<int, float>> settings = {}, int block = 256)
        : info(sr, block), m("Decimator", &info) {
        for (auto [index, value] : settings)
            m->setParameter(index, value);
        m->prepare(&info);
    }
    const DecimatorCore& core() { return static_cast<Decimator&>(*m).core(); }
};

// Sample Rate's normalised value for a held rate in Hz.
float heldRate(double hz) { return float(std::log(hz / 500.0) / 4.60517); }
// Bit Depth's normalised value for a number of bits.
float bits(double n) { return float(std::sqrt(n / 23.0)); }

} // namespace

TEST(Decimator, Contract) {
    fxtest::checkEffectContract("Decimator");
}

// Anti-Alias switched while a tone plays crossfades between the plain and the band-limited
// paths: the band-limited one starts from rest, which alone would drop the output to 0 and ring
// back up. Both ways, and switched back within the fade.
TEST(Decimator, AntiAliasSwitchesWithoutAClick) {
    fxtest::expectJumpsWithoutClicks({{"Decimator", "Anti-Alias"}});
    constexpr float kRate = 48000.0f;
    fxtest::StreamAt info(kRate, 64);
    fxtest::Created m("Decimator", &info);
    m->prepare(&info);
    Stereo x = fxtest::tone(220.0, 0.25f, kRate, size_t(kRate / 2));
    const auto largestStep = [&](size_t from, size_t to) {
        double most = 0.0;
        for (size_t i = from + 1; i < to; ++i)
            most = std::max({most, double(std::fabs(x.l[i] - x.l[i - 1])), double(std::fabs(x.r[i] - x.r[i - 1]))});
        return most;
    };
    const size_t on = size_t(kRate / 4) / 64 * 64, back = on + 128;
    for (size_t at = 0; at < x.l.size(); at += 64) {
        if (at == on || at == back)
            m->setParameter(Decimator::kAntiAlias, at == on ? 1.0f : 0.0f);
        Stereo piece(64);
        std::copy(x.l.begin() + long(at), x.l.begin() + long(at + 64), piece.l.begin());
        std::copy(x.r.begin() + long(at), x.r.begin() + long(at + 64), piece.r.begin());
        piece.run(*m, 64);
        std::copy(piece.l.begin(), piece.l.end(), x.l.begin() + long(at));
        std::copy(piece.r.begin(), piece.r.end(), x.r.begin() + long(at));
    }
    const double steady = largestStep(on - size_t(kRate / 10), on);
    EXPECT_LT(largestStep(on - 1, back + size_t(kRate / 100)), 2.0 * steady) << "steady step " << steady;
}

// Whatever the LFO and envelope ask for, the hold never exceeds rate / 440 and never drops
// below one sample.
TEST(Decimator, HoldPeriodStaysWithinOneSampleAndRateOver440) {
    for (float sr : {22050.0f, 44100.0f, 192000.0f}) {
        for (auto [rate, lfo, env] : {std::tuple{0.0f, 0.0f, 1.0f}, std::tuple{0.0f, 1.0f, 0.0f},
                                      std::tuple{1.0f, 1.0f, 1.0f}, std::tuple{0.3f, 0.0f, 0.0f}}) {
            Crusher c(sr, {{Decimator::kSampleRate, rate}, {Decimator::kLfoDepth, lfo}, {Decimator::kEnvDepth, env},
                           {Decimator::kLfoRate, 1.0f}, {Decimator::kLfoWave, 1.0f / 6.0f}});
            float longest = 0.0f, shortest = 1e9f;
            Stereo in(size_t(sr / 20));
            for (int b = 0; b < 20; ++b) {
                in.noise(unsigned(b), b % 2 ? 0.9f : 0.01f);
                Stereo s = in;
                s.run(*c.m, 64);
                longest = std::max(longest, c.core().period());
                shortest = std::min(shortest, c.core().period());
            }
            EXPECT_LE(longest, sr / 440.0f + 1e-3f) << sr << " " << rate;
            EXPECT_GE(shortest, 1.0f);
        }
    }
}

// Bit Depth sets the number of output levels: a ramp over -1..1 meets 2 x 2^bits held values.
TEST(Decimator, BitDepthSetsTheLevels) {
    for (double n : {2.0, 4.0, 8.0}) {
        Crusher c(48000.0f, {{Decimator::kBitDepth, bits(n)}, {Decimator::kSampleRate, 1.0f},
                             {Decimator::kLfoDepth, 0.5f}, {Decimator::kEnvDepth, 0.5f}});
        std::set<float> values;
        const int steps = 20000;
        for (int i = 0; i < steps; ++i) {
            float l = -1.0f + 2.0f * float(i) / steps, r = l;
            float* out[2] = {&l, &r};
            const float* in[2] = {&l, &r};
            unsigned status = 0;
            c.m->process(in, out, 1, &status, 0);
            values.insert(c.core().held(0));
        }
        EXPECT_NEAR(double(values.size()), 2.0 * std::exp2(n), 1.0) << n;
    }
}

// A 5 kHz sine held at a lower rate: with Anti-Alias the energy that lands away from 5 kHz (the
// aliases and the images of the held steps) is far lower, measured against the input's level.
// Pre and Post at a quarter of the held rate put both filters below its Nyquist frequency (at
// their defaults the pre-filter's resonance sits just above it and lets the tone through).
TEST(Decimator, AntiAliasLowersTheAliases) {
    const float sr = 44100.0f;
    for (double held : {8000.0, 20000.0}) {
        double alias[2];
        for (int aa = 0; aa < 2; ++aa) {
            Crusher c(sr, {{Decimator::kSampleRate, heldRate(held)}, {Decimator::kAntiAlias, float(aa)},
                           {Decimator::kLfoDepth, 0.5f}, {Decimator::kEnvDepth, 0.5f},
                           {Decimator::kPreFilter, 0.25f}, {Decimator::kPostFilter, 0.25f}});
            Stereo s = fxtest::tone(5000.0, 0.5f, sr, 32768);
            s.run(*c.m, 256);
            const std::vector<double> spectrum = lumora::test::magnitudeSpectrum(s.l.data() + 8192, 16384);
            const double binHz = sr / 16384.0;
            double rest = 0.0;
            for (size_t k = 1; k < spectrum.size(); ++k)
                if (std::abs(double(k) * binHz - 5000.0) > 60.0)
                    rest += spectrum[k] * spectrum[k];
            alias[aa] = 10.0 * std::log10(rest / 0.25);
        }
        EXPECT_LT(alias[1], alias[0] - 8.0) << held << ": off " << alias[0] << " dB, on " << alias[1] << " dB";
    }
}

// Synced, every note value gives one LFO cycle per its length in beats, following the song
// position; a tempo of 0, tiny, huge or not finite keeps the LFO finite.
TEST(Decimator, SyncedLfoFollowsTheSongPosition) {
    const float sr = 48000.0f;
    for (int item = 0; item < 16; ++item) {
        const float x = float(item) / 15.0f;
        const double cycles = syncedCyclesPerBeat(x);
        Crusher c(sr, {{Decimator::kLfoSync, 1.0f}, {Decimator::kLfoRate, x}});
        c.info.setTempo(120.0);
        auto phaseAt = [&](double beats) {
            c.info.setSongPosition(beats);
            fxtest::takeValues(*c.m);
            return c.core().lfoPhase();
        };
        const double length = 1.0 / cycles;
        const float start = phaseAt(3.3);
        EXPECT_NEAR(phaseAt(3.3 + length), start, 1e-3) << item;
        EXPECT_NEAR(std::fmod(phaseAt(3.3 + 0.25 * length) - start + 2.0f, 1.0f), 0.25, 1e-3) << item;
    }
    for (double tempo : {0.0, 1e-30, 1e30, double(HUGE_VAL), double(NAN)}) {
        Crusher c(sr, {{Decimator::kLfoSync, 1.0f}, {Decimator::kLfoRate, 1.0f}});
        c.info.setTempo(tempo);
        c.info.setSongPosition(tempo);
        Stereo s(4800);
        s.noise(1, 0.5f).run(*c.m, 256);
        EXPECT_TRUE(s.clean()) << tempo;
        EXPECT_TRUE(std::isfinite(c.core().lfoPhase())) << tempo;
    }
}

// A tempo change tells the observers the synced LFO Rate again (its rate in Hz moved); unsynced
// it tells them nothing.
TEST(Decimator, TempoChangeNotifiesTheSyncedRate) {
    struct RateWatch : kxObserver {
        int told = 0;
        float value = -1.0f;
        void notify(kxDSP*, int event, int index, float v, const void*, int) override {
            if (event == kxEventParameter && index == Decimator::kLfoRate)
                ++told, value = v;
        }
    };
    for (bool synced : {true, false}) {
        Crusher c(48000.0f, {{Decimator::kLfoSync, synced ? 1.0f : 0.0f}, {Decimator::kLfoRate, 0.4f}});
        fxtest::takeValues(*c.m);
        RateWatch watch;
        c.m->ensureObserverChain()->addObserver(&watch);
        c.info.setTempo(90.0);
        c.m->hostInfoChanged(0x20, 0.0);
        c.m->ensureObserverChain()->removeObserver(&watch);
        EXPECT_EQ(watch.told, synced ? 1 : 0);
        if (synced) {
            EXPECT_FLOAT_EQ(watch.value, 0.4f);
        }
    }
}

namespace {

// The plain path (Anti-Alias off) computed sample by sample in the straightforward form, its DC
// follower in double precision, with the LFO and envelope depths at 0 (the LFO still draws its
// random values at each turn). Controls are normalised values, as the core's setters take them.
struct PlainReference {
    float bits = 1.0f, clip = 0.0f, rectify = 0.0f, noise = 0.0f, rate = 1.0f, mix = 1.0f, bias = 0.5f;
};

class PlainDecimator {
public:
    PlainDecimator(float sr, uint32_t seed) : sr_(sr), random_(seed) {
        const ZxEffectSetup setup{sr, ZxEffect::kSmoothingRate / sr, 256};
        smoothing_ = setup.smoothingCoef;
        interval_ = std::max(1, int(0.00073f * sr));
        maxPeriod_ = std::max(1.0f, sr / 440.0f);
        dcCoef_ = 100.0f / sr;
        lfo_.setRate(ControlLfo::freeRate(1.0f, sr), interval_, false);
    }
    void set(const PlainReference& c, bool atOnce) {
        levels_ = std::exp(15.942f * c.bits * c.bits);
        step_ = levels_ >= 4.0f ? 1.0f / levels_ : 0.25f;
        driveT_ = std::exp(4.605f * c.clip);
        rectifyT_ = (c.rectify * c.rectify - c.rectify) * 0.66667f + c.rectify;
        noise_ = c.noise * c.noise;
        logPeriod_ = std::log(sr_ / 500.0f) - 4.60517f * c.rate;
        mixT_ = c.mix;
        bias_ = kxParameterTypeSquared("%.2f", "lsb", 0.001f, 0.5f).toPlain(c.bias) + 100.0f;
        if (atOnce) {
            period_ = std::clamp(std::exp(logPeriod_), 1.0f, maxPeriod_);
            mix_ = mixT_, drive_ = driveT_, rectify_ = rectifyT_;
            clip_ = drive_ > 4.0f ? 0.125f : 0.5f / drive_;
        }
    }
    void process(float* l, float* r, int n) {
        forEachGlidePiece(n, smoothing_, [&](int done, int m) { piece(l + done, r + done, m); });
        for (double& d : dc_)
            d = std::abs(d) < 1e-8 ? 0.0 : double(float(d)); // the module keeps a float between blocks
    }

private:
    void piece(float* l, float* r, int n) {
        const float dMix = glideStep(mixT_, mix_, smoothing_), dDrive = glideStep(driveT_, drive_, smoothing_);
        const float dClip = glideStep(driveT_ > 4.0f ? 0.125f : 0.5f / driveT_, clip_, smoothing_);
        const float dRectify = glideStep(rectifyT_, rectify_, smoothing_);
        const bool shaped = driveT_ > 1.01f || dDrive != 0.0f || noise_ > 0.01f;
        float* ch[2] = {l, r};
        for (int i = 0; i < n; ++i) {
            const float x[2] = {l[i], r[i]};
            if (--countdown_ <= 0) {
                countdown_ = interval_;
                lfo_.tick(ControlLfo::kSine, [this] { return random_.nextUnit(); });
                const float p = std::exp(logPeriod_);
                period_ = p >= 1.0f ? std::min(p, maxPeriod_) : 1.0f;
            }
            hold_ -= 1.0f;
            if (hold_ < 0.0f) {
                float nz[2] = {0.0f, 0.0f};
                if (shaped) {
                    nz[0] = random_.nextUnit();
                    nz[1] = nz[0] > 0.5f ? nz[0] - 0.5f : nz[0] + 0.5f;
                }
                for (int c = 0; c < 2; ++c) {
                    float v = x[c];
                    if (shaped) {
                        v = (v + (nz[c] * v - v) * noise_) * drive_;
                        v = (std::abs(v + 1.0f) - std::abs(v - 1.0f)) * clip_;
                    }
                    const float q = (float(int(std::clamp(levels_ * v + bias_, -2e9f, 2e9f))) - bias_) * step_;
                    held_[c] = q + (2.0f * std::abs(q) - q) * rectify_;
                }
                hold_ += period_;
            }
            for (int c = 0; c < 2; ++c) {
                dc_[c] += (held_[c] - dc_[c]) * double(dcCoef_);
                ch[c][i] = ((held_[c] - float(dc_[c])) - x[c]) * mix_ + x[c];
            }
            mix_ += dMix, drive_ += dDrive, clip_ += dClip, rectify_ += dRectify;
        }
    }

    float sr_, smoothing_ = 0.0f, maxPeriod_ = 1.0f, dcCoef_ = 0.0f;
    int interval_ = 1, countdown_ = 1;
    float levels_ = 1.0f, step_ = 0.25f, driveT_ = 1.0f, drive_ = 1.0f, clip_ = 0.5f, rectifyT_ = 0.0f,
          rectify_ = 0.0f, noise_ = 0.0f, logPeriod_ = 0.0f, period_ = 1.0f, mixT_ = 1.0f, mix_ = 1.0f,
          bias_ = 100.5f, hold_ = 0.5f;
    float held_[2] = {};
    double dc_[2] = {};
    ControlLfo lfo_;
    platform::RandomStream random_;
};

void applyPlain(DecimatorCore& core, const PlainReference& c) {
    core.setBitDepth(c.bits);
    core.setClip(c.clip);
    core.setRectify(c.rectify);
    core.setNoise(c.noise);
    core.setSampleRate(c.rate);
    core.setMix(c.mix);
    core.setDcBias(kxParameterTypeSquared("%.2f", "lsb", 0.001f, 0.5f).toPlain(c.bias));
}

} // namespace

// The plain path (quantised in runs, the DC follower eight frames per step) gives the
// sample-by-sample result within -100 dB of the signal: the held rate at the full rate and
// below it, shaped (clip, noise) or not, with Mix, Clip and Rectify gliding to new values
// between blocks of several lengths, the held rate leaving the full rate at a control tick
// within a block and coming back to it; and a quiet input whose held values carry a DC bias about
// half their level, so that the DC follower's state outweighs what is left after it. The base
// build of the vector paths gives the same samples as the VEX-encoded one.
TEST(Decimator, PlainPathMatchesTheSampleBySampleForm) {
    const struct {
        PlainReference from, to;
        float level = 0.8f;
    } cases[] = {
        {{}, {.mix = 0.3f}},
        {{.bits = 0.6f}, {.bits = 0.6f, .rectify = 0.7f, .mix = 0.8f}},
        {{.bits = 0.5f, .rate = 0.4f}, {.bits = 0.5f, .rectify = 0.4f, .rate = 0.4f}},
        {{.bits = 0.7f, .clip = 0.5f, .noise = 0.6f}, {.bits = 0.7f, .clip = 0.2f, .noise = 0.6f, .mix = 0.5f}},
        {{.bits = 0.45f, .rate = 0.8f, .bias = 0.1f}, {.bits = 0.45f, .clip = 0.3f, .rate = 0.8f, .bias = 0.1f}},
        {{.bits = 0.5f, .bias = 1.0f}, {.bits = 0.5f, .mix = 0.7f, .bias = 1.0f}, 0.02f},
        {{.bits = 0.6f}, {.bits = 0.6f, .rate = 0.7f}},
        {{.bits = 0.6f, .rate = 0.7f}, {.bits = 0.6f}},
    };
    for (float sr : {44100.0f, 96000.0f})
        for (int block : {1, 17, 256, 1536})
            for (size_t k = 0; k < std::size(cases); ++k) {
                // The core as the processor picks its encoding, and the base build.
                std::unique_ptr<DecimatorCore> cores[2];
                for (int e = 0; e < 2; ++e) {
                    platform::srand(77);
                    cores[e] = std::make_unique<DecimatorCore>();
                    cores[e]->setVex(e == 0);
                    cores[e]->setLfo(false, 1.0f, DecimatorCore::kSine, 0.0);
                    cores[e]->setLfoDepth(0.5f);
                    cores[e]->setEnvDepth(0.5f);
                    applyPlain(*cores[e], cases[k].from);
                    cores[e]->prepare(ZxEffectSetup{sr, ZxEffect::kSmoothingRate / sr, block});
                }
                platform::srand(77);
                PlainDecimator ref(sr, uint32_t(platform::rand()) * 2246822519u + 7u);
                ref.set(cases[k].from, true);
                Stereo in(size_t(sr / 2));
                in.noise(unsigned(k), cases[k].level);
                Stereo a[2] = {in, in}, b = in;
                double err = 0.0, level = 0.0;
                for (size_t at = 0; at < in.l.size(); at += size_t(block)) {
                    const int n = int(std::min(size_t(block), in.l.size() - at));
                    const bool moves = at >= in.l.size() / 3 && at < in.l.size() / 3 + size_t(block);
                    for (int e = 0; e < 2; ++e) {
                        if (moves)
                            applyPlain(*cores[e], cases[k].to);
                        cores[e]->process(a[e].l.data() + at, a[e].r.data() + at, a[e].l.data() + at,
                                          a[e].r.data() + at, n);
                    }
                    if (moves)
                        ref.set(cases[k].to, false);
                    ref.process(b.l.data() + at, b.r.data() + at, n);
                }
                EXPECT_TRUE(a[0].l == a[1].l && a[0].r == a[1].r) << "case " << k << " at " << sr << " block " << block;
                for (size_t i = 0; i < in.l.size(); ++i) {
                    err = std::max({err, std::abs(double(a[0].l[i]) - b.l[i]), std::abs(double(a[0].r[i]) - b.r[i])});
                    level += double(b.l[i]) * b.l[i];
                }
                const double rms = std::sqrt(level / double(in.l.size()));
                EXPECT_GT(rms, 0.01) << k;
                EXPECT_LT(20.0 * std::log10(err / rms + 1e-30), -100.0) << "case " << k << " at " << sr << " block " << block;
            }
}
