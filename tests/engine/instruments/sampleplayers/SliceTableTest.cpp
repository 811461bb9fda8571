// The slice table outside playing, on a player in a patch: the "SliceInfo" text written and
// read back, the texts the reader refuses or bounds, a text waiting for its missing file, the
// MIDI export (our reader, midicsv and mido agree on it), the editor's messages with the
// examples of their design, the hostile payloads they refuse, moved and deleted files, the
// overview columns, and tables changing hands while the audio thread plays.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/content/MidiFile.h"
#include "engine/content/WaveformOverview.h"
#include "engine/core/ZxXml.h"
#include "engine/instruments/sampleplayers/SliceTable.h"
#include "tests/engine/instruments/sampleplayers/SliceRig.h"
#include "tests/support/Signal.h"

namespace {

using namespace slicetest;
using Orb::Zx::MidiFileReader;
using Orb::Zx::SliceRecord;
using Orb::Zx::SliceTable;
namespace tables = Orb::Zx::SliceTables;

// Two seconds at the 48 kHz of editLoop(). With 8 beats over them, one beat is 12 000 frames, so a
// fraction of 0.5 is beat 4, frame 48 000.
constexpr int kLoopFrames = 96000; // the editing examples: 8 beats over frames 0 .. 96 000

// The size the player reports counts the terminating zero, so one byte is dropped. No text at all
// (null or size 0) gives the empty string.
std::string sliceText(SliceRig& r) {
    int size = 0;
    const auto* p = static_cast<const char*>(r.player->getData(SlicePlayer::kSliceInfo, &size));
    return p && size > 0 ? std::string(p, size_t(size) - 1) : std::string();
}

// Passes the terminating zero as part of the size, matching what sliceText() strips. The result
// tells whether the player took the text.
bool setText(SliceRig& r, const std::string& t) {
    return r.player->setData(SlicePlayer::kSliceInfo, t.c_str(), int(t.size()) + 1);
}

// A table of slices at the given beats and frames (the last of each is the loop's end).
std::string textOf(const std::vector<double>& beats, const std::vector<int>& frames) {
    // Both lists need the same number of entries, at least one, and n slices take n + 1 of them.
    // Beats are written in millionths: {0, 2, 4} gives "v30 2 slices 4000000".
    std::ostringstream s;
    s << "v30 " << beats.size() - 1 << " slices " << long(beats.back() * 1e6) << " uBeats: legend";
    // The last entry gets no line; it only ends the slice before it. Cue equals start and rev
    // equals end on every line, which the editing tests rely on when they expect a rev of 72000.
    // Tail and lev are thousandths: 100 is 0.1 and 500 is 0.5.
    for (size_t i = 0; i + 1 < beats.size(); ++i)
        s << "\r\n" << long(beats[i] * 1e6) << ' ' << frames[i] << ' ' << frames[i] << ' ' << frames[i + 1] << ' '
          << frames[i + 1] << " 100 1 500 0\tloop";
    return s.str();
}

// A noisy loop of 96 000 frames: the splice search finds something to match everywhere.
std::string editLoop() {
    TestFile f;
    f.rate = 48000.0f;
    f.frames.resize(kLoopFrames);
    // A fixed seed makes the same noise on every call, so splice points found in this loop do not
    // change between runs.
    uint32_t seed = 1;
    for (int i = 0; i < kLoopFrames; ++i) {
        // A linear congruential step that relies on unsigned wrap-around. Its upper 24 bits scale
        // to 0 .. 1, so the noise spans -0.05 .. 0.05 on top of the sine.
        seed = seed * 1664525u + 1013904223u;
        f.frames[size_t(i)] = 0.3f * float(std::sin(0.05 * i)) + 0.1f * (float(seed >> 8) / 16777216.0f - 0.5f);
    }
    return writeFile(f, "slice_edit");
}

// Needs a table to exist. An edit may put a new table in place, so call this again after each
// message rather than keeping the reference. The const does not reach the records: tests write to
// them through it.
const SliceTable& tableOf(SliceRig& r) {
    return *r.player->table();
}

TEST(SliceText, WriteThenReadRestoresTheTable) {
    SliceRig r;
    ASSERT_TRUE(r.load(writeFile(clickLoop(), "slice_text")));
    {
        // The editor writes records in place through the view block.
        SliceRecord& s = tableOf(r).records[2];
        // 0.1234 is no whole thousandth, so the text can only carry 123; the comparison below
        // allows 0.001 for that.
        s.tail = 0.1234f;
        s.lev = 0.777f;
        s.tag = 0;
        s.mute = 1;
        // Pitch, pan and cutoff have no column in the text. They are moved off their defaults here
        // so that the check for defaults after reading proves something.
        s.pitch = 0.9f;
        s.pan = 0.2f;
        s.cutoff = 0.3f;
    }
    const std::string text = sliceText(r);
    ASSERT_EQ(text.rfind("v30 8 slices ", 0), 0u) << text;
    EXPECT_EQ(text.find("\r\n", text.size() - 2), std::string::npos) << "no line break after the last line";
    // Kept for its address only. The records are copied before the text is set, because the player
    // then switches to another table; the copy has count + 1 entries, to include the one that
    // marks the loop's end.
    const SliceTable* before = r.player->table();
    std::vector<SliceRecord> old(before->records.get(), before->records.get() + before->count + 1);
    ASSERT_TRUE(setText(r, text));
    const SliceTable& t = tableOf(r);
    ASSERT_NE(&t, before);
    ASSERT_EQ(t.count, 8);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const SliceRecord &a = old[size_t(i)], &b = t.records[size_t(i)];
        // Positions travel as whole millionths of a beat, so up to one millionth can be lost, plus
        // float rounding.
        EXPECT_NEAR(b.position, a.position, 1.1e-6);
        EXPECT_EQ(b.cue, a.cue);
        EXPECT_EQ(b.start, a.start);
        EXPECT_EQ(b.end, a.end);
        EXPECT_EQ(b.rev, a.rev);
        EXPECT_NEAR(b.tail, a.tail, 0.001);
        EXPECT_NEAR(b.lev, a.lev, 0.001);
        EXPECT_EQ(b.tag, a.tag);
        EXPECT_EQ(b.mute, a.mute);
        // What the text does not carry comes back at its default.
        EXPECT_EQ(b.pitch, 0.5f);
        EXPECT_EQ(b.cutoff, 1.0f);
        EXPECT_EQ(b.resonance, 0.0f);
        EXPECT_EQ(b.decay, 1.0f);
        EXPECT_EQ(b.pan, 0.5f);
        EXPECT_EQ(b.sample, r.player->sample());
    }
    // Record 8 lies past the last slice; its position is the length of the loop in beats.
    EXPECT_NEAR(t.length(), old[8].position, 1.1e-6);
    // Rounding happens once: 0.1234 was written as 123, is read as 0.123 and is written as 123
    // again.
    EXPECT_EQ(sliceText(r), text) << "write, read, write gives the same text";
}

