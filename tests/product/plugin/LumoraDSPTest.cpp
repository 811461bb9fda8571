// The product DSP: its 235 parameters and their routing onto the patch chain, its messages,
// state loading with locks and holds over idle steps, MIDI with the on-screen keyboard's queue,
// rendering through the whole chain, and the refusal of a missing or broken configuration.
#include "product/plugin/LumoraDSP.h"
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPatch.h"
#include "engine/effects/modulation/Chorus.h"
#include "engine/effects/delay/LumoraDelay.h"
#include "engine/effects/modulation/VintagePhaser.h"
#include "engine/sequencers/Arpeggiator.h"
#include "framework/kxParameterType.h"
#include "platform/Random.h"
#include "product/dsp/LumoraMax.h"
#include "product/dsp/LumoraMaxImport.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/Signal.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

using namespace LumoraDSPParam;
using Orb::Zx::Arpeggiator;
using Orb::Zx::Chorus;
using Orb::Zx::LumoraDelay;
using Orb::Zx::VintagePhaser;

namespace {

// The host side: records what the DSP reports; with echo on it takes the value back the way
// the host binding does (the value is set on the DSP).
class Host : public kxDSP_Parent, public orbPlugin::IAutomationInterface {
public:
    void setChildParameter(orbPlugin::IDSPInterface* child, int index, float value) override {
        reports.emplace_back(index, value);
        if (echo && child)
            child->setParameter(index, value);
    }
    void beginEdit(int) override {}
    void setParameterAutomated(int, float) override {}
    void endEdit(int) override {}
    bool requestAutomation(int) override { return true; }
    void presetLoaded(const char* name, const void*, int size) override {
        loaded.push_back(name ? name : "<null>");
        loadedSize = size;
    }
    void reserved() override {}
    // With renderingElsewhere the host renders on another thread: the DSP hands its changes over.
    const void* getData(uint32_t code, int* size) override {
        if (size)
            *size = 0;
        return code == orbPlugin::kHostRendersElsewhere && renderingElsewhere ? this : nullptr;
    }
    // Values handed over then wait for that thread: counted, not set.
    bool setData(uint32_t code, const void*, int) override {
        handedValues += code == orbPlugin::kHostHandValue && renderingElsewhere;
        return code == orbPlugin::kHostHandValue && renderingElsewhere;
    }

    bool reported(int index) const {
        for (const auto& r : reports)
            if (r.first == index)
                return true;
        return false;
    }
    float lastReport(int index) const {
        float v = -1.0f;
        for (const auto& r : reports)
            if (r.first == index)
                v = r.second;
        return v;
    }
    std::vector<std::pair<int, float>> reports;
    std::vector<std::string> loaded;
    int loadedSize = -1;
    bool echo = false;
    bool renderingElsewhere = false;
    int handedValues = 0;
};

// Records observer events.
class Recorder : public kxObserver {
public:
    void notify(kxDSP*, int event, int index, float value, const void*, int) override {
        events.push_back({event, index, value});
    }
    bool acceptsAnyThread() override { return true; }
    int count(int event, int index) const {
        int n = 0;
        for (const auto& e : events)
            n += e.event == event && e.index == index;
        return n;
    }
    struct Event {
        int event, index;
        float value;
    };
    std::vector<Event> events;
};

struct Release {
    void operator()(LumoraDSP* dsp) const { dsp->release(); }
};
using DSPPtr = std::unique_ptr<LumoraDSP, Release>;

class LumoraDSPTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        LumoraMaxImport::setLegacyFolderOverride("/nonexistent/");
        registerModuleType("LumoraMax", createLumoraMax, kZxModuleInstrument);
    }
    void SetUp() override {
        info.setSampleRate(48000.0f);
        info.setBlockSize(512);
        dsp.reset(new LumoraDSP(&host, &info));
        ASSERT_TRUE(dsp->isValid());
        dsp->setAutomation(&host);
        dsp->ensureObserverChain()->addObserver(&recorder);
    }
    void TearDown() override {
        if (dsp)
            dsp->getObserverChain()->removeObserver(&recorder);
    }
    // One 64-frame block of the DSP's own (a host's render call).
    void renderBlock(LumoraDSP& d) {
        std::vector<float> l(64), r(64);
        float* outs[2] = {l.data(), r.data()};
        unsigned status = orbPlugin::kStatusClearOutputs;
        d.process(nullptr, outs, 64, &status, 0);
    }
    float mute(int slot) {
        return dsp->configuredPatch()->partEntryParameter(slot, Orb::Zx::ZxPatch::kMuteId);
    }

    kxStreamInfo info;
    Host host;
    Recorder recorder;
    DSPPtr dsp;
};

