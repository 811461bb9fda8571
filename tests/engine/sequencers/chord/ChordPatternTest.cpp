#include "engine/sequencers/chord/ChordPattern.h"

#include "engine/content/MidiFile.h"
#include "tests/engine/sequencers/chord/ChordMidiFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace Orb::Zx;

namespace {

std::vector<uint8_t> payload(int32_t count, float loopStart, float loopEnd, std::vector<ChordEvent> events,
                             int extraBytes = 0) {
    std::vector<uint8_t> out(12 + events.size() * 12 + size_t(extraBytes));
    std::memcpy(out.data(), &count, 4);
    std::memcpy(out.data() + 4, &loopStart, 4);
    std::memcpy(out.data() + 8, &loopEnd, 4);
    if (!events.empty()) std::memcpy(out.data() + 12, events.data(), events.size() * 12);
    return out;
}

std::unique_ptr<ChordPattern> holding(std::vector<ChordEvent> events, float loopStart = 0, float loopEnd = 4) {
    auto p = std::make_unique<ChordPattern>();
    p->count = int32_t(events.size());
    p->loopStart = loopStart;
    p->loopEnd = loopEnd;
    for (size_t i = 0; i < events.size(); ++i) p->events[i] = events[i];
    return p;
}

bool same(const ChordPattern& a, const ChordPattern& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

// A good payload is taken whole (commands above 101 included); every malformed one is refused
// and leaves the pattern as it was.
TEST(ChordPattern, ReaderTakesGoodRecordsAndRefusesHostileOnes) {
    const std::vector<ChordEvent> two = {{0x90, 74, 90, 1, 0.0f, 0}, {0x80, 74, 0, 0, 1.0f, 0}};
    auto p = holding(two, 0, 8);
    const auto good = *p;

    struct Refused {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const float nan = std::nanf("");
    const std::vector<Refused> refused = {
        {"empty", {}},
        {"header cut", std::vector<uint8_t>(11, 0)},
        {"count above its events", payload(3, 0, 4, two)},
        {"count above 512", payload(513, 0, 4, two, 600 * 12)},
        {"negative count", payload(-1, 0, 4, two)},
        {"loop not finite", payload(2, nan, 4, two)},
        {"loop end infinite", payload(2, 0, INFINITY, two)},
        {"event time not finite", payload(2, 0, 4, {{0x90, 1, 90, 0, nan, 0}, {0x80, 1, 0, 0, 1.0f, 0}})},
    };
    for (const Refused& r : refused) {
        EXPECT_FALSE(readChordPattern(r.bytes.data(), int(r.bytes.size()), *p)) << r.what;
        EXPECT_TRUE(same(*p, good)) << r.what;
    }
    EXPECT_FALSE(readChordPattern(nullptr, 6156, *p));

    // A 12-byte empty pattern keeps its own loop; the event bytes past the count stay.
    const auto empty = payload(0, 2, 6, {});
    ASSERT_TRUE(readChordPattern(empty.data(), int(empty.size()), *p));
    EXPECT_EQ(p->count, 0);
    EXPECT_EQ(p->loopStart, 2.0f);
    EXPECT_EQ(p->loopEnd, 6.0f);
    EXPECT_EQ(p->events[0].command, 74);

    // Commands above 101 stay in the pattern; a whole record of 512 events is taken.
    const auto high = payload(2, 0, 4, {{0x90, 127, 100, 0, 0.5f, 0}, {0x80, 127, 0, 0, 1.0f, 0}});
    ASSERT_TRUE(readChordPattern(high.data(), int(high.size()), *p));
    EXPECT_EQ(p->events[0].command, 127);
    auto full = std::make_unique<ChordPattern>();
    full->count = 512;
    for (int i = 0; i < 512; ++i) full->events[i] = {uint8_t(i % 2 ? 0x80 : 0x90), 8, uint8_t(i % 2 ? 0 : 100), 0, float(i / 2) * 0.25f, 0};
    ASSERT_TRUE(readChordPattern(full.get(), int(sizeof(ChordPattern)), *p));
    EXPECT_TRUE(same(*p, *full));
}

TEST(ChordPattern, EventOrderAndSearch) {
    // Stable: equal times keep their order; the tracked event is followed.
    auto p = holding({{0x90, 8, 90, 0, 2.0f, 0}, {0x90, 9, 90, 0, 1.0f, 0}, {0x90, 10, 90, 0, 1.0f, 0},
                      {0x80, 9, 0, 0, 1.5f, 0}, {0x90, 0, 90, 0, 0.0f, 0}});
    EXPECT_EQ(sortChordEvents(*p, 0), 4);
    const int order[] = {0, 9, 10, 9, 8};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(p->events[i].command, order[i]) << i;
    EXPECT_EQ(sortChordEvents(*p, -1), -1);

    EXPECT_EQ(findChordNoteOff(*p, 1), 3);
    EXPECT_EQ(findChordNoteOff(*p, 2), -1);
    EXPECT_EQ(findChordNoteOff(*p, 7), -1);
    // Command 0 and ends are skipped; a first note at the loop's end does not play.
    EXPECT_EQ(firstPlayableChordEvent(*p), 1);
    p->loopStart = 1.2f;
    EXPECT_EQ(firstPlayableChordEvent(*p), 4);
    p->loopEnd = 2.04f;
    EXPECT_EQ(firstPlayableChordEvent(*p), -1);
}

namespace {

std::unique_ptr<MidiFileReader> midiFile(const std::vector<lumora::test::MidiNote>& notes) {
    const std::vector<uint8_t> bytes = lumora::test::writeMidiFile(notes);
    auto reader = std::make_unique<MidiFileReader>();
    EXPECT_TRUE(reader->parse(bytes.data(), int32_t(bytes.size())));
    reader->mergeTracks();
    return reader;
}

} // namespace

TEST(ChordPattern, ImportTakesNotesAsCommands) {
    auto p = std::make_unique<ChordPattern>();
    // Command notes (below 14): the trailing end of command 8 at the file's last note time is
    // dropped; the tap of command 6 is shortened and its velocity divided by 3.
    importChordPattern(*p, *midiFile({{0, 0x90, 6, 90}, {0.5, 0x80, 6, 0}, {1, 0x90, 8, 100},
                                      {4.5, 0x90, 9, 0}, {5, 0x80, 8, 64}}),
                       4.0f);
    ASSERT_EQ(p->count, 4);
    EXPECT_EQ(p->events[0].velocity, 30);
    EXPECT_FLOAT_EQ(p->events[1].time, 0.03f);
    EXPECT_EQ(p->events[3].status, 0x80); // the note-on of velocity 0 is an end
    EXPECT_EQ(p->events[3].command, 9);
    EXPECT_EQ(p->loopStart, 0.0f);
    EXPECT_EQ(p->loopEnd, 8.0f);

    // More than 512 note events: the first 512 are kept.
    std::vector<lumora::test::MidiNote> many;
    for (int i = 0; i < 300; ++i) {
        many.push_back({i * 0.5, 0x90, 60, 100});
        many.push_back({i * 0.5 + 0.25, 0x80, 60, 0});
    }
    importChordPattern(*p, *midiFile(many), 4.0f);
    EXPECT_EQ(p->count, 512);
    EXPECT_EQ(p->events[511].status, 0x80);
    EXPECT_EQ(p->loopEnd, 128.0f); // the last taken event at 127.75
}
