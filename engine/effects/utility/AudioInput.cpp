#include "engine/effects/utility/AudioInput.h"

#include <cmath>

#include "engine/core/ZxBusManager.h"
#include "engine/core/ZxPatch.h"
#include "engine/effects/EffectCommon.h"
#include "framework/Observer.h"

namespace Orb::Zx {

namespace {
constexpr float kDcRate = 125.0f;         // one-pole low-pass of about 20 Hz: DC decays in rate / 125
constexpr float kGuard = 1e-8f;           // keeps the filter state out of subnormals
constexpr float kSignal = 1e-6f;
constexpr float kMeterScale = 0.15f;      // 1 at full scale, 0 at about -58 dBFS
constexpr int kMeterNotification = 2;

const kxParameterTypedB kLevelType("%+.1f", "dB", -100.0f, 12.0f);
} // namespace

const kxParameterInfo AudioInput::kParameters[kParameterCount] = {
    {kLevel, "Level", 0, 0.5f, "Level", &kLevelType, nullptr, 0},
};

AudioInput::AudioInput(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : ZxModule(parent, streamInfo) {
    int size = 0;
    if (parent)
        if (const void* p = parent->getData(ZxPatch::kCodePatch, &size))
            streamManager_ = static_cast<ZxPatch*>(const_cast<void*>(p))->streamManager();
}

bool AudioInput::prepare(kxStreamInfo* info) {
    ZxEffect::prepare(info);
    dcCoefficient_ = kDcRate / sampleRate;
    std::fill(std::begin(dcState_), std::end(dcState_), kGuard);
    applyAllParameters();
    gain_ = targetGain_;
    peak_ = meter_ = 0.0f;
    return true;
}

void AudioInput::applyParameter(int, float x) {
    targetGain_ = 4.0f * x * x;
}

const void* AudioInput::getData(uint32_t code, int* size) {
    if (code != kMeterCode)
        return ZxEffect::getData(code, size);
    if (peak_ >= 0.0f) {
        meter_ = std::min(1.0f, kMeterScale * std::log(peak_ + kGuard) + 1.0f);
        peak_ = -1.0f;
    }
    return dataAnswer(size, &meter_, sizeof meter_);
}

void AudioInput::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    const float* const* host = streamManager_ ? streamManager_->hostInputSlots() : nullptr;
    int channels = host ? streamManager_->hostInputSlotCount() : 0;
    // The host slots hold one block of the bus manager's size.
    if ((host && offset + frames > streamManager_->blockSize()) || !inputs || !outputs)
        channels = 0;
    channels = std::min(channels, blockChannelCapacity(streamInfo));
    const float start = gain_;
    const float step = glideStep(targetGain_, gain_, smoothingCoef);
    float peak = 0.0f;
    // A NaN or an infinity arriving from the chain must not reach the DC blocker, which would
    // hold it for good.
    const float* chain[ZxPatch::kMaxChannels] = {};
    float* target[ZxPatch::kMaxChannels] = {};
    channels = std::min(channels, ZxPatch::kMaxChannels);
    for (int k = 0; k < channels; ++k) {
        chain[k] = inputs[k] ? inputs[k] + offset : nullptr;
        target[k] = outputs[k] ? outputs[k] + offset : nullptr;
    }
    scrubNonFiniteInput(chain, target, channels, frames);
    for (int k = 0; k < channels; ++k) {
        if (!chain[k] || !target[k])
            continue;
        const float* h = host[k] + offset;
        const float* in = chain[k];
        float* out = target[k];
        float g = step == 0.0f ? gain_ : start;
        float dc = dcState_[k];
        for (int i = 0; i < frames; ++i) {
            const float v = g * h[i];
            g += step;
            peak = std::max(peak, std::fabs(v));
            const float x = v + in[i] + kGuard;
            dc += (x - dc) * dcCoefficient_;
            out[i] = x - dc;
        }
        dcState_[k] = std::isfinite(dc) ? dc : 0.0f; // a hostile host input is not held either
    }
    if (step != 0.0f)
        gain_ = start + step * float(frames);
    if (!(peak <= 1e30f))
        peak = 0.0f; // a hostile host input: the meter shows nothing rather than NaN
    peak_ = std::max(peak_, peak);
    notifyObservers(kxEventNotify, kMeterNotification, 0.0f);
    if (channels >= 3 && peak > kSignal)
        *status |= 0xF00000u;
    if (peak > kSignal || !(*status & orbPlugin::kStatusInputSilent))
        *status &= ~orbPlugin::kStatusOutputSilent;
    else
        *status |= orbPlugin::kStatusOutputSilent; // silent input and no host signal
}

} // namespace Orb::Zx
