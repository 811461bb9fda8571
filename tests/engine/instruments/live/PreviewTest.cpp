// The file audition player in a patch: a WAV plays in the next block at its own pitch and stops,
// the same path restarts without loading again, which endings go to the slice player, a failed or
// hostile path leaves the previous file and Play alone, a synced start waits for the next bar,
// ducking fades the patch's other signal and brings it back, an aux output, and a rendered
// second that allocates nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/ZxBusManager.h"
#include "engine/core/ZxPatch.h"
#include "engine/instruments/live/Preview.h"
#include "engine/instruments/sampleplayers/SlicePlayer.h"
#include "engine/instruments/sampleplayers/Stretcher.h"
#include "tests/engine/core/EngineTestParts.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/GeneratedWav.h"
#include "tests/support/Signal.h"

namespace {

using Orb::Zx::Preview;
using Orb::Zx::SlicePlayer;
using Orb::Zx::Stretcher;

// The test files are written at the same rate the engine runs at, so a tone's expected frequency
// on the output needs no rate conversion.
constexpr float kRate = 48000.0f;
constexpr int kBlock = 256;

// A mono file of a 441 Hz sine (amplitude 0.5), or silence.
std::string wavFile(const std::string& name, double seconds, bool silent = false) {
    // The length is cut to whole frames: 1.0 s gives 48000.
    const int frames = int(seconds * kRate);
    std::vector<float> f(size_t(frames), 0.0f);
    if (!silent)
        for (int i = 0; i < frames; ++i)
            f[size_t(i)] = 0.5f * float(std::sin(2.0 * M_PI * 441.0 * i / kRate));
    // The name becomes a fixed path in the temp directory, so each test passes a name of its own.
    // Tests running in parallel processes would otherwise overwrite each other's file.
    const std::string path = ::testing::TempDir() + "preview_" + name;
    EXPECT_TRUE(lumora::test::writeFloatWav(path, f, 1, kRate));
    return path;
}

// One patch holding a Preview, with the main output gathered in left and right. render() adds to
// what is already there, so a test that indexes from a certain moment clears the vectors first, as
// block() does.
struct PreviewRig {
    zxtest::EngineRig rig;
    Orb::Zx::ZxPatch* patch = nullptr;
    Preview* preview = nullptr;
    std::vector<float> left, right;

