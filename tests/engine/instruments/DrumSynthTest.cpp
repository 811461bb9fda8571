// "DrumSynth" in a patch: the render cache (identical hits, records again after any change),
// pitch by note, kits (model reset, macros, the pitch text, the state block), the noise samples,
// and no allocation while hits render.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/instruments/DrumSynth.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/InstrumentRig.h"
#include "tests/support/Signal.h"

namespace {

using namespace Orb::Zx;
using namespace lumora::test;
namespace fs = std::filesystem;

constexpr float kRate = 48000.0f;
constexpr int kModalOn = 44, kModalDecay = 48, kKickFreq = 21;

struct Drum : InstrumentRig<DrumSynth> {
    Drum() : InstrumentRig<DrumSynth>("DrumSynth", kRate, 256) {
        // A modal tone alone: it sounds without the noise samples.
        set(16, 0.0f);
        set(253, 0.0f);
        set(kModalOn, 1.0f);
    }
    std::vector<float> hit(int note, double seconds = 1.0, int velocity = 100) {
        noteOn(note, velocity);
        std::vector<float> left;
        render(seconds, &left);
        return left;
    }
};

// A content folder of our own in the temporary folder, with the build's noise samples.
struct ContentFolder {
    fs::path root;
    ContentFolder() {
        root = fs::temp_directory_path() / ("drumsynth_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "Content");
        fs::create_directory_symlink(fs::path(LUMORA_BINARY_DIR) / "content" / "Noises", root / "Noises");
    }
    ~ContentFolder() { fs::remove_all(root); }
    void write(const std::string& relative, const std::string& text) const {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative, std::ios::binary) << text;
    }
    std::string folder() const { return root.string() + "/"; }
};

TEST(DrumSynth, IdenticalHitsPlayFromTheCacheAndAnyChangeRecordsAgain) {
    Drum d;
    const std::vector<float> first = d.hit(48, 2.0);
    EXPECT_TRUE(d.module->cache().ready.load());
    const int recorded = d.module->cache().writePosition.load();
    const std::vector<float> second = d.hit(48, 2.0);
    ASSERT_EQ(first.size(), second.size());
    EXPECT_GT(rms(first), 1e-3);
    EXPECT_EQ(first, second);
    // Playback ends exactly at the recorded length.
    for (size_t i = size_t(recorded); i < second.size(); ++i)
        ASSERT_EQ(second[i], 0.0f) << i;
    // "Volume" at its own value still marks the cache dirty: the next hit records again.
    d.set(DrumSynth::kVolume, 0.7f);
    d.noteOn(48);
    EXPECT_TRUE(d.module->cache().recording.load());
    d.render(2.0);
    // A velocity target makes hits uncacheable.
    d.set(DrumSynth::kVelo2Target, 1.0f / 8.0f);
    d.noteOn(48);
    EXPECT_FALSE(d.module->cache().recording.load());
}

TEST(DrumSynth, NotesTransposeWithinTwoOctavesAndVelocityNeverDoes) {
    Drum d;
    auto pitch = [&](int note, int velocity) {
        const std::vector<float> x = d.hit(note, 0.5, velocity);
        return peakFrequency(magnitudeSpectrum(x.data(), x.size()), kRate);
    };
    const double base = pitch(48, 100);
    EXPECT_NEAR(base, 127.0, 3.0); // "MKtFreq" 0.1: 127 Hz
    EXPECT_NEAR(pitch(60, 100) / base, 2.0, 0.03);
    EXPECT_NEAR(pitch(12, 100), pitch(24, 100), 0.5);
    EXPECT_NEAR(pitch(24, 100) / base, 0.25, 0.01);
    EXPECT_NEAR(pitch(48, 30), base, 0.5);
}

TEST(DrumSynth, KitLoadsMacrosAndPitchText) {
    ContentFolder content;
    content.write("Content/Percussion/Rim-9.odss", "Param 28: 1\r\nParam 1: 0.25\nnot a line\nParam -3: 0.5\n");
    std::string map = "ParamOffset\t45\nMacro\t0\tParam\t3\t0.2\t0.9\t0\tDef\t0.5\tDecay\n";
    for (int t = 0; t < 7; ++t) // seven more targets: the eighth of the macro is ignored
        map += "Macro\t0\tParam\t" + std::to_string(10 + t) + "\t0\t1\t0\tDef\t0.5\tX\n";
    map += "ParamOffset\t0\nPitch\t21\nPitch\t999\n";
    content.write("Content/Percussion/Rim-9.odsm", map);
    Drum d;
    d.module->setData(DrumSynth::kContentFolderCode, content.folder().c_str(), int(content.folder().size()) + 1);
    d.set(DrumSynth::kModel, 1.0f / 9.0f); // a Kick model first
    d.set(DrumSynth::kInstrument, 1.0f);   // "Percussion": the model goes back to "Rim-9"
    EXPECT_EQ(d.module->getParameter(DrumSynth::kModel), 0.0f);
    d.module->idle();
    EXPECT_FLOAT_EQ(d.module->getParameter(DrumSynth::kMacro1), 0.5f);
    // The macro shows its default without moving its target off the kit's value (here the
    // parameter's default, as the file does not list it); turned, it moves it.
    EXPECT_FLOAT_EQ(d.module->getParameter(kModalDecay), DrumSynth::kParameters[kModalDecay].defaultValue);
    d.set(DrumSynth::kMacro1, 0.5f);
    EXPECT_NEAR(d.module->getParameter(kModalDecay), 0.55f, 1e-6f);
    EXPECT_EQ(d.module->macro(0).count, DrumSynth::kMacroTargets);
    int size = 0;
    EXPECT_STREQ(static_cast<const char*>(d.module->getData(DrumSynth::kMacroNameCode, &size)), "Decay");
    EXPECT_EQ(d.module->pitchParameter(), kKickFreq); // 999 is no kit parameter
    // "KFreq" at 55 Hz: exactly "A".
    d.set(kKickFreq, 0.5f);
    EXPECT_STREQ(d.module->pitchText(), "A");
    d.set(kKickFreq, 0.52f);
    EXPECT_STREQ(d.module->pitchText(), "A + 31 cents"); // 56 Hz
    // The file's values, relative to "KOn": 28 is "MKtOn", 1 "KLevel".
    EXPECT_EQ(d.module->getParameter(kModalOn), 1.0f);
    EXPECT_EQ(d.module->getParameter(17), 0.25f);
}

TEST(DrumSynth, StateBlockRestoresThePathAndKeepsMacroValues) {
    ContentFolder content;
    content.write("Content/Kick/Alder.odss", "Param 0: 1\n");
    content.write("Content/Kick/Alder.odsm", "ParamOffset\t45\nMacro\t0\tParam\t3\t0.2\t0.9\t0\tDef\t0.5\tDecay\n");
    Drum d;
    d.module->setData(DrumSynth::kContentFolderCode, content.folder().c_str(), int(content.folder().size()) + 1);
    const char path[] = "Content/Kick/Alder";
    d.module->setData(DrumSynth::kKitPathCode, path, int(sizeof path));
    int size = 0;
    const char* block = static_cast<const char*>(d.module->getData(DrumSynth::kStateCode, &size));
    ASSERT_EQ(size, DrumSynth::kStateSize);
    std::vector<char> saved(block, block + size);
    delete[] block;

    Drum other;
    other.module->setData(DrumSynth::kContentFolderCode, content.folder().c_str(), int(content.folder().size()) + 1);
    EXPECT_FALSE(other.module->setData(DrumSynth::kStateCode, saved.data(), 12)); // refused: answers false
    EXPECT_TRUE(other.module->setData(DrumSynth::kStateCode, saved.data(), int(saved.size())));
    EXPECT_STREQ(static_cast<const char*>(other.module->getData(DrumSynth::kKitNameCode, &size)), "Alder");
    // A restored macro value stays through the kit load and moves the targets to it.
    other.set(DrumSynth::kMacro1, 1.0f);
    other.set(DrumSynth::kModel, 0.0f); // "Kick" "Alder": loads at the next idle
    other.module->idle();
    EXPECT_FLOAT_EQ(other.module->getParameter(DrumSynth::kMacro1), 1.0f);
    EXPECT_NEAR(other.module->getParameter(kModalDecay), 0.9f, 1e-6f);
}

TEST(DrumSynth, NoisesLoadAndShortFilesAreRefused) {
    Drum d;
    const std::string folder = std::string(LUMORA_BINARY_DIR) + "/content/";
    d.module->setData(DrumSynth::kContentFolderCode, folder.c_str(), int(folder.size()) + 1);
    ASSERT_TRUE(d.module->noisesLoaded());
    d.set(kModalOn, 0.0f);
    d.set(79, 1.0f); // "MGnOn"
    const std::vector<float> snare = d.hit(48, 0.5);
    EXPECT_GT(rms(snare), 1e-3);
    EXPECT_TRUE(isClean(snare, 8.0f));

    // A group layer shorter than its group: the noises stay unloaded.
    ContentFolder content;
    fs::remove(content.root / "Noises");
    fs::copy(fs::path(LUMORA_BINARY_DIR) / "content" / "Noises", content.root / "Noises");
    const fs::path layer = content.root / "Noises" / "OP03.wav";
    fs::resize_file(layer, fs::file_size(layer) / 2);
    Drum e;
    e.module->setData(DrumSynth::kContentFolderCode, content.folder().c_str(), int(content.folder().size()) + 1);
    EXPECT_FALSE(e.module->noisesLoaded());
}

TEST(DrumSynth, HitsAllocateNothingWhileRendering) {
    Drum d;
    const std::string folder = std::string(LUMORA_BINARY_DIR) + "/content/";
    d.module->setData(DrumSynth::kContentFolderCode, folder.c_str(), int(folder.size()) + 1);
    for (int block : {16, 79, 144, 174, 231, 253})
        d.set(block, 1.0f);
    d.render(0.01);
    AudioThreadScope scope;
    for (int i = 0; i < 8; ++i) {
        d.noteOn(36 + 5 * i, 40 + 10 * i);
        d.render(0.125);
    }
    EXPECT_EQ(scope.allocations(), 0u);
}

} // namespace

