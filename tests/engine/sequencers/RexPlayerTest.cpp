// "RexPlayer", created through the registry in a patch above the recording child: slice timing at
// every block size, split keys, loop lengths, host transport, variations, edits and imports of
// REX loops through the content store.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/content/SampleREX.h"
#include "engine/sequencers/RexPlayer.h"
#include "platform/Random.h"
#include "platform/rex/RexLoop.h"
#include "tests/engine/content/TempDir.h"
#include "tests/engine/core/SineSynthPart.h"
#include "tests/engine/sequencers/SoundRender.h"
#include "tests/support/Signal.h"
#include "tests/engine/sequencers/SequencerRig.h"

using namespace seqtest;
using Orb::Zx::RexPlayer;
using Orb::Zx::RexSliceEvent;
using Orb::Zx::RexVariation;
using Times = std::vector<std::pair<int64_t, int>>;

namespace {

const std::vector<BlockPlan> kPlans = {BlockPlan::fixed(1),   BlockPlan::fixed(17),   BlockPlan::fixed(64),
                                       BlockPlan::fixed(511), BlockPlan::fixed(1536), BlockPlan::random(3)};

// count events spaced apart beats, loop end loopEnd, in transfer form.
std::vector<uint8_t> variation(int count, float spacing, float loopEnd) {
    RexVariation v;
    v.count = count;
    v.loopEnd = loopEnd;
    for (int i = 0; i < count; ++i) {
        v.events[i].note = uint8_t(24 + i);
        v.events[i].slice = i;
        v.events[i].start = float(i) * spacing;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(&v);
    return std::vector<uint8_t>(bytes, bytes + v.transferSize());
}

struct RexRig : SequencerRig {
    explicit RexRig(const std::vector<uint8_t>& v = variation(16, 0.25f, 4.0f)) : SequencerRig("RexPlayer") {
        if (!v.empty()) {
            EXPECT_TRUE(part()->setData(RexPlayer::kCodeVariation1, v.data(), int(v.size())));
        }
    }
    Times ons() const { return times(noteOns()); }
    RexPlayer& rex() const { return partAs<RexPlayer>(); }
    bool command(int event, int command, int value) {
        const int32_t request[4] = {event, command, value, 0};
        return part()->setData(RexPlayer::kCodeEdit, request, int(sizeof request));
    }
};

Times every(int64_t step, int firstNote, int count, int64_t from = 0) {
    Times t;
    for (int i = 0; i < count; ++i)
        t.push_back({from + step * i, firstNote + i});
    return t;
}

} // namespace

TEST(RexPlayer, SlicesPlayInTimeAtEveryBlockSize) {
    for (const BlockPlan& plan : kPlans) {
        SCOPED_TRACE(plan.describe());
        RexRig rig;
        rig.key(60);
        rig.render(96001, plan);
        Times expected = every(6000, 24, 16);
        expected.push_back({96000, 24});
        EXPECT_EQ(rig.ons(), expected);
        // Each slice ends the one before it at its own sample; the first has nothing to end.
        const auto& heard = rig.heard;
        size_t on = 0;
        for (size_t i = 0; i < heard.size(); ++i) {
            if (!heard[i].isNoteOn())
                continue;
            if (on == 0) {
                EXPECT_TRUE(i == 0 || !heard[i - 1].isNoteOff()) << "a note-off before the first slice";
            } else {
                ASSERT_GE(i, 1u);
                EXPECT_TRUE(heard[i - 1].isNoteOff());
                EXPECT_EQ(heard[i - 1].note(), heard[i].note() == 24 ? 39 : heard[i].note() - 1);
                EXPECT_EQ(heard[i - 1].at, heard[i].at);
            }
            ++on;
        }
    }
}

// Tempo automation: a new tempo every block (a small wobble around 120 BPM, and a ramp 90 -> 180
// -> 90 BPM) moves the times of the slices still to come and never plays one again. Slices are a
// quarter beat apart: the count is the beats travelled over a quarter beat, plus the one at 0.
TEST(RexPlayer, TempoChangesMoveTheNextSliceAndReFireNone) {
    const struct {
        const char* name;
        double (*tempo)(double seconds);
    } ramps[] = {
        {"wobble", [](double t) { return 120.0 + 0.5 * std::sin(2.0 * 3.14159265 * 3.0 * t); }},
        {"ramp 90-180-90", [](double t) { return t < 1.0 ? 90.0 + 90.0 * t : 180.0 - 90.0 * (t - 1.0); }},
    };
    for (const auto& ramp : ramps)
        for (int block : {1, 16, 256}) {
            SCOPED_TRACE(std::string(ramp.name) + ", blocks of " + std::to_string(block));
            RexRig rig;
            rig.key(60);
            double beats = 0.0;
            for (int64_t at = 0; at < 96000; at += block) {
                const double bpm = ramp.tempo(double(at) / 48000.0);
                rig.setTempo(bpm);
                rig.renderBlock(block);
                beats += double(block) * bpm / 60.0 / 48000.0;
            }
            const auto ons = rig.ons();
            const double due = std::ceil(beats / 0.25);
            EXPECT_NEAR(double(ons.size()), due, 1.0) << beats << " beats";
            int outOfTurn = 0; // slices that do not follow the one before them (a re-fired one)
            for (size_t i = 1; i < ons.size(); ++i)
                outOfTurn += ons[i].second != (ons[i - 1].second == 39 ? 24 : ons[i - 1].second + 1);
            EXPECT_EQ(outOfTurn, 0);
        }
}

TEST(RexPlayer, SplitKeysSlicesAndLoopLength) {
    // Key 30 (below "Loop from C1") plays slice 6 once; its release ends it.
    RexRig rig;
    rig.key(30, 90);
    rig.release(30);
    rig.render(48000);
    ASSERT_EQ(rig.ons(), (Times{{0, 30}}));
    EXPECT_EQ(rig.noteOns()[0].value(), 90);
    ASSERT_EQ(rig.noteOffs().size(), 1u);
    EXPECT_EQ(rig.noteOffs()[0].note(), 30);
    rig.key(23); // below slice 0
    rig.key(35); // slice 11 of 16
    EXPECT_EQ(rig.ons().back(), (std::pair<int64_t, int>{48000, 35}));
    EXPECT_EQ(rig.ons().size(), 2u);

    // Key 72 starts the loop a Keytrack-scaled octave up.
    RexRig up;
    up.part()->setParameter(RexPlayer::kKeytrack, 0.5f);
    up.key(72);
    up.render(64);
    ASSERT_EQ(up.noteOns().size(), 1u);
    EXPECT_FLOAT_EQ(up.noteOns()[0].floatAt(8), 6.0f);

    // "Slices Only": no key starts the loop.
    RexRig slices;
    slices.part()->setParameter(RexPlayer::kSplitMode, 1.0f);
    slices.key(60); // slice 36 does not exist
    slices.key(100);
    slices.render(48000);
    EXPECT_TRUE(slices.noteOns().empty());

    // Length "2 Bar" (the default) on a 16-beat loop plays its first 8 beats.
    RexRig sixteen(variation(16, 1.0f, 16.0f));
    sixteen.key(60);
    sixteen.render(24000 * 8 + 1);
    Times expected = every(24000, 24, 8);
    expected.push_back({24000 * 8, 24});
    EXPECT_EQ(sixteen.ons(), expected);
}

TEST(RexPlayer, HostTransport) {
    // Host Sync: a start takes its place from the host's bar position.
    RexRig sync;
    sync.part()->setParameter(RexPlayer::kHostSync, 1.0f);
    sync.startHost();
    sync.jumpTo(5.0); // beat 1 of the second bar
    sync.key(60);
    sync.render(6001);
    EXPECT_EQ(sync.ons(), (Times{{0, 28}, {6000, 29}}));

    // Host stop ends everything; a tempo of 0 is ignored.
    RexRig rig;
    rig.startHost();
    rig.key(60);
    rig.render(6001);
    rig.setTempo(0.0);
    rig.render(6000);
    EXPECT_EQ(rig.ons(), every(6000, 24, 3));
    rig.stopHost();
    rig.render(12000);
    EXPECT_EQ(rig.controllers(123).size(), 1u);
    EXPECT_EQ(rig.ons().size(), 3u);
    int size = 0;
    EXPECT_EQ(*static_cast<const float*>(rig.part()->getData(RexPlayer::kCodePosition, &size)), -1.0f);
    // The stop sends the last pitch message again.
    const auto pitch = rig.select([](const Heard& h) { return h.status() == 0x30; });
    ASSERT_GE(pitch.size(), 2u);
    EXPECT_EQ(std::memcmp(pitch.back().bytes, pitch[pitch.size() - 2].bytes, 12), 0);

    // Before any pitch message arrived a stop sends none.
    RexRig early;
    early.key(60);
    early.release(60);
    EXPECT_EQ(early.controllers(123).size(), 1u);
    EXPECT_TRUE(early.select([](const Heard& h) { return h.status() == 0x30; }).empty());
}

TEST(RexPlayer, EditsAndVariations) {
    // A new part plays nothing; reverting brings in the 16-step default.
    RexRig fresh(std::vector<uint8_t>{});
    fresh.key(60);
    fresh.render(12000);
    EXPECT_TRUE(fresh.noteOns().empty());
    fresh.release(60);
    EXPECT_TRUE(fresh.part()->setData(RexPlayer::kCodeRevert, nullptr, 0));
    fresh.render(64);
    fresh.key(60);
    fresh.render(6001);
    EXPECT_EQ(fresh.ons(), every(6000, 24, 2, 12064));

    // Slice change, mute, copy/paste; refused commands change nothing.
    RexRig rig;
    EXPECT_TRUE(rig.command(1, RexPlayer::kEditSlice, 10));
    EXPECT_TRUE(rig.command(2, RexPlayer::kEditMute, 0));
    EXPECT_FALSE(rig.command(16, RexPlayer::kEditMute, 0));
    EXPECT_FALSE(rig.command(-1, RexPlayer::kEditMute, 0));
    EXPECT_FALSE(rig.command(0, RexPlayer::kEditSlice, 92));
    EXPECT_FALSE(rig.command(0, RexPlayer::kEditSlice, -1));
    EXPECT_FALSE(rig.command(0, 7, 0));
    const int32_t shortRequest[3] = {0, 1, 0};
    EXPECT_FALSE(rig.part()->setData(RexPlayer::kCodeEdit, shortRequest, 12));
    rig.render(64);
    rig.key(60);
    rig.render(18001);
    EXPECT_EQ(rig.ons(), (Times{{64, 24}, {6064, 34}, {18064, 27}}));

    int size = 0;
    const auto* view = static_cast<const uint8_t*>(rig.part()->getData(RexPlayer::kCodeView, &size));
    ASSERT_EQ(size, 1480);
    int32_t count, slice1, sounding2;
    float length1;
    std::memcpy(&count, view, 4);
    std::memcpy(&length1, view + 376 + 4, 4);
    std::memcpy(&slice1, view + 744 + 4, 4);
    std::memcpy(&sounding2, view + 1112 + 8, 4);
    EXPECT_EQ(count, 16);
    EXPECT_FLOAT_EQ(length1, 0.5f); // up to the next sounding slice
    EXPECT_EQ(slice1, 10);
    EXPECT_EQ(sounding2, 0);

    // Copy variation 1, paste it over variation 2.
    EXPECT_TRUE(rig.part()->setData(RexPlayer::kCodeCopy, nullptr, 0));
    rig.part()->setParameter(RexPlayer::kCurVariation, 1.0f / 3.0f);
    EXPECT_TRUE(rig.part()->setData(RexPlayer::kCodePaste, nullptr, 0));
    EXPECT_EQ(rig.rex().variation(1).events[1].note, 34);
    const auto* chunk = static_cast<const uint8_t*>(rig.part()->getData(RexPlayer::kCodeVariation1 + 1, &size));
    EXPECT_EQ(size, 8 + 32 * 16);
    EXPECT_EQ(chunk[8 + 32 + 1], 34);

    // Names up to 127 bytes.
    const std::string name(127, 'n'), tooLong(128, 'x');
    EXPECT_TRUE(rig.part()->setData(RexPlayer::kCodeName1 + 2, name.c_str(), int(name.size() + 1)));
    EXPECT_FALSE(rig.part()->setData(RexPlayer::kCodeName1 + 2, tooLong.c_str(), int(tooLong.size() + 1)));
    EXPECT_EQ(std::string(static_cast<const char*>(rig.part()->getData(RexPlayer::kCodeName1 + 2, &size))), name);
    EXPECT_EQ(size, 128);
    EXPECT_EQ(std::string(static_cast<const char*>(rig.part()->getData(RexPlayer::kCodeName1, &size))), "Variation 1");
}

TEST(RexPlayer, HostileChunksAreRefused) {
    RexRig rig;
    const std::vector<uint8_t> good = variation(16, 0.25f, 4.0f);
    std::vector<std::vector<uint8_t>> bad = {
        {}, std::vector<uint8_t>(4), std::vector<uint8_t>(2953), std::vector<uint8_t>(good.begin(), good.end() - 1)};
    std::vector<uint8_t> tooMany = variation(16, 0.25f, 4.0f);
    const int32_t count93 = 93;
    std::memcpy(tooMany.data(), &count93, 4);
    bad.push_back(tooMany);
    std::vector<uint8_t> nanStart = good;
    const float nan = NAN;
    std::memcpy(nanStart.data() + 8 + 32 * 3 + 24, &nan, 4);
    bad.push_back(nanStart);
    std::vector<uint8_t> negativeEnd = good;
    const float minus = -4.0f;
    std::memcpy(negativeEnd.data() + 4, &minus, 4);
    bad.push_back(negativeEnd);
    for (const auto& b : bad)
        EXPECT_FALSE(rig.part()->setData(RexPlayer::kCodeVariation1, b.data(), int(b.size())));
    int size = 0;
    rig.part()->getData(RexPlayer::kCodeVariation1, &size);
    EXPECT_EQ(size, int(good.size()));

    // A variation whose loop length is 0 never starts.
    RexRig zero(variation(4, 0.0f, 0.0f));
    zero.key(60);
    zero.render(4800);
    EXPECT_TRUE(zero.noteOns().empty());
}

namespace {

using namespace platform::rex;

// A REX loop of `slices` slices one beat apart whose bar is numerator x 4 / denominator beats.
std::string rexFile(const zxtest::TempDir& dir, const char* name, int slices, int numerator, int denominator) {
    const RexLoopInfo info{1, 44100, 0, 120000, 120000, 8 * kRexTicksPerQuarter, numerator, denominator, 16};
    std::vector<RexSliceInfo> parts;
    std::vector<int16_t> audio;
    for (int j = 0; j < slices; ++j) {
        parts.push_back({j * kRexTicksPerQuarter, 100});
        audio.insert(audio.end(), 100, int16_t(1000));
    }
    const std::vector<uint8_t> bytes = writeRexLoop(info, parts, audio);
    return dir.write(name, std::string(bytes.begin(), bytes.end()));
}

} // namespace

TEST(RexPlayer, ImportsLoopsThroughTheContentStore) {
    Orb::Zx::setRexLibraryFolder(LUMORA_BINARY_DIR);
    zxtest::TempDir dir;
    const struct {
        int numerator, denominator;
        float loopEnd;
    } cases[] = {{79, 40, 8.0f}, {161, 80, 8.05f}, {41, 20, 12.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loopEnd);
        RexRig rig(std::vector<uint8_t>{});
        const std::string path = rexFile(dir, "loop.rx2", 8, c.numerator, c.denominator);
        EXPECT_TRUE(rig.part()->setData(RexPlayer::kCodeImport, path.c_str(), int(path.size() + 1)));
        for (int v = 0; v < 4; ++v) {
            ASSERT_EQ(rig.rex().variation(v).count, 8);
            EXPECT_FLOAT_EQ(rig.rex().variation(v).loopEnd, c.loopEnd);
            EXPECT_FLOAT_EQ(rig.rex().variation(v).events[7].start, 7.0f);
        }
        rig.content.collectGarbage();
    }

    // 93 slices, or a path that does not load, change nothing; releasing the library without a
    // loop loaded is harmless.
    RexRig rig;
    const std::string many = rexFile(dir, "many.rx2", 93, 4, 4);
    const std::string missing = (dir.path / "missing.rx2").string();
    for (const std::string& path : {many, missing}) {
        EXPECT_TRUE(rig.part()->setData(RexPlayer::kCodeImport, path.c_str(), int(path.size() + 1)));
        EXPECT_EQ(rig.rex().variation(0).count, 16);
        EXPECT_EQ(rig.rex().variation(1).count, 0);
    }
    Orb::Zx::releaseRexLibrary(nullptr);
    Orb::Zx::releaseRexLibrary(nullptr);
    Orb::Zx::setRexLibraryFolder(nullptr);
}

// Above the test sine synth: key 84 plays the loop two octaves up (Keytrack 100 %), slice n at
// note 48 + n for its quarter of a beat, and the audio thread allocates nothing.
TEST(RexPlayer, SlicesAreHeardAboveTheSineSynth) {
    registerBuiltinModuleTypes();
    registerModuleType("TestSineSynth", &zxtest::SineSynth::create, kZxModuleInstrument);
    for (int block : {64, 511}) {
        SCOPED_TRACE(block);
        zxtest::EngineRig rig(2, block, 48000.0f);
        Orb::Zx::ZxPatch* patch = rig.instance->newPatch();
        ASSERT_TRUE(patch->insertModule(0, "RexPlayer"));
        ASSERT_TRUE(patch->insertModule(1, "TestSineSynth"));
        patch->setPartChildCount(0, 1);
        rig.instance->addPatch(patch);
        const std::vector<uint8_t> v = variation(16, 0.25f, 4.0f);
        ASSERT_TRUE(patch->part(0)->setData(RexPlayer::kCodeVariation1, v.data(), int(v.size())));
        rig.render(block);
        const uint8_t on[3] = {0x90, 84, 100};
        ASSERT_TRUE(patch->handleMidi(on));
        size_t allocations = 0;
        const std::vector<float> left = seqtest::renderHeard(rig, block, 12000, &allocations);
        EXPECT_EQ(allocations, 0u);
        EXPECT_TRUE(lumora::test::isClean(left));
        for (int slice : {0, 1}) {
            const double hz = 440.0 * std::pow(2.0, (48 + slice - 69) / 12.0);
            const double f = lumora::test::zeroCrossingFrequency(left.data() + 6000 * slice + 600, 4800, 48000.0);
            EXPECT_NEAR(f, hz, hz * 0.01) << "slice " << slice;
        }
    }
}

// The randomiser rearranges the played slices of the current variation through the ten-row
// cycle: every result stays a valid order of the loop's slices sorted by start, the one muted
// event stays muted (swapped times carry it along), and revert brings back the stored order.
TEST(RexPlayer, RandomiserKeepsAValidSliceOrder) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        platform::srand(seed);
        RexRig rig(variation(16, 0.25f, 4.0f));
        ASSERT_TRUE(rig.command(5, RexPlayer::kEditMute, 0));
        bool changed = false;
        for (int call = 0; call < 20; ++call) {
            ASSERT_TRUE(rig.part()->setData(RexPlayer::kCodeRandomize, nullptr, 0));
            const RexVariation& v = rig.rex().variation(0);
            ASSERT_EQ(v.count, 16);
            int muted = 0;
            for (int i = 0; i < v.count; ++i) {
                muted += v.events[i].muted();
                EXPECT_GE(v.events[i].note, 24);
                EXPECT_LE(v.events[i].note, 39);
                if (i > 0) {
                    EXPECT_GE(v.events[i].start, v.events[i - 1].start);
                }
                changed = changed || v.events[i].note != 24 + i || v.events[i].start != 0.25f * float(i);
            }
            EXPECT_EQ(muted, 1);
            EXPECT_GE(v.events[0].start, 0.0f);
            EXPECT_LE(v.events[v.count - 1].start, 4.0f);
        }
        EXPECT_TRUE(changed);
        rig.render(64);
        rig.key(60);
        rig.render(96000);
        EXPECT_GE(rig.noteOns().size(), 10u); // it still plays through the loop

