#pragma once
// A tempo-synced stereo beat slicer (type "BeatCutter"). It records the last four seconds of its
// input and, at every step of its grid, starts a player that reads the live input or, by weighted
// random draws, repeats, re-orders, gates, scratches or freezes the slice. Two players alternate
// so that each slice fades in while the previous one fades out.
#include <cstdint>

#include "engine/content/GrooveOffset.h"
#include "engine/core/ZxModule.h"
#include "engine/core/ZxPart.h"

namespace Orb::Zx {

class BeatCutter : public ZxModule<BeatCutter, ZxEffect> {
public:
    enum Parameter {
        kSpeed, kRepeat, kRepeatNow, kReorder, kReorderNow, kGate, kGateNow, kGateTime, kAutoPan,
        kScratch, kScratchNow, kScratchType, kFreeze, kFreezeNow, kRate, kRandomRate, kSweep,
        kRandomSweep, kParameterCount
    };
    static constexpr int kWeightsCode = kParameterCount; // 18: the per-step weights
    static constexpr uint32_t kShownStepCode = 20;
    static constexpr int kWeightSteps = 16;
    static constexpr int kUnitWeight = 240; // a weight of 240 draws with the full probability
    static const kxParameterInfo kParameters[kParameterCount];

    // [main thread]
    BeatCutter(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Allocates and clears four seconds of history plus a block.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread] Derives the signal path's values from a parameter (in prepare: main thread).
    void applyParameter(int index, float value);
    // [audio thread] Meter changes set the groove length; a start or a relocation starts a step.
    void hostInfoChanged(unsigned changeMask, double value) override;
    // [main thread] Code 18 takes 16 step weights; anything else is refused.
    bool setData(uint32_t code, const void* data, int size) override;
    // [main thread] Code 18: the weights; code 20: the step whose audio plays.
    const void* getData(uint32_t code, int* size) override;
    // [main thread] Refreshes the groove table from the parent.
    void idle() override;
    // [audio thread]
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;

    int steps() const { return steps_; }
    double stepLength() const { return stepLength_; }
    int currentStep() const { return currentStep_; }
    int shownStep() const { return shownStep_; }
    double nextStepTime() const { return nextStepTime_; }

private:
    enum Mode { kOctaveUp = -3, kOctaveDown = -2, kFreezeMode = -1, kLive = 0 };
    struct Player {
        int32_t remaining = 0;
        int32_t grainCountdown = 0;
        float grainFactor = 1.0f;
        float fade = 0.0f;
        float leftGain = 0.0f, rightGain = 0.0f;
        int32_t readIndex = 0, grainStart = 0;
        float fraction = 1.0f;
        float speed = 1.0f, speedRamp = 0.0f, pitchFactor = 1.0f;
        float offset[2] = {};
        bool running = false;
    };

    void startStep(double position, double samplesPerBeat, double beatsPerSample, double barReference);
    void startPlayer(Player& p, int length, int framesBack, int mode, float pan);
    void renderPlayers(float* outL, float* outR, int n);
    void renderPlayer(Player& p, float* outL, float* outR, int n);
    int wrap(int64_t index) const;
    float frameValue(int index, int channel) const;
    void writeHistory(const float* inL, const float* inR, int n);
    double scheduleFrom(double t, double position, double beatsPerSample, double barReference);
    float draw() const;

    DelayBuffer history_; // interleaved stereo written backwards: left at i, right at i - 1
    int32_t ringLength_ = 0;
    int32_t writeIndex_ = 0;
    int32_t renderIndex_ = 0; // the write position of the sample being rendered
    int steps_ = 16;
    double stepLength_ = 0.25;
    double nextStepTime_ = -1.0;
    int currentStep_ = 0;
    int shownStep_ = 0;
    int32_t marks_[8] = {};
    int markIndex_ = 0;
    int stepsRecorded_ = 0;
    int repeatCounter_ = 0;
    float pan_ = 0.5f;
    float probability_[5] = {};
    bool now_[5] = {};
    float gateTime_ = 0.33f, autoPan_ = 0.0f;
    int scratchType_ = 6;
    float grainLength_ = 0.0f;
    float randomRate_ = 0.0f, sweep_ = 0.0f, randomSweep_ = 0.0f;
    uint8_t weights_[kWeightSteps];
    float fadeStep_ = 0.0f;
    float offsetDecay_ = 0.0f;
    Player players_[2];
    int active_ = 0;
    int32_t answer_ = 0;
    GrooveOffset groove_;
    int32_t grooveCountdown_ = 1;
};

} // namespace Orb::Zx
