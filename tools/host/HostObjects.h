#pragma once
// The host side of the plug-in API as our host program implements it: controller, transport,
// MIDI nodes, automation delegate and view container.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/aax/AAX_Host.h"

namespace lumora::host {

class HostController final : public AAX_IController {
public:
    AAX_EStemFormat stemFormat = AAX_eStemFormat_Stereo;
    double sampleRate = 48000.0;
    int32_t latency = 0;
    AAX_Result GetOutputStemFormat(AAX_EStemFormat* f) const override;
    AAX_Result GetSampleRate(double* rate) const override;
    AAX_Result SetSignalLatency(int32_t samples) override;
};

// The transport of a render: playing from sample 0 with the tempo and meter in force.
class HostTransport final : public AAX_ITransport {
public:
    bool playing = false;
    double tempo = 120.0;
    int32_t numerator = 4, denominator = 4;
    int64_t sampleLocation = 0;
    double beatPosition = 0.0; // quarter notes at sampleLocation
    bool failCalls = false;    // a host whose transport reports errors

    AAX_Result IsTransportPlaying(bool* p) const override;
    AAX_Result GetCurrentTempo(double* bpm) const override;
    AAX_Result GetCurrentMeter(int32_t* n, int32_t* d) const override;
    AAX_Result GetCurrentNativeSampleLocation(int64_t* location) const override;
    AAX_Result GetBarBeatPosition(int32_t* bars, int32_t* beats, int64_t* ticks,
                                  int64_t location) const override;
};

// A MIDI node whose packets the host fills for each block.
class HostMidiNode final : public AAX_IMIDINode {
public:
    explicit HostMidiNode(AAX_ITransport* transport = nullptr) : transport_(transport) {}
    std::vector<AAX_CMidiPacket> packets;
    const AAX_CMidiStream* GetNodeBuffer() const override;
    AAX_ITransport* GetTransport() const override { return transport_; }

private:
    AAX_ITransport* transport_;
    mutable AAX_CMidiStream stream_;
};

// Records what the plug-in tells the host's automation: every event while `recording` (the
// tests read them), else only their count, so that a render whose controllers move parameters
// all the time keeps no record that grows with them.
class HostAutomation final : public AAX_IAutomationDelegate {
public:
    struct Event {
        std::string what;
        std::string id;
        double value;
    };
    bool recording = true;
    std::vector<Event> events;
    int64_t eventCount = 0;
    int sessionChanges = 0;
    void TouchParameter(AAX_CParamID id) override { record("touch", id, 0.0); }
    void ReleaseParameter(AAX_CParamID id) override { record("release", id, 0.0); }
    void ParameterValueSet(AAX_CParamID id, double v, bool automated) override;

private:
    void record(const char* what, AAX_CParamID id, double value) {
        ++eventCount;
        if (recording)
            events.push_back({what, id, value});
    }
};

class HostViewContainer final : public AAX_IViewContainer {
public:
    int32_t type = AAX_eViewContainer_Type_HWND;
    void* window = nullptr;
    uint32_t modifiers = 0;
    AAX_Point size;
    std::vector<std::string> mouse;
    int32_t GetType() const override { return type; }
    void* GetPtr() const override { return window; }
    AAX_Result GetModifiers(uint32_t* m) const override;
    AAX_Result SetViewSize(const AAX_Point& s) override;
    AAX_Result HandleParameterMouseDown(AAX_CParamID id, uint32_t) override;
    AAX_Result HandleParameterMouseUp(AAX_CParamID id, uint32_t) override;
};

} // namespace lumora::host
