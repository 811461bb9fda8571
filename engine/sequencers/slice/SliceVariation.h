#pragma once
// The slice sequencer's variation records and the operations on one variation that do not need
// the part: the transfer form, loop indexes, quantising, sorting, adding and deleting events,
// the slice-list maintenance ('adds', 'dels', 'movs'), doubling the loop, value edits, the
// editor's zoom, filling from slice positions, MIDI import and export, exchange records and the
// randomiser. Main thread; the records have fixed sizes.
#include <cstdint>
#include <vector>

#include "engine/sequencers/PhraseEditing.h"
#include "engine/sequencers/slice/SliceRandomize.h"

namespace Orb::Zx {

struct SliceSeqEvent {
    float start = 0.0f;
    int32_t slice = 0;
    int32_t tag = 0;
    int32_t flags = 0;
    float level = 0.78f;
    float pitch = 0.0f; // -1..1 (x 24 semitones)
    float pan = 0.0f;   // -1..1
    float filter = 1.0f;
    float decay = 1.0f;
    uint8_t unused[12] = {};

    static constexpr int32_t kMuted = 1, kReversed = 4, kAuditionPending = 8;
    bool muted() const { return (flags & kMuted) != 0; }
    bool reversed() const { return (flags & kReversed) != 0; }
};
static_assert(sizeof(SliceSeqEvent) == 48);

struct SliceSeqVariation {
    static constexpr int kMaxEvents = 208;
    int32_t count = 0;
    float loopEnd = 4.0f;
    SliceSeqEvent events[kMaxEvents];
    float loopStart = 0.0f;

    void clear() {
        count = 0;
        loopEnd = 4.0f;
        loopStart = 0.0f;
    }
    float loopLength() const { return loopEnd - loopStart; }
};
static_assert(sizeof(SliceSeqVariation) == 9996);

namespace slices {

using ExchangeEvent = PhraseEditing::ExchangeEvent;

inline constexpr int kMaxEvents = SliceSeqVariation::kMaxEvents;
inline constexpr float kMaxBeats = 16.0f;
inline constexpr float kMinLoopLength = 1.0f; // a loop end is kept at least a beat above its start
inline constexpr int kNoteBase = 48;          // slice 0 is note 48
inline constexpr int kTagController = 119;

// The loop indexes derived after every change.
struct LoopIndexes {
    int firstInLoop = -1; // first event at or after loop start - 0.01, when below loop end - 0.05
    int end = 0;          // first event above loop end - 0.05, or count
};
LoopIndexes loopIndexes(const SliceSeqVariation& v);

// ---- transfer form (count, loop end, events, loop start: 12 + 48 x count bytes)
std::vector<uint8_t> encodeVariation(const SliceSeqVariation& v);
// False (out untouched) for fewer than 8 bytes, more than a whole record, a count outside
// 0..208 or more events than the bytes hold. The loop start is read only from a chunk of
// exactly 12 + 48 x count bytes and only when it lies in 0.1..16; the loop is then kept sane.
bool decodeVariation(const uint8_t* bytes, int size, SliceSeqVariation& out);
// Makes the loop playable: a loop end that is not finite or not at least a beat above its start
// moves to start + 1 (start clamped to 0..15 first); the end stays within 16.
void sanitizeLoop(SliceSeqVariation& v);

// ---- timing
// Signed distance to the nearest line of grid (0 below 0.1 beat; of two lines equally far the
// earlier wins).
float quantizeDistance(float x, float grid);
float snapToGrid(float x, float grid); // trunc((x + g/2) / g) x g; unchanged for g <= 0

// ---- editing
void sortEvents(SliceSeqVariation& v, int* follow = nullptr);
// False for an index outside the events.
bool deleteEvent(SliceSeqVariation& v, int index);
// addEventAt: refused (false) outside 0..loop end - 0.05 or with 208 events; snaps to grid,
// deletes an event closer than max(g/2, 0.02), appends a new event of the level, sorts.
bool addEventAt(SliceSeqVariation& v, float position, int slice, float grid, float level);
// Slice-list maintenance in one variation.
bool inSliceOrder(const SliceSeqVariation& v);
void insertSlice(SliceSeqVariation& v, int slice, float start);
void removeSlice(SliceSeqVariation& v, int slice);
void moveSlice(SliceSeqVariation& v, int slice, float start);
// Macro 9: doubles the loop when 0 < count, 2 x count <= 208 and the new end lies in 4..16.
bool doubleLoop(SliceSeqVariation& v);

// Values by the editor's "Show Parameter" entry (0 level, 1 pitch, 2 filter, 3 decay, 4 pan,
// 5 reverse).
enum ShownValue { kShowLevel, kShowPitch, kShowFilter, kShowDecay, kShowPan, kShowReverse };
int shownValue(const SliceSeqEvent& e, int shown); // 0..100
// Resets the one value (or all with -1) of every event; level to defaultLevel.
void resetValues(SliceSeqVariation& v, int shown, float defaultLevel);

// ---- view
float visibleBeats(float zoom);
float zoomToFit(float loopEnd);

// ---- filling and exchange
// Events from slice positions (beats) and tag words, as a sample's slices fill a variation:
// false (v untouched) with more than 208 slices. tags[n] takes the low byte of each used word.
bool fillFromSlices(SliceSeqVariation& v, const std::vector<float>& positions, const std::vector<uint32_t>& tagWords,
                    uint8_t* tags);

struct MidiImportOptions {
    bool channels = false; // channels 1 and 2 only, channel 2 adds 128 to the slice
    bool captureTags = false;
    double barLength = 4.0;
    float level = 0.78f; // unused: import levels come from velocities
};
// Imports a Standard MIDI File; false (v untouched) when the bytes do not parse. tag carries the
// last controller-119 value across imports; tags (208) take captured tags.
bool importMidi(SliceSeqVariation& v, const uint8_t* bytes, int size, const MidiImportOptions& options,
                const std::vector<ExchangeEvent>& exchange, int32_t& tag, uint8_t* tags);
// The variation as a Standard MIDI File (controller 119 with the tag before each note).
std::vector<uint8_t> exportMidi(const SliceSeqVariation& v, const uint8_t* tags, double tempo);
std::vector<ExchangeEvent> exchangeRecords(const SliceSeqVariation& v, float grid);

// ---- randomiser
struct RandomizeSettings {
    float depth = 0.3f;
    bool reorder = true, level = false, pitch = false, filter = false, decay = false, pan = false, reverse = false;
};
// One randomise call on v with the cycle counter (advanced) and the session's start state.
void randomizeVariation(SliceSeqVariation& v, const SliceSeqVariation* startState, int& cycle,
                        const RandomizeSettings& s, Random random);

} // namespace slices
} // namespace Orb::Zx
