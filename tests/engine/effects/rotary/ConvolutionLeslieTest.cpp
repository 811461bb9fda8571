#include "engine/effects/rotary/ConvolutionLeslie.h"

#include "engine/content/ContentFolder.h"
#include "engine/content/Sample.h"
#include "engine/content/WavFileWriter.h"
#include "platform/Random.h"
#include "tests/engine/effects/EffectHarness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>

using namespace Orb::Zx;
using fxtest::Stereo;

namespace {

// Points the content folder elsewhere for a scope.
struct FolderScope {
    explicit FolderScope(const std::string& folder) { setContentFolder(folder); }
    ~FolderScope() { setContentFolder(""); }
};

// A convolution speaker in a patch, loading from the content folder.
struct Rig {
    fxtest::StreamAt info;
    ZxContent content;
    ZxVoiceManager voices;
    ZxStreamManager streams;
    std::unique_ptr<ZxPatch> patch;
    ZxPartEntry entry;
    std::unique_ptr<kxDSP> module;

    explicit Rig(float sr = 44100.0f) : info(sr, 256) {
        streams.configure(256, 2, 2);
        patch = std::make_unique<ZxPatch>(nullptr, &info, &content, &voices, &streams);
        module.reset(createModule(&entry, "ConvolutionLeslie", patch.get(), &info));
    }
    ConvolutionLeslie& leslie() { return static_cast<ConvolutionLeslie&>(*module); }
    void set(float speed) {
        module->setParameter(ConvolutionLeslie::kSpeed, speed);
        fxtest::takeValues(*module);
    }
    // The responses the module uses, as the store holds them.
    LeslieResponse response() {
        ZxContentItem* item = content.load(contentPath(ConvolutionLeslie::kResponseFile).c_str());
        const LeslieResponse r = leslieResponseOf(item);
        releaseContentItem(item);
        return r;
    }
};

// The added signal: output minus input.
std::vector<float> wet(const std::vector<float>& out, const std::vector<float>& in) {
    std::vector<float> w(out.size());
    for (size_t i = 0; i < out.size(); ++i)
        w[i] = out[i] - in[i];
    return w;
}

double db(double x) { return 20.0 * std::log10(x); }

} // namespace

TEST(ConvolutionLeslie, Contract) {
    fxtest::checkEffectContract("ConvolutionLeslie");
}

// At Speed 0 the rotor stands: the added signal is the input's mono sum x 0.1 plus the noise term,
// convolved with one angle's response, the response's second value meeting the newest input and
// its first the oldest. The oracle replays the noise from the same seed.
TEST(ConvolutionLeslie, SpeedZeroConvolvesWithOneResponse) {
    Rig rig;
    ASSERT_TRUE(rig.leslie().hasResponse()) << "the build makes " << ConvolutionLeslie::kResponseFile;
    const LeslieResponse r = rig.response();
    ASSERT_GT(r.length, 32);
    ASSERT_GT(r.angles, 32);
    rig.set(0.0f);
    const float position = rig.leslie().core().position();
    EXPECT_EQ(position, 0.0f);

    Stereo in(4000);
    in.noise(11, 0.5f);
    Stereo out = in;
    platform::srand(1234);
    out.run(*rig.module, 37);
    EXPECT_EQ(rig.leslie().core().position(), position);

    platform::RandomStream noise(1234);
    std::vector<double> x(in.l.size());
    for (size_t t = 0; t < x.size(); ++t)
        x[t] = 0.1 * (double(in.l[t]) + double(in.r[t])) + double(ConvolutionLeslieCore::kNoiseScale) * double(noise.next());
    const std::vector<float> added = wet(out.l, in.l);
    double worst = 0.0, level = 0.0;
    for (size_t t = 0; t < x.size(); ++t) {
        double y = 0.0;
        for (int d = 0; d < r.length && size_t(d) <= t; ++d)
            y += double(r.data[(d + 1) % r.length]) * x[t - size_t(d)];
        worst = std::max(worst, std::abs(y - double(added[t])));
        level = std::max(level, std::abs(y));
        EXPECT_NEAR(out.l[t] - in.l[t], out.r[t] - in.r[t], 1e-6f);
    }
    EXPECT_GT(level, 0.05);
    EXPECT_LT(worst, 2e-5 * level) << "largest difference to the direct convolution";
}

