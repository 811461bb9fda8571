/*
 * Detects onsets in a stream of samples and estimates bar length, bar start and tempo from the
 * onsets it stored. init comes first, because it sizes the filter rings and windows that process
 * indexes. process takes one sample per call, splits it into eight bands, compares recent with
 * earlier energy and passes peaks through a small state machine to emit, which stores them with
 * their band energies. estimateTempo then reads that list: searchCandidates collects possible bars
 * with an anchor, a score and a weight, later steps raise or lower the scores, and selectBest
 * takes the highest sum. Positions and periods are in samples.
 */
#include "engine/content/BeatAnalysis.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {

constexpr double kFloor = 1e-7; // every band energy and window slot stays above this
// Tested twice: process compares the raw detection value with it, and emit compares the value
// again after weakening it for closeness to the previous onset.
constexpr double kDetectionThreshold = 9.0;
constexpr double kPi = 3.1415; // as the filters were tuned
// Band filters: centre frequency and delay base (samples at 44.1 kHz).
constexpr double kFilterCentre[OnsetTracker::kFilters] = {8000, 4000, 2000, 1000, 500, 250, 125};
// The ring in init is one slot shorter than the scaled number, so at 44.1 kHz the real delays are
// 1, 3, 6, 14, 29, 61 and 124 samples.
constexpr double kFilterDelay[OnsetTracker::kFilters] = {2, 4, 7, 15, 30, 62, 125};
// Short windows in seconds by band; the long window is 30 ms for every band.
constexpr double kShortSeconds[OnsetTracker::kBands] = {0.012, 0.012, 0.012, 0.01186395,
                                                        0.01165987, 0.01118368, 0.0102313, 0.0102313};
constexpr double kLongSeconds = 0.03;
// Band 0 is the highest (above 8 kHz) and band 7 is what remains below 125 Hz. The same relative
// rise counts 96 times as much in band 0 as in band 7.
constexpr double kBandWeight[OnsetTracker::kBands] = {12, 8, 4, 2, 1, 0.5, 0.25, 0.125};
constexpr float kPeriodWindow = 0.03f; // candidates within 3 % of each other are one

// Used for sizes and divisors: a very low rate would otherwise give empty rings or windows, or a
// division by zero.
int atLeastOne(double v) { return std::max(1, int(v)); }

// Strength 0..1 of a detection value, piecewise linear over its decades.
float strengthOf(double o) {
    // The segments meet at 0.1, 0.2, 0.4 and 0.8 for values of 100, 1000, 1e4 and 1e5. A value of
    // 5500 gives 0.2 + 4500 * 2.2222e-5 = 0.3.
    if (o < 100)
        return float(0.001 * o);
    if (o < 1000)
        return float(0.1 + (o - 100) * 0.00011111111);
    if (o < 1e4)
        return float(0.2 + (o - 1000) * 2.2222222e-5);
    if (o < 1e5)
        return float(0.4 + (o - 1e4) * 4.4444444e-6);
    if (o < 1e6)
        return float(0.8 + (o - 1e5) * 2.2222222e-7);
    return 0.9999f;
}

bool samePeriod(float a, float b) {
    // Written as negated comparisons so that a NaN is refused too, and so that b can be divided by
    // below.
    if (!(a > 0) || !(b > 0))
        return false;
    const float r = a / b;
    return r > 1.0f - kPeriodWindow && r < 1.0f + kPeriodWindow;
}

// The largest band of a profile (ties to the lower index; band 0 taken as at least 0).
int loudestBand(const double p[OnsetTracker::kBands]) {
    int best = 0;
    double value = std::max(p[0], 0.0);
    for (int b = 1; b < OnsetTracker::kBands; ++b)
        if (p[b] > value)
            value = p[b], best = b;
    return best;
}

} // namespace

