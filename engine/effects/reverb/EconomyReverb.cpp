/*
 * Turns a stereo input into reverb: the filtered mono sum is smeared through six all-pass stages
 * and a pre-delay in one line, then fed to a four-line network whose taps make the two sides.
 * Gains and feedback glide to their targets inside run(). PreDelay and Size move read positions,
 * so they wait: the wet gain fades first, startBlock() then calls layout(), and a countdown holds
 * the wet path down. Each block therefore needs startBlock() before run().
 */
#include "engine/effects/reverb/EconomyReverb.h"

#include "engine/effects/EffectCommon.h"
#include "engine/effects/ReverbCore.h"
#include "framework/kxStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
const ReverbDecayTextType<kxParameterTypeSquared> kTimeType(kEconomyDecayKnots, "%.1f", "s", 0.5f, 10.0f);
constexpr float kGuard = 1e-8f;
constexpr float kLayoutBelow = 0.01f; // the wet gain under which the diffusers are re-laid
constexpr float kChanged = 0.001f;    // a smaller move of PreDelay or Size changes nothing
// Diffuser segments as fractions of B, and the network's read distances as fractions of S.
constexpr float kSegments[6] = {0.1706f, 0.2586f, 0.3344f, 0.4271f, 0.7309f, 1.0f};
// Entries 0, 1, 2 and 4 close the four loops and are powers of 0.79, so no two loops are equally
// long; entries 3 and 5 are earlier output taps on the third and fourth lines.
constexpr float kReads[6] = {1.0f, 0.79f, 0.6241f, 0.280442f, 0.493039f, 0.354988f};
} // namespace

const kxParameterInfo EconomyReverb::kParameters[kParameterCount] = {
    {.index = kPreDelay, .id = "PreDelay", .defaultValue = 0.0f, .name = "Pre-Delay", .type = &kReverbPreDelayType},
    {.index = kTime, .id = "RevTime", .defaultValue = 0.5f, .name = "Time", .type = &kTimeType},
    {.index = kLowCut, .id = "LowCut", .defaultValue = 0.5f, .name = "Low Cut", .type = &kReverbLowCutType},
    {.index = kHighCut, .id = "HighCut", .defaultValue = 0.75f, .name = "High Cut", .type = &kReverbHighCutType},
    {.index = kDamping, .id = "Damping", .defaultValue = 0.75f, .name = "Damping", .type = &kReverbHighCutType},
    {.index = kSize, .id = "Size", .defaultValue = 1.0f, .name = "Size", .type = &kEffectPercentType},
    {.index = kWidth, .id = "Width", .defaultValue = 0.5f, .name = "Width", .type = &kEffectPercentType},
    {.index = kMix, .id = "Mix", .defaultValue = 0.5f, .name = "Mix", .type = &kEffectPercentType},
};

bool EconomyReverb::prepare(kxStreamInfo* info) {
    ZxEffect::prepare(info);
    setTailSeconds(kTailSeconds);
    diffuserLength_ = int(0.5f * sampleRate) + 1;
    diffuser_.allocate(diffuserLength_, 0);
    pos_ = 0;
    lineLength_ = std::max(int(0.2f * sampleRate), 1);
    for (auto& line : lines_)
        line.allocate(lineLength_, 0);
    write_ = 0;
    std::fill(d_, d_ + 4, 0.0f);
    h_ = l_ = 0.0f;
    // The setters and layout() need the rate and line lengths set above. Afterwards the glides
    // jump to their targets, and the relayout and mute requests left by the setters are cleared,
    // so the first block does not begin with a fade.
    applyAllParameters();
    width_ = widthT_, dry_ = dryT_, wet_ = wetT_;
    fb_ = fbT_, g1_ = g1T_, g2_ = g2T_;
    layout();
    mute_ = 0;
    return true;
}

void EconomyReverb::updateMix() {
    const float x = appliedValue(kMix);
    dryT_ = 1.0f - x * x;
    // The curve is squared below the middle and linear above, and both halves give 0.5 at 0.5.
    // With Width at 0.5 too, wet becomes 0.32 x 0.5 = 0.16 beside a dry gain of 0.75.
    wetT_ = (0.37f - 0.1f * appliedValue(kWidth)) * (x >= 0.5f ? x : 2.0f * x * x);
}

void EconomyReverb::applyParameter(int index, float x) {
    const auto coef = [this](const kxParameterType& type, float v) {
        return onePoleCoef(double(type.toPlain(v)) / sampleRate);
    };
    switch (index) {
    case kTime: {
        // Feedback stays below 1, which the network needs to decay: Time 0.5 gives 0.713 with
        // diffuser gains 0.758 and 0.708, Time 1 gives 0.918 with 0.828 and 0.778.
        fbT_ = 1.0f - std::exp(-2.5f * x);
        const float k = ((fbT_ - fbT_ * fbT_) * 0.5f + fbT_) * 0.5f;
        g1T_ = k + 0.35f;
        g2T_ = k + 0.3f;
        break;
    }
    case kLowCut: lowCut_ = coef(kReverbLowCutType, x); break;
    case kHighCut: highCut_ = x > 0.99f ? 1.0f : coef(kReverbHighCutType, x); break;
    case kDamping: damping_ = x > 0.99f ? 1.0f : coef(kReverbHighCutType, x); break;
    case kWidth:
        widthT_ = 0.5f - 0.5f * x;
        updateMix();
        break;
    case kMix: updateMix(); break;
    case kPreDelay:
    case kSize: {
        float& old = index == kPreDelay ? preDelay_ : sizeValue_;
        // The comparison is with the last accepted value, so small moves add up until they count.
        if (std::fabs(x - old) > kChanged) {
            old = x;
            relayout_ = true;
            mute_ = int((index == kPreDelay ? 0.2f : 0.5f) * sampleRate);
        }
        break;
    }
    default: break;
    }
}