    explicit PreviewRig(std::initializer_list<const char*> parts = {"Preview"}, int outputs = -1)
        : rig(2, kBlock, kRate, outputs) {
        rig.info.setTempo(120.0);
        patch = rig.addPatch(parts);
        // Takes the first slot that holds a Preview, so the player may stand behind other parts,
        // as in {"TestTone", "Preview"}, where it is slot 1.
        for (int i = 0; i < int(parts.size()) && !preview; ++i)
            preview = zxtest::partAs<Preview>(patch, i);
    }
    bool audition(const std::string& path) {
        // The size counts the terminating zero; a smaller size cuts the path short.
        return preview->setData(Preview::kContent, path.c_str(), int(path.size()) + 1);
    }
    int playingByte() {
        int size = 0;
        const auto* b = static_cast<const uint8_t*>(preview->getData(Preview::kPlayingCode, &size));
        EXPECT_EQ(size, 1);
        // A null answer becomes -1, which matches neither the 0 of a stopped player nor the 1 of a
        // playing one.
        return b ? *b : -1;
    }
    void render(double seconds) { rig.renderSeconds(seconds, &left, &right); }
    void block() {
        left.clear();
        right.clear();
        rig.renderSeconds(double(kBlock) / kRate, &left, &right);
    }
};

TEST(Preview, AWavSoundsInTheNextBlockAtItsOwnPitchAndStops) {
    PreviewRig r;
    EXPECT_EQ(r.preview->getParameterCount(false), 6);
    EXPECT_EQ(r.preview->getParameterCount(true), 7);
    EXPECT_EQ(r.preview->getParameter(Preview::kPlay), 0.0f);
    const std::string file = wavFile("tone.wav", 1.0);
    ASSERT_TRUE(r.audition(file));
    // Nothing set Play here: an audition that succeeds switches it on itself.
    EXPECT_EQ(r.preview->getParameter(Preview::kPlay), 1.0f);
    EXPECT_FALSE(r.preview->isRex());
    r.block();
    EXPECT_GT(lumora::test::peak(r.left), 0.05) << "the first block after the request sounds";
    EXPECT_EQ(r.playingByte(), 1);
    r.render(0.5);
    EXPECT_TRUE(lumora::test::isClean(r.left));
    // The last 0.2 s holds about 88 periods of the tone, enough for a frequency within 5 Hz.
    const size_t from = r.left.size() - 9600;
    EXPECT_NEAR(lumora::test::zeroCrossingFrequency(r.left.data() + from, 9600, kRate), 441.0, 5.0);

    // Play = Stop silences at once.
    r.preview->setParameter(Preview::kPlay, 0.0f);
    // This tenth of a second is not measured, which leaves room for a short fade; block() then
    // clears the buffers and only its own output counts.
    r.render(0.1);
    r.block();
    EXPECT_LT(lumora::test::peak(r.left), 1e-4);
    EXPECT_EQ(r.playingByte(), 0);
}

TEST(Preview, PitchMovesTheFileBySemitones) {
    // Without Sync the file plays as varispeed; with it, stretched to the tempo at its pitch.
    const struct {
        // The normalised pitch spans an octave each way around 0.5, so the expected frequency is
        // 441 * 2^(2 * pitch - 1): 1.0 gives 882 Hz and 0.0 gives 220.5 Hz.
        float sync, pitch;
        double hz;
    } cases[] = {{0.0f, 0.5f, 441.0}, {0.0f, 1.0f, 882.0}, {0.0f, 0.0f, 220.5}, {1.0f, 1.0f, 882.0}};
    // At double speed, 0.6 s of output uses up 1.2 s of the file, so three seconds keep every case
    // sounding to the end.
    const std::string file = wavFile("pitch.wav", 3.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "sync " << c.sync << " pitch " << c.pitch);
        PreviewRig r;
        r.preview->setParameter(Preview::kSync, c.sync);
        r.preview->setParameter(Preview::kPitch, c.pitch);
        ASSERT_TRUE(r.audition(file));
        r.render(0.6);
        // Measures from 0.3 to 0.5 s, past the start. The 2 % tolerance is well below a semitone,
        // which is about 6 %.
        EXPECT_NEAR(lumora::test::zeroCrossingFrequency(r.left.data() + 14400, 9600, kRate), c.hz, c.hz * 0.02);
    }
}

TEST(Preview, TheSamePathRestartsWithoutLoadingAgain) {
    PreviewRig r;
    const std::string file = wavFile("again.wav", 1.0);
    ASSERT_TRUE(r.audition(file));
    r.render(0.1);
    const auto* loaded = r.preview->stretcher()->sample();
    ASSERT_NE(loaded, nullptr);
    r.preview->setParameter(Preview::kPlay, 0.0f);
    r.render(0.1);
    ASSERT_TRUE(r.audition(file));
    // The same sample pointer as before the stop stands for the file not having been loaded again.
    EXPECT_EQ(r.preview->stretcher()->sample(), loaded);
    r.block();
    EXPECT_GT(lumora::test::peak(r.left), 0.05);
}