void OnsetTracker::init(double rate) {
    // An infinite, NaN, zero or negative rate falls back to 44.1 kHz, since the window sizes and
    // filter coefficients are derived from it.
    rate_ = std::isfinite(rate) && rate > 0 ? rate : 44100.0;
    positionFloor_ = int(0.015 * rate_);
    strengthRamp_ = atLeastOne(0.1 * rate_);
    // Starts 50 ms before the first sample, which is half of the strength ramp: an onset at
    // position 0 is halved by emit and so needs a detection value above 18 to pass.
    lastEmitted_ = int(-0.05 * rate_);
    profileRadius_ = atLeastOne(0.08 * rate_);
    for (int b = 0; b < kFilters; ++b) {
        Filter& f = filters_[b];
        // The cap at 0.49 of the rate keeps the tangent finite and positive when a centre lies at
        // or above half the rate, as 8 kHz does at a rate of 8000.
        const double c = 2.0 * std::tan(std::min(kFilterCentre[b] / rate_, 0.49) * kPi);
        const double d = 2 * c, e = c * c, n = e + 4 + d;
        f.k[0] = (e + 2 + d) / n * 0.25;
        f.k[1] = (2 * e - 4) / n * 0.25;
        f.k[2] = (2 - d + e) / n * 0.25;
        f.k[3] = (2 * e - 8) / n * 0.5;
        f.k[4] = (4 - d + e) / n * 0.5;
        f.k[5] = -2 / (c + 2);
        f.k[6] = 2 / (c + 2);
        // The factor 0.5 cancels the doubling of z1 in process; the factors in k[0] to k[4]
        // likewise go with the doubling of y there.
        f.k[7] = (c - 2) / (c + 2) * 0.5;
        // The delay scales with the rate, so the rings grow with it (no fixed upper rate).
        f.ring.assign(size_t(atLeastOne(std::trunc(kFilterDelay[b] * rate_ / 44100.0) - 1)), 0.0);
    }
    // Comes last because reset derives the window sizes from rate_ and clears the rings, which
    // must have their size by then.
    reset();
}

void OnsetTracker::reset() {
    for (Filter& f : filters_) {
        f.u1 = f.u2 = f.y1 = f.y2 = f.z1 = 0;
        std::fill(f.ring.begin(), f.ring.end(), 0.0);
        f.ringPos = 0;
    }
    state_ = 0;
    candidate_ = Peak{};
    confirmed_ = Peak{};
    settleWindow_ = int(0.025 * rate_);
    confirmWindow_ = int(0.05 * rate_);
    longLength_ = atLeastOne(kLongSeconds * rate_);
    longPos_ = 0;
    for (int b = 0; b < kBands; ++b) {
        Window& w = short_[b];
        // Slots start at the floor and the sum matches them, so the first ratio equals the
        // expected one and silence gives a detection of 0. The long windows are filled the same
        // way, which also keeps their sums from being zero divisors.
        w.slots.assign(size_t(atLeastOne(kShortSeconds[b] * rate_)), kFloor);
        w.pos = 0;
        w.sum = kFloor * double(w.slots.size());
        longSlots_[b].assign(size_t(longLength_), kFloor);
        longSum_[b] = kFloor * longLength_;
        // The short to long ratio that a steady signal gives; at 44.1 kHz it is about 0.4 for band
        // 0 (529 slots against 30 ms).
        expectedRatio_[b] = double(w.slots.size()) / double(longLength_);
        weight_[b] = kBandWeight[b];
    }
    detection_ = 0;
    fed_ = 0;
    onsets_.clear();
    onsets_.reserve(kMaxOnsets);
    candidates_.clear();
    candidates_.reserve(kMaxCandidates);
}

