#pragma once
// A patch's record of one of its parts. This is the part the module registry fills when it
// creates a module; the patch extends it with its own fields (display name, state, cross-fade,
// parameter values, mute and solo).
#include <cstdint>

class kxDSP;

namespace Orb::Zx {

struct ZxPartEntry {
    kxDSP* node = nullptr;          // the part, created by createModule
    const char* typeName = nullptr; // the registry's own text of the type name
    int32_t kind = 0;               // ZxModuleKind
    uint8_t muted = 0;
    uint8_t soloed = 0;
    uint8_t takesMidi = 0;  // kinds 0 to 3 receive the patch's MIDI
    uint8_t isMidiPart = 0; // kinds 0 and 1: players and MIDI processors
};

} // namespace Orb::Zx