TEST_F(LumoraDSPTest, TableComposesOwnDelayAndSynthRecords) {
    EXPECT_EQ(dsp->getParameterCount(true), 235);
    EXPECT_EQ(dsp->getParameterCount(false), 218);
    struct Row {
        int index;
        const char* id;
        const char* name;
        float def;
    };
    const Row own[] = {{0, "Level", "Volume Trim", 0.5f},
                       {1, "BendRange", "Bend Range", 0.1f},
                       {2, "ArpOn", "Arp On", 0.0f},
                       {3, "ArpMode", "Arp Mode", 0.0f},
                       {4, "ArpRate", "Arp Rate", 0.67f},
                       {5, "ModType", "Modulation Type", 0.0f},
                       {6, "ModRate", "Modulation Rate", 0.25f},
                       {7, "ModMix", "Modulation Mix", 0.0f},
                       {8, "ModDepth", "Modulation Depth", 0.5f}};
    for (const Row& r : own) {
        const kxParameterInfo* info = dsp->getParameterInfo(r.index);
        ASSERT_NE(info, nullptr);
        const char* id = info->id;
        const char* name = info->name;
        EXPECT_STREQ(id, r.id);
        EXPECT_STREQ(name, r.name);
        EXPECT_FLOAT_EQ(info->defaultValue, r.def);
        EXPECT_FLOAT_EQ(dsp->getParameter(r.index), r.def) << r.id;
    }
    const char* delayIds[] = {"Mode", "Sync", "Time", "Feedback", "LowCut", "HighCut", "Mix"};
    for (int i = 0; i < 7; ++i) {
        const char* id = dsp->getParameterInfo(9 + i)->id;
        EXPECT_STREQ(id, delayIds[i]);
    }
    for (int l : {0, 75, 190, 201, 202, 218})
        EXPECT_EQ(dsp->getParameterInfo(16 + l), dsp->synth()->getParameterInfo(l)) << l;
    EXPECT_EQ(dsp->getParameterInfo(235), nullptr);
    EXPECT_EQ(dsp->getParameterInfo(-1), nullptr);
    // The delay's "Mix" starts at 0 whatever its record says; the module follows.
    EXPECT_EQ(dsp->getParameter(15), 0.0f);
    EXPECT_EQ(dsp->delay()->getParameter(LumoraDelay::kMix), 0.0f);
    // Every host index answers its parameter by id through the attributes.
    EXPECT_TRUE(dsp->hasAttribute("ArpRate"));
}

// Every stepped parameter's step texts parse back to their step; continuous texts are stable
// through a parse.
TEST_F(LumoraDSPTest, DisplayTextsParseBack) {
    char text[kxParameterTextSize], again[kxParameterTextSize];
    for (int index = 0; index < 235; ++index) {
        const kxParameterInfo* info = dsp->getParameterInfo(index);
        ASSERT_NE(info, nullptr) << index;
        const kxParameterType* type = info->type;
        if (!type)
            continue;
        const int steps = type->getStepCount();
        if (steps > 0) {
            for (int s = 0; s <= steps; ++s) {
                const int step = type->offset + s;
                type->toText(text, sizeof text, type->fromIndex(step));
                EXPECT_EQ(type->toIndex(type->fromText(text, 0.5f)), step)
                    << "index " << index << " text '" << text << "'";
            }
        } else {
            for (float x : {0.0f, 0.13f, 0.5f, 0.77f, 1.0f}) {
                type->toText(text, sizeof text, x);
                type->toText(again, sizeof again, type->fromText(text, 0.5f));
                EXPECT_STREQ(again, text) << "index " << index << " x " << x;
            }
        }
    }
}

TEST_F(LumoraDSPTest, GlobalsRouteToPatchAndArpeggiator) {
    Orb::Zx::ZxPatch* patch = dsp->configuredPatch();
    dsp->setParameter(kLevel, 0.3f);
    EXPECT_FLOAT_EQ(patch->getParameter(Orb::Zx::kPatchLevelTrim), 0.3f);
    dsp->setParameter(kBendRange, 0.5f);
    EXPECT_FLOAT_EQ(patch->getParameter(Orb::Zx::kPatchBendRangeUp), 0.5f);
    EXPECT_FLOAT_EQ(patch->getParameter(Orb::Zx::kPatchBendRangeDown), 0.5f);
    dsp->setParameter(kArpOn, 1.0f);
    EXPECT_EQ(dsp->arp()->getParameter(Arpeggiator::kActive), 1.0f);
    dsp->setParameter(kArpRate, 0.2f);
    EXPECT_FLOAT_EQ(dsp->arp()->getParameter(Arpeggiator::kRate), 0.2f);

    const kxParameterType* arpMode = dsp->arp()->getParameterInfo(Arpeggiator::kMode)->type;
    const struct {
        float value;
        int arpStep;
    } modes[] = {{0.0f, 0}, {0.34f, 1}, {0.67f, 2}, {1.0f, 5}};
    for (const auto& m : modes) {
        dsp->setParameter(kArpMode, m.value);
        EXPECT_EQ(arpMode->toIndex(dsp->arp()->getParameter(Arpeggiator::kMode)), m.arpStep) << m.value;
    }
    // Values outside 0..1 take the nearest step.
    dsp->setParameter(kArpMode, -3.0f);
    EXPECT_EQ(arpMode->toIndex(dsp->arp()->getParameter(Arpeggiator::kMode)), 0);
    dsp->setParameter(kArpMode, 7.0f);
    EXPECT_EQ(arpMode->toIndex(dsp->arp()->getParameter(Arpeggiator::kMode)), 5);
}

