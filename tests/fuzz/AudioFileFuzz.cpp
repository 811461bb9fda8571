// The audio-file reader: any bytes read into a sample or are refused, and a sample read keeps
// its promises (data for every frame, loop and slices inside the frames, a sane rate and
// channel count); a short sample also goes through the mono mix and the pitch analysis.
#include "engine/content/PitchAnalysis.h"
#include "engine/content/SampleFile.h"
#include "tests/engine/content/AudioFixtures.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Orb::Zx;
    if (size > (1u << 20))
        return 0;
    for (float preview : {0.0f, 0.001f}) {
        zxtest::MemoryFile file(std::string(reinterpret_cast<const char*>(data), size));
        Sample sample("fuzz", nullptr, 0, nullptr);
        SampleFile reader;
        if (!reader.read(&sample, &file, 0, true, preview))
            continue;
        const int64_t values = int64_t(sample.frames) * sample.channels;
        if (values * sample.bytesPerValue() > int64_t(sample.size) || sample.frames < 1 || sample.framesCut < 0 || sample.channels < 1 ||
            sample.channels > SampleFile::kMaxChannels || !(sample.rate > 0.0f && sample.rate <= SampleFile::kMaxRate))
            std::abort();
        if (sample.loopEnd > sample.frames || sample.loopStart() < 0 || sample.loopLength < 0)
            std::abort();
        for (const SampleSlice& slice : sample.slices)
            if (slice.frame < 0 || slice.frame > sample.frames)
                std::abort();
        if (sample.frames <= 20000) {
            const std::vector<float> mono = mixDownToMono(sample.data, sample.depth, sample.channels, sample.frames);
            PitchAnalysis curve(mono.data(), sample.frames, sample.rate, nullptr);
            for (int i = 0; i <= curve.pointCount(); ++i)
                (void)curve.pitchAt(double(i) * 256.0);
        }
    }
    return 0;
}
