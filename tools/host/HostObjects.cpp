/*
 * Plays the host's side of the AAX interfaces with plain objects. Queries copy a field into the
 * caller's variable after checking the pointer, and calls that report something to the host store,
 * count or list it, so the fields hold both the answers to give and the traces of what was called.
 */
#include "tools/host/HostObjects.h"

#include <cmath>

namespace lumora::host {

AAX_Result HostController::GetOutputStemFormat(AAX_EStemFormat* f) const {
    if (!f)
        return AAX_ERROR_NULL_OBJECT;
    *f = stemFormat;
    return AAX_SUCCESS;
}

AAX_Result HostController::GetSampleRate(double* rate) const {
    if (!rate)
        return AAX_ERROR_NULL_OBJECT;
    *rate = sampleRate;
    return AAX_SUCCESS;
}

AAX_Result HostController::SetSignalLatency(int32_t samples) {
    latency = samples;
    return AAX_SUCCESS;
}

// failCalls makes the transport queries fail with the same code as a null pointer, leaving the
// output untouched.
AAX_Result HostTransport::IsTransportPlaying(bool* p) const {
    if (failCalls || !p)
        return AAX_ERROR_NULL_OBJECT;
    *p = playing;
    return AAX_SUCCESS;
}

AAX_Result HostTransport::GetCurrentTempo(double* bpm) const {
    if (failCalls || !bpm)
        return AAX_ERROR_NULL_OBJECT;
    *bpm = tempo;
    return AAX_SUCCESS;
}

AAX_Result HostTransport::GetCurrentMeter(int32_t* n, int32_t* d) const {
    if (failCalls || !n || !d)
        return AAX_ERROR_NULL_OBJECT;
    *n = numerator;
    *d = denominator;
    return AAX_SUCCESS;
}

AAX_Result HostTransport::GetCurrentNativeSampleLocation(int64_t* location) const {
    if (failCalls || !location)
        return AAX_ERROR_NULL_OBJECT;
    *location = sampleLocation;
    return AAX_SUCCESS;
}

AAX_Result HostTransport::GetBarBeatPosition(int32_t* bars, int32_t* beats, int64_t* ticks, int64_t) const {
    if (failCalls || !bars || !beats || !ticks)
        return AAX_ERROR_NULL_OBJECT;
    // A bar's length in quarter notes: 6/8 gives 4 / 8 * 6 = 3. A meter that is not positive
    // counts as 4, which also avoids a division by zero.
    const double quartersPerBar = numerator > 0 && denominator > 0 ? 4.0 / denominator * numerator : 4.0;
    // floor keeps inBar from going negative before the start. In 6/8, position 7.5 is bar 2 with
    // 1.5 left, so beats is 2 and ticks 480000.
    const double bar = std::floor(beatPosition / quartersPerBar);
    const double inBar = beatPosition - bar * quartersPerBar;
    const double beat = std::floor(inBar);
    *bars = int32_t(bar);
    *beats = int32_t(beat) + 1;
    *ticks = int64_t(std::llround((inBar - beat) * 960000.0));
    return AAX_SUCCESS;
}

// Rebuilt on each call. The stream points into packets, so changing packets can leave an earlier
// result dangling.
const AAX_CMidiStream* HostMidiNode::GetNodeBuffer() const {
    stream_.mBufferSize = uint32_t(packets.size());
    stream_.mBuffer = packets.empty() ? nullptr : packets.data();
    return &stream_;
}

// Only automated changes are recorded with their value; the others are just counted.
void HostAutomation::ParameterValueSet(AAX_CParamID id, double v, bool automated) {
    if (automated)
        record("set", id, v);
    else
        ++sessionChanges;
}

AAX_Result HostViewContainer::GetModifiers(uint32_t* m) const {
    if (!m)
        return AAX_ERROR_NULL_OBJECT;
    *m = modifiers;
    return AAX_SUCCESS;
}

AAX_Result HostViewContainer::SetViewSize(const AAX_Point& s) {
    size = s;
    return AAX_SUCCESS;
}

// Presses and releases share one list, which keeps their order.
AAX_Result HostViewContainer::HandleParameterMouseDown(AAX_CParamID id, uint32_t) {
    mouse.push_back(std::string("down ") + id);
    return AAX_SUCCESS;
}

AAX_Result HostViewContainer::HandleParameterMouseUp(AAX_CParamID id, uint32_t) {
    mouse.push_back(std::string("up ") + id);
    return AAX_SUCCESS;
}

} // namespace lumora::host
