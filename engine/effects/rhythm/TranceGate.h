#pragma once
// A tempo-synced stereo step gate with a per-step filter (type "TranceGate"). A pattern of up to
// 32 steps gives each step its gate length, cutoff offset, resonance, level and pan; steps follow
// the host's song position, the rate, the swing and the groove of a sequencer that holds it.
#include <atomic>
#include <cstdint>

#include "engine/content/GrooveOffset.h"
#include "engine/core/ZxModule.h"
#include "engine/core/ZxPart.h"
#include "engine/effects/rhythm/SongAnchor.h"
#include "framework/kxParameterType.h"

namespace Orb::Zx {

class TranceGate : public ZxModule<TranceGate, ZxEffect> {
public:
    enum Parameter {
        kPattern, kRate, kSwing, kAttack, kGate, kRelease, kFilterMode, kCutoff, kReso, kEnvMod,
        kLfoMod, kLfoSteps, kMix, kParameterCount
    };
    static constexpr int kSlots = 32;
    static constexpr int kMaxSteps = 32;
    static constexpr int kPatternBytes = 1 + 5 * kMaxSteps; // 161: step count, then 5 bytes a step
    static const kxParameterInfo kParameters[kParameterCount];
    static const char* const kBuiltinPatterns[kSlots]; // hex text, two digits a byte

    // setData and getData codes besides the slot codes.
    static constexpr uint32_t kFirstSlotCode = kParameterCount; // 13..44: a user slot
    static constexpr uint32_t kCurrentStepCode = 46;    // getData: the step playing
    static constexpr uint32_t kChangeCounterCode = 47;  // getData: pattern changes so far
    static constexpr uint32_t kStepCountCode = 48;      // set/get the current slot's step count
    static constexpr uint32_t kUserFlagCode = 49;       // setData: mark the current slot a user's
    static constexpr uint32_t kFirstAnySlotCode = 50;   // getData 50..81: any slot

    enum FilterMode { kFilterOff, kFilterLP, kFilterBP, kFilterHP, kFilterPhaser };

    // [main thread] Every slot starts empty (16 steps of 75).
    TranceGate(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Clears levels and filters, sets the groove length, applies every parameter;
    // the first processed sample starts a step.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread] Derives the signal path's values from a parameter (in prepare: main thread).
    void applyParameter(int index, float value);
    // [any thread] Pattern shows the pattern names once the built-in patterns are loaded (a copy
    // of the record kept by this instance).
    const kxParameterInfo* getParameterInfo(int index) override;
    // [audio thread] A meter change sets the groove's length; a transport start or a relocation
    // takes the song position afresh at the next block.
    void hostInfoChanged(unsigned changeMask, double value) override;
    // [main thread] Pattern exchange: slot codes, 48, 49 and 'PTCC'; false when refused.
    bool setData(uint32_t code, const void* data, int size) override;
    // [main thread] Slots, the current step, the change counter and the step count.
    const void* getData(uint32_t code, int* size) override;
    // [main thread] Refreshes the groove table from the parent.
    void idle() override;
    // [audio thread]
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;

    // The state a test reads.
    int currentStep() const { return currentStep_; }
    const uint8_t* slot(int index) const { return slots_[index]; }
    float lfoValue() const { return lfo_; }
    const GrooveOffset& groove() const { return groove_; }

private:
    // A step whose length is a whole number of samples ends on its last one, whatever rounding
    // its summed increments carry (that depends on where the host's blocks began).
    bool stepEnded() const { return phase_ > 1.0 - kStepEndTolerance; }
    static constexpr double kStepEndTolerance = 1e-9;
    // The coefficients of one step's filter.
    struct FilterValues {
        float r = 0.0f, p = 1.4f, phaserCoef = 0.0f, feedback = 0.0f, blend = 0.5f, hpLevel = 1.0f;
    };
    // One channel of one step's filter: a state-variable section and a six-stage phaser chain.
    struct FilterState {
        float band = 0.0f, low = 0.0f;
        float allpass[6] = {};
        float chainIn = 0.0f;
    };
    struct StepFilter {
        FilterValues values;
        FilterState channel[2];
    };

    // The host's clock as one block reads it.
    struct BlockClock {
        double barReference = 0.0, beatsPerSample = 0.0, samplesPerBeat = 0.0;
    };

    static void emptySlot(uint8_t* slot);
    // [audio thread] Reads the host's clock at a block's start and follows its song position:
    // while the position is where the samples so far have carried it (or stands, the transport
    // stopped), the steps keep counting samples from the same anchor, so a step start is the
    // same number whatever blocks the host split the samples into; a position the host moved
    // elsewhere, or a new tempo, starts a new anchor.
    BlockClock followHost();
    void startStep(int i, const BlockClock& clock);
    void computeFilter(float logCutoff, float resonance);
    void runClock(int frames, const BlockClock& clock);
    // The three outputs of one state-variable step: low-pass, band-pass and high-pass.
    struct SectionOutputs {
        float low = 0.0f, band = 0.0f, high = 0.0f;
        float of(int mode) const { return mode == kFilterLP ? low : mode == kFilterBP ? band : high; }
    };
    static bool usesSection(int mode) { return mode == kFilterLP || mode == kFilterBP || mode == kFilterHP; }
    // A filter mode runs: the current one, or the one fading out after a switch.
    bool modeRuns(int mode) const { return filterMode_ == mode || (modeFade_ > 0.0f && fadingMode_ == mode); }
    SectionOutputs filterSample(StepFilter& f, int channel, float x, float previous) const;
    float phaserSample(StepFilter& f, int channel, float u) const;
    void clearUnusedFilters();

    uint8_t slots_[kSlots][kPatternBytes];
    uint8_t userFlags_[kSlots] = {};
    std::atomic<int32_t> changeCounter_{0};
    bool builtins_ = false;
    int32_t answer_ = 0; // the 4-byte getData answers point here
    kxParameterInfo patternInfo_;
    kxParameterTypeString patternNames_;

    std::atomic<int> patternIndex_{0}; // applied on the audio thread, read by the slot messages
    int currentStep_ = 0;
    int lfoSteps_ = 0;
    int filterMode_ = kFilterLP;
    // After a switch of the filter mode the output fades from the mode before (its weight
    // modeFade_ falling from 1 to 0 at the smoothing rate), both paths running meanwhile.
    int fadingMode_ = kFilterLP;
    float modeFade_ = 0.0f;
    double phase_ = 1.0, increment_ = 1.0;
    // The attack factor glides to a new setting sample by sample: changed at once in the middle of
    // an attack, the ramp's rate would jump the level open.
    float attackFactorTarget_ = 1.0f, attackFactor_ = 1.0f, ramp_ = 1.0f;
    float gate_ = 0.0f, release_ = 0.0f;
    float stepsPerBeat_ = 4.0f, swing_ = 0.0f;
    float cutoff_ = 0.0f, resonance_ = 0.0f, envMod_ = 0.0f, lfoMod_ = 0.0f;
    float mixTarget_ = 1.0f, mix_ = 1.0f;
    float energy_ = 0.0f, envLevel_ = 0.0f;
    float level_ = 0.0f, pan_ = 0.5f, stepGate_ = 0.5f;
    float previousLevel_ = 0.0f, previousPan_ = 0.5f;
    float lfo_ = 0.0f;
    float frequencyBase_ = 0.0f;
    StepFilter new_, old_;
    float previousInput_[2] = {};
    GrooveOffset groove_;
    int32_t grooveCountdown_ = 1;
    // The song position the steps count from.
    SongAnchor anchor_;
};

} // namespace Orb::Zx
