/*
 * Turns normalised modulator settings and a breakpoint shape into a control-rate signal, and
 * combines such signals into destinations through matrix rows. ModulatorParams derives phase
 * increments and shared phases from the settings, tempo and control rate, and raises its version
 * on a change. A ZxModulator keeps a pointer to those parameters: start must come first, stepTick
 * then walks the shape segment by segment, and refresh picks up a changed version. On the matrix
 * side, setRowField reduces a row to a function code and a depth coefficient. ZxModRow::setup
 * decodes such a code into a few constants, so that run has little to compute on each tick.
 */
#include "engine/core/ZxModulator.h"

#include "framework/CLocale.h"
#include "platform/Random.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Orb::Zx {

namespace {
// 0.01 .. 20 Hz with 1 Hz at the centre: 1 + 1.98 y below it, 1 + 1.98 y + 144.08 y^3 above.
constexpr double kRateLinear = 1.98, kRateCubic = 144.08;
// 0 .. 10 s with 1 s at the centre.
constexpr double kDelayLinear = 2.0, kDelayCubic = 64.0;
// Random rate spreads up to e^+-1.1513 (about x/÷ 3.16).
constexpr float kRandomRateRange = 1.1513f;
// A walk through the shape visits at most this many points per tick; a shape whose loop has no
// length (or whose loop is far shorter than one tick's phase) then holds instead of spinning.
constexpr int kMaxSegmentWalk = 2 * ModulatorParams::kMaxPoints + 4;

// Synced rates in ascending order, so a higher rate setting never runs slower. The first entry,
// 0.125, is one cycle in eight beats.
const double kCyclesPerBeat[ModulatorParams::kRateSteps] = {0.125, 1.0 / 6.0, 0.2,  0.25, 1.0 / 3.0, 0.375,
                                                            0.5,   2.0 / 3.0, 0.75, 1.0,  4.0 / 3.0, 1.5,
                                                            2.0,   8.0 / 3.0, 3.0,  4.0};

float randomUnit() {
    return float(platform::rand()) / float(platform::kRandMax);
}

// Reverses the four bytes: 0x11223344 becomes 0x44332211.
uint32_t swap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}
} // namespace

// ---- display type -------------------------------------------------------------------------

namespace {
constexpr float kInfiniteAmount = 0.99f; // amounts at or above it are an infinite time
}

ModMatrixRow::kxParameterTypeExpInf::kxParameterTypeExpInf()
    : kxParameterTypeExp(nullptr, "s", 0.01f, 100.0f) {}

void ModMatrixRow::kxParameterTypeExpInf::toText(char* out, int size, float x) const {
    if (x >= kInfiniteAmount)
        orb::formatC(out, size, "inf");
    else
        kxParameterTypeExp::toText(out, size, x);
}

// The word "inf" stands without a unit, so the threshold here has to match the one in toText.
void ModMatrixRow::kxParameterTypeExpInf::getUnit(char* out, int size, float x) const {
    if (x >= kInfiniteAmount)
        orb::formatC(out, size, "%s", "");
    else
        kxParameterTypeExp::getUnit(out, size, x);
}

// ---- ModulatorParams -----------------------------------------------------------------------

ModulatorParams::ModulatorParams() {
    // The defaults go through setParameter so that the derived values agree with them. Rate 0.5 is
    // 1 Hz; delay and fade 0 give no delay ticks and a fade increment of exactly 1, which start
    // treats as full level at once.
    resetShape();
    for (int f = 0; f < kFieldCount; ++f)
        setParameter(f, f == On || f == Rate ? (f == On ? 1.0f : 0.5f) : 0.0f);
}

double ModulatorParams::cyclesPerBeatOf(int32_t i) {
    return kCyclesPerBeat[std::clamp(i, int32_t(0), int32_t(kRateSteps - 1))];
}

// The cubic term is left out below the centre, where it would pull the rate negative. At x = 0 the
// result is 1 - 0.99 = 0.01 Hz, at 0.75 about 3.75 Hz, at 1 about 20 Hz.
double ModulatorParams::rateHz(float x) {
    const double y = double(x) - 0.5;
    return y < 0.0 ? 1.0 + kRateLinear * y : 1.0 + kRateLinear * y + kRateCubic * y * y * y;
}

