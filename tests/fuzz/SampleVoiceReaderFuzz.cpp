// Sample records as a content reader might leave them: frame and channel counts, depth codes,
// loop ends and lengths, rates and tunes taken from the input, the rest of the input as the
// frame data (exactly that long, so a read past it is caught). The reader either refuses the
// record or plays it: with integer data every output lies within +-1, and a refused start leaves
// the reader as it was.
#include "engine/content/SampleVoiceReader.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHeader = 28;
    if (size < kHeader || size > 65536)
        return 0;
    int32_t frames, channels, loopEnd, loopLength;
    float rate, semitones;
    std::memcpy(&frames, data, 4);
    std::memcpy(&channels, data + 4, 4);
    std::memcpy(&loopEnd, data + 8, 4);
    std::memcpy(&loopLength, data + 12, 4);
    std::memcpy(&rate, data + 16, 4);
    std::memcpy(&semitones, data + 20, 4);
    const int8_t depth = int8_t(data[24]);
    const size_t bytes = size - kHeader;
    auto* block = new uint8_t[bytes > 0 ? bytes : 1];
    std::memcpy(block, data + kHeader, bytes);
    Orb::Zx::Sample sample("fuzz", bytes > 0 ? block : nullptr, uint32_t(bytes), nullptr);
    if (bytes == 0)
        delete[] block;
    sample.frames = frames;
    sample.channels = channels;
    sample.loopEnd = loopEnd;
    sample.loopLength = loopLength;
    sample.rate = rate;
    sample.depth = depth;

    Orb::Zx::SampleVoiceReader reader;
    if (!reader.start(&sample, semitones, 1.0f / 44100.0f)) {
        if (reader.sample || reader.step != 0.0f)
            std::abort();
        return 0;
    }
    if (!(reader.step > 0.0f) || reader.step > Orb::Zx::SampleVoiceReader::kMaxStep)
        std::abort();
    for (int i = 0; i < 4096; ++i) {
        float left = 0.0f, right = 0.0f;
        reader.advance(left, right);
        if (depth != Orb::Zx::Sample::kDepthFloat && (std::fabs(left) > 1.0f || std::fabs(right) > 1.0f))
            std::abort();
        if (reader.stopped() && (left != 0.0f || right != 0.0f))
            std::abort();
    }
    return 0;
}
