// PolyPhraseSeq data: phrase records, names, messages, clock queries and the patch state.
#include "engine/sequencers/PolyPhraseSeq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "framework/kxParameterType.h"
#include "tests/engine/sequencers/PhraseSeqSupport.h"
#include "tests/engine/sequencers/SequencerRig.h"

using namespace seqtest;
using Orb::Zx::PhraseRecord;
using Orb::Zx::PolyPhraseSeq;

namespace {

// Checks the data interface of PolyPhraseSeq: bytes go in through setData, come back through
// getData under numeric codes, and a refused message must leave the old answer in place. Records
// are packed by hand here instead of by PhraseRecord::write, which pins the layout: count, loop
// end and loop start in 12 bytes, then 32 bytes for each event. The count and the number of events
// packed are separate arguments, so a test can make them disagree. Most tests use a bare part on
// test parents; those for the clock and the patch state need a SequencerRig, which can play and
// save.
std::vector<uint8_t> header(int32_t count, float loopEnd, float loopStart, int events) {
    std::vector<uint8_t> b(size_t(12 + 32 * events), 0);
    std::memcpy(&b[0], &count, 4);
    std::memcpy(&b[4], &loopEnd, 4);
    std::memcpy(&b[8], &loopStart, 4);
    // Event i starts on beat i. Bytes 8 to 11 of an event, its note, are not written and stay 0
    // from the vector's fill.
    for (int i = 0; i < events; ++i) {
        const float start = float(i), length = 1.0f, level = 0.5f, half = 0.5f, one = 1.0f;
        uint8_t* e = &b[size_t(12 + 32 * i)];
        std::memcpy(e, &start, 4);
        std::memcpy(e + 4, &length, 4);
        std::memcpy(e + 12, &level, 4);
        std::memcpy(e + 16, &half, 4);
        std::memcpy(e + 20, &one, 4);
        std::memcpy(e + 24, &one, 4);
    }
    return b;
}

} // namespace

TEST(PolyPhraseSeqData, FreshPartAnswersItsPhrases) {
    PartOnTestParents t;
    int size = 0;
    EXPECT_EQ(*static_cast<const int32_t*>(t.part->getData(PolyPhraseSeq::kCodeTotalSize, &size)), 400);
    const auto first = answer(t.part, PolyPhraseSeq::kPhrase1);
    // 268 is 12 + 32 x 8, a header and eight events.
    ASSERT_EQ(first.size(), 268u);
    PhraseRecord r;
    ASSERT_TRUE(PhraseRecord::read(first.data(), int(first.size()), r));
    EXPECT_EQ(r.eventCount, 8);
    EXPECT_EQ(r.loopEnd, 8.0f);
    EXPECT_EQ(r.events[7].note, 21);
    EXPECT_EQ(r.events[7].start, 7.0f);
    // The last note runs from beat 7 to beat 9, past the loop end at 8, and is still stored with
    // its full length.
    EXPECT_EQ(r.events[7].length, 2.0f);
    EXPECT_FLOAT_EQ(r.events[7].level, 0.7f);
    const auto empty = answer(t.part, PolyPhraseSeq::kPhrase1 + 11);
    // An unused phrase still answers its 12-byte header, so its loop of 0 to 8 can be read.
    EXPECT_EQ(empty, header(0, 8.0f, 0.0f, 0));
    EXPECT_EQ(answer(t.part, PolyPhraseSeq::kPhraseName1).size(), 128u);
    EXPECT_EQ(answer(t.part, PolyPhraseSeq::kCodeGroove).size(), 64u);
    EXPECT_EQ(answer(t.part, PolyPhraseSeq::kCodeKeyMap).size(), 1280u);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(answer(t.part, PolyPhraseSeq::kCodePatternLabel).data())),
        "Pattern 1");
    EXPECT_TRUE(answer(t.part, PolyPhraseSeq::kDummy1).empty());
    // A code the part does not know answers empty data, just as kDummy1 does.
    EXPECT_TRUE(answer(t.part, 0x12345678).empty());
}

