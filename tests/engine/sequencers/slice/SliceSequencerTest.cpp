// SliceSequencer in a patch above the recording child: the loop's timing at every block size,
// quantising, switching variations by key (synced, or keeping the position on channel 2), the
// host transport, chunks, editor commands with undo through the model, randomise history, and
// the slice-list messages.
#include "engine/sequencers/SliceSequencer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/content/SampleREX.h"
#include "platform/rex/RexLoop.h"
#include "tests/engine/content/AudioFixtures.h"
#include "tests/engine/content/TempDir.h"
#include "tests/engine/sequencers/SequencerRig.h"
#include "tests/engine/sequencers/SoundRender.h"
#include "tests/support/Signal.h"

using namespace seqtest;
using Orb::Zx::SliceSeqEvent;
using Orb::Zx::SliceSeqVariation;
using S = Orb::Zx::SliceSequencer;

namespace {

using Played = PlayedNote;

std::vector<Played> played(const SequencerRig& rig, int64_t until = INT64_MAX) { return heardExtendedNotes(rig, -1, until); }

// Events at the given starts playing slices from firstSlice on, loop 0..loopEnd.
SliceSeqVariation variationOf(std::vector<float> starts, int firstSlice = 0, float loopEnd = 4.0f) {
    SliceSeqVariation v;
    v.clear();
    v.loopEnd = loopEnd;
    for (float s : starts) {
        SliceSeqEvent e;
        e.start = s;
        e.slice = firstSlice + v.count;
        v.events[v.count++] = e;
    }
    return v;
}

bool load(SequencerRig& rig, int index, const SliceSeqVariation& v) {
    const std::vector<uint8_t> b = Orb::Zx::slices::encodeVariation(v);
    return rig.part()->setData(S::kVariation1 + index, b.data(), int(b.size()));
}

SliceSeqVariation stored(SequencerRig& rig, int index) {
    int size = 0;
    const void* p = rig.part()->getData(S::kVariation1 + index, &size);
    SliceSeqVariation v;
    EXPECT_TRUE(Orb::Zx::slices::decodeVariation(static_cast<const uint8_t*>(p), size, v));
    return v;
}

bool command(SequencerRig& rig, int cmd, int a, float x, float y, int flags = 0) {
    uint8_t d[20] = {};
    std::memcpy(d, &cmd, 4);
    std::memcpy(d + 4, &a, 4);
    std::memcpy(d + 8, &x, 4);
    std::memcpy(d + 12, &y, 4);
    d[16] = uint8_t(flags);
    return rig.part()->setData(S::kCodeCommand, d, 20);
}

const BlockPlan kTimingPlans[] = {BlockPlan::fixed(1),   BlockPlan::fixed(17),   BlockPlan::fixed(64),
                                  BlockPlan::fixed(511), BlockPlan::fixed(1536), BlockPlan::random(9),
                                  BlockPlan::random(2024)};

} // namespace

// Events at 0, 1, 2 and 3 on slices 0..3, loop 0..4: key 36 sends notes 48..51 at velocity 99
// (level 0.78) on every beat, and note 48 again when the loop comes round.
TEST(SliceSequencer, LoopTimingAtEveryBlockSize) {
    for (const BlockPlan& plan : kTimingPlans) {
        SCOPED_TRACE(plan.describe());
        SequencerRig rig("SliceSequencer");
        ASSERT_TRUE(load(rig, 0, variationOf({0, 1, 2, 3})));
        rig.render(64, plan);
        rig.key(36);
        const int64_t t0 = rig.rendered;
        rig.render(96000 + 100, plan);
        EXPECT_EQ(played(rig, t0 + 96001), (std::vector<Played>{{t0, 48, 99},
                                                               {t0 + 24000, 49, 99},
                                                               {t0 + 48000, 50, 99},
                                                               {t0 + 72000, 51, 99},
                                                               {t0 + 96000, 48, 99}}));
    }
}

