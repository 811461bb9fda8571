/*
 * Shifts pitch by reading a short stereo history at a different speed from the writing, so the
 * read point's delay shrinks for upward shifts and grows for downward ones. Before the history
 * runs out, runPiece cross-fades to a second read point, where possible whole periods away, using
 * the period tracked on the mono input. A new mode needs a history of another length, so the state
 * goes from running through fading out, silent and rebuilt to fading in: process runs the fades
 * and idle does the allocation.
 */
#include "engine/effects/pitch/PitchShifter.h"

#include "engine/effects/EffectCommon.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {

// Per mode: history seconds, detector band, cross-fade amount and whether a new read point
// jumps at least three quarters of the history back.
struct ModeShape {
    // In rebuild, band 0..1 spans 175..1400 Hz and fade 0..1 spans 1..20 ms; the first row gives
    // 665 Hz and 15.25 ms.
    float seconds, band, fade;
    bool jump;
};
// One mode index selects both a row here and a name in kModeType, so the two orders must agree.
constexpr ModeShape kModes[PitchShifter::kModeCount] = {
    {0.04f, 0.4f, 0.75f, false}, {0.02f, 0.3f, 0.75f, false}, {0.04f, 0.0f, 0.25f, false},
    {0.01f, 0.5f, 0.2f, false},  {0.08f, 0.5f, 1.0f, true},   {0.12f, 0.5f, 1.0f, true},
    {0.2f, 0.5f, 1.0f, true},
};

constexpr float kSemitoneLog = 0.057762265f; // ln 2 / 12
constexpr int kIdleCalls = 3;                // idle calls from silence to the rebuild

const kxParameterTypeFloat kShiftType("%.1f", nullptr, -48.0f, 48.0f);
const kxParameterTypeString kModeType("Vocal|Instrument|Bass|Beats|Chords|Textures|FSU");

} // namespace

const kxParameterInfo PitchShifter::kParameters[kParameterCount] = {
    {.index = kShift, .id = "Shift", .defaultValue = 0.5f, .name = "Shift", .type = &kShiftType},
    {.index = kMode, .id = "Mode", .defaultValue = 0.0f, .name = "Mode", .type = &kModeType},
    {.index = kMix, .id = "Mix", .defaultValue = 1.0f, .name = "Mix", .type = &kEffectPercentType},
};

