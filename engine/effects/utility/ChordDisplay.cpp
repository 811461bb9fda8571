/*
 * Estimates the chord in a stereo signal that it copies through unchanged. process() low-passes
 * the channel sum and stores one windowed sample per decimation step in frame_. When the frame is
 * full and loud enough, analyse() transforms it in place, folds the spectrum into the bins of
 * chromagram_ and lets matchChord() pick a triad. The result is queued as a log line that idle()
 * drains later. prepare() has to run before process(), because it computes the window and the
 * decimation; create() does this for its caller.
 */
#include "engine/effects/utility/ChordDisplay.h"

#include "engine/core/ZxLog.h"
#include "engine/effects/OverlapFFT.h"
#include "framework/CLocale.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace Orb::Zx {

namespace {
constexpr double kDecimatedPerHz = 1.25e-4; // about 8 kHz after decimation
constexpr float kCutoff = 0.47f;            // of the decimated Nyquist frequency
// Keeps digital silence from feeding exact zeros to the filter, while staying far below
// kSilentPeak.
constexpr float kMonoGuard = 1e-8f;
constexpr double kLowestHzTimesFrame = 143360.0; // 70 Hz x 2048
// Pitch class from ln(f): 12 / ln 2 and the offset that puts C at 0.
constexpr double kSemitonesPerLn = 17.31234, kSemitoneOffset = 35.8763;

const char* const kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// Weights are indexed by semitones above the strongest bin, not above the root; rootOffset is that
// bin's distance above the root.
struct Template {
    int rootOffset;
    float weight[12];
};
// The order matters: matchChord() takes entries 0 to 2 as major and 3 to 5 as minor.
constexpr Template kTemplates[6] = {
    {0, {1.1f, 0, 0, 0, 1.0f, 0, 0, 1.0f, 0, 0, 0, 0}}, // major, root strongest
    {4, {1.0f, 0, 0, 1.0f, 0, 0, 0, 0, 1.1f, 0, 0, 0}}, // major, third strongest
    {7, {1.0f, 0, 0, 0, 0, 1.1f, 0, 0, 0, 1.0f, 0, 0}}, // major, fifth strongest
    {0, {1.0f, 0, 0, 1.0f, 0, 0, 0, 1.0f, 0, 0, 0, 0}}, // minor, root strongest
    {3, {1.0f, 0, 0, 0, 1.0f, 0, 0, 0, 0, 1.0f, 0, 0}}, // minor, third strongest
    {7, {1.0f, 0, 0, 0, 0, 1.0f, 0, 0, 1.0f, 0, 0, 0}}, // minor, fifth strongest
};

// The queued log line of each chord: the twelve digits travel as two six-digit numbers.
#define LUMORA_CHORD_FORMATS(name) "%06d%06d " name, "%06d%06d " name "m"
// Indexed by 2 * root + minor, so A minor (root 9) is entry 19. The %06d fields keep leading zero
// digits.
constexpr const char* kLineFormats[24] = {
    LUMORA_CHORD_FORMATS("C"),  LUMORA_CHORD_FORMATS("C#"), LUMORA_CHORD_FORMATS("D"),  LUMORA_CHORD_FORMATS("D#"),
    LUMORA_CHORD_FORMATS("E"),  LUMORA_CHORD_FORMATS("F"),  LUMORA_CHORD_FORMATS("F#"), LUMORA_CHORD_FORMATS("G"),
    LUMORA_CHORD_FORMATS("G#"), LUMORA_CHORD_FORMATS("A"),  LUMORA_CHORD_FORMATS("A#"), LUMORA_CHORD_FORMATS("B"),
};
#undef LUMORA_CHORD_FORMATS

// The square root lifts weak bins: 0.25 gives 9 x 0.5 = 4.5, shown as 5. A negative or NaN bin
// fails the comparison and gives 0.
int digit(float bin) {
    const float r = std::sqrt(bin);
    return r > 0.0f ? std::clamp(int(std::lround(9.0f * r)), 0, 9) : 0;
}
} // namespace

// Scores each template rotated to the strongest bin. Strict comparisons let the first candidate
// win a tie, and all-zero bins come out as C major.
int Chromagram::matchChord(bool* minor) const {
    int strongest = 0;
    for (int i = 1; i < 12; ++i)
        if (bins[i] > bins[strongest])
            strongest = i;
    int best = 0;
    float bestScore = 0.0f;
    for (int t = 0; t < 6; ++t) {
        float score = 0.0f;
        for (int k = 0; k < 12; ++k)
            score += bins[(strongest + k) % 12] * kTemplates[t].weight[k];
        if (score > bestScore) {
            bestScore = score;
            best = t;
        }
    }
    if (minor)
        *minor = best > 2;
    // Adding 12 keeps the result in 0..11: C strongest (0) as the fifth of a major triad gives 0 -
    // 7 + 12 = 5, F.
    return (strongest - kTemplates[best].rootOffset + 12) % 12;
}

