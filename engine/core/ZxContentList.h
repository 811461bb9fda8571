#pragma once
// A singly linked list of references to shared content items (loaded samples) that keeps the
// content alive until the audio code no longer needs it. The list always ends in an empty node,
// which the next append fills.
#include "engine/content/ZxContent.h"

namespace Orb::Zx {

class ZxContentList {
public:
    struct Node {
        ZxContentItem* item = nullptr;
        Node* next = nullptr;
    };

    // [main thread] An empty list (one empty node).
    ZxContentList();
    // [main thread] Releases every item.
    ~ZxContentList();
    ZxContentList(const ZxContentList&) = delete;
    ZxContentList& operator=(const ZxContentList&) = delete;

    // [main thread] Holds a reference the caller hands over; null items are ignored.
    void append(ZxContentItem* item);
    // [main thread] Releases every item (each once) and frees their nodes. The list is empty and
    // ready for further appends afterwards.
    void clear();

    // Nodes in the list, the empty tail included.
    int nodeCount() const;
    const Node* head() const { return head_; }

private:
    Node* tail_ = nullptr; // the empty node the next item is written into
    Node* head_ = nullptr;
};

} // namespace Orb::Zx
