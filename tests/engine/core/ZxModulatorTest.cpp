// Modulators (rates, shapes, triggering, delay and fade, shape data) and the modulation rows and
// matrix (every row function as a table of inputs and results).
#include "engine/core/ZxModulator.h"

#include "platform/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace Orb::Zx;
using MP = ModulatorParams;

namespace {
// 3200 Hz / 32 = 100 ticks per second: at 1 Hz the phase moves 0.01 per tick.
void prepareSlow(MP& p) {
    p.prepare(3200.0f, 32);
}

// The value lies outside the range of a signed byte, so it cannot collide with a count that a test
// really wants in the header, such as 1 or -3.
constexpr int kCountOfPoints = 1000; // the header's count is the number of points given

// Builds the binary form of a shape: an 8-byte header, then 8 bytes for each point, position
// before value. Header bytes not set here stay 0. Nothing is validated, so the tests can also
// build headers that contradict the payload.
std::vector<uint8_t> shapeBytes(std::vector<MP::Point> pts, int loop, int release, int count = kCountOfPoints,
                                uint8_t format = 1, uint8_t encoding = 0) {
    std::vector<uint8_t> b(8 + 8 * pts.size());
    b[0] = format;
    b[1] = encoding;
    // The cast through int8_t keeps negative numbers as two's complement, so -3 is stored as 0xFD
    // and reads back as -3 from a signed byte.
    b[3] = uint8_t(int8_t(count == kCountOfPoints ? int(pts.size()) : count));
    b[4] = uint8_t(int8_t(loop));
    b[5] = uint8_t(int8_t(release));
    for (size_t i = 0; i < pts.size(); ++i) {
        uint32_t raw[2];
        std::memcpy(&raw[0], &pts[i].position, 4);
        std::memcpy(&raw[1], &pts[i].value, 4);
        // The swap works on the raw 32-bit patterns. Holding swapped bytes in a float could alter
        // them, since some patterns are NaNs.
        if (encoding)
            for (auto& r : raw)
                r = __builtin_bswap32(r);
        std::memcpy(b.data() + 8 + 8 * i, raw, 8);
    }
    return b;
}

// Recognises the default triangle by its count, its peak of 1 at 0.25, its trough of -1, its
// release point and its loop start. The values at the two ends are not looked at.
bool isDefaultShape(const MP& p) {
    return p.header.pointCount == 4 && p.points[1].position == 0.25f && p.points[1].value == 1.0f &&
           p.points[2].value == -1.0f && p.header.releasePoint == 3 && p.header.loopStart == 0;
}
} // namespace

TEST(ModulatorParams, RateDelayAndFadeCurves) {
    struct Case {
        float x;
        double hz, seconds;
    };
    // Both curves are linear up to 0.5 and gain a cubic part above it. With d = x - 0.5 the rate
    // is 1 + 1.98 d + 144.08 d^3, which at x = 1 gives 1 + 0.99 + 18.01 = 20 Hz. The delay is 1 +
    // 2 d + 64 d^3, which gives 1 + 1 + 8 = 10 seconds.
    for (const Case& c :
         {Case{0.0f, 0.01, 0.0}, Case{0.25f, 0.505, 0.5}, Case{0.5f, 1.0, 1.0},
          Case{0.75f, 1.0 + 0.495 + 144.08 / 64.0, 1.0 + 0.5 + 1.0}, Case{1.0f, 20.0, 10.0}}) {
        EXPECT_NEAR(MP::rateHz(c.x), c.hz, 1e-6) << c.x;
        EXPECT_NEAR(MP::delaySeconds(c.x), c.seconds, 1e-6) << c.x;
    }
    MP p;
    p.prepare(44100.0f);
    p.setParameter(MP::Rate, 1.0f);
    // No tick length was passed to prepare, so this also pins its default of 32 samples.
    EXPECT_NEAR(p.incrementPerTick, 20.0 * 32.0 / 44100.0, 1e-9);
    EXPECT_NEAR(p.incrementPerSample, 20.0 / 44100.0, 1e-9);
    // Synced: list index trunc(15 x + 0.5), cycles per beat x tempo / 60.
    struct SyncCase {
        float x;
        double cyclesPerBeat;
    };
    p.setParameter(MP::Sync, 1.0f);
    p.setTempo(90.0);
    // The rounding makes neighbouring knob positions share an entry: 0.3 gives trunc(4.5 + 0.5) =
    // 5, the same entry as 5/15, so both expect 0.375.
    for (const SyncCase& c : {SyncCase{0.0f, 0.125}, SyncCase{9.0f / 15.0f, 1.0}, SyncCase{1.0f, 4.0},
                              SyncCase{5.0f / 15.0f, 0.375}, SyncCase{0.3f, 0.375}}) {
        p.setParameter(MP::Rate, c.x);
        EXPECT_DOUBLE_EQ(p.cyclesPerBeat, c.cyclesPerBeat) << c.x;
        // The factor 1.5 is the tempo in beats per second, 90 / 60.
        EXPECT_NEAR(p.incrementPerTick, c.cyclesPerBeat * 1.5 * 32.0 / 44100.0, 1e-9) << c.x;
    }
    p.setParameter(MP::Delay, 0.5f);
    // A setting of 0.5 means one second, which is 44100 / 32 = 1378.125 ticks.
    EXPECT_NEAR(p.delayTicks, 44100.0f / 32.0f, 1e-2);
    p.setParameter(MP::Fade, 0.0f);
    // With no fade the gain covers its whole range in a single tick, so a zero time never leads to
    // a division by zero.
    EXPECT_EQ(p.fadeIncrement, 1.0f);
    p.setParameter(MP::RandomRate, 1.0f);
    EXPECT_NEAR(p.randomRateRange, 1.1513f, 1e-6);
    p.setParameter(MP::Trig, 0.5f);
    EXPECT_EQ(p.trigMode, MP::TrigFirst);
}

