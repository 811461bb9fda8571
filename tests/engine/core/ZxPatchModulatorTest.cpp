// The patch's two LFOs: their parameters and shape data, the synth parts bound to them, the
// tempo-synced rate display, and an LFO routed to pitch moving a synth voice's frequency.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/ZxPatch.h"
#include "framework/Observer.h"
#include "tests/engine/core/EngineTestParts.h"
#include "tests/engine/core/PatchXmlSupport.h"
#include "tests/engine/core/SineSynthPart.h"
#include "tests/support/Signal.h"

using namespace Orb::Zx;
using zxtest::EngineRig;
using zxtest::SineSynth;

namespace {

constexpr float kRate = 48000.0f;
constexpr int kModFieldsOf[2] = {kPatchMod1On, kPatchMod2On};

void registerSine() { registerModuleType("TestSineSynth", &SineSynth::create, kZxModuleInstrument); }

// Normalised value of a list item or step of a patch parameter.
float stepValue(int index, int step) {
    return zxPatchParameterTable()[index].type->fromIndex(step);
}

std::string textOf(const kxParameterInfo* info, float v) {
    char text[64] = {};
    info->type->toText(text, int(sizeof text), v);
    return text;
}

struct Recorder : kxObserver {
    std::vector<int> indices;
    void notify(kxDSP*, int event, int index, float, const void*, int) override {
        if (event == kxEventParameter)
            indices.push_back(index);
    }
    bool acceptsAnyThread() override { return true; }
    bool heard(int index) const { return std::find(indices.begin(), indices.end(), index) != indices.end(); }
};

// A shape of n points as stored: header then {position, value} records, optionally with every
// 32-bit word byte-swapped (encoding byte set).
std::vector<uint8_t> shapeBytes(const std::vector<std::pair<float, float>>& points, bool swapped) {
    std::vector<uint8_t> b(8 + 8 * points.size(), 0);
    b[0] = 1;
    b[1] = swapped ? 1 : 0;
    b[3] = uint8_t(points.size());
    b[4] = 0;                       // loop from the first point
    b[5] = uint8_t(points.size() - 1); // release at the last: none
    for (size_t i = 0; i < points.size(); ++i) {
        float f[2] = {points[i].first, points[i].second};
        uint32_t w[2];
        std::memcpy(w, f, 8);
        for (uint32_t& x : w)
            if (swapped)
                x = (x >> 24) | ((x >> 8) & 0xff00u) | ((x << 8) & 0xff0000u) | (x << 24);
        std::memcpy(&b[8 + 8 * i], w, 8);
    }
    return b;
}

// Zero-crossing frequency of consecutive windows of a signal.
std::vector<double> windowFrequencies(const std::vector<float>& x, size_t from, size_t window) {
    std::vector<double> f;
    for (size_t at = from; at + window <= x.size(); at += window)
        f.push_back(lumora::test::zeroCrossingFrequency(x.data() + at, window, kRate));
    return f;
}

} // namespace

TEST(ZxPatchModulators, SynthPartsUseThePatchLfosWhileTheyAreInThePatch) {
    registerSine();
    EngineRig rig(2, 256, kRate);
    ZxPatch* p = rig.addPatch({"TestSineSynth", "TestTone", "TestSineSynth"});
    for (int slot : {0, 2}) {
        auto* synth = zxtest::partAs<SineSynth>(p, slot);
        ASSERT_NE(synth, nullptr);
        EXPECT_EQ(&synth->lfo(0), &p->modulator(0)) << slot;
        EXPECT_EQ(&synth->lfo(1), &p->modulator(1)) << slot;
        EXPECT_NE(&synth->lfo(2), &p->modulator(0));
    }
    // Outside a patch a synth has silent stand-ins.
    SineSynth alone(&rig.info);
    EXPECT_NE(&alone.lfo(0), &p->modulator(0));
    EXPECT_EQ(alone.lfo(0).on, 0);

    // A synth made by a full patch document is bound as well; removed and replaced synths and
    // the patch itself go without touching freed modulators (the sanitizer watches).
    const std::string doc = "<ZxPatch><ZxPart Type=\"TestSineSynth\"/><ZxPart Type=\"TestSineSynth\"/></ZxPatch>";
    ZxPatch* q = rig.instance->createPatch(doc.data(), unsigned(doc.size()));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(&zxtest::partAs<SineSynth>(q, 1)->lfo(1), &q->modulator(1));
    rig.instance->addPatch(q);
    const uint8_t on[3] = {0x90, 60, 100};
    q->handleMidi(on);
    p->handleMidi(on);
    rig.render();
    EXPECT_TRUE(p->removePart(0));
    const std::string part = "<ZxPart Type=\"TestSineSynth\"/>";
    EXPECT_TRUE(q->replacePart(0, part.data(), int(part.size()), true, false));
    EXPECT_EQ(&zxtest::partAs<SineSynth>(q, 0)->lfo(0), &q->modulator(0));
    rig.render();
    rig.instance->idle();
    rig.render();
    EXPECT_TRUE(rig.instance->removePatch(q, true));
}

