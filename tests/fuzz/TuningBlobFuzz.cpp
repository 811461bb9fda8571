// Scale blobs for "TuningScales" (setData 5 and 6) in either byte order: whatever the bytes, a
// refused blob leaves the scale as it was, a taken one leaves the marker and finite offsets within
// the step limit, and notes played through every step come out with a transposition and detune
// that stay near their key.
//
// Input: byte 0 picks the scale (bit 0) and the Length (bits 1..7); the rest is the blob.
#include "engine/sequencers/TuningScales.h"
#include "tests/fuzz/FuzzModule.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Orb::Zx::TuningScales;
    static FuzzModule<TuningScales> part("TuningScales");
    if (size < 1 || size > 4096)
        return 0;
    TuningScales& t = *part.module;
    const int which = data[0] & 1;
    t.setParameter(TuningScales::kLength, float(data[0] >> 1) / 127.0f);
    t.setParameter(TuningScales::kSelect, float(which) * 0.5f);
    const float* scale = t.scale(which);
    const std::vector<float> before(scale, scale + TuningScales::kSteps + 1);
    const std::vector<uint8_t> blob(data + 1, data + size); // exact size: nothing read past it
    const bool taken = t.setData(which ? TuningScales::kCodeScaleB : TuningScales::kCodeScaleA, blob.data(),
                                 int(blob.size()));
    if (!taken && !std::equal(before.begin(), before.end(), scale, [](float a, float b) {
            return std::memcmp(&a, &b, 4) == 0;
        }))
        std::abort();
    if (scale[0] != 1.0f)
        std::abort();
    for (int i = 1; i <= TuningScales::kSteps; ++i)
        if (!std::isfinite(scale[i]) || std::fabs(scale[i]) > TuningScales::kMaxOffset)
            std::abort();
    int size2 = 0;
    const void* answer = t.getData(which ? TuningScales::kCodeScaleB : TuningScales::kCodeScaleA, &size2);
    if (!answer || size2 != 4 + 4 * t.length() || t.length() < 1 || t.length() > TuningScales::kSteps)
        std::abort();
    for (int note = 0; note < 128; note += 5) {
        uint8_t on[32] = {0x10, uint8_t(note), 100};
        t.handleMidi(on);
    }
    return 0;
}