TEST(ZxModulator, DefaultShapeInRampAndStepMode) {
    // The ramp column follows the triangle. At tick 10 the phase 0.1 lies in the rise from 0 to 1
    // over 0.25, so 0.1 / 0.25 = 0.4. At tick 110 the phase has wrapped to 0.1 and the same value
    // returns. In step mode both neighbours of a breakpoint are accepted, because 25 additions of
    // 0.01 may end just below 0.25.
    struct Case {
        int tick;                  // 0.01 of phase per tick
        float ramp, step, stepAlt; // at a breakpoint the float phase may sit a hair before it
    };
    const Case cases[] = {{0, 0.0f, 0.0f, 0.0f},     {10, 0.4f, 0.0f, 0.0f},  {25, 1.0f, 1.0f, 0.0f},
                          {50, 0.0f, 1.0f, 1.0f},    {60, -0.4f, 1.0f, 1.0f}, {75, -1.0f, -1.0f, 1.0f},
                          {90, -0.4f, -1.0f, -1.0f}, {110, 0.4f, 0.0f, 0.0f}, {125, 1.0f, 1.0f, 0.0f},
                          {130, 0.8f, 1.0f, 1.0f}};
    for (bool stepMode : {false, true}) {
        MP p;
        prepareSlow(p);
        p.setParameter(MP::Mode, stepMode ? 1.0f : 0.0f);
        p.setParameter(MP::Trig, 1.0f); // retrigger: phase 0
        ZxModulator m;
        float out = m.start(&p, false);
        int t = 0;
        for (const Case& c : cases) {
            // One modulator runs through the whole table, so the cases must stand in ascending
            // order of ticks. The case at tick 0 checks the value that start itself returns.
            while (t < c.tick) {
                out = m.stepTick();
                ++t;
            }
            if (stepMode)
                EXPECT_TRUE(std::abs(out - c.step) < 1e-4 || std::abs(out - c.stepAlt) < 1e-4)
                    << "step tick " << c.tick << " " << out;
            else
                EXPECT_NEAR(out, c.ramp, 1e-4) << "ramp tick " << c.tick;
        }
    }
}

TEST(ZxModulator, TriggerModesChooseTheStartPhase) {
    MP p;
    prepareSlow(p);
    p.setParameter(MP::Trig, 0.5f); // 1st
    p.freePhase = 0.3;              // ramp 0.25 -> 0.75 from 1 to -1: 0.8 at 0.3
    ZxModulator m;
    // The second argument of start tells a legato note from a detached one, and in this mode it
    // decides whether the shared phase is kept or reset.
    EXPECT_NEAR(m.start(&p, true), 0.8f, 1e-5); // a legato note continues the free phase
    EXPECT_EQ(p.freePhase, 0.3);
    EXPECT_NEAR(m.start(&p, false), 0.0f, 1e-6); // a detached note restarts it
    EXPECT_EQ(p.freePhase, 0.0);

    p.setParameter(MP::Trig, 0.0f); // free running: the free phase, or the synced phase
    p.freePhase = 0.3;
    EXPECT_NEAR(m.start(&p, false), 0.8f, 1e-5);
    p.setParameter(MP::Sync, 1.0f);
    p.setParameter(MP::Rate, 9.0f / 15.0f); // one cycle per beat
    // The third argument is subtracted from the beat position: 8.25 - 1 = 7.25 beats. At one cycle
    // per beat only the fraction 0.25 remains, which is the peak of the default triangle, hence
    // the output of 1 below.
    p.advanceBlock(0, 8.25, 1.0);           // 7.25 beats: phase 0.25
    EXPECT_NEAR(p.syncPhase, 0.25, 1e-9);
    EXPECT_NEAR(m.start(&p, false), 1.0f, 1e-5);

    // The free phase advances by the previous block.
    MP q;
    prepareSlow(q); // 1 Hz at 3200 Hz
    // The first call has no earlier block to account for, so the phase stays at 0. The second adds
    // the 800 samples of the first: 800 / 3200 s at 1 Hz is a quarter cycle.
    q.advanceBlock(800, 0.0, 0.0);
    EXPECT_EQ(q.freePhase, 0.0);
    q.advanceBlock(800, 0.0, 0.0);
    EXPECT_NEAR(q.freePhase, 0.25, 1e-6);
    // Four more quarters bring the sum to 1.25, which must come back as 0.25.
    for (int i = 0; i < 4; ++i)
        q.advanceBlock(800, 0.0, 0.0);
    EXPECT_NEAR(q.freePhase, 0.25, 1e-6); // wraps modulo 1
}