// x = 0 gives exactly 0 s, 0.25 gives 0.5 s and 1 gives 1 + 1 + 8 = 10 s.
double ModulatorParams::delaySeconds(float x) {
    const double y = double(x) - 0.5;
    return y < 0.0 ? 1.0 + kDelayLinear * y : 1.0 + kDelayLinear * y + kDelayCubic * y * y * y;
}

void ModulatorParams::updateIncrements() {
    // Refreshed even when sync is off, because advanceBlock needs it for syncPhase in either mode.
    // The 0.5 rounds to the nearest table step.
    cyclesPerBeat = cyclesPerBeatOf(int32_t(float(kRateSteps - 1) * rate + 0.5f));
    // At 120 bpm, 0.5 cycles per beat come to 1 Hz.
    const double hz = sync ? cyclesPerBeat * tempo / 60.0 : rateHz(rate);
    incrementPerTick = hz * double(controlPeriod);
    incrementPerSample = incrementPerTick * double(sampleFraction);
}

void ModulatorParams::setParameter(int32_t field, float x) {
    switch (field) {
    case On:
        on = x >= 0.5f;
        break;
    case Mode:
        stepMode = x >= 0.5f;
        break;
    case Sync:
        sync = x >= 0.5f;
        updateIncrements();
        break;
    case Rate:
        rate = x;
        updateIncrements();
        break;
    case Trig:
        // Rounds to the nearest of three positions: below 0.25 gives 0, from there to below 0.75
        // gives 1, and the rest gives 2.
        trigMode = std::clamp(int32_t(2.0f * x + 0.5f), int32_t(TrigOff), int32_t(TrigOn));
        break;
    case Delay:
        delayTicks = float(delaySeconds(x) * double(controlRate));
        break;
    case Fade:
        // The added 1 keeps the division finite for a zero time and makes that case exactly 1,
        // meaning no fade.
        fadeIncrement = float(1.0 / (delaySeconds(x) * double(controlRate) + 1.0));
        break;
    case RandomRate:
        // Squaring gives fine control near zero: half the setting is a quarter of the range, about
        // x/÷ 1.33.
        randomRateRange = kRandomRateRange * x * x;
        break;
    case RandomDepth:
        // Above x = 0.5 this exceeds 1, so drawRandom can produce a negative depth factor and turn
        // the shape upside down.
        randomDepth = 2.0f * x;
        break;
    case RandomStart:
        randomStart = x;
        break;
    default:
        break;
    }
    // The release store pairs with the acquire loads in start and refresh: a voice that sees the
    // new number also sees the fields written before it.
    version.fetch_add(1, std::memory_order_release);
}

void ModulatorParams::prepare(float sampleRate, int32_t interval) {
    if (sampleRate <= 0.0f || interval <= 0)
        return;
    // One tick covers interval samples: 48000 Hz with an interval of 32 gives 1500 ticks per
    // second.
    controlRate = sampleRate / float(interval);
    controlPeriod = 1.0f / controlRate;
    sampleTime = 1.0f / sampleRate;
    sampleFraction = 1.0f / float(interval);
    freePhase = syncPhase = pendingIncrement = 0.0;
    updateIncrements();
    version.fetch_add(1, std::memory_order_release);
}

void ModulatorParams::setTempo(double bpm) {
    // Written as a negation so that NaN is turned away along with zero and negative tempos.
    if (!(bpm > 0.0))
        return;
    tempo = bpm;
    if (sync) {
        updateIncrements();
        version.fetch_add(1, std::memory_order_release);
    }
}

void ModulatorParams::advanceBlock(int32_t frames, double songPosition, double positionOffset) {
    // Adds what the previous call left pending, so freePhase is the phase at the start of the
    // current block, where a new note reads it. This block's own advance waits for the next call.
    freePhase = std::fmod(freePhase + pendingIncrement, 1.0);
    pendingIncrement = double(frames) * incrementPerSample;
    // The 8 added cycles keep positions shortly before the origin positive, and the next line
    // catches those further back. One beat early at 0.25 cycles per beat gives 7.75, hence phase
    // 0.75.
    const double p = std::fmod((songPosition - positionOffset) * cyclesPerBeat + 8.0, 1.0);
    syncPhase = p < 0.0 ? p + 1.0 : p;
}

void ModulatorParams::resetShape() {
    // Points beyond the four of the default triangle are parked at position 1, the end of the
    // shape, with value 0.
    header = ShapeHeader{};
    for (auto& p : points)
        p = Point{1.0f, 0.0f};
    points[0] = {0.0f, 0.0f};
    points[1] = {0.25f, 1.0f};
    points[2] = {0.75f, -1.0f};
    points[3] = {1.0f, 0.0f};
    version.fetch_add(1, std::memory_order_release);
}

