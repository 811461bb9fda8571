#pragma once
// A controller assignment: one source (controller, wheel, pressure, smart knob, keyswitch key,
// drum pad, automation lane) mapped onto one destination parameter of a patch or of one of its
// parts. The editor's MIDI-learn assignments derive from it, so its fields and mapping are a
// contract.
//
// The source chains (linked through `next`) and the relative lists (through `nextRelative`) are
// edited on the main thread while the audio thread walks them. An assignment is complete before
// it is linked; every store that changes a link the audio thread can reach goes through
// zxPublishLink (release), and the walks that may run on the audio thread read links through
// zxAcquireLink (acquire), so a walk that meets an assignment also sees its fields. Walks on the
// main thread alone read the links plainly. Unlinked assignments are freed only once no audio
// call can reach them (the patch's retirement).
#include <atomic>
#include <cstdint>

#include "framework/kxDSP.h"

namespace Orb::Zx {

struct ZxPartEntry;

class ZxAssignment {
public:
    enum Mode : int32_t {
        kLinear = 0,
        kSwitch = 1,
        kRelative = 2,
        kProportional = 3,
        kCurrent = 4,
        kTrigger = 5,
        kToggle = 6,
        kHeld = 7,
        kVelocity = 8,
        kGlide = 9,
        kDrumPad = 10,
        kModeCount = 11,
    };
    static constexpr float kNoChange = -1.0f;
    static constexpr uint32_t kNoDestination = 0xFFFFFFFFu;

    ZxAssignment() = default;
    // [main thread] Deletes the rest of its source chain too.
    virtual ~ZxAssignment();
    // [main thread] Links other at the end of this chain.
    virtual void append(ZxAssignment* other);
    ZxAssignment(const ZxAssignment&) = delete;
    ZxAssignment& operator=(const ZxAssignment&) = delete;

    // [audio thread] Maps a source value (x < 0 is a release) to a destination value; kNoChange
    // leaves the destination alone. Clears isDefault unless inactive.
    float mapValue(float x);
    // The offset a Relative assignment adds to its destination's base value.
    float relativeOffset() const { return 2.0f * (min + (max - min) * sourceValue) - 1.0f; }

    // Saved mode names ("" for linear); -1 for an unknown name.
    static const char* modeName(int mode);
    static int modeFromName(const char* name);

    ZxAssignment* next = nullptr;
    ZxAssignment* nextRelative = nullptr;
    uint8_t active = 1;
    ZxPartEntry* destination = nullptr;
    uint32_t destinationId = kNoDestination;
    float min = 0.0f;
    float max = 1.0f;
    kxParameterValue sourceValue{0.5f}; // written by mapValue, read by whoever offsets a base value
    int32_t mode = kLinear;
    // Set while the assignment is one of the patch's defaults that no controller has moved yet.
    // The audio thread clears it (mapValue, release store); the main thread reads it (acquire)
    // when it decides whether a chain of defaults is replaced and retired.
    std::atomic<uint8_t> isDefault{0};
    // [any thread]
    bool isUntouchedDefault() const { return isDefault.load(std::memory_order_acquire) != 0; }
};

static_assert(std::atomic_ref<ZxAssignment*>::required_alignment <= alignof(ZxAssignment*),
              "the links are plain pointer fields accessed through atomic_ref");
static_assert(std::atomic_ref<ZxAssignment*>::is_always_lock_free, "the audio thread reads links");

// [main thread] Makes `value` (complete, or null) what `link` holds.
inline void zxPublishLink(ZxAssignment*& link, ZxAssignment* value) {
    std::atomic_ref<ZxAssignment*>(link).store(value, std::memory_order_release);
}

// [any thread] What `link` holds, with the fields of the assignment it points to.
inline ZxAssignment* zxAcquireLink(ZxAssignment* const& link) {
    return std::atomic_ref<ZxAssignment*>(const_cast<ZxAssignment*&>(link)).load(std::memory_order_acquire);
}

// An owned byte string (source names, text parameters).
class ZxOwnedString {
public:
    ZxOwnedString() = default;
    ~ZxOwnedString() { delete[] data_; }
    ZxOwnedString(const ZxOwnedString&) = delete;
    ZxOwnedString& operator=(const ZxOwnedString&) = delete;

    // [main thread] Null data does nothing and answers false; length 0 takes a terminated text
    // with its terminator; a copy of length bytes replaces the old data (length < 0 stores
    // null). Answers true.
    bool assign(const char* data, int length);
    const char* data() const { return data_; }
    int length() const { return length_; }

private:
    char* data_ = nullptr;
    int32_t length_ = 0;
};

} // namespace Orb::Zx