TEST(ZxModulator, DelayThenFadeIn) {
    MP p;
    p.prepare(44100.0f);
    p.setParameter(MP::Trig, 1.0f);
    p.setParameter(MP::Rate, 0.0f); // slow, so the shape barely moves
    p.setParameter(MP::Mode, 1.0f); // step mode: holds point 0's value... use a constant shape
    // Both points have the value 1, so whatever differs from 1 in the output comes from the delay
    // or the fade and not from the shape.
    const auto flat = shapeBytes({{0.0f, 1.0f}, {1.0f, 1.0f}}, 0, 1);
    ASSERT_TRUE(p.setShapeData(flat.data(), int32_t(flat.size())));
    p.setParameter(MP::Delay, 0.25f); // 0.5 s
    p.setParameter(MP::Fade, 0.0f);   // no fade
    ZxModulator m;
    EXPECT_EQ(m.start(&p, false), 0.0f);
    // Half a second is 689.06 ticks, so the first 689 ticks still lie inside the delay.
    for (int t = 1; t <= 689; ++t)
        ASSERT_EQ(m.stepTick(), 0.0f) << t;
    // Tick 690 is the first to cross the end of the delay. Only a positive value is asked of it;
    // the full level must be there one tick later.
    EXPECT_GT(m.stepTick(), 0.0f);
    EXPECT_EQ(m.stepTick(), 1.0f);

    // A one-second fade after no delay rises linearly.
    p.setParameter(MP::Delay, 0.0f);
    p.setParameter(MP::Fade, 0.5f);
    const float ticks = 44100.0f / 32.0f;
    EXPECT_EQ(m.start(&p, false), 0.0f);
    // Half of 1378.125 ticks, cut to 689, brings the gain to about 0.49995, well inside the
    // tolerance.
    for (int t = 0; t < int(ticks / 2.0f); ++t)
        m.stepTick();
    EXPECT_NEAR(m.output(), 0.5f, 2e-3);

    // Switched off, the modulator gives 0 from start onwards, even though the flat shape would
    // give 1.
    p.setParameter(MP::On, 0.0f);
    EXPECT_EQ(m.start(&p, false), 0.0f);
    for (int t = 0; t < 100; ++t)
        EXPECT_EQ(m.stepTick(), 0.0f);
}

TEST(ZxModulator, RandomDepthRateAndStartStayInRange) {
    // A fixed seed makes the draws below the same on every run.
    platform::srand(1234);
    MP p;
    prepareSlow(p);
    p.setParameter(MP::Trig, 1.0f);
    p.setParameter(MP::RandomDepth, 0.25f); // depth 1 - [0, 0.5]
    p.setParameter(MP::RandomRate, 1.0f);
    bool sawLow = false, sawHigh = false;
    for (int i = 0; i < 200; ++i) {
        ZxModulator m;
        m.start(&p, false);
        EXPECT_GE(m.depthFactor, 0.5f);
        EXPECT_LE(m.depthFactor, 1.0f);
        // The rate factor is the exponential of a number within +-1.1513, so it lies between about
        // 0.316 and 3.162, a range of ten to one around 1.
        EXPECT_GE(m.rateFactor, std::exp(-1.1513) - 1e-6);
        EXPECT_LE(m.rateFactor, std::exp(1.1513) + 1e-6);
        // The bounds alone would also accept a factor stuck at 1. These flags demand that the
        // draws reach well to both sides.
        sawLow |= m.rateFactor < 0.5;
        sawHigh |= m.rateFactor > 2.0;
    }
    EXPECT_TRUE(sawLow && sawHigh);

    // Random start in step mode snaps to the start steps.
    MP q;
    prepareSlow(q);
    q.setParameter(MP::Trig, 1.0f);
    q.setParameter(MP::Mode, 1.0f);
    q.setParameter(MP::RandomStart, 1.0f);
    auto bytes = shapeBytes({{0.0f, -1.0f}, {0.5f, 1.0f}, {1.0f, 0.0f}}, 0, 2);
    bytes[6] = 2; // two start steps: phase 0 or 0.5
    ASSERT_TRUE(q.setShapeData(bytes.data(), int32_t(bytes.size())));
    bool sawA = false, sawB = false;
    for (int i = 0; i < 100; ++i) {
        ZxModulator m;
        const float v = m.start(&q, false);
        // Step mode passes point values on unchanged, so exact comparison works. Phase 0 holds
        // point 0 at -1 and phase 0.5 holds point 1 at 1; the last point's 0 must not appear at
        // the start.
        ASSERT_TRUE(v == -1.0f || v == 1.0f) << v;
        (v < 0.0f ? sawA : sawB) = true;
    }
    EXPECT_TRUE(sawA && sawB);
}

