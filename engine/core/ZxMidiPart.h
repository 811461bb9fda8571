#pragma once
// The base of every module that sits in front of other parts and feeds them MIDI (arpeggiators,
// sequencers, players, MIDI transformers). It finds its owning patch when it is built, learns
// where its children stand in the patch's part-slot array, and runs its children's audio and
// hands them MIDI with the same mute, solo and bypass rules the patch applies to its top-level
// parts. A MIDI part whose parent is no patch stays inert: it runs and forwards nothing.
#include <cstdint>

#include "engine/core/ZxMidiPartQueue.h"
#include "engine/core/ZxPatchSlots.h"
#include "framework/kxDSP.h"

namespace Orb::Zx {

class ZxPatch;

class ZxMidiPart : public kxDSP {
public:
    // [main thread] Asks the parent for its patch ('Zxpp') and the patch for its solo byte.
    ZxMidiPart(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    ~ZxMidiPart() override = default;

    // [audio thread] 'Zxpc': where the part's own slot now stands; other codes are refused.
    bool setData(uint32_t code, const void* data, int size) override;
    // [audio thread] processChildren.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [audio thread] Delivers the message to the children; false before the slots are known.
    bool handleMidi(const uint8_t* message) override;
    // [audio thread] Delivers the message to the n-th child only (0-based, with the same rules);
    // nothing when there is no such child or its part is missing.
    void sendToNthChild(int n, const uint8_t* message);
    // [audio thread] The number of direct children (0 before the slots are known).
    int childCount() const;
    // [audio thread] Runs the children in place on the outputs.
    void processChildren(const float** inputs, float** outputs, int frames, unsigned* status, int offset);

    ZxPatch* patch() const { return patch_; }
    ZxPartSlot* partSlots() const { return partSlots_; }

protected:
    void deliverToChild(ZxPartSlot* child, const uint8_t* message, bool soloActive);

    ZxPatch* patch_ = nullptr;
    ZxPartSlot* partSlots_ = nullptr;
    const uint8_t* soloActive_ = nullptr;
};

// A MIDI part with a time-sorted queue of future events: each block is split at the queued
// times so that every event takes effect at its exact sample while the children render the
// stretches in between.
class ZxMidiPartArp : public ZxMidiPart {
public:
    ZxMidiPartArp(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : ZxMidiPart(parent, streamInfo) {}

    // [audio thread] Called instead of processChildren for each stretch when renderHookEnabled.
    virtual int renderSubBlock(const float** inputs, float** outputs, int frames, unsigned* status,
                               int offset);
    // [audio thread] Carries out the head entry at the given offset and removes it (at least it).
    virtual void fireScheduledEvent(int32_t offset) = 0;

    // [audio thread] Copies an engine event record into the queue.
    void queueEvent(const uint8_t* record) { queue_.queueEvent(record); }
    // [audio thread] The MIDI entry modules call from their own handleMidi: event records are
    // queued, 0x70 is a queue command (sub-code, argument), anything else goes to the children.
    bool handleEvent(const uint8_t* message);
    int32_t nextEventTime() const { return queue_.nextEventTime(); }
    // [audio thread] The block process; returns the time of the last queued note event.
    int32_t processQueued(const float** inputs, float** outputs, int frames, unsigned* status, int offset);

    ZxEventQueue& queue() { return queue_; }

protected:
    ZxEventQueue queue_;
    uint8_t renderHookEnabled_ = 0;
};

} // namespace Orb::Zx