// Decodes into a local array and changes the held shape only once everything has passed. Any
// failure installs the default shape and returns false, so the previous shape is lost either way.
bool ModulatorParams::setShapeData(const void* bytes, int32_t length) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    if (!b || length < kHeaderBytes + kMinPoints * kPointBytes || b[0] != 1) {
        resetShape();
        return false;
    }
    ShapeHeader h;
    std::memcpy(&h, b, kHeaderBytes);
    const int count = h.pointCount;
    // The length test has to precede the loop, which reads count points from the buffer.
    bool valid = count >= kMinPoints && count <= kMaxPoints && length >= kHeaderBytes + count * kPointBytes &&
                 h.loopStart >= 0 && h.releasePoint >= 0;
    Point incoming[kMaxPoints];
    float last = 0.0f;
    for (int i = 0; valid && i < count; ++i) {
        uint32_t raw[2];
        std::memcpy(raw, b + kHeaderBytes + i * kPointBytes, kPointBytes);
        if (h.encoding != 0) {
            raw[0] = swap32(raw[0]);
            raw[1] = swap32(raw[1]);
        }
        std::memcpy(&incoming[i].position, &raw[0], 4);
        std::memcpy(&incoming[i].value, &raw[1], 4);
        const float pos = incoming[i].position;
        // Positions must not decrease and must stay within 0 to 1. Equal neighbours are allowed
        // and make a vertical jump; NaN and infinities fail.
        valid = std::isfinite(pos) && pos >= last && pos <= 1.0f && std::isfinite(incoming[i].value);
        last = pos;
    }
    if (!valid) {
        resetShape();
        return false;
    }
    // Taken before the header is replaced. Points that the new shape no longer uses move to the
    // end: going from 6 points to 4 parks points 4 and 5 at position 1.
    const int old = pointCount();
    for (int i = count; i < old; ++i)
        points[i].position = 1.0f;
    std::memcpy(points, incoming, size_t(count) * sizeof(Point));
    header = h;
    header.format = b[0];
    header.encoding = 0; // the points are held in this machine's byte order from now on
    version.fetch_add(1, std::memory_order_release);
    return true;
}

// The caller provides room for the header and up to kMaxPoints points. The return value is the
// number of bytes that form the block, in the layout setShapeData reads.
int32_t ModulatorParams::getShapeData(void* out) const {
    const int count = pointCount();
    auto* o = static_cast<uint8_t*>(out);
    std::memcpy(o, &header, kHeaderBytes);
    std::memcpy(o + kHeaderBytes, points, size_t(count) * sizeof(Point));
    return kHeaderBytes + count * kPointBytes;
}

// The clamp bounds every index derived from the count, and the lower limit keeps a segment
// available to walk.
int32_t ModulatorParams::pointCount() const {
    return std::clamp(int32_t(header.pointCount), int32_t(kMinPoints), int32_t(kMaxPoints));
}

// ---- ZxModulator ---------------------------------------------------------------------------

void ZxModulator::drawRandom() {
    // The draw is even in the exponent, so speeding up and slowing down by the same ratio are
    // equally likely. A zero range draws no random number and gives exactly 1.
    rateFactor = params->randomRateRange != 0.0f
                     ? std::exp(double(randomUnit() * 2.0f - 1.0f) * double(params->randomRateRange))
                     : 1.0;
    depthFactor = params->randomDepth != 0.0f ? 1.0f - randomUnit() * params->randomDepth : 1.0f;
    increment = float(rateFactor * params->incrementPerTick);
}

// Outside step mode value is the level at the segment's end and slope is measured against the
// phase still remaining, so value + slope * remaining interpolates. Halfway from 0 to 1 over a
// length of 0.25 that is 1 - 4 * 0.125 = 0.5. The caller sets remaining itself. A segment without
// length gets slope 0 instead of a division by zero.
void ZxModulator::setSegment(int32_t i, int32_t count) {
    const auto* pt = params->points;
    i = std::clamp(i, int32_t(0), count - 2);
    point = i;
    const float len = pt[i + 1].position - pt[i].position;
    if (params->stepMode) {
        value = pt[i].value * depthFactor;
        slope = 0.0f;
    } else {
        value = pt[i + 1].value * depthFactor;
        slope = len > 0.0f ? depthFactor * (pt[i].value - pt[i + 1].value) / len : 0.0f;
    }
}

