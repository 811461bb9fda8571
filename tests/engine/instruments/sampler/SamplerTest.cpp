// The sample-map instrument in a patch: pitch from key and root, loops, SFZ zones, map
// replacement and release, start delay, and the three parameters that do not sound.
#include "engine/instruments/sampler/Sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "engine/content/Sample.h"
#include "tests/engine/instruments/sampler/SamplerRig.h"
#include "tests/support/AllocCounter.h"

namespace {

using namespace lumora::test;
using Orb::Zx::Sampler;
using Orb::Zx::SamplerVoice;
using Orb::Zx::ZxSynth;

struct SamplerRig : InstrumentRig<Sampler> {
    SamplerRig(float rate = 48000.0f, int block = 256) : InstrumentRig<Sampler>("Sampler", rate, block) {
        set(module->synthBase() + ZxSynth::Cutoff, 1.0f); // open: the filter passes the tones
    }
    void load(const std::string& path) { loadContent(*this, Sampler::kContentCode, path); }
    SamplerVoice* voice() const { return static_cast<SamplerVoice*>(module->firstVoice()); }
};

// Key against root (a zone without root plays as 60), at equal and different file and host
// rates: the read step is exact and the measured pitch within a tenth of a cent.
TEST(Sampler, PitchFollowsKeyAndRoot) {
    struct Case {
        int root, key;
        float fileRate, hostRate;
        double hz;
    };
    const Case cases[] = {
        {60, 72, 48000.0f, 48000.0f, 880.0}, {60, 60, 48000.0f, 48000.0f, 440.0},
        {0, 72, 48000.0f, 48000.0f, 880.0},  {69, 57, 44100.0f, 48000.0f, 220.0},
        {60, 48, 96000.0f, 44100.0f, 220.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "root " << c.root << " key " << c.key << " file " << c.fileRate);
        SamplerRig r(c.hostRate);
        r.load(writeSineWav("pitch" + std::to_string(c.root) + ".wav", 440.0, 1.0, c.fileRate, c.root, true));
        r.noteOn(c.key, 100);
        ASSERT_NE(r.voice(), nullptr);
        EXPECT_NEAR(r.voice()->reader.step, c.hz / 440.0 * c.fileRate / c.hostRate, 1e-6);
        std::vector<float> out;
        r.render(0.1);
        r.render(1.0, &out);
        EXPECT_NEAR(cents(repeatFrequency(out, c.hostRate, c.hz), c.hz), 0.0, 0.1);
        EXPECT_GT(rms(out), 0.02);
    }
}

// A loop of whole cycles crosses its seam without a step: no sample-to-sample change larger
// than the sine's own slope allows, through many passes, and the level holds.
TEST(Sampler, LoopSeamIsSmooth) {
    SamplerRig r(48000.0f, 64);
    // 0.05 s of 440 Hz = 22 whole cycles at 48 kHz; the loop is the whole file.
    r.load(writeSineWav("seam.wav", 440.0, 0.05, 48000.0f, 60, true, 0.5f));
    r.noteOn(67, 100); // a fifth up: the seam falls between frames
    std::vector<float> out;
    r.render(0.1);
    r.render(1.0, &out);
    double maxStep = 0.0;
    for (size_t i = 1; i < out.size(); ++i)
        maxStep = std::max(maxStep, double(std::fabs(out[i] - out[i - 1])));
    const double slope = 2.0 * M_PI * 440.0 * std::exp2(7.0 / 12.0) / 48000.0 * peak(out);
    EXPECT_LT(maxStep, slope * 1.02) << "a click at the seam";
    EXPECT_NEAR(toDb(rms(out.data(), 24000) / rms(out.data() + 24000, 24000)), 0.0, 0.05);
}

// An SFZ map: the zone by key and velocity plays, with its own root.
TEST(Sampler, SfzMapPlaysTheZoneOfKeyAndVelocity) {
    writeSineWav("low.wav", 220.0, 0.5, 48000.0f, 60, true);
    writeSineWav("soft.wav", 330.0, 0.5, 48000.0f, 60, true);
    writeSineWav("loud.wav", 495.0, 0.5, 48000.0f, 60, true);
    const std::string prefix = "sampler_" + std::to_string(::getpid()) + "_";
    const std::string map = writeText("map.sfz", "<region> sample=" + prefix + "low.wav lokey=0 hikey=59 pitch_keycenter=48\n"
                                                 "<region> sample=" + prefix + "soft.wav lokey=60 hikey=127 hivel=63 pitch_keycenter=60\n"
                                                 "<region> sample=" + prefix + "loud.wav lokey=60 hikey=127 lovel=64 pitch_keycenter=60\n");
    struct Case {
        int key, velocity;
        double hz;
    };
    for (const Case& c : {Case{48, 100, 220.0}, Case{60, 40, 330.0}, Case{60, 100, 495.0}, Case{72, 30, 660.0}}) {
        SCOPED_TRACE(::testing::Message() << "key " << c.key << " velocity " << c.velocity);
        SamplerRig r;
        r.load(map);
        r.noteOn(c.key, c.velocity);
        std::vector<float> out;
        r.render(0.05);
        r.render(0.4, &out);
        EXPECT_NEAR(cents(repeatFrequency(out, 48000.0, c.hz), c.hz), 0.0, 1.0);
    }
}

// A replaced map keeps its voice and is handed over in the first block after that voice ended,
// never before; two replacements leave one per block, in order. The store frees them later.
TEST(Sampler, ReplacedMapWaitsForItsVoices) {
    SamplerRig r(48000.0f, 256);
    const std::string a = writeSineWav("a.wav", 440.0, 0.1, 48000.0f, 60, false);
    r.load(a);
    auto* first = r.module->sampleMap();
    r.noteOn(60, 100);
    r.load(writeSineWav("b.wav", 330.0, 1.0, 48000.0f, 60, true));
    ASSERT_NE(r.module->sampleMap(), first);
    bool ended = false;
    for (int block = 0; block < 100; ++block) {
        const bool hadVoice = r.voice() != nullptr;
        r.rig.render(256);
        if (hadVoice) {
            EXPECT_EQ(r.module->releaseList().waiting(), first) << "handed over while its voice played, block " << block;
            continue;
        }
        EXPECT_EQ(r.module->releaseList().waiting(), nullptr) << "not handed in the first block after the voice";
        ended = true;
        break;
    }
    EXPECT_TRUE(ended) << "the one-shot voice never ended";
    // Two in a row: one per block.
    r.load(writeSineWav("c.wav", 330.0, 0.2, 48000.0f, 60, false));
    r.load(a);
    r.rig.render(64);
    EXPECT_NE(r.module->releaseList().waiting(), nullptr);
    r.rig.render(64);
    EXPECT_EQ(r.module->releaseList().waiting(), nullptr);
    r.module->idle();
}

// Paths: the same one twice loads once; a failed one is tried again when given again; a failed
// load keeps the map; getData answers the store's name.
TEST(Sampler, PathsLoadOnceAndRetryAfterFailure) {
    SamplerRig r;
    const std::string good = writeSineWav("good.wav", 440.0, 0.1, 48000.0f, 60, false);
    r.load(good);
    auto* map = r.module->sampleMap();
    r.load(good);
    EXPECT_EQ(r.module->sampleMap(), map);
    int size = 0;
    const auto* name = static_cast<const char*>(r.module->getData(Sampler::kContentCode, &size));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name), good);
    EXPECT_EQ(size, int(good.size()) + 1);
    const std::string later = samplerTempPath("later.wav");
    std::filesystem::remove(later);
    EXPECT_FALSE(r.module->setData(Sampler::kContentCode, later.c_str(), int(later.size()) + 1));
    EXPECT_EQ(r.module->sampleMap(), map) << "a failed load keeps the map";
    writeSineWav("later.wav", 440.0, 0.1, 48000.0f, 60, false);
    EXPECT_TRUE(r.module->setData(Sampler::kContentCode, later.c_str(), int(later.size()) + 1));
    EXPECT_NE(r.module->sampleMap(), map);
    // Texts are read within their size; empty texts and other codes are refused.
    EXPECT_FALSE(r.module->setData(Sampler::kContentCode, "", 1));
    EXPECT_FALSE(r.module->setData(Sampler::kContentCode, good.c_str(), 0));
    EXPECT_FALSE(r.module->setData(Sampler::kContentCode, nullptr, 10));
    EXPECT_FALSE(r.module->setData(Sampler::kContentCode, good.c_str(), 3)) << "a truncated path";
}

