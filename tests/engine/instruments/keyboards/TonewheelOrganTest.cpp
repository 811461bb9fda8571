// The tonewheel data we generate (header, seams, every wheel's pitch), the reader's refusals, and
// the organ played in a patch: drawbar partials, leakage, bend rates, loading and replacing data,
// the all-notes-off, stability at the extremes, and keys that close and open without a step.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/content/ZxContent.h"
#include "engine/core/ZxEvent.h"
#include "engine/instruments/keyboards/TonewheelData.h"
#include "engine/instruments/keyboards/TonewheelOrgan.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/InstrumentRig.h"
#include "tests/support/Signal.h"
#include "tools/tonewheels/TonewheelGenerator.h"

namespace {

using namespace lumora::test;
using Orb::Zx::TonewheelLayout;
using Orb::Zx::TonewheelOrgan;
using Rig = InstrumentRig<TonewheelOrgan>;

int16_t word(const std::vector<uint8_t>& file, size_t index) {
    int16_t w = 0;
    std::memcpy(&w, file.data() + 2 * index, 2);
    return w;
}

void put32(std::vector<uint8_t>& file, size_t at, int32_t v) {
    std::memcpy(file.data() + at, &v, 4);
}

// A file of this process (parallel test runs never share one).
std::string writeFile(const std::vector<uint8_t>& bytes, const char* name) {
    const std::string path = "/tmp/lumora_" + std::to_string(getpid()) + "_" + name + ".twd";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_TRUE(f);
    if (f) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

const std::vector<uint8_t>& wheelFile() {
    static const std::vector<uint8_t> file = lumora::tonewheels::makeTonewheelData();
    return file;
}

// Written once per test process and removed at its end.
struct TemporaryFile {
    std::string path;
    ~TemporaryFile() { std::remove(path.c_str()); }
};

const std::string& wheelPath() {
    static const TemporaryFile file{writeFile(wheelFile(), "wheels")};
    return file.path;
}

bool load(Rig& r, const std::string& path) {
    return r.module->setData(TonewheelOrgan::kContent, path.c_str(), int(path.size() + 1));
}

// Only the named drawbar pulled out to its last step.
void solo(Rig& r, int drawbar) {
    for (int d = 0; d < TonewheelOrgan::kDrawbars; ++d)
        r.set(d, d == drawbar ? 1.0f : 0.0f);
}

double noteHz(int note) {
    return 440.0 * std::exp2((note - 69) / 12.0);
}

TEST(TonewheelData, GeneratedFileLoopsEveryWheelAtItsPitch) {
    const auto& file = wheelFile();
    TonewheelLayout layout;
    ASSERT_TRUE(Orb::Zx::readTonewheelLayout(file.data(), file.size(), &layout));
    EXPECT_EQ(layout.logRate, 0.0f);
    int32_t next = TonewheelLayout::kHeaderBytes / 2;
    for (int k = 0; k < TonewheelLayout::kClasses; ++k) {
        EXPECT_EQ(layout.start[k], next); // blocks follow the header back to back
        next += layout.length[k];
        const int frames = layout.length[k] / 8;
        for (int j = 0; j < TonewheelLayout::kOctaves; ++j) {
            auto at = [&](int n) { return double(word(file, size_t(layout.start[k]) + size_t(n) * 8 + size_t(j))); };
            // Whole cycles: rising zero crossings counted around the loop, its seam included.
            int cycles = 0;
            double steepest = 0.0;
            for (int n = 0; n < frames; ++n) {
                const double before = at((n + frames - 1) % frames), now = at(n);
                cycles += before < 0.0 && now >= 0.0;
                if (n > 0)
                    steepest = std::max(steepest, std::fabs(now - before));
            }
            const double hz = cycles * lumora::tonewheels::kRate / frames;
            EXPECT_NEAR(cents(hz, noteHz(24 + 12 * j + k)), 0.0, 0.1) << k << "/" << j;
            // The seam steps no further than the steepest step inside the loop.
            EXPECT_LE(std::fabs(at(0) - at(frames - 1)), steepest + 1.0) << k << "/" << j;
        }
    }
    EXPECT_EQ(size_t(next) * 2, file.size());
}

TEST(TonewheelData, UnsoundHeadersAreRefused) {
    const auto& good = wheelFile();
    const struct {
        const char* what;
        size_t at;
        int32_t value;
        bool isFloat;
    } cases[] = {
        {"rate not finite", 4, 0x7FC00000, true},
        {"rate far out", 4, 0x42C80000, true}, // 100
        {"negative start", 16, -8, false},
        {"zero length", 64 + 4 * 3, 0, false},
        {"length not a multiple of 8", 64 + 4 * 5, 8004, false},
        {"block past the end", 16 + 4 * 11, int32_t(good.size() / 2), false},
        {"start and length overflow", 16 + 4 * 2, 0x7FFFFFF8, false},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bad = good;
        put32(bad, c.at, c.value);
        TonewheelLayout layout;
        EXPECT_FALSE(Orb::Zx::readTonewheelLayout(bad.data(), bad.size(), &layout)) << c.what;
    }
    TonewheelLayout layout;
    EXPECT_FALSE(Orb::Zx::readTonewheelLayout(good.data(), TonewheelLayout::kHeaderBytes - 1, &layout));
    EXPECT_FALSE(Orb::Zx::readTonewheelLayout(good.data(), good.size() - 2, &layout)); // last block cut
}

// Key 69 with one drawbar at a time: the partial at its interval (folded into the wheels' range),
// within 1 cent of equal temperament, and every drawbar at the same level per step.
TEST(TonewheelOrgan, EachDrawbarSoundsItsPartial) {
    double levels[TonewheelOrgan::kDrawbars] = {};
    for (int d = 0; d < TonewheelOrgan::kDrawbars; ++d) {
        Rig r("TonewheelOrgan", 48000.0f, 256);
        ASSERT_TRUE(load(r, wheelPath()));
        solo(r, d);
        r.noteOn(69, 100);
        r.render(0.05);
        std::vector<float> left;
        r.render(1.0, &left);
        ASSERT_TRUE(isClean(left));
        const double expected = noteHz(69 + TonewheelOrgan::kDrawbarSemitones[d]);
        const auto spectrum = magnitudeSpectrum(left.data(), left.size());
        const double hz = peakFrequency(spectrum, 48000.0);
        EXPECT_NEAR(cents(hz, expected), 0.0, 1.0) << "drawbar " << d + 1;
        levels[d] = toneMagnitude(left.data(), left.size(), expected, 48000.0);
    }
    for (int d = 0; d < TonewheelOrgan::kDrawbars; ++d)
        EXPECT_NEAR(toDb(levels[d] / levels[2]), 0.0, 0.5) << "drawbar " << d + 1;
    std::printf("8' alone at key 69: %.1f dBFS\n", toDb(levels[2]));

    // The table is a level per step: step 8 gives 1120 for every drawbar, step 4 gives 280.
    Rig r("TonewheelOrgan", 48000.0f, 256);
    for (int d = 0; d < TonewheelOrgan::kDrawbars; ++d)
        r.set(d, 1.0f);
    r.render(0.01);
    for (int d = 0; d < TonewheelOrgan::kDrawbars; ++d)
        EXPECT_EQ(r.module->drawbarGain(d), 1120) << d;
    r.set(0, 0.5f);
    r.render(0.01);
    EXPECT_EQ(r.module->drawbarGain(0), 280);
}

// A chord's registration adds up per wheel, bounded; the all-notes-off clears keys and weights
// and keeps the leakage; leakage alone sounds every wheel at one weight.
TEST(TonewheelOrgan, WeightsLeakageAndAllNotesOff) {
    Rig r("TonewheelOrgan", 48000.0f, 256);
    ASSERT_TRUE(load(r, wheelPath()));
    r.noteOn(60);
    r.noteOn(72);
    r.render(0.01);
    // 8' alone: wheels C4 (class 0, octave 3) and C5 (octave 4).
    EXPECT_EQ(r.module->wheelWeight(0, 3), 1120);
    EXPECT_EQ(r.module->wheelWeight(0, 4), 1120);
    r.set(TonewheelOrgan::kDrawbar4, 1.0f);
    r.render(0.01);
    EXPECT_EQ(r.module->wheelWeight(0, 4), 2240); // 8' of 72 and 4' of 60 share C5
    EXPECT_EQ(r.module->wheelWeight(0, 5), 1120);
    for (int key = 0; key < 128; ++key)
        r.noteOn(key);
    for (int d = 0; d < TonewheelOrgan::kDrawbars; ++d)
        r.set(d, 1.0f);
    std::vector<float> full;
    r.render(0.2, &full);
    EXPECT_TRUE(isClean(full, 16.0f));
    for (int k = 0; k < 12; ++k)
        for (int j = 0; j < 8; ++j)
            EXPECT_LE(r.module->wheelWeight(k, j), TonewheelOrgan::kMaxWheelWeight);

    r.set(TonewheelOrgan::kLeakage, 0.1f);
    r.midi(0xB0, 123, 0);
    r.render(0.05);
    EXPECT_EQ(r.module->heldNotes().count, 0);
    EXPECT_EQ(r.module->leakage(), 1);
    for (int k = 0; k < 12; ++k)
        for (int j = 0; j < 8; ++j)
            EXPECT_EQ(r.module->wheelWeight(k, j), 0);
    std::vector<float> leak;
    r.render(1.0, &leak);
    // The lowest, a middle and the highest wheel at one level (their near-sines are alike); the
    // resampler's linear interpolation takes about 1.3 dB off the top wheel (7.9 kHz).
    const double low = toneMagnitude(leak.data(), leak.size(), noteHz(24), 48000.0);
    EXPECT_NEAR(toDb(toneMagnitude(leak.data(), leak.size(), noteHz(69), 48000.0) / low), 0.0, 0.5);
    EXPECT_NEAR(toDb(toneMagnitude(leak.data(), leak.size(), noteHz(119), 48000.0) / low), -1.3, 0.5);
    r.set(TonewheelOrgan::kLeakage, 1.0f);
    r.render(0.01);
    EXPECT_EQ(r.module->leakage(), 50);
}

bool bend(Rig& r, float wheel, float offset = 0.0f) {
    Orb::Zx::ZxTuningEvent e;
    e.wheel = wheel;
    e.tuningOffset = offset;
    uint8_t bytes[sizeof e];
    std::memcpy(bytes, &e, sizeof e);
    return r.module->handleMidi(bytes);
}

TEST(TonewheelOrgan, BendRunsTheGeneratorFasterOrDown) {
    Rig r("TonewheelOrgan", 44100.0f, 256);
    ASSERT_TRUE(load(r, wheelPath()));
    r.render(0.01);
    EXPECT_FLOAT_EQ(r.module->rate(), 1.0f);
    ASSERT_TRUE(bend(r, 1.0f));
    EXPECT_NEAR(r.module->rate(), 1.12246, 1e-5);
    ASSERT_TRUE(bend(r, -1.0f));
    EXPECT_NEAR(r.module->rate(), 0.0089090, 1e-6);
    EXPECT_FALSE(bend(r, NAN));

    ASSERT_TRUE(bend(r, 1.0f));
    r.noteOn(69);
    r.render(0.1);
    std::vector<float> left;
    r.render(1.0, &left);
    EXPECT_NEAR(cents(peakFrequency(magnitudeSpectrum(left.data(), left.size()), 44100.0), 440.0), 200.0, 1.0);
}

// Loading: a missing or unsound file answers false and the playing data stays; prepare renews the
// data's rate for the new stream rate; a replaced file is let go once a block has read the new one.
TEST(TonewheelOrgan, LoadingKeepsGoodDataAndReleasesReplacedData) {
    Rig r("TonewheelOrgan", 44100.0f, 256);
    unsigned status = 2;
    std::vector<float> out(256, 0.0f), outR(256, 0.0f);
    float* outputs[2] = {out.data(), outR.data()};
    r.module->process(nullptr, outputs, 256, &status, 0);
    EXPECT_EQ(status, 2u); // no data: nothing, the silent flag kept
    ASSERT_TRUE(load(r, wheelPath()));
    r.module->process(nullptr, outputs, 256, &status, 0);
    EXPECT_EQ(status, 2u); // leakage 0 and no keys: nothing either
    EXPECT_EQ(peak(out), 0.0);

    std::vector<uint8_t> bad = wheelFile();
    put32(bad, 64, 12);
    const std::string badPath = writeFile(bad, "bad");
    EXPECT_FALSE(load(r, badPath));
    EXPECT_FALSE(load(r, "/nonexistent/wheels.twd"));
    EXPECT_FALSE(r.module->setData(TonewheelOrgan::kContent, nullptr, 10));
    int size = 0;
    ASSERT_NE(r.module->getData(TonewheelOrgan::kContent, &size), nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(r.module->getData(TonewheelOrgan::kContent, &size))), wheelPath());
    r.noteOn(69);
    std::vector<float> left;
    r.render(0.5, &left);
    EXPECT_GT(toDb(rms(left)), -40.0);

    // Another file replaces it; the first is let go after the next block.
    const std::string second = writeFile(wheelFile(), "second");
    ASSERT_TRUE(load(r, second));
    Orb::Zx::ZxContent* store = r.patch->content();
    r.render(0.01);
    r.module->idle();
    store->collectGarbage();
    int found = 0;
    for (Orb::Zx::ZxContentItem* i = store->items(); i; i = i->next)
        if (i->name && (wheelPath() == i->name || second == i->name)) {
            EXPECT_EQ(i->refCount > 0, second == i->name) << i->name;
            ++found;
        }
    EXPECT_EQ(found, 2);

    kxStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setBlockSize(256);
    r.module->prepare(&info);
    EXPECT_NEAR(r.module->rate(), 44100.0 / 48000.0, 1e-6);
    std::remove(badPath.c_str());
    std::remove(second.c_str());
}

// Every value at random with keys, clicks, bends up to the offsets' ends and block sizes from 1 to
// the prepared one, at the lowest and highest rates: finite, bounded, nothing allocated.
TEST(TonewheelOrgan, RandomSweepStaysClean) {
    std::mt19937 random(20261218u);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (float rate : {22050.0f, 192000.0f}) {
        Rig r("TonewheelOrgan", rate, 512);
        ASSERT_TRUE(load(r, wheelPath()));
        std::vector<float> left;
        left.reserve(size_t(rate));
        for (int round = 0; round < 20; ++round) {
            AudioThreadScope scope;
            for (int p = 0; p < TonewheelOrgan::kPublicParameters; ++p)
                r.set(p, unit(random));
            bend(r, unit(random) * 2.0f - 1.0f, round % 4 == 0 ? (unit(random) * 192.0f - 96.0f) : 0.0f);
            for (int k = 0; k < 6; ++k)
                r.noteOn(int(random() % 128), 100);
            r.render(0.02, &left, nullptr, int(random() % 512) + 1);
            r.noteOff(int(random() % 128));
            EXPECT_EQ(scope.allocations() + scope.frees(), 0u);
        }
        EXPECT_TRUE(isClean(left, 16.0f)) << rate;
    }
}

TEST(TonewheelOrgan, KeyClickMarksTheKeyDown) {
    double early[2] = {};
    for (int on = 0; on < 2; ++on) {
        Rig r("TonewheelOrgan", 48000.0f, 64);
        ASSERT_TRUE(load(r, wheelPath()));
        r.set(TonewheelOrgan::kKeyClick, float(on));
        r.noteOn(69);
        std::vector<float> left;
        r.render(0.0015, &left);
        early[on] = rms(left);
    }
    EXPECT_GT(toDb(early[1] / early[0]), 6.0);
}

// With "KeyClick" off a key's contacts close and open without a step: the largest change from
// one sample to the next around key down and key up is no larger than in the held note (it was
// a jump from 0 to 0.0445 in one sample), at the default drawbars and with all nine out.
TEST(TonewheelOrgan, KeysOpenAndCloseWithoutAStep) {
    auto largestStep = [](const std::vector<float>& x, size_t from, size_t to) {
        float step = 0.0f;
        for (size_t i = std::max<size_t>(from, 1); i < to && i < x.size(); ++i)
            step = std::max(step, std::fabs(x[i] - x[i - 1]));
        return double(step);
    };
    for (bool full : {false, true}) {
        for (int key : {36, 60, 96}) {
            SCOPED_TRACE(testing::Message() << "key " << key << (full ? ", all drawbars" : ", defaults"));
            Rig r("TonewheelOrgan", 48000.0f, 64);
            ASSERT_TRUE(load(r, wheelPath()));
            if (full)
                for (int d = 0; d < TonewheelOrgan::kDrawbars; ++d)
                    r.set(d, 1.0f);
            std::vector<float> left;
            r.render(0.02, &left);
            const size_t on = left.size();
            r.noteOn(key);
            r.render(0.5, &left);
            const size_t off = left.size();
            r.noteOff(key);
            r.render(0.1, &left);
            const double held = largestStep(left, on + 9600, off);
            ASSERT_GT(held, 1e-4);
            const size_t window = 480; // 10 ms
            EXPECT_LE(largestStep(left, on - 1, on + window), 1.5 * held) << "key down";
            EXPECT_LE(largestStep(left, off - 1, off + window), 1.5 * held) << "key up";
        }
    }
}


// A block too short to need a new wheel sample still plays what the ring holds: the samples are
// the same at every block size (at 1-frame blocks every ninth sample or so came out as 0 and the
// next one doubled), with the pedal, bends and a new key while notes hold.
TEST(TonewheelOrgan, SameSamplesAtEveryBlockSize) {
    auto play = [](int block) {
        Rig r("TonewheelOrgan", 48000.0f, 256);
        EXPECT_TRUE(load(r, wheelPath()));
        r.set(0, 1.0f);
        std::vector<float> left;
        r.noteOn(60);
        r.render(0.2, &left, nullptr, block);
        r.midi(0xB0, 64, 127);
        r.noteOn(67);
        r.midi(0xE0, 0, 100);
        r.render(0.15, &left, nullptr, block);
        r.noteOff(60);
        r.noteOff(67);
        r.midi(0xE0, 0, 40);
        r.render(0.15, &left, nullptr, block);
        return left;
    };
    const std::vector<float> reference = play(256);
    ASSERT_GT(rms(reference), 1e-3);
    for (int block : {1, 7, 64, 4096}) {
        SCOPED_TRACE(testing::Message() << "block " << block);
        const std::vector<float> x = play(block);
        ASSERT_EQ(x.size(), reference.size());
        size_t zeros = 0;
        double worst = 0.0;
        for (size_t i = 0; i < x.size(); ++i) {
            zeros += x[i] == 0.0f && reference[i] != 0.0f;
            worst = std::max(worst, double(std::fabs(x[i] - reference[i])));
        }
        EXPECT_EQ(zeros, 0u);
        EXPECT_LT(worst, 1e-6);
    }
}

} // namespace