// The modulation controls: the type mutes the effect that is not used (and both while the mix
// is 0), the depth maps onto the phaser's depth and feedback.
TEST_F(LumoraDSPTest, ModulationControlsMapOntoChorusAndPhaser) {
    dsp->setParameter(kModType, 0.5f); // "Phaser 1"
    EXPECT_EQ(mute(2), 1.0f);
    EXPECT_EQ(mute(3), 1.0f);
    EXPECT_FLOAT_EQ(dsp->phaser()->getParameter(VintagePhaser::kModel), 0.34f);
    dsp->setParameter(kModMix, 0.4f);
    EXPECT_EQ(mute(2), 1.0f);
    EXPECT_EQ(mute(3), 0.0f);
    EXPECT_FLOAT_EQ(dsp->phaser()->getParameter(VintagePhaser::kMix), 0.4f);
    EXPECT_FLOAT_EQ(dsp->chorus()->getParameter(Chorus::kMix), 0.4f);
    dsp->setParameter(kModType, 1.0f); // "Phaser 2"
    EXPECT_FLOAT_EQ(dsp->phaser()->getParameter(VintagePhaser::kModel), 1.0f);
    dsp->setParameter(kModType, 0.0f); // "Chorus"
    EXPECT_EQ(mute(2), 0.0f);
    EXPECT_EQ(mute(3), 1.0f);
    dsp->setParameter(kModMix, 0.0f);
    EXPECT_EQ(mute(2), 1.0f);

    const struct {
        float depth, phaserDepth;
    } depths[] = {{0.05f, 0.5f}, {0.2f, 1.0f}, {0.1f, 1.0f}, {0.0f, 0.0f}};
    for (const auto& d : depths) {
        dsp->setParameter(kModDepth, d.depth);
        EXPECT_NEAR(dsp->phaser()->getParameter(VintagePhaser::kDepth), d.phaserDepth, 1e-6) << d.depth;
        EXPECT_FLOAT_EQ(dsp->phaser()->getParameter(VintagePhaser::kFeedback), d.depth);
        EXPECT_FLOAT_EQ(dsp->chorus()->getParameter(Chorus::kDepth), d.depth);
    }
    dsp->setParameter(kModRate, 0.8f);
    EXPECT_FLOAT_EQ(dsp->phaser()->getParameter(VintagePhaser::kRate), 0.8f);
    EXPECT_FLOAT_EQ(dsp->chorus()->getParameter(Chorus::kRate), 0.8f);
    dsp->setParameter(9 + LumoraDelay::kFeedback, 0.6f);
    EXPECT_FLOAT_EQ(dsp->delay()->getParameter(LumoraDelay::kFeedback), 0.6f);
}

TEST_F(LumoraDSPTest, EnvelopeLinksFollowTheSelection) {
    for (auto [select, env1] : {std::pair{kEnvSelectA, kEnv1A}, std::pair{kEnvSelectB, kEnv1B}}) {
        dsp->setParameter(select, 1.0f); // "Linked (HP+LP)"
        // Linking copies Env 1 onto Env 2 at once and tells the editor about both.
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(dsp->getParameter(env1 + 40 + k), dsp->getParameter(env1 + k));
        EXPECT_GE(recorder.count(kxEventParameter, env1 + 41), 1);
        dsp->setParameter(env1 + 1, 0.83f);
        EXPECT_FLOAT_EQ(dsp->getParameter(env1 + 41), 0.83f);
        EXPECT_FLOAT_EQ(dsp->synth()->getParameter(env1 + 41 - 16), 0.83f);
        dsp->setParameter(select, 0.0f); // "Env 1 (HP)"
        dsp->setParameter(env1 + 1, 0.21f);
        EXPECT_FLOAT_EQ(dsp->getParameter(env1 + 41), 0.83f);
    }
}

TEST_F(LumoraDSPTest, SmartControlsNotifyTheParametersTheyMove) {
    const int smartTone = 210;
    recorder.events.clear();
    dsp->setParameter(smartTone, 0.9f);
    for (int l : {22, 29, 116, 123})
        EXPECT_EQ(recorder.count(kxEventParameter, l + 16), 1) << l;
    EXPECT_EQ(recorder.count(kxEventParameter, smartTone), 1);
    // The same value again: only the control's own notification.
    recorder.events.clear();
    dsp->setParameter(smartTone, 0.9f);
    EXPECT_EQ(recorder.count(kxEventParameter, 22 + 16), 0);
    EXPECT_EQ(recorder.count(kxEventParameter, smartTone), 1);
    // The modulation display: effective minus stored value.
    int size = 0;
    const auto* effective =
        static_cast<const float*>(dsp->synth()->getData(LumoraMax::kEffectiveValues, &size));
    ASSERT_NE(effective, nullptr);
    int valid = 0;
    EXPECT_FLOAT_EQ(dsp->getParameterModulation(22 + 16, &valid), effective[22] - dsp->getParameter(22 + 16));
    EXPECT_EQ(valid, 1);
    dsp->getParameterModulation(kModRate, &valid);
    EXPECT_EQ(valid, 0);
}

