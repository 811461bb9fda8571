#pragma once
// Our own responses for the convolution rotary speaker ("tonewheels/leslie760.wav"), rendered from
// the rotary speaker model of engine/effects/rotary/RotarySpeaker (nothing recorded or taken from
// elsewhere). For each of P evenly spaced rotor angles one impulse response of L frames at 44.1 kHz:
//   horn: the input's band above the crossover (high-pass 800 Hz, low-pass 5 kHz) reaches the two
//         listening taps of the model with the model's Doppler delays (base delay + directivity x
//         depth, the second tap five sixteenths of a turn later at 1.25 times the base delay) and
//         the model's tap gains; the mono response is the average of the two taps;
//   drum: the band below the crossover (low-pass 800 Hz) with the drum's amplitude modulation,
//         averaged over both sides; the drum turns once per rotor turn.
// Each response is faded out over its last 32 frames, freed of DC (the module adds a small
// positive noise before the convolution; no response passes it on as an offset) and scaled so that
// the average gain from 200 Hz to 4 kHz over all angles is kWetGain. A module feeds the mono sum x
// 0.1 into the convolution, so a tone on both channels comes back about 6 dB below the dry signal.
//
// Layout as the module reads it: a mono 32-bit float WAV whose loop covers the first response
// (loop length = L) and whose frames hold P responses back to back. The module's history ring
// meets the newest input with the response's second value and the input L - 1 frames old with
// its first, so every response is stored rotated by one frame: stored[m] = h[m - 1], stored[0] =
// h[L - 1] for the impulse response h that is meant.
#include <string>
#include <vector>

namespace lumora::leslie {

constexpr double kRate = 44100.0;
constexpr int kLength = 128;  // L, frames per response
constexpr int kAngles = 256;  // P
constexpr double kWetGain = 2.5;

// The impulse response h (not rotated) at rotor angle `angle` (revolutions, 0..1), unscaled.
std::vector<double> renderAngle(double angle, int length);
// All responses in file order (rotated), scaled: angles x length values.
std::vector<float> makeResponses(int length = kLength, int angles = kAngles);
// Writes them as the WAV file the module loads; false with a message on failure.
bool writeResponseFile(const std::string& path, std::string& error, int length = kLength, int angles = kAngles);

} // namespace lumora::leslie
