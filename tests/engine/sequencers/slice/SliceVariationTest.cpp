// The slice sequencer's variation operations: quantising, the slice-list maintenance, doubling,
// zoom, filling from slice positions, the transfer form's refusals, MIDI export and import with
// and without exchange records, and the randomiser's bounds.
#include "engine/sequencers/slice/SliceVariation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "engine/content/MidiFile.h"
#include "platform/Random.h"

using namespace Orb::Zx;
using namespace Orb::Zx::slices;

namespace {

// Event i starts at i times the spacing, whatever slice it plays, so the list order is the time
// order. For example {0, 3, 1} with spacing 0.5 gives slice 3 at beat 0.5 and slice 1 at beat 1.
// The start is read from v.count, which must therefore grow only after the event has been filled
// in.
SliceSeqVariation withSlices(std::initializer_list<int> slices, float spacing = 1.0f, float loopEnd = 4.0f) {
    SliceSeqVariation v;
    v.clear();
    v.loopEnd = loopEnd;
    for (int s : slices) {
        SliceSeqEvent e;
        e.start = spacing * float(v.count);
        e.slice = s;
        v.events[v.count++] = e;
    }
    return v;
}

// Reads only the first v.count events, so whatever lies in the rest of the array never enters a
// comparison.
std::vector<int> slicesOf(const SliceSeqVariation& v) {
    std::vector<int> s;
    for (int i = 0; i < v.count; ++i)
        s.push_back(v.events[i].slice);
    return s;
}

} // namespace

