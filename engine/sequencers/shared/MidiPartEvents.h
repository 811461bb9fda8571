#pragma once
// Small readers and writers of the engine event records that the MIDI transformers, the
// articulation controls and the resonance parts change on their way to their children: the
// 32-bit transposition at byte 4, the fine detune at byte 8, the gain at byte 12 and the flag byte
// at byte 16 of a note-on 0x10. Byte buffers are read and written with memcpy (any alignment).
#include <cstdint>
#include <cstring>

#include "engine/core/ZxEvent.h"
#include "engine/core/ZxMidiPart.h"

namespace Orb::Zx::midievents {

inline constexpr int kMaxRecord = 52;
inline constexpr int kTranspositionAt = 4, kDetuneAt = 8, kGainAt = 12, kFlagAt = 16;

// Bytes a record of this status carries (a plain MIDI message: 3).
inline int recordSize(uint8_t status) {
    switch (status & 0xF0) {
    case kEventExtendedNote:
        return 52;
    case kEventNote:
        return 32;
    case kEventTuning:
        return 12;
    default:
        return 3;
    }
}

inline float floatAt(const uint8_t* e, int at) {
    float f;
    std::memcpy(&f, e + at, 4);
    return f;
}
inline void setFloatAt(uint8_t* e, int at, float f) { std::memcpy(e + at, &f, 4); }
inline int32_t intAt(const uint8_t* e, int at) {
    int32_t v;
    std::memcpy(&v, e + at, 4);
    return v;
}
inline void setIntAt(uint8_t* e, int at, int32_t v) { std::memcpy(e + at, &v, 4); }
inline int32_t transposition(const uint8_t* e) { return intAt(e, kTranspositionAt); }
inline void setTransposition(uint8_t* e, int32_t v) { setIntAt(e, kTranspositionAt, v); }

// A note-on 0x10 with the given transposition, detune and gain, and the flag byte.
inline void buildNoteOn(uint8_t* e, int note, int velocity, uint8_t flag, int32_t transpose = 0,
                        float detune = 0.0f, float gain = 1.0f) {
    std::memset(e, 0, sizeof(ZxNoteEvent));
    e[0] = kEventNote;
    e[1] = uint8_t(note);
    e[2] = uint8_t(velocity);
    setTransposition(e, transpose);
    setFloatAt(e, kDetuneAt, detune);
    setFloatAt(e, kGainAt, gain);
    e[kFlagAt] = flag;
}

// The pitch a note-on asks for (note + transposition), or -1 when it lies outside 0..127.
inline int pitchOf(const uint8_t* e) {
    const int64_t p = int64_t(e[1]) + transposition(e);
    return p >= 0 && p <= 127 ? int(p) : -1;
}

// Parts that change only note-ons: every other message goes on to the children unchanged. True
// when the message was handled so (or is null), false for a note-on 0x10 the caller handles.
inline bool passUnlessNoteOn(ZxMidiPart& part, const uint8_t* message) {
    if (!message)
        return true;
    if (message[0] == kEventNote)
        return false;
    part.ZxMidiPart::handleMidi(message);
    return true;
}

} // namespace Orb::Zx::midievents