TEST(ZxModulator, ShapeDataRoundTripAndByteOrder) {
    MP p;
    // Two points share position 0.2, which is a valid vertical jump: positions may repeat, they
    // just may not decrease.
    const std::vector<MP::Point> pts = {
        {0.0f, 0.5f}, {0.2f, -0.5f}, {0.2f, 1.0f}, {0.9f, 0.25f}, {1.0f, 0.0f}};
    for (uint8_t enc : {uint8_t(0), uint8_t(1)}) {
        const auto b = shapeBytes(pts, 1, 3, kCountOfPoints, 1, enc);
        ASSERT_TRUE(p.setShapeData(b.data(), int32_t(b.size())));
        EXPECT_EQ(p.header.pointCount, 5);
        EXPECT_EQ(p.header.loopStart, 1);
        EXPECT_EQ(p.header.releasePoint, 3);
        for (size_t i = 0; i < pts.size(); ++i) {
            EXPECT_EQ(p.points[i].position, pts[i].position);
            EXPECT_EQ(p.points[i].value, pts[i].value);
        }
        uint8_t out[8 + 8 * 30];
        // The return value is the number of bytes written: 8 for the header and 5 x 8 for the
        // points. The buffer has room for the maximum of 30 points.
        EXPECT_EQ(p.getShapeData(out), 48);
        // Byte-swapped input is checked through the decoded points above, so only the unswapped
        // form is compared byte for byte.
        if (enc == 0) {
            EXPECT_EQ(std::memcmp(out, b.data(), 48), 0);
        }
    }
    // A shorter shape leaves the points it dropped at position 1.
    const auto two = shapeBytes({{0.0f, 0.0f}, {1.0f, 1.0f}}, 5, 5);
    // Loop and release index 5 lie beyond the two points and are still accepted; unlike negative
    // ones they do not make the data invalid.
    ASSERT_TRUE(p.setShapeData(two.data(), int32_t(two.size())));
    // This slot held 0.9 from the previous shape, so the check shows that it was really
    // overwritten.
    EXPECT_EQ(p.points[3].position, 1.0f);
}

// Hostile shape data from patch files or data parameters falls back to the default triangle.
TEST(ZxModulator, InvalidShapeDataGivesTheDefaultShape) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<MP::Point> good = {{0.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, 0.0f}};
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // One missing byte is enough to leave the last point incomplete.
    auto truncated = shapeBytes(good, 0, 1);
    truncated.resize(truncated.size() - 1);
    std::vector<MP::Point> thirtyOne(31, MP::Point{1.0f, 0.0f});
    // Each case breaks one rule. 23 bytes are one fewer than the smallest shape needs, 8 + 2 x 8 =
    // 24. The one-point case carries payload for two, so that its count and not its length is at
    // fault, and 31 points are one above the maximum.
    const Case cases[] = {
        {"too short", std::vector<uint8_t>(23, 1)},
        {"other format", shapeBytes(good, 0, 1, kCountOfPoints, 2)},
        {"one point", shapeBytes({{0.0f, 0.0f}, {1.0f, 0.0f}}, 0, 1, 1)},
        {"31 points", shapeBytes(thirtyOne, 0, 1)},
        {"negative count", shapeBytes(good, 0, 1, -3)},
        {"count beyond the payload", shapeBytes(good, 0, 1, 4)},
        {"payload cut short", truncated},
        {"NaN position", shapeBytes({{0.0f, 0.0f}, {nan, 1.0f}, {1.0f, 0.0f}}, 0, 1)},
        {"NaN value", shapeBytes({{0.0f, 0.0f}, {0.5f, nan}, {1.0f, 0.0f}}, 0, 1)},
        {"decreasing", shapeBytes({{0.0f, 0.0f}, {0.6f, 1.0f}, {0.4f, 0.0f}}, 0, 1)},
        {"beyond 1", shapeBytes({{0.0f, 0.0f}, {0.5f, 1.0f}, {1.5f, 0.0f}}, 0, 1)},
        {"below 0", shapeBytes({{-0.1f, 0.0f}, {0.5f, 1.0f}, {1.0f, 0.0f}}, 0, 1)},
        {"negative loop", shapeBytes(good, -1, 1)},
        {"negative release", shapeBytes(good, 0, -2)},
    };
    for (const Case& c : cases) {
        MP p;
        // A valid flat shape is loaded first. Otherwise the default shape found after the failure
        // could simply be the one from construction.
        const auto ok = shapeBytes({{0.0f, 1.0f}, {1.0f, 1.0f}}, 0, 1);
        ASSERT_TRUE(p.setShapeData(ok.data(), int32_t(ok.size())));
        const int before = p.version.load();
        EXPECT_FALSE(p.setShapeData(c.bytes.data(), int32_t(c.bytes.size()))) << c.name;
        EXPECT_TRUE(isDefaultShape(p)) << c.name;
        // A rejected shape still replaces the points, so the version has to rise as it does for an
        // accepted one.
        EXPECT_GT(p.version.load(), before) << c.name;
    }
    MP p;
    // A null pointer is refused whatever size comes with it.
    EXPECT_FALSE(p.setShapeData(nullptr, 100));
    EXPECT_TRUE(isDefaultShape(p));
}

// Loops whose segments have no length, and loops far shorter than a tick, keep every tick's
// work bounded and the output finite.
TEST(ZxModulator, ZeroLengthLoopsCannotHang) {
    struct Case {
        const char* name;
        std::vector<MP::Point> pts;
        int loop;
    };
    // In the tiny loop the two positions are about 1.2e-7 apart, while a tick at 20 Hz moves the
    // phase by 20 x 32 / 44100 = 0.0145. Going round such a loop one pass at a time would take
    // over a hundred thousand passes per tick. The other loops have no length at all, so the phase
    // could never leave them by advancing.
    const Case cases[] = {
        {"all points at one position", {{0.5f, 0.0f}, {0.5f, 1.0f}, {0.5f, -1.0f}, {0.5f, 0.0f}}, 0},
        {"loop over a zero-length tail", {{0.0f, 0.0f}, {1.0f, 1.0f}, {1.0f, -1.0f}, {1.0f, 0.5f}}, 1},
        {"tiny loop", {{0.0f, 0.0f}, {0.5f, 1.0f}, {0.5000001f, -1.0f}}, 1},
        {"loop on the last point", {{0.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, -1.0f}}, 2},
    };
    for (const Case& c : cases) {
        MP p;
        p.prepare(44100.0f);
        p.setParameter(MP::Rate, 1.0f); // 20 Hz
        p.setParameter(MP::Trig, 1.0f);
        const auto b = shapeBytes(c.pts, c.loop, int(c.pts.size()) - 1);
        ASSERT_TRUE(p.setShapeData(b.data(), int32_t(b.size()))) << c.name;
        ZxModulator m;
        m.start(&p, false);
        // 20000 ticks are about 290 cycles, so each loop is entered and repeated many times.
        for (int t = 0; t < 20000; ++t) {
            const float v = m.stepTick();
            ASSERT_TRUE(std::isfinite(v) && std::abs(v) <= 1.0f) << c.name << " tick " << t;
            // The point indexes the shape's array, so it must stay inside the count even when
            // segments are skipped.
            ASSERT_GE(m.point, 0);
            ASSERT_LT(m.point, p.header.pointCount);
        }
    }
}

