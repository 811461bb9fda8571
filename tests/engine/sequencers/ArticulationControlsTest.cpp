// "AlternationControl" and "LegatoIntervalControl", created through the registry in a patch above
// recording children, at every block size.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "engine/sequencers/AlternationControl.h"
#include "engine/sequencers/LegatoIntervalControl.h"
#include "tests/engine/sequencers/SequencerRig.h"

using namespace seqtest;
using Orb::Zx::AlternationControl;
using Orb::Zx::LegatoIntervalControl;

namespace {

const std::vector<BlockPlan> kPlans = {BlockPlan::fixed(1),   BlockPlan::fixed(17),   BlockPlan::fixed(64),
                                       BlockPlan::fixed(511), BlockPlan::fixed(1536), BlockPlan::random(4711),
                                       BlockPlan::random(90210)};

int alternate(const Heard& h) {
    int32_t v;
    std::memcpy(&v, h.bytes + AlternationControl::kAlternateAt, 4);
    return v;
}

// Keys struck at the given samples (each released at once), rendered with the plan.
void strike(SequencerRig& rig, const std::vector<int64_t>& at, BlockPlan plan, int note = 60) {
    for (int64_t t : at) {
        rig.renderTo(t, plan);
        rig.key(note);
        rig.release(note);
    }
}

using ChildNote = std::tuple<int, int64_t, int>; // child, sample, note

std::vector<ChildNote> byChild(const std::vector<Heard>& v) {
    std::vector<ChildNote> out;
    for (const Heard& h : v)
        out.emplace_back(h.child, h.at, h.note());
    return out;
}

std::string text(kxDSP* part, uint32_t code) {
    int size = 0;
    const auto* t = static_cast<const char*>(part->getData(code, &size));
    return t ? std::string(t) : std::string();
}

} // namespace

TEST(AlternationControl, AlternatesByTimeBetweenNotes) {
    const struct {
        const char* what;
        float firstAlt, resetAfter;
        std::vector<int64_t> at;
        std::vector<int> alternates;
    } cases[] = {
        {"10 ms apart: below Min Time", 0.0f, 0.0f, {0, 480, 960, 1440}, {1, 1, 1, 1}},
        {"100 ms apart: counts without end", 0.0f, 0.0f, {0, 4800, 9600, 14400, 19200, 24000, 28800, 33600, 38400, 43200},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"3 s of silence returns to the first", 0.0f, 0.0f, {0, 4800, 9600, 9600 + 148800}, {1, 2, 3, 1}},
        {"First 3, Reset After 4", 2.0f / 8.0f, 4.0f / 8.0f, {0, 4800, 9600, 14400, 19200, 24000}, {3, 4, 5, 6, 3, 4}},
    };
    for (const auto& c : cases)
        for (const BlockPlan& plan : kPlans) {
            SCOPED_TRACE(std::string(c.what) + ", " + plan.describe());
            SequencerRig rig("AlternationControl");
            rig.part()->setParameter(AlternationControl::kFirstAlt, c.firstAlt);
            rig.part()->setParameter(AlternationControl::kNumAlt, c.resetAfter);
            strike(rig, c.at, plan);
            std::vector<int> heard;
            for (const Heard& h : rig.noteOns())
                heard.push_back(alternate(h));
            EXPECT_EQ(heard, c.alternates);
            EXPECT_EQ(rig.noteOffs().size(), c.at.size());
        }
}

TEST(AlternationControl, PartsModeKeyRangeAndTempoSync) {
    SequencerRig rig("AlternationControl");
    rig.addChildren(3);
    rig.part()->setParameter(AlternationControl::kDest, 1.0f);
    strike(rig, {0, 4800, 9600, 14400}, BlockPlan::fixed(64));
    EXPECT_EQ(byChild(rig.noteOns()), (std::vector<ChildNote>{{0, 0, 60}, {1, 4800, 60}, {2, 9600, 60}, {0, 14400, 60}}));
    EXPECT_EQ(rig.noteOffs().size(), 12u); // every note-off reaches all three children
    int size = 0;
    EXPECT_EQ(*static_cast<const int32_t*>(rig.part()->getData(AlternationControl::kCodeCurrent, &size)), 3);

    // Keys outside Low Key .. High Key do not count.
    SequencerRig range("AlternationControl");
    range.part()->setParameter(AlternationControl::kLoKey, 48.0f / 127.0f);
    range.part()->setParameter(AlternationControl::kHiKey, 72.0f / 127.0f);
    strike(range, {0, 4800}, BlockPlan::fixed(64), 60);
    strike(range, {9600, 14400}, BlockPlan::fixed(64), 47);
    strike(range, {19200}, BlockPlan::fixed(64), 72);
    std::vector<int> heard;
    for (const Heard& h : range.noteOns())
        heard.push_back(alternate(h));
    EXPECT_EQ(heard, (std::vector<int>{1, 2, 2, 2, 3}));

    // Sync Min Time: the record shows the tempo list; "16" (a quarter beat) at 120 BPM is 6000
    // samples.
    SequencerRig sync("AlternationControl");
    kxDSP* part = sync.part();
    int32_t entries = 0;
    EXPECT_EQ(part->getParameterInfo(AlternationControl::kMinTime)->type->getValueList(&entries), nullptr);
    part->setParameter(AlternationControl::kSyncMinTime, 1.0f);
    EXPECT_NE(part->getParameterInfo(AlternationControl::kMinTime)->type->getValueList(&entries), nullptr);
    EXPECT_EQ(entries, 19);
    part->setParameter(AlternationControl::kMinTime, 6.0f / 18.0f);
    strike(sync, {0, 5900, 12000}, BlockPlan::fixed(64));
    heard.clear();
    for (const Heard& h : sync.noteOns())
        heard.push_back(alternate(h));
    EXPECT_EQ(heard, (std::vector<int>{1, 1, 2}));
}

