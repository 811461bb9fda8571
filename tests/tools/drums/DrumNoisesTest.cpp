// The generated drum noise samples: names, formats and lengths, no DC and no clipping, seamless
// loops, the order of the layers, the 100 Hz band, the decays, and the files as written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <unistd.h>

#include "engine/content/Sample.h"
#include "engine/content/SampleFile.h"
#include "engine/content/ZxFile.h"
#include "tests/support/Signal.h"
#include "tools/drums/DrumNoiseGenerator.h"

namespace {

using namespace lumora::drumnoise;
using namespace lumora::test;

// Built on the first call and shared by the tests, since making all the samples again for each
// test would be slow. Tests read it by position, so the order of the files matters as much as
// their contents.
const std::vector<NoiseFile>& noises() {
    static const std::vector<NoiseFile> all = makeDrumNoises();
    return all;
}

// Picks one channel out of interleaved 16-bit frames and scales it to -1 up to just below 1: in a
// stereo file, frame 3 of channel 1 is data[7], and a stored 16384 becomes 0.5. The default count
// runs to the end of the file; a larger count than there are frames gives a shorter vector.
std::vector<float> channel(const NoiseFile& f, int c, size_t first = 0, size_t count = SIZE_MAX) {
    std::vector<float> x;
    for (size_t i = first; i < size_t(f.frames) && x.size() < count; ++i)
        x.push_back(float(f.data[i * size_t(f.channels) + size_t(c)]) / 32768.0f);
    return x;
}

std::string numbered(const char* prefix, int k) {
    // The longest name, NoiseBand11.wav, has 15 characters and fills this with its terminator; a
    // longer prefix would be cut short by snprintf.
    char text[16];
    std::snprintf(text, sizeof text, "%s%02d.wav", prefix, k);
    return text;
}

// The positions checked here are the ones the later tests index by: 0 is the 100 Hz band, 1-12
// NoiseBand, 13-24 OP, 25-36 RD, 37-41 the looped CY files and 42-43 the CY one-shots, whose
// numbers go on from 05.
TEST(DrumNoises, NamesFormatsAndLengthsInLoadOrder) {
    const auto& all = noises();
    ASSERT_EQ(all.size(), 44u);
    EXPECT_EQ(all[0].name, "NoiseBand100Hz.wav");
    EXPECT_EQ(all[0].channels, 1);
    EXPECT_TRUE(all[0].loop);
    struct Group {
        const char* prefix;
        int first, count, frames;
        bool loop;
        int firstNumber;
    };
    for (const Group g : {Group{"NoiseBand", 1, 12, 88200, true, 0}, Group{"OP", 13, 12, 45061, false, 0},
                          Group{"RD", 25, 12, 56623, false, 0}, Group{"CY", 37, 5, 88200, true, 0},
                          Group{"CY", 42, 2, 88200, false, 5}})
        for (int k = 0; k < g.count; ++k) {
            const NoiseFile& f = all[size_t(g.first + k)];
            EXPECT_EQ(f.name, numbered(g.prefix, g.firstNumber + k)) << g.prefix;
            EXPECT_EQ(f.channels, 2) << f.name;
            EXPECT_EQ(f.frames, g.frames) << f.name;
            EXPECT_EQ(f.loop, g.loop) << f.name;
            // frames counts per channel, while data holds the values of both channels.
            EXPECT_EQ(f.data.size(), size_t(f.frames) * 2u) << f.name;
        }
}

TEST(DrumNoises, NoDcNoClippingAndSeamlessLoops) {
    for (const NoiseFile& f : noises())
        for (int c = 0; c < f.channels; ++c) {
            const std::vector<float> x = channel(f, c);
            const double mean = std::accumulate(x.begin(), x.end(), 0.0) / double(x.size());
            EXPECT_LT(std::fabs(mean), 1e-3) << f.name;
            // The extra 1/32768 is one 16-bit step, room for rounding at the 0.9 ceiling.
            EXPECT_LE(peak(x), 0.9 + 1.0 / 32768.0) << f.name;
            EXPECT_GT(peak(x), 0.2) << f.name; // not silent
            if (!f.loop) {
                EXPECT_EQ(x.back(), 0.0f) << f.name; // a one-shot fades to 0
                continue;
            }
            // The step across the seam is like the steps inside the loop.
            double largest = 0.0, sumSquares = 0.0;
            for (size_t i = 1; i < x.size(); ++i) {
                const double d = x[i] - x[i - 1];
                largest = std::max(largest, std::fabs(d));
                sumSquares += d * d;
            }
            // When the loop repeats, the last frame is followed by the first, so this is the one
            // step the pass over neighbours above does not see.
            const double seam = std::fabs(double(x.front()) - double(x.back()));
            EXPECT_LE(seam, largest) << f.name;
            // rfind from position 0 tests only the start of the name. This leaves out NoiseBand
            // layers 00 to 10; layer 11 and NoiseBand100Hz.wav still take the stricter test. In a
            // sparse layer most steps are small and a few are large, so the RMS step is a poor
            // measure of a single one.
            const bool continuous = f.name.rfind("NoiseBand0", 0) != 0 && f.name != "NoiseBand10.wav";
            if (continuous) {
                EXPECT_LE(seam, 5.0 * std::sqrt(sumSquares / double(x.size()))) << f.name;
            }
        }
}

// Spectral flatness (geometric over arithmetic mean of the power) of the left channel's start,
// over 9-19 kHz (above both groups' high-pass): 1 for white noise, near 0 for lines.
double flatness(const NoiseFile& f) {
    const std::vector<float> x = channel(f, 0, 0, 16384);
    const auto spec = magnitudeSpectrum(x.data(), x.size());
    // A spectrum of n + 1 bins comes from 2n samples, so the bin width follows from its size: 8193
    // bins give 44100 / 16384, about 2.7 Hz.
    const double bin = 44100.0 / double(2 * (spec.size() - 1));
    double logSum = 0.0, sum = 0.0, n = 0.0;
    for (size_t k = size_t(9000.0 / bin); k < size_t(19000.0 / bin); ++k) {
        // The tiny offset keeps the logarithm finite for an empty bin.
        const double p = spec[k] * spec[k] + 1e-20;
        logSum += std::log(p);
        sum += p;
        n += 1.0;
    }
    // The geometric mean is taken through logarithms, since a product of thousands of powers would
    // leave the range of a double. Powers 1 and 4 give 2 / 2.5 = 0.8.
    return std::exp(logSum / n) / (sum / n);
}

// Normalised, so loudness does not count: 1 for the same shape, 0 for unrelated signals, -1 for an
// inverted one. No mean is subtracted, which suits samples without DC. b must be at least as long
// as a; the files of one group have equal lengths.
double correlation(const std::vector<float>& a, const std::vector<float>& b) {
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return ab / std::sqrt(aa * bb);
}

// Fourth moment over the squared second, taken about zero, tells spiky signals from dense ones
// whatever their level. Pulses of equal height in one frame of 50 give 0.02 / 0.02² = 50; uniform
// noise gives (1/5) / (1/3)² = 1.8. Those are the two bounds the layer test ends with.
double kurtosis(const NoiseFile& f) {
    const std::vector<float> x = channel(f, 0);
    double m2 = 0.0, m4 = 0.0;
    for (float v : x) {
        m2 += double(v) * v;
        m4 += double(v) * v * v * v;
    }
    m2 /= double(x.size());
    m4 /= double(x.size());
    return m4 / (m2 * m2);
}

TEST(DrumNoises, LayersMoveSteadilyFromSparseOrToneToDenseNoise) {
    const auto& all = noises();
    // Layer k is at position 1 + k, so this compares each layer with the one before it.
    for (int k = 1; k < 12; ++k)
        EXPECT_LT(kurtosis(all[size_t(1 + k)]), kurtosis(all[size_t(k)])) << "NoiseBand layer " << k;
    // The metallic groups: each layer is nearer the noisiest (its correlation with layer 11
    // rises), and the ends go from lines to noise.
    for (size_t first : {size_t(13), size_t(25)}) {
        const std::vector<float> dense = channel(all[first + 11], 0);
        double previous = -1.0;
        // Stops before layer 11, which would only be compared with itself.
        for (size_t k = 0; k < 11; ++k) {
            const double c = correlation(channel(all[first + k], 0), dense);
            EXPECT_GT(c, previous) << all[first + k].name;
            previous = c;
        }
        EXPECT_GT(flatness(all[first + 11]), 2.0 * flatness(all[first])) << all[first].name;
    }
    EXPECT_GT(kurtosis(all[1]), 50.0);              // a sparse crackle
    EXPECT_NEAR(kurtosis(all[12]), 1.8, 0.1);        // uniform noise, every frame
}

TEST(DrumNoises, BandAt100HzAndDecayingOneShots) {
    const auto& all = noises();
    const std::vector<float> band = channel(all[0], 0);
    const auto spec = magnitudeSpectrum(band.data(), band.size());
    EXPECT_NEAR(peakFrequency(spec, 44100.0), 100.0, 5.0);
    double inBand = 0.0, total = 0.0;
    const double bin = 44100.0 / double(2 * (spec.size() - 1));
    // Starts at bin 1 to leave DC out of the total.
    for (size_t k = 1; k < spec.size(); ++k) {
        const double p = spec[k] * spec[k];
        total += p;
        if (double(k) * bin > 70.0 && double(k) * bin < 140.0)
            inBand += p;
    }
    EXPECT_GT(inBand / total, 0.9);

    for (const NoiseFile& f : all) {
        if (f.loop)
            continue;
        // The last tenth of the left channel is measured against the first, so a one-shot must
        // have decayed well before its final frame, not just end on a zero.
        const size_t tenth = size_t(f.frames) / 10;
        const std::vector<float> x = channel(f, 0);
        EXPECT_LT(toDb(rms(x.data() + x.size() - tenth, tenth) / rms(x.data(), tenth)), -30.0) << f.name;
    }
}

TEST(DrumNoises, WrittenFilesReadBackAsGenerated) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("drum_noises_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string error;
    ASSERT_TRUE(writeDrumNoises(dir.string(), error)) << error;
    // writeDrumNoises is not handed this set, so the comparison holds only if the generator gives
    // the same bytes each time.
    for (const NoiseFile& f : noises()) {
        const std::string path = (dir / f.name).string();
        std::unique_ptr<Orb::Zx::ZxFile> file(Orb::Zx::openStdioFile(path.c_str(), false));
        ASSERT_TRUE(file) << path;
        auto s = std::make_unique<Orb::Zx::Sample>(path.c_str(), nullptr, 0, nullptr);
        Orb::Zx::SampleFile reader;
        ASSERT_TRUE(reader.read(s.get(), file.get(), 0, true, 0.0f)) << path;
        EXPECT_EQ(s->fileDepth, 16) << f.name;
        EXPECT_EQ(s->channels, f.channels) << f.name;
        EXPECT_EQ(s->frames, f.frames) << f.name;
        EXPECT_EQ(s->rate, 44100.0f) << f.name;
        EXPECT_EQ(s->hasLoop(), f.loop) << f.name;
        // Sizes are in bytes, two per value: 88200 stereo frames make 352800. A mismatch must end
        // the test here, because the memcmp below reads s->size bytes from both buffers.
        ASSERT_EQ(s->size, f.data.size() * 2u) << f.name;
        EXPECT_EQ(0, std::memcmp(s->data, f.data.data(), s->size)) << f.name; // the same bytes again
    }
    std::filesystem::remove_all(dir);
}

} // namespace
