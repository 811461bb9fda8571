/*
 * Prepares, plays and measures the tube engine for sound tests. A test can put the engine into the
 * plain voice, send it the note events built here and render into two float buffers. One channel
 * then goes through powerSpectrum, and its result through aliasedToFundamentalDb. That last
 * function takes the transform length from the vector's size, so the spectrum must be handed over
 * uncut.
 */
#include "TubeTestSupport.h"

#include <cmath>

using namespace TubeParam;

namespace tubetest {

namespace {
// Transforms in place and without scaling, by radix-2 steps. The length must be a power of two,
// because both loops work by halving and doubling it.
void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    // Puts the input into bit-reversed order; j counts with its carry running from the top bit
    // down. For n = 8, j runs 4, 2, 6, 1, 5, 3, 7, and the test i < j swaps 1 with 4 and 3 with 6
    // once instead of swapping them back.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    // Joins pairs of half-length transforms into longer ones. The factor w restarts at 1 for each
    // block and turns by one step of ang per butterfly.
    for (size_t len = 2; len <= n; len <<= 1) {
        const double ang = -2.0 * M_PI / double(len);
        const std::complex<double> wl(std::cos(ang), std::sin(ang));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1.0);
            for (size_t k = 0; k < len / 2; ++k) {
                const auto u = a[i + k];
                const auto v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}
} // namespace

std::vector<double> powerSpectrum(const float* x, size_t n) {
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = 2.0 * M_PI * double(i) / double(n);
        // The window runs from 0.00006 at the first sample to 1 at i = n / 2.
        const double w =
            0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        a[i] = x[i] * w;
    }
    fft(a);
    // Real input gives a mirrored spectrum, so the lower half is enough. The bin at exactly half
    // the sample rate is left out.
    std::vector<double> p(n / 2);
    for (size_t i = 0; i < n / 2; ++i)
        p[i] = std::norm(a[i]);
    return p;
}

double aliasedToFundamentalDb(const std::vector<double>& power, double fundamental, double sampleRate,
                              double minHz, double maxHz, int guard) {
    // Undoes the halving in powerSpectrum: 2048 bins mean a 4096-point transform, or 11.71875 Hz
    // per bin at 48000 Hz.
    const double n = double(power.size()) * 2.0;
    const double binHz = sampleRate / n;
    std::vector<bool> harmonic(power.size(), false);
    // Starting at 0 marks the bins around DC too. The fundamental is the step, so it must be
    // greater than zero.
    for (double h = 0.0; h < sampleRate / 2; h += fundamental) {
        const int c = int(std::lround(h / binHz));
        for (int b = c - guard; b <= c + guard; ++b)
            if (b >= 0 && b < int(power.size()))
                harmonic[size_t(b)] = true;
    }
    double fund = 0.0;
    const int f0 = int(std::lround(fundamental / binHz));
    // Sums the whole window lobe, not just its peak bin. The fundamental must lie at least guard
    // bins inside both ends of the spectrum, as these indices are used unchecked.
    for (int b = f0 - guard; b <= f0 + guard; ++b)
        fund += power[size_t(b)];
    double aliased = 0.0;
    for (size_t b = size_t(minHz / binHz); b < power.size() && double(b) * binHz <= maxHz; ++b)
        if (!harmonic[b])
            aliased += power[b];
    // The tiny addend keeps the logarithm finite when no aliased power was found. A ratio of one
    // millionth gives -60 dB.
    return 10.0 * std::log10((aliased + 1e-300) / fund);
}