TEST(ZxPatchModulators, ParametersAndShapeDataReachTheModulators) {
    EngineRig rig(2, 256, kRate);
    ZxPatch* p = rig.instance->newPatch();
    p->prepare(&rig.info);
    for (int m = 0; m < 2; ++m) {
        SCOPED_TRACE(m);
        const int b = kModFieldsOf[m];
        ModulatorParams& lfo = p->modulator(m);
        p->setParameter(b + ModulatorParams::On, 0.0f);
        p->setParameter(b + ModulatorParams::Mode, 1.0f);
        p->setParameter(b + ModulatorParams::Rate, 0.25f);
        p->setParameter(b + ModulatorParams::Trig, stepValue(b + ModulatorParams::Trig, 2));
        p->setParameter(b + ModulatorParams::Delay, 0.5f); // 1 s
        p->setParameter(b + ModulatorParams::RandomDepth, 0.25f);
        EXPECT_EQ(lfo.on, 0);
        EXPECT_EQ(lfo.stepMode, 1);
        EXPECT_NEAR(lfo.incrementPerTick, ModulatorParams::rateHz(0.25f) * 32.0 / kRate, 1e-9);
        EXPECT_EQ(lfo.trigMode, ModulatorParams::TrigOn);
        EXPECT_NEAR(lfo.delayTicks, kRate / 32.0f, 0.01f);
        EXPECT_FLOAT_EQ(lfo.randomDepth, 0.5f);
    }
    // The two modulators are separate.
    p->setParameter(kPatchMod1On, 1.0f);
    EXPECT_EQ(p->modulator(0).on, 1);
    EXPECT_EQ(p->modulator(1).on, 0);

    // Shape data 102 / 104: taken as it is, byte-swapped data read into this machine's order, and
    // refused data giving the default triangle; the message is always answered true.
    const std::vector<std::pair<float, float>> steps = {{0.0f, -1.0f}, {0.5f, 1.0f}, {1.0f, -1.0f}};
    const std::vector<uint8_t> plain = shapeBytes(steps, false);
    for (bool swapped : {false, true}) {
        const std::vector<uint8_t> bytes = shapeBytes(steps, swapped);
        ASSERT_TRUE(p->setData(kPatchMod2Data, bytes.data(), int(bytes.size())));
        int size = 0;
        const auto* back = static_cast<const uint8_t*>(p->getData(kPatchMod2Data, &size));
        ASSERT_EQ(size, int(plain.size()));
        EXPECT_EQ(std::vector<uint8_t>(back, back + size), plain) << swapped;
    }
    EXPECT_EQ(p->modulator(1).points[1].value, 1.0f);
    int size = 0;
    p->getData(kPatchMod1Data, &size);
    EXPECT_EQ(size, 8 + 8 * 4); // LFO 1 kept its triangle
    const uint8_t junk[5] = {1, 0, 0, 9, 0};
    EXPECT_TRUE(p->setData(kPatchMod2Data, junk, 5));
    EXPECT_EQ(p->modulator(1).pointCount(), 4);
    EXPECT_EQ(p->modulator(1).points[2].value, -1.0f);

    // Through the patch document: the shape and the fields come back in a new patch.
    ASSERT_TRUE(p->setData(kPatchMod2Data, plain.data(), int(plain.size())));
    const std::string text = zxtest::stateOf(p);
    EXPECT_NE(text.find("\t<Mod2Data>01000003"), std::string::npos) << text;
    ZxPatch* q = rig.instance->createPatch(text.data(), unsigned(text.size()));
    ASSERT_NE(q, nullptr);
    q->prepare(&rig.info);
    EXPECT_EQ(zxtest::stateOf(q), text);
    EXPECT_EQ(q->modulator(1).pointCount(), 3);
    EXPECT_EQ(q->modulator(1).stepMode, 1);
    EXPECT_NEAR(q->modulator(1).incrementPerTick, p->modulator(1).incrementPerTick, 1e-12);
    rig.instance->addPatch(q);
    rig.instance->addPatch(p);
}

