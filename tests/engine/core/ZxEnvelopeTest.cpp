// The envelope: its time curve and texts, segment timing and curvature measured in control
// steps, velocity curves, key tracking, tempo sync, one-shot, kill and live parameter changes.
#include "engine/core/ZxEnvelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace Orb::Zx;
using TC = ZxEnvelopeTimeCurve;

namespace {
// Steps until the envelope leaves the given stage (bounded).
int stepsIn(ZxEnvelope& e, int stage, int limit = 1000000) {
    int n = 0;
    while (e.stage == stage && n < limit) {
        e.step();
        ++n;
    }
    return n;
}

struct Env {
    EnvelopeParams p;
    ZxEnvelope e;
    Env() {
        p.setControlRate(1000.0f); // one step per millisecond keeps the arithmetic readable
        p.setParameter(EnvelopeParams::AttackCurve, 0.5f);
        p.setParameter(EnvelopeParams::DecayCurve, 0.5f);
        p.setParameter(EnvelopeParams::ReleaseCurve, 0.5f);
        p.setParameter(EnvelopeParams::VelSens, 0.0f); // full level at every velocity
    }
};
} // namespace

TEST(ZxEnvelopeTime, CurveAndItsInverse) {
    struct Case {
        float x, seconds;
    };
    for (const Case& c :
         {Case{0.0f, 0.0f}, Case{0.25f, 0.25f}, Case{0.5f, 1.0f}, Case{1.0f, 100.0f}, Case{0.1f, 0.04f},
          Case{0.75f, 100.0f * std::exp((0.25f * 12.42068f + 3.0f) * 0.25f - 4.60517f)}}) {
        EXPECT_NEAR(TC::toTime(c.x), c.seconds, c.seconds * 1e-4 + 1e-7) << c.x;
        EXPECT_NEAR(TC::fromTime(c.seconds), c.x, 2e-4) << c.x;
    }
    EXPECT_NEAR(TC::toTime(0.5f, 800.0f), 8.0f, 1e-3);
    EXPECT_EQ(TC::fromTime(250.0), 1.0f);
    EXPECT_EQ(TC::fromTime(-1.0), 0.0f);
    // The two halves meet: no jump at 0.5.
    EXPECT_NEAR(TC::toTime(0.4999f), TC::toTime(0.5f), 1e-3);
}

TEST(ZxEnvelopeTime, TextsAndTypedTimes) {
    const ZxEnvelopeTime type(100.0f);
    const ZxEnvelopeTimeSync sync(800.0f);
    struct Case {
        const kxParameterType* type;
        float x;
        const char* text;
        const char* unit;
    };
    const Case cases[] = {{&type, 0.25f, "250", "ms"},
                          {&type, 0.5f, "1.00", "s"},
                          {&type, 1.0f, "100.0", "s"},
                          {&type, 0.05f, "10.0", "ms"},
                          {&type, TC::fromTime(12.0), "12.0", "s"},
                          {&sync, 0.5f, "8.00", "/16th"},
                          {&sync, 1.0f, "800.0", "/16th"},
                          {&sync, 0.25f, "2.00", "/16th"}};
    for (const Case& c : cases) {
        char text[kxParameterTextSize], unit[kxParameterTextSize];
        c.type->toText(text, sizeof text, c.x);
        c.type->getUnit(unit, sizeof unit, c.x);
        EXPECT_EQ(std::string(text), c.text) << c.x;
        EXPECT_EQ(std::string(unit), c.unit) << c.x;
    }
    EXPECT_NEAR(type.toPlain(0.5f), 1.0f, 1e-5);
    EXPECT_NEAR(sync.toPlain(0.5f), 8.0f, 1e-4);

    struct Typed {
        const char* text;
        float current, expect;
    };
    for (const Typed& t : {Typed{"1", 0.0f, 0.5f}, Typed{"0.04", 0.0f, 0.1f}, Typed{"1000", 0.0f, 1.0f},
                           Typed{"-3", 0.7f, 0.0f}, Typed{"abc", 0.7f, 0.7f}, Typed{"0.25 s", 0.0f, 0.25f}})
        EXPECT_NEAR(type.fromText(t.text, t.current), t.expect, 1e-4) << t.text;
    EXPECT_NEAR(sync.fromText("8", 0.0f), 0.5f, 1e-4);
}

