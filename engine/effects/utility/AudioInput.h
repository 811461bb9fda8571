#pragma once
// Brings the host's audio input into the patch (type "AudioInput"): every host input channel, in
// the engine's channel order, is scaled by a gliding level, added to the module's input of the
// same channel, freed of DC and written to the output. The editor reads a peak meter.
#include "engine/core/ZxModule.h"
#include "engine/core/ZxPart.h"

namespace Orb::Zx {

class ZxStreamManager;

class AudioInput : public ZxModule<AudioInput, ZxEffect> {
public:
    enum Parameter { kLevel, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];
    static constexpr uint32_t kMeterCode = 2; // getData: the meter, a float (1 at full scale)

    // [main thread] Finds the owning patch's bus manager ('Zxpp'); without one the host input
    // counts as absent.
    AudioInput(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] DC filters and level reset.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread]
    void applyParameter(int index, float value);
    // [main thread] 2: the meter, consumed by reading (a second read before the next block gives
    // the same value).
    const void* getData(uint32_t code, int* size) override;
    // [audio thread] Every block is processed (no tail). Channels the layout lacks, or that the
    // caller's arrays do not hold, are not written.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;

private:
    ZxStreamManager* streamManager_ = nullptr;
    float targetGain_ = 1.0f, gain_ = 1.0f, dcCoefficient_ = 0.0f;
    float dcState_[8] = {};
    float peak_ = 0.0f, meter_ = 0.0f;
};

} // namespace Orb::Zx
