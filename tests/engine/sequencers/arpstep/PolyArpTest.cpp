// PolyArp in a patch above the recording child: where its notes land at any block size, its
// pattern modes and counters, how keys share its six arpeggios, and its resets.
#include "engine/sequencers/arpstep/PolyArp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "tests/engine/sequencers/SequencerRig.h"

using namespace seqtest;
using Orb::Zx::PolyArp;

namespace {

using Times = std::vector<std::pair<int64_t, int>>;

const BlockPlan kPlans[] = {BlockPlan::fixed(1),   BlockPlan::fixed(17),   BlockPlan::fixed(64),
                            BlockPlan::fixed(511), BlockPlan::fixed(1536), BlockPlan::random(3),
                            BlockPlan::random(977)};

// At 120 BPM and 44.1 kHz a sixteenth is 5512.5 samples: steps start on the rounded multiples
// and the default gate (0.52) ends them 2866 samples later.
constexpr int64_t kStepStart[] = {0, 5513, 11025, 16538, 22050, 27563, 33075, 38588, 44100};
constexpr int64_t kGateEnd[] = {2866, 8379, 13891, 19404, 24916, 30429, 35941, 41454};

void setEntry(SequencerRig& rig, int index, int entry) {
    rig.part()->setParameter(index, PolyArp::kParameters[index].type->fromIndex(entry));
}

PolyArp& arpOf(SequencerRig& rig) {
    return rig.partAs<PolyArp>();
}

// A rig at 44.1 kHz, 120 BPM with the parameter entries given (index, entry) applied.
struct ArpRig : SequencerRig {
    explicit ArpRig(std::initializer_list<std::pair<int, int>> entries = {}) : SequencerRig("PolyArp", 44100.0f) {
        for (auto [index, e] : entries)
            setEntry(*this, index, e);
        render(origin); // the values are in force before the first key
        heard.clear();
    }
    // The warm-up block: event times are taken relative to its end, where the first key comes.
    static constexpr int64_t origin = 64;
    Times ons() const {
        Times t = times(noteOns());
        for (auto& [at, note] : t)
            at -= origin;
        return t;
    }
    Times offs() const {
        Times t = times(noteOffs());
        for (auto& [at, note] : t)
            at -= origin;
        return t;
    }
    std::vector<int> onNotes() const {
        std::vector<int> v;
        for (const Heard& h : noteOns())
            v.push_back(h.note());
        return v;
    }
};

} // namespace

// Defaults (poly, "A", Add 3rd, Add Fifth, Add Octave 1, sixteenths, gate 0.52, ResetEvery "2"):
// keys 60, 64 and 67 together run three arpeggios in step; each alternates the first two notes
// of its chord folded into A major (60 -> 61 and 64, 64 -> 64 and 68, 67 -> 68 and 71). The same
// samples at every block size, fractions of a sample carried.
TEST(PolyArpTiming, DefaultChordsLandOnTheSameSamplesAtAnyBlockSize) {
    for (const BlockPlan& plan : kPlans) {
        SCOPED_TRACE(plan.describe());
        ArpRig rig;
        rig.key(60);
        rig.key(64);
        rig.key(67);
        rig.render(22051, plan);
        Times expectedOns, expectedOffs;
        for (int k = 0; k < 5; ++k) {
            const bool second = k % 2 == 1;
            for (int note : second ? std::vector<int>{64, 68, 71} : std::vector<int>{61, 64, 68})
                expectedOns.push_back({kStepStart[k], note});
            if (k < 4)
                for (int note : second ? std::vector<int>{64, 68, 71} : std::vector<int>{61, 64, 68})
                    expectedOffs.push_back({kGateEnd[k], note});
        }
        EXPECT_EQ(rig.ons(), expectedOns);
        EXPECT_EQ(rig.offs(), expectedOffs);
        for (const Heard& h : rig.noteOns()) {
            EXPECT_EQ(h.status(), 0x10); // the engine's note-on, gain 1
            EXPECT_EQ(h.value(), PolyArp::kVelocityPlain);
            EXPECT_FLOAT_EQ(h.floatAt(12), 1.0f);
        }
    }
}

