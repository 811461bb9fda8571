#pragma once
// Pitch shifter (type "PitchShifter"): shifts a stereo signal by up to four octaves either way
// without changing its duration. A read point moves through a short history at 2^(shift/12) of
// the writing speed; before it runs into the write point (up) or off the end of the history
// (down) a new read point a whole number of detected periods away is faded in. Seven modes set
// the history length, the detector band and the cross-fade length.
//
// A Mode change fades the output out over 10 ms, outputs silence while the idle call (main
// thread) rebuilds the histories on its third call, then fades in over 10 ms. The audio thread
// publishes "silent" (and the idle call "rebuilt") with release stores that the other side reads
// with acquire loads, and in the silent state the audio thread touches neither history.
#include "engine/core/ZxModule.h"
#include "engine/core/ZxPart.h"
#include "engine/effects/ReadPoint.h"

#include <atomic>

namespace Orb::Zx {

class PitchShifter : public ZxModule<PitchShifter, ZxEffect> {
public:
    enum Parameter { kShift, kMode, kMix, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];
    static constexpr int kModeCount = 7;
    // The mode-change states.
    enum State { kRunning, kFadingOut, kSilent, kRebuilt, kFadingIn };

    PitchShifter(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

    // [main thread] Histories for the current mode, parameters applied, a 10 ms fade-in.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [main thread] Counts down a pending rebuild and carries it out.
    void idle() override;
    // [audio thread]
    void applyParameter(int index, float value);
    // [audio thread] Stereo.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;

    State state() const { return State(state_.load(std::memory_order_acquire)); }
    int historyLength() const { return length_; }
    float crossfadeLength() const { return crossfade_; }
    float periodEstimate() const { return tracker_.period; }

private:
    // [main thread] Sizes and clears the histories for a mode.
    void rebuild(int mode);
    // [audio thread, or main thread in prepare] Starts reading afresh in newly built histories.
    void restart();
    void runPiece(const float* inL, const float* inR, float* outL, float* outR, int n, int& state);

    BackwardHistory left_, right_;
    PeriodTracker tracker_;
    int length_ = 0;
    float lastIndex_ = 0.0f, crossfade_ = 1.0f, detector_ = 0.0f;
    bool jump_ = false;

    float shiftTarget_ = 0.0f, shiftCurrent_ = 0.0f;
    ReplayMix mix_;
    int mode_ = 0, activeMode_ = 0;

    float readDelay_ = 0.0f, nextDelay_ = 0.0f, fadeStep_ = 0.0f, fadePosition_ = 1.0f;
    bool upward_ = true, switching_ = false, switchUp_ = true;
    float switchPosition_ = 0.0f, switchStep_ = 0.0f, frozenShift_ = 0.0f;

    std::atomic<int> state_{kRunning};
    std::atomic<int> idleCountdown_{0};
    float gain_ = 1.0f, gainStep_ = 0.0f, gainRamp_ = 0.0f;
};

} // namespace Orb::Zx