// What happens to the sounding hits: a new note chokes the previous one (a fast fade), "Oneshot"
// keeps a hit through its note-off, a third voice past the own limit of two ends the quietest
// at once, a kill (all-sound-off) during the first recording leaves no cut recording behind, and
// a choke or release during the first recording hands the rest of the recording to the
// background recorder. Whatever happened, the next two hits are whole.
TEST(DrumSynth, ChokeOneshotOwnLimitKillAndHandOver) {
    enum Step { On, Off, Kill, Wait };
    struct Case {
        const char* name;
        float oneshot;
        std::vector<Step> steps; // Wait: 20 ms of audio
        bool recorderRunning;    // right after the steps
        int voicesAfterABlock;   // own voices after about 6 ms
        int voicesAfter50ms;     // -1: not checked
    };
    const Case cases[] = {
        {"choke", 1.0f, {On, Wait, On}, true, 2, 1},
        {"own limit", 1.0f, {On, On, On}, true, 2, 1},
        {"oneshot keeps the hit", 1.0f, {On, Wait, Off}, false, 1, 1},
        {"note-off releases", 0.0f, {On, Wait, Off}, true, 1, -1},
        {"kill while recording", 1.0f, {On, Wait, Kill}, false, 0, 0},
    };
    Drum fresh;
    const std::vector<float> reference = fresh.hit(48, 2.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drum d;
        d.set(DrumSynth::kOneshot, c.oneshot);
        for (Step step : c.steps) {
            switch (step) {
            case On: d.noteOn(48); break;
            case Off: d.noteOff(48); break;
            case Kill: d.midi(0xB0, 120, 0); break;
            case Wait: d.render(0.02); break;
            }
        }
        EXPECT_EQ(d.module->recorderRunning(), c.recorderRunning);
        d.render(0.006);
        EXPECT_EQ(d.module->ownCount(), c.voicesAfterABlock);
        d.render(0.044);
        if (c.voicesAfter50ms >= 0) {
            EXPECT_EQ(d.module->ownCount(), c.voicesAfter50ms);
        }
        for (int t = 0; t < 250 && (d.module->ownCount() > 0 || d.module->recorderRunning()); ++t) {
            d.module->idle(); // as the 50 ms timer would
            d.render(0.05);
        }
        ASSERT_EQ(d.module->ownCount(), 0);
        // A hit that starts at another place in the block differs from the reference in its
        // last bits only; a cut recording differs by far more.
        for (int hit = 0; hit < 2; ++hit) {
            const std::vector<float> x = d.hit(48, 2.0);
            ASSERT_EQ(x.size(), reference.size());
            float worst = 0.0f;
            for (size_t i = 0; i < x.size(); ++i)
                worst = std::max(worst, std::fabs(x[i] - reference[i]));
            EXPECT_LT(worst, 1e-4f) << "hit " << hit;
        }
        EXPECT_FALSE(d.module->cache().recording.load()); // the last came from the cache
    }
}