TEST(LegatoIntervalControl, RoutesIntervalsAndEndsThePreviousNoteAfterTheWait) {
    for (const BlockPlan& plan : kPlans) {
        SCOPED_TRACE(plan.describe());
        SequencerRig rig("LegatoIntervalControl");
        rig.addChildren(13);
        kxDSP* part = rig.part();
        part->setParameter(LegatoIntervalControl::kNoteChokeTime, 0.01f); // 10 ms
        rig.renderTo(1, plan);
        rig.heard.clear();
        rig.key(60);
        rig.renderTo(4800, plan);
        rig.key(62);
        EXPECT_EQ(text(part, LegatoIntervalControl::kCodeName), "Interval +2");
        rig.renderTo(9600, plan);
        rig.release(62); // 60 is still held: it sounds again on "Interval -2"
        rig.renderTo(14400, plan);
        rig.key(67); // +7 is beyond Up Intervals: the extra up part
        EXPECT_EQ(text(part, LegatoIntervalControl::kCodeName), "Extra Up Interv.");
        rig.renderTo(20000, plan);

        EXPECT_EQ(byChild(rig.noteOns()),
                  (std::vector<ChildNote>{{0, 1, 60}, {8, 4800, 62}, {5, 9600, 60}, {12, 14400, 67}}));
        std::vector<ChildNote> delayed;
        for (const Heard& h : rig.noteOffs())
            if (h.at != 9600)
                delayed.emplace_back(h.child, h.at, h.note());
        EXPECT_EQ(delayed, (std::vector<ChildNote>{{0, 5280, 60}, {8, 10080, 62}, {5, 14880, 60}}));
        EXPECT_EQ(rig.noteOffs().size(), 3u); // each note ends once, on its own part
    }
}

// A chord played legato: each replaced note ends once after the wait, a released key that no
// longer sounds sends nothing, and releasing the sounding key ends only that note.
TEST(LegatoIntervalControl, EveryNoteEndsOnceOnItsOwnPart) {
    SequencerRig rig("LegatoIntervalControl");
    rig.addChildren(13);
    rig.part()->setParameter(LegatoIntervalControl::kNoteChokeTime, 0.01f); // 10 ms
    rig.key(60);
    rig.key(64); // +4: "Interval +4"
    rig.key(67); // +3: "Interval +3"
    rig.renderTo(4800);
    rig.release(60);
    rig.release(67); // 64 is still held: it sounds again on "Interval -3"
    rig.renderTo(9600);
    rig.release(64);
    rig.renderTo(10000);
    EXPECT_EQ(byChild(rig.noteOns()), (std::vector<ChildNote>{{0, 0, 60}, {10, 0, 64}, {9, 0, 67}, {4, 4800, 64}}));
    EXPECT_EQ(byChild(rig.noteOffs()),
              (std::vector<ChildNote>{{0, 480, 60}, {10, 480, 64}, {9, 5280, 67}, {4, 9600, 64}}));

    // All notes off ends everything: no delayed note-off follows it.
    rig.heard.clear();
    rig.key(60);
    rig.key(62);
    rig.midi(0xB0, 123, 0);
    rig.release(60);
    rig.release(62);
    const int64_t released = rig.rendered;
    rig.renderTo(20000);
    // Only the keys' own note-offs, which the part no longer knows and passes to every child.
    EXPECT_EQ(rig.noteOffs().size(), 2u * 13u);
    for (const Heard& h : rig.noteOffs())
        EXPECT_EQ(h.at, released);
}

TEST(LegatoIntervalControl, ReStrikesLayoutAndWaitZero) {
    // A note struck again while its delayed note-off is pending on the same part keeps sounding.
    SequencerRig rig("LegatoIntervalControl");
    rig.addChildren(13);
    rig.part()->setParameter(LegatoIntervalControl::kNoteChokeTime, 0.1f); // 100 ms
    rig.key(60);
    rig.key(62);
    rig.release(62);
    rig.render(64);
    rig.key(62); // pending on child 8 since the release: cancelled, no new note-on
    rig.render(9600);
    EXPECT_EQ(byChild(rig.noteOns()), (std::vector<ChildNote>{{0, 0, 60}, {8, 0, 62}, {5, 0, 60}}));
    for (const Heard& h : rig.noteOffs())
        EXPECT_FALSE(h.child == 8 && h.at > 0) << "62 was ended on its part at " << h.at;

    // Switching the extra up part off sends big jumps to "Normal"; with no wait the previous
    // note ends at the start of the next block.
    SequencerRig normal("LegatoIntervalControl");
    normal.addChildren(12);
    normal.part()->setParameter(LegatoIntervalControl::kHasExtraHighPart, 0.0f);
    normal.key(60);
    normal.render(100);
    normal.key(70);
    normal.render(64);
    EXPECT_EQ(byChild(normal.noteOns()), (std::vector<ChildNote>{{0, 0, 60}, {0, 100, 70}}));
    EXPECT_EQ(byChild(normal.noteOffs()), (std::vector<ChildNote>{{0, 100, 60}}));

    // Children that do not fit the interval settings: everything plays on "Normal".
    SequencerRig wrong("LegatoIntervalControl");
    wrong.addChildren(3);
    wrong.key(60);
    wrong.key(62);
    wrong.key(50);
    wrong.render(64);
    for (const Heard& h : wrong.noteOns())
        EXPECT_EQ(h.child, 0);
    int size = 0;
    EXPECT_EQ(*static_cast<const uint8_t*>(wrong.part()->getData(LegatoIntervalControl::kCodeLayoutOk, &size)), 0);
}
