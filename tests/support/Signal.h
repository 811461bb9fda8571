#pragma once
// Measurements for DSP tests: levels, frequencies, spectra and cleanliness of rendered audio.
#include <cstddef>
#include <vector>

namespace lumora::test {

// True when every sample is finite, not subnormal and no larger than maxAbs in magnitude.
bool isClean(const float* x, size_t n, float maxAbs = 16.0f);
inline bool isClean(const std::vector<float>& x, float maxAbs = 16.0f) {
    return isClean(x.data(), x.size(), maxAbs);
}
double rms(const float* x, size_t n);
inline double rms(const std::vector<float>& x) { return rms(x.data(), x.size()); }
double peak(const float* x, size_t n);
inline double peak(const std::vector<float>& x) { return peak(x.data(), x.size()); }
// 20 log10(v), with a floor of -300 dB for zero.
double toDb(double v);
// Magnitude of one frequency (Goertzel), normalised so a full-scale sine reads about 1.
double toneMagnitude(const float* x, size_t n, double freq, double sampleRate);
// Frequency from the mean period between rising zero crossings (linear interpolation).
double zeroCrossingFrequency(const float* x, size_t n, double sampleRate);
// Hann-windowed magnitude spectrum of the first power-of-two samples (n rounded down); bin k is
// k * sampleRate / N. Magnitudes are normalised so a full-scale sine's peak bin reads about 1.
std::vector<double> magnitudeSpectrum(const float* x, size_t n);
// Frequency of the largest bin above minHz, refined by parabolic interpolation.
double peakFrequency(const std::vector<double>& spectrum, double sampleRate, double minHz = 20.0);
// The frequency near expectedHz from the lag of ten periods that best repeats the signal
// (interpolated between lags), which a sawtooth's ripple cannot fool. x must hold more than
// ten periods.
double repeatFrequency(const std::vector<float>& x, double sampleRate, double expectedHz);
// The distance from expected to measured in cents.
double cents(double measured, double expected);

} // namespace lumora::test