// Quantize depth 1 on the 1/16 grid plays an event at 0.3 beat at 0.25; depth 0.5 at 0.275.
TEST(SliceSequencer, QuantizeMovesPlayedEvents) {
    struct Case {
        float depth;
        int64_t at;
    } cases[] = {{1.0f, 6000}, {0.5f, 6600}, {0.0f, 7200}};
    for (const Case& c : cases) {
        SequencerRig rig("SliceSequencer");
        rig.part()->setParameter(S::kHQDepth, c.depth);
        ASSERT_TRUE(load(rig, 0, variationOf({0, 0.3f})));
        rig.render(64);
        rig.key(36);
        const int64_t t0 = rig.rendered;
        rig.render(12000);
        const auto p = played(rig);
        ASSERT_EQ(p.size(), 2u);
        EXPECT_EQ(p[1].at - t0, c.at) << c.depth;
    }
}

// Key 37 while variation 1 plays switches to variation 2 at the synced position (bar sync with
// the host stopped at 0: from its start); on MIDI channel 2 the position is kept.
TEST(SliceSequencer, VariationKeysSwitchSyncedOrKeepThePosition) {
    for (bool keep : {false, true}) {
        SequencerRig rig("SliceSequencer");
        ASSERT_TRUE(load(rig, 0, variationOf({0, 1, 2, 3}, 0)));
        ASSERT_TRUE(load(rig, 1, variationOf({0, 1, 2, 3}, 4)));
        rig.render(64);
        rig.key(36);
        const int64_t t0 = rig.rendered;
        rig.renderTo(t0 + 30000);
        const uint8_t on[3] = {uint8_t(keep ? 0x91 : 0x90), 37, 100};
        rig.part()->handleMidi(on);
        rig.render(30000);
        const auto p = played(rig);
        ASSERT_GE(p.size(), 3u);
        EXPECT_EQ(p[1], (Played{t0 + 24000, 49, 99}));
        if (keep)
            EXPECT_EQ(p[2], (Played{t0 + 48000, 54, 99}));
        else
            EXPECT_EQ(p[2], (Played{t0 + 30000, 52, 99}));
        int size = 0;
        EXPECT_EQ(*static_cast<const int32_t*>(rig.part()->getData(S::kCodePatt, &size)), 1);
    }
}

// Releasing the key stops at the next block; the host's stop sends all notes off; a tempo of 0
// and a jump of 0.01 beat change nothing; keys below 36 are swallowed.
TEST(SliceSequencer, TransportAndStops) {
    SequencerRig rig("SliceSequencer");
    ASSERT_TRUE(load(rig, 0, variationOf({0, 1, 2, 3})));
    rig.key(20);
    rig.render(64);
    EXPECT_TRUE(played(rig).empty());
    rig.startHost();
    rig.key(36);
    rig.render(12000);
    renderThroughIgnoredHostChanges(rig, 20000);
    rig.render(30000);
    const auto p = played(rig);
    ASSERT_GE(p.size(), 3u);
    EXPECT_EQ(p[1].at - p[0].at, 24000);
    EXPECT_EQ(p[2].at - p[1].at, 24000);
    expectHostStopSilences(rig);

    SequencerRig latchless("SliceSequencer");
    ASSERT_TRUE(load(latchless, 0, variationOf({0, 1, 2, 3})));
    latchless.key(36);
    latchless.render(1000);
    latchless.release(36);
    latchless.render(64);
    latchless.render(48000);
    EXPECT_EQ(played(latchless).size(), 1u);
}

