#pragma once
// Diode clipper: after an input high-pass, each channel becomes a square wave whose polarity
// follows the filtered signal and whose amplitude is that signal's envelope; the square is made
// at twice the rate through a low-pass when Oversampling is on, then band-limited by an output
// high-pass and low-pass and added to the dry signal.
#include "engine/core/ZxFilterBlocks.h"
#include "engine/core/ZxPart.h"
#include "engine/core/ZxStageBank.h"
#include "engine/effects/ZxEffectModule.h"

namespace Orb::Zx {

// The clipper's signal path. Controls take normalised values or plain frequencies.
class DiodeClipCore {
public:
    // Work buffers for the announced block size + 1 (longer blocks run in pieces), filters and
    // hold machinery for the rate. [main thread]
    void prepare(const ZxEffectSetup& setup);
    // Filter corners in Hz. [audio thread]
    void setInputHighPass(float hz);
    void setOutputHighPass(float hz);
    void setOutputLowPass(float hz);
    void setEnvelopeRate(float x);
    // Wide and Solo glide to their new side sign and dry gain (see process).
    void setWide(bool on) { sideTarget_ = on ? -1.0f : 1.0f; }
    void setSolo(bool on) { dryTarget_ = on ? 0.0f : 1.0f; }
    void setOversampling(bool on) { oversampling_ = on; }
    void setLevel(float x) { levelTarget_ = 10.0f * x * x; }
    // While silent blocks are skipped the envelopes rest at their floor. [audio thread]
    void settle();
    // [audio thread] outputs may alias the inputs.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);

private:
    struct Channel {
        float env = 1e-8f, held = 0.0f, smoothHeld = 0.0f, previous = 0.0f;
    };
    void processPiece(const float* inL, const float* inR, float* outL, float* outR, int n);
    template <bool Oversampled>
    void decidePiece(float* wl, float* wr, int n);
    void designFilters();

    float sampleRate_ = ZxEffect::kDefaultSampleRate;
    float smoothing_ = ZxEffect::kSmoothingRate / ZxEffect::kDefaultSampleRate;
    DelayBuffer work_[2];
    ZxBiquad inputFilters_[2]; // first-order then second-order high-pass
    ZxBiquad outputFilters_[2]; // second-order high-pass then first-order low-pass
    ZxFilterBank7 oversampler_;
    float inHpHz_ = 500.0f, outHpHz_ = 2000.0f, outLpHz_ = 6000.0f, envX_ = 0.5f;
    float envCoef_ = 0.0f, levelTarget_ = 2.5f, level_ = 2.5f;
    // the dry gain (1, or 0 with Solo on) and the right work sample's sign (-1 with Wide on): their
    // targets, and the values that glide to them per sample
    float dryTarget_ = 1.0f, dry_ = 1.0f, sideTarget_ = 1.0f, side_ = 1.0f, switchGlide_ = 1.0f;
    bool oversampling_ = true;
    int countdown_ = 1, reload_ = 32;
    float holdPhase_ = 0.5f, holdExponent_ = 0.0f, holdStep_ = 1.0f, maxHoldStep_ = 100.0f;
    float heldCoef_ = 0.0f;
    Channel ch_[2];
};

// Module type "DiodeClip".
class DiodeClip : public ZxEffectModule<DiodeClip, DiodeClipCore> {
public:
    enum Parameter { kInHP, kEnvRate, kOutHP, kOutLP, kWide, kSolo, kOversampling, kLevel, kParameterCount };
    static constexpr float kTailSeconds = 1.0f;
    static const kxParameterInfo kParameters[kParameterCount];

    using ZxEffectModule::ZxEffectModule;
    // [audio thread]
    void applyParameter(int index, float value);
};

} // namespace Orb::Zx
