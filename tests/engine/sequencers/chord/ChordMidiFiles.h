#pragma once
// Standard MIDI Files for the chord sequencer's tests, written by our own writer.
#include "engine/content/MidiFile.h"

#include <cstdint>
#include <vector>

namespace lumora::test {

struct MidiNote {
    double at; // beats
    int status, note, velocity;
};

// A file at tempo 120 holding the messages in order, on a second track when twoTracks is set.
inline std::vector<uint8_t> writeMidiFile(const std::vector<MidiNote>& messages, bool twoTracks = false) {
    std::vector<uint8_t> buffer(65504 + Orb::Zx::MidiFileWriter::kSlack);
    Orb::Zx::MidiFileWriter w;
    w.buffer = buffer.data();
    w.limit = 65504;
    w.begin("test", "notice");
    w.writeTempo(120.0);
    if (twoTracks)
        w.beginTrack("notes");
    double now = 0.0;
    for (const MidiNote& m : messages) {
        w.advanceBeats(m.at - now);
        now = m.at;
        w.writeEvent(m.status, m.note, m.velocity);
    }
    int32_t size = 0;
    const uint8_t* bytes = w.finish(&size);
    return bytes ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>{};
}

} // namespace lumora::test
