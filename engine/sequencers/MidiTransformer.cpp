/*
 * Takes the value of one chosen kind of event, runs it through a four-point curve with optional
 * random spread, and writes it back, sends it as a different event, or uses it to replace or
 * offset events of another kind. Values travel as 0..1: handleMidi puts the curve's result in
 * targetValue_, and currentValue_ is what goes out. Without smoothing the two are equal; with it,
 * process moves the second towards the first block by block and sends the steps in between where
 * the mode allows. The last values seen are kept in atomics for getData to read.
 */
#include "engine/sequencers/MidiTransformer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/ZxEvent.h"
#include "engine/sequencers/shared/MidiPartEvents.h"
#include "framework/kxParameterType.h"
#include "platform/Random.h"

namespace Orb::Zx {

namespace {
const kxParameterTypeString kEventType(
    "Note Pitch|Note Vel|Pitch Bend|Aftertouch|Mod Wheel|Expression|Sustain|Sostenuto|Soft Pedal");
// Must stay in the order of the names in kEventType. Codes from 200 up lie outside the controller
// numbers 0 to 127, so one integer can name either a controller or another kind of event.
constexpr int32_t kEventCodes[9] = {200, 201, 202, 203, 1, 7, 64, 66, 67};
const kxParameterTypeString kConvertType("Off|On|Replace|Offset");
const kxParameterTypePercent kPercentType("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeSquared kSmoothType("%.1f", "%", 0.0f, 100.0f);

// Rounds to the nearest step: 0.5 gives 63.5 + 0.5 = 64.
int toByte(float v) {
    return std::clamp(int(v * 127.0f + 0.5f), 0, 127);
}
} // namespace

const kxParameterInfo MidiTransformer::kParameters[kParameterCount] = {
    {.index = kInput, .id = "Input", .defaultValue = 0.13f, .name = "Input", .type = &kEventType,
     .description = "Type of event to transform"},
    {.index = kRandom, .id = "Random", .name = "Random", .type = &kPercentType,
     .description = "Random offset added to each event"},
    {.index = kSmooth, .id = "Smooth", .name = "Smooth", .type = &kSmoothType,
     .description = "Smoothing of output values"},
    {.index = kConvert, .id = "Convert", .name = "Convert", .type = &kConvertType,
     .description = "Output or modify a different event type"},
    {.index = kOutput, .id = "Output", .defaultValue = 0.5f, .name = "Output", .type = &kEventType,
     .description = "Output event type"},
    {.index = kX0, .id = "X0", .defaultValue = 0.0f, .name = "X0", .type = &kPercentType},
    {.index = kY0, .id = "Y0", .defaultValue = 0.0f, .name = "Y0", .type = &kPercentType},
    {.index = kX1, .id = "X1", .defaultValue = 0.3f, .name = "X1", .type = &kPercentType},
    {.index = kY1, .id = "Y1", .defaultValue = 0.3f, .name = "Y1", .type = &kPercentType},
    {.index = kX2, .id = "X2", .defaultValue = 0.7f, .name = "X2", .type = &kPercentType},
    {.index = kY2, .id = "Y2", .defaultValue = 0.7f, .name = "Y2", .type = &kPercentType},
    {.index = kX3, .id = "X3", .defaultValue = 1.0f, .name = "X3", .type = &kPercentType},
    {.index = kY3, .id = "Y3", .defaultValue = 1.0f, .name = "Y3", .type = &kPercentType},
};

kxDSP* createMidiTransformer(kxDSP_Parent* parent, kxStreamInfo* streamInfo) {
    return MidiTransformer::create(parent, streamInfo);
}

bool MidiTransformer::prepare(kxStreamInfo* info) {
    ZxMidiPart::prepare(info);
    applyAllParameters();
    return true;
}

void MidiTransformer::applyParameter(int index, float value) {
    switch (index) {
    case kInput:
    case kOutput: {
        // The clamp keeps the item inside the nine entries of kEventCodes.
        const int item = std::clamp(kEventType.toIndex(value), 0, 8);
        (index == kInput ? inputCode_ : outputCode_) = kEventCodes[item];
        break;
    }
    case kRandom:
        // Full setting means a spread of half the range either way.
        randomAmount_ = value * 0.5f;
        break;
    case kSmooth: {
        const double rate = streamInfo ? streamInfo->getSampleRate() : 44100.0;
        smoothing_ = value >= 0.01f;
        // The largest change per frame, shrinking with the square of the setting: at 0.1 and 44100
        // Hz it is 1 / 44101, so a full sweep takes about a second. The + 1 avoids a division by
        // zero at setting 0.
        smoothStep_ = float(1.0 / (double(value) * 100.0 * double(value) * rate + 1.0));
        break;
    }
    case kConvert:
        convertMode_ = std::clamp(kConvertType.toIndex(value), 0, 3);
        break;
    default:
        // Relies on X and Y alternating in the enum: kY1 is 3 past kX0, so it lands in point 1,
        // coordinate 1.
        if (index >= kX0 && index <= kY3)
            curve_[(index - kX0) / 2][(index - kX0) % 2] = value;
        break;
    }
}

// The two inner points choose the segment and the straight line between its ends gives the result.
// With the default points, 0.5 falls in the middle segment, t is 0.2 / 0.4 = 0.5, and the output
// is 0.5 before the random part. Input left of the first point, right of the last or not finite is
// flagged as dropped; the return value is then not meant for use.
float MidiTransformer::curveAt(float f, bool* dropped) const {
    int a = 2;
    if (f < curve_[1][0])
        a = 0;
    else if (f < curve_[2][0])
        a = 1;
    *dropped = (a == 0 && f < curve_[0][0]) || (a == 2 && f > curve_[3][0]) || !std::isfinite(f);
    const float xa = curve_[a][0], xb = curve_[a + 1][0];
    const float ya = curve_[a][1], yb = curve_[a + 1][1];
    // Points that coincide or have crossed over take the left point's height, which avoids
    // dividing by zero.
    const float t = xb > xa ? (f - xa) / (xb - xa) : 0.0f;
    float out = ya + (yb - ya) * t;
    // Scales the random number to -1..1, so 0 gives the full amount downwards and 32767 the full
    // amount upwards; the clamp after it brings the sum back into range.
    out += (float(platform::rand()) * 2.0f / 32767.0f - 1.0f) * randomAmount_;
    return std::clamp(out, 0.0f, 1.0f);
}

bool MidiTransformer::handleMidi(const uint8_t* message) {
    takeParameters();
    if (!message)
        return true;
    const uint8_t kind = message[0] & 0xF0;
    // Works on a copy because the message is const; events that are not rewritten are forwarded
    // from the original.
    uint8_t event[midievents::kMaxRecord] = {};
    const int size = midievents::recordSize(message[0]);
    std::memcpy(event, message, size_t(size));

    lastStatus_.store(kind, std::memory_order_relaxed);
    // For a note the transposition is added, so the reported number is the pitch it plays at.
    lastData1_.store(kind == kEventNote ? int32_t(message[1]) + midievents::transposition(event) : message[1],
                     std::memory_order_relaxed);
    lastData2_.store(message[2], std::memory_order_relaxed);

    float f = 0.0f;
    bool inputMatch = false, outputMatch = false;
    switch (kind) {
    case kEventNote:
        // Velocities 1 to 127 map to 0..1, with 64 at exactly 0.5. This is the velocity reading; a
        // pitch input replaces it further down.
        f = float(int(message[2]) - 1) / 126.0f;
        inputMatch = inputCode_ == kNotePitch || inputCode_ == kNoteVelocity;
        outputMatch = outputCode_ == kNotePitch || outputCode_ == kNoteVelocity;
        break;
    case kEventTuning: {
        const float bend = midievents::floatAt(event, 4);
        // A bend that is not a finite number goes on unchanged and leaves the remembered bend
        // alone.
        if (!std::isfinite(bend))
            return ZxMidiPart::handleMidi(message);
        // Kept so that sendNew can build a bend with the same remaining fields as the last one
        // received.
        lastBendBytes_[0] = message[1];
        lastBendBytes_[1] = message[2];
        std::memcpy(&lastBendWord_, event + 8, 4);
        f = (std::clamp(bend, -1.0f, 1.0f) + 1.0f) * 0.5f;
        lastBend_.store(f, std::memory_order_relaxed);
        inputMatch = inputCode_ == kPitchBend;
        outputMatch = outputCode_ == kPitchBend;
        break;
    }
    case 0xB0:
        f = float(message[2] & 0x7F) / 127.0f;
        inputMatch = inputCode_ == message[1];
        outputMatch = outputCode_ == message[1];
        break;
    case 0xD0:
        f = float(message[1] & 0x7F) / 127.0f;
        inputMatch = inputCode_ == kPressure;
        outputMatch = outputCode_ == kPressure;
        break;
    case 0xE0: {
        // The low seven bits come first: bytes 0 and 64 give 8192 - 8192 = 0, the centre.
        const int v = (message[1] & 0x7F) + 128 * (message[2] & 0x7F) - 8192;
        // The upper half is divided by 16128 so that a wheel sending only its high byte still
        // reaches the top: 127 * 128 - 8192 = 8064 gives exactly 1. The lower half needs no such
        // change, as -8192 gives 0.
        f = v > 8064 ? 1.0f : v > 0 ? 0.5f + float(v) / 16128.0f : 0.5f + float(v) / 16384.0f;
        inputMatch = inputCode_ == kPitchBend;
        outputMatch = outputCode_ == kPitchBend;
        break;
    }
    default:
        return ZxMidiPart::handleMidi(message);
    }

    float curveOut = f;
    if (inputMatch) {
        // The key and its transposition together make the pitch, so f is overwritten here for
        // notes.
        if (inputCode_ == kNotePitch)
            f = float(double(int(message[1]) + int64_t(midievents::transposition(event))) / 127.0);
        lastInput_.store(f, std::memory_order_relaxed);
        bool dropped = false;
        curveOut = curveAt(f, &dropped);
        // An event outside the curve's ends is swallowed: the children never get it and the target
        // stays as it was.
        if (dropped)
            return true;
        targetValue_ = curveOut;
        if (!smoothing_)
            currentValue_ = curveOut;
        // The new event takes the place of the original, which is not passed on.
        if (convertMode_ == kConvertOn) {
            sendNew(outputCode_, currentValue_);
            return true;
        }
    }
    // Off rewrites the input event itself; Replace and Offset rewrite events of the output kind
    // with the value last taken from the input. Anything else passes unchanged, including an input
    // event in those two modes when it is not also of the output kind.
    const bool write = (inputMatch && convertMode_ == kConvertOff) || (convertMode_ >= kReplace && outputMatch);
    if (!write) {
        ZxMidiPart::handleMidi(message);
        return true;
    }
    float e = currentValue_;
    // A current value of 0.5 leaves the base alone and the ends shift it by a full range: 0.75 on
    // a base of 0.2 gives 1.5 + 0.2 - 1 = 0.7.
    if (convertMode_ == kOffset) {
        float base = inputMatch ? curveOut : f;
        // Needed because f holds the velocity for a note unless pitch is the input.
        if (outputCode_ == kNotePitch)
            base = float(double(int(message[1]) + int64_t(midievents::transposition(event))) / 127.0);
        e = std::clamp(2.0f * currentValue_ + base - 1.0f, 0.0f, 1.0f);
    }
    lastOutput_.store(e, std::memory_order_relaxed);
    writeValue(event, convertMode_ == kConvertOff ? inputCode_ : outputCode_, e);
    ZxMidiPart::handleMidi(event);
    return true;
}

void MidiTransformer::writeValue(uint8_t* event, int32_t code, float e) {
    const uint8_t kind = event[0] & 0xF0;
    if (code == kNotePitch && kind == kEventNote) {
        // Only the transposition changes, so the key byte still matches the note-off, which passes
        // through unaltered. Key 60 with a target of 72 gets a transposition of 12.
        midievents::setTransposition(event, toByte(e) - int(event[1]));
    } else if (code == kPitchBend && kind == kEventTuning) {
        midievents::setFloatAt(event, 4, 2.0f * e - 1.0f);
    } else if (code == kPitchBend && kind == 0xE0) {
        // 14 bits, low seven first: 0.5 gives 8192, written as bytes 0 and 64, which is the centre
        // again.
        const int v = std::clamp(int(e * 16383.0f + 0.5f), 0, 16383);
        event[1] = uint8_t(v & 0x7F);
        event[2] = uint8_t(v >> 7);
    } else if (kind == 0xD0) {
        event[1] = uint8_t(toByte(e));
    } else if (kind == kEventNote) {
        event[2] = uint8_t(std::max(1, toByte(e))); // velocity 0 would end the note
    } else {
        event[2] = uint8_t(toByte(e));
    }
}

// Builds a whole event from a code and a 0..1 value. A single value cannot describe a note, so the
// other half is fixed: velocity 80 for a pitch, key 60 for a velocity. The velocity formula undoes
// the one in handleMidi, giving 1 at 0, 64 at 0.5 and 127 at 1.
void MidiTransformer::sendNew(int32_t code, float v) {
    lastOutput_.store(v, std::memory_order_relaxed);
    if (code == kNotePitch || code == kNoteVelocity) {
        uint8_t e[sizeof(ZxNoteEvent)];
        midievents::buildNoteOn(e, code == kNotePitch ? toByte(v) : 60,
                                code == kNotePitch ? 80 : std::clamp(int(v * 126.0f + 1.5f), 1, 127), 1);
        ZxMidiPart::handleMidi(e);
    } else if (code == kPitchBend) {
        uint8_t e[sizeof(ZxTuningEvent)] = {kEventTuning, lastBendBytes_[0], lastBendBytes_[1], 0};
        midievents::setFloatAt(e, 4, 2.0f * v - 1.0f);
        std::memcpy(e + 8, &lastBendWord_, 4);
        ZxMidiPart::handleMidi(e);
    } else if (code == kPressure) {
        const uint8_t e[3] = {0xD0, uint8_t(toByte(v)), 0};
        ZxMidiPart::handleMidi(e);
    } else {
        const uint8_t e[3] = {0xB0, uint8_t(code & 0x7F), uint8_t(toByte(v))};
        ZxMidiPart::handleMidi(e);
    }
}

void MidiTransformer::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    // The children render first, so a smoothed value sent below reaches them after this block.
    processChildren(inputs, outputs, frames, status, offset);
    if (!smoothing_ || currentValue_ == targetValue_ || frames <= 0)
        return;
    const float step = float(frames) * smoothStep_;
    // Lands exactly on the target instead of stepping past it, which is what lets the equality
    // test above end the glide.
    if (std::fabs(targetValue_ - currentValue_) <= step)
        currentValue_ = targetValue_;
    else
        currentValue_ += targetValue_ > currentValue_ ? step : -step;
    // Off repeats the input's kind and On the output's. In Replace and Offset nothing is sent; the
    // gliding value waits for the next event of the output kind.
    const int32_t code = convertMode_ == kConvertOff ? inputCode_ : convertMode_ == kConvertOn ? outputCode_ : -1;
    // Notes are left out because every step of the glide would start another note.
    if (code >= 0 && code != kNotePitch && code != kNoteVelocity)
        sendNew(code, currentValue_);
}

// Both answers sit in members and hold until the next query of the same code. The text is put
// together here, so handling an event costs only a few stores.
const void* MidiTransformer::getData(uint32_t code, int* size) {
    if (code == kCodeValues) {
        valuesAnswer_[0] = lastInput_.load(std::memory_order_relaxed);
        valuesAnswer_[1] = lastOutput_.load(std::memory_order_relaxed);
        *size = int(sizeof valuesAnswer_);
        return valuesAnswer_;
    }
    if (code == kCodeText) {
        const int status = lastStatus_.load(std::memory_order_relaxed);
        const int d1 = lastData1_.load(std::memory_order_relaxed), d2 = lastData2_.load(std::memory_order_relaxed);
        const size_t n = sizeof eventText_;
        // Velocity 0 is kept out of this case so that a 0x90 message carrying it is reported as a
        // note-off.
        if ((status == kEventNote || status == 0x90) && d2 > 0)
            std::snprintf(eventText_, n, "Note %d, vel = %d", d1, d2);
        else if (status == 0x80 || status == 0x90)
            std::snprintf(eventText_, n, "Note Off %d", d1);
        else if (status == 0xB0)
            std::snprintf(eventText_, n, "Controller %d = %d", d1, d2);
        else if (status == 0xD0)
            std::snprintf(eventText_, n, "Aftertouch = %d", d1);
        else if (status == 0xE0)
            std::snprintf(eventText_, n, "Pitch Bend = %d", d1 + 128 * d2 - 8192);
        else if (status == kEventTuning)
            std::snprintf(eventText_, n, "Pitch Bend = %d",
                          int(lastBend_.load(std::memory_order_relaxed) * 16383.0f - 8191.5f));
        else
            eventText_[0] = 0;
        *size = int(std::strlen(eventText_)) + 1;
        return eventText_;
    }
    return ZxMidiPart::getData(code, size);
}

} // namespace Orb::Zx
