// The non-linear reverb: the gate's flat burst and its length, the reverse build-up, the layout
// by Time and 'PTCC'.
#include "engine/effects/reverb/NonLinearReverb.h"
#include "framework/FourCC.h"
#include "tests/engine/effects/reverb/ReverbRig.h"

namespace {

using namespace reverbtest;
using NL = Orb::Zx::NonLinearReverb;

// Energy of x in windows of `window` samples, in dB.
std::vector<double> envelope(const std::vector<float>& x, size_t window) {
    std::vector<double> e;
    for (size_t at = 0; at + window <= x.size(); at += window)
        e.push_back(energyDb(x, at, at + window));
    return e;
}

// A 100 ms noise burst: the gated output holds a plateau (one unbroken run of 10 ms windows
// within 6 dB of its peak), longer for a longer Time, and then stops (40 dB down soon after).
TEST(NonLinearReverb, GatedBurstIsFlatAndStopsLaterForLongerTimes) {
    const float rate = 44100.0f;
    size_t previousPlateau = 0, previousEnd = 0;
    for (float t : {0.3f, 0.5f, 0.8f}) {
        SCOPED_TRACE(t);
        Rig rig("NonLinearReverb", rate, 256, {{NL::kMix, 1.0f}, {NL::kTime, t}});
        Stereo s(size_t(rate) * 2);
        s.noise(3, 0.5f);
        std::fill(s.l.begin() + 4410, s.l.end(), 0.0f);
        std::fill(s.r.begin() + 4410, s.r.end(), 0.0f);
        s.run(*rig, 256);
        EXPECT_TRUE(s.clean());
        const auto e = envelope(s.l, 441);
        const double top = *std::max_element(e.begin(), e.end());
        std::vector<size_t> plateau;
        for (size_t w = 0; w < e.size(); ++w)
            if (e[w] > top - 6.0)
                plateau.push_back(w);
        EXPECT_EQ(plateau.back() - plateau.front() + 1, plateau.size()) << "a dip inside the plateau";
        EXPECT_GE(plateau.size(), 8u);
        EXPECT_GT(plateau.size(), previousPlateau);
        EXPECT_GT(plateau.back(), previousEnd);
        previousPlateau = plateau.size(), previousEnd = plateau.back();
        const auto down = size_t(std::find_if(e.begin() + long(plateau.back()), e.end(),
                                              [&](double v) { return v < top - 40.0; }) - e.begin());
        EXPECT_LT(down - plateau.back(), t < 0.6f ? 25u : 60u);
    }
}

TEST(NonLinearReverb, GatedLayoutAt44k) {
    Rig rig("NonLinearReverb", 44100.0f, 256);
    auto& nl = static_cast<NL&>(*rig);
    EXPECT_EQ(nl.multiplier(), 3);
    EXPECT_NEAR(nl.stretch(), 0.275625f, 1e-6);
    EXPECT_EQ(nl.segmentOffsets()[1], int(659 * 0.275625f));
    // Long times at high rates still fit the line.
    Rig fast("NonLinearReverb", 192000.0f, 256, {{NL::kTime, 1.0f}});
    EXPECT_LT(static_cast<NL&>(*fast).segmentOffsets()[11], int(1.65f * 192000.0f));
    EXPECT_GT(static_cast<NL&>(*fast).segmentOffsets()[11], static_cast<NL&>(*fast).segmentOffsets()[10]);
}

// The gated chain's diffusers last as long in seconds at every rate of the 44.1 kHz family (they
// grew with the square of the rate: twice as long at 88.2 kHz, four times at 176.4 kHz, and the
// gate's tail with them, 0.65 s against 0.27 s).
TEST(NonLinearReverb, GatedDiffusersKeepTheirTimeAtEveryRate) {
    const auto diffuserSeconds = [](float rate) {
        Rig rig("NonLinearReverb", rate, 256);
        return double(static_cast<NL&>(*rig).segmentOffsets()[6]) / rate;
    };
    const double ref = diffuserSeconds(44100.0f);
    for (float rate : {88200.0f, 176400.0f})
        EXPECT_NEAR(diffuserSeconds(rate) / ref, 1.0, 0.02) << rate;
}

TEST(NonLinearReverb, ReverseRises) {
    const float rate = 48000.0f;
    Rig rig("NonLinearReverb", rate, 256, {{NL::kMix, 1.0f}, {NL::kShape, 1.0f}, {NL::kTime, 0.7f}});
    EXPECT_TRUE(static_cast<NL&>(*rig).reverse());
    const Stereo ir = rig.impulse(size_t(rate));
    const auto e = envelope(ir.l, 2400); // 50 ms windows
    const size_t loudest = size_t(std::max_element(e.begin(), e.end()) - e.begin());
    EXPECT_GE(loudest, 3u);
    EXPECT_GT(e[loudest], e[1] + 6.0);
    EXPECT_TRUE(ir.clean());
    // Times below 0.04 count as 0.04.
    Rig a("NonLinearReverb", rate, 256, {{NL::kShape, 1.0f}, {NL::kTime, 0.0f}});
    Rig b("NonLinearReverb", rate, 256, {{NL::kShape, 1.0f}, {NL::kTime, 0.04f}});
    EXPECT_TRUE(std::equal(static_cast<NL&>(*a).segmentOffsets(), static_cast<NL&>(*a).segmentOffsets() + 18,
                           static_cast<NL&>(*b).segmentOffsets()));
}

TEST(NonLinearReverb, PtccMakesTheTypeFullyWet) {
    struct Restore {
        ~Restore() { NL::mixDefault.reset(); }
    } restore;
    Rig rig("NonLinearReverb", 48000.0f, 256);
    EXPECT_TRUE(rig->setData(orb::fourCC("PTCC"), nullptr, 0));
    EXPECT_FALSE(rig->setData(orb::fourCC("Zxzz"), nullptr, 0));
    Stereo(24000).run(*rig, 256);
    EXPECT_NEAR(static_cast<NL&>(*rig).dryGain(), 0.0f, 1e-6);
    EXPECT_NEAR(static_cast<NL&>(*rig).wetGain(), 0.1f - 0.04f * 0.5f, 1e-6);
    Rig later("NonLinearReverb", 48000.0f, 256);
    EXPECT_EQ(later->getParameter(NL::kMix), 1.0f);
}

TEST(NonLinearReverb, Contract) {
    fxtest::checkEffectContract("NonLinearReverb", 3.3f, 2.0f);
}

} // namespace
