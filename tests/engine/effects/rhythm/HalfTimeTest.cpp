#include "engine/effects/rhythm/HalfTime.h"

#include "tests/engine/effects/EffectHarness.h"
#include "tests/engine/effects/ParameterJump.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace Orb::Zx;
using fxtest::Stereo;

namespace {

// A slow-down at 48 kHz and 120 BPM whose song position advances with every block.
struct Rig {
    fxtest::StreamAt info;
    fxtest::Created m;
    double start;
    long done = 0;
    explicit Rig(std::initializer_list<std::pair<int, float>> settings, double startBeats = 0.0, float sr = 48000.0f)
        : info(sr, 256), m("HalfTime", &info), start(startBeats) {
        info.setTempo(120.0);
        info.setSongPosition(start);
        for (auto [index, value] : settings)
            m->setParameter(index, value);
        m->prepare(&info);
    }
    HalfTime& ht() { return static_cast<HalfTime&>(*m); }
    // Runs s in place in blocks, moving the song position before each block; flags gives each
    // block's input status and collects the output status of the last.
    void run(Stereo& s, int block, unsigned* flags = nullptr) {
        for (size_t i = 0; i < s.l.size(); i += size_t(block)) {
            const int n = int(std::min(size_t(block), s.l.size() - i));
            info.setSongPosition(start + double(done) * info.getBeatsPerSample());
            float* ch[2] = {s.l.data() + i, s.r.data() + i};
            const float* in[2] = {s.l.data() + i, s.r.data() + i};
            unsigned status = flags ? *flags & orbPlugin::kStatusInputSilent : 0;
            m->process(in, ch, n, &status, 0);
            if (flags)
                *flags = status;
            done += n;
        }
    }
};

float item(int index, int count) { return float(index) / float(count - 1); }
const float kOneBar = item(11, 15);

// Frequency from the rising zero crossings of x[from, from + n).
double frequencyOf(const std::vector<float>& x, size_t from, size_t n, double sr) {
    long first = -1, last = -1, count = 0;
    for (size_t i = from + 1; i < from + n; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            if (first < 0)
                first = long(i);
            last = long(i);
            ++count;
        }
    return count > 1 ? double(count - 1) * sr / double(last - first) : 0.0;
}

} // namespace

// Off by default, the output is the input: silent input gives silent output at once.
TEST(HalfTime, Contract) {
    fxtest::checkEffectContract("HalfTime", 0.0f);
}

// On, the tail lasts while a head can still reach sound in the ring: after a burst it ends about
// one loop (and the filters' settling) later, every output sample before it finite and the last
// ones zero; with the heads held at the far end of the ring (the transport standing) it lasts
// the whole ring.
TEST(HalfTime, TailEndsWhenTheHeadsReachOnlySilence) {
    const struct {
        float loop;
        double position; // beats at the start
        double longestSeconds;
    } cases[] = {{item(6, 15), 0.0, 0.5 + 0.3}, {kOneBar, 1.0, 2.0 + 0.3}, {item(2, 15), 0.3, 0.1875 + 0.3}};
    for (const auto& c : cases)
        for (int block : {64, 1024}) {
            Rig rig({{HalfTime::kOn, 1.0f}, {HalfTime::kLoopLength, c.loop}}, c.position);
            Stereo burst(48000);
            burst.noise(7, 0.5f);
            rig.run(burst, block);
            long ran = 0;
            for (unsigned status = 0; !(status & orbPlugin::kStatusOutputSilent) && ran < 48000L * 20; ran += block) {
                Stereo quiet{size_t(block)};
                status = orbPlugin::kStatusInputSilent;
                rig.run(quiet, block, &status);
                ASSERT_TRUE(quiet.clean());
                if (ran > long(c.longestSeconds * 48000.0) - 2 * block) {
                    ASSERT_EQ(lumora::test::peak(quiet.l), 0.0f) << ran;
                }
            }
            EXPECT_LT(ran, long(c.longestSeconds * 48000.0) + block) << c.loop << " block " << block;
            EXPECT_GT(ran, 0) << c.loop << " block " << block;
        }
    // The transport standing, the head stays on its way back into the ring: the tail may last
    // the whole ring but ends.
    Rig standing({{HalfTime::kOn, 1.0f}});
    Stereo burst(48000);
    burst.noise(8, 0.5f);
    standing.run(burst, 512);
    EXPECT_LE(fxtest::framesUntilSilent(*standing.m, 512, 48000L * 20), long(14.9 * 48000.0) + 512);
}

