/*
 * Module types live in one list that is searched by exact name, and modules are built through the
 * create function found there. A table of built-in types is handed over first and only remembered;
 * the first createModule call copies it into the list. That copy happens once per process from
 * there, so the table has to be in place before the first module is built.
 */
#include "engine/core/ZxModuleRegistry.h"

#include <cmath>
#include <cstring>

#include "engine/core/ZxPart.h"
#include "engine/core/ZxPartEntry.h"
#include "platform/Random.h"

namespace {

std::vector<ZxModuleTypeEntry>& registry() {
    // A function-local static is constructed on first use, so a registration made while other
    // statics are still being initialised finds a working list.
    static std::vector<ZxModuleTypeEntry> types;
    return types;
}

bool g_builtinsRegistered = false;
const ZxModuleTypeEntry* g_builtinTable = nullptr;
int g_builtinCount = 0;

} // namespace

const std::vector<ZxModuleTypeEntry>& moduleTypes() {
    return registry();
}

// The result points into the vector, so a later registration can move the entries and leave it
// dangling.
const ZxModuleTypeEntry* findModuleType(const char* name) {
    if (!name)
        return nullptr;
    for (const ZxModuleTypeEntry& entry : registry())
        if (std::strcmp(entry.name, name) == 0)
            return &entry;
    return nullptr;
}

void registerModuleType(const char* name, ZxModuleCreateFunction create, int kind) {
    if (!name || findModuleType(name))
        return;
    registry().push_back({name, create, int32_t(kind)});
}

void setBuiltinModuleTable(const ZxModuleTypeEntry* table, int count) {
    g_builtinTable = table;
    g_builtinCount = table ? count : 0;
}

const ZxModuleTypeEntry* builtinModuleTypes(int* count) {
    if (count)
        *count = g_builtinCount;
    return g_builtinTable;
}

void registerBuiltinModuleTypes() {
    int count = 0;
    const ZxModuleTypeEntry* table = builtinModuleTypes(&count);
    for (int i = 0; i < count; ++i)
        registerModuleType(table[i].name, table[i].create, table[i].kind);
    g_builtinsRegistered = true;
}

kxDSP* createModule(Orb::Zx::ZxPartEntry* entry, const char* typeName, kxDSP_Parent* parent,
                    kxStreamInfo* streamInfo) {
    if (!g_builtinsRegistered)
        registerBuiltinModuleTypes();
    const ZxModuleTypeEntry* type = findModuleType(typeName);
    if (!type || !type->create)
        return nullptr;
    kxDSP* part = type->create(parent, streamInfo);
    if (entry && part) {
        entry->node = part;
        // The registered name is stored, not the caller's typeName, whose text may not outlive the
        // call.
        entry->typeName = type->name;
        entry->kind = type->kind;
        const auto* effect = type->kind == kZxModuleAudioEffect ? dynamic_cast<const Orb::Zx::ZxEffect*>(part) : nullptr;
        entry->takesMidi = (type->kind >= kZxModulePlayer && type->kind <= kZxModuleVoiceEffect) ||
                           (effect && effect->takesPatchMidi());
        entry->isMidiPart = type->kind == kZxModulePlayer || type->kind == kZxModuleMidiProcessor;
    }
    return part;
}

float gaussRandom() {
    constexpr float kScale = 1.0f / float(platform::kRandMax);
    float u, v, s;
    do {
        u = float(platform::rand()) * kScale * 2.0f - 1.0f;
        v = float(platform::rand()) * kScale * 2.0f - 1.0f;
        // The polar method needs a point inside the unit circle; s = 0 is redrawn too, since
        // log(s) / s has no value there.
        s = u * u + v * v;
    } while (s >= 1.0f || s == 0.0f);
    // With u = v = 0.5, s is 0.5, the root about 1.665 and the result about 0.5.
    const float r = std::fabs(u * std::sqrt(-2.0f * std::log(s) / s) * 0.6f);
    // Roughly one draw in ten exceeds 1 and is replaced by a uniform value, which avoids a pile-up
    // at exactly 1.
    if (r > 1.0f)
        return float(platform::rand()) * kScale;
    return r;
}
