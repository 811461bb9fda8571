#include "tools/drums/DrumNoiseGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/content/Sample.h"
#include "engine/content/WavFileWriter.h"
#include "engine/instruments/drums/DrumBlocks.h"
#include "platform/Random.h"

namespace lumora::drumnoise {

namespace {

using Signal = std::vector<double>;

constexpr int kLoopFrames = 88200;
constexpr int kHatFrames = 45061;
constexpr int kRideFrames = 56623;
constexpr int kLayers = 12;
constexpr double kPeak = 0.9;          // of full scale, after the DC is removed
constexpr double kEndFadeSeconds = 0.01; // the one-shots end at 0

double uniform(platform::RandomStream& r) { return double(r.next()) / double(platform::kRandMax) * 2.0 - 1.0; }

Signal whiteNoise(int frames, platform::RandomStream& r) {
    Signal x(static_cast<size_t>(frames));
    for (double& v : x)
        v = uniform(r);
    return x;
}

// The correction of a band-limited step (two-sample polynomial) at phase t with increment dt.
double polyBlep(double t, double dt) {
    if (t < dt) {
        t /= dt;
        return t + t - t * t - 1.0;
    }
    if (t > 1.0 - dt) {
        t = (t - 1.0) / dt;
        return t * t + t + t + 1.0;
    }
    return 0.0;
}

// A square wave at hz; the phase of frame i is exactly frac(i hz / rate), so a whole number of
// cycles over the frames repeats seamlessly.
void addSquare(Signal& x, double hz, double gain, double startPhase) {
    const double dt = hz / kRate;
    for (size_t i = 0; i < x.size(); ++i) {
        const double cycles = double(i) * dt + startPhase;
        const double t = cycles - std::floor(cycles);
        const double t2 = t + 0.5 - std::floor(t + 0.5);
        x[i] += gain * ((t < 0.5 ? 1.0 : -1.0) + polyBlep(t, dt) - polyBlep(t2, dt));
    }
}

// Six squares at base times the ratios, each with a random start phase.
Signal cluster(int frames, double base, const double (&ratios)[6], bool wholeCycles, platform::RandomStream& r) {
    Signal x(size_t(frames), 0.0);
    for (double ratio : ratios) {
        double hz = base * ratio;
        if (wholeCycles)
            hz = std::round(hz * frames / kRate) * kRate / frames;
        addSquare(x, hz, 1.0 / 6.0, wholeCycles ? 0.0 : (uniform(r) + 1.0) * 0.5);
    }
    return x;
}

// Biquads in series over x; around the loop (the signal run twice, the second pass kept) the
// result continues seamlessly from its end to its start.
void filter(Signal& x, std::initializer_list<Orb::Zx::DrumBiquad> chain, bool aroundLoop) {
    for (Orb::Zx::DrumBiquad f : chain) {
        if (aroundLoop)
            for (double v : x)
                f.tick(float(v));
        for (double& v : x)
            v = f.tick(float(v));
    }
}

Orb::Zx::DrumBiquad design(int type, double hz, double q) {
    Orb::Zx::DrumBiquad f;
    f.design(type, float(hz), float(q), float(1.0 / kRate));
    return f;
}

void decay(Signal& x, double seconds) {
    for (size_t i = 0; i < x.size(); ++i)
        x[i] *= std::exp(-double(i) / kRate / seconds);
}

void removeDc(Signal& x) {
    double mean = 0.0;
    for (double v : x)
        mean += v;
    mean /= double(x.size());
    for (double& v : x)
        v -= mean;
}

void fadeEnd(Signal& x) {
    const size_t n = std::min(x.size(), size_t(kEndFadeSeconds * kRate));
    for (size_t i = 0; i < n; ++i)
        x[x.size() - 1 - i] *= double(i) / double(n);
}

// The channels, without DC, scaled together to the common peak, as interleaved 16-bit frames.
NoiseFile finish(std::string name, std::vector<Signal> channels, bool loop) {
    double peak = 0.0;
    for (Signal& c : channels) {
        removeDc(c);
        if (!loop)
            fadeEnd(c);
        for (double v : c)
            peak = std::max(peak, std::fabs(v));
    }
    NoiseFile f;
    f.name = std::move(name) + ".wav";
    f.channels = int(channels.size());
    f.frames = int(channels[0].size());
    f.loop = loop;
    f.data.resize(size_t(f.frames) * channels.size());
    const double scale = peak > 0.0 ? kPeak * 32767.0 / peak : 0.0;
    for (size_t i = 0; i < size_t(f.frames); ++i)
        for (size_t c = 0; c < channels.size(); ++c)
            f.data[i * channels.size() + c] = int16_t(std::lround(channels[c][i] * scale));
    return f;
}

std::string numbered(const char* prefix, int k) {
    char text[16];
    std::snprintf(text, sizeof text, "%s%02d", prefix, k);
    return text;
}

NoiseFile noiseBand100Hz(platform::RandomStream& r) {
    Signal x = whiteNoise(kLoopFrames, r);
    // A low-pass and a high-pass at 100 Hz with Q 6: a peak about 8 Hz wide.
    filter(x, {design(1, 100.0, 6.0), design(2, 100.0, 6.0)}, true);
    return finish("NoiseBand100Hz", {x}, true);
}

// Clicks of random height at random frames; a frame of layer k clicks when its threshold is
// below the layer's density, so every layer holds the clicks of the sparser ones.
void densityLayers(std::vector<NoiseFile>& out, platform::RandomStream& r) {
    Signal threshold[2], height[2];
    for (int c = 0; c < 2; ++c) {
        threshold[c] = whiteNoise(kLoopFrames, r);
        height[c] = whiteNoise(kLoopFrames, r);
    }
    for (int k = 0; k < kLayers; ++k) {
        const double density = 0.003 * std::pow(1.0 / 0.003, double(k) / (kLayers - 1)); // clicks per frame
        std::vector<Signal> ch(2, Signal(kLoopFrames, 0.0));
        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < size_t(kLoopFrames); ++i)
                if ((threshold[c][i] + 1.0) * 0.5 < density)
                    ch[size_t(c)][i] = height[c][i];
        out.push_back(finish(numbered("NoiseBand", k), ch, true));
    }
}

// Metallic layers: the cluster (slightly detuned on the right) and noise, the noise's share
// rising with the layer, high-passed and decaying.
void metalLayers(std::vector<NoiseFile>& out, const char* prefix, int frames, double base, const double (&ratios)[6],
                 double highPass, double seconds, platform::RandomStream& r) {
    const Signal tone[2] = {cluster(frames, base, ratios, false, r), cluster(frames, base * 1.004, ratios, false, r)};
    const Signal noise[2] = {whiteNoise(frames, r), whiteNoise(frames, r)};
    for (int k = 0; k < kLayers; ++k) {
        const double share = 0.05 + 0.9 * double(k) / (kLayers - 1);
        std::vector<Signal> ch(2, Signal(static_cast<size_t>(frames)));
        for (int c = 0; c < 2; ++c) {
            Signal& x = ch[size_t(c)];
            for (size_t i = 0; i < x.size(); ++i)
                x[i] = (1.0 - share) * tone[c][i] + share * 0.6 * noise[c][i];
            filter(x, {design(2, highPass, 0.7), design(2, highPass, 0.7)}, false);
            decay(x, seconds);
        }
        out.push_back(finish(numbered(prefix, k), ch, false));
    }
}

constexpr double kHatRatios[6] = {1.0, 1.4471, 1.6170, 1.9265, 2.5028, 2.6637};
constexpr double kRideRatios[6] = {1.0, 1.3135, 1.8213, 2.1147, 2.8571, 3.0421};

void cymbals(std::vector<NoiseFile>& out, platform::RandomStream& r) {
    const double bases[7] = {283.0, 331.0, 389.0, 457.0, 523.0, 367.0, 419.0};
    for (int s = 0; s < 7; ++s) {
        const bool loop = s < 5;
        const double(&ratios)[6] = s % 2 ? kRideRatios : kHatRatios;
        std::vector<Signal> ch;
        for (int c = 0; c < 2; ++c) {
            Signal x = cluster(kLoopFrames, bases[s] * (c ? 1.003 : 1.0), ratios, loop, r);
            const Signal n = whiteNoise(kLoopFrames, r);
            for (size_t i = 0; i < x.size(); ++i)
                x[i] = 0.6 * x[i] + 0.3 * n[i];
            filter(x, {design(2, 3000.0 + 400.0 * s, 0.7), design(2, 3000.0 + 400.0 * s, 0.7)}, loop);
            if (!loop)
                decay(x, s == 5 ? 0.45 : 0.35);
            ch.push_back(std::move(x));
        }
        out.push_back(finish(numbered("CY", s), ch, loop));
    }
}

} // namespace

