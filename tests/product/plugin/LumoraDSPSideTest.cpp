// The product plug-in's DSP side: the Router with the product DSP behind it, the default
// controller assignments, program changes that wait for the idle step and pause the
// assignments, and a configuration that gives no product chain.
#include "product/plugin/LumoraDSPSide.h"
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPatch.h"
#include "kxRTAS/kxQtGUI/kxApplication.h"
#include "product/dsp/LumoraMax.h"
#include "product/dsp/LumoraMaxImport.h"
#include "product/plugin/LumoraDSP.h"
#include "shell/InstanceAssignments.h"
#include "shell/gui/Router.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Orb::Zx {
// The array the audio thread walks.
class ZxPatchTestAccess {
public:
    static ZxPartSlot* current(ZxPatch* p) { return p->slots_.current(); }
};
} // namespace Orb::Zx

namespace {

// The host binding's adapter: parent of the DSP (1003) and the host's automation (2).
class Adapter : public kxDSP_Parent, public orb::CInterfaceComponent, public orbPlugin::IAutomationInterface {
public:
    void setChildParameter(orbPlugin::IDSPInterface* child, int index, float value) override {
        values[index] = value;
        lastChild = child;
    }
    void refreshChildParameter(orbPlugin::IDSPInterface* child, int index) override {
        refreshed.push_back(index);
        lastChild = child;
    }
    void beginEdit(int) override {}
    void setParameterAutomated(int, float) override {}
    void endEdit(int) override {}
    bool requestAutomation(int) override { return true; }
    void presetLoaded(const char*, const void*, int) override {}
    void reserved() override {}
    std::map<int, float> values;
    std::vector<int> refreshed;
    orbPlugin::IDSPInterface* lastChild = nullptr;
};

class LumoraDSPSideTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kxApplication::createIfNone();
        LumoraMaxImport::setLegacyFolderOverride("/nonexistent/");
        registerModuleType("LumoraMax", createLumoraMax, kZxModuleInstrument);
    }
    void SetUp() override {
        plugin = new LumoraPlugin(&adapter);
        for (int id : {CTesseraPlugin::kAutomationId, CTesseraPlugin::kHostParentId})
            plugin->addComponentAs(&adapter, &id);
    }
    void TearDown() override { plugin->release(); }
    orb::CInterfaceComponent* query(int id) { return plugin->queryInterface(&id); }

    Adapter adapter;
    LumoraPlugin* plugin = nullptr;
};

TEST_F(LumoraDSPSideTest, BuildsRouterOverTheProductDSP) {
    auto* router = dynamic_cast<Router*>(query(CTesseraPlugin::kRouterId));
    ASSERT_NE(router, nullptr);
    EXPECT_EQ(query(CTesseraPlugin::kRouterId), router);
    auto* dsp = dynamic_cast<LumoraDSP*>(query(CTesseraPlugin::kAsyncMidiId));
    ASSERT_NE(dsp, nullptr);
    EXPECT_EQ(router->target(), static_cast<orbPlugin::IDSPInterface*>(dsp));
    EXPECT_EQ(router->getParameterCount(false), 218);
    EXPECT_EQ(router->automationStateCount(), 218);
    EXPECT_EQ(router->automation(), &adapter);
    EXPECT_EQ(dsp->automation(), &adapter);
    // The Router observes the DSP: a display change of a public parameter reaches the host.
    dsp->notifyObservers(kxEventDisplay, 11, 0.0f);
    dsp->notifyObservers(kxEventDisplay, 230, 0.0f); // not visible to the host
    EXPECT_EQ(adapter.refreshed, std::vector<int>{11});
    EXPECT_EQ(adapter.lastChild, static_cast<orbPlugin::IDSPInterface*>(router));
    // The on-screen keyboard's controller 1 reaches the host as "Modwheel".
    const uint8_t wheel[3] = {0xB0, 1, 64};
    ASSERT_TRUE(dsp->postMidi(wheel));
    dsp->flushMidi();
    EXPECT_NEAR(adapter.values[LumoraDSPParam::kModwheel], 64 / 127.0f, 1e-6);
}

