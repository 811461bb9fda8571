// The turntable instrument's curve messages: the first byte picks a curve text (bit 0 clear:
// the position or fade entry by bit 1 of key 32 + bits 2..7, with the rest as its text, handed
// over with its exact length) or the hand-over message 392 (bit 0 set: key, curve kind and a
// layout built from the rest, its count as given). A curve taken gives a text that reads back to the same text; a note on the key then
// plays finite output.
#include "engine/core/ZxInstance.h"
#include "engine/core/ZxPatch.h"
#include "engine/instruments/live/Scratcher.h"
#include "framework/kxStreamInfo.h"
#include "tests/support/GeneratedWav.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Orb::Zx::Scratcher;

const std::string& toneFile() {
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        const std::string p = std::string(tmp && *tmp ? tmp : "/tmp") + "/scratch_fuzz_tone.wav";
        std::vector<float> f(24000);
        for (size_t i = 0; i < f.size(); ++i)
            f[i] = 0.5f * float(std::sin(0.05 * double(i)));
        lumora::test::writeFloatWav(p, f, 1, 48000.0f);
        return p;
    }();
    return path;
}

struct Rig {
    kxStreamInfo info;
    std::unique_ptr<Orb::Zx::ZxInstance> instance;
    Orb::Zx::ZxPatch* patch = nullptr;
    Scratcher* scratcher = nullptr;
    Rig() {
        info.setSampleRate(48000.0f);
        info.setBlockSize(256);
        instance = std::make_unique<Orb::Zx::ZxInstance>(nullptr, &info);
        instance->prepare(&info);
        patch = instance->newPatch();
        if (!patch->insertModule(0, "Scratcher"))
            std::abort();
        instance->addPatch(patch);
        scratcher = dynamic_cast<Scratcher*>(patch->part(0));
        const std::string& file = toneFile();
        if (!scratcher || !scratcher->setData(Scratcher::kContent, file.c_str(), int(file.size()) + 1))
            std::abort();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 300000)
        return 0;
    static Rig rig;
    Scratcher* s = rig.scratcher;
    const int key = 32 + (data[0] >> 2);
    const int which = (data[0] >> 1) & 1;
    bool taken = false;
    if ((data[0] & 1) == 0) {
        const std::vector<char> text(data + 1, data + size);
        const int entry = which ? Scratcher::fadeEntry(key) : Scratcher::positionEntry(key);
        taken = s->setData(uint32_t(entry), text.empty() ? nullptr : text.data(), int(text.size()));
        if (taken) {
            int length = 0;
            const char* written = static_cast<const char*>(s->getData(uint32_t(entry), &length));
            if (!written || length < 2)
                std::abort();
            const std::string first(written, size_t(length));
            if (!s->setData(uint32_t(entry), first.c_str(), int(first.size())))
                std::abort();
            written = static_cast<const char*>(s->getData(uint32_t(entry), &length));
            if (first != std::string(written, size_t(length)))
                std::abort();
        }
    } else if (size >= 6) {
        // {key, kind, layout}: the layout's count from bytes 2..5, its points from the rest.
        const int32_t hand[2] = {int32_t(int8_t(data[1])), int32_t(data[0] >> 1) % 3};
        int32_t count = 0;
        std::memcpy(&count, data + 2, 4);
        std::vector<uint8_t> layout(4 + size_t(std::clamp(count, 0, 10000)) * 12 + 116, 0);
        std::memcpy(layout.data(), &count, 4);
        std::memcpy(layout.data() + 4, data + 6, std::min(size - 6, layout.size() - 4));
        struct {
            int32_t key, which;
            const void* layout;
        } message{hand[0], hand[1], layout.data()};
        taken = s->setData(Scratcher::kCurveHandOver, &message, int(sizeof message));
        if (taken && (hand[0] < 0 || hand[0] > 127 || hand[1] < 0 || hand[1] > 1 || count < 1 || count > 10000))
            std::abort();
    }
    const uint8_t on[3] = {0x90, uint8_t(key), 100};
    rig.patch->handleMidi(on);
    std::vector<float> left(256), right(256);
    float* outs[2] = {left.data(), right.data()};
    for (int block = 0; block < 4; ++block) {
        unsigned status = 0;
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        rig.instance->process(nullptr, outs, 256, &status, 0);
        for (int i = 0; i < 256; ++i)
            if (!std::isfinite(left[size_t(i)]) || !std::isfinite(right[size_t(i)]) || std::fabs(left[size_t(i)]) > 100.0f)
                std::abort();
    }
    const uint8_t off[3] = {0x80, uint8_t(key), 0};
    rig.patch->handleMidi(off);
    rig.instance->idle();
    return 0;
}