// Chunks over a whole record or with more than 208 events are refused and change nothing; a
// loop end not above its start is corrected, and playing it does not hang.
TEST(SliceSequencer, HostileChunksAndLoops) {
    SequencerRig rig("SliceSequencer");
    ASSERT_TRUE(load(rig, 0, variationOf({0, 1})));
    std::vector<uint8_t> over(9997, 0);
    EXPECT_FALSE(rig.part()->setData(S::kVariation1, over.data(), int(over.size())));
    std::vector<uint8_t> many(9996, 0);
    const int32_t n = 300;
    std::memcpy(many.data(), &n, 4);
    EXPECT_FALSE(rig.part()->setData(S::kVariation1, many.data(), int(many.size())));
    EXPECT_EQ(stored(rig, 0).count, 2);

    SliceSeqVariation broken = variationOf({0, 0.5f});
    broken.loopEnd = 0.0f;
    ASSERT_TRUE(load(rig, 1, broken));
    EXPECT_GE(stored(rig, 1).loopEnd, 1.0f);
    rig.key(37);
    rig.render(48000);
    EXPECT_GE(played(rig).size(), 4u);
    // Editor commands cannot pull the loop end to its start either.
    rig.part()->setParameter(S::kViewVari, 1.0f / 11.0f);
    rig.render(64);
    EXPECT_TRUE(command(rig, 12, 0, 0.0f, 0.0f));
    EXPECT_TRUE(command(rig, 11, 0, 1.0f, 0.0f));
    const SliceSeqVariation v = stored(rig, 1);
    EXPECT_GE(v.loopEnd, v.loopStart + 1.0f);
    rig.render(48000);
}

// Add at 100 s, delete at 103 s, undo, undo, redo: the state after the add.
TEST(SliceSequencer, UndoThroughTheModel) {
    SequencerRig rig("SliceSequencer");
    ASSERT_TRUE(load(rig, 0, variationOf({0, 1})));
    int size = 0;
    auto* model = static_cast<Orb::Zx::SliceSequencerPatternModel*>(
        const_cast<void*>(rig.part()->getData(S::kCodeModel, &size)));
    ASSERT_NE(model, nullptr);
    double now = 100.0;
    model->setClock([&] { return now; });
    EXPECT_FALSE(model->canUndo());
    ASSERT_TRUE(command(rig, 4, 0, 2.0f, 5.0f));
    const SliceSeqVariation afterAdd = stored(rig, 0);
    ASSERT_EQ(afterAdd.count, 3);
    now = 103.0;
    ASSERT_TRUE(command(rig, 5, 0, 0.0f, 0.0f));
    EXPECT_EQ(stored(rig, 0).count, 2);
    ASSERT_TRUE(model->canUndo());
    model->undo();
    model->undo();
    EXPECT_EQ(stored(rig, 0).count, 2);
    EXPECT_TRUE(model->canRedo());
    model->redo();
    const SliceSeqVariation v = stored(rig, 0);
    ASSERT_EQ(v.count, 3);
    EXPECT_EQ(std::memcmp(&v, &afterAdd, size_t(8 + 48 * 3)), 0);
    // Hostile commands (short data, indexes outside the variation, negative slices) are taken as
    // known messages and change nothing.
    EXPECT_TRUE(rig.part()->setData(S::kCodeCommand, "abc", 3));
    EXPECT_TRUE(command(rig, 5, 7, 0, 0));
    EXPECT_TRUE(command(rig, 1, -1, 0, 0));
    EXPECT_TRUE(command(rig, 4, 0, 1.0f, -2.0f));
    EXPECT_TRUE(command(rig, 3, 99, 0.5f, 0));
    EXPECT_TRUE(command(rig, 1, 0, 0.5f, 1e9f));
    const SliceSeqVariation after = stored(rig, 0);
    EXPECT_EQ(std::memcmp(&after, &v, size_t(8 + 48 * 3)), 0);
}

// Command 1 moves the selected event: with flags 2 and x = 20 to 15.95; without, snapped to the
// edit grid (1/16: 16).
TEST(SliceSequencer, MovingAnEventClampsAndSnaps) {
    for (bool raw : {true, false}) {
        SequencerRig rig("SliceSequencer");
        SliceSeqVariation v = variationOf({0});
        v.loopEnd = 16.0f;
        ASSERT_TRUE(load(rig, 0, v));
        rig.part()->setParameter(S::kAutoGrid, 0.5f); // 1/16
        ASSERT_TRUE(command(rig, 0, 0, 0, 0));
        ASSERT_TRUE(command(rig, 1, 0, 20.0f, 0.0f, raw ? 2 : 0));
        EXPECT_FLOAT_EQ(stored(rig, 0).events[0].start, raw ? 15.95f : 16.0f);
    }
}

