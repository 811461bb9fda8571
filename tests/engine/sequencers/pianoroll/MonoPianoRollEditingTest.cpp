// MonoPianoRoll's editing side: edit commands with undo and redo through the pattern model,
// commands that meet indices outside the phrase, the macro actions, MIDI export and import with
// exchange records, and recording played keys into the phrase.
#include "engine/sequencers/pianoroll/MonoPianoRoll.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

#include "engine/content/MidiFile.h"
#include "engine/sequencers/pianoroll/MonoPhraseEditing.h"
#include "framework/Observer.h"
#include "platform/Random.h"
#include "tests/engine/sequencers/SequencerRig.h"

using namespace seqtest;
using Orb::Zx::MonoPhraseEvent;
using Orb::Zx::MonoPhraseRecord;
using Orb::Zx::MonoPianoRoll;
using Orb::Zx::MonoPianoRollPatternModel;
using Orb::Zx::PhraseEditing::ExchangeEvent;

namespace {

MonoPianoRoll& roll(SequencerRig& rig) {
    return rig.partAs<MonoPianoRoll>();
}

bool edit(SequencerRig& rig, int command, int a = 0, int b = 0, int c = 0) {
    const int32_t m[4] = {command, a, b, c};
    return rig.part()->setData(MonoPianoRoll::kCodeEdit, m, int(sizeof m));
}

// {start, length, note} of every event of phrase k.
std::vector<std::vector<float>> eventsOf(SequencerRig& rig, int k = 0) {
    std::vector<std::vector<float>> v;
    const MonoPhraseRecord* r = roll(rig).phrase(k);
    for (int i = 0; i < r->eventCount; ++i)
        v.push_back({r->events[i].start, r->events[i].length, float(r->events[i].note)});
    return v;
}

MonoPianoRollPatternModel& model(SequencerRig& rig) {
    int size = 0;
    const void* p = rig.part()->getData(MonoPianoRoll::kCodePatternModel, &size);
    EXPECT_EQ(size, int(sizeof(MonoPianoRollPatternModel)));
    return *static_cast<MonoPianoRollPatternModel*>(const_cast<void*>(p));
}

struct Note {
    double start, length;
    int key;
    int velocity = 100;
};

// A format-0 file with the notes (note-on, then note-off after its length), division 480.
std::vector<uint8_t> midiFile(const std::vector<Note>& notes) {
    struct Edge {
        double at;
        int key, velocity;
    };
    std::vector<Edge> edges;
    for (const Note& n : notes) {
        edges.push_back({n.start, n.key, n.velocity});
        edges.push_back({n.start + n.length, n.key, 0});
    }
    std::stable_sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.at < b.at; });
    std::vector<uint8_t> buffer(65536 + Orb::Zx::MidiFileWriter::kSlack);
    Orb::Zx::MidiFileWriter w;
    w.buffer = buffer.data();
    w.limit = 65536;
    w.begin("test", "test");
    double at = 0.0;
    for (const Edge& e : edges) {
        w.advanceBeats(e.at - at);
        at = e.at;
        w.writeEvent(e.velocity > 0 ? 0x90 : 0x80, e.key, e.velocity);
    }
    int32_t size = 0;
    const uint8_t* bytes = w.finish(&size);
    return std::vector<uint8_t>(bytes, bytes + size);
}

bool import(SequencerRig& rig, const std::vector<uint8_t>& file) {
    return rig.part()->setData(MonoPianoRoll::kCodeImportData, file.data(), int(file.size()));
}

bool load(SequencerRig& rig, int k, const MonoPhraseRecord& r) {
    return rig.part()->setData(uint32_t(MonoPianoRoll::kPhrase1 + k), &r, r.byteSize());
}

MonoPhraseRecord phraseOf(std::initializer_list<std::vector<float>> events, float loopEnd = 8.0f) {
    MonoPhraseRecord r;
    r.loopEnd = loopEnd;
    for (const auto& e : events) {
        MonoPhraseEvent x;
        x.start = e[0];
        x.length = e[1];
        x.note = int(e[2]);
        r.events[r.eventCount++] = x;
    }
    return r;
}

// 64 short events, one every quarter beat over 16 beats.
MonoPhraseRecord fullPhrase() {
    MonoPhraseRecord full;
    full.loopEnd = 16.0f;
    for (int i = 0; i < MonoPhraseRecord::kMaxEvents; ++i) {
        full.events[i].start = float(i) * 0.25f;
        full.events[i].length = 0.125f;
    }
    full.eventCount = MonoPhraseRecord::kMaxEvents;
    return full;
}

} // namespace