TEST(ZxModulator, ShapeEndAndReleasePoint) {
    MP p;
    prepareSlow(p); // 0.01 per tick
    p.setParameter(MP::Trig, 1.0f);
    // No repeat (loop at the count): the last value holds.
    const auto once = shapeBytes({{0.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, 0.5f}}, 3, 2);
    // Loop index 3 equals the point count and so names no point to return to, which is how a shape
    // says that it plays once.
    ASSERT_TRUE(p.setShapeData(once.data(), int32_t(once.size())));
    ZxModulator m;
    m.start(&p, false);
    // Three times the shape's length at 0.01 per tick, so the end is long past.
    for (int t = 0; t < 300; ++t)
        m.stepTick();
    EXPECT_NEAR(m.output(), 0.5f, 1e-5);

    // A release point before the last point: note-off jumps to the segment after it.
    const auto env =
        shapeBytes({{0.0f, 0.0f}, {0.2f, 1.0f}, {0.4f, 1.0f}, {0.6f, 0.2f}, {1.0f, -1.0f}}, 1, 2);
    ASSERT_TRUE(p.setShapeData(env.data(), int32_t(env.size())));
    m.start(&p, false);
    for (int t = 0; t < 5; ++t)
        m.stepTick();
    // At phase 0.05 the modulator is still in the first segment, so the release below has to skip
    // points 1 and 2.
    EXPECT_EQ(m.point, 0);
    m.release();
    EXPECT_EQ(m.point, 3);
    EXPECT_NEAR(m.output(), 0.2f, 1e-5); // the segment after the release point, from its start
    for (int t = 0; t < 10; ++t)
        m.stepTick();
    // Ten ticks move the phase by 0.1 in a segment that is 0.4 long and falls by 1.2, from 0.2 to
    // -1: 0.2 - 0.3 = -0.1.
    EXPECT_NEAR(m.output(), 0.2f - 0.1f * 1.2f / 0.4f, 1e-4);
}

// ---- modulation rows ----------------------------------------------------------------------

