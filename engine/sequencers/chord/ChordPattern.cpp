/*
 * Validates, orders and searches a flat list of timed start and end events, and builds such a list
 * from a parsed MIDI file. A start and its end are linked only by their shared command and their
 * order in the list, so the searches rely on time order. The import moves some ends and therefore
 * sorts before it takes the loop end from the last event.
 */
#include "engine/sequencers/chord/ChordPattern.h"

#include "engine/content/MidiFile.h"

#include <cmath>
#include <cstring>

namespace Orb::Zx {

// Every check comes before the first write to pattern, which is what leaves it unchanged on
// refusal. The fields are copied out with memcpy because the payload need not be aligned for them.
bool readChordPattern(const void* data, int length, ChordPattern& pattern) {
    if (!data || length < ChordPattern::kHeaderBytes) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    int32_t count = 0;
    float loop[2] = {};
    std::memcpy(&count, bytes, 4);
    std::memcpy(loop, bytes + 4, 8);
    if (count < 0 || count > ChordPattern::kMaxEvents) return false;
    if (length < ChordPattern::kHeaderBytes + count * int(sizeof(ChordEvent))) return false;
    if (!std::isfinite(loop[0]) || !std::isfinite(loop[1])) return false;
    const auto* events = bytes + ChordPattern::kHeaderBytes;
    for (int i = 0; i < count; ++i) {
        float time = 0.0f;
        std::memcpy(&time, events + i * sizeof(ChordEvent) + 4, 4);
        if (!std::isfinite(time)) return false;
    }
    pattern.count = count;
    pattern.loopStart = loop[0];
    pattern.loopEnd = loop[1];
    std::memcpy(pattern.events, events, size_t(count) * sizeof(ChordEvent));
    return true;
}

int sortChordEvents(ChordPattern& pattern, int tracked) {
    // Insertion sort: stable, and the patterns are short and nearly in order.
    for (int i = 1; i < pattern.count; ++i) {
        const ChordEvent moving = pattern.events[i];
        // Noted before the shifting: a tracked event at i - 1 becomes i inside the loop and would
        // then pass for the moving one. With times 0, 2, 1 and tracked 1, the last event moves to
        // index 1 and the answer is 2.
        const bool movingTracked = tracked == i;
        int j = i;
        while (j > 0 && moving.time < pattern.events[j - 1].time) {
            pattern.events[j] = pattern.events[j - 1];
            if (tracked == j - 1) tracked = j;
            --j;
        }
        pattern.events[j] = moving;
        if (movingTracked) tracked = j;
    }
    return tracked;
}

// Overlapping starts of one command find the same end, since the search does not stop at another
// start.
int findChordNoteOff(const ChordPattern& pattern, int index) {
    if (index < 0 || index >= pattern.count) return -1;
    const uint8_t command = pattern.events[index].command;
    for (int i = index + 1; i < pattern.count; ++i)
        if (pattern.events[i].status == 0x80 && pattern.events[i].command == command) return i;
    return -1;
}

int firstPlayableChordEvent(const ChordPattern& pattern) {
    for (int i = 0; i < pattern.count; ++i) {
        const ChordEvent& e = pattern.events[i];
        if (e.status == 0x80 || (e.status == 0x90 && e.command == 0) || e.time < pattern.loopStart) continue;
        // The first candidate decides, because in time order the later ones start no earlier. With
        // a loop end of 4 it must start before 3.95. A muted start counts too.
        return e.time < pattern.loopEnd - 0.05f ? i : -1;
    }
    return -1;
}

void importChordPattern(ChordPattern& pattern, const MidiFileReader& merged, float barLength) {
    constexpr int kCommandNoteLimit = 14;
    const auto& events = merged.tracks[0];
    const auto isNoteOn = [](const MidiFileEvent& e) {
        return e.isChannelMessage() && (e.status & 0xF0) == 0x90 && e.data2 > 0;
    };
    const auto isNoteOff = [](const MidiFileEvent& e) {
        return e.isChannelMessage() &&
               ((e.status & 0xF0) == 0x80 || ((e.status & 0xF0) == 0x90 && e.data2 == 0));
    };
    bool commandNotes = false;
    double lastNoteTime = 0.0;
    for (const MidiFileEvent& e : events)
        if (isNoteOn(e) || isNoteOff(e)) {
            commandNotes |= e.data1 < kCommandNoteLimit;
            lastNoteTime = e.time;
        }

    int count = 0;
    for (const MidiFileEvent& e : events) {
        if (count == ChordPattern::kMaxEvents) break;
        const bool on = isNoteOn(e);
        if (!on && !isNoteOff(e)) continue;
        if (!on && commandNotes && e.data1 < kCommandNoteLimit && e.time >= lastNoteTime) continue;
        ChordEvent& out = pattern.events[count++];
        out = {uint8_t(on ? 0x90 : 0x80), e.data1, e.data2, e.reserved, float(e.time), 0};
    }
    for (int i = 0; i + 1 < count; ++i) {
        ChordEvent& start = pattern.events[i];
        const ChordEvent& next = pattern.events[i + 1];
        // Being neighbours in the list makes a start and end a tap, not the time between them.
        // Velocity 100 becomes 33, and anything below 6 becomes 1.
        const bool tap = start.command == 6 || start.command == 7 || start.command == 19 || start.command == 20;
        if (start.status == 0x90 && tap && next.status == 0x80 && next.command == start.command) {
            pattern.events[i + 1].time = start.time + 0.03f;
            start.velocity = uint8_t(start.velocity >= 6 ? start.velocity / 3 : 1);
        }
    }
    pattern.count = count;
    sortChordEvents(pattern, -1); // a lengthened tap may now end after the event that followed it
    const double last = count > 0 ? pattern.events[count - 1].time : lastNoteTime;
    const float bar = barLength > 0.0f && std::isfinite(barLength) ? barLength : 4.0f;
    pattern.loopStart = 0.0f;
    // Subtracting 0.01 keeps a last event exactly on a bar line from opening another bar: with
    // 4-beat bars, 4.0 gives one bar and 4.5 gives two. Without any note the result is one bar.
    pattern.loopEnd = float((std::trunc((last - 0.01) / bar) + 1.0) * bar);
}

} // namespace Orb::Zx