// Long runs do not drift: after 400 sixteenths the step still starts on round(k x 5512.5).
TEST(PolyArpTiming, LongRunsDoNotDrift) {
    for (const BlockPlan& plan : {BlockPlan::fixed(1), BlockPlan::fixed(1536), BlockPlan::random(12)}) {
        SCOPED_TRACE(plan.describe());
        ArpRig rig;
        rig.key(60);
        rig.render(int64_t(400 * 5512.5) + 10, plan);
        const Times ons = rig.ons();
        ASSERT_EQ(ons.size(), 401u);
        for (size_t k = 0; k < ons.size(); k += 7)
            EXPECT_NEAR(double(ons[k].first), double(k) * 5512.5, 0.5) << k;
        EXPECT_EQ(ons.back().first, 2205000);
    }
}

// A child that logs the song position each piece of rendering starts with.
namespace {
struct PieceLog {
    int64_t at;
    double position;
};
std::vector<PieceLog>* pieceLog = nullptr;
class PositionChild : public kxDSP {
public:
    using kxDSP::kxDSP;
    int64_t rendered = 0;
    void process(const float**, float**, int frames, unsigned*, int) override {
        if (pieceLog)
            pieceLog->push_back({rendered, streamInfo->getSongPosition()});
        rendered += frames;
    }
    static kxDSP* create(kxDSP_Parent* parent, kxStreamInfo* info) { return new PositionChild(parent, info); }
};
} // namespace

// The children render in pieces cut at the events; each piece starts at the song position of its
// own first sample, and the host's position is back at the block's own after the block.
TEST(PolyArpTiming, EachPieceSeesItsOwnSongPosition) {
    registerModuleType("SeqPositionChild", PositionChild::create, kZxModuleInstrument);
    std::vector<PieceLog> log;
    log.reserve(1024);
    pieceLog = &log;
    SequencerRig rig("PolyArp", 44100.0f, "SeqPositionChild");
    rig.info.setSongPosition(8.0);
    rig.key(60);
    rig.render(1536 * 4, BlockPlan::fixed(1536));
    pieceLog = nullptr;
    EXPECT_DOUBLE_EQ(rig.songPosition(), 8.0);
    // Pieces start at the block starts and at the events 2866 and 5513.
    std::vector<int64_t> starts;
    for (const PieceLog& p : log) {
        starts.push_back(p.at);
        const int64_t blockStart = p.at / 1536 * 1536;
        EXPECT_NEAR(p.position, 8.0 + double(p.at - blockStart) / 22050.0, 1e-9) << p.at;
    }
    EXPECT_EQ(starts, (std::vector<int64_t>{0, 1536, 2866, 3072, 4608, 5513}));
}

// Tempo 0, negative or not finite is ignored (the last valid tempo stays), and a host stop,
// start or jump does not move the arpeggio.
TEST(PolyArpTiming, InvalidTemposAndHostTransportDoNotMoveNotes) {
    for (const BlockPlan& plan : kPlans) {
        SCOPED_TRACE(plan.describe());
        ArpRig rig;
        rig.key(60);
        rig.render(5000, plan);
        for (double tempo : {0.0, -120.0, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()}) {
            rig.setTempo(tempo);
            rig.render(1000, plan);
        }
        rig.startHost();
        rig.jumpTo(33.3);
        rig.render(5000, plan);
        rig.stopHost();
        rig.renderTo(rig.origin + kStepStart[6] + 1, plan);
        Times expected;
        for (int k = 0; k < 7; ++k)
            expected.push_back({kStepStart[k], k % 2 ? 64 : 61});
        EXPECT_EQ(rig.ons(), expected);
    }
}

// Swing lengthens the first step of a pair by up to a sixth and shortens the second as much:
// at full swing a sixteenth pair is 6431.25 + 4593.75 samples, and the pair still ends on the
// straight grid. A change of Swing waits for the next pair.
TEST(PolyArpTiming, SwingShapesStepPairs) {
    for (const BlockPlan& plan : kPlans) {
        SCOPED_TRACE(plan.describe());
        ArpRig rig({{PolyArp::kResetEvery, 12}});
        rig.part()->setParameter(PolyArp::kSwing, 1.0f);
        rig.key(60);
        rig.render(8000, plan);
        rig.part()->setParameter(PolyArp::kSwing, 0.0f); // from the next pair on: straight
        rig.renderTo(rig.origin + 27563 + 1, plan);
        std::vector<int64_t> starts;
        for (auto [at, note] : rig.ons())
            starts.push_back(at);
        EXPECT_EQ(starts, (std::vector<int64_t>{0, 6431, 11025, 16538, 22050, 27563}));
    }
}