// The undo table on an empty phrase 0 with an injected clock: two adds three seconds apart and
// an octave up are three steps; undo and redo walk them and the model answers what it can do.
TEST(MonoPianoRollEditing, UndoAndRedoThroughTheModel) {
    SequencerRig rig("MonoPianoRoll");
    double now = 100.0;
    MonoPianoRollPatternModel& m = model(rig);
    m.setClock([&now] { return now; });
    using Events = std::vector<std::vector<float>>;
    ASSERT_TRUE(edit(rig, MonoPianoRoll::kEditAdd, 4, 12));
    EXPECT_EQ(eventsOf(rig), (Events{{1.0f, 0.25f, 12.0f}}));
    EXPECT_TRUE(m.canUndo());
    EXPECT_FALSE(m.canRedo());
    now = 103.0;
    ASSERT_TRUE(edit(rig, MonoPianoRoll::kEditAdd, 8, 14));
    EXPECT_EQ(eventsOf(rig), (Events{{1.0f, 0.25f, 12.0f}, {2.0f, 0.25f, 14.0f}}));
    now = 106.0;
    ASSERT_TRUE(edit(rig, MonoPianoRoll::kEditMacro, MonoPianoRoll::kMacroOctaveUp));
    EXPECT_EQ(eventsOf(rig), (Events{{1.0f, 0.25f, 24.0f}, {2.0f, 0.25f, 26.0f}}));
    EXPECT_TRUE(m.canUndo());
    EXPECT_FALSE(m.canRedo());
    m.undo();
    m.undo();
    EXPECT_EQ(eventsOf(rig), (Events{{1.0f, 0.25f, 12.0f}}));
    EXPECT_TRUE(m.canUndo());
    EXPECT_TRUE(m.canRedo());
    m.undo();
    EXPECT_TRUE(eventsOf(rig).empty());
    EXPECT_FALSE(m.canUndo());
    EXPECT_TRUE(m.canRedo());
    m.redo();
    m.redo();
    m.redo();
    EXPECT_EQ(eventsOf(rig), (Events{{1.0f, 0.25f, 24.0f}, {2.0f, 0.25f, 26.0f}}));
    EXPECT_TRUE(m.canUndo());
    EXPECT_FALSE(m.canRedo());
    // The audio thread plays what the editor sees: the undone phrase is heard.
    rig.key(36);
    rig.render(60000);
    const auto notes = rig.select([](const Heard& h) { return h.status() == 0x60; });
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].note(), 72);
    EXPECT_EQ(notes[1].note(), 74);
}

// Commands name events, steps and notes: any outside the phrase, the grid's 16 beats or MIDI is
// refused with the phrase unchanged, and a full phrase takes no 65th event.
TEST(MonoPianoRollEditing, CommandsOutsideThePhraseAreRefused) {
    SequencerRig rig("MonoPianoRoll");
    ASSERT_TRUE(load(rig, 0, phraseOf({{0.0f, 1.0f, 12.0f}, {2.0f, 1.0f, 14.0f}})));
    const auto before = eventsOf(rig);
    const struct {
        int command, a, b, c;
    } refused[] = {
        {MonoPianoRoll::kEditAdd, -1, 12, 0},           {MonoPianoRoll::kEditAdd, 64, 12, 0},
        {MonoPianoRoll::kEditAdd, 4, 80, 0},            {MonoPianoRoll::kEditAdd, 4, -49, 0},
        {MonoPianoRoll::kEditCopyEvent, 4, 12, 2},      {MonoPianoRoll::kEditCopyEvent, 4, 12, -1},
        {MonoPianoRoll::kEditDelete, 2, 0, 0},          {MonoPianoRoll::kEditDelete, -1, 0, 0},
        {MonoPianoRoll::kEditResize, 5, 8, 0},          {MonoPianoRoll::kEditMove, 2, 4, 12},
        {MonoPianoRoll::kEditMove, 0, 4, 200},          {MonoPianoRoll::kEditMute, 1000000, 0, 0},
        {MonoPianoRoll::kEditValue, -7, 50, 0},         {MonoPianoRoll::kEditDraw, 9, 50, 0},
        {MonoPianoRoll::kEditGestureBegin, 3, 0, 0},    {MonoPianoRoll::kEditMacro, 10, 0, 0},
        {MonoPianoRoll::kEditMacro, -1, 0, 0},          {99, 0, 0, 0},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(testing::Message() << c.command << " " << c.a << " " << c.b << " " << c.c);
        EXPECT_FALSE(edit(rig, c.command, c.a, c.b, c.c));
        EXPECT_EQ(eventsOf(rig), before);
    }
    EXPECT_FALSE(rig.part()->setData(MonoPianoRoll::kCodeEdit, "\0\0\0\0", 4)); // short command
    // 64 events fill the phrase; the 65th add and copy are refused.
    ASSERT_TRUE(load(rig, 0, fullPhrase()));
    EXPECT_FALSE(edit(rig, MonoPianoRoll::kEditAdd, 1, 5));
    EXPECT_FALSE(edit(rig, MonoPianoRoll::kEditCopyEvent, 1, 5, 0));
    EXPECT_EQ(roll(rig).phrase(0)->eventCount, MonoPhraseRecord::kMaxEvents);
    EXPECT_EQ(roll(rig).phrase(0)->events[0].note, 0);
}

