/*
 * Edits one PhraseRecord in place and converts it to and from MIDI note events. Erasing, sorting
 * and resolving overlaps move events between slots, so functions that follow one event take its
 * index as tracked and return where it went. Appending ignores start order; sortEvents or
 * placeSorted restores it. Exchange records are matched to note-ons by position alone, so the two
 * export functions must select the same events, and the phrase has to be in start order for the
 * pairs to fit.
 */
#include "engine/sequencers/PhraseEditing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "engine/content/MidiFile.h"

namespace Orb::Zx::PhraseEditing {

namespace {

constexpr float kLongest = PhraseRecord::kLongestLoop;
constexpr int kNoteBase = PhraseEvent::kNoteBase;
constexpr int kMaxEvents = PhraseRecord::kMaxEvents;
constexpr int kOctave = 12;
// A note-off with velocity 0 this close after the loop end still ends its note (at the end).
constexpr double kLateOff = 0.01;
constexpr double kLateOffPlace = 0.001;
// A zero-velocity note-on just past 16 beats counts as the last time.
constexpr double kLastTimeSlack = 0.01, kLastTimeClamp = 15.999;
// An import's last note ending this far into a bar makes the loop take the whole bar.
constexpr double kBarRoundUp = 0.5;

// Shared by buildExchangeEvents and exportMidi so that records and note-ons agree in number. A
// start exactly on loopEnd still counts.
bool exported(const PhraseRecord& r, const PhraseEvent& e) {
    return !(e.flags & PhraseEvent::kMuted) && e.start >= r.loopStart && e.start <= r.loopEnd && e.note >= 0 &&
           e.note <= kHighestNote;
}

} // namespace

int sortEvents(PhraseRecord& r, int tracked) {
    const int n = std::clamp(r.eventCount, 0, kMaxEvents);
    // Events with equal starts can change places: 2, 2, 1 becomes 1, 2, 2 with the former first
    // event now last.
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (r.events[j].start < r.events[i].start) {
                std::swap(r.events[i], r.events[j]);
                if (tracked == i)
                    tracked = j;
                else if (tracked == j)
                    tracked = i;
            }
    return tracked;
}

int eraseEvent(PhraseRecord& r, int index, int tracked) {
    if (index < 0 || index >= r.eventCount)
        return tracked;
    // Later events move down one slot, so indices held elsewhere go stale: after erasing 2, a
    // tracked 5 becomes 4.
    std::memmove(&r.events[index], &r.events[index + 1], sizeof(PhraseEvent) * size_t(r.eventCount - index - 1));
    --r.eventCount;
    if (tracked == index)
        return -1;
    return tracked > index ? tracked - 1 : tracked;
}

int resolveOverlaps(PhraseRecord& r, int tracked) {
    // The overlap test is one-sided (b starts inside a), so j runs over the whole record and not
    // just from i + 1. With a at 1.0 lasting 2.0 and b at 2.5, a plain b is deleted, while a
    // protected b cuts a to 1.5.
    int i = 0;
    while (i < r.eventCount) {
        bool removedI = false;
        int j = 0;
        while (j < r.eventCount) {
            PhraseEvent& a = r.events[i];
            const PhraseEvent& b = r.events[j];
            if (j == i || a.note != b.note) {
                ++j;
                continue;
            }
            const bool together = std::fabs(a.start - b.start) < kSameStart;
            const bool inside = a.start <= b.start && b.start < a.start + a.length;
            const bool isProtected =
                j == tracked || (b.flags & (PhraseEvent::kRecording | PhraseEvent::kUnsorted)) != 0;
            if (isProtected) {
                if (together) {
                    // Erasing i brings the next event into its slot, so the pass over j ends and i
                    // must not advance.
                    tracked = eraseEvent(r, i, tracked);
                    removedI = true;
                    break;
                }
                if (inside)
                    a.length = b.start - a.start;
                ++j;
            } else if (inside || together) {
                tracked = eraseEvent(r, j, tracked);
                if (j < i)
                    --i;
            } else {
                ++j;
            }
        }
        if (!removedI)
            ++i;
    }
    for (int k = 0; k < r.eventCount; ++k) {
        PhraseEvent& e = r.events[k];
        // An event at 15.5 lasting 1.0 is cut to 0.5; one that starts past 16 gets length 0 and
        // keeps its start.
        if (e.start + e.length > kLongest)
            e.length = std::max(0.0f, kLongest - e.start);
        // Cleared only once the pairs are settled, because the flag protects events during the
        // comparison.
        e.flags &= ~PhraseEvent::kUnsorted;
    }
    return tracked;
}

int resolveOverlapsAround(PhraseRecord& r, int tracked) {
    if (tracked < 0 || tracked >= r.eventCount)
        return tracked;
    int j = 0;
    while (j < r.eventCount) {
        PhraseEvent& a = r.events[j];
        // Fetched anew each round, because erasing an earlier event shifts the tracked one. It is
        // never erased here itself, so its index stays valid.
        PhraseEvent& t = r.events[tracked];
        if (j == tracked || a.note != t.note) {
            ++j;
            continue;
        }
        if (std::fabs(a.start - t.start) < kSameStart) {
            tracked = eraseEvent(r, j, tracked); // the tracked event takes the start
            continue;
        }
        if (a.start <= t.start && t.start < a.start + a.length) {
            a.length = t.start - a.start; // the older event ends where the tracked one starts
            ++j;
            continue;
        }
        // A tracked event from 1.0 to 5.0 that meets a protected one at 3.0 shrinks to 2.0 beats,
        // and a plain event at 4.0 visited later then survives.
        if (t.start <= a.start && a.start < t.start + t.length) {
            if (!(a.flags & (PhraseEvent::kRecording | PhraseEvent::kUnsorted))) {
                tracked = eraseEvent(r, j, tracked);
                continue;
            }
            t.length = a.start - t.start; // a protected one: the tracked event ends where it starts
        }
        ++j;
    }
    PhraseEvent& t = r.events[tracked];
    if (t.start + t.length > kLongest)
        t.length = std::max(0.0f, kLongest - t.start);
    t.flags &= ~PhraseEvent::kUnsorted;
    return tracked;
}

int placeSorted(PhraseRecord& r, int index) {
    if (index < 0 || index >= r.eventCount)
        return index;
    // Copied out first because the shifts overwrite its slot. With the other events sorted, at
    // most one of the two loops moves anything, and both comparisons place the event behind equal
    // starts.
    const PhraseEvent e = r.events[index];
    int i = index;
    for (; i > 0 && r.events[i - 1].start > e.start; --i)
        r.events[i] = r.events[i - 1];
    for (; i < r.eventCount - 1 && r.events[i + 1].start <= e.start; ++i)
        r.events[i] = r.events[i + 1];
    r.events[i] = e;
    return i;
}

int appendEvent(PhraseRecord& r, float start, int note, float level, float length) {
    if (r.eventCount < 0 || r.eventCount >= kMaxEvents)
        return -1;
    PhraseEvent& e = r.events[r.eventCount];
    // The slot may still hold an erased event, so all fields are reset first.
    e = PhraseEvent{};
    e.start = start;
    e.length = length;
    e.note = note;
    e.level = level;
    return r.eventCount++;
}

void quantize(PhraseRecord& r, float grid) {
    // Written as a negation so that a NaN grid is refused too.
    if (!(grid > 0.0f))
        return;
    const float half = 0.5f * grid, inverse = 1.0f / grid;
    for (int i = 0; i < r.eventCount; ++i) {
        PhraseEvent& e = r.events[i];
        // Start and end round separately, halves upward: on a 0.25 grid, an event from 0.30 to
        // 0.70 becomes 0.25 to 0.75, length 0.5.
        const float start = std::floor((e.start + half) * inverse) * grid;
        const float end = std::floor((e.start + e.length + half) * inverse) * grid;
        e.start = start;
        e.length = std::max(0.0f, end - start);
    }
}

void shiftOctave(PhraseRecord& r, bool down) {
    const int step = down ? -kOctave : kOctave;
    for (int i = 0; i < r.eventCount; ++i) {
        const int moved = r.events[i].note + step;
        // Decided note by note: going up, 60 becomes 72 while 70 would reach 82 and stays, so
        // intervals can change.
        if (moved >= 0 && moved <= kHighestNote)
            r.events[i].note = moved;
    }
}

void transposeToTriad(PhraseRecord& r, bool minor) {
    int lowest = 127;
    for (int i = 0; i < r.eventCount; ++i)
        lowest = std::min(lowest, r.events[i].note);
    const int targets[4] = {0, minor ? 3 : 4, 7, 0};
    for (int i = 0; i < r.eventCount; ++i) {
        int& note = r.events[i].note;
        const int d = ((note - lowest) % kOctave + kOctave) % kOctave;
        int best = 0, bestDistance = kOctave;
        for (int t : targets) {
            // The shortest signed way round the octave: 10 semitones above the lowest note goes +2
            // to the next root. At 2 above, root and major third tie, and the strict comparison
            // keeps the root.
            const int signedDistance = ((t - d + 6) % kOctave + kOctave) % kOctave - 6; // -6..+5
            if (std::abs(signedDistance) < bestDistance) {
                bestDistance = std::abs(signedDistance);
                best = signedDistance;
            }
        }
        note += best;
        if (note < 0)
            note += kOctave;
        // With a lowest note of 69, note 79 first moves to 81 and then comes back to 69.
        if (note > kHighestNote)
            note -= kOctave;
    }
}

bool copyTo4Bars(PhraseRecord& r) {
    // The added 0.01 lets 3.995 count as 4. The results 1, 2, 4 and 8 all divide 16, giving 16, 8,
    // 4 or 2 copies.
    int length = int(r.loopEnd - r.loopStart + 0.01f);
    if (length <= 0)
        length = 1;
    else if (length == 3)
        length = 2;
    else if (length > 4)
        length = 8;
    const int copies = int(kLongest) / length;
    // Tested before anything changes, so false leaves the record as it was. Events outside the
    // loop still count here.
    if (int64_t(copies) * r.eventCount > kMaxEvents)
        return false;
    const float start = r.loopStart, end = r.loopEnd;
    // Runs backward because an erase shifts only events already visited.
    for (int i = r.eventCount - 1; i >= 0; --i)
        if (r.events[i].start < start || r.events[i].start >= end)
            eraseEvent(r, i);
    if (start >= 1.0f)
        for (int i = 0; i < r.eventCount; ++i)
            r.events[i].start -= start;
    // Fixed before appending, since eventCount grows in the loop. With length 2, an event at 0.5
    // is repeated at 2.5, 4.5 and so on up to 14.5.
    const int base = r.eventCount;
    for (int c = 1; c < copies; ++c)
        for (int i = 0; i < base; ++i) {
            PhraseEvent copy = r.events[i];
            copy.start += float(c * length);
            r.events[r.eventCount++] = copy;
        }
    r.loopStart = 0.0f;
    r.loopEnd = kLongest;
    sortEvents(r, -1);
    resolveOverlaps(r, -1);
    return true;
}

// The caller provides room in out for one record per exported event, up to kMaxEvents.
int buildExchangeEvents(const PhraseRecord& r, float grid, ExchangeEvent* out) {
    int n = 0;
    for (int i = 0; i < r.eventCount; ++i) {
        const PhraseEvent& e = r.events[i];
        if (!exported(r, e))
            continue;
        ExchangeEvent x;
        x.decay = e.decay;
        x.cutoff = e.cutoff;
        x.pan = e.pan;
        x.grid = grid;
        out[n++] = x;
    }
    return n;
}

const uint8_t* exportMidi(const PhraseRecord& r, double bpm, MidiFileWriter& writer, int* length) {
    if (length)
        *length = 0;
    struct Edge {
        float time;
        int index;
        bool off;
    };
    // Keeps the array below within 24576 bytes of stack: 1024 events with two edges each.
    static_assert(sizeof(Edge) <= 12);
    Edge edges[2 * kMaxEvents];
    int n = 0;
    for (int i = 0; i < r.eventCount; ++i) {
        const PhraseEvent& e = r.events[i];
        if (!exported(r, e))
            continue;
        edges[n++] = {e.start, i, false};
        edges[n++] = {e.start + e.length, i, true};
    }
    // Earliest first; on a tie the lower event, and an event's note-on before its note-off.
    std::sort(edges, edges + n, [](const Edge& a, const Edge& b) {
        // With events in start order, a note that ends where the next one of its pitch begins has
        // the lower index, so its note-off is written before the new note-on.
        if (a.time != b.time)
            return a.time < b.time;
        if (a.index != b.index)
            return a.index < b.index;
        return !a.off && b.off;
    });
    writer.begin(kExportSequenceName, kExportNotice);
    writer.writeTempo(bpm);
    writer.beginTrack(kExportTrackName);
    float previous = 0.0f;
    for (int k = 0; k < n; ++k) {
        const Edge& edge = edges[k];
        const PhraseEvent& e = r.events[edge.index];
        writer.advanceBeats(double(edge.time) - double(previous));
        previous = edge.time;
        const int note = e.note + kNoteBase;
        if (edge.off) {
            writer.writeEvent(0x80, note, 0);
        } else {
            // Velocity 0 would read back as a note-off: a silent event keeps the quietest note.
            const int velocity = std::clamp(int(std::clamp(e.level, 0.0f, 1.0f) * 127.0f), 1, 127);
            writer.writeEvent(0x90, note, velocity);
        }
    }
    if (n == 0)
        return nullptr;
    int32_t size = 0;
    const uint8_t* bytes = writer.finish(&size);
    if (length)
        *length = bytes ? int(size) : 0;
    return bytes;
}

bool importMidi(const MidiFileReader& merged, float grid, const ExchangeEvent* records, int recordCount,
                PhraseRecord& out) {
    const auto& list = merged.tracks[0];
    double last = 0.0;
    int noteOns = 0;
    for (const MidiFileEvent& m : list) {
        if (!m.isChannelMessage())
            continue;
        const int type = m.status & 0xF0;
        // Zero-velocity note-ons are counted too. exportMidi ends its notes with 0x80, so in its
        // files this count can equal the number of records.
        if (type == 0x90)
            ++noteOns;
        if (type != 0x80 && type != 0x90)
            continue;
        if (m.time <= double(kLongest))
            last = std::max(last, m.time);
        else if (type == 0x90 && m.data2 == 0 && m.time < double(kLongest) + kLastTimeSlack)
            last = std::max(last, kLastTimeClamp);
    }
    // Built apart so that out stays untouched when no note results. This allocates, unlike the
    // editing functions above.
    auto work = std::make_unique<PhraseRecord>();
    PhraseRecord& r = *work;
    // A last time of 4.3 gives 4 beats, 5.0 gives 8, and 0.4 gives 0, which is then raised to 1.
    const double bars = std::trunc(last / 4.0);
    double end = std::fmod(last, 4.0) > kBarRoundUp ? 4.0 * (bars + 1.0) : 4.0 * bars;
    if (end <= 0.0)
        end = 1.0;
    r.loopEnd = float(std::min(end, double(kLongest)));
    r.loopStart = 0.0f;
    r.eventCount = 0;
    const bool useRecords = records && recordCount > 0 && noteOns == recordCount;
    int nextRecord = 0;
    // The open event of each MIDI note, or -1. Indices stay valid because events are only
    // appended. A second note-on before the note-off takes over the entry, and the earlier event
    // keeps its grid length.
    int eventOf[128];
    std::fill(std::begin(eventOf), std::end(eventOf), -1);
    for (const MidiFileEvent& m : list) {
        if (!m.isChannelMessage())
            continue;
        const int type = m.status & 0xF0;
        const int note = m.data1 & 0x7F;
        if (type == 0x90 && m.data2 > 0) {
            if (m.time >= double(r.loopEnd) || r.eventCount >= kMaxEvents)
                continue;
            const ExchangeEvent* x = useRecords && nextRecord < recordCount ? &records[nextRecord] : nullptr;
            // Advanced before the low-note check, so a dropped note still uses up its record and
            // later ones stay aligned.
            ++nextRecord;
            if (note < kNoteBase)
                continue;
            const int index = appendEvent(r, float(m.time), note - kNoteBase, float(m.data2) / 127.0f, grid);
            if (x) {
                PhraseEvent& e = r.events[index];
                auto unitOr = [](float v, float fallback) {
                    return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : fallback;
                };
                e.pan = unitOr(x->pan, 0.5f);
                e.cutoff = unitOr(x->cutoff, 1.0f);
                e.decay = unitOr(x->decay, 1.0f);
            }
            eventOf[note] = index;
        } else if (type == 0x80 || type == 0x90) {
            double time = m.time;
            // With loopEnd at 4.0, a note-off at 4.005 is placed at 3.999; one at 4.02 is ignored
            // and the note keeps its grid length.
            if (time > double(r.loopEnd) && time <= double(r.loopEnd) + kLateOff && m.data2 == 0)
                time = double(r.loopEnd) - kLateOffPlace;
            if (time > double(r.loopEnd) || eventOf[note] < 0)
                continue;
            PhraseEvent& e = r.events[eventOf[note]];
            e.length = std::max(0.0f, float(time) - e.start);
            eventOf[note] = -1;
        }
    }
    if (r.eventCount == 0)
        return false;
    std::memcpy(&out, &r, size_t(r.byteSize()));
    return true;
}

} // namespace Orb::Zx::PhraseEditing
