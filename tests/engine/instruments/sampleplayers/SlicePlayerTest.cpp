// The slice player in a patch: slices found at the clicks of a generated loop, keys mapped from
// 48 up, the control keys, explicit slice numbers, the voice shapes measured on the output and
// the sample-accurate sequence preview at several block sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/instruments/sampleplayers/SlicePlayer.h"
#include "tests/engine/instruments/sampleplayers/SliceRig.h"

namespace {

using namespace stretchertest;
using namespace slicetest;
using Orb::Zx::SlicePlayer;
using Orb::Zx::SliceRecord;
using Orb::Zx::ZxExtendedNoteEvent;

double peakOf(const std::vector<float>& x) {
    double p = 0.0;
    for (float v : x) {
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_FALSE(v != 0.0f && std::fabs(v) < 1e-30f) << "subnormal";
        p = std::max(p, double(std::fabs(v)));
    }
    return p;
}

// Index of the last frame above level, -1 when none.
long lastAbove(const std::vector<float>& x, double level) {
    for (long i = long(x.size()) - 1; i >= 0; --i)
        if (std::fabs(x[size_t(i)]) > level)
            return i;
    return -1;
}

// Index of the first frame above level, -1 when none.
long firstAbove(const std::vector<float>& x, double level, long from = 0) {
    for (long i = from; i < long(x.size()); ++i)
        if (std::fabs(x[size_t(i)]) > level)
            return i;
    return -1;
}

TEST(SlicePlayer, EightClicksGiveEightSlicesAtTheClicks) {
    SliceRig r;
    const std::string path = writeFile(clickLoop(), "slice_clicks");
    ASSERT_TRUE(r.load(path));
    int size = 0;
    const void* keys = r.player->getData(SlicePlayer::kKeyRangeCode, &size);
    ASSERT_EQ(size, 4);
    EXPECT_EQ(*static_cast<const int32_t*>(keys), kClicks);
    const auto* t = r.player->table();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->count, kClicks);
    for (int k = 0; k < kClicks; ++k) {
        const SliceRecord& s = t->records[size_t(k)];
        EXPECT_NEAR(s.start, k * kBeat, 0.005 * kRate) << k;
        EXPECT_EQ(s.end, t->records[size_t(k) + 1].start) << k;
        EXPECT_NEAR(s.position, float(s.start) / kBeat, 0.02f) << k;
        EXPECT_EQ(s.sample, r.player->sample());
    }
    EXPECT_EQ(t->records[kClicks].start, kBeat * kClicks);
    EXPECT_NEAR(r.player->getParameter(SlicePlayer::kOriginalTempo), 0.12f, 0.001f);
    const auto& v = r.player->view();
    EXPECT_EQ(v.sliceCount, kClicks);
    EXPECT_EQ(v.slices, t->records.get());
    // An independent onset detector (at its finest hop) agrees within 5 ms.
    if (haveTool("aubioonset")) {
        std::vector<double> onsets;
        if (FILE* p = popen(("aubioonset -H 64 -i '" + path + "' 2>/dev/null").c_str(), "r")) {
            for (double x; std::fscanf(p, "%lf", &x) == 1;)
                onsets.push_back(x);
            pclose(p);
        }
        ASSERT_EQ(onsets.size(), size_t(kClicks));
        for (int k = 0; k < kClicks; ++k)
            EXPECT_NEAR(onsets[size_t(k)], t->records[size_t(k)].start / kRate, 0.005) << k;
    }
}

TEST(SlicePlayer, KeysFrom48PlayTheSlicesInOrder) {
    SliceRig r;
    ASSERT_TRUE(r.load(writeFile(clickLoop(), "slice_keys")));
    r.set(SlicePlayer::kFiltOn, 0.0f);
    const auto levelOfKey = [&](int key) {
        r.clear();
        r.midi(0x90, uint8_t(key), 127);
        r.render(4000);
        r.midi(0x80, uint8_t(key), 0);
        r.render(20000);
        return peakOf(r.left);
    };
    const double first = levelOfKey(48);
    ASSERT_GT(first, 0.02);
    EXPECT_NEAR(levelOfKey(55) / first, 8.0, 0.4);
    EXPECT_NEAR(levelOfKey(50) / first, 3.0, 0.15);
    for (int key : {40, 45, 47, 56, 60, 127})
        EXPECT_LT(levelOfKey(key), 1e-6) << key;
    EXPECT_EQ(r.player->view().lastSlice, 2);
    // An event with slice number 3 plays slice 2 whatever its key.
    r.clear();
    ZxExtendedNoteEvent e;
    e.note = 70;
    e.velocity = 127;
    e.slice = 3;
    r.player->handleMidi(reinterpret_cast<const uint8_t*>(&e));
    r.render(4000);
    EXPECT_NEAR(peakOf(r.left) / first, 3.0, 0.15);
    EXPECT_EQ(r.player->view().lastSlice, 2);
}

