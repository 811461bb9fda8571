/*
 * Computes a table of impulse responses for a rotating two-band speaker, one per rotor angle, and
 * stores it as a float WAV. The fixed filter bands come from the engine's own biquad design, the
 * delays and gains for an angle from RotarySpeakerCore, so a change in either alters the file.
 * writeResponseFile calls makeResponses, which renders every angle through renderAngle before it
 * can work out the one scale they share. Responses stay in double until that scale is applied. No
 * state outlives a call, and length must be at least 1.
 */
#include "tools/rotary/LeslieResponse.h"

#include "engine/content/Sample.h"
#include "engine/content/WavFileWriter.h"
#include "engine/core/ZxFilterBlocks.h"
#include "engine/effects/rotary/RotarySpeaker.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

namespace lumora::leslie {

namespace {

using Orb::Zx::RotarySpeakerCore;
using Orb::Zx::ZxMultiFilter;

constexpr double kCrossoverHz = 800.0, kHornTopHz = 5000.0, kButterworthWidth = 1.41421356;
constexpr float kBalance = 0.5f, kChorus = 0.5f; // the model's defaults
constexpr int kFadeFrames = 32;
constexpr double kMeasureLowHz = 200.0, kMeasureHighHz = 4000.0;
// Must stay above 1, because makeResponses divides by kMeasurePoints - 1 to land exactly on both
// end frequencies.
constexpr int kMeasurePoints = 32;

// The impulse response of biquads in series (the engine's design), `length` frames.
std::vector<double> bandImpulse(std::initializer_list<std::pair<int, double>> sections, int length) {
    std::vector<double> x(size_t(length), 0.0);
    x[0] = 1.0;
    // Each section filters x in place, so its output is the next one's input, and its state starts
    // from zero. The feedback terms a1 and a2 are added, which means the design delivers them
    // already negated.
    for (auto [type, hz] : sections) {
        ZxMultiFilter::Coefs c;
        ZxMultiFilter::design(type, 2.0 * hz / kRate, kButterworthWidth, 0.0, c);
        double s1 = 0.0, s2 = 0.0;
        for (double& v : x) {
            const double y = c.b0 * v + s1;
            s1 = c.a1 * y + c.b1 * v + s2;
            s2 = c.a2 * y + c.b2 * v;
            v = y;
        }
    }
    return x;
}

// Adds gain x band delayed by delay frames (linear interpolation) to h.
void addDelayed(std::vector<double>& h, const std::vector<double>& band, double delay, double gain) {
    // Truncation equals floor only for delays of zero or more. A delay of 2.25 gives whole = 2 and
    // fraction = 0.25, so h[n] gains 0.75 * band[n - 2] + 0.25 * band[n - 3]; indexes outside the
    // band count as silence.
    const int whole = int(delay);
    const double fraction = delay - whole;
    for (size_t n = 0; n < h.size(); ++n) {
        const long i = long(n) - whole;
        const double a = i >= 0 && size_t(i) < band.size() ? band[size_t(i)] : 0.0;
        const double b = i >= 1 && size_t(i - 1) < band.size() ? band[size_t(i - 1)] : 0.0;
        h[n] += gain * (a + (b - a) * fraction);
    }
}

// Magnitude of h at hz.
double gainAt(const std::vector<double>& h, double hz) {
    // Correlates h with a cosine and a sine at hz, one bin of a Fourier transform, so hz need not
    // fit a whole number of cycles into h.
    double re = 0.0, im = 0.0;
    for (size_t n = 0; n < h.size(); ++n) {
        const double phase = 2.0 * std::numbers::pi * hz * double(n) / kRate;
        re += h[n] * std::cos(phase);
        im -= h[n] * std::sin(phase);
    }
    return std::hypot(re, im);
}

} // namespace

std::vector<double> renderAngle(double angle, int length) {
    const int bandLength = length + 64;
    const std::vector<double> horn =
        bandImpulse({{ZxMultiFilter::HighPass, kCrossoverHz}, {ZxMultiFilter::LowPass, kHornTopHz}}, bandLength);
    const std::vector<double> drum = bandImpulse({{ZxMultiFilter::LowPass, kCrossoverHz}}, bandLength);
    std::vector<double> h(size_t(length), 0.0);

    // The directivity lookup takes the angle in sixteenths of a turn: 0.25 becomes 4.
    const float sixteenths = float(16.0 * angle);
    const float rate = float(kRate);
    const float base = RotarySpeakerCore::baseDelay(rate), depth = RotarySpeakerCore::dopplerDepth(rate, kChorus);
    const float d1 = RotarySpeakerCore::directivity(sixteenths);
    const float d2 = RotarySpeakerCore::directivity(sixteenths + RotarySpeakerCore::kSecondTapOffset);
    addDelayed(h, horn, double(d1 * depth + base), 0.5 * double(RotarySpeakerCore::tapGain(d1, kBalance)));
    addDelayed(h, horn, double(d2 * depth + RotarySpeakerCore::kSecondTapDelay * base),
               0.5 * double(RotarySpeakerCore::tapGain(d2, kBalance)));

    // Both drum phases are wrapped into 0..1 before the lookup. At angle 0.8 the side a quarter
    // turn on would be 1.05, so it becomes 0.05.
    const double phase = angle - std::floor(angle);
    const double other = phase + 0.25 >= 1.0 ? phase - 0.75 : phase + 0.25;
    const double drumGain = 0.5 * double(RotarySpeakerCore::drumGain(float(phase), kBalance) +
                                         RotarySpeakerCore::drumGain(float(other), kBalance));
    addDelayed(h, drum, 0.0, drumGain);

    // Fade out, then take away the DC in a smooth (Hann-shaped) correction.
    const int fade = std::min(kFadeFrames, length);
    // Runs backwards from the last frame, which is multiplied by 0; with the full 32 frames, i =
    // 16 gives 0.5. This has to come before the DC step, since fading changes the sum.
    for (int i = 0; i < fade; ++i)
        h[size_t(length - 1 - i)] *= 0.5 - 0.5 * std::cos(std::numbers::pi * double(i) / double(fade));
    double sum = 0.0, windowSum = 0.0;
    std::vector<double> window(static_cast<size_t>(length), 0.0);
    for (int n = 0; n < length; ++n) {
        // The half-frame offset keeps the window above zero at every frame, so windowSum can't be
        // zero even for length 1. Its ends are close to zero, so the correction hardly disturbs
        // the faded tail.
        window[size_t(n)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (n + 0.5) / length);
        sum += h[size_t(n)];
        windowSum += window[size_t(n)];
    }
    for (int n = 0; n < length; ++n)
        h[size_t(n)] -= sum * window[size_t(n)] / windowSum;
    return h;
}

std::vector<float> makeResponses(int length, int angles) {
    std::vector<std::vector<double>> all;
    double gain = 0.0;
    for (int k = 0; k < angles; ++k) {
        all.push_back(renderAngle(double(k) / angles, length));
        for (int i = 0; i < kMeasurePoints; ++i)
            gain += gainAt(all.back(), kMeasureLowHz * std::pow(kMeasureHighHz / kMeasureLowHz,
                                                                 double(i) / (kMeasurePoints - 1)));
    }
    // One scale for all angles keeps the level differences between them, which carry the amplitude
    // modulation. If every response is silent, as with length 1, the scale is 0 instead of a
    // division by zero.
    const double scale = gain > 0.0 ? kWetGain * angles * kMeasurePoints / gain : 0.0;
    std::vector<float> out;
    out.reserve(size_t(angles) * size_t(length));
    for (const std::vector<double>& h : all) {
        // A response a, b, c, d is stored as d, a, b, c.
        out.push_back(float(scale * h.back()));
        for (int m = 1; m < length; ++m)
            out.push_back(float(scale * h[size_t(m - 1)]));
    }
    return out;
}

bool writeResponseFile(const std::string& path, std::string& error, int length, int angles) {
    const std::vector<float> values = makeResponses(length, angles);
    auto s = std::make_unique<Orb::Zx::Sample>("leslie responses", nullptr, 0, nullptr);
    s->depth = Orb::Zx::Sample::kDepthFloat;
    s->fileDepth = 48;
    s->channels = 1;
    s->rate = float(kRate);
    s->frames = int32_t(values.size());
    s->size = uint32_t(values.size() * sizeof(float));
    s->data = new uint8_t[s->size];
    std::memcpy(s->data, values.data(), s->size);
    // The loop marks one response, not the whole sample: by default 128 of 32768 frames, from
    // which 256 angles follow.
    s->loopEnd = length;
    s->loopLength = length;
    if (!Orb::Zx::writeSampleAsWav(s.get(), path.c_str(), false)) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace lumora::leslie
