/*
 * Tracks the pitch of a running input and replays it at another pitch from short looped grains,
 * each one source period long. PitchInput keeps a full-rate and a quarter-rate history;
 * PeriodSearch finds the repeating lag in the coarse one and refinePeriod() sharpens it in the
 * fine one. tick() counts down to the next grain, and analyse() then measures, asks the owner for
 * a target, cuts the grain and sets the crossfade. init() must precede setRange(), and each tick()
 * expects one new input sample, because delays count back from the newest.
 */
#include "engine/effects/pitch/AutoTuneVoice.h"

#include "engine/effects/EffectCommon.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

// The rows are indexed by the same number as the names in kPitchRangeType, so the two lists must
// keep one order; the scale rows and kPitchScaleType are tied in the same way.
const PitchRange kPitchRanges[kPitchRangeCount] = {
    {55.0f, 300.0f}, {72.0f, 400.0f}, {108.0f, 600.0f}, {144.0f, 800.0f}, {205.0f, 1100.0f}};

// Both numbers are compared with confidence_, which runs from 0 to about 2 because long lags weigh
// up to double. A limit above 1 is therefore reachable, but only for lags some way into the range.
const PitchDetection kPitchDetections[kPitchDetectionCount] = {
    {0.4f, 0.6f}, {0.7f, 1.1f}, {0.85f, 1.3f}, {1.0f, 1.5f}, {1.1f, 1.6f}};

// Each entry is the move in semitones from that degree to a note of the scale, with 0 for a degree
// that belongs to it. In the Major row degree 1 moves +1 to degree 2; in the Root row degree 7
// moves +5, up to the next root.
const int8_t kScaleDegrees[kScaleCount][12] = {
    {0, +1, 0, +1, 0, 0, +1, 0, +1, 0, +1, 0},     // Major
    {0, +1, 0, 0, -1, 0, +1, 0, 0, -1, 0, -1},     // Minor
    {0, +1, 0, 0, -1, 0, +1, 0, 0, -1, +1, 0},     // Harm Min
    {0, +1, 0, 0, -1, 0, +1, 0, +1, 0, +1, 0},     // Melo Min
    {0, +1, 0, 0, -1, 0, +1, 0, +1, 0, 0, -1},     // Dorian
    {0, 0, -1, 0, -1, 0, +1, 0, 0, -1, 0, -1},     // Phrygian
    {0, +1, 0, +1, 0, +1, 0, 0, +1, 0, +1, 0},     // Lydian
    {0, +1, 0, +1, 0, 0, +1, 0, +1, 0, 0, -1},     // Mixo
    {0, 0, -1, 0, -1, 0, 0, -1, 0, -1, 0, -1},     // Locrian
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},          // Chromatic
    {0, -1, +1, 0, -1, 0, +1, 0, -1, -2, 0, -1},   // Penta
    {0, -1, -2, +1, 0, -1, +1, 0, -1, -2, +2, +1}, // Maj Triad
    {0, -1, +1, 0, -1, +2, +1, 0, -1, -2, +2, +1}, // Min Triad
    {0, -1, -2, -3, -4, -5, -6, +5, +4, +3, +2, +1}, // Root
};

const kxParameterTypeString kPitchRangeType("Very Low|Low|Mid|High|Very High");
const kxParameterTypeString kPitchKeyType("A|A#|B|C|C#|D|D#|E|F|F#|G|G#");
const kxParameterTypeString kPitchScaleType(
    "Major|Minor|Harm Min|Melo Min|Dorian|Phrygian|Lydian|Mixo|Locrian|Chromatic|Penta|Maj Triad|Min Triad|Root");