// Draws the random factors before choosing the segment, because setSegment scales by depthFactor.
// The parameters are held by pointer and must outlive their use here.
float ZxModulator::start(ModulatorParams* p, bool legato) {
    params = p;
    versionSeen = p->version.load(std::memory_order_acquire);
    drawRandom();

    // Start phase.
    const int32_t count = p->pointCount();
    double phase;
    // A loop that starts later in the shape leaves a one-time lead-in before it, so such a shape
    // has to begin at phase 0 in any trigger mode.
    if (p->trigMode == ModulatorParams::TrigOn || p->header.loopStart > 0) {
        phase = 0.0;
    } else if (p->trigMode == ModulatorParams::TrigFirst) {
        if (!legato)
            p->freePhase = 0.0; // the free phase restarts with the note
        phase = legato ? p->freePhase : 0.0;
    } else {
        phase = p->sync ? p->syncPhase : p->freePhase;
    }
    if (p->randomStart > 0.0f) {
        float g = randomUnit() * p->randomStart;
        // Snaps the random offset down to a step boundary: with 8 steps, 0.3 becomes 2 / 8 = 0.25.
        if (p->stepMode && p->header.startSteps > 1)
            g = std::floor(g * float(p->header.startSteps)) / float(p->header.startSteps);
        phase += g;
        if (phase >= 1.0)
            phase -= 1.0;
    }

    // The segment holding the phase.
    const auto* pt = p->points;
    int32_t i = 0;
    if (phase >= pt[1].position) {
        // Guesses as if the points were evenly spaced, then corrects down and up. In the default
        // shape phase 0.8 guesses segment 1 and moves to 2, since point 2 lies at 0.75. The <= in
        // the upward walk passes over segments without length.
        i = std::clamp(int32_t(double(count - 2) * phase), int32_t(0), count - 2);
        while (i > 0 && pt[i].position > phase)
            --i;
        while (i < count - 2 && pt[i + 1].position <= phase)
            ++i;
    }
    remaining = float(double(pt[i + 1].position) - phase);
    setSegment(i, count);

    // Delay and fade-in.
    if (!p->on) {
        // With a zero step the fade cannot rise later, so the modulator stays off for this note
        // even though its phase still runs.
        fade = fadeStep = 0.0f;
        return 0.0f;
    }
    if (p->delayTicks <= 0.0f && p->fadeIncrement >= 1.0f) {
        fade = 1.0f;
        fadeStep = 0.0f;
        return output();
    }
    // Delay and fade share one ramp that starts below zero. With 100 delay ticks and an increment
    // of 0.1 it starts at -10, reaches 0 after 100 ticks and 1 after 10 more.
    fadeStep = p->fadeIncrement;
    fade = -p->fadeIncrement * p->delayTicks;
    return 0.0f;
}

// The phase advances during the delay too. An overshoot past the segment's end stays in remaining
// as a negative value for nextSegment to carry on.
float ZxModulator::tick(float inc) {
    if (fade < 1.0f) {
        fade += fadeStep;
        if (fade > 1.0f)
            fade = 1.0f;
    }
    remaining -= inc;
    if (remaining < 0.0f)
        nextSegment();
    return output();
}

float ZxModulator::stepTick() {
    return params ? tick(increment) : 0.0f;
}

// The factor applies to this tick alone; increment keeps its value.
float ZxModulator::stepTickScaled(float factor) {
    return params ? tick(increment * factor) : 0.0f;
}

// Adds segment lengths to the overshoot until something remains: -0.05 plus a segment of 0.02 is
// still -0.03, and another of 0.1 leaves 0.07 to play. Short segments are thus skipped without
// losing phase. Each wrap to the loop start draws new random factors.
void ZxModulator::nextSegment() {
    const int32_t count = params->pointCount();
    const auto* pt = params->points;
    const int32_t loop = params->header.loopStart;
    for (int walk = 0; walk < kMaxSegmentWalk; ++walk) {
        point += 1;
        if (point >= count - 1) {
            if (loop >= 0 && loop < count - 1) {
                point = loop;
                drawRandom();
            } else {
                // The shape ends and its last value holds.
                point = count - 1;
                // Setting remaining to 100 increments means the ended shape comes back here only
                // about every hundred ticks. The point index already at the end leads to the same
                // hold again.
                value = pt[count - 1].value * depthFactor;
                slope = 0.0f;
                remaining = 100.0f * increment;
                return;
            }
        }
        remaining += pt[point + 1].position - pt[point].position;
        if (remaining > 0.0f) {
            setSegment(point, count);
            return;
        }
    }
    // No length to walk within the bound: hold the segment reached until the next tick.
    remaining = 0.0f;
    setSegment(point, count);
}