// Any record of exactly 12 + 32 x count bytes is taken (count 0 included, so a saved empty
// phrase keeps its loop); a malformed one answers false and changes nothing.
TEST(PolyPhraseSeqData, PhraseRecordsAreTakenWholeOrRefused) {
    const float nan = std::nanf("");
    // These helpers take the bytes by value and return the changed copy, so they can be nested
    // inside the table. The note of event 1 sits at 12 + 32 + 8 = 52.
    auto withNote = [](std::vector<uint8_t> b, int event, int32_t note) {
        std::memcpy(&b[size_t(12 + 32 * event + 8)], &note, 4);
        return b;
    };
    auto withStart = [](std::vector<uint8_t> b, int event, float start) {
        std::memcpy(&b[size_t(12 + 32 * event)], &start, 4);
        return b;
    };
    auto truncated = [](std::vector<uint8_t> b, size_t n) {
        b.resize(n);
        return b;
    };
    // Each row gives the bytes, whether setData must accept them, and how many events remain once
    // notes outside the accepted range are dropped.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        bool taken;
        int events; // after reading
    } cases[] = {
        {"empty, loop 0..8", header(0, 8, 0, 0), true, 0},
        {"one event, 44 bytes", header(1, 4, 0, 1), true, 1},
        {"40 bytes", truncated(header(1, 4, 0, 1), 40), false, 0},
        {"count 2 in 44 bytes", truncated(header(2, 4, 0, 2), 44), false, 0},
        {"count 1 with extra bytes",
         [] {
             // The header counts one event but two are packed: 76 bytes where 44 are due. A record
             // that is too long is refused like one that is too short.
             auto b = header(1, 4, 0, 2);
             return b;
         }(),
         false, 0},
        {"negative count", header(-1, 4, 0, 0), false, 0},
        {"1025 events", header(1025, 4, 0, 0), false, 0},
        {"1024 events", header(1024, 16, 0, 1024), true, 1024},
        {"header only, 11 bytes", truncated(header(0, 8, 0, 0), 11), false, 0},
        {"loop end NaN", header(1, nan, 0, 1), false, 0},
        {"loop past 16", header(1, 20, 0, 1), false, 0},
        {"loop start after end", header(1, 2, 3, 1), false, 0},
        {"start NaN", withStart(header(2, 4, 0, 2), 1, nan), false, 0},
        {"negative start", withStart(header(2, 4, 0, 2), 1, -1.0f), false, 0},
        {"pseudo-note 128 dropped", withNote(header(3, 4, 0, 3), 1, 128), true, 2},
        {"negative note dropped", withNote(header(3, 4, 0, 3), 2, -5), true, 2},
        {"out of order, sorted", withStart(header(3, 4, 0, 3), 0, 2.5f), true, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new part for each row keeps an accepted record from becoming the starting state of the
        // next row.
        PartOnTestParents t;
        const auto before = answer(t.part, PolyPhraseSeq::kPhrase1);
        EXPECT_EQ(setPhrase(t.part, 0, c.bytes), c.taken);
        const auto after = answer(t.part, PolyPhraseSeq::kPhrase1);
        // For a refused record the whole earlier answer is compared, so a partly applied header or
        // event would show.
        if (!c.taken) {
            EXPECT_EQ(after, before);
            continue;
        }
        PhraseRecord r;
        ASSERT_TRUE(PhraseRecord::read(after.data(), int(after.size()), r));
        EXPECT_EQ(r.eventCount, c.events);
        for (int i = 1; i < r.eventCount; ++i)
            EXPECT_LE(r.events[i - 1].start, r.events[i].start);
        // Bytes can match only where nothing was dropped or moved. A dropped note turns 108 bytes
        // into 76, and the unsorted row comes back with beat 1 first because its first event moved
        // to 2.5; both skip this comparison.
        if (c.bytes.size() == after.size() && c.events > 0 && r.events[0].start == 0.0f) {
            EXPECT_EQ(after, c.bytes); // taken as given
        }
    }
    PartOnTestParents t;
    // The size alone would fit an empty phrase, so it is the null pointer that must be refused.
    EXPECT_FALSE(t.part->setData(PolyPhraseSeq::kPhrase1, nullptr, 12));
}

TEST(PolyPhraseSeqData, NamesAndLabels) {
    PartOnTestParents t;
    const std::string ok(125, 'n'), tooLong(126, 'n');
    // The size passed includes the closing zero: 125 characters make 126 bytes and fit, while 126
    // characters make 127 and are refused.
    EXPECT_TRUE(t.part->setData(PolyPhraseSeq::kPhraseName1 + 3, ok.c_str(), int(ok.size()) + 1));
    EXPECT_FALSE(t.part->setData(PolyPhraseSeq::kPhraseName1 + 3, tooLong.c_str(), int(tooLong.size()) + 1));
    // Also shows that the refused longer name left the accepted one in place. The string is built
    // before the temporary answer is destroyed at the end of the statement.
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(answer(t.part, PolyPhraseSeq::kPhraseName1 + 3).data())),
        ok);
    // The whole 128-byte slot, as the patch state saves it, comes back in.
    const auto slot = answer(t.part, PolyPhraseSeq::kPhraseName1 + 3);
    EXPECT_TRUE(t.part->setData(PolyPhraseSeq::kPhraseName1 + 5, slot.data(), int(slot.size())));
    // 129 bytes without a zero: there is no end of text to find, so the name must be refused.
    std::vector<uint8_t> unterminated(129, 'x');
    EXPECT_FALSE(t.part->setData(PolyPhraseSeq::kPhraseName1, unterminated.data(), int(unterminated.size())));
    const char* name = "A rather long phrase name";
    // The label shows the first 15 characters of the phrase name, while the name itself may be
    // longer.
    EXPECT_TRUE(t.part->setData(PolyPhraseSeq::kPhraseName1, name, int(std::strlen(name)) + 1));
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(answer(t.part, PolyPhraseSeq::kCodePatternLabel).data())),
        "A rather long p");
}

