// "MultiTapDelay" and "MultiTapSurround": tap times, pan law, the synced master's halving, the
// feedback route, the preset rows, the per-instance time display and the rear outputs.
#include "engine/effects/delay/MultiTapDelay.h"
#include "engine/effects/delay/MultiTapSurround.h"
#include "engine/effects/surround/SurroundCommon.h"

#include "tests/engine/effects/delay/DelayRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

using namespace Orb::Zx;
using delaytest::DelayRig;
using delaytest::echoes;
using fxtest::Stereo;

namespace {

using M = MultiTapDelay;

int tapIndex(int tap, int field) {
    return M::kTap1 + 4 * tap + field;
}

// Only the given tap sounds; no feedback; wet only.
void oneTap(DelayRig& rig, int tap) {
    for (int k = 0; k < 5; ++k)
        rig.set(tapIndex(k, 0), k == tap ? 1.0f : 0.0f);
    rig.set(M::kFeedback, 0.0f);
    rig.set(M::kMix, 1.0f);
}

std::string shown(kxDSP& m, int index, float x) {
    char text[kxParameterTextSize], unit[kxParameterTextSize];
    const kxParameterType* type = m.getParameterInfo(index)->type;
    type->toText(text, sizeof text, x);
    type->getUnit(unit, sizeof unit, x);
    return std::string(text) + " " + unit;
}

} // namespace

TEST(MultiTapDelay, FreeTapEchoesAtItsFractionWithThePanLaw) {
    DelayRig rig("MultiTapDelay");
    rig.set(M::kSync, 0.0f);
    rig.set(M::kDelay, 0.5f); // 4 x 0.25 = 1 s
    oneTap(rig, 2);           // tap 3 at 0.625, pan 0 (left)
    rig.warm(48000);
    const auto& core = static_cast<M&>(*rig.m).core();
    EXPECT_DOUBLE_EQ(core.master(), 48000.0);
    EXPECT_EQ(core.tapLength(2), 30000);
    const Stereo s = rig.impulse(31000, 0, 1.0f, 1.0f);
    const auto l = echoes(s.l, 0.01f);
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0], 30000u);
    const float wet = 0.6675f; // Mix 1
    EXPECT_NEAR(s.l[30000], 2.0f * wet, 0.01f);
    EXPECT_LT(lumora::test::peak(s.r), 1e-6);
    // At the centre both sides get 0.7071 of the level.
    rig.set(tapIndex(2, M::kTapFields - 1), 0.5f);
    rig.warm(48000);
    const Stereo c = rig.impulse(31000, 0, 1.0f, 1.0f);
    EXPECT_NEAR(c.l[30000], 2.0f * wet * 0.7071f, 0.01f);
    EXPECT_NEAR(c.r[30000], c.l[30000], 1e-6f);
    EXPECT_NEAR(core.tapGain(2, 0), wet * 0.7071f, 1e-4f);
}

TEST(MultiTapDelay, SyncedMasterHalvesToFitAndReportsIt) {
    for (double bpm : {60.0, 50.0}) {
        DelayRig rig("MultiTapDelay", 48000.0f, bpm);
        rig.set(M::kDelay, 1.0f); // 16 sixteenths: 4 beats
        fxtest::takeValues(*rig.m);
        const auto& core = static_cast<M&>(*rig.m).core();
        int size = -1;
        const void* fits = rig.m->getData(M::kPreset + 3, &size);
        if (bpm == 60.0) {
            EXPECT_NEAR(core.master(), 4.0 * 48000.0, 1e-6); // fits, not halved
            EXPECT_NE(fits, nullptr);
            EXPECT_EQ(size, 4);
        } else {
            EXPECT_NEAR(core.master(), 2.4 * 48000.0, 1e-6);
            EXPECT_EQ(fits, nullptr);
            EXPECT_EQ(size, 0);
        }
    }
}

