#pragma once
// Our own tonewheel data file for the organ, computed (nothing recorded or taken from elsewhere),
// in the layout of engine/instruments/keyboards/TonewheelData.h at 44.1 kHz (rate word 0).
//
// Each pitch class k gets one loop of N_k frames holding its 8 octave wheels (MIDI notes
// 24 + 12 j + k, equal temperament at A4 = 440 Hz). N_k is the shortest length from 8192 frames
// on at which the lowest wheel completes a whole number of cycles within 0.05 cent of its pitch;
// each octave above completes twice as many, so every wheel loops seamlessly and sounds within
// 0.1 cent of equal temperament. A wheel is a near-sine: the fundamental with its second and
// third harmonics at -34 and -40 dB where they stay below 20 kHz, peaking at most at 0.9 of full scale,
// each wheel from its own fixed start phase.
#include <cstdint>
#include <string>
#include <vector>

namespace lumora::tonewheels {

constexpr double kRate = 44100.0;
constexpr int kFirstLoopFrames = 8192;
constexpr double kLoopToleranceCents = 0.05;

// The pitch of wheel (pitch class, octave channel) in Hz.
double wheelHz(int pitchClass, int octave);
// The loop length of a pitch class in frames.
int loopFrames(int pitchClass);
// The whole file.
std::vector<uint8_t> makeTonewheelData();
// Writes it to path; false with a message on failure.
bool writeTonewheelData(const std::string& path, std::string& error);

} // namespace lumora::tonewheels
