#pragma once
// Our own noise samples for the DrumSynth components, made from a fixed seed (nothing recorded or
// taken from elsewhere). Forty-four 16-bit files at 44.1 kHz, in the order the instrument loads
// them from its "Noises/" folder:
//   "NoiseBand100Hz.wav"  mono, 88200 frames, a seamless loop of a narrow noise band at 100 Hz;
//   "NoiseBand00".."11"   stereo, 88200 frames, seamless loops of random clicks whose density
//                         rises steadily from a sparse crackle (00) to continuous noise (11);
//   "OP00".."11"          stereo, 45061 frames, decaying metallic hats: a cluster of band-limited
//                         square waves at inharmonic ratios plus noise, high-passed, the share
//                         of noise rising steadily from 00 to 11;
//   "RD00".."11"          stereo, 56623 frames, decaying rides made the same way from another
//                         cluster, lower and longer;
//   "CY00".."04"          stereo, 88200 frames, seamless cymbal-like loops (each square at a whole
//                         number of cycles per loop, the noise filtered around the loop);
//   "CY05", "CY06"        stereo, 88200 frames, decaying cymbal-like one-shots.
// Every file has no DC and peaks at 0.9 of full scale; the loops are marked as loops.
#include <cstdint>
#include <string>
#include <vector>

namespace lumora::drumnoise {

constexpr double kRate = 44100.0;
constexpr uint32_t kSeed = 20261218u;

struct NoiseFile {
    std::string name;
    int channels = 2;
    int frames = 0;
    bool loop = false;
    std::vector<int16_t> data; // interleaved
};

// All 44 files in load order.
std::vector<NoiseFile> makeDrumNoises();
// Writes them into folder (which must exist) as WAV files; false with a message on the first
// failure.
bool writeDrumNoises(const std::string& folder, std::string& error);

} // namespace lumora::drumnoise