namespace {
struct RowCase {
    const char* name;
    // The low part selects the function. Adding 256 or 512 makes a shaping function multiply the
    // destination instead of adding to it, for a unipolar or a bipolar source.
    int32_t code;
    float amount, d; // amount normalised, depth coefficient
    bool withModifier;
    float s, m, destBefore, destAfter;
};

// Plain rows add s x d: 0.5 x 0.8 = 0.4. A modifier of 0.7 scales that to 0.28 at amount 1 and to
// 0.4 x (1 - 0.7) = 0.12 at amount 0. Amp rows multiply by 1 - d (1 - s) for a positive depth, and
// by 1 - |d| s for a negative unipolar one: 1 - 0.5 x 0.3 = 0.85. Offset and clip read the amount
// as 2a - 1, so 0.75 means 0.5 and the offset row gives (0.2 + 0.5) x 0.8 = 0.56.
const RowCase kRowCases[] = {
    {"plain", 0, 0.5f, 0.8f, false, 0.5f, 0.0f, 0.0f, 0.4f},
    {"plain adds", 0, 0.5f, 0.8f, false, 0.5f, 0.0f, 1.0f, 1.4f},
    {"plain, modifier at 0.5 has no influence", 0, 0.5f, 0.8f, true, 0.5f, 0.7f, 0.0f, 0.4f},
    {"plain, modifier at 1 scales fully", 0, 1.0f, 0.8f, true, 0.5f, 0.7f, 0.0f, 0.28f},
    {"plain, modifier at 0 inverts", 0, 0.0f, 0.8f, true, 0.5f, 0.7f, 0.0f, 0.12f},
    {"amp unipolar depth 1", 2, 0.5f, 1.0f, false, 0.3f, 0.0f, 1.0f, 0.3f},
    {"amp unipolar negative depth", 2, 0.5f, -0.5f, false, 0.3f, 0.0f, 1.0f, 0.85f},
    {"amp bipolar trough", 1, 0.5f, 0.5f, false, -1.0f, 0.0f, 1.0f, 0.0f},
    {"amp bipolar crest", 1, 0.5f, 0.5f, false, 1.0f, 0.0f, 0.5f, 0.5f},
    {"amp with modifier", 2, 1.0f, 1.0f, true, 0.5f, 0.5f, 1.0f, 0.75f},
    {"route form 1", 3, 0.5f, 1.0f, true, -1.0f, 0.3f, 2.0f, 0.0f},
    {"route form 1 crest", 3, 0.5f, 1.0f, true, 1.0f, 0.3f, 2.0f, 2.0f},
    {"route form 2", 4, 0.5f, 1.0f, true, 0.5f, 0.0f, 1.0f, 0.25f},
    {"switch on", 33, 0.75f, 0.8f, false, 0.6f, 0.0f, 0.0f, 0.8f},
    {"switch off", 33, 0.75f, 0.8f, false, 0.4f, 0.0f, 0.0f, 0.0f},
    {"offset", 34, 0.75f, 0.8f, false, 0.2f, 0.0f, 0.0f, 0.56f},
    {"scale x10", 35, 1.0f, 0.8f, false, 0.05f, 0.0f, 0.0f, 0.4f},
    {"clip +", 36, 0.75f, 0.8f, false, 0.9f, 0.0f, 0.0f, 0.4f},
    {"clip -", 37, 0.25f, 0.8f, false, -0.9f, 0.0f, 0.0f, -0.4f},
    {"drive", 38, 1.0f, 0.8f, false, 0.5f, 0.0f, 0.0f, 0.8f},
    {"wrap inside", 39, 0.0f, 0.8f, false, 0.5f, 0.0f, 0.0f, 0.4f},
    {"wrap folds back", 39, 0.0f, 0.8f, false, 1.5f, 0.0f, 0.0f, 0.4f},
    {"x-fade 1/2 centre", 40, 0.0f, 0.8f, false, 0.0f, 0.0f, 0.0f, 0.8f},
    {"x-fade 1/2 outside", 40, 0.0f, 0.8f, false, 1.01f, 0.0f, 0.0f, 0.0f},
    {"x-fade 1/2 half-way", 40, 0.0f, 0.8f, false, 0.5f, 0.0f, 0.0f,
     (1.0f - 0.309f - 0.309f * 0.309f) * 0.8f},
    {"x-fade 6/6 centre", 40, 1.0f, 0.8f, false, 1.0f, 0.0f, 0.0f, 0.8f},
    {"x-fade 6/6 neighbour", 40, 1.0f, 0.8f, false, 0.79f, 0.0f, 0.0f, 0.0f},
    {"curve below", 41, 0.0f, 0.8f, false, 0.5f, 0.0f, 0.0f, 0.1f},
    {"curve above", 41, 1.0f, 0.8f, false, 0.5f, 0.0f, 0.0f, 0.7f},
    {"exp", 42, 1.0f, 0.8f, false, 1.0f, 0.0f, 0.0f, 7.2f},
    {"quantize two levels up", 43, 0.0f, 0.8f, false, 0.3f, 0.0f, 0.0f, 0.8f},
    {"quantize two levels down", 43, 0.0f, 0.8f, false, -0.3f, 0.0f, 0.0f, -0.8f},
    {"quantize 32 levels", 43, 1.0f, 0.8f, false, 0.3f, 0.0f, 0.0f, 4.5f * 1.6f / 31.0f},
    {"offset, multiply unipolar", 256 + 34, 0.5f, 0.5f, false, 0.4f, 0.0f, 1.0f, 0.7f},
    {"offset, multiply unipolar negative", 256 + 34, 0.5f, -0.5f, false, 0.4f, 0.0f, 1.0f, 0.8f},
    {"offset, multiply bipolar negative", 512 + 34, 0.5f, -0.5f, false, 0.4f, 0.0f, 1.0f, 0.3f},
    {"exp, multiply", 256 + 42, 1.0f, 0.5f, false, 1.0f, 0.0f, 1.0f, 5.5f},
    {"wrap, multiply at 1 leaves it", 256 + 39, 0.0f, 0.5f, false, 1.0f, 0.0f, 0.7f, 0.7f},
    {"wrap, multiply below 1", 256 + 39, 0.0f, 0.5f, false, 2.0f, 0.0f, 0.7f, 0.35f},
    {"multiply never goes negative", 256 + 34, 0.5f, -1.0f, false, 2.0f, 0.0f, 1.0f, 0.0f},
};
} // namespace

TEST(ZxModRow, FunctionsAsATable) {
    for (const RowCase& c : kRowCases) {
        // The row keeps pointers to its source, modifier and destination, so these locals must
        // outlive it and are declared first.
        float s = c.s, m = c.m, dest = c.destBefore;
        ZxModRow row;
        // A null modifier means that there is none, which differs from a modifier whose value is
        // 0.
        row.setup(&s, c.withModifier ? &m : nullptr, c.amount, &dest, c.d, c.code);
        row.run();
        EXPECT_NEAR(dest, c.destAfter, 1e-5) << c.name;
    }
}

