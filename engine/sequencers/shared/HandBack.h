#pragma once
// The way back from the audio thread to the editor's thread for records the audio thread builds
// (a phrase being recorded): three buffers, so neither side waits and neither allocates. The
// audio thread fills its back buffer and swaps it into the middle, marked fresh; the main thread
// swaps a fresh middle out into its front buffer and reads it there. A record handed back twice
// before the main thread looked is replaced whole by the newer one.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

namespace Orb::Zx {

// A phrase built by recording, with what the main thread needs to take it over.
template <class Record> struct RecordedPhrase {
    int32_t phrase = 0;
    uint32_t serial = 0;
    bool final = false; // made after recording ended
    Record record;
};

template <class T> class HandBack;

// [audio thread] Hands the first bytes of record back as phrase's recording.
template <class Record>
void handBackPhrase(HandBack<RecordedPhrase<Record>>& handBack, int phrase, uint32_t serial, bool final,
                    const Record& record, size_t bytes) {
    RecordedPhrase<Record>& back = handBack.back();
    back.phrase = phrase;
    back.serial = serial;
    back.final = final;
    std::memcpy(static_cast<void*>(&back.record), &record, bytes);
    handBack.handBack();
}

template <class T> class HandBack {
public:
    // [main thread] The three buffers are built here, once.
    HandBack() {
        for (auto& b : buffers_)
            b = std::make_unique<T>();
    }
    HandBack(const HandBack&) = delete;
    HandBack& operator=(const HandBack&) = delete;

    // [audio thread] The buffer to fill next.
    T& back() { return *buffers_[back_]; }
    // [audio thread] Hands the back buffer over; the next back() is another buffer.
    void handBack() {
        const int old = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel);
        back_ = old & kSlot;
    }
    // [main thread] The newest record handed back since the last take, or null.
    const T* take() {
        if (!(middle_.load(std::memory_order_acquire) & kFresh))
            return nullptr;
        const int old = middle_.exchange(front_, std::memory_order_acq_rel);
        front_ = old & kSlot;
        return buffers_[front_].get();
    }

private:
    static constexpr int kFresh = 4, kSlot = 3;
    std::unique_ptr<T> buffers_[3];
    std::atomic<int> middle_{1};
    int front_ = 0; // main thread
    int back_ = 2;  // audio thread
};

} // namespace Orb::Zx
