/*
 * Builds a binary table of looping 16-bit waveforms, one loop length per pitch class shared by all
 * its octaves, and writes it to disk. makeTonewheelData first has loopFrames pick every length,
 * because the file size and the start offsets depend on them, then fills in the header and the
 * samples. Offsets and lengths in the header count 16-bit words, not bytes.
 */
#include "tools/tonewheels/TonewheelGenerator.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/instruments/keyboards/TonewheelData.h"

namespace lumora::tonewheels {

namespace {

using Layout = Orb::Zx::TonewheelLayout;

// Whole cycles of the lowest wheel in n frames, and the error of looping on them in cents.
double loopErrorCents(int pitchClass, int n, long* cycles) {
    const double exact = wheelHz(pitchClass, 0) * n / kRate;
    *cycles = std::lround(exact);
    // Zero cycles gets a huge error, so such a length is never accepted and log2 never sees 0.
    return *cycles > 0 ? std::fabs(1200.0 * std::log2(double(*cycles) / exact)) : 1e9;
}

void put32(std::vector<uint8_t>& b, size_t at, const void* v) {
    std::memcpy(b.data() + at, v, 4);
}

} // namespace

// Equal temperament with note 69 at 440 Hz; note 57, an octave lower, gives 220 Hz.
double wheelHz(int pitchClass, int octave) {
    const int note = Layout::kLowestNote + 12 * octave + pitchClass;
    return 440.0 * std::exp2((note - 69) / 12.0);
}

// Returns the shortest acceptable length from kFirstLoopFrames up. The search has no upper limit
// and relies on a positive tolerance: rounding is off by at most half a cycle, which matters less
// as the loop grows.
int loopFrames(int pitchClass) {
    for (int n = kFirstLoopFrames;; ++n) {
        long cycles = 0;
        if (loopErrorCents(pitchClass, n, &cycles) <= kLoopToleranceCents)
            return n;
    }
}

std::vector<uint8_t> makeTonewheelData() {
    int frames[Layout::kClasses];
    size_t words = Layout::kHeaderBytes / 2;
    for (int k = 0; k < Layout::kClasses; ++k) {
        frames[k] = loopFrames(k);
        words += size_t(frames[k]) * Layout::kOctaves;
    }
    std::vector<uint8_t> file(words * 2, 0);
    std::memcpy(file.data(), "TWHL", 4);
    const float logRate = 0.0f;
    const int32_t version = 1;
    put32(file, 4, &logRate);
    put32(file, 8, &version);
    int32_t start = Layout::kHeaderBytes / 2;
    for (int k = 0; k < Layout::kClasses; ++k) {
        const int32_t length = frames[k] * Layout::kOctaves;
        // Starts begin at byte 16 and lengths at byte 64, which leaves room for twelve 4-byte
        // starts.
        put32(file, size_t(16 + 4 * k), &start);
        put32(file, size_t(64 + 4 * k), &length);
        long cycles = 0;
        loopErrorCents(k, frames[k], &cycles);
        for (int j = 0; j < Layout::kOctaves; ++j) {
            // The loop's own frequency: a whole number of cycles per loop at every octave.
            const double perFrame = 2.0 * M_PI * double(cycles << j) / frames[k];
            const double hz = wheelHz(k, j);
            // A harmonic at or above 20 kHz is left out: a 7000 Hz wheel keeps its second at 14000
            // but loses its third at 21000.
            const double second = 2.0 * hz < 20000.0 ? 0.02 : 0.0;
            const double third = 3.0 * hz < 20000.0 ? 0.01 : 0.0;
            // The multiplier differs for each wheel, which scatters the start phases so that the
            // waves don't all peak together.
            const double phase = 2.0 * M_PI * std::fmod(0.618034 * (8 * k + j), 1.0);
            const double gain = 0.9 * 32767.0 / (1.0 + second + third); // the peak's bound
            for (int n = 0; n < frames[k]; ++n) {
                const double a = phase + perFrame * n;
                const double v = gain * (std::sin(a) + second * std::sin(2 * a) + third * std::sin(3 * a));
                const int16_t word = int16_t(std::lround(std::fmax(-32767.0, std::fmin(32767.0, v))));
                // Octaves are interleaved frame by frame: frame 2 of octave 3 lies at start + 19.
                // The stride of 8 must match kOctaves, which sized the block.
                std::memcpy(file.data() + 2 * (size_t(start) + size_t(n) * 8 + size_t(j)), &word, 2);
            }
        }
        start += length;
    }
    return file;
}

bool writeTonewheelData(const std::string& path, std::string& error) {
    const std::vector<uint8_t> bytes = makeTonewheelData();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = "cannot write " + path;
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the test so the file is closed even after a short write; it can also
    // fail itself when buffered bytes are flushed.
    if (std::fclose(f) != 0 || !ok) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace lumora::tonewheels
