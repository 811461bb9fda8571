#pragma once
// A patch's part-slot arrays and their copy-on-write publication. Edits on the main thread build
// a new array and publish it as pending; the audio thread adopts it at the start of its next
// block or MIDI call (the previous array becomes retired); the main thread frees the retired
// array at its next idle or edit. The audio thread therefore never walks a freed array and never
// frees one itself. An owner whose audio thread can still reach an array or its entries after
// they left (a walk that started before the switch, a pointer held elsewhere) passes a releaser:
// the holder then hands it every array it is done with instead of freeing it.
#include <atomic>
#include <cstdint>

namespace Orb::Zx {

struct ZxPartEntry;

// One element of a depth-first part-slot array: a part followed by its descendants.
struct ZxPartSlot {
    ZxPartEntry* entry = nullptr;
    uint8_t owns = 1;        // freeing the array deletes the entry
    int32_t descendants = 0; // slots that follow and belong to this part's subtree
};

// Deletes an entry whose slot owns it (the patch releases the part with it).
using ZxPartEntryDeleter = void (*)(ZxPartEntry* entry);
// Takes over an array (with its owned entries) the holder is done with. [main thread]
using ZxSlotArrayReleaser = void (*)(void* owner, ZxPartSlot* array);

// [main thread] An array of partCount + 1 slots (the last one the null terminator), all owning,
// with its part count stored in front.
ZxPartSlot* allocateSlotArray(int partCount);
// [any thread] The part count stored in front of an array (0 for null).
int slotArrayParts(const ZxPartSlot* array);
// [main thread] Deletes the owned entries and the array.
void freeSlotArray(ZxPartSlot* array, ZxPartEntryDeleter deleter);

class ZxPartSlotHolder {
public:
    explicit ZxPartSlotHolder(ZxPartEntryDeleter deleter) : deleter_(deleter) {}
    // Arrays the holder is done with go to releaser(owner, array) instead of being freed.
    ZxPartSlotHolder(ZxSlotArrayReleaser releaser, void* owner) : releaser_(releaser), owner_(owner) {}
    // [main thread] Releases all three arrays.
    ~ZxPartSlotHolder() { clear(); }
    // [main thread, no block running] Releases all three arrays now.
    void clear();
    ZxPartSlotHolder(const ZxPartSlotHolder&) = delete;
    ZxPartSlotHolder& operator=(const ZxPartSlotHolder&) = delete;

    // [main thread] Releases the retired array, then makes array the pending one; an array that
    // was pending and never adopted is released.
    void publish(ZxPartSlot* array);
    // [main thread] Takes the pending array back (null when none). When the audio thread took it
    // first, this returns once that adoption is complete, so current() is then the array it took.
    ZxPartSlot* takePending();
    // [audio thread] Adopts a pending array: it becomes current and the previous current
    // becomes retired. Answers the adopted array (the caller tells the parts where their slots
    // are now), or null when nothing was pending. While a retired array still waits to be freed
    // nothing is adopted, so the audio thread never drops an array it cannot free. With `left`
    // given, the array the audio thread leaves is handed to the caller, which must pass it to
    // retire() once done with it (the main thread frees it only after that).
    ZxPartSlot* adopt(ZxPartSlot** left = nullptr);
    // [audio thread] Makes the array left by adopt() the retired one.
    void retire(ZxPartSlot* left) {
        if (left)
            retired_.store(left, std::memory_order_release);
    }
    // [main thread] Releases the retired array.
    void freeRetired();
    // [main thread] The array edits start from: pending when set, else current.
    ZxPartSlot* newest() const;
    // [audio thread] The array blocks and MIDI walk.
    ZxPartSlot* current() const { return current_.load(std::memory_order_acquire); }
    // [main thread] Releases an array that never became current (an edit's old pending array).
    void discard(ZxPartSlot* array) { release(array); }

private:
    void release(ZxPartSlot* array);
    ZxPartEntryDeleter deleter_ = nullptr;
    ZxSlotArrayReleaser releaser_ = nullptr;
    void* owner_ = nullptr;
    std::atomic<ZxPartSlot*> current_{nullptr};
    std::atomic<ZxPartSlot*> pending_{nullptr};
    std::atomic<ZxPartSlot*> retired_{nullptr};
    // Set by the audio thread from taking the pending array until it is current, so the main
    // thread never sees an array that is neither pending nor current yet.
    std::atomic<bool> adopting_{false};
    void waitForAdoption() const;
};

} // namespace Orb::Zx