bool OnsetTracker::process(double x, int* position, float* strength, bool flush) {
    // The filters and sums advance with each sample, but the detection value is worked out on
    // every fourth one, or at once on a flush.
    const bool evaluate = flush || fed_ % 4 == 0;
    double energy[kBands];
    double u = x, lastE = 0;
    for (int b = 0; b < kFilters; ++b) {
        Filter& f = filters_[b];
        const double* k = f.k;
        const double y = 2 * (k[0] * u + k[1] * f.u1 + k[2] * f.u2 - k[3] * f.y1 - k[4] * f.y2);
        const double d = k[5] * y + k[6] * f.y1 - k[7] * f.z1;
        // d is a scaled, inverted high-pass of the input, so adding it to u leaves the low-pass: a
        // constant input passes unchanged and the highest frequency cancels to 0.
        double e = 4 * d + u;
        if (std::fabs(e) < 1e-10)
            e = 0;
        f.u2 = f.u1, f.u1 = u, f.y2 = f.y1, f.y1 = y, f.z1 = 2 * d;
        // Read before the slot is overwritten, so r is the input from as many samples ago as the
        // ring has slots.
        const double r = f.ring[size_t(f.ringPos)];
        f.ring[size_t(f.ringPos)] = u;
        if (++f.ringPos == int(f.ring.size()))
            f.ringPos = 0;
        // The delayed input minus the low-passed one is what this filter took away, the band above
        // its centre. The floor keeps the window sums above zero.
        energy[b] = std::max((r - e) * (r - e), kFloor);
        // The low-passed signal feeds the next filter, so the bands are peeled off from high to
        // low and the order of the filters matters.
        u = lastE = e;
    }
    energy[kBands - 1] = std::max(lastE * lastE, kFloor);
    for (int b = 0; b < kBands; ++b) {
        Window& w = short_[b];
        // The value that leaves the short window enters the long one, so the long window covers
        // the 30 ms before the short window and the two do not overlap. Updating both sums by
        // differences keeps the cost per sample constant.
        const double leaving = w.slots[size_t(w.pos)];
        w.sum += energy[b] - leaving;
        w.slots[size_t(w.pos)] = energy[b];
        if (++w.pos == int(w.slots.size()))
            w.pos = 0;
        double& slot = longSlots_[b][size_t(longPos_)];
        longSum_[b] += leaving - slot;
        slot = leaving;
    }
    // One position serves the long windows of all bands, as they share one length; it moves after
    // the band loop so that each band has written the same slot.
    if (++longPos_ == longLength_)
        longPos_ = 0;

    bool emitted = false;
    if (evaluate) {
        // Only bands whose share rose above the steady ratio count; falling bands add 0 instead of
        // cancelling others. For band 0 alone to pass 9 with weight 12, its ratio must exceed
        // about 0.4 + 0.75 = 1.15, a mean energy nearly 2.9 times that of the long window.
        detection_ = 0;
        for (int b = 0; b < kBands; ++b)
            detection_ += std::max(0.0, (short_[b].sum / longSum_[b] - expectedRatio_[b]) * weight_[b]);
        // *position is input and output: the caller passes the position of the current sample, and
        // it is replaced by the onset's position only when the call returns true.
        const int at = *position;
        // Steps back by the length of band 0's short window plus two, so the position points near
        // where the rise began: at 44.1 kHz 531 samples before the current one.
        const int t = at - int(short_[0].slots.size()) - 2;
        // An equal value also replaces the candidate, so a plateau moves it forward and restarts
        // its settling time.
        if (detection_ > kDetectionThreshold && detection_ >= candidate_.value) {
            // Clamped at 0 because a position of 0 or more is what marks a peak as present in the
            // tests below.
            candidate_.position = std::max(t, 0);
            candidate_.value = detection_;
            for (int b = 0; b < kBands; ++b)
                candidate_.band[b] = short_[b].sum;
            // States: 0 holds no peak, 1 a candidate, 2 a confirmed peak, 3 a confirmed peak and a
            // newer candidate.
            if (state_ == 0)
                state_ = 1;
            else if (state_ == 2)
                state_ = 3;
        }
        // A candidate settles when 25 ms pass without a value as high. A flush skips the wait but
        // still takes just one branch per call, so a pending candidate is first confirmed and a
        // further flush call is needed to emit it.
        if (candidate_.position >= 0 && (t >= candidate_.position + settleWindow_ || flush)) {
            if (state_ == 1) {
                confirmed_ = candidate_;
                candidate_ = Peak{};
                state_ = 2;
            } else if (state_ == 3) {
                // Two settled peaks less than 50 ms apart count as one: the stronger stays, and
                // the later one on a tie. Farther apart, the older is emitted and the newer takes
                // its place.
                if (candidate_.position - confirmed_.position < confirmWindow_) {
                    if (!(confirmed_.value > candidate_.value))
                        confirmed_ = candidate_;
                } else {
                    emitted = emit(confirmed_.position, confirmed_.value, confirmed_.band, position, strength);
                    confirmed_ = candidate_;
                }
                candidate_ = Peak{};
                state_ = 2;
            }
        } else if (confirmed_.position >= 0 && (t >= confirmed_.position + confirmWindow_ || flush)) {
            // The confirmed peak's 50 ms are over while a newer candidate is still unsettled. A
            // stronger candidate replaces it without an onset; otherwise the confirmed peak is
            // emitted and the candidate is dropped.
            if (state_ == 3) {
                if (confirmed_.value < candidate_.value) {
                    confirmed_ = candidate_;
                    state_ = 2;
                } else {
                    emitted = emit(confirmed_.position, confirmed_.value, confirmed_.band, position, strength);
                    confirmed_ = Peak{};
                    state_ = 0;
                }
                candidate_ = Peak{};
            } else {
                emitted = emit(confirmed_.position, confirmed_.value, confirmed_.band, position, strength);
                confirmed_ = Peak{};
                state_ = candidate_.position >= 0 ? 1 : 0;
            }
        }
    }
    ++fed_;
    return emitted;
}

