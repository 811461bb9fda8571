/*
 * Copies the stereo input to the output and keeps an estimate of the pitch of its mono sum for
 * display. On the audio thread a block goes sample by sample into the histories, then one analysis
 * runs: a coarse period from the decimated history, a refinement on the full-rate one, and a check
 * that the input is not a higher note outside the range. The result crosses to the asking thread
 * as one atomic period, which getData turns into text or a scale position on request.
 */
#include "engine/effects/pitch/PitchDetector.h"

#include "framework/FourCC.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Orb::Zx {

namespace {
constexpr float kHistorySeconds = 0.1f;
constexpr float kAnalysisSeconds = 0.025f; // the measured stretch lies 25 ms behind the newest sample
constexpr float kPeakMark = 0.12f;
// A tuner shows a note only for a clear repeat: a sine below the range or noise matches a lag by
// chance at about 0.5, a sung or played note at 0.9 and more.
constexpr float kMinimumSimilarity = 0.7f;
// Multiplying a frequency by this gives its ratio to A0, so noteText counts semitones from 0 at
// A0.
constexpr float kLowestA = 0.036363635f; // 1 / 27.5 Hz (A0)
// A repeat at a fraction of the period: the mean difference against the lagged signal below this
// share of the mean magnitude (a sine at a whole number of periods gives a few per cent).
constexpr float kRepeatShare = 0.15f;
constexpr int kLargestFraction = 16;
const char* const kNoteNames[12] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};
} // namespace

// applyParameter indexes this table with kRange, so the rows must keep the order of the enum.
const kxParameterInfo PitchDetector::kParameters[kParameterCount] = {
    {.index = kRange, .id = "Range", .defaultValue = 0.5f, .name = "Voice Range", .type = &kPitchRangeType},
};

void PeriodFinder::init(float sampleRate, bool allocate) {
    sampleRate_ = sampleRate;
    if (allocate) {
        input_.allocate(sampleRate, kHistorySeconds);
        search_.allocate(sampleRate);
    } else {
        input_.clear();
    }
    // Applied here directly, so a range chosen before init takes effect now and the next push need
    // not set it again.
    search_.setRange(rangeIndex_, sampleRate_);
    rangeChanged_ = false;
    lastPeriod_ = -1;
}

void PeriodFinder::push(float sample) {
    if (rangeChanged_) {
        rangeChanged_ = false;
        search_.setRange(rangeIndex_, sampleRate_);
    }
    input_.push(sample, sample);
}

float PeriodFinder::analyse() {
    // The last period is in full-rate samples, while the search counts decimated lags, four times
    // coarser: 200 becomes 50.
    const int expected = lastPeriod_ > 0 ? lastPeriod_ / 4 : -1;
    const PeriodSearch::Result found = search_.find(input_.decimated(), input_.decimatedLength(),
                                                    input_.decimatedIndex(), kAnalysisSeconds * sampleRate_,
                                                    expected, kPeakMark);
    // A lag of 50 with an offset of 0.25 gives 4 x 50.25 = 201 full-rate samples.
    float p = found.lag > 0 && found.value >= kMinimumSimilarity ? 4.0f * (float(found.lag) + found.offset) : -1.0f;
    // 3.6 is 4 x 0.9: the period must stay below 0.9 of the longest lag, converted to full-rate
    // samples.
    if (p <= 0.0f || p >= 3.6f * search_.maxLag) {
        p = -1.0f;
    } else {
        float factor = 1.0f;
        const int whole = refinePeriod(input_, int(p + 0.5f), kAnalysisSeconds * sampleRate_, factor);
        // factor is the whole lag over the fractional one, so the division gives the fractional
        // lag; if the refinement finds nothing, the coarse period stands.
        if (whole > 0 && factor > 0.0f)
            p = float(whole) / factor;
        if (aboveRange(p))
            p = -1.0f;
    }
    // A rejected period becomes -1 here too, so the next search expects no lag and adapt moves the
    // window towards the full range.
    lastPeriod_ = int(p);
    search_.adapt(p);
    return p;
}

