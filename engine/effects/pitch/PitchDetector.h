#pragma once
// Tuner-style analyser (type "PitchDetector"): passes its input unchanged and, once per block,
// measures the fundamental of the mono sum 25 ms behind the newest sample with the voice's period
// search (fractional, no voicing decision). getData 'gTxt' answers the note text ("A4 +0.0
// (440.000 Hz)", "--" without a pitch) and 'tune' the position on a 100..600 Hz scale (0.5
// without a pitch).
#include "engine/effects/ZxEffectModule.h"
#include "engine/effects/pitch/AutoTuneVoice.h"

#include <atomic>

namespace Orb::Zx {

// The period tracker of the voice without the resynthesis.
class PeriodFinder {
public:
    // [main thread] With allocate, sizes the histories (0.1 s) and the search for the rate;
    // either way clears them and forgets the last period.
    void init(float sampleRate, bool allocate);
    // [audio thread] A Range index; applied at the next push.
    void setRange(int index) { rangeIndex_ = index, rangeChanged_ = true; }
    // [audio thread] One mono sample into the histories.
    void push(float sample);
    // [audio thread] One analysis 25 ms behind the newest sample: the period in full-rate samples
    // (fractional), or -1 when none or when the input repeats at a whole fraction of the period
    // that lies above the range (a note above the range would read as one of its subharmonics).
    float analyse();
    // [audio thread] Forgets the last period (the input went silent).
    void forget();

private:
    // True when the full-rate history repeats at `lag` (fractional) over `window` samples.
    bool repeatsAt(float lag, int window) const;
    // True when a fraction period / k (k >= 2) shorter than the range's shortest period repeats.
    bool aboveRange(float period) const;

    PitchInput input_;
    PeriodSearch search_;
    float sampleRate_ = 44100.0f;
    int lastPeriod_ = -1;
    int rangeIndex_ = 2;
    bool rangeChanged_ = true;
};

class PitchDetectorCore {
public:
    // [main thread]
    void prepare(const ZxEffectSetup& setup);
    // [audio thread]
    void setRange(int index) { finder_.setRange(index); }
    // [audio thread] Copies the input to the output, then measures.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);
    // [audio thread] Silent blocks are skipped: no pitch.
    void settle();

    // [any thread] The measured period in samples (-1: none) and the rate it was measured at.
    float period() const { return period_.load(std::memory_order_relaxed); }
    float sampleRate() const { return sampleRate_; }

private:
    PeriodFinder finder_;
    float sampleRate_ = 44100.0f;
    std::atomic<float> period_{-1.0f};
};

class PitchDetector : public ZxEffectModule<PitchDetector, PitchDetectorCore> {
public:
    enum Parameter { kRange, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];

    using ZxEffectModule::ZxEffectModule;
    // [audio thread]
    void applyParameter(int index, float value);
    // [main thread] 'gTxt' and 'tune', formatted on the asking thread from the stored period.
    const void* getData(uint32_t code, int* size) override;

    // [any thread] The note text of a frequency: name, octave (changing at C), cents with a
    // literal plus sign, and the frequency.
    static void noteText(char* out, int size, float hz);

private:
    char text_[64] = "--";
    float tune_ = 0.5f;
};

} // namespace Orb::Zx