bool OnsetTracker::emit(int at, double value, const double band[kBands], int* outPosition, float* outStrength) {
    // Onsets in the first 15 ms are moved to the very start.
    const int p = at < positionFloor_ ? 0 : at;
    // Within 100 ms of the last emitted onset the value shrinks in proportion to the gap: a value
    // of 14 after 60 ms becomes 8.4 and is dropped, while after 100 ms it passes in full.
    if (p - lastEmitted_ < strengthRamp_)
        value *= double(p - lastEmitted_) / strengthRamp_;
    if (!(value > kDetectionThreshold))
        return false;
    *outPosition = p;
    *outStrength = strengthOf(value);
    // A full list stops the storing but not the reporting: the caller still gets the onset, though
    // the tempo estimate will not see it.
    if (int(onsets_.size()) < kMaxOnsets) {
        Onset o;
        o.position = p;
        std::copy(band, band + kBands, o.band);
        o.strength = *outStrength;
        onsets_.push_back(o);
    }
    lastEmitted_ = p;
    return true;
}

// ---- Tempo estimate

int OnsetTracker::firstOnsetAtOrAfter(int position) const {
    // When no onset is late enough the answer is the last index, and -1 for an empty list; callers
    // that index with it need at least one onset.
    const int n = int(onsets_.size());
    for (int i = 0; i < n; ++i)
        if (onsets_[size_t(i)].position >= position)
            return i;
    return n - 1;
}

int OnsetTracker::nearestOnset(int position) const {
    const int n = int(onsets_.size());
    int best = n - 1;
    int64_t bestDistance = INT64_MAX;
    for (int i = 0; i < n; ++i) {
        const int64_t d = std::llabs(int64_t(position) - onsets_[size_t(i)].position);
        // Onsets at equal distance resolve to the later index. An empty list gives -1, so callers
        // check for that first.
        if (d <= bestDistance)
            bestDistance = d, best = i;
    }
    return best;
}

bool OnsetTracker::bandProfileAt(int position, double profile[kBands]) const {
    std::fill(profile, profile + kBands, 0.0);
    if (onsets_.empty())
        return false;
    const Onset& o = onsets_[size_t(nearestOnset(position))];
    const int64_t distance = std::llabs(int64_t(position) - o.position);
    if (distance >= profileRadius_)
        return false;
    // The profile fades with the distance to the nearest onset and ends at 80 ms: an onset 20 ms
    // away gives 0.75 of its band energies.
    const double scale = double(profileRadius_ - distance) / profileRadius_;
    for (int b = 0; b < kBands; ++b)
        profile[b] = o.band[b] * scale;
    return true;
}