// Pattern indices of the modes over n notes, position by position.
TEST(PolyArpPatterns, ModeIndexTables) {
    struct Case {
        int mode, n;
        std::vector<int> indices;
    };
    const Case cases[] = {
        {PolyArp::kUp, 3, {0, 1, 2, 0, 1, 2}},
        {PolyArp::kDown, 3, {2, 1, 0, 2, 1, 0}},
        {PolyArp::kUpDown, 4, {0, 1, 2, 3, 2, 1, 0, 1}},
        {PolyArp::kUpDown, 1, {0, 0, 0}},
        {PolyArp::kUpAlt, 4, {0, 2, 1, 3, 0}},
        {PolyArp::kUpAlt, 3, {0, 2, 1, 0}},
        {PolyArp::kDownAlt, 4, {3, 1, 2, 0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " over " << c.n);
        std::vector<int> got;
        for (size_t p = 0; p < c.indices.size(); ++p)
            got.push_back(PolyArp::ComplexArp::stepIndex(c.mode, int(p), c.n));
        EXPECT_EQ(got, c.indices);
    }
    for (int p = 0; p < 200; ++p) {
        const int r = PolyArp::ComplexArp::stepIndex(PolyArp::kRandom, p, 5);
        EXPECT_TRUE(r >= 0 && r < 5);
    }
}

// Mono mode over the held keys 60, 62, 64, 65 (ResetEvery "Never"): the modes play the keys in
// the table's order through the module, and an accent/break/combine counter shapes the steps.
TEST(PolyArpPatterns, MonoModeCountersShapeTheSteps) {
    constexpr int kNever = 12, kMono = 0;
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> entries;
        int steps;
        Times ons; // note-ons relative to the first key
    };
    const Case cases[] = {
        {"Up/Down", {{PolyArp::kMode, PolyArp::kUpDown}}, 8,
         {{kStepStart[0], 60}, {kStepStart[1], 62}, {kStepStart[2], 64}, {kStepStart[3], 65},
          {kStepStart[4], 64}, {kStepStart[5], 62}, {kStepStart[6], 60}, {kStepStart[7], 62}}},
        {"BreakEvery 3", {{PolyArp::kBreakEvery, 1}}, 7,
         {{kStepStart[0], 60}, {kStepStart[1], 62}, {kStepStart[3], 64}, {kStepStart[4], 65},
          {kStepStart[6], 60}}},
        {"CombineEvery 3", {{PolyArp::kCombineEvery, 1}}, 7,
         {{kStepStart[0], 60}, {kStepStart[2], 64}, {kStepStart[3], 65}, {kStepStart[5], 62},
          {kStepStart[6], 64}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArpRig rig({{PolyArp::kPolyMode, kMono}, {PolyArp::kResetEvery, kNever}});
        for (auto [index, e] : c.entries)
            setEntry(rig, index, e);
        for (int key : {60, 62, 64, 65})
            rig.key(key);
        rig.render(kStepStart[c.steps - 1] + 1);
        EXPECT_EQ(rig.ons(), c.ons);
    }
    // A tie holds the note of step 0 through step 1 and ends it at step 1's gate point.
    ArpRig tie({{PolyArp::kPolyMode, kMono}, {PolyArp::kResetEvery, kNever}, {PolyArp::kCombineEvery, 1}});
    for (int key : {60, 62, 64, 65})
        tie.key(key);
    tie.render(kStepStart[3]);
    EXPECT_EQ(tie.offs(), (Times{{kGateEnd[1], 60}, {kGateEnd[2], 64}}));

    // AccentEvery "3/4" accents steps 0, 3, 7, 10 and 14.
    ArpRig accent({{PolyArp::kPolyMode, kMono}, {PolyArp::kResetEvery, kNever}, {PolyArp::kAccentEvery, 8}});
    accent.key(60);
    accent.render(int64_t(15 * 5512.5) + 2);
    std::vector<int> accented;
    const auto ons = accent.noteOns();
    ASSERT_EQ(ons.size(), 16u);
    for (size_t k = 0; k < ons.size(); ++k) {
        if (ons[k].value() == PolyArp::kVelocityAccent) {
            accented.push_back(int(k));
        } else {
            EXPECT_EQ(ons[k].value(), PolyArp::kVelocityPlain);
        }
    }
    EXPECT_EQ(accented, (std::vector<int>{0, 3, 7, 10, 14}));
}

// Chord steps fold into the chosen key: the default key 60 in A major gives 61, 64, 68, 73, 76,
// 80; "Cm" (entry 7) with every degree and octave stays inside C minor and inside 1..127 (notes above land on 126).
TEST(PolyArpPatterns, ChordStepsFoldIntoTheKey) {
    ArpRig rig;
    rig.key(60);
    rig.render(64);
    const auto& steps = arpOf(rig).arp(0).steps;
    EXPECT_EQ(std::vector<int>(steps.notes, steps.notes + steps.count), (std::vector<int>{61, 64, 68, 73, 76, 80}));

    ArpRig minor({{PolyArp::kScale, 7}});
    for (int i = PolyArp::kAdd2; i <= PolyArp::kAddOctave3; ++i)
        setEntry(minor, i, 1);
    minor.key(120);
    minor.render(64);
    const auto& all = arpOf(minor).arp(0).steps;
    ASSERT_GT(all.count, 0);
    const int cMinor[] = {0, 2, 3, 5, 7, 8, 10};
    for (int i = 0; i < all.count; ++i) {
        const int n = all.notes[i];
        EXPECT_TRUE(n >= 1 && n <= 127) << n;
        if (n != 126) { // 126 is where notes above 127 land
            EXPECT_NE(std::find(std::begin(cMinor), std::end(cMinor), n % 12), std::end(cMinor)) << n;
        }
    }
}

// A key struck just after a running arpeggio sounded its first note joins it in lockstep: its
// own chord (64 -> 64, 68) sounds from the next step on, on the same samples as the first.
TEST(PolyArpKeys, KeyAfterTheFirstNoteJoinsInLockstep) {
    for (const BlockPlan& plan : kPlans) {
        SCOPED_TRACE(plan.describe());
        ArpRig rig;
        rig.key(60);
        rig.render(100, plan);
        rig.key(64);
        rig.render(kStepStart[3] + 1, plan);
        EXPECT_EQ(rig.ons(), (Times{{kStepStart[0], 61},
                                    {kStepStart[1], 64},
                                    {kStepStart[1], 68},
                                    {kStepStart[2], 61},
                                    {kStepStart[2], 64},
                                    {kStepStart[3], 64},
                                    {kStepStart[3], 68}}));
    }
}

// Six keys run six arpeggios; a seventh replaces the one that has run longest: that one's note
// ends first, its chord is heard no more, and the new key's chord joins the others.
TEST(PolyArpKeys, SeventhKeyReplacesTheLongestRunning) {
    ArpRig rig;
    const int keys[] = {24, 36, 48, 60, 72, 84};
    for (int key : keys) {
        rig.key(key);
        rig.render(3000); // past the gate point: the next key arms and starts on the next step
    }
    rig.renderTo(rig.origin + kStepStart[6] + 10);
    for (int i = 0; i < PolyArp::kArps; ++i)
        EXPECT_EQ(arpOf(rig).arp(i).state, PolyArp::ComplexArp::kRunning);
    const size_t before = rig.heard.size();
    const int64_t struck = rig.rendered - rig.origin;
    rig.key(96);
    ASSERT_GT(rig.heard.size(), before);
    EXPECT_TRUE(rig.heard[before].isNoteOff());
    EXPECT_EQ(rig.heard[before].note(), 25); // key 24's step 6 note (25, 28 alternate)
    rig.render(4 * 5513);
    bool heardNew = false;
    for (const Heard& h : rig.noteOns()) {
        if (h.at - rig.origin <= struck)
            continue;
        EXPECT_NE(h.note(), 25);
        EXPECT_NE(h.note(), 28);
        heardNew |= h.note() == 97 || h.note() == 100;
        const double step = double(h.at - rig.origin) / 5512.5; // on the common step grid
        EXPECT_NEAR(step, std::round(step), 0.51 / 5512.5) << h.at;
    }
    EXPECT_TRUE(heardNew);
}

// Switching Active off or controller 123 stops every arpeggio at the next block with All Notes
// Off; while off, keys pass through to the children unchanged and the list tracks them.
TEST(PolyArpKeys, ActiveOffAndAllNotesOffStopAtTheNextBlock) {
    for (bool viaController : {false, true}) {
        SCOPED_TRACE(viaController ? "controller 123" : "Active off");
        ArpRig rig;
        rig.key(60);
        rig.render(6000);
        if (viaController)
            rig.midi(0xB0, 123, 0);
        else
            rig.part()->setParameter(PolyArp::kActive, 0.0f);
        rig.render(64);
        const auto cc = rig.controllers(123);
        ASSERT_FALSE(cc.empty());
        EXPECT_EQ(cc.back().at - rig.origin, 6000);
        for (int i = 0; i < PolyArp::kArps; ++i)
            EXPECT_EQ(arpOf(rig).arp(i).state, PolyArp::ComplexArp::kIdle);
        const size_t onsBefore = rig.noteOns().size();
        rig.render(20000);
        if (!viaController) {
            EXPECT_EQ(rig.noteOns().size(), onsBefore);
            rig.key(50);
            ASSERT_EQ(rig.noteOns().size(), onsBefore + 1);
            EXPECT_EQ(rig.noteOns().back().note(), 50);
            EXPECT_EQ(arpOf(rig).heldKeys().count, 1);
            rig.release(50);
            EXPECT_EQ(rig.noteOffs().back().note(), 50);
        } else {
            // The next key starts anew.
            rig.key(64);
            rig.render(64);
            EXPECT_EQ(rig.noteOns().back().note(), 64);
        }
    }
}

// Releasing a key stops its arpeggio (note ended); under the pedal it keeps running until the
// pedal goes up. In mono mode releasing the last key stops.
TEST(PolyArpKeys, ReleaseAndPedal) {
    ArpRig rig;
    rig.key(60);
    rig.render(1000);
    rig.midi(0xB0, 64, 127);
    rig.release(60);
    rig.render(20000);
    EXPECT_EQ(arpOf(rig).arp(0).state, PolyArp::ComplexArp::kRunning);
    rig.midi(0xB0, 64, 0);
    EXPECT_EQ(arpOf(rig).arp(0).state, PolyArp::ComplexArp::kIdle);
    const size_t ons = rig.noteOns().size();
    rig.render(20000);
    EXPECT_EQ(rig.noteOns().size(), ons);
    // Every note-on has its note-off.
    EXPECT_EQ(rig.noteOns().size(), rig.noteOffs().size());

    ArpRig mono({{PolyArp::kPolyMode, 0}});
    mono.key(60);
    mono.key(67);
    mono.render(1000);
    mono.release(60);
    mono.render(12000);
    EXPECT_EQ(mono.onNotes(), (std::vector<int>{60, 67, 67}));
    mono.release(67);
    mono.render(12000);
    EXPECT_EQ(mono.noteOns().size(), 3u);
    EXPECT_EQ(mono.noteOns().size(), mono.noteOffs().size());
}

// A key released before its arpeggio's first step (it waited to join the running one) never
// starts: its chord is not heard, the running arpeggio goes on.
TEST(PolyArpKeys, KeyReleasedBeforeItsFirstStepNeverStarts) {
    ArpRig rig;
    rig.key(60);
    rig.render(3000);
    rig.key(72);
    EXPECT_EQ(arpOf(rig).arp(1).state, PolyArp::ComplexArp::kArmed);
    rig.render(100);
    rig.release(72);
    rig.render(30000);
    for (const Heard& h : rig.noteOns())
        EXPECT_TRUE(h.note() == 61 || h.note() == 64) << h.note() << " at " << h.at;
    EXPECT_EQ(arpOf(rig).arp(1).state, PolyArp::ComplexArp::kIdle);
    EXPECT_EQ(arpOf(rig).arp(0).state, PolyArp::ComplexArp::kRunning);
}

// The activity level: 1 after a note, then falling by 0.3 per query while nothing sounds.
TEST(PolyArpKeys, ActivityLevel) {
    ArpRig rig;
    const auto level = [&] {
        int size = 0;
        const void* p = rig.part()->getData(PolyArp::kCodeLevel, &size);
        EXPECT_EQ(size, 4);
        return p ? *static_cast<const float*>(p) : -1.0f;
    };
    EXPECT_FLOAT_EQ(level(), 0.0f);
    rig.key(60);
    rig.render(100);
    EXPECT_FLOAT_EQ(level(), 1.0f);
    rig.release(60);
    rig.render(100);
    EXPECT_FLOAT_EQ(level(), 1.0f - 0.3f);
    EXPECT_FLOAT_EQ(level(), 1.0f - 0.6f);
    int size = 7;
    EXPECT_EQ(rig.part()->getData(orb::fourCC("xxxx"), &size), nullptr);
    EXPECT_EQ(size, 0);
}
