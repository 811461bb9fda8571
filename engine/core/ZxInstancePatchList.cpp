#include "engine/core/ZxInstancePatchList.h"

namespace Orb::Zx {

ZxPatchList::~ZxPatchList() {
    drain([](ZxPatch*) {});
}

void ZxPatchList::push(ZxPatch* patch) {
    auto* node = new ZxPatchNode;
    node->patch = patch;
    ZxPatchNode* head = head_.load(std::memory_order_relaxed);
    do {
        node->next.store(head, std::memory_order_relaxed);
    } while (!head_.compare_exchange_weak(head, node, std::memory_order_release, std::memory_order_relaxed));
    changed_.store(true, std::memory_order_release);
}

bool ZxPatchList::markLeaving(ZxPatch* patch, bool now) {
    bool found = false;
    for (ZxPatchNode* node = first(); node; node = next(node)) {
        if (node->patch == patch && node->state.load() < ZxPatchNode::kLeavingDisabled) {
            node->state.store(now ? ZxPatchNode::kLeaving : ZxPatchNode::kLeavingDisabled,
                              std::memory_order_release);
            found = true;
            break;
        }
    }
    changed_.store(true, std::memory_order_release);
    return found;
}

void ZxPatchList::unlink(ZxPatchNode* node, ZxPatchNode* previous) {
    ZxPatchNode* following = next(node);
    if (previous) {
        // Behind the head only this thread changes links.
        previous->next.store(following, std::memory_order_release);
        return;
    }
    // The node was the head when the walk began; the main thread may have pushed new nodes in
    // front of it meanwhile. Either the head is still the node (swap it out), or the node now
    // sits behind the newly pushed ones and is unlinked through its predecessor.
    ZxPatchNode* expected = node;
    if (head_.compare_exchange_strong(expected, following, std::memory_order_acq_rel))
        return;
    for (ZxPatchNode* p = expected; p; p = next(p)) {
        if (next(p) == node) {
            p->next.store(following, std::memory_order_release);
            return;
        }
    }
}

void ZxPatchList::bury(ZxPatchNode* node) {
    ZxPatchNode* top = graveyard_.load(std::memory_order_relaxed);
    do {
        node->nextDead = top;
    } while (
        !graveyard_.compare_exchange_weak(top, node, std::memory_order_release, std::memory_order_relaxed));
}

ZxPatchNode* ZxPatchList::popGraveyard() {
    // Single consumer (the main thread), so the ABA case of a reused top cannot arise.
    ZxPatchNode* top = graveyard_.load(std::memory_order_acquire);
    while (top && !graveyard_.compare_exchange_weak(top, top->nextDead, std::memory_order_acq_rel,
                                                    std::memory_order_acquire)) {
    }
    return top;
}

} // namespace Orb::Zx