// The core on responses of every shape, with the rotor turning, against the per-sample direct
// form in double precision: the angle of each frame stepped as the core steps it (the float
// position, wrapped into the angles), its response's second value meeting the newest input and
// its first the oldest, the noise term replayed from the same seed. Blocks of every size, some
// longer than the core's pieces, stay within -100 dB of that sum.
TEST(ConvolutionLeslie, TurningRotorMatchesTheDirectConvolution) {
    struct Case {
        int length, angles;
        float speed;
    };
    const Case cases[] = {{1, 3, 0.6f}, {7, 5, 1.0f}, {128, 256, 0.5f}, {128, 256, 1.0f}, {1024, 4, 0.9f}};
    const int blocks[] = {1, 17, 256, 300, 1536};
    const double sr = 44100.0;
    for (const Case& c : cases) {
        std::mt19937 rng(uint32_t(c.length * 31 + c.angles));
        std::uniform_real_distribution<float> d(-0.2f, 0.2f);
        std::vector<float> data(size_t(c.length) * size_t(c.angles));
        for (float& v : data)
            v = d(rng);
        for (int block : blocks) {
            SCOPED_TRACE(testing::Message() << "L " << c.length << " P " << c.angles << " block " << block);
            ConvolutionLeslieCore core;
            core.setResponse({data.data(), c.length, c.angles});
            core.prepare({.sampleRate = float(sr), .maxBlockSize = block});
            core.setSpeed(c.speed);
            Stereo in(6000);
            in.noise(uint32_t(block), 0.5f);
            Stereo out = in;
            platform::srand(77);
            for (size_t at = 0; at < in.l.size(); at += size_t(block)) {
                const int n = int(std::min(size_t(block), in.l.size() - at));
                core.process(in.l.data() + at, in.r.data() + at, out.l.data() + at, out.r.data() + at, n);
            }

            platform::RandomStream noise(77);
            std::vector<double> x;
            float position = 0.0f;
            double worst = 0.0, power = 0.0;
            for (size_t t = 0; t < in.l.size(); ++t) {
                x.push_back(0.1 * (double(in.l[t]) + double(in.r[t])) +
                            double(ConvolutionLeslieCore::kNoiseScale) * double(noise.next()));
                position += core.increment();
                if (position >= float(c.angles))
                    position = float(std::fmod(double(position), double(c.angles)));
                const float* r = data.data() + size_t(std::min(int(position), c.angles - 1)) * size_t(c.length);
                double y = 0.0;
                for (int k = 0; k < c.length && size_t(k) <= t; ++k)
                    y += double(r[(k + 1) % c.length]) * x[t - size_t(k)];
                worst = std::max({worst, std::abs(y - double(out.l[t] - in.l[t])), std::abs(y - double(out.r[t] - in.r[t]))});
                power += y * y;
            }
            EXPECT_NEAR(core.position(), position, 1e-6f);
            const double rms = std::sqrt(power / double(in.l.size()));
            EXPECT_GT(rms, 1e-3);
            EXPECT_LT(db(worst / rms), -100.0) << "largest difference to the direct convolution";
        }
    }
}

// Speed 1 passes 10 (P + 1) angles per second: about ten turns. The horn's amplitude modulation
// of a tone repeats at that rate; prepare at a new rate keeps the turns per second.
TEST(ConvolutionLeslie, SpeedOneTurnsAboutTenTimesASecond) {
    for (float sr : {44100.0f, 96000.0f}) {
        SCOPED_TRACE(sr);
        Rig rig(sr);
        ASSERT_TRUE(rig.leslie().hasResponse());
        const int angles = rig.response().angles;
        rig.set(1.0f);
        EXPECT_NEAR(rig.leslie().core().increment(), 10.0f * float(angles + 1) / sr, 1e-7f);
        fxtest::StreamAt other(sr == 44100.0f ? 48000.0f : 22050.0f, 256);
        rig.module->prepare(&other);
        EXPECT_NEAR(rig.leslie().core().increment() * other.getSampleRate(), 10.0f * float(angles + 1), 1e-3f);
        rig.module->prepare(&rig.info);

        const size_t n = size_t(sr) * 2;
        Stereo in = fxtest::tone(2000.0, 0.5f, sr, n);
        Stereo out = in;
        out.run(*rig.module, 256);
        // Envelope of the added signal in 1 ms steps, then the strongest period between 50 and
        // 200 ms by autocorrelation.
        const std::vector<float> added = wet(out.l, in.l);
        const size_t step = size_t(sr / 1000.0f);
        std::vector<double> env;
        for (size_t i = size_t(sr / 2); i + step <= n; i += step)
            env.push_back(lumora::test::rms(added.data() + i, step));
        double mean = 0.0;
        for (double v : env)
            mean += v / double(env.size());
        int best = 0;
        double bestScore = -1e300;
        for (int lag = 50; lag <= 200; ++lag) {
            double s = 0.0;
            for (size_t i = 0; i + size_t(lag) < env.size(); ++i)
                s += (env[i] - mean) * (env[i + size_t(lag)] - mean);
            if (s > bestScore)
                bestScore = s, best = lag;
        }
        const double turnsPerSecond = 1000.0 / best;
        EXPECT_NEAR(turnsPerSecond, 10.0 * (angles + 1) / angles, 0.2);
    }
}

