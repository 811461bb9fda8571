// The trance gate's pattern messages from users' patches: the first byte picks the message
// (0..31 a slot, 32 the step count, 33 the user flag), the rest is its payload. Any payload is
// taken or refused without reading past it; every slot then still holds a pattern of 1..32
// steps, and the gate plays whatever it took with finite output.
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPartEntry.h"
#include "engine/effects/rhythm/TranceGate.h"
#include "framework/kxStreamInfo.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Orb::Zx::TranceGate;
    if (size < 1 || size > 4096)
        return 0;
    static kxStreamInfo info;
    registerBuiltinModuleTypes();
    Orb::Zx::ZxPartEntry entry;
    kxDSP* part = createModule(&entry, "TranceGate", nullptr, &info);
    if (!part)
        std::abort();
    const std::vector<uint8_t> payload(data + 1, data + size); // exact length: reads past it are caught
    const int selector = data[0] % 34;
    const uint32_t code = selector < 32 ? TranceGate::kFirstSlotCode + uint32_t(selector)
                          : selector == 32 ? TranceGate::kStepCountCode
                                           : TranceGate::kUserFlagCode;
    part->setData(code, payload.data(), int(payload.size()));
    part->setParameter(TranceGate::kPattern, float(selector % 32) / 31.0f);
    for (int s = 0; s < TranceGate::kSlots; ++s) {
        int length = 0;
        const auto* slot = static_cast<const uint8_t*>(part->getData(TranceGate::kFirstAnySlotCode + uint32_t(s), &length));
        if (!slot || length != TranceGate::kPatternBytes || slot[0] < 1 || slot[0] > TranceGate::kMaxSteps)
            std::abort();
    }
    for (float mode : {0.0f, 0.5f, 1.0f}) {
        part->setParameter(TranceGate::kFilterMode, mode);
        float l[512], r[512];
        for (int i = 0; i < 512; ++i)
            l[i] = r[i] = (i % 37) / 37.0f - 0.5f;
        const float* ins[2] = {l, r};
        float* outs[2] = {l, r};
        for (int block = 0; block < 8; ++block) {
            unsigned status = 0;
            part->process(ins, outs, 512, &status, 0);
            info.advancePosition(512);
        }
        for (int i = 0; i < 512; ++i)
            if (!std::isfinite(l[i]) || !std::isfinite(r[i]))
                std::abort();
    }
    part->release();
    return 0;
}