bool PeriodFinder::repeatsAt(float lag, int window) const {
    const int length = input_.historyLength();
    const float* h = input_.history();
    const int whole = int(lag);
    const float frac = lag - float(whole);
    const int start = int(kAnalysisSeconds * sampleRate_ + 0.5f);
    // The furthest sample read lies start + whole + window behind the newest and must stay inside
    // the history, or the index would wrap round to newer samples.
    if (!h || whole < 1 || window < 1 || start + whole + 1 + window >= length)
        return false;
    const auto at = [&](int behind) {
        const int i = (input_.historyIndex() + behind) % length;
        return h[i < 0 ? i + length : i];
    };
    float difference = 0.0f, magnitude = 0.0f;
    for (int k = 0; k < window; ++k) {
        const float x = at(start + k);
        const float y = at(start + k + whole) + (at(start + k + whole + 1) - at(start + k + whole)) * frac;
        difference += std::fabs(x - y);
        magnitude += std::fabs(x);
    }
    // Silence has no magnitude and counts as no repeat.
    return magnitude > 0.0f && difference < kRepeatShare * magnitude;
}

bool PeriodFinder::aboveRange(float period) const {
    const float shortest = sampleRate_ / kPitchRanges[std::clamp(rangeIndex_, 0, kPitchRangeCount - 1)].highHz;
    for (int k = 2; k <= kLargestFraction; ++k) {
        // The lags shrink as k grows, so the first one under two samples ends the loop. With a
        // period of 400 and a shortest period of 120, k = 2 and 3 (200 and 133.3) lie within the
        // range and are skipped; k = 4 (100) is the first compared.
        const float lag = period / float(k);
        if (lag < 2.0f)
            break;
        if (lag < shortest && repeatsAt(lag, int(period + 0.5f)))
            return true;
    }
    return false;
}

void PeriodFinder::forget() {
    lastPeriod_ = -1;
}

void PitchDetectorCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    finder_.init(sampleRate_, true);
    period_.store(-1.0f, std::memory_order_relaxed);
}

void PitchDetectorCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    for (int i = 0; i < n; ++i) {
        const float l = inL[i], r = inR[i];
        finder_.push((l + r) * 0.5f);
        outL[i] = l;
        outR[i] = r;
    }
    period_.store(finder_.analyse(), std::memory_order_relaxed);
}

void PitchDetectorCore::settle() {
    // This drops just the expected lag; the histories and the search window stay as they were.
    finder_.forget();
    period_.store(-1.0f, std::memory_order_relaxed);
}

void PitchDetector::applyParameter(int index, float value) {
    if (index == kRange)
        core_.setRange(kParameters[kRange].type->toIndex(value));
}

void PitchDetector::noteText(char* out, int size, float hz) {
    // 440 Hz is 16 times 27.5 Hz, and ln 16 x 17.312 = 48 semitones. Frequencies below A0 are held
    // at 0 and read as A0.
    const float c = std::max(std::log(hz * kLowestA) * kSemitonesPerLn, 0.0f);
    const int whole = int(std::min(c, 1000.0f));
    const float fr = c - float(whole);
    const int nearest = fr > 0.5f ? whole + 1 : whole;
    // Rounded to the shown tenth first, so that a hair below the note reads +0.0, not +-0.0.
    const float cents = std::round((fr > 0.5f ? fr - 1.0f : fr) * 1000.0f) * 0.1f + 0.0f;
    // The names start at A but the octave changes at C, index 3: 48 gives 4 + 0 (A4), 39 gives 3 +
    // 1 (C4).
    const int octave = nearest / 12 + (nearest % 12 > 2 ? 1 : 0);
    std::snprintf(out, size_t(size), "%s%d +%.1f (%.3f Hz)", kNoteNames[nearest % 12], octave, double(cents),
                  double(hz));
}

const void* PitchDetector::getData(uint32_t code, int* size) {
    // Loaded once, so the tests and divisions below use the same value even if the audio thread
    // stores a new one meanwhile.
    const float period = core_.period();
    if (code == orb::fourCC("gTxt")) {
        if (period > 0.0f)
            noteText(text_, int(sizeof text_), core_.sampleRate() / period);
        else
            std::strcpy(text_, "--");
        return dataAnswer(size, text_, int(std::strlen(text_)) + 1);
    }
    if (code == orb::fourCC("tune")) {
        // 100 Hz maps to 0, 600 Hz to 1, and 440 Hz to 0.68.
        tune_ = period > 0.0f ? std::clamp((core_.sampleRate() / period - 100.0f) * 0.002f, 0.0f, 1.0f) : 0.5f;
        return dataAnswer(size, &tune_, int(sizeof tune_));
    }
    return dataAnswer(size, nullptr, 0);
}

} // namespace Orb::Zx