// Segment lengths in control steps: time curve x control rate, scaled by key tracking,
// velocity and tempo sync.
TEST(ZxEnvelope, SegmentTimesFollowTheCurveKeyVelocityAndSync) {
    struct Case {
        const char* name;
        float keyTrack;  // EnvKeytrack setting (0.5 = none)
        float attackVel; // AttackVel setting (0.5 = none)
        float velocity;  // note velocity 0..1
        float keyLog;    // (key - 60) x ln2/12
        bool sync;
        float syncScale;
        int expectSteps; // attack of 0.5 (1 s) at 1000 steps per second
    };
    const float octave = std::log(2.0f);
    const Case cases[] = {
        {"plain", 0.5f, 0.5f, 1.0f, 0.0f, false, 1.0f, 1000},
        {"key track +100% one octave up halves", 0.0f, 0.5f, 1.0f, octave, false, 1.0f, 2000},
        {"key track -100% one octave up doubles", 1.0f, 0.5f, 1.0f, octave, false, 1.0f, 500},
        {"synced at 60 bpm", 0.5f, 0.5f, 1.0f, 0.0f, true, 2.0f, 2000},
        {"sync off ignores the scale", 0.5f, 0.5f, 1.0f, 0.0f, false, 2.0f, 1000},
        {"velocity shortens (vel 0 -> time - 1)", 0.5f, 0.0f, 0.5f, 0.0f, false, 1.0f,
         int(TC::toTime(0.0f) * 1000.0f + 0.5f)},
    };
    for (const Case& c : cases) {
        Env env;
        env.p.setParameter(EnvelopeParams::AttackTime, 0.5f);
        env.p.setParameter(EnvelopeParams::EnvKeytrack, c.keyTrack);
        env.p.setParameter(EnvelopeParams::AttackVel, c.attackVel);
        env.p.setParameter(EnvelopeParams::Sync, c.sync ? 1.0f : 0.0f);
        env.p.setSyncScale(c.syncScale);
        env.e.start(&env.p, c.velocity, c.keyLog);
        EXPECT_NEAR(stepsIn(env.e, ZxEnvelope::Attack), std::max(c.expectSteps, 1), 1) << c.name;
    }
}

TEST(ZxEnvelope, WalksInitAttackHoldDecaySustainRelease) {
    Env env;
    auto& p = env.p;
    p.setParameter(EnvelopeParams::InitLevel, 0.5f);   // 0.25
    p.setParameter(EnvelopeParams::AttackTime, 0.25f); // 250 steps
    p.setParameter(EnvelopeParams::HoldTime, 0.1f);    // 40 steps
    p.setParameter(EnvelopeParams::HoldLevel, std::sqrt(0.8f));
    p.setParameter(EnvelopeParams::DecayTime, 0.2f);               // 160 steps
    p.setParameter(EnvelopeParams::SustainLevel, std::sqrt(0.5f)); // sustain gain 0.5
    p.setParameter(EnvelopeParams::ReleaseTime, 0.3f);             // 360 steps
    auto& e = env.e;
    EXPECT_NEAR(e.start(&p, 1.0f, 0.0f), 0.25f, 1e-6);
    EXPECT_EQ(e.gate, 1.0f);
    for (int i = 0; i < 125; ++i)
        e.step();
    EXPECT_NEAR(e.value(), 0.625f, 2e-3); // straight attack: half-way at half time
    EXPECT_NEAR(125 + stepsIn(e, ZxEnvelope::Attack), 250, 1);
    EXPECT_NEAR(e.value(), 1.0f, 1e-5);
    EXPECT_NEAR(stepsIn(e, ZxEnvelope::Hold), 40, 1);
    EXPECT_NEAR(e.value(), 0.8f, 1e-4);
    EXPECT_NEAR(stepsIn(e, ZxEnvelope::Decay), 160, 1);
    EXPECT_EQ(e.stage, ZxEnvelope::Sustain);
    for (int i = 0; i < 1000; ++i)
        e.step();
    EXPECT_NEAR(e.value(), 0.5f, 1e-5);
    e.release(false);
    EXPECT_EQ(e.gate, 0.0f);
    EXPECT_NEAR(stepsIn(e, ZxEnvelope::Release), 360, 1);
    EXPECT_TRUE(e.finished());
    EXPECT_EQ(e.value(), 0.0f);
}