// A state load locks the sections, holds the effect and delay controls for two idle steps and
// the globals for four; then the DSP reports what it really has, and the envelope links are
// applied again.
TEST_F(LumoraDSPTest, StateLoadHoldsOverIdleSteps) {
    int size = 0;
    const auto* blob = static_cast<const uint8_t*>(dsp->getData(LumoraDSP::kCodeState, &size));
    ASSERT_NE(blob, nullptr);
    const std::vector<uint8_t> state(blob, blob + size);
    EXPECT_EQ(recorder.count(kxEventNotify, LumoraDSP::kSaving), 1);

    dsp->synth()->setParameter(LumoraMaxParam::kLockDel, 1.0f); // "Lock Effects"
    dsp->setParameter(kModRate, 0.4f);
    const float bend = dsp->getParameter(kBendRange);
    dsp->setData(LumoraDSP::kCodeState, state.data(), int(state.size()));
    EXPECT_TRUE(dsp->effectsLocked());
    EXPECT_EQ(dsp->lockHold(), 2);
    EXPECT_EQ(dsp->globalsHold(), 4);
    EXPECT_EQ(dsp->relinkHold(), 4);
    for (uint32_t code : {246u, 247u, 248u})
        EXPECT_EQ(recorder.count(kxEventNotify, int(code)), 1);

    // The host writes its own values during the hold: stored, but not applied.
    dsp->setParameter(kModRate, 0.9f);
    dsp->setParameter(kBendRange, 0.7f);
    EXPECT_FLOAT_EQ(dsp->getParameter(kModRate), 0.9f);
    EXPECT_FLOAT_EQ(dsp->phaser()->getParameter(VintagePhaser::kRate), 0.4f);
    EXPECT_FLOAT_EQ(dsp->chorus()->getParameter(Chorus::kRate), 0.4f);
    EXPECT_FLOAT_EQ(dsp->configuredPatch()->getParameter(Orb::Zx::kPatchBendRangeUp), bend);

    host.echo = true;
    dsp->idle();
    EXPECT_FALSE(host.reported(kModRate));
    dsp->idle(); // second step: locks released, the held rate goes back to the host
    EXPECT_FALSE(dsp->effectsLocked());
    EXPECT_FLOAT_EQ(host.lastReport(kModRate), 0.4f);
    EXPECT_FLOAT_EQ(dsp->getParameter(kModRate), 0.4f);
    EXPECT_FALSE(host.reported(kBendRange) && host.lastReport(kBendRange) == 0.7f);
    dsp->idle();
    dsp->idle(); // fourth step: the globals hold ends and the true bend range is reported
    EXPECT_EQ(dsp->globalsHold(), 0);
    EXPECT_EQ(dsp->relinkHold(), 0);
    EXPECT_FLOAT_EQ(host.lastReport(kBendRange), bend);
    EXPECT_FLOAT_EQ(dsp->getParameter(kBendRange), bend);
    // From now on host writes apply again.
    dsp->setParameter(kModRate, 0.6f);
    EXPECT_FLOAT_EQ(dsp->phaser()->getParameter(VintagePhaser::kRate), 0.6f);
}

// Where the host renders on another thread, the editor's commands are taken by the DSP side at
// the start of its next block and reported to the host at the next idle step; they end where the
// same commands made between two blocks end, the randomizer's snapshot included (the host's echo
// of the randomized values is no new snapshot).
TEST_F(LumoraDSPTest, EditorCommandsWhileAnotherThreadRendersAreTakenWithTheNextBlock) {
    Host inPlaceHost;
    inPlaceHost.echo = true;
    DSPPtr inPlace(new LumoraDSP(&inPlaceHost, &info));
    ASSERT_TRUE(inPlace->isValid());
    host.echo = true;
    dsp->setStreamInfo(&info);
    inPlace->setStreamInfo(&info);
    auto block = [&](LumoraDSP& d) { renderBlock(d); };
    auto synthValues = [](LumoraDSP& d) {
        std::vector<float> v;
        for (int i = 0; i < LumoraMaxParam::kProgramCount; ++i)
            v.push_back(d.synth()->getParameter(i));
        return v;
    };
    block(*dsp);
    block(*inPlace);
    inPlace->synth()->setData(LumoraMax::kPartAPath, "/x/Lead (A)", 12);
    dsp->synth()->setData(LumoraMax::kPartAPath, "/x/Lead (A)", 12);
    const std::vector<float> start = synthValues(*dsp);
    ASSERT_EQ(start, synthValues(*inPlace));
    const uint32_t kCommands[] = {LumoraDSP::kRandomizeA, LumoraDSP::kRandomizeA, LumoraDSP::kCopyAToB,
                                  LumoraDSP::kApplySmart, LumoraDSP::kRandomizeBoth, LumoraDSP::kCopyBToA};
    for (size_t c = 0; c < std::size(kCommands); ++c) {
        SCOPED_TRACE("command " + std::to_string(c));
        platform::srand(uint32_t(40 + c % 2)); // the two part randomizes draw the same
        EXPECT_TRUE(inPlace->setData(kCommands[c], nullptr, 0));
        host.renderingElsewhere = true;
        const std::vector<float> before = synthValues(*dsp);
        host.reports.clear();
        EXPECT_TRUE(dsp->setData(kCommands[c], nullptr, 0));
        EXPECT_EQ(synthValues(*dsp), before) << "changed on the editor's thread";
        dsp->idle();
        EXPECT_TRUE(host.reports.empty());
        platform::srand(uint32_t(40 + c % 2)); // the randomizer draws on the DSP side
        block(*dsp);
        // The report at the idle step; the host's echo (and what it sets off) stands for what the
        // host hands back and the DSP side takes.
        host.renderingElsewhere = false;
        dsp->idle();
        block(*dsp);
        EXPECT_EQ(synthValues(*dsp), synthValues(*inPlace));
        if (kCommands[c] != LumoraDSP::kApplySmart) { // the easy settings are centred already
            EXPECT_NE(synthValues(*dsp), before);
        }
        for (int i = 0; i < LumoraMaxParam::kProgramCount; ++i)
            EXPECT_EQ(dsp->getParameter(kSynthFirst + i), dsp->synth()->getParameter(i)) << "host told of " << i;
    }
    // The copies took the paths on the editor's thread.
    int a = 0, b = 0;
    const auto* pathA = static_cast<const char*>(dsp->synth()->getData(LumoraMax::kPartAPath, &a));
    const auto* pathB = static_cast<const char*>(dsp->synth()->getData(LumoraMax::kPartBPath, &b));
    ASSERT_TRUE(pathA && pathB);
    EXPECT_STREQ(pathA, "/x/Lead (A)");
    EXPECT_STREQ(pathB, "/x/Lead (A)");
}

