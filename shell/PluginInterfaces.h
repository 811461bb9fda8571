#pragma once
// Interfaces between the plug-in shell and the host binding. Objects on both sides are built
// apart, so the slot order of each interface is a contract: add nothing in between.
#include <cstdint>

namespace orbPlugin {

// Data codes of the host-side parent (setData, no data): the plug-in's own work that rewrites
// the DSP side as a whole (a preset load or save, an editor command) runs between the two, while
// the host binding keeps its audio thread out of the DSP side. [main thread] They nest.
inline constexpr uint32_t kHostHoldDspSide = 0x686F6C64;    // 'hold'
inline constexpr uint32_t kHostReleaseDspSide = 0x72656C73; // 'rels'
// A value of the host's top node for the DSP side (data: int32 index, float value): the host
// binding applies it where its thread owns the DSP side, else hands it to the audio thread, which
// takes it at the start of its next block. [main thread] Answers false when the parent has no
// such hand-over; the caller then applies the value itself.
inline constexpr uint32_t kHostHandValue = 0x6876616C; // 'hval'
// getData of the host-side parent: non-null when the host renders the DSP side on another
// thread than the caller's, which does not hold it. Changes are then handed over (kHostHandValue,
// the DSP's own packets); else they are made in place, the DSP side held where a host parent
// exists, and no block waits for them. [any thread]
inline constexpr uint32_t kHostRendersElsewhere = 0x72656E64; // 'rend'

// Host automation (interface id 2 of the plug-in object, implemented by the host binding).
// Indices are host parameter indices.
class IAutomationInterface {
public:
    virtual ~IAutomationInterface() = default;
    // [main thread] The user starts a gesture on the parameter.
    virtual void beginEdit(int index) = 0;
    // [main thread] Sets the parameter and records the value as an automation write.
    virtual void setParameterAutomated(int index, float value) = 0;
    // [main thread] The user ends the gesture.
    virtual void endEdit(int index) = 0;
    // [main thread] A modifier click on a control: the host may show its automation menu.
    // Always true (the editor asks with -1 to learn that requests are supported).
    virtual bool requestAutomation(int index) = 0;
    // [main thread] A preset was loaded (name, optional data); the host binding ignores it.
    virtual void presetLoaded(const char* name, const void* data, int size) = 0;
    // Reserved slot: does nothing.
    virtual void reserved() = 0;

    // [main thread] The editor's name for requestAutomation.
    bool handleParameterClick(int index) { return requestAutomation(index); }
};

// The on-screen keyboard's queue into the DSP (interface id 4 of the plug-in object).
class IDSPAsyncMidiInterface {
public:
    virtual ~IDSPAsyncMidiInterface() = default;
    // [main thread] Queues a three-byte message; false when the queue is full.
    virtual bool postMidi(const uint8_t* message) = 0;
    // [audio thread] Hands every queued message to the DSP's MIDI input.
    virtual void flushMidi() = 0;
};

} // namespace orbPlugin