void EconomyReverb::layout() {
    relayout_ = false;
    const float s = sizeValue_;
    // At 44.1 kHz a line holds 8820 samples and this runs from 3969 at Size 0 to about 8731 at
    // Size 1; staying under the line length keeps the read distances inside the line.
    size_ = ((2.0f * s - s * s) * 0.54f + 0.45f) * float(int(0.2f * sampleRate));
    const float b = 0.181f * size_;
    int at = offset_[0];
    for (int k = 0; k < 6; ++k) {
        at += int(kSegments[k] * b);
        offset_[k + 1] = at % diffuserLength_;
    }
    const float ms = kReverbPreDelayType.toPlain(preDelay_);
    // The extra sample keeps the pre-delay tap off the slot the last diffuser has just written.
    offset_[7] = (at + int(ms * 0.001f * sampleRate) + 1) % diffuserLength_;
}

void EconomyReverb::startBlock(int frames) {
    if (relayout_ && wet_ < kLayoutBelow)
        layout();
    if (mute_ > 0)
        mute_ -= frames;
}

void EconomyReverb::run(const float* inL, const float* inR, float* outL, float* outR, int n) {
    const float wetTarget = relayout_ || mute_ > 0 ? 0.0f : wetT_;
    const float widthInc = glideStep(widthT_, width_, smoothingCoef);
    const float dryInc = glideStep(dryT_, dry_, smoothingCoef);
    const float wetInc = glideStep(wetTarget, wet_, smoothingCoef);
    const float fbInc = glideStep(fbT_, fb_, smoothingCoef);
    const float g1Inc = glideStep(g1T_, g1_, smoothingCoef);
    const float g2Inc = glideStep(g2T_, g2_, smoothingCoef);
    float* buf = diffuser_.data;
    const int len = diffuserLength_;
    const int lineLen = lineLength_;
    int reads[6];
    for (int k = 0; k < 6; ++k) {
        int r = (write_ - int(kReads[k] * size_)) % lineLen;
        reads[k] = r < 0 ? r + lineLen : r;
    }
    float* l1 = lines_[0].data;
    float* l2 = lines_[1].data;
    float* l3 = lines_[2].data;
    float* l4 = lines_[3].data;
    for (int i = 0; i < n; ++i) {
        const float left = inL[i], right = inR[i];
        h_ += highCut_ * (left + right + kGuard - h_);
        l_ += lowCut_ * (h_ - l_);
        float x = h_ - l_ + kGuard;
        int idx[8];
        for (int k = 0; k < 8; ++k) {
            const int j = pos_ + offset_[k];
            idx[k] = j >= len ? j - len : j;
        }
        // The line moves backwards, so a larger offset is an older sample. Each stage reads a slot
        // that the next stage then overwrites, which fixes their order.
        for (int k = 0; k < 4; ++k) {
            const float y = buf[idx[k + 1]] - 0.5f * x;
            buf[idx[k]] = 0.5f * y + x;
            x = y;
        }
        float y = buf[idx[5]] - g1_ * x;
        buf[idx[4]] = g1_ * y + x;
        x = y;
        y = buf[idx[6]] - g2_ * x;
        buf[idx[5]] = g2_ * y + x;
        buf[idx[6]] = y;
        const float u = buf[idx[7]];
        pos_ = pos_ > 0 ? pos_ - 1 : len - 1;

        if (++write_ >= lineLen)
            write_ = 0;
        // Each line gets half the sum of the four outputs less its own, a Householder reflection
        // that keeps the energy; the decay comes from fb_ and the damping.
        const float m = (d_[0] + d_[1] + d_[2] + d_[3]) * fb_ * 0.5f + u;
        l1[write_] = m - fb_ * d_[0];
        l2[write_] = m - fb_ * d_[1];
        l3[write_] = m - fb_ * d_[2];
        l4[write_] = m - fb_ * d_[3];
        for (int& r : reads)
            if (++r >= lineLen)
                r = 0;
        d_[0] += damping_ * (l1[reads[0]] - d_[0]);
        d_[1] += damping_ * (l2[reads[1]] - d_[1]);
        const float a = l3[reads[2]];
        d_[2] += damping_ * (a - d_[2]);
        const float e = l4[reads[4]];
        d_[3] += damping_ * (e - d_[3]);
        const float b = l3[reads[3]], f = l4[reads[5]];

        width_ += widthInc;
        dry_ += dryInc;
        wet_ += wetInc;
        fb_ += fbInc;
        g1_ += g1Inc;
        g2_ += g2Inc;
        // At Width 0 width_ is 0.5 and both sides get u plus half of both tap differences, which
        // is mono; at Width 1 it is 0, and left keeps only (e - f), right only (b - a), beside u.
        const float s = ((b - a) - (e - f)) * width_;
        outL[i] = (s + u + (e - f)) * wet_ + dry_ * left;
        outR[i] = (u - s + (b - a)) * wet_ + dry_ * right;
    }
}

} // namespace Orb::Zx