PitchShifter::PitchShifter(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : ZxModule(parent, streamInfo) {}

void PitchShifter::rebuild(int mode) {
    const ModeShape& m = kModes[std::clamp(mode, 0, kModeCount - 1)];
    // At least two samples, so that lastIndex_ is 1 or more and runPiece can divide by it.
    length_ = std::max(2, int(m.seconds * sampleRate));
    lastIndex_ = float(length_ - 1);
    crossfade_ = (m.fade * 0.019f + 0.001f) * sampleRate;
    detector_ = (m.band * 1225.0f + 175.0f) / sampleRate;
    jump_ = m.jump;
    left_.allocate(length_);
    right_.allocate(length_);
}

// Needs rebuild to have run first, because the detector setting and the tail length come from it.
void PitchShifter::restart() {
    left_.clear();
    right_.clear();
    // Before the first crossing the estimate is the same time at every rate.
    tracker_.reset(detector_, 0.002f * sampleRate, 500.0f * sampleRate / 44100.0f);
    readDelay_ = nextDelay_ = fadeStep_ = 0.0f;
    fadePosition_ = 1.0f;
    switching_ = false;
    switchPosition_ = frozenShift_ = 0.0f;
    shiftCurrent_ = shiftTarget_;
    mix_.settle();
    tailFrames = length_; // the silence tail is one history
}

bool PitchShifter::prepare(kxStreamInfo* info) {
    ZxEffect::prepare(info);
    // The parameters come before rebuild, because the history length depends on mode_.
    applyAllParameters();
    activeMode_ = mode_;
    rebuild(mode_);
    setTailSeconds(float(length_) / sampleRate);
    restart();
    // The gain crosses 0 to 1 in 10 ms: 441 samples at 44100 Hz.
    gainRamp_ = 100.0f / sampleRate;
    gain_ = 0.0f;
    gainStep_ = gainRamp_;
    idleCountdown_.store(0, std::memory_order_relaxed);
    state_.store(kFadingIn, std::memory_order_release);
    return true;
}

void PitchShifter::idle() {
    ZxModule::idle();
    if (state_.load(std::memory_order_acquire) != kSilent)
        return;
    const int left = idleCountdown_.load(std::memory_order_relaxed);
    if (left <= 0)
        return;
    idleCountdown_.store(left - 1, std::memory_order_relaxed);
    // From a count of 3, two calls just count down; the third finds 1 and rebuilds.
    if (left > 1)
        return;
    rebuild(activeMode_);
    // Released after the rebuild, so an audio block that reads kRebuilt also sees the new buffers
    // and sizes.
    state_.store(kRebuilt, std::memory_order_release);
}

void PitchShifter::applyParameter(int index, float x) {
    switch (index) {
    case kShift: {
        // The playback ratio minus 1: +12 semitones gives 1, -12 gives -0.5, and the ends of the
        // range give 15 and -0.9375.
        shiftTarget_ = std::exp(kSemitoneLog * kShiftType.toPlain(x)) - 1.0f;
        // No shift has to be exactly 0, because runPiece compares with 0 to close up the delay of
        // an unshifted signal.
        if (std::fabs(shiftTarget_) < 1e-6f)
            shiftTarget_ = 0.0f;
        break;
    }
    case kMode:
        mode_ = std::clamp(kModeType.toIndex(x), 0, kModeCount - 1);
        break;
    case kMix:
        mix_.set(x);
        break;
    default:
        break;
    }
}

void PitchShifter::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    int state = state_.load(std::memory_order_acquire);
    // A mode change starts only from kRunning; one chosen during a fade waits until the state is
    // back there.
    if (state == kRunning && mode_ != activeMode_) {
        gain_ = 1.0f;
        gainStep_ = -gainRamp_;
        state = kFadingOut;
        activeMode_ = mode_;
    } else if (state == kRebuilt) {
        restart();
        gain_ = 0.0f;
        gainStep_ = gainRamp_;
        state = kFadingIn;
    }
    if (!runSilenceTail(frames, status)) {
        mix_.settle();
        // runPiece is not called for this block and could not finish the fade, so it ends at once.
        if (state == kFadingOut) {
            gain_ = gainStep_ = 0.0f;
            state = kSilent;
        }
    } else if (state != kSilent) {
        StereoBlock block(inputs, outputs, offset);
        block.scrubNonFiniteInput(frames); // its dry path and grain lines never carry a NaN
        mix_.run(frames, smoothingCoef, [&](int done, int n) {
            runPiece(block.inL + done, block.inR + done, block.outL + done, block.outR + done, n, state);
        });
    } else {
        const StereoBlock block(inputs, outputs, offset);
        std::fill(block.outL, block.outL + frames, 0.0f);
        std::fill(block.outR, block.outR + frames, 0.0f);
    }
    // The histories are handed to the idle call only once this block no longer touches them.
    if (state == kSilent && state_.load(std::memory_order_relaxed) != kSilent)
        idleCountdown_.store(kIdleCalls, std::memory_order_relaxed);
    // Stored after the countdown, so an idle call that sees kSilent also sees the count of 3.
    state_.store(state, std::memory_order_release);
}

