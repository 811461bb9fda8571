#include "engine/sequencers/chord/ChordEditing.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Orb::Zx;

namespace {

struct Fixture {
    std::unique_ptr<ChordPattern> pattern = std::make_unique<ChordPattern>();
    std::unique_ptr<ChordNoteList> scratch = std::make_unique<ChordNoteList>();

    // Notes of (start, length, command).
    explicit Fixture(std::vector<std::tuple<float, float, int>> notes = {}) {
        for (auto [start, length, command] : notes) {
            auto& p = *pattern;
            p.events[p.count++] = {0x90, uint8_t(command), 100, 0, start, 0};
            p.events[p.count++] = {0x80, uint8_t(command), 0, 0, start + length, 0};
        }
        sortChordEvents(*pattern, -1);
    }
    std::vector<float> starts() const {
        std::vector<float> out;
        for (int i = 0; i < pattern->count; ++i)
            if (pattern->events[i].status == 0x90) out.push_back(pattern->events[i].time);
        return out;
    }
    ChordNoteList& notes() {
        chordEdit::collectNotes(*pattern, *scratch);
        return *scratch;
    }
};

} // namespace

TEST(ChordEditing, AddNoteRefusesStartsInsideItsCommand) {
    struct Case {
        float at;
        int command;
        int ordinal;  // -1 refused
        float end;    // of the new note
    };
    const std::vector<Case> cases = {
        {1.0f, 8, -1, 0},           // inside 8 at 0.5..1.5
        {0.46f, 8, -1, 0},          // within 0.05 before its start
        {1.5f, 8, 1, 1.749f},       // after its end
        {1.0f, 9, 1, 1.249f},       // another command
        {0.3f, 8, 0, 0.3f + 0.149f}, // ends 0.001 before the next 8 (at 0.45 + ...)
        {2.9f, 8, 1, 2.999f},       // the next 8 starts at 3.0
    };
    for (const Case& c : cases) {
        Fixture f({{0.5f, 1.0f, 8}, {3.0f, 0.5f, 8}});
        if (c.at == 0.3f) f = Fixture({{0.45f, 1.0f, 8}});
        const ChordPattern before = *f.pattern;
        const int ordinal = chordEdit::addNote(*f.pattern, c.at, c.command, 90);
        EXPECT_EQ(ordinal, c.ordinal) << c.at;
        if (ordinal < 0) {
            EXPECT_EQ(f.pattern->count, before.count);
            continue;
        }
        const ChordNoteList& n = f.notes();
        bool found = false;
        for (int i = 0; i < n.count; ++i)
            if (n.notes[i].start == c.at && n.notes[i].command == c.command) {
                EXPECT_NEAR(n.notes[i].start + n.notes[i].length, c.end, 1e-5) << c.at;
                EXPECT_EQ(n.notes[i].velocity, 90);
                found = true;
            }
        EXPECT_TRUE(found) << c.at;
    }
    // A full pattern refuses.
    Fixture full;
    for (int i = 0; i < 256; ++i) ASSERT_GE(chordEdit::addNote(*full.pattern, float(i), 8, 100), 0) << i;
    EXPECT_EQ(full.pattern->count, 512);
    EXPECT_EQ(chordEdit::addNote(*full.pattern, 1000.0f, 9, 100), -1);
}

TEST(ChordEditing, DeleteAndMove) {
    Fixture f({{0, 0.5f, 8}, {1, 0.5f, 9}, {2, 0.5f, 8}});
    EXPECT_EQ(chordEdit::deleteNote(*f.pattern, 1), chordEdit::Deleted::kNote);
    EXPECT_EQ(f.starts(), (std::vector<float>{0, 2}));
    EXPECT_EQ(chordEdit::deleteNote(*f.pattern, 5), chordEdit::Deleted::kNothing);
    f.pattern->events[f.pattern->count++] = {0x90, 5, 100, 0, 3.0f, 0}; // no end event
    EXPECT_EQ(chordEdit::deleteNote(*f.pattern, 2), chordEdit::Deleted::kStartOnly);
    EXPECT_EQ(f.pattern->count, 4);

    // The moved note wins: a note of its command at the same start goes, one it lands inside is
    // shortened to end just before it, one of another command stays.
    Fixture m({{0, 1.0f, 8}, {2, 1.0f, 8}, {4, 1.0f, 8}, {0.5f, 1.0f, 9}});
    chordEdit::moveNote(*m.pattern, *m.scratch, 3, 2.0f, 8); // note at 4 moves onto the one at 2
    EXPECT_EQ(m.starts(), (std::vector<float>{0, 0.5f, 2}));
    chordEdit::moveNote(*m.pattern, *m.scratch, 2, 0.5f, 8); // into the note at 0..1
    const ChordNoteList& n = m.notes();
    ASSERT_EQ(n.count, 3);
    EXPECT_NEAR(n.notes[0].length, 0.4999f, 1e-5);
    EXPECT_EQ(n.notes[1].command, 9);
    EXPECT_EQ(n.notes[2].command, 8);
    EXPECT_EQ(n.notes[2].start, 0.5f);
}

TEST(ChordEditing, MacrosRepeatCopyAndPaste) {
    // A 3-beat loop: 6 copies, the sixth (from beat 15) only for notes before beat 1 of the loop.
    Fixture f({{0.5f, 0.25f, 8}, {2.0f, 0.5f, 9}, {3.5f, 0.25f, 8}});
    f.pattern->loopEnd = 3.0f;
    chordEdit::copyPhraseTo4Bars(*f.pattern, *f.scratch);
    EXPECT_EQ(f.pattern->loopStart, 0.0f);
    EXPECT_EQ(f.pattern->loopEnd, 16.0f);
    EXPECT_EQ(f.starts(), (std::vector<float>{0.5f, 2, 3.5f, 5, 6.5f, 8, 9.5f, 11, 12.5f, 14, 15.5f}));
    Fixture shortLoop({{0, 0.25f, 8}});
    shortLoop.pattern->loopEnd = 0.5f;
    chordEdit::copyPhraseTo4Bars(*shortLoop.pattern, *shortLoop.scratch);
    EXPECT_EQ(shortLoop.pattern->loopEnd, 0.5f);
    // A copy that reaches past beat 16 ends at 15.9999.
    Fixture tail({{3.5f, 1.0f, 8}});
    chordEdit::copyPhraseTo4Bars(*tail.pattern, *tail.scratch);
    EXPECT_FLOAT_EQ(tail.pattern->events[tail.pattern->count - 1].time, 15.9999f);

    // "Copy bar" of notes at 0 and 2, "Paste bar" into bar 2 of notes at 1, 9 and 13.
    Fixture source({{0, 0.5f, 8}, {2, 0.5f, 14}, {4, 0.5f, 8}});
    auto clipboard = std::make_unique<ChordNoteList>();
    chordEdit::copyBar(*source.pattern, 0, *clipboard);
    ASSERT_EQ(clipboard->count, 2);
    Fixture target({{1, 0.5f, 8}, {9, 0.5f, 8}, {13, 0.5f, 8}});
    chordEdit::pasteBar(*target.pattern, 2, *clipboard, *target.scratch);
    EXPECT_EQ(target.starts(), (std::vector<float>{1, 8, 10, 13}));
    EXPECT_EQ(target.notes().notes[2].command, 14);
    // An empty clipboard changes nothing.
    clipboard->count = 0;
    chordEdit::pasteBar(*target.pattern, 0, *clipboard, *target.scratch);
    EXPECT_EQ(target.starts(), (std::vector<float>{1, 8, 10, 13}));
}
