#pragma once
// The walk every registered instrument type goes through in a patch of an engine instance (so
// its voices come from a real pool): at each rate, with seeded random block sizes up to the
// prepared maximum, it plays a chord held over block boundaries, holds notes with the sustain
// pedal, sweeps every parameter through 0, 1, out of range and NaN while notes play, and ends
// with all-notes-off and all-sound-off. Every block and every MIDI message must leave the output
// finite, free of subnormals and bounded, and allocate nothing; an instrument that owns voices
// must sound during the chord and fall silent after all-sound-off.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lumora::test {

// Our tonewheel data for the organ, written once per test process and removed at its end.
const std::string& tonewheelDataPath();

// The registered types of kind instrument that have a create function.
std::vector<std::string> creatableInstrumentTypes();

// 22.05, 44.1, 48, 88.2, 96 and 192 kHz.
std::vector<double> instrumentWalkRates();

// Walks one type at one rate; a failure names the type, rate and step.
::testing::AssertionResult walkInstrument(const std::string& type, double rate, uint32_t seed);

} // namespace lumora::test
