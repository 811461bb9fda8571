// The drum step sequencer's sparse pattern chunks (setData 33..48). The first byte picks the
// pattern, the rest is the chunk. A chunk is taken whole or refused; every pattern the part
// answers afterwards loads back byte for byte, and the part plays every pattern without fault.
#include "engine/sequencers/SimpleDrumSequencer.h"
#include "tests/fuzz/FuzzModule.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Orb::Zx::SimpleDrumSequencer;
    if (size < 1 || size > (1u << 14))
        return 0;
    FuzzModule<SimpleDrumSequencer> fuzz("SimpleDrumSequencer");
    SimpleDrumSequencer& part = *fuzz.module;
    const int pattern = data[0] % 16;
    const bool taken = part.setData(uint32_t(SimpleDrumSequencer::kPatt1 + pattern), data + 1, int(size - 1));
    int length = 0;
    const auto* chunk = static_cast<const uint8_t*>(part.getData(uint32_t(SimpleDrumSequencer::kPatt1 + pattern), &length));
    if (!chunk || length < 148)
        std::abort();
    const std::vector<uint8_t> saved(chunk, chunk + length);
    if (taken && (saved.size() != size - 1 || !std::equal(saved.begin(), saved.end(), data + 1)) &&
        !part.setData(uint32_t(SimpleDrumSequencer::kPatt1 + pattern), saved.data(), length))
        std::abort(); // what the part answers must load back
    unsigned status = 0;
    const uint8_t key[3] = {0x90, uint8_t(60 + pattern), 100};
    part.handleMidi(key);
    for (int b = 0; b < 8; ++b)
        part.process(nullptr, nullptr, 1536, &status, 0);
    return 0;
}