// While the host renders on another thread a state load changes nothing of the DSP side on the
// loading thread: the locks, and a session's settings, are taken with the next block (or value)
// the DSP side runs, and the idle steps that release the locks wait for them.
TEST_F(LumoraDSPTest, AStateLoadWhileAnotherThreadRendersTakesEffectWithTheNextBlock) {
    dsp->setStreamInfo(&info);
    auto block = [&] { renderBlock(*dsp); };
    block();
    int size = 0;
    const auto* blob = static_cast<const uint8_t*>(dsp->getData(LumoraDSP::kCodeState, &size));
    ASSERT_NE(blob, nullptr);
    std::vector<uint8_t> state(blob, blob + size);
    dsp->synth()->setParameter(LumoraMaxParam::kLockDel, 1.0f); // "Lock Effects"
    dsp->setParameter(kModRate, 0.4f);

    host.renderingElsewhere = true;
    dsp->setData(LumoraDSP::kCodeState, state.data(), int(state.size()));
    EXPECT_FALSE(dsp->effectsLocked());
    dsp->idle();
    dsp->idle();
    EXPECT_EQ(dsp->lockHold(), 2); // the release waits for the locks
    block();
    EXPECT_TRUE(dsp->effectsLocked());
    dsp->setParameter(kModRate, 0.9f); // refused while locked
    EXPECT_FLOAT_EQ(dsp->phaser()->getParameter(VintagePhaser::kRate), 0.4f);
    dsp->idle();
    dsp->idle();
    EXPECT_EQ(dsp->lockHold(), 0);
    EXPECT_EQ(host.handedValues, 2);   // the envelope links, applied again
    EXPECT_TRUE(dsp->effectsLocked()); // released with the next block
    block();
    EXPECT_FALSE(dsp->effectsLocked());
    dsp->setParameter(kModRate, 0.6f);
    EXPECT_FLOAT_EQ(dsp->phaser()->getParameter(VintagePhaser::kRate), 0.6f);

    // A session's settings (the state written with "Lock Effects" off) reach LumoraMax with the
    // next block, not on the loading thread.
    dsp->synth()->setParameter(LumoraMaxParam::kLockDel, 0.0f);
    blob = static_cast<const uint8_t*>(dsp->getData(LumoraDSP::kCodeState, &size));
    state.assign(blob, blob + size);
    dsp->synth()->setParameter(LumoraMaxParam::kLockDel, 1.0f);
    dsp->setData(LumoraDSP::kCodeSession, nullptr, 0);
    dsp->setData(LumoraDSP::kCodeState, state.data(), int(state.size()));
    EXPECT_EQ(dsp->synth()->getParameter(LumoraMaxParam::kLockDel), 1.0f);
    block();
    EXPECT_EQ(dsp->synth()->getParameter(LumoraMaxParam::kLockDel), 0.0f);
    EXPECT_EQ(dsp->getParameter(kSynthFirst + LumoraMaxParam::kLockDel), 0.0f);
}

// A session restore loads without locks or holds (except the relink), for one idle period.
TEST_F(LumoraDSPTest, SessionRestoreLoadsWithoutLocksUntilTheNextIdle) {
    int size = 0;
    const auto* blob = static_cast<const uint8_t*>(dsp->getData(LumoraDSP::kCodeState, &size));
    const std::vector<uint8_t> state(blob, blob + size);
    EXPECT_TRUE(dsp->setData(LumoraDSP::kCodeSession, nullptr, 0));
    dsp->setData(LumoraDSP::kCodeState, state.data(), int(state.size()));
    EXPECT_EQ(dsp->lockHold(), 0);
    EXPECT_EQ(dsp->globalsHold(), 0);
    EXPECT_EQ(dsp->relinkHold(), 4);
    dsp->idle();
    dsp->setData(LumoraDSP::kCodeStateAlt, state.data(), int(state.size()));
    EXPECT_EQ(dsp->lockHold(), 2);
    // A truncated, empty or negative-sized payload does not crash.
    dsp->setData(LumoraDSP::kCodeState, state.data(), int(state.size()) / 2);
    dsp->setData(LumoraDSP::kCodeState, nullptr, 0);
    dsp->setData(LumoraDSP::kCodeState, state.data(), -1);
    for (uint32_t code : {243u, 246u, 250u})
        dsp->setData(code, "abc", -4);
}

TEST_F(LumoraDSPTest, KeyboardQueueHoldsThirtyOneMessages) {
    const uint8_t note[3] = {0x90, 60, 100};
    for (int i = 0; i < 31; ++i)
        ASSERT_TRUE(dsp->postMidi(note)) << i;
    EXPECT_FALSE(dsp->postMidi(note));
    dsp->flushMidi();
    EXPECT_TRUE(dsp->postMidi(note)); // room again after the block took them
    // Wrapping around the ring many times keeps the order and the count.
    dsp->flushMidi();
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 20; ++i) {
            const uint8_t bend[3] = {0xE0, 0, uint8_t(i)};
            ASSERT_TRUE(dsp->postMidi(bend));
        }
        dsp->flushMidi();
        int size = 0;
        EXPECT_FLOAT_EQ(*static_cast<const float*>(dsp->getData(LumoraDSP::kCodePitchWheel, &size)),
                        (19 << 7) / 16383.0f);
        EXPECT_EQ(size, 4);
    }
}

