/*
 * Edits a phrase record in place, turns it into MIDI bytes and exchange records, and reads it back
 * from them. The editing steps rest on three primitives: sortEvents orders by start, deleteEvent
 * closes the gap, and applyMonoRule clears the space around one event. Since these move events
 * about, callers go on with the index they return and not with the one they passed. Export and
 * records share one filter and one order, which lets an import pair each record with its note-on.
 * Import and phrase regeneration build a separate record and assign it at the end.
 */
#include "engine/sequencers/pianoroll/MonoPhraseEditing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/content/MidiFile.h"
#include "engine/sequencers/PhraseRecord.h"
#include "engine/sequencers/PolyPhraseRandomize.h"
#include "platform/Random.h"

namespace Orb::Zx::MonoPhraseEditing {

namespace {

// An event that ends no more than this far past the next start counts as touching it, so float
// rounding does not shorten neighbours.
constexpr float kOverlapTolerance = 0.001f;
constexpr float kHalf = 8.0f; // beats of one view half (two bars)
constexpr float kLowestLevel = 0.08f;
constexpr int kTicks = MidiFileWriter::kDivision;
constexpr double kNoEarliest = 1000.0; // an earliest note-on at or after this moves nothing
constexpr double kHalfBeatMargin = 0.1;
constexpr double kBarRoundUp = 0.5;

int clampNote(int note) {
    return std::clamp(note, kLowestNote, kHighestNote);
}

// Both buildExchangeEvents and exportMidi use this test; if they differed, the record count would
// no longer match the note-ons and an import would ignore the records.
bool exported(const MonoPhraseRecord& r, const MonoPhraseEvent& e) {
    return !(e.flags & MonoPhraseEvent::kMuted) && e.start >= r.loopStart && e.start < r.loopEnd &&
           e.note >= kLowestNote && e.note <= kHighestNote;
}

} // namespace

int sortEvents(MonoPhraseRecord& r, int tracked) {
    const int n = std::clamp(int(r.eventCount), 0, MonoPhraseRecord::kMaxEvents);
    for (int p = 0; p < n; ++p)
        for (int q = p + 1; q < n; ++q)
            if (r.events[q].start < r.events[p].start) {
                // The tracked index follows its event through each swap. Events with equal starts
                // are not swapped with each other, yet a swap with a third event can still change
                // their order.
                std::swap(r.events[p], r.events[q]);
                if (tracked == p)
                    tracked = q;
                else if (tracked == q)
                    tracked = p;
            }
    return tracked;
}

int deleteEvent(MonoPhraseRecord& r, int index, int tracked) {
    if (index < 0 || index >= r.eventCount)
        return tracked;
    std::memmove(static_cast<void*>(&r.events[index]), &r.events[index + 1],
                 sizeof(MonoPhraseEvent) * size_t(r.eventCount - index - 1));
    // The vacated last slot goes back to the default event, so no old data stays behind the count.
    r.events[--r.eventCount] = MonoPhraseEvent{};
    if (tracked == index)
        return -1;
    return tracked > index ? tracked - 1 : tracked;
}

int applyMonoRule(MonoPhraseRecord& r, int i, float grid, int* alsoTracked) {
    if (i < 0 || i >= r.eventCount)
        return i;
    // Start and length are copied first, because a deletion below can shift event i to another
    // place.
    const float a = r.events[i].start, b = r.events[i].length;
    int j = 0;
    while (j < r.eventCount) {
        if (j == i) {
            ++j;
            continue;
        }
        MonoPhraseEvent& e = r.events[j];
        const float d = e.start, c = e.length;
        bool remove = a <= d && d < a + b;
        // With event i at 1.0 and a grid of 0.25, an event at 0.5 of length 1.0 is cut to 0.5. One
        // at 0.875 would keep just 0.125, less than a grid, and goes.
        if (!remove && d < a && d + c > a + kOverlapTolerance) {
            if (a - d >= grid)
                e.length = a - d;
            else
                remove = true;
        }
        if (!remove) {
            ++j;
            continue;
        }
        if (alsoTracked)
            *alsoTracked = deleteEvent(r, j, *alsoTracked);
        i = deleteEvent(r, j, i); // the event moving into place j is examined next
    }
    return i;
}

int addEvent(MonoPhraseRecord& r, float start, int note, float level, float grid) {
    if (r.eventCount >= MonoPhraseRecord::kMaxEvents || r.eventCount < 0)
        return -1;
    MonoPhraseEvent e;
    e.start = start;
    e.note = note;
    e.level = level;
    e.length = grid;
    r.events[r.eventCount] = e;
    // The count grows before sortEvents runs, so the sort covers the new event, and the old count
    // passed as tracked is that event's index.
    int index = sortEvents(r, r.eventCount++);
    return applyMonoRule(r, index, grid);
}

void shiftNotes(MonoPhraseRecord& r, int semitones) {
    // Each note is clamped by itself, so a shift past the limit cannot be undone: stored note 79
    // moved up 12 stays 79, and moving down 12 then gives 67.
    for (int i = 0; i < r.eventCount; ++i)
        r.events[i].note = clampNote(r.events[i].note + semitones);
}

void transposeToTriad(MonoPhraseRecord& r, int third) {
    int lowest = 127;
    for (int i = 0; i < r.eventCount; ++i)
        lowest = std::min(lowest, int(r.events[i].note));
    // The move from pitch-class distance e to the class at distance target, within -6..6.
    auto moveTo = [](int e, int target) {
        int m = target - e;
        if (m > 6)
            m -= 12;
        if (m < -6)
            m += 12;
        return m;
    };
    for (int i = 0; i < r.eventCount; ++i) {
        int& d = r.events[i].note;
        // The distance above the lowest note within an octave, 0..11. The lowest note has distance
        // 0 and so stays where it is.
        const int e = (((d - lowest) % 12) + 12) % 12;
        // With a third of 4, distance 5 has the moves -5, -1 and +2 and goes down to the third.
        // Distance 2 has -2 to the root and +2 to the third; the tie keeps the root. Distance 10
        // goes up 2 to the next root.
        int move = e > 6 ? 12 - e : -e;
        const int toThird = moveTo(e, third), toFifth = moveTo(e, 7);
        if (std::abs(toThird) < std::abs(move))
            move = toThird;
        if (std::abs(toFifth) < std::abs(move))
            move = toFifth;
        d = clampNote(d + move);
    }
}

namespace {

constexpr float kBipolar = 0.00006103702f; // 2 / 32767

float bipolarDraw() {
    return float(platform::rand()) * kBipolar - 1.0f;
}

// A value 0..1 moved towards 1 (or 0) by a bipolar draw scaled by depth.
void vary(float& value, float depth) {
    const float a = bipolarDraw();
    // The draw covers a share of the room left on its side, so the result cannot overshoot. From
    // 0.5 at depth 0.5, a draw of 0.5 gives 0.625 and one of -0.5 gives 0.375.
    value = a >= 0.0f ? value + a * depth * (1.0f - value) : value * (1.0f + a * depth);
    value = std::clamp(value, 0.0f, 1.0f);
}

// Just timing, note and level travel through the generator. Cutoff, decay, pan and flags of the
// old events are lost, and the new events start from the defaults.
void regenerate(MonoPhraseRecord& r, float grid, PolyPhraseRandomize& generator, PhraseRecord& line) {
    line.eventCount = r.eventCount;
    line.loopStart = r.loopStart;
    line.loopEnd = r.loopEnd;
    for (int i = 0; i < r.eventCount; ++i) {
        const MonoPhraseEvent& m = r.events[i];
        PhraseEvent& e = line.events[i];
        e = PhraseEvent{};
        e.start = m.start;
        e.length = m.length;
        e.note = m.note;
        e.level = m.level;
    }
    generator.regenerateSingleLine(line);
    // The events are appended to out in this order and applyMonoRule does not sort, so the line
    // has to be sorted here.
    line.sortByStart();
    MonoPhraseRecord out;
    out.loopStart = r.loopStart;
    out.loopEnd = r.loopEnd;
    for (int i = 0; i < line.eventCount && out.eventCount < MonoPhraseRecord::kMaxEvents; ++i) {
        const PhraseEvent& e = line.events[i];
        // Written as a negation so that a NaN start is dropped as well.
        if (!(e.start >= 0.0f && e.start < out.loopEnd))
            continue;
        MonoPhraseEvent m; // the default event
        m.start = e.start;
        // The length is cut so that the event ends by the longest loop; a length of zero, below
        // zero or NaN becomes one grid.
        m.length = e.length > 0.0f ? std::min(e.length, MonoPhraseRecord::kLongestLoop - e.start) : grid;
        m.note = clampNote(e.note);
        m.level = std::clamp(e.level, 0.0f, 1.0f);
        out.events[out.eventCount++] = m;
    }
    // Going forward, an earlier event removes later ones that start inside it. Taking over the
    // returned index keeps the loop from skipping an event after a deletion.
    for (int i = 0; i < out.eventCount; ++i)
        i = applyMonoRule(out, i, grid);
    r = out;
}

} // namespace

void randomizePhrase(MonoPhraseRecord& r, const RandomLanes& lanes, float depth, float grid,
                     PolyPhraseRandomize& generator, PhraseRecord& line) {
    depth = std::isfinite(depth) ? std::clamp(depth, 0.0f, 1.0f) : 0.0f;
    // Must come before the lanes below: it replaces the events, and the variations then apply to
    // the new ones.
    if (lanes.phrase)
        regenerate(r, grid, generator, line);
    for (int i = 0; i < r.eventCount; ++i) {
        MonoPhraseEvent& e = r.events[i];
        if (lanes.level)
            vary(e.level, depth);
        if (lanes.cutoff)
            vary(e.cutoff, depth);
        if (lanes.decay)
            vary(e.decay, depth);
        if (lanes.pan) {
            // Pan is mapped from -1..1 to 0..1 for vary and back again, so a centred event at 0.5
            // can move to either side.
            float b = (e.pan + 1.0f) * 0.5f;
            vary(b, depth);
            e.pan = 2.0f * b - 1.0f;
        }
        if (lanes.glide) {
            // The flag is drawn afresh, not varied: with even draws in -1..1, depth 1 sets glide
            // on about half the events and depth 0.5 on about a quarter, while the others lose it.
            if (bipolarDraw() > 1.0f - depth)
                e.flags |= MonoPhraseEvent::kGlide;
            else
                e.flags &= ~MonoPhraseEvent::kGlide;
        }
    }
}

void fixLengthsToGrid(MonoPhraseRecord& r, float grid) {
    for (int i = 0; i < r.eventCount; ++i) {
        r.events[i].length = grid;
        // In a sorted record the earlier event wins: with grid 0.25 and starts 0, 0.125 and 0.25,
        // the event at 0.125 goes.
        i = applyMonoRule(r, i, grid);
    }
}

void copyHalf(const MonoPhraseRecord& r, bool secondHalf, MonoPhraseRecord& clipboard) {
    // Takes over the loop bounds along with the events. The clipboard must be a different record
    // from r, since the next line would otherwise empty the source.
    clipboard = r;
    clipboard.eventCount = 0;
    for (int i = 0; i < r.eventCount; ++i) {
        MonoPhraseEvent e = r.events[i];
        // The start alone decides the half: an event at 7.5 that lasts past beat 8 belongs to the
        // first and keeps its full length, while one at 8.0 belongs to the second and is stored at
        // 0.
        if ((e.start >= kHalf) != secondHalf)
            continue;
        if (secondHalf)
            e.start -= kHalf;
        clipboard.events[clipboard.eventCount++] = e;
    }
    for (int i = clipboard.eventCount; i < MonoPhraseRecord::kMaxEvents; ++i)
        clipboard.events[i] = MonoPhraseEvent{};
}

void pasteHalf(MonoPhraseRecord& r, const MonoPhraseRecord& clipboard, bool secondHalf, float grid) {
    // Runs backwards so that a deletion shifts only events already looked at.
    for (int i = r.eventCount - 1; i >= 0; --i)
        if ((r.events[i].start >= kHalf) == secondHalf)
            deleteEvent(r, i);
    const float shift = secondHalf ? kHalf : 0.0f;
    for (int i = 0; i < clipboard.eventCount; ++i) {
        const MonoPhraseEvent& c = clipboard.events[i];
        const int index = addEvent(r, c.start + shift, c.note, c.level, grid);
        // A full record ends the paste early; the events pasted so far stay.
        if (index < 0)
            return;
        MonoPhraseEvent& e = r.events[index];
        // addEvent takes just start, note and level, so the remaining fields are copied from the
        // clipboard event afterwards. The start is saved because the clipboard's own start lacks
        // the shift.
        const float start = e.start;
        e = c;
        e.start = start;
    }
}

void invertLane(MonoPhraseRecord& r, int page) {
    for (int i = 0; i < r.eventCount; ++i) {
        MonoPhraseEvent& e = r.events[i];
        switch (page) {
        case 0:
            // The floor keeps a loud event from turning silent: level 1.0 becomes 0.08, and
            // inverting again gives 0.92, not 1.0.
            e.level = std::max(1.0f - e.level, kLowestLevel);
            break;
        case 1:
            e.cutoff = 1.0f - e.cutoff;
            break;
        case 2:
            e.decay = 1.0f - e.decay;
            break;
        case 3:
            e.pan = -e.pan;
            break;
        case 4:
            e.flags ^= MonoPhraseEvent::kGlide;
            break;
        default:
            break;
        }
    }
}

// The caller's array needs room for one record per exported event, up to eventCount.
int buildExchangeEvents(const MonoPhraseRecord& r, float grid, ExchangeEvent* out) {
    int n = 0;
    for (int i = 0; i < r.eventCount; ++i) {
        const MonoPhraseEvent& e = r.events[i];
        if (!exported(r, e))
            continue;
        ExchangeEvent x;
        x.pitch = 0.0f;
        x.decay = e.decay;
        x.cutoff = e.cutoff;
        x.pan = e.pan;
        // The grid is repeated in each record; importMidi reads it from the first.
        x.grid = grid;
        x.glide = (e.flags & MonoPhraseEvent::kGlide) ? 1.0f : 0.0f;
        out[n++] = x;
    }
    return n;
}

const uint8_t* exportMidi(const MonoPhraseRecord& r, double bpm, MidiFileWriter& writer, int* length) {
    if (length)
        *length = 0;
    writer.begin(PhraseEditing::kExportSequenceName, PhraseEditing::kExportNotice);
    writer.writeTempo(bpm);
    writer.beginTrack(PhraseEditing::kExportTrackName);
    double end = 0.0;
    for (int i = 0; i < r.eventCount; ++i) {
        const MonoPhraseEvent& e = r.events[i];
        if (!exported(r, e))
            continue;
        // The writer stands at the end of the previous note, so only the gap is advanced: after a
        // note from 0 to 0.5, one at 1.0 needs 0.5 beats. This relies on sorted events without
        // overlap. Times count from beat 0, not from loopStart.
        if (e.start > end)
            writer.advanceBeats(double(e.start) - end);
        const int note = e.note + MonoPhraseEvent::kNoteBase;
        // Velocity 0 would read back as a note-off: a silent event keeps the quietest note.
        writer.writeEvent(0x90, note, std::clamp(int(std::clamp(e.level, 0.0f, 1.0f) * 127.0f), 1, 127));
        writer.advanceBeats(std::max(0.0, double(e.length)));
        writer.writeEvent(0x80, note, 0);
        end = std::max(end, double(e.start) + double(e.length));
    }
    int32_t size = 0;
    const uint8_t* bytes = writer.finish(&size);
    if (!bytes || size <= 0)
        return nullptr;
    if (length)
        *length = int(size);
    return bytes;
}

void importMidi(const MidiFileReader& merged, float length, double barLength, const ExchangeEvent* records,
                int recordCount, MonoPhraseRecord& out) {
    // Only the first track is read, so the reader must have been merged, with its events in time
    // order.
    const auto& list = merged.tracks[0];
    int noteOns = 0, vote = 0;
    double earliest = kNoEarliest, latest = -1.0;
    for (const MidiFileEvent& m : list) {
        if (!m.isChannelMessage() || (m.status & 0xF0) != 0x90)
            continue;
        const double t = m.time;
        ++noteOns;
        earliest = std::min(earliest, t);
        latest = std::max(latest, t);
        // Times within 0.1 beat of a half beat fit both grids and do not vote. A note at 0.333
        // lies on a sixth and votes for 1/6; one at 0.25 lies on an eighth and votes against it. A
        // tied vote gives 1/8.
        if (std::fabs(std::trunc(2.0 * t + 0.5) / 2.0 - t) >= kHalfBeatMargin) {
            const double sixth = std::fabs(std::trunc(6.0 * t + 0.5) / 6.0 - t);
            const double eighth = std::fabs(std::trunc(8.0 * t + 0.5) / 8.0 - t);
            vote += sixth < eighth ? 1 : -1;
        }
    }
    const bool restore = records && recordCount > 0 && noteOns == recordCount;
    const double bar = barLength > 0.0 ? barLength : 4.0;
    // Moves the music back by whole bars to the bar of the first note: with 4-beat bars, a first
    // note at 9.5 gives offset 8 and lands at 1.5. Restored files and files without notes stay
    // unmoved.
    const double offset = restore || earliest >= kNoEarliest ? 0.0 : earliest - std::fmod(earliest, bar);
    const double a = latest - offset;
    double bars = std::trunc(a / 4.0);
    // The last note-on decides the length, counted in units of 4 beats: at 5.0 it gives one whole
    // unit plus a rest of 1.0, so two units and a loop end of 8.
    if (std::fmod(a, 4.0) > kBarRoundUp)
        bars += 1.0;
    MonoPhraseRecord r;
    r.loopEnd = float(std::clamp(4.0 * bars, 0.0, double(MonoPhraseRecord::kLongestLoop)));
    // Reached when there are no notes or when the last one starts within the first half beat; the
    // loop is then 4 beats long.
    if (r.loopEnd <= 0.0f)
        r.loopEnd = 4.0f;
    r.loopStart = 0.0f;
    r.eventCount = 0;
    double h = vote > 0 ? 1.0 / 6.0 : 1.0 / 8.0;
    if (restore && std::isfinite(records[0].grid) && records[0].grid > 0.0f && records[0].grid <= 4.0f)
        h = records[0].grid;
    float startOf[128];
    int indexOf[128];
    // Index -1 marks a key with no open note; startOf is read only for keys that have an index.
    std::fill(std::begin(indexOf), std::end(indexOf), -1);
    int nextRecord = 0;
    for (const MidiFileEvent& m : list) {
        if (!m.isChannelMessage())
            continue;
        const int type = m.status & 0xF0;
        if (type != 0x80 && type != 0x90)
            continue;
        const int key = m.data1 & 0x7F;
        // Rounds to the nearest grid line, for note-ons and note-offs alike: with h = 0.125, a
        // time of 0.30 becomes 0.25.
        const double q = std::floor((m.time - offset + h / 2.0) / h) * h;
        if (type == 0x90 && m.data2 > 0) {
            const ExchangeEvent* x = restore && nextRecord < recordCount ? &records[nextRecord] : nullptr;
            // Advances even for a note that is dropped below, so later notes still meet their own
            // records.
            ++nextRecord;
            if (q >= double(r.loopEnd) || q < 0.0 || r.eventCount >= MonoPhraseRecord::kMaxEvents)
                continue;
            // Note-ons come in time order, so appending keeps the record sorted.
            const int index = r.eventCount++;
            MonoPhraseEvent& e = r.events[index];
            e = MonoPhraseEvent{};
            e.start = float(q);
            e.note = key - MonoPhraseEvent::kNoteBase;
            e.level = float(m.data2) / 127.0f;
            e.length = length;
            if (x) {
                auto within = [](float v, float lo, float hi, float fallback) {
                    return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
                };
                e.decay = within(x->decay, 0.0f, 1.0f, 1.0f);
                e.cutoff = within(x->cutoff, 0.0f, 1.0f, 1.0f);
                e.pan = within(x->pan, -1.0f, 1.0f, 0.0f);
                if (x->glide > 0.0f)
                    e.flags |= MonoPhraseEvent::kGlide;
            }
            startOf[key] = e.start;
            // A key struck again before its note-off hands over to the newer event; the older one
            // keeps the default length.
            indexOf[key] = index;
        } else {
            // A note-off exactly at the loop end still counts. After a later one the event keeps
            // the default length.
            if (q > double(r.loopEnd) || indexOf[key] < 0)
                continue;
            r.events[indexOf[key]].length = float(q) - startOf[key];
            indexOf[key] = -1;
        }
    }
    // Deleting waits until the whole list is read, because indexOf holds positions in the record.
    // The negated test also removes a NaN length, and an event whose on and off fell on the same
    // grid line has length 0 and goes.
    for (int i = r.eventCount - 1; i >= 0; --i)
        if (!(r.events[i].length >= float(h / 2.0)))
            deleteEvent(r, i);
    // Backwards, unlike the loop in regenerate, so a later note cuts the earlier one: a note at 0
    // of length 1.0 followed by one at 0.5 is shortened to 0.5, where a forward pass would delete
    // the second. Of several notes with one start, the last in the record stays.
    for (int i = r.eventCount - 1; i >= 0; --i) {
        i = applyMonoRule(r, i, float(h));
        i = std::min(i, int(r.eventCount));
    }
    out = r;
}

} // namespace Orb::Zx::MonoPhraseEditing