void ZxModulator::release() {
    if (!params)
        return;
    // Acts only while the voice is before the release point; later in the shape it plays on
    // unchanged. With release point 1, playback jumps to the segment from point 2 to point 3.
    const int32_t count = params->pointCount();
    const int32_t r = params->header.releasePoint;
    if (r >= 0 && r < count - 1 && point < r) {
        // The segment after the release point starts from its beginning: the phase left in the
        // old segment is dropped, or the output would overshoot the new segment's start.
        point = r;
        remaining = 0.0f;
        nextSegment();
    }
}

// Costs one load and a compare when nothing changed. The random rate factor drawn earlier is kept,
// and the current segment's value and slope stay until the next segment is set.
void ZxModulator::refresh() {
    if (!params)
        return;
    const int32_t v = params->version.load(std::memory_order_acquire);
    if (v == versionSeen)
        return;
    versionSeen = v;
    increment = float(rateFactor * params->incrementPerTick);
    // The index moves to the last segment of the new shape, so the next step wraps to the loop or
    // ends.
    if (point > params->pointCount() - 1) // a shorter shape arrived
        point = params->pointCount() - 2;
}

// ---- ZxModRow ------------------------------------------------------------------------------

namespace {
// Logarithm of the per-tick step for 0.01 s, shared by all rows. For 44100 / 32 ticks per second
// the step is about 0.073, or roughly 13.8 ticks to cover a distance of 1.
std::atomic<float> gTimeBase{std::log(100.0f / (44100.0f / 32.0f))};
constexpr float kTimeRange = 9.21034f; // 0.01 s .. 100 s
constexpr float kExpRange = 4.60517f;  // x/÷ 10
// Rows without a source point here, so run can read the source without a null test.
const float kZero = 0.0f;

// Per-tick step (or one-pole coefficient) of the time amounts: 0.01 s at a = 0 to 100 s at
// a = 0.99; above that the time is infinite.
float timeStep(float a) {
    // Each 0.25 of the amount makes the time ten times longer: 0.01 s at 0, 1 s at 0.5. The cap at
    // 1 stops a step from overshooting its target at very low control rates.
    return a > kInfiniteAmount ? 0.0f : std::min(1.0f, std::exp(ZxModRow::timeBase() - kTimeRange * a));
}
// Stretches the lowest quarter downwards: amount 0 becomes -0.25, about 1 ms, and the two branches
// meet at 0.25.
float timeStepFast(float a) {
    return timeStep(a < 0.25f ? 2.0f * a - 0.25f : a);
}
float randomBipolar() {
    return float(platform::rand()) * 2.0f / float(platform::kRandMax) - 1.0f;
}

// Cross-fade windows "1/2|2/2|1/3|2/3|3/3|1/4|...|6/6": entry e to (i, n).
void crossFadeEntry(int e, int& i, int& n) {
    // Entry 3 is past the two windows of n = 2, so it is the second of n = 3, "2/3". Entries
    // beyond the twentieth give 6/6.
    int first = 0;
    for (n = 2; n <= 6; ++n) {
        if (e < first + n) {
            i = e - first + 1;
            return;
        }
        first += n;
    }
    n = 6;
    i = 6;
}
} // namespace

void ZxModRow::setTimeBase(float controlRate) {
    // Rows take their step from this in setup, so one already set up keeps its old timing until
    // setup runs again.
    if (controlRate > 0.0f)
        gTimeBase.store(std::log(100.0f / controlRate), std::memory_order_relaxed);
}

float ZxModRow::timeBase() {
    return gTimeBase.load(std::memory_order_relaxed);
}