// The edits a musician makes: an event added inside a longer note shortens it (or removes one it
// covers), moving and resizing keep the phrase free of overlaps, and mute, glide and the lanes
// change only the event named.
TEST(MonoPianoRollEditing, EditsKeepThePhraseMonophonic) {
    SequencerRig rig("MonoPianoRoll");
    using Events = std::vector<std::vector<float>>;
    ASSERT_TRUE(load(rig, 0, phraseOf({{0.0f, 2.0f, 12.0f}, {2.0f, 0.25f, 14.0f}})));
    ASSERT_TRUE(edit(rig, MonoPianoRoll::kEditAdd, 4, 16)); // at 1.0: the first note ends there
    EXPECT_EQ(eventsOf(rig), (Events{{0.0f, 1.0f, 12.0f}, {1.0f, 0.25f, 16.0f}, {2.0f, 0.25f, 14.0f}}));
    ASSERT_TRUE(edit(rig, MonoPianoRoll::kEditResize, 1, 12)); // to beat 3: covers the note at 2
    EXPECT_EQ(eventsOf(rig), (Events{{0.0f, 1.0f, 12.0f}, {1.0f, 2.0f, 16.0f}}));
    ASSERT_TRUE(edit(rig, MonoPianoRoll::kEditGestureEnd));
    ASSERT_TRUE(edit(rig, MonoPianoRoll::kEditMove, 0, 16, 10)); // the first note to beat 4
    EXPECT_EQ(eventsOf(rig), (Events{{1.0f, 2.0f, 16.0f}, {4.0f, 1.0f, 10.0f}}));
    int size = 0;
    const void* selected = rig.part()->getData(MonoPianoRoll::kCodeSelected, &size);
    ASSERT_EQ(size, 4);
    EXPECT_EQ(*static_cast<const int32_t*>(selected), 1);
    ASSERT_TRUE(edit(rig, MonoPianoRoll::kEditGestureEnd));
    ASSERT_TRUE(edit(rig, MonoPianoRoll::kEditMute, 0));
    ASSERT_TRUE(edit(rig, MonoPianoRoll::kEditGlide)); // the selected event (0 after the mute)
    ASSERT_TRUE(edit(rig, MonoPianoRoll::kEditValue, 1, 3)); // level, kept at 0.08 and above
    const MonoPhraseRecord& r = *roll(rig).phrase(0);
    EXPECT_EQ(r.events[0].flags, MonoPhraseEvent::kMuted | MonoPhraseEvent::kGlide);
    EXPECT_FLOAT_EQ(r.events[1].level, 0.08f);
    EXPECT_EQ(r.events[1].flags, 0u);
}

// Triads move every note to the nearest of root, third and fifth above the lowest note; the
// half copy and paste bring bars 3+4 over bars 1+2; fixing lengths makes every note one grid.
TEST(MonoPianoRollEditing, Macros) {
    SequencerRig rig("MonoPianoRoll");
    using Events = std::vector<std::vector<float>>;
    const MonoPhraseRecord start = phraseOf({{0.0f, 1.0f, 12.0f}, {1.0f, 1.0f, 13.0f}, {2.0f, 1.0f, 17.0f},
                                             {9.0f, 0.5f, 18.0f}, {10.0f, 0.5f, 22.0f}},
                                            16.0f);
    ASSERT_TRUE(load(rig, 0, start));
    ASSERT_TRUE(edit(rig, MonoPianoRoll::kEditMacro, MonoPianoRoll::kMacroMajorTriad));
    // 12 root; 13 -> 12; 17 (e 5) -> 16 (third, 1 away); 18 (e 6) -> 19 (fifth); 22 (e 10) -> 24
    std::vector<int> notes;
    for (const auto& e : eventsOf(rig))
        notes.push_back(int(e[2]));
    EXPECT_EQ(notes, (std::vector<int>{12, 12, 16, 19, 24}));
    ASSERT_TRUE(edit(rig, MonoPianoRoll::kEditMacro, MonoPianoRoll::kMacroRevert));
    EXPECT_EQ(roll(rig).phrase(0)->events[1].note, 13); // reverted to the loaded phrase
    rig.part()->setParameter(MonoPianoRoll::kViewBar, 1.0f);
    ASSERT_TRUE(edit(rig, MonoPianoRoll::kEditMacro, MonoPianoRoll::kMacroCopyHalf));
    rig.part()->setParameter(MonoPianoRoll::kViewBar, 0.0f);
    ASSERT_TRUE(edit(rig, MonoPianoRoll::kEditMacro, MonoPianoRoll::kMacroPasteHalf));
    EXPECT_EQ(eventsOf(rig), (Events{{1.0f, 0.5f, 18.0f}, {2.0f, 0.5f, 22.0f}, {9.0f, 0.5f, 18.0f},
                                     {10.0f, 0.5f, 22.0f}}));
    ASSERT_TRUE(edit(rig, MonoPianoRoll::kEditMacro, MonoPianoRoll::kMacroFixLengths));
    for (const auto& e : eventsOf(rig))
        EXPECT_FLOAT_EQ(e[1], 0.25f);
    // Octaves keep every note inside MIDI.
    ASSERT_TRUE(load(rig, 0, phraseOf({{0.0f, 1.0f, 75.0f}})));
    ASSERT_TRUE(edit(rig, MonoPianoRoll::kEditMacro, MonoPianoRoll::kMacroOctaveUp));
    EXPECT_EQ(roll(rig).phrase(0)->events[0].note, 79);
}

