/*
 * Renders the looped part of a chord pattern with a given chord into a MIDI file. Each unmuted
 * start in the loop is expanded by its command into one or more pitched notes, with times in beats
 * from the loop start. Unusable notes are then filtered out, and collisions on the same pitch are
 * resolved. Last, the note-ons and note-offs are sorted separately and merged into one stream of
 * time differences for the writer.
 */
#include "engine/sequencers/chord/ChordExport.h"

#include <algorithm>
#include <vector>

#include "engine/content/MidiFile.h"
#include "engine/sequencers/chord/ChordTiming.h"
#include "engine/sequencers/chord/ChordVoicing.h"

namespace Orb::Zx::chords {

namespace {

struct ExportNote {
    double start, length;
    int note, velocity;
};

constexpr const char* kNotice = "Chord pattern exported from the chord sequencer";

// The next step of an arpeggio order (table B, as playback), its pointer advanced.
int orderStep(int count, int mode, int& pointer) {
    // Counts 1 to 10 select rows 0 to 9. A count of 0 would wrap to row 9, so the callers check
    // for an empty chord first.
    const int p = kArpOrderB[(count - 1 + 10) % 10][mode][pointer];
    pointer = (pointer + 1) % 4;
    return p;
}

// Same-pitch notes that overlap: a later start shortens the earlier note; two that start
// together keep the one that ends first.
void resolveSamePitch(std::vector<ExportNote>& notes) {
    for (size_t a = 0; a < notes.size(); ++a) {
        for (size_t b = a + 1; b < notes.size();) {
            ExportNote& x = notes[a];
            const ExportNote& y = notes[b];
            if (y.note != x.note || y.start > x.start + x.length) {
                ++b;
                continue;
            }
            // With x at 1 lasting 1 beat and y at 1.5, x is cut to length 0.4999. A y that starts
            // no later than 0.05 beat after x counts as starting together, and one of the two is
            // erased below.
            if (y.start > x.start + 0.05) {
                x.length = y.start - x.start - 0.0001;
                ++b;
                continue;
            }
            if (y.start + y.length > x.start + x.length) {
                notes.erase(notes.begin() + long(b));
                continue;
            }
            notes.erase(notes.begin() + long(a));
            // Another note now sits at position a and has not been compared yet, so the scan
            // starts over behind it.
            b = a + 1;
            if (a >= notes.size())
                break;
        }
    }
}

} // namespace

const uint8_t* exportChordPattern(const ChordPattern& pattern, const ExportChord& chord, MidiFileWriter& writer,
                                  int32_t* length, int (*random)()) {
    *length = 0;
    const int n = std::clamp(chord.count, 0, ExportChord::kMaxNotes);
    std::vector<ExportNote> notes;
    // Without a valid samplesPerBeat the strum delays become 0 and the chord notes start together.
    const double beatsPerSample = chord.samplesPerBeat > 0.0 ? 1.0 / chord.samplesPerBeat : 0.0;
    // One position for each arpeggio order, so commands 10 and 12 advance independently; both
    // begin at the first step on every export.
    int pointers[2] = {0, 0};
    const int count = std::clamp(pattern.count, 0, ChordPattern::kMaxEvents);
    for (int i = 0; i < count; ++i) {
        const ChordEvent& e = pattern.events[i];
        if (e.status != 0x90 || e.command == 0 || (e.flags & ChordPattern::kMuted) || e.time < pattern.loopStart)
            continue;
        const int end = findChordNoteOff(pattern, i);
        if (end < 0)
            continue;
        // Events are in time order, so nothing after this one can lie in the loop.
        if (!(e.time < pattern.loopEnd))
            break;
        const double start = double(e.time) - pattern.loopStart;
        const double len = double(pattern.events[end].time) - e.time;
        // Drawn once per event, so all chord notes of a strum share one velocity.
        const int velocity = std::max(1, commandVelocity(e.velocity, chord.loudest, chord.humanizeVelocity, random()));
        const auto add = [&](int j, double delay) {
            // Steps beyond the chord's notes are silent. The delay is taken off the length, so a
            // strummed note still ends with its event; a delay longer than the event leaves length
            // 0, which is filtered out later.
            if (j >= 0 && j < n)
                notes.push_back({start + delay, std::max(len - delay, 0.0), chord.notes[j] + chord.transposeBase, velocity});
        };
        const auto strum = [&](int from) {
            StrumClock clock;
            for (int k = 0; k < n - from; ++k) {
                // With 4 notes and from = 1, a strum value below 2 plays 1, 2, 3 and a higher one
                // plays 3, 2, 1.
                const int j = e.strum < 2 ? from + k : n - 1 - k;
                const int32_t d = clock.delay(e.strum, k, chord.notes[j], chord.root, chord.sampleRate,
                                              chord.strumSeconds, random());
                add(j, double(d) * beatsPerSample);
            }
        };
        switch (e.command) {
        // Leaves out the chord's first note, which command 8 plays alone.
        case 5: strum(1); break;
        case 8: add(0, 0.0); break;
        case 10: if (n > 0) add(orderStep(n, 0, pointers[0]), 0.0); break;
        case 12: if (n > 0) add(orderStep(n, 1, pointers[1]), 0.0); break;
        case 14: strum(0); break;
        default: break;
        }
    }
    // Must run before resolveSamePitch, where a zero-length note would win over a longer one
    // starting with it, because it ends first.
    notes.erase(std::remove_if(notes.begin(), notes.end(),
                               [](const ExportNote& x) { return x.note < 0 || x.note > 127 || !(x.length > 0.0); }),
                notes.end());
    resolveSamePitch(notes);

    writer.begin("Spruce", kNotice);
    writer.writeTempo(chord.tempo);
    writer.beginTrack("Chord-Sequencer exported MIDI");
    // Note-ons by start and note-offs by end, merged in time; an end before a start at the same
    // time, so a repeated pitch is ended before it starts again.
    std::vector<size_t> ons(notes.size()), offs(notes.size());
    for (size_t i = 0; i < notes.size(); ++i)
        ons[i] = offs[i] = i;
    std::stable_sort(ons.begin(), ons.end(), [&](size_t a, size_t b) { return notes[a].start < notes[b].start; });
    std::stable_sort(offs.begin(), offs.end(), [&](size_t a, size_t b) {
        return notes[a].start + notes[a].length < notes[b].start + notes[b].length;
    });
    double now = 0.0;
    size_t on = 0, off = 0;
    // A note's start comes before its end, so the offs run out last and finishing them finishes
    // the ons too. Writing also stops once the writer's length has passed its limit.
    while (off < offs.size() && writer.length <= writer.limit) {
        const ExportNote* next;
        bool isOn;
        if (on < ons.size() && notes[ons[on]].start < notes[offs[off]].start + notes[offs[off]].length) {
            next = &notes[ons[on++]];
            isOn = true;
        } else {
            next = &notes[offs[off++]];
            isOn = false;
        }
        const double at = isOn ? next->start : next->start + next->length;
        // The writer is given the distance from the previous event: events at 0, 0.5 and 0.5
        // advance by 0, 0.5 and 0.
        writer.advanceBeats(at - now);
        now = at;
        writer.writeEvent(isOn ? 0x90 : 0x80, next->note, isOn ? std::clamp(next->velocity, 1, 127) : 0);
    }
    return writer.finish(length);
}

} // namespace Orb::Zx::chords