double OnsetTracker::gridFit(double step, int anchor, int lastOnset) const {
    if (!(step > 0))
        return 0;
    double deviation = 0, total = 0;
    for (int i = 0; i <= lastOnset && i < int(onsets_.size()); ++i) {
        // Measures how far the onset lies from the nearest grid line, 0 to 0.5 of a step. Evenly
        // scattered onsets average 0.25, which the factor 4 below turns into a fit of 0; an
        // average of 0.05 gives 0.8.
        const double u = (onsets_[size_t(i)].position - anchor) / step;
        deviation += std::fabs(u - std::floor(u + 0.5)) * onsets_[size_t(i)].strength;
        total += onsets_[size_t(i)].strength;
    }
    return total > 0 ? std::max(0.0, 1.0 - 4.0 * deviation / total) : 0.0;
}

double OnsetTracker::barSimilarity(int start, int length) const {
    double p0[kBands], p[2][kBands];
    if (!bandProfileAt(start, p0))
        return 0;
    const bool valid[2] = {bandProfileAt(start + length / 4, p[0]), bandProfileAt(start + int(3LL * length / 4), p[1])};
    int g = 0;
    // Searches from the lowest band upwards in frequency for the first one at least as strong as
    // its higher neighbour. A bar start needs this peak in band 6 or 7, below 250 Hz.
    for (int k = kBands - 1; k >= 1; --k)
        if (p0[k - 1] <= p0[k]) {
            g = k;
            break;
        }
    if (g < 6 || !(p0[g] > 0.5))
        return 0;
    // The result is at most 1: the start gives up to 4 of 28, and each usable quarter point adds
    // up to 24 with 12 more in the divisor, so both give 52 / 52. The start alone reaches just 4 /
    // 28 = 0.14, well under the 0.6 that searchCandidates asks for.
    double s = std::min(std::sqrt(p0[g]), 4.0), divisor = 28;
    for (int n = 0; n < 2; ++n) {
        if (!valid[n])
            continue;
        const double* q = p[n];
        int f = 0;
        for (int k = g - 1; k >= 1; --k)
            if (q[k] >= q[k - 1]) {
                f = k;
                break;
            }
        const int c = std::min(f, g - 2);
        // A quarter point counts when its own peak lies in band 4 or lower in frequency, yet above
        // the start's peak. The terms reward a start that is stronger in the bass and a quarter
        // point that is stronger in its own band.
        if (f >= 4 && q[f] > 1) {
            s += std::min(std::sqrt(q[f]), 4.0) + std::min(p0[g] / q[g], 8.0) + std::min(p0[g] / p0[f], 4.0) +
                 std::min(q[f] / p0[c], 4.0) + std::min(q[f] / q[g], 4.0);
            divisor += 12;
        }
    }
    return s / divisor;
}

bool OnsetTracker::hasBassOnBeats(int start, int length) const {
    double p[kBands];
    for (int q = 0; q < 4; ++q) {
        // Each of the four beats needs an onset within 80 ms whose loudest band is 6 or 7, and
        // each point halfway between beats needs one whose loudest band is higher. With a length
        // of 88200 these are 0, 22050, 44100, 66150 and 11025, 33075 and so on.
        if (!bandProfileAt(start + int(int64_t(q) * length / 4), p) || loudestBand(p) < 6)
            return false;
        if (!bandProfileAt(start + int(int64_t(2 * q + 1) * length / 8), p) || loudestBand(p) >= 6)
            return false;
    }
    return true;
}

