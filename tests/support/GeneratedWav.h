#pragma once
// Writes generated audio as a float WAV file through the engine's own writer, for tests, fuzz
// targets and benchmarks that load files the way users do. Header only, without test framework.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/content/Sample.h"
#include "engine/content/WavFileWriter.h"

namespace lumora::test {

// Interleaved frames of `channels` channels at `rate`; a loop when loopEnd > 0 (from loopStart,
// 0 when negative), written with the root key. True when the file was written whole.
inline bool writeFloatWav(const std::string& path, const std::vector<float>& interleaved, int channels, float rate,
                          int rootKey = 60, int loopStart = -1, int loopEnd = 0) {
    if (channels < 1 || interleaved.size() < size_t(channels))
        return false;
    const size_t bytes = interleaved.size() * sizeof(float);
    auto* data = new uint8_t[bytes];
    std::memcpy(data, interleaved.data(), bytes);
    Orb::Zx::Sample s(path.c_str(), data, uint32_t(bytes), nullptr);
    s.rate = rate;
    s.channels = channels;
    s.frames = int32_t(interleaved.size() / size_t(channels));
    s.depth = Orb::Zx::Sample::kDepthFloat;
    s.fileDepth = 48;
    s.rootKey = rootKey;
    if (loopEnd > 0) {
        s.loopEnd = loopEnd;
        s.loopLength = loopEnd - (loopStart > 0 ? loopStart : 0);
    }
    return Orb::Zx::writeSampleAsWav(&s, path.c_str(), false);
}

} // namespace lumora::test
