// How the chord sequencer plays a changing chord: voice leading against the last chord, the
// notes a chord change leaves sounding, Latch and the release grace, groove and humanize, and
// the messages that report its state.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include <sstream>

#include "tests/engine/sequencers/MidiCsv.h"
#include "tests/engine/sequencers/chord/ChordMidiFiles.h"
#include "tests/engine/sequencers/chord/ChordRig.h"

using namespace chordtest;
namespace chords = Orb::Zx::chords;

namespace {

void keys(ChordRig& rig, std::initializer_list<int> notes) {
    for (int n : notes)
        rig.key(n);
}
void releaseKeys(ChordRig& rig, std::initializer_list<int> notes) {
    for (int n : notes)
        rig.release(n);
}
std::vector<int> voiced(const ChordProcessor& cp) {
    std::vector<int> v;
    for (int s = 0; s < ChordProcessor::kMaxChordNotes; ++s)
        if (cp.chordNotes()[s] > 0)
            v.push_back(cp.chordNotes()[s]);
    return v;
}
} // namespace

// "Wide" C major sounds long enough to become the reference; F major then takes the octave and
// inversion whose moving voices land nearest it (inversion 2 an octave down: the voices move by
// 0, -2, -1, 0), only the octave without automatic inversion, and its plain voicing once the
// reference is forgotten.
TEST(ChordPlaying, VoiceLeadingFollowsTheLastChord) {
    const std::vector<int> plain = {41, 48, 57, 65, 72, 81, 89};
    const struct {
        bool autoInversion;
        int64_t gap;
        std::vector<int> f;
    } cases[] = {
        {true, 1000, {29, 36, 45, 60, 69, 77, 84}},
        {false, 1000, plain},
        {true, ChordProcessor::kForgetAfter + 2000, plain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "auto inversion " << c.autoInversion << ", gap " << c.gap);
        ChordRig rig(payload({{0.0f, 1.0f, 74}}));
        setEntry(rig.part(), ChordProcessor::kMode, 0);
        setEntry(rig.part(), ChordProcessor::kChordLayout, chords::kWide);
        setEntry(rig.part(), ChordProcessor::kBassLimit, 0);
        rig.part()->setParameter(ChordProcessor::kAutoInversion, c.autoInversion ? 1.0f : 0.0f);
        rig.render(64);
        keys(rig, {60, 64, 67});
        rig.render(ChordProcessor::kCaptureAfter + 1000);
        const auto& cp = rig.partAs<ChordProcessor>();
        EXPECT_EQ(voiced(cp), (std::vector<int>{36, 43, 52, 60, 67, 76, 84}));
        releaseKeys(rig, {60, 64, 67});
        rig.render(c.gap);
        rig.heard.clear();
        keys(rig, {65, 69, 72});
        rig.render(64);
        EXPECT_EQ(voiced(cp), c.f);
        // "Manual" sounds the last voicing as it is.
        std::vector<int> last;
        for (const Heard& h : rig.noteOns())
            last.push_back(h.note());
        ASSERT_GE(last.size(), c.f.size());
        last.erase(last.begin(), last.end() - long(c.f.size()));
        std::sort(last.begin(), last.end());
        EXPECT_EQ(last, c.f);
    }
}

// A chord change while the pattern's notes sound (C to Csus4: the voice on 64 moves to 65; the
// base 24 makes it 88): "Kept" leaves it, "Choked" ends it once when the delayed chord is taken,
// "Retuned" bends it a semitone up then. The delays come from the chord played before, whose
// keys came together.
TEST(ChordPlaying, HeldNotesFollowTheCorrectMode) {
    const struct {
        const char* mode;
        int attack, hold;
        bool choked, retuned;
    } cases[] = {
        {"Kept", 0, 400, false, false},
        {"Choked", 1600, 400, true, false},
        {"Retuned", 400, 0, false, true},
    };
    for (int m = 0; m < 3; ++m) {
        const auto& c = cases[m];
        SCOPED_TRACE(c.mode);
        for (const BlockPlan& plan : {BlockPlan::fixed(1), BlockPlan::fixed(511), BlockPlan::random(3)}) {
            SCOPED_TRACE(plan.describe());
            ChordRig rig(payload({{0.0f, 3.9f, 74}}));
            setEntry(rig.part(), ChordProcessor::kCorrectMode, m);
            rig.cMajor();
            rig.render(10000, plan);
            releaseKeys(rig, {60, 64, 67});
            rig.cMajor(); // the same chord again, a new one for the key timing
            const auto& cp = rig.partAs<ChordProcessor>();
            EXPECT_EQ(cp.attackDelay(), c.attack);
            EXPECT_EQ(cp.holdDelay(), c.hold);
            rig.render(10000, plan);
            rig.release(64);
            rig.key(65);
            EXPECT_EQ(cp.chordType(), 15) << "sus4";
            rig.render(75000, plan); // up to the next pass
            const Times offs = rig.offs();
            const Times expectedOffs = c.choked ? Times{{21600, 88}, {93600, 60}, {93600, 79}}
                                                : Times{{93600, 60}, {93600, 79}, {93600, 88}};
            EXPECT_EQ(offs, expectedOffs);
            const auto retunes = rig.select([](const Heard& h) { return h.type() == 0x20; });
            if (c.retuned) {
                ASSERT_EQ(retunes.size(), 1u);
                EXPECT_EQ(retunes[0].at - ChordRig::origin, 20400);
                EXPECT_EQ(retunes[0].note(), 88);
                EXPECT_EQ(retunes[0].floatAt(4), 1.0f);
            } else {
                EXPECT_TRUE(retunes.empty());
            }
            // Every note the pattern started is ended exactly once.
            EXPECT_EQ(rig.noteOns().size(), rig.noteOffs().size());
        }
    }
}