// Macro 9 doubles 104 events of a 4-beat loop to 208 and refuses 105; randomising keeps a
// history that steps back to the original; 'dels' and 'adds' reach every variation.
TEST(SliceSequencer, MacrosRandomiseAndSliceMessages) {
    SequencerRig rig("SliceSequencer");
    std::vector<float> starts;
    for (int i = 0; i < 104; ++i)
        starts.push_back(float(i) * 3.9f / 104.0f);
    SliceSeqVariation v = variationOf(starts);
    for (int i = 0; i < v.count; ++i)
        v.events[i].slice = i % 8;
    ASSERT_TRUE(load(rig, 0, v));
    ASSERT_TRUE(command(rig, 9, 9, 0, 0));
    EXPECT_EQ(stored(rig, 0).count, 208);
    EXPECT_FLOAT_EQ(stored(rig, 0).loopEnd, 8.0f);
    EXPECT_NEAR(rig.part()->getParameter(S::kViewZoom), std::sqrt((0.8066667f / 8.0f - 0.050416667f) * 1.0530934f),
                1e-4f);
    starts.push_back(3.91f);
    ASSERT_TRUE(load(rig, 0, variationOf(starts)));
    EXPECT_TRUE(command(rig, 9, 9, 0, 0));
    EXPECT_EQ(stored(rig, 0).count, 105);

    ASSERT_TRUE(load(rig, 0, variationOf({0, 0.5f, 1, 1.5f, 2, 2.5f, 3, 3.5f})));
    const SliceSeqVariation original = stored(rig, 0);
    int size = 0;
    for (int i = 0; i < 3; ++i)
        rig.part()->setData(S::kCodeRandomize, nullptr, 0);
    EXPECT_EQ(*static_cast<const int32_t*>(rig.part()->getData(S::kCodeRandomState, &size)) & 1, 1);
    for (int i = 0; i < 3; ++i)
        rig.part()->setData(S::kCodeRandomBack, nullptr, 0);
    const SliceSeqVariation back = stored(rig, 0);
    EXPECT_EQ(std::memcmp(&back, &original, size_t(8 + 48 * original.count)), 0);

    ASSERT_TRUE(load(rig, 0, variationOf({0, 1, 2, 3})));
    ASSERT_TRUE(load(rig, 1, variationOf({0, 1, 2, 3}, 0)));
    int32_t slice = 1;
    ASSERT_TRUE(rig.part()->setData(S::kCodeDels, &slice, 4));
    EXPECT_EQ(stored(rig, 0).count, 3);
    EXPECT_EQ(stored(rig, 1).count, 3);
    const float adds[2] = {1.0f, 1.25f};
    ASSERT_TRUE(rig.part()->setData(S::kCodeAdds, adds, 8));
    EXPECT_EQ(stored(rig, 1).count, 4);
    EXPECT_FLOAT_EQ(stored(rig, 1).events[1].start, 1.25f);
}

// Recording keys into the view variation: each key lands on the edit grid at the play position,
// keys below 48 (other than 47) give no event, and the whole take is one undo step.
TEST(SliceSequencer, RecordingIsOneUndoStep) {
    SequencerRig rig("SliceSequencer");
    ASSERT_TRUE(load(rig, 0, variationOf({0})));
    int size = 0;
    auto* model = static_cast<Orb::Zx::SliceSequencerPatternModel*>(
        const_cast<void*>(rig.part()->getData(S::kCodeModel, &size)));
    double now = 50.0;
    model->setClock([&] { return now; });
    rig.part()->setParameter(S::kLatch, 1.0f);
    rig.render(64);
    const uint8_t on = 1, off = 0;
    rig.part()->setData(S::kCodeRecord, &on, 1);
    rig.render(64);
    rig.key(36); // starts variation 1
    rig.render(12000);
    rig.key(50);
    rig.render(12000);
    rig.key(40); // no slice
    rig.render(12000);
    rig.key(52);
    rig.render(64);
    rig.patch->idle();
    now = 60.0;
    rig.part()->setData(S::kCodeRecord, &off, 1);
    const SliceSeqVariation v = stored(rig, 0);
    EXPECT_EQ(v.count, 3);
    for (int i = 0; i < v.count; ++i)
        EXPECT_GE(v.events[i].slice, 0);
    ASSERT_TRUE(model->canUndo());
    model->undo();
    EXPECT_EQ(stored(rig, 0).count, 1);
}

