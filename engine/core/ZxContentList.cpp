#include "engine/core/ZxContentList.h"

namespace Orb::Zx {

ZxContentList::ZxContentList() : tail_(new Node), head_(tail_) {}

ZxContentList::~ZxContentList() {
    clear();
    delete tail_;
}

void ZxContentList::append(ZxContentItem* item) {
    if (!item)
        return;
    Node* empty = new Node;
    tail_->next = empty;
    tail_->item = item;
    tail_ = empty;
}

void ZxContentList::clear() {
    // Release and free every filled node; the empty tail stays as the head of the empty list, so
    // the list is valid at once without allocating.
    Node* n = head_;
    while (n && n != tail_) {
        Node* next = n->next;
        if (n->item)
            releaseContentItem(n->item);
        delete n;
        n = next;
    }
    head_ = tail_;
    tail_->item = nullptr;
    tail_->next = nullptr;
}

int ZxContentList::nodeCount() const {
    int count = 0;
    for (const Node* n = head_; n; n = n->next)
        ++count;
    return count;
}

} // namespace Orb::Zx
