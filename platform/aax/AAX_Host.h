#pragma once
// The interfaces the host implements and hands to the plug-in: the controller, the transport,
// MIDI nodes with their packet streams, the render context of an instrument, the editor's view
// container, the automation delegate and the host's assertion service.
#include <cstdint>

#include "platform/aax/AAX.h"

class AAX_ITransport {
public:
    virtual ~AAX_ITransport() = default;
    virtual AAX_Result IsTransportPlaying(bool* playing) const = 0;
    virtual AAX_Result GetCurrentTempo(double* bpm) const = 0;
    virtual AAX_Result GetCurrentMeter(int32_t* numerator, int32_t* denominator) const = 0;
    virtual AAX_Result GetCurrentNativeSampleLocation(int64_t* location) const = 0;
    // Bars counted from 0 here, beats from 1, ticks of 960000 per quarter note.
    virtual AAX_Result GetBarBeatPosition(int32_t* bars, int32_t* beats, int64_t* ticks,
                                          int64_t location) const = 0;
};

class AAX_IController {
public:
    virtual ~AAX_IController() = default;
    virtual AAX_Result GetOutputStemFormat(AAX_EStemFormat* format) const = 0;
    virtual AAX_Result GetSampleRate(double* rate) const = 0;
    virtual AAX_Result SetSignalLatency(int32_t samples) = 0;
};

// One MIDI packet: time stamp in frames from the block start, length, up to four bytes.
struct AAX_CMidiPacket {
    uint32_t mTimestamp = 0;
    uint32_t mLength = 0;
    uint8_t mData[4] = {};
    bool mIsImmediate = false;
};

struct AAX_CMidiStream {
    uint32_t mBufferSize = 0; // packets
    const AAX_CMidiPacket* mBuffer = nullptr;
};

class AAX_IMIDINode {
public:
    virtual ~AAX_IMIDINode() = default;
    virtual const AAX_CMidiStream* GetNodeBuffer() const = 0;
    // The transport node answers its transport; other nodes null.
    virtual AAX_ITransport* GetTransport() const = 0;
};

inline constexpr int AAX_kMaxAdditionalMIDINodes = 15;

// What the host passes to an instrument's render call for one block.
struct AAX_SInstrumentRenderInfo {
    const float* const* mAudioInputs = nullptr;
    float* const* mAudioOutputs = nullptr; // main stem channels, then two per aux stem
    int32_t* mNumSamples = nullptr;
    int64_t* mClock = nullptr;
    AAX_IMIDINode* mInputNode = nullptr;  // channels 1-16
    AAX_IMIDINode* mGlobalNode = nullptr;
    AAX_IMIDINode* mTransportNode = nullptr;
    AAX_IMIDINode* const* mAdditionalInputMIDINodes = nullptr; // as many as described
};

// Modifier keys as the view container reports them.
enum : uint32_t {
    AAX_eModifiers_Shift = 1,
    AAX_eModifiers_Control = 2,
    AAX_eModifiers_Option = 4,
    AAX_eModifiers_Command = 8,
};

enum AAX_EViewContainer_Type : int32_t {
    AAX_eViewContainer_Type_NULL = 0,
    AAX_eViewContainer_Type_NSView = 1,
    AAX_eViewContainer_Type_UIView = 2,
    AAX_eViewContainer_Type_HWND = 3,
};

struct AAX_Point {
    float vert = 0.0f;
    float horz = 0.0f;
};

class AAX_IViewContainer {
public:
    virtual ~AAX_IViewContainer() = default;
    virtual int32_t GetType() const = 0;
    virtual void* GetPtr() const = 0;
    virtual AAX_Result GetModifiers(uint32_t* modifiers) const = 0;
    virtual AAX_Result SetViewSize(const AAX_Point& size) = 0;
    virtual AAX_Result HandleParameterMouseDown(AAX_CParamID id, uint32_t modifiers) = 0;
    virtual AAX_Result HandleParameterMouseUp(AAX_CParamID id, uint32_t modifiers) = 0;
};

// The host's side of automation: gestures and value changes that the plug-in reports, and the
// signal that the session changed.
class AAX_IAutomationDelegate {
public:
    virtual ~AAX_IAutomationDelegate() = default;
    virtual void TouchParameter(AAX_CParamID id) = 0;
    virtual void ReleaseParameter(AAX_CParamID id) = 0;
    virtual void ParameterValueSet(AAX_CParamID id, double normalized, bool automated) = 0;
};

// The host's assertion service: where a plug-in reports failed checks.
namespace AAX_HostServices {
using AssertHandler = void (*)(const char* source, int32_t line, const char* condition);
// [any thread] Reports a failed check; the default handler prints it to standard error.
void HandleAssertFailure(const char* source, int32_t line, const char* condition);
// [main thread] Installs a handler (null restores the default); answers the previous one.
AssertHandler SetAssertHandler(AssertHandler handler);
} // namespace AAX_HostServices