TEST(ZxEnvelope, CurvesBendBothWaysAndEndOnTime) {
    struct Case {
        float curve;
        bool above; // the mid-point lies above the straight line (a fast start)
    };
    for (const Case& c :
         {Case{0.5f, false}, Case{0.25f, true}, Case{0.0f, true}, Case{0.75f, false}, Case{1.0f, false}}) {
        Env env;
        env.p.setParameter(EnvelopeParams::AttackTime, 0.5f); // 1000 steps
        env.p.setParameter(EnvelopeParams::AttackCurve, c.curve);
        env.e.start(&env.p, 1.0f, 0.0f);
        for (int i = 0; i < 500; ++i)
            env.e.step();
        const float mid = env.e.value();
        if (c.curve == 0.5f)
            EXPECT_NEAR(mid, 0.5f, 1e-3);
        else if (c.above)
            EXPECT_GT(mid, 0.6f) << c.curve;
        else
            EXPECT_LT(mid, 0.4f) << c.curve;
        // Single precision: the strongest curves may end a few steps early.
        EXPECT_NEAR(500 + stepsIn(env.e, ZxEnvelope::Attack), 1000, 5) << c.curve;
    }
    // The strongest curve spans a ratio of 10000 between the two ends of its x.
    Env env;
    env.p.setParameter(EnvelopeParams::AttackTime, 0.5f);
    env.p.setParameter(EnvelopeParams::AttackCurve, 0.0f);
    env.e.start(&env.p, 1.0f, 0.0f);
    EXPECT_NEAR(std::pow(env.e.mul, 1000.0f), 1e-4f, 2e-6f);
}

TEST(ZxEnvelope, VelocityCurvesScaleTheLevels) {
    // Velocity sensitivity 96 dB (setting 1.0): the gain at velocity v is (1 - f) vmin + f.
    const float vmin = std::exp(-11.0524f);
    const float v = 0.5f;
    struct Case {
        float setting;
        float f;
    };
    const Case cases[] = {
        {0.0f, 1.0f - v * v}, {0.2f, v}, {0.4f, v * (v + 1.0f) / 2.0f}, {0.6f, v * v}, {0.8f, v * v * v}};
    for (const Case& c : cases) {
        Env env;
        env.p.setParameter(EnvelopeParams::VelSens, 1.0f);
        env.p.setParameter(EnvelopeParams::VelCurve, c.setting);
        env.p.setParameter(EnvelopeParams::InitLevel, 1.0f);
        EXPECT_NEAR(env.e.start(&env.p, v, 0.0f), (1.0f - c.f) * vmin + c.f, 1e-6) << c.setting;
    }
    Env env;
    env.p.setParameter(EnvelopeParams::VelSens, 0.5f);
    env.p.setParameter(EnvelopeParams::VelCurve, 1.0f); // dB: half-way velocity is half the range
    env.p.setParameter(EnvelopeParams::InitLevel, 1.0f);
    EXPECT_NEAR(env.e.start(&env.p, 0.5f, 0.0f), std::exp(0.5f * -11.0524f * 0.25f), 1e-6);
    EXPECT_EQ(env.p.velocityCurve, EnvelopeParams::Decibel);
}

