#pragma once
// Five-tap delays on one mono line: a master time (free, or counted in sixteenth notes when
// synced) sets the scale, each tap reads the line at its own fraction of it with an on switch, a
// level and a pan (the surround version adds a rear amount and five outputs). One feedback route
// takes the signal at one tap ("From") and adds it back at the input or at another tap ("To"),
// so the loop is the difference of the two tap times. Input and feedback are band-limited; every
// change of a tap or of the route is a short cross-fade. Preset tap patterns are offered to an
// editor through getData and change no sound.
#include "engine/effects/ZxEffectModule.h"
#include "engine/effects/delay/DelayTime.h"

#include <atomic>

namespace Orb::Zx {

// The display types both multi-tap types show.
namespace multitap {
extern const kxParameterTypeString kFromType, kToType;
extern const kxParameterTypeExp kLowCutType, kHighCutType;
extern const kxParameterTypedB kLevelType;
extern const kxParameterTypePan kPanType;
extern const kxParameterTypeDelay kTableDelayType; // what a time shows before an instance writes its own
} // namespace multitap

// The signal path of both multi-tap types; Gains is the number of outputs a tap feeds (2: left
// and right; 5: front pair, rear pair and centre).
template <int Gains> class MultiTapCore {
public:
    static constexpr int kTaps = 5;
    enum TapField { kOn, kDelay, kLevel, kPan, kRear };

    // Sizes both lines (block size + int(4 rate)) and clears them, derives every value and
    // settles every fade; the input fades in. [main thread]
    void prepare(const ZxEffectSetup& setup);
    // [audio thread] setters (normalised values)
    void setMaster(bool synced, float x, double samplesPerBeat);
    void setFeedback(float x) { feedbackT_ = 0.99f * x; }
    void setFrom(float x);
    void setTo(float x);
    void setLowCutHz(float hz);
    void setHighCut(float x);
    void setMix(float x);
    void setTap(int tap, int field, float x);
    // The surround centre control (0..1): how much of a tap's front share moves to the centre
    // output, in proportion to how central its pan is; every tap's gains again. [audio thread]
    void setCentre(float x);
    // Every tap's gains again. [audio thread]
    void updateTaps();

    // Channels 0 .. channels - 1 (at most Gains) of in and out; allInputs: every channel feeds the
    // line and gets the dry signal, else only the first two. [audio thread]
    void process(const float* const* in, float* const* out, int channels, int n, bool allInputs);
    void process(const float* inL, const float* inR, float* outL, float* outR, int n) {
        const float* in[2] = {inL, inR};
        float* out[2] = {outL, outR};
        process(in, out, 2, n, true);
    }
    // The tail ran out: every fade ends at its target, once. [audio thread]
    void settle();

    int lineLength() const { return N_; }
    double master() const { return master_; }
    bool fits() const { return fits_; }
    bool loopPositive() const { return fromT_ > toT_; }
    int tapLength(int tap) const { return taps_[tap].length; }
    float tapGain(int tap, int output) const { return taps_[tap].target[output]; }

private:
    struct Tap {
        int length = 0, next = 0, pending = -1;
        float current[Gains] = {}, fresh[Gains] = {}, target[Gains] = {};
        float pos = 0.0f, step = 0.0f;
        float on = 1.0f, delay = 1.0f, level = 1.0f, pan = 0.5f, rear = 0.0f;
    };
    void updateTap(int tap);
    void settleTap(Tap& t);
    void renderTap(Tap& t, const float* line, int w0, float* const* out, int channels, int n);
    void deriveRoute();

    float sampleRate_ = 44100.0f, coef_ = 32.0f / 44100.0f;
    DelayBuffer line1_, line2_; // with and without the feedback
    int N_ = 0, w_ = 0;
    double master_ = 0.0;
    bool fits_ = true, settled_ = false;
    bool synced_ = true;
    float masterX_ = 0.5f;
    double samplesPerBeat_ = 22050.0;
    int fromIndex_ = 4, toIndex_ = 0;
    int fromT_ = 0, fromCur_ = 0, fromNew_ = 0, toT_ = 0, toCur_ = 0, toNew_ = 0;
    float routePos_ = 0.0f;
    float feedbackT_ = 0.495f, feedback_ = 0.495f, dryT_ = 1.0f, dry_ = 1.0f, wet_ = 0.0f, P_ = 0.0f;
    float mixX_ = 0.25f, lowCutHz_ = 20.0f, highCutX_ = 1.0f, centre_ = 0.0f;
    float lowCut_ = 0.0f, highCut_ = 1.0f;
    float inH_ = 0.0f, inL_ = 0.0f, fbH_ = 0.0f, fbL_ = 0.0f;
    Tap taps_[kTaps];
};

// What both multi-tap types share around their core: the parameter layout (Module names its
// first tap index, the fields a tap has, Mix and Preset), the per-instance display of the
// master and tap times, the tempo, the preset rows and the route and fit reports.
template <class Module, int Gains> class MultiTapModule : public ZxEffectModule<Module, MultiTapCore<Gains>> {
    using Base = ZxEffectModule<Module, MultiTapCore<Gains>>;

public:
    enum Common { kSync, kDelay, kFeedback, kFrom, kTo, kLowCut, kHighCut };
    static constexpr float kRingThreshold = 1e-6f;

    MultiTapModule(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] The tail is the line's length.
    bool prepare(kxStreamInfo* info) override;
    void applyParameter(int index, float value);
    // [audio thread] A synced master follows the tempo.
    void hostInfoChanged(unsigned changeMask, double value) override;
    // [main thread] The master and tap times show this instance's Sync and master value.
    const kxParameterInfo* getParameterInfo(int index) override;
    // [any thread] Preset: the row of the selected pattern; Preset + 2: non-null while the
    // feedback loop has a positive length; Preset + 3: non-null while the master fits the line.
    const void* getData(uint32_t code, int* size) override;

protected:
    static constexpr int kTapCount = MultiTapCore<Gains>::kTaps;
    // The tap and field of a parameter index, or false.
    static bool tapField(int index, int& tap, int& field);
    void applyMaster();
    void publish();

    BeatClock clock_;
    kxParameterTypeDelay masterType_, tapType_;
    kxParameterInfo delayRecords_[1 + kTapCount];
    std::atomic<bool> loopPositive_{false}, fits_{true};
};

// Type "MultiTapDelay".
class MultiTapDelay : public MultiTapModule<MultiTapDelay, 2> {
public:
    enum Parameter {
        kMix = kHighCut + 1,
        kTap1, kTap1Delay, kTap1Level, kTap1Pan,
        kPreset = kTap1 + 4 * 5,
        kParameterCount
    };
    static constexpr int kFirstTap = kTap1, kTapFields = 4, kCentre = -1;
    static constexpr int kPresetCount = 17;
    static const float kPresetRows[kPresetCount][5 * kTapFields];
    static const kxParameterInfo kParameters[kParameterCount];

    using MultiTapModule::MultiTapModule;
};

} // namespace Orb::Zx