TEST_F(LumoraDSPTest, KeyboardControllersAndPitchWheel) {
    const uint8_t wheel[3] = {0xB0, 1, 127};
    ASSERT_TRUE(dsp->postMidi(wheel));
    dsp->flushMidi();
    EXPECT_NEAR(dsp->getParameter(kModwheel), 1.0f, 1e-6);
    EXPECT_NEAR(host.lastReport(kModwheel), 1.0f, 1e-6);
    // The keyboard's controller 1 stops here: LumoraMax's own wheel parameter is untouched.
    EXPECT_EQ(dsp->synth()->getParameter(LumoraMaxParam::kModWheel), 0.0f);

    // The host's controller 1 takes the engine's path to the patch and LumoraMax instead.
    dsp->setStreamInfo(&info);
    std::vector<float> l(64), r(64);
    float* outs[2] = {l.data(), r.data()};
    unsigned status = orbPlugin::kStatusClearOutputs;
    dsp->process(nullptr, outs, 64, &status, 0); // the patch list takes the patch
    host.reports.clear();
    const uint8_t hostWheel[3] = {0xB0, 1, 64};
    dsp->handleMidi(hostWheel);
    EXPECT_FALSE(host.reported(kModwheel));
    EXPECT_NEAR(dsp->synth()->getParameter(LumoraMaxParam::kModWheel), 64 / 127.0f, 1e-3);

    const uint8_t bend[3] = {0xE0, 127, 127};
    dsp->receiveMidi(bend, 0, true);
    int size = 0;
    EXPECT_FLOAT_EQ(*static_cast<const float*>(dsp->getData(LumoraDSP::kCodePitchWheel, &size)), 1.0f);
    recorder.events.clear();
    dsp->idle();
    EXPECT_EQ(recorder.count(kxEventNotify, int(LumoraDSP::kCodePitchWheel)), 1);
    const uint8_t reset[3] = {0xB0, 121, 0};
    dsp->receiveMidi(reset, 0, true);
    EXPECT_FLOAT_EQ(*static_cast<const float*>(dsp->getData(LumoraDSP::kCodePitchWheel, &size)), 0.5f);
}

TEST_F(LumoraDSPTest, HostBytesWithoutAStatusBitAreRefused) {
    // A host's message is three bytes. Engine events share the low type bytes (a tuning record
    // 0x30 is twelve bytes long), so a message starting below 0x80 must never reach the parts.
    dsp->setStreamInfo(&info);
    std::vector<float> l(64), r(64);
    float* outs[2] = {l.data(), r.data()};
    unsigned status = orbPlugin::kStatusClearOutputs;
    dsp->process(nullptr, outs, 64, &status, 0);
    for (int first = 0; first < 0x80; ++first) {
        auto message = std::make_unique<uint8_t[]>(3);
        message[0] = uint8_t(first);
        message[1] = 60;
        message[2] = 100;
        EXPECT_FALSE(dsp->receiveMidi(message.get(), 0, true)) << first;
        EXPECT_FALSE(dsp->handleMidi(message.get())) << first;
        EXPECT_TRUE(dsp->postMidi(message.get()));
        dsp->flushMidi();
    }
    status = orbPlugin::kStatusClearOutputs;
    dsp->process(nullptr, outs, 64, &status, 0);
    EXPECT_TRUE(lumora::test::isClean(l));
    EXPECT_EQ(lumora::test::peak(l), 0.0);
}

TEST_F(LumoraDSPTest, NamesPathsAndPresetProperties) {
    // The preset properties start at "/Default".
    int size = 0;
    EXPECT_STREQ(static_cast<const char*>(dsp->getData(CTesseraDSP::kPresetName, &size)), "Default");
    EXPECT_EQ(size, 8);
    EXPECT_STREQ(static_cast<const char*>(dsp->getData(CTesseraDSP::kCodePreset, &size)), "/Default");
    EXPECT_EQ(size, 9);
    EXPECT_EQ(dsp->getPresetDataCode(false), orb::fourCC("prst"));
    EXPECT_EQ(dsp->getPresetDataCode(true), 0u);
    const struct {
        const char* path;
        const char* name; // null: cleared
    } paths[] = {{"/a/b/Warm Pad.qvs", "Warm Pad.qvs"}, {"Bass", "Bass"}, {"/a/b/", nullptr}};
    for (const auto& p : paths) {
        dsp->setData(CTesseraDSP::kPresetPath, p.path, int(std::strlen(p.path)) + 1);
        const auto* name = static_cast<const char*>(dsp->getData(CTesseraDSP::kPresetName, &size));
        if (p.name)
            EXPECT_STREQ(name, p.name);
        else
            EXPECT_EQ(name, nullptr);
    }
    // A path that arrives without its terminator is cut, not read beyond.
    const char raw[4] = {'/', 'x', 'y', 'z'};
    dsp->setData(CTesseraDSP::kPresetPath, raw, 4);
    EXPECT_STREQ(static_cast<const char*>(dsp->getData(CTesseraDSP::kPresetPath, &size)), "/xy");

    // Names go to LumoraMax; paths notify their code.
    EXPECT_TRUE(dsp->setData(LumoraDSP::kPatchName, "Glass", 6));
    recorder.events.clear();
    dsp->setData(LumoraDSP::kPartAPath, "/p/A.lmx", 9);
    EXPECT_EQ(recorder.count(kxEventNotify, 246), 1);
    EXPECT_STREQ(static_cast<const char*>(dsp->getData(LumoraDSP::kPartAPath, &size)), "/p/A.lmx");
    // 'plfi' tells the host the patch name.
    EXPECT_TRUE(dsp->setData(CTesseraDSP::kCodePresetLoaded, nullptr, 0));
    ASSERT_FALSE(host.loaded.empty());
    EXPECT_EQ(host.loaded.back(), "Glass");
}

