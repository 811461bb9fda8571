#pragma once
// The master groove a patch hands its sequencers: the 16 offsets (beats, one per sixteenth of a
// 4-beat bar) of the patch's master groove part, or none. The main thread sets it from the part;
// the audio thread adopts the newest one at a block boundary and answers its sequencers' queries
// from it, so a query on the audio thread neither locks nor reads what the main thread writes.
#include <algorithm>
#include <memory>

#include "engine/sequencers/shared/PublishedRecord.h"
#include "platform/MainThread.h"

namespace Orb::Zx {

class MasterGrooveHandOver {
public:
    static constexpr int kSteps = 16;
    static constexpr int kBytes = kSteps * int(sizeof(float));

    // [main thread]
    MasterGrooveHandOver() { record_.install(std::make_unique<Record>()); }

    // [main thread] The groove (kSteps offsets), or none for null. True when it changed.
    bool set(const float* offsets) {
        Record next;
        next.present = offsets != nullptr;
        if (offsets)
            std::copy(offsets, offsets + kSteps, next.offsets);
        if (next.present == shown_.present && std::equal(next.offsets, next.offsets + kSteps, shown_.offsets))
            return false;
        shown_ = next;
        record_.publish(std::make_unique<Record>(next));
        return true;
    }
    // [audio thread] Takes the newest groove set.
    void adopt() { record_.adopt(); }
    // [any thread] The groove as the calling thread sees it: on the main thread the one set last,
    // elsewhere the one the audio thread adopted. Null with size 0 when there is none.
    const float* answer(int* size) const {
        const Record& r = platform::isMainThread() ? shown_ : *record_.current();
        if (size)
            *size = r.present ? kBytes : 0;
        return r.present ? r.offsets : nullptr;
    }
    // [main thread] Frees the grooves the audio thread let go.
    void collect() { record_.collect(); }

private:
    struct Record {
        bool present = false;
        float offsets[kSteps] = {};
    };
    PublishedRecord<Record> record_;
    Record shown_;
};

} // namespace Orb::Zx
