#pragma once
// "MidiChord": plays each note-on as up to six notes, each with its own semitone, cent and
// velocity offset; every other event passes once.
#include <cstdint>

#include "engine/core/ZxMidiPart.h"
#include "engine/core/ZxModule.h"

namespace Orb::Zx {

class MidiChord : public ZxModule<MidiChord, ZxMidiPart> {
public:
    static constexpr int kSlots = 6;
    static constexpr int kParameterCount = 4 * kSlots; // On, Semi, Cent, Vel of each slot
    enum Field { kOn, kSemi, kCent, kVel };
    static const kxParameterInfo kParameters[kParameterCount];

    using ZxModule::ZxModule;
    bool prepare(kxStreamInfo* streamInfo) override;
    void applyParameter(int index, float value);
    // [audio thread] Always true.
    bool handleMidi(const uint8_t* message) override;

private:
    struct Slot {
        bool on = false;
        int32_t semitones = 0;
        float detune = 0.0f;
        int32_t velocityOffset = 0;
    };
    Slot slots_[kSlots];
};

kxDSP* createMidiChord(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

} // namespace Orb::Zx
