// The mono step sequencer's remote editor input: a pattern (the first 12480 bytes, loaded as
// pattern 1 when they are a sound one), then pointer actions and popup answers, twelve bytes
// each (action, x, y as int32). Whatever arrives, every pattern stays sound, the display and
// cursor lists end inside their buffers, the lists the editor shows are terminated, and the
// part plays the result.
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPartEntry.h"
#include "engine/sequencers/arpstep/MonoStepSequencer.h"
#include "framework/kxStreamInfo.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
void checkList(const Orb::Zx::StepSeqListBuffer* list) {
    if (!list)
        return;
    for (const auto& name : list->names)
        if (strnlen(name, sizeof name) == sizeof name)
            std::abort(); // an unterminated name
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Orb::Zx::MonoStepSequencer;
    using Orb::Zx::StepSeqPattern;
    using Orb::Zx::StepSeqSprite;
    constexpr size_t kPattern = sizeof(StepSeqPattern), kAction = 12, kMostActions = 512;
    if (size > kPattern + kAction * kMostActions)
        return 0;
    static kxStreamInfo info;
    Orb::Zx::ZxPartEntry entry;
    kxDSP* part = createModule(&entry, "MonoStepSequencer", nullptr, &info);
    if (!part)
        std::abort();
    part->prepare(&info);
    if (size >= kPattern) {
        const std::vector<uint8_t> pattern(data, data + kPattern);
        part->setData(MonoStepSequencer::kPattern1, pattern.data(), int(pattern.size()));
        data += kPattern;
        size -= kPattern;
    }
    unsigned status = 0;
    const uint8_t on[3] = {0x90, uint8_t(MonoStepSequencer::kPatternKeyBase), 100};
    part->handleMidi(on);
    for (size_t i = 0; i + kAction <= size; i += kAction) {
        const std::vector<uint8_t> action(data + i, data + i + kAction); // exact length
        part->setData(MonoStepSequencer::kCodeEditAction, action.data(), int(action.size()));
        int length = 0;
        checkList(static_cast<const Orb::Zx::StepSeqListBuffer*>(part->getData(MonoStepSequencer::kCodeMenu, &length)));
        if (i % (kAction * 8) == 0)
            part->process(nullptr, nullptr, 512, &status, 0);
    }
    for (uint32_t code : {MonoStepSequencer::kCodeDisplay, MonoStepSequencer::kCodeCursor}) {
        int length = 0;
        const auto* sprites = static_cast<const StepSeqSprite*>(part->getData(code, &length));
        const int count = length / int(sizeof(StepSeqSprite));
        int end = 0;
        while (end < count && sprites[end].left >= 0)
            ++end;
        if (!sprites || (end == count && count > 0))
            std::abort(); // the list does not end inside its buffer
    }
    for (int slot = 0; slot < MonoStepSequencer::kSelectionLanes; ++slot) {
        int length = 0;
        checkList(static_cast<const Orb::Zx::StepSeqListBuffer*>(part->getData(MonoStepSequencer::kCodeSelectA1 + slot, &length)));
        checkList(static_cast<const Orb::Zx::StepSeqListBuffer*>(part->getData(MonoStepSequencer::kCodeSelectB1 + slot, &length)));
    }
    for (int k = 0; k < MonoStepSequencer::kPatterns; ++k) {
        int length = 0;
        const void* answer = part->getData(uint32_t(MonoStepSequencer::kPattern1 + k), &length);
        StepSeqPattern p;
        std::memcpy(&p, answer, sizeof p);
        if (!MonoStepSequencer::validPattern(p))
            std::abort(); // an edit left a field out of its range
    }
    part->idle();
    for (int b = 0; b < 8; ++b)
        part->process(nullptr, nullptr, 1536, &status, 0);
    delete part;
    return 0;
}
