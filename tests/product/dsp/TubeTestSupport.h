#pragma once
// Helpers shared by the tube engine tests: an engine set up for a plain, measurable sound, and
// a spectrum with a low-leakage window for aliasing measurements.
#include <complex>
#include <vector>

#include "product/dsp/LumoraTubeSynthPro.h"

namespace tubetest {

// Power spectrum (|X|^2) of the first n samples (n a power of two) under a 4-term
// Blackman-Harris window, whose side lobes lie below -92 dB.
std::vector<double> powerSpectrum(const float* x, size_t n);

// Power of the aliased (non-harmonic) bins from minHz to maxHz, relative to the fundamental's
// power, in dB. Bins within guard bins of DC or of a harmonic below Nyquist count as harmonic.
double aliasedToFundamentalDb(const std::vector<double>& power, double fundamental, double sampleRate,
                              double minHz, double maxHz, int guard = 8);

// Sets the voice parameters for a plain VTO 1 sawtooth through open filters: no modulation,
// no drift, no drive, no saturation, no envelope shaping of pitch, fast attack, full sustain.
void setPlainVoice(LumoraTubeSynthPro& engine);

Orb::Zx::ZxEvent noteOn(int note, int velocity = 100);
Orb::Zx::ZxEvent noteOff(int note);
Orb::Zx::ZxEvent controller(int number, int value);

// Renders frames samples (in blocks of block) into left/right, which are resized.
void renderInto(LumoraTubeSynthPro& engine, int frames, std::vector<float>& left, std::vector<float>& right,
                int block = 256);

} // namespace tubetest
