// The mono step sequencer's data messages: pattern chunks (setData 26..37, at most 12480 bytes),
// pattern names (38..49), the lane selections (53), the reset mark (54) and the target list
// (61, exactly 528900 bytes with a count of at most 128). The first byte picks the message
// (0..11 a pattern, 12..23 a name, 24 selections, 25 the reset mark, 26 a target list of the
// payload's own size, 27 a target list whose head is the payload), the rest is its payload.
// Any payload is taken or refused without reading past it; every pattern the part answers
// afterwards is sound and loads back byte for byte, every name is at most 61 characters, and
// the part plays every pattern without fault.
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPartEntry.h"
#include "engine/sequencers/arpstep/MonoStepSequencer.h"
#include "framework/kxStreamInfo.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Orb::Zx::MonoStepSequencer;
    using Orb::Zx::StepSeqPattern;
    using Orb::Zx::StepSeqTargetList;
    if (size < 1 || size > (1u << 16))
        return 0;
    static kxStreamInfo info;
    Orb::Zx::ZxPartEntry entry;
    kxDSP* part = createModule(&entry, "MonoStepSequencer", nullptr, &info);
    if (!part)
        std::abort();
    part->prepare(&info);
    std::vector<uint8_t> payload(data + 1, data + size); // exact length: reads past it are caught
    const int selector = data[0];
    if (selector < 12) {
        part->setData(uint32_t(MonoStepSequencer::kPattern1 + selector), payload.data(), int(payload.size()));
    } else if (selector < 24) {
        part->setData(uint32_t(MonoStepSequencer::kPatternName1 + selector - 12), payload.data(), int(payload.size()));
    } else if (selector == 24) {
        part->setData(MonoStepSequencer::kCurOutputs, payload.data(), int(payload.size()));
    } else if (selector == 25) {
        part->setData(MonoStepSequencer::kResetNonSaveable, payload.data(), int(payload.size()));
    } else if (selector == 26) {
        part->setData(MonoStepSequencer::kCodeTargetList, payload.data(), int(payload.size()));
    } else {
        std::vector<uint8_t> list(sizeof(StepSeqTargetList), 0);
        if (!payload.empty())
            std::memcpy(list.data(), payload.data(), std::min(payload.size(), list.size()));
        part->setData(MonoStepSequencer::kCodeTargetList, list.data(), int(list.size()));
        // A selection against whatever list was taken.
        const int32_t pick = payload.empty() ? 0 : payload[0];
        part->setData(MonoStepSequencer::kCodeSelectA1, &pick, sizeof pick);
        part->setData(MonoStepSequencer::kCodeSelectB1 + 1, &pick, sizeof pick);
    }
    part->idle();

    for (int k = 0; k < MonoStepSequencer::kPatterns; ++k) {
        int length = 0;
        const auto* answer = static_cast<const uint8_t*>(part->getData(uint32_t(MonoStepSequencer::kPattern1 + k), &length));
        if (!answer || length != int(sizeof(StepSeqPattern)))
            std::abort();
        const std::vector<uint8_t> saved(answer, answer + length);
        StepSeqPattern p;
        std::memcpy(&p, saved.data(), sizeof p);
        if (!MonoStepSequencer::validPattern(p))
            std::abort(); // an unsound pattern was taken
        if (!part->setData(uint32_t(MonoStepSequencer::kPattern1 + k), saved.data(), length))
            std::abort(); // our own pattern refused
        answer = static_cast<const uint8_t*>(part->getData(uint32_t(MonoStepSequencer::kPattern1 + k), &length));
        if (length != int(saved.size()) || std::memcmp(answer, saved.data(), saved.size()) != 0)
            std::abort(); // save -> load -> save changed the bytes
        const auto* name = static_cast<const char*>(part->getData(uint32_t(MonoStepSequencer::kPatternName1 + k), &length));
        if (!name || length < 1 || length > MonoStepSequencer::kLongestName + 1 || name[length - 1] != '\0')
            std::abort();
    }
    // Play what was taken: every pattern in turn, transposed, a few blocks each.
    unsigned status = 0;
    const uint8_t transpose[3] = {0x90, uint8_t(60 + (size % 12)), 100};
    part->handleMidi(transpose);
    for (int k = 0; k < MonoStepSequencer::kPatterns; ++k) {
        const uint8_t on[3] = {0x90, uint8_t(MonoStepSequencer::kPatternKeyBase + k), 100};
        part->handleMidi(on);
        for (int b = 0; b < 6; ++b)
            part->process(nullptr, nullptr, 1536, &status, 0);
    }
    delete part;
    return 0;
}
