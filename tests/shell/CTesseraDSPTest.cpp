// The product-family DSP: the patch from the compiled-in configuration, the preset properties
// and their notifications, the preset-loaded call, and the plain asynchronous MIDI interface.
#include "shell/CTesseraDSP.h"
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPatch.h"
#include "framework/Observer.h"
#include "product/dsp/LumoraMax.h"
#include "product/dsp/LumoraMaxImport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Writes down each presetLoaded call as one line of name, size and a mark for non-null data, such
// as "Lead 3 data". A null name is replaced first, since a std::string cannot be built from null.
class Automation : public orbPlugin::IAutomationInterface {
public:
    void beginEdit(int) override {}
    void setParameterAutomated(int, float) override {}
    void endEdit(int) override {}
    bool requestAutomation(int) override { return true; }
    void presetLoaded(const char* name, const void* data, int size) override {
        calls.push_back(std::string(name ? name : "<null>") + " " + std::to_string(size) +
                        (data ? " data" : ""));
    }
    void reserved() override {}
    std::vector<std::string> calls;
};

// Keeps the index of kxEventNotify events, which carries the property code, and drops other
// events.
class Notes : public kxObserver {
public:
    void notify(kxDSP*, int event, int index, float, const void*, int) override {
        if (event == kxEventNotify)
            codes.push_back(index);
    }
    std::vector<int> codes;
};

// Lets unique_ptr give the DSP up through release() where it would otherwise use delete.
struct Release {
    void operator()(CTesseraDSP* dsp) const { dsp->release(); }
};

TEST(CTesseraDSP, BuildsTheConfiguredPatchWithoutInstallingIt) {
    LumoraMaxImport::setLegacyFolderOverride("/nonexistent/");
    // The configured patch has a LumoraMax part, so the type is registered before the DSP that
    // builds the patch.
    registerModuleType("LumoraMax", createLumoraMax, kZxModuleInstrument);
    const QByteArray text = CTesseraDSP::readConfiguredPatch(CTesseraDSP::kConfigurationPath);
    EXPECT_TRUE(text.startsWith("<ZxPatch"));
    EXPECT_FALSE(text.contains('\t'));
    // Declared before the DSP, so it is destroyed after the DSP that was given its address.
    kxStreamInfo info;
    std::unique_ptr<CTesseraDSP, Release> dsp(new CTesseraDSP(nullptr, &info));
    Orb::Zx::ZxPatch* patch = dsp->configuredPatch();
    ASSERT_NE(patch, nullptr);
    const char* types[] = {"Arpeggiator",   "LumoraMax",   "Chorus",
                           "VintagePhaser", "LumoraDelay", "SafetyLimiter"};
    // A fatal check, because the loop below indexes both the patch and the six names by slot.
    ASSERT_EQ(patch->partCount(), 6);
    for (int slot = 0; slot < 6; ++slot)
        EXPECT_STREQ(patch->partType(slot), types[slot]);
    EXPECT_EQ(patch->partChildCount(0), 1);
    EXPECT_EQ(dsp->currentPatch(), nullptr); // the product class installs it
    // A file that cannot be read gives an empty array, which the next test relies on to get a DSP
    // without a patch.
    EXPECT_EQ(CTesseraDSP::readConfiguredPatch("/nonexistent.xml"), QByteArray());
}

TEST(CTesseraDSP, PresetPropertiesAndPresetLoaded) {
    kxStreamInfo info;
    std::unique_ptr<CTesseraDSP, Release> dsp(new CTesseraDSP(nullptr, &info, "/nonexistent.xml"));
    EXPECT_EQ(dsp->configuredPatch(), nullptr);
    Notes notes;
    dsp->ensureObserverChain()->addObserver(&notes);
    Automation automation;
    dsp->setAutomation(&automation);

    // The 8 bytes are the 7 characters of the path and its closing zero.
    EXPECT_TRUE(dsp->setData(orb::fourCC("prst"), "/x/Lead", 8));
    int size = 0;
    // Only the path was set; the name is its last part, "Lead", and the size of 5 counts the
    // closing zero.
    EXPECT_STREQ(static_cast<const char*>(dsp->getData(CTesseraDSP::kPresetName, &size)), "Lead");
    EXPECT_EQ(size, 5);
    EXPECT_STREQ(static_cast<const char*>(dsp->getData(orb::fourCC("prst"), &size)), "/x/Lead");
    // Setting the path once notifies twice, 3000 and then 3001, because the name changes with it.
    EXPECT_EQ(notes.codes, (std::vector<int>{3000, 3001}));
    const char blob[3] = {1, 2, 3};
    EXPECT_TRUE(dsp->setData(CTesseraDSP::kCodePresetLoaded, blob, 3));
    // The first call came from setting the path and had no data. The second came from
    // kCodePresetLoaded, which passes on the 3 bytes with the name already stored.
    EXPECT_EQ(automation.calls, (std::vector<std::string>{"Lead 0", "Lead 3 data"}));

    // An empty name counts as no name: the answer turns to null, and size goes from the 8 of the
    // last request to 0.
    EXPECT_TRUE(dsp->setData(CTesseraDSP::kPresetName, "", 1));
    EXPECT_EQ(dsp->getData(CTesseraDSP::kPresetName, &size), nullptr); // the instance answers
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(dsp->setData(CTesseraDSP::kPresetPath, nullptr, 0));
    EXPECT_EQ(dsp->getData(CTesseraDSP::kPresetPath, &size), nullptr);

    const uint8_t note[3] = {0x90, 60, 100};
    for (int i = 0; i < 40; ++i)
        EXPECT_TRUE(dsp->postMidi(note)); // nothing is queued in the family class
    dsp->flushMidi();
    // notes is declared after dsp and so is destroyed before it; left in the chain, it would be a
    // dangling pointer while the DSP is released.
    dsp->getObserverChain()->removeObserver(&notes);
}

} // namespace
