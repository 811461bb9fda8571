#pragma once
// Engine events: the records a patch sends its parts instead of raw note-ons and pitch bend.
// They travel as bytes through handleMidi(const uint8_t*); the first byte is the event type.
// These layouts are shared by the patch, the MIDI parts, the synth bases and the tube engine.
#include <cstdint>
#include <cstring>

namespace Orb::Zx {

inline constexpr uint8_t kEventNote = 0x10;   // note-on, 32 bytes
inline constexpr uint8_t kEventTuning = 0x30; // bend ranges, wheel, tuning offset, 12 bytes
inline constexpr uint8_t kEventExtendedNote = 0x60; // note-on with sound settings, 52 bytes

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

// Extended note message 0x60: a note-on (the first 32 bytes read as a note event) with per-note
// pan, cutoff and decay, sent by sequencers. Instruments that take only note events take it as
// one.
struct ZxExtendedNoteMessage {
    uint8_t type = kEventExtendedNote;
    uint8_t note = 0;
    uint8_t velocity = 0;
    uint8_t one = 1;
    int32_t transpose = 0;
    float pitchOffset = 0.0f; // semitones
    float gain = 1.0f;
    uint8_t flag = 0;
    uint8_t pad[3] = {};
    int32_t slice = 0; // explicit slice index + 1, 0 for none
    uint8_t reserved[8] = {};
    float pan = 0.5f;    // 0..1
    float cutoff = 1.0f; // 0..1
    float decay = 1.0f;  // 0..1
    float time = 0.0f;   // beats: the phrase sequencer's lateness (0 or negative)
    float extra = 0.0f;  // the slice sequencer's
};
static_assert(sizeof(ZxExtendedNoteMessage) == 52);

// The generic view the instruments read: status, two data bytes, a pad byte, two 32-bit fields
// and a float. Read it with readEvent so unaligned or short buffers are never dereferenced as a
// struct.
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