void PitchShifter::runPiece(const float* inL, const float* inR, float* outL, float* outR, int n, int& state) {
    if (shiftCurrent_ == 0.0f && shiftTarget_ != 0.0f) {
        shiftCurrent_ = shiftTarget_;
    } else {
        // Each piece closes n / lastIndex_ of the gap, about 3.6 % for 64 samples and a history of
        // 1764. The cap keeps a piece longer than the history from overshooting.
        shiftCurrent_ += (shiftTarget_ - shiftCurrent_) * std::min(1.0f, float(n) / lastIndex_);
        if (std::fabs(shiftTarget_ - shiftCurrent_) < 1e-6f)
            shiftCurrent_ = shiftTarget_;
    }
    const bool up = shiftCurrent_ >= 0.0f;
    // upward_ is the direction of the reads so far. On a change of sign the old direction and its
    // last shift carry on until the dry signal covers them.
    if (!switching_ && up != upward_) {
        switching_ = true;
        switchUp_ = !up;
        switchPosition_ = 0.0f;
        // 40 / rate per sample makes each half of the switch last 25 ms.
        switchStep_ = 0.4f * gainRamp_;
    }
    // e is what the read delay loses per sample. It holds for the whole piece unless a switch
    // flips, so a new shiftCurrent_ set at the end of a fade takes effect in the next piece.
    float e = switching_ ? frozenShift_ : shiftCurrent_;
    bool goingUp = switching_ ? switchUp_ : up;
    frozenShift_ = e;
    const float L = float(length_);
    const float X = crossfade_;
    for (int s = 0; s < n; ++s) {
        const float l = inL[s], r = inR[s];
        gain_ += gainStep_;
        if (state == kFadingOut && gain_ <= 0.0f) {
            state = kSilent;
            gainStep_ = gain_ = 0.0f;
        } else if (state == kFadingIn && gain_ >= 1.0f) {
            state = kRunning;
            gainStep_ = 0.0f;
            gain_ = 1.0f;
        }
        tracker_.tick((l + r) * 0.5f);
        // The tracker hears the full level, while the histories take the faded signal; the output
        // is scaled again at the end of the loop.
        left_.push(l * gain_);
        right_.push(r * gain_);
        const float P = tracker_.period;
        const float width = (e + 1.0f) * 0.5f;
        float wl, wr;
        if (goingUp) {
            // Without a shift the delay would stand still, so it decays by 1 % per sample until
            // the output is undelayed: from 1000 samples it reaches 0 after about 917.
            if (e == 0.0f) {
                readDelay_ *= 0.99f;
                nextDelay_ *= 0.99f;
                if (std::fabs(readDelay_) < 0.1f)
                    readDelay_ = 0.0f;
                if (std::fabs(nextDelay_) < 0.1f)
                    nextDelay_ = 0.0f;
            }
            fadePosition_ += fadeStep_;
            readDelay_ -= e;
            if ((fadeStep_ != 0.0f && fadePosition_ >= 1.0f) || readDelay_ < 0.0f) {
                // nextDelay_ has not moved for this sample yet, hence the - e. The floor at 0
                // keeps the read point from passing the newest sample.
                readDelay_ = std::max(nextDelay_ - e, 0.0f);
                fadeStep_ = 0.0f;
                fadePosition_ = 1.0f;
                shiftCurrent_ = shiftTarget_;
            }
            wl = left_.read(readDelay_, width);
            wr = right_.read(readDelay_, width);
            // A fade of X samples uses up e x X of delay, so it must begin while that much is
            // left, plus a small margin. With e = 1 and X = 672 it starts below about 679.
            if (fadeStep_ == 0.0f && e > 0.0f && readDelay_ < (e + 0.01f) * X) {
                // The fade below takes e off again in this same sample, which leaves the new point
                // one period behind the old one.
                float next = P + readDelay_ + e;
                if (jump_)
                    next = raiseBySteps(next, P, 0.75f * L);
                // If less delay is left than a full fade needs, the fade takes 90 % of the time
                // remaining: a delay of 300 at e = 1 gives 270 samples.
                float F = readDelay_ < X * e ? readDelay_ / e * 0.9f : X;
                F = std::max(F, 1.0f);
                // The new point loses F x e during the fade; asking for twice that leaves as much
                // again afterwards.
                next = raiseBySteps(next, P, 2.0f * F * e);
                if (next > L - 1.0f) {
                    // Past the history's end: whole periods back inside it (a shorter fade then
                    // fits), so the new read point stays in phase with the old one. Only where
                    // not one period fits is it cut off at the end.
                    const float inside = next - std::ceil((next - (L - 1.0f)) / P) * P;
                    // With L = 1764, P = 200 and next = 2000, two periods come off and inside is
                    // 1600. Half a period is enough to tell a point at least one period back from
                    // the old read point itself.
                    if (inside >= readDelay_ + e + 0.5f * P) {
                        next = inside;
                        F = std::max(std::min(F, next / (2.0f * e)), 1.0f);
                    }
                }
                nextDelay_ = std::min(next, L - 1.0f);
                fadeStep_ = fadePosition_ = 1.0f / F;
            }
        } else {
            fadePosition_ += fadeStep_;
            // e is negative here, so the delay grows towards the end of the history.
            readDelay_ -= e;
            if ((fadeStep_ != 0.0f && fadePosition_ >= 1.0f) || readDelay_ > L - 1.0f) {
                readDelay_ = std::min(nextDelay_ - e, L - 1.0f);
                fadeStep_ = 0.0f;
                fadePosition_ = 1.0f;
                shiftCurrent_ = shiftTarget_;
            }
            if (fadeStep_ == 0.0f && readDelay_ >= L - 1.0f - X) {
                // Both differences are negative, so the quotient is the number of samples left.
                // With L = 1764, X = 672 and e = -0.5, a delay of 1563 leaves 400 samples and
                // gives a fade of 360.
                float F = readDelay_ > (L - 1.0f) + X * e ? (readDelay_ - (L - 1.0f)) / e * 0.9f : std::min(0.4f * L, X);
                F = std::max(F, 1.0f);
                float next = lowerBySteps(readDelay_ + e, P, 0.0f);
                // The fade must end inside the history: a shorter fade keeps the new read point
                // whole periods from the old one; only where not even a one-sample fade fits is
                // the point moved instead.
                if (L - next < 2.1f * F)
                    F = std::max((L - next) / 2.1f, 1.0f);
                if (L - next < 2.1f * F)
                    next = L - 2.1f * F;
                if (next <= 0.0f)
                    next = tracker_.minCrossing;
                nextDelay_ = next;
                fadeStep_ = fadePosition_ = 1.0f / F;
            }
            wl = left_.read(readDelay_, width);
            wr = right_.read(readDelay_, width);
        }
        if (fadePosition_ < 1.0f && fadeStep_ > 0.0f) {
            nextDelay_ -= e;
            // Weight of the old read point, falling as the new one takes over. Within this block s
            // hides the sample index of the loop.
            const float s = crossfadeShape(1.0f - fadePosition_);
            wl = s * wl + (1.0f - s) * left_.read(nextDelay_, width);
            wr = s * wr + (1.0f - s) * right_.read(nextDelay_, width);
        }
        if (switching_) {
            // Through the dry signal (at the reads' doubled scale) while the direction flips.
            switchPosition_ += switchStep_;
            wl += (2.0f * l - wl) * switchPosition_;
            wr += (2.0f * r - wr) * switchPosition_;
            // At 1 only the dry signal is heard, so the direction, shift, read point and period
            // estimate can all be replaced without a jump; the negative step then fades the reads
            // back in.
            if (switchStep_ > 0.0f && switchPosition_ >= 1.0f) {
                switchUp_ = !switchUp_;
                goingUp = switchUp_;
                upward_ = up;
                switchPosition_ = 1.0f;
                switchStep_ = -switchStep_;
                fadeStep_ = 0.0f;
                e = frozenShift_ = shiftCurrent_;
                readDelay_ = nextDelay_ = 0.8f * L;
                tracker_.sinceCrossing = tracker_.period = 0.5f * L;
            } else if (switchStep_ < 0.0f && switchPosition_ <= 0.0f) {
                switching_ = false;
            }
        }
        mix_.mix(outL[s], outR[s], wl, wr, l, r);
        outL[s] *= gain_;
        outR[s] *= gain_;
    }
}

} // namespace Orb::Zx