TEST(SliceText, ColumnsAreAlignedAndThePathEndsTheLine) {
    // A table made for one slice has two records, the second holding the end of the loop.
    auto t = SliceTable::make(1);
    SliceRecord& s = t->records[0];
    s.position = 2.0f;
    s.cue = s.start = 123;
    s.end = 45678;
    s.rev = 45000;
    s.tail = 0.25f;
    s.tag = 2;
    s.lev = 0.5f;
    s.mute = 1;
    // The length in the header comes from this end record: 4 beats become 4000000.
    t->records[1].position = 4.0f;
    Orb::Zx::ZxTextBuffer out;
    tables::writeText(*t, out);
    ASSERT_EQ(int(std::strlen(out.data)), out.length);
    // Position is right-aligned in 8 characters and each frame column in 6 after a blank. Tail
    // 0.25 and lev 0.5 appear as 250 and 500. No sample was set on the record, so nothing follows
    // the tab.
    EXPECT_STREQ(out.data, "v30 1 slices 4000000 uBeats: uBeat cue start end rev tail tag lev mute path"
                           "\r\n 2000000    123    123  45678  45000 250 2 500 1\t");
}

struct HeaderCase {
    const char* text;
    int count;    // 0: refused
    float length; // beats
};

TEST(SliceText, HeadersAndCountsTheReaderTakesOrRefuses) {
    SliceRig r;
    ASSERT_TRUE(r.load(editLoop()));
    // The same valid line follows every header, so only the header can decide whether a text is
    // taken.
    const std::string line = "\r\n0 0 0 1000 1000 100 1 500 0\tloop";
    const HeaderCase cases[] = {
        {"v30 1 slices 4000000 uBeats: x", 1, 4.0f},
        {"v31 1 slices 4000000 uBeats: x", 1, 4.0f},
        {"v39 1 slices 4000000 uBeats: x", 1, 4.0f},
        {"v30 1 slices", 1, 8.0f}, // no length: 8 beats
        {"v29 1 slices 4000000 uBeats: x", 0, 0.0f},
        {"v40 1 slices 4000000 uBeats: x", 0, 0.0f},
        {"v30 0 slices 4000000 uBeats: x", 0, 0.0f},
        {"v30 1001 slices 4000000 uBeats: x", 0, 0.0f},
        {"v30 -3 slices 4000000 uBeats: x", 0, 0.0f},
        {"vxx", 0, 0.0f},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Taken again for each case: the table a refused header must leave alone is the one from
        // the last accepted header. Here the six refusals at the end of the list all keep the
        // 8-beat table of "v30 1 slices".
        const SliceTable* before = r.player->table();
        const bool taken = setText(r, std::string(c.text) + line);
        EXPECT_EQ(taken, c.count > 0);
        if (!taken) {
            EXPECT_EQ(r.player->table(), before) << "a refused text leaves the table";
            continue;
        }
        EXPECT_EQ(tableOf(r).count, c.count);
        EXPECT_NEAR(tableOf(r).length(), c.length, 1e-6);
    }
    // Five characters and the terminating zero make 6 bytes.
    EXPECT_FALSE(r.player->setData(SlicePlayer::kSliceInfo, "v30 1", 6)) << "shorter than 8 bytes";
    // This player was never given a file name. That differs from a named file that is missing, for
    // which the text is kept until the file turns up.
    SliceRig empty;
    EXPECT_FALSE(setText(empty, std::string(cases[0].text) + line)) << "no loop loaded";
}