TEST_F(LumoraDSPSideTest, DefaultAssignmentsAndProgramChangePause) {
    ASSERT_NE(query(CTesseraPlugin::kRouterId), nullptr);
    InstanceAssignments* assignments = plugin->assignments();
    ASSERT_NE(assignments, nullptr);
    EXPECT_EQ(assignments->assignmentCount(), 18);
    const struct {
        uint8_t controller;
        int host;
    } map[] = {{7, 207}, {10, 208}, {75, 209}, {71, 216}, {20, 6}, {21, 8}, {92, 7}, {93, 15}, {25, 14}};
    for (const auto& m : map) {
        const uint8_t cc[3] = {0xB0, m.controller, 127};
        adapter.values.erase(m.host);
        assignments->handleMidi(cc);
        ASSERT_TRUE(adapter.values.count(m.host)) << int(m.controller);
        EXPECT_FLOAT_EQ(adapter.values[m.host], 1.0f);
    }
    // Assigned values reach the host in the Router's name.
    EXPECT_EQ(adapter.lastChild, dynamic_cast<orbPlugin::IDSPInterface*>(query(CTesseraPlugin::kRouterId)));

    int reported = -1;
    QObject::connect(assignments, &InstanceAssignments::programChange, [&](int p) { reported = p; });
    const uint8_t program[3] = {0xC0, 5, 0};
    assignments->handleMidi(program);
    EXPECT_EQ(reported, -1); // waits for the idle step
    plugin->idle();
    EXPECT_EQ(reported, 5);
    EXPECT_TRUE(assignments->isPaused());
    const uint8_t cc[3] = {0xB0, 7, 0};
    adapter.values.erase(207);
    assignments->handleMidi(cc);
    EXPECT_FALSE(adapter.values.count(207)); // swallowed during the pause
    // The pause lasts 500 ms of the plug-in's 50 ms periodic step.
    for (int i = 1; i < InstanceAssignments::kPauseIdleCalls; ++i)
        plugin->idle();
    EXPECT_TRUE(assignments->isPaused());
    plugin->idle();
    EXPECT_FALSE(assignments->isPaused());
    assignments->handleMidi(cc);
    EXPECT_TRUE(adapter.values.count(207));
}

