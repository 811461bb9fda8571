#pragma once
// Stereo-image processor with three modes: Adjust scales the side signal in three bands and can
// delay the right channel; Comb adds a band-weighted, delayed copy of the mid signal in opposite
// polarity to the two channels; Phase runs each channel through three first-order all-passes
// whose frequencies differ between the channels. A level and pan trim follows; mode changes fade
// the output out and in.
#include "engine/effects/ZxEffectModule.h"
#include "framework/kxParameterType.h"

namespace Orb::Zx {

// An all-pass frequency 63 .. 16000 Hz whose top (above 0.99) shows "Off".
class kxParameterTypeWidthAllpass : public kxParameterTypeExp {
public:
    kxParameterTypeWidthAllpass() : kxParameterTypeExp(nullptr, "Hz", 63.0f, 16000.0f) {}
    void toText(char* out, int size, float x) const override;
    void getUnit(char* out, int size, float x) const override;
};

// The width processor's signal path. Controls take normalised values (Mode its index).
class StereoWidthCore {
public:
    enum Mode { kAdjust, kComb, kPhase };
    enum Band { kLow, kMid, kHigh, kBands };

    // Sizes (10 ms) and clears the delay line, clears the filters, derives every control for the
    // rate and takes every target at once. [main thread]
    void prepare(const ZxEffectSetup& setup);
    // The mode fades the output out and back in; its delay, bands and width apply again.
    // [audio thread]
    void setMode(int mode);
    // Width scales the band gains, spreads the right chain's all-pass frequencies and sets the
    // comb's mid factor. [audio thread]
    void setWidth(float x);
    // Band value a (0 .. 1): the band gain and both chains' all-pass coefficients. [audio thread]
    void setBand(int band, float a);
    void setDelay(float x);
    void setLevel(float x);
    void setPan(float x);
    // True while something still glides (a silent block is processed then). [audio thread]
    bool changing() const { return changed_; }
    // [audio thread] outputs may alias the inputs.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);

    int currentMode() const { return currentMode_; }
    float delaySamples() const { return delay_; }
    float allpassCoefficient(int chain, int band) const { return ap_[chain][band].target; }

private:
    struct Glide {
        float target = 0.0f, current = 0.0f, step = 0.0f;
        // Sets up the step toward the target (or snaps); true when it glides. [audio thread]
        bool prepare(float coef, float towards);
        void settle() { current = target, step = 0.0f; }
    };
    struct Allpass {
        float x1 = 0.0f, y1 = 0.0f;
        float run(float a, float x) {
            const float y = a * (y1 - x) + x1;
            x1 = x;
            y1 = y;
            return y;
        }
    };
    static float allpassCoefficient(float a, float factor, float sampleRate);
    void applyTrims();
    void takeTargets();
    void prepareGlides();
    void processPiece(const float* inL, const float* inR, float* outL, float* outR, int n);
    float readDelayed();
    void write(float v);

    float sampleRate_ = 44100.0f;
    float coef_ = 32.0f / 44100.0f;
    int mode_ = kAdjust;
    int currentMode_ = kAdjust;
    bool changed_ = false;
    float widthX_ = 0.5f, bandX_[3] = {0.5f, 0.5f, 0.5f}, delayX_ = 0.0f, levelX_ = 0.5f, panX_ = 0.5f;
    bool gliding_ = false;    // per-sample steps in this piece
    bool phaseGlide_ = false; // all-pass steps in this Phase piece
    float k280_ = 0.0f, k3600_ = 0.0f, hs_ = 0.0f, ls_ = 0.0f;
    Glide band_[kBands], left_, right_, comb_;
    Glide ap_[2][kBands]; // left chain, right chain
    Allpass stage_[2][kBands];
    float widthFactor_ = 1.0f; // 9 width^2 + 1: the right chain's frequency factor
    DelayBuffer line_;
    int lineLength_ = 0, write_ = 0, read_ = 0;
    float delayT_ = 0.0f, delay_ = 0.0f, fraction_ = 0.0f;
};

// Module type "StereoWidth".
class StereoWidth : public ZxEffectModule<StereoWidth, StereoWidthCore> {
public:
    enum Parameter { kMode, kWidth, kLow, kMid, kHigh, kDelay, kLevelTrim, kPanTrim, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];

    using ZxEffectModule::ZxEffectModule;
    // [audio thread]
    void applyParameter(int index, float value);
    // Low, Mid and High show percent, or frequencies in Phase mode.
    static const kxParameterType* displayType(int index, const float* values);
};

} // namespace Orb::Zx