TEST(SliceText, HostileLinesAreBoundedAndClamped) {
    SliceRig r;
    ASSERT_TRUE(r.load(editLoop()));
    // The columns are position, cue, start, end, rev, tail, tag, lev and mute. The first line
    // therefore asks for start 999999999, end -5, tail 0.9, tag 7 and mute 3, each outside what a
    // record may hold; the path with blanks must not spill into the next line.
    const std::string text = "v30 3 slices 8000000 uBeats: x"
                             "\r\n0 5 999999999 -5 7 900 7 99999999999 3\tmy path with blanks"
                             "\r\n4000000 10 20"
                             "\r\n6000000 30 40 50 60 70 1 400 0\tcut here";
    // Read without a terminating zero and cut inside the last line: nothing past size is read.
    const size_t cut = text.find("50 60");
    // The vector holds exactly the bytes passed, with no zero after them, so reading beyond the
    // size would leave its memory. The third line now ends after "30 40 ", its cue and start.
    std::vector<char> bytes(text.begin(), text.begin() + long(cut));
    ASSERT_TRUE(r.player->setData(SlicePlayer::kSliceInfo, bytes.data(), int(bytes.size())));
    const SliceTable& t = tableOf(r);
    ASSERT_EQ(t.count, 3);
    const SliceRecord& a = t.records[0];
    EXPECT_EQ(a.start, kLoopFrames - 1); // clamped into the file
    // The end of -5 has to be raised to the start, and rev has to land between the two, or the
    // slice would have a negative length.
    EXPECT_GE(a.end, a.start);
    EXPECT_GE(a.rev, a.start);
    EXPECT_LE(a.rev, a.end);
    EXPECT_EQ(a.tag, 2);
    EXPECT_EQ(a.mute, 1);
    EXPECT_FLOAT_EQ(a.tail, 0.35f);
    EXPECT_FLOAT_EQ(a.lev, 1.0f);
    // A line that stops early: frames 0, the other columns from the line before.
    const SliceRecord& b = t.records[1];
    EXPECT_FLOAT_EQ(b.position, 4.0f);
    EXPECT_EQ(b.cue, 10);
    EXPECT_EQ(b.start, 20);
    // The missing end counts as frame 0 and is then raised to the start, 20. Tag and mute come
    // from the first line after clamping, as 2 and 1, not as the 7 and 3 that were written there.
    EXPECT_EQ(b.end, 20);
    EXPECT_EQ(b.tag, 2);
    EXPECT_EQ(b.mute, 1);
    const SliceRecord& c = t.records[2];
    EXPECT_EQ(c.start, 40);
    EXPECT_EQ(c.end, 40); // the cut left the end unread
    // The band switch a hostile tag names exists: playing every key stays silent-safe.
    for (int key = 48; key < 51; ++key)
        r.midi(0x90, uint8_t(key), 100);
    r.render(4096);
    EXPECT_TRUE(lumora::test::isClean(r.left));
}

TEST(SliceText, ATextWaitsForItsMissingFileAndFollowsItsMove) {
    SliceRig r;
    const std::string missing = "/nonexistent/slices.wav";
    // Loading fails, but the player keeps the path; the rename below is accepted because its old
    // name equals that path.
    EXPECT_FALSE(r.load(missing));
    const std::string text = textOf({0.0, 2.0, 4.0}, {0, 40000, kLoopFrames});
    ASSERT_TRUE(setText(r, text));
    EXPECT_EQ(sliceText(r), text) << "kept unchanged while the file is missing";
    const std::string found = editLoop();
    // The payload of a rename is two string pointers, the old path and then the new one, and its
    // size is that of the pointer array.
    const char* names[2] = {missing.c_str(), found.c_str()};
    // Renaming loads the found file and then reads the text that was waiting, which is where the
    // two slices come from.
    ASSERT_TRUE(r.player->setData(SlicePlayer::kRenameCode, names, int(sizeof names)));
    ASSERT_NE(r.player->sample(), nullptr);
    const SliceTable& t = tableOf(r);
    ASSERT_EQ(t.count, 2);
    EXPECT_EQ(t.records[1].start, 40000);
    EXPECT_EQ(t.records[1].sample, r.player->sample());
    // Only the start is compared. The text is now written from the table, with the writer's own
    // legend, alignment and path in place of those from textOf().
    EXPECT_EQ(sliceText(r).rfind("v30 2 slices 4000000 ", 0), 0u) << "the table's own text now";
}

