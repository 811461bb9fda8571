#pragma once
#include <cstdint>

#include "engine/core/ZxMidiPart.h"
#include "engine/core/ZxMidiPartNotes.h"
#include "engine/core/ZxModule.h"

namespace Orb::Zx {

// "SustainResonance": when the sustain pedal goes down, every held key sounds again on the
// children with a velocity and level that have decayed with the time since it was struck; while
// the pedal is down new keys pass through; when it goes up, all resonance notes stop.
class SustainResonance : public ZxModule<SustainResonance, ZxMidiPart> {
public:
    enum Parameter { kTimeToLevel, kTimeToVelocity, kTimeKeytrack, kSlowDelay, kSlowDecay, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];

    using ZxModule::ZxModule;
    bool prepare(kxStreamInfo* streamInfo) override;
    void applyParameter(int index, float value);
    // [audio thread] Always true.
    bool handleMidi(const uint8_t* message) override;
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;

private:
    struct Key {
        uint32_t start = 0;
        int32_t velocity = 0;
        int32_t transpose = 0;
        float detune = 0.0f;
        float gain = 1.0f;
    };
    void pedalDown();

    double sampleRate_ = 44100.0;
    float levelRate_ = 0.0f;
    float velocityRate_ = 0.0f;
    float keytrack_ = 0.0f;
    float slowDelay_ = 0.0f;
    float slowDecay_ = 0.0f;
    Key keys_[128];
    uint32_t sampleCount_ = 0;
    HeldNotes heldNotes_;
    bool pedalDown_ = false;
};

kxDSP* createSustainResonance(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

} // namespace Orb::Zx