// Without Latch the pattern stops 100 samples after the last key is let go, unless a new chord
// comes first; with Latch it plays on until Latch is turned off with no key held.
TEST(ChordPlaying, LatchAndTheReleaseGrace) {
    {
        ChordRig rig(payload({{0.0f, 0.5f, 74}}));
        rig.cMajor();
        rig.render(1000);
        releaseKeys(rig, {60, 64, 67});
        rig.render(64);
        EXPECT_TRUE(rig.partAs<ChordProcessor>().running()) << "within the grace";
        rig.render(64);
        EXPECT_FALSE(rig.partAs<ChordProcessor>().running());
        const auto allOff = rig.controllers(123);
        ASSERT_FALSE(allOff.empty());
        EXPECT_EQ(allOff.back().at - ChordRig::origin, 1100);
        rig.heard.clear();
        rig.render(200000);
        EXPECT_TRUE(rig.noteOns().empty());
    }
    {
        ChordRig rig(payload({{0.0f, 0.5f, 74}}));
        rig.cMajor();
        rig.render(1000);
        releaseKeys(rig, {60, 64, 67});
        keys(rig, {65, 69, 72}); // legato change of chord
        rig.render(100000);
        EXPECT_TRUE(rig.partAs<ChordProcessor>().running());
        EXPECT_TRUE(rig.controllers(123).empty());
        EXPECT_EQ(rig.partAs<ChordProcessor>().chordRoot(), 5);
    }
    {
        ChordRig rig(payload({{0.0f, 0.5f, 74}}));
        rig.part()->setParameter(ChordProcessor::kLatch, 1.0f);
        rig.cMajor();
        rig.render(1000);
        releaseKeys(rig, {60, 64, 67});
        rig.render(200000);
        EXPECT_TRUE(rig.partAs<ChordProcessor>().running());
        EXPECT_EQ(rig.ons().size(), 9u); // beats 0, 4 and 8
        EXPECT_EQ((answer<std::array<int32_t, 7>>(rig.part(), ChordProcessor::kCodeTran, 28)[3]), 2);
        rig.part()->setParameter(ChordProcessor::kLatch, 0.0f);
        rig.render(64);
        EXPECT_FALSE(rig.partAs<ChordProcessor>().running());
    }
}

// Groove moves the off-beat eighth later by its depth and leaves the beat; timing humanize moves
// events later by up to a tenth of a beat, never before their place, and a note's end never
// comes before its start.
TEST(ChordPlaying, GrooveAndHumanizeMoveEventsLater) {
    const auto offBeat = [](float depth) {
        ChordRig rig(payload({{0.0f, 0.25f, 84}, {0.5f, 0.75f, 84}, {1.0f, 1.25f, 84}}));
        setEntry(rig.part(), ChordProcessor::kGrooveMode, 3); // "1/8 Sw"
        rig.part()->setParameter(ChordProcessor::kGrooveDepth, depth);
        rig.cMajor();
        rig.render(30000, BlockPlan::random(9));
        const Times ons = rig.ons();
        EXPECT_EQ(ons.size(), 3u);
        EXPECT_EQ(ons.at(0).first, 0);
        EXPECT_EQ(ons.at(2).first, 24000);
        return ons.at(1).first - 12000;
    };
    const int64_t full = offBeat(1.0f), half = offBeat(0.5f), none = offBeat(0.0f);
    EXPECT_EQ(none, 0);
    EXPECT_GT(full, 1000);
    EXPECT_NEAR(double(half), 0.5 * double(full), 1.0);

    std::vector<Note> notes;
    for (int i = 0; i < 16; ++i)
        notes.push_back({0.25f * float(i), 0.25f * float(i) + 0.01f, 84});
    ChordRig rig(payload(notes));
    setEntry(rig.part(), ChordProcessor::kHumanizeMode, 1); // "Timing"
    rig.part()->setParameter(ChordProcessor::kHumanizeDepth, 1.0f);
    rig.cMajor();
    rig.render(96000);
    const Times ons = rig.ons(), offs = rig.offs();
    ASSERT_EQ(ons.size(), 16u);
    ASSERT_EQ(offs.size(), 16u);
    int moved = 0;
    for (size_t i = 0; i < ons.size(); ++i) {
        const int64_t place = int64_t(i) * 6000;
        EXPECT_GE(ons[i].first, place);
        EXPECT_LT(ons[i].first, place + 2400);
        EXPECT_GE(offs[i].first, ons[i].first);
        moved += ons[i].first != place;
        EXPECT_EQ(rig.noteOns()[i].value(), 100) << "timing only";
    }
    EXPECT_GT(moved, 8);
}

