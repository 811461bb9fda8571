// What the time-stretching player reads from outside: the first byte picks the message (0 the
// view block, 1 the level curve, 2 the pan curve, 3 the "Content" text, 4 the description),
// the rest is its payload, with its exact length so reads past it are caught. The player, in a
// patch with a file loaded, takes or refuses it; its play range stays finite and ordered, and a
// note played afterwards in each mode gives finite output.
#include "engine/core/ZxInstance.h"
#include "engine/core/ZxPatch.h"
#include "engine/instruments/sampleplayers/Stretcher.h"
#include "framework/kxStreamInfo.h"
#include "tests/support/GeneratedWav.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A short stereo tone with a loop, written once per run.
const std::string& stretcherFuzzFile() {
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        const std::string p = std::string(tmp && *tmp ? tmp : "/tmp") + "/stretcher_fuzz_tone.wav";
        constexpr int kFrames = 6000;
        std::vector<float> f(kFrames * 2);
        for (int i = 0; i < kFrames; ++i)
            f[size_t(2 * i)] = f[size_t(2 * i + 1)] = 0.5f * float(std::sin(0.05 * i));
        lumora::test::writeFloatWav(p, f, 2, 44100.0f, 60, 2000, 5000);
        return p;
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Orb::Zx::Stretcher;
    if (size < 1 || size > 9000)
        return 0;
    kxStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setBlockSize(256);
    Orb::Zx::ZxInstance instance(nullptr, &info);
    instance.prepare(&info);
    Orb::Zx::ZxPatch* patch = instance.newPatch();
    if (!patch->insertModule(0, "Stretcher"))
        std::abort();
    instance.addPatch(patch);
    auto* player = dynamic_cast<Stretcher*>(patch->part(0));
    const std::string& file = stretcherFuzzFile();
    if (!player || !player->setData(Stretcher::kContent, file.c_str(), int(file.size()) + 1))
        std::abort();
    const std::vector<uint8_t> payload(data + 1, data + size);
    const uint32_t codes[5] = {Stretcher::kViewData, Stretcher::kLevelCurve, Stretcher::kPanCurve, Stretcher::kContent,
                               Stretcher::kContentInfo};
    const uint32_t code = codes[data[0] % 5];
    player->setData(code, payload.empty() ? nullptr : payload.data(), int(payload.size()));
    const Orb::Zx::StretcherRange& range = player->view().range;
    if (!(range.rangeStart >= 0.0 && range.rangeStart < range.rangeEnd && range.rangeEnd <= 1.0) ||
        !(range.loopLength >= 0.0 && range.loopLength <= 1.0 && range.loopEnd >= 0.0 && range.loopEnd <= 1.0))
        std::abort();
    int length = 0;
    if (const char* name = static_cast<const char*>(player->getData(Stretcher::kContent, &length)))
        if (length < 1 || name[length - 1] != 0)
            std::abort();
    instance.idle();
    std::vector<float> left(256), right(256);
    float* outs[2] = {left.data(), right.data()};
    for (int mode = 0; mode < 5; ++mode) {
        player->setParameter(Stretcher::kMode, mode / 4.0f);
        player->setParameter(Stretcher::kLoopMode, float(data[0] & 1));
        const uint8_t on[3] = {0x90, uint8_t(40 + (data[0] >> 3) % 48), 100};
        patch->handleMidi(on);
        for (int block = 0; block < 6; ++block) {
            unsigned status = 0;
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            instance.process(nullptr, outs, 256, &status, 0);
            for (int i = 0; i < 256; ++i)
                if (!std::isfinite(left[size_t(i)]) || !std::isfinite(right[size_t(i)]))
                    std::abort();
        }
        const uint8_t off[3] = {0xB0, 120, 0};
        patch->handleMidi(off);
    }
    return 0;
}