// Export then import gives the same starts, notes and lengths and levels as velocity / 127, the
// loop from the import rule; with the exchange records pan, cutoff, decay and glide come back.
// No note-on is written with velocity 0, and notes follow one another without overlapping.
TEST(MonoPianoRollExchange, ExportThenImportRestoresThePhrase) {
    SequencerRig rig("MonoPianoRoll");
    MonoPhraseRecord r = phraseOf({{0.0f, 1.0f, 12.0f}, {1.0f, 0.5f, 19.0f}, {2.0f, 1.0f, 24.0f}});
    r.events[0].level = 0.5f;
    r.events[1].level = 0.0f; // silent: written as the quietest note-on
    r.events[1].pan = -0.5f;
    r.events[1].cutoff = 0.25f;
    r.events[2].decay = 0.75f;
    r.events[2].flags = MonoPhraseEvent::kGlide;
    ASSERT_TRUE(load(rig, 0, r));
    int size = 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(rig.part()->getData(MonoPianoRoll::kCodeExport, &size));
    ASSERT_NE(bytes, nullptr);
    const std::vector<uint8_t> file(bytes, bytes + size);
    Orb::Zx::MidiFileReader reader;
    ASSERT_TRUE(reader.parse(file.data(), int32_t(file.size())));
    reader.mergeTracks();
    int noteOns = 0;
    for (const auto& m : reader.tracks[0])
        if (m.isChannelMessage() && (m.status & 0xF0) == 0x90) {
            ++noteOns;
            EXPECT_GT(m.data2, 0);
        }
    EXPECT_EQ(noteOns, 3);
    int recordBytes = 0;
    const void* records = rig.part()->getData(MonoPianoRoll::kCodeExchange, &recordBytes);
    ASSERT_EQ(recordBytes, 3 * 44);
    const std::vector<uint8_t> kept(static_cast<const uint8_t*>(records),
                                    static_cast<const uint8_t*>(records) + recordBytes);
    for (bool withRecords : {false, true}) {
        SCOPED_TRACE(withRecords);
        ASSERT_TRUE(load(rig, 0, phraseOf({{5.0f, 1.0f, 0.0f}})));
        // The records an export built are held until an import uses them; none without them.
        ASSERT_TRUE(rig.part()->setData(MonoPianoRoll::kCodeExchange, kept.data(), withRecords ? int(kept.size()) : 0));
        ASSERT_TRUE(import(rig, file));
        const MonoPhraseRecord& back = *roll(rig).phrase(0);
        EXPECT_EQ(eventsOf(rig), (std::vector<std::vector<float>>{{0.0f, 1.0f, 12.0f}, {1.0f, 0.5f, 19.0f},
                                                                  {2.0f, 1.0f, 24.0f}}));
        EXPECT_EQ(back.loopStart, 0.0f);
        EXPECT_EQ(back.loopEnd, 4.0f);
        EXPECT_FLOAT_EQ(back.events[0].level, 63.0f / 127.0f);
        EXPECT_FLOAT_EQ(back.events[1].level, 1.0f / 127.0f);
        EXPECT_FLOAT_EQ(back.events[1].pan, withRecords ? -0.5f : 0.0f);
        EXPECT_FLOAT_EQ(back.events[1].cutoff, withRecords ? 0.25f : 1.0f);
        EXPECT_FLOAT_EQ(back.events[2].decay, withRecords ? 0.75f : 1.0f);
        EXPECT_EQ(back.events[2].flags, withRecords ? MonoPhraseEvent::kGlide : 0u);
    }
    // Overlapping events follow one another in the file: the second note-on comes with the
    // first note-off at tick 480 and ends at 960.
    ASSERT_TRUE(load(rig, 0, phraseOf({{0.0f, 1.0f, 12.0f}, {0.5f, 1.0f, 14.0f}})));
    bytes = static_cast<const uint8_t*>(rig.part()->getData(MonoPianoRoll::kCodeExport, &size));
    ASSERT_TRUE(reader.parse(bytes, size));
    reader.mergeTracks();
    std::vector<std::pair<double, int>> edges;
    for (const auto& m : reader.tracks[0])
        if (m.isChannelMessage())
            edges.push_back({m.time, m.status & 0xF0});
    EXPECT_EQ(edges, (std::vector<std::pair<double, int>>{{0.0, 0x90}, {1.0, 0x80}, {1.0, 0x90}, {2.0, 0x80}}));
}

// The import's grid and loop: triplets vote for 1/6, sixteenths for 1/8; the loop covers the
// bars up to the last note-on (rounded up past half a beat into the next bar).
TEST(MonoPianoRollExchange, ImportGridAndLoop) {
    const struct {
        std::vector<double> starts;
        std::vector<float> expected;
        float loopEnd;
    } cases[] = {
        {{0.0, 1.0 / 3.0, 2.0 / 3.0, 1.0}, {0.0f, 1.0f / 6.0f * 2.0f, 1.0f / 6.0f * 4.0f, 1.0f}, 4.0f},
        {{0.0, 0.26, 0.5}, {0.0f, 0.25f, 0.5f}, 4.0f},
        {{0.0, 1.0, 4.6}, {0.0f, 1.0f, 4.625f}, 8.0f},
        {{0.0, 1.0, 4.4}, {0.0f, 1.0f}, 4.0f},
    };
    for (const auto& c : cases) {
        SequencerRig rig("MonoPianoRoll");
        std::vector<Note> notes;
        for (double s : c.starts)
            notes.push_back({s, 0.1, 60});
        ASSERT_TRUE(import(rig, midiFile(notes)));
        const MonoPhraseRecord& r = *roll(rig).phrase(0);
        EXPECT_EQ(r.loopEnd, c.loopEnd);
        ASSERT_EQ(r.eventCount, int(c.expected.size()));
        for (int i = 0; i < r.eventCount; ++i)
            EXPECT_NEAR(r.events[i].start, c.expected[size_t(i)], 1e-5) << i;
    }
}