TEST(ZxEnvelope, ShortcutsHoldZeroSustainZeroOneShotAndKill) {
    { // hold 0: attack goes straight to decay
        Env env;
        env.p.setParameter(EnvelopeParams::AttackTime, 0.1f);
        env.e.start(&env.p, 1.0f, 0.0f);
        stepsIn(env.e, ZxEnvelope::Attack);
        EXPECT_EQ(env.e.stage, ZxEnvelope::Decay);
    }
    { // sustain 0: after the decay the envelope releases at once and finishes
        Env env;
        env.p.setParameter(EnvelopeParams::DecayTime, 0.1f);
        env.p.setParameter(EnvelopeParams::SustainLevel, 0.0f);
        env.e.start(&env.p, 1.0f, 0.0f);
        stepsIn(env.e, ZxEnvelope::Attack);
        stepsIn(env.e, ZxEnvelope::Decay);
        EXPECT_TRUE(env.e.finished());
        EXPECT_EQ(env.e.gate, 0.0f);
    }
    { // one-shot skips the sustain; a note-off does not cut it short, a kill does
        Env env;
        env.p.setParameter(EnvelopeParams::DecayTime, 0.2f);
        env.p.setParameter(EnvelopeParams::SustainLevel, 1.0f);
        env.e.start(&env.p, 1.0f, 0.0f);
        env.e.oneShot = 1;
        stepsIn(env.e, ZxEnvelope::Attack);
        env.e.release(false);
        EXPECT_EQ(env.e.stage, ZxEnvelope::Decay);
        stepsIn(env.e, ZxEnvelope::Decay);
        EXPECT_EQ(env.e.stage, ZxEnvelope::Release);
        env.e.release(true);
        EXPECT_EQ(env.e.stage, ZxEnvelope::Kill);
    }
    { // the kill fade: voice mute fade-out 0.1 (kill time 0.05 -> 10 ms)
        Env env;
        env.p.setParameter(EnvelopeParams::VoiceMuteFadeout, 0.1f);
        env.p.setParameter(EnvelopeParams::SustainLevel, 1.0f);
        env.e.start(&env.p, 1.0f, 0.0f);
        env.e.timeMod[EnvelopeParams::Kill] = 0.5f; // cleared by the kill
        env.e.release(true);
        EXPECT_NEAR(stepsIn(env.e, ZxEnvelope::Kill), 10, 1);
        EXPECT_TRUE(env.e.finished());
    }
}

TEST(ZxEnvelope, LiveChangesRefreshTheRunningSegment) {
    Env env;
    env.p.setParameter(EnvelopeParams::SustainLevel, 1.0f);
    env.p.setParameter(EnvelopeParams::DecayTime, 0.1f);
    env.e.start(&env.p, 1.0f, 0.0f);
    stepsIn(env.e, ZxEnvelope::Attack);
    stepsIn(env.e, ZxEnvelope::Decay);
    ASSERT_EQ(env.e.stage, ZxEnvelope::Sustain);
    env.p.setParameter(EnvelopeParams::SustainLevel, std::sqrt(0.25f));
    env.e.step();
    EXPECT_EQ(env.e.value(), 1.0f); // nothing happens before the refresh
    env.e.refresh();
    EXPECT_EQ(env.e.stage, ZxEnvelope::Decay); // back to decay toward the new level
    EXPECT_NEAR(stepsIn(env.e, ZxEnvelope::Decay), 40, 1);
    EXPECT_NEAR(env.e.value(), 0.25f, 1e-5);

    // A longer release while releasing stretches the rest of it.
    env.e.release(false);
    for (int i = 0; i < 10; ++i)
        env.e.step();
    env.p.setParameter(EnvelopeParams::ReleaseTime, 0.5f); // 1000 steps
    env.e.refresh();
    const float before = env.e.value();
    env.e.step();
    EXPECT_NEAR(before - env.e.value(), env.e.span / 1000.0f, 1e-6);
}
