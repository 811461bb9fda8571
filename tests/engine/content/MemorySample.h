#pragma once
// A Sample built in memory from interleaved values (full scale +-1.0) in one of the in-memory
// forms, for the analysis and reader tests.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/content/Sample.h"

namespace zxtest {

inline std::unique_ptr<Orb::Zx::Sample> memorySample(const std::vector<double>& values, int channels, int depth,
                                                     float rate = 44100.0f) {
    using Orb::Zx::Sample;
    auto s = std::make_unique<Sample>("memory", nullptr, 0, nullptr);
    s->depth = int8_t(depth);
    s->fileDepth = int8_t(depth == Sample::kDepthFloat ? 48 : depth);
    s->channels = channels;
    s->rate = rate;
    s->frames = int32_t(values.size() / size_t(channels));
    s->size = uint32_t(values.size() * size_t(s->bytesPerValue()));
    s->data = new uint8_t[s->size > 0 ? s->size : 1];
    for (size_t i = 0; i < values.size(); ++i) {
        const double x = values[i];
        if (depth == Sample::kDepth16) {
            const auto v = int16_t(std::lround(std::fmax(-32768.0, std::fmin(32767.0, x * 32768.0))));
            std::memcpy(s->data + 2 * i, &v, 2);
        } else if (depth == Sample::kDepth24) {
            const auto v = int32_t(std::lround(std::fmax(-8388608.0, std::fmin(8388607.0, x * 8388608.0))));
            for (int b = 0; b < 3; ++b)
                s->data[3 * i + size_t(b)] = uint8_t(uint32_t(v) >> (8 * b));
        } else {
            const float v = float(x);
            std::memcpy(s->data + 4 * i, &v, 4);
        }
    }
    return s;
}

// The value at interleaved index i as the in-memory form holds it, scaled to full scale +-1.0.
inline double sampleValue(const Orb::Zx::Sample& s, int64_t i) {
    using Orb::Zx::Sample;
    if (s.depth == Sample::kDepth16)
        return s.int16Data()[i] / 32768.0;
    if (s.depth == Sample::kDepth24)
        return Orb::Zx::readInt24(s.int24Data() + 3 * i) / 8388608.0;
    return s.floatData()[i];
}

} // namespace zxtest