TEST(ZxPatchModulators, TempoSyncShowsNoteLengthsAndFollowsTheTempo) {
    EngineRig rig(2, 256, kRate);
    rig.info.setTempo(120.0);
    ZxPatch* p = rig.instance->newPatch();
    ZxPatch* other = rig.instance->newPatch();
    p->prepare(&rig.info);
    other->prepare(&rig.info);
    Recorder heard;
    kxDSPProxy proxy(p, &heard);
    proxy.attach();
    for (int m = 0; m < 2; ++m) {
        SCOPED_TRACE(m);
        const int sync = kModFieldsOf[m] + ModulatorParams::Sync;
        const int rate = kModFieldsOf[m] + ModulatorParams::Rate;
        EXPECT_EQ(p->getParameterInfo(rate)->type->getStepCount(), 0); // Hz while free
        EXPECT_EQ(textOf(p->getParameterInfo(rate), 0.5f), "1.00");

        heard.indices.clear();
        p->setParameter(sync, 1.0f);
        EXPECT_TRUE(heard.heard(rate)); // the rate's text changed with the sync switch
        const kxParameterInfo* info = p->getParameterInfo(rate);
        int32_t count = 0;
        ASSERT_NE(info->type->getValueList(&count), nullptr);
        EXPECT_EQ(count, 16);
        const float quarter = info->type->fromIndex(9);
        EXPECT_EQ(textOf(info, quarter), "4");
        EXPECT_EQ(textOf(info, 0.0f), "8/4");
        // Another patch is not synced and keeps showing Hz.
        EXPECT_EQ(other->getParameterInfo(rate)->type->getStepCount(), 0);

        // One cycle per beat: 2 Hz at 120 beats per minute, 1 Hz after a tempo change to 60.
        p->setParameter(rate, quarter);
        EXPECT_NEAR(p->modulator(m).incrementPerTick, 2.0 * 32.0 / kRate, 1e-9);
        rig.info.setTempo(60.0);
        p->hostInfoChanged(orbPlugin::kHostTempoChanged, 60.0);
        EXPECT_NEAR(p->modulator(m).incrementPerTick, 1.0 * 32.0 / kRate, 1e-9);
        rig.info.setTempo(120.0);
        p->hostInfoChanged(orbPlugin::kHostTempoChanged, 120.0);

        p->setParameter(sync, 0.0f);
        EXPECT_EQ(p->getParameterInfo(rate)->type->getStepCount(), 0);
    }
    proxy.detach();
    rig.instance->addPatch(other);
    rig.instance->addPatch(p);
}

// LFO 1 routed to pitch at a depth of +-3 semitones: the frequency of a held A4 swings between
// about 370 and 523 Hz at the LFO rate; with the LFO switched off it stays at 440 Hz.
TEST(ZxPatchModulators, PitchLfoMovesTheFrequencyOfASynthVoice) {
    registerSine();
    struct Result {
        double low, high;
    };
    auto play = [](bool lfoOn) {
        EngineRig rig(2, 256, kRate);
        ZxPatch* p = rig.addPatch({"TestSineSynth"});
        p->setParameter(kPatchMod1On, lfoOn ? 1.0f : 0.0f);
        p->setParameter(kPatchMod1Rate, 0.6f);   // about 1.34 Hz
        p->setParameter(kPatchMod1Source, 0.0f); // LFO 1 alone
        p->setParameter(kPatchMod1Dest, stepValue(kPatchMod1Dest, 1));
        p->setParameter(kPatchMod1Depth, 0.75f); // (0.25 x 0.25) x 4 ln 2: a quarter octave
        rig.render(256);
        const uint8_t on[3] = {0x90, 69, 127};
        p->handleMidi(on);
        std::vector<float> left;
        for (int b = 0; b < 300; ++b) { // 1.6 s, two LFO cycles
            rig.render(256);
            left.insert(left.end(), rig.host[0].begin(), rig.host[0].end());
        }
        EXPECT_TRUE(lumora::test::isClean(left));
        const std::vector<double> f = windowFrequencies(left, 2048, 960);
        return Result{*std::min_element(f.begin(), f.end()), *std::max_element(f.begin(), f.end())};
    };
    const Result moving = play(true);
    EXPECT_GT(moving.high, 440.0 * std::pow(2.0, 2.5 / 12.0));
    EXPECT_LT(moving.high, 440.0 * std::pow(2.0, 3.3 / 12.0));
    EXPECT_LT(moving.low, 440.0 * std::pow(2.0, -2.5 / 12.0));
    EXPECT_GT(moving.low, 440.0 * std::pow(2.0, -3.3 / 12.0));
    const Result still = play(false);
    EXPECT_NEAR(still.low, 440.0, 6.0);
    EXPECT_NEAR(still.high, 440.0, 6.0);
}
