#pragma once
// A quad filter that changes its cut-off by cross-fading to a second filter started afresh at the
// new cut-off. Retuning the filter in place keeps states that no longer fit the new coefficients:
// near the ends of its range its poles sit close to the unit circle, and a jump of the cut-off
// rings out at up to +50 dB. The dynamics and drive effects that split or key on it use this.
#include "engine/core/ZxFilterBlocks.h"

namespace Orb::Zx {

class CrossfadedQuadFilter {
public:
    static constexpr int kFadeFrames = 128;

    // Both filters cleared at the cut-off, no fade under way. [any thread]
    void init(float cutoff) {
        active_.init();
        active_.setCutoff(cutoff);
        fading_ = false;
    }
    // Starts a fade to a filter at `cutoff` unless one is under way; answers whether it started.
    // [audio thread]
    bool retune(float cutoff) {
        if (fading_)
            return false;
        next_.init();
        next_.setCutoff(cutoff);
        weight_ = 0.0f;
        fading_ = true;
        return true;
    }
    // One sample: the low-pass half and the complementary high-pass half. [audio thread]
    void process(float x, float& low, float& high) {
        low = active_.process(x);
        high = float(active_.highPass());
        if (!fading_)
            return;
        const float newLow = next_.process(x);
        const float newHigh = float(next_.highPass());
        weight_ += 1.0f / float(kFadeFrames);
        low += (newLow - low) * weight_;
        high += (newHigh - high) * weight_;
        if (weight_ >= 1.0f) {
            active_ = next_;
            fading_ = false;
        }
    }

private:
    ZxQuadFilter active_, next_;
    float weight_ = 0.0f;
    bool fading_ = false;
};

// Brings the filters of two channels to `cutoff`: at once while `applied` is below 0 (nothing
// applied since prepare), else by a fade when none is under way; `applied` follows. [audio thread]
inline void tuneStereo(CrossfadedQuadFilter& left, CrossfadedQuadFilter& right, float cutoff,
                       float& applied) {
    if (applied < 0.0f) {
        left.init(cutoff);
        right.init(cutoff);
        applied = cutoff;
    } else if (cutoff != applied && left.retune(cutoff)) {
        right.retune(cutoff);
        applied = cutoff;
    }
}

} // namespace Orb::Zx
