#pragma once
// PhysicalModel's factory exciter, synthesised: one mono 44.1 kHz float sample of 150 ms whose
// first part is a pluck (a 1.5 ms half-sine push with a touch of finger noise, the attack a
// plucked string gets) and whose rest is a noise burst (white noise through a one-pole low-pass,
// 4 ms attack and an exponential 25 ms decay, the rub of a pick or bow that keeps the string
// ringing). No loop: the excitation ends with the sample. The noise comes from a fixed seed, so
// every run writes the same bytes.
#include <string>
#include <vector>

namespace lumora::exciter {

constexpr float kRate = 44100.0f;
constexpr const char* kFileName = "PhysicalModel Exciter.wav";

// The sample values (mono, peak about 0.3).
std::vector<float> makeExciter();
// Writes kFileName into folder; false with a message when the file could not be written.
bool writeExciter(const std::string& folder, std::string& error);

} // namespace lumora::exciter