TEST(ZxModRow, TimeBasedFunctionsFollowTheirTimes) {
    ZxModRow::setTimeBase(100.0f);                            // ln(100 / 100) = 0: T(a) = e^(-9.21034 a)
    // Four steps of 0.26 make 1.04 and clearly pass 1, while four steps of 0.25 would leave the
    // moment to rounding.
    const float aQuarter = std::log(1.0f / 0.26f) / 9.21034f; // T = 0.26: a sample every 4 ticks
    const float aTenth = 0.25f;                               // T = 0.1

    { // S&H samples every 1 / T ticks, starting with the first.
        float s = 0.0f, dest = 0.0f;
        ZxModRow row;
        row.setup(&s, nullptr, aQuarter, &dest, 1.0f, ZxModRow::SampleHold);
        std::vector<float> out;
        for (int t = 0; t < 9; ++t) {
            s = float(t + 1);
            // A row adds to its destination, so it is cleared before each run to read this tick's
            // contribution alone.
            dest = 0.0f;
            row.run();
            out.push_back(dest);
        }
        EXPECT_EQ(out, (std::vector<float>{1, 1, 1, 1, 5, 5, 5, 5, 9}));
    }
    { // Fade in and out over 1 / T ticks, squared.
        for (int fn : {int(ZxModRow::FadeIn), int(ZxModRow::FadeOut)}) {
            float s = 1.0f, dest = 0.0f;
            ZxModRow row;
            row.setup(&s, nullptr, aTenth, &dest, 1.0f, fn);
            // Five steps of 0.1 reach the middle. Rising or falling, the position is then 0.5 and
            // its square 0.25, so both directions share one expected value.
            for (int t = 0; t < 5; ++t) {
                dest = 0.0f;
                row.run();
            }
            EXPECT_NEAR(dest, 0.25f, 1e-5) << fn;
            // Fifteen ticks in all go beyond the ten of the fade, which shows that the position
            // stops at its end instead of running past it.
            for (int t = 0; t < 10; ++t) {
                dest = 0.0f;
                row.run();
            }
            EXPECT_NEAR(dest, fn == ZxModRow::FadeIn ? 1.0f : 0.0f, 1e-6) << fn;
        }
    }
    { // Lag: at most T per tick; Smooth: a one-pole of coefficient T; Peak Hold: up at once,
        // down by 2T of the distance.
        struct Case {
            int fn;
            float afterOne, afterTwo;
        };
        for (const Case& c : {Case{ZxModRow::Lag, 0.1f, 0.2f}, Case{ZxModRow::Smooth, 0.1f, 0.19f}}) {
            float s = 0.0f, dest = 0.0f;
            ZxModRow row;
            row.setup(&s, nullptr, aTenth, &dest, 1.0f, c.fn);
            // The source jumps only after setup, so the first run meets the whole step from 0 to
            // 1. Lag then moves by 0.1 each tick, while Smooth covers a tenth of what is left:
            // 0.1, then 0.1 + 0.1 x 0.9 = 0.19.
            s = 1.0f;
            row.run();
            EXPECT_NEAR(dest, c.afterOne, 1e-5) << c.fn;
            dest = 0.0f;
            row.run();
            EXPECT_NEAR(dest, c.afterTwo, 1e-5) << c.fn;
        }
        float s = 0.0f, dest = 0.0f;
        ZxModRow row;
        row.setup(&s, nullptr, aTenth, &dest, 1.0f, ZxModRow::PeakHold);
        s = 1.0f;
        row.run();
        EXPECT_EQ(dest, 1.0f);
        s = 0.0f;
        dest = 0.0f;
        row.run();
        // One tick of decay takes 2 x 0.1 of the distance from 1 to 0, leaving 0.8.
        EXPECT_NEAR(dest, 0.8f, 1e-6);
    }
    { // Drift wanders within [-1, 1] at most T per tick.
        platform::srand(5);
        float s = 1.0f, dest = 0.0f, last = 0.0f;
        ZxModRow row;
        row.setup(&s, nullptr, aTenth, &dest, 1.0f, ZxModRow::Drift);
        for (int t = 0; t < 1000; ++t) {
            dest = 0.0f;
            row.run();
            ASSERT_LE(std::abs(dest), 1.0f);
            // With a depth of 1 and a cleared destination, the difference between two outputs is
            // exactly the step the drift took.
            ASSERT_LE(std::abs(dest - last), 0.1f + 1e-6f);
            last = dest;
        }
    }
    { // An amount above 0.99 is an infinite time: S&H keeps its first sample, fade in stays 0.
        float s = 3.0f, dest = 0.0f;
        ZxModRow row;
        row.setup(&s, nullptr, 1.0f, &dest, 1.0f, ZxModRow::SampleHold);
        row.run();
        s = 7.0f;
        // The new source value must not get through in a hundred ticks, because with an infinite
        // time the next sample never falls due.
        for (int t = 0; t < 100; ++t) {
            dest = 0.0f;
            row.run();
        }
        EXPECT_EQ(dest, 3.0f);
    }
    { // Rebuilt with the same function the state stays; another function starts afresh.
        float s = 1.0f, dest = 0.0f;
        ZxModRow row;
        row.setup(&s, nullptr, aTenth, &dest, 1.0f, ZxModRow::FadeIn);
        for (int t = 0; t < 5; ++t)
            row.run();
        row.setup(&s, nullptr, aTenth, &dest, 1.0f, ZxModRow::FadeIn);
        // Five ticks of 0.1 had brought the state to 0.5, and setting the row up again must not
        // lose them; otherwise editing a row would restart its fade.
        EXPECT_NEAR(row.state, 0.5f, 1e-6);
        row.setup(&s, nullptr, aTenth, &dest, 1.0f, ZxModRow::FadeOut);
        // Fade out counts down, so its fresh state is 1 and not 0.
        EXPECT_EQ(row.state, 1.0f);
    }
    // The time base is static and shared by all rows, so it is set back for whatever runs after
    // this test.
    ZxModRow::setTimeBase(44100.0f / 32.0f);
}

