#pragma once
// The parameter record of every parameter table. Tables are static, read-only arrays of these
// records, one per parameter in index order, indexed by an enum whose count is checked with
// static_assert. The layout (56 bytes, packed to 4-byte alignment) is shared with peers.
// Because of the packing the pointer fields are not 8-byte aligned: read them by value
// (`const char* id = info->id;`), never bind a reference to them (a test macro such as
// EXPECT_EQ(info->type, ...) binds one; copy the field first).
#include <cstdint>

class kxParameterType;

// Bit 0: an internal parameter (view state, locks, randomizer settings, spare slots) that the
// editor does not offer for MIDI learn; it always comes with bit 1.
inline constexpr int32_t kxParamInternal = 3;
// Bit 1: a parameter that selects a mode, type or switch state rather than an amount.
inline constexpr int32_t kxParamSwitch = 2;

#pragma pack(push, 4)
struct kxParameterInfo {
    int32_t index = 0;                     // the index in its table (or a four-character code)
    const char* id = nullptr;              // ID in patch XML, paths, presets; null: no attribute
    int32_t section = 0;                   // grouping number of the module's own choosing
    float defaultValue = 0.0f;             // normalised default 0..1
    const char* name = nullptr;            // display name
    const kxParameterType* type = nullptr; // display type, may be null
    const char* description = nullptr;     // tooltip, may be null
    int32_t flags = 0;                     // kxParamInternal, kxParamSwitch
    int32_t reserved[2] = {0, 0};
};
#pragma pack(pop)
static_assert(sizeof(kxParameterInfo) == 56, "kxParameterInfo is a 56-byte record");

// The built-in records of the pseudo-parameter codes 'mute' and 'solo' (four-character codes
// used as indices).
extern const kxParameterInfo kxMuteParameterInfo;
extern const kxParameterInfo kxSoloParameterInfo;