// The events of an export, by our reader.
struct MidiSummary {
    int controllers = 0, notesOn = 0, notesOff = 0;
    std::vector<std::pair<int, int>> keys; // (channel, key) of the notes, in order
    double lastOff = 0.0, lastOn = 0.0;
};

// Counts what the export should contain, and checks the format, division and track name on the
// way. Format 0 means a single track, so reading tracks[0] covers the file. Event times are in
// beats: a slice at index 79 of a quarter-beat table starts at 19.75.
MidiSummary summarise(const void* data, int size) {
    MidiFileReader reader;
    MidiSummary m;
    EXPECT_TRUE(reader.parse(static_cast<const uint8_t*>(data), size)) << reader.error();
    EXPECT_EQ(reader.format, 0);
    EXPECT_EQ(reader.division, 480);
    EXPECT_STREQ(reader.trackName, "Slice Sequence");
    for (const auto& e : reader.tracks[0]) {
        // Meta events such as the track name have no channel, key or velocity to count.
        if (!e.isChannelMessage())
            continue;
        if ((e.status & 0xF0) == 0xB0 && e.data1 == 119)
            ++m.controllers;
        if ((e.status & 0xF0) == 0x90 && e.data2 == 100) {
            ++m.notesOn;
            m.keys.emplace_back(e.status & 0x0F, e.data1);
            m.lastOn = e.time;
        }
        // The export ends a note with a note-on of velocity 0, which MIDI treats as a note-off. A
        // status of 0x80 would not be counted here.
        if ((e.status & 0xF0) == 0x90 && e.data2 == 0) {
            ++m.notesOff;
            m.lastOff = e.time;
        }
    }
    return m;
}

// Collects standard output only, so callers add 2>&1 to see error messages in a failed comparison.
// The exit status is dropped, and a pipe that cannot be opened gives an empty string.
std::string runTool(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;)
        out.append(buffer, n);
    pclose(p);
    return out;
}

TEST(SliceMidi, OneControllerAndOneNotePerSliceFromKey48) {
    SliceRig r;
    ASSERT_TRUE(r.load(editLoop()));
    // 90 slices a quarter beat apart.
    std::vector<double> beats;
    std::vector<int> frames;
    // 91 entries for 90 slices. The last frame, 90 000, still lies inside the 96 000 of the loop,
    // so no slice needs clamping.
    for (int i = 0; i <= 90; ++i) {
        beats.push_back(0.25 * i);
        frames.push_back(i * 1000);
    }
    ASSERT_TRUE(setText(r, textOf(beats, frames)));
    int size = 0;
    const void* all = r.player->getData(SlicePlayer::kMidiAllCode, &size);
    ASSERT_NE(all, nullptr);
    // A copy, so that the comparison with the later exports does not depend on which buffer the
    // player answers from.
    const std::vector<uint8_t> file(static_cast<const uint8_t*>(all), static_cast<const uint8_t*>(all) + size);
    const MidiSummary m = summarise(file.data(), size);
    EXPECT_EQ(m.controllers, 90);
    EXPECT_EQ(m.notesOn, 90);
    EXPECT_EQ(m.notesOff, 90);
    ASSERT_EQ(m.keys.size(), 90u);
    EXPECT_EQ(m.keys[0], std::make_pair(0, 48));
    // Slice 79 has key 48 + 79 = 127, the highest MIDI key, so the next slice has to move to
    // another channel.
    EXPECT_EQ(m.keys[79], std::make_pair(0, 127));
    EXPECT_EQ(m.keys[80], std::make_pair(1, 0)) << "the 81st slice: key 0 on channel 1";
    // The last slice ends with the loop, at 90 * 0.25 beats.
    EXPECT_NEAR(m.lastOff, 22.5, 1e-3);
    int tagSize = 0;
    const void* tag = r.player->getData(SlicePlayer::kMidiTag, &tagSize);
    ASSERT_EQ(tagSize, size);
    EXPECT_EQ(std::memcmp(tag, file.data(), size_t(size)), 0);

    // Code 41 stops at key 127; that note stays on to the loop's end.
    const void* upTo127 = r.player->getData(SlicePlayer::kMidiCode, &size);
    ASSERT_NE(upTo127, nullptr);
    const MidiSummary k = summarise(upTo127, size);
    // Keys 48 to 127 are 80 notes. Each note-off but the last is present, hence 79.
    EXPECT_EQ(k.notesOn, 80);
    EXPECT_EQ(k.notesOff, 79);
    EXPECT_NEAR(k.lastOn, 79 * 0.25, 1e-3);

    // The command-line readers agree.
    const std::string path = ::testing::TempDir() + "slice_export.mid";
    {
        // The inner block closes the stream, so the whole file is on disk before another program
        // opens it.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), long(file.size()));
    }
    // The outside readers are optional: without the tool or the Python module these checks are
    // left out and the test still passes.
    if (haveTool("midicsv")) {
        const std::string csv = runTool("midicsv '" + path + "' 2>&1");
        EXPECT_NE(csv.find("Header, 0, 1, 480"), std::string::npos) << csv.substr(0, 200);
        size_t notes = 0, controllers = 0;
        for (size_t at = 0; (at = csv.find("Note_on_c", at)) != std::string::npos; ++at)
            ++notes;
        for (size_t at = 0; (at = csv.find("Control_c", at)) != std::string::npos; ++at)
            ++controllers;
        // midicsv lists the velocity 0 events as Note_on_c too, so 90 notes give 180 lines.
        EXPECT_EQ(notes, 180u);
        EXPECT_EQ(controllers, 90u);
    }
    if (std::system("/usr/bin/python3 -c 'import mido' >/dev/null 2>&1") == 0) {
        const std::string report =
            runTool("/usr/bin/python3 -c \"import mido; f = mido.MidiFile('" + path +
                    "'); m = [x for x in f.tracks[0] if x.type == 'note_on' and x.velocity == 100];"
                    " print(f.type, f.ticks_per_beat, len(f.tracks), len(m), m[0].note, m[80].channel)\" 2>&1");
        // Format 0, 480 ticks per beat, one track, 90 sounding notes, the first on key 48, and the
        // 81st on channel 1, counted from 0.
        EXPECT_EQ(report, "0 480 1 90 48 1\n");
    }
}