// A start delay longer than a block: silence, then the sample from its first frame at the
// delayed sample; a one-shot ends while the key is held.
TEST(Sampler, StartDelayAndOneShotEnd) {
    SamplerRig r(48000.0f, 64);
    const int base = r.module->synthBase();
    r.load(writeSineWav("delay.wav", 440.0, 0.05, 48000.0f, 60, false));
    r.set(base + ZxSynth::Delay, 0.3f);
    r.noteOn(60, 100);
    ASSERT_NE(r.voice(), nullptr);
    const int delay = r.voice()->delayFrames;
    ASSERT_GT(delay, 64 * 3);
    std::vector<float> out;
    r.render(double(delay) / 48000.0 + 0.01, &out);
    ASSERT_GT(out.size(), size_t(delay) + 48);
    EXPECT_LT(peak(out.data(), size_t(delay)), 1e-6) << "sound before the delay ran out";
    EXPECT_GT(peak(out.data() + delay, 48), 1e-3) << "no sound right after the delay";
    // The sample starts at its first frame: the sine rises from zero.
    size_t first = size_t(delay);
    while (first < out.size() && std::fabs(out[first]) < 1e-4f)
        ++first;
    EXPECT_GT(out[first], 0.0f);
    r.render(0.5);
    EXPECT_EQ(r.voice(), nullptr) << "a one-shot ends when its sample has played, even while held";
}

