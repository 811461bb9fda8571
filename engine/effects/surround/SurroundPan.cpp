/*
 * Builds a 5 x 5 gain matrix from the panning parameters and leaves the ramping and mixing to the
 * base class. applyParameter only stores values; updateGains reads them together with the
 * rotation, sends a 1 through the whole chain for one input at a time and takes what arrives at
 * the five outputs as that input's row. The order matters: LRC mix and divergences, ring
 * placement, centre level, master divergence.
 */
#include "engine/effects/surround/SurroundPan.h"

namespace Orb::Zx {

namespace {
constexpr float kSideShare = 0.333332f;      // how far a lowered LRC mix pulls L and R into C
constexpr float kThird = 0.33333334f;
constexpr float kMasterSpread = 0.2f;        // each of five outputs at no master divergence
// Ring position (turns) of each virtual source in bus order L, R, Ls, Rs, C.
constexpr float kRingPosition[kRingSpeakers] = {0.0f, 0.4f, 0.8f, 0.6f, 0.2f};
} // namespace

const kxParameterInfo SurroundPan::kParameters[kParameterCount] = {
    {kLrcMix, "LRCmix", 0, 1.0f, "LRC Mix", &kEffectPercentType, nullptr, 0},
    {kFrontDivergence, "FrontDivergence", 0, 1.0f, "Front Divergence", &kEffectPercentType, nullptr, 0},
    {kRearDivergence, "RearDivergence", 0, 1.0f, "Rear Divergence", &kEffectPercentType, nullptr, 0},
    {kFrontRearDivergence, "FrontRearDivergence", 0, 1.0f, "Front-Rear Divergence", &kEffectPercentType, nullptr, 0},
    {kCenter, "Center", 0, 1.0f, "Center Level", &kEffectPercentType, nullptr, 0},
    {kMasterDivergence, "MasterDivergence", 0, 1.0f, "Master Divergence", &kEffectPercentType, nullptr, 0},
    {kRearOrder, "RearOrder", 0, 0.0f, "Rear Channel Order", &kPanRearOrderType, nullptr, 0},
    {kLfeLevel, "LFELevel", 0, 0.0f, "LFE Level", &kPanLfeType, nullptr, 0},
    {kRotate, "Rotate", 0, 0.5f, "Rotate", &kPanBiPercentType, nullptr, 0},
    {kAuto, "Auto", 0, 0.0f, "Auto", &kPanAutoType, nullptr, 0},
    {kSync, "Sync", 0, 0.0f, "Sync", &kPanOnOffType, nullptr, 0},
    {kRate, "Rate", 0, 0.5f, "Rate", &kPanLfoRateType, nullptr, 0},
};

void SurroundPan::applyParameter(int index, float x) {
    if (applySharedParameter(index, x))
        return;
    switch (index) {
    case kLrcMix: lrcMix_ = x; break;
    case kFrontDivergence: frontDivergence_ = x; break;
    case kRearDivergence: rearDivergence_ = x; break;
    case kFrontRearDivergence: frontRearDivergence_ = x; break;
    case kCenter: centre_ = x; break;
    case kMasterDivergence: masterDivergence_ = x; break;
    default: break;
    }
}

void SurroundPan::updateGains(bool jump) {
    // a weights what L and R keep, b what they send to C. With lrcMix_ at 1 the crossfade is read
    // at 0 and 1, with lrcMix_ at 0 it is read at 1 and about 0.667.
    const float a = panCrossfade(1.0f - lrcMix_);
    const float b = panCrossfade(1.0f - kSideShare * (1.0f - lrcMix_));
    const float f = frontDivergence_, d = rearDivergence_, e = frontRearDivergence_;
    const float r = rotation_.offset();
    float targets[kRingSpeakers * kRingSpeakers];
    for (int input = 0; input < kRingSpeakers; ++input) {
        float v[kRingSpeakers] = {};
        v[input] = 1.0f;
        const float vL = v[0], vR = v[1], vLs = v[2], vRs = v[3], vC = v[4];
        // The divergence map: front, rear, then front-rear.
        const float c1 = b * (vL + vR) + vC;
        // With f at 1 the shared part h is 0; with f at 0, L, R and C each get a third of the
        // front sum. The rear pair below follows the same pattern with halves.
        const float h = (a * vL + a * vR + c1) * (1.0f - f) * kThird;
        const float fL = a * f * vL + h, fR = a * f * vR + h, fC = f * c1 + h;
        const float m = (vLs + vRs) * (1.0f - d) * 0.5f;
        const float fLs = d * vLs + m, fRs = d * vRs + m;
        // At e = 0 the two left channels share their sum equally, and so do the two right ones; C
        // takes no part.
        const float q = (fL + fLs) * (1.0f - e) * 0.5f, s = (fR + fRs) * (1.0f - e) * 0.5f;
        const float source[kRingSpeakers] = {e * fL + q, e * fR + s, e * fLs + q, e * fRs + s, fC};
        float* g = targets + input * kRingSpeakers;
        std::fill(g, g + kRingSpeakers, 0.0f);
        for (int k = 0; k < kRingSpeakers; ++k)
            surroundPanGains(kRingPosition[k] + r, source[k], g, true);
        // Applied before the master blend, so the centre level does not lower the even part: with
        // masterDivergence_ at 0 each gain is 0.2 whatever the other values are.
        applyCentreLevel(g, centre_);
        for (int o = 0; o < kRingSpeakers; ++o)
            g[o] = masterDivergence_ * g[o] + kMasterSpread * (1.0f - masterDivergence_);
    }
    finishGains(targets, kRingSpeakers, jump);
}

void SurroundPan::mix(const SurroundBlock& block, int at, int n) {
    float y[SurroundBlock::kChannels][SurroundBlock::kMaxSegment];
    for (auto& channel : y)
        std::fill(channel, channel + n, 0.0f);
    mixAndWrite(block, at, n, kRingSpeakers, y);
}

} // namespace Orb::Zx
