/*
 * Tests the AAX host layer used by the binding: parameters with their taper and display delegates,
 * packet handlers, automation delegates, timers and effect descriptions. A parameter change made
 * by the host runs the handler registered for its id and is reported to the automation delegate.
 * Timers run on a clock that moves only when Tick() is called, which makes the firing order exact.
 * The timer callbacks are plain functions and leave their results in globals, which the test
 * resets.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/aax/AAX_CEffectParameters.h"
#include "platform/aax/AAX_Timer.h"

namespace {

TEST(HostApiParameters, TapersDelegatesAndStepsWorkTogether) {
    AAX_CParameter<float> level("lvl", "Level", 0.25f, AAX_CLinearTaperDelegate<float, 0>(0.0f, 1.0f),
                                AAX_CBinaryDisplayDelegate<float>("low", "high"), true);
    EXPECT_DOUBLE_EQ(level.GetNormalizedDefaultValue(), 0.25);
    // Values outside 0..1 are held at the nearest end, so 1.7 becomes 1.
    level.SetNormalizedValue(1.7);
    EXPECT_DOUBLE_EQ(level.GetNormalizedValue(), 1.0);
    // Comparisons with NaN are false, so a simple range check could let it through; it has to end
    // as 0.
    level.SetNormalizedValue(std::nan(""));
    EXPECT_DOUBLE_EQ(level.GetNormalizedValue(), 0.0);

    AAX_CParameter<bool> bypass("byp", "Master Bypass", false, AAX_CBinaryTaperDelegate<bool>(),
                                AAX_CBinaryDisplayDelegate<bool>("bypass", "on"), true);
    AAX_CString text;
    ASSERT_TRUE(bypass.GetValueString(32, &text));
    EXPECT_STREQ(text.Get(), "bypass");
    // The upper half of the range counts as on, so 0.6 reads back as "on" and as true.
    bypass.SetNormalizedValue(0.6);
    // The length does not include a closing zero: two characters are enough for "on", and one
    // gives "o".
    ASSERT_TRUE(bypass.GetValueString(2, &text));
    EXPECT_STREQ(text.Get(), "on");
    ASSERT_TRUE(bypass.GetValueString(1, &text));
    EXPECT_STREQ(text.Get(), "o");
    double v = -1;
    ASSERT_TRUE(bypass.GetNormalizedValueFromString("bypass", &v));
    EXPECT_EQ(v, 0.0);
    // A text that matches neither state is reported as a failure instead of being taken for one of
    // them.
    EXPECT_FALSE(bypass.GetNormalizedValueFromString("maybe", &v));
    bool b = false;
    EXPECT_TRUE(bypass.GetValueAsBool(&b));
    EXPECT_TRUE(b);
    float f;
    // Typed access is strict: a bool parameter does not hand out a float.
    EXPECT_FALSE(bypass.GetValueAsFloat(&f));
}

// Writes each call of the automation delegate as one line, so order and content can be compared
// together. std::to_string gives six decimals, hence "1.000000".
struct Recorder : AAX_IAutomationDelegate {
    std::vector<std::string> log;
    void TouchParameter(AAX_CParamID id) override { log.push_back(std::string("touch ") + id); }
    void ReleaseParameter(AAX_CParamID id) override { log.push_back(std::string("release ") + id); }
    void ParameterValueSet(AAX_CParamID id, double v, bool automated) override {
        log.push_back(std::string(automated ? "set " : "update ") + id + " " + std::to_string(v));
    }
};

struct Plugin : AAX_CEffectParameters {
    std::vector<std::string> handled;
    Plugin() {
        mParameterManager.AddParameter(new AAX_CParameter<bool>(
            "a", "A", false, AAX_CBinaryTaperDelegate<bool>(), AAX_CBinaryDisplayDelegate<bool>("off", "on"), true));
        // The handler holds a plain pointer to this object, so a copied or moved plug-in would
        // still call the first one.
        mPacketDispatcher.RegisterPacket("a", 7, [this](AAX_CParamID id) {
            handled.push_back(id);
            return AAX_SUCCESS;
        });
    }
    using AAX_CEffectParameters::mParameterManager;
};

// A set and an update both run the handler, which gives two entries, and differ in the log line
// they cause. Touch and release are logged without running it, and the unknown id leaves no trace
// in either list.
TEST(HostApiParameters, HostChangesReachThePacketHandlerAndTheAutomationDelegate) {
    Plugin p;
    Recorder host;
    p.Initialize(nullptr, &host);
    EXPECT_EQ(p.SetParameterNormalizedValue("a", 1.0), AAX_SUCCESS);
    EXPECT_EQ(p.SetParameterNormalizedValue("zz", 1.0), AAX_ERROR_INVALID_PARAMETER_ID);
    EXPECT_EQ(p.TouchParameter("a"), AAX_SUCCESS);
    EXPECT_EQ(p.UpdateParameterNormalizedValue("a", 0.0, AAX_eUpdateSource_Parameter), AAX_SUCCESS);
    EXPECT_EQ(p.ReleaseParameter("a"), AAX_SUCCESS);
    EXPECT_EQ(p.handled, (std::vector<std::string>{"a", "a"}));
    EXPECT_EQ(host.log, (std::vector<std::string>{"set a 1.000000", "touch a", "update a 0.000000", "release a"}));
    // A second parameter with a known id is refused.
    EXPECT_EQ(p.mParameterManager.AddParameter(new AAX_CParameter<bool>(
                  "a", "dup", false, AAX_CBinaryTaperDelegate<bool>(), AAX_CBinaryDisplayDelegate<bool>("0", "1"), true)),
              nullptr);
    // Still one parameter: the refused one must not have been added before its id was checked.
    int32_t n = 0;
    p.GetNumberOfParameters(&n);
    EXPECT_EQ(n, 1);
}

std::vector<std::pair<uintptr_t, uint32_t>> fired;
void record(void*, uint32_t, uintptr_t id, uint32_t time) { fired.push_back({id, time}); }
uintptr_t selfKilling = 0;
// Removes its own timer from inside the callback, while Tick() is still working through the
// timers.
void killSelf(void*, uint32_t, uintptr_t id, uint32_t) {
    AAX_Timers::KillTimer(nullptr, id);
    selfKilling = 0;
}

TEST(HostApiTimers, TicksRunEveryDuePeriodInOrder) {
    // The list is global, so entries from an earlier run must go first.
    fired.clear();
    uintptr_t a = AAX_Timers::SetTimer(nullptr, 0, 50, record);
    uintptr_t b = AAX_Timers::SetTimer(nullptr, 0, 120, record);
    ASSERT_NE(a, 0u);
    ASSERT_NE(a, b);
    // A period of 0 would be due without end, so no timer is made and the id 0 reports that.
    EXPECT_EQ(AAX_Timers::SetTimer(nullptr, 0, 0, record), 0u);
    // One short of the first period, so nothing may fire yet.
    AAX_Timers::Tick(49);
    EXPECT_TRUE(fired.empty());
    AAX_Timers::Tick(101); // clock 150: a at 50, 100, 150; b at 120
    ASSERT_EQ(fired.size(), 4u);
    EXPECT_EQ(fired[0].first, a);
    EXPECT_EQ(fired[1].first, a);
    EXPECT_EQ(fired[2].first, b);
    EXPECT_EQ(fired[3].first, a);
    EXPECT_TRUE(AAX_Timers::KillTimer(nullptr, a));
    EXPECT_FALSE(AAX_Timers::KillTimer(nullptr, a));
    EXPECT_TRUE(AAX_Timers::KillTimer(nullptr, b));
    selfKilling = AAX_Timers::SetTimer(nullptr, 0, 10, killSelf);
    // The time covers ten periods, but the timer is gone after the first. The count of 0 also
    // shows that no other timer was left behind.
    AAX_Timers::Tick(100);
    EXPECT_EQ(AAX_Timers::Count(), 0);
}

// The setup holds bare pointers into a string that changes after the call, so the description must
// have copied the characters, not the pointers.
TEST(HostApiDescription, ComponentsKeepTheirOwnCopiesOfTexts) {
    AAX_CCollection collection;
    AAX_IEffectDescriptor* d = collection.NewDescriptor();
    ASSERT_NE(d, nullptr);
    std::string name = "Main";
    AAX_SInstrumentSetupInfo setup;
    setup.mInputMIDINodeName = name.c_str();
    setup.mNumAuxOutputStems = 1;
    setup.mAuxOutputStemNames[0] = name.c_str();
    EXPECT_EQ(AAX_CInstrumentParameters::StaticDescribe(d, setup), AAX_SUCCESS);
    name = "changed";
    auto* cd = collection.effects.empty() ? nullptr : collection.effects[0].second;
    // Describing a component does not add the effect to the collection; AddEffect() does.
    EXPECT_EQ(cd, nullptr);
    EXPECT_EQ(collection.AddEffect("com.example.x", d), AAX_SUCCESS);
    const auto& comp = *collection.effects.at(0).second->components.at(0);
    EXPECT_STREQ(comp.setup.mInputMIDINodeName, "Main");
    EXPECT_STREQ(comp.setup.mAuxOutputStemNames[0], "Main");
    // A descriptor that the collection did not make itself is refused.
    AAX_CEffectDescriptor foreign;
    EXPECT_NE(collection.AddEffect("x", &foreign), AAX_SUCCESS);
    // A negative number of stems is refused before it can serve as a loop limit or an index.
    setup.mNumAuxOutputStems = -1;
    EXPECT_NE(AAX_CInstrumentParameters::StaticDescribe(d, setup), AAX_SUCCESS);
}

} // namespace
