#pragma once
// The hand-over of pattern data from the editor's thread to the audio thread, one mechanism for
// every sequencer:
//   - the main thread builds a whole new record and publishes it (it never writes a record the
//     audio thread may read);
//   - the audio thread adopts the newest published record at a block boundary, so a block plays
//     one record from start to end and never sees a half-written one;
//   - the record it let go is retired into a fixed set of slots, and the main thread frees it
//     at its next idle (collect); the audio thread neither allocates nor frees.
// A record published twice before the audio thread looked is replaced whole; the one never
// adopted is freed by the publisher. When every retire slot is still full the audio thread
// leaves the new record pending and adopts it at a later block, after the next collect.
//
// Single values that cross (request fields, flags) are plain atomics beside it; this is for
// records too large to be one.
#include <atomic>
#include <memory>

namespace Orb::Zx {

template <class T, int kRetireSlots = 4> class PublishedRecord {
public:
    PublishedRecord() = default;
    PublishedRecord(const PublishedRecord&) = delete;
    PublishedRecord& operator=(const PublishedRecord&) = delete;
    // [main thread] Frees everything; the audio thread must be done with the owner.
    ~PublishedRecord() {
        delete pending_.exchange(nullptr);
        collect();
        delete current_;
    }

    // [main thread] Hands a whole record over; the audio thread adopts it at its next block.
    void publish(std::unique_ptr<T> record) {
        delete pending_.exchange(record.release(), std::memory_order_acq_rel);
    }
    // [main thread, nothing rendering] Makes a record current at once (construction, prepare).
    void install(std::unique_ptr<T> record) {
        delete pending_.exchange(nullptr);
        delete current_;
        current_ = record.release();
    }

    // [audio thread] Adopts the newest published record; true when the current record changed.
    bool adopt() {
        if (!pending_.load(std::memory_order_relaxed))
            return false;
        int free = -1;
        if (current_) {
            for (int i = 0; i < kRetireSlots && free < 0; ++i)
                if (!retired_[i].load(std::memory_order_acquire))
                    free = i;
            if (free < 0)
                return false;
        }
        T* next = pending_.exchange(nullptr, std::memory_order_acq_rel);
        if (!next)
            return false;
        if (current_)
            retired_[free].store(current_, std::memory_order_release);
        current_ = next;
        return true;
    }
    // [audio thread] The record the audio thread plays; null before the first record.
    const T* current() const { return current_; }
    // [any thread] A record waits to be adopted.
    bool pending() const { return pending_.load(std::memory_order_acquire) != nullptr; }

    // [main thread] Frees the records the audio thread has let go.
    void collect() {
        for (auto& slot : retired_)
            delete slot.exchange(nullptr, std::memory_order_acq_rel);
    }

private:
    std::atomic<T*> pending_{nullptr};
    std::atomic<T*> retired_[kRetireSlots] = {};
    T* current_ = nullptr;
};

} // namespace Orb::Zx