// The part in front of a sine instrument: the first event is heard from the key's block on, the
// second from its beat, and nothing is allocated while rendering.
TEST(SliceSequencer, SlicesAreHeardWhereTheTableSays) {
    for (int block : {1, 64, 511, 1536}) {
        SCOPED_TRACE(block);
        zxtest::EngineRig rig(2, block, 48000.0f);
        Orb::Zx::ZxPatch* patch = partAboveSine(rig, "SliceSequencer");
        ASSERT_NE(patch, nullptr);
        const std::vector<uint8_t> b = Orb::Zx::slices::encodeVariation(variationOf({1.0f}));
        ASSERT_TRUE(patch->part(0)->setData(S::kVariation1, b.data(), int(b.size())));
        rig.render(block);
        const uint8_t on[3] = {0x90, 36, 100};
        ASSERT_TRUE(patch->handleMidi(on));
        size_t allocations = 0;
        const std::vector<float> left = renderHeard(rig, block, 30000, &allocations);
        EXPECT_EQ(allocations, 0u);
        EXPECT_TRUE(lumora::test::isClean(left));
        const int64_t heard = firstHeard(left);
        EXPECT_GE(heard, 24000);
        EXPECT_LT(heard, 24000 + 64);
    }
}

// A sliced sample file (an Apple Loop AIFF: 'basc' gives 8 beats, 'trns' the slice frames) fills
// the view variation through setData 54: a last slice at 7.75 beats gives a loop of 0..8 with
// every slice; at 4.25 a loop of 0..4 without it. A path that does not load changes nothing.
TEST(SliceSequencer, SlicesOfASampleFileFillTheViewVariation) {
    using namespace zxtest;
    TempDir dir;
    auto slicedFile = [&](const std::string& name, const std::vector<float>& beats) {
        const int frames = 88200;
        std::string basc = be(1, 4) + be(8, 4) + be(0, 2) + be(0, 2) + be(4, 2) + be(4, 2) + std::string(68, '\0');
        std::string trns(80 + 24 * beats.size(), '\0');
        trns.replace(74, 2, be(beats.size(), 2));
        for (size_t i = 0; i < beats.size(); ++i)
            trns.replace(80 + 24 * i, 4, be(uint64_t(beats[i] / 8.0f * float(frames)), 4));
        std::string audio;
        for (int i = 0; i < frames; ++i)
            audio += be(uint64_t(uint16_t(int16_t((i % 2205) < 200 ? 8000 : 0))), 2);
        ChunkFile f(Container::Aiff);
        f.chunk("COMM", aiffCommon(1, uint32_t(frames), 16, 44100)).chunk("basc", basc).chunk("trns", trns);
        f.chunk("SSND", le(0, 8) + audio);
        return dir.write(name, f.bytes());
    };
    SequencerRig rig("SliceSequencer");
    const std::string eight = slicedFile("eight.aif", {0, 1, 2, 3, 4, 5, 6, 7.75f});
    ASSERT_TRUE(rig.part()->setData(S::kImportRexFile, eight.c_str(), int(eight.size())));
    SliceSeqVariation v = stored(rig, 0);
    EXPECT_FLOAT_EQ(v.loopStart, 0.0f);
    EXPECT_FLOAT_EQ(v.loopEnd, 8.0f);
    ASSERT_EQ(v.count, 8);
    EXPECT_EQ(v.events[7].slice, 7);
    EXPECT_NEAR(v.events[7].start, 7.75f, 1e-3f);
    EXPECT_NEAR(rig.part()->getParameter(S::kViewZoom), std::sqrt((0.8066667f / 8.0f - 0.050416667f) * 1.0530934f),
                1e-4f);

    const std::string four = slicedFile("four.aif", {0, 1, 2, 3, 4.25f});
    ASSERT_TRUE(rig.part()->setData(S::kImportRexFile, four.c_str(), int(four.size())));
    v = stored(rig, 0);
    EXPECT_FLOAT_EQ(v.loopEnd, 4.0f);
    EXPECT_EQ(v.count, 4);

    const std::string missing = (dir.path / "missing.aif").string();
    EXPECT_FALSE(rig.part()->setData(S::kImportRexFile, missing.c_str(), int(missing.size())));
    EXPECT_EQ(stored(rig, 0).count, 4);
    rig.key(36);
    rig.render(96000 + 64);
    EXPECT_EQ(played(rig).size(), 5u); // four slices and the first again
}