TEST(SliceEdit, TheExamplesOfTheEditingMessages) {
    SliceRig r;
    ASSERT_TRUE(r.load(editLoop()));
    // The insert and delete messages take one double of 8 bytes, a fraction of the loop's length
    // in beats rather than a frame or a beat.
    const auto fraction = [&](uint32_t code, double x) { return r.player->setData(code, &x, 8); };

    // Insert at 0.5 into one slice of 8 beats over frames 0 .. 96 000.
    ASSERT_TRUE(setText(r, textOf({0.0, 8.0}, {0, kLoopFrames})));
    // textOf() writes tag 1, so a 2 on the new slice can only have been copied from the slice that
    // was split.
    tableOf(r).records[0].tag = 2;
    ASSERT_TRUE(fraction(SlicePlayer::kInsertCode, 0.5));
    {
        const SliceTable& t = tableOf(r);
        ASSERT_EQ(t.count, 2);
        EXPECT_FLOAT_EQ(t.records[1].position, 4.0f);
        EXPECT_EQ(t.records[1].start, 48000);
        EXPECT_EQ(t.records[1].cue, 48000);
        EXPECT_EQ(t.records[1].tag, 2) << "the new slice has the first one's settings";
        EXPECT_EQ(t.records[1].end, kLoopFrames);
        EXPECT_EQ(t.records[0].end, 48000);
        // A fresh splice point inside the last 50 ms before the new end.
        EXPECT_LE(t.records[0].rev, 48000);
        // 50 ms at 48 kHz are 2400 frames; the other 48 frames are 1 ms of tolerance.
        EXPECT_GT(t.records[0].rev, 48000 - 2400 - 48);
        EXPECT_GT(t.records[0].tail, 0.0f);
        EXPECT_FLOAT_EQ(t.length(), 8.0f);
    }

    // Delete at 0.6 in four equal slices: slice 2 goes, slice 1 plays on to its end.
    const std::string four = textOf({0.0, 2.0, 4.0, 6.0, 8.0}, {0, 24000, 48000, 72000, kLoopFrames});
    ASSERT_TRUE(setText(r, four));
    int deleted = -1;
    // Called directly because the message does not return the deleted index. It builds a new table
    // and leaves the player's alone, which is why the message after it still finds four slices.
    // Fraction 0.6 is beat 4.8, inside slice 2 (beats 4 to 6).
    auto direct = tables::deleteSlice(tableOf(r), 0.6, &deleted);
    EXPECT_EQ(deleted, 2) << "the index the patch is told with 'dels'";
    ASSERT_TRUE(fraction(SlicePlayer::kDeleteCode, 0.6));
    {
        const SliceTable& t = tableOf(r);
        ASSERT_EQ(t.count, 3);
        EXPECT_EQ(t.records[1].end, 72000);
        EXPECT_EQ(t.records[1].rev, 72000);
        EXPECT_FLOAT_EQ(t.records[2].position, 6.0f);
        EXPECT_EQ(t.records[2].start, 72000);
    }
    // Delete inside slice 0: slice 1 becomes slice 0 and keeps its beat.
    ASSERT_TRUE(setText(r, four));
    // Fraction 0.1 is beat 0.8. No slice lies before slice 0 that could play on over the gap, so
    // the others keep their positions and the table now starts at beat 2.
    ASSERT_TRUE(fraction(SlicePlayer::kDeleteCode, 0.1));
    EXPECT_EQ(tableOf(r).count, 3);
    EXPECT_FLOAT_EQ(tableOf(r).records[0].position, 2.0f);
    EXPECT_EQ(tableOf(r).records[0].start, 24000);

    // Crop four 2-beat slices to 0.3 .. 0.7: slices 1 and 2, from beat 0 to 3.2.
    ASSERT_TRUE(setText(r, four));
    // In beats the range is 2.4 to 5.6, which leaves a length of 3.2. Slice 1 is cut at its front
    // and moves to beat 0, slice 2 moves from 4 to 1.6 and is cut at its end. At 12 000 frames a
    // beat the cuts are frames 28 800 and 67 200.
    const double range[2] = {0.3, 0.7};
    ASSERT_TRUE(r.player->setData(SlicePlayer::kCropCode, range, 16));
    {
        const SliceTable& t = tableOf(r);
        ASSERT_EQ(t.count, 2);
        EXPECT_FLOAT_EQ(t.records[0].position, 0.0f);
        EXPECT_NEAR(t.records[1].position, 1.6f, 1e-5);
        EXPECT_NEAR(t.length(), 3.2f, 1e-5);
        EXPECT_EQ(t.records[0].start, 28800); // the frame of beat 2.4
        EXPECT_EQ(t.records[1].start, 48000);
        EXPECT_EQ(t.records[1].end, 67200); // the frame of beat 5.6
    }

    // Replace the slice played last: its place and onset stay, its sample stays the table's.
    ASSERT_TRUE(setText(r, four));
    // The replace message names no slice; it acts on the one played last, so key 49 has to sound
    // first. Before any note the message is refused.
    r.midi(0x90, 49, 100);
    r.render(64);
    ASSERT_EQ(r.player->view().lastSlice, 1);
    SliceRecord edit;
    // Position, cue and start are set to values that differ from slice 1's, to show that the
    // player ignores them and takes only the end and the settings.
    edit.position = 7.0f;
    edit.cue = edit.start = 5;
    edit.end = 40000;
    edit.rev = 39000;
    edit.tag = 0;
    edit.lev = 0.25f;
    edit.pitch = 0.75f;
    edit.sample = reinterpret_cast<Orb::Zx::Sample*>(uintptr_t(0x1000)); // never followed
    ASSERT_TRUE(r.player->setData(SlicePlayer::kReplaceSliceCode, &edit, int(sizeof edit)));
    {
        const SliceRecord& s = tableOf(r).records[1];
        EXPECT_FLOAT_EQ(s.position, 2.0f);
        EXPECT_EQ(s.cue, 24000);
        EXPECT_EQ(s.start, 24000);
        EXPECT_EQ(s.end, 40000);
        EXPECT_EQ(s.tag, 0);
        EXPECT_FLOAT_EQ(s.lev, 0.25f);
        EXPECT_FLOAT_EQ(s.pitch, 0.75f);
        EXPECT_EQ(s.sample, r.player->sample());
    }
}

