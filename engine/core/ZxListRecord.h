#pragma once
// The records with which parts answer the content-list codes ('Zxls', 'Zxms'): a chain linked
// through `next`. The patch joins its parts' chains, the instance joins its patches'.

namespace Orb::Zx {

struct ZxListRecord {
    void* first;
    void* second;
    ZxListRecord* next;
};

// Links `rest` behind the last record of `chain` and answers the joined chain. The walk to the
// tail is bounded, so a chain that loops back on itself cannot hang the caller.
inline ZxListRecord* joinListChains(ZxListRecord* chain, ZxListRecord* rest) {
    constexpr int kMaxListWalk = 1 << 16;
    if (!chain)
        return rest;
    ZxListRecord* tail = chain;
    for (int i = 0; tail->next && i < kMaxListWalk; ++i)
        tail = tail->next;
    tail->next = rest;
    return chain;
}

} // namespace Orb::Zx