namespace {
constexpr float kHighPassHz = 25.0f;
constexpr float kDecimatedLowPassHz = 4800.0f; // 1200 Hz at the decimated rate
constexpr float kTiny = 1e-8f;
constexpr float kUnvoicedPeriodSeconds = 0.0033333334f; // 300 Hz grains while nothing is tracked
constexpr float kGrainSeconds = 0.1f;
constexpr float kSeamSeconds = 0.001f;
constexpr float kRatioLimit = 16.0f; // a wanted pitch beyond four octaves from the source is held there

// (base + d) modulo length for any d.
inline int ringIndex(int base, int d, int length) {
    // The remainder keeps the sign of the dividend: base 2, d -5 and length 8 give -3, which
    // becomes 5.
    int i = (base + d) % length;
    return i < 0 ? i + length : i;
}

// The three-point offset of a peak at y1 between y0 and y2, clamped to -1..1.
float peakOffset(float y0, float y1, float y2) {
    // Fits two straight lines of equal slope rather than a parabola, which suits the V-shaped dip
    // of an absolute difference. Values 0.8, 1.0, 0.6 give -0.5 / 0.4 * 0.2 = -0.25, towards the
    // higher neighbour. If y1 is not the highest the formula can run past half a sample, hence the
    // clamp.
    float offset = 0.0f;
    if (y0 > y2 && y1 > y2)
        offset = -0.5f / (y1 - y2) * (y0 - y2);
    else if (y0 < y2 && y1 > y0)
        offset = 0.5f / (y1 - y0) * (y2 - y0);
    return std::isfinite(offset) ? std::clamp(offset, -1.0f, 1.0f) : 0.0f;
}
} // namespace

int scaleDegreeShift(int scale, int degree) {
    // The degree wraps, so callers may pass degree + 1 or degree + 11 for the neighbours.
    return kScaleDegrees[std::clamp(scale, 0, kScaleCount - 1)][((degree % 12) + 12) % 12];
}

void PitchGlide::setTime(float ms) {
    fastMs = std::max(ms, 0.1f);
    // The slow time takes over on held notes. It equals the fast one below 5 ms, climbs to 80 ms
    // as the fast time nears 20 (10 ms gives 30) and is never under 80 ms from there on.
    slowMs = fastMs < 5.0f ? fastMs : fastMs < 20.0f ? (fastMs - 4.0f) * 5.0f : std::max(fastMs, 80.0f);
}

void PitchGlide::step(float& shift, float want, float& voicedMs, float elapsedMs) const {
    // The weight reaches 1 after 200 ms of voiced sound: a note is caught at the fast time, then
    // followed at the slow one, which leaves more of the singer's vibrato in place.
    const float w = std::min(voicedMs * 0.005f, 1.0f);
    const float time = (1.0f - w) * fastMs + w * slowMs;
    const float delta = want - shift;
    // With a time of 10 ms and a 2 ms grain the step covers 2 / 10 * 2 = 40 % of the distance.
    // Long grains could overshoot, so the step is held to the distance itself and then to maxStep.
    float u = 2.0f / time * delta * elapsedMs;
    u = delta > 0.0f ? std::min(u, delta) : delta < 0.0f ? std::max(u, delta) : 0.0f;
    u = std::clamp(u, -maxStep, maxStep);
    shift += u;
    voicedMs += elapsedMs;
}

// ---- input stage ----

void PitchInput::allocate(float sampleRate, float seconds) {
    // At least 8 samples, so that the quarter-rate history is not empty.
    const int n = std::max(8, int(seconds * sampleRate));
    full_.allocate(n, 2);
    decimated_.allocate(n / 4, 2);
    highPass_ = onePoleCoefficient(kHighPassHz / sampleRate);
    lowPass_ = onePoleCoefficient(kDecimatedLowPassHz / sampleRate);
    clear();
}

void PitchInput::clear() {
    if (full_.data)
        std::fill(full_.data, full_.data + full_.length + full_.guard, 0.0f);
    if (decimated_.data)
        std::fill(decimated_.data, decimated_.data + decimated_.length + decimated_.guard, 0.0f);
    fullIndex_ = decimatedIndex_ = count_ = 0;
    sum_ = s1_ = s2_ = t1_ = t2_ = 0.0f;
}