// The state messages: the play cursor and the frames left in the loop while running, the chord
// for the arranger, the key spread of the chord, the editor state, a scale from outside, the
// request message, and a MIDI file imported into the current pattern.
TEST(ChordPlaying, StateMessages) {
    ChordRig rig(payload({{0.0f, 1.0f, 74}}));
    kxDSP* part = rig.part();
    int size = -1;
    for (uint32_t code : {uint32_t(ChordProcessor::kCodePosition), ChordProcessor::kCodeCursor,
                          ChordProcessor::kCodeLoopFrames}) {
        EXPECT_EQ(part->getData(code, &size), nullptr) << "stopped";
        EXPECT_EQ(size, 0);
    }
    EXPECT_EQ((answer<std::array<int32_t, 2>>(part, ChordProcessor::kCodeCADs, 8)), (std::array<int32_t, 2>{0, 0}));
    EXPECT_EQ((answer<std::array<int32_t, 5>>(part, ChordProcessor::kCodeCADi, 20)),
              (std::array<int32_t, 5>{0, 1, 2, 1, 4}));

    rig.key(62); // D major: a chord of one key
    rig.key(66);
    rig.key(69);
    rig.render(36000); // 1.5 beats
    // The raw position runs a loop behind once the next pass is scheduled; the cursor folds it.
    EXPECT_FLOAT_EQ(answer<float>(part, ChordProcessor::kCodePosition, 4), 1.5f - 4.0f);
    EXPECT_FLOAT_EQ(answer<float>(part, ChordProcessor::kCodeCursor, 4), 1.5f);
    EXPECT_EQ(answer<int32_t>(part, ChordProcessor::kCodeLoopFrames, 4), 60000);
    EXPECT_EQ((answer<std::array<int32_t, 2>>(part, ChordProcessor::kCodeCADs, 8)), (std::array<int32_t, 2>{3, 1}));

    // A new chord whose last key comes 480 samples after its first: 10 ms.
    rig.render(ChordProcessor::kChordWindow + 64);
    rig.key(64);
    rig.render(480, BlockPlan::fixed(1));
    rig.key(68);
    rig.render(64);
    EXPECT_STREQ(static_cast<const char*>(part->getData(ChordProcessor::kCodeKeySpread, &size)), "10 ms");
    EXPECT_EQ(size, 64);

    const std::vector<uint8_t> state(64, 7);
    EXPECT_TRUE(part->setData(ChordProcessor::kCodeEditorState, state.data(), 64));
    EXPECT_FALSE(part->setData(ChordProcessor::kCodeEditorState, state.data(), 63));
    const uint8_t zero = 0;
    EXPECT_TRUE(part->setData(ChordProcessor::kCodeRequests, &zero, 1));
    EXPECT_TRUE(part->setData(ChordProcessor::kCodeRequests, state.data(), 5));

    // 'scal' {1, 14}: Create, Minor, D; wrong lengths and scales change nothing.
    const int32_t scale[2] = {1, 14};
    EXPECT_TRUE(part->setData(ChordProcessor::kCodeScale, scale, 7));
    EXPECT_EQ(part->getParameter(ChordProcessor::kChordMode), 0.0f);
    const int32_t bad[2] = {2, 0};
    EXPECT_TRUE(part->setData(ChordProcessor::kCodeScale, bad, 8));
    EXPECT_EQ(part->getParameter(ChordProcessor::kChordMode), 0.0f);
    EXPECT_TRUE(part->setData(ChordProcessor::kCodeScale, scale, 8));
    const auto entry = [&](int index) { return ChordProcessor::kParameters[index].type->toIndex(part->getParameter(index)); };
    EXPECT_EQ(entry(ChordProcessor::kChordMode), 1);
    EXPECT_EQ(entry(ChordProcessor::kScale), 1);
    EXPECT_EQ(entry(ChordProcessor::kRoot), 2);

    // Import: command 84 at beats 0 and 2. Bytes that do not parse and a file without a note are
    // refused, and the pattern stays as it was.
    const auto file = lumora::test::writeMidiFile(
        {{0.0, 0x90, 84, 90}, {0.5, 0x80, 84, 0}, {2.0, 0x90, 84, 90}, {2.5, 0x80, 84, 0}});
    const auto noNotes = lumora::test::writeMidiFile({{0.0, 0xB0, 7, 100}, {1.0, 0xE0, 0, 64}});
    const std::vector<uint8_t> garbage(40, 0x4D);
    const struct {
        const char* what;
        const uint8_t* bytes;
        int size;
    } refused[] = {{"truncated", file.data(), int(file.size()) - 9},
                   {"not a MIDI file", garbage.data(), int(garbage.size())},
                   {"no notes", noNotes.data(), int(noNotes.size())},
                   {"empty", file.data(), 0}};
    for (const auto& r : refused) {
        EXPECT_FALSE(part->setData(ChordProcessor::kCodeImport, r.bytes, r.size)) << r.what;
        rig.render(64);
        EXPECT_EQ(answer<int32_t>(part, ChordProcessor::kCodePattern1, 36), 2) << r.what << ": unchanged";
        EXPECT_EQ(rig.partAs<ChordProcessor>().pattern(0).count, 2) << r.what << ": the audio thread's too";
    }
    EXPECT_TRUE(part->setData(ChordProcessor::kCodeImport, file.data(), int(file.size())));
    rig.render(64);
    const auto* imported = static_cast<const ChordPattern*>(part->getData(ChordProcessor::kCodePattern1, &size));
    ASSERT_EQ(size, 12 * 5);
    EXPECT_EQ(imported->events[2].command, 84);
    EXPECT_FLOAT_EQ(imported->events[2].time, 2.0f);
    EXPECT_FLOAT_EQ(imported->loopEnd, 4.0f);
}

