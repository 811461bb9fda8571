#pragma once
// The second version of the diffuser delay: free (millisecond) or synced time, a low cut on the
// wet signal, pan and stereo width.
#include "engine/effects/delay/DiffuserDelay.h"

namespace Orb::Zx {

// Type "DiffusorDelayMKII".
class DiffusorDelayMKII : public ZxEffectModule<DiffusorDelayMKII, DiffuserCore> {
public:
    enum Parameter { kMix, kSync, kDelay, kFdbk, kHiDamp, kLoCut, kPan, kWidth, kDiffusion, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];
    static constexpr float kRingThreshold = 1e-6f;

    DiffusorDelayMKII(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    void applyParameter(int index, float value);
    // [audio thread] A synced time follows the tempo.
    void hostInfoChanged(unsigned changeMask, double value) override;
    // [audio thread] A stream of fewer than two outputs is left untouched.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // Delay shows the note list while synced, milliseconds otherwise.
    static const kxParameterType* displayType(int index, const float* values);

private:
    void applyDelay();
    BeatClock clock_;
};

} // namespace Orb::Zx