void PitchInput::push(float left, float right) {
    const float m = (left + right) * 0.5f;
    // Two one-pole high-passes in series remove offset and rumble, which would otherwise make
    // every lag look alike.
    s1_ += (m - s1_) * highPass_;
    if (std::fabs(s1_) < kTiny)
        s1_ = 0.0f;
    const float y1 = m - s1_;
    s2_ += (y1 - s2_) * highPass_;
    if (std::fabs(s2_) < kTiny)
        s2_ = 0.0f;
    const float y = y1 - s2_;
    // The ring is written backwards: fullIndex_ is the newest sample and fullIndex_ + d the one d
    // samples earlier.
    if (--fullIndex_ < 0)
        fullIndex_ = full_.length - 1;
    full_.data[fullIndex_] = y;
    sum_ += y;
    if (++count_ < 4)
        return;
    // Every fourth sample the mean of the last four goes through two low-pass stages into the
    // coarse history, so one step there is four input samples.
    float a = std::fabs(sum_) < kTiny ? 0.0f : sum_ * 0.25f;
    sum_ = 0.0f;
    count_ = 0;
    t1_ += (a - t1_) * lowPass_;
    t2_ += (t1_ - t2_) * lowPass_;
    if (std::fabs(t1_) < kTiny)
        t1_ = 0.0f;
    if (std::fabs(t2_) < kTiny)
        t2_ = 0.0f;
    if (--decimatedIndex_ < 0)
        decimatedIndex_ = decimated_.length - 1;
    decimated_.data[decimatedIndex_] = t2_;
}

// ---- period search ----

void PeriodSearch::allocate(float sampleRate) {
    entries_ = int(sampleRate / 55.0f) + 20 + 2 * kMargin;
    similarity_.reset(new float[size_t(entries_)]());
    peak_.reset(new bool[size_t(entries_)]());
    // The lag limits scale with the sample rate and so stand for fixed pitches: in quarter-rate
    // samples, sampleRate / 480 is the period of 120 Hz.
    lagStep12_ = int(sampleRate / 480.0f);
    lagStep9_ = int(sampleRate / 640.0f);
    lagStep6_ = int(sampleRate / 960.0f);
    lagStep3_ = int(sampleRate / 1920.0f);
    lagStep2_ = int(sampleRate / 3200.0f);
}

void PeriodSearch::setRange(int index, float sampleRate, float reach) {
    const PitchRange& r = kPitchRanges[std::clamp(index, 0, kPitchRangeCount - 1)];
    // Lags count quarter-rate samples. Range 108 to 600 Hz at 44100 Hz gives about 18 to 102,
    // before the reach factor. The search window is reset to the full range as well.
    maxLag = searchMax = sampleRate / r.lowHz * 0.25f * reach;
    minLag = searchMin = std::max(1.0f, sampleRate / r.highHz * 0.25f);
}

void PeriodSearch::adapt(float period) {
    if (period > 0.0f) {
        // The window closes in by 2 % per grain on 0.67 to 1.5 times the tracked lag. A period of
        // 400 samples is lag 100, so the window tends to 67..150 and leaves out the octave errors
        // at 50 and 200. Unvoiced grains open it again at the same pace.
        searchMin = std::max(searchMin + (0.1675f * period - searchMin) * 0.02f, minLag);
        searchMax = std::min(searchMax + (0.375f * period - searchMax) * 0.02f, maxLag);
    } else {
        searchMax = std::min(searchMax + (maxLag - searchMax) * 0.02f, maxLag);
        searchMin = std::max(searchMin + (minLag - searchMin) * 0.02f, minLag);
    }
}

