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

namespace {

TEST(ModuleRegistry, CreatesByExactNameAndFillsThePartEntry) {
    kxStreamInfo info;
    kxDSP_Parent patch;
    Orb::Zx::ZxPartEntry entry;
    kxDSP* part = createModule(&entry, "ZxPart", &patch, &info);
    ASSERT_NE(part, nullptr);
    EXPECT_NE(dynamic_cast<Orb::Zx::ZxPart*>(part), nullptr);
    EXPECT_EQ(entry.node, part);
    EXPECT_STREQ(entry.typeName, "ZxPart");
    EXPECT_EQ(entry.typeName, findModuleType("ZxPart")->name); // the registry's own text
    EXPECT_EQ(entry.kind, kZxModuleAudioEffect);
    EXPECT_EQ(entry.takesMidi, 0);
    EXPECT_EQ(entry.isMidiPart, 0);
    EXPECT_EQ(part->getParent(), &patch);
    EXPECT_EQ(part->getStreamInfo(), &info);
    delete part;

    // Unknown or differently cased names, and a type whose module is not built (while any is
    // left), create nothing and leave the entry untouched.
    const char* unbuilt = "NoSuchModule";
    for (const ZxModuleTypeEntry& type : moduleTypes())
        if (!type.create) {
            unbuilt = type.name;
            break;
        }
    for (const char* name :
         std::initializer_list<const char*>{"zxpart", "chorus", "NoSuchModule", unbuilt, "", nullptr}) {
        Orb::Zx::ZxPartEntry untouched;
        untouched.kind = 77;
        EXPECT_EQ(createModule(&untouched, name, &patch, &info), nullptr);
        EXPECT_EQ(untouched.node, nullptr);
        EXPECT_EQ(untouched.typeName, nullptr);
        EXPECT_EQ(untouched.kind, 77);
    }
    EXPECT_TRUE(patch.childList().empty());
}

TEST(ModuleRegistry, MidiFlagsFollowTheKind) {
    const struct {
        int kind;
        uint8_t takesMidi, isMidiPart;
    } cases[] = {{0, 1, 1}, {1, 1, 1}, {2, 1, 0}, {3, 1, 0}, {4, 0, 0}};
    static const char* const kNames[] = {"TestKind0", "TestKind1", "TestKind2", "TestKind3", "TestKind4"};
    for (const auto& k : cases) {
        registerModuleType(kNames[k.kind], &Orb::Zx::ZxPart::create, k.kind);
        Orb::Zx::ZxPartEntry entry;
        std::unique_ptr<kxDSP> part(createModule(&entry, kNames[k.kind], nullptr, nullptr));
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(entry.kind, k.kind);
        EXPECT_EQ(entry.takesMidi, k.takesMidi) << k.kind;
        EXPECT_EQ(entry.isMidiPart, k.isMidiPart) << k.kind;
    }
}

TEST(GaussRandom, HalfNormalInTheUnitRange) {
    platform::srand(12345);
    constexpr int kDraws = 20000;
    int bins[10] = {};
    double sum = 0;
    for (int i = 0; i < kDraws; ++i) {
        const float r = gaussRandom();
        ASSERT_GE(r, 0.0f);
        ASSERT_LE(r, 1.0f);
        ++bins[std::min(9, int(r * 10.0f))];
        sum += r;
    }
    // Values near 0 are the most frequent and the frequency falls with the value.
    for (int b = 0; b + 1 < 10; ++b)
        EXPECT_GT(bins[b], bins[b + 1]) << b;
    // Half-normal of sigma 0.6 below 1, a uniform redraw for the 9.6 % above:
    // 0.6 sqrt(2 / pi) (1 - e^(-1 / 0.72)) + 0.0956 x 0.5 = 0.407.
    EXPECT_NEAR(sum / kDraws, 0.407, 0.01);
}

} // namespace