TEST(SlicePlayer, LengthShapesTheSlice) {
    // A steady tone cut by the clicks' slices: the length of the output shows the shape.
    TestFile f = clickLoop();
    for (size_t i = 0; i < f.frames.size(); ++i)
        f.frames[i] += 0.3f * float(std::sin(2.0 * M_PI * 441.0 * double(i) / kRate));
    const std::string path = writeFile(f, "slice_length");
    const auto soundingFrames = [&](float length) {
        SliceRig r;
        EXPECT_TRUE(r.load(path));
        r.set(SlicePlayer::kFiltOn, 0.0f);
        r.set(SlicePlayer::kExtension, length);
        r.midi(0x90, 49, 127);
        r.render(3 * kBeat);
        const SliceRecord& s = r.player->table()->records[1];
        const double peak = peakOf(r.left);
        return std::pair<double, double>(double(lastAbove(r.left, 0.05 * peak) + 1), double(s.end - s.start));
    };
    const auto whole = soundingFrames(0.5f);
    // The whole slice, and no more than the DC blocker's ring (2.5 ms) after its end.
    EXPECT_GE(whole.first, whole.second - 40.0);
    EXPECT_LE(whole.first, whole.second + 110.0);
    const auto shortened = soundingFrames(0.0f);
    EXPECT_NEAR(shortened.first, 0.67 * shortened.second, 0.05 * shortened.second);
    const auto lengthened = soundingFrames(1.0f);
    EXPECT_GT(lengthened.first, whole.first + 0.05 * whole.second);
}

// The lengthened shape on a slice of 10 000 frames with a tail of 0.2 and a splice fade of 44
// frames (44.1 kHz): forward to rev - 44, a cross-fade over 43 frames into the backward reading
// from the splice, then a tail fading over 2 000 frames.
TEST(SlicePlayer, LengthenedSliceOfTenThousandFrames) {
    TestFile f;
    f.rate = kRate;
    f.frames.resize(40000);
    for (size_t i = 0; i < f.frames.size(); ++i)
        f.frames[i] = 0.4f * float(std::sin(2.0 * M_PI * 441.0 * double(i) / kRate));
    SliceRig r;
    ASSERT_TRUE(r.load(writeFile(f, "slice_lengthened")));
    const int rev = 9000;
    const std::string text = "v30 1 slices 1000000 uBeats: x\r\n0 0 0 10000 9000 200 1 500 0\tloop";
    ASSERT_TRUE(r.player->setData(SlicePlayer::kSliceInfo, text.c_str(), int(text.size()) + 1));
    ASSERT_EQ(r.player->table()->records[0].rev, rev);
    r.set(SlicePlayer::kFiltOn, 0.0f);
    r.set(SlicePlayer::kExtension, 1.0f);
    r.set(SlicePlayer::kAttack, 0.0f);
    r.midi(0x90, 48, 127);
    r.render(16000);
    const double peak = peakOf(r.left);
    ASSERT_GT(peak, 0.1);
    // 8956 frames forward, 43 cross-faded, 2000 fading: the sound ends about 11 000 frames in.
    const long end = lastAbove(r.left, 0.002 * peak);
    EXPECT_NEAR(double(end), 8956.0 + 43.0 + 2000.0, 40.0);
    // The tail fades linearly: its level halfway down is about half the level at its start.
    const double early = lumora::test::rms(r.left.data() + 9100, 200);
    const double middle = lumora::test::rms(r.left.data() + 9900, 200);
    EXPECT_NEAR(middle / early, (2000.0 - 900.0) / (2000.0 - 100.0), 0.08);
}

