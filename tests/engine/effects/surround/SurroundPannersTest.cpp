// The two ring panners measured as gain matrices: each input held at 1 on its own, the outputs
// read once the gains have settled.
#include "engine/effects/surround/StereoSurroundPan.h"
#include "engine/effects/surround/SurroundPan.h"
#include "tests/engine/effects/surround/SurroundRig.h"

#include <cstring>
#include <initializer_list>
#include <map>
#include <string>

namespace {

using namespace surroundtest;
using Orb::Zx::StereoSurroundPan;
using Orb::Zx::SurroundPan;

// One non-zero entry of a gain matrix: how much of input `in` arrives at output `out`.
struct Path {
    int in, out;
    float gain;
};

// Every listed path at its gain (+-1e-3), every other one of the five full-range channels at
// `rest` (+-1e-3).
void expectMatrix(SurroundRig& rig, std::initializer_list<int> inputs, std::initializer_list<Path> paths,
                  float rest = 0.0f) {
    for (int in : inputs) {
        // Only one input is at 1, so each output sample is itself the gain. This runs a single
        // block, so parameter changes must have settled before the call.
        const auto out = rig.column(in);
        // Stops before Lfe, the last channel in the enum, whose level has tests of its own.
        for (int o = 0; o < 5; ++o) {
            float want = rest;
            for (const Path& p : paths)
                if (p.in == in && p.out == o)
                    want = p.gain;
            EXPECT_NEAR(out[size_t(o)], want, 1e-3) << "input " << in << " output " << o;
        }
    }
}

TEST(SurroundPan, DefaultsRouteEachInputToItsOwnOutput) {
    SurroundRig rig("SurroundPan");
    for (int in = 0; in < 5; ++in) {
        const auto out = rig.column(in);
        for (int o = 0; o < 5; ++o) {
            if (o == in)
                EXPECT_FLOAT_EQ(out[size_t(o)], 1.0f) << in;
            else
                EXPECT_LT(std::fabs(out[size_t(o)]), 1e-14f) << in << " -> " << o;
        }
        // At the default LFE level the five full-range inputs add nothing to the LFE, so this is
        // exactly zero.
        EXPECT_EQ(out[Lfe], 0.0f);
    }
    const auto lfe = rig.column(Lfe);
    EXPECT_FLOAT_EQ(lfe[Lfe], 1.0f);
}

TEST(SurroundPan, SettingsPlaceTheChannelsOnTheRing) {
    // Close to the square root of one half, so the two neighbours sharing a channel keep its power
    // about constant.
    const float k = 0.7078f; // the crossfade at half way
    struct Case {
        const char* name;
        std::map<int, float> settings;
        std::initializer_list<Path> paths;
        float rest;
    };
    // The ring runs L, C, R, Rs, Ls and back to L, so 20 % is one speaker. Rotate is centred on
    // 0.5: 0.6 is +20 % and 0.55 is half a step. Master Divergence at 50 % mixes half the direct
    // path with half an even spread over five: 0.5 + 0.5 x 0.2 = 0.6 on its own speaker, 0.1
    // elsewhere. Rear order swaps the outputs after rotation: R turns to Rs and then comes out of
    // Ls.
    const Case cases[] = {
        {"Rotate +20 %", {{SurroundPan::kRotate, 0.6f}}, {{L, C, 1}, {C, R, 1}, {R, Rs, 1}, {Rs, Ls, 1}, {Ls, L, 1}}, 0},
        {"Rotate +10 %",
         {{SurroundPan::kRotate, 0.55f}},
         {{L, L, k}, {L, C, k}, {C, C, k}, {C, R, k}, {R, R, k}, {R, Rs, k}, {Rs, Rs, k}, {Rs, Ls, k}, {Ls, Ls, k}, {Ls, L, k}},
         0},
        {"Rotate -20 %", {{SurroundPan::kRotate, 0.4f}}, {{L, Ls, 1}, {C, L, 1}, {R, C, 1}, {Rs, R, 1}, {Ls, Rs, 1}}, 0},
        {"LRC Mix 0 %", {{SurroundPan::kLrcMix, 0.0f}}, {{L, C, 0.5f}, {R, C, 0.5f}, {Ls, Ls, 1}, {Rs, Rs, 1}, {C, C, 1}}, 0},
        {"Front Divergence 0 %",
         {{SurroundPan::kFrontDivergence, 0.0f}},
         {{L, L, 1 / 3.f}, {L, R, 1 / 3.f}, {L, C, 1 / 3.f}, {R, L, 1 / 3.f}, {R, R, 1 / 3.f}, {R, C, 1 / 3.f},
          {C, L, 1 / 3.f}, {C, R, 1 / 3.f}, {C, C, 1 / 3.f}, {Ls, Ls, 1}, {Rs, Rs, 1}},
         0},
        {"Rear Divergence 0 %",
         {{SurroundPan::kRearDivergence, 0.0f}},
         {{Ls, Ls, 0.5f}, {Ls, Rs, 0.5f}, {Rs, Ls, 0.5f}, {Rs, Rs, 0.5f}, {L, L, 1}, {R, R, 1}, {C, C, 1}},
         0},
        {"Front-Rear Divergence 0 %",
         {{SurroundPan::kFrontRearDivergence, 0.0f}},
         {{L, L, 0.5f}, {L, Ls, 0.5f}, {Ls, L, 0.5f}, {Ls, Ls, 0.5f}, {R, R, 0.5f}, {R, Rs, 0.5f}, {Rs, R, 0.5f},
          {Rs, Rs, 0.5f}, {C, C, 1}},
         0},
        {"Master Divergence 50 %",
         {{SurroundPan::kMasterDivergence, 0.5f}},
         {{L, L, 0.6f}, {R, R, 0.6f}, {Ls, Ls, 0.6f}, {Rs, Rs, 0.6f}, {C, C, 0.6f}},
         0.1f},
        {"Center Level 0 %", {{SurroundPan::kCenter, 0.0f}}, {{C, L, 0.7087f}, {C, R, 0.7087f}, {L, L, 1}, {R, R, 1}, {Ls, Ls, 1}, {Rs, Rs, 1}}, 0},
        {"Rear order RL", {{SurroundPan::kRearOrder, 1.0f}}, {{Ls, Rs, 1}, {Rs, Ls, 1}, {L, L, 1}, {R, R, 1}, {C, C, 1}}, 0},
        {"RL after Rotate +20 %",
         {{SurroundPan::kRearOrder, 1.0f}, {SurroundPan::kRotate, 0.6f}},
         {{L, C, 1}, {C, R, 1}, {R, Ls, 1}, {Rs, Rs, 1}, {Ls, L, 1}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new module per case, so no setting carries over into the next.
        SurroundRig rig("SurroundPan");
        // The map hands the settings over by rising parameter index, whatever order the case lists
        // them in, and each one settles before the next.
        for (const auto& [index, value] : c.settings)
            rig.set(index, value);
        expectMatrix(rig, {L, R, Ls, Rs, C}, c.paths, c.rest);
    }
}

TEST(SurroundPan, LfeTakesLeftPlusRightAtItsLevel) {
    SurroundRig rig("SurroundPan");
    rig.set(SurroundPan::kLfeLevel, 1.0f); // +12 dB shown, a gain of 2 on L + R
    const auto out = rig.respond({0.25f, 0.125f, 0, 0, 0, 0.5f});
    // 2 x (0.25 + 0.125) + 0.5 = 1.25: the level acts on L + R only, and the LFE input passes at
    // unity.
    EXPECT_NEAR(out[Lfe], 2.0f * 0.375f + 0.5f, 1e-5);
    rig.set(SurroundPan::kLfeLevel, 0.5f);
    // Half the setting gives a quarter of the gain, 0.5 instead of 2, so the sum 0.375 becomes
    // 0.1875.
    EXPECT_NEAR(rig.respond({0.25f, 0.125f, 0, 0, 0, 0})[Lfe], 0.5f * 0.375f, 1e-5);
}

TEST(SurroundPan, AutoTurnsTheImageOncePerCycle) {
    // Blocks of 480 frames last 10 ms, so the 100 measurements below span one full turn at 1 Hz.
    SurroundRig rig("SurroundPan", 48000.0f, 480);
    rig.set(SurroundPan::kAuto, 1.0f);  // Right
    rig.set(SurroundPan::kRate, 0.5f);  // 1 Hz
    // Each starts at the opposite extreme, so the first reading replaces both.
    float lowest = 1.0f, highest = 0.0f;
    for (int b = 0; b < 100; ++b) { // one second
        // Each call also moves the rotation on by one block; the gain from L to L falls as the
        // image leaves the left speaker and rises as it returns.
        const float own = rig.column(L)[L];
        lowest = std::min(lowest, own);
        highest = std::max(highest, own);
    }
    EXPECT_LT(lowest, 0.01f);
    EXPECT_GT(highest, 0.99f);
    // Off again: the image stands at the fixed rotation.
    rig.set(SurroundPan::kAuto, 0.0f);
    // Setting the parameter runs four blocks, which is long enough for the gains to return to the
    // unrotated position.
    EXPECT_NEAR(rig.column(L)[L], 1.0f, 1e-4);
}

// Sync turns Rate into a note-value list, in that instance only; the default Rate rounds to
// "2T".
TEST(SurroundPanners, SyncShowsRateAsANoteValueInThatInstanceOnly) {
    for (const auto& [type, sync, rate] : {std::tuple{"SurroundPan", int(SurroundPan::kSync), int(SurroundPan::kRate)},
                                           std::tuple{"StereoSurroundPan", int(StereoSurroundPan::kSync),
                                                      int(StereoSurroundPan::kRate)}}) {
        SCOPED_TRACE(type);
        // Two instances of the same type, so a change made to shared parameter data would show up
        // in the second one.
        SurroundRig synced(type), free(type);
        char before[32] = {}, after[32] = {}, other[32] = {};
        synced.module->getParameterInfo(rate)->type->toText(before, sizeof before, 0.5f);
        // No block is processed before the text is read again, so the switch has to happen while
        // the parameter is being set.
        synced.module->setParameter(sync, 1.0f);
        synced.module->getParameterInfo(rate)->type->toText(after, sizeof after, 0.5f);
        free.module->getParameterInfo(rate)->type->toText(other, sizeof other, 0.5f);
        EXPECT_STREQ(before, "1.00");
        EXPECT_STREQ(after, "2T");
        EXPECT_STREQ(other, "1.00");
        // Copied into locals because the test macro takes its arguments by reference, which cannot
        // bind to a field of a packed record.
        const kxParameterType* shown = synced.module->getParameterInfo(rate)->type; // records are packed
        const kxParameterType* table = synced.module->getParameterTable()[rate].type;
        // The synced instance answers with a type of its own, while the parameter table keeps the
        // plain one for the others.
        EXPECT_NE(shown, table);
    }
}

TEST(StereoSurroundPan, PositionsPlaceThePairOnTheRing) {
    struct Case {
        const char* name;
        std::map<int, float> settings;
        std::initializer_list<Path> paths;
    };
    // By default each side is spread over four speakers, strongest at its own rear, and R mirrors
    // L with the rears exchanged. Paths left out must be 0, such as L to R. At width 0 % in front
    // both inputs meet in the centre at 0.5 each; Left -100 % gathers them on L in the same way.
    // Divergence 0 % sends 0.5 to each of the five speakers.
    const Case cases[] = {
        {"defaults",
         {},
         {{L, L, 0.2612f}, {L, C, 0.2612f}, {L, Ls, 0.3411f}, {L, Rs, 0.1410f}, {R, R, 0.2612f}, {R, C, 0.2612f},
          {R, Rs, 0.3411f}, {R, Ls, 0.1410f}}},
        {"width 100 %, front +100 %",
         {{StereoSurroundPan::kInputWidth, 1.0f}, {StereoSurroundPan::kFrontRear, 1.0f}},
         {{L, L, 1}, {R, R, 1}}},
        {"width 100 %, rear -100 %",
         {{StereoSurroundPan::kInputWidth, 1.0f}, {StereoSurroundPan::kFrontRear, 0.0f}},
         {{L, Ls, 1}, {R, Rs, 1}}},
        {"width 0 %, front +100 %",
         {{StereoSurroundPan::kInputWidth, 0.0f}, {StereoSurroundPan::kFrontRear, 1.0f}},
         {{L, C, 0.5f}, {R, C, 0.5f}}},
        {"left -100 %, width 100 %, front +100 %",
         {{StereoSurroundPan::kInputWidth, 1.0f}, {StereoSurroundPan::kFrontRear, 1.0f},
          {StereoSurroundPan::kLeftRight, 0.0f}},
         {{L, L, 0.5f}, {R, L, 0.5f}}},
        {"rear order RL",
         {{StereoSurroundPan::kInputWidth, 1.0f}, {StereoSurroundPan::kFrontRear, 0.0f},
          {StereoSurroundPan::kRearOrder, 1.0f}},
         {{L, Rs, 1}, {R, Ls, 1}}},
        {"divergence 0 %", {{StereoSurroundPan::kDivergence, 0.0f}},
         {{L, L, 0.5f}, {L, R, 0.5f}, {L, Ls, 0.5f}, {L, Rs, 0.5f}, {L, C, 0.5f}, {R, L, 0.5f}, {R, R, 0.5f},
          {R, Ls, 0.5f}, {R, Rs, 0.5f}, {R, C, 0.5f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SurroundRig rig("StereoSurroundPan");
        for (const auto& [index, value] : c.settings)
            rig.set(index, value);
        // Only the pair is panned; the surround inputs pass through and are covered by the next
        // test.
        expectMatrix(rig, {L, R}, c.paths);
    }
}

TEST(StereoSurroundPan, SurroundInputsPassAndAddToTheResult) {
    SurroundRig rig("StereoSurroundPan");
    rig.set(StereoSurroundPan::kLfeLevel, 1.0f);
    unsigned status = 0;
    // R is silent and the other values differ, so each output shows the panned share of L plus its
    // own input: Ls gets 0.5 x 0.3411 + 0.25 = 0.4206.
    const auto out = rig.respond({0.5f, 0, 0.25f, 0.125f, 0.0625f, 0.03125f}, &status);
    EXPECT_NEAR(out[Ls], 0.5f * 0.3411f + 0.25f, 1e-3);
    EXPECT_NEAR(out[Rs], 0.5f * 0.1410f + 0.125f, 1e-3);
    EXPECT_NEAR(out[C], 0.5f * 0.2612f + 0.0625f, 1e-3);
    // Full level gives a gain of 2 on L + R, so 2 x 0.5 plus the LFE's own 0.03125.
    EXPECT_NEAR(out[Lfe], 2.0f * 0.5f + 0.03125f, 1e-4);
    // The block went in with a status of 0, so the module itself must mark the rears, centre and
    // LFE as present.
    EXPECT_EQ(status & 0x700000u, 0x700000u);
}

// On a stereo stream only the pair is read and written: a caller with two channel buffers is
// never reached past them (the sanitizer would see it).
TEST(SurroundPanners, AStereoCallerGetsItsPairOnly) {
    for (const char* type : {"SurroundPan", "StereoSurroundPan"}) {
        SCOPED_TRACE(type);
        // No channel counts are set here, unlike in the rig, and the status below carries no
        // surround bits, so nothing announces more than a pair.
        kxStreamInfo info;
        info.setSampleRate(44100.0f);
        info.setBlockSize(64);
        kxDSP_Parent parent;
        Orb::Zx::ZxPartEntry entry;
        std::unique_ptr<kxDSP> m(createModule(&entry, type, &parent, &info));
        std::vector<float> l(64, 0.5f), r(64, -0.5f);
        // The pointer arrays hold exactly two entries, so even looking up a third channel would
        // read past their end.
        float* out[2] = {l.data(), r.data()};
        const float* in[2] = {l.data(), r.data()};
        unsigned status = 0;
        m->process(in, out, 64, &status, 0);
        EXPECT_TRUE(std::isfinite(l[63]) && std::isfinite(r[63]));
    }
}

} // namespace
