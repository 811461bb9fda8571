/*
 * Plays one sampler voice whose speed through the file and whose pitch are set apart from each
 * other. A time position moves through the sample at the rate setting, while a reader crossfades
 * short grains whose heads move at a pitch or formant step. StretcherVoice::start builds the state
 * inside the voice's own memory block, and the other calls reinterpret that block, so it has to
 * run first. Render then refreshes settings, reads until a fade completes, places the next grain
 * with the chosen algorithm, and mixes the result through filter and envelope. Release, kill and
 * steal calls just move the envelopes on; the voice ends when render returns false.
 */
#include "engine/instruments/sampleplayers/StretcherVoice.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "engine/content/BeatAnalysis.h"
#include "engine/content/InterpolatingSampleReader.h"
#include "engine/content/PitchAnalysis.h"
#include "engine/instruments/sampleplayers/SamplePlayerContent.h"

namespace Orb::Zx {

namespace {

constexpr double kLn2 = 0.69314718055994530942;
// One semitone in natural-log units, so exp(semitones * kSemitone) is a frequency ratio: 12 gives
// 2, -12 gives 0.5.
constexpr double kSemitone = kLn2 / 12.0;
constexpr double kMiddleC = 261.62558;
// Frames between two steps of the envelopes, filter and curves; the gain ramps linearly in
// between.
constexpr int kControlPeriod = 32;
constexpr int kMinLoop = 44;
constexpr float kCutoffUnit = 7.6009f; // ln 2000: the cutoff range in natural-log units

// Lives in the pool voice's raw memory through placement new and no destructor is run on it, hence
// the trivially copyable check below. The sample and analysis pointers are borrowed and are read
// on each render, so the data must outlive the voice.
struct VoiceState {
    const Sample* sample;
    const BeatAnalysis* beats;
    const PitchAnalysis* pitch;
    int32_t sliceIndex;
    double sliceStart;
    // Set when a polyphonic grain was cut to end exactly at the next slice. The following grain
    // then continues from the B head and skips the period grid and the alignment.
    bool fitted;
    InterpolatingSampleReader reader;
    int32_t algorithm;
    // File frame the listener should be at. It moves by advance per output frame, whatever the
    // pitch step is.
    double timePos;
    // The period mark that periodic grains are placed from. Loop wraps shift it together with
    // timePos to keep their distance, so it can become negative.
    double anchor;
    int32_t playEnd;
    int32_t loopFrames;
    bool looped;
    double loopLengthSeen, loopEndSeen;
    // File frames per output frame. It is 0 after start and gets its value in render's refresh,
    // when paramVersion differs from seenVersion.
    double advance;
    // tuning is the distance from the root key in semitones; pendingTuning holds the negated sum
    // of tune() calls, which the next legato takes back.
    float tuning, pendingTuning;
    float srRatio;
    float startSeen;
    int32_t seenVersion;
    float formantSmoothed;
    float eventGain, cutoffOffset, panOffset;
    uint8_t eventFlag;
    int32_t note;
    ZxEnvelope filterEnv, ampEnv;
    StretchMapCursor levelReader, panReader;
    float gain, gainStep, pan;
    // Kept across render calls, so control periods stay 32 frames long whatever the buffer size.
    int32_t controlCountdown;
    float filterGain;
    SamplePlayerFilter filter;
    float windowScale; // E: 0.5 for float data (two reads per frame), 2^-16 for 16-bit data
    double curvePosition;
};
static_assert(std::is_trivially_copyable_v<VoiceState>);
static_assert(ZxVoice::kStateOffset + sizeof(VoiceState) <= ZxVoiceManager::kDefaultBlockSize,
              "the stretcher voice fits in a pool voice");

VoiceState& stateOf(ZxVoice* voice) {
    return *voice->state<VoiceState>();
}

double frameCount(const VoiceState& v) {
    return double(v.sample->frames);
}

// The period in frames at a file position, never below one frame (a bad analysis could answer
// 0 or less, which would stall the period walks).
double periodAt(const VoiceState& v, double position) {
    // A missing analysis also ends up at a period of 1, so callers can divide by the result
    // without a check.
    const float p = v.pitch ? v.pitch->pitchAt(position) : 0.0f;
    return std::isfinite(p) && p >= 1.0f ? double(p) : 1.0;
}

// The confidence of the pitch point containing a position.
float flagAt(const VoiceState& v, double position) {
    // No analysis counts as full confidence, which the polyphonic window turns into an equal-gain
    // fade.
    if (!v.pitch || v.pitch->pointCount() < 1)
        return 1.0f;
    const int i = std::clamp(int(position / PitchAnalysis::kHop), 0, v.pitch->pointCount() - 1);
    return v.pitch->point(i).confidence;
}

// Heads count interleaved samples, so the channel count is divided out to get frames: head 10 in a
// stereo file with frac 0.25 is frame 5.25.
double headPosition(const InterpolatingSampleReader& r, int head, float frac) {
    return double(head / std::max(r.channels, 1)) + double(frac);
}

// Places a head at a frame position inside what the reader may read.
void placeHead(const InterpolatingSampleReader& r, int* head, float* frac, double position) {
    // Stops one frame short of the last so that interpolation still has a following frame to read.
    const double last = double(std::max(r.frames - 2, 0));
    const double p = std::clamp(std::isfinite(position) ? position : 0.0, 0.0, last);
    const int whole = int(p);
    *head = whole * r.channels;
    *frac = float(p - whole);
}

double wrapIntoLoop(const VoiceState& v, double p) {
    if (v.looped && v.loopFrames > 0) {
        // Whole loops are taken off, and the added 1 makes the result land no later than playEnd -
        // 1. With playEnd 1000 and a loop of 400, position 1000 becomes 600 and 1399 becomes 999.
        // Without a loop just negative positions are corrected.
        if (p >= v.playEnd)
            p -= std::ceil((p - v.playEnd + 1.0) / v.loopFrames) * v.loopFrames;
    }
    return std::max(p, 0.0);
}

// Read as a cubic in a phase from -0.5 to 0.5, these coefficients rise from 0 to 1 for both ends
// of c. The midpoint is 0.5 at c = 0 (equal gain) and 0.7071 at c = 1 (equal power). The sample
// format's scale is folded in, so windowScale must be set before.
void setWindow(VoiceState& v, float c) {
    const float e = v.windowScale;
    v.reader.fadeC0 = (0.5f + 0.2071f * c) * e;
    v.reader.fadeC1 = (1.5f - 0.5f * c) * e;
    v.reader.fadeC2 = -0.8284f * c * e;
    v.reader.fadeC3 = (2.0f * c - 2.0f) * e;
}

// The loop and play end from the range and the loop fractions, with the 44-frame rules.
void computeLoop(VoiceState& v, const StretcherRange& range) {
    const double frames = frameCount(v);
    const double span = range.rangeEnd - range.rangeStart;
    // Loop values are fractions of the range, not of the file. With 80000 frames, a range of 0.25
    // to 0.75, loopLength 0.25 and loopEnd 1, the loop is 10000 frames and playEnd is 60000. The
    // 0.1 keeps a product just under a whole number from losing a frame.
    v.loopFrames = v.looped ? int32_t(span * range.loopLength * frames + 0.1) : 0;
    v.playEnd = int32_t(std::clamp((span * range.loopEnd + range.rangeStart) * frames, 0.0, frames));
    // Remembered so that render can tell when the loop was moved.
    v.loopLengthSeen = range.loopLength;
    v.loopEndSeen = range.loopEnd;
    if (v.looped && v.loopFrames < kMinLoop) {
        // A range ending this early cannot hold the minimum loop. Looping then stays off for the
        // rest of the voice, because looped is set true in start alone.
        if (v.playEnd < kMinLoop + 1) {
            v.loopFrames = 0;
            v.looped = false;
        } else {
            v.loopFrames = kMinLoop;
        }
    }
    // Keeps the loop from starting before frame 0.
    v.loopFrames = std::min(v.loopFrames, v.playEnd);
}

void loopUpdate(VoiceState& v, const StretcherRange& range) {
    computeLoop(v, range);
    // A loop switched off here leaves the voice playing to its end (no wrap without a loop).
    if (v.looped && v.loopFrames > 0 && v.timePos >= v.playEnd) {
        // The anchor moves by the same whole number of loops as the time position, otherwise the
        // next periodic grain would be placed from a distant mark.
        const double over = std::ceil((v.timePos - v.playEnd + 1.0) / v.loopFrames) * v.loopFrames;
        v.timePos -= over;
        v.anchor -= over;
    }
    InterpolatingSampleReader& r = v.reader;
    // The reader has its own copy of the limits, so they are renewed before its heads are checked
    // against them.
    r.frames = std::max(v.playEnd, 0);
    r.loopLength = v.loopFrames;
    const int last = std::max(v.playEnd - 1, 0) * r.channels;
    for (int* head : {&r.headA1, &r.headA2, &r.headB1, &r.headB2}) {
        // Heads already playing past the new end go back by whole loops. In stereo with playEnd
        // 1000 and a loop of 400, last is 1998 and a loop is 800 samples, so a head at 2100 moves
        // to 1300.
        if (*head >= last && v.loopFrames > 0) {
            const int loop = v.loopFrames * r.channels;
            *head -= ((*head - last) / loop + 1) * loop;
        }
        // Without a loop there is nowhere to wrap to, so the head is parked one frame before the
        // last.
        if (*head >= last)
            *head = std::max(last - r.channels, 0);
        // When the loop is as long as playEnd, a head exactly at last wraps to one frame below 0.
        if (*head < 0)
            *head = 0;
    }
}

// ---- grain placement ----

void nextGrainPeriodic(VoiceState& v, const StretcherSettings& s, float ratio, float formant, float step) {
    InterpolatingSampleReader& r = v.reader;
    const double h = v.timePos >= v.playEnd ? v.playEnd - 1.0 : v.timePos;
    // After a loop wrap the anchor may lie before frame 0; the period is then looked up one loop
    // later, at a position inside the file.
    double anchorAt = v.anchor < 0.0 && v.loopFrames > 0 ? v.anchor + v.loopFrames : v.anchor;
    double d = periodAt(v, anchorAt);
    // Walks the anchor one local period at a time until the next mark would reach the time
    // position, following period changes on the way.
    for (int walked = 0; v.anchor + d < h; ++walked) {
        if (walked >= 64) { // far behind (a jump of the time position): catch up at once
            // Jumps by whole periods and leaves between one and two of them: 10.5 periods behind
            // jumps 9, and the step below then leaves 0.5.
            v.anchor += std::floor((h - v.anchor) / d - 1.0) * d;
            walked = 0;
        }
        v.anchor += d;
        d = periodAt(v, v.anchor);
    }
    if (v.looped && v.loopFrames > 0 && v.anchor >= v.playEnd)
        v.anchor -= std::ceil((v.anchor - v.playEnd + 1.0) / v.loopFrames) * v.loopFrames;
    // fadePhase + 0.5 is the part of the new fade that has already run, and d * formant / ratio is
    // the head travel of one fade at period d. The start is moved on by that part so that grains
    // do not jitter by fractions of a frame.
    const double head = wrapIntoLoop(v, v.anchor + (double(r.fadePhase) + 0.5) * d * formant / ratio);
    placeHead(r, &r.headB1, &r.fracB1, head);
    // The second head reads one period later, so both are in phase and can be blended.
    placeHead(r, &r.headB2, &r.fracB2, wrapIntoLoop(v, head + d));
    // Blends the two periods around the time position: anchor 1000, period 100 and time 1030 give
    // weights 0.7 and 0.3.
    const float u = float(std::clamp((v.timePos - v.anchor) / d, 0.0, 1.0));
    r.weightB1 = 1.0f - u;
    r.weightB2 = u;
    // Fade speed is per file frame of head travel. Here it follows the file's own period: period
    // 100 at ratio 2 and formant 1 gives a grain every 50 frames, an octave up, while the heads
    // still read at the formant step. The other branch ignores the file's pitch and spaces grains
    // at middle C times the ratio; dividing by step turns output frames into head travel.
    if (v.algorithm == StretcherSettings::kMonophonic)
        r.fadeSpeed = float(ratio / (periodAt(v, h) * formant));
    else
        r.fadeSpeed = float(ratio * kMiddleC * s.invSampleRate / std::max(step, 1e-6f));
    // Both placed heads must stay readable; the weight of one the data cannot hold is moved over.
    if (r.weightB2 != 0.0f && r.weightB1 == 0.0f)
        r.weightB1 = 1e-9f;
}

// The common tail of Polyphonic and Cyclic: the new grain starts at f and lasts b frames.
void placeGrain(VoiceState& v, double f, double b, double u) {
    // f is the start frame, b the length in file frames and u the fade speed, normally 1 / b.
    InterpolatingSampleReader& r = v.reader;
    const double a = headPosition(r, r.headA1, r.fracA1);
    if (f < 0.0)
        f = 0.0;
    // A start past the end wraps into the loop, or without one falls back to where the outgoing
    // grain is.
    if (f >= v.playEnd)
        f = v.looped && v.loopFrames > 0 ? wrapIntoLoop(v, f) : a;
    // These grains use a single head, so B1 carries the full weight and B2 is silent.
    r.weightB2 = 0.0f;
    r.weightB1 = 1.0f;
    r.fadeSpeed = float(u);
    placeHead(r, &r.headB1, &r.fracB1, f);
    placeHead(r, &r.headB2, &r.fracB2, f);
    // Near the end of an unlooped range the normal fade would not finish in time. With playEnd
    // 10000, a start at 9000 and a length of 2000, the fade is shortened to 1000 frames.
    if (!v.looped) {
        if (a > f && b + a >= v.playEnd)
            r.fadeSpeed = 1e-6f; // the outgoing grain plays on to the end of the range
        else if (a <= f && b + f >= v.playEnd && v.playEnd > f)
            r.fadeSpeed = float(1.0 / (v.playEnd - f)); // the new grain's fade ends at the end
    }
}

// The first channel of the file at a frame position, linearly interpolated, inside the range.
float valueAt(const InterpolatingSampleReader& r, double p) {
    // Positions outside the data repeat the edge value instead of reading out of bounds.
    p = std::clamp(p, 0.0, double(std::max(r.frames - 2, 0)));
    const int i = int(p);
    const float t = float(p - i);
    const size_t k = size_t(i) * size_t(r.channels);
    // 16-bit values are left unscaled, because the correlation built from them is normalised.
    const float a = r.data ? r.data[k] : float(r.data16[k]);
    const float b = r.data ? r.data[k + size_t(r.channels)] : float(r.data16[k + size_t(r.channels)]);
    return a + (b - a) * t;
}

// Where near f a new plain grain best continues the outgoing one: the offset within +-5 ms whose
// next few milliseconds (read at the head step) correlate best with what the outgoing grain is
// about to play. Grains started blindly at the time position would slip in phase by the same
// amount at every grain, which moves the heard pitch by up to half the grain rate.
double alignGrain(const VoiceState& v, double f, double step, float* correlation) {
    const InterpolatingSampleReader& r = v.reader;
    *correlation = 0.0f;
    // The negated comparison also catches a NaN step. The start is returned unchanged with
    // correlation 0, which selects an equal-power fade.
    if (r.frames < 4 || !(step > 0.0))
        return f;
    constexpr int kMaxLength = 256;
    // Offsets and comparison both in units of the head step: +-range steps around f.
    const int range = std::clamp(int(0.005 * v.sample->rate), 4, kMaxLength / 2);
    const int length = std::min(2 * range, kMaxLength);
    const double a = headPosition(r, r.headA1, r.fracA1);
    float reference[kMaxLength];
    float candidates[3 * kMaxLength + 1];
    for (int k = 0; k < length; ++k)
        reference[k] = valueAt(r, a + k * step);
    // One table covers all offsets: offset j is compared starting at candidates[j], so overlapping
    // windows share their interpolated reads.
    const double first = f - range * step;
    for (int m = 0; m < 2 * range + length; ++m)
        candidates[m] = valueAt(r, first + m * step);
    const double last = double(r.frames - 1);
    // Divides by the candidate's energy alone. The reference energy is the same for each offset at
    // a given stride, so it cannot change the ranking; it is handed back to normalise the final
    // correlation. The tiny starting energies prevent a division by zero in silence.
    const auto score = [&](int j, int stride, double* energyOut) {
        float dot = 0.0f, energy = 1e-12f, referenceEnergy = 1e-12f;
        const float* x = candidates + j;
        for (int k = 0; k < length; k += stride) {
            dot += reference[k] * x[k];
            energy += x[k] * x[k];
            referenceEnergy += reference[k] * reference[k];
        }
        *energyOut = referenceEnergy;
        return double(dot) / std::sqrt(double(energy));
    };
    // The whole window must lie inside the data, because valueAt would otherwise repeat the edge
    // value and distort the score.
    const auto usable = [&](int j) {
        const double start = first + j * step;
        return start >= 0.0 && start + length * step < last;
    };
    // Coarse (every second offset and sample), then the neighbours of the best at full detail.
    int best = -1;
    double bestScore = -1e30, energy = 0.0;
    for (int j = 0; j <= 2 * range; j += 2)
        if (usable(j)) {
            const double s = score(j, 2, &energy);
            if (s > bestScore)
                bestScore = s, best = j;
        }
    // No window fits, as can happen close to either end of the data.
    if (best < 0)
        return f;
    const int centre = best;
    // Coarse scores cover half the samples and are not comparable with full ones, so the best is
    // found anew. The centre is known to be usable, so a valid offset remains.
    bestScore = -1e30;
    double referenceEnergy = 1e-12;
    for (int j = std::max(centre - 2, 0); j <= std::min(centre + 2, 2 * range); ++j)
        if (usable(j)) {
            const double s = score(j, 1, &energy);
            if (s > bestScore)
                bestScore = s, best = j, referenceEnergy = energy;
        }
    *correlation = float(std::clamp(bestScore / std::sqrt(referenceEnergy), -1.0, 1.0));
    return first + best * step;
}

// The crossfade law for grains whose correlation is known: equal gain for grains that add up
// in phase, equal power for unrelated ones.
float windowFor(float correlation) {
    // Correlation 1 gives 0 (equal gain), 0.75 gives 0.25, and 0 or less gives 1 (equal power).
    return std::clamp(1.0f - correlation, 0.0f, 1.0f);
}

void nextGrainCyclic(VoiceState& v, const StretcherSettings& s, float step) {
    // The floor keeps the grain length 1 / r finite.
    double r = std::max(double(s.grainRate), 1e-6);
    // The random amount goes into an exponent, so it scales the rate by a factor and cannot make
    // it negative.
    if (s.randomDepth > 0.0f)
        r *= std::exp((2.0 * std::rand() / 32767.0 - 1.0) * s.randomDepth);
    float correlation = 0.0f;
    const double f = alignGrain(v, v.timePos, step, &correlation);
    setWindow(v, windowFor(correlation));
    placeGrain(v, f, 1.0 / r, r);
}

void nextGrainPolyphonic(VoiceState& v, const StretcherSettings& s, float step) {
    InterpolatingSampleReader& r = v.reader;
    const double frames = frameCount(v);
    const double t = v.timePos >= v.playEnd ? v.playEnd - 1.0 : v.timePos;
    const int count = v.beats ? v.beats->sliceCount : 0;
    // Without slices the whole file counts as one slice.
    double next = frames;
    v.sliceStart = 0.0;
    if (count > 0) {
        const auto startOf = [&](int i) { return double(v.beats->slice(i).start); };
        v.sliceIndex = std::clamp(v.sliceIndex, 0, count - 1);
        // The search resumes from the last slice and goes both ways, since a loop wrap or a moved
        // start can put the time position earlier.
        while (v.sliceIndex + 1 < count && startOf(v.sliceIndex + 1) <= t)
            ++v.sliceIndex;
        while (v.sliceIndex > 0 && startOf(v.sliceIndex) > t)
            --v.sliceIndex;
        v.sliceStart = startOf(v.sliceIndex);
        next = v.sliceIndex + 1 < count ? startOf(v.sliceIndex + 1) : frames;
    }
    // Higher transients shorten the longest grain relative to its slice, with a floor of 1 ms:
    // 0.75 in a slice of 8000 frames allows 2000.
    const double limit = std::max((1.0 - s.transients) * (next - v.sliceStart), 0.001 * v.sample->rate);
    double rate = std::max(double(s.grainRate), 1e-6);
    if (1.0 / rate > limit)
        rate = 1.0 / limit;
    const double n = periodAt(v, t);
    // Rounds up to whole periods so that a grain ends in the phase it began in: rate 0.001 and
    // period 300 give 4 periods, 1200 frames.
    double b = (std::floor(1.0 / (rate * n)) + 1.0) * n;
    double f = headPosition(r, r.headB1, r.fracB1);
    // Moves the B head's position by whole periods to the first grid point at or after t. With
    // period 100 and t 1000, 1250 becomes 1050 and 760 becomes 1060.
    if (!v.fitted) {
        if (f >= t) {
            const double steps = std::floor((f - t) / n);
            f -= steps * n;
        } else {
            f += std::ceil((t - f) / n) * n;
        }
    }
    float c = 0.0f;
    // When the product is 1 the grid position is kept and c stays 0, an equal-gain fade.
    if (std::fabs(step * s.rate - 1.0f) > 1e-8f) {
        // Confidence 1 gives 0, 0.9 gives 0.4, and 0.75 or less gives 1. The value lasts just for
        // the grain after a fitted one; otherwise the alignment below replaces it.
        c = f < 0.0 || f >= frames ? 0.5f : std::clamp(4.0f - 4.0f * std::fabs(flagAt(v, f)), 0.0f, 1.0f);
        if (!v.fitted) {
            // The period grid leaves the phase to the pitch analysis, which material without a
            // clear pitch (a drum loop over a pad) does not give: the grain start is refined to
            // where the file best continues the outgoing grain, and its fade follows how well.
            float correlation = 0.0f;
            f = alignGrain(v, f, step, &correlation);
            c = windowFor(correlation);
        }
    }
    // Cleared after its last use above and before the transient code may set it again for the next
    // call.
    v.fitted = false;
    setWindow(v, c);
    double u = 1.0 / b;
    if (s.transients > 0.0f && v.advance > 0.0) {
        // Output frames until the time position reaches the next slice; the check for a positive
        // advance keeps this division valid.
        const double a = (next - t) / v.advance;
        // The slice is close enough for one grain to cover the rest. Starting at next - step * a
        // makes the head arrive at the slice start together with the time position, so the attack
        // is heard once and on time.
        if (a < 1.5 * b / step && next - t > 32.0) {
            v.fitted = true;
            b = a * step + 1.0;
            u = 1.0 / b;
            f = std::max(v.sliceStart, next - step * a);
        } else if (f > 0.0) {
            // Otherwise the grain moves back by whole periods until two grain lengths fit before
            // the next slice. With next 10000, start 9000, length 800 and period 100 it moves 7
            // periods to 8300, ending at 9900; the 1e-9 forces the extra period when the distance
            // divides evenly.
            if (f + 2.0 * b >= next) {
                const double steps = std::ceil((f + 2.0 * b - next) / n + 1e-9);
                f = std::max(f - steps * n, 0.0);
            }
            f = std::max(v.sliceStart, f);
        }
    }
    placeGrain(v, f, b, u);
}

// The level curve at a position, 0..1 (a table from outside may hold any finite value).
float levelAt(VoiceState& v, const StretcherSettings& s, double position) {
    // Callers square this value, so a missing curve contributes a gain of 0.25.
    return s.levelCurve ? std::clamp(v.levelReader.lookup(position), 0.0f, 1.0f) : 0.5f;
}

} // namespace

StretcherRange StretcherSettings::loadRange() const {
    StretcherRange out;
    if (!range)
        return out;
    // std::atomic_ref needs a non-const object, although the fields are just loaded here. Each
    // load is atomic by itself, with no ordering between the four.
    auto* r = const_cast<StretcherRange*>(range);
    out.rangeStart = std::atomic_ref<double>(r->rangeStart).load(std::memory_order_relaxed);
    out.rangeEnd = std::atomic_ref<double>(r->rangeEnd).load(std::memory_order_relaxed);
    out.loopLength = std::atomic_ref<double>(r->loopLength).load(std::memory_order_relaxed);
    out.loopEnd = std::atomic_ref<double>(r->loopEnd).load(std::memory_order_relaxed);
    return out;
}

void StretcherVoice::start(ZxVoice* voice, StretcherSettings& s, const StretcherNote& e, double x, bool lateStart,
                           const Sample* sample) {
    // The empty braces zero all fields, including advance and seenVersion, which render's first
    // refresh relies on.
    VoiceState& v = *new (voice->state<VoiceState>()) VoiceState{};
    v.sample = sample;
    v.beats = static_cast<const BeatAnalysis*>(SamplePlayerContent::findAnalysis(sample, BeatAnalysis::kTag));
    v.pitch = static_cast<const PitchAnalysis*>(SamplePlayerContent::findAnalysis(sample, PitchAnalysis::kTag));
    v.note = e.note;
    v.eventFlag = e.flag;
    v.formantSmoothed = s.formantShift;
    // Note 64 with root key 60 gives 4 semitones before transpose and fine tuning.
    v.tuning = float(e.note) + e.transpose + sample->fineTune - float(s.rootKey);
    v.srRatio = sample->rate * s.invSampleRate;

    // Key pan.
    float d = 0.0f;
    // 11 and 12 are special modes and must be tested before the general case. Mode 11 flips a
    // value kept in the shared settings, so successive notes alternate sides.
    if (s.keyPan == 11) {
        s.altPan = -s.altPan;
        d = s.altPan;
    } else if (s.keyPan == 12) {
        d = float(std::rand()) / 32767.0f - 0.5f;
    } else if (s.keyPan > 0) {
        // The setting acts squared: 5 at note 72 gives 12 * 25 * 0.00083333, about 0.25, and note
        // 60 stays unmoved.
        d = float(e.note - 60) * float(s.keyPan * s.keyPan) * 0.00083333f;
    }
    v.panOffset = d;
    float decayOffset = 0.0f;
    // For these events 0.5 is the neutral pan, and 1 is neutral for level and decay.
    if (e.extended) {
        v.eventGain = e.gain;
        v.panOffset = e.pan + d - 0.5f;
        v.cutoffOffset = (e.level - 1.0f) * kCutoffUnit;
        decayOffset = (e.decay - 1.0f) * s.decayValue;
    } else {
        v.eventGain = 1.0f;
    }

    v.startSeen = s.start;
    v.timePos = v.anchor = x;
    // Order matters: computeLoop reads looped and may clear it, and the reader setup below copies
    // the resulting limits.
    v.looped = s.loopMode != 0;
    computeLoop(v, s.loadRange());

    // The reader.
    InterpolatingSampleReader& r = v.reader;
    const SamplePlayerContent::Frames data = SamplePlayerContent::playableFrames(sample);
    r.data = data.floats;
    r.data16 = data.floats ? nullptr : data.int16;
    r.channels = std::clamp(sample->channels, 1, 2);
    r.frames = v.playEnd;
    r.loopLength = v.loopFrames;
    r.strideA = r.strideB = r.channels;
    v.windowScale = data.floats ? 0.5f : 1.0f / 65536.0f;

    const double w = std::exp((s.totalPitch + v.tuning) * kSemitone);
    int algorithm = s.mode;
    // Modes numbered below kCyclic depend on the pitch analysis, and polyphonic also on the beat
    // slices. When the data is missing, the voice falls back to cyclic, which needs neither.
    if (!v.pitch && algorithm < StretcherSettings::kCyclic)
        algorithm = StretcherSettings::kCyclic;
    if (!v.beats && algorithm == StretcherSettings::kPolyphonic)
        algorithm = StretcherSettings::kCyclic;
    v.algorithm = algorithm;
    double e0 = 0.0;
    switch (algorithm) {
    case StretcherSettings::kMonophonic:
        e0 = w / periodAt(v, x);
        break;
    case StretcherSettings::kVocoder:
        e0 = kMiddleC * w / sample->rate;
        break;
    case StretcherSettings::kCyclic:
        e0 = s.grainRate * (w > 1.0 ? w : 1.0);
        break;
    case StretcherSettings::kVarispeed:
        // Varispeed has no fade, so the same grain plays from start to end.
        e0 = 0.0;
        break;
    default:
        e0 = 50.0 / sample->rate;
        break;
    }
    r.weightA1 = 1.0f;
    r.weightA2 = 0.0f;
    r.weightB1 = 1.0f;
    r.weightB2 = 0.0f;
    r.fadePhase = -0.5f;
    r.fadeSpeed = float(e0);
    r.ended = false;
    r.gain = v.windowScale;
    placeHead(r, &r.headA1, &r.fracA1, x);
    // All heads start on the same frame, so the first fade crosses two identical signals.
    r.headA2 = r.headB1 = r.headB2 = r.headA1;
    r.fracA2 = r.fracB1 = r.fracB2 = r.fracA1;
    setWindow(v, algorithm == StretcherSettings::kCyclic ? 1.0f : 0.0f);

    const float velocity = float(e.velocity) / 127.0f;
    v.filterEnv.start(s.filterEnv, velocity, 0.0f);
    v.filter.reset(250.0f * s.invSampleRate);
    v.ampEnv.timeMod[ZxEnvelope::Attack] = lateStart ? 0.05f : 0.0f;
    v.ampEnv.timeMod[ZxEnvelope::Decay] = decayOffset;
    const float g = v.ampEnv.start(s.ampEnv, velocity, 0.0f);
    // This is the starting point of the gain ramp; the first control period in render computes its
    // own target and moves towards it.
    v.gain = g * v.eventGain * s.levelGain;
    if (algorithm == StretcherSettings::kCyclic)
        v.gain *= 0.7f;
    else if (algorithm == StretcherSettings::kPolyphonic)
        v.gain *= 0.85f;
    // Both cursors are started before their first lookup, and the level one is used right below.
    if (s.levelCurve)
        v.levelReader.start(*s.levelCurve);
    if (s.panCurve)
        v.panReader.start(*s.panCurve);
    const float level = levelAt(v, s, v.timePos);
    v.gain *= level * level;
    v.pan = 0.5f;
    // Makes the first rendered frame begin with a control step.
    v.controlCountdown = 0;
    v.filterGain = 1.0f;
}

bool StretcherVoice::render(ZxVoice* voice, const StretcherSettings& s, float* left, float* right, int n,
                            float* mixLeft, float* mixRight) {
    VoiceState& v = stateOf(voice);
    InterpolatingSampleReader& r = v.reader;
    // One copy is used for the whole call, so a range changed meanwhile takes effect in the next
    // one.
    const StretcherRange range = s.loadRange();
    // 1. Refresh.
    if (s.paramVersion != v.seenVersion) {
        v.seenVersion = s.paramVersion;
        v.advance = double(s.rate) * v.srRatio;
        // Moving the start shifts the playing position by the same distance: 0.2 to 0.3 over a
        // full range of 50000 frames adds 5000. The anchor follows, so periodic grains do not walk
        // there from the old place.
        if (s.start != v.startSeen) {
            const double span = range.rangeEnd - range.rangeStart;
            v.timePos += span * double(s.start - v.startSeen) * frameCount(v);
            if (v.timePos < 0.0)
                v.timePos = 0.0;
            if (v.looped && v.loopFrames > 0)
                v.timePos = wrapIntoLoop(v, v.timePos);
            v.anchor = v.timePos;
            v.startSeen = s.start;
        }
        v.filterEnv.refresh();
        v.ampEnv.refresh();
    }
    // 2. Formant smoothing, one step per call.
    v.formantSmoothed += 0.1f * (s.formantShift - v.formantSmoothed);
    if (std::fabs(v.formantSmoothed) < 1e-8f)
        v.formantSmoothed = 0.0f;
    // 3. The loop moved.
    if (v.looped && (range.loopLength != v.loopLengthSeen || range.loopEnd != v.loopEndSeen))
        loopUpdate(v, range);
    // 4. Steps.
    const float p = s.totalPitch + v.tuning;
    const float ratio = float(std::exp(double(p) * kSemitone));
    float formant = 1.0f;
    float step;
    switch (v.algorithm) {
    case StretcherSettings::kMonophonic:
    case StretcherSettings::kVocoder:
        // Both terms are natural logs of a factor, and the clamp keeps the exponential finite.
        formant = std::exp(std::clamp(p * s.formantKeyScale + v.formantSmoothed, -10.0f, 10.0f));
        step = formant;
        break;
    case StretcherSettings::kVarispeed:
        // Pitch and speed drive the same head here, so changing either changes both, as on a tape.
        step = ratio * s.rate;
        break;
    default:
        step = ratio;
        break;
    }
    // Converts to the output rate: a 44100 Hz file played at 48000 Hz steps 0.91875 frames at
    // ratio 1.
    step *= v.srRatio;
    // The grain loop below moves timePos, but the curves must be read from where this block began.
    const double curveStart = v.timePos;

    // 5. Grains.
    int done = 0;
    while (done < n) {
        if (r.ended) {
            std::fill(mixLeft + done, mixLeft + n, 0.0f);
            std::fill(mixRight + done, mixRight + n, 0.0f);
            break;
        }
        // May return fewer frames than asked for, in which case the next grain is placed and the
        // loop goes on.
        const int m = r.render(mixLeft + done, mixRight + done, n - done, step);
        done += m; // one-channel files fill the left buffer only
        v.timePos += m * v.advance;
        if (r.ended) {
            if (v.algorithm == StretcherSettings::kMonophonic || v.algorithm == StretcherSettings::kVocoder) {
                // Fades up to the last millisecond so the voice does not stop with a click. At
                // 44100 Hz that is 44 frames falling from 44/45 to 1/45; it can reach back no
                // further than this call's output.
                const int k = std::min(done, int(s.sampleRate * 0.001f));
                for (int i = 0; i < k; ++i) {
                    const float f = float(k - i) / float(k + 1);
                    mixLeft[done - k + i] *= f;
                    mixRight[done - k + i] *= f;
                }
            }
            std::fill(mixLeft + done, mixLeft + n, 0.0f);
            std::fill(mixRight + done, mixRight + n, 0.0f);
            break;
        }
        // Done before the next grain is placed, so that the placement starts from a time position
        // inside the range.
        if (v.looped && v.loopFrames > 0 && v.timePos >= v.playEnd) {
            const double over = std::ceil((v.timePos - v.playEnd + 1.0) / v.loopFrames) * v.loopFrames;
            v.timePos -= over;
            v.anchor -= over;
        }
        if (done >= n)
            break;
        if (m == 0 && r.fadeSpeed == 0.0f) { // a one-head reader that did not move: nothing more
            std::fill(mixLeft + done, mixLeft + n, 0.0f);
            std::fill(mixRight + done, mixRight + n, 0.0f);
            break;
        }
        switch (v.algorithm) {
        case StretcherSettings::kMonophonic:
        case StretcherSettings::kVocoder:
            nextGrainPeriodic(v, s, ratio, formant, step);
            break;
        case StretcherSettings::kCyclic:
            nextGrainCyclic(v, s, step);
            break;
        case StretcherSettings::kPolyphonic:
            nextGrainPolyphonic(v, s, step);
            break;
        default:
            break;
        }
    }

    // 6. Mixing in control periods.
    const bool stereo = r.channels == 2;
    v.curvePosition = curveStart;
    for (int i = 0; i < n;) {
        if (v.controlCountdown <= 0) {
            v.controlCountdown = kControlPeriod;
            float level = s.levelGain * v.eventGain;
            v.filterEnv.step();
            const float fe = v.filterEnv.value();
            // All terms are natural-log frequencies, so adding them multiplies the frequencies.
            const float logFrequency = fe * s.filterEnvDepth + s.cutoff + v.cutoffOffset + p * s.filterKeyTrack;
            const float stepLimit = s.holdValue > 0.0f ? 2.0f * step : 0.0f;
            level *= v.filter.setup(logFrequency, s.filter, stepLimit);
            const float a = levelAt(v, s, v.curvePosition);
            const float panValue = s.panCurve ? v.panReader.lookup(v.curvePosition) : 0.5f;
            v.pan = std::clamp(panValue + v.panOffset, 0.0f, 1.0f);
            v.curvePosition += kControlPeriod * v.advance;
            v.ampEnv.step();
            const float o = std::max(v.ampEnv.value(), 0.0f);
            // Spreads the change over the period: from 0.2 to 0.52 is 0.01 per frame.
            v.gainStep = (level * a * a * o - v.gain) / float(kControlPeriod);
        }
        // Stops at the end of the buffer or of the control period, whichever comes first; the rest
        // of the period continues in the next call.
        const int k = std::min(n - i, int(v.controlCountdown));
        const float path = v.filter.pathGain();
        // Mono files leave mixRight unfilled, so a null pointer is passed for it. The pan is
        // linear: 0.5 sends half to each side.
        v.filter.filterInto(mixLeft + i, stereo ? mixRight + i : nullptr, k, left + i, right + i, &v.gain, v.gainStep,
                            path * (1.0f - v.pan), path * v.pan);
        v.controlCountdown -= k;
        i += k;
    }

    // End of render.
    voice->priority = float(voice->voiceState) + voice->rank + v.gain;
    // A finished amplitude envelope ends the voice at once. When the data ran out first, the voice
    // lives on until the filter has stopped ringing.
    if (v.ampEnv.finished())
        return false;
    if (!r.ended)
        return true;
    return v.filter.ringing();
}

void StretcherVoice::release(ZxVoice* voice) {
    voice->voiceState = ZxVoice::kReleased;
    VoiceState& v = stateOf(voice);
    v.filterEnv.release(false);
    v.ampEnv.release(false);
}

// The hard flag reaches the amplitude envelope alone; the filter envelope gets a normal release
// either way.
void StretcherVoice::kill(ZxVoice* voice, bool hard) {
    voice->voiceState = hard ? ZxVoice::kKilled : ZxVoice::kReleased;
    VoiceState& v = stateOf(voice);
    v.filterEnv.release(false);
    v.ampEnv.release(hard);
}

// Has the same effect as kill with hard set.
void StretcherVoice::stolen(ZxVoice* voice) {
    voice->voiceState = ZxVoice::kKilled;
    VoiceState& v = stateOf(voice);
    v.filterEnv.release(false);
    v.ampEnv.release(true);
}

void StretcherVoice::legato(ZxVoice* voice, int note) {
    VoiceState& v = stateOf(voice);
    // Undoes earlier tune() calls while moving to the new note: after tune(2), a legato five notes
    // up adds 5 - 2, leaving the voice 5 semitones above where it began.
    v.tuning += float(note - v.note) + v.pendingTuning;
    v.pendingTuning = 0.0f;
    v.note = note;
}

void StretcherVoice::tune(ZxVoice* voice, float semitones) {
    VoiceState& v = stateOf(voice);
    v.tuning += semitones;
    v.pendingTuning -= semitones;
}

double StretcherVoice::position(ZxVoice* voice) {
    VoiceState& v = stateOf(voice);
    // In varispeed the heard position is the head itself, because the time position ignores the
    // pitch ratio that also moves the head.
    if (v.algorithm == StretcherSettings::kVarispeed)
        return headPosition(v.reader, v.reader.headA1, v.reader.fracA1);
    return v.timePos;
}

int StretcherVoice::note(ZxVoice* voice) { return stateOf(voice).note; }
const Sample* StretcherVoice::sample(ZxVoice* voice) { return stateOf(voice).sample; }
bool StretcherVoice::flagged(ZxVoice* voice) { return stateOf(voice).eventFlag != 0; }
int StretcherVoice::algorithm(ZxVoice* voice) { return stateOf(voice).algorithm; }
bool StretcherVoice::looped(ZxVoice* voice) { return stateOf(voice).looped; }
// Returns the time position for varispeed too, unlike position().
double StretcherVoice::timePosition(ZxVoice* voice) { return stateOf(voice).timePos; }
float StretcherVoice::panOffset(ZxVoice* voice) { return stateOf(voice).panOffset; }

} // namespace Orb::Zx