// A file that does not parse leaves the phrase as it was and answers false; a path that is not
// terminated inside its message is refused.
TEST(MonoPianoRollExchange, HostileImportsLeaveThePhrase) {
    SequencerRig rig("MonoPianoRoll");
    ASSERT_TRUE(load(rig, 0, phraseOf({{0.0f, 1.0f, 12.0f}})));
    std::vector<uint8_t> file = midiFile({{0.0, 1.0, 60}});
    const std::vector<std::vector<uint8_t>> bad = {
        {}, {'M', 'T', 'h', 'd'}, std::vector<uint8_t>(file.begin(), file.begin() + 16), std::vector<uint8_t>(100, 0xFF)};
    for (const auto& b : bad) {
        EXPECT_FALSE(rig.part()->setData(MonoPianoRoll::kCodeImportData, b.empty() ? nullptr : b.data(),
                                         int(b.size())));
        EXPECT_EQ(eventsOf(rig), (std::vector<std::vector<float>>{{0.0f, 1.0f, 12.0f}}));
    }
    EXPECT_FALSE(rig.part()->setData(MonoPianoRoll::kCodeImportFile, "/nonexistent.mid", 4));
    EXPECT_FALSE(rig.part()->setData(MonoPianoRoll::kCodeImportFile, "/nonexistent.mid", 17));
    EXPECT_FALSE(rig.part()->setData(MonoPianoRoll::kCodeExchange, "abc", 3)); // not whole records
    EXPECT_EQ(eventsOf(rig), (std::vector<std::vector<float>>{{0.0f, 1.0f, 12.0f}}));
    // Setting every phrase: 66 imports into all twelve.
    ASSERT_TRUE(rig.part()->setData(MonoPianoRoll::kCodeImportDataAll, file.data(), int(file.size())));
    EXPECT_EQ(roll(rig).phrase(11)->eventCount, 1);
    EXPECT_EQ(roll(rig).phrase(11)->events[0].note, 12);
}

// Every pianobooster course file imports as at most 64 events within at most 16 beats, none
// overlapping another.
TEST(MonoPianoRollExchange, CourseFilesImportMonophonic) {
    const std::filesystem::path courses = "/usr/share/doc/pianobooster/courses";
    if (!std::filesystem::exists(courses))
        GTEST_SKIP() << "pianobooster is not installed (scripts/install-deps.sh)";
    int files = 0;
    SequencerRig rig("MonoPianoRoll");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(courses)) {
        if (entry.path().extension() != ".mid")
            continue;
        SCOPED_TRACE(entry.path().string());
        ASSERT_TRUE(rig.part()->setData(MonoPianoRoll::kCodeImportFile, entry.path().c_str(),
                                        int(entry.path().string().size() + 1)));
        ++files;
        const MonoPhraseRecord& r = *roll(rig).phrase(0);
        EXPECT_LE(r.eventCount, MonoPhraseRecord::kMaxEvents);
        EXPECT_LE(r.loopEnd, 16.0f);
        for (int i = 0; i + 1 < r.eventCount; ++i) {
            EXPECT_LE(r.events[i].start, r.events[i + 1].start);
            EXPECT_LE(r.events[i].start + r.events[i].length, r.events[i + 1].start + 0.001f) << i;
        }
        for (int i = 0; i < r.eventCount; ++i)
            EXPECT_LT(r.events[i].start, r.loopEnd);
    }
    EXPECT_GT(files, 0);
}

// Recording at 120 BPM, grid 0.25: key 62 pressed at 1.9 beats makes an event at 1.75, released
// at 2.6 it is 0.75 long; a second key while one is held glides and cuts the first at its start.
TEST(MonoPianoRollRecording, KeysBecomeEventsOnTheGrid) {
    for (const bool legato : {false, true}) {
        SCOPED_TRACE(legato);
        SequencerRig rig("MonoPianoRoll");
        double now = 100.0;
        model(rig).setClock([&now] { return now; });
        MonoPhraseRecord empty;
        empty.loopEnd = 8.0f;
        ASSERT_TRUE(load(rig, 0, empty));
        const uint8_t on = 1, off = 0;
        ASSERT_TRUE(rig.part()->setData(MonoPianoRoll::kCodeRecordCC, &on, 1));
        rig.render(64);
        ASSERT_TRUE(rig.part()->setData(MonoPianoRoll::kCodePlayCC, nullptr, 0));
        rig.render(int64_t(1.9 * 24000), BlockPlan::fixed(16));
        rig.key(62);
        if (legato) {
            rig.render(int64_t(0.4 * 24000), BlockPlan::fixed(16)); // 2.3
            rig.key(64);
            rig.render(int64_t(0.3 * 24000), BlockPlan::fixed(16)); // 2.6
            rig.release(64);
        } else {
            rig.render(int64_t(0.7 * 24000), BlockPlan::fixed(16)); // 2.6
        }
        rig.release(62);
        rig.render(64);
        rig.part()->idle();
        using Events = std::vector<std::vector<float>>;
        const Events expected = legato ? Events{{1.75f, 0.5f, 14.0f}, {2.25f, 0.25f, 16.0f}}
                                       : Events{{1.75f, 0.75f, 14.0f}};
        EXPECT_EQ(eventsOf(rig), expected);
        const MonoPhraseRecord& r = *roll(rig).phrase(0);
        EXPECT_EQ(r.events[0].flags, 0u);
        if (legato) {
            EXPECT_EQ(r.events[1].flags, MonoPhraseEvent::kGlide);
        }
        EXPECT_FLOAT_EQ(r.events[0].level, 100.0f / 127.0f);
        // Recording off hands the phrase back for good: it plays, and one undo takes it away.
        ASSERT_TRUE(rig.part()->setData(MonoPianoRoll::kCodeRecordCC, &off, 1));
        rig.render(64);
        rig.part()->idle();
        EXPECT_EQ(eventsOf(rig), expected);
        ASSERT_TRUE(model(rig).canUndo());
        model(rig).undo();
        EXPECT_TRUE(eventsOf(rig).empty());
    }
}

