#pragma once
// A controller assignment: one source (controller, wheel, pressure, smart knob, keyswitch key,
// drum pad, automation lane) mapped onto one destination parameter of a patch or of one of its
// parts. The editor's MIDI-learn assignments derive from it, so its fields and mapping are a
// contract.
#include <cstdint>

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
    float sourceValue = 0.5f;
    int32_t mode = kLinear;
    uint8_t isDefault = 0;
};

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