// Precomputes what run needs. The fields k, aux, depth and state change meaning with the function,
// so their use in a case here must match the same case in run.
void ZxModRow::setup(const float* s, const float* m, float a, float* dest, float d, int32_t c) {
    const int32_t previous = function;
    depth = d;
    source = s ? s : &kZero;
    modifier = m;
    destination = dest;
    multiply = c >= kMultiplyUnipolar || (c >= Amplitude && c <= RouteForm2);
    int32_t f = c;
    if (c >= kMultiplyUnipolar) {
        // Chooses the constant part so that full depth swings below 1. With d = 0.5 a unipolar
        // source moves the gain from 0.5 to 1; with -0.5 it starts at 1 and falls to 0.5.
        base = (c / kMultiplyUnipolar == 1 && d < 0.0f) ? 1.0f : 1.0f - std::abs(d);
        f = c % kMultiplyUnipolar;
    }
    function = f;
    const float b = 2.0f * a - 1.0f;
    const float scale = 9.0f * a * a + 1.0f;
    k = 0.0f;
    switch (f) {
    case None:
        // The amount fades the modifier in: at a = 0.5 it has no effect, at 1 the depth is d times
        // the modifier, at 0 it is d times (1 - modifier).
        if (m) {
            k = b * d;
            depth = a > 0.5f ? (1.0f - b) * d : d;
        }
        break;
    case Amplitude:
    case AmplitudeUnipolar:
        if (m) {
            k = b * d;
            depth = a == 0.0f ? d : d - k;
        }
        aux = (f == AmplitudeUnipolar && d < 0.0f) ? 1.0f : 0.0f; // a negative unipolar row dips from 1
        break;
    case RouteForm1:
        // With a source within -1 to 1 and a modifier within 0 to 1 the gain cannot pass 1,
        // because base and aux take off as much as the two terms can add.
        k = (a - 0.5f) * d;
        aux = -std::abs(k);
        depth = (1.0f - a) * d;
        base = 1.0f - std::abs(depth);
        break;
    case RouteForm2: {
        // The gain is a parabola in the source: state is the fixed weight of the square, depth the
        // linear weight and base the constant.
        k = (a - 0.5f) * d;
        base = d < 0.0f ? 1.0f : 1.0f - 2.0f * d * (1.0f - a);
        const float w = ((d >= 0.0f ? 2.5f : 1.5f) - (d >= 0.0f ? 3.0f * a : a)) * d;
        depth = w > 0.0f ? 0.0f : 2.0f * w;
        state = std::abs(w);
        break;
    }
    case Switch:
        // Stops short of -1 and 1, so a source at 1 always switches on and one at -1 never does.
        k = 1.98f * a - 0.99f;
        break;
    case Offset:
    case ClipPlus:
    case ClipMinus:
        k = b;
        break;
    case Scale:
    case Drive:
    case Wrap:
        k = scale;
        break;
    case XFade: {
        int i, n;
        crossFadeEntry(int(19.0f * a + 0.5f), i, n);
        // Window 2/3 is centred at 0.5 and falls to zero at 0 and 1, the centres of its
        // neighbours, so adjacent windows overlap.
        aux = float(i - 1) / float(n - 1); // centre
        k = 0.618f * float(n - 1);         // width
        break;
    }
    case Curve:
        // k blends from the straight line to a cubic, and aux picks its side. For a source of 0.5,
        // a = 0 gives 0.125, a = 0.5 leaves 0.5 and a = 1 gives 0.875.
        k = std::abs(b);
        aux = a < 0.5f ? 0.0f : 1.0f;
        break;
    case Exp:
        k = (a - 0.5f) * kExpRange;
        break;
    case Quantize: {
        // Produces h + 2 levels spread over -d to d. With h = 1 a source of -1, 0 and 1 gives -d,
        // 0 and d. The tiny amount taken from k keeps a source of exactly 1 from reaching one
        // level too many.
        const int h = int(30.0f * a + 0.5f);
        aux = (h & 1) ? 0.5f : 0.0f;
        k = float(h + 2) / 2.0f - 0.000001f;
        depth = 2.0f * d / float(h + 1);
        break;
    }
    case SampleHold:
    case FadeIn:
    case FadeOut:
        k = timeStep(a);
        break;
    case Drift:
    case Lag:
    case Smooth:
    case PeakHold:
        k = timeStepFast(a);
        break;
    default:
        function = None; // unknown codes act as plain rows
        break;
    }
    // Running state restarts only when the function changes, so new amounts or depths do not
    // interrupt a fade or glide. The default case starts at the present source value to avoid
    // gliding from a stale one.
    if (function != previous && function >= SampleHold && function <= PeakHold) {
        switch (function) {
        case SampleHold:
            state = 0.0f;
            aux = 0.0f;
            break;
        case FadeIn:
            state = 0.0f;
            break;
        case FadeOut:
            state = 1.0f;
            break;
        case Drift:
            state = randomBipolar();
            aux = 0.0f;
            break;
        default:
            state = *source;
            break;
        }
    }
}