double OnsetTracker::repeatSimilarity(int i0, int i1, int n) const {
    if (n <= 0 || i0 < 0 || i1 >= int(onsets_.size()) || i0 > i1)
        return 0;
    // Compares each onset of the first bar with the profile one bar later; a perfect match adds 1
    // per band, so 8 per onset.
    const int span = onsets_[size_t(i1)].position - onsets_[size_t(i0)].position;
    double total = 0, a[kBands], b[kBands];
    for (int i = i0; i < i1; ++i) {
        const int at = onsets_[size_t(i)].position;
        if (!bandProfileAt(at, a) || !bandProfileAt(at + span, b))
            continue;
        for (int k = 0; k < kBands; ++k) {
            const double lo = std::min(a[k], b[k]), hi = std::max(a[k], b[k]);
            total += hi > 0 ? lo / hi : 0.0;
        }
        // The total does not fall, so this can stop the loop only at the first onset compared: a
        // poor match there ends the test early.
        if (total < 1.5)
            break;
    }
    return total / n * 0.333;
}

void OnsetTracker::addCandidate(float period, float score, float weight, int anchor) {
    for (Candidate& c : candidates_)
        if (c.anchor == anchor && samePeriod(period, c.period)) {
            // A repeated find keeps the first period and the better score, while the weights add
            // up, so bars found in several ways gain.
            c.score = std::max(c.score, score);
            c.weight += weight;
            return;
        }
    if (int(candidates_.size()) < kMaxCandidates)
        candidates_.push_back({anchor, period, score, weight});
}

void OnsetTracker::addGridCandidates(int anchor, float period, float weight, int lastOnset) {
    double best = 0;
    for (float division : {8.0f, 12.0f, 16.0f, 24.0f})
        best = std::max(best, gridFit(period / division, anchor, lastOnset));
    // A fit of 0.35 means a mean deviation of at most about 0.16 of a grid step.
    if (best >= 0.35)
        addCandidate(period, float(best), weight, anchor);
}

void OnsetTracker::addSubdivisionCandidates(float score, float weight, float step, int anchor, int length) {
    const float periods[4] = {8 * step, 12 * step, 16 * step, 24 * step};
    bool matched = false;
    for (Candidate& c : candidates_) {
        if (c.anchor != anchor)
            continue;
        // The step is taken as an eighth, twelfth, sixteenth or twenty-fourth of a bar. Known
        // candidates with this anchor that match one of these bars are strengthened, and new ones
        // are added only if none matched. A step of 0 matches nothing, since samePeriod refuses
        // it.
        for (float p : periods)
            if (samePeriod(c.period, p)) {
                c.score = std::max(c.score, score);
                c.weight += weight;
                matched = true;
                break;
            }
    }
    if (matched)
        return;
    for (float p : periods)
        if (p > float(minBar()) && p < float(maxBar()) && p <= float(length))
            addCandidate(p, score, weight, anchor);
}

