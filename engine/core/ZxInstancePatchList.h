#pragma once
// The engine instance's lock-free list of active patches and the graveyard of removed ones.
// The main thread pushes new patches at the head and marks leaving ones; the thread that runs
// blocks unlinks leaving patches at the start of a block and pushes them onto the graveyard; the
// main thread's idle pops one node from the graveyard per call and frees the patch. So no patch
// is ever freed while the audio thread may still touch it.
#include <atomic>
#include <cstdint>

namespace Orb::Zx {

class ZxPatch;

struct ZxPatchNode {
    enum State : int32_t { kNew = 0, kRunning = 1, kLeavingDisabled = 2, kLeaving = 3 };
    ZxPatch* patch = nullptr;
    std::atomic<ZxPatchNode*> next{nullptr};
    std::atomic<int32_t> state{kNew};
    ZxPatchNode* nextDead = nullptr; // graveyard link, separate so a walker keeps its way on
};

class ZxPatchList {
public:
    ZxPatchList() = default;
    // Frees the nodes (not the patches: their owner ends them first, see drain()).
    ~ZxPatchList();
    ZxPatchList(const ZxPatchList&) = delete;
    ZxPatchList& operator=(const ZxPatchList&) = delete;

    // [main thread] Pushes a new node {patch, state 0} at the head; sets the changed flag.
    void push(ZxPatch* patch);
    // [main thread] Marks the patch's node leaving (3 at once, else 2); sets the changed flag
    // also when it is not found; answers whether it was found.
    bool markLeaving(ZxPatch* patch, bool now);
    // [audio thread, or main thread while no block runs] Clears the changed flag and walks the
    // list: state 0 nodes call onStarted(patch) and run; state 2 becomes 3 and, like state 3,
    // is unlinked, onLeft(patch) is called and they go to the graveyard.
    template <class Started, class Left> void update(Started&& onStarted, Left&& onLeft);
    // [main thread] Pops one graveyard node; the caller ends its patch and deletes the node.
    ZxPatchNode* popGraveyard();

    // [any thread] Walks the list from an atomic read of the head.
    ZxPatchNode* first() const { return head_.load(std::memory_order_acquire); }
    static ZxPatchNode* next(const ZxPatchNode* node) { return node->next.load(std::memory_order_acquire); }
    bool changed() const { return changed_.load(std::memory_order_acquire); }

    // [main thread, no block running] Hands every node (list and graveyard) to fn(patch) and
    // frees the nodes; used at teardown.
    template <class Fn> void drain(Fn&& fn);

private:
    void unlink(ZxPatchNode* node, ZxPatchNode* previous);
    void bury(ZxPatchNode* node);

    std::atomic<ZxPatchNode*> head_{nullptr};
    std::atomic<ZxPatchNode*> graveyard_{nullptr};
    std::atomic<bool> changed_{false};
};

template <class Started, class Left> void ZxPatchList::update(Started&& onStarted, Left&& onLeft) {
    changed_.store(false, std::memory_order_release);
    ZxPatchNode* previous = nullptr;
    for (ZxPatchNode* node = first(); node;) {
        ZxPatchNode* following = next(node);
        int32_t state = node->state.load(std::memory_order_acquire);
        if (state == ZxPatchNode::kNew) {
            onStarted(node->patch);
            node->state.store(ZxPatchNode::kRunning, std::memory_order_release);
        } else if (state == ZxPatchNode::kLeavingDisabled || state == ZxPatchNode::kLeaving) {
            // A patch marked with its MIDI disabled leaves at the same block as one marked to
            // leave at once: the flag that triggered this walk is not raised again.
            node->state.store(ZxPatchNode::kLeaving, std::memory_order_release);
            unlink(node, previous);
            onLeft(node->patch);
            bury(node);
            node = following;
            continue;
        }
        previous = node;
        node = following;
    }
}

template <class Fn> void ZxPatchList::drain(Fn&& fn) {
    for (ZxPatchNode* node = head_.exchange(nullptr); node;) {
        ZxPatchNode* following = next(node);
        fn(node->patch);
        delete node;
        node = following;
    }
    while (ZxPatchNode* node = popGraveyard()) {
        fn(node->patch);
        delete node;
    }
}

} // namespace Orb::Zx