        ASSERT_TRUE(rig.part()->setData(RexPlayer::kCodeRevert, nullptr, 0));
        const auto v = variation(16, 0.25f, 4.0f);
        int size = 0;
        const auto* now = static_cast<const uint8_t*>(rig.part()->getData(RexPlayer::kCodeVariation1, &size));
        ASSERT_EQ(size, int(v.size()));
        EXPECT_EQ(std::memcmp(now, v.data(), v.size()), 0);
    }
}

// Swing delays the off-beat sixteenths by a third of a sixteenth; quantise pulls the slices onto
// the grid; both at every block size.
TEST(RexPlayer, SwingAndQuantise) {
    for (const BlockPlan& plan : kPlans) {
        SCOPED_TRACE(plan.describe());
        RexRig swing;
        swing.part()->setParameter(RexPlayer::kSwingDepth, 1.0f); // Swing Mode "1/16" by default
        swing.key(60);
        swing.render(24001, plan);
        // The swing curve's third is 0.333333: a delay of 7999.99 samples lands on sample 7999.
        EXPECT_EQ(swing.ons(), (Times{{0, 24}, {7999, 25}, {12000, 26}, {19999, 27}, {24000, 28}}));

        RexRig quantise(variation(4, 0.3f, 1.2f));
        quantise.part()->setParameter(RexPlayer::kHQDepth, 1.0f);
        quantise.part()->setParameter(RexPlayer::kHQGrid, 2.0f / 3.0f); // 1/16
        quantise.key(60);
        quantise.render(24001, plan);
        EXPECT_EQ(quantise.ons(), (Times{{0, 24}, {6000, 25}, {12000, 26}, {24000, 27}}));
    }
}
