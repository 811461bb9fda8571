// The organ's tonewheel data file from outside: any bytes, written to a file and loaded into the
// organ in a patch. A file of ours is taken when its header is sound (every block a positive
// multiple of 8 words inside the data, a finite rate in range); a taken file plays every wheel
// with every key and drawbar at finite output, a refused one leaves the organ silent.
#include "engine/core/ZxInstance.h"
#include "engine/core/ZxPatch.h"
#include "engine/instruments/keyboards/TonewheelData.h"
#include "engine/instruments/keyboards/TonewheelOrgan.h"
#include "framework/kxStreamInfo.h"

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Orb::Zx::TonewheelOrgan;
    if (size > 1 << 20)
        return 0;
    static const std::string path = "/tmp/lumora_tonewheel_fuzz_" + std::to_string(getpid()) + ".twd";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    const bool written = std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    if (!written)
        return 0;

    kxStreamInfo info;
    info.setSampleRate(size % 2 ? 22050.0f : 48000.0f);
    info.setBlockSize(128);
    Orb::Zx::ZxInstance instance(nullptr, &info);
    instance.prepare(&info);
    Orb::Zx::ZxPatch* patch = instance.newPatch();
    if (!patch->insertModule(0, "TonewheelOrgan"))
        std::abort();
    instance.addPatch(patch);
    auto* organ = dynamic_cast<TonewheelOrgan*>(patch->part(0));
    if (!organ)
        std::abort();
    Orb::Zx::TonewheelLayout layout;
    const bool sound = Orb::Zx::readTonewheelLayout(data, size, &layout);
    const bool taken = organ->setData(TonewheelOrgan::kContent, path.c_str(), int(path.size() + 1));
    std::remove(path.c_str()); // the store has read it whole
    // A sound file of ours (its mark first) is taken; whatever is taken plays from sound data.
    if (sound && size >= 4 && std::memcmp(data, "TWHL", 4) == 0 && !taken)
        std::abort();
    for (int d = 0; d < TonewheelOrgan::kDrawbars; ++d)
        organ->setParameter(d, 1.0f);
    organ->setParameter(TonewheelOrgan::kLeakage, 1.0f);
    organ->setParameter(TonewheelOrgan::kKeyClick, 1.0f);
    for (int key = 0; key < 128; key += 5) {
        const uint8_t on[3] = {0x90, uint8_t(key), 100};
        patch->handleMidi(on);
    }
    std::vector<float> left(128), right(128);
    float* outs[2] = {left.data(), right.data()};
    for (int block = 0; block < 8; ++block) {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        unsigned status = 2;
        organ->process(nullptr, outs, 128, &status, 0);
        for (int i = 0; i < 128; ++i)
            if (!std::isfinite(left[size_t(i)]) || std::fabs(left[size_t(i)]) > 64.0f || (!taken && left[size_t(i)] != 0.0f))
                std::abort();
    }
    return 0;
}
