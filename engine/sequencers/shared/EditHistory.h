#pragma once
// The snapshot rings of every editing model and sound randomizer. Neither knows what a snapshot
// means: its user gives the size at construction and copies whole snapshots in and out.
//
// UndoHistory keeps the undo and redo steps of one pattern (30 steps). Its merge rule turns a
// stream of snapshots taken after every small change into steps a user recognises: snapshots of
// one kind (the user's edit serial) merge into one step, and a new kind starts a new step only
// when two seconds have passed since the last step began, or the last step was pushed without
// the timer (the baseline).
//
// RandomizeHistory keeps the results of one series of randomisations and the state it started
// from, so that the user can step back and forth between them.
//
// [main thread] Both are used on the editor's thread only.
#include <cstdint>
#include <functional>
#include <memory>

namespace Orb::Zx {

class UndoHistory {
public:
    static constexpr int kCapacity = 30;
    // Wall-clock seconds; the default reads the calendar time in whole seconds.
    using Clock = std::function<double()>;

    explicit UndoHistory(int snapshotBytes);
    UndoHistory(const UndoHistory&) = delete;
    UndoHistory& operator=(const UndoHistory&) = delete;

    // The source of the time the two-second rule compares (tests inject their own).
    void setClock(Clock clock) { clock_ = std::move(clock); }
    // Back to the state of a new history.
    void clear();
    // Records a snapshot of kind (the edit serial) with a tag (the pattern index). A null
    // snapshot is ignored; a snapshot equal to the newest is dropped; noTimer marks a step that
    // the next kind never merges into.
    void push(const void* snapshot, int kind, int tag, bool noTimer);
    // One undo step into destination; false, with nothing copied, unless canStepBack().
    bool stepBack(void* destination);
    // One redo step into destination; false when nothing was undone.
    bool stepForward(void* destination);
    bool canStepBack() const { return count_ >= undone_ + 2; }
    bool canStepForward() const { return undone_ > 0; }

    int count() const { return count_; }
    int undoneSteps() const { return undone_; }
    int snapshotBytes() const { return size_; }

private:
    // A non-negative slot index for any position.
    static int slotOf(int position) { return ((position % kCapacity) + kCapacity) % kCapacity; }
    uint8_t* slot(int index);
    bool equal(const uint8_t* a, const uint8_t* b) const;

    const int size_;
    Clock clock_;
    std::unique_ptr<uint8_t[]> slots_[kCapacity];
    std::unique_ptr<uint8_t[]> restored_;
    bool restoredFlag_ = false;
    int tags_[kCapacity] = {};
    int write_ = 0;
    int count_ = 0;
    int lastKind_ = -1;
    double lastTime_ = 0.0;
    int undone_ = 0;
};

class RandomizeHistory {
public:
    RandomizeHistory(int capacity, int snapshotBytes);
    RandomizeHistory(const RandomizeHistory&) = delete;
    RandomizeHistory& operator=(const RandomizeHistory&) = delete;

    // Starts a new series; with a snapshot, that is its start state.
    void restart(const void* start);
    // Records an entry after the current one (the entries ahead of it are dropped); answers the
    // back count. The first push of a history without a start state also makes it the start.
    int push(const void* snapshot);
    // Moves one entry back (forward) and copies it into destination. False without a start
    // state, or when the slot reached holds nothing (the position has moved all the same). The
    // users test backCount() (forwardCount()) first.
    bool stepBack(void* destination);
    bool stepForward(void* destination);

    bool hasStart() const { return hasStart_; }
    const uint8_t* start() const { return start_.get(); }
    int backCount() const { return back_; }
    int forwardCount() const { return forward_; }
    int capacity() const { return capacity_; }

private:
    int slotOf(int position) const { return ((position % capacity_) + capacity_) % capacity_; }
    bool step(void* destination, int direction);

    const int capacity_;
    const int size_;
    std::unique_ptr<std::unique_ptr<uint8_t[]>[]> slots_;
    std::unique_ptr<uint8_t[]> start_;
    bool hasStart_ = false;
    int current_ = 0;
    int write_ = 0;
    int back_ = 0;
    int forward_ = 0;
};

} // namespace Orb::Zx
