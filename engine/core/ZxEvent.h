#pragma once
// Engine events: the records a patch sends its parts instead of raw note-ons and pitch bend.
// They travel as bytes through handleMidi(const uint8_t*); the first byte is the event type.
// These layouts are shared by the patch, the MIDI parts, the synth bases and the tube engine.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Orb::Zx {

inline constexpr uint8_t kEventNote = 0x10;   // note-on, 32 bytes
inline constexpr uint8_t kEventTuning = 0x30; // bend ranges, wheel, tuning offset, 12 bytes
inline constexpr uint8_t kEventExtendedNote = 0x60; // sequencer note-on with sound settings, 52 bytes

// True for a note-on as a module hears it: a MIDI note-on with a velocity, or a note event of the
// patch (0x10) or of a sequencer (0x60), which carry the key and velocity at the same places.
inline bool isNoteOnMessage(const uint8_t* m) {
    const uint8_t type = m[0] == kEventNote || m[0] == kEventExtendedNote ? m[0] : uint8_t(m[0] & 0xF0);
    return (type == 0x90 || type == kEventNote || type == kEventExtendedNote) && m[2] > 0;
}

// Note event 0x10, built by the patch for every note-on it delivers.
struct ZxNoteEvent {
    uint8_t type = kEventNote;
    uint8_t note = 0;
    uint8_t velocity = 0;
    uint8_t pad = 0;
    int32_t transpose = 0; // total transpose in semitones
    float reserved = 0.0f;
    float gain = 1.0f; // velocity range gain x key range gain
    uint8_t zero[16] = {};
};
static_assert(sizeof(ZxNoteEvent) == 32);

// Extended note event 0x60: the note-on a sequencer sends its instruments. The first 32 bytes
// are laid out as the note event 0x10; the sound settings behind them are per-note offsets that
// an instrument applies on top of its own (pan 0.5, level 1 and decay 1 leave the sound as it
// is). Instruments take it as a note-on; one that reads only 32 bytes of it hears a plain note.
struct ZxExtendedNoteEvent {
    uint8_t type = kEventExtendedNote;
    uint8_t note = 0;
    uint8_t velocity = 0;
    uint8_t marker = 1;       // always 1
    int32_t transpose = 0;    // semitones added to the note (a slice offset for slice players)
    float pitchOffset = 0.0f; // fine pitch in semitones
    float gain = 1.0f;        // the sender's step gain
    uint8_t flag = 0;         // set: the note first releases the voices other flagged notes began
    uint8_t pad[3] = {};
    int32_t slice = 0;        // explicit slice index + 1; 0: the slice follows from the note
    uint8_t reserved[8] = {}; // two 32-bit fields instruments do not read
    float pan = 0.5f;         // 0 .. 1, 0.5 centre
    float cutoff = 1.0f;      // filter level, 1 neutral
    float decay = 1.0f;       // decay scale, 1 neutral
    float beats = 0.0f;       // negative: the note began that many beats ago; positive: a length
    float extra = 0.0f;       // the slice sequencer's own value
};
static_assert(sizeof(ZxExtendedNoteEvent) == 52);
static_assert(offsetof(ZxExtendedNoteEvent, slice) == 20 && offsetof(ZxExtendedNoteEvent, pan) == 32 &&
              offsetof(ZxExtendedNoteEvent, beats) == 44 && offsetof(ZxExtendedNoteEvent, extra) == 48);

// Copies the record behind `bytes` into out when it is an extended note, so an unaligned record
// is read safely; false when its type is not 0x60 (out untouched). The caller passes a whole
// record: an event's type fixes its length. [any thread]
inline bool readExtendedNote(const uint8_t* bytes, ZxExtendedNoteEvent* out) {
    if (!bytes || (bytes[0] & 0xF0) != kEventExtendedNote)
        return false;
    std::memcpy(out, bytes, sizeof(ZxExtendedNoteEvent));
    return true;
}

// Tuning event 0x30.
struct ZxTuningEvent {
    uint8_t type = kEventTuning;
    uint8_t bendRangeUp = 2;   // semitones
    uint8_t bendRangeDown = 2; // semitones
    uint8_t pad = 0;
    float wheel = 0.0f;        // pitch-wheel position -1..1
    float tuningOffset = 0.0f; // semitones
};
static_assert(sizeof(ZxTuningEvent) == 12);

// The pitch offset a tuning event 0x30 asks for: *semitones = wheel x its range (up or down,
// wheel clamped to -1..1) + the tuning offset (clamped to +-96), *offset the tuning offset alone,
// *position the clamped wheel. False, with the outputs untouched, when the wheel or the offset is
// not finite. The caller passes a whole 12-byte record. [any thread]
inline bool readTuningSemitones(const uint8_t* bytes, float* semitones, float* offset = nullptr,
                                float* position = nullptr) {
    ZxTuningEvent e;
    std::memcpy(&e, bytes, sizeof e);
    if (!std::isfinite(e.wheel) || !std::isfinite(e.tuningOffset))
        return false;
    const float wheel = std::clamp(e.wheel, -1.0f, 1.0f);
    const float tuning = std::clamp(e.tuningOffset, -96.0f, 96.0f);
    *semitones = float(wheel > 0.0f ? e.bendRangeUp : e.bendRangeDown) * wheel + tuning;
    if (offset)
        *offset = tuning;
    if (position)
        *position = wheel;
    return true;
}

// The generic view the instruments read: status, two data bytes, a pad byte, two 32-bit fields
// and a float. Copy it out of a byte buffer with memcpy after checking the length (as
// readExtendedNote does) so unaligned or short buffers are never dereferenced as a struct.
struct ZxEvent {
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    uint8_t pad = 0;
    uint32_t field4 = 0;
    uint32_t field8 = 0;
    float float12 = 0.0f;

    int32_t int4() const { return int32_t(field4); }
    float float4() const {
        float f;
        std::memcpy(&f, &field4, 4);
        return f;
    }
    float float8() const {
        float f;
        std::memcpy(&f, &field8, 4);
        return f;
    }
};
static_assert(sizeof(ZxEvent) == 16);

} // namespace Orb::Zx