void setPlainVoice(LumoraTubeSynthPro& e) {
    struct Setting {
        int index;
        float value;
    };
    const Setting settings[] = {
        {kPolyphony, 1.0f},
        {kGlideMode, 0.0f},
        {kVto1Range, 0.6f},
        {kVto1Fine, 0.5f},
        {kVto1Shape, 0.334f},
        {kVto1EnvToShape, 0.5f},
        {kVto1DelayAmount, 0.0f},
        {kVto1Quad, 0.0f},
        {kVto2Range, 0.6f},
        {kVto2Fine, 0.5f},
        {kVto2Shape, 0.334f},
        {kVto2EnvToShape, 0.5f},
        {kVto2DelayAmount, 0.0f},
        {kVto2Quad, 0.0f},
        {kVto2Sync, 0.0f},
        {kDetune, 0.5f},
        {kLoadReduction, 0.0f},
        {kVto1Level, 1.0f},
        {kVto2Level, 0.0f},
        {kRingLevel, 0.0f},
        {kDrive, 0.0f},
        {kHpfCutoff, 0.0f},
        {kHpfResonance, 0.0f},
        {kHpfSlope, 0.0f},
        {kHpfSaturation, 0.0f},
        {kHpfEnvAmount, 0.5f},
        {kHpfKeyTracking, 0.0f},
        {kLpfCutoff, 1.0f},
        {kLpfResonance, 0.0f},
        {kLpfSlope, 0.0f},
        {kLpfSaturation, 0.0f},
        {kLpfEnvAmount, 0.5f},
        {kLpfKeyTracking, 0.0f},
        {kFilterRouting, 0.0f},
        {kHpfBandPass, 0.0f},
        {kHpfLevel, 0.0f},
        {kModEnvDestination, 0.0f},
        {kMod1Depth, 0.5f},
        {kMod2Depth, 0.5f},
        {kLfo1Destination, 0.0f},
        {kLfo1Fade, 0.5f},
        {kLfo2Fade, 0.5f},
        {kAmpShape, 0.0f},
        {kAmpVolume, 0.7f},
        {kPan, 0.5f},
        {kDrift, 0.0f},
        {kDust, 0.0f},
        {kModWheel, 0.0f},
        {kVelocityToAmp, 0.0f},
        {kVelocityToHpf, 0.0f},
        {kVelocityToLpf, 0.0f},
        {kEconomy, 0.0f},
        {kPartLevel, 0.5f},
    };
    for (const Setting& s : settings)
        e.setVoiceParameter(s.index, s.value);
    // Each attack index is the first of five consecutive envelope parameters, so these offsets
    // depend on the order of the parameter enum.
    for (int base : {kLpfEnvAttack, kAmpEnvAttack, kHpfEnvAttack}) {
        e.setVoiceParameter(base + 0, 0.0f); // fastest attack
        e.setVoiceParameter(base + 1, 0.5f);
        e.setVoiceParameter(base + 2, 1.0f); // full sustain
        e.setVoiceParameter(base + 3, 0.3f);
        e.setVoiceParameter(base + 4, 0.0f); // no velocity sensitivity
    }
}

Orb::Zx::ZxEvent noteOn(int note, int velocity) {
    Orb::Zx::ZxEvent e;
    e.status = 0x10;
    e.data1 = uint8_t(note);
    e.data2 = uint8_t(velocity);
    e.float12 = 1.0f;
    return e;
}

Orb::Zx::ZxEvent noteOff(int note) {
    Orb::Zx::ZxEvent e;
    e.status = 0x80;
    e.data1 = uint8_t(note);
    return e;
}

// The casts to a byte wrap instead of clamping: a value of 300 would be sent as 44.
Orb::Zx::ZxEvent controller(int number, int value) {
    Orb::Zx::ZxEvent e;
    e.status = 0xB0;
    e.data1 = uint8_t(number);
    e.data2 = uint8_t(value);
    return e;
}

void renderInto(LumoraTubeSynthPro& engine, int frames, std::vector<float>& left, std::vector<float>& right,
                int block) {
    left.assign(size_t(frames), 0.0f);
    right.assign(size_t(frames), 0.0f);
    int status = 3;
    // The last block may be shorter: 600 frames in blocks of 256 render as 256, 256 and 88. The
    // pointers stay at the buffers' starts, and the position goes to render as its own argument.
    // block must be positive for the loop to advance.
    for (int pos = 0; pos < frames; pos += block) {
        const int n = std::min(block, frames - pos);
        float* outs[2] = {left.data(), right.data()};
        engine.render(outs, n, &status, pos);
    }
}

} // namespace tubetest