TEST_F(LumoraDSPTest, CommandsReportChangedValuesToTheHost) {
    dsp->setParameter(16 + LumoraMaxParam::kVto1Shape, 0.1f);
    dsp->setParameter(16 + LumoraMaxParam::kPartB + LumoraMaxParam::kVto1Shape, 0.9f);
    host.reports.clear();
    EXPECT_TRUE(dsp->setData(LumoraDSP::kCopyAToB, nullptr, 0));
    EXPECT_FLOAT_EQ(host.lastReport(16 + LumoraMaxParam::kPartB + LumoraMaxParam::kVto1Shape), 0.1f);
    EXPECT_FALSE(host.reported(16 + LumoraMaxParam::kVto1Shape));
    // Applying the Smart controls writes the effective values and centres the eight controls.
    dsp->setParameter(210, 0.9f);
    host.reports.clear();
    EXPECT_TRUE(dsp->setData(LumoraDSP::kApplySmart, nullptr, 0));
    for (int h = 209; h <= 216; ++h)
        EXPECT_FLOAT_EQ(host.lastReport(h), 0.5f) << h;
    EXPECT_TRUE(host.reported(16 + 22));
}

// Host automation may arrive on the audio thread: routing a value allocates nothing.
TEST_F(LumoraDSPTest, SettingParametersAllocatesNothing) {
    dsp->setParameter(kEnvSelectA, 1.0f);                   // with the links and their notifications
    recorder.events.reserve(recorder.events.size() + 8192); // the test's own recorder
    lumora::test::AudioThreadScope audio;
    for (float v : {0.3f, 0.8f})
        for (int i = 0; i < 235; ++i)
            dsp->setParameter(i, v);
    EXPECT_EQ(audio.allocations(), 0u);
}

// A C-major chord through the whole product chain: clean stereo signal with the chord's
// fundamentals, held under full scale by the limiter, rendered without allocating.
TEST_F(LumoraDSPTest, RendersAChordThroughTheProductChain) {
    dsp->setStreamInfo(&info);
    const int block = 512;
    std::vector<float> left(block), right(block), outL, outR;
    auto render = [&](int blocks, bool keep) {
        for (int b = 0; b < blocks; ++b) {
            float* outs[2] = {left.data(), right.data()};
            unsigned status = orbPlugin::kStatusClearOutputs;
            dsp->process(nullptr, outs, block, &status, 0);
            if (keep) {
                outL.insert(outL.end(), left.begin(), left.end());
                outR.insert(outR.end(), right.begin(), right.end());
            }
        }
    };
    render(4, false);
    for (uint8_t note : {60, 64, 67}) {
        const uint8_t on[3] = {0x90, note, 127};
        ASSERT_TRUE(dsp->postMidi(on));
    }
    const int blocks = 2 * 48000 / block;
    outL.reserve(size_t(blocks) * block);
    outR.reserve(size_t(blocks) * block);
    {
        lumora::test::AudioThreadScope audio;
        render(blocks, true);
        EXPECT_EQ(audio.allocations(), 0u);
    }
    ASSERT_TRUE(lumora::test::isClean(outL));
    ASSERT_TRUE(lumora::test::isClean(outR));
    EXPECT_GT(lumora::test::rms(outL), 1e-3);
    EXPECT_GT(lumora::test::rms(outR), 1e-3);
    // The limiter holds full scale (within 0.1 dB) at the default trim.
    EXPECT_LE(lumora::test::peak(outL), 1.012);
    EXPECT_LE(lumora::test::peak(outR), 1.012);
    EXPECT_GT(lumora::test::peak(outL), 0.05);
    const size_t start = outL.size() / 4, n = outL.size() - start;
    for (double f : {261.63, 329.63, 392.0}) {
        const double tone = lumora::test::toneMagnitude(outL.data() + start, n, f, 48000.0);
        // Between the chord's notes (and below the root) there is far less energy.
        for (double between : {233.0, 295.0, 361.0})
            EXPECT_GT(tone, 4.0 * lumora::test::toneMagnitude(outL.data() + start, n, between, 48000.0))
                << f << " against " << between;
    }
}