// 'scal' {1, 9} sets Scale to "am" through the parent and is not echoed to the grandparent; a
// Scale change of any other origin is.
TEST(PolyPhraseSeqData, ScaleMessage) {
    PartOnTestParents t;
    // The first number selects major (0) or minor (1) and the second is the root in semitones
    // above C, so {1, 9} is A minor, shown as "am".
    const int32_t scale[2] = {1, 9};
    EXPECT_TRUE(t.part->setData(PolyPhraseSeq::kCodeScale, scale, 8));
    char text[kxParameterTextSize];
    t.part->getParameterInfo(PolyPhraseSeq::kScale)
        ->type->toText(text, sizeof text, t.part->getParameter(PolyPhraseSeq::kScale));
    EXPECT_STREQ(text, "am");
    EXPECT_TRUE(t.grandparent.scales.empty());
    t.part->setParameter(PolyPhraseSeq::kScale, 3.0f / 24.0f); // "C#"
    // One entry in total: the parameter change was passed up as {0, 1}, and the message before it
    // added nothing.
    EXPECT_EQ(t.grandparent.scales, (std::vector<std::pair<int, int>>{{0, 1}}));
    const int32_t bad[2] = {2, 13};
    EXPECT_FALSE(t.part->setData(PolyPhraseSeq::kCodeScale, bad, 8));
    // The values are valid, but 4 bytes hold only half of the pair.
    EXPECT_FALSE(t.part->setData(PolyPhraseSeq::kCodeScale, scale, 4));
}

// Groove table: "1/16 Sw" at depth 1 gives 0, 1/12, 0, 1/12 beat on the first sixteenths;
// Master takes the parent's answer only when it is 16 floats.
TEST(PolyPhraseSeqData, GrooveTable) {
    PartOnTestParents t;
    // Asks the part again on each call, so every check sees the table as it is after the latest
    // change.
    auto table = [&] {
        const auto bytes = answer(t.part, PolyPhraseSeq::kCodeGroove);
        std::vector<float> v(16);
        std::memcpy(v.data(), bytes.data(), 64);
        return v;
    };
    EXPECT_EQ(table(), std::vector<float>(16, 0.0f)); // Master, no answer
    for (int i = 0; i < 16; ++i)
        t.parent.master[i] = 0.002f * float(i);
    // 60 bytes are 15 floats. The parent now has values to give, but an answer of the wrong size
    // must count as none, so the table stays flat.
    t.parent.masterSize = 60;
    // This message carries no data. It tells the part that the master groove has changed and has
    // to be fetched again.
    t.part->setData(PolyPhraseSeq::kCodeNewGroove, nullptr, 0);
    EXPECT_EQ(table(), std::vector<float>(16, 0.0f));
    t.parent.masterSize = 64;
    t.part->setData(PolyPhraseSeq::kCodeNewGroove, nullptr, 0);
    EXPECT_FLOAT_EQ(table()[5], 0.01f);
    t.part->setParameter(PolyPhraseSeq::kGrooveMode, 2.0f / 7.0f); // "1/16 Sw"
    const auto swing = table();
    EXPECT_NEAR(swing[0], 0.0f, 1e-6);
    EXPECT_NEAR(swing[1], 0.0833333f, 1e-6);
    EXPECT_NEAR(swing[2], 0.0f, 1e-6);
    EXPECT_NEAR(swing[3], 0.0833333f, 1e-6);
    // Depth scales the delay, 1/12 x 0.5 = 1/24 beat, and the new table is there without a groove
    // message.
    t.part->setParameter(PolyPhraseSeq::kGrooveDepth, 0.5f);
    EXPECT_NEAR(table()[1], 0.0416667f, 1e-6);
}

