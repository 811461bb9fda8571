/*
 * Converts controller movement into note messages for the children. Control changes enter through
 * handleMidi, which compares a watched controller with its stored value and, when the halfway
 * point is crossed, releases the note of one direction and starts the note of the other before
 * forwarding the original message. The block callback deals with what has no MIDI message behind
 * it: changed settings and the trigger parameter. It also advances the sample counter from which
 * handleMidi derives the note velocity.
 */
#include "engine/sequencers/ControllerToNote.h"

#include <algorithm>
#include <cstdlib>

#include "engine/sequencers/shared/MidiPartEvents.h"
#include "framework/kxParameterType.h"

namespace Orb::Zx {

namespace {
// A setting of -1 lies below the MIDI note range, so sendNoteOff and sendNoteOn drop it and that
// direction plays nothing.
const kxParameterTypeNote kNoteOrNone(-1, 128);
const kxParameterTypeInt kControllerType("%d", nullptr, 1, 118);
const kxParameterTypeOnOff kTriggerType;
// The order must match the Down/Up pairs in the parameter enum, because handleMidi finds a pair as
// kSusDown + 2 * k: controller 66 gives k = 1 and so kSostDown and kSostUp.
constexpr int kPedals[3] = {64, 66, 67};
} // namespace

const kxParameterInfo ControllerToNote::kParameters[kParameterCount] = {
    {.index = kSusDown, .id = "SusDown", .defaultValue = 0.28125f, .name = "Sus Down", .type = &kNoteOrNone},
    {.index = kSusUp, .id = "SusUp", .defaultValue = 0.0f, .name = "Sus Up", .type = &kNoteOrNone},
    {.index = kSostDown, .id = "SostDown", .defaultValue = 0.296875f, .name = "Sost Down", .type = &kNoteOrNone},
    {.index = kSostUp, .id = "SostUp", .defaultValue = 0.0f, .name = "Sost Up", .type = &kNoteOrNone},
    {.index = kSoftDown, .id = "SoftDown", .defaultValue = 0.3125f, .name = "Soft Down", .type = &kNoteOrNone},
    {.index = kSoftUp, .id = "SoftUp", .defaultValue = 0.0f, .name = "Soft Up", .type = &kNoteOrNone},
    {.index = kUserCC, .id = "UserCC", .defaultValue = 0.0f, .name = "User CC", .type = &kControllerType},
    {.index = kUserDown, .id = "UserDown", .defaultValue = 0.476562f, .name = "User On", .type = &kNoteOrNone},
    {.index = kUserUp, .id = "UserUp", .defaultValue = 0.0f, .name = "User Off", .type = &kNoteOrNone},
    {.index = kUserTrigger, .id = "UserTrigger", .section = int32_t(0x6275746E) /* 'butn' */, .defaultValue = 0.0f,
     .name = "User Trigger", .type = &kTriggerType, .description = "Trigger the user-defined note(s)"},
};

kxDSP* createControllerToNote(kxDSP_Parent* parent, kxStreamInfo* streamInfo) {
    return ControllerToNote::create(parent, streamInfo);
}

bool ControllerToNote::prepare(kxStreamInfo* info) {
    ZxMidiPart::prepare(info);
    applyAllParameters();
    allNotesOff();
    std::fill(std::begin(lastValue_), std::end(lastValue_), 0);
    std::fill(std::begin(lastChange_), std::end(lastChange_), 0u);
    sampleCount_ = 0;
    lastTrigger_ = 0;
    settingsChanged_ = false;
    return true;
}

void ControllerToNote::applyParameter(int index, float value) {
    settings_[index] = kParameters[index].type->toIndex(value);
    // The trigger is left out because process answers this flag with All Notes Off, which would
    // cut sounding pedal notes whenever the trigger moves.
    if (index != kUserTrigger)
        settingsChanged_ = true;
}

void ControllerToNote::sendNoteOff(int32_t note) {
    if (note < 0 || note > 127)
        return;
    const uint8_t off[3] = {0x90, uint8_t(note), 0};
    ZxMidiPart::handleMidi(off);
}

void ControllerToNote::sendNoteOn(int32_t note, int velocity, uint8_t flag) {
    if (note < 0 || note > 127)
        return;
    uint8_t e[sizeof(ZxNoteEvent)];
    midievents::buildNoteOn(e, note, velocity, flag);
    ZxMidiPart::handleMidi(e);
}

void ControllerToNote::allNotesOff() {
    const uint8_t m[3] = {0xB0, 123, 0};
    ZxMidiPart::handleMidi(m);
}

bool ControllerToNote::handleMidi(const uint8_t* message) {
    takeParameters();
    if (!message)
        return true;
    if ((message[0] & 0xF0) == 0xB0) {
        const int number = message[1];
        int k = 0;
        while (k < 3 && kPedals[k] != number)
            ++k;
        // Slot 3 of the history arrays belongs to the user controller. If User CC names one of the
        // pedals, the pedal's own slot and notes win.
        if (k < 3 || number == settings_[kUserCC]) {
            const int32_t down = settings_[k < 3 ? kSusDown + 2 * k : kUserDown];
            const int32_t up = settings_[k < 3 ? kSusUp + 2 * k : kUserUp];
            const int32_t value = message[2] & 0x7F;
            // Unsigned subtraction stays right when the counter wraps. The counter moves only in
            // process, so a second message before the next block gets dt = 0 and keeps velocity
            // 64.
            const uint32_t dt = sampleCount_ - lastChange_[k];
            lastChange_[k] = sampleCount_;
            if ((value & 0x40) != (lastValue_[k] & 0x40)) {
                int velocity = 64;
                // Starting from 0 or 127, as an on/off switch does, there is no speed to measure.
                // Otherwise a difference of 20 over 4410 samples at 44100 Hz gives 20 * 0.1 * 10 =
                // 20.
                if (lastValue_[k] != 0 && lastValue_[k] != 127 && dt > 0) {
                    const double speed = double(std::abs(lastValue_[k] - value)) * 0.1 *
                                         (streamInfo ? streamInfo->getSampleRate() : 44100.0) / double(dt);
                    velocity = int(std::clamp(speed, 1.0, 127.0));
                }
                const bool pressed = value & 0x40;
                sendNoteOff(pressed ? up : down);
                sendNoteOn(pressed ? down : up, velocity, pressed ? 0 : 1);
                lastValue_[k] = value;
            }
        }
    }
    ZxMidiPart::handleMidi(message);
    return true;
}

void ControllerToNote::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    // A sounding note may have been started under the old note number, and its release would go to
    // the new one, so everything is ended first.
    if (settingsChanged_) {
        settingsChanged_ = false;
        allNotesOff();
    }
    if (settings_[kUserTrigger] != lastTrigger_) {
        lastTrigger_ = settings_[kUserTrigger];
        if (lastTrigger_) {
            sendNoteOn(settings_[kUserDown], 64, 0);
        } else {
            sendNoteOff(settings_[kUserDown]);
            sendNoteOn(settings_[kUserUp], 64, 1);
        }
    }
    sampleCount_ += uint32_t(std::max(frames, 0));
    processChildren(inputs, outputs, frames, status, offset);
}

} // namespace Orb::Zx
