// The surround reverb: its blocks (the five-bank tank's coupling, the authored room patterns),
// the module's parameters, spread, width and status, and its play in a five-channel patch.
#include "engine/effects/ReverbCore.h"
#include "engine/effects/reverb/SurroundReverb.h"
#include "framework/FourCC.h"
#include "tests/engine/effects/reverb/ReverbRig.h"
#include "tests/engine/effects/surround/SurroundRig.h"

#include <array>

namespace {

using namespace reverbtest;
using SV = Orb::Zx::SurroundReverb;
using surroundtest::SurroundRig;
constexpr int kBus[5] = {0, 1, 4, 2, 3}; // internal L, R, C, Ls, Rs on the bus

// An impulse on tank channel `feed` only: the peak output of each of the five channels.
std::array<double, 5> tankResponse(int feed) {
    Orb::Zx::ZxSurroundReverbTank tank;
    tank.setSampleRate(48000.0f);
    const size_t n = 48000;
    std::array<std::vector<float>, 5> io;
    for (auto& c : io)
        c.assign(n, 0.0f);
    io[size_t(feed)][0] = 1.0f;
    float* ptr[5];
    for (int k = 0; k < 5; ++k)
        ptr[k] = io[size_t(k)].data();
    tank.process(ptr, int(n));
    std::array<double, 5> peak{};
    for (int k = 0; k < 5; ++k)
        peak[size_t(k)] = lumora::test::peak(io[size_t(k)]);
    return peak;
}

// Bank 4 (right surround) feeds nothing back: an input there leaves banks 0-3 silent, while an
// input on the left reaches bank 4 through the negated feed of bank 3.
TEST(SurroundReverbCore, TankCoupling) {
    const auto alone = tankResponse(4);
    for (int k = 0; k < 4; ++k)
        EXPECT_LT(alone[size_t(k)], 1e-15) << k;
    EXPECT_GT(alone[4], 0.01);
    const auto left = tankResponse(0);
    for (int k = 0; k < 5; ++k)
        EXPECT_GT(left[size_t(k)], 1e-3) << k;
}

// The authored patterns: type 1 as given; every type spans its table's times and reaches its
// largest magnitude; rows shared with the stereo table keep its times; gains of both signs.
TEST(SurroundReverbCore, RoomPatterns) {
    struct Span {
        float from, to, largest;
    };
    const Span spans[15] = {{7.833f, 34.708f, 0.996f},  {17.771f, 49.021f, 0.772f}, {10.729f, 42.000f, 1.302f},
                            {22.063f, 45.000f, 1.231f}, {19.021f, 46.917f, 0.730f}, {19.333f, 53.396f, 0.736f},
                            {13.417f, 57.896f, 0.821f}, {24.229f, 57.688f, 1.388f}, {23.021f, 45.125f, 0.596f},
                            {19.708f, 51.875f, 0.683f}, {28.396f, 56.938f, 0.950f}, {26.021f, 59.125f, 0.995f},
                            {20.083f, 109.771f, 0.720f}, {23.625f, 50.708f, 0.766f}, {18.375f, 51.125f, 0.782f}};
    const auto& rooms = Orb::Zx::kSurroundRoomPatterns;
    for (int t = 0; t < 15; ++t) {
        SCOPED_TRACE(t + 1);
        float lo = 1.0f, hi = 0.0f, largest = 0.0f;
        bool negative = false, positive = false;
        for (int c = 0; c < 5; ++c)
            for (int k = 0; k < 8; ++k) {
                lo = std::min(lo, rooms[t][c].time[k]);
                hi = std::max(hi, rooms[t][c].time[k]);
                largest = std::max(largest, std::fabs(rooms[t][c].gain[k]));
                negative |= rooms[t][c].gain[k] < 0.0f;
                positive |= rooms[t][c].gain[k] > 0.0f;
            }
        EXPECT_NEAR(lo * 1000.0f, spans[t].from, 0.001f);
        EXPECT_NEAR(hi * 1000.0f, spans[t].to, 0.001f);
        EXPECT_NEAR(largest, spans[t].largest, 5e-4f);
        EXPECT_TRUE(negative && positive);
    }
    EXPECT_EQ(rooms[0][0].time[0], 0.008271f);
    EXPECT_EQ(rooms[0][4].gain[1], 0.996382f);
    EXPECT_EQ(rooms[0][2].gain[6], -0.235192f);
    struct Shared {
        int type, channel;
    };
    for (Shared s : {Shared{4, 0}, Shared{4, 1}, Shared{11, 0}, Shared{11, 1}, Shared{9, 0}, Shared{12, 0}, Shared{13, 1}})
        for (int k = 0; k < 8; ++k)
            EXPECT_FLOAT_EQ(rooms[s.type - 1][s.channel].time[k], Orb::Zx::kStereoRoomPatterns[s.type - 1][s.channel].time[k]);
}

TEST(SurroundReverb, ParametersSpreadAndWidth) {
    SurroundRig rig("SurroundReverb");
    auto& sv = static_cast<SV&>(*rig.module);
    EXPECT_EQ(rig.module->getParameterCount(false), 8);
    EXPECT_EQ(rig.module->getParameterCount(true), 17);
    EXPECT_NEAR(sv.outputScale(), 1.0602f, 1e-4);
    EXPECT_NEAR(sv.outputWidth().d, 0.8716f, 1e-4);
    EXPECT_NEAR(sv.outputWidth().c, 0.0013f, 1e-4);
    EXPECT_EQ(sv.spreadOwn(), 1.0f);
    EXPECT_EQ(sv.spreadNeighbours(), 0.0f);
    EXPECT_EQ(sv.spreadAll(), 0.0f);
    rig.set(SV::kOutWidth, 0.0f);
    EXPECT_NEAR(sv.outputScale(), 1.4125f, 1e-4);
    rig.set(SV::kOutWidth, 1.0f);
    EXPECT_NEAR(sv.outputScale(), 0.7079f, 1e-4);
    EXPECT_NEAR(sv.outputWidth().c, -0.5956f, 1e-4);
    rig.set(SV::kInWidth, 1.0f);
    EXPECT_EQ(sv.spreadOwn(), 0.0f);
    EXPECT_EQ(sv.spreadNeighbours(), 0.5f);
    // Index 12 (Density) is not offered to the host but still works: after its crossfade.
    rig.set(SV::kDensity, 0.5f);
    for (int b = 0; b < 20; ++b)
        rig.run(512);
    EXPECT_FLOAT_EQ(sv.tank().bank(0).k[0], 0.35f);
    EXPECT_FALSE(rig.module->setData(18, nullptr, 0));
    EXPECT_FALSE(rig.module->setData(orb::fourCC("PTCC"), nullptr, 0));
    EXPECT_TRUE(rig.module->setData(orb::fourCC("Zxzz"), nullptr, 0));
    EXPECT_EQ(rig.run(512) & 0x300000u, 0x300000u);
}

// Wet output of every bus channel for a burst on one bus input, Mix 100 %.
std::array<double, 5> wetFrom(int busInput, float inWidth) {
    SurroundRig rig("SurroundReverb", 48000.0f, 512);
    rig.set(SV::kMix, 1.0f);
    rig.set(SV::kInWidth, inWidth);
    for (int b = 0; b < 30; ++b) // the dry gain glides out
        rig.run(512);
    std::array<double, 5> energy{};
    for (int b = 0; b < 40; ++b) {
        for (auto& c : rig.buffers)
            std::fill(c.begin(), c.end(), 0.0f);
        if (b < 4)
            for (int i = 0; i < 512; ++i)
                rig.buffers[size_t(busInput)][size_t(i)] = (i * 7919 % 13 - 6) * 0.05f;
        rig.run(512);
        for (int c = 0; c < 5; ++c)
            energy[size_t(c)] += lumora::test::rms(rig.buffers[size_t(c)]);
    }
    return energy;
}

TEST(SurroundReverb, SpreadFeedsTheTank) {
    // The centre alone reaches all five outputs.
    const auto centre = wetFrom(4, 0.5f);
    for (int c = 0; c < 5; ++c)
        EXPECT_GT(centre[size_t(c)], 0.01) << c;
    // Input Width 0: a mono tank, whichever input feeds it.
    const auto l = wetFrom(0, 0.0f), rs = wetFrom(3, 0.0f);
    for (int c = 0; c < 5; ++c)
        EXPECT_NEAR(l[size_t(c)] / rs[size_t(c)], 1.0, 1e-4) << c;
}

// Played in a 5.1 patch, in place, without allocating: a centre tone reaches all five speakers.
TEST(SurroundReverb, PlaysInAFiveChannelPatch) {
    surroundtest::PatchRig rig({"SurroundReverb"});
    rig.play(4, 4); // settle
    lumora::test::AudioThreadScope audio;
    rig.play(4, 20);
    EXPECT_EQ(audio.allocations(), 0u);
    for (int c = 0; c < 5; ++c)
        EXPECT_GT(rig.at(c), 1.0) << c;
}

// A block four times the prepared size plays on every channel as its four pieces would.
TEST(SurroundReverb, OversizedBlockPlaysInPieces) {
    SurroundRig pieces("SurroundReverb", 48000.0f, 256), whole("SurroundReverb", 48000.0f, 256);
    for (SurroundRig* rig : {&pieces, &whole}) {
        rig->buffers[surroundtest::Lfe].assign(1024, 0.0f); // the block is read from every channel
        for (int c = 0; c < 5; ++c) {
            rig->buffers[size_t(c)].resize(1024);
            for (int i = 0; i < 1024; ++i)
                rig->buffers[size_t(c)][size_t(i)] = float((i * 7919 + c * 104729) % 997) / 997.0f - 0.5f;
        }
    }
    whole.run(1024);
    for (int p = 0; p < 4; ++p) {
        float* ch[6];
        const float* in[6];
        for (int c = 0; c < 6; ++c)
            ch[c] = pieces.buffers[size_t(c)].data() + 256 * p, in[c] = ch[c];
        unsigned status = 0;
        pieces.module->process(in, ch, 256, &status, 0);
    }
    for (int c = 0; c < 5; ++c) {
        EXPECT_GT(lumora::test::rms(whole.buffers[size_t(c)]), 0.05) << c;
        for (size_t i = 0; i < 1024; ++i)
            ASSERT_NEAR(whole.buffers[size_t(c)][i], pieces.buffers[size_t(c)][i], 1e-6f) << c << " @" << i;
    }
}

TEST(SurroundReverb, Contract) {
    fxtest::checkEffectContract("SurroundReverb", 0.2f, 6.0f);
}

} // namespace
