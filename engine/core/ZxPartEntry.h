#pragma once
// A patch's record of one of its parts. The module registry fills the first fields when it
// creates a module; the patch adds the display name, the switching state with its cross-fade,
// the parameter base values with their Relative assignments, and mute and solo.
#include <cstdint>

#include "framework/kxDSP.h"

namespace Orb::Zx {

class ZxAssignment;
class ZxVoiceUser;

struct ZxPartEntry {
    // Switching states of a part.
    enum State : int32_t { kActive = 0, kFading = 1, kBypassed = 2, kBypassedPrepared = 3 };

    // One parameter's base value and the Relative assignments that offset it. The main thread
    // (edits, automation, loading) and the audio thread (controller assignments, keyswitches) both
    // write the base and both read it: it is a relaxed atomic cell, as a node's values are, since
    // no other data is published through it.
    struct Value {
        kxParameterValue base{0.0f};
        ZxAssignment* relatives = nullptr; // linked through nextRelative (zxPublishLink), not owned
    };

    kxDSP* node = nullptr;          // the part, created by createModule
    const char* typeName = nullptr; // the registry's own text of the type name
    int32_t kind = 0;               // ZxModuleKind
    uint8_t muted = 0;
    uint8_t soloed = 0;
    uint8_t takesMidi = 0;  // kinds 0 to 3, and the effects that ask, receive the patch's MIDI
    uint8_t isMidiPart = 0; // kinds 0 and 1: players and MIDI processors
    ZxVoiceUser* voiceUser = nullptr; // the part's voice bookkeeping when it plays voices

    char* name = nullptr; // display name, owned, may be null
    int32_t state = kBypassedPrepared;
    uint8_t notesEnded = 0;  // a switched-off MIDI part has been sent all-notes-off (audio thread)
    float fade = 1.0f;       // dry share of the output, 0 plays the part, 1 bypasses it
    Value* values = nullptr; // partParameterCount + 2 (mute, solo), owned
    int32_t partParameterCount = 0;

    // Index of the mute and solo values in `values`.
    int32_t muteIndex() const { return partParameterCount; }
    int32_t soloIndex() const { return partParameterCount + 1; }
};

} // namespace Orb::Zx