// quantizeDistance gives the signed way to the nearest grid line, and the caller scales it by the
// depth. A start of 0.3 on a 0.25 grid gives -0.05, so full depth lands on 0.25 and half depth on
// 0.275. The start 0.375 lies exactly midway between 0.25 and 0.5 and goes to the earlier line;
// these values are exact in binary, so it is a true tie. On the 0.05 grid 0.3 is already on a line
// and stays.
TEST(SliceVariation, QuantizeMovesTowardsTheNearestLineEarlierOnTies) {
    struct Case {
        float start, depth, grid, expected;
    } cases[] = {
        {0.3f, 1.0f, 0.25f, 0.25f},  {0.3f, 0.5f, 0.25f, 0.275f}, {0.375f, 1.0f, 0.25f, 0.25f},
        {0.45f, 1.0f, 0.25f, 0.5f},  {0.3f, 1.0f, 0.05f, 0.3f},   {1.1f, 1.0f, 0.3333333f, 1.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.start + c.depth * quantizeDistance(c.start, c.grid), c.expected, 1e-6f) << c.start;
}

// Deleting a slice drops every event that plays it and moves higher slice numbers down by one: {0,
// 1, 3, 4} without 3 becomes {0, 1, 3}, where the last 3 was the 4. Adding moves numbers from the
// new slice upwards up by one. The cases in slice order also gain an event for the new slice;
// those out of order, such as {3, 1}, are only renumbered, to {4, 2}.
TEST(SliceVariation, SliceListMaintenance) {
    struct Case {
        const char* what;
        std::vector<int> before;
        int op; // 0 dels, 1 adds
        int slice;
        std::vector<int> after;
    } cases[] = {
        {"dels in a variation out of order", {0, 1, 3, 4}, 0, 3, {0, 1, 3}},
        {"dels of a slice played twice", {0, 2, 2, 3}, 0, 2, {0, 2}},
        {"adds in slice order", {0, 1, 2, 3}, 1, 2, {0, 1, 2, 3, 4}},
        {"adds out of slice order", {3, 1}, 1, 1, {4, 2}},
        {"adds out of slice order below", {3, 1}, 1, 2, {4, 1}},
        {"adds above the count appends", {0, 1}, 1, 7, {0, 1, 2}},
        {"adds into an empty variation", {}, 1, 5, {0}},
    };
    for (const Case& c : cases) {
        SliceSeqVariation v;
        v.clear();
        // Built by hand because withSlices takes an initializer list, to which a vector does not
        // convert.
        for (int s : c.before) {
            v.events[v.count].start = float(v.count);
            v.events[v.count++].slice = s;
        }
        if (c.op == 0)
            removeSlice(v, c.slice);
        else
            insertSlice(v, c.slice, 2.5f);
        EXPECT_EQ(slicesOf(v), c.after) << c.what;
    }
    // The inserted event sits at its slice's index with the given start.
    SliceSeqVariation v = withSlices({0, 1, 2, 3});
    // The events stand at beats 0, 1, 2 and 3, so 1.5 at index 2 falls between its neighbours and
    // the starts stay in ascending order.
    insertSlice(v, 2, 1.5f);
    EXPECT_FLOAT_EQ(v.events[2].start, 1.5f);
    // A full variation takes no 209th event.
    SliceSeqVariation full;
    full.clear();
    for (int i = 0; i < kMaxEvents; ++i)
        full.events[full.count++].slice = i;
    // The array holds exactly kMaxEvents entries at this point, so one more event would be written
    // past its end. For insertSlice the unchanged count shows the refusal; addEventAt reports it
    // by returning false.
    insertSlice(full, 3, 0.0f);
    EXPECT_EQ(full.count, kMaxEvents);
    EXPECT_FALSE(addEventAt(full, 1.0f, 3, 0.00001f, 1.0f));
}

TEST(SliceVariation, DoubleTheLoopWithinItsLimits) {
    // Spreads n events over slightly less than the loop, so that the last one still lies before
    // the loop end. With 104 events in 4 beats the step is 3.9 / 104 = 0.0375 and the last start
    // is 3.8625.
    auto events = [](int n, float loopEnd) {
        SliceSeqVariation v;
        v.clear();
        v.loopEnd = loopEnd;
        for (int i = 0; i < n; ++i) {
            v.events[i].start = (loopEnd - 0.1f) * float(i) / float(n);
            v.events[i].slice = i % 16;
        }
        v.count = n;
        return v;
    };
    SliceSeqVariation v = events(104, 4.0f);
    ASSERT_TRUE(doubleLoop(v));
    EXPECT_EQ(v.count, 208);
    EXPECT_FLOAT_EQ(v.loopEnd, 8.0f);
    // The second half repeats the first one old loop length later, so event 104 is event 0 moved
    // from beat 0 to beat 4.
    EXPECT_FLOAT_EQ(v.events[104].start, 4.0f);
    // Twice 105 is 210, over the 208 events a variation can hold. The refusal must come before any
    // event is copied, hence the check that the count is still 105.
    v = events(105, 4.0f);
    EXPECT_FALSE(doubleLoop(v));
    EXPECT_EQ(v.count, 105);
    // Here the events would fit, but 12 beats doubled is 24, past the longest loop of 16. An empty
    // variation is refused as well, even though its loop could be doubled.
    v = events(8, 12.0f);
    EXPECT_FALSE(doubleLoop(v));
    v = events(0, 4.0f);
    EXPECT_FALSE(doubleLoop(v));
}

TEST(SliceVariation, ZoomFitNeverDividesByZero) {
    // For 4 beats the zoom is sqrt((0.8066667 / 4 - 0.050416667) * 1.0530934), about 0.3991. The
    // two ends of the zoom range show 16 beats and 0.8066667 beats.
    EXPECT_NEAR(zoomToFit(4.0f), 0.3991f, 5e-5f);
    EXPECT_NEAR(visibleBeats(0.0f), 16.0f, 1e-3f);
    EXPECT_NEAR(visibleBeats(1.0f), 0.8066667f, 1e-5f);
    // A loop end of 0 would be a divisor of zero, a negative one would put a negative value under
    // the root, and 16 brings the root down to about zero. In each case the result has to stay
    // finite and at or above 0.01.
    for (float end : {0.0f, -1.0f, NAN, 16.0f})
        EXPECT_TRUE(std::isfinite(zoomToFit(end)) && zoomToFit(end) >= 0.01f) << end;
}

// A sample's slices fill a variation: the loop ends at the bar after the last slice within 16
// beats (or at its bar when it starts in the bar's first half beat); slices too close to the end
// stay out; more than 208 slices change nothing.
TEST(SliceVariation, SlicesOfASampleFillTheLoop) {
    uint8_t tags[kMaxEvents] = {};
    SliceSeqVariation v = withSlices({9});
    // The last slice at 7.75 lies in the bar from 4 to 8, so the loop ends at 8. Events are
    // numbered by position and replace the old slice 9. The tag 0x104 is kept whole in the event,
    // while the byte table receives 4.
    ASSERT_TRUE(fillFromSlices(v, {0.0f, 1.0f, 2.5f, 7.75f}, {3, 0x104, 5, 6}, tags));
    EXPECT_FLOAT_EQ(v.loopEnd, 8.0f);
    EXPECT_EQ(slicesOf(v), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(tags[1], 4);
    EXPECT_EQ(v.events[1].tag, 0x104);
    // The last slice at 4.25 is within the first half beat of its bar, so the loop ends where that
    // bar begins and the slice itself is left out. The empty tag list shows that tags are
    // optional.
    ASSERT_TRUE(fillFromSlices(v, {0.0f, 1.0f, 2.0f, 3.0f, 4.25f}, {}, tags));
    EXPECT_FLOAT_EQ(v.loopEnd, 4.0f);
    EXPECT_EQ(v.count, 4);
    const SliceSeqVariation before = v;
    // The 209 starts are 0.05 apart and end at 10.4, inside the 16 beats, so that the number of
    // slices is the only reason for refusing them.
    std::vector<float> many(209, 0.0f);
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = float(i) * 0.05f;
    EXPECT_FALSE(fillFromSlices(v, many, {}, tags));
    EXPECT_EQ(std::memcmp(&v, &before, sizeof v), 0);
}

// The transfer form starts with the count at byte 0 and the loop end at byte 4, followed by 48
// bytes per event with the start first and the slice 4 bytes in. The loop start comes after the
// last event. Two events therefore take 8 + 2 * 48 + 4 = 108 bytes, with the loop start at byte
// 104.
TEST(SliceVariation, TransferFormRefusesWhatItCannotHold) {
    SliceSeqVariation v = withSlices({0, 1});
    std::vector<uint8_t> bytes = encodeVariation(v);
    ASSERT_EQ(bytes.size(), 108u);
    const float start = 2.0f;
    std::memcpy(bytes.data() + 104, &start, 4);
    SliceSeqVariation out;
    ASSERT_TRUE(decodeVariation(bytes.data(), 108, out));
    EXPECT_FLOAT_EQ(out.loopStart, 2.0f);
    // Without the trailing four bytes the form is still accepted, and the loop start is taken as
    // 0.
    ASSERT_TRUE(decodeVariation(bytes.data(), 104, out));
    EXPECT_FLOAT_EQ(out.loopStart, 0.0f);
    // A loop start this close to zero is read as 0.
    const float tiny = 0.05f;
    std::memcpy(bytes.data() + 104, &tiny, 4);
    ASSERT_TRUE(decodeVariation(bytes.data(), 108, out));
    EXPECT_FLOAT_EQ(out.loopStart, 0.0f);

    // A refusal must also leave the caller's variation alone, so the target begins with one event
    // on slice 7 and must still hold it afterwards.
    auto refused = [](std::vector<uint8_t> b) {
        SliceSeqVariation o = withSlices({7});
        const bool ok = decodeVariation(b.data(), int(b.size()), o);
        return !ok && o.count == 1 && o.events[0].slice == 7;
    };
    std::vector<uint8_t> over(9997, 0);
    EXPECT_TRUE(refused(over));
    std::vector<uint8_t> count209 = bytes;
    const int32_t n = 209;
    std::memcpy(count209.data(), &n, 4);
    // 9996 bytes is the largest form, 8 + 208 * 48 + 4, so the size passes and only the count of
    // 209 can cause the refusal.
    count209.resize(9996, 0);
    EXPECT_TRUE(refused(count209));
    EXPECT_TRUE(refused(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 60))); // count 2, one event
    EXPECT_TRUE(refused({1, 2, 3}));
    std::vector<uint8_t> nanStart = bytes;
    const float nan = NAN;
    std::memcpy(nanStart.data() + 8, &nan, 4);
    EXPECT_TRUE(refused(nanStart));
    std::vector<uint8_t> negative = bytes;
    const int32_t minus = -3;
    std::memcpy(negative.data() + 12, &minus, 4);
    EXPECT_TRUE(refused(negative));

    // A loop end not above its start is kept a beat above it.
    for (float end : {0.0f, 2.0f, -5.0f, NAN, 1e9f}) {
        std::vector<uint8_t> b = bytes;
        std::memcpy(b.data() + 4, &end, 4);
        // The buffer still carries the loop start 0.05 from above, so 2.0 is written again. The
        // ends 0, 2, -5 and NaN must then come out at 3 or more, and 1e9 must be limited to 16.
        std::memcpy(b.data() + 104, &start, 4);
        ASSERT_TRUE(decodeVariation(b.data(), 108, out));
        EXPECT_GE(out.loopEnd, out.loopStart + 1.0f) << end;
        EXPECT_LE(out.loopEnd, 16.0f) << end;
    }
}

// Export then import keeps slice numbers and tags (controller 119 before each note); with the
// exchange records the sound settings come back too. Notes above 127 are not written, tags are
// masked to 7 bits and no note-on has velocity 0.
TEST(SliceVariation, MidiExportAndImportRoundTrip) {
    // The slice order differs from the time order on purpose: a tag looked up by event position
    // instead of by slice would give wrong values.
    SliceSeqVariation v = withSlices({0, 3, 1, 2, 5}, 0.5f, 4.0f);
    uint8_t tags[kMaxEvents] = {};
    for (int i = 0; i < 6; ++i)
        tags[i] = uint8_t(10 + i);
    tags[5] = 200; // masked to 72
    v.events[1].pitch = 0.5f;
    v.events[2].pan = -0.5f;
    v.events[3].filter = 0.25f;
    v.events[4].decay = 0.4f;
    v.events[4].flags = SliceSeqEvent::kReversed;
    // In MIDI a note-on with velocity 0 means note-off, so an event at level 0 must still be
    // exported with a velocity above 0.
    v.events[0].level = 0.0f;
    const std::vector<uint8_t> file = exportMidi(v, tags, 120.0);
    ASSERT_FALSE(file.empty());
    MidiFileReader reader;
    ASSERT_TRUE(reader.parse(file.data(), int(file.size())));
    reader.mergeTracks();
    // Starts at -1, which no controller value can equal, so a note without a controller before it
    // fails the check below.
    int lastController = -1;
    for (const MidiFileEvent& e : reader.tracks[0]) {
        if (!e.isChannelMessage())
            continue;
        if ((e.status & 0xF0) == 0xB0)
            lastController = e.data2;
        if ((e.status & 0xF0) == 0x90) {
            EXPECT_GT(e.data2, 0);
            // The note number is 48 plus the slice. Slice 3 is sent as note 51 and must follow
            // controller value 13; slice 5 expects 72, which is 200 masked to 7 bits.
            EXPECT_EQ(lastController, e.data1 - 48 == 5 ? 72 : 10 + e.data1 - 48);
        }
    }

    const std::vector<ExchangeEvent> records = exchangeRecords(v, 0.25f);
    ASSERT_EQ(records.size(), 5u);
    for (bool withRecords : {false, true}) {
        SliceSeqVariation back = withSlices({9});
        MidiImportOptions o;
        int32_t tag = 0;
        uint8_t captured[kMaxEvents] = {};
        o.captureTags = true;
        ASSERT_TRUE(importMidi(back, file.data(), int(file.size()), o,
                               withRecords ? records : std::vector<ExchangeEvent>{}, tag, captured));
        EXPECT_EQ(slicesOf(back), slicesOf(v));
        for (int i = 0; i < back.count; ++i) {
            EXPECT_NEAR(back.events[i].start, v.events[i].start, 1e-3f);
            EXPECT_EQ(back.events[i].tag, v.events[i].slice == 5 ? 72 : 10 + v.events[i].slice);
        }
        EXPECT_FLOAT_EQ(back.loopEnd, 4.0f);
        // The MIDI notes alone carry none of these settings, so without records the events fall
        // back to pitch 0, pan 0, filter 1, decay 1 and not reversed.
        EXPECT_NEAR(back.events[1].pitch, withRecords ? 0.5f : 0.0f, 1e-6f);
        EXPECT_NEAR(back.events[2].pan, withRecords ? -0.5f : 0.0f, 1e-6f);
        EXPECT_NEAR(back.events[3].filter, withRecords ? 0.25f : 1.0f, 1e-6f);
        EXPECT_NEAR(back.events[4].decay, withRecords ? 0.4f : 1.0f, 1e-6f);
        EXPECT_EQ(back.events[4].reversed(), withRecords);
    }

    // Slice 100 would need note 148, so only note 48 of slice 0 may appear in the file.
    SliceSeqVariation high = withSlices({0, 100});
    const std::vector<uint8_t> highFile = exportMidi(high, tags, 120.0);
    MidiFileReader r2;
    ASSERT_TRUE(r2.parse(highFile.data(), int(highFile.size())));
    r2.mergeTracks();
    for (const MidiFileEvent& e : r2.tracks[0])
        if (e.isChannelMessage() && (e.status & 0xF0) == 0x90) {
            EXPECT_EQ(e.data1, 48);
        }
}

// A file that does not parse leaves the variation and answers false; notes below 48 give no
// negative slice; two notes within 0.02 beat give one event; the first note's bar is the start.
TEST(SliceVariation, MidiImportRules) {
    SliceSeqVariation v = withSlices({1, 2});
    const SliceSeqVariation before = v;
    int32_t tag = 0;
    // The header announces six bytes of data but only four follow, so parsing fails.
    const uint8_t junk[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1};
    EXPECT_FALSE(importMidi(v, junk, int(sizeof junk), {}, {}, tag, nullptr));
    EXPECT_FALSE(importMidi(v, nullptr, 0, {}, {}, tag, nullptr));
    EXPECT_EQ(std::memcmp(&v, &before, sizeof v), 0);

    // Notes (beats): 5.0 note 50, 5.01 note 51 (same time: skipped), 6.0 note 40 (below 48), 7.0 note 52.
    std::vector<uint8_t> buffer(64 * 1024 + MidiFileWriter::kSlack);
    MidiFileWriter w;
    w.buffer = buffer.data();
    w.limit = 64 * 1024;
    w.begin("t", "t");
    double now = 0.0;
    // The writer takes the distance from the previous event, so this keeps the last absolute time
    // and passes on the difference. Times must not go backwards.
    auto at = [&](double t) {
        w.advanceBeats(t - now);
        now = t;
    };
    const std::pair<double, int> notes[] = {{5.0, 50}, {5.01, 51}, {6.0, 40}, {7.0, 52}};
    for (auto [t, n] : notes) {
        at(t);
        w.writeEvent(0x90, n, 100);
        // The notes last 0.005 beat, shorter than the 0.01 between the first two, so each note
        // ends before the next begins.
        at(t + 0.005);
        w.writeEvent(0x80, n, 0);
    }
    int32_t size = 0;
    const uint8_t* data = w.finish(&size);
    ASSERT_TRUE(data);
    ASSERT_TRUE(importMidi(v, data, size, {}, {}, tag, nullptr));
    // The first note at 5.0 lies in the bar that starts at beat 4, so 4 is taken off all times:
    // note 50 becomes slice 2 at beat 1 and note 52 slice 4 at beat 3. Note 40 would be slice -8
    // and is dropped.
    EXPECT_EQ(slicesOf(v), (std::vector<int>{2, 4}));
    EXPECT_NEAR(v.events[0].start, 1.0f, 1e-3f);
    EXPECT_NEAR(v.events[1].start, 3.0f, 1e-3f);
    EXPECT_FLOAT_EQ(v.loopEnd, 4.0f);
}

// The drum grooves of the mma package: at most 208 events, loops of at most 16 beats, one slice
// per 0.02 beat.
TEST(SliceVariation, ImportsTheDrumGroovesOfMma) {
    const std::filesystem::path root = "/usr/share/mma/lib";
    if (!std::filesystem::exists(root))
        GTEST_SKIP() << "mma is not installed";
    // Counts only files that were imported, since those the importer refuses are passed over. The
    // check at the end keeps the test from succeeding without having examined any groove.
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.path().extension() != ".mid")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses round the first iterator keep the line from being parsed as a
        // function declaration.
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SliceSeqVariation v;
        v.clear();
        int32_t tag = 0;
        if (!importMidi(v, bytes.data(), int(bytes.size()), {}, {}, tag, nullptr))
            continue;
        ++files;
        SCOPED_TRACE(entry.path().string());
        EXPECT_LE(v.count, 208);
        EXPECT_LE(v.loopEnd, 16.0f);
        EXPECT_GE(v.loopEnd, 4.0f);
        for (int i = 1; i < v.count; ++i)
            if (v.events[i - 1].start > 0.0f) {
                EXPECT_GT(v.events[i].start - v.events[i - 1].start, 0.02f);
            }
        for (int i = 0; i < v.count; ++i)
            EXPECT_GE(v.events[i].slice, 0);
    }
    EXPECT_GT(files, 0);
}

