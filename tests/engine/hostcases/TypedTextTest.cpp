// What is shown can be typed back: for every parameter of every registered module type and
// every host parameter of the product, the text shown at 41 values across the range, typed
// back, gives a value that shows the same text (within one display step), and every list
// entry typed back gives its entry. A type joins by its line in the registry table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPart.h"
#include "engine/core/ZxPartEntry.h"
#include "framework/CLocale.h"
#include "framework/kxParameterInfo.h"
#include "framework/kxParameterType.h"
#include "framework/kxStreamInfo.h"
#include "product/dsp/LumoraMax.h"
#include "product/dsp/LumoraMaxImport.h"
#include "product/dsp/LumoraMaxParameters.h"
#include "product/plugin/LumoraDSP.h"
#include "tests/support/ModuleWalk.h"
#include "tests/support/TypedText.h"

namespace {

using lumora::test::TypedBack;

// Parameters whose texts do not come back today, by type. Each entry still runs: a parameter
// listed here that now comes back fails the test, so the mend removes it from the entry.
struct TextFault {
    const char* type;
    const char* ids;   // parameter ids, blank-separated
    const char* cause; // what goes wrong, shared by the ids
    const char* item;  // the fault as its mend names it ("unlisted": mended nowhere yet)
};

// Parameters whose shown text does not come back, each with the fault and where it is mended.
const std::vector<TextFault> kTextFaults = {
#include "tests/engine/hostcases/TypedTextFaults.inc"
};

std::set<std::string> listedIds(const std::string& type) {
    std::set<std::string> ids;
    for (const TextFault& f : kTextFaults)
        if (type == f.type) {
            std::istringstream words(f.ids);
            for (std::string id; words >> id;)
                ids.insert(id);
        }
    return ids;
}

std::string describe(const std::vector<TypedBack>& mismatches) {
    std::string s;
    for (size_t i = 0; i < mismatches.size() && i < 3; ++i)
        s += " \"" + mismatches[i].shown + "\" -> \"" + mismatches[i].again + "\"";
    return s;
}

std::string idOf(const kxParameterInfo& info, int index) {
    const char* id = info.id;
    return id && *id ? std::string(id) : "#" + std::to_string(index);
}

// Holds the parameters of one node to the round trip against the table's entries for `type`.
void expectTextsComeBack(kxDSP& node, const std::string& type, int count) {
    const std::set<std::string> listed = listedIds(type);
    std::set<std::string> failing;
    for (int i = 0; i < count; ++i) {
        const kxParameterInfo* info = node.getParameterInfo(i);
        if (!info)
            continue;
        const kxParameterType* display = info->type;
        if (!display)
            continue;
        const std::string id = idOf(*info, i);
        const std::vector<TypedBack> mismatches = lumora::test::typedBackMismatches(*display);
        if (!mismatches.empty())
            failing.insert(id);
        if (!listed.count(id)) {
            EXPECT_TRUE(mismatches.empty()) << type << " " << id << " (" << i << "): " << mismatches.size()
                                            << " texts do not come back:" << describe(mismatches);
        }
    }
    for (const std::string& id : listed) {
        EXPECT_TRUE(failing.count(id)) << type << " " << id
                                       << ": known fault no longer present: remove the entry";
    }
}

class TypedText : public ::testing::TestWithParam<std::string> {};

TEST_P(TypedText, EveryShownTextComesBack) {
    kxStreamInfo info;
    kxDSP_Parent patch;
    Orb::Zx::ZxPartEntry entry;
    std::unique_ptr<kxDSP> module(createModule(&entry, GetParam().c_str(), &patch, &info));
    ASSERT_NE(module, nullptr);
    expectTextsComeBack(*module, GetParam(), module->getParameterCount(true));
}

INSTANTIATE_TEST_SUITE_P(Registry, TypedText, ::testing::ValuesIn(lumora::test::creatableModuleTypes()),
                         lumora::test::typeName);

// The host parameters of the product: the DSP's own, the delay's and the synthesizer's that the
// host sees, and the display types that follow another parameter.
TEST(TypedTextProduct, EveryHostParameterTextComesBack) {
    LumoraMaxImport::setLegacyFolderOverride("/nonexistent/");
    registerModuleType("LumoraMax", createLumoraMax, kZxModuleInstrument);
    kxStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setBlockSize(512);
    kxDSP_Parent host;
    LumoraDSP* dsp = new LumoraDSP(&host, &info);
    ASSERT_TRUE(dsp->isValid());
    expectTextsComeBack(*dsp, "LumoraDSP", dsp->getParameterCount(false));
    const kxParameterType* following[] = {lumoraMaxWideFinetuneType(), lumoraMaxLowFinetuneType(),
                                          lumoraMaxSyncRateType()};
    for (const kxParameterType* type : following)
        EXPECT_TRUE(lumora::test::typedBackMismatches(*type).empty())
            << describe(lumora::test::typedBackMismatches(*type));
    dsp->release();
}

// The check's canaries: a time type that shows milliseconds and reads every number in seconds,
// one that reads "0.5 s" as 0.5 ms, a level that answers "-Inf dB" with the current value, and a
// list whose last entry reads as its first, each caught; the neighbour rule takes a digit's step and the ms/s boundary.
class SecondsOnlyTime : public kxParameterTypeFloat {
public:
    SecondsOnlyTime() : kxParameterTypeFloat("%.1f", "ms", 0.0f, 1.0f) {}
    void toText(char* out, int size, float x) const override { std::snprintf(out, size_t(size), "%.1f", 1000.0 * x); }
    float fromText(const char* text, float current) const override {
        (void)current;
        return std::clamp(float(std::strtod(text, nullptr)), 0.0f, 1.0f); // every number read in seconds
    }
};
class LevelWithoutInf : public kxParameterTypedB {
public:
    LevelWithoutInf() : kxParameterTypedB("%.1f", "dB", -60.0f, 0.0f) {}
    float fromText(const char* text, float current) const override {
        return std::strncmp(text, "-Inf", 4) == 0 ? current : kxParameterTypedB::fromText(text, current);
    }
};
class IgnoresTypedUnit : public kxParameterTypeFloat {
public:
    IgnoresTypedUnit() : kxParameterTypeFloat("%.1f", "ms", 0.0f, 1000.0f) {}
    float fromText(const char* text, float current) const override { // "0.5 s" read as 0.5 ms
        const float v = orb::scanFiniteFloat(text, toPlain(current));
        return std::clamp(v / 1000.0f, 0.0f, 1.0f);
    }
};
class ListLosingItsLast : public kxParameterTypeString {
public:
    ListLosingItsLast() : kxParameterTypeString("Saw|Square|Pulse") {}
    float fromText(const char* text, float current) const override {
        return std::strcmp(text, "Pulse") == 0 ? 0.0f : kxParameterTypeString::fromText(text, current);
    }
};

TEST(TypedTextCanary, FaultyTypesAreCaught) {
    const SecondsOnlyTime time;
    const LevelWithoutInf level;
    const ListLosingItsLast list;
    const IgnoresTypedUnit unitless;
    EXPECT_FALSE(lumora::test::typedBackMismatches(unitless).empty());
    EXPECT_FALSE(lumora::test::typedBackMismatches(time).empty());
    EXPECT_FALSE(lumora::test::typedBackMismatches(level).empty());
    EXPECT_FALSE(lumora::test::typedBackMismatches(list).empty());
    const kxParameterTypePercent sound("%.1f", "%", 0.0f, 100.0f);
    EXPECT_TRUE(lumora::test::typedBackMismatches(sound).empty()) << describe(lumora::test::typedBackMismatches(sound));
    const kxParameterTypeFloat milliseconds("%.1f", "ms", 0.0f, 1000.0f);
    EXPECT_TRUE(lumora::test::typedBackMismatches(milliseconds).empty())
        << describe(lumora::test::typedBackMismatches(milliseconds));
    EXPECT_TRUE(lumora::test::withinOneDisplayStep("10.0 ms", "10.1 ms"));
    EXPECT_TRUE(lumora::test::withinOneDisplayStep("999 ms", "1.00 s"));
    EXPECT_FALSE(lumora::test::withinOneDisplayStep("10.0 ms", "10.0 s"));
    EXPECT_FALSE(lumora::test::withinOneDisplayStep("0.50 s", "1 s"));
    EXPECT_FALSE(lumora::test::withinOneDisplayStep("5% Sqr", "5% Saw"));
    EXPECT_FALSE(lumora::test::withinOneDisplayStep("95% El-Sta.", "El-Magnetic"));
}

} // namespace
