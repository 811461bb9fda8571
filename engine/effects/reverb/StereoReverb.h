#pragma once
// The algorithmic stereo reverb (type "StereoReverb"): input width, early reflections of a named
// room, a four-bank all-pass tank with a three-band decay, the reflections/tail blend, a high cut,
// output width and the dry/wet mix.
#include "engine/effects/ReverbCore.h"

#include <atomic>

namespace Orb::Zx {

class StereoReverb : public ReverbModule<StereoReverb> {
public:
    enum Parameter {
        kPreDelay, kErGain, kRoomSize, kTimeMain, kTimeHigh, kFreqHigh, kHighCut, kMix, kInWidth, kErType,
        kErLength, kReverbDelay, kDensity, kAmbience, kTimeLow, kFreqLow, kOutWidth, kParameterCount
    };
    static const kxParameterInfo kParameters[kParameterCount];
    static constexpr uint32_t kResetCode = 18;
    // The Mix default of every instance created or reset from now on ('PTCC' raises it).
    static ReverbMixDefault mixDefault;

    using ReverbModule::ReverbModule;
    // [main thread] Work buffers for the stream's block size, both blocks set up for the rate,
    // every value applied at once, the gains at their targets.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread]
    void applyParameter(int index, float value);
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [any thread] 18 clears the memories at the next block; 'Zxzz' caps the decay times until
    // they are set again; 'PTCC' makes this instance and later ones fully wet. Others: false.
    bool setData(uint32_t code, const void* data, int size) override;

    const ZxReverbEarlyReflections& earlyReflections() const { return er_; }
    const ZxReverbTank& tank() const { return tank_; }
    float dryGain() const { return dry_.current; }
    float wetGain() const { return wet_.current; }
    float reflectionsGain() const { return refl_.current; }
    float tailGain() const { return tail_.current; }
    ReverbWidth inputWidth() const { return inWidth_; }
    ReverbWidth outputWidth() const { return outWidth_; }

private:
    void clearMemories();

    DelayBuffer work_[4]; // A, B: the path through reflections and tank; C, D: the reflections
    int allocated_ = 0;
    ZxReverbEarlyReflections er_{kStereoRoomPatterns};
    ZxReverbTank tank_{kStereoTankDelays};
    float cutA_ = 0.0f, cutB_ = 0.0f, cutX_[2] = {}, cutY_[2] = {};
    ReverbGain dry_, wet_, refl_, tail_;
    ReverbWidth inWidth_, outWidth_;
    std::atomic<bool> resetRequest_{false}, capRequest_{false};
};

} // namespace Orb::Zx