TEST(Preview, OnlyTheFourRexEndingsGoToTheSlicePlayer) {
    // Missing files: the player that was asked remembers the path as missing.
    const struct {
        const char* path;
        bool rex;
    } cases[] = {{"loop.rex", true},  {"loop.REX", true},     {"loop.rx2", true},      {"loop.RX2", true},
                 {"loop.Rex", false}, {"loop.rx2.wav", false}, {"loop.rX2", false},     {".rex", false},
                 {"a.wav", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // A new rig for each case, because a player remembers its missing path and an earlier case
        // would show up in the later ones.
        PreviewRig r;
        const std::string path = ::testing::TempDir() + "missing/" + c.path;
        // ".rex" alone is tested as given: four characters are no REX path.
        const std::string given = std::string(c.path) == ".rex" ? std::string(".rex") : path;
        EXPECT_FALSE(r.audition(given));
        int size = 0;
        const bool slices = r.preview->slicePlayer()->getData(SlicePlayer::kMissingCode, &size) != nullptr;
        const bool file = r.preview->stretcher()->content().missingPath() != nullptr;
        // The two checks together demand that exactly one player was asked, and that a mixed-case
        // ending such as ".Rex" or ".rX2" counts as an ordinary file.
        EXPECT_EQ(slices, c.rex);
        EXPECT_EQ(file, !c.rex);
    }
}

TEST(Preview, AFailedOrHostilePathKeepsThePreviousFileStopped) {
    PreviewRig r;
    const std::string good = wavFile("good.wav", 1.0);
    ASSERT_TRUE(r.audition(good));
    r.render(0.1);
    // Kept to show that a failed load leaves the earlier sample in place, even though Play drops
    // to 0.
    const auto* loaded = r.preview->stretcher()->sample();
    const std::string bad = ::testing::TempDir() + "preview_nowhere.wav";
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        // Given twice: the second time the file is tried again, the previous one does not start.
        EXPECT_FALSE(r.audition(bad));
        EXPECT_EQ(r.preview->getParameter(Preview::kPlay), 0.0f);
        EXPECT_EQ(r.preview->stretcher()->sample(), loaded);
        r.render(0.1);
        r.block();
        EXPECT_LT(lumora::test::peak(r.left), 1e-4);
    }
    // Hostile texts: refused, nothing changes (the good file keeps playing).
    ASSERT_TRUE(r.audition(good));
    r.render(0.05);
    const char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_FALSE(r.preview->setData(Preview::kContent, nullptr, 10));
    EXPECT_FALSE(r.preview->setData(Preview::kContent, good.c_str(), 0));
    EXPECT_FALSE(r.preview->setData(Preview::kContent, good.c_str(), -5));
    EXPECT_FALSE(r.preview->setData(Preview::kContent, "", 1));
    EXPECT_FALSE(r.preview->setData(Preview::kContent, unterminated, 4)); // read as "abcd", missing
    // Four characters less than the path drops ".wav", which names a file that does not exist.
    EXPECT_FALSE(r.preview->setData(Preview::kContent, good.c_str(), int(good.size()) - 4)); // cut short
    EXPECT_FALSE(r.preview->setData(12345, good.c_str(), int(good.size()) + 1));
    // Starts at 7 so that the zero checked below must have been written by getData.
    int size = 7;
    EXPECT_EQ(r.preview->getData(12345, &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(r.preview->stretcher()->sample(), loaded);
}

TEST(Preview, ASyncedStartWaitsForTheNextBar) {
    const std::string file = wavFile("bar.wav", 1.0);
    // 256 / 48000 s at two beats a second is about 0.0107 beats.
    const double beatsPerBlock = double(kBlock) / kRate * 2.0; // 120 bpm
    for (double barLength : {4.0, 0.0}) {
        SCOPED_TRACE(barLength);
        PreviewRig r;
        r.rig.info.setPlaying(true);
        r.rig.info.setBarLength(barLength);
        double position = 10.0; // the middle of the third bar of four beats
        r.rig.info.setSongPosition(position);
        // Runs one block with the transport at beat 10 before the request, so the engine already
        // knows the position when the audition arrives.
        r.block();
        ASSERT_TRUE(r.audition(file));
        int firstSounding = -1;
        double soundingAt = 0.0;
        // Beat 12 is two beats away, or 187.5 blocks, so the first block at or past it is number
        // 188, at about 12.005. The limit of 200 leaves a little room and ends the loop if nothing
        // ever sounds.
        for (int b = 0; b < 200 && firstSounding < 0; ++b) {
            // The position is set before the block and advanced after it, so soundingAt is where
            // the sounding block began.
            r.rig.info.setSongPosition(position);
            r.block();
            if (lumora::test::peak(r.left) > 0.01) {
                firstSounding = b;
                soundingAt = position;
            }
            position += beatsPerBlock;
        }
        ASSERT_GE(firstSounding, 0);
        if (barLength > 0.0) {
            // The first block whose position lies in bar 4 (beats 12 and on).
            EXPECT_GE(soundingAt, 12.0);
            // The block before still began ahead of the bar, so the start was not a block late
            // either.
            EXPECT_LT(soundingAt - beatsPerBlock, 12.0);
        } else {
            EXPECT_EQ(firstSounding, 0) << "no bar length: no waiting";
        }
    }
}

TEST(Preview, DuckFadesThePatchsOtherSignalAndBringsItBack) {
    PreviewRig r({"TestTone", "Preview"});
    r.preview->setParameter(Preview::kDuck, 1.0f);
    r.block();
    // The level is read from a single sample here and below, which relies on TestTone putting out
    // a steady value.
    const double level = std::fabs(r.left.back());
    ASSERT_GT(level, 0.1);
    // A silent file leaves only the ducked TestTone in the output, so the player's own sound
    // cannot disturb the levels.
    ASSERT_TRUE(r.audition(wavFile("silent.wav", 2.0, true)));
    r.render(0.5);
    EXPECT_LT(lumora::test::toDb(std::fabs(r.left.back()) / level), -119.0);
    // Back with the time constant 32 / rate: 1 - 1/e of the way after rate / 32 samples.
    r.preview->setParameter(Preview::kPlay, 0.0f);
    // Index 0 is now the first sample after the stop, which the expected curve counts from.
    r.left.clear();
    r.render(0.3);
    const double c = 32.0 / kRate;
    for (int n : {500, 1500, 3000}) {
        SCOPED_TRACE(n);
        // Sample 0 has already taken one step, hence n + 1. With c = 1/1500 the gain is about 0.28
        // at 500, 0.63 at 1500 and 0.86 at 3000.
        const double expected = 1.0 - std::pow(1.0 - c, n + 1);
        EXPECT_NEAR(std::fabs(r.left[size_t(n)]) / level, expected, 0.01);
    }
    // After 14400 samples the glide alone would still be about 7e-5 short of unity, far more than
    // this comparison allows, so it passes only if the gain is set to exactly 1 near the end.
    EXPECT_FLOAT_EQ(float(std::fabs(r.left.back())), float(level)) << "snapped to unity";
    EXPECT_FLOAT_EQ(r.preview->duckGain(), 1.0f);
}

TEST(Preview, Output2PlaysIntoTheFirstAuxBus) {
    PreviewRig r({"Preview"}, 4);
    r.patch->streamManager()->setAuxConnected(1, true);
    // Output 2 is step 1 on a scale from 0 to 31, hence 1/31.
    r.preview->setParameter(Preview::kOutput, 1.0f / 31.0f);
    ASSERT_TRUE(r.audition(wavFile("aux.wav", 1.0)));
    double mainPeak = 0.0, auxPeak = 0.0;
    for (int b = 0; b < 40; ++b) {
        // Rendered block by block through the rig itself, because the aux channel is read from the
        // host buffers, which the next block overwrites.
        r.rig.render();
        for (int i = 0; i < kBlock; ++i) {
            mainPeak = std::max(mainPeak, double(std::fabs(r.rig.out(0, i))));
            auxPeak = std::max(auxPeak, double(std::fabs(r.rig.out(2, i))));
        }
    }
    EXPECT_GT(auxPeak, 0.05);
    // Silence on the main pair shows that the sound is moved to the aux bus and not copied to it.
    EXPECT_LT(mainPeak, 1e-6);
}

TEST(Preview, ARenderedSecondAllocatesNothing) {
    PreviewRig r({"TestTone", "Preview"});
    r.preview->setParameter(Preview::kDuck, 1.0f);
    // The file is loaded before the counted scope and lasts longer than the rendered time, so the
    // player is busy throughout, with ducking on.
    ASSERT_TRUE(r.audition(wavFile("alloc.wav", 2.0)));
    r.render(0.01);
    // Room for more than the 48000 samples to come, so that gathering the output does not count as
    // an allocation of the engine's.
    r.left.reserve(60000);
    r.right.reserve(60000);
    size_t allocations = 0;
    {
        lumora::test::AudioThreadScope scope;
        r.render(1.0);
        // Frees count too: releasing memory while rendering fails the test just as allocating
        // does.
        allocations = scope.allocations() + scope.frees();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(lumora::test::isClean(r.left));
}

} // namespace