std::vector<NoiseFile> makeDrumNoises() {
    platform::RandomStream r(kSeed);
    std::vector<NoiseFile> out;
    out.push_back(noiseBand100Hz(r));
    densityLayers(out, r);
    metalLayers(out, "OP", kHatFrames, 317.0, kHatRatios, 7000.0, 0.18, r);
    metalLayers(out, "RD", kRideFrames, 421.0, kRideRatios, 4500.0, 0.3, r);
    cymbals(out, r);
    return out;
}

bool writeDrumNoises(const std::string& folder, std::string& error) {
    for (const NoiseFile& f : makeDrumNoises()) {
        const std::string path = folder + "/" + f.name;
        auto s = std::make_unique<Orb::Zx::Sample>("drum noise", nullptr, 0, nullptr);
        s->depth = Orb::Zx::Sample::kDepth16;
        s->fileDepth = 16;
        s->channels = f.channels;
        s->rate = float(kRate);
        s->frames = f.frames;
        s->size = uint32_t(f.data.size() * sizeof(int16_t));
        s->data = new uint8_t[s->size];
        std::memcpy(s->data, f.data.data(), s->size);
        if (f.loop) {
            s->loopEnd = f.frames;
            s->loopLength = f.frames;
        }
        if (!Orb::Zx::writeSampleAsWav(s.get(), path.c_str(), false)) {
            error = "cannot write " + path;
            return false;
        }
    }
    return true;
}

} // namespace lumora::drumnoise
