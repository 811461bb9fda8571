/*
 * Turns the width and position values into ten gains, five outputs for each input side, and mixes
 * the pair through them. applyParameter only stores values; updateGains places four sources on the
 * ring, shapes their gains and hands them to the ramp through finishGains. mix then prepares the
 * scratch channels and leaves the ramped mixing, the LFE and the output to mixAndWrite.
 */
#include "engine/effects/surround/StereoSurroundPan.h"

namespace Orb::Zx {

namespace {
// exp(kLn501) - 1 is 500, so the 0.001 factor in k1 adds at most 0.5 and k1 runs from 0.5 to 1.
constexpr float kLn501 = 6.2166061f;       // the width curves run from e^0 to 501
constexpr float kDivergenceSpread = 0.5f;  // each output at no divergence
// At a closing amount of 50 the front sources move 0.2 turns each and meet at C.
constexpr float kFrontSpread = 0.004f;     // turns of the front sources per percent of width
// Half the front rate, because Ls and Rs lie 0.2 turns apart, not 0.4: at 50 they meet at 0.7.
constexpr float kRearSpread = 0.002f;      // turns of the rear sources per percent of width
} // namespace

const kxParameterInfo StereoSurroundPan::kParameters[kParameterCount] = {
    {kInputWidth, "InputWidth", 0, 0.5f, "Input Width", &kEffectPercentType, nullptr, 0},
    {kLeftRight, "LeftRight", 0, 0.5f, "Left to Right Position", &kPanBiPercentType, nullptr, 0},
    {kFrontRear, "FrontRear", 0, 0.5f, "Front to Rear Position", &kPanBiPercentType, nullptr, 0},
    {kCenter, "Center", 0, 1.0f, "Center Level", &kEffectPercentType, nullptr, 0},
    {kDivergence, "Divergence", 0, 1.0f, "Divergence", &kEffectPercentType, nullptr, 0},
    {kRearOrder, "RearOrder", 0, 0.0f, "Rear Channel Order", &kPanRearOrderType, nullptr, 0},
    {kLfeLevel, "LFELevel", 0, 0.0f, "LFE Level", &kPanLfeType, nullptr, 0},
    {kRotate, "Rotate", 0, 0.5f, "Rotate", &kPanBiPercentType, nullptr, 0},
    {kAuto, "Auto", 0, 0.0f, "Auto", &kPanAutoType, nullptr, 0},
    {kSync, "Sync", 0, 0.0f, "Sync", &kPanOnOffType, nullptr, 0},
    {kRate, "Rate", 0, 0.5f, "Rate", &kPanLfoRateType, nullptr, 0},
};

void StereoSurroundPan::applyParameter(int index, float x) {
    if (applySharedParameter(index, x))
        return;
    switch (index) {
    case kInputWidth: width_ = 100.0f * x; break;
    case kLeftRight: leftRight_ = 200.0f * (x - 0.5f); break;
    case kFrontRear: frontRear_ = 200.0f * (x - 0.5f); break;
    case kCenter: centre_ = x; break;
    case kDivergence: divergence_ = x; break;
    default: break;
    }
}

void StereoSurroundPan::updateGains(bool jump) {
    const float w = width_, p = leftRight_;
    // wl and wr below tell how far the right and left sources leave their corners. Centred, width
    // 100 gives 0 and width 0 gives 50 for both. Fully right gives wr = 100 and wl = 0: the left
    // front source lands on R (0.4) and the left rear one on Rs (0.6).
    const float pr = std::max(p, 0.0f), pl = std::max(-p, 0.0f);
    const float s = 50.0f * std::fabs(std::min(w + std::fabs(p), 100.0f) / 100.0f - 1.0f);
    const float wl = std::min(s + pl, 100.0f), wr = std::min(s + pr, 100.0f);
    const float sum = wl + wr;
    // Narrow images lose less level on the rear sources (k1) and the front ones (k2).
    const float k1 = 0.5f + 0.001f * (std::exp(kLn501 * std::max(1.0f - sum / 100.0f, 0.0f)) - 1.0f);
    const float e6 = std::exp(kLn501 * (1.0f - 0.02f * (std::clamp(sum, 50.0f, 100.0f) - 50.0f)));
    const float e7 = std::exp(kLn501 * w / 100.0f);
    // With a centred pair, width 100 sums to 0.25 + 0.125 + 0.125 + 0.5 = 1; width 0 gives 0.375,
    // which the clamp lifts to 0.5.
    const float k2 = std::clamp(0.00025f * (e7 + e6 - 2.0f) + 5.0000006e-07f * (e7 - 1.0f) * (e6 - 1.0f) + 0.125f +
                                    0.5f * k1,
                                0.5f, 1.0f);
    // f = 1 is fully front, f = 0 fully rear; in the middle both get 0.7078.
    const float f = frontRear_ / 200.0f + 0.5f;
    const float front = k2 * panCrossfade(1.0f - f), rear = k1 * panCrossfade(f);
    const float r = rotation_.offset();
    float targets[2 * kRingSpeakers];
    float* left = targets;
    float* right = targets + kRingSpeakers;
    // The front call must come first for each side: it clears the five gains and the rear call
    // adds to them.
    surroundPanGains(r + kFrontSpread * wr, front, left, false);
    surroundPanGains(r + 0.8f - kRearSpread * wr, rear, left, true);
    surroundPanGains(r + 0.4f - kFrontSpread * wl, front, right, false);
    surroundPanGains(r + 0.6f + kRearSpread * wl, rear, right, true);
    for (float* g : {left, right}) {
        // Centre level comes before the blend, so at divergence 0 the outputs sit at 0.5 whatever
        // the centre level is.
        applyCentreLevel(g, centre_);
        for (int o = 0; o < kRingSpeakers; ++o)
            g[o] = divergence_ * g[o] + kDivergenceSpread * (1.0f - divergence_);
    }
    finishGains(targets, 2, jump);
}

void StereoSurroundPan::mix(const SurroundBlock& block, int at, int n) {
    float y[SurroundBlock::kChannels][SurroundBlock::kMaxSegment];
    for (int o = 0; o < kRingSpeakers; ++o) {
        // The bus's own Ls, Rs and C pass and take the pair on top.
        if (o >= 2 && block.in[o])
            std::copy(block.in[o] + at, block.in[o] + at + n, y[o]);
        else
            std::fill(y[o], y[o] + n, 0.0f);
    }
    // The LFE row of y is still unset here; mixAndWrite fills it before writing.
    mixAndWrite(block, at, n, 2, y);
}

} // namespace Orb::Zx
