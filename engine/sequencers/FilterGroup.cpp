/*
 * Decides which notes reach the children, and when, from up to three conditions that each turn a
 * measured value into a level between 0 and 1. A message passes through handleMidi, which
 * classifies it, re-measures the conditions it concerns, updates the list of passed notes, and
 * then either blocks it or builds a new note in sendTrigger. The block callback feeds knob,
 * keyswitch and stored controller changes through that same path, renders the children into
 * private buffers for the output stage, and ages the passed notes, whose held time later sets
 * level and velocity.
 */
#include "engine/sequencers/FilterGroup.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "engine/core/ZxBusManager.h"
#include "engine/core/ZxPatch.h"
#include "framework/DSPInterfaces.h"
#include "framework/kxParameterType.h"
#include "framework/kxStreamInfo.h"
#include "platform/Random.h"

namespace Orb::Zx {

namespace {

const kxParameterTypeString kSourceType("Key|Velocity|ModWheel|Sustain Pedal|Soft Pedal|Playing Speed|Legato "
                                        "Interval|Held Notes|Random Value|Smart Knob 1|Smart Knob 2|Smart Knob "
                                        "3|Smart Knob 4|Smart Knob 5|Smart Knob 6|Keyswitch");
const kxParameterTypeNote kNoteRange(0, 127);
const kxParameterTypeInt kMidiRange("%d", "", 0, 127);
const kxParameterTypeExp kSeconds("%.2f", "s", 0.01f, 100.0f);
const kxParameterTypeInt kIntervalRange("%+d", "", -24, 48);
const kxParameterTypeInt kHeldRange("%d", "", 0, 10);
const kxParameterTypePercent kPercent("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeInt kKeyswitchRange("%d", "", 1, 31);
const kxParameterTypeString kTriggerType("Note On|Note Off|Key Up|Condition A True");
const kxParameterTypeString kVelocitySourceType("Note-on|Note-off");
const kxParameterTypeInt kOctaveType("%+d", "oct", -4, 8);
const kxParameterTypeInt kSemiType("%+d", "semi", -12, 24);
const kxParameterTypeFloat kCentsType("%+.1f", "cents", -100.0f, 100.0f);
const kxParameterTypeString kBendType("-|0|1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18|19|20|21|22|23|24");
const kxParameterTypedB kLevelType("%+.1f", "dB", -100.0f, 12.0f);
const kxParameterTypePan kPanType("LCR");
const kxParameterTypeString kOutputType("Patch|Out 1|Out 2|Out 3|Out 4|Out 5|Out 6|Out 7|Out 8|Out 9|Out 10|Out "
                                        "11|Out 12|Out 13|Out 14|Out 15|Out 16|Out 17|Out 18|Out 19|Out 20|Out "
                                        "21|Out 22|Out 23|Out 24|Out 25|Out 26|Out 27|Out 28|Out 29|Out 30|Out "
                                        "31|Out 32");
const kxParameterTypeLin_dB kSendLevelType;

// Internal status bytes made by process so that the conditions are measured again. handleMidi
// keeps them from the children whether Filtering is on or off.
constexpr uint8_t kKnobEvent = 0x50, kKeyswitchEvent = 0x51;
constexpr double kKeyTimerLimit = 50.0;
constexpr float kRandomScale = 3.051851e-05f;
// The order follows kModWheel, kSustainPedal and kSoftPedal, since updates and watchControllers
// index this table by the distance from kModWheel.
constexpr int kFedControllers[3] = {1, 64, 67};
constexpr uint32_t kCodeReci = orb::fourCC("reci");

// A normalised range value in the units the source measures.
double toUnits(int source, float x) {
    switch (source) {
    case FilterGroup::kPlayingSpeed:
        return x < 0.01f ? 0.0 : 0.01 * std::exp(9.21034 * double(x));
    case FilterGroup::kLegatoInterval:
        return double(int(x * 48.0f + 0.5f) - 24);
    case FilterGroup::kHeldNotes:
        return double(int(10.0f * x + 0.5f));
    case FilterGroup::kKeyswitch:
        return 32.0 * double(x);
    default:
        if (source >= FilterGroup::kRandomValue && source <= FilterGroup::kSmartKnob6)
            return double(x);
        return double(int(127.0f * x + 0.5f));
    }
}

// The display value (0..1) of a measured value.
float displayOf(int source, double v) {
    switch (source) {
    case FilterGroup::kPlayingSpeed:
        return v > 0.0 ? float(std::log(100.0 * v) * 0.10857362) : 0.0f;
    case FilterGroup::kLegatoInterval:
        return float(v / 48.0 + 0.5);
    case FilterGroup::kHeldNotes:
        return float(v * 0.1);
    case FilterGroup::kKeyswitch:
        return float(v / 32.0);
    default:
        return source >= FilterGroup::kRandomValue && source <= FilterGroup::kSmartKnob6 ? float(v)
                                                                                           : float(v / 127.0);
    }
}

// The range parameters have no type of their own in the table, because their unit depends on the
// source chosen for the condition. displayType looks it up here.
const kxParameterType* rangeTypeOf(int source) {
    switch (source) {
    case FilterGroup::kKey:
        return &kNoteRange;
    case FilterGroup::kPlayingSpeed:
        return &kSeconds;
    case FilterGroup::kLegatoInterval:
        return &kIntervalRange;
    case FilterGroup::kHeldNotes:
        return &kHeldRange;
    case FilterGroup::kKeyswitch:
        return &kKeyswitchRange;
    default:
        if (source >= FilterGroup::kRandomValue && source <= FilterGroup::kSmartKnob6)
            return &kPercent;
        return &kMidiRange;
    }
}

// The fields sit inside byte arrays that need not be aligned for an int or a float, so these
// helpers copy bytes rather than cast pointers.
void putInt(uint8_t* at, int32_t v) { std::memcpy(at, &v, 4); }
int32_t getInt(const uint8_t* at) {
    int32_t v;
    std::memcpy(&v, at, 4);
    return v;
}
float getFloat(const uint8_t* at) {
    float v;
    std::memcpy(&v, at, 4);
    return v;
}
void putFloat(uint8_t* at, float v) { std::memcpy(at, &v, 4); }

} // namespace

using F = FilterGroup;
// Seven records per condition, in a fixed order. applyParameter switches on the position within
// the group (0 source, 1 and 2 range, 3 and 4 fades, 5 active, 6 controller), so a record added or
// moved here must be matched there and in displayType.
#define CONDITION(n, letter, src, active, cc)                                                                      \
    {F::kCondition1 + 7 * (n), "Condition" #n, 0, src, "Condition " letter, &kSourceType, nullptr, 0},              \
        {F::kRangeLow1 + 7 * (n), "RangeLow" #n, 0, 0.0f, "Range " letter " Low", nullptr, nullptr, 0},             \
        {F::kRangeHigh1 + 7 * (n), "RangeHigh" #n, 0, 1.0f, "Range " letter " High", nullptr, nullptr, 0},          \
        {F::kFadeLow1 + 7 * (n), "FadeLow" #n, 0, 0.0f, "Range " letter " Fade Low", &kPercent, nullptr, 0},        \
        {F::kFadeHigh1 + 7 * (n), "FadeHigh" #n, 0, 0.0f, "Range " letter " Fade High", &kPercent, nullptr, 0},     \
        {F::kActive1 + 7 * (n), "Active" #n, 0, active, "Range " letter " Active", &kxOnOffType, nullptr, 0},       \
        {F::kCustomCC1 + 7 * (n), "CustomCC" #n, 0, cc, "Range " letter " MIDI CC", &kMidiRange, nullptr, 0}
#define SEND(n)                                                                                                    \
    {F::kSend1On + 3 * (n - 1), "Send" #n "On", 0, 0.0f, "Send " #n, &kxOnOffType, nullptr, 0},                     \
        {F::kSend1On + 3 * (n - 1) + 1, "Send" #n "Pre", 0, 0.0f, "Send " #n " Pre", &kxOnOffType, nullptr, 0},     \
        {F::kSend1On + 3 * (n - 1) + 2, "Send" #n "Level", 0, 0.0f, "Send " #n " Level", &kSendLevelType, nullptr, 0}
const kxParameterInfo FilterGroup::kParameters[kParameterCount] = {
    {F::kFiltering, "Filtering", 0, 0.0f, "Filtering Active", &kxOnOffType, nullptr, 0},
    CONDITION(0, "A", 0.0f, 1.0f, 0.127f),
    CONDITION(1, "B", 0.07f, 1.0f, 0.15f),
    CONDITION(2, "C", 0.0f, 0.0f, 0.537f),
    {F::kSendNoteOn, "SendNoteOn", 0, 0.0f, "Trigger On", &kTriggerType, nullptr, 0},
    {F::kNoteOnVelocity, "NoteOnVelocity", 0, 0.0f, "Velocity Source", &kVelocitySourceType, nullptr, 0},
    {F::kHoldTimeToLevel, "HoldTimeToLevel", 0, 1.0f, "Level Decay", &kSeconds, nullptr, 0},
    {F::kHoldTimeToVelocity, "HoldTimeToVelocity", 0, 1.0f, "Velocity Decay", &kSeconds, nullptr, 0},
    {F::kHoldTimeKeytrack, "HoldTimeKeytrack", 0, 0.0f, "Decay Keytrack", &kPercent, nullptr, 0},
    {F::kOctave, "Octave", 0, 0.5f, "Octave", &kOctaveType, nullptr, 0},
    {F::kTranspose, "Transpose", 0, 0.5f, "Semi", &kSemiType, nullptr, 0},
    {F::kFineTune, "FineTune", 0, 0.5f, "Fine Tune", &kCentsType, nullptr, 0},
    {F::kBendRangeUp, "BendRangeUp", 0, 0.0f, "Pitch Bend Up", &kBendType, nullptr, 0},
    {F::kBendRangeDown, "BendRangeDown", 0, 0.0f, "Pitch Bend Down", &kBendType, nullptr, 0},
    {F::kLevel, "Level", 0, 0.5f, "Level", &kLevelType, nullptr, 0},
    {F::kPan, "Pan", 0, 0.5f, "Pan", &kPanType, nullptr, 0},
    {F::kOutputBus, "OutputBus", 0, 0.0f, "Output", &kOutputType, nullptr, 0},
    SEND(1), SEND(2), SEND(3), SEND(4),
};
#undef CONDITION
#undef SEND

const kxParameterType* FilterGroup::displayType(int index, const float* values) {
    if (index < kCondition1 || index >= kSendNoteOn)
        return kParameters[index].type;
    const int field = (index - kCondition1) % kConditionStride;
    if (field != kRangeLow1 - kCondition1 && field != kRangeHigh1 - kCondition1)
        return kParameters[index].type;
    // For the Range Low record of condition B the offset is 8: field 1, condition 1. The type then
    // follows the source value stored seven places after that of condition A.
    const int condition = (index - kCondition1) / kConditionStride;
    return rangeTypeOf(kSourceType.toIndex(values[kCondition1 + condition * kConditionStride]));
}

FilterGroup::FilterGroup(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : ZxModule(parent, streamInfo) {
    setParameterTable(kParameters, kParameterCount, kParameterCount);
    // A key not yet played counts as having waited the longest time, so its first press measures
    // 50 seconds.
    std::fill(std::begin(keyTimers_), std::end(keyTimers_), kKeyTimerLimit);
    output_.signalFlag = nullptr;
}

kxDSP* createFilterGroup(kxDSP_Parent* parent, kxStreamInfo* streamInfo) {
    return FilterGroup::create(parent, streamInfo);
}

bool FilterGroup::prepare(kxStreamInfo* info) {
    ZxMidiPart::prepare(info);
    const float rate = streamInfo && streamInfo->getSampleRate() > 0.0f ? streamInfo->getSampleRate() : 48000.0f;
    sampleRate_ = double(rate);
    inverseRate_ = 1.0 / sampleRate_;
    // -1 lies outside the display range and stands until evaluate stores a measured value.
    for (auto& d : display_)
        d.store(-1.0f, std::memory_order_relaxed);
    applyAllParameters();
    const int block = streamInfo ? std::max(1, streamInfo->getBlockSize()) : 512;
    // Allocation happens only when the block size changes; otherwise the buffers are just zeroed.
    // process compares against bufferFrames_ before it renders into them.
    if (block != bufferFrames_) {
        for (auto& b : buffers_)
            b.assign(size_t(block), 0.0f);
        bufferFrames_ = block;
    } else {
        for (auto& b : buffers_)
            std::fill(b.begin(), b.end(), 0.0f);
    }
    const float ramp = std::min(32.0f * float(inverseRate_), 1.0f / float(block));
    ZxStreamManager* streams = patch_ ? patch_->streamManager() : nullptr;
    output_.prepare(streams, ramp, !(streams && streams->masterEffectInputActive()));
    heldKeys_.clear();
    deferred_.clear();
    passedCount_ = 0;
    lastPassedNote_ = lastKey_ = -1;
    sustainDown_ = false;
    return true;
}

void FilterGroup::applyParameter(int index, float value) {
    if (index < 0 || index >= kParameterCount)
        return;
    const kxParameterType* type = kParameters[index].type;
    // Marks a controller so that process replays its last stored value. A condition that has just
    // been switched to the sustain pedal thus learns whether the pedal is down without waiting for
    // it to move.
    auto watchControllers = [this](const Condition& c) {
        for (int k = 0; k < 3; ++k)
            if (c.source == kModWheel + k)
                feedController_[k] = true;
    };
    auto recountSpeed = [this] {
        speedWatch_ = false;
        for (const Condition& c : conditions_)
            speedWatch_ = speedWatch_ || (c.active && c.source == kPlayingSpeed);
    };
    if (index >= kCondition1 && index < kSendNoteOn) {
        const int n = (index - kCondition1) / kConditionStride;
        Condition& c = conditions_[n];
        switch ((index - kCondition1) % kConditionStride) {
        case 0:
            c.source = std::clamp(type->toIndex(value), 0, int(kKeyswitch));
            // Bit n says that condition n measures playing speed, active or not. process advances
            // the key timers while some bit is set, so the times are already there when the
            // condition is switched on.
            timerMask_ = c.source == kPlayingSpeed ? timerMask_ | 1u << n : timerMask_ & ~(1u << n);
            recountSpeed();
            watchControllers(c);
            break;
        case 1:
            c.low = value;
            // The fade is kept as the absolute point where it ends: low 0.25 with fade 0.1 gives
            // 0.35. The fade amount is read again from two records further on, so moving either
            // parameter gives the same result in whatever order they arrive.
            c.lowFadeEnd = std::min(c.low + appliedValue(index + 2), 1.0f);
            break;
        case 2:
            c.high = value;
            c.highFadeStart = std::max(c.high - appliedValue(index + 2), 0.0f);
            break;
        case 3:
            c.lowFadeEnd = std::min(c.low + value, 1.0f);
            break;
        case 4:
            c.highFadeStart = std::max(c.high - value, 0.0f);
            break;
        case 5:
            c.active = value > 0.5f;
            recountSpeed();
            watchControllers(c);
            break;
        default:
            c.controller = std::min(127, int(127.0f * value + 0.5f));
            watchControllers(c);
            break;
        }
        return;
    }
    switch (index) {
    case kFiltering: {
        const bool on = value > 0.5f;
        if (on && !filtering_)
            for (const Condition& c : conditions_)
                watchControllers(c);
        filtering_ = on;
        break;
    }
    case kSendNoteOn:
        trigger_ = std::clamp(type->toIndex(value), 0, 3);
        break;
    case kNoteOnVelocity:
        velocitySource_ = std::clamp(type->toIndex(value), 0, 1);
        break;
    case kHoldTimeToLevel:
        levelDecay_ = type->toPlain(value);
        break;
    case kHoldTimeToVelocity:
        velocityDecay_ = type->toPlain(value);
        break;
    case kHoldTimeKeytrack:
        keytrack_ = value;
        break;
    case kOctave:
    case kTranspose:
        // Either parameter recomputes the sum from both, in semitones: one octave up with two
        // semitones down gives 12 - 2 = 10.
        transpose_ = kSemiType.toIndex(appliedValue(kTranspose)) + 12 * kOctaveType.toIndex(appliedValue(kOctave));
        break;
    case kFineTune:
    case kBendRangeUp:
    case kBendRangeDown:
        // Cents become semitones here, so 50 cents is 0.5. A pitch message already sent carries
        // the old tuning, so process is asked to send the last one again.
        fineTune_ = kCentsType.toPlain(appliedValue(kFineTune)) * 0.01f;
        bendUp_ = kBendType.toIndex(appliedValue(kBendRangeUp));
        bendDown_ = kBendType.toIndex(appliedValue(kBendRangeDown));
        pitchResend_ = true;
        break;
    case kLevel:
        // The square law makes the default 0.5 a gain of 1.0 and the top position a gain of 4,
        // about +12 dB.
        output_.setParameter(ZxSendAndOutput::kLevel, 4.0f * value * value);
        break;
    case kOutputBus:
        outputToPatch_ = type->toIndex(value) == 0;
        output_.setParameter(ZxSendAndOutput::kOutputBus, value);
        break;
    default:
        output_.setParameter(index - kLevel, value); // pan and the sends
        break;
    }
}

// ---- data

bool FilterGroup::setData(uint32_t code, const void* data, int size) {
    if (code == ZxPatch::kCodeSettings) {
        if (!data || size < int(sizeof(ZxPatchSettings)))
            return false;
        // Only the pointer is kept, and process reads through it in each block, so the settings
        // must outlive their use by this part.
        settings_ = static_cast<const ZxPatchSettings*>(data);
        return true;
    }
    if (code == kCodeTakeOver || code == kCodeReci) {
        // Another part of the same patch, found among its parts: its values are read at once.
        if (!data || size != int(sizeof(kxDSP*)) || !patch_)
            return false;
        kxDSP* other = nullptr;
        // The data holds a pointer to another part. It is compared with the parts of the patch
        // before it is used, so a pointer that is not among them, or that is this part itself, is
        // refused without being followed.
        std::memcpy(&other, data, sizeof other);
        bool found = false;
        for (int i = 0; i < patch_->partCount() && !found; ++i)
            found = other && other != this && patch_->part(i) == other;
        if (!found)
            return false;
        // Layout of the copy: entries 0 to 5 are tuning, 6 to 20 output, 21 to 24 the key range
        // and 25 to 28 the velocity range. applyTakenOver relies on these positions.
        int at = 0;
        for (int i = 22; i <= 27; ++i)
            takenOver_[at++] = other->getParameter(i);
        for (int i = 3; i <= 17; ++i)
            takenOver_[at++] = other->getParameter(i);
        for (int i = 28; i <= 35; ++i)
            takenOver_[at++] = other->getParameter(i);
        applyTakenOver();
        return true;
    }
    const bool slots = ZxModule::setData(code, data, size);
    return slots;
}

void FilterGroup::applyTakenOver() {
    // The other part's tuning (22..27) and output (3..17) settings become the group's 27..32 and
    // 32..46, its output forced to the patch; its key and velocity ranges set conditions A and B.
    const float* t = takenOver_;
    // Filtering starts off and is switched on again by the range step below only if a key or
    // velocity range really limits something.
    setParameter(kFiltering, 0.0f);
    for (int i = 0; i < 6; ++i)
        setParameter(kOctave + i, t[i]);
    for (int i = 0; i < 15; ++i)
        setParameter(kLevel + i, i == 2 ? 0.0f : t[6 + i]);
    auto range = [this](int condition, float source, const float* r) {
        const int base = kCondition1 + condition * kConditionStride;
        // The four values are low, low fade, high and high fade. A full range without fades passes
        // every note, so the condition is switched off instead of being set up.
        if (r[0] <= 0.0f && r[2] >= 1.0f && r[1] <= 0.0f && r[3] <= 0.0f) {
            setParameter(base + (kActive1 - kCondition1), 0.0f);
            return;
        }
        setParameter(kFiltering, 1.0f);
        setParameter(base + (kActive1 - kCondition1), 1.0f);
        setParameter(base, source);
        setParameter(base + (kRangeLow1 - kCondition1), r[0]);
        setParameter(base + (kRangeHigh1 - kCondition1), r[2]);
        setParameter(base + (kFadeLow1 - kCondition1), r[1]);
        setParameter(base + (kFadeHigh1 - kCondition1), r[3]);
    };
    range(0, 0.0f, t + 21);
    // 0.069 * 15 is about 1, which selects Velocity, the second of the sixteen sources; 0.0 above
    // selects Key.
    range(1, 0.069f, t + 25);
}

const void* FilterGroup::getData(uint32_t code, int* size) {
    // The returned pointer refers to this array, so its contents last until the same thread calls
    // again. Other threads have their own copy.
    static thread_local float values[3];
    if (code != kCodeDisplay) {
        if (size)
            *size = 0;
        return nullptr;
    }
    for (int i = 0; i < 3; ++i)
        values[i] = display_[i].load(std::memory_order_relaxed);
    if (size)
        *size = 12;
    return values;
}

// ---- MIDI

FilterGroup::Input FilterGroup::classify(const uint8_t* m) const {
    Input in;
    const uint8_t status = m[0];
    if (status == 0x10) {
        in.kind = m[2] > 0 ? kInNoteOn : kInNoteOff;
        in.note = m[1] & 0x7F;
        in.velocity = m[2] & 0x7F;
        // The input keeps a pointer into the caller's message, so it must not be used after
        // handleMidi returns; trackNotes copies the bytes it needs for later.
        in.engineNote = m;
    } else if ((status & 0xF0) == 0x90 || (status & 0xF0) == 0x80) {
        in.kind = (status & 0xF0) == 0x90 && m[2] > 0 ? kInNoteOn : kInNoteOff;
        in.note = m[1] & 0x7F;
        in.velocity = m[2] & 0x7F;
    } else if ((status & 0xF0) == 0xB0) {
        in.kind = kInController;
        in.controller = m[1] & 0x7F;
        in.value = m[2] & 0x7F;
    } else if (status == kKnobEvent) {
        in.kind = kInKnob;
    } else if (status == kKeyswitchEvent) {
        in.kind = kInKeyswitch;
    }
    return in;
}

// Tells whether a message can change a condition's source. When it cannot, evaluate leaves the
// stored level alone, so a mod wheel condition keeps its result while notes go by.
bool FilterGroup::updates(const Condition& c, const Input& in) const {
    switch (c.source) {
    case kKey:
        return in.kind == kInNoteOn || in.kind == kInNoteOff;
    case kVelocity:
    case kLegatoInterval:
    case kHeldNotes:
        return in.kind == kInNoteOn;
    case kModWheel:
    case kSustainPedal:
    case kSoftPedal:
        return in.kind == kInController && in.controller == kFedControllers[c.source - kModWheel];
    case kPlayingSpeed:
        return true;
    case kRandomValue:
        // Otherwise a new random value is drawn only at the event that triggers notes, so
        // controller movements in between do not change the outcome.
        if (trigger_ == kOnConditionA)
            return true;
        return trigger_ == kOnNoteOn ? in.kind == kInNoteOn : in.kind == kInNoteOff;
    case kKeyswitch:
        return in.kind == kInKeyswitch;
    case kCustomCC:
        return in.kind == kInController && in.controller == c.controller;
    default:
        return in.kind == kInKnob; // the smart knobs
    }
}

float FilterGroup::measure(const Condition& c, const Input& in, bool* undefined) const {
    switch (c.source) {
    case kKey:
        return float(in.note);
    case kVelocity:
        return float(in.velocity);
    case kModWheel:
    case kSoftPedal:
    case kSustainPedal:
    case kCustomCC:
        return float(in.value);
    case kPlayingSpeed: {
        // evaluateAll runs before trackNotes resets the timer, so a note-on measures the time
        // since the previous press of the same key. Messages without a note use the key pressed
        // last.
        const int key = in.note >= 0 ? in.note : lastKey_;
        return key >= 0 ? float(std::min(keyTimers_[key], kKeyTimerLimit)) : float(kKeyTimerLimit);
    }
    case kLegatoInterval:
        // An interval needs another passed note to measure from. With none, or with the same note
        // again, the value is undefined and evaluate closes the condition.
        if (passedCount_ == 0 || lastPassedNote_ < 0 || lastPassedNote_ == in.note) {
            *undefined = true;
            return 0.0f;
        }
        return float(std::clamp(in.note - lastPassedNote_, -24, 24));
    case kHeldNotes:
        // The new key is added after the measurement, so a first key measures 0 and a third key,
        // with two others held, measures 2.
        return float(heldKeys_.count);
    case kRandomValue:
        return float(platform::rand()) * kRandomScale;
    case kKeyswitch: {
        const int32_t k = settings_ ? settings_->currentKeyswitch : (patch_ ? patch_->currentKeyswitch() : -1);
        if (k < 0)
            *undefined = true; // no keyswitch: open
        return float(k);
    }
    default: {
        const int knob = c.source - kSmartKnob1;
        return settings_ ? settings_->knobs[knob] : (patch_ ? patch_->settings().knobs[knob] : 0.5f);
    }
    }
}

void FilterGroup::evaluate(int index, const Input& in, float* gain) {
    Condition& c = conditions_[index];
    if (!updates(c, in))
        return;
    bool undefined = false;
    const double v = measure(c, in, &undefined);
    float level;
    if (undefined) {
        level = c.source == kKeyswitch ? 1.0f : 0.0f;
    } else {
        const double lo = toUnits(c.source, c.low), loEnd = toUnits(c.source, c.lowFadeEnd);
        const double hi = toUnits(c.source, c.high), hiStart = toUnits(c.source, c.highFadeStart);
        // With Low above High the range is turned inside out: a key range of low 72 and high 48
        // without fades passes notes from 72 up and from 48 down, and blocks those between.
        const bool inverted = c.high < c.low;
        if (inverted ? (v >= loEnd || v <= hiStart) : (v >= loEnd && v <= hiStart))
            level = 1.0f;
        else if (v >= lo && v < loEnd)
            level = float((v - lo) / (loEnd - lo));
        else if (v > hiStart && v <= hi)
            level = float((hi - v) / (hi - hiStart));
        else
            level = 0.0f;
        display_[index].store(displayOf(c.source, v), std::memory_order_relaxed);
    }
    c.level = level;
    // The level is stored even for an inactive condition, but only active ones reduce the gain.
    // Under the Condition A trigger, condition A starts the notes and so does not gate them as
    // well.
    if (c.active && !(index == 0 && trigger_ == kOnConditionA))
        *gain *= level;
}

void FilterGroup::evaluateAll(const Input& in, float* gain) {
    for (int i = 0; i < 3; ++i)
        evaluate(i, in, gain);
}

// Multiplies the stored levels, including those the current message did not measure. The gain
// filled by evaluateAll covers only the conditions this message updated.
float FilterGroup::conditionProduct() const {
    float p = 1.0f;
    for (int i = 0; i < 3; ++i)
        if (conditions_[i].active && !(i == 0 && trigger_ == kOnConditionA))
            p *= conditions_[i].level;
    return p;
}

int FilterGroup::passedIndex(int note) const {
    for (int i = 0; i < passedCount_; ++i)
        if (passed_[i].note == note)
            return i;
    return -1;
}

void FilterGroup::sendToChildren(const uint8_t* message) { ZxMidiPart::handleMidi(message); }

void FilterGroup::sendPitch(const uint8_t* pitch) {
    uint8_t m[12];
    std::memcpy(m, pitch, sizeof m);
    // The tuning is added to a copy. lastPitch_ keeps the message as it arrived, so sending it
    // again after a parameter change does not add the fine tune twice.
    putFloat(m + 8, getFloat(m + 8) + fineTune_);
    if (bendUp_ > 0)
        m[1] = uint8_t(bendUp_ - 1);
    if (bendDown_ > 0)
        m[2] = uint8_t(bendDown_ - 1);
    sendToChildren(m);
}

// Enters this part's own handleMidi rather than going straight to the children, so the conditions
// and the note list see the message too.
void FilterGroup::feed(uint8_t status, uint8_t d1, uint8_t d2) {
    const uint8_t m[3] = {status, d1, d2};
    handleMidi(m);
}

bool FilterGroup::handleMidi(const uint8_t* message) {
    if (!message)
        return false;
    const Input in = classify(message);
    float gain = 1.0f;
    // Stored before any early return, so the value is current when a condition later switches to
    // this controller or Filtering is turned on.
    for (int k = 0; k < 3; ++k)
        if (in.kind == kInController && in.controller == kFedControllers[k])
            controllerValues_[k] = in.value;
    // Releases under the release triggers, whatever Filtering says.
    if (in.kind == kInNoteOff && (trigger_ == kOnNoteOff || trigger_ == kOnKeyUp)) {
        // No passed note belongs to this release, so there is nothing to trigger; the conditions
        // are still measured.
        if (passedIndex(in.note) < 0 && trigger_ == kOnKeyUp) {
            evaluateAll(in, &gain);
            return true;
        }
        // The pedal holds the note, so its release is queued. trackNotes feeds it in again when
        // the pedal comes up, and the note stays in the passed list until then.
        if (sustainDown_ && trigger_ == kOnNoteOff) {
            evaluateAll(in, &gain);
            deferred_.add(in.note);
            return true;
        }
    }
    // Taken before the conditions are measured, so the Condition A trigger below can tell a rise
    // to full level from a level that was already there.
    const float levelABefore = conditions_[0].level;
    if ((message[0] & 0xF0) == 0x30) {
        std::memcpy(lastPitch_, message, sizeof lastPitch_);
        pitchKnown_ = true;
    }
    if (!filtering_) {
        if (in.engineNote) {
            uint8_t e[32];
            std::memcpy(e, message, sizeof e);
            putInt(e + 4, getInt(e + 4) + transpose_);
            sendToChildren(e);
        } else if ((message[0] & 0xF0) == 0x30) {
            sendPitch(message);
        } else if (in.kind != kInKnob && in.kind != kInKeyswitch) {
            sendToChildren(message);
        }
        return true;
    }
    evaluateAll(in, &gain);
    // Controllers and pitch go to the children even when the conditions are closed; the conditions
    // hold back notes alone.
    if (in.kind == kInController || in.kind == kInOther) {
        if ((message[0] & 0xF0) == 0x30)
            sendPitch(message);
        else
            sendToChildren(message);
    }
    bool removed = false;
    // Runs before the gate below, so a released note leaves the passed list even if a condition
    // blocks the message.
    trackNotes(in, gain, &removed);

    const bool noteOff = in.kind == kInNoteOff;
    for (int i = 0; i < 3; ++i) {
        if (conditions_[i].active && conditions_[i].level <= 0.0f && !(i == 0 && trigger_ == kOnConditionA)) {
            // The note may have started while the conditions were open, so its release is still
            // sent; otherwise it would hang in the children.
            if (trigger_ == kOnNoteOn && noteOff) {
                const uint8_t off[3] = {0x80, uint8_t(in.note), uint8_t(in.velocity)};
                sendToChildren(off);
            }
            return true;
        }
    }
    switch (trigger_) {
    case kOnNoteOn:
        if (in.kind == kInNoteOn) {
            const int i = passedIndex(in.note);
            if (i >= 0)
                sendTrigger(in, passed_[i], true);
        } else if (noteOff) {
            const uint8_t off[3] = {0x80, uint8_t(in.note), uint8_t(in.velocity)};
            sendToChildren(off);
        }
        break;
    case kOnNoteOff:
    case kOnKeyUp:
        if (noteOff && removed && (trigger_ == kOnKeyUp || !sustainDown_)) {
            // trackNotes has already taken the note off the list and left this copy, which carries
            // the held time and the note-on velocity.
            PassedNote entry = lastRemoved_;
            // A release velocity of 0 falls back to the note-on velocity. That includes releases
            // held back by the pedal, which are fed in with velocity 0.
            if (velocitySource_ == 1 && in.velocity > 0)
                entry.velocity = uint8_t(in.velocity);
            sendTrigger(in, entry, false);
        }
        break;
    default:
        // Fires once on reaching full level: a step from 0.5 to 1.0 plays the passed notes, while
        // staying at 1.0 or stopping inside a fade does not.
        if (conditions_[0].level >= 1.0f && levelABefore < 1.0f)
            for (int i = 0; i < passedCount_; ++i)
                sendTrigger(Input{}, passed_[i], false);
        break;
    }
    return true;
}

void FilterGroup::trackNotes(const Input& in, float gain, bool* removed) {
    if (in.kind == kInNoteOn) {
        if (gain > 0.0f) {
            // A repeated note reuses its entry, so there is at most one per note number and 128
            // places are enough.
            int i = passedIndex(in.note);
            if (i < 0 && passedCount_ < 128)
                i = passedCount_++;
            if (i >= 0) {
                PassedNote& p = passed_[i];
                p.note = uint8_t(in.note);
                p.velocity = uint8_t(in.velocity);
                p.held = 0;
                p.gain = gain;
                // A zero first byte tells sendTrigger that the note came as plain MIDI and has no
                // engine data to carry over.
                std::memset(p.event, 0, sizeof p.event);
                if (in.engineNote)
                    std::memcpy(p.event, in.engineNote, sizeof p.event);
                lastPassedNote_ = in.note;
            }
        }
        // Blocked notes count here too: the timers, the last key and the held keys follow the
        // keyboard, not what passed the conditions.
        keyTimers_[in.note] = 0.0;
        lastKey_ = in.note;
        heldKeys_.add(in.note);
    } else if (in.kind == kInNoteOff) {
        const int i = passedIndex(in.note);
        if (i >= 0) {
            lastRemoved_ = passed_[i];
            // Closing the gap keeps the remaining notes in the order in which they were added.
            std::memmove(passed_ + i, passed_ + i + 1, sizeof(PassedNote) * size_t(passedCount_ - i - 1));
            --passedCount_;
            *removed = true;
            if (passedCount_ == 0)
                lastPassedNote_ = -1;
        }
        heldKeys_.remove(in.note);
    } else if (in.kind == kInController) {
        if (in.controller == 64) {
            const bool down = in.value > 63;
            const bool released = sustainDown_ && !down;
            // Must be set before the releases are fed below, or handleMidi would find the pedal
            // still down and queue them again.
            sustainDown_ = down;
            if (released && trigger_ == kOnNoteOff) {
                // Releases held back by the pedal, the last one first.
                HeldNotes deferred = deferred_;
                // The loop walks a copy, because each fed release runs through handleMidi, which
                // may use deferred_ itself.
                deferred_.clear();
                for (int i = deferred.count - 1; i >= 0; --i)
                    feed(0x90, uint8_t(deferred.notes[i]), 0);
            }
        } else if (in.controller == 120 || in.controller == 123) {
            passedCount_ = 0;
            lastPassedNote_ = -1;
            heldKeys_.clear();
            deferred_.clear();
        }
    }
}

void FilterGroup::sendTrigger(const Input& in, const PassedNote& entry, bool fresh) {
    // The level and velocity fall with the time the key was held; higher keys faster with
    // key tracking.
    const double t = fresh ? 0.0 : double(entry.held) / sampleRate_;
    // At full key tracking the decay time halves per octave above note 60: note 72 gives 0.5, note
    // 48 gives 2. Without key tracking k is 1 for every note.
    const double k = std::pow(1.0 - double(keytrack_) * 0.5, (double(entry.note) - 60.0) / 12.0);
    // The level falls to one fifth after one decay time. Velocity falls in a straight line
    // instead: 100 becomes 50 at half its decay time and 0 at the full time.
    const double levelFactor = std::exp(-std::log(5.0) * t / (k * double(levelDecay_)));
    const int velocity = int(std::max(0.0, 1.0 - t / (k * double(velocityDecay_))) * double(entry.velocity));
    // The message being handled comes first, then the copy stored at note-on. With neither, the
    // new note starts from this group's transposition and level alone.
    const uint8_t* source = in.engineNote ? in.engineNote : (entry.event[0] ? entry.event : nullptr);
    float level = conditionProduct() * float(levelFactor);
    uint8_t e[32] = {};
    e[0] = 0x10;
    e[1] = entry.note;
    e[2] = uint8_t(std::clamp(velocity, 0, 127));
    int32_t offset = transpose_;
    if (source) {
        offset += getInt(source + 4);
        std::memcpy(e + 8, source + 8, 4);
        std::memcpy(e + 20, source + 20, 4);
        const float incoming = getFloat(source + 12);
        // The incoming level scales the result; an infinite or NaN value counts as 1 so that it
        // cannot spoil the product.
        level *= std::isfinite(incoming) ? incoming : 1.0f;
    }
    putInt(e + 4, offset);
    putFloat(e + 12, level);
    e[16] = trigger_ == kOnNoteOn ? 0 : 1;
    if (level > 0.0f)
        sendToChildren(e);
}

// ---- audio

void FilterGroup::followPartSends() {
    // The patch's "Enable Part Sends" (0 while the patch is silenced) routes the four sends.
    const ZxPatchSettings* settings = settings_ ? settings_ : (patch_ ? &patch_->settings() : nullptr);
    if (!settings)
        return;
    // atomic_ref needs a non-const float, hence the cast; the value is only read here.
    const float partSends =
        std::atomic_ref<float>(const_cast<float&>(settings->partSends)).load(std::memory_order_relaxed);
    const bool on = partSends >= 0.5f;
    // Passed on only when the state differs, so the output stage is not set again in every block.
    if (on != (output_.sendsEnabled != 0))
        output_.setParameter(ZxSendAndOutput::kSendsEnabled, on ? 1.0f : 0.0f);
}

void FilterGroup::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    if (frames <= 0 || !status)
        return;
    takeParameters();
    followPartSends();
    if (filtering_) {
        const int32_t counter = settings_ ? settings_->knobCounter : (patch_ ? patch_->settings().knobCounter : 0);
        const int32_t keyswitch = settings_ ? settings_->currentKeyswitch : (patch_ ? patch_->currentKeyswitch() : -1);
        // Knob and keyswitch changes are found by comparing with the values of the last block,
        // then turned into internal events so that conditions change without any MIDI arriving.
        if (counter != knobCounter_) {
            knobCounter_ = counter;
            feed(kKnobEvent);
        }
        if (keyswitch != keyswitch_) {
            keyswitch_ = keyswitch;
            if (keyswitch >= 0)
                feed(kKeyswitchEvent);
        }
        if (speedWatch_)
            feed(kKeyswitchEvent); // re-measures the playing speed
    }
    if (pitchResend_) {
        pitchResend_ = false;
        if (pitchKnown_)
            sendPitch(lastPitch_);
    }
    for (int k = 0; k < 3; ++k)
        if (feedController_[k]) {
            // These go out even with Filtering off, and the children receive the controller value
            // as well, since handleMidi forwards controllers in both cases.
            feedController_[k] = false;
            feed(0xB0, uint8_t(kFedControllers[k]), uint8_t(controllerValues_[k]));
        }

    if (offset < 0 || offset + frames > bufferFrames_) {
        // The private buffers are too short here, so the children write straight to the caller's
        // outputs and the group's level, pan and sends are not applied.
        processChildren(inputs, outputs, frames, status, offset); // a block beyond the prepared size
    } else {
        float* buffers[kMaxChannels];
        for (int c = 0; c < kMaxChannels; ++c)
            buffers[c] = buffers_[c].data();
        // The children get their own status word that starts as silent. Whether they made sound is
        // read from it afterwards, without disturbing the flags of the caller.
        unsigned s = (*status & 0x20u) | orbPlugin::kStatusInputSilent | orbPlugin::kStatusOutputSilent;
        processChildren(inputs, buffers, frames, &s, offset);
        if (!(s & orbPlugin::kStatusOutputSilent)) {
            const int channels = ZxPatch::channelsOfStatus(s);
            float* main[kMaxChannels] = {};
            if (outputToPatch_ && outputs) {
                // The outputs may still hold old samples. The first part that sounds clears them
                // and drops the flag, so that later ones do not wipe out what was written.
                if (*status & orbPlugin::kStatusClearOutputs) {
                    *status &= ~orbPlugin::kStatusClearOutputs;
                    for (int c = 0; c < channels; ++c)
                        if (outputs[c])
                            std::memset(outputs[c] + offset, 0, size_t(frames) * sizeof(float));
                }
                for (int c = 0; c < channels; ++c)
                    main[c] = outputs[c];
                *status &= ~orbPlugin::kStatusOutputSilent;
                *status |= ZxPatch::layoutBits(channels);
            }
            output_.process(buffers, frames, offset, channels, outputToPatch_ ? main : nullptr);
            // Leaves the buffers at zero for the next block, the same state that prepare sets up.
            for (int c = 0; c < channels; ++c)
                std::memset(buffers[c] + offset, 0, size_t(frames) * sizeof(float));
        } else {
            output_.process(buffers, frames, offset, 0);
        }
    }

    // Held time is counted in frames and turned into seconds by sendTrigger. It advances after
    // rendering, so a note that arrived just before this block has its full length counted.
    for (int i = 0; i < passedCount_; ++i)
        passed_[i].held += frames;
    if (timerMask_)
        for (double& t : keyTimers_)
            t = std::min(t + double(frames) * inverseRate_, kKeyTimerLimit);
}

} // namespace Orb::Zx