// The band edges stay below Nyquist at every rate: an 18.7 kHz high-pass (and low-pass) turned
// to while a tone near the top plays at 22.05 kHz peaked at 31 from a 0.5 input. Now the change
// passes with at most the coefficient fade's brief overshoot, and the steady output stays below
// the input's level.
TEST(HalfTime, BandEdgesStayBelowNyquistAtEveryRate) {
    const float hp187 = float(std::log(18700.0 / 20.0) / std::log(1000.0));
    for (float sr : {22050.0f, 44100.0f, 48000.0f, 96000.0f})
        for (float band : {0.0f, 1.0f})
            for (bool noise : {false, true}) {
                Rig rig({{HalfTime::kOn, 1.0f}, {HalfTime::kBand, band}}, 0.0, sr);
                rig.m->setParameter(HalfTime::kHpf, hp187);
                rig.m->setParameter(HalfTime::kLpf, hp187);
                Stereo s = fxtest::tone(0.45 * sr, 0.5f, sr, size_t(sr));
                if (noise)
                    s.noise(3, 0.5f);
                rig.run(s, 256);
                SCOPED_TRACE(testing::Message() << sr << " Hz, band " << band << (noise ? ", noise" : ", tone"));
                EXPECT_TRUE(s.clean());
                EXPECT_LT(lumora::test::peak(s.l), 2.0);
                const size_t settled = size_t(sr / 5);
                EXPECT_LT(lumora::test::peak(s.l.data() + settled, s.l.size() - settled), 0.5);
                EXPECT_LT(lumora::test::peak(s.r.data() + settled, s.r.size() - settled), 0.5);
            }
}

// Each mode replays a 1 kHz sine slower (0.75, 0.5, 0.25 of its speed) at unit level with Mix
// 100 % and no band.
TEST(HalfTime, ModesReplaySlowerAtUnitLevel) {
    const struct {
        int mode;
        double hz;
    } cases[] = {{0, 750.0}, {1, 500.0}, {2, 250.0}};
    for (const auto& c : cases) {
        Rig rig({{HalfTime::kOn, 1.0f}, {HalfTime::kMode, item(c.mode, 3)}, {HalfTime::kLoopLength, kOneBar}});
        Stereo s = fxtest::tone(1000.0, 0.5f, 48000.0f, 96000 * 2);
        rig.run(s, 256);
        // The middle of the second loop (the bar from 96 000 on), clear of the head cross-fade.
        const size_t from = 96000 + 24000, n = 48000;
        EXPECT_NEAR(frequencyOf(s.l, from, n, 48000.0), c.hz, 1.0) << c.mode;
        EXPECT_NEAR(lumora::test::rms(s.l.data() + from, n), 0.5 / std::sqrt(2.0), 0.02) << c.mode;
        EXPECT_NEAR(frequencyOf(s.r, from, n, 48000.0), c.hz, 1.0) << c.mode;
    }
}

// The head restarts on the song's loop boundaries: at any block size its offset is read step x
// samples since the last multiple of the loop, counted from the song position.
TEST(HalfTime, RestartsFallOnLoopBoundaries) {
    for (double startBeats : {0.0, 1.5, 3.9})
        for (int block : {1, 100, 4096 + 904}) {
            Rig rig({{HalfTime::kOn, 1.0f}, {HalfTime::kLoopLength, kOneBar}, {HalfTime::kSmooth, 0.0f}}, startBeats);
            const long loop = 96000, first = long(std::lround((4.0 - startBeats) * 24000.0));
            Stereo s{size_t(block)};
            for (int b = 0; b < 250000 / block; ++b) {
                s.noise(unsigned(b), 0.3f);
                rig.run(s, block);
                const long n = rig.done;
                const long since = n < first ? n : (n - first) % loop;
                ASSERT_FLOAT_EQ(rig.ht().headA(), 0.5f * float(since)) << startBeats << " block " << block << " at " << n;
            }
        }
}