namespace {

// At 96 kHz with flush-to-zero off (a host that does not set it), 32 hard hits of every block
// under the pedal with bend and wheel sweeps, all-notes-off and a long tail leave no subnormal
// sample: the decaying states flush (4,076 samples came out subnormal).
TEST(DrumSynth, NoSubnormalsInTheTailAt96k) {
    InstrumentRig<DrumSynth> r("DrumSynth", 96000.0f, 4096);
    const std::string folder = std::string(LUMORA_BINARY_DIR) + "/content/";
    r.module->setData(DrumSynth::kContentFolderCode, folder.c_str(), int(folder.size()) + 1);
    std::vector<float> left, right;
    r.midi(0xB0, 64, 127);
    for (int hit = 0; hit < 32; ++hit) {
        r.noteOn(36 + (hit * 5) % 48, 127);
        r.midi(0xE0, 0, uint8_t((hit * 37) % 128));
        r.midi(0xB0, 1, uint8_t((hit * 53) % 128));
        r.render(0.05, &left, &right, 4096);
    }
    r.midi(0xB0, 64, 0);
    r.midi(0xB0, 123, 0);
    r.render(3.0, &left, &right, 4096);
    size_t subnormals = 0;
    for (const std::vector<float>* c : {&left, &right})
        for (float x : *c)
            subnormals += std::fpclassify(x) == FP_SUBNORMAL;
    EXPECT_EQ(subnormals, 0u);
}

} // namespace
