// Variation chunks (setData 12..15) and slice edits (setData 26) for "RexPlayer": whatever the
// bytes, a chunk is taken whole or refused with the variation unchanged, a taken variation holds
// 0..92 events and answers its transfer form at its own length, and playing it for a few blocks
// ends (no loop without end on a loop of no length).
//
// Input: byte 0 picks the message (bits 0..1 the variation, bit 2 an edit command instead of a
// chunk, bits 3..4 the current variation); the rest is the payload.
#include "engine/sequencers/RexPlayer.h"
#include "tests/fuzz/FuzzModule.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Orb::Zx::RexPlayer;
    using Orb::Zx::RexVariation;
    static FuzzModule<RexPlayer> part("RexPlayer");
    if (size < 1 || size > 8192)
        return 0;
    RexPlayer& rex = *part.module;
    const int which = data[0] & 3;
    rex.setParameter(RexPlayer::kCurVariation, float((data[0] >> 3) & 3) / 3.0f);
    const std::vector<uint8_t> payload(data + 1, data + size); // exact size: nothing read past it
    const RexVariation before = rex.variation(which);
    const bool taken = data[0] & 4 ? rex.setData(RexPlayer::kCodeEdit, payload.data(), int(payload.size()))
                                   : rex.setData(RexPlayer::kCodeVariation1 + uint32_t(which), payload.data(),
                                                 int(payload.size()));
    if (!(data[0] & 4) && !taken && std::memcmp(&before, &rex.variation(which), sizeof before) != 0)
        std::abort();
    for (int v = 0; v < 4; ++v) {
        int answer = 0;
        rex.getData(RexPlayer::kCodeVariation1 + uint32_t(v), &answer);
        const int count = rex.variation(v).count;
        if (count < 0 || count > RexVariation::kMaxEvents || answer != 8 + 32 * count)
            std::abort();
    }
    int view = 0;
    if (!rex.getData(RexPlayer::kCodeView, &view) || view != 1480)
        std::abort();
    const uint8_t key[3] = {0x90, 60, 100}, off[3] = {0x80, 60, 0};
    rex.handleMidi(key);
    float left[256] = {}, right[256] = {};
    float* outs[2] = {left, right};
    unsigned status = 0;
    for (int block = 0; block < 8; ++block)
        rex.process(nullptr, outs, 256, &status, 0);
    rex.handleMidi(off);
    rex.process(nullptr, outs, 16, &status, 0);
    return 0;
}
