// Messages that fill the groove of "MapleMasterGroove" from outside bytes: stored groove
// templates (setData 11, either byte order, any step count), the 64-byte groove (setData 5), a
// built-in template index (setData 12) and a step edit (setData 14). Whatever the bytes, a refused
// message leaves the groove as it was, and the groove and its scaled form stay finite and within
// one beat.
//
// Input: byte 0 picks the message (bits 0..1) and the depth (bits 2..7); the rest is the data.
#include "engine/sequencers/MapleMasterGroove.h"
#include "tests/fuzz/FuzzModule.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Orb::Zx::MapleMasterGroove;
    static FuzzModule<MapleMasterGroove> part("MapleMasterGroove");
    if (size < 1 || size > 1 << 16)
        return 0;
    MapleMasterGroove& g = *part.module;
    static constexpr uint32_t kCodes[4] = {MapleMasterGroove::kCodeTemplate, MapleMasterGroove::kCodeGroove,
                                           MapleMasterGroove::kCodeBuiltin, MapleMasterGroove::kCodeEdit};
    g.setParameter(MapleMasterGroove::kGrooveDepth, float(data[0] >> 2) / 63.0f);
    float before[MapleMasterGroove::kSteps];
    std::memcpy(before, g.grooveSteps(), sizeof before);
    const std::vector<uint8_t> bytes(data + 1, data + size); // exact size: nothing read past it
    const bool taken = g.setData(kCodes[data[0] & 3], bytes.empty() ? nullptr : bytes.data(), int(bytes.size()));
    if (!taken && std::memcmp(before, g.grooveSteps(), sizeof before) != 0)
        std::abort();
    for (int i = 0; i < MapleMasterGroove::kSteps; ++i) {
        const float s = g.grooveSteps()[i], v = g.scaledGroove()[i];
        if (!std::isfinite(s) || !std::isfinite(v) || std::fabs(s) > MapleMasterGroove::kStepLimit ||
            std::fabs(v) > MapleMasterGroove::kStepLimit)
            std::abort();
    }
    int answer = 0;
    if (!g.getData(MapleMasterGroove::kCodeGrooveName, &answer) || answer < 1)
        std::abort();
    return 0;
}