// C major in "3-Note" exported with a bass note, an arpeggio step (order table B: the middle
// note of three) and an upward strum of all notes with 0.1 s per note (96 ticks at 120 BPM), at
// the pitches playback sends (the base 24 included); a muted note and command 74 add nothing.
TEST(ChordPlaying, ExportWritesWhatThePatternPlays) {
    if (!haveMidicsv())
        GTEST_SKIP() << "midicsv is not installed";
    ChordRig rig(payload({{0.0f, 0.5f, 8}, {1.0f, 1.5f, 10}, {2.0f, 3.0f, 14, 90, 1}, {3.0f, 3.5f, 74}}));
    rig.part()->setParameter(ChordProcessor::kChordTime, float(std::log(50.0) / std::log(100.0)));
    rig.cMajor();
    rig.render(64);
    auto& cp = rig.partAs<ChordProcessor>();
    int length = 0;
    const uint8_t* bytes = cp.exportMidiFile(0, &length);
    ASSERT_NE(bytes, nullptr);
    const std::string csv = midicsv("chordexport.mid", bytes, length);
    std::vector<std::string> notes;
    std::istringstream lines(csv);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Note_") != std::string::npos)
            notes.push_back(line);
    }
    EXPECT_NE(csv.find("0, 0, Header, 1, 2, 480"), std::string::npos) << csv;
    EXPECT_NE(csv.find("1, 0, Tempo, 500000"), std::string::npos) << csv;
    EXPECT_NE(csv.find("2, 0, Title_t, \"Chord-Sequencer exported MIDI\""), std::string::npos) << csv;
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "2, 0, Note_on_c, 0, 60, 100",    "2, 240, Note_off_c, 0, 60, 0",
                         "2, 480, Note_on_c, 0, 79, 100",  "2, 720, Note_off_c, 0, 79, 0",
                         "2, 960, Note_on_c, 0, 60, 100",  "2, 1056, Note_on_c, 0, 79, 100",
                         "2, 1152, Note_on_c, 0, 88, 100", "2, 1440, Note_off_c, 0, 60, 0",
                         "2, 1440, Note_off_c, 0, 79, 0",  "2, 1440, Note_off_c, 0, 88, 0",
                     }))
        << csv;
    // No chord voiced yet: nothing but the two tracks.
    ChordRig empty(payload({{0.0f, 0.5f, 8}}));
    const uint8_t* none = empty.partAs<ChordProcessor>().exportMidiFile(0, &length);
    ASSERT_NE(none, nullptr);
    const std::string emptyCsv = midicsv("chordexport-empty.mid", none, length);
    EXPECT_EQ(emptyCsv.find("Note_"), std::string::npos);
    EXPECT_NE(emptyCsv.find("2, 0, End_track"), std::string::npos) << emptyCsv;
    EXPECT_EQ(cp.exportMidiFile(12, &length), nullptr);
}