float PeriodSearch::similarity(int lag, int expected, float position, bool dense) const {
    if (lag <= 0)
        return 0.0f;
    const int start = std::clamp(int(position * 0.25f + 0.5f), 0, length_ - 1);
    float penalty = 1.0f;
    if (expected > 0 && int(searchMin) < expected && expected < int(searchMax)) {
        const float q = float(lag) / float(expected);
        // Lags away from the expected one are marked down by the root of their ratio: twice or
        // half the lag divides the score by 1.41, and the cap is 1.5.
        penalty = std::min(std::sqrt(std::max(q, 1.0f / q)), 1.5f);
    }
    const int step = dense ? 1 : lag > lagStep12_ ? 12 : lag > lagStep9_ ? 9 : lag > lagStep6_ ? 6
                     : lag > lagStep3_ ? 3 : lag > lagStep2_ ? 2 : 1;
    const int n = std::max(1, lag / step);
    int a = ringIndex(index_, start, length_);
    int b = ringIndex(index_, start + lag, length_);
    float diff = 0.0f, level = 0.0f;
    for (int j = 0; j < lag; j += step) {
        const float x = data_[a], y = data_[b];
        diff += std::fabs(x - y);
        level += std::fabs(x) + std::fabs(y);
        if ((a += step) >= length_)
            a -= length_;
        if ((b += step) >= length_)
            b -= length_;
    }
    const float norm = 0.5f / float(n) * level;
    const float r = norm > 5e-5f ? diff / (norm * float(n)) : 1000.0f;
    return (2.0f - std::min(r, 2.0f)) * 0.5f / penalty;
}

// Works from coarse to fine: scan the window in strides, rescan every lag around the peaks found,
// try the fractions of the best lag, then measure the winner once more. Bad input or no match
// returns the default result.
PeriodSearch::Result PeriodSearch::find(const float* data, int length, int index, float position, int expected,
                                        float peakMark) {
    Result result;
    if (!data || length <= 0 || !std::isfinite(position))
        return result;
    data_ = data;
    length_ = length;
    index_ = index;
    const int limit = entries_ - 2 * kMargin - 2; // the largest lag the scratch holds
    const int lo = std::clamp(int(searchMin), 1, limit);
    const int hi = std::clamp(int(searchMax), lo, limit);
    const int span = hi - lo;
    const int s = span > lagStep12_ ? 8 : span > lagStep9_ ? 6 : span > lagStep6_ ? 4 : 2;
    // Entries outside the scanned places must read as 0, because the steps below look at
    // neighbours and fractions that this search may not have measured.
    const int first = std::max(lo - s - 1, -kMargin), last = std::min(hi + s + 1, limit + 1);
    for (int lag = first; lag <= last; ++lag)
        entry(lag) = 0.0f, peak(lag) = false;

    for (int lag = lo - s; lag < hi + s; lag += s) {
        entry(lag) = similarity(lag, expected, position);
        if (lag > lo) {
            // A peak is recognised one stride late, when the value to its right is known.
            const float back = entry(lag - s);
            if (back > entry(lag - 2 * s) && entry(lag) < back && back > peakMark)
                peak(lag - s) = true;
        }
    }
    float best = 0.0f;
    int bestLag = 0;
    // Starts at lo with the same stride as the scan, so it lands exactly on the lags that can
    // carry a peak mark.
    for (int c = lo; c < hi; c += s) {
        if (!peak(c))
            continue;
        for (int lag = c - s + 1; lag <= c + s - 1; ++lag) {
            const float v = similarity(lag, expected, position);
            entry(lag) = v;
            if (v > best)
                best = v, bestLag = lag;
        }
    }
    if (bestLag <= 0 || best <= 0.0f)
        return result;

    int lag = bestLag;
    float value = best;
    // A repeating signal also matches at multiples of its period, so the best lag may be two to
    // four periods long. Lag 120 tries 30, 40 and 60, each with one neighbour either side, and the
    // shortest that scores above 0.8 of the best wins.
    for (int q = 4; q >= 2; --q) {
        const int centre = bestLag / q;
        if (!(float(centre) > searchMin))
            continue;
        float top = entry(centre - 1);
        int topLag = centre - 1;
        for (int l = centre; l <= centre + 1; ++l)
            if (entry(l) > top)
                top = entry(l), topLag = l;
        // The half (third, quarter) lag takes over with its own similarity: the ratio to the
        // best would rate a random match as well as a clean repeat and let noise turn voiced.
        if (top / best > 0.8f) {
            lag = topLag, value = top;
            break;
        }
    }
    result.lag = lag;
    // The search strides over a long lag (every 12th sample): a handful of samples of noise can
    // match by chance, so the value the voicing relies on is measured again on every sample.
    result.value = std::min(value, similarity(lag, expected, position, true));
    result.offset = peakOffset(entry(lag - 1) + 10.0f, entry(lag) + 10.0f, entry(lag + 1) + 10.0f);
    return result;
}

