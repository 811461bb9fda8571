#pragma once
// Eight-tap delay whose taps each have a level, polarity, pan and a resonant state-variable
// filter (low-pass, band-pass or high-pass). Input and feedback first pass a modulation stage (a
// one-second line read at an LFO-swept offset, or a two-head pitch shifter), then a low and a high
// cut, into a four-second main line that the taps read at fractions of a master time. The
// feedback is read at its own delay ("Linked" to the master by default). A master cutoff and
// resonance offset every tap filter, and a slow triangle sweeps all tap cutoffs together.
#include "engine/effects/ZxEffectModule.h"
#include "engine/effects/delay/DelayTime.h"

#include <atomic>

namespace Orb::Zx {

class FilterTapCore {
public:
    static constexpr int kTaps = 8;
    enum Mode { kOff, kSine, kSquare, kSampleHold, kSaw, kPitch };
    enum FilterType { kThrough, kLowpass, kBandpass, kHighpass };
    enum TapField { kOn, kDelay, kLevel, kPhase, kPan, kFilter, kCutoff, kReso, kTapFields };

    // Sizes and clears both lines, derives every value and settles every tap; the input fades
    // in. [main thread]
    void prepare(const ZxEffectSetup& setup);
    // [audio thread] setters (normalised values unless stated)
    void setMaster(bool synced, float x, double samplesPerBeat);
    void setFeedback(float x) { feedbackT_ = x; }
    void setFeedbackDelay(float x);
    void setLowCutHz(float hz);
    void setHighCut(float x);
    void setMode(int mode) { mode_ = std::clamp(mode, 0, 5); }
    void setModRateHz(float hz);
    void setModDepth(float x);
    void setMasterCutoff(float x);
    void setCutoffRateHz(float hz);
    void setCutoffDepth(float x) { cutDepth_ = 3.45f * x * x; }
    void setMasterReso(float x);
    void setMix(float x);
    void setTap(int tap, int field, float x);
    // 'Zxzz': the feedback target no higher than 0.9. [audio thread]
    void limitFeedback() { feedbackT_ = std::min(feedbackT_, 0.9f); }

    // [audio thread]
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);

    int lineLength() const { return N_; }
    int modLineLength() const { return P_; }
    double master() const { return master_; }
    int feedbackDelay() const { return fbT_; }
    float feedbackTarget() const { return feedbackT_; }
    float depthTarget() const { return depthT_; }
    int tapLength(int tap) const { return taps_[tap].lengthT; }
    float tapGain(int tap) const { return taps_[tap].gainT; }
    // The tap's cut-off in Hz as set (before the sweep), and its filter coefficient.
    float tapCutoffHz(int tap) const { return taps_[tap].hz; }
    float tapCoef(int tap) const { return taps_[tap].coef; }

private:
    struct Tap {
        int typeT = kBandpass, type = kBandpass;
        int lengthT = 0, length = 0, oldLength = 0;
        float pos = 1.0f;
        float coef = 0.1f, damping = 0.5f, hz = 1000.0f;
        float gainT = 0.0f, gain = 0.0f, panT = 0.5f, pan = 0.5f;
        float lp = 0.0f, bp = 0.0f, prev = 0.0f;
        // The filter coefficient in use: it glides to the cut-off's (and the sweep's) so that a
        // jump of either does not click; below 0 it takes its target at once (a settled tap).
        float l = -1.0f;
        // The damping in use glides to the resonance's the same way.
        float d = -1.0f;
        bool asleep = true;
        // stored values
        float on = 1.0f, delay = 1.0f, level = 0.5f, phase = 0.0f, panX = 0.5f, cutoff = 0.5f, reso = 0.5f;
    };
    void tapLevel(Tap& t);
    void tapCutoff(Tap& t);
    void tapReso(Tap& t);
    void settleTap(Tap& t);
    void renderTap(Tap& t, int b0, float* outL, float* outR, int n);
    float modRead(float position) const;
    float shape() const;

    float sampleRate_ = 44100.0f, coef_ = 32.0f / 44100.0f;
    DelayBuffer mod_, main_;
    int P_ = 0, N_ = 0, modW_ = 0, mainW_ = 0;
    bool synced_ = true;
    float masterX_ = 0.567f, fbDelayX_ = 1.0f;
    double samplesPerBeat_ = 22050.0, master_ = 22050.0;
    int fbT_ = 0, fbCur_ = 0, fbOld_ = 0;
    float fbPos_ = 1.0f;
    float feedbackT_ = 0.5f, feedback_ = 0.5f, mixX_ = 0.33f, dry_ = 1.0f, wet4_ = 0.0f, ramp_ = 0.0f;
    int mode_ = kOff;
    double lfoPhase_ = 0.0, lfoInc_ = 0.0;
    float shPrev_ = 0.0f, shCur_ = 0.0f, depthT_ = 0.0f, depth_ = 0.0f;
    float acc_ = 0.0f, k1_ = 0.0f, k2_ = 0.0f;
    int e_ = 1;
    float lowCutHz_ = 20.0f, highCutX_ = 1.0f, lowCut_ = 0.0f, highCut_ = 1.0f, hs_ = 0.0f, ls_ = 0.0f;
    double cutPhase_ = 0.0, cutInc_ = 0.0;
    float cutDepth_ = 0.0f, cutFactor_ = 1.0f, cutOffset_ = 0.0f, resoFactor_ = 1.0f;
    float modRateHz_ = 3.125f, modDepthX_ = 0.5f, cutRateHz_ = 1.0f, resoX_ = 0.5f;
    Tap taps_[kTaps];
};

// Type "FilterTapDelay".
class FilterTapDelay : public ZxEffectModule<FilterTapDelay, FilterTapCore> {
public:
    enum Parameter {
        kSync, kMasterDelay, kFeedback, kFeedbackDelay, kLowCut, kHighCut, kModMode, kModRate, kModDepth,
        kMasterCutoff, kCutoffRate, kCutoffDepth, kMasterReso, kMix,
        kTap1,
        kParameterCount = kTap1 + 8 * FilterTapCore::kTapFields
    };
    static const kxParameterInfo kParameters[kParameterCount];
    static constexpr float kRingThreshold = 1e-6f;

    using ZxEffectModule::ZxEffectModule;
    // [main thread] The tail is the main line's length plus one second.
    bool prepare(kxStreamInfo* info) override;
    void applyParameter(int index, float value);
    // [audio thread] A synced master follows the tempo.
    void hostInfoChanged(unsigned changeMask, double value) override;
    // [audio thread] Takes a pending 'Zxzz' after the values.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [any thread] 'Zxzz' lowers the feedback to 0.9 (true); other codes false.
    bool setData(uint32_t code, const void* data, int size) override;
    // The delays show their note lists while synced; ModDepth shows semitones in Pitch mode.
    static const kxParameterType* displayType(int index, const float* values);

private:
    void applyMaster();
    BeatClock clock_;
    std::atomic<bool> limitRequest_{false};
};

} // namespace Orb::Zx