// A phrase of 64 events takes no recorded note: the key sounds through, the phrase stays.
TEST(MonoPianoRollRecording, AFullPhraseTakesNoMoreNotes) {
    SequencerRig rig("MonoPianoRoll");
    ASSERT_TRUE(load(rig, 0, fullPhrase()));
    const uint8_t on = 1;
    ASSERT_TRUE(rig.part()->setData(MonoPianoRoll::kCodeRecordCC, &on, 1));
    rig.render(64);
    rig.key(62);
    rig.render(6000);
    rig.release(62);
    rig.render(64);
    rig.part()->idle();
    EXPECT_EQ(roll(rig).phrase(0)->eventCount, MonoPhraseRecord::kMaxEvents);
    for (int i = 0; i < MonoPhraseRecord::kMaxEvents; ++i)
        EXPECT_EQ(roll(rig).phrase(0)->events[i].flags, 0u);
}

// The editor's key preview sounds row r as note 48 + r with velocity 100 and ends it again.
TEST(MonoPianoRollEditing, PreviewSoundsTheRow) {
    SequencerRig rig("MonoPianoRoll");
    ASSERT_TRUE(edit(rig, MonoPianoRoll::kEditPreviewOn, 12));
    rig.render(64);
    ASSERT_TRUE(edit(rig, MonoPianoRoll::kEditPreviewOff));
    rig.render(64);
    const auto notes = rig.select([](const Heard& h) { return h.status() == 0x60 || h.status() == 0x80; });
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].status(), 0x60);
    EXPECT_EQ(notes[0].note(), 60);
    EXPECT_EQ(notes[0].value(), 100);
    EXPECT_EQ(notes[1].status(), 0x80);
    EXPECT_EQ(notes[1].note(), 60);
    EXPECT_FALSE(edit(rig, MonoPianoRoll::kEditPreviewOn, 80)); // would be note 128
}