TEST(SliceEdit, ReBasingOnTheOriginalTempoScalesEveryPosition) {
    SliceRig r;
    ASSERT_TRUE(r.load(writeFile(clickLoop(), "slice_rebase")));
    const float tempo = r.player->loopTempo();
    ASSERT_GT(tempo, 100.0f);
    std::vector<float> before;
    for (int i = 0; i <= tableOf(r).count; ++i)
        before.push_back(tableOf(r).records[size_t(i)].position);
    // The parameter holds the tempo divided by 1000, so 120 bpm is 0.12. At twice the tempo the
    // same frames span twice as many beats, and every position has to double.
    r.set(SlicePlayer::kOriginalTempo, 2.0f * tempo / 1000.0f);
    // Read after the parameter is set, so the step of one counts the re-basing message alone. As
    // that message answers false either way, the version is how a caller can tell that it acted.
    const int version = r.player->view().tableVersion;
    EXPECT_FALSE(r.player->setData(SlicePlayer::kRebaseCode, nullptr, 0)) << "answers false even when it acts";
    EXPECT_EQ(r.player->view().tableVersion, version + 1);
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_NEAR(tableOf(r).records[i].position, 2.0f * before[i], 1e-4) << i;
    int size = 0;
    const float sixteenths = *static_cast<const float*>(r.player->getData(SlicePlayer::kSixteenthsCode, &size));
    // Four sixteenths to a beat, times the doubled length, makes 8 times the old length.
    EXPECT_NEAR(sixteenths, 8.0f * before.back(), 1e-3);
    // The same tempo again changes nothing.
    EXPECT_FALSE(r.player->setData(SlicePlayer::kRebaseCode, nullptr, 0));
    EXPECT_EQ(r.player->view().tableVersion, version + 1);
}