// ---- voice ----

float AutoTuneVoice::Grain::read() {
    if (length <= 0)
        return 0.0f;
    // Linear interpolation reads one sample past the position, so the buffer holds more than the
    // loop length.
    const int i = int(position);
    const float f = position - float(i);
    const float* d = buffer.data;
    float out = (1.0f - f) * d[i] + f * d[i + 1];
    // After the first pass the loop start is blended with the sound that followed the period in
    // the source. With a fade length of 44, position 11 takes a quarter from the start and three
    // quarters from the continuation, so the seam does not click.
    if (wrapped && position < float(fadeLength)) {
        const float g = position / float(fadeLength);
        out = g * out + (1.0f - g) * ((1.0f - f) * d[length + i] + f * d[length + i + 1]);
    }
    position += rate;
    if (position >= float(length)) {
        // A remainder rather than one subtraction, because a high rate can pass a short loop more
        // than once in a step.
        position = std::fmod(position, float(length));
        wrapped = true;
    }
    return out;
}

void AutoTuneVoice::init(float sampleRate, bool allocate, float lfoPeriodSeconds) {
    sampleRate_ = sampleRate > 0.0f ? sampleRate : 44100.0f;
    for (Grain& g : grains_) {
        if (allocate) {
            g.capacity = int(kGrainSeconds * sampleRate_);
            g.buffer.allocate(g.capacity, 2);
            g.fadeLength = std::max(1, int(kSeamSeconds * sampleRate_));
        } else if (g.buffer.data) {
            std::fill(g.buffer.data, g.buffer.data + g.buffer.length + g.buffer.guard, 0.0f);
        }
        g.length = 0;
        g.position = 0.0f;
        g.ratio = g.rate = 1.0f;
        g.voiced = g.wrapped = false;
    }
    if (allocate) {
        guardSamples_ = int(kSeamSeconds * sampleRate_);
        search_.allocate(sampleRate_);
    }
    // Only a starting value; setRange() gives the base delay that belongs to the range.
    baseDelay = targetDelay_ = readDelay;
    current_ = 0;
    previous_ = 1;
    fade_ = 1.0f;
    fadeStep_ = 0.0f;
    // With the count at 0 the first tick() analyses at once. Until then the grains have length 0
    // and read as silence.
    countdown_ = interval_ = 0;
    late_ = 0.0f;
    refineFactor_ = 1.0f;
    stableCount_ = 0;
    lfoPhase_ = 0.0f;
    lfoStep_ = lfoPeriodSeconds > 0.0f ? 1.0f / (sampleRate_ * lfoPeriodSeconds) : 0.0f;
    search_.widen();
    delayModRange_ = 0.1f * sampleRate_;
}

void AutoTuneVoice::setDetection(int index) {
    // An index outside the table leaves the previous thresholds in force.
    if (index < 0 || index >= kPitchDetectionCount)
        return;
    threshold_ = kPitchDetections[index].threshold;
    strongThreshold_ = kPitchDetections[index].strongThreshold;
    stableLimit = 10;
}

void AutoTuneVoice::setRange(int index) {
    search_.setRange(index, sampleRate_, lowestPitchReach);
    baseDelay = 2.0f * sampleRate_ / kPitchRanges[std::clamp(index, 0, kPitchRangeCount - 1)].lowHz + 10.0f;
}

float AutoTuneVoice::historyAt(int d) const {
    return input->history()[ringIndex(input->historyIndex(), d, input->historyLength())];
}

