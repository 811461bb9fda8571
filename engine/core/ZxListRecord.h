#pragma once
// The records with which parts answer the content-list codes ('Zxls', 'Zxms'): a chain linked
// through `next`. The patch joins its parts' chains, the instance joins its patches'.
#include <vector>

namespace Orb::Zx {

struct ZxListRecord {
    void* first;
    void* second;
    ZxListRecord* next;
};

// A joined answer built from copies of the answering chains' records, in storage of its own: the
// chains belong to their parts and are only read, never relinked, so asking again gives the same
// answer. The walk of each chain is bounded, so one that loops back on itself cannot hang it.
class ZxListAnswer {
public:
    static constexpr int kMaxListWalk = 1 << 16;

    // [main thread] Starts a new answer.
    void clear() { chains_.clear(); }
    // [main thread] Puts a chain in front of those added so far; null adds nothing.
    void putInFront(const ZxListRecord* chain) {
        if (chain)
            chains_.push_back(chain);
    }
    // [main thread] The joined copy, the chain put in front last coming first; null when no chain
    // was added. Valid until the next finish.
    ZxListRecord* finish() {
        records_.clear();
        for (auto it = chains_.rbegin(); it != chains_.rend(); ++it) {
            int n = 0;
            for (const ZxListRecord* r = *it; r && n < kMaxListWalk; r = r->next, ++n)
                records_.push_back({r->first, r->second, nullptr});
        }
        for (size_t i = 0; i + 1 < records_.size(); ++i)
            records_[i].next = &records_[i + 1];
        return records_.empty() ? nullptr : records_.data();
    }

private:
    std::vector<const ZxListRecord*> chains_;
    std::vector<ZxListRecord> records_;
};

} // namespace Orb::Zx
