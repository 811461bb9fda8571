// The tempo-synced modulation effects under whatever musical time a stream reports: a tempo of 0,
// tiny, huge, negative or not finite and song positions far away or not finite never make their
// output unclean.
#include "engine/effects/modulation/Flanger.h"
#include "engine/effects/modulation/Phaser.h"
#include "engine/effects/modulation/TempoLock.h"
#include "engine/effects/modulation/VintageTremolo.h"

#include "tests/engine/effects/EffectHarness.h"

#include <gtest/gtest.h>

#include <limits>

using fxtest::Created;
using fxtest::Stereo;
using fxtest::StreamAt;

TEST(TempoLock, AnyMusicalTimeKeepsTheSyncedEffectsClean) {
    struct Case {
        const char* type;
        int sync, rate;
    } cases[] = {{"Phaser", Orb::Zx::Phaser::kSync, Orb::Zx::Phaser::kRate},
                 {"Flanger", Orb::Zx::Flanger::kSync, Orb::Zx::Flanger::kRate},
                 {"VintageTremolo", Orb::Zx::VintageTremolo::kSync, Orb::Zx::VintageTremolo::kRate}};
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (const Case& c : cases) {
        for (double bps : {0.0, 1e-300, 1e3, -1.0, nan, inf}) {
            StreamAt info(44100.0f, 256);
            Created m(c.type, &info);
            m->setParameter(c.sync, 1.0f);
            m->setParameter(c.rate, 1.0f);
            info.setBeatsPerSample(&bps);
            for (double position : {0.0, -3.5, 1e15, -inf, nan}) {
                info.setSongPosition(position);
                Stereo s = Stereo(4096).noise(1, 0.5f);
                s.run(*m, 256);
                ASSERT_TRUE(s.clean()) << c.type << " " << bps << " " << position;
            }
        }
    }
}

// At the slowest synced rate ("8/4") the lock steers the LFO backwards when the song position
// jumps to a phase a little more than half a cycle ahead while the LFO is in its negative half:
// the phase wraps and stays within -1..1. Each position is held (a stopped transport) for 2 s,
// first where the phase is -0.8, then where it is 0.6 (reached backwards, through -1).
TEST(TempoLock, SteeredPhaseStaysInRange) {
    StreamAt info(44100.0f, 64);
    info.setTempo(120.0);
    Created phaser("Phaser", &info), flanger("Flanger", &info);
    phaser->setParameter(Orb::Zx::Phaser::kSync, 1.0f);
    phaser->setParameter(Orb::Zx::Phaser::kRate, 0.0f);
    flanger->setParameter(Orb::Zx::Flanger::kSync, 1.0f);
    flanger->setParameter(Orb::Zx::Flanger::kRate, 0.0f);
    const auto& p = static_cast<Orb::Zx::Phaser&>(*phaser).core();
    const auto& f = static_cast<Orb::Zx::Flanger&>(*flanger).core();
    for (auto [m, positions] : {std::pair{phaser.module.get(), std::pair{0.8, 6.4}},
                                std::pair{flanger.module.get(), std::pair{4.8, 2.4}}}) {
        for (double position : {positions.first, positions.second}) {
            info.setSongPosition(position);
            for (int b = 0; b < 2 * 44100 / 64; ++b) {
                Stereo s(64);
                s.run(*m, 64);
                const double phase = m == phaser.module.get() ? p.phase() : f.phase();
                ASSERT_TRUE(phase >= -1.0 && phase <= 1.0) << position << " " << phase;
            }
        }
    }
}

TEST(TempoLock, LockedPhaseLiesWithinOneOfTheCurrentPhase) {
    struct Case {
        double beats, doubledCycles, start, current, expected;
    } cases[] = {
        {0.0, 2.0, 1.0, 0.0, 0.0},     // beat 0 with the flanger's start: the middle of the cycle
        {0.25, 2.0, 1.0, 0.0, 0.5},    // a quarter beat later
        {0.25, 2.0, 1.0, -0.9, -1.5},  // the same phase, moved to lie within 1 of the current
        {-0.25, 2.0, 1.0, 0.0, -0.5},  // before the song's start
    };
    for (const Case& c : cases)
        EXPECT_NEAR(Orb::Zx::lockedPhase(c.beats, c.doubledCycles, c.start, c.current), c.expected, 1e-12) << c.beats;
    EXPECT_EQ(Orb::Zx::wrapUnit(std::numeric_limits<double>::quiet_NaN()), 0.0);
    EXPECT_EQ(Orb::Zx::wrapUnit(-1e-300), 0.0);
}
