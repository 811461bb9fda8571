/*
 * Keeps fixed-size snapshots in rings whose slots are allocated on first use, and walks back and
 * forth through them. In the undo ring write_ - 1 is the newest step, undone_ counts how far the
 * user has walked back from it, and stepping leaves write_ alone. Each step also leaves a copy in
 * restored_, which the next push puts into the ring before recording. The randomise ring instead
 * moves its write position along with the current entry, so a push after stepping back overwrites
 * what lay ahead.
 */
#include "engine/sequencers/shared/EditHistory.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace Orb::Zx {

namespace {

constexpr double kMergeSeconds = 2.0;

// Allocates at least one byte, so a size of 0 still yields a non-null buffer.
std::unique_ptr<uint8_t[]> zeroed(int bytes) {
    return std::unique_ptr<uint8_t[]>(new uint8_t[size_t(std::max(bytes, 1))]());
}

} // namespace

// ---- UndoHistory

UndoHistory::UndoHistory(int snapshotBytes)
    : size_(std::max(snapshotBytes, 0)), clock_([] { return double(std::time(nullptr)); }),
      restored_(zeroed(size_)) {}

void UndoHistory::clear() {
    for (auto& s : slots_)
        s.reset();
    std::fill(std::begin(tags_), std::end(tags_), 0);
    write_ = count_ = undone_ = 0;
    lastTime_ = 0.0;
    lastKind_ = -1;
    restoredFlag_ = false;
}

// Any position is accepted because slotOf wraps it: -1 is slot 29. The ring keeps ownership of the
// buffer.
uint8_t* UndoHistory::slot(int index) {
    auto& s = slots_[slotOf(index)];
    if (!s)
        s = zeroed(size_);
    return s.get();
}

bool UndoHistory::equal(const uint8_t* a, const uint8_t* b) const {
    return std::memcmp(a, b, size_t(size_)) == 0;
}

void UndoHistory::push(const void* snapshot, int kind, int tag, bool noTimer) {
    if (!snapshot)
        return;
    const auto* bytes = static_cast<const uint8_t*>(snapshot);
    if (restoredFlag_) {
        // The state an undo or redo led to takes the newest slot; the steps between stay in the
        // ring as older ones. Then the given snapshot is recorded as usual (it used to be lost
        // when the restored state already was the newest).
        restoredFlag_ = false;
        uint8_t* newest = slot(write_ - 1);
        if (!equal(restored_.get(), newest))
            std::memcpy(newest, restored_.get(), size_t(size_));
    }
    // Reset before the equality test, so even a dropped snapshot ends redo.
    undone_ = 0;
    if (count_ > 0 && equal(bytes, slot(write_ - 1)))
        return;
    const double now = clock_ ? clock_() : 0.0;
    // Merging leaves lastKind_ and lastTime_ as the step's start set them. If kind 5 starts a step
    // at 10 s, kind 6 at 11 s merges into it, and kind 6 at 12 s starts a new one.
    if (kind != lastKind_ && (now >= lastTime_ + kMergeSeconds || !(lastTime_ > 0.0))) {
        std::memcpy(slot(write_), bytes, size_t(size_));
        tags_[slotOf(write_)] = tag;
        lastKind_ = kind;
        lastTime_ = noTimer ? 0.0 : now;
        write_ = slotOf(write_ + 1);
        count_ = std::min(count_ + 1, kCapacity);
    } else {
        std::memcpy(slot(write_ - 1), bytes, size_t(size_));
        tags_[slotOf(write_ - 1)] = tag;
    }
}

bool UndoHistory::stepBack(void* destination) {
    if (!destination || !canStepBack())
        return false;
    ++undone_;
    // With three steps write_ is 3 and slot 2 is the newest, so the first undo shows slot 1.
    const uint8_t* shown = slot(write_ - 1 - undone_);
    std::memcpy(restored_.get(), shown, size_t(size_));
    std::memcpy(destination, shown, size_t(size_));
    restoredFlag_ = true;
    return true;
}

bool UndoHistory::stepForward(void* destination) {
    if (!destination || undone_ <= 0)
        return false;
    // Read before undone_ drops: with write_ 3 and one step undone, this is slot 2.
    const uint8_t* shown = slot(write_ - undone_);
    std::memcpy(restored_.get(), shown, size_t(size_));
    std::memcpy(destination, shown, size_t(size_));
    restoredFlag_ = true;
    --undone_;
    return true;
}

// ---- RandomizeHistory

RandomizeHistory::RandomizeHistory(int capacity, int snapshotBytes)
    : capacity_(std::max(capacity, 1)), size_(std::max(snapshotBytes, 0)),
      slots_(new std::unique_ptr<uint8_t[]>[size_t(capacity_)]), start_(zeroed(size_)) {}

void RandomizeHistory::restart(const void* start) {
    current_ = write_ = 0;
    // The first push raises this to 0, since its entry has none behind it.
    back_ = -1;
    forward_ = 0;
    if (start) {
        std::memcpy(start_.get(), start, size_t(size_));
        hasStart_ = true;
    }
}

int RandomizeHistory::push(const void* snapshot) {
    if (!snapshot)
        return back_;
    if (!hasStart_)
        restart(snapshot);
    auto& s = slots_[size_t(write_)];
    if (!s)
        s = zeroed(size_);
    std::memcpy(s.get(), snapshot, size_t(size_));
    current_ = write_;
    back_ = std::min(back_ + 1, capacity_);
    forward_ = 0;
    write_ = slotOf(write_ + 1);
    return back_;
}

bool RandomizeHistory::step(void* destination, int direction) {
    if (!hasStart_ || !destination)
        return false;
    current_ = slotOf(current_ + direction);
    const auto& s = slots_[size_t(current_)];
    if (!s)
        return false;
    std::memcpy(destination, s.get(), size_t(size_));
    back_ = std::clamp(back_ + direction, 0, capacity_);
    forward_ = std::clamp(forward_ - direction, 0, capacity_);
    // After pushes into slots 0, 1 and 2, one step back makes slot 1 current, and the next push
    // replaces slot 2.
    write_ = slotOf(current_ + 1);
    return true;
}

bool RandomizeHistory::stepBack(void* destination) {
    return step(destination, -1);
}

bool RandomizeHistory::stepForward(void* destination) {
    return step(destination, +1);
}

} // namespace Orb::Zx
