#pragma once
// The interfaces of processing nodes. They are also implemented outside the engine (the host
// adapter as the parent of the top node, the DSP facade), so the slot order of their operations
// is a contract between independently built objects: add nothing in between.
//
// Block status word passed to every process call: bit 0 (1) set while the buffers hold silence
// on entry; bit 1 (2) set when the stage left silence (a stage that writes signal clears it);
// bit value 4 asks the first node that renders to clear the outputs; bits 20 to 23 give the
// channel layout.
#include <cstdint>

struct kxParameterInfo;

namespace orbPlugin {

class IDSPInterface;

inline constexpr unsigned kStatusInputSilent = 1u;
inline constexpr unsigned kStatusOutputSilent = 2u;
inline constexpr unsigned kStatusClearOutputs = 4u;

// Host transport change bits passed to hostInfoChanged.
inline constexpr unsigned kHostRunning = 0x1u;
inline constexpr unsigned kHostStopped = 0x2u;
inline constexpr unsigned kHostStarted = 0x4u;
inline constexpr unsigned kHostRelocated = 0x8u;
inline constexpr unsigned kHostTempoChanged = 0x20u;
inline constexpr unsigned kHostMeterChanged = 0x40u;

// The stream description as nodes see it (implemented by kxStreamInfo). Setters take a pointer
// to the new value and return the value stored.
class IStreamInfoInterface {
public:
    virtual ~IStreamInfoInterface() = default;
    // Stores the tempo and derives beats per sample and samples per beat; true when it changed.
    virtual bool setTempo(double bpm) = 0;
    // song position += frames x beats per sample; returns the new position.
    virtual double advancePosition(int frames) = 0;
    virtual float getSampleRate() = 0;
    // Stores the rate and re-derives the conversion factors from the current tempo.
    virtual float setSampleRate(const float* rate) = 0;
    virtual int getBlockSize() = 0;
    virtual int setBlockSize(const int* size) = 0;
    virtual int getInputCount() = 0;
    virtual int setInputCount(const int* count) = 0;
    virtual int getOutputCount() = 0;
    virtual int setOutputCount(const int* count) = 0;
    virtual double getSongPosition() = 0;
    virtual double setSongPosition(const double* beats) = 0;
    virtual double getPositionOffset() = 0;
    virtual double setPositionOffset(const double* beats) = 0;
    virtual double getBarLength() = 0;
    virtual double setBarLength(const double* beats) = 0;
    virtual double getTempo() = 0;
    // Stores the tempo without recomputing the conversion factors.
    virtual double storeTempo(const double* bpm) = 0;
    virtual double getBeatsPerSample() = 0;
    virtual double setBeatsPerSample(const double* value) = 0;
    virtual double getSamplesPerBeat() = 0;
    virtual double setSamplesPerBeat(const double* value) = 0;
    virtual bool isPlaying() = 0;
    virtual bool setPlaying(const bool* playing) = 0;
    virtual void* getFirstArray() = 0;
    virtual void* getSecondArray() = 0;
    virtual bool getSecondFlag() = 0;
    virtual bool setSecondFlag(const bool* flag) = 0;
};

// What a node offers its children, and what the host adapter offers the top node.
class IDSPParentInterface {
public:
    virtual ~IDSPParentInterface() = default;
    // Hands data or a command to the node; true when the node handled the code.
    virtual bool setData(uint32_t code, const void* data, int size) = 0;
    // Reads data; *size receives the byte count (null and 0 for a code the node does not handle).
    // The memory belongs to the node and stays valid until its next getData of that code.
    virtual const void* getData(uint32_t code, int* size) = 0;
    // The code under which getData returns the current preset name; 0 for none.
    virtual uint32_t getPresetDataCode(bool flag) = 0;
    // A child asks its parent to set one of the child's parameters so the host can record it.
    virtual void setChildParameter(IDSPInterface* child, int index, float value) = 0;
    // A child asks the host adapter to refresh the host's copy of a parameter.
    virtual void refreshChildParameter(IDSPInterface* child, int index) = 0;
};

// The face of every processing node. Parameter values are normalised floats 0..1.
class IDSPInterface : public IDSPParentInterface {
public:
    ~IDSPInterface() override = default;
    // [main thread] Notifies the observers that the node goes, then deletes it.
    virtual void release() = 0;
    // [main thread] Prepares the node for the stream format.
    virtual bool setStreamInfo(IStreamInfoInterface* streamInfo) = 0;
    // [audio thread] The host transport changed (kHost... bits; value: the jump in beats).
    virtual void hostInfoChanged(unsigned changeMask, double value) = 0;
    // [audio thread] Renders `frames` samples into the outputs from sample `offset`.
    virtual void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) = 0;
    // Reserved slot: answers 0 in every node.
    virtual int reserved1() = 0;
    // Reserved slot: answers 0 in every node (the editor reads a non-negative answer as a
    // parameter index).
    virtual int reserved2(int a, int b) = 0;
    // [any thread] The total count when `all`, else the public count.
    virtual int getParameterCount(bool all) = 0;
    // [any thread] Stores a normalised value; an index out of range is ignored.
    virtual void setParameter(int index, float value) = 0;
    // [any thread] The stored value; 0 for an index out of range.
    virtual float getParameter(int index) = 0;
    // [any thread] The record at the index; null without a table or out of range.
    virtual const kxParameterInfo* getParameterInfo(int index) = 0;
    // [main thread] How far modulation moves the parameter, for display; *valid 0 when none.
    virtual float getParameterModulation(int index, int* valid) = 0;
    virtual bool isParameterAutomatable(int index) = 0;
    // The host-visible index standing for a parameter of another node; -1 when none.
    virtual int mapChildParameterIndex(IDSPInterface* node, int index) = 0;
};

// MIDI input of a node.
class IMIDIInterface {
public:
    virtual ~IMIDIInterface() = default;
    // [audio thread] The default hands the message to handleMidi.
    virtual bool receiveMidi(const uint8_t* message, int port, bool flag) = 0;
    // [audio thread] True when the node consumed the message.
    virtual bool handleMidi(const uint8_t* message) = 0;
    // [main thread] Periodic call from the host's main thread.
    virtual void idle() = 0;
    // [audio thread] MIDI the node produced; null and *count 0 when none.
    virtual const uint8_t* getMidiOutput(int port, int* count) = 0;
};

} // namespace orbPlugin
