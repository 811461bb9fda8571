#pragma once
// FilterGroup: a MIDI gate in front of its child parts, with an output stage of its own. Up to
// three conditions measure a source (key, velocity, pedals, playing speed, legato interval, held
// keys, a random value, the patch's smart knobs, the keyswitch, a controller) against a range
// with soft edges; the product of their levels decides whether and how loud a note reaches the
// children. Notes can instead be triggered on release (falling with the time the key was held),
// on key-up, or when condition A becomes true. The group transposes and detunes what it passes,
// may override its children's bend ranges, and mixes their audio through its own level, pan,
// output bus and four sends.
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/core/ZxMidiPart.h"
#include "engine/core/ZxMidiPartNotes.h"
#include "engine/core/ZxModule.h"
#include "engine/core/ZxOutputStage.h"

namespace Orb::Zx {

struct ZxPatchSettings;

class FilterGroup : public ZxModule<FilterGroup, ZxMidiPart> {
public:
    enum Parameter {
        kFiltering,
        kCondition1, kRangeLow1, kRangeHigh1, kFadeLow1, kFadeHigh1, kActive1, kCustomCC1, // A; B at +7, C at +14
        kSendNoteOn = 22, kNoteOnVelocity, kHoldTimeToLevel, kHoldTimeToVelocity, kHoldTimeKeytrack,
        kOctave, kTranspose, kFineTune, kBendRangeUp, kBendRangeDown,
        kLevel, kPan, kOutputBus, kSend1On, // then Pre and Level; sends 2-4 follow at 38, 41, 44
        kParameterCount = 47
    };
    static constexpr int kConditionStride = 7;
    enum Source {
        kKey, kVelocity, kModWheel, kSustainPedal, kSoftPedal, kPlayingSpeed, kLegatoInterval, kHeldNotes,
        kRandomValue, kSmartKnob1, kSmartKnob6 = kSmartKnob1 + 5, kKeyswitch, kCustomCC
    };
    enum Trigger { kOnNoteOn, kOnNoteOff, kOnKeyUp, kOnConditionA };
    static constexpr uint32_t kCodeDisplay = 48;   // getData: the three conditions' display values
    static constexpr uint32_t kCodeTakeOver = 49;  // setData: settings of another part ('reci' too)
    static constexpr int kMaxChannels = 8;
    static const kxParameterInfo kParameters[kParameterCount];

    FilterGroup(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

    // [main thread] Rates, parameters, channel buffers and the output stage.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread] One parameter's effect.
    void applyParameter(int index, float value);
    // The display type of a Range record follows its condition's source.
    static const kxParameterType* displayType(int index, const float* values);
    // [main thread] 'Zxpc', 'Zxps', and 'reci'/49: a part of the same patch whose settings the
    // group takes over.
    bool setData(uint32_t code, const void* data, int size) override;
    // [any thread] kCodeDisplay: three floats.
    const void* getData(uint32_t code, int* size) override;
    // [audio thread]
    bool handleMidi(const uint8_t* message) override;
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;

private:
    // [audio thread] Enables or disables the sends by the patch's part-send routing.
    void followPartSends();
    struct Condition {
        float level = 1.0f;
        bool active = false;
        int source = kKey;
        float low = 0.0f, high = 1.0f, lowFadeEnd = 0.0f, highFadeStart = 1.0f;
        int controller = 0;
    };
    struct PassedNote {
        uint8_t note = 0, velocity = 0;
        int64_t held = 0; // samples since the note was passed or refreshed
        float gain = 0.0f;
        uint8_t event[32] = {}; // the engine note event that carried it (first byte 0: a MIDI note)
    };
    enum InputKind { kInNoteOn, kInNoteOff, kInController, kInKnob, kInKeyswitch, kInOther };
    struct Input {
        InputKind kind = kInOther;
        int note = -1, velocity = 0, controller = -1, value = 0;
        const uint8_t* engineNote = nullptr; // a 0x10 event's bytes
    };

    Input classify(const uint8_t* message) const;
    bool updates(const Condition& c, const Input& in) const;
    void evaluate(int index, const Input& in, float* gain);
    void evaluateAll(const Input& in, float* gain);
    float measure(const Condition& c, const Input& in, bool* undefined) const;
    void trackNotes(const Input& in, float gain, bool* removed);
    void sendTrigger(const Input& in, const PassedNote& entry, bool fresh);
    float conditionProduct() const;
    void sendToChildren(const uint8_t* message);
    void sendPitch(const uint8_t* pitch);
    void feed(uint8_t status, uint8_t d1 = 0, uint8_t d2 = 0);
    void applyTakenOver();
    int passedIndex(int note) const;

    // main thread
    float takenOver_[14 + 15 + 8] = {};
    std::atomic<bool> takeOverPending_{false};
    std::atomic<float> display_[3] = {-1.0f, -1.0f, -1.0f};
    const ZxPatchSettings* settings_ = nullptr;

    // audio thread
    Condition conditions_[3];
    bool filtering_ = true;
    int trigger_ = kOnNoteOn, velocitySource_ = 0;
    float levelDecay_ = 100.0f, velocityDecay_ = 100.0f, keytrack_ = 0.0f;
    int transpose_ = 0;
    float fineTune_ = 0.0f;
    int bendUp_ = 0, bendDown_ = 0;
    PassedNote passed_[128];
    int passedCount_ = 0;
    PassedNote lastRemoved_;
    double keyTimers_[128] = {};
    int lastPassedNote_ = -1, lastKey_ = -1;
    HeldNotes heldKeys_, deferred_;
    bool sustainDown_ = false;
    int controllerValues_[3] = {}; // 1, 64, 67
    bool feedController_[3] = {};
    uint8_t lastPitch_[12] = {};
    bool pitchKnown_ = false, pitchResend_ = false;
    int32_t knobCounter_ = 0, keyswitch_ = -1;
    bool speedWatch_ = false;
    unsigned timerMask_ = 0;
    bool outputToPatch_ = true;
    double sampleRate_ = 48000.0;
    double inverseRate_ = 1.0 / 48000.0;
    std::vector<float> buffers_[kMaxChannels];
    int bufferFrames_ = 0;
    ZxSendAndOutput output_;
};

kxDSP* createFilterGroup(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

} // namespace Orb::Zx