float AutoTuneVoice::shapedRate(float ratio) const {
    if (!formantMode)
        return ratio;
    const float h = std::max(ratio, 1.0f / ratio);
    // In formant mode the grain speed is freed from the pitch: up to a factor of 1.8 either way
    // the grain plays at its own speed, so the vowel stays put. Beyond that part of the shift
    // leaks in: ratio 2 gives 1 + 0.24 * 1 = 1.24, and from about 2.63 the whole ratio applies.
    const float m = h <= 1.8f ? 1.0f : 1.0f + std::min((h - 1.8f) * 1.2f, 1.0f) * (ratio - 1.0f);
    return m * formantRatio;
}

float AutoTuneVoice::tick() {
    lfoPhase_ += lfoStep_;
    if (lfoPhase_ > 1.0f)
        lfoPhase_ -= 1.0f;
    --countdown_;
    targetDelay_ = baseDelay + delayHumanize * delayModRange_ * lfoPhase_;
    if (countdown_ < 0)
        analyse();
    fade_ += fadeStep_;
    if (fade_ >= 1.0f) {
        fade_ = 1.0f;
        fadeStep_ = 0.0f;
        return grains_[current_].read();
    }
    // The outgoing grain goes on looping during the fade, so both must be read on each tick to
    // keep their positions moving.
    return grains_[previous_].read() * (1.0f - fade_) + grains_[current_].read() * fade_;
}

int refinePeriod(const PitchInput& input, int period, float position, float& factor) {
    factor = 1.0f;
    const int length = input.historyLength();
    const float* h = input.history();
    const int s = int(position + 0.5f);
    float means[9];
    for (int m = 0; m < 9; ++m) {
        // Covers four samples either side of the coarse estimate, which is one quarter-rate step
        // each way.
        const int lag = period - 4 + m;
        if (lag <= 0) {
            means[m] = 1000.0f;
            continue;
        }
        int a = ringIndex(input.historyIndex(), s, length), b = ringIndex(input.historyIndex(), s + lag, length);
        float sum = 0.0f;
        for (int k = 0; k < lag; ++k) {
            sum += std::fabs(h[a] - h[b]);
            if (++a == length)
                a = 0;
            if (++b == length)
                b = 0;
        }
        means[m] = sum / float(lag);
    }
    int at = -1;
    float lowest = 1000.0f;
    // Only the first eight lags may win; the ninth is there as the right-hand neighbour for the
    // interpolation.
    for (int m = 0; m < 8; ++m)
        if (means[m] < lowest)
            lowest = means[m], at = m;
    if (at < 0)
        return -1;
    const float left = at > 0 ? means[at - 1] : 10.0f;
    // Subtracting from 10 turns the lowest difference into a peak for peakOffset().
    const float offset = peakOffset(10.0f - left, 10.0f - lowest, 10.0f - means[at + 1]);
    const int lag = period - 4 + at;
    // Whole-sample length over measured period: lag 200 with offset 0.25 gives 0.99875. Callers
    // divide a length by it to get the true period.
    factor = float(lag) / (float(lag) + offset);
    return lag;
}