TEST(MultiTapDelay, FeedbackRouteLoopsFromOneTapToAnother) {
    DelayRig rig("MultiTapDelay");
    rig.set(M::kSync, 0.0f);
    rig.set(M::kDelay, 0.5f);
    oneTap(rig, 4); // tap 5 at the master time, 1 s
    rig.set(M::kFeedback, 0.5f);
    rig.set(M::kFrom, 1.0f); // Tap 5
    rig.set(M::kTo, 0.0f);   // Input
    rig.warm(48000);
    int size = 0;
    EXPECT_NE(rig.m->getData(M::kPreset + 2, &size), nullptr);
    const Stereo s = rig.impulse(3 * 48000 + 100, 0, 1.0f, 1.0f);
    const auto l = echoes(s.l, 0.01f);
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l[0], 48000u);
    EXPECT_EQ(l[1], 96000u); // the loop is tap 5's time
    EXPECT_NEAR(s.l[l[1]] / s.l[l[0]], 0.495f, 0.01f);
    // From Tap 2 into Tap 4 (the longer): no positive loop.
    rig.set(M::kFrom, 0.25f);
    rig.set(M::kTo, 0.8f);
    fxtest::takeValues(*rig.m);
    EXPECT_EQ(rig.m->getData(M::kPreset + 2, &size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST(MultiTapDelay, PresetRowsAnswerAndChangeNoSound) {
    DelayRig a("MultiTapDelay"), b("MultiTapDelay");
    EXPECT_EQ(a.m->getParameterCount(false), 28);
    EXPECT_EQ(a.m->getParameterCount(true), 29);
    a.set(M::kPreset, 8.0f / 16.0f); // "Four Autopan"
    int size = 0;
    const auto* row = static_cast<const float*>(a.m->getData(M::kPreset, &size));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(size, 80);
    const float autopan[20] = {1, 0.25f, 1, 0, 1, 0.5f, 1, 0.5f, 1, 0.75f, 1, 1, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f};
    EXPECT_EQ(std::memcmp(row, autopan, sizeof autopan), 0);
    Stereo sa = Stereo(48000).noise(1, 0.5f), sb = sa;
    sa.run(*a.m, 256);
    sb.run(*b.m, 256);
    EXPECT_EQ(sa.l, sb.l);
    EXPECT_EQ(sa.r, sb.r);
    // Unknown codes and the surround rows.
    EXPECT_EQ(a.m->getData(12345, &size), nullptr);
    DelayRig s("MultiTapSurround");
    s.set(MultiTapSurround::kPreset, 1.0f);
    EXPECT_NE(s.m->getData(MultiTapSurround::kPreset, &size), nullptr);
    EXPECT_EQ(size, 100);
}

TEST(MultiTapDelay, TimesShowThisInstancesSyncAndMaster) {
    DelayRig synced("MultiTapDelay"), free("MultiTapDelay");
    free.set(M::kSync, 0.0f);
    for (DelayRig* r : {&synced, &free})
        r->set(M::kDelay, 0.5f);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(shown(*free.m, M::kDelay, 0.5f), "1.00 s");
        EXPECT_EQ(shown(*synced.m, M::kDelay, 0.5f), "8.00 /16th");
        EXPECT_EQ(shown(*synced.m, M::kTap1Delay, 0.25f), "2.00 /16th");
        EXPECT_EQ(shown(*free.m, M::kTap1Delay, 0.25f), "250 ms");
    }
}

namespace {

// MultiTapSurround on five channels with tap 1 alone (0.25 s, no feedback, fully wet) at a pan,
// rear amount and Center Output: an impulse on the front pair, the five outputs and the status.
struct SurroundEcho {
    std::vector<std::vector<float>> ch;
    unsigned status = 0;
};
SurroundEcho surroundEcho(float pan, float rear, float centre) {
    fxtest::StreamAt info(48000.0f, 256);
    info.setInputCount(5);
    info.setOutputCount(5);
    fxtest::Created m("MultiTapSurround", &info);
    using S = MultiTapSurround;
    m->setParameter(S::kSync, 0.0f);
    m->setParameter(S::kDelay, 0.5f);
    m->setParameter(S::kFeedback, 0.0f);
    m->setParameter(S::kMix, 1.0f);
    for (int k = 0; k < 5; ++k)
        m->setParameter(S::kTap1 + 5 * k, k == 0 ? 1.0f : 0.0f);
    m->setParameter(S::kTap1Pan, pan);
    m->setParameter(S::kTap1Rear, rear);
    m->setParameter(S::kCentreOutput, centre);
    constexpr int kFrames = 188 * 256;
    SurroundEcho e;
    e.ch.assign(5, std::vector<float>(kFrames, 0.0f));
    auto run = [&] {
        for (int at = 0; at < kFrames; at += 256) {
            float* out[5];
            const float* in[5];
            for (int c = 0; c < 5; ++c)
                out[c] = e.ch[size_t(c)].data(), in[c] = e.ch[size_t(c)].data();
            e.status = 0;
            m->process(in, out, 256, &e.status, at);
        }
    };
    run();
    for (auto& c : e.ch)
        std::fill(c.begin(), c.end(), 0.0f);
    e.ch[0][0] = e.ch[1][0] = 1.0f;
    run();
    return e;
}

// The echo's peak on output c (the dry impulse at frame 0 left out).
double echoPeak(const SurroundEcho& e, int c) {
    return lumora::test::peak(e.ch[size_t(c)].data() + 1, e.ch[size_t(c)].size() - 1);
}

} // namespace

TEST(MultiTapSurround, RearAmountMovesATapToTheRearPair) {
    const SurroundEcho e = surroundEcho(0.5f, 1.0f, 0.0f); // centre pan
    EXPECT_NE(e.status & kStatusRears, 0u);
    EXPECT_GT(std::fabs(e.ch[2][12000]), 0.5f);
    EXPECT_GT(std::fabs(e.ch[3][12000]), 0.5f);
    for (int c : {0, 1, 4})
        EXPECT_LT(echoPeak(e, c), 1e-6) << c;
}

// Center Output moves the central part of a tap's front share to the centre output: nothing at
// 0 %, all of a centred tap at 100 % (at the front pair's combined level), none of a hard-panned
// one, half of a centred one's energy at 50 %, with a constant-power split (the front share's
// energy is the same at every setting: a linear split lost 3 dB at 50 %); the rear share stays
// where the rear amount put it.
TEST(MultiTapSurround, CenterOutputFeedsTheCentreWithCentralTaps) {
    struct Case {
        float pan, rear, centre;
        double centreShare; // of the front pair's combined energy
    };
    const Case cases[] = {{0.5f, 0.0f, 0.0f, 0.0}, {0.5f, 0.0f, 1.0f, 1.0}, {0.5f, 0.0f, 0.5f, 0.5},
                          {0.0f, 0.0f, 1.0f, 0.0}, {1.0f, 0.0f, 1.0f, 0.0}, {0.25f, 0.0f, 1.0f, 0.5},
                          {0.5f, 0.5f, 1.0f, 1.0}};
    const double level = echoPeak(surroundEcho(0.5f, 0.0f, 0.0f), 0) * std::sqrt(2.0); // a centred tap's
    for (const Case& c : cases) {
        const SurroundEcho plain = surroundEcho(c.pan, c.rear, 0.0f), e = surroundEcho(c.pan, c.rear, c.centre);
        const double front = std::hypot(echoPeak(plain, 0), echoPeak(plain, 1));
        EXPECT_NEAR(echoPeak(e, 4), std::sqrt(c.centreShare) * front, 1e-3 * level)
            << c.pan << " " << c.rear << " " << c.centre;
        for (int ch : {0, 1})
            EXPECT_NEAR(echoPeak(e, ch), std::sqrt(1.0 - c.centreShare) * echoPeak(plain, ch), 1e-3 * level)
                << c.pan << " " << c.rear << " " << c.centre << " output " << ch;
        const double energy = std::pow(echoPeak(e, 0), 2) + std::pow(echoPeak(e, 1), 2) + std::pow(echoPeak(e, 4), 2);
        EXPECT_NEAR(10.0 * std::log10(energy / (front * front)), 0.0, 0.05) << c.pan << " " << c.rear << " " << c.centre;
        for (int ch : {2, 3})
            EXPECT_NEAR(echoPeak(e, ch), echoPeak(plain, ch), 1e-6) << ch;
    }
    EXPECT_GT(level, 0.5);
}

TEST(MultiTapDelay, MeetTheEffectContract) {
    // Feedback 0.495 around a one-second loop rings about 20 s above 1e-6, and still holds
    // 0.495^10 of the noise 10 s later.
    fxtest::checkEffectContract("MultiTapDelay", 4.0f, 22.0f, 1e-2f);
    fxtest::checkEffectContract("MultiTapSurround", 4.0f, 22.0f, 1e-2f);
    for (const char* type : {"MultiTapDelay", "MultiTapSurround"}) {
        DelayRig rig(type, 48000.0f, 120.0, 512);
        rig.set(M::kFeedback, 1.0f);
        rig.set(M::kSync, 0.0f);
        rig.set(M::kDelay, 0.0f); // the shortest loop
        EXPECT_LT(delaytest::peakOverNoise(rig, 60), 200.0f) << type;
    }
}
