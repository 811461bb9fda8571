#include "engine/core/ZxContentList.h"

namespace Orb::Zx {

ZxContentList::ZxContentList() : tail_(new Node), head_(tail_) {
    waiting_.store(tail_, std::memory_order_relaxed);
}

ZxContentList::~ZxContentList() {
    clear();
    delete tail_;
}

void ZxContentList::append(ZxContentItem* item) {
    if (!item)
        return;
    Node* empty = new Node;
    tail_->item = item;
    tail_->release = ZxContent::newReleaseNode();
    Node* filled = tail_;
    tail_ = empty;
    // The filled node is complete before the audio side can see it.
    filled->next.store(empty, std::memory_order_release);
}

ZxContentItem* ZxContentList::waiting() const {
    const Node* n = waiting_.load(std::memory_order_relaxed);
    return n->next.load(std::memory_order_acquire) ? n->item : nullptr;
}

void ZxContentList::handOverWaiting(ZxContent* store) {
    Node* n = waiting_.load(std::memory_order_relaxed);
    Node* next = n->next.load(std::memory_order_acquire);
    if (!next)
        return;
    if (store && n->item && n->release) {
        store->handOver(n->release, n->item);
        n->release = nullptr;
        n->handed = true;
    }
    waiting_.store(next, std::memory_order_release);
}

void ZxContentList::sweep() {
    const Node* passed = waiting_.load(std::memory_order_acquire);
    while (head_ != passed) {
        Node* next = head_->next.load(std::memory_order_relaxed);
        if (!head_->handed && head_->item)
            releaseContentItem(head_->item);
        delete head_->release;
        delete head_;
        head_ = next;
    }
}

void ZxContentList::clear() {
    // Free what the audio side let go of, then release and free every waiting node; the empty
    // tail stays as the head of the empty list, so the list is valid at once without allocating.
    sweep();
    Node* n = head_;
    while (n && n != tail_) {
        Node* next = n->next.load(std::memory_order_relaxed);
        if (n->item)
            releaseContentItem(n->item);
        delete n->release;
        delete n;
        n = next;
    }
    head_ = tail_;
    tail_->item = nullptr;
    tail_->next.store(nullptr, std::memory_order_relaxed);
    waiting_.store(tail_, std::memory_order_release);
}

int ZxContentList::nodeCount() const {
    int count = 0;
    for (const Node* n = head_; n; n = n->next.load(std::memory_order_acquire))
        ++count;
    return count;
}

} // namespace Orb::Zx