// Clock queries: -1 or nothing while stopped, the position inside the loop while running.
TEST(PolyPhraseSeqData, ClockQueries) {
    SequencerRig rig("PolyPhraseSeq");
    kxDSP* part = rig.part();
    auto f = [&](uint32_t code) {
        const auto b = answer(part, code);
        // -99 marks an answer that is not 4 bytes long, which keeps it apart from the -1 that
        // means stopped.
        float v = -99;
        if (b.size() == 4)
            std::memcpy(&v, b.data(), 4);
        return v;
    };
    auto i = [&](uint32_t code) {
        const auto b = answer(part, code);
        int32_t v = -99;
        if (b.size() == 4)
            std::memcpy(&v, b.data(), 4);
        return v;
    };
    EXPECT_EQ(i(PolyPhraseSeq::kCodeBeat), -1);
    EXPECT_EQ(f(PolyPhraseSeq::kCodeLoopPosition), -1.0f);
    EXPECT_EQ(f(PolyPhraseSeq::kCodeLoopFraction), -1.0f);
    EXPECT_TRUE(answer(part, PolyPhraseSeq::kCodeCurrentPosition).empty());
    EXPECT_TRUE(answer(part, PolyPhraseSeq::kCodeLoopFrames).empty());
    rig.key(36);
    // A beat is 24000 frames here, so 132000 frames bring the clock to beat 5.5.
    rig.render(5 * 24000 + 12000);
    EXPECT_EQ(i(PolyPhraseSeq::kCodeBeat), 1); // beat 5.5 of the loop: beat 1 of its bar
    EXPECT_NEAR(f(PolyPhraseSeq::kCodeLoopPosition), 5.5f, 1e-5);
    EXPECT_NEAR(f(PolyPhraseSeq::kCodeLoopFraction), 5.5f / 8.0f, 1e-5);
    EXPECT_NEAR(f(PolyPhraseSeq::kCodeCurrentPosition), 5.5f, 1e-5);
    // These are the frames left until the loop ends, not its length: (8 - 5.5) x 24000 = 60000.
    EXPECT_EQ(i(PolyPhraseSeq::kCodeLoopFrames), 60000);
    const auto sounding = answer(part, PolyPhraseSeq::kCodeSounding);
    ASSERT_EQ(sounding.size(), 8u);
    int32_t s[2];
    std::memcpy(s, sounding.data(), 8);
    EXPECT_EQ(s[0], 5);
    const auto cells = answer(part, PolyPhraseSeq::kCodeDisplayCells);
    ASSERT_EQ(cells.size(), 208u);
}

// The phrases and names travel with the patch: save -> load -> save gives the same text.
TEST(PolyPhraseSeqData, PatchStateRoundTrips) {
    SequencerRig a("PolyPhraseSeq");
    ASSERT_TRUE(setPhrase(a.part(), 0, phraseBytes({{0, 1, 3, 0.25f}, {1.5f, 0.5f, 7, 1.0f, 2}}, 0.5f, 3)));
    // An empty phrase with a loop end of 6 differs from a fresh one only in its loop, so a save
    // that skipped empty phrases would be noticed.
    ASSERT_TRUE(setPhrase(a.part(), 4, phraseBytes({}, 0, 6)));
    ASSERT_TRUE(a.part()->setData(PolyPhraseSeq::kPhraseName1 + 4, "Fill", 5));
    // 0.375 is exact in binary, so rounding cannot disturb the comparison of the two texts.
    a.part()->setParameter(PolyPhraseSeq::kNoteRepeat, 0.375f);
    int length = 0;
    const std::string saved = a.patch->getState(&length);
    ASSERT_GT(length, 0);

    // The second patch gets its own content, voice and stream managers. They are declared before
    // it and so are destroyed after it.
    Orb::Zx::ZxContent content;
    Orb::Zx::ZxVoiceManager voices;
    Orb::Zx::ZxStreamManager streams;
    streams.configure(512, 2, 2);
    Orb::Zx::ZxPatch fresh(nullptr, &a.info, &content, &voices, &streams);
    ASSERT_TRUE(fresh.setState(saved.c_str(), int(saved.size()), false, false));
    const std::string again = fresh.getState(&length);
    EXPECT_EQ(again, saved);
    // Equal texts would also result if a phrase were left out of both saves, so the phrase and the
    // name are read back from the loaded part as well.
    EXPECT_EQ(answer(fresh.part(0), PolyPhraseSeq::kPhrase1 + 4), phraseBytes({}, 0, 6));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(
                  answer(fresh.part(0), PolyPhraseSeq::kPhraseName1 + 4).data())),
              "Fill");
}
