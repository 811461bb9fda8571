#pragma once
// A small writer of stored groove templates, for fixtures: from a length in beats and a list of
// steps (grid range and actual time in beats, velocity) it writes the bytes the template decoder
// reads, in either byte order. Times are 32-bit integers in 1/960000 beat.
//
//   big-endian:    byte 68 = step count, length at 57; step fields at +4 (range start),
//                  +12 (range end), +20 (actual time), +33 (velocity)
//   little-endian: byte 68 = 0, byte 61 = step count, length at 53; step fields at +0, +8,
//                  +16, +32
//   both:          steps begin at 86 + byte 72 and are 43 bytes apart; bytes 39 and 40 are a tag
//                  carried along. Unused bytes are 0.
#include <cmath>
#include <cstdint>
#include <vector>

namespace seqtest {

struct TemplateStep {
    double rangeStart, actual, rangeEnd; // beats
    int velocity = 100;
};

inline std::vector<uint8_t> grooveTemplateBytes(bool bigEndian, double lengthBeats,
                                                const std::vector<TemplateStep>& steps, int skip = 0) {
    constexpr int kStride = 43;
    const int first = 86 + skip;
    std::vector<uint8_t> b(size_t(first + kStride * int(steps.size())), 0);
    auto put = [&](int at, double beats) {
        const auto u = uint32_t(int32_t(std::llround(beats * 960000.0)));
        for (int i = 0; i < 4; ++i)
            b[size_t(at + i)] = uint8_t(bigEndian ? u >> (24 - 8 * i) : u >> (8 * i));
    };
    b[39] = 'G';
    b[40] = 'T';
    b[72] = uint8_t(skip);
    if (bigEndian) {
        b[68] = uint8_t(steps.size());
        put(57, lengthBeats);
    } else {
        b[61] = uint8_t(steps.size());
        put(53, lengthBeats);
    }
    for (size_t k = 0; k < steps.size(); ++k) {
        const int s = first + kStride * int(k);
        const int o = bigEndian ? 4 : 0;
        put(s + o, steps[k].rangeStart);
        put(s + o + 8, steps[k].rangeEnd);
        put(s + o + 16, steps[k].actual);
        b[size_t(s + (bigEndian ? 33 : 32))] = uint8_t(steps[k].velocity);
    }
    return b;
}

// Steps of `count` equal grid ranges over lengthBeats, step k played offsets[k] beats late.
inline std::vector<TemplateStep> evenGrid(double lengthBeats, const std::vector<double>& offsets) {
    std::vector<TemplateStep> steps;
    const double w = lengthBeats / double(offsets.size());
    for (size_t k = 0; k < offsets.size(); ++k)
        steps.push_back({w * double(k), w * double(k) + offsets[k], w * double(k + 1)});
    return steps;
}

} // namespace seqtest