// Off passes the input untouched; on, the ring records all the time; the heads stay inside the
// ring with the transport standing still.
TEST(HalfTime, OffPassesTheInputAndAStoppedTransportStaysInTheRing) {
    {
        Rig rig({});
        Stereo in(48000);
        in.noise(4, 0.7f);
        Stereo out = in;
        rig.run(out, 333);
        EXPECT_EQ(std::memcmp(in.l.data(), out.l.data(), in.l.size() * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(in.r.data(), out.r.data(), in.r.size() * sizeof(float)), 0);
    }
    {
        // Ten minutes with the song position fixed and the longest loop at the slowest mode.
        Rig rig({{HalfTime::kOn, 1.0f}, {HalfTime::kLoopLength, 1.0f}, {HalfTime::kMode, 1.0f}}, 2.5, 22050.0f);
        Stereo s(4096);
        for (long n = 0; n < 22050L * 600; n += 4096) {
            s.noise(unsigned(n), 0.5f);
            float* ch[2] = {s.l.data(), s.r.data()};
            const float* in[2] = {s.l.data(), s.r.data()};
            unsigned status = 0;
            rig.m->process(in, ch, 4096, &status, 0);
            ASSERT_LE(rig.ht().headA(), float(rig.ht().ringLength()));
        }
        EXPECT_TRUE(s.clean());
    }
}

// Tempos of 0, tiny, huge or not finite keep the last valid tempo; below 50 BPM the beats count
// double.
TEST(HalfTime, HostileTemposKeepTheLastValidOne) {
    for (double tempo : {0.0, 1e-30, 1e30, double(INFINITY), double(NAN)}) {
        Rig rig({{HalfTime::kOn, 1.0f}});
        rig.info.setTempo(tempo);
        rig.info.setBarLength(0.0);
        Stereo s(20000);
        s.noise(1, 0.5f);
        rig.run(s, 512);
        EXPECT_TRUE(s.clean()) << tempo;
        EXPECT_DOUBLE_EQ(rig.ht().samplesPerBeat(), 24000.0) << tempo;
    }
    Rig slow({});
    slow.info.setTempo(30.0);
    fxtest::takeValues(*slow.m);
    EXPECT_DOUBLE_EQ(slow.ht().samplesPerBeat(), 60.0 * 48000.0 / 60.0);
}

// The filter types show "Off" only at their open end.
TEST(HalfTime, FilterTypesShowOffAtTheirOpenEnd) {
    const struct {
        int index;
        float x;
        bool off;
    } cases[] = {{HalfTime::kHpf, 0.0f, true}, {HalfTime::kHpf, 1e-6f, false}, {HalfTime::kHpf, 1.0f, false},
                 {HalfTime::kLpf, 1.0f, true}, {HalfTime::kLpf, 0.999f, false}, {HalfTime::kLpf, 0.0f, false}};
    for (const auto& c : cases) {
        char text[32] = {}, unit[32] = {};
        HalfTime::kParameters[c.index].type->toText(text, sizeof text, c.x);
        HalfTime::kParameters[c.index].type->getUnit(unit, sizeof unit, c.x);
        EXPECT_EQ(std::strcmp(text, "Off") == 0, c.off) << c.index << " " << c.x << " " << text;
        EXPECT_EQ(unit[0] == '\0', c.off) << c.index << " " << c.x;
    }
}

// Band off with HPF set lets the dry signal below it through at the wet gain (half level at Mix
// 100 %) while the replay above it stays; Band on keeps the replay's band alone.
TEST(HalfTime, HighPassLetsTheDryLowsPassUnlessBandIsOn) {
    const float hpf = float(std::log(1000.0 / 20.0) / std::log(1000.0));
    for (float band : {0.0f, 1.0f}) {
        Rig rig({{HalfTime::kOn, 1.0f}, {HalfTime::kLoopLength, kOneBar}, {HalfTime::kHpf, hpf}, {HalfTime::kBand, band}});
        Stereo s = fxtest::tone(100.0, 0.5f, 48000.0f, 96000 * 2);
        rig.run(s, 256);
        const size_t from = 96000 + 24000, n = 48000;
        const double level = lumora::test::rms(s.l.data() + from, n) / (0.5 / std::sqrt(2.0));
        if (band > 0.5f) {
            EXPECT_LT(level, 0.02);
        } else {
            EXPECT_NEAR(level, 0.5, 0.03);
            EXPECT_NEAR(frequencyOf(s.l, from, n, 48000.0), 100.0, 0.5);
        }
    }
}

// A band edge jumped across its range glides there: a cross-fade of the sections' coefficients
// from one end's design to the other's clicked.
TEST(HalfTime, BandEdgesJumpWithoutClicks) {
    for (const int index : {int(HalfTime::kHpf), int(HalfTime::kLpf)})
        for (const float from : {0.0f, 1.0f}) {
            SCOPED_TRACE(index);
            SCOPED_TRACE(from);
            Rig rig({{HalfTime::kOn, 1.0f}, {index, from}});
            const fxtest::JumpSteps steps = fxtest::jumpSteps(*rig.m, 48000.0f, index, 1.0f - from);
            EXPECT_LT(steps.after, 2.0 * steps.steady) << "steady step " << steps.steady;
        }
}
