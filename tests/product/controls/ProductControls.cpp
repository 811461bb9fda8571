#include "tests/product/controls/ProductControls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/core/ZxModuleRegistry.h"
#include "platform/Random.h"
#include "product/dsp/LumoraMax.h"
#include "product/dsp/LumoraMaxImport.h"
#include "product/dsp/LumoraMaxParameters.h"

namespace productcontrols {

namespace {

using namespace LumoraMaxParam;
using LumoraDSPParam::kSynthFirst;

constexpr float kRate = 48000.0f;
constexpr int kBlock = 512;
constexpr int kWarmUpBlocks = 4;
constexpr uint32_t kSeed = 20261227;

constexpr int a(int p) { return kSynthFirst + kPartA + p; }
constexpr int b(int p) { return kSynthFirst + kPartB + p; }
constexpr int global(int p) { return kSynthFirst + p; }
constexpr int kDelayMix = LumoraDSPParam::kDelayFirst + 6;

constexpr int kDelayTime = LumoraDSPParam::kDelayFirst + 2;

// Every section of both parts at work: Part B on, the modulation rows, envelopes, wheel and
// feedback delays given depth, the filters moved in, glide, quad and drive on, the product's
// modulation and a short delay mixed in.
std::vector<std::pair<int, float>> everySectionWorking() {
    std::vector<std::pair<int, float>> v = {{b(kPartOn), 1.0f},      {global(kModWheel), 1.0f},
                                            {LumoraDSPParam::kModMix, 1.0f}, {kDelayMix, 1.0f},
                                            {kDelayTime, 0.1f}};
    for (int part : {kPartA, kPartB})
        for (auto [p, x] : std::initializer_list<std::pair<int, float>>{
                 {kModDepth1, 1.0f},      {kModDepth2, 1.0f},      {kVto1DelayAmount, 0.5f}, {kVto2DelayAmount, 0.5f},
                 {kHpfCutoff, 0.3f},      {kHpfReso, 0.5f},        {kLpfCutoff, 0.5f},       {kLpfReso, 0.5f},
                 {kHpfEnvMod, 1.0f},      {kLpfEnvMod, 1.0f},      {kVto1EnvToShape, 1.0f},  {kVto2EnvToShape, 1.0f},
                 {kVtaShape, 1.0f},       {kVto1Quad, 1.0f},       {kVto2Quad, 1.0f},        {kGlideTime, 0.5f},
                 {kEnv4Dest, 0.5f},       {kMixDrive, 0.5f},       {kRingMod, 0.5f},         {kEnv1Velocity, 0.5f},
                 {kEnv2Velocity, 0.5f},   {kEnv3Velocity, 0.5f},   {kModSource2, 0.0f},      {kEnv2Decay, 0.2f},
                 {kEnv4StartLevel, 1.0f}, {kFilterRouting, 0.5f}, {kEnvSelect, 0.0f}})
            v.push_back({kSynthFirst + part + p, x});
    return v;
}

} // namespace

// Monophonic, so that notes played legato retrigger or not.
std::vector<std::pair<int, float>> monophonic() {
    std::vector<std::pair<int, float>> v = everySectionWorking();
    v.push_back({global(kPoly), 0.0f});
    return v;
}

const std::vector<Context> kContexts = {
    {"every section working", everySectionWorking()},
    {"defaults", {}},
    {"Part B on", {{b(kPartOn), 1.0f}}},
    {"arpeggiator on", {{LumoraDSPParam::kArpOn, 1.0f}}},
    {"modulation mixed in", {{LumoraDSPParam::kModMix, 1.0f}}},
    {"delay mixed in", {{kDelayMix, 1.0f}, {kDelayTime, 0.1f}}},
    {"monophonic", monophonic()},
};

Product::Product() {
    static const bool registered = [] {
        LumoraMaxImport::setLegacyFolderOverride("/nonexistent/");
        registerModuleType("LumoraMax", createLumoraMax, kZxModuleInstrument);
        return true;
    }();
    (void)registered;
    info.setSampleRate(kRate);
    info.setBlockSize(kBlock);
    info.setTempo(120.0);
    dsp.reset(new LumoraDSP(&host, &info));
    EXPECT_TRUE(dsp->isValid());
}

Render render(const Context& context, int index, float value) {
    platform::srand(kSeed);
    Product product;
    LumoraDSP& dsp = *product.dsp;
    dsp.setStreamInfo(&product.info);
    for (const auto& [i, v] : context.values)
        dsp.setParameter(i, v);
    if (index >= 0)
        dsp.setParameter(index, value);
    std::vector<float> left(kBlock), right(kBlock);
    Render out;
    auto blocks = [&](int count, bool keep) {
        for (int k = 0; k < count; ++k) {
            float* outs[2] = {left.data(), right.data()};
            unsigned status = orbPlugin::kStatusClearOutputs;
            dsp.process(nullptr, outs, kBlock, &status, 0);
            if (keep) {
                out.insert(out.end(), left.begin(), left.end());
                out.insert(out.end(), right.begin(), right.end());
            }
        }
    };
    auto send = [&](uint8_t status, std::initializer_list<uint8_t> notes, uint8_t velocity) {
        for (uint8_t n : notes) {
            const uint8_t m[3] = {status, n, velocity};
            EXPECT_TRUE(dsp.postMidi(m));
        }
    };
    blocks(kWarmUpBlocks, false);
    dsp.idle();
    blocks(1, false);
    // A chord, a second one over it (a glide, a retrigger) with the bend wheel up, each released,
    // then a lone note: 0.6 s in all.
    const int tenth = int(kRate / 16.0f) / kBlock; // a sixteenth of a second, in whole blocks
    send(0x90, {48, 55, 60, 64}, 100);
    blocks(3 * tenth, true);
    send(0x90, {50, 57, 62, 65}, 60);
    const uint8_t bend[3] = {0xE0, 0x7F, 0x7F}; // the wheel up: a bend of the bend range
    EXPECT_TRUE(dsp.postMidi(bend));
    blocks(tenth, true);
    send(0x80, {48, 55, 60, 64}, 0);
    blocks(3 * tenth, true);
    send(0x80, {50, 57, 62, 65}, 0);
    blocks(tenth, true);
    send(0x90, {67}, 90); // a lone note, after the others: it glides with glide "All" only
    blocks(2 * tenth, true);
    return out;
}

float peakOf(const Render& r) {
    float p = 0.0f;
    for (float x : r)
        p = std::max(p, std::fabs(x));
    return p;
}

} // namespace productcontrols
