/*
 * Runs a MIDI file writer and reader against each other and against bytes assembled by hand. The
 * writer appends to a buffer that its caller owns: begin opens the file, advancing the time sets
 * the delta of the next event, beginTrack opens a further track and finish hands back the bytes.
 * The reader turns such bytes into one event list per track, timed in quarter notes, and
 * mergeTracks folds the lists into the first. Damage has two outcomes: a track cut short keeps its
 * earlier events and still parses, while a bad header, chunk or status refuses the file with an
 * error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/content/MidiFile.h"
#include "platform/Random.h"

using namespace Orb::Zx;

namespace {

// A writer over its own buffer, laid out as the owners in the engine do.
struct OwnedWriter {
    static constexpr int32_t kLimit = 65504;
    // The storage exceeds the limit by kSlack because the writer may pass the limit by up to that
    // much. The writer points into this vector, so a copied OwnedWriter would still write to the
    // original's storage.
    std::vector<uint8_t> storage = std::vector<uint8_t>(kLimit + MidiFileWriter::kSlack);
    MidiFileWriter w;
    OwnedWriter() {
        w.buffer = storage.data();
        w.limit = kLimit;
    }
    std::vector<uint8_t> finish() {
        int32_t size = 0;
        uint8_t* p = w.finish(&size);
        // A null result from finish becomes an empty vector, which the size checks in the tests
        // then catch.
        return p ? std::vector<uint8_t>(p, p + size) : std::vector<uint8_t>{};
    }
};

bool contains(const std::vector<uint8_t>& hay, std::vector<uint8_t> needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

std::vector<uint8_t> deltaBytes(uint32_t ticks) {
    OwnedWriter o;
    // writeDelta is called without begin, so each field it depends on is set by hand here.
    o.w.ticksPerQuarter = 480;
    o.w.pendingTicks = ticks;
    // With the fraction at 0.5 the whole ticks pass through unchanged, which lets the expected
    // bytes be read straight from the argument.
    o.w.fractionalTime = 0.5;
    o.w.length = 0;
    o.w.writeDelta();
    return {o.storage.begin(), o.storage.begin() + o.w.length};
}

TEST(MidiFileWriter, FormatZeroFileWithTempo) {
    OwnedWriter o;
    o.w.begin("Phrase", "(c) Orbisonic");
    o.w.writeTempo(120.0);
    auto file = o.finish();
    // 22 bytes are the 14 of the header chunk plus the 8 of the track's tag and length; anything
    // beyond is track content.
    ASSERT_GT(file.size(), 22u);
    // Format 0, one track and a division of 0x01E0, which is 480 ticks per quarter note.
    EXPECT_EQ(std::memcmp(file.data(), "MThd\0\0\0\6\0\0\0\1\x01\xE0MTrk", 18), 0);
    EXPECT_TRUE(contains(file, {0xFF, 0x02, 13}));
    EXPECT_TRUE(contains(file, {0xFF, 0x03, 6, 'P', 'h', 'r', 'a', 's', 'e'}));
    // 0x07A120 is 500000 microseconds per quarter note, or 60000000 / 120.
    EXPECT_TRUE(contains(file, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}));
    EXPECT_EQ(std::vector<uint8_t>(file.end() - 3, file.end()), (std::vector<uint8_t>{0xFF, 0x2F, 0}));
    // The length is big-endian and is only known once the track is closed; it excludes the 22
    // bytes in front.
    uint32_t trackLen = uint32_t(file[18]) << 24 | file[19] << 16 | file[20] << 8 | file[21];
    EXPECT_EQ(trackLen, file.size() - 22);

    MidiFileReader r;
    ASSERT_TRUE(r.parse(file.data(), int32_t(file.size())));
    EXPECT_EQ(r.format, 0);
    EXPECT_EQ(r.division, 480);
    EXPECT_FLOAT_EQ(r.tempo, 120.0f);
    ASSERT_NE(r.trackName, nullptr);
    EXPECT_STREQ(r.trackName, "Phrase");
}

TEST(MidiFileWriter, DeltasAreVariableLengthQuantities) {
    EXPECT_EQ(deltaBytes(0), (std::vector<uint8_t>{0x00}));
    EXPECT_EQ(deltaBytes(127), (std::vector<uint8_t>{0x7F}));
    // Each byte carries seven bits, and all but the last have the top bit set. 128 is 1 x 128 + 0,
    // hence 0x81 0x00.
    EXPECT_EQ(deltaBytes(128), (std::vector<uint8_t>{0x81, 0x00}));
    EXPECT_EQ(deltaBytes(16384), (std::vector<uint8_t>{0x81, 0x80, 0x00}));
    // Four bytes hold at most 28 bits, so the largest delta is 0x0FFFFFFF.
    EXPECT_EQ(deltaBytes(0xFFFFFFFF), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0x7F})); // clamped
}

TEST(MidiFileWriter, FractionalTicksAreRoundedAndStatusRuns) {
    OwnedWriter o;
    o.w.begin(nullptr, nullptr);
    o.w.fractionalTime += 0.4;
    o.w.writeEvent(0x90, 60, 100);
    // The first 0.4 rounds to no tick but must be carried over: together they make 0.8, which
    // rounds to 1.
    o.w.fractionalTime += 0.4;
    o.w.writeEvent(0x90, 64, 100);
    o.w.writeEvent(0xC0, 5, 99); // one data byte
    auto file = o.finish();
    // The second note has no 0x90, as its status repeats. The program change writes its own status
    // and drops the 99, and the closing 0x00 0xFF begins the end-of-track event.
    EXPECT_TRUE(contains(file, {0x00, 0x90, 60, 100, 0x01, 64, 100, 0x00, 0xC0, 5, 0x00, 0xFF}));
}

TEST(MidiFileWriter, SecondTrackMakesFormatOneAndRoundTrips) {
    OwnedWriter o;
    o.w.begin("A", nullptr);
    o.w.writeEvent(0x90, 60, 100);
    o.w.advanceBeats(1.0);
    o.w.writeEvent(0x80, 60, 0);
    o.w.beginTrack("B");
    // Time starts afresh in each track, so this note lies at beat 0.5 and not at 1.5.
    o.w.advanceBeats(0.5);
    o.w.writeEvent(0x91, 67, 90);
    auto file = o.finish();
    // Bytes 9 and 11 are the low bytes of the format and the track count; the second track has to
    // change both in a header that was written earlier.
    EXPECT_EQ(file[9], 1);
    EXPECT_EQ(file[11], 2);

    MidiFileReader r;
    ASSERT_TRUE(r.parse(file.data(), int32_t(file.size())));
    ASSERT_EQ(r.trackCount, 2);
    std::vector<std::pair<double, int>> notes;
    for (int t = 0; t < 2; ++t)
        for (auto& e : r.tracks[t])
            if (e.isChannelMessage())
                notes.push_back({e.time, e.status});
    // Before merging, the events come track by track, so the 0.5 of the second track still follows
    // the 1.0 of the first.
    EXPECT_EQ(notes, (std::vector<std::pair<double, int>>{{0.0, 0x90}, {1.0, 0x80}, {0.5, 0x91}}));

    r.mergeTracks();
    ASSERT_EQ(r.trackCount, 1);
    std::vector<double> times;
    for (auto& e : r.tracks[0])
        if (e.isChannelMessage())
            times.push_back(e.time);
    EXPECT_EQ(times, (std::vector<double>{0.0, 0.5, 1.0}));
    EXPECT_EQ(r.tracks[0].back().status, 0x2F); // track 0's end of track closes the list
}

TEST(MidiFileWriter, StopsAtTheLimit) {
    OwnedWriter o;
    o.w.limit = 64;
    o.w.begin("name", nullptr);
    for (int i = 0; i < 100; ++i)
        o.w.writeEvent(0x90, i, 100);
    EXPECT_LE(o.w.length, 64 + MidiFileWriter::kSlack);
    // Closing the file also needs bytes after the limit is reached; the slack has to cover those
    // too.
    auto file = o.finish();
    EXPECT_LE(file.size(), size_t(64 + MidiFileWriter::kSlack));
    MidiFileWriter none; // no buffer at all
    none.begin("x", "y");
    none.writeEvent(0x90, 1, 1);
    // Without a buffer every call has to do nothing, and finish must accept a null size pointer as
    // well.
    EXPECT_EQ(none.finish(nullptr), nullptr);
}

// Builds a file by hand: header with the given fields, then raw track bodies.
std::vector<uint8_t> smf(int format, int declaredTracks, uint8_t div0, uint8_t div1,
                         const std::vector<std::vector<uint8_t>>& bodies) {
    std::vector<uint8_t> f = {'M',
                              'T',
                              'h',
                              'd',
                              0,
                              0,
                              0,
                              6,
                              0,
                              uint8_t(format),
                              uint8_t(declaredTracks >> 8),
                              uint8_t(declaredTracks),
                              div0,
                              div1};
    for (auto& b : bodies) {
        // The length written is always the true one; tests that need a wrong length patch the
        // bytes afterwards.
        f.insert(f.end(), {'M', 'T', 'r', 'k', uint8_t(b.size() >> 24), uint8_t(b.size() >> 16),
                           uint8_t(b.size() >> 8), uint8_t(b.size())});
        f.insert(f.end(), b.begin(), b.end());
    }
    return f;
}

TEST(MidiFileReader, HeaderFieldsTempoAndMeter) {
    std::vector<uint8_t> body = {0,    0xFF, 0x51, 3,    0x07, 0xA1, 0x20,    // 120 bpm
                                 0,    0xFF, 0x58, 4,    3,    2,    24,   8, // 3/4
                                 0x60, 0xFF, 0x51, 3,    0x0F, 0x42, 0x40,    // 60 bpm later
                                 0,    0x90, 60,   100,  0x30, 62,   90,      // running status
                                 0,    0xF0, 2,    0x7E, 0xF7, 0,    0xFF, 0x2F, 0};
    // 0x0258 is 600 ticks per quarter note.
    auto f = smf(0, 1, 0x02, 0x58, {body});
    MidiFileReader r;
    ASSERT_TRUE(r.parse(f.data(), int32_t(f.size())));
    EXPECT_EQ(r.division, 600);
    EXPECT_FALSE(r.timeCode);
    EXPECT_FLOAT_EQ(r.tempo, 120.0f);
    EXPECT_FLOAT_EQ(r.beatsPerBar, 3.0f);
    auto& t = r.tracks[0];
    // Two tempo events, one meter, two notes, one system-exclusive and the end of track.
    ASSERT_EQ(t.size(), 7u);
    EXPECT_FLOAT_EQ(t[2].value, 120.0f); // every tempo event reports the first tempo...
    ASSERT_EQ(t[2].byteCount, 3);        // ...and keeps its own bytes for a tempo map
    EXPECT_EQ(t[2].bytes[0], 0x0F);
    EXPECT_EQ(t[4].status, 0x90);
    EXPECT_EQ(t[4].data1, 62);
    // Deltas add up within the track: 96 + 48 = 144 ticks, or 0.24 quarter notes.
    EXPECT_DOUBLE_EQ(t[4].time, (0x60 + 0x30) / 600.0);
    EXPECT_EQ(t[5].status, 0xF0);
    // The two bytes announced in the file are kept together with the 0xF0 in front of them.
    ASSERT_EQ(t[5].byteCount, 3);
    EXPECT_EQ(std::vector<uint8_t>(t[5].bytes, t[5].bytes + 3), (std::vector<uint8_t>{0xF0, 0x7E, 0xF7}));
}

// Every track the header announces is read and merged, however many there are; chunks of other
// types between them are skipped and do not count.
TEST(MidiFileReader, EveryAnnouncedTrackIsReadAndOtherChunksAreSkipped) {
    // 300 does not fit into one byte, so the upper byte of the track count is read as well.
    for (int count : {40, 300}) {
        std::vector<std::vector<uint8_t>> bodies;
        // Each body is a single note without an end-of-track event. The delta stays below 128 to
        // fit one byte, and the note number identifies the track: the last of 300 has 299 % 128 =
        // 43.
        for (int t = 0; t < count; ++t)
            bodies.push_back({uint8_t(t % 100), uint8_t(0x90 | t % 16), uint8_t(t % 128), 1});
        auto f = smf(1, count, 0x01, 0xE0, bodies);
        MidiFileReader r;
        ASSERT_TRUE(r.parse(f.data(), int32_t(f.size()))) << r.error();
        EXPECT_EQ(r.trackCount, count);
        ASSERT_EQ(r.tracks.size(), size_t(count));
        EXPECT_EQ(r.tracks[size_t(count) - 1][0].data1, (count - 1) % 128);
        r.mergeTracks();
        ASSERT_EQ(r.tracks[0].size(), size_t(count));
        for (size_t i = 1; i < r.tracks[0].size(); ++i) // time order, the lower track first on ties
            ASSERT_LE(r.tracks[0][i - 1].time, r.tracks[0][i].time) << i;
    }
    // An unknown chunk before, between and after the tracks.
    auto f = smf(1, 2, 0x01, 0xE0, {{0, 0x90, 1, 1}, {0, 0x90, 2, 1}});
    const std::vector<uint8_t> other = {'X', 'y', 'z', 'w', 0, 0, 0, 3, 7, 7, 7};
    // Offset of the second track: 14 bytes of header, then 8 of chunk header and 4 of body for the
    // first track.
    const size_t second = 14 + 8 + 4;
    // Inserting at the later position first keeps the offset valid; an insertion at 14 would have
    // moved the second track by 11 bytes.
    f.insert(f.begin() + long(second), other.begin(), other.end());
    f.insert(f.begin() + 14, other.begin(), other.end());
    f.insert(f.end(), other.begin(), other.end());
    MidiFileReader r;
    ASSERT_TRUE(r.parse(f.data(), int32_t(f.size()))) << r.error();
    ASSERT_EQ(r.trackCount, 2);
    EXPECT_EQ(r.tracks[1][0].data1, 2);
    // One that runs past the end is still refused, and so is a file that ends before its tracks.
    auto cut = smf(1, 2, 0x01, 0xE0, {{0, 0x90, 1, 1}});
    // A length with all bits set would be -1 as a signed 32-bit number, so the comparison with the
    // remaining bytes must not let it wrap.
    const std::vector<uint8_t> longChunk = {'X', 'y', 'z', 'w', 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_FALSE(r.parse(cut.data(), int32_t(cut.size())));
    EXPECT_NE(r.error().find("track 2 of 2 missing"), std::string::npos) << r.error();
    cut.insert(cut.end(), longChunk.begin(), longChunk.end());
    EXPECT_FALSE(r.parse(cut.data(), int32_t(cut.size())));
    EXPECT_NE(r.error().find("runs past the end"), std::string::npos) << r.error();
}

// A time-code division counts frames per second times ticks per frame (29.97 for the drop-frame
// code); times are quarter notes at 120 bpm, whatever tempo events say.
TEST(MidiFileReader, TimeCodeDivisionsCountFramesPerSecond) {
    struct Case {
        // The byte is the negated frame rate in two's complement: 0xE8 is -24. 0xE3, -29, stands
        // for the drop-frame rate of 30000 / 1001.
        uint8_t frames; // the header's upper division byte
        double framesPerSecond;
    } cases[] = {{0xE8, 24.0}, {0xE7, 25.0}, {0xE3, 30000.0 / 1001.0}, {0xE2, 30.0}};
    for (const Case& c : cases) {
        const double ticksPerSecond = c.framesPerSecond * 40;
        // A note one second in (as near as whole ticks give), after a 60 bpm tempo event.
        const uint32_t ticks = uint32_t(std::lround(ticksPerSecond));
        auto f = smf(0, 1, c.frames, 40,
                     {{0, 0xFF, 0x51, 3, 0x0F, 0x42, 0x40, uint8_t(0x80 | ticks >> 7), uint8_t(ticks & 0x7F), 0x90,
                       60, 100}});
        MidiFileReader r;
        ASSERT_TRUE(r.parse(f.data(), int32_t(f.size()))) << r.error();
        EXPECT_TRUE(r.timeCode);
        // 120 bpm means two quarter notes per second, so a quarter has half a second's ticks: 480
        // at 24 frames.
        EXPECT_DOUBLE_EQ(r.division, ticksPerSecond / 2) << c.framesPerSecond;
        EXPECT_EQ(r.tempo, 0.0f); // the tempo event does not apply
        ASSERT_EQ(r.tracks[0].size(), 2u);
        // Half a quarter-note count gives seconds. The note's time was rounded to a whole tick
        // (1199 for 1198.8), so half a tick is the largest error allowed.
        EXPECT_NEAR(r.tracks[0][1].time * 0.5, 1.0, 0.5 / ticksPerSecond) << c.framesPerSecond;
    }
    // Zero ticks per frame would make the division zero, so the file is refused.
    auto zero = smf(0, 1, 0xE7, 0, {{0, 0x90, 1, 1}});
    MidiFileReader r;
    EXPECT_FALSE(r.parse(zero.data(), int32_t(zero.size())));
}

TEST(MidiFileReader, TextsAreTerminatedEvenAtTheEndOfATrack) {
    // The name runs to the very end of track 1, directly followed by the next "MTrk".
    auto f = smf(1, 2, 0x01, 0xE0, {{0, 0xFF, 0x03, 3, 'a', 'b', 'c'}, {0, 0x90, 1, 1}});
    MidiFileReader r;
    ASSERT_TRUE(r.parse(f.data(), int32_t(f.size())));
    EXPECT_EQ(r.trackCount, 2);
    // The terminator cannot be written in place, since the byte after the name belongs to the next
    // chunk, which must still parse.
    EXPECT_STREQ(r.trackName, "abc");
}

TEST(MidiFileReader, MalformedFilesAreRefusedOrCutSafely) {
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        bool ok;
        // Counts the events left in tracks[0], which can be indexed even after a refusal, when
        // trackCount is 0.
        size_t events;
    } cases[] = {
        {"too short", {'M', 'T', 'h', 'd', 0, 0, 0, 6}, false, 0},
        {"division 0", smf(0, 1, 0, 0, {{0, 0x90, 1, 1}}), false, 0},
        {"bad status", smf(0, 1, 1, 0xE0, {{0, 0x40, 1}}), false, 0},
        {"five-byte delta", smf(0, 1, 1, 0xE0, {{0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 1, 1}}), true, 0},
        {"meta longer than track", smf(0, 1, 1, 0xE0, {{0, 0x90, 1, 1, 0, 0xFF, 1, 0x7F, 'x'}}), true, 1},
        {"truncated note", smf(0, 1, 1, 0xE0, {{0, 0x90, 1}}), true, 0},
        {"zero tempo", smf(0, 1, 1, 0xE0, {{0, 0xFF, 0x51, 3, 0, 0, 0}}), true, 1},
        {"not MTrk",
         {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 1, 0xE0, 'X', 'T', 'r', 'k', 0, 0, 0, 0},
         false,
         0},
        {"no tracks", smf(0, 0, 1, 0xE0, {{}}), true, 0},
    };
    for (const Case& c : cases) {
        MidiFileReader r;
        bool ok = r.parse(c.file.data(), int32_t(c.file.size()));
        EXPECT_EQ(ok, c.ok) << c.what;
        EXPECT_EQ(r.tracks[0].size(), c.events) << c.what;
        if (!ok) {
            EXPECT_FALSE(r.error().empty()) << c.what;
            EXPECT_EQ(r.trackCount, 0) << c.what;
        }
    }
    // A track length beyond the file.
    auto f = smf(0, 1, 1, 0xE0, {{0, 0x90, 1, 1}});
    // Byte 21 is the low byte of the track length (14 + 4 + 3), so the track now claims 255 bytes
    // where 4 follow.
    f[21] = 0xFF;
    MidiFileReader r;
    EXPECT_FALSE(r.parse(f.data(), int32_t(f.size())));
}

TEST(MidiFileReader, SurvivesTruncationAndRandomDamage) {
    OwnedWriter o;
    o.w.begin("fuzz", "notice");
    o.w.writeTempo(100);
    for (int i = 0; i < 50; ++i) {
        o.w.advanceBeats(0.25);
        // The channel changes with every note, so each event carries its own status byte and
        // running status does not come into play.
        o.w.writeEvent(0x90 | (i & 3), 40 + i, 80);
    }
    o.w.beginTrack("two");
    o.w.writeEvent(0xE0, 0, 64);
    auto good = o.finish();
    for (size_t n = 0; n <= good.size(); ++n) {
        MidiFileReader r;
        const bool ok = r.parse(good.data(), int32_t(n));
        // Only the whole file parses; every shorter prefix cuts a chunk and is refused by name.
        EXPECT_EQ(ok, n == good.size()) << n;
        EXPECT_EQ(r.error().empty(), ok) << n;
        // Merging has to work on a refused reader too, so the result of parse is not checked
        // first.
        r.mergeTracks();
    }
    // A fixed seed repeats the same damage on every run, so a failing round can be reproduced.
    platform::RandomStream rng(3);
    for (int round = 0; round < 300; ++round) {
        // A fresh copy per round keeps the damage to at most six bytes; accumulated damage would
        // soon fail at the header and never reach the track parser.
        auto bad = good;
        for (int k = 0; k < 6; ++k)
            bad[size_t(rng.next()) % bad.size()] = uint8_t(rng.next());
        MidiFileReader r;
        // Whether a damaged file parses is left open; the test only asks that parsing and merging
        // return.
        r.parse(bad.data(), int32_t(bad.size()));
        r.mergeTracks();
    }
}

TEST(MidiFileReader, MergeKeepsTrackOrderOnEqualTimes) {
    auto f = smf(1, 2, 0x01, 0xE0,
                 {{0, 0x90, 1, 1, 0x60, 0x80, 1, 0, 0, 0xFF, 0x2F, 0}, {0, 0x91, 2, 2, 0, 0xFF, 0x2F, 0}});
    MidiFileReader r;
    ASSERT_TRUE(r.parse(f.data(), int32_t(f.size())));
    r.mergeTracks();
    auto& t = r.tracks[0];
    // The tracks hold five events, but only one end of track survives the merge. The two notes at
    // time 0 keep their track order, and the note-off at 0x60 ticks follows.
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0].status, 0x90);
    EXPECT_EQ(t[1].status, 0x91);
    EXPECT_EQ(t[2].status, 0x80);
    EXPECT_EQ(t[3].status, 0x2F);
}

TEST(MidiFileReader, ReadFileReportsMissingFiles) {
    MidiFileReader r;
    EXPECT_FALSE(r.readFile("/nonexistent/file.mid"));
    EXPECT_FALSE(r.error().empty());
}

} // namespace

TEST(MidiFileReader, CutTracksWarnWhereBadBytesFailAndEscapesAreRead) {
    struct Case {
        const char* what;
        // The first event takes bytes 22 to 25 of the file, so a fault in the second is reported
        // at byte 26, where its delta time starts.
        std::vector<uint8_t> body;
        bool ok;
        size_t events;
        const char* report; // in warning() when ok, in error() otherwise; null: neither
    } cases[] = {
        {"sysex longer than the track", {0, 0x90, 1, 1, 0, 0xF0, 9, 1}, true, 1, "track 1 at byte 26: a system-exclusive"},
        {"meta longer than the track", {0, 0x90, 1, 1, 0, 0xFF, 1, 0x7F, 'x'}, true, 1, "track 1 at byte 26: a meta event"},
        {"delta cut off", {0, 0x90, 1, 1, 0x81, 0x81}, true, 1, "track 1 at byte 26: a delta time that does not end before the track does"},
        {"five-byte delta", {0, 0x90, 1, 1, 0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 1, 1}, true, 1, "track 1 at byte 26: a delta time that does not end within four bytes"},
        {"status byte as data", {0, 0x90, 1, 1, 0, 2, 0x81}, false, 0, "track 1 at byte 26: a byte of 0x80"},
        {"escape event", {0, 0xF7, 2, 0xF3, 1, 0, 0x90, 1, 1}, true, 2, nullptr},
    };
    for (const Case& c : cases) {
        auto f = smf(0, 1, 1, 0xE0, {c.body});
        MidiFileReader r;
        EXPECT_EQ(r.parse(f.data(), int32_t(f.size())), c.ok) << c.what;
        // A refusal also discards the events read before the fault: the status-byte case ends with
        // none although its first note was sound.
        EXPECT_EQ(r.tracks[0].size(), c.events) << c.what;
        // A cut track is only a warning, since parse succeeds; a refused file reports through
        // error() instead.
        const std::string& report = c.ok ? r.warning() : r.error();
        if (c.report)
            EXPECT_NE(report.find(c.report), std::string::npos) << c.what << ": " << report;
        else
            EXPECT_TRUE(r.warning().empty() && r.error().empty()) << c.what;
    }
    auto f = smf(0, 1, 1, 0xE0, {{0, 0xF7, 2, 0xF3, 1}});
    MidiFileReader r;
    ASSERT_TRUE(r.parse(f.data(), int32_t(f.size())));
    ASSERT_EQ(r.tracks[0].size(), 1u);
    EXPECT_EQ(r.tracks[0][0].status, 0xF7);
    EXPECT_FALSE(r.tracks[0][0].isChannelMessage());
    // Unlike a system-exclusive event, which keeps its 0xF0 among the bytes, an escape keeps only
    // what follows its length, so the first byte is 0xF3.
    EXPECT_EQ(r.tracks[0][0].byteCount, 2);
    EXPECT_EQ(r.tracks[0][0].bytes[0], 0xF3);
}
