#pragma once
// The module registry: one process-wide list of type names with their create functions and
// kinds. The engine builds every part of a patch by type name through it. The built-in types are
// registered on first use; the first registration of a name wins. [main thread]
#include <cstdint>
#include <vector>

class kxDSP;
class kxDSP_Parent;
class kxStreamInfo;

namespace Orb::Zx {
struct ZxPartEntry;
}

// Allocates and constructs a module as a child node of `parent` (the patch).
using ZxModuleCreateFunction = kxDSP* (*)(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

// Kinds 0 to 3 receive the patch's MIDI; kind 4 only where the effect takes it (takesPatchMidi).
enum ZxModuleKind : int32_t {
    kZxModulePlayer = 0,
    kZxModuleMidiProcessor = 1,
    kZxModuleInstrument = 2,
    kZxModuleVoiceEffect = 3,
    kZxModuleAudioEffect = 4,
};

struct ZxModuleTypeEntry {
    const char* name;              // static text
    ZxModuleCreateFunction create; // null: the module is not available and creates nothing
    int32_t kind;                  // ZxModuleKind
};

// Appends an entry unless one with exactly this name exists (then the call is ignored).
void registerModuleType(const char* name, ZxModuleCreateFunction create, int kind);
// Registers the built-in types in their order and marks them registered.
void registerBuiltinModuleTypes();
// Registers the built-ins when not yet done; creates the module registered under exactly
// `typeName` with a create function and fills the part entry (node, type name, kind, MIDI
// flags). An unknown name creates nothing, leaves the entry untouched and returns null.
kxDSP* createModule(Orb::Zx::ZxPartEntry* entry, const char* typeName, kxDSP_Parent* parent,
                    kxStreamInfo* streamInfo);
// The registry in registration order.
const std::vector<ZxModuleTypeEntry>& moduleTypes();
// The entry registered under exactly `name`, or null.
const ZxModuleTypeEntry* findModuleType(const char* name);

// [any thread] Half-normal random value in 0..1 from platform::rand(): values near 0 are the
// most frequent.
float gaussRandom();

// [main thread] Takes the table of built-in types: the engine's registry table
// (engine/BuiltinModules.cpp) hands itself over when it is loaded, from the layer above.
void setBuiltinModuleTable(const ZxModuleTypeEntry* table, int count);
// The table of built-in types, in registration order (null and 0 before it was handed over).
const ZxModuleTypeEntry* builtinModuleTypes(int* count);
