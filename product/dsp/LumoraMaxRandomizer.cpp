/*
 * Turns a position m into the value a part parameter is randomized towards. rule() sorts
 * parameters into groups and target() applies the group's curve. Skipped parameters get m back
 * unchanged, so a caller must check rule() to leave them alone.
 */
#include "product/dsp/LumoraMaxRandomizer.h"

#include "engine/sequencers/randomizers/MusicalIntervals.h"
#include "platform/Random.h"
#include "product/dsp/LumoraMaxMapping.h"
#include "product/dsp/LumoraMaxParameters.h"

#include <algorithm>
#include <cmath>

namespace {

using Rule = LumoraMaxRandomizer::Rule;

// Maps -1..1 to 0..1 and crowds results around 0.5: e = 0.5 gives 0.625, not 0.75.
float signedSquareAround(float e) {
    return (std::fabs(e) * e + 1.0f) * 0.5f;
}

// Below 0.6 the tuning stays centred, from 0.6 to 0.8 it takes whole semitones, and above that a
// cubic detunes upwards, from about 0.61 to 1.
float finetuneTarget(float m) {
    if (m < 0.6f)
        return 0.5f;
    if (m >= 0.8f) {
        const float u = 2.0f * m - 1.0f;
        return 0.5f * (u * u * u + 1.0f);
    }
    const int n = int(std::lround(float(platform::rand()) * 24.0f / float(platform::kRandMax)));
    int semitones = n - 12;
    // In about 70% of cases the unshifted n (0..24) is snapped, and the result replaces n - 12.
    if (LumoraMaxRandomizer::draw() < 0.7f)
        semitones = Orb::Zx::snapToInterval(n);
    return LumoraMaxMapping::finetunePosition(float(semitones));
}

} // namespace

LumoraMaxRandomizer::Rule LumoraMaxRandomizer::rule(int i) {
    using namespace LumoraMaxParam;
    switch (i) {
    case kVto1Quad:
    case kVto2Quad:
    case kGlideMode:
    case kEnvRetrigger:
    case kVto1Repitch:
    case kVto2Repitch:
    case kBandpass:
        return Rule::kSkip;
    case kVto1Range:
    case kVto2Range:
        return Rule::kRange;
    case kVto1Fine:
    case kVto2Fine:
        return Rule::kFinetune;
    case kVto1DelayAmount:
    case kVto2DelayAmount:
        return Rule::kDelayAmount;
    case kVto1QuadDetune:
    case kVto2QuadDetune:
    case kVtaPan:
    case kModDepth1:
    case kModDepth2:
        return Rule::kCentred;
    case kGlideTime:
    case kRingMod:
    case kDrift:
    case kEnv1Attack:
    case kEnv1Release:
    case kEnv3Attack:
    case kEnv3Release:
    case kEnv4AttackTime:
    case kEnv4Slope1:
    case kEnv4Slope2:
        return Rule::kSquaredLow;
    case kHpfCutoff:
        return Rule::kHpfCutoff;
    case kLpfCutoff:
        return Rule::kLpfCutoff;
    case kVtaVolume:
    case kPartLevel:
        return Rule::kLevel;
    case kLfo1Fade:
    case kLfo2Fade:
        return Rule::kFade;
    case kLfo1Sync:
    case kLfo2Sync:
        return Rule::kSync;
    case kFilterRouting:
    case kLfo1Shape:
    case kLfo2Shape:
    case kLfo1Dest:
    case kModSource1:
    case kModSource2:
    case kModDest1:
    case kModDest2:
    case kVto2Sync:
    case kEnvSelect:
    case kEnv4Dest:
        return Rule::kList;
    default:
        return Rule::kPlain;
    }
}

float LumoraMaxRandomizer::draw() {
    return float(platform::rand()) / float(platform::kRandMax);
}

// Runs from 0.1 to 1 and favours small amounts: r = 0.25 gives 0.2125.
float LumoraMaxRandomizer::sectionAmount() {
    const float r = draw();
    return 0.1f + 0.9f * r * std::sqrt(r);
}

float LumoraMaxRandomizer::target(int i, float m) {
    switch (rule(i)) {
    case Rule::kRange:
        return m < 0.1f ? 0.0f : std::min(0.9f * m + 0.2f, 1.0f);
    case Rule::kFinetune:
        return finetuneTarget(m);
    case Rule::kDelayAmount:
        return m < 0.5f ? 0.0f : 2.0f * m - 1.0f;
    case Rule::kCentred:
        // m from 0 to 0.8 spans -1..1 before squaring, so 0.4 lands on the centre.
        return m > 0.8f ? 0.5f : signedSquareAround(2.5f * m - 1.0f);
    case Rule::kSquaredLow:
        // 1.5625 is 1 / 0.8², so the curve reaches 1 at m = 0.8 and returns 0 beyond.
        return m > 0.8f ? 0.0f : 1.5625f * m * m;
    case Rule::kHpfCutoff:
        return m > 0.9f ? 0.0f : 1.2345679f * m * m;
    case Rule::kLpfCutoff:
        return m * (2.0f - m);
    case Rule::kLevel:
        // The test means m > 0.75; below it levels run from 0.375 to 1.
        return 0.8f * m > 0.6f ? 0.5f : signedSquareAround(2.0f * m - 0.5f);
    case Rule::kFade:
        return m < 0.5f ? 0.5f : signedSquareAround(4.0f * (m - 0.75f));
    case Rule::kSync:
        return m > 0.5f ? 1.0f : 0.0f;
    case Rule::kSkip:
    case Rule::kList:
    case Rule::kPlain:
        break;
    }
    return m;
}
