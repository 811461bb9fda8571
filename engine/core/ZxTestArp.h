#pragma once
// "TestArp": the smallest MIDI part. It mirrors the note numbers of note-ons (the engine's note
// events and plain 0x90 messages) and note-offs (n becomes 127 - n) for its children; everything
// else passes unchanged. It counts the mirrored notes that sound, so that switching the part off
// ends them: the patch then hands the keys' releases straight to the children, unmirrored.
#include <cstdint>

#include "engine/core/ZxMidiPart.h"

namespace Orb::Zx {

class ZxTestArp : public ZxMidiPart {
public:
    using ZxMidiPart::ZxMidiPart;
    // [main thread] Create function of the registry type "TestArp".
    static kxDSP* create(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Forgets the sounding notes (the children are prepared too).
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread] The caller's message is left as it was.
    bool handleMidi(const uint8_t* message) override;
    // [audio thread] Renders the children; switched off, the part first ends its mirrored notes.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;

private:
    uint8_t sounding_[128] = {}; // mirrored note-ons not yet ended, per mirrored note
};

} // namespace Orb::Zx