namespace {

// A product DSP that records the numbers (data bytes 1 and 2) of the keyboard messages it takes.
class KeyboardRecording : public LumoraDSP {
public:
    using LumoraDSP::LumoraDSP;
    bool receiveMidi(const uint8_t* m, int, bool) override {
        if (count < int(seen.size()))
            seen[size_t(count)] = m[1] << 7 | m[2];
        ++count;
        return true;
    }
    std::vector<int> seen = std::vector<int>(16000, -1);
    int count = 0;
};

KeyboardRecording* keyboardRecording(DSPPtr& holder, kxStreamInfo& info) {
    LumoraMaxImport::setLegacyFolderOverride("/nonexistent/");
    registerModuleType("LumoraMax", createLumoraMax, kZxModuleInstrument);
    holder.reset(new KeyboardRecording(nullptr, &info));
    return static_cast<KeyboardRecording*>(holder.get());
}

} // namespace

// The keyboard queue between two threads: every message arrives once, in order.
TEST(LumoraDSPKeyboard, QueueHandsMessagesAcrossThreadsInOrder) {
    kxStreamInfo info;
    DSPPtr holder;
    KeyboardRecording* dsp = keyboardRecording(holder, info);
    const int total = 5000;
    std::thread producer([&] {
        for (int i = 0; i < total; ++i) {
            const uint8_t m[3] = {0x90, uint8_t(i >> 7 & 0x7F), uint8_t(i & 0x7F)};
            while (!dsp->postMidi(m))
                std::this_thread::yield();
        }
    });
    while (dsp->count < total)
        dsp->flushMidi();
    producer.join();
    dsp->flushMidi();
    ASSERT_EQ(dsp->count, total);
    for (int i = 0; i < total; ++i)
        ASSERT_EQ(dsp->seen[size_t(i)], i);
}

// A prepare on the audio side while the main thread posts empties the queue without taking the
// producer's index from under it: no message arrives twice or out of order afterwards.
TEST(LumoraDSPKeyboard, PrepareWhilePostingNeverReplaysMessages) {
    kxStreamInfo info;
    info.setSampleRate(48000.0f);
    DSPPtr holder;
    KeyboardRecording* dsp = keyboardRecording(holder, info);
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int i = 0; i < 16000 && !done; ++i) {
            const uint8_t m[3] = {0x90, uint8_t(i >> 7 & 0x7F), uint8_t(i & 0x7F)};
            while (!dsp->postMidi(m) && !done)
                std::this_thread::yield();
        }
        done = true;
    });
    for (int round = 0; round < 400 && !done; ++round) {
        dsp->prepare(&info);
        dsp->flushMidi();
    }
    done = true;
    producer.join();
    dsp->flushMidi();
    ASSERT_GT(dsp->count, 0);
    ASSERT_LE(dsp->count, int(dsp->seen.size()));
    for (int i = 1; i < dsp->count; ++i)
        ASSERT_GT(dsp->seen[size_t(i)], dsp->seen[size_t(i - 1)]) << i;
}

// A configuration that is missing, unparsable or without the product chain leaves the DSP
// invalid; it then stores values, renders silence and takes MIDI and commands without crashing.
TEST(LumoraDSPConfiguration, MissingOrBrokenConfigurationIsRefusedCleanly) {
    LumoraMaxImport::setLegacyFolderOverride("/nonexistent/");
    registerModuleType("LumoraMax", createLumoraMax, kZxModuleInstrument);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto write = [&](const char* name, const char* text) {
        const QString path = dir.filePath(name);
        FILE* f = std::fopen(path.toLocal8Bit().constData(), "wb");
        std::fputs(text, f);
        std::fclose(f);
        return path;
    };
    const QString cases[] = {
        dir.filePath("missing.xml"),
        write("broken.xml", "<PlugIn><ConfigureZxInstance><ZxPatch>"),
        write("noelement.xml", "<PlugIn><Info/></PlugIn>"),
        write("otherchain.xml", "<PlugIn><ConfigureZxInstance><ZxPatch id=\"p\">"
                                "<ZxPart Type=\"SafetyLimiter\"/></ZxPatch></ConfigureZxInstance></PlugIn>"),
        write("empty.xml", ""),
    };
    for (const QString& path : cases) {
        SCOPED_TRACE(path.toStdString());
        kxStreamInfo info;
        DSPPtr dsp(new LumoraDSP(nullptr, &info, path));
        EXPECT_FALSE(dsp->isValid());
        for (int i = 0; i < 235; ++i)
            dsp->setParameter(i, 0.7f);
        EXPECT_FLOAT_EQ(dsp->getParameter(5), 0.7f);
        const uint8_t on[3] = {0x90, 60, 100};
        EXPECT_FALSE(dsp->receiveMidi(on, 0, true));
        EXPECT_TRUE(dsp->setData(LumoraDSP::kRandomizeA, nullptr, 0));
        EXPECT_TRUE(dsp->setData(LumoraDSP::kApplySmart, nullptr, 0));
        dsp->setData(LumoraDSP::kCodeState, "x", 1);
        dsp->setData(LumoraDSP::kCodeState, "x", -5);
        dsp->setData(CTesseraDSP::kPresetPath, "x", -5);
        for (int i = 0; i < 5; ++i)
            dsp->idle();
        int valid = 1;
        dsp->getParameterModulation(20, &valid);
        EXPECT_EQ(valid, 0);
        dsp->setStreamInfo(&info);
        std::vector<float> l(64, 1.0f), r(64, 1.0f);
        float* outs[2] = {l.data(), r.data()};
        unsigned status = orbPlugin::kStatusClearOutputs;
        dsp->process(nullptr, outs, 64, &status, 0);
        EXPECT_EQ(lumora::test::peak(l), 0.0);
    }
}

} // namespace
