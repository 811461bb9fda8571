#pragma once
// "SympatheticResonance": when a key is struck, every held key whose interval to it shares a
// harmonic sounds that harmonic on the children (string-resonance instruments), with the struck
// velocity and a level per interval. The struck note itself is not passed on. A resonance note
// rings while its held key is down: the key's release ends every note it sounded, and so do
// all-notes-off, a host stop and switching the part off.
#include <cstdint>

#include "engine/core/ZxMidiPart.h"
#include "engine/core/ZxMidiPartNotes.h"
#include "engine/core/ZxModule.h"
#include "engine/sequencers/shared/StartedNotes.h"

namespace Orb::Zx {

class SympatheticResonance : public ZxModule<SympatheticResonance, ZxMidiPart> {
public:
    enum Parameter { kMinus24, kMinus19, kMinus12, kMinus7, kMinus5, kDummy, kPlus5, kPlus7, kPlus12, kPlus19, kParameterCount };
    static constexpr int kLevels = 48; // indexed by struck - held + 24
    static const kxParameterInfo kParameters[kParameterCount];

    using ZxModule::ZxModule;
    bool prepare(kxStreamInfo* streamInfo) override;
    void applyParameter(int index, float value);
    // [audio thread] Always true.
    bool handleMidi(const uint8_t* message) override;
    // [audio thread] Renders the children; switched off, the part first ends its resonances.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [audio thread] A host stop ends every resonance note.
    void hostInfoChanged(unsigned changeMask, double value) override;

    // The transposition of the resonance note when held key c meets a struck key d semitones
    // below it (d = held - struck); false when that pair does not resonate.
    static bool resonance(int held, int d, int32_t* transpose);

private:
    HeldNotes heldNotes_;
    float levels_[kLevels] = {};
    StartedNotes started_;
};

kxDSP* createSympatheticResonance(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

} // namespace Orb::Zx
