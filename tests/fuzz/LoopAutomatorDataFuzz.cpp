// The loop automator's data messages: the stored pattern (setData 40: 3408 bytes, or the older
// layout at exactly 9552), edit records (58, 28 bytes each: rows, steps, ops 17 and 18 among
// them) and the lane switch (63). The first byte picks the message (0 the pattern, 1 the
// payload as a run of edit records on a pattern of set steps, 2 the lane switch), the rest is
// its payload. Any payload is taken or refused without reading past it; the pattern the part
// answers afterwards is sound and loads back byte for byte, the selection stays inside the
// pattern, and the lanes play without fault.
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPartEntry.h"
#include "engine/sequencers/automator/LoopAutomator.h"
#include "framework/kxStreamInfo.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Orb::Zx::AutomationPattern;
    using Orb::Zx::LoopAutomator;
    if (size < 1 || size > (1u << 15))
        return 0;
    static kxStreamInfo info;
    Orb::Zx::ZxPartEntry entry;
    kxDSP* part = createModule(&entry, "LoopAutomator", nullptr, &info);
    if (!part)
        std::abort();
    part->prepare(&info);
    std::vector<uint8_t> payload(data + 1, data + size); // exact length: reads past it are caught
    const int selector = data[0] % 3;
    if (selector == 0) {
        part->setData(LoopAutomator::kCodePattern, payload.data(), int(payload.size()));
    } else if (selector == 1) {
        AutomationPattern p;
        for (int l = 0; l < AutomationPattern::kLanes; ++l)
            for (int s = 0; s < 32; s += 3) {
                p.lanes[l].steps[s].flags = 1;
                p.lanes[l].steps[s].value = float(s * 6 - 90);
                p.lanes[l].nonEmpty = 1;
            }
        part->setData(LoopAutomator::kCodePattern, &p, int(sizeof p));
        for (size_t at = 0; at + 28 <= payload.size(); at += 28) {
            const std::vector<uint8_t> record(payload.begin() + long(at), payload.begin() + long(at) + 28);
            part->setData(LoopAutomator::kCodeEdit, record.data(), 28);
        }
    } else {
        part->setData(LoopAutomator::kCodeToggle, payload.data(), int(payload.size()));
    }
    part->idle();

    int length = 0;
    const auto* answer = static_cast<const uint8_t*>(part->getData(LoopAutomator::kCodePattern, &length));
    if (!answer || length != AutomationPattern::kBytes)
        std::abort();
    const std::vector<uint8_t> saved(answer, answer + length);
    AutomationPattern check;
    if (!AutomationPattern::read(saved.data(), length, check))
        std::abort(); // an unsound pattern was taken
    if (!part->setData(LoopAutomator::kCodePattern, saved.data(), length))
        std::abort();
    answer = static_cast<const uint8_t*>(part->getData(LoopAutomator::kCodePattern, &length));
    if (length != int(saved.size()) || std::memcmp(answer, saved.data(), saved.size()) != 0)
        std::abort(); // save -> load -> save changed the bytes
    const auto& automator = *static_cast<LoopAutomator*>(part);
    if (automator.selectionCount() < 0 || automator.selectionCount() > LoopAutomator::kMaxRects)
        std::abort();
    for (int i = 0; i < automator.selectionCount(); ++i) {
        const auto& r = automator.selection()[i];
        if (r.firstStep < 0 || r.endStep > 32 || r.firstLane < 0 || r.endLane > 12 || r.firstStep >= r.endStep ||
            r.firstLane >= r.endLane)
            std::abort();
    }
    // Play: every lane, keys for the key lanes, a speed change, a few blocks.
    unsigned status = 0;
    for (int b = 0; b < 8; ++b) {
        const uint8_t on[3] = {0x90, uint8_t(12 + b), 100};
        part->handleMidi(on);
        if (b == 4)
            part->setParameter(LoopAutomator::kSpeed, float(size % 5) / 4.0f);
        part->process(nullptr, nullptr, 1536, &status, 0);
    }
    delete part;
    return 0;
}