TEST(ZxModMatrix, FieldsDepthCoefficientsAndFunctionCodes) {
    struct DepthCase {
        int32_t dest;
        float x, coefficient;
    };
    // The normalised depth is centred on 0.5: b = 2x - 1. Amp uses b as it is, while pitch and the
    // LFO rate scale it by ln 2 and ln 10. Cutoff bends it: at 0.75, b is 0.5 and b^4 is 0.0625,
    // which gives the sum written in that case.
    for (const DepthCase& c :
         {DepthCase{ZxModMatrix::DestPitch, 1.0f, 0.6931472f},
          DepthCase{ZxModMatrix::DestPitch, 0.0f, -0.6931472f},
          DepthCase{ZxModMatrix::DestCutoff, 1.0f, 7.6009f},
          DepthCase{ZxModMatrix::DestCutoff, 0.0f, -7.6009f},
          DepthCase{ZxModMatrix::DestCutoff, 0.75f, (0.5f + 0.0625f) * 3.80045f},
          DepthCase{ZxModMatrix::DestLfo3Rate, 1.0f, 2.302585f},
          DepthCase{ZxModMatrix::DestAmp, 0.25f, -0.5f}, DepthCase{ZxModMatrix::DestPan, 0.5f, 0.0f}})
        EXPECT_NEAR(ZxModMatrix::depthCoefficient(c.dest, c.x), c.coefficient, 1e-4) << c.dest << " " << c.x;

    struct CodeCase {
        int32_t source, modifier, dest, code;
    };
    // The modifier field has two uses: 1 and 26 name a second source, 35 and 45 a shaping
    // function. A shaping function gives its own number as the code, and on the amp destination it
    // also gets the 256 or 512 that makes it multiply.
    for (const CodeCase& c :
         {CodeCase{10, 0, ZxModMatrix::DestCutoff, 0}, // plain
          CodeCase{1, 45, ZxModMatrix::DestPitch, 45}, // shaping
          CodeCase{10, 0, ZxModMatrix::DestAmp, 2},    // unipolar amp
          CodeCase{1, 0, ZxModMatrix::DestAmp, 1},     // bipolar amp
          CodeCase{7, 0, ZxModMatrix::DestAmp, 0},     // centred: adds
          CodeCase{7, 1, ZxModMatrix::DestAmp, 1},     // centred | bipolar
          CodeCase{10, 26, ZxModMatrix::DestAmp, 2},   // unipolar x unipolar
          CodeCase{10, 35, ZxModMatrix::DestAmp, 256 + 35}, CodeCase{32, 35, ZxModMatrix::DestAmp, 512 + 35}})
        EXPECT_EQ(ZxModMatrix::functionCode(c.source, c.modifier, c.dest), c.code)
            << c.source << " " << c.modifier << " " << c.dest;

    ZxModMatrix mx;
    EXPECT_FALSE(mx.setRowField(80, 0.0f, 0));
    EXPECT_FALSE(mx.setRowField(-1, 0.0f, 0));
    // A field index is row x 5 + field, so 4 is the depth of row 0 and 3 its destination.
    EXPECT_TRUE(mx.setRowField(4, 1.0f, 0));                      // row 0 depth first
    EXPECT_TRUE(mx.setRowField(3, 0.0f, ZxModMatrix::DestPitch)); // then the destination
    // The coefficient depends on the destination, so choosing one has to recompute it from the
    // stored depth. Otherwise the result would depend on the order in which a patch sets its
    // fields.
    EXPECT_NEAR(mx.rows[0].depthCoefficient, 0.6931472f, 1e-5);   // depth re-applied
    EXPECT_EQ(mx.activeRows, 1);
    mx.setRowField(5 * 6 + 3, 0.0f, ZxModMatrix::DestPan);
    // The number is the last active row plus one and not a count of active rows: rows 0 and 6 are
    // in use, so it is 7 and the empty rows between them are included.
    EXPECT_EQ(mx.activeRows, 7);
    mx.setRowField(5 * 6 + 3, 0.0f, 0);
    EXPECT_EQ(mx.activeRows, 1); // trailing inactive rows drop off
    mx.setRowField(3, 0.0f, 0);
    EXPECT_EQ(mx.activeRows, 0);
    const int v = mx.version.load();
    mx.setRowField(0, 0.0f, 99); // out of range list index is clamped
    EXPECT_EQ(mx.rows[0].source, 32);
    // A clamped value is still a change and raises the version by exactly one.
    EXPECT_EQ(mx.version.load(), v + 1);
}

TEST(ModMatrixRow, TimeAmountTypeShowsInfinityAtTheTop) {
    const ModMatrixRow::kxParameterTypeExpInf type;
    struct Case {
        float x;
        const char* text;
        const char* unit;
    };
    // The time grows exponentially as 10 ms x e^(9.21034 x), so the middle setting is 10 ms x 100
    // = 1 s. At 0.99 the text already reads as infinite, and the unit is then empty.
    for (const Case& c :
         {Case{0.0f, "10.0", "ms"}, Case{0.5f, "1.00", "s"}, Case{0.99f, "inf", ""}, Case{1.0f, "inf", ""}}) {
        char text[kxParameterTextSize], unit[kxParameterTextSize];
        type.toText(text, sizeof text, c.x);
        type.getUnit(unit, sizeof unit, c.x);
        EXPECT_STREQ(text, c.text) << c.x;
        EXPECT_STREQ(unit, c.unit) << c.x;
    }
}
