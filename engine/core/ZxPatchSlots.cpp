#include "engine/core/ZxPatchSlots.h"

#include <new>
#include <thread>

namespace Orb::Zx {

namespace {
// The count sits in a header slot in front of the array, so the array keeps its alignment.
struct ArrayHeader {
    int64_t parts;
    int64_t pad;
};
static_assert(sizeof(ArrayHeader) % alignof(ZxPartSlot) == 0);

ArrayHeader* headerOf(const ZxPartSlot* array) {
    return reinterpret_cast<ArrayHeader*>(const_cast<char*>(reinterpret_cast<const char*>(array)) -
                                          sizeof(ArrayHeader));
}
} // namespace

ZxPartSlot* allocateSlotArray(int partCount) {
    if (partCount < 0)
        partCount = 0;
    const size_t slots = size_t(partCount) + 1;
    char* block = static_cast<char*>(::operator new(sizeof(ArrayHeader) + slots * sizeof(ZxPartSlot)));
    auto* header = new (block) ArrayHeader{partCount, 0};
    (void)header;
    auto* array = reinterpret_cast<ZxPartSlot*>(block + sizeof(ArrayHeader));
    for (size_t i = 0; i < slots; ++i)
        new (&array[i]) ZxPartSlot{};
    return array;
}

int slotArrayParts(const ZxPartSlot* array) {
    return array ? int(headerOf(array)->parts) : 0;
}

void freeSlotArray(ZxPartSlot* array, ZxPartEntryDeleter deleter) {
    if (!array)
        return;
    const int parts = slotArrayParts(array);
    for (int i = 0; i < parts; ++i)
        if (array[i].owns && array[i].entry && deleter)
            deleter(array[i].entry);
    ::operator delete(reinterpret_cast<char*>(array) - sizeof(ArrayHeader));
}

void ZxPartSlotHolder::release(ZxPartSlot* array) {
    if (!array)
        return;
    if (releaser_)
        releaser_(owner_, array);
    else
        freeSlotArray(array, deleter_);
}

void ZxPartSlotHolder::clear() {
    release(retired_.exchange(nullptr));
    release(pending_.exchange(nullptr));
    release(current_.exchange(nullptr));
}

void ZxPartSlotHolder::publish(ZxPartSlot* array) {
    freeRetired();
    release(pending_.exchange(array, std::memory_order_acq_rel));
}

ZxPartSlot* ZxPartSlotHolder::adopt(ZxPartSlot** left) {
    if (left)
        *left = nullptr;
    if (retired_.load(std::memory_order_acquire) || !pending_.load(std::memory_order_acquire))
        return nullptr;
    // Sequentially consistent against takePending / newest: either the main thread takes the
    // array back first, or it waits until the array is current.
    adopting_.store(true, std::memory_order_seq_cst);
    ZxPartSlot* fresh = pending_.exchange(nullptr, std::memory_order_seq_cst);
    if (fresh) {
        ZxPartSlot* old = current_.exchange(fresh, std::memory_order_acq_rel);
        if (left)
            *left = old;
        else
            retire(old);
    }
    adopting_.store(false, std::memory_order_seq_cst);
    return fresh;
}

void ZxPartSlotHolder::waitForAdoption() const {
    while (adopting_.load(std::memory_order_seq_cst))
        std::this_thread::yield(); // a few instructions on the audio thread
}

ZxPartSlot* ZxPartSlotHolder::takePending() {
    ZxPartSlot* p = pending_.exchange(nullptr, std::memory_order_seq_cst);
    waitForAdoption();
    return p;
}

void ZxPartSlotHolder::freeRetired() {
    release(retired_.exchange(nullptr, std::memory_order_acq_rel));
}

ZxPartSlot* ZxPartSlotHolder::newest() const {
    if (ZxPartSlot* p = pending_.load(std::memory_order_seq_cst))
        return p; // if the audio thread adopts it now, it is the same array
    waitForAdoption();
    return current_.load(std::memory_order_acquire);
}

} // namespace Orb::Zx
