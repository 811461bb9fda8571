#pragma once
// "MidiChord": plays each note-on as up to six notes, each with its own semitone, cent and
// velocity offset; every other event passes once. Each note of a chord is sent with its own note
// byte (the key plus the slot's semitones, the incoming transposition kept), so that it has a
// note-off of its own: the key's release ends every note its chord started, and so do
// all-notes-off, a host stop and switching the part off.
#include <cstdint>

#include "engine/core/ZxMidiPart.h"
#include "engine/core/ZxModule.h"
#include "engine/sequencers/shared/StartedNotes.h"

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
    // [audio thread] Renders the children; switched off, the part first ends its chords.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [audio thread] A host stop ends every chord.
    void hostInfoChanged(unsigned changeMask, double value) override;

private:
    struct Slot {
        bool on = false;
        int32_t semitones = 0;
        float detune = 0.0f;
        int32_t velocityOffset = 0;
    };
    Slot slots_[kSlots];
    StartedNotes started_;
};

kxDSP* createMidiChord(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

} // namespace Orb::Zx
