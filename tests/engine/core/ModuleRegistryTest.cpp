#include "engine/core/ZxModuleRegistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>

#include "engine/core/ZxPart.h"
#include "engine/core/ZxPartEntry.h"
#include "framework/kxDSP.h"
#include "platform/Random.h"

namespace {

int g_customCreates = 0;
kxDSP* createCustomChorus(kxDSP_Parent* parent, kxStreamInfo* info) {
    ++g_customCreates;
    return new Orb::Zx::ZxPart(parent, info);
}

// These run before anything in this program creates a module, so the built-ins are not yet
// registered: a name registered now wins over the built-in entry of the same name.
TEST(ModuleRegistry, EarlyRegistrationWinsAndBuiltinsRegisterOnceOnFirstCreate) {
    if (!moduleTypes().empty())
        GTEST_SKIP() << "another test of this program created a module first";
    registerModuleType("Chorus", createCustomChorus, kZxModuleAudioEffect);

    kxStreamInfo info;
    kxDSP_Parent patch;
    Orb::Zx::ZxPartEntry entry;
    kxDSP* chorus = createModule(&entry, "Chorus", &patch, &info);
    ASSERT_NE(chorus, nullptr);
    EXPECT_EQ(g_customCreates, 1);
    EXPECT_EQ(entry.node, chorus);
    EXPECT_EQ(chorus->getParent(), &patch);
    delete chorus;

    // All built-ins exactly once, after the early "Chorus".
    EXPECT_EQ(moduleTypes().size(), 123u);
    std::map<std::string, int> seen;
    for (const ZxModuleTypeEntry& type : moduleTypes())
        ++seen[type.name];
    for (const auto& [name, n] : seen)
        EXPECT_EQ(n, 1) << name;

    // A later registration of a registered name changes nothing.
    registerModuleType("ZxPart", createCustomChorus, kZxModulePlayer);
    const ZxModuleTypeEntry* part = findModuleType("ZxPart");
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->kind, kZxModuleAudioEffect);
    EXPECT_NE(part->create, &createCustomChorus);
}

TEST(ModuleRegistry, BuiltinTableHasTheKindCounts) {
    int count = 0;
    const ZxModuleTypeEntry* table = builtinModuleTypes(&count);
    ASSERT_EQ(count, 123);
    int perKind[5] = {};
    for (int i = 0; i < count; ++i) {
        ASSERT_GE(table[i].kind, 0);
        ASSERT_LE(table[i].kind, 4);
        ++perKind[table[i].kind];
    }
    EXPECT_EQ(perKind[kZxModulePlayer], 9);
    EXPECT_EQ(perKind[kZxModuleMidiProcessor], 17);
    EXPECT_EQ(perKind[kZxModuleInstrument], 18);
    EXPECT_EQ(perKind[kZxModuleVoiceEffect], 2);
    EXPECT_EQ(perKind[kZxModuleAudioEffect], 77);
    EXPECT_STREQ(table[0].name, "ZxPart");
    EXPECT_STREQ(table[count - 1].name, "PolyArp");
}

} // namespace