TEST(SliceEdit, HostilePayloadsAreRefusedAndKeepTheTable) {
    SliceRig r;
    ASSERT_TRUE(r.load(editLoop()));
    ASSERT_TRUE(setText(r, textOf({0.0, 2.0, 4.0, 6.0, 8.0}, {0, 24000, 48000, 72000, kLoopFrames})));
    const SliceTable* table = r.player->table();
    // 64 readable bytes that start with a usable fraction, so a message below can be refused only
    // for its size.
    const double payload[8] = {0.5, 0.6, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    struct Case {
        uint32_t code;
        int size;
    };
    // Most sizes are one byte short: 3 for a 4-byte integer, 7 for a double, 15 for two doubles.
    // The -1 checks that the size is compared as a signed number.
    for (const Case& c : {Case{SlicePlayer::kPreviewSliceCode, 3}, Case{SlicePlayer::kSequenceCode, 3},
                          Case{SlicePlayer::kInsertCode, 7}, Case{SlicePlayer::kSpliceCode, 3},
                          Case{SlicePlayer::kDeleteCode, 7}, Case{SlicePlayer::kReplaceSliceCode, 63},
                          Case{SlicePlayer::kCropCode, 15}, Case{SlicePlayer::kInsertCode, -1}}) {
        SCOPED_TRACE(c.code);
        EXPECT_FALSE(r.player->setData(c.code, payload, c.size));
        // A null pointer with a size large enough for each of these messages, so the pointer alone
        // is the reason to refuse.
        EXPECT_FALSE(r.player->setData(c.code, nullptr, 64));
    }
    // Fractions with no slice to split or delete, and no slice played yet for 49.
    for (double x : {0.0, -1.0, 1.0, 7.0, std::nan("")}) {
        // Deleting is tried only at 1.0, 7.0 and NaN. Fraction 0.0 lies in slice 0, which a delete
        // could remove, and the table must still be the original at the checks below.
        SCOPED_TRACE(x);
        EXPECT_FALSE(r.player->setData(SlicePlayer::kInsertCode, &x, 8));
        if (!(x < 1.0) || x != x) {
            EXPECT_FALSE(r.player->setData(SlicePlayer::kDeleteCode, &x, 8));
        }
    }
    SliceRecord edit;
    EXPECT_FALSE(r.player->setData(SlicePlayer::kReplaceSliceCode, &edit, int(sizeof edit)));
    const double reversed[2] = {0.9, 0.1};
    // A reversed range and the slice number 99 further down are well-formed messages: they are
    // answered with true although they change nothing.
    EXPECT_TRUE(r.player->setData(SlicePlayer::kCropCode, reversed, 16));
    EXPECT_EQ(r.player->table(), table) << "an empty range keeps the table";
    const int32_t outside = 99;
    EXPECT_TRUE(r.player->setData(SlicePlayer::kSpliceCode, &outside, 4));
    EXPECT_EQ(r.player->table(), table);

    // The overview writes no more values than the buffer holds, whatever the editor's count.
    auto& view = const_cast<Orb::Zx::SliceView&>(r.player->view());
    view.columns = 1000;
    // The pattern marks memory the overview must not touch. 16 bytes hold four columns of 4 bytes
    // each, while the view asks for 1000, so elements 4 to 7 have to keep the pattern.
    std::vector<int32_t> buffer(8, 0x5A5A5A5A);
    EXPECT_TRUE(r.player->setData(SlicePlayer::kOverviewCode, buffer.data(), 16));
    for (size_t i = 4; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], 0x5A5A5A5A) << i;
}

TEST(SliceEdit, OverviewColumnsShowTheSlicesInSequence) {
    SliceRig r;
    ASSERT_TRUE(r.load(writeFile(clickLoop(), "slice_overview")));
    auto& view = const_cast<Orb::Zx::SliceView&>(r.player->view());
    view.columns = 64;
    std::vector<Orb::Zx::OverviewPair> columns(64);
    // Each column takes 4 bytes, a minimum and a maximum. 64 columns over eight equal beats give 8
    // columns to a slice.
    ASSERT_TRUE(r.player->setData(SlicePlayer::kOverviewCode, columns.data(), 64 * 4));
    // Eight clicks, one every eight columns (a slice's first column shows one frame), the later
    // ones louder, silence between them.
    std::vector<int> loudest;
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        int click = 0;
        for (int j = std::max(8 * k - 1, 0); j <= 8 * k + 1; ++j)
            click = std::max<int>(click, columns[size_t(j)].max);
        EXPECT_GT(click, 1000);
        // A column covers about 2756 frames and a click lasts 3000, so five columns after the
        // slice's first the loop is silent.
        EXPECT_LT(std::abs(columns[size_t(8 * k + 5)].max), click / 20);
        loudest.push_back(click);
    }
    // The clicks peak at 0.1 to 0.8, a ratio of 8; asking for 4 leaves room for what the columns
    // miss.
    EXPECT_GT(loudest[7], 4 * loudest[0]);
}

