#pragma once
// Stereo ten-band graphic equaliser with octave bands from 31 Hz to 16 kHz and an output gain.
// Each channel runs a parallel bank: ten two-pole resonators and a one-pole low path, summed with
// per-band gains. Setting a band recomputes its neighbours too, because a band's effective gain
// depends on how far its neighbours are cut.
#include "engine/effects/ZxEffectModule.h"

#include <algorithm>
#include <iterator>

namespace Orb::Zx {

// One channel's resonator bank.
struct ZxGraphicEqBank {
    static constexpr int kBands = 10;
    static constexpr int kGains = kBands + 1; // the bands, then the output
    float x1 = 0.0f, x2 = 0.0f;               // the previous two inputs
    float low = 0.0f;                         // one-pole low path
    float lowCoef = 0.0f;
    float lowInput = -4.0f; // -4 min(c0, 1), c0 the 31 Hz band's gain factor
    float c1[kBands] = {}, c2[kBands] = {};
    float y1[kBands] = {}, y2[kBands] = {};
    float gain[kGains] = {};
    float target[kGains] = {};
    float norm[kGains] = {};
    float smoothing = 0.0f;
    int moving = kBands; // the gain that moves next: 10, 9, ..., 0, then around again, across calls

    // Clears the bank and tunes the resonators for the rate. [main thread]
    void init(float sampleRate);
    // [audio thread] outputs may alias the inputs.
    void process(const float* in, float* out, int frames);
    void snapGains() { std::copy(std::begin(target), std::end(target), gain); }
};

// The two banks. Controls take normalised values.
class GraphicEqCore {
public:
    // [main thread]
    void prepare(const ZxEffectSetup& setup);
    // [audio thread] A band (0..9) or the output (10); recomputes it and its neighbours.
    void set(int index, float x);
    // [audio thread] outputs may alias the inputs.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);
    // [audio thread] Skipped silent blocks: the gains take their targets once.
    void settle();

    const ZxGraphicEqBank& bank(int channel) const { return banks_[channel]; }

private:
    float x_[ZxGraphicEqBank::kGains] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    ZxGraphicEqBank banks_[2];
    bool flushed_ = false;
};

// Module type "GraphicEQ".
class GraphicEQ : public ZxEffectModule<GraphicEQ, GraphicEqCore> {
public:
    enum Parameter {
        kBand31,
        kBand63,
        kBand125,
        kBand250,
        kBand500,
        kBand1k,
        kBand2k,
        kBand4k,
        kBand8k,
        kBand16k,
        kOutput,
        kParameterCount
    };
    static const kxParameterInfo kParameters[kParameterCount];

    using ZxEffectModule::ZxEffectModule;
    // [audio thread]
    void applyParameter(int index, float value) { core_.set(index, value); }
};

} // namespace Orb::Zx
