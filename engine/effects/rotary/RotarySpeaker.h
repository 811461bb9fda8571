#pragma once
// Rotating horn and drum cabinet: the summed input, optionally overdriven, is split by a
// crossover; the horn band (shaped by one of two cabinet models) is written to a short line read
// by two Doppler taps whose delays and gains follow the horn's angle through a measured
// directivity table, and the drum band gets amplitude modulation. Both rotors accelerate and
// brake at fixed rates between Stop, Slow and Fast; a stopped horn coasts to a parking angle.
#include "engine/core/ZxStageBank.h"
#include "engine/effects/ZxEffectModule.h"
#include "framework/kxParameterType.h"

#include <vector>

namespace Orb::Zx {

// "70:30" for 0.3: the low and high shares of a balance, 0..100. Typed text reads the high
// share after the colon ("70:30"), or a bare number as the high share.
class kxParameterTypeLoHiBal : public kxParameterTypeFloat {
public:
    kxParameterTypeLoHiBal() : kxParameterTypeFloat("%.0f", nullptr, 0.0f, 100.0f) {}
    void toText(char* out, int size, float x) const override;
    float fromText(const char* text, float current) const override;
};

// The cabinet's signal path. Controls take normalised values.
class RotarySpeakerCore {
public:
    static constexpr int kModelOrder = 20;
    // Model B's reflection coefficients and input gain, for rates up to 46 kHz and above.
    static const float kModelBLow[kModelOrder], kModelBHigh[kModelOrder];
    static constexpr float kModelBLowGain = 0.3556f, kModelBHighGain = 0.4028f;
    // Model B's lattice runs at the rate divided by this many interleaved state sets.
    static int latticeSets(float sampleRate) { return sampleRate <= 64000.0f ? 3 : sampleRate <= 128000.0f ? 6 : 12; }

    enum Speed { kSlow, kStop, kFast };

    // The rotors as a listener hears them, shared with the tool that renders the convolution
    // speaker's responses. angle in sixteenths of a revolution (any value; it wraps), phase in
    // revolutions (0..1).
    // The horn's directivity at angle, interpolated from the measured table.
    static float directivity(float angle);
    // The same, quicker for angles within 0..32 (the rotor's).
    static float directivityNear(float angle);
    // Tap 2 listens this many sixteenths of a turn later than tap 1, at this multiple of its delay.
    static constexpr float kSecondTapOffset = 5.0f, kSecondTapDelay = 1.25f;
    // A tap's gain for directivity d at Lo/Hi balance b.
    static float tapGain(float d, float balance) { return (1.5f * d + 0.2f) * 0.333f * balance; }
    // The shortest tap delay and the Doppler depth per unit of directivity, in samples.
    static float baseDelay(float sampleRate) { return 0.0004f * sampleRate + 1.0f; }
    static float dopplerDepth(float sampleRate, float chorus) { return 0.00136f * sampleRate * chorus; }
    // The drum's gain at phase (the other side hears phase + 0.25) at Lo/Hi balance b.
    static float drumGain(float phase, float balance);

    // The filter section ahead of the line: the summed input, overdriven with a soft knee and
    // blended in through a low-pass, model A's pre-emphasis, the crossover into the drum band and
    // the horn section (model A's band-pass, or model B's low-pass into the lattice). [audio thread]
    struct Bands {
        static constexpr int kMaxFrames = 16; // frames taken in one piece
        struct Coefficients {
            float drive, pre, post, X, damping; // overdrive low-pass, model A's pair, crossover, horn damping
        };
        float driveState = 0.0f, pm = 0.0f, po = 0.0f, pn = 0.0f, b1 = 0.0f, lo = 0.0f, s = 0.0f, t = 0.0f, q = 0.0f;
        // n frames of inL + inR into horn[] and drum[]; drive and blend glide by their steps
        // (drive stepped before its frame, blend after). The lattice is model B's.
        template <bool ModelB>
        void run(const float* inL, const float* inR, float* horn, float* drum, int n, const Coefficients& c,
                 float& drive, float driveStep, float& blend, float blendStep, ZxLatticeFilter& lattice);
    };

    // The mix after the line: the horn band direct and through the two taps, the drum band, the
    // width and the dry/wet blend. Over a run the tap gains and the mix glide by their steps (a
    // frame's value is its start plus the frame's index times the step) and the drum gains by
    // 0.2 % a frame from their start towards their targets. [audio thread]
    struct Mix {
        struct Gains {
            float direct, cross, width;
            float tap0, tap0Step, tap1, tap1Step; // the taps' gains
            float drumTA, drumFromA, drumTB, drumFromB; // targets and start minus target
            float mix, mixStep;
        };
        // n frames (at most 16) into outL/outR, which may alias inL/inR; g moves on to the
        // values after the run.
        static void run(const float* inL, const float* inR, const float* horn, const float* drum, const float* t1,
                        const float* t2, float* outL, float* outR, int n, Gains& g);
    };

