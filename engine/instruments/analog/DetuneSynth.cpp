/*
 * Adds detune, shape and sub parameters and a "Detune" modulation target to ZxSynth. setParameter
 * keeps its own values here and sends those of the synth block to the base class; prepare replays
 * the stored values through it. Voices are handled as DetuneVoice, whose size the constructor
 * registers as the voice state size.
 */
#include "engine/instruments/analog/DetuneSynth.h"

#include <algorithm>
#include <cmath>

#include "engine/core/ZxModulator.h"
#include "framework/DSPInterfaces.h"
#include "framework/kxParameterType.h"

namespace Orb::Zx {

namespace {
const kxParameterTypePercent gOwnPercent("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeString gDetuneDestinations("-|Delay|Pitch|Cutoff|Reso|Amp|Pan|Filt Attack|Filt Hold|"
                                                "Filt Decay|Filt Release|Amp Attack|Amp Hold|Amp Decay|"
                                                "Amp Release|LFO 3 Rate|LFO 4 Rate|Bus A|Bus B|Detune");
} // namespace

const kxParameterInfo DetuneSynth::kDetuneRecord = {0, "Detune", 0, 0.5f, "Detune", &gOwnPercent, "Oscillator detune", 0, {0, 0}};
const kxParameterInfo DetuneSynth::kShapeRecord = {1, "Shape", 0, 0.0f, "Shape", &gOwnPercent, "Saw to Square wave", 0, {0, 0}};
const kxParameterInfo DetuneSynth::kSubRecord = {2, "Sub", 0, 0.0f, "Sub", &gOwnPercent, "Sub-oscillator mix", 0, {0, 0}};

DetuneSynth::DetuneSynth(kxDSP_Parent* parent, kxStreamInfo* streamInfo, const kxParameterInfo* ownTable)
    : ZxSynth(parent, streamInfo) {
    attachParameterBlock(ownTable);
    setVoiceStateBytes(sizeof(DetuneVoice));
}

bool DetuneSynth::prepare(kxStreamInfo* streamInfo) {
    ZxSynth::prepare(streamInfo);
    for (int i = 0; i < publicCount; ++i)
        setParameter(i, values[i]);
    return true;
}

void DetuneSynth::setParameter(int index, float value) {
    // Tested before the clamp, because std::clamp hands a NaN back unchanged and it would then be
    // stored.
    if (std::isnan(value))
        return;
    value = std::clamp(value, 0.0f, 1.0f);
    if (index >= synthBase() && index < synthBase() + kSynthParameters) {
        ZxSynth::setParameter(index, value);
        return;
    }
    // Stores the clamped value as it is; only sub_ is squared, so 0.5 stays 0.5 here but gives
    // sub_ 0.25.
    kxDSP::setParameter(index, value);
    if (index == kDetune)
        detune_ = value;
    else if (index == kShape)
        shape_ = value;
    else if (index == kSub)
        sub_ = value * value;
    bumpVersion();
}

const kxParameterType* DetuneSynth::parameterType(int32_t field) {
    // Only the matrix's destination column gets this list; extraDestination supplies the slot
    // behind its last entry.
    if (field >= 0 && field < ZxModMatrix::kFields && field % ZxModMatrix::kColumns == ZxModMatrix::DestinationColumn)
        return &gDetuneDestinations;
    return ZxSynth::parameterType(field);
}

void DetuneSynth::beginVoiceOutput(float** outputs, int frames, unsigned* status, int offset) {
    // The flag is dropped along with the zeroing, so a later reader of the status does not wipe
    // what the voices have added.
    if (*status & orbPlugin::kStatusClearOutputs) {
        *status &= ~orbPlugin::kStatusClearOutputs;
        std::fill(outputs[0] + offset, outputs[0] + offset + frames, 0.0f);
        std::fill(outputs[1] + offset, outputs[1] + offset + frames, 0.0f);
    }
    *status &= ~orbPlugin::kStatusOutputSilent; // the voices add to the outputs
}

// Null means the code is not this class's own target. The slot returned lives inside the voice.
float* DetuneSynth::extraDestination(ZxSynthVoice* voice, int32_t code) {
    return code == kDetuneDestination ? &static_cast<DetuneVoice*>(voice)->detuneSlot : nullptr;
}

} // namespace Orb::Zx
