#pragma once
// The rendering driver of our host: MIDI sequences with their tempo map turned into sample
// positions, the built-in demo phrase, and rendering an instance block by block into a WAV file
// with the transport, sample-accurate MIDI and one idle tick per 50 ms of audio.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/content/MidiFile.h"
#include "tools/host/PluginHost.h"

namespace lumora::host {

// A MIDI sequence in beats with its tempo and meter map.
struct MidiSequence {
    struct Event {
        double beat = 0.0;
        uint8_t bytes[3] = {};
        uint8_t length = 0;
    };
    struct TempoChange {
        double beat;
        double bpm;
    };
    struct MeterChange {
        double beat;
        int numerator, denominator;
    };
    std::vector<Event> events; // channel messages, in time order
    std::vector<TempoChange> tempos{{0.0, 120.0}};
    std::vector<MeterChange> meters{{0.0, 4, 4}};
    double lengthBeats = 0.0;

    // Seconds at a beat position, and the beat at a time, through the tempo map.
    double secondsAt(double beat) const;
    double beatAt(double seconds) const;
    double tempoAt(double beat) const;
    const MeterChange& meterAt(double beat) const;
};

// [any thread] The sequence of a parsed file (tracks merged); false with *error when it holds
// nothing playable.
bool sequenceFromReader(Orb::Zx::MidiFileReader& reader, MidiSequence* sequence, std::string* error);
// [any thread] Reads and parses a Standard MIDI File.
bool loadMidiFile(const std::string& path, MidiSequence* sequence, std::string* error);
// The demo phrase as Standard MIDI File bytes: chords and an arpeggio, about 20 s at 120 bpm.
std::vector<uint8_t> demoPhraseFile();

struct RenderOptions {
    double sampleRate = 48000.0;
    int blockFrames = 512;
    double tailSeconds = 2.0;
    int bits = 32; // 16, 24 or 32 (float)
    uint32_t seed = 1;
    std::string outputPath;
    std::function<void(double fraction)> progress; // called on the main thread
};

struct RenderStats {
    double seconds = 0.0;
    std::vector<double> peakDb; // per channel, dBFS
    double rmsDb = -200.0;
    double realTimeFactor = 0.0;
    int64_t frames = 0;
};

// [main thread] Renders the sequence through the instance into options.outputPath. False with
// *error set when the output cannot be written.
bool renderToWav(PluginInstance& instance, const MidiSequence& sequence, const RenderOptions& options,
                 RenderStats* stats, std::string* error);

// The same into memory (interleaved frames), for tests: no file.
bool renderToBuffer(PluginInstance& instance, const MidiSequence& sequence, const RenderOptions& options,
                    std::vector<float>* interleaved, RenderStats* stats);

} // namespace lumora::host