void OnsetTracker::searchCandidates() {
    const int n = int(onsets_.size());
    // Needs at least one onset; estimateTempo calls this with two or more.
    const int first = onsets_[0].position;
    const int len = analysedLength();
    const int lo = minBar(), hi = maxBar();
    const bool isLong = 16LL * hi < len;
    if (!isLong) {
        // Takes the piece from its first onset as a loop of 1, 2, 4 or more bars. With limits of
        // 1.333 and 4 s, 10 s is halved to 5, 2.5 and 1.25 s; the last two are tried, as the stop
        // test comes after the attempt.
        for (int span = len - first;; span /= 2) {
            if (span < hi)
                addGridCandidates(first, float(span), hasBassOnBeats(first, span) ? 0.25f : 0.1f,
                                  firstOnsetAtOrAfter(first + span));
            if (!(span > lo) || span <= 0)
                break;
        }
        // A first onset this far in may follow a rest at the start of the bar, so the same halving
        // is tried from position 0 with the whole length.
        if (first >= lo / 8 && first <= hi / 4)
            for (int span = len;; span /= 2) {
                if (span < hi)
                    addGridCandidates(0, float(span), 0.1f, firstOnsetAtOrAfter(first + span));
                if (!(span > lo) || span <= 0)
                    break;
            }
    }
    if (len <= lo)
        return;

    // Bar search: an onset whose profile looks like the start of a bar, and a later one that
    // looks like the next bar (or a quarter or three quarters of it).
    const int lastAnchor = isLong ? firstOnsetAtOrAfter(first + lo) : 0;
    for (int i = 0; i <= lastAnchor && i < n; ++i) {
        const int u = onsets_[size_t(i)].position;
        double best = 0;
        int length = 0, lastSearched = i;
        // Tries onsets whose distance from u lies in the range and scales the distance up to a
        // whole bar: one 22050 samples later in the quarter range (factor 4) stands for a bar of
        // 88200.
        const auto tryRange = [&](int64_t from, int64_t to, double factor) {
            for (int k = i + 1; k < n; ++k) {
                const int at = onsets_[size_t(k)].position;
                if (at < u + from || at >= u + to)
                    continue;
                lastSearched = k;
                const int candidateLength = int(double(at - u) * factor);
                const double v = barSimilarity(u, candidateLength);
                if (v > best)
                    best = v, length = candidateLength;
            }
        };
        tryRange(lo, hi, 1.0);
        // The partial distances are tried when the whole bar did not convince, and in any case for
        // pieces shorter than the longest bar.
        if (!(best >= 0.6 && len >= hi))
            tryRange(lo / 4, hi / 4, 4.0);
        if (best < 0.6 || len < hi)
            tryRange(3LL * lo / 4, 3LL * hi / 4, 1.333);
        if (best >= 0.6)
            addGridCandidates(u, float(length), float(best - 0.6), lastSearched);
    }

    // Subdivision search: steps that divide the distance to a late onset evenly and fit the grid.
    const int last = nearestOnset(8 * hi);
    const bool manyAnchors = first != 0 || isLong;
    const int anchorEnd = manyAnchors ? firstOnsetAtOrAfter(lo) : 0;
    const int partnerFrom = std::max(0, last - (manyAnchors ? 3 : 1));
    float w = 0.1f;
    for (int ai = 0; ai <= anchorEnd && ai < n; ++ai) {
        const int a = onsets_[size_t(ai)].position;
        double bestScore = 0;
        float bestStep = 0;
        for (int j = std::max(partnerFrom, ai + 1); j <= last; ++j) {
            const int distance = onsets_[size_t(j)].position - a;
            if (distance <= 0)
                continue;
            // Starts where 16 steps make about the longest bar and goes on to steps a quarter of
            // that size. For a distance of 32 s and a longest bar of 4 s, k runs from 128 to 512,
            // so steps of 250 down to 62.5 ms.
            const int k0 = std::max(int(int64_t(distance) * 16 / hi), 1);
            for (int k = k0; k <= 4 * k0; ++k) {
                const float step = float(distance) / float(k);
                const double score = gridFit(step, a, j);
                if (score > bestScore)
                    bestScore = score, bestStep = step;
            }
        }
        // A strong low accent at the anchor against the rest of its bar makes it a bar start.
        const int at = nearestOnset(a);
        const double accent = onsets_[size_t(at)].band[6] + onsets_[size_t(at)].band[7];
        double rest = 0;
        const int barEnd = firstOnsetAtOrAfter(a + lo);
        for (int k = at + 1; k < barEnd; ++k)
            rest = std::max(rest, onsets_[size_t(k)].band[6] + onsets_[size_t(k)].band[7]);
        float anchorWeight = 0;
        // The square root makes the test depend on loudness too: a low energy of 25 passes against
        // a rest of up to 12.5, since 5 * 25 / 12.5 = 10. The weight halves for each anchor that
        // passes, so earlier ones are preferred.
        if (accent > 0 && (rest <= 0 || std::sqrt(accent) * accent / rest >= 10)) {
            anchorWeight = w;
            w *= 0.5f;
        }
        addSubdivisionCandidates(float(bestScore), anchorWeight, bestStep, a, len);
    }
}

void OnsetTracker::penaliseCloseOnsets() {
    for (Candidate& c : candidates_) {
        // Slightly less than the finest grid step of a twenty-fourth of a bar. If a tenth of the
        // onset strength follows its predecessor more closely than this, the score drops by 0.3,
        // which counts against bars that are too long.
        const int gap = int(c.period / 28);
        double close = 0, total = 0;
        for (size_t i = 1; i < onsets_.size(); ++i) {
            total += onsets_[i].strength;
            if (onsets_[i].position - onsets_[i - 1].position < gap)
                close += onsets_[i].strength;
        }
        if (total > 0)
            c.score -= float(3.0 * close / total);
    }
}

