/*
 * Edits, serialises, converts and randomises one variation: a fixed-size record holding a count,
 * loop bounds and an array of events. The edits change the caller's record in place, while
 * decoding, filling from slices and MIDI import build a separate record and copy it over on
 * success, so a refused input leaves the target as it was. The loop index search, loop doubling
 * and MIDI export rely on events being in start order, which adding and importing restore by
 * sorting. A MIDI file carries notes, velocities and tags; pitch, pan, filter, decay and reverse
 * travel beside it as exchange records, matched to the notes by position.
 */
#include "engine/sequencers/slice/SliceVariation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/content/MidiFile.h"

namespace Orb::Zx::slices {

namespace {

// The count and the loop end, four bytes each, come before the events.
constexpr int kHeaderBytes = 8;
constexpr int kEventBytes = int(sizeof(SliceSeqEvent));
constexpr float kInLoopMargin = 0.01f, kEndMargin = 0.05f;
// At zoom 1 the first two constants add up to 1, so the span is the number of beats shown there.
// The fit scale is 1 / kZoomA, which lets zoomToFit undo visibleBeats.
constexpr float kZoomA = 0.94958335f, kZoomB = 0.050416667f, kZoomSpan = 0.8066667f, kZoomFitScale = 1.0530934f;
constexpr float kMinZoom = 0.01f;
constexpr int kExportBufferBytes = 64 * 1024;
constexpr const char* kExportNotice = "Slice variation exported from the slice sequencer";

// Needed before any clamping, because std::clamp lets a NaN through.
bool finiteEvent(const SliceSeqEvent& e) {
    return std::isfinite(e.start) && std::isfinite(e.level) && std::isfinite(e.pitch) && std::isfinite(e.pan) &&
           std::isfinite(e.filter) && std::isfinite(e.decay);
}

const SliceSeqEvent kTemplate{};

const SliceFields<SliceSeqEvent> kFields{&SliceSeqEvent::start, &SliceSeqEvent::slice, 0};

} // namespace

// Both searches stop at the first match, so the events must be sorted by start. With a loop of
// 4..8 and events at 0, 4 and 7.96, firstInLoop is 1 and end is 2, since 7.96 lies above 7.95.
LoopIndexes loopIndexes(const SliceSeqVariation& v) {
    LoopIndexes x;
    x.end = v.count;
    for (int i = 0; i < v.count; ++i)
        if (v.events[i].start >= v.loopStart - kInLoopMargin) {
            // If the first candidate is already too late, so are those after it, and firstInLoop
            // stays -1.
            if (v.events[i].start < v.loopEnd - kEndMargin)
                x.firstInLoop = i;
            break;
        }
    for (int i = 0; i < v.count; ++i)
        if (v.events[i].start > v.loopEnd - kEndMargin) {
            x.end = i;
            break;
        }
    return x;
}

// The loop start follows the last event used, so its offset depends on the count: with two events
// it sits at byte 104 of 108. Values are copied in the machine's own byte order.
std::vector<uint8_t> encodeVariation(const SliceSeqVariation& v) {
    // The clamped count is what gets written, so the header agrees with the number of events that
    // follow.
    const int n = std::clamp(v.count, 0, kMaxEvents);
    std::vector<uint8_t> out(size_t(12 + kEventBytes * n));
    std::memcpy(out.data(), &n, 4);
    std::memcpy(out.data() + 4, &v.loopEnd, 4);
    std::memcpy(out.data() + 8, v.events, size_t(kEventBytes * n));
    std::memcpy(out.data() + 8 + kEventBytes * n, &v.loopStart, 4);
    return out;
}

void sanitizeLoop(SliceSeqVariation& v) {
    if (!std::isfinite(v.loopStart))
        v.loopStart = 0.0f;
    // Holding the start to 15 leaves room for the one-beat minimum, so the final limit of 16 can't
    // make the loop too short. A start of 15.5 with an end of 20 becomes 15..16.
    v.loopStart = std::clamp(v.loopStart, 0.0f, kMaxBeats - kMinLoopLength);
    if (!std::isfinite(v.loopEnd) || v.loopEnd < v.loopStart + kMinLoopLength)
        v.loopEnd = v.loopStart + kMinLoopLength;
    v.loopEnd = std::min(v.loopEnd, kMaxBeats);
}

bool decodeVariation(const uint8_t* bytes, int size, SliceSeqVariation& out) {
    if (!bytes || size < kHeaderBytes || size > int(sizeof(SliceSeqVariation)))
        return false;
    int32_t count = 0;
    std::memcpy(&count, bytes, 4);
    // The count is checked before it sizes a copy. Two events need at least 104 bytes; the loop
    // start is not required here.
    if (count < 0 || count > kMaxEvents || size < kHeaderBytes + kEventBytes * count)
        return false;
    SliceSeqVariation v;
    v.count = count;
    std::memcpy(&v.loopEnd, bytes + 4, 4);
    std::memcpy(v.events, bytes + kHeaderBytes, size_t(kEventBytes * count));
    for (int i = 0; i < count; ++i) {
        SliceSeqEvent& e = v.events[i];
        // One bad event refuses the whole chunk.
        if (!finiteEvent(e) || e.slice < 0)
            return false;
        // Stored values far outside any edit's range are held where the note and display
        // arithmetic stays in whole numbers.
        for (float* f : {&e.level, &e.pitch, &e.pan, &e.filter, &e.decay})
            *f = std::clamp(*f, -16.0f, 16.0f);
    }
    v.loopStart = 0.0f;
    // Any other length means there is no loop start to read, and it stays 0.
    if (size == 12 + kEventBytes * count) {
        float start = 0.0f;
        std::memcpy(&start, bytes + kHeaderBytes + kEventBytes * count, 4);
        // A NaN fails both comparisons and also leaves the start at 0.
        if (start >= 0.1f && start <= kMaxBeats)
            v.loopStart = start;
    }
    sanitizeLoop(v);
    out = v;
    return true;
}

// Adding the result to x lands on the grid line. For x = 1.3 and grid 0.5 the lines are 1.0 and
// 1.5, and the result is +0.2.
float quantizeDistance(float x, float grid) {
    // Written as a negation so that a NaN grid also gives 0.
    if (!(grid >= 0.1f))
        return 0.0f;
    const float lo = std::floor(x / grid) * grid, hi = lo + grid;
    return (x - lo) <= (hi - x) ? lo - x : hi - x;
}

// For x = 0.3 and grid 0.25, 0.425 / 0.25 = 1.7 truncates to 1, giving 0.25. A tie goes to the
// later line, unlike in quantizeDistance: 0.125 becomes 0.25.
float snapToGrid(float x, float grid) { return grid > 0.0f ? std::trunc((x + grid / 2.0f) / grid) * grid : x; }

void sortEvents(SliceSeqVariation& v, int* follow) { sortByStart(v.events, v.count, &SliceSeqEvent::start, follow); }

bool deleteEvent(SliceSeqVariation& v, int index) {
    if (index < 0 || index >= v.count)
        return false;
    // The ranges overlap, hence memmove. Closing the gap keeps the remaining events in order.
    std::memmove(&v.events[index], &v.events[index + 1], size_t(v.count - index - 1) * sizeof(SliceSeqEvent));
    --v.count;
    return true;
}

bool addEventAt(SliceSeqVariation& v, float position, int slice, float grid, float level) {
    // The negated comparison also refuses a NaN position. The limits apply to the position before
    // snapping.
    if (!(position >= 0.0f) || position > v.loopEnd - kEndMargin || slice < 0 || slice >= kMaxEvents)
        return false;
    const float at = snapToGrid(position, grid);
    // With grid 0.25 an event within 0.125 beat is replaced; with no grid the distance is 0.02.
    const float near = std::max(grid / 2.0f, 0.02f);
    for (int i = 0; i < v.count; ++i)
        if (std::fabs(v.events[i].start - at) < near) {
            // The neighbour goes whatever slice it plays, and at most one is removed.
            deleteEvent(v, i);
            break;
        }
    // Checked after the deletion, so a full variation can still have an event replaced. Reaching
    // this return means nothing was deleted, so a refusal leaves the events unchanged.
    if (v.count >= kMaxEvents)
        return false;
    SliceSeqEvent e = kTemplate;
    e.start = at;
    e.slice = slice;
    e.level = level;
    v.events[v.count++] = e;
    sortEvents(v);
    return true;
}

// True while event j plays slice j, which also holds for no events. insertSlice and moveSlice use
// it to tell an untouched slice list from a rearranged pattern.
bool inSliceOrder(const SliceSeqVariation& v) {
    for (int j = 0; j < v.count; ++j)
        if (v.events[j].slice != j)
            return false;
    return true;
}

// In slice order, the new slice gets an event of its own and the later ones are renumbered.
// Otherwise no event is added, and existing events just keep pointing at the same audio: slices 2,
// 0, 1 with an insert at 1 become 3, 0, 2.
void insertSlice(SliceSeqVariation& v, int slice, float start) {
    if (slice < 0 || slice >= kMaxEvents)
        return;
    if (inSliceOrder(v)) {
        if (v.count >= kMaxEvents)
            return;
        const int at = std::min(slice, v.count); // above the count: appended at the end
        std::memmove(&v.events[at + 1], &v.events[at], size_t(v.count - at) * sizeof(SliceSeqEvent));
        v.events[at] = kTemplate;
        v.events[at].start = start;
        ++v.count;
        // Renumbering from the new event onwards restores the rule that event j plays slice j.
        for (int j = at; j < v.count; ++j)
            v.events[j].slice = j;
        return;
    }
    for (int j = 0; j < v.count; ++j)
        if (v.events[j].slice >= slice)
            v.events[j].slice = std::min(v.events[j].slice + 1, kMaxEvents - 1);
}

void removeSlice(SliceSeqVariation& v, int slice) {
    // No slice has a negative number: renumbering the others for one would make theirs negative.
    if (slice < 0)
        return;
    // Compacts in place: kept never passes j, so no unread event is overwritten. Removing slice 1
    // from slices 0, 2, 1, 2 leaves 0, 1, 1.
    int kept = 0;
    for (int j = 0; j < v.count; ++j) {
        if (v.events[j].slice == slice)
            continue;
        v.events[kept] = v.events[j];
        if (v.events[kept].slice > slice)
            --v.events[kept].slice;
        ++kept;
    }
    v.count = kept;
}

void moveSlice(SliceSeqVariation& v, int slice, float start) {
    // Slice order is required because the slice number is used as the event index below.
    if (slice < 0 || slice >= v.count || !inSliceOrder(v) || !std::isfinite(start))
        return;
    // A move of more than a quarter beat is ignored, not shortened.
    if (std::fabs(v.events[slice].start - start) <= 0.25f)
        v.events[slice].start = start;
}

bool doubleLoop(SliceSeqVariation& v) {
    const float length = v.loopLength();
    const float newEnd = v.loopEnd + length;
    // The capacity test uses the full count, including events outside the loop.
    if (v.count <= 0 || 2 * v.count > kMaxEvents || newEnd < 4.0f || newEnd > kMaxBeats)
        return false;
    const LoopIndexes x = loopIndexes(v);
    // Events past the loop end are dropped first, so the copies follow directly on the kept ones.
    // A loop of 0..4 with events at 0, 1 and 3 gains 4, 5 and 7 and ends at 8.
    v.count = x.end;
    if (x.firstInLoop >= 0)
        for (int i = x.firstInLoop; i < x.end && v.count < kMaxEvents; ++i) {
            v.events[v.count] = v.events[i];
            v.events[v.count].start += length;
            ++v.count;
        }
    v.loopEnd = newEnd;
    return true;
}

// Pitch and pan are mapped from -1..1, so a centred value shows as 50 and a pitch of 0.5 as 75.
// Fractions are cut off, not rounded.
int shownValue(const SliceSeqEvent& e, int shown) {
    switch (shown) {
    case kShowLevel: return int(e.level * 100.0f);
    case kShowPitch: return int((e.pitch + 1.0f) * 50.0f);
    case kShowFilter: return int(e.filter * 100.0f);
    case kShowDecay: return int(e.decay * 100.0f);
    case kShowPan: return int((e.pan + 1.0f) * 50.0f);
    default: return e.reversed() ? 100 : 0;
    }
}

void resetValues(SliceSeqVariation& v, int shown, float defaultLevel) {
    for (int i = 0; i < v.count; ++i) {
        SliceSeqEvent& e = v.events[i];
        if (shown < 0 || shown == kShowLevel) e.level = defaultLevel;
        if (shown < 0 || shown == kShowDecay) e.decay = 1.0f;
        if (shown < 0 || shown == kShowFilter) e.filter = 1.0f;
        if (shown < 0 || shown == kShowPitch) e.pitch = 0.0f;
        if (shown < 0 || shown == kShowPan) e.pan = 0.0f;
        // Clears just the reverse bit; mute and the other flags survive.
        if (shown < 0 || shown == kShowReverse) e.flags &= ~SliceSeqEvent::kReversed;
    }
}

// Zoom 1 shows about 0.81 beats, and zoom 0 would show 16.
float visibleBeats(float zoom) { return kZoomSpan / (kZoomA * zoom * zoom + kZoomB); }

// Solves visibleBeats for the zoom: a loop end of 4 gives about 0.4.
float zoomToFit(float loopEnd) {
    if (!(loopEnd > 0.0f))
        return kMinZoom;
    const float r = kZoomSpan / loopEnd;
    // From about 16 beats up there is nothing left under the root, and the minimum zoom applies.
    const float z = r >= kZoomB ? std::sqrt((r - kZoomB) * kZoomFitScale) : 0.0f;
    return std::max(z, kMinZoom);
}

bool fillFromSlices(SliceSeqVariation& v, const std::vector<float>& positions, const std::vector<uint32_t>& tagWords,
                    uint8_t* tags) {
    if (positions.size() > size_t(kMaxEvents))
        return false;
    // Takes the last usable position in list order, not the largest, so positions are expected to
    // ascend.
    float c = 0.0f;
    for (float p : positions)
        if (p <= kMaxBeats)
            c = p;
    // Rounds to whole bars of four beats, adding one when the last slice lies more than half a
    // beat into it: 5 gives 8, while 4.3 gives 4.
    float end = std::fmod(c, 4.0f) > 0.5f ? 4.0f * (std::trunc(c / 4.0f) + 1.0f) : 4.0f * std::trunc(c / 4.0f);
    if (end < kMinLoopLength)
        end = 4.0f; // a sample whose slices all start in its first half beat still loops a bar
    SliceSeqVariation out;
    out.loopStart = 0.0f;
    out.loopEnd = end;
    int n = 0;
    for (size_t i = 0; i < positions.size(); ++i) {
        const float p = positions[i];
        // Negated comparisons also skip NaN. A slice needs more than 0.1 beat before the end, so
        // the 4.3 above is left out.
        if (!(p <= kMaxBeats) || !(p + 0.1f < end) || !(p >= 0.0f))
            continue;
        SliceSeqEvent e = kTemplate;
        e.start = p;
        // Slices are numbered by the events kept, while the tag word is looked up by the
        // position's own index in the list.
        e.slice = n;
        e.tag = i < tagWords.size() ? int32_t(tagWords[i]) : 0;
        if (tags)
            tags[n] = uint8_t(e.tag & 0xFF);
        out.events[n++] = e;
    }
    out.count = n;
    std::memcpy(&v, &out, sizeof v);
    return true;
}

// The first pass counts notes and measures their span to set the loop; the second builds events.
// slotTime and slotNote run parallel to out.events until the sort, recording each slot's file time
// and whether a note has filled it.
bool importMidi(SliceSeqVariation& v, const uint8_t* bytes, int size, const MidiImportOptions& o,
                const std::vector<ExchangeEvent>& exchange, int32_t& tag, uint8_t* tags) {
    MidiFileReader reader;
    if (!bytes || size <= 0 || !reader.parse(bytes, size))
        return false;
    reader.mergeTracks();
    const std::vector<MidiFileEvent>& list = reader.tracks[0];
    const double bar = o.barLength > 0.0 && std::isfinite(o.barLength) ? o.barLength : 4.0;
    int notes = 0;
    // The 1000 stands for no note seen yet; the offset then stays 0.
    double t0 = 1000.0, t1 = 0.0;
    for (const MidiFileEvent& e : list) {
        if (!e.isChannelMessage())
            continue;
        const int type = e.status & 0xF0;
        if (type == 0x90 && e.data2 > 0)
            ++notes;
        if (type == 0x90 || type == 0x80) {
            t0 = std::min(t0, e.time);
            t1 = e.time;
        }
    }
    // Exchange records are trusted to belong to this file just when there is one per note.
    const bool restore = notes == int(exchange.size());
    // Without matching records, whole empty bars before the first note are removed: a first note
    // at beat 9 with bars of 4 moves to beat 1.
    const double offset = !restore && t0 < 1000.0 ? t0 - std::fmod(t0, bar) : 0.0;
    const double span = t1 - offset;
    // A remainder above half a beat counts as another bar. A span of 7.99, as left by an export
    // that releases its last note 0.01 early, gives two bars and a loop end of 8.
    int q = int(std::trunc(span / bar)) + (std::fmod(span, bar) > 0.5 ? 1 : 0);
    float loopEnd = 4.0f * float(q);
    if (q <= 0)
        loopEnd = 4.0f;
    loopEnd = std::min(loopEnd, kMaxBeats);

    SliceSeqVariation out;
    out.loopStart = 0.0f;
    out.loopEnd = loopEnd;
    std::vector<float> slotTime;
    std::vector<bool> slotNote;
    int k = 0;
    for (const MidiFileEvent& e : list) {
        if (!e.isChannelMessage())
            continue;
        const int type = e.status & 0xF0, channel = e.status & 0x0F;
        const float t = float(e.time - offset);
        // A controller opens a slot that a note close behind it then fills, so the controller and
        // note that exportMidi writes at the same time become one event.
        if (type == 0xB0 && t + 0.05f < loopEnd) {
            if (!slotTime.empty() && std::fabs(t - slotTime.back()) <= 0.01f)
                continue;
            if (out.count >= kMaxEvents)
                continue;
            out.events[out.count++] = kTemplate;
            slotTime.push_back(t);
            slotNote.push_back(false);
            if (e.data1 == kTagController)
                tag = e.data2;
            continue;
        }
        // A note-on with velocity 0 is a note-off in MIDI.
        if (type != 0x90 || e.data2 == 0 || !(t + 0.1f < loopEnd))
            continue;
        if (o.channels && channel > 1)
            continue;
        // Channels count from 0 here. Note 50 is slice 2 on the first channel and 130 on the
        // second.
        int slice = int(e.data1) - kNoteBase + (o.channels && channel == 1 ? 128 : 0);
        if (slice < 0)
            continue; // no slice below the first
        // Counted before the slot tests, so a note dropped by them still uses up its record and
        // later notes keep theirs.
        const int index = k++;
        int slot = -1;
        if (!slotTime.empty() && std::fabs(t - slotTime.back()) <= 0.02f) {
            if (slotNote.back())
                continue; // one slice per time
            slot = out.count - 1;
        } else {
            if (out.count >= kMaxEvents)
                continue;
            out.events[out.count++] = kTemplate;
            slotTime.push_back(t);
            slotNote.push_back(false);
            slot = out.count - 1;
        }
        slotNote.back() = true;
        SliceSeqEvent& s = out.events[slot];
        s.slice = slice;
        s.start = std::max(t, 0.0f);
        s.tag = tag;
        if (o.captureTags && tags && slot < kMaxEvents)
            tags[slot] = uint8_t(tag);
        s.flags = 0;
        s.level = float(e.data2) / 127.0f;
        // Values that aren't finite leave the template's defaults in place.
        if (restore && index < int(exchange.size())) {
            const ExchangeEvent& x = exchange[size_t(index)];
            if (std::isfinite(x.pitch)) s.pitch = std::clamp(x.pitch, -1.0f, 1.0f);
            if (std::isfinite(x.pan)) s.pan = std::clamp(x.pan, -1.0f, 1.0f);
            if (std::isfinite(x.cutoff)) s.filter = std::clamp(x.cutoff, 0.0f, 1.0f);
            if (std::isfinite(x.decay)) s.decay = std::clamp(x.decay, 0.0f, 1.0f);
            if (x.reverse > 0.0f)
                s.flags |= SliceSeqEvent::kReversed;
        }
    }
    // Sorting has to wait until here, because the slot lists refer to events in file order.
    sortEvents(out);
    std::memcpy(&v, &out, sizeof v);
    return true;
}

// Writes one note at a time: each note lasts until the next event or just before the loop end.
// Times are the events' own beats, not measured from the loop start.
std::vector<uint8_t> exportMidi(const SliceSeqVariation& v, const uint8_t* tags, double tempo) {
    std::vector<uint8_t> buffer(size_t(kExportBufferBytes + MidiFileWriter::kSlack));
    MidiFileWriter w;
    w.buffer = buffer.data();
    w.limit = kExportBufferBytes;
    w.begin("Spruce", kExportNotice);
    w.writeTempo(tempo);
    w.beginTrack("SliceSequencer exported MIDI");
    double now = 0.0;
    int pending = -1;
    // MIDI stores time as steps since the previous message, so now follows the time written so
    // far, and a target that isn't later adds no step.
    auto advanceTo = [&](double at) {
        if (at > now) {
            w.advanceBeats(at - now);
            now = at;
        }
    };
    const int count = std::clamp(v.count, 0, kMaxEvents);
    for (int i = 0; i < count; ++i) {
        const SliceSeqEvent& e = v.events[i];
        // Done before the skip test below, so a muted event also cuts off the note before it.
        if (pending >= 0 && e.start > 0.0f) {
            advanceTo(e.start);
            w.writeEvent(0x80, pending, 0);
            pending = -1;
        }
        // Slices above 79 fall outside the MIDI note range and are left out.
        const int note = e.slice + kNoteBase;
        if (e.muted() || e.start < v.loopStart || e.start >= v.loopEnd || note < 0 || note > 127)
            continue;
        advanceTo(e.start);
        // With a tag table, the slice's entry takes the place of the event's own tag.
        const int tag = tags && e.slice < kMaxEvents ? tags[e.slice] : e.tag;
        w.writeEvent(0xB0, kTagController, tag & 0x7F);
        // At least 1, since velocity 0 would end the note. Level 0.78 gives 99.
        w.writeEvent(0x90, note, std::clamp(int(e.level * 127.0f), 1, 127));
        pending = note;
        if (i == count - 1) {
            // Releasing 0.01 beat early keeps the note-off inside the loop: a loop end of 4 gives
            // 3.99.
            advanceTo(now + (v.loopEnd - e.start - 0.01));
            w.writeEvent(0x80, pending, 0);
            pending = -1;
        }
    }
    // Reached when a note at beat 0 is followed just by skipped events at beat 0, which don't end
    // it.
    if (pending >= 0) {
        advanceTo(v.loopEnd - 0.01);
        w.writeEvent(0x80, pending, 0);
    }
    int32_t size = 0;
    const uint8_t* data = w.finish(&size);
    if (!data || size <= 0)
        return {};
    return std::vector<uint8_t>(data, data + size);
}

// Uses the mute and loop tests of exportMidi in the same order, so for slices 0..79 record i
// belongs to exported note i, as importMidi expects.
std::vector<ExchangeEvent> exchangeRecords(const SliceSeqVariation& v, float grid) {
    std::vector<ExchangeEvent> out;
    for (int i = 0; i < std::clamp(v.count, 0, kMaxEvents); ++i) {
        const SliceSeqEvent& e = v.events[i];
        if (e.muted() || e.start < v.loopStart || e.start >= v.loopEnd)
            continue;
        ExchangeEvent x;
        x.pitch = e.pitch;
        x.decay = e.decay;
        x.cutoff = e.filter;
        x.one = 1.0f;
        x.pan = e.pan;
        x.reverse = e.reversed() ? 1.0f : 0.0f;
        x.reserved0 = 0.0f;
        x.grid = grid;
        x.glide = 0.0f;
        x.reserved2 = 0.0f;
        out.push_back(x);
    }
    return out;
}

// ---- randomiser

namespace {

// Moves v towards 1 for a positive a and towards 0 for a negative one, by a share of the distance
// left, so 0..1 stays 0..1. With v = 0.6 and r = 0.4, a = 0.5 gives 0.68 and a = -0.5 gives 0.48.
float vary(float v, float a, float r) { return a >= 0.0f ? v + a * r * (1.0f - v) : v * (1.0f + a * r); }
// Maps -1..1 onto 0..1 and back, so 0 with a = 1 and r = 0.4 becomes 0.4.
float varyBipolar(float v, float a, float r) { return 2.0f * vary((v + 1.0f) / 2.0f, a, r) - 1.0f; }

// The swap-times acceptance test against the start state.
bool acceptable(const SliceSeqVariation& result, const SliceSeqVariation& start) {
    if (result.count == 0 || start.count == 0)
        return true;
    const float a = smallestGap(start.events, start.count, &SliceSeqEvent::start);
    const float b = smallestGap(result.events, result.count, &SliceSeqEvent::start);
    // The distance from the last event to the next bar line: a start of 14.5 gives 1.5. It counts
    // as a gap too, covering the space at the end.
    const float g = std::fmod(16.0f - result.events[result.count - 1].start, 4.0f);
    const float h = std::fmod(16.0f - start.events[start.count - 1].start, 4.0f);
    // Refuses a result whose tightest spacing falls below 70% of the start state's: 0.5 allows no
    // less than 0.35.
    if (std::min(g, b) < 0.7f * std::min(h, a))
        return false;
    // When the start state begins more than a beat in, the first event may shift by at most one
    // beat.
    return !(start.events[0].start > 1.0f && std::fabs(result.events[0].start - start.events[0].start) > 1.0f);
}

} // namespace

// The optional reorder step works on times and slices as the cycle row dictates; the value step
// then varies each enabled parameter. Depth 0 skips the reorder and leaves the cycle counter
// alone.
void randomizeVariation(SliceSeqVariation& v, const SliceSeqVariation* startState, int& cycle,
                        const RandomizeSettings& s, Random random) {
    const float r = std::clamp(s.depth, 0.0f, 1.0f), e = r * r;
    if (s.reorder && r > 0.0f) {
        const CycleRow& row = cycleRow(cycle);
        if (restartsFromStart(cycle) && startState)
            std::memcpy(&v, startState, sizeof v);
        if (row.swapTimes) {
            // A copy is needed because swapTimes changes v while the acceptance test still
            // compares against the starting point.
            const SliceSeqVariation start = startState ? *startState : v;
            // The amount grows with the square of the depth, from 0.5 to 3.0; depth 0.3 gives
            // 0.725. The first callback puts v back to the start state if there is one, the second
            // judges a result.
            swapTimes(
                v.events, v.count, v.loopEnd, 2.5f * e + 0.5f, kFields, random,
                [&] {
                    if (startState)
                        std::memcpy(&v, startState, sizeof v);
                },
                [&] { return acceptable(v, start); });
        }
        if (row.repeatSlices) {
            if (!row.swapTimes)
                scramble(v.events, v.count, kFields, random);
            repeatSlices(v.events, v.count, 0.99f - 0.4f * e, 0.99f - 0.15f * e, kFields, random);
        }
        if (row.replaceSlices)
            replaceSlices(v.events, v.count, 0.95f - 0.3f * e, kFields, random);
        cycle = nextCycle(cycle);
    }
    for (int i = 0; i < v.count; ++i) {
        SliceSeqEvent& ev = v.events[i];
        // Called once for each enabled parameter, so switching one on or off shifts the random
        // numbers the others receive.
        auto draw = [&] { return 2.0f * float(random()) / kRandomMax - 1.0f; };
        if (s.level) ev.level = std::clamp(vary(ev.level, draw(), r), 0.0f, 1.0f);
        if (s.filter) ev.filter = std::clamp(vary(ev.filter, draw(), r), 0.0f, 1.0f);
        if (s.decay) ev.decay = std::clamp(vary(ev.decay, draw(), r), 0.0f, 1.0f);
        if (s.pitch) ev.pitch = std::clamp(varyBipolar(ev.pitch, draw(), r), -1.0f, 1.0f);
        if (s.pan) ev.pan = std::clamp(varyBipolar(ev.pan, draw(), r), -1.0f, 1.0f);
        if (s.reverse) {
            const float a = draw();
            // Depth 0.3 needs a draw above 0.7, about 15% of evenly spread draws. At depth 0 no
            // draw up to 1 passes, so the reverse bit is cleared.
            const bool on = a > 1.0f - r;
            if (on)
                ev.flags |= SliceSeqEvent::kReversed;
            else
                ev.flags &= ~SliceSeqEvent::kReversed;
            // About 80% of draws spread the decision to events at the same bar place. Since
            // switching on needs a draw above 0, each switch-on spreads; events handled later may
            // overwrite it.
            if (a > -0.6f)
                for (int k = 0; k < v.count; ++k)
                    if (sameBarPlace(ev.start, v.events[k].start))
                        v.events[k].flags = on ? (v.events[k].flags | SliceSeqEvent::kReversed)
                                               : (v.events[k].flags & ~SliceSeqEvent::kReversed);
        }
    }
}

} // namespace Orb::Zx::slices