// Runs once per control tick, after setup has supplied a destination. Cases that form their own
// gain return early; the others leave v for the shared add or multiply at the end.
void ZxModRow::run() {
    const float s = *source;
    const float m = modifier ? *modifier : 0.0f;
    float v;
    switch (function) {
    case None:
        *destination += (m * k + depth) * s;
        return;
    case Amplitude:
    case AmplitudeUnipolar: {
        const float w = m * k + depth;
        v = aux != 0.0f ? w * s + 1.0f : 1.0f - std::abs(w) + w * s;
        *destination *= std::max(0.0f, v);
        return;
    }
    case RouteForm1:
        v = (m * k + depth) * s + base + m * aux;
        *destination *= std::max(0.0f, v);
        return;
    case RouteForm2:
        v = (s * state + depth + m * k) * s + base;
        *destination *= std::max(0.0f, v);
        return;
    case Switch:
        v = s > k ? depth : 0.0f;
        break;
    case Offset:
        v = (s + k) * depth;
        break;
    case Scale:
        v = s * depth * k;
        break;
    case ClipPlus:
        v = std::min(s, k) * depth;
        break;
    case ClipMinus:
        v = std::max(s, k) * depth;
        break;
    case Drive:
        v = std::clamp(s * k, -1.0f, 1.0f) * depth;
        break;
    case Wrap: {
        // Folds the scaled source back at -1 and 1. The offset 101 keeps fmod's argument positive
        // and maps 0 to 0: a scaled value of 1.5 gives t = 2.5 and folds to 0.5.
        const float t = std::fmod(s * k + 101.0f, 4.0f);
        v = (t >= 2.0f ? 3.0f - t : t - 1.0f) * depth;
        if (multiply && v + base >= 1.0f)
            return;
        break;
    }
    case XFade: {
        const float r = (s - aux) * k;
        v = (std::abs(r) > 0.618f ? 0.0f : 1.0f - std::abs(r) - r * r) * depth;
        break;
    }
    case Curve: {
        const float z = aux == 0.0f ? 0.0f : (s > 0.0f ? 1.0f : (s < 0.0f ? -1.0f : 0.0f));
        const float e = s - z;
        v = ((e * e * e + z - s) * k + s) * depth;
        break;
    }
    case Exp:
        // Subtracting 1 makes a zero source contribute nothing. The multiplying form adds it back
        // and ignores base.
        v = (std::exp(s * k) - 1.0f) * depth;
        if (multiply) {
            *destination *= std::max(0.0f, v + 1.0f);
            return;
        }
        break;
    case Quantize:
        v = (std::floor(s * k + aux) + 0.5f - aux) * depth;
        break;
    case SampleHold:
        // The phase counter runs down from 1 by T per tick; the first tick samples, and an
        // infinite time (T = 0) holds that first sample.
        if (state <= 0.0f) {
            aux = s;
            // Adding 1 instead of setting 1 keeps the fraction, so the average period stays right:
            // k = 0.3 samples on ticks 1, 5 and 8.
            state += 1.0f;
        }
        state -= k;
        v = aux * depth;
        break;
    case Drift: {
        // Moves aux towards a random target by at most k and picks a new target once within 0.1,
        // so the wander does not come to rest. The result scales the source.
        const float diff = state - aux;
        aux += std::clamp(diff, -k, k);
        if (std::abs(state - aux) < 0.1f)
            state = randomBipolar();
        v = s * depth * aux;
        break;
    }
    case FadeIn:
    case FadeOut:
        // Squaring the linear ramp softens its start. In the multiplying form the gain moves
        // between 1 and the full modulation, so an idle fade leaves the destination unchanged.
        state = function == FadeIn ? std::min(1.0f, state + k) : std::max(0.0f, state - k);
        if (multiply) {
            *destination *= std::max(0.0f, (s * depth + base - 1.0f) * state * state + 1.0f);
            return;
        }
        v = state * state * depth * s;
        break;
    case Lag:
        // Moves at a constant speed of at most k per tick, whereas Smooth below closes a fixed
        // fraction of the gap.
        state += std::clamp(s - state, -k, k);
        v = state * depth;
        break;
    case Smooth:
        // The small offset makes the state settle near 1e-8 on a silent source instead of decaying
        // into slow denormal numbers.
        state += (s + 1e-8f - state) * k;
        v = state * depth;
        break;
    case PeakHold:
        // Rises at once and falls gradually at twice the Smooth coefficient, capped at 1 so that
        // it cannot drop below the source.
        if (s > state)
            state = s;
        else
            state += (s - state) * std::min(1.0f, 2.0f * k);
        v = state * depth;
        break;
    default:
        return;
    }
    // A gain is floored at 0, so a multiplying row can silence the destination but not invert it.
    if (multiply)
        *destination *= std::max(0.0f, v + base);
    else
        *destination += v;
}

