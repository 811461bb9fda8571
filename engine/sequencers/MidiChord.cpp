/*
 * Turns one note-on into a note for each enabled slot, shifted in pitch, detune and velocity, and
 * sends these to the children. Parameters are unpacked into slots_, which handleMidi reads for
 * each note-on. Every note sent is entered in started_ under the incoming key, so the key's
 * release works from that list and not from the slots, which may have changed meanwhile. A host
 * stop or switching the part off ends what the list still holds.
 */
#include "engine/sequencers/MidiChord.h"

#include <algorithm>

#include "engine/sequencers/shared/MidiPartEvents.h"
#include "engine/sequencers/shared/SequencerClock.h"
#include "framework/kxParameterType.h"

namespace Orb::Zx {

namespace {
const kxParameterTypeOnOff kOnType;
const kxParameterTypeInt kSemiType("%+d", nullptr, -24, 48);
const kxParameterTypeFloat kCentType("%+.0f", nullptr, -100.0f, 100.0f);
const kxParameterTypeInt kVelType("%+d", nullptr, -64, 128);

// Slots count from 1 here but indices from 0, so slot 2 owns indices 4 to 7. The order inside a
// slot must match the Field enum, because applyParameter splits the index the same way.
#define LUMORA_CHORD_SLOT(n, on, semi)                                                                        \
    {.index = 4 * (n - 1), .id = "On" #n, .defaultValue = on, .name = "Note " #n, .type = &kOnType},             \
        {.index = 4 * (n - 1) + 1, .id = "Semi" #n, .defaultValue = semi, .name = "Note " #n " Semi",           \
         .type = &kSemiType},                                                                                  \
        {.index = 4 * (n - 1) + 2, .id = "Cent" #n, .defaultValue = 0.5f, .name = "Note " #n " Cents",          \
         .type = &kCentType},                                                                                  \
        {.index = 4 * (n - 1) + 3, .id = "Vel" #n, .defaultValue = 0.5f, .name = "Note " #n " Vel", .type = &kVelType}
} // namespace

const kxParameterInfo MidiChord::kParameters[kParameterCount] = {
    LUMORA_CHORD_SLOT(1, 1.0f, 0.5f), LUMORA_CHORD_SLOT(2, 1.0f, 0.56f), LUMORA_CHORD_SLOT(3, 1.0f, 0.65f),
    LUMORA_CHORD_SLOT(4, 0.0f, 0.5f), LUMORA_CHORD_SLOT(5, 0.0f, 0.5f),  LUMORA_CHORD_SLOT(6, 0.0f, 0.5f),
};
#undef LUMORA_CHORD_SLOT

kxDSP* createMidiChord(kxDSP_Parent* parent, kxStreamInfo* streamInfo) {
    return MidiChord::create(parent, streamInfo);
}

bool MidiChord::prepare(kxStreamInfo* info) {
    ZxMidiPart::prepare(info);
    applyAllParameters();
    started_.clear();
    return true;
}

// Index 9, for example, is field 1 (semitones) of slot 2, counted from 0.
void MidiChord::applyParameter(int index, float value) {
    Slot& s = slots_[index / 4];
    switch (index % 4) {
    case kOn:
        s.on = value >= 0.5f;
        break;
    case kSemi:
        s.semitones = kSemiType.toIndex(value);
        break;
    case kCent:
        // Centres the range: 0.5 means no detune, 0.75 gives +0.5.
        s.detune = value * 2.0f - 1.0f;
        break;
    case kVel:
        s.velocityOffset = kVelType.toIndex(value);
        break;
    }
}

bool MidiChord::handleMidi(const uint8_t* message) {
    takeParameters();
    if (!message)
        return true;
    const uint8_t type = message[0] & 0xF0;
    // A note-on with velocity 0 is a note-off in MIDI and must not start a chord.
    if (type == 0x80 || (type == 0x90 && message[2] == 0)) {
        started_.keyUp(*this, message);
        return true;
    }
    if (type == 0xB0 && (message[1] == 120 || message[1] == 123))
        started_.clear(); // the controller itself ends the children's notes
    if (midievents::passUnlessNoteOn(*this, message))
        return true;
    uint8_t e[sizeof(ZxNoteEvent)];
    const int key = message[1] & 0x7F;
    const int32_t transpose = midievents::transposition(message);
    const float detune = midievents::floatAt(message, midievents::kDetuneAt);
    for (const Slot& s : slots_) {
        if (!s.on)
            continue;
        // Each slot starts from a fresh copy, so offsets do not add up from slot to slot. The
        // message must hold a whole ZxNoteEvent here, not just three bytes.
        std::memcpy(e, message, sizeof e);
        const int note = key + s.semitones;
        // Key 120 with +12 would be 132, so the byte stays 120 and 12 is added to the
        // transposition.
        if (note >= 0 && note <= 127) {
            e[1] = uint8_t(note);
        } else { // beyond the note bytes: the slot's interval rides on the transposition
            midievents::setTransposition(e, int32_t(int64_t(transpose) + s.semitones));
        }
        midievents::setFloatAt(e, midievents::kDetuneAt, detune + s.detune);
        // The floor is 1 because velocity 0 would read as a release: 20 - 64 ends up as 1.
        e[2] = uint8_t(std::clamp(int(message[2]) + s.velocityOffset, 1, 127));
        ZxMidiPart::handleMidi(e);
        // Records the note byte actually sent, which the matching note-off has to carry.
        started_.started(*this, key, e[1]);
    }
    return true;
}

void MidiChord::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    // Ends the chords before rendering, so the children get the note-offs ahead of this block.
    if (StartedNotes::switchedOff(*this))
        started_.endAll(*this);
    processChildren(inputs, outputs, frames, status, offset);
}

void MidiChord::hostInfoChanged(unsigned mask, double value) {
    if (mask & SequencerClock::kHostStopped)
        started_.endAll(*this);
    ZxMidiPart::hostInfoChanged(mask, value);
}

} // namespace Orb::Zx
