/*
 * Maps incoming controller values to destination values, converts modes to and from their saved
 * names, and maintains source chains and a small owned byte string. mapValue keeps its memory in
 * sourceValue, which kToggle reads back on the next press and relativeOffset turns into an offset.
 * append publishes the new link with a release store, so an assignment has to be complete before
 * it is appended. Deleting an assignment deletes everything chained after it, so one that is to be
 * freed alone must be unlinked first.
 */
#include "engine/core/ZxAssignment.h"

#include <cstring>

namespace Orb::Zx {

ZxAssignment::~ZxAssignment() {
    // Iteratively, so a long chain cannot exhaust the stack.
    ZxAssignment* rest = next;
    next = nullptr;
    while (rest) {
        ZxAssignment* after = rest->next;
        // Detached before the delete, so the node's own destructor finds no rest and the recursion
        // stays one level deep.
        rest->next = nullptr;
        delete rest;
        rest = after;
    }
}

void ZxAssignment::append(ZxAssignment* other) {
    if (!other || other == this)
        return;
    ZxAssignment* tail = this;
    while (tail->next) {
        if (tail->next == other)
            return; // already linked
        tail = tail->next;
    }
    zxPublishLink(tail->next, other);
}

float ZxAssignment::mapValue(float x) {
    if (!active)
        return kNoChange;
    // Tested first, so the flag shared with the main thread is stored to only while it is still
    // set.
    if (isDefault.load(std::memory_order_relaxed))
        isDefault.store(0, std::memory_order_release);
    const bool press = x >= 0.0f;
    switch (mode) {
    case kLinear:
        sourceValue = x;
        return min + (max - min) * x;
    case kSwitch:
        sourceValue = x;
        return x >= 0.5f ? max : min;
    case kRelative:
        sourceValue = x;
        return x;
    case kCurrent:
        if (!press)
            return kNoChange;
        sourceValue = 1.0f;
        return max;
    case kTrigger:
        sourceValue = press ? 1.0f : 0.0f;
        return press ? max : kNoChange;
    case kToggle:
        if (!press)
            return kNoChange;
        // From the initial 0.5 the first press gives max and the second min; releases in between
        // leave sourceValue alone.
        if (sourceValue != 1.0f) {
            sourceValue = 1.0f;
            return max;
        }
        sourceValue = 0.0f;
        return min;
    case kHeld:
        sourceValue = press ? 1.0f : 0.0f;
        return press ? max : min;
    case kVelocity:
        sourceValue = press ? 1.0f : 0.0f;
        return press ? min + (max - min) * x : kNoChange;
    case kProportional:
    case kGlide:
    case kDrumPad:
    default:
        return x;
    }
}

namespace {
constexpr const char* kModeNames[ZxAssignment::kModeCount] = {
    "",       "Switch", "Relative", "Proportional", "Current", "Trigger",
    "Toggle", "Held",   "Velocity", "Glide",        "DrumPad",
};
} // namespace

const char* ZxAssignment::modeName(int m) {
    return m >= 0 && m < kModeCount ? kModeNames[m] : "";
}

int ZxAssignment::modeFromName(const char* name) {
    if (!name)
        return -1;
    for (int m = 0; m < kModeCount; ++m)
        if (!std::strcmp(name, kModeNames[m]))
            return m;
    return -1;
}

bool ZxOwnedString::assign(const char* data, int length) {
    if (!data)
        return false;
    if (length == 0)
        length = int(std::strlen(data)) + 1;
    char* copy = nullptr;
    if (length > 0) {
        copy = new char[size_t(length)];
        std::memcpy(copy, data, size_t(length));
    }
    // Freed only after the copy is made, so data may point into the string's current bytes.
    delete[] data_;
    data_ = copy;
    length_ = length > 0 ? length : 0;
    return true;
}

} // namespace Orb::Zx
