#pragma once
// A singly linked list of references to shared content items (loaded samples) that keeps the
// content alive until the audio code no longer needs it. The list always ends in an empty node,
// which the next append fills.
//
// Players append replaced items on the main thread; the audio thread looks at the oldest waiting
// item and, once no voice plays it, hands it to the store's release queue through a node that
// append allocated with it (so the audio thread allocates nothing). A node becomes visible to
// the audio side only when its successor is published (release store, acquire load), so the
// audio side never sees a half-filled node; the main thread frees the nodes the audio side has
// passed (sweep). Single producer (main thread), single consumer (audio thread).
#include <atomic>

#include "engine/content/ZxContent.h"

namespace Orb::Zx {

class ZxContentList {
public:
    struct Node {
        ZxContentItem* item = nullptr;
        std::atomic<Node*> next{nullptr};
        ZxContentReleaseNode* release = nullptr; // handed to the store with the item, else freed here
        bool handed = false;                     // the store's queue took the item
    };

    // [main thread] An empty list (one empty node).
    ZxContentList();
    // [main thread] Releases every item.
    ~ZxContentList();
    ZxContentList(const ZxContentList&) = delete;
    ZxContentList& operator=(const ZxContentList&) = delete;

    // [main thread] Holds a reference the caller hands over; null items are ignored.
    void append(ZxContentItem* item);
    // [main thread] Releases every item not yet handed over (each once) and frees their nodes.
    // The audio side must not be using the list. The list is empty and ready for further appends
    // afterwards.
    void clear();

    // [audio thread] The oldest item still waiting, or null.
    ZxContentItem* waiting() const;
    // [audio thread] Lets go of the oldest waiting item: with a store it goes to the store's
    // release queue, without one the next sweep releases it. Nothing when none waits.
    void handOverWaiting(ZxContent* store);
    // [main thread] Frees the nodes the audio side has let go of (releasing the items that had
    // no store).
    void sweep();

    // Nodes in the list, the empty tail included.
    int nodeCount() const;
    const Node* head() const { return head_; }

private:
    Node* tail_ = nullptr; // the empty node the next item is written into
    Node* head_ = nullptr; // the oldest node the main thread still owns
    std::atomic<Node*> waiting_{nullptr}; // the audio side's oldest node not yet let go of
};

} // namespace Orb::Zx
