// The Stretcher's file side and messages: tempo and rate from the beat analysis, root-key
// folding, the loop switching "Play Mode" through the parent, refused loads, the view block,
// curves, voice limits, key pan, late starts, analyses at idle and the deferred release of
// replaced files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/content/PitchAnalysis.h"
#include "engine/core/ZxListRecord.h"
#include "engine/instruments/sampleplayers/SamplePlayerContent.h"
#include "tests/engine/instruments/sampleplayers/StretcherRig.h"

namespace {

using namespace stretchertest;
using Orb::Zx::SamplePlayerContent;
using Orb::Zx::StretcherVoice;

// Clicks at a tempo over some bars (4 beats each).
TestFile clickFile(double bpm, int bars, float rate = 44100.0f) {
    TestFile f;
    f.rate = rate;
    // The beat length stays a double and is truncated only where a click is placed, so the error
    // never adds up from beat to beat. At 100 bpm and 44100 Hz a beat is 26460 frames, and two
    // bars make 211680.
    const double beat = 60.0 / bpm * rate;
    const int n = int(beat * 4 * bars);
    f.frames.assign(size_t(n), 0.0f);
    for (int b = 0; b < 4 * bars; ++b)
        for (int i = 0; i < 400 && int(b * beat) + i < n; ++i)
            f.frames[size_t(int(b * beat) + i)] = 0.8f * std::exp(-0.01f * i) * float(std::sin(0.3 * i));
    return f;
}

// With sync on, the rate is host tempo over file tempo: 120 / 100 = 1.2. The file tempo comes from
// analysing the clicks, hence the wider tolerance than in the speed check below.
TEST(StretcherLoad, TempoFromTheAnalysisSetsTheRate) {
    StretcherRig r(48000.0f);
    r.rig.info.setTempo(120.0);
    ASSERT_TRUE(r.load(writeFile(clickFile(100.0, 2), "click100")));
    r.render(0.01);
    EXPECT_NEAR(r.player->getParameter(Stretcher::kTempo), 0.1f, 1e-4f);
    EXPECT_NEAR(r.player->settings().rate, 1.2f, 1e-3f);
    // With sync off the speed parameter alone sets the rate, at twice its value: 0.75 gives 1.5,
    // whatever the host tempo is.
    r.set(Stretcher::kTempoSync, 0.0f);
    r.set(Stretcher::kSpeed, 0.75f); // 150 %
    r.render(0.01);
    EXPECT_NEAR(r.player->settings().rate, 1.5f, 1e-5f);
    // A host tempo of 0 or one that is not a number never reaches the rate.
    r.set(Stretcher::kTempoSync, 1.0f);
    for (double bad : {0.0, -10.0, std::numeric_limits<double>::quiet_NaN()}) {
        // Each bad tempo is stored and then announced. The expected 1.2 still follows from the
        // last usable tempo, 120, and differs from the 1.5 left by the speed setting, so a rate
        // that was simply not updated would fail.
        r.rig.info.storeTempo(&bad);
        r.player->hostInfoChanged(0x20, 0.0);
        r.render(0.01);
        EXPECT_NEAR(r.player->settings().rate, 1.2f, 1e-3f) << bad;
    }
}

TEST(StretcherLoad, RootKeysFoldIntoTheMiddleOctave) {
    // Each pair is a key and its folded form, always whole octaves apart: 40 + 24 = 64, 80 - 24 =
    // 56, 0 + 60 = 60. The pairs 68 to 56 and 40 to 64 (not 52) show where folding continues at
    // either side.
    const int cases[][2] = {{40, 64}, {45, 57}, {60, 60}, {72, 60}, {80, 56}, {0, 60}, {51, 63}, {68, 56}};
    for (const auto& c : cases)
        EXPECT_EQ(SamplePlayerContent::foldRootKey(c[0]), c[1]) << c[0];
    // Through a file: a stored root key reaches the player folded.
    StretcherRig r;
    TestFile f = sineFile(220.0, 0.5);
    f.rootKey = 40;
    f.loopStart = 1000;
    f.loopEnd = 20000;
    ASSERT_TRUE(r.load(writeFile(f, "root40")));
    r.render(0.01);
    EXPECT_EQ(r.player->settings().rootKey, 64);
}

// Loading a file with a loop turns the loop mode on and loading one without turns it off again, so
// a load can overwrite what the parameter held before.
TEST(StretcherLoad, ALoopSwitchesPlayModeThroughTheParentAndBack) {
    StretcherRig r;
    TestFile looped = sineFile(220.0, 0.5);
    looped.loopStart = 2205;
    looped.loopEnd = 22050;
    ASSERT_TRUE(r.load(writeFile(looped, "looped")));
    EXPECT_EQ(r.player->getParameter(Stretcher::kLoopMode), 1.0f);
    // The view holds the loop as fractions of the file length. With 22050 frames the loop end is
    // 1.0 and the length is 19845 / 22050 = 0.9.
    EXPECT_NEAR(r.player->view().range.loopEnd, 22050.0 / 22050.0, 1e-9);
    EXPECT_NEAR(r.player->view().range.loopLength, (22050.0 - 2205.0) / 22050.0, 1e-9);
    // The patch stored the change like an edit.
    EXPECT_EQ(float(r.patch->partEntry(0)->values[Stretcher::kLoopMode].base), 1.0f);
    ASSERT_TRUE(r.load(writeFile(sineFile(220.0, 0.5), "plain")));
    EXPECT_EQ(r.player->getParameter(Stretcher::kLoopMode), 0.0f);
}

TEST(StretcherLoad, ABadPathKeepsTheFileAndIsReportedMissing) {
    StretcherRig r;
    const std::string good = writeFile(sineFile(220.0, 0.5), "good");
    ASSERT_TRUE(r.load(good));
    // The pointer is kept so that the later checks prove the very same sample object stayed in
    // place, not an equal one loaded again.
    Sample* before = r.player->sample();
    const std::string bad = ::testing::TempDir() + "no_such_file.wav";
    EXPECT_FALSE(r.load(bad));
    EXPECT_EQ(r.player->sample(), before);
    int size = 0;
    const auto* record = static_cast<const Orb::Zx::ZxListRecord*>(r.player->getData(Stretcher::kMissingCode, &size));
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(static_cast<const char*>(record->first), bad.c_str());
    // After a failed load the content answer names the path that failed while the sample is still
    // the earlier one. Path and sample therefore disagree until the next good load.
    EXPECT_STREQ(static_cast<const char*>(r.player->getData(Stretcher::kContent, &size)), bad.c_str());
    // A text that is not a file of samples, and an unterminated path read within its size.
    const char unterminated[4] = {'a', 'b', 'c', 'd'};
    // The size of 2 covers only the first two characters and no terminator follows in the array,
    // so the length must come from the size and not from a search for a zero byte.
    EXPECT_FALSE(r.player->setData(Stretcher::kContent, unterminated, 2));
    EXPECT_EQ(r.player->sample(), before);
    // A later good load clears the missing path; an empty text unloads.
    ASSERT_TRUE(r.load(good));
    EXPECT_EQ(r.player->getData(Stretcher::kMissingCode, &size), nullptr);
    // Unloading counts as success: the call answers true and the sample becomes null, unlike a
    // refused path, which answers false and keeps the sample.
    EXPECT_TRUE(r.player->setData(Stretcher::kContent, "", 1));
    EXPECT_EQ(r.player->sample(), nullptr);
}

TEST(StretcherLoad, TheViewBlockIsReadSafelyInEitherByteOrder) {
    StretcherRig r;
    ASSERT_TRUE(r.load(writeFile(sineFile(220.0, 0.5), "view")));
    int size = 0;
    ASSERT_NE(r.player->getData(Stretcher::kViewData, &size), nullptr);
    EXPECT_EQ(size, 104);
    const auto swapped = [](double x) {
        // The bits travel through an integer by memcpy, which avoids aliasing a double as another
        // type. Swapping 1.0 turns 0x3FF0000000000000 into 0x000000000000F03F, a tiny number, so
        // the leading 1.0 also reveals the byte order.
        uint64_t b;
        std::memcpy(&b, &x, 8);
        b = __builtin_bswap64(b);
        std::memcpy(&x, &b, 8);
        return x;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        // The values are the leading 1.0, start, end, loop length and loop end. The rows share one
        // player and their order matters: a refused row expects the values the row before it left.
        // In the last row the end 0.3 lies below the start 0.8 and is lifted to just above it.
        double values[5];
        bool swap;
        bool accepted;
        double start, end, loopLength, loopEnd;
    } cases[] = {
        {{1.0, 0.25, 0.75, 0.5, 1.0}, false, true, 0.25, 0.75, 0.5, 1.0},
        {{1.0, 0.1, 0.6, 0.2, 0.9}, true, true, 0.1, 0.6, 0.2, 0.9},     // the other byte order
        {{2.0, 0.1, 0.6, 0.2, 0.9}, false, false, 0.1, 0.6, 0.2, 0.9},   // not a view block
        {{1.0, nan, 0.6, 0.2, 0.9}, false, false, 0.1, 0.6, 0.2, 0.9},   // not a number
        {{1.0, -3.0, 7.0, 2.0, -1.0}, false, true, 0.0, 1.0, 1.0, 0.0}, // clamped
        {{1.0, 0.8, 0.3, 0.5, 0.5}, false, true, 0.8, 0.800001, 0.5, 0.5}, // the start stays below the end
    };
    for (const Case& c : cases) {
        // The block is 13 doubles, 104 bytes. The eight values after the first five stay zero,
        // which reads the same in both byte orders.
        double block[13] = {};
        for (int i = 0; i < 5; ++i)
            block[i] = c.swap ? swapped(c.values[i]) : c.values[i];
        EXPECT_EQ(r.player->setData(Stretcher::kViewData, block, 104), c.accepted) << c.values[1];
        const Orb::Zx::StretcherRange& v = r.player->view().range;
        EXPECT_NEAR(v.rangeStart, c.start, 1e-9);
        EXPECT_NEAR(v.rangeEnd, c.end, 1e-9);
        EXPECT_NEAR(v.loopLength, c.loopLength, 1e-9);
        EXPECT_NEAR(v.loopEnd, c.loopEnd, 1e-9);
    }
    // The pointer is null, so a short block has to be turned away before it is read. The answer is
    // still true, unlike the refusals above.
    EXPECT_TRUE(r.player->setData(Stretcher::kViewData, nullptr, 40)); // short: nothing changes
    // Curves: a refused table leaves the curve as it was.
    const int32_t table[4] = {2, 0x3F000000, 1000, 0x3F800000};
    // The table is a count followed by data, in pairs of 32-bit words: two pairs make 16 bytes.
    // Twelve bytes end in the middle of a pair, and eight hold one pair where the count promises
    // two.
    EXPECT_TRUE(r.player->setData(Stretcher::kLevelCurve, table, 16));
    EXPECT_FALSE(r.player->setData(Stretcher::kLevelCurve, table, 12));
    EXPECT_FALSE(r.player->setData(Stretcher::kPanCurve, table, 8)); // count 2 in one pair
    // The answer still has 16 bytes, the size of the accepted table, after the 12-byte one was
    // refused.
    ASSERT_NE(r.player->getData(Stretcher::kLevelCurve, &size), nullptr);
    EXPECT_EQ(size, 16);
}

TEST(StretcherLoad, EditorAnswers) {
    StretcherRig r;
    int size = 0;
    EXPECT_EQ(r.player->getData(Stretcher::kOverviewCode, &size), nullptr); // no file
    EXPECT_EQ(r.player->getData(Stretcher::kListCode, &size), nullptr);
    const std::string path = writeFile(sineFile(220.0, 1.0), "editor");
    ASSERT_TRUE(r.load(path));
    ASSERT_NE(r.player->getData(Stretcher::kOverviewCode, &size), nullptr);
    EXPECT_EQ(size, 8);
    const auto* list = static_cast<const Orb::Zx::ZxListRecord*>(r.player->getData(Stretcher::kListCode, &size));
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(static_cast<const char*>(list->first), path.c_str());
    EXPECT_NE(std::strstr(static_cast<const char*>(list->second), "1 channel, 44100 Hz"), nullptr);
    const auto* info = static_cast<const int32_t*>(r.player->getData(Stretcher::kDisplayInfoCode, &size));
    ASSERT_EQ(size, 20);
    EXPECT_EQ(std::vector<int32_t>(info, info + 5), (std::vector<int32_t>{3, 2, 1, 1, 0}));
    EXPECT_EQ(*static_cast<const int32_t*>(r.player->getData(Stretcher::kDisplayStateCode, &size)), 0);
    r.set(Stretcher::kMode, 1.0f);
    r.set(Stretcher::kTempoSync, 0.0f);
    r.render(0.01);
    r.noteOn(60);
    r.render(0.5); // half the file
    const int32_t state = *static_cast<const int32_t*>(r.player->getData(Stretcher::kDisplayStateCode, &size));
    // Zero means no voice is playing, so positions start at 1. Halfway through the file gives 1 +
    // int(15.95) = 16, with one step of tolerance for block boundaries.
    EXPECT_NEAR(state, 1 + int(31.9 * 0.5), 1);
    EXPECT_NEAR(*static_cast<const float*>(r.player->getData(Stretcher::kBeatsCode, &size)), 2.0f, 1e-3f); // 1 s at 120
    EXPECT_NEAR(*static_cast<const float*>(r.player->getData(Stretcher::kSixteenthsCode, &size)), 8.0f, 1e-3f);
}

// A 0x60 note with a skip and the other event fields.
std::vector<uint8_t> extendedNote(int note, float beats, uint8_t flag = 0) {
    Orb::Zx::ZxExtendedNoteEvent e;
    e.note = uint8_t(note);
    e.velocity = 100;
    e.beats = beats;
    e.flag = flag;
    // The event is returned as raw bytes because the MIDI handler takes a byte pointer. A
    // temporary vector lives to the end of the full expression, so its data stays valid during the
    // call.
    std::vector<uint8_t> bytes(sizeof e);
    std::memcpy(bytes.data(), &e, sizeof e);
    return bytes;
}

TEST(StretcherLoad, ALateNoteStartsWhereItWouldBeByNow) {
    for (float rate : {44100.0f, 48000.0f}) {
        StretcherRig r(rate);
        r.rig.info.setTempo(120.0);
        r.set(Stretcher::kTempoSync, 0.0f); // rate 1
        ASSERT_TRUE(r.load(writeFile(sineFile(220.0, 2.0, rate), "late")));
        r.render(0.01);
        // One beat late at 120 bpm is 0.5 s, and at rate 1 the voice starts 0.5 s into the file.
        // Dividing the position by the sample rate lets both rates share one expectation.
        EXPECT_TRUE(r.player->handleMidi(extendedNote(60, -1.0f).data()));
        ZxVoice* v = r.player->ownVoices();
        ASSERT_NE(v, nullptr);
        EXPECT_NEAR(StretcherVoice::timePosition(v) / rate, 0.5, 1e-6);
        // Past the end of the file: not handled, nothing starts.
        r.midi(0xB0, 120, 0);
        r.render(0.1);
        // Five beats are 2.5 s, beyond the 2 s file. The first voice was silenced and rendered out
        // beforehand, so a live voice here could only come from this note.
        EXPECT_FALSE(r.player->handleMidi(extendedNote(62, -5.0f).data()));
        EXPECT_EQ(r.liveVoices(), 0);
    }
}

TEST(StretcherLoad, VoiceLimitAndKeyPan) {
    StretcherRig r;
    ASSERT_TRUE(r.load(writeFile(sineFile(220.0, 1.0), "limit")));
    r.render(0.01);
    // The limit follows the mode: one voice in the default mode, even with the polyphony parameter
    // at full, and eight once Varispeed is chosen.
    EXPECT_EQ(r.player->voiceLimit(), 1);
    r.set(Stretcher::kPolyphony, 1.0f); // "Polyphony" itself is not used
    r.render(0.01);
    EXPECT_EQ(r.player->voiceLimit(), 1);
    r.set(Stretcher::kMode, 1.0f); // Varispeed
    r.set(Stretcher::kKeyPan, 11.0f / 12.0f); // "Alt"
    r.render(0.01);
    EXPECT_EQ(r.player->voiceLimit(), 8);
    const float expected[] = {-0.5f, 0.5f, -0.5f, 0.5f};
    for (int i = 0; i < 4; ++i) {
        r.noteOn(60 + i);
        ASSERT_NE(r.player->ownVoices(), nullptr);
        // The voice just started is read from the head of the list, so its offset must be set by
        // the time the note-on returns. Successive notes alternate sides, beginning with -0.5.
        EXPECT_FLOAT_EQ(StretcherVoice::panOffset(r.player->ownVoices()), expected[i]) << i;
    }
    // With the four notes above this makes twelve, four over the limit. The count is checked after
    // a render.
    for (int i = 0; i < 8; ++i)
        r.noteOn(70 + i);
    r.render(0.01);
    EXPECT_EQ(r.player->ownCount(), 8);
}

TEST(StretcherLoad, MonoModesRetuneTheSoundingVoice) {
    StretcherRig r;
    r.set(Stretcher::kMode, 0.75f); // Cyclic
    ASSERT_TRUE(r.load(writeFile(sineFile(220.0, 1.0), "mono")));
    r.render(0.01);
    r.noteOn(60);
    r.noteOn(64);
    // The second note takes over the one voice instead of adding another. Key 60 is still held, so
    // releasing 64 returns the voice to 60.
    EXPECT_EQ(r.player->ownCount(), 1);
    EXPECT_EQ(StretcherVoice::note(r.player->ownVoices()), 64);
    r.noteOff(64);
    EXPECT_EQ(StretcherVoice::note(r.player->ownVoices()), 60);
    // All sound off kills even under the pedal; all notes off under the pedal only holds.
    r.midi(0xB0, 64, 127);
    r.midi(0xB0, 123, 0);
    EXPECT_EQ(r.player->ownVoices()->voiceState, 2);
    r.midi(0xB0, 120, 0);
    EXPECT_EQ(r.player->ownVoices()->voiceState, ZxVoice::kKilled);
}

TEST(StretcherLoad, AnalysesRunAtIdleAndEarlierNotesPlayCyclic) {
    StretcherRig r;
    r.set(Stretcher::kMode, 0.75f); // Cyclic: a load builds no pitch analysis
    ASSERT_TRUE(r.load(writeFile(sineFile(220.0, 1.0), "idle")));
    EXPECT_EQ(SamplePlayerContent::findAnalysis(r.player->sample(), Orb::Zx::PitchAnalysis::kTag), nullptr);
    r.set(Stretcher::kMode, 0.25f); // Monophonic
    r.render(0.01);
    // Changing the mode only marks the analysis as pending. Until an idle call has built it, a new
    // note falls back to the cyclic algorithm.
    EXPECT_TRUE(r.player->analysisPending());
    r.noteOn(60);
    EXPECT_EQ(StretcherVoice::algorithm(r.player->ownVoices()), Orb::Zx::StretcherSettings::kCyclic);
    r.render(0.05); // the audio thread never analyses
    EXPECT_EQ(SamplePlayerContent::findAnalysis(r.player->sample(), Orb::Zx::PitchAnalysis::kTag), nullptr);
    r.noteOff(60);
    r.idle();
    EXPECT_NE(SamplePlayerContent::findAnalysis(r.player->sample(), Orb::Zx::PitchAnalysis::kTag), nullptr);
    r.render(0.1);
    // The algorithm is checked on a fresh note, after the earlier one was released and had 0.1 s
    // to fade.
    r.noteOn(62);
    EXPECT_EQ(StretcherVoice::algorithm(r.player->ownVoices()), Orb::Zx::StretcherSettings::kMonophonic);
}

TEST(StretcherLoad, AReplacedFileIsReleasedOnlyOnceNoVoicePlaysIt) {
    StretcherRig r;
    r.set(Stretcher::kMode, 1.0f); // Varispeed
    ASSERT_TRUE(r.load(writeFile(sineFile(220.0, 1.0), "first")));
    // This pointer may be followed only while the voice still holds the file, so its reference
    // count is read before the note is released and not afterwards.
    Sample* first = r.player->sample();
    r.render(0.01);
    r.noteOn(60);
    r.render(0.05);
    ASSERT_TRUE(r.load(writeFile(sineFile(330.0, 1.0), "second")));
    EXPECT_EQ(r.player->content().releaseNodes(), 2); // the first file waits
    // Idle calls alone must not free the first file: five rounds pass while the note is held, and
    // both nodes remain.
    for (int i = 0; i < 5; ++i) {
        r.render(0.05);
        r.idle();
    }
    EXPECT_EQ(r.player->content().releaseNodes(), 2); // still played
    EXPECT_EQ(StretcherVoice::sample(r.player->ownVoices()), first);
    EXPECT_GT(first->refCount, 0);
    r.noteOff(60);
    // The order matters: the note-off starts the release, rendering lets the voice end, and only
    // then can the idle call drop the first file, leaving the node of the second.
    r.render(0.3);
    r.idle();
    EXPECT_EQ(r.player->ownVoices(), nullptr);
    EXPECT_EQ(r.player->content().releaseNodes(), 1);
}

} // namespace