// "Detune", "Shape" and "Sub" are kept but change no sound.
TEST(Sampler, OwnParametersDoNotSound) {
    auto play = [](float detune, float shape, float sub) {
        SamplerRig r;
        r.load(writeSineWav("quiet.wav", 440.0, 0.5, 48000.0f, 60, true));
        r.set(Sampler::kDetune, detune);
        r.set(Sampler::kShape, shape);
        r.set(Sampler::kSub, sub);
        r.noteOn(64, 90);
        std::vector<float> out;
        r.render(0.2, &out);
        return out;
    };
    const auto plain = play(0.5f, 0.0f, 0.0f);
    EXPECT_GT(rms(plain), 0.01);
    EXPECT_EQ(play(1.0f, 1.0f, 1.0f), plain);
    EXPECT_EQ(play(0.0f, 0.3f, 0.7f), plain);
}

// Playing allocates nothing, and notes outside every zone start no sound.
TEST(Sampler, PlayingAllocatesNothing) {
    SamplerRig r;
    r.load(writeSineWav("alloc.wav", 440.0, 0.5, 48000.0f, 60, true));
    r.render(0.01);
    AudioThreadScope count;
    for (int k = 40; k < 80; k += 3)
        r.noteOn(k, 100);
    r.render(0.2);
    for (int k = 40; k < 80; k += 3)
        r.noteOff(k);
    r.render(0.2);
    EXPECT_EQ(count.allocations() + count.frees(), 0u);
}

// A sample at its root key, velocity 127 and the defaults plays at its own level (within 1 dB)
// on each channel; it played 18 dB below (21 dB at velocity 100).
TEST(Sampler, PlaysAtTheSamplesOwnLevel) {
    for (float rate : {44100.0f, 48000.0f}) {
        SCOPED_TRACE(rate);
        SamplerRig r(rate);
        r.load(writeSineWav("level.wav", 440.0, 1.0, rate, 60, true, 0.5f));
        r.noteOn(60, 127);
        std::vector<float> left, right;
        r.render(0.2);
        r.render(0.5, &left, &right);
        const double own = 0.5 / std::sqrt(2.0);
        EXPECT_NEAR(toDb(rms(left) / own), 0.0, 1.0);
        EXPECT_NEAR(toDb(rms(right) / own), 0.0, 1.0);
    }
}

} // namespace