// The shipped responses: a tone on both channels comes back about 6 dB below the dry signal,
// and silent input that is still processed carries the noise term far below hearing (it hissed at
// -39 dB RMS when the term reached 0.033).
TEST(ConvolutionLeslie, WetLevelAndNoiseFloor) {
    Rig rig;
    ASSERT_TRUE(rig.leslie().hasResponse());
    rig.set(0.5f);
    const float sr = 44100.0f;
    for (double hz : {300.0, 1000.0, 3000.0}) {
        SCOPED_TRACE(hz);
        Stereo in = fxtest::tone(hz, 0.5f, sr, size_t(sr));
        Stereo out = in;
        out.run(*rig.module, 256);
        const std::vector<float> added = wet(out.l, in.l);
        const double relative = db(lumora::test::rms(added) / lumora::test::rms(in.l));
        EXPECT_GT(relative, -14.0);
        EXPECT_LT(relative, -1.0);
    }
    Stereo quiet(static_cast<size_t>(sr));
    quiet.run(*rig.module, 256);
    // The output starts with the tone's tail; from 0.1 s on only the noise term remains.
    const size_t from = size_t(sr / 10);
    double mean = 0.0;
    for (size_t i = from; i < quiet.l.size(); ++i)
        mean += double(quiet.l[i]) / double(quiet.l.size() - from);
    EXPECT_LT(std::abs(mean), 1e-7);
    for (const std::vector<float>* ch : {&quiet.l, &quiet.r}) {
        EXPECT_LT(db(lumora::test::rms(ch->data() + from, ch->size() - from)), -120.0);
        EXPECT_LT(db(lumora::test::peak(ch->data() + from, ch->size() - from)), -110.0);
    }
    EXPECT_TRUE(quiet.clean(1.0f));
}

// With flagged-silent input the module runs its 0.2 s tail, then skips blocks while the rotor
// turns on: the position advances by frames x increment, wrapped into the angles.
TEST(ConvolutionLeslie, SilentBlocksAreSkippedWhileTheRotorTurns) {
    Rig rig(48000.0f);
    ASSERT_TRUE(rig.leslie().hasResponse());
    rig.set(0.8f);
    Stereo(4800).noise(2, 0.5f).run(*rig.module, 256);
    EXPECT_EQ(fxtest::framesUntilSilent(*rig.module, 256, 48000), long(48000 * 0.2f) / 256 * 256 + 256);
    const int angles = rig.response().angles;
    const double before = rig.leslie().core().position(), increment = rig.leslie().core().increment();
    const long skipped = fxtest::framesUntilSilent(*rig.module, 1000, 100000);
    EXPECT_EQ(skipped, 0);
    const double expected = std::fmod(before + 1000.0 * increment, double(angles));
    EXPECT_NEAR(rig.leslie().core().position(), expected, 1e-3);
}