TEST(SlicePlayer, KeyFortySevenHeldPlaysTheSliceBackwardsEndingOnTheSpan) {
    TestFile f = clickLoop();
    const std::string path = writeFile(f, "slice_reverse");
    SliceRig r;
    ASSERT_TRUE(r.load(path));
    r.set(SlicePlayer::kFiltOn, 0.0f);
    r.set(SlicePlayer::kAttack, 0.0f);
    r.midi(0x90, 47, 127);
    r.midi(0x90, 48, 127);
    r.render(kBeat + 2000);
    const double peak = peakOf(r.left);
    ASSERT_GT(peak, 0.02);
    // The click's onset (its loudest part) comes last, at the end of the beat.
    const auto loudest = std::max_element(r.left.begin(), r.left.end(),
                                          [](float a, float b) { return std::fabs(a) < std::fabs(b); }) -
                         r.left.begin();
    EXPECT_NEAR(double(loudest), double(kBeat), 300.0);
    EXPECT_GT(firstAbove(r.left, 0.01 * peak), kBeat - 4000);
}

TEST(SlicePlayer, SliceStartAndPitch) {
    // One long slice of a 441 Hz tone: "Start" 50 % begins at 12.5 %, slice pitch 0.75 is six
    // semitones up.
    TestFile f = sineFile(441.0, 2.0, kRate, 0.5f);
    const std::string path = writeFile(f, "slice_pitch");
    SliceRig r(512);
    ASSERT_TRUE(r.load(path));
    r.set(SlicePlayer::kFiltOn, 0.0f);
    const auto* t = r.player->table();
    ASSERT_GE(t->count, 1);
    t->records[0].pitch = 0.75f; // the view block is the editor's: it writes records in place
    r.midi(0x90, 48, 127);
    r.render(40000);
    EXPECT_NEAR(cents(lineHz(r.left, 4096, kRate), 441.0), 600.0, 10.0);
}

// The sequence preview renders the same frames at every block size; steps fall where the slice
// positions put them, and without "Preview Looped" every slice plays once.
TEST(SlicePlayer, SequencePreviewIsSampleAccurateAtEveryBlockSize) {
    const std::string path = writeFile(clickLoop(), "slice_sequence");
    std::vector<float> reference;
    for (int block : {64, 1, 17, 512, 1536}) {
        SliceRig r(block);
        ASSERT_TRUE(r.load(path));
        r.set(SlicePlayer::kPreviewLooped, 0.0f);
        r.rig.info.setTempo(240.0); // steps of half a loop beat: 11025 frames
        r.midi(0x90, 46, 100);
        r.render(kBeat * kClicks / 2 + 20000);
        EXPECT_EQ(r.player->sequenceIndex(), -1) << block;
        if (reference.empty()) {
            reference = r.left;
            // Eight slices, 11025 frames apart (onsets of rising level: the clicks grow).
            long at = firstAbove(r.left, 0.01);
            ASSERT_GE(at, 0);
            EXPECT_LT(at, 50);
            continue;
        }
        ASSERT_EQ(r.left.size(), reference.size());
        double worst = 0.0;
        for (size_t i = 0; i < reference.size(); ++i)
            worst = std::max(worst, double(std::fabs(r.left[i] - reference[i])));
        EXPECT_LT(worst, 1e-5) << block;
    }
    // The last click sounds at step 7, and nothing follows it.
    const long last = lastAbove(reference, 0.01);
    EXPECT_GT(last, 7 * kBeat / 2);
    EXPECT_LT(last, 8 * kBeat / 2 + 100);
}

TEST(SlicePlayer, HostileMessagesAreRefused) {
    SliceRig r;
    EXPECT_FALSE(r.player->setData(SlicePlayer::kPreviewSliceCode, nullptr, 4));
    const int32_t x = 3;
    EXPECT_FALSE(r.player->setData(SlicePlayer::kSequenceCode, &x, 2));
    EXPECT_FALSE(r.player->setData(SlicePlayer::kRenameCode, &x, 4));
    // Without slices, previews play nothing.
    EXPECT_TRUE(r.player->setData(SlicePlayer::kPreviewSliceCode, &x, 4));
    r.render(1024);
    EXPECT_EQ(peakOf(r.left), 0.0);
    EXPECT_FALSE(r.load("/nonexistent/loop.wav"));
    int size = 0;
    EXPECT_STREQ(static_cast<const char*>(r.player->getData(SlicePlayer::kContent, &size)), "/nonexistent/loop.wav");
}

} // namespace