int OnsetTracker::selectBest(double* total) const {
    int best = -1, tied = -1;
    double bestTotal = 0;
    for (int i = 0; i < int(candidates_.size()); ++i) {
        const double t = double(candidates_[size_t(i)].score) + candidates_[size_t(i)].weight;
        // Only a total above 0 can win, so the penalty may leave no candidate at all and the
        // answer is then -1.
        if (t > bestTotal)
            best = i, bestTotal = t;
        else if (best >= 0 && t == bestTotal)
            tied = i;
    }
    if (best >= 0 && tied >= 0 && tied != best) {
        // Between equals the bar nearer 2.333 s (four beats of about 103 bpm) wins.
        const double r = double(int(2.333 * rate_));
        const auto distance = [r](double p) { return std::max(p / r, r / p); };
        if (!(distance(candidates_[size_t(best)].period) < distance(candidates_[size_t(tied)].period)))
            best = tied;
    }
    *total = bestTotal;
    return best;
}

void OnsetTracker::estimateTempo(int* anchor, double* beatsPerSecond, double* confidence, int* beatsPerBar,
                                 int* beatUnit) {
    const int len = analysedLength();
    double e = len, h = 0;
    int at = 0;
    const int n = int(onsets_.size());
    if (minBar() < len && n >= 2) {
        candidates_.clear();
        searchCandidates();
        if (len >= maxBar())
            for (Candidate& c : candidates_) {
                float period = c.period;
                // When two bars do not fit the piece, half a bar is tested for repetition instead;
                // only this local copy shrinks, not the candidate's period.
                if (2 * period > float(len + int(0.03 * rate_)))
                    period *= 0.5f;
                const int i0 = nearestOnset(c.anchor);
                const int i1 = nearestOnset(c.anchor + int(period));
                const double ratio = double(onsets_[size_t(i1)].position - c.anchor) / period;
                // The repeat bonus needs an onset within 5 % of the bar's end. With 4 matching
                // onsets and n = 8, repeatSimilarity gives 4 * 8 / 8 * 0.333 = 1.33 and the score
                // gains 0.4.
                if (ratio > 0.95 && ratio < 1.05)
                    c.score += float(std::min(
                        1.0, 0.3 * repeatSimilarity(i0, i1, nearestOnset(onsets_[size_t(i1)].position + int(period)) - i0)));
            }
        penaliseCloseOnsets();
        double total = 0;
        const int best = selectBest(&total);
        if (best >= 0) {
            h = total;
            e = candidates_[size_t(best)].period;
            at = candidates_[size_t(best)].anchor;
            // Fold the bar into 1.333 .. 4 s.
            while (e > maxBar())
                e *= 0.5;
            // Without the test for e above 0, a period of 0 would be doubled forever.
            while (e > 0 && e < minBar())
                e *= 2;
        }
    }
    const int r3 = int(3.333 * rate_);
    // Applies to pieces of up to about 53 s; a longer one keeps its weak result and the low
    // confidence.
    if (h < 0.51 && len <= 16LL * r3) {
        // No convincing bar: the length itself, as 1, 2, 4, 8 or 16 bars.
        e = len;
        // Divides the length so that the bar ends up at no more than about 3.333 s: 10 s is taken
        // as 4 bars of 2.5 s, which gives 1.6 beats per second.
        if (len >= r3)
            e *= len < 2 * r3 ? 0.5 : len < 4 * r3 ? 0.25 : len < 8 * r3 ? 0.125 : 0.0625;
        at = n > 0 ? onsets_[0].position : 0;
        h = 0.51;
    }
    *anchor = at;
    *beatsPerSecond = e > 0 ? 4.0 * rate_ / e : 0.0;
    *confidence = std::min(h, 1.0);
    *beatsPerBar = 4;
    *beatUnit = 4;
}

} // namespace Orb::Zx
