#pragma once
// Stereo delay with free or tempo-synced time, ping-pong mode, low and high cut inside the
// feedback loop, and click-free time changes by crossfading between read positions.
#include "engine/effects/ZxEffectModule.h"
#include "engine/effects/delay/DelayTime.h"
#include "framework/kxParameterType.h"

namespace Orb::Zx {

// The delay signal path without the module around it. Controls take normalised values; the
// tempo arrives as samples per beat.
class LumoraDelayCore {
public:
    static constexpr int kSyncItems = 20;
    static const float kSyncBeats[kSyncItems]; // twice the time between echoes, in beats

    // Allocates (when the size changed) and clears the 12 s line unless it is still as cleared
    // (nothing processed since); takes the targets at once. [main thread]
    // smoothingCoef paces the input fade-in and the crossfades (per sample).
    void prepare(float sampleRate, float smoothingCoef);
    void prepare(const ZxEffectSetup& setup) { prepare(setup.sampleRate, setup.smoothingCoef); }
    // [any thread] setters; each counts as a change that the next block crossfades to.
    void setPingPong(bool on);
    void setSync(bool on);
    // Time from its normalised value (free) and the item of the synced list.
    void setTime(float x, int syncItem);
    void setFeedback(float x);
    void setLowCut(float x);
    void setHighCut(float x);
    void setMix(float x);
    // Tempo for the synced times; values that are not positive and finite are ignored.
    // [any thread]
    void setSamplesPerBeat(double samplesPerBeat);
    // Requests that the whole line be emptied at the start of the next block. [any thread]
    void requestClear() { clearRequest_ = true; }
    // Clears the four filter states; the line keeps its contents. [audio thread]
    void clearFilters();

    // True while a change still has to be worked off (the module processes silent blocks then).
    bool changing() const { return changeCounter_ != lastCounter_ || fade_ != 0.0f; }
    // [audio thread]
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);

    bool sync() const { return sync_; }
    // Echo length b in samples (twice the time between echoes).
    double lengthSamples() const { return length_; }
    int lineFrames() const { return lineLength_ / 2; }

private:
    struct Tap {
        int left = 0, right = 0;
    };
    // Low pass (high cut) into high pass (low cut). A line not yet written (or cleared) holds
    // exact zeros, towards which the states decay: adding and taking away kFlush rounds anything
    // far below it to 0, on the output of every sample (off the states' own recurrence) and on
    // the states once a block. A sounding line carries a 1e-8 guard, far above it.
    struct Filter {
        static constexpr float kFlush = 1e-18f;
        float hc = 0.0f, lc = 0.0f;
        float run(float r, float khc, float klc) {
            hc += (r - hc) * khc;
            lc += (hc - lc) * klc;
            return ((hc - lc) + kFlush) - kFlush;
        }
        void flush() {
            hc = (hc + kFlush) - kFlush;
            lc = (lc + kFlush) - kFlush;
        }
    };
    void applyTime();
    void takeTargets();
    int wrap(int pos) const;
    void writeFrame(float* b, float xL, float xR, float yL, float yR, float fed, float g, float& outL,
                    float& outR);
    void processSteady(const float* inL, const float* inR, float* outL, float* outR, int n);
    // span: the frames to the next point of the glide grid (n of them are rendered here).
    void processFade(const float* inL, const float* inR, float* outL, float* outR, int n, int span, bool start);

    float sampleRate_ = 44100.0f;
    float coef_ = 32.0f / 44100.0f;
    // The glide grid (EffectCommon.h): the steps below are set at its points, so the course does
    // not depend on the caller's block size.
    int glideLeft_ = 0;
    float gInc_ = 0.0f;                                                // input gain
    float step_ = 0.0f, wetInc_ = 0.0f, dryInc_ = 0.0f, fbInc_ = 0.0f, crossInc_ = 0.0f; // crossfade
    double samplesPerBeat_ = 22050.0;
    DelayBuffer line_;   // interleaved stereo: left of frame n at 2n, right at 2n + 1
    int lineLength_ = 0; // positions (two per frame)
    int write_ = 0;
    bool lineWritten_ = false; // processing ran since the line was last cleared
    bool pingPong_ = true, sync_ = true;
    int syncItem_ = 8;
    float timeX_ = 0.44f, feedbackX_ = 0.4f, lowCutX_ = 0.1f, highCutX_ = 0.7f, mixX_ = 0.0f;
    double length_ = 0.0;
    unsigned changeCounter_ = 0, lastCounter_ = 0;
    Tap target_, old_, new_;
    float fade_ = 0.0f;
    float wetT_ = 0, wet_ = 0, dryT_ = 1, dry_ = 1, fbT_ = 0, fbL_ = 0, fbR_ = 0, crossT_ = 0, cross_ = 0;
    float kLowCut_ = 0.0f, kHighCut_ = 1.0f;
    Filter filterL_, filterR_;
    float inputGain_ = 0.0f;
    bool clearRequest_ = false;
};

// The delay module of the product patch (type "LumoraDelay").
class LumoraDelay : public ZxEffectModule<LumoraDelay, LumoraDelayCore> {
public:
    enum Parameter { kMode, kSync, kTime, kFeedback, kLowCut, kHighCut, kMix, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];
    static constexpr uint32_t kClearCode = 8;
    static constexpr float kRingThreshold = 1e-6f;

    using ZxEffectModule::ZxEffectModule;
    // [audio thread] Converts a value for the signal path.
    void applyParameter(int index, float value);
    // Time shows the synced list or milliseconds by this instance's Sync.
    static const kxParameterType* displayType(int index, const float* values);
    // [audio thread] The tempo may have changed: a synced time follows it.
    void hostInfoChanged(unsigned changeMask, double value) override;
    // [audio thread] All sound off (0xB0 120) clears the loop filters; every event answers true.
    bool handleMidi(const uint8_t* message) override;
    // [any thread] Code 8 empties the line at the start of the next block.
    bool setData(uint32_t code, const void* data, int size) override;

private:
    void applyTime();
};

} // namespace Orb::Zx