TEST(SliceEdit, MovedFileKeepsTheSlicesAndADeletedOneClearsThem) {
    SliceRig r;
    const std::string first = editLoop();
    ASSERT_TRUE(r.load(first));
    ASSERT_TRUE(setText(r, textOf({0.0, 3.0, 8.0}, {0, 30000, kLoopFrames})));
    Orb::Zx::Sample* old = r.player->sample();
    TestFile moved;
    moved.rate = 48000.0f;
    // As long as the first file, so every frame number in the table stays valid, and constant, so
    // it has no clicks that could suggest slices of its own.
    moved.frames.assign(kLoopFrames, 0.25f);
    const std::string next = writeFile(moved, "slice_moved");
    const char* wrong[2] = {"/elsewhere.wav", next.c_str()};
    // The old name must be the path the player holds, otherwise nothing is renamed.
    EXPECT_FALSE(r.player->setData(SlicePlayer::kRenameCode, wrong, int(sizeof wrong)));
    const char* names[2] = {old->name, next.c_str()};
    ASSERT_TRUE(r.player->setData(SlicePlayer::kRenameCode, names, int(sizeof names)));
    // From here the old pointer is only compared; its name was read before the rename.
    ASSERT_NE(r.player->sample(), old);
    const SliceTable& t = tableOf(r);
    ASSERT_EQ(t.count, 2);
    EXPECT_FLOAT_EQ(t.records[1].position, 3.0f) << "the user's slices stay";
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(t.records[size_t(i)].sample, r.player->sample()) << "every slice plays the moved file";
    // A null second pointer says that the file is gone, which drops the sample, the slices and the
    // text together.
    const char* gone[2] = {r.player->sample()->name, nullptr};
    ASSERT_TRUE(r.player->setData(SlicePlayer::kReplaceCode, gone, int(sizeof gone)));
    EXPECT_EQ(r.player->sample(), nullptr);
    EXPECT_EQ(r.player->view().sliceCount, 0);
    EXPECT_EQ(sliceText(r), "");
}

// The audio thread plays slices and runs the sequence preview while the main thread edits the
// table, reads its text and exports: under ThreadSanitizer (scripts/tsan.sh) no race, under the
// address sanitizer no table freed while a call still reads it.
TEST(SlicePlayerThreads, TablesChangeHandsWhileTheAudioThreadPlays) {
    SliceRig r(128);
    ASSERT_TRUE(r.load(editLoop()));
    const std::string four = textOf({0.0, 2.0, 4.0, 6.0, 8.0}, {0, 24000, 48000, 72000, kLoopFrames});
    ASSERT_TRUE(setText(r, four));
    // Key 46 starts the sequence preview, so the audio thread walks the table by itself in
    // addition to the notes sent below.
    r.midi(0x90, 46, 100);
    std::atomic<bool> stop{false}, clean{true};
    std::thread audio([&] {
        std::vector<float> left(128), right(128);
        float* out[2] = {left.data(), right.data()};
        for (int block = 0; !stop.load(std::memory_order_relaxed); ++block) {
            // Cycles through keys 48 to 53. With four slices in the table the last two name none,
            // and inserts and deletes keep moving that border.
            const uint8_t on[3] = {0x90, uint8_t(48 + block % 6), 100};
            r.patch->handleMidi(on);
            unsigned status = 0;
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            r.rig.instance->process(nullptr, out, 128, &status, 0);
            if (!lumora::test::isClean(left))
                clean = false;
        }
    });
    for (int k = 0; k < 60; ++k) {
        // The fractions run from 0.05 to 0.941. Since 37 and 100 share no factor, the 60 steps all
        // hit different places: k = 1 gives 0.383.
        const double x = 0.05 + 0.9 * ((k * 37) % 100) / 100.0;
        // Two inserts to each delete. The answers are not checked, since a step may find nothing
        // to do; resetting to four slices every tenth step keeps the table small.
        r.player->setData(k % 3 ? SlicePlayer::kInsertCode : SlicePlayer::kDeleteCode, &x, 8);
        if (k % 10 == 0)
            setText(r, four);
        if (k % 7 == 0) {
            const std::string text = sliceText(r);
            // While the thread runs only EXPECT is used. A failing ASSERT would return from the
            // test and destroy a std::thread that is still joinable, which ends the whole program.
            EXPECT_FALSE(text.empty());
            int size = 0;
            EXPECT_NE(r.player->getData(SlicePlayer::kMidiAllCode, &size), nullptr);
        }
        r.rig.instance->idle();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // The flag may be relaxed because it only ends the loop; it is the join that makes the audio
    // thread's work complete before the result is read and the rig is destroyed.
    stop = true;
    audio.join();
    EXPECT_TRUE(clean.load());
}

} // namespace