// A response file the module cannot use counts as missing: the module adds nothing at all and
// holds no reference on the file.
TEST(ConvolutionLeslie, UnusableFilesCountAsMissing) {
    struct Case {
        const char* name;
        int channels, depth, frames, loop;
    };
    const Case cases[] = {
        {"usable", 1, Sample::kDepthFloat, 512, 64},  {"no loop", 1, Sample::kDepthFloat, 512, 0},
        {"loop over 1024", 1, Sample::kDepthFloat, 2048, 1025}, {"16-bit data", 1, Sample::kDepth16, 512, 64},
        {"stereo", 2, Sample::kDepthFloat, 512, 64},  {"missing", 0, 0, 0, 0},
        {"not audio", -1, 0, 0, 0},
    };
    const std::filesystem::path root = std::filesystem::path(testing::TempDir()) / "leslie-files";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path folder = root / std::to_string(&c - cases);
        std::filesystem::create_directories(folder / "tonewheels");
        const std::string file = (folder / ConvolutionLeslie::kResponseFile).string();
        std::filesystem::remove(file);
        if (c.channels > 0) {
            Sample s("test", nullptr, 0, nullptr);
            s.channels = c.channels;
            s.depth = int8_t(c.depth);
            s.fileDepth = int8_t(c.depth == Sample::kDepthFloat ? 48 : c.depth);
            s.frames = c.frames;
            s.size = uint32_t(c.frames * c.channels * c.depth / 8);
            s.data = new uint8_t[s.size];
            if (c.depth == Sample::kDepthFloat)
                for (uint32_t i = 0; i < s.size / 4; ++i)
                    reinterpret_cast<float*>(s.data)[i] = i % 7 == 0 ? 1.0f : 0.0f;
            else
                std::memset(s.data, 0x11, s.size);
            s.loopEnd = s.loopLength = c.loop;
            ASSERT_TRUE(writeSampleAsWav(&s, file.c_str(), false));
        } else if (c.channels < 0) {
            FILE* f = std::fopen(file.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fputs("not a wave file", f);
            std::fclose(f);
        }
        FolderScope scope(folder.string());
        Rig rig;
        const bool usable = std::string(c.name) == "usable";
        EXPECT_EQ(rig.leslie().hasResponse(), usable);
        Stereo in(2048);
        in.noise(4, 0.5f);
        Stereo out = in;
        out.run(*rig.module, 256);
        if (usable) {
            EXPECT_NE(out.l, in.l);
            continue;
        }
        EXPECT_EQ(out.l, in.l);
        EXPECT_EQ(out.r, in.r);
        rig.module.reset();
        rig.content.collectGarbage();
        rig.content.collectGarbage();
        for (ZxContentItem* item = rig.content.items(); item; item = item->next)
            EXPECT_LE(item->refCount, 0) << item->name;
    }
}

// The layout check itself, on samples no reader makes: frames or data short of one response.
TEST(ConvolutionLeslie, LayoutCheckRefusesShortData) {
    auto sample = [](int frames, int loop, uint32_t bytes) {
        auto s = std::make_unique<Sample>("made", new uint8_t[bytes](), bytes, nullptr);
        s->channels = 1;
        s->depth = Sample::kDepthFloat;
        s->fileDepth = 48;
        s->frames = frames;
        s->loopEnd = s->loopLength = loop;
        return s;
    };
    EXPECT_EQ(leslieResponseOf(sample(100, 32, 400).get()).angles, 3);
    EXPECT_EQ(leslieResponseOf(sample(1024, 1024, 4096).get()).length, 1024);
    EXPECT_TRUE(leslieResponseOf(sample(16, 32, 64).get()).empty());   // fewer frames than L
    EXPECT_TRUE(leslieResponseOf(sample(100, 32, 200).get()).empty()); // data shorter than frames
    EXPECT_TRUE(leslieResponseOf(sample(100, -4, 400).get()).empty());
    EXPECT_TRUE(leslieResponseOf(nullptr).empty());
}

// The responses are taken at 44.1 kHz; at every other rate they are resampled in prepare, so the
// rotor's colour stays at the same frequencies in Hz: with the rotor standing, the added tone's
// level at 250 Hz .. 4 kHz is within 1 dB of its level at 44.1 kHz (at 96 kHz the file played
// as it is moved the colour up an octave).
TEST(ConvolutionLeslie, ColourStaysInHzAtEveryRate) {
    const auto levels = [](float sr) {
        Rig rig(sr);
        rig.module->prepare(&rig.info);
        rig.set(0.0f);
        std::vector<double> out;
        for (double hz : {250.0, 500.0, 1000.0, 2000.0, 4000.0}) {
            Stereo in = fxtest::tone(hz, 0.5f, sr, size_t(sr / 10));
            Stereo s = in;
            s.run(*rig.module, 256);
            const std::vector<float> added = wet(s.l, in.l);
            const size_t from = added.size() / 2;
            out.push_back(db(lumora::test::rms(added.data() + from, added.size() - from)));
        }
        return out;
    };
    const std::vector<double> reference = levels(44100.0f);
    for (float sr : {22050.0f, 96000.0f, 192000.0f}) {
        SCOPED_TRACE(sr);
        const std::vector<double> at = levels(sr);
        for (size_t i = 0; i < at.size(); ++i)
            EXPECT_NEAR(at[i], reference[i], 1.0) << "tone " << i;
    }
}