// A REX loop (the stand-in library's format, decoded with its slices at their tempo positions):
// eight slices on the eighth notes of a 4/4 bar fill the view variation with a loop of 0..4.
TEST(SliceSequencer, SlicesOfARexLoopFillTheViewVariation) {
    using namespace platform::rex;
    using Orb::Zx::releaseRexLibrary;
    using Orb::Zx::setRexLibraryFolder;
    zxtest::TempDir dir;
    setRexLibraryFolder(LUMORA_BINARY_DIR);
    const RexLoopInfo info{1, 44100, 0, 120000, 120000, 4 * kRexTicksPerQuarter, 4, 4, 16};
    std::vector<RexSliceInfo> slices;
    for (int j = 0; j < 8; ++j)
        slices.push_back({j * kRexTicksPerQuarter / 2, 12000});
    const std::vector<uint8_t> bytes = writeRexLoop(info, slices, std::vector<int16_t>(8 * 12000, 1000));
    const std::string path = dir.write("loop.rx2", std::string(bytes.begin(), bytes.end()));
    {
        SequencerRig rig("SliceSequencer");
        rig.content.slicesBackToBack = true;
        ASSERT_TRUE(rig.part()->setData(S::kImportRexFile, path.c_str(), int(path.size())));
        EXPECT_FALSE(rig.content.slicesBackToBack);
        const SliceSeqVariation v = stored(rig, 0);
        EXPECT_FLOAT_EQ(v.loopEnd, 4.0f);
        ASSERT_EQ(v.count, 8);
        for (int j = 0; j < 8; ++j) {
            EXPECT_EQ(v.events[j].slice, j);
            EXPECT_NEAR(v.events[j].start, 0.5f * float(j), 1e-3f);
        }
    }
    releaseRexLibrary(nullptr);
    setRexLibraryFolder(nullptr);
}

// With Position Follow on, the view scrolls by its own width once the play position leaves it,
// and back when the loop comes round; with a gesture open it stays.
TEST(SliceSequencer, ViewFollowsThePlayPosition) {
    SequencerRig rig("SliceSequencer");
    SliceSeqVariation v = variationOf({0, 2, 4, 6});
    v.loopEnd = 8.0f;
    ASSERT_TRUE(load(rig, 0, v));
    rig.part()->setParameter(S::kViewZoom, 1.0f); // 0.81 beats visible
    rig.part()->setParameter(S::kViewShift, 0.0f);
    rig.key(36);
    rig.render(24000); // beat 1: right of the view
    rig.patch->idle();
    const float step = 0.8066667f / 16.0f;
    EXPECT_NEAR(rig.part()->getParameter(S::kViewShift), step, 1e-4f);
    rig.part()->setParameter(S::kViewShift, 1.0f);
    rig.render(64);
    rig.patch->idle();
    EXPECT_NEAR(rig.part()->getParameter(S::kViewShift), 1.0f - step, 1e-4f);
    rig.part()->setParameter(S::kPosFollow, 0.0f);
    rig.part()->setParameter(S::kViewShift, 0.5f);
    rig.patch->idle();
    EXPECT_FLOAT_EQ(rig.part()->getParameter(S::kViewShift), 0.5f);
}
