#pragma once
// The slice order of the REX loop player: one event per slice played (the slice-note message it
// queues, its start in the loop and a mute flag), variations of up to 92 events with their loop
// end, the transfer form of chunks 12..15, the loop length and play count a variation gives under
// the Loop Length setting, and the view block editors draw.
#include <cstdint>

namespace Orb::Zx {

class Sample;

struct RexSliceEvent {
    static constexpr uint8_t kSliceNote = 0x10;
    static constexpr int32_t kMuted = 1;
    uint8_t status = kSliceNote;
    uint8_t note = 24; // 24 + slice
    uint8_t velocity = 100;
    uint8_t pad = 0;
    int32_t sliceOffset = 0;
    float pitch = 0.0f;
    float gain = 1.0f;
    int32_t reserved = 0;
    int32_t slice = 0; // the slice the event was created for (informational)
    float start = 0.0f; // beats from the loop start
    int32_t flags = 0;

    bool muted() const { return flags & kMuted; }
};
static_assert(sizeof(RexSliceEvent) == 32);

struct RexVariation {
    static constexpr int kMaxEvents = 92;
    static constexpr int kHeaderBytes = 8;
    int32_t count = 0;
    float loopEnd = 0.0f;
    RexSliceEvent events[kMaxEvents];

    int transferSize() const { return kHeaderBytes + int(sizeof(RexSliceEvent)) * count; }
    // [any thread] Takes a variation in transfer form: exactly 8 + 32 x count bytes with a count of
    // 0..92, a finite loop end of 0 or more and finite starts of 0 or more. False, unchanged,
    // otherwise.
    bool read(const void* data, int size);
    // The default pattern: 16 sixteenth-note slices over one 4-beat bar.
    static RexVariation defaultPattern();
    // The slices of a sliced sample (at most 92; false, unchanged, for more or for none): one
    // event per slice at its beat, the loop end the slice table's end, rounded up to whole 4-beat
    // bars unless it lies within 0.1 beat after one.
    bool takeSlices(const Sample& sample);
};
static_assert(sizeof(RexVariation) == 2952);

// The four variations the audio thread plays (published whole by the editing thread).
struct RexPattern {
    static constexpr int kVariations = 4;
    RexVariation variations[kVariations];
};

// Loop length and play count of a variation: the first variation's loop end shortened to
// `bars` x barLength when that is shorter (bars 0 keeps it), and the number of leading events
// that start at least 0.05 beat before it.
struct RexLoop {
    double length = 0.0;
    int playCount = 0;
    static RexLoop of(const RexPattern& pattern, int variation, int bars, double barLength);
    // A loop the player can run: events to play and a length of at least kMinLength.
    bool playable() const { return playCount > 0 && length >= kMinLength; }
    static constexpr double kMinLength = 1.0 / 64.0;
};

// Timing of the events: quantise (depth x the signed distance to the nearest grid line, the
// earlier on a tie; nothing for a grid below 0.1 beat) and swing.
struct RexTiming {
    float quantizeDepth = 0.0f;
    float grid = 0.125f;
    float swingDepth = 0.0f;
    float swingPeriod = 0.25f;
    double quantized(double t) const;
    // The time an event plays: swing from its start, then quantised.
    double played(float start) const;
    // Where the view shows it: quantised from its start, then swung.
    double shown(float start) const;
};

// The view block of getData 27 (1480 bytes).
struct RexViewBlock {
    int32_t count = 0;
    float loopLength = 0.0f;
    float start[RexVariation::kMaxEvents] = {};
    float length[RexVariation::kMaxEvents] = {};
    int32_t slice[RexVariation::kMaxEvents] = {};
    int32_t sounding[RexVariation::kMaxEvents] = {};
    void build(const RexVariation& v, const RexLoop& loop, const RexTiming& timing);
};
static_assert(sizeof(RexViewBlock) == 1480);

} // namespace Orb::Zx