// The synthesizer's state through the plug-in's chunk: saved in the tagged blob, restored with
// the locks that the plug-in's idle steps release again.
TEST_F(LumoraDSPSideTest, StateChunkRoundTripLocksUntilTheIdleSteps) {
    ASSERT_NE(query(CTesseraPlugin::kRouterId), nullptr);
    auto* dsp = dynamic_cast<LumoraDSP*>(query(CTesseraPlugin::kAsyncMidiId));
    ASSERT_NE(dsp, nullptr);
    int size = 0;
    char* chunk = plugin->getChunk(orb::fourCC("chnk"), &size);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(size, 3178); // header, UTF-16 name, version, the synthesizer's blob, end marker
    ASSERT_GT(size, 38);
    const uint8_t head[4] = {0x06, 0x14, 0x65, 0x80}, tail[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    EXPECT_EQ(std::memcmp(chunk, head, 4), 0);
    EXPECT_EQ(std::memcmp(chunk + size - 4, tail, 4), 0);
    EXPECT_TRUE(plugin->setChunk(orb::fourCC("chnk"), chunk, size)); // taken: answers true
    delete[] chunk;
    EXPECT_EQ(dsp->lockHold(), 2);
    plugin->idle();
    EXPECT_EQ(dsp->lockHold(), 1);
    plugin->idle();
    EXPECT_EQ(dsp->lockHold(), 0);
    EXPECT_EQ(dsp->globalsHold(), 2);
}

TEST_F(LumoraDSPSideTest, NoProductChainMeansNoFacade) {
    LumoraPlugin::setDSPFactory(lumoraDSPFactory("/nonexistent/PluginConfig.xml"));
    EXPECT_EQ(query(CTesseraPlugin::kRouterId), nullptr);
    EXPECT_EQ(query(CTesseraPlugin::kAsyncMidiId), nullptr);
    EXPECT_EQ(plugin->assignments(), nullptr);
    LumoraPlugin::setDSPFactory({});
    plugin->idle(); // nothing to run, nothing to crash
}

// Part edits on the product's patch, one or several between blocks, with no idle but the
// plug-in's own (which reaches the patch's idle, not the engine instance's): every edit is what
// the audio thread plays from the next block on. An edit frees the array the audio thread left
// before it publishes, so a published array never waits behind a retired one.
TEST_F(LumoraDSPSideTest, PartEditsTakeEffectAtTheNextBlockThroughThePluginIdle) {
    ASSERT_NE(query(CTesseraPlugin::kRouterId), nullptr);
    auto* dsp = dynamic_cast<LumoraDSP*>(query(CTesseraPlugin::kAsyncMidiId));
    ASSERT_NE(dsp, nullptr);
    Orb::Zx::ZxPatch* patch = dsp->configuredPatch();
    ASSERT_NE(patch, nullptr);
    kxStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setBlockSize(64);
    dsp->setStreamInfo(&info);
    std::vector<float> l(64), r(64);
    float* outs[2] = {l.data(), r.data()};
    auto block = [&] {
        unsigned status = orbPlugin::kStatusClearOutputs;
        dsp->process(nullptr, outs, 64, &status, 0);
    };
    // The types the audio thread walks, against the types the edits made.
    auto played = [&] {
        std::string s;
        for (Orb::Zx::ZxPartSlot* slot = Orb::Zx::ZxPatchTestAccess::current(patch); slot && slot->entry; ++slot)
            s += std::string(slot->entry->typeName) + " ";
        return s;
    };
    auto edited = [&] {
        std::string s;
        for (int i = 0; i < patch->partCount(); ++i)
            s += std::string(patch->partType(i)) + " ";
        return s;
    };
    const std::string chain = "Arpeggiator LumoraMax Chorus VintagePhaser LumoraDelay SafetyLimiter ";
    block();
    ASSERT_EQ(played(), chain);
    const std::string limiter = "<ZxPart Type=\"SafetyLimiter\"/>";
    const std::string chorus = "<ZxPart Type=\"Chorus\"/>";
    const struct Step {
        const char* what;
        std::vector<std::function<bool()>> edits;
        bool idleBefore;
        std::string expected;
    } steps[] = {
        {"insert", {[&] { return patch->insertPart(6, limiter.data(), int(limiter.size()), true); }}, false,
         chain + "SafetyLimiter "},
        {"replace", {[&] { return patch->replacePart(6, chorus.data(), int(chorus.size()), true, true); }}, false,
         chain + "Chorus "},
        {"insert, remove",
         {[&] { return patch->insertPart(7, limiter.data(), int(limiter.size()), true); },
          [&] { return patch->removePart(6); }},
         true, chain + "SafetyLimiter "},
        {"remove", {[&] { return patch->removePart(6); }}, false, chain},
        {"insert twice",
         {[&] { return patch->insertPart(6, chorus.data(), int(chorus.size()), true); },
          [&] { return patch->insertPart(7, limiter.data(), int(limiter.size()), true); }},
         true, chain + "Chorus SafetyLimiter "},
        {"remove twice", {[&] { return patch->removePart(7); }, [&] { return patch->removePart(6); }}, false, chain},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.idleBefore)
            plugin->idle();
        for (const auto& edit : step.edits)
            ASSERT_TRUE(edit());
        EXPECT_EQ(edited(), step.expected);
        block();
        EXPECT_EQ(played(), step.expected);
        block();
        plugin->idle();
        EXPECT_EQ(played(), step.expected);
    }
}

} // namespace