// The randomiser keeps a variation playable at every cycle and depth: the count stays, slices
// stay within the variation's slices, starts stay in the loop; depth 0 changes nothing but an
// enabled Reverse switch, which clears every reverse flag. A loop under a bar does not hang.
TEST(SliceVariation, RandomizerKeepsTheVariationPlayable) {
    platform::srand(5);
    for (float loopEnd : {2.0f, 4.0f, 8.0f}) {
        SliceSeqVariation start;
        start.clear();
        start.loopEnd = loopEnd;
        for (int i = 0; i < int(loopEnd * 4.0f); ++i) {
            start.events[i].start = 0.25f * float(i);
            start.events[i].slice = i;
        }
        start.count = int(loopEnd * 4.0f);
        // The randomiser changes v from call to call, while start stays untouched and is handed
        // over each time as the original. The cycle position is passed by reference and must
        // survive between calls.
        SliceSeqVariation v = start;
        int cycle = 0;
        RandomizeSettings s;
        s.depth = 0.8f;
        s.level = s.pitch = s.pan = s.filter = s.decay = s.reverse = true;
        for (int call = 0; call < 20; ++call) {
            randomizeVariation(v, &start, cycle, s, &platform::rand);
            // The count is asserted first because the loop below depends on it.
            ASSERT_EQ(v.count, start.count);
            for (int i = 0; i < v.count; ++i) {
                EXPECT_GE(v.events[i].slice, 0);
                EXPECT_LT(v.events[i].slice, start.count);
                EXPECT_GE(v.events[i].start, 0.0f);
                EXPECT_LT(v.events[i].start, 16.0f);
                // Both comparisons are false for NaN, so this also catches a level that is not a
                // number.
                EXPECT_TRUE(v.events[i].level >= 0.0f && v.events[i].level <= 1.0f);
                EXPECT_TRUE(v.events[i].pitch >= -1.0f && v.events[i].pitch <= 1.0f);
            }
        }
        EXPECT_EQ(cycle, 0); // twenty calls: twice round the cycle
    }
    SliceSeqVariation v = withSlices({0, 1, 2, 3});
    for (int i = 0; i < 4; ++i)
        v.events[i].flags = SliceSeqEvent::kReversed;
    const SliceSeqVariation before = v;
    int cycle = 0;
    RandomizeSettings s;
    s.depth = 0.0f;
    s.reverse = true;
    // With depth 0 the slices and starts must come back exactly as they were, although the events
    // go through the same call as above.
    randomizeVariation(v, &before, cycle, s, &platform::rand);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(v.events[i].slice, before.events[i].slice);
        EXPECT_FLOAT_EQ(v.events[i].start, before.events[i].start);
        EXPECT_FALSE(v.events[i].reversed());
    }
}
