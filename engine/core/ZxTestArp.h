#pragma once
// "TestArp": the smallest MIDI part. It mirrors the note numbers of note-on and note-off
// messages (n becomes 127 - n) for its children; everything else passes unchanged.
#include "engine/core/ZxMidiPart.h"

namespace Orb::Zx {

class ZxTestArp : public ZxMidiPart {
public:
    using ZxMidiPart::ZxMidiPart;
    // [main thread] Create function of the registry type "TestArp".
    static kxDSP* create(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [audio thread] The caller's message is left as it was.
    bool handleMidi(const uint8_t* message) override;
};

} // namespace Orb::Zx