    // Line, lattice and rotors for the rate; the rotors start at their target speeds. [main thread]
    void prepare(const ZxEffectSetup& setup);
    // [audio thread]
    void setSpeed(int speed, float slow, float fast);
    void setCrossover(float x);
    void setBalance(float x) { balanceT_ = x + 1e-8f; }
    void setDrive(float x);
    void setWidth(float x) { widthT_ = 0.5f - 0.65f * x; }
    void setMix(float x) { mixT_ = x; }
    // A new model fades in from the old one.
    void setModelB(bool on);
    void setChorus(float x) { chorus_ = x; chorusDepth_ = dopplerDepth(sampleRate_, x); }
    void setFlangerMix(float x) { flaMix_ = x; damping_ = 0.6f - 0.35f * x; }
    void setChorusMix(float x) { choMix_ = x; }
    // The rotors turn on while silent blocks are skipped. [audio thread]
    void settle(int frames);
    // [audio thread] outputs may alias the inputs.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);

    // Horn angle in sixteenths of a revolution, drum phase in revolutions, and their speeds in
    // revolutions per second.
    float hornAngle() const { return angle_; }
    float drumPhase() const { return drumPhase_; }
    float hornHz() const { return hornSpeed_ * sampleRate_ / 256.0f; }
    float drumHz() const { return drumSpeed_ * sampleRate_ / 16.0f; }

private:
    struct Tap {
        int index = 0;
        float fraction = 0.0f, speed = -1.0f, gain = 0.0f, gainStep = 0.0f;
        float read(const float* line) const { return line[index] + (line[index + 1] - line[index]) * fraction; }
    };
    // Per-frame steps of the mix, drive and blend glides over a block.
    struct Glides {
        float mix, drive, blend;
    };
    void control();
    void steer(Tap& tap, float a, float baseDelay);
    static void advance(Tap& tap, int length);
    void park(int frames);
    float crossoverCoef(float x) const;
    void glideCrossover(int frames);
    template <bool ModelB>
    void run(const float* inL, const float* inR, float* outL, float* outR, int n, const Glides& glides);

    float sampleRate_ = ZxEffect::kDefaultSampleRate;
    float smoothing_ = ZxEffect::kSmoothingRate / ZxEffect::kDefaultSampleRate;
    // rotors
    float hornSpeed_ = 0.0f, hornTarget_ = 0.0f, hornAccel_ = 0.0f, angle_ = 0.0f;
    float drumSpeed_ = 0.0f, drumTarget_ = 0.0f, drumAccel_ = 0.0f, drumPhase_ = 0.0f;
    int speed_ = kFast;
    float slow_ = 0.5f, fast_ = 0.5f;
    int controlCountdown_ = 1, startCountdown_ = 2;
    // line and taps
    std::vector<float> line_;
    int length_ = 0, write_ = 0;
    Tap taps_[2];
    float baseDelay_ = 1.0f, chorus_ = 0.5f, chorusDepth_ = 0.0f;
    // gains
    float drumTA_ = 0.05f, drumTB_ = 0.05f, drumA_ = 0.05f, drumB_ = 0.05f;
    float mixT_ = 1.0f, mix_ = 1.0f, driveT_ = 0.0f, drive_ = 0.0f, blendT_ = 0.0f, blend_ = 0.0f;
    float driveX_ = 0.2f, driveCoef_ = 0.0f;
    float balanceT_ = 0.5f, balance_ = 0.5f, X_ = 0.0f, width_ = -0.15f;
    float crossoverT_ = 0.5f, crossoverX_ = 0.5f; // the crossover set, and the one X_ is at: it glides
    float widthT_ = -0.15f; // the width set; width_ glides to it a control period at a time
    float flaMix_ = 0.45f, choMix_ = 0.5f, damping_ = 0.4425f, cross_ = 0.0f, direct_ = 0.0f;
    bool modelB_ = false;
    // filters
    float preCoef_ = 0.0f, postCoef_ = 0.0f;
    Bands bands_;
    // A new model fades in over kModelFadeSeconds while the old one runs on in fadingBands_.
    Bands fadingBands_;
    int fadeFrames_ = 1, fadeLeft_ = 0;
    float latticeGain_ = kModelBLowGain;
    ZxLatticeFilter lattice_;
};

// Module type "RotarySpeaker".
class RotarySpeaker : public ZxEffectModule<RotarySpeaker, RotarySpeakerCore> {
public:
    enum Parameter {
        kSpeed,
        kSlow,
        kFast,
        kXover,
        kBalance,
        kDrive,
        kWidth,
        kMix,
        kModel,
        kChorus,
        kFlaDepth,
        kChoDepth,
        kParameterCount
    };
    static constexpr int kPublicParameters = 9;
    static const kxParameterInfo kParameters[kParameterCount];

    RotarySpeaker(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [audio thread]
    void applyParameter(int index, float value);

private:
    float speed_ = 1.0f, slow_ = 0.5f, fast_ = 0.5f;
};

} // namespace Orb::Zx