void AutoTuneVoice::analyse() {
    // Read before the count changes below, since the choice of crossfade compares the two states.
    const bool wasStable = stable();
    Grain& old = grains_[current_];
    const float h0 = float(old.length);
    const float previousFactor = refineFactor_;
    bool moved = false;

    // A grain consumes interval * ratio source samples while interval new ones arrive. At 200
    // samples and ratio 1.05 the read point comes 10 samples nearer to the present.
    readDelay -= float(interval_) * (old.ratio - 1.0f);
    if (!std::isfinite(readDelay))
        readDelay = targetDelay_;
    // Back within a period of the target by whole periods, however far a large shift carried the
    // read point (down an octave and more it drifts by several periods a grain): every grain is
    // then cut at the same phase of the sung period.
    const float step = h0 / previousFactor;
    const float drift = readDelay - targetDelay_;
    if (std::fabs(drift) > h0) {
        // Example: a period of 200 and a drift of 450 give ceil(250 / 200) = 2 periods, which
        // leaves a drift of 50.
        const float periods = std::ceil((std::fabs(drift) - h0) / step);
        readDelay -= std::copysign(periods * step, drift);
        // The first grain has no length, so the sum above turns into NaN. The negated test catches
        // that and starts at the target delay.
        if (!(std::fabs(readDelay - targetDelay_) <= h0))
            readDelay = targetDelay_;
        moved = true;
    }

    const int expected = wasStable ? int(h0) / 4 : -1;
    const PeriodSearch::Result found = search_.find(input->decimated(), input->decimatedLength(),
                                                    input->decimatedIndex(), readDelay, expected,
                                                    0.3f * threshold_);
    const float span = std::max(search_.maxLag - search_.minLag, 1.0f);
    confidence_ = ((float(found.lag) - search_.minLag) / span + 1.0f) * found.value;
    // factor: the grain's whole-sample length over the period it measured. Without the full-rate
    // refinement the decimated lag's interpolation gives the fraction (a quarter-rate lag
    // rounded to whole samples would put the pitch up to 2 samples a period out).
    const float exactLag = float(found.lag) + found.offset;
    const int lag = refine ? found.lag : int(exactLag + 0.5f);
    int period = 4 * lag;
    float factor = !refine && period > 0 && exactLag > 0.0f ? float(period) / (4.0f * exactLag) : 1.0f;
    const Grain& fresh = grains_[previous_];
    // Accepts lags below nine tenths of maxLag whose period and seam fit the grain buffer; others
    // count as unvoiced.
    if (period > 0 && float(period) < 3.6f * search_.maxLag && period + fresh.fadeLength <= fresh.capacity) {
        if (refine)
            period = refinePeriod(*input, period, readDelay, factor);
        if (period > 0) {
            // The cut runs from readDelay towards the newest sample, so a read point too near the
            // present is put back by one period, and one beyond the history is brought forward.
            // Whole periods keep the waveform in step.
            if (readDelay < float(guardSamples_ + period)) {
                readDelay += float(period) / previousFactor;
                moved = true;
            }
            if (readDelay > float(input->historyLength())) {
                readDelay -= float(period) / previousFactor;
                moved = true;
            }
        }
    } else {
        period = -1;
    }

    if (period <= 0) {
        period = int(sampleRate_ * kUnvoicedPeriodSeconds);
        stableCount_ = 0;
        factor = 1.0f;
    } else if (confidence_ > threshold_) {
        // Confident grains add one each up to the limit, and a strong one fills the count at once,
        // so a clear note is taken up without delay. A single weak grain empties it.
        stableCount_ = std::min(stableCount_ + 1, stableLimit);
        if (confidence_ > strongThreshold_)
            stableCount_ = stableLimit;
    } else {
        stableCount_ = 0;
    }
    const bool stableNow = stable();
    const float f0 = sampleRate_ / float(period);
    const float elapsedMs = 1000.0f / sampleRate_ * float(period);
    float target = f0;
    if (stableNow) {
        search_.adapt(float(period));
        if (owner) {
            // factor * f0 is the sample rate over the measured, fractional period. The slow ramp
            // of lfoPhase_ detunes it by up to pitchHumanize either way.
            const float measured = ((2.0f * lfoPhase_ - 1.0f) * pitchHumanize + 1.0f) * factor * f0;
            target = owner->targetFrequency(voiceId, true, measured, elapsedMs);
        }
        // An answer of 0, below 0 or NaN falls back to the source pitch, as the target later
        // divides into intervals.
        if (!(target > 0.0f) || !std::isfinite(target))
            target = f0;
    } else {
        // The answer is not used: the call lets the owner wind down its correction.
        if (owner)
            owner->targetFrequency(voiceId, false, -1.0f, elapsedMs);
        search_.adapt(-1.0f);
    }

    // Cut the new grain from the history at readDelay: the source period and what follows it.
    Grain& g = grains_[previous_];
    {
        const float start = std::floor(readDelay);
        const float fr = readDelay - start;
        const int length = input->historyLength();
        const float* h = input->history();
        int newer = ringIndex(input->historyIndex(), int(start) - 1, length); // h[k - 1]
        int older = ringIndex(input->historyIndex(), int(start), length);     // h[k]
        // One period to loop, the stretch blended in at the seam, and two samples for
        // interpolation. The history runs from new to old, so stepping the index down writes the
        // grain in playing order.
        const int count = period + g.fadeLength + 2;
        for (int i = 0; i < count; ++i) {
            g.buffer.data[i] = (1.0f - fr) * h[newer] + fr * h[older];
            older = newer;
            if (--newer < 0)
                newer = length - 1;
        }
    }
    g.length = period;
    g.position = 0.0f;
    g.ratio = 1.0f;
    g.wrapped = false;
    g.sourceFrequency = sampleRate_ / float(period) * factor; // the measured period's, not the grain length's
    g.voiced = stableNow;
    if (stableNow) {
        g.ratio = std::clamp(target / g.sourceFrequency, 1.0f / kRatioLimit, kRatioLimit);
        g.rate = shapedRate(g.ratio);
        if (old.voiced) {
            const float r = std::clamp(target / old.sourceFrequency, 1.0f / kRatioLimit, kRatioLimit);
            // The outgoing grain is retuned too, so that both sound the same pitch during the
            // crossfade. A jump upwards to 2.2 times its ratio or more is left alone.
            if (std::fabs(r / old.ratio - 1.0f) < 1.2f) {
                old.ratio = r;
                old.rate = shapedRate(r);
            }
        }
    } else {
        g.rate = 1.0f;
    }
    std::swap(current_, previous_);

    // The next analysis comes one output period later. The period is rarely a whole number of
    // samples: the tick that cuts a grain comes up to a sample after the moment it was due, so
    // the grain starts that far in and the next interval is counted from the due moment, which
    // keeps the resynthesised pitch exact instead of rounded to whole samples.
    if (stableNow) {
        Grain& now = grains_[current_];
        now.position = std::min(late_ * now.rate, float(now.length) - 1.0f);
        // Example: period 200 at ratio 1.06 is due every 188.68 samples. The intervals come out as
        // 189, 189, 189, 188 while late_ runs 0.32, 0.64, 0.96, 0.28, so the average stays exact.
        const float due = float(period) / factor / now.ratio - late_; // the measured period, resynthesised
        interval_ = std::max(1, int(std::ceil(due)));
        late_ = float(interval_) - due;
    } else {
        // Shorter than the period, so an unvoiced grain is replaced before it reaches its loop
        // point and noise gets no pitch from repetition.
        interval_ = std::max(1, int(float(period) * 0.9f));
        late_ = 0.0f;
    }
    countdown_ = interval_ - 1; // analyse() runs when the count passes below 0: interval_ ticks on
    refineFactor_ = factor;
    fade_ = 0.0f;

    const int millisecond = int(sampleRate_ * 0.001f);
    int n;
    // Two unvoiced grains with an unmoved read point continue the same stretch of input, so they
    // can switch in one sample. A note onset fades within about 7 samples at 44100 Hz to keep its
    // attack, while a lost note or a moved read point takes half an interval, at least a
    // millisecond, to hide the mismatch.
    if (!moved && !stableNow && !wasStable)
        n = 1;
    else if (stableNow != wasStable)
        n = stableNow ? int(sampleRate_ / 6000.0f) : std::max(interval_ / 2, millisecond);
    else if (moved)
        n = std::max(interval_ / 2, millisecond);
    else if (grains_[current_].ratio == 1.0f && grains_[previous_].ratio == 1.0f)
        n = int(sampleRate_ * 0.0005f);
    else
        n = formantMode ? int(float(interval_) * fadeFraction) : std::max(interval_ / 4, millisecond);
    fadeStep_ = 1.0f / float(std::max(n, 1));
}

} // namespace Orb::Zx