int Chromagram::describe(char* out, int size, int root, bool minor) const {
    if (!out || size < 1)
        return 0;
    char digits[13];
    for (int i = 0; i < 12; ++i)
        digits[i] = char('0' + digit(bins[i]));
    digits[12] = 0;
    // Any root is wrapped into 0..11, so -1 names B.
    const int n = orb::formatC(out, size, "%s %s%s", digits, kNoteNames[((root % 12) + 12) % 12], minor ? "m" : "");
    return std::clamp(n, 0, size - 1);
}

ChordDisplay::ChordDisplay(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : ZxEffect(parent, streamInfo) {
    lowPass_.init();
}

kxDSP* ChordDisplay::create(kxDSP_Parent* parent, kxStreamInfo* streamInfo) {
    auto* module = new ChordDisplay(parent, streamInfo);
    module->prepare(streamInfo);
    return module;
}

bool ChordDisplay::prepare(kxStreamInfo* info) {
    ZxEffect::prepare(info);
    // Rates below 4 kHz would give no decimation at all: one sample per sample is the least.
    decimation_ = std::max(1, int(double(sampleRate) * kDecimatedPerHz + 0.5));
    decimationCount_ = decimation_;
    decimatedRate_ = sampleRate / float(decimation_);
    lowPass_.init();
    lowPass_.setCutoff(kCutoff / float(decimation_));
    // The first analysis then needs only 1024 decimated samples; later frames take the full 2048
    // and do not overlap.
    writePosition_ = kFrameSize / 2;
    for (int n = 0; n < kFrameSize; ++n)
        window_[n] = float(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / kFrameSize));
    std::fill(std::begin(frame_), std::end(frame_), 0.0f);
    framePeak_ = 0.0f;
    return true;
}

void ChordDisplay::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    // Equal pointers mean in-place processing, where there is nothing to copy.
    if (outL != inL)
        std::memcpy(outL, inL, sizeof(float) * size_t(std::max(frames, 0)));
    if (outR != inR)
        std::memcpy(outR, inR, sizeof(float) * size_t(std::max(frames, 0)));
    if (*status & orbPlugin::kStatusInputSilent)
        *status |= orbPlugin::kStatusOutputSilent;
    else
        *status &= ~orbPlugin::kStatusOutputSilent;
    // Runs for blocks flagged silent too, so the filter and the frame position keep advancing with
    // the stream.
    for (int i = 0; i < frames; ++i) {
        const float filtered = lowPass_.process(inL[i] + inR[i] + kMonoGuard);
        if (--decimationCount_ > 0)
            continue;
        decimationCount_ = decimation_;
        // Taken before windowing, so a sound near the frame's edge still counts.
        framePeak_ = std::max(framePeak_, std::abs(filtered));
        frame_[2 * writePosition_] = filtered * window_[writePosition_];
        // The previous transform left its results here, so the imaginary part must be cleared for
        // each sample.
        frame_[2 * writePosition_ + 1] = 0.0f;
        if (++writePosition_ == kFrameSize) {
            if (framePeak_ > kSilentPeak)
                analyse();
            writePosition_ = 0;
            framePeak_ = 0.0f;
        }
    }
}

void ChordDisplay::analyse() {
    fftInPlace(frame_, kFrameSize, false, nullptr, 0.0f, 0);
    float* magnitude = frame_; // stored over the start of the frame
    // Ascending order is what makes the overlap work: entry k is written after 2k and 2k + 1 are
    // read, and later steps read only higher entries.
    for (int k = 0; k <= kTopBin; ++k)
        magnitude[k] = std::sqrt(frame_[2 * k] * frame_[2 * k] + frame_[2 * k + 1] * frame_[2 * k + 1]);
    float* bins = chromagram_.bins;
    std::fill(bins, bins + 12, 0.0f);
    const double binHz = double(decimatedRate_) / kFrameSize;
    // At 8000 Hz this is 17.92 + 0.5, so bin 18 (70.3 Hz). The minimum of 1 keeps ln(0) out of the
    // loop.
    const int first = std::max(1, int(kLowestHzTimesFrame / double(decimatedRate_) + 0.5));
    double f = double(first) * binHz;
    for (int k = first; k <= kTopBin; ++k, f += binHz) {
        // 440 Hz gives about 69.5, cut to 69, and 69 % 12 = 9 is A. Exact notes land mid-interval,
        // so truncation picks the nearest semitone.
        const int pitch = int(std::log(f) * kSemitonesPerLn - kSemitoneOffset);
        bins[((pitch % 12) + 12) % 12] += magnitude[k / 2] * magnitude[k] * magnitude[k / 4];
    }
    bool minor = false;
    const int root = chromagram_.matchChord(&minor);
    const float top = *std::max_element(bins, bins + 12);
    // Scales the strongest bin to 1, shown as digit 9. The match above does not depend on this
    // scale; the test avoids dividing by zero.
    if (top > 0.0f)
        for (int i = 0; i < 12; ++i)
            bins[i] /= top;
    int high = 0, low = 0;
    for (int i = 0; i < 6; ++i) {
        high = high * 10 + digit(bins[i]);
        low = low * 10 + digit(bins[i + 6]);
    }
    zxLogDeferred(kZxLogAlways, kLineFormats[2 * root + (minor ? 1 : 0)], high, low);
    ++analysisCount_;
}

void ChordDisplay::idle() {
    zxLogDrain();
    ZxEffect::idle();
}

} // namespace Orb::Zx
