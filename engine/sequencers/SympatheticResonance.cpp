/*
 * Matches each struck key against the keys already held and sends the children one note for each
 * pair that resonates. The tables choose the pairs and the pitch, levels_ supplies the gain, and
 * started_ files every note sent under the held key that carries it. That record drives all the
 * endings: key release, host stop and switching off. The tables, kLevelIndex and the levels_ index
 * must agree on the interval, with the sign reversed between d and the level index.
 */
#include "engine/sequencers/SympatheticResonance.h"

#include "engine/sequencers/shared/MidiPartEvents.h"
#include "engine/sequencers/shared/SequencerClock.h"
#include "framework/kxParameterType.h"

namespace Orb::Zx {

namespace {
const kxParameterTypedB kLevelType("%.1f", "dB", -60.0f, 0.0f);
// Level index (struck - held + 24) of each parameter; the Dummy record has none.
constexpr int kLevelIndex[SympatheticResonance::kParameterCount] = {0, 5, 12, 17, 19, -1, 29, 31, 36, 43};

struct Pair {
    int8_t d;         // held - struck
    int8_t transpose; // of the resonance note
};
// Each transpose lands on a pitch that both strings share. For {7, 12}, struck 60 and held 67 give
// 79: the third harmonic of 60 and the second of 67. For {-12, 12}, struck 72 and held 60 give 72,
// the second harmonic of the held key.
constexpr Pair kLow[] = {{24, 0}, {19, 0}, {12, 0}, {7, 12}, {5, 19}};
constexpr Pair kMiddle[] = {{24, 0}, {19, 0}, {12, 0}, {7, 12}, {5, 19}, {-5, 24}, {-7, 19}, {-12, 12}, {-19, 19}};
constexpr Pair kUpperMiddle[] = {{24, 0}, {19, 0}, {12, 0}, {7, 12}, {5, 19}, {-12, 12}};
constexpr Pair kHigh[] = {{12, 0}, {7, 12}, {5, 19}, {-12, 12}};
constexpr Pair kTop[] = {{12, 0}, {-12, 12}};

// Leaves *transpose untouched when no pair matches.
template <size_t N> bool find(const Pair (&pairs)[N], int d, int32_t* transpose) {
    for (const Pair& p : pairs)
        if (p.d == d) {
            *transpose = p.transpose;
            return true;
        }
    return false;
}
} // namespace

const kxParameterInfo SympatheticResonance::kParameters[kParameterCount] = {
    {.index = kMinus24, .id = "Minus24", .defaultValue = 0.7f, .name = "-24", .type = &kLevelType},
    {.index = kMinus19, .id = "Minus19", .defaultValue = 0.82f, .name = "-19", .type = &kLevelType},
    {.index = kMinus12, .id = "Minus12", .defaultValue = 1.0f, .name = "-12", .type = &kLevelType},
    {.index = kMinus7, .id = "Minus7", .defaultValue = 0.57f, .name = "-7", .type = &kLevelType},
    {.index = kMinus5, .id = "Minus5", .defaultValue = 0.41f, .name = "-5", .type = &kLevelType},
    {.index = kDummy, .id = "Dummy", .defaultValue = 0.0f, .name = "Dummy", .type = &kLevelType},
    {.index = kPlus5, .id = "Plus5", .defaultValue = 0.41f, .name = "+5", .type = &kLevelType},
    {.index = kPlus7, .id = "Plus7", .defaultValue = 0.57f, .name = "+7", .type = &kLevelType},
    {.index = kPlus12, .id = "Plus12", .defaultValue = 1.0f, .name = "+12", .type = &kLevelType},
    {.index = kPlus19, .id = "Plus19", .defaultValue = 0.82f, .name = "+19", .type = &kLevelType},
};

kxDSP* createSympatheticResonance(kxDSP_Parent* parent, kxStreamInfo* streamInfo) {
    return SympatheticResonance::create(parent, streamInfo);
}

bool SympatheticResonance::resonance(int held, int d, int32_t* transpose) {
    if (held < 0)
        return false;
    // The held key picks the table. Up to 20 it answers only keys struck below it; from 21 the
    // choice narrows with pitch, from nine intervals to six, four and two, and above 90 nothing
    // resonates.
    if (held <= 20)
        return find(kLow, d, transpose);
    if (held <= 69)
        return find(kMiddle, d, transpose);
    if (held <= 74)
        return find(kUpperMiddle, d, transpose);
    if (held <= 81)
        return find(kHigh, d, transpose);
    if (held <= 90)
        return find(kTop, d, transpose);
    return false;
}

bool SympatheticResonance::prepare(kxStreamInfo* info) {
    ZxMidiPart::prepare(info);
    applyAllParameters();
    heldNotes_.clear();
    // Drops the records without sending note-offs, as clear() is given no part to send through.
    started_.clear();
    return true;
}

void SympatheticResonance::applyParameter(int index, float value) {
    // The test keeps Dummy's -1 from writing ahead of the array. Squaring makes the gain: the 0.7
    // default of Minus24 becomes 0.49, about -6 dB.
    if (kLevelIndex[index] >= 0)
        levels_[kLevelIndex[index]] = value * value;
}

bool SympatheticResonance::handleMidi(const uint8_t* message) {
    takeParameters();
    if (!message)
        return true;
    const uint8_t type = message[0] & 0xF0;
    const bool noteOn = message[0] == kEventNote || message[0] == kEventExtendedNote || type == 0x90;
    // A note-on with velocity 0 falls through to the release branch below.
    if (noteOn && message[2] > 0) {
        const int g = message[1] & 0x7F;
        uint8_t e[sizeof(ZxNoteEvent)];
        for (int i = 0; i < heldNotes_.count; ++i) {
            const int c = heldNotes_.notes[i];
            int32_t transpose = 0;
            // The interval is held minus struck, while levels_ runs the other way: struck 60 under
            // held 72 has d = 12 and reads index 60 - 72 + 24 = 12, the slot of Minus12.
            if (!resonance(c, c - g, &transpose))
                continue;
            // The resonance note carries its own note byte, so that its note-off can name it.
            const int note = c + transpose;
            if (note <= 127)
                midievents::buildNoteOn(e, note, message[2], 0, 0, 0.0f, levels_[g - c + 24]);
            else
                midievents::buildNoteOn(e, c, message[2], 0, transpose, 0.0f, levels_[g - c + 24]);
            ZxMidiPart::handleMidi(e);
            // Filed under the held key c, with the note byte actually sent: releasing the struck
            // key leaves this note ringing, releasing c ends it.
            started_.started(*this, c, e[1]);
        }
        // Added after the loop, so a new key meets only those struck before it.
        heldNotes_.add(g);
        return true;
    }
    if (noteOn || type == 0x80) {
        const int key = message[1] & 0x7F;
        // A struck key's own note never reaches the children (the instrument beside this part
        // plays it), so its note-off ends only the resonances it holds up; a key that went down
        // while the part was switched off passes its note-off as it came.
        const bool struckHere = heldNotes_.contains(key);
        heldNotes_.remove(key);
        if (struckHere)
            started_.release(*this, key, message[0], message[2]);
        else
            started_.keyUp(*this, message);
        return true;
    }
    if (type == 0xB0 && (message[1] == 120 || message[1] == 123)) {
        // With the list empty, a later note-off for a key still down takes the keyUp() path.
        heldNotes_.clear();
        started_.clear(); // the controller itself ends the children's notes
    }
    ZxMidiPart::handleMidi(message);
    return true;
}

void SympatheticResonance::process(const float** inputs, float** outputs, int frames, unsigned* status,
                                   int offset) {
    // Ended before the children render, so the note-offs reach them ahead of this block.
    // heldNotes_ stays, so keys still down can resonate again later.
    if (StartedNotes::switchedOff(*this))
        started_.endAll(*this);
    processChildren(inputs, outputs, frames, status, offset);
}

void SympatheticResonance::hostInfoChanged(unsigned mask, double value) {
    if (mask & SequencerClock::kHostStopped)
        started_.endAll(*this);
    ZxMidiPart::hostInfoChanged(mask, value);
}

} // namespace Orb::Zx