// ---- ZxModMatrix ---------------------------------------------------------------------------

int32_t ZxModMatrix::polarity(int32_t code) {
    // Unlisted codes count as unipolar. functionCode combines two results bitwise and relies on
    // unipolar being 0.
    switch (code) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 22:
    case 23:
    case 32:
        return kBipolar;
    case 7:
    case 28:
    case 29:
        return kCentred;
    default:
        return kUnipolar;
    }
}

float ZxModMatrix::depthCoefficient(int32_t destination, float x) {
    switch (destination) {
    case DestPitch:
        // The product with the absolute value is a square that keeps its sign, giving fine control
        // near the centre: x = 0.75 is 3 semitones up.
        return (x - 0.5f) * std::abs(x - 0.5f) * 2.7725887f; // +-ln 2: +-12 semitones
    case DestCutoff: {
        // The fourth power loses the sign of y and gets it back below, so the curve is symmetrical
        // and nearly linear around the centre.
        const float y = 2.0f * x - 1.0f;
        const float y4 = y * y * y * y;
        return (y + (y < 0.0f ? -y4 : y4)) * 3.80045f; // +-7.6009 in natural-log frequency
    }
    case DestLfo3Rate:
    case DestLfo4Rate:
        return (x - 0.5f) * kExpRange; // x/÷ 10
    default:
        return 2.0f * x - 1.0f;
    }
}

int32_t ZxModMatrix::functionCode(int32_t source, int32_t modifier, int32_t destination) {
    // From kFirstShaping on, the modifier column names a shaping function rather than a signal, so
    // it has no polarity of its own.
    const bool shaping = modifier >= ZxModRow::kFirstShaping;
    if (destination != DestAmp)
        return shaping ? modifier : 0;
    const int32_t p = polarity(source) | (shaping || modifier == 0 ? 0 : polarity(modifier));
    if (shaping)
        return (p == 0 ? ZxModRow::kMultiplyUnipolar : ZxModRow::kMultiplyBipolar) + modifier;
    return p == kCentred ? 0 : (p == 0 ? 2 : 1);
}

bool ZxModMatrix::setRowField(int32_t field, float x, int32_t index) {
    // A field number is row * kColumns + column. Amount and depth take x; the other columns take
    // index.
    if (field < 0 || field >= kFields)
        return false;
    Row& r = rows[field / kColumns];
    const int32_t row = field / kColumns;
    switch (field % kColumns) {
    case SourceColumn:
        r.source = std::clamp(index, int32_t(0), kSourceCount - 1);
        break;
    case ModifierColumn:
        r.modifier = std::clamp(index, int32_t(0), kModifierCount - 1);
        break;
    case AmountColumn:
        r.amount = x;
        break;
    case DestinationColumn:
        r.destination = std::max(index, int32_t(0));
        // The coefficient depends on both destination and depth, so a change to either column
        // computes it again.
        r.depthCoefficient = depthCoefficient(r.destination, r.depth);
        break;
    case DepthColumn:
        r.depth = x;
        r.depthCoefficient = depthCoefficient(r.destination, x);
        break;
    }
    r.function = functionCode(r.source, r.modifier, r.destination);
    // activeRows is one past the last row with a destination. With rows 0 and 3 in use it is 4;
    // clearing row 3 steps back over the empty rows to 1.
    if (r.destination != DestNone) {
        activeRows = std::max(activeRows, row + 1);
    } else {
        while (activeRows > 0 && rows[activeRows - 1].destination == DestNone)
            --activeRows;
    }
    version.fetch_add(1, std::memory_order_release);
    return true;
}

} // namespace Orb::Zx
