#pragma once
// The rendering driver of our host: MIDI sequences with their tempo map turned into sample
// positions, the built-in demo phrase, and rendering an instance block by block into a WAV file
// with the transport, sample-accurate MIDI and one idle tick per 50 ms of audio.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/content/MidiFile.h"
#include "tools/host/PluginHost.h"

namespace lumora::host {

// A MIDI sequence in beats with its tempo and meter map. Its channel messages are either a list
// built in code (`events`) or a Standard MIDI File played from its own bytes (`file`), which keeps
// the memory of a large file near the file's size.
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
    // The file's bytes and where its tracks lie; its events are decoded while rendering.
    struct File {
        std::vector<uint8_t> bytes;
        struct Track {
            int32_t offset, size;
        };
        std::vector<Track> tracks;
        double division = 480.0; // ticks per quarter note
    };
    std::vector<Event> events; // channel messages in time order (sequences built in code)
    std::shared_ptr<const File> file;
    std::vector<TempoChange> tempos{{0.0, 120.0}};
    std::vector<MeterChange> meters{{0.0, 4, 4}};
    double lengthBeats = 0.0;
    int64_t channelMessages = 0; // of the file (0 when built in code: see `events`)

    // Seconds at a beat position, and the beat at a time, through the tempo map (each call
    // walks the map; the render loop walks it once for the whole render instead).
    double secondsAt(double beat) const;
    double beatAt(double seconds) const;
    double tempoAt(double beat) const;
    const MeterChange& meterAt(double beat) const;

    // Walks the channel messages in time order (on equal times, the lower track first),
    // decoding a file's events as it goes. The sequence must outlive it.
    class Cursor {
    public:
        explicit Cursor(const MidiSequence& sequence);
        // The next message; false at the end.
        bool next(double* beat, uint8_t bytes[3], int* length);

    private:
        // A track positioned at its next channel message; done at its end-of-track event, its
        // end, or a fault (faults were reported when the sequence was built).
        struct Track {
            Orb::Zx::MidiTrackScanner scanner;
            Orb::Zx::MidiTrackScanner::Event event;
            bool done = false;
            void advance();
        };
        struct Later; // the heap's order
        const MidiSequence& sequence_;
        std::vector<Track> tracks_;
        // The tracks that are not done, as a heap whose top is the track with the earliest
        // event (the lower track on equal times).
        std::vector<uint32_t> waiting_;
        size_t index_ = 0;
    };
};

// [any thread] Builds a sequence from Standard MIDI File bytes (kept in the sequence). False
// with *error set when the file is malformed (one line naming the track and byte offset) or
// holds nothing playable. A track that ends inside an event keeps the events before it and
// *warning says where (empty otherwise).
bool sequenceFromFile(std::vector<uint8_t> bytes, MidiSequence* sequence, std::string* error,
                      std::string* warning);
// [any thread] Reads a Standard MIDI File (a regular file only) and builds its sequence.
bool loadMidiFile(const std::string& path, MidiSequence* sequence, std::string* error, std::string* warning);
// The demo phrase as Standard MIDI File bytes: chords and an arpeggio, about 20 s at 120 bpm.
std::vector<uint8_t> demoPhraseFile();

// Frames a render of the sequence takes at a rate with a tail (seconds).
int64_t renderFrames(const MidiSequence& sequence, double sampleRate, double tailSeconds);
struct RenderOptions;
// The most frames a render takes with these options: with an automatic tail, its bound.
int64_t longestRenderFrames(const MidiSequence& sequence, const RenderOptions& options);

struct RenderOptions {
    double sampleRate = 48000.0;
    int blockFrames = 512;
    // The tail after the sequence's end: tailSeconds, or with automaticTail until the output
    // has stayed below kQuietDb for kQuietSeconds, at most maxTailSeconds (where it ends with a
    // fade of kTailFadeSeconds, the sound cut).
    double tailSeconds = 2.0;
    bool automaticTail = false;
    double maxTailSeconds = 60.0;
    static constexpr double kQuietDb = -90.0;
    static constexpr double kQuietSeconds = 0.5;
    static constexpr double kTailFadeSeconds = 0.05;
    int bits = 32; // 16, 24 or 32 (float)
    uint32_t seed = 1;
    uint16_t channelMask = 0xFFFF; // bit c: MIDI channel c + 1 plays
    std::string outputPath;
    std::function<void(double fraction)> progress; // called on the main thread
    // Told the name of the temporary output file when it is made, and "" when it is gone (renamed
    // or removed), so that a program stopped by a signal can remove it. Main thread.
    std::function<void(const std::string& path)> temporaryFile;
};

// The most channel messages one block of a render hands the instrument. A flood beyond it (a
// file of zero-length events) is refused, rather than held in memory many times its size.
constexpr int64_t kMaxEventsPerBlock = int64_t(1) << 20;

// What a render of a sequence would hold, found by walking its events once (the channels of
// options.channelMask only) without rendering.
struct SequenceSurvey {
    // The longest stretch without a channel message: from the start to the first one, between
    // two, or from the last one to the end of the render with its tail (seconds), and its start.
    double longestQuietSeconds = 0.0, quietFrom = 0.0;
    // The most channel messages that fall into one block, and the start of that block (seconds).
    int64_t busiestBlockEvents = 0;
    double busiestBlockSeconds = 0.0;
};
struct RenderOptions;
SequenceSurvey surveySequence(const MidiSequence& sequence, const RenderOptions& options);

struct RenderStats {
    double seconds = 0.0;
    double tailSeconds = 0.0; // rendered after the sequence's end
    bool tailCut = false;     // an automatic tail reached its bound with the sound still on
    std::vector<double> peakDb; // per channel, dBFS
    double rmsDb = -200.0;
    double realTimeFactor = 0.0;    // seconds of audio per second of wall-clock rendering
    double cpuRealTimeFactor = 0.0; // seconds of audio per second of the process's CPU time
    double cpuSeconds = 0.0;
    int64_t frames = 0;
    int64_t skippedNotes = 0; // note-ons on channels outside the mask
    int64_t clippedSamples = 0; // samples beyond full scale that a 16- or 24-bit file cut off
};

// [main thread] Renders the sequence through the instance into options.outputPath: a temporary
// file beside it, renamed into place only when the whole render was written, so a failure never
// replaces an existing file. WAV up to 4 GiB, RF64 beyond. False with *error set (with the
// system's reason) when the output cannot be written, or when a block would take more than
// kMaxEventsPerBlock events.
bool renderToWav(PluginInstance& instance, const MidiSequence& sequence, const RenderOptions& options,
                 RenderStats* stats, std::string* error);

// The same into memory (interleaved frames), for tests: no file; false for a flood as above.
bool renderToBuffer(PluginInstance& instance, const MidiSequence& sequence, const RenderOptions& options,
                    std::vector<float>* interleaved, RenderStats* stats);

// Writes interleaved blocks to a WAV file as they come (the live editor's take): a temporary
// file beside the target, renamed into place by finish.
class WavStream {
public:
    WavStream(int bits, uint32_t seed);
    ~WavStream();
    WavStream(const WavStream&) = delete;
    WavStream& operator=(const WavStream&) = delete;
    // [main thread] False with *error set when the file cannot be made.
    bool open(const std::string& path, int rate, int channels, std::string* error);
    bool write(const float* const* channels, int frames);
    // [main thread] Writes the final header and renames the file into place.
    bool finish(std::string* error);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace lumora::host
