#pragma once
// What a DrumSynth voice reads from its instrument: the settings of the ten sound blocks (the
// kit parameters 16..280), the loaded noise samples, and the render cache that records the first
// hit after a change and plays it back for later hits.
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/instruments/drums/DrumKick.h"
#include "engine/instruments/drums/DrumKick9.h"
#include "engine/instruments/drums/DrumMetal.h"
#include "engine/instruments/drums/DrumModal.h"
#include "engine/instruments/drums/DrumNoise.h"
#include "engine/instruments/drums/DrumSample.h"

namespace Orb::Zx {

// The settings records of the ten blocks, in the order of the instrument's parameter table.
struct DrumKit {
    static constexpr int kFirstParameter = 16; // "KOn"
    static constexpr int kParameterEnd = 281;  // one past "MK9PostSatUnbalanced"
    // The first index of each block: kick, modal tone 1, noise 1, modal tone 2, noise 2, sample
    // players 1-3, metal resonator, analogue kick.
    static constexpr int kBlockStart[11] = {16, 44, 79, 109, 144, 174, 193, 212, 231, 253, 281};

    DrumKickSettings kick;
    DrumModalSettings modal[2];
    DrumNoiseSettings noise[2];
    DrumSampleSettings sample[3];
    DrumMetalSettings metal;
    DrumKick9Settings kick9;

    // Every block at its defaults for this rate. [main thread]
    void reset(float sampleRate);
    // Re-derives every block for a new rate (the values stay). [main thread]
    void setSampleRate(float sampleRate);
    // One kit parameter (16..280) from its normalised value; false for any other index.
    // [the thread that owns the kit]
    bool set(int index, float x);
    // The normalised value of a kit parameter (0 outside 16..280).
    float value(int index) const;
    // The block (0-9) a kit parameter belongs to, or -1.
    static int blockOf(int index);

private:
    template <class F> bool visit(int index, F&& f);
};

// The noise samples as the instrument loaded them; unloaded, every pointer is null.
struct DrumNoiseData {
    static constexpr int kGroupLength[3] = {88200, 45061, 56623};
    static constexpr bool kGroupLoops[3] = {true, false, false};
    const int16_t* band = nullptr; // "NoiseBand100Hz.wav", mono
    int bandFrames = 0;
    DrumNoiseGroup group[DrumNoiseSettings::kGroups];
    const int16_t* sample[DrumSampleSettings::kSamples] = {}; // the "CY" files, stereo
    int sampleFrames[DrumSampleSettings::kSamples] = {};
    bool loaded = false;
};

// The ten-second recording of one hit. The buffers are written by one recorder at a time (a voice
// on the audio thread, or the background recorder on the main thread) and read by playback
// voices only once the recording is complete (ready, published with release).
struct DrumRenderCache {
    std::unique_ptr<float[]> left, right;
    int length = 0;
    std::atomic<int> writePosition{0};
    std::atomic<bool> dirty{true}, ready{false}, recording{false}, liveRecorder{false};

    // [main thread] Room for int(10 sr) samples per channel, empty and dirty.
    void allocate(float sampleRate);
};

} // namespace Orb::Zx