// The view block shows the edit phrase column by column, with the note as it plays and the
// view page's lane; setData 90 fills every phrase with one note over the bars of a length.
TEST(MonoPianoRollEditing, ViewBlockAndLoopLength) {
    SequencerRig rig("MonoPianoRoll");
    MonoPhraseRecord r = phraseOf({{0.0f, 1.0f, 12.0f}, {2.0f, 0.5f, 13.0f}});
    r.events[1].level = 0.5f;
    r.events[1].flags = MonoPhraseEvent::kGlide;
    ASSERT_TRUE(load(rig, 0, r));
    rig.part()->setParameter(MonoPianoRoll::kScale, 1.0f / 24.0f); // "C"
    int size = 0;
    const auto* v = static_cast<const uint8_t*>(rig.part()->getData(MonoPianoRoll::kCodeView, &size));
    ASSERT_EQ(size, MonoPianoRoll::kViewBytes);
    auto at = [v](int offset) {
        int32_t x;
        std::memcpy(&x, v + offset, 4);
        return x;
    };
    auto atFloat = [v](int offset) {
        float x;
        std::memcpy(&x, v + offset, 4);
        return x;
    };
    constexpr int kColumn = 4 * MonoPianoRoll::kViewSlots;
    EXPECT_EQ(at(4), 2);
    EXPECT_EQ(atFloat(8), 8.0f);
    EXPECT_EQ(atFloat(28 + 4), 2.0f);
    EXPECT_EQ(atFloat(28 + kColumn + 4), 0.5f);
    EXPECT_EQ(at(28 + 2 * kColumn + 4), 13);
    EXPECT_EQ(at(28 + 3 * kColumn + 4), 14); // 13 (C#) is outside C major: it plays as 14
    EXPECT_EQ(at(28 + 4 * kColumn + 4), 50);
    EXPECT_EQ(at(28 + 5 * kColumn + 4), int(MonoPhraseEvent::kGlide));
    const struct {
        float length, loopEnd;
    } lengths[] = {{6.0f, 8.0f}, {4.4f, 4.0f}, {1.0f, 4.0f}, {40.0f, 16.0f}};
    for (const auto& c : lengths) {
        ASSERT_TRUE(rig.part()->setData(MonoPianoRoll::kCodeLoopLength, &c.length, 4));
        for (int k : {0, 11}) {
            const MonoPhraseRecord& p = *roll(rig).phrase(k);
            EXPECT_EQ(p.loopEnd, c.loopEnd) << c.length;
            ASSERT_EQ(p.eventCount, 1);
            EXPECT_EQ(p.events[0].note, 12);
            EXPECT_EQ(p.events[0].length, c.loopEnd);
        }
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(rig.part()->setData(MonoPianoRoll::kCodeLoopLength, &nan, 4));
}

namespace {

// A melody of eight notes over the first 4 beats, loop 0..4.
MonoPhraseRecord melody() {
    MonoPhraseRecord r = phraseOf({{0.0f, 0.5f, 12.0f}, {0.5f, 0.25f, 14.0f}, {1.0f, 0.5f, 16.0f},
                                   {1.5f, 0.5f, 19.0f}, {2.0f, 0.25f, 17.0f}, {2.5f, 0.5f, 16.0f},
                                   {3.0f, 0.25f, 14.0f}, {3.5f, 0.5f, 12.0f}},
                                  4.0f);
    return r;
}

bool samePhrase(const MonoPhraseRecord& a, const MonoPhraseRecord& b) {
    return a.byteSize() == b.byteSize() && std::memcmp(&a, &b, size_t(a.byteSize())) == 0;
}

int randomSteps(SequencerRig& rig) {
    int size = 0;
    const void* p = rig.part()->getData(MonoPianoRoll::kCodeRandomSteps, &size);
    EXPECT_EQ(size, 4);
    int32_t v = 0;
    if (p)
        std::memcpy(&v, p, 4);
    return v;
}

struct NoticeLog : public kxObserver {
    std::vector<int> codes;
    void notify(kxDSP*, int event, int code, float, const void*, int) override {
        if (event == kxEventNotify)
            codes.push_back(code);
    }
    // The view notice followed at once by the randomizer's.
    bool viewPublished() const {
        for (size_t i = 0; i + 1 < codes.size(); ++i)
            if (codes[i] == int(orb::fourCC("vwpt")) && codes[i + 1] == int(orb::fourCC("rand")))
                return true;
        return false;
    }
};

} // namespace

// Randomizing regenerates the phrase as one monophonic line inside its loop (seeds vary the
// draws: every result must hold), steps back to the phrase it started from and forward again,
// and is undone like any edit.
TEST(MonoPianoRollRandomize, RegeneratesAMonophonicLineAndStepsBack) {
    for (uint32_t seed : {1u, 7u, 1234u, 99991u}) {
        SCOPED_TRACE(seed);
        platform::srand(seed);
        SequencerRig rig("MonoPianoRoll");
        double now = 100.0;
        roll(rig).setUndoClock([&now] { return now; });
        const MonoPhraseRecord original = melody();
        ASSERT_TRUE(load(rig, 0, original));
        rig.part()->setParameter(MonoPianoRoll::kRandDepth, 1.0f);
        EXPECT_EQ(randomSteps(rig), 0);
        bool changed = false;
        MonoPhraseRecord before;
        for (int round = 0; round < 6; ++round) {
            now += 3.0;
            before = *roll(rig).phrase(0);
            ASSERT_TRUE(edit(rig, MonoPianoRoll::kEditRandomize));
            const MonoPhraseRecord& r = *roll(rig).phrase(0);
            changed = changed || !samePhrase(before, r);
            EXPECT_EQ(r.loopStart, 0.0f);
            EXPECT_EQ(r.loopEnd, 4.0f);
            ASSERT_LE(r.eventCount, MonoPhraseRecord::kMaxEvents);
            for (int i = 0; i < r.eventCount; ++i) {
                const MonoPhraseEvent& e = r.events[i];
                EXPECT_GE(e.start, 0.0f);
                EXPECT_LT(e.start, r.loopEnd);
                EXPECT_GT(e.length, 0.0f);
                EXPECT_GE(e.note + 48, 0);
                EXPECT_LE(e.note + 48, 127);
                if (i + 1 < r.eventCount) {
                    EXPECT_LE(e.start + e.length, r.events[i + 1].start + 0.001f) << "overlap at " << i;
                }
            }
            EXPECT_EQ(randomSteps(rig) & 1, 1);
        }
        EXPECT_TRUE(changed);
        // Back to the phrase the last randomize started from, then forward to its result.
        const MonoPhraseRecord result = *roll(rig).phrase(0);
        ASSERT_TRUE(edit(rig, MonoPianoRoll::kEditRandomBack));
        EXPECT_TRUE(samePhrase(*roll(rig).phrase(0), before));
        EXPECT_EQ(randomSteps(rig) & 2, 2);
        ASSERT_TRUE(edit(rig, MonoPianoRoll::kEditRandomForward));
        EXPECT_TRUE(samePhrase(*roll(rig).phrase(0), result));
        // Undo walks back over every randomize to the loaded melody.
        for (int i = 0; i < 6 && model(rig).canUndo(); ++i)
            model(rig).undo();
        EXPECT_TRUE(samePhrase(*roll(rig).phrase(0), original));
    }
}

// With the phrase lane off only the switched-on lanes move: starts, lengths and notes stay, the
// levels stay within 0..1, and full depth sets the glide of some events and clears others.
TEST(MonoPianoRollRandomize, LanesVaryOnlyWhatIsSwitchedOn) {
    platform::srand(42);
    SequencerRig rig("MonoPianoRoll");
    const MonoPhraseRecord original = melody();
    ASSERT_TRUE(load(rig, 0, original));
    rig.part()->setParameter(MonoPianoRoll::kRandParamReorder, 0.0f);
    rig.part()->setParameter(MonoPianoRoll::kRandParamLev, 1.0f);
    rig.part()->setParameter(MonoPianoRoll::kRandParamGlide, 1.0f);
    rig.part()->setParameter(MonoPianoRoll::kRandDepth, 1.0f);
    ASSERT_TRUE(edit(rig, MonoPianoRoll::kEditRandomize));
    const MonoPhraseRecord& r = *roll(rig).phrase(0);
    ASSERT_EQ(r.eventCount, original.eventCount);
    int levelsMoved = 0, gliding = 0;
    for (int i = 0; i < r.eventCount; ++i) {
        EXPECT_EQ(r.events[i].start, original.events[i].start);
        EXPECT_EQ(r.events[i].length, original.events[i].length);
        EXPECT_EQ(r.events[i].note, original.events[i].note);
        EXPECT_EQ(r.events[i].cutoff, original.events[i].cutoff);
        EXPECT_GE(r.events[i].level, 0.0f);
        EXPECT_LE(r.events[i].level, 1.0f);
        levelsMoved += r.events[i].level != original.events[i].level;
        gliding += (r.events[i].flags & MonoPhraseEvent::kGlide) != 0;
    }
    EXPECT_GT(levelsMoved, 0);
    EXPECT_GT(gliding, 0);
    EXPECT_LT(gliding, r.eventCount);
    // A full phrase stays within 64 events when regenerated.
    rig.part()->setParameter(MonoPianoRoll::kRandParamReorder, 1.0f);
    ASSERT_TRUE(load(rig, 0, fullPhrase()));
    ASSERT_TRUE(edit(rig, MonoPianoRoll::kEditRandomize));
    EXPECT_LE(roll(rig).phrase(0)->eventCount, MonoPhraseRecord::kMaxEvents);
}

// Every edit tells the observer 'vwpt' then 'rand'; a change of a view parameter does so at the
// next idle. setData 63 resets the view parameters at the next idle, the key shift from the
// lowest note; setData 76 starts the phrase its value names; 'CADi' gives the display layout.
TEST(MonoPianoRollView, NoticesResetStartAndLayout) {
    SequencerRig rig("MonoPianoRoll");
    NoticeLog log;
    rig.part()->ensureObserverChain()->addObserver(&log);
    ASSERT_TRUE(edit(rig, MonoPianoRoll::kEditAdd, 0, 16));
    EXPECT_TRUE(log.viewPublished());
    log.codes.clear();
    rig.part()->setParameter(MonoPianoRoll::kViewPage, 0.5f);
    EXPECT_FALSE(log.viewPublished());
    rig.part()->idle();
    EXPECT_TRUE(log.viewPublished());

    rig.part()->setParameter(MonoPianoRoll::kViewBar, 1.0f);
    rig.part()->setParameter(MonoPianoRoll::kEditTool, 1.0f);
    rig.part()->setParameter(MonoPianoRoll::kViewKey, 0.0f);
    ASSERT_TRUE(rig.part()->setData(MonoPianoRoll::kCodeResetView, nullptr, 0));
    EXPECT_EQ(rig.part()->getParameter(MonoPianoRoll::kViewBar), 1.0f); // not before idle
    rig.part()->idle();
    EXPECT_EQ(rig.part()->getParameter(MonoPianoRoll::kViewBar), 0.0f);
    EXPECT_EQ(rig.part()->getParameter(MonoPianoRoll::kViewPage), 0.0f);
    EXPECT_FLOAT_EQ(rig.part()->getParameter(MonoPianoRoll::kEditTool), 0.34f);
    EXPECT_FLOAT_EQ(rig.part()->getParameter(MonoPianoRoll::kViewKey), 0.75f); // 1 - 16 / 64
    rig.part()->ensureObserverChain()->removeObserver(&log);

    ASSERT_TRUE(load(rig, 2, phraseOf({{0.0f, 1.0f, 12.0f}})));
    const float third = 2.0f / 11.0f;
    ASSERT_TRUE(rig.part()->setData(MonoPianoRoll::kCodeStartPhrase, &third, 4));
    rig.render(64);
    EXPECT_TRUE(roll(rig).running());
    EXPECT_EQ(roll(rig).currentPhrase(), 2);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(rig.part()->setData(MonoPianoRoll::kCodeStartPhrase, &nan, 4));
    EXPECT_FALSE(rig.part()->setData(MonoPianoRoll::kCodeStartPhrase, &third, 2));

    int size = 0;
    const auto* layout = static_cast<const int32_t*>(rig.part()->getData(MonoPianoRoll::kCodeDisplayLayout, &size));
    ASSERT_EQ(size, 20);
    EXPECT_EQ(std::vector<int32_t>(layout, layout + 5), (std::vector<int32_t>{0, 0, 1, 1, 2}));
}
