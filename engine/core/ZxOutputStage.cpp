/*
 * Mixes a block of channels into send buses and one output, with gains that glide to their
 * targets. Parameter changes only recompute targets, and process moves the current gains towards
 * them block by block, so a change is spread over samples instead of clicking. An output bus
 * change is the exception and takes effect at once. prepare has to come first, because without a
 * stream manager process mixes nothing. The gain parameter type at the end converts between linear
 * gain and decibels.
 */
#include "engine/core/ZxOutputStage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/core/ZxBusManager.h"
#include "framework/CLocale.h"

namespace Orb::Zx {

// The first sample gets gain itself and the last gain + (count - 1) * step. The final gain is not
// returned, so the caller works out where the ramp ended.
void mixAddWithRamp(float* out, const float* in, int count, float gain, float step) {
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        out[i] += in[i] * gain;
        gain += step;
        out[i + 1] += in[i + 1] * gain;
        gain += step;
        out[i + 2] += in[i + 2] * gain;
        gain += step;
        out[i + 3] += in[i + 3] * gain;
        gain += step;
    }
    for (; i < count; ++i) {
        out[i] += in[i] * gain;
        gain += step;
    }
}

void mixAdd(float* out, const float* in, int count, float gain) {
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        out[i] += in[i] * gain;
        out[i + 1] += in[i + 1] * gain;
        out[i + 2] += in[i + 2] * gain;
        out[i + 3] += in[i + 3] * gain;
    }
    for (; i < count; ++i)
        out[i] += in[i] * gain;
}

void ZxSendAndOutput::prepare(ZxStreamManager* manager, float rate, bool noEffectPatch) {
    streamManager = manager;
    rampRate = rate;
    // Cleared before update(), which chooses its level formula by this pointer.
    signalFlag = nullptr;
    masterBusHasNoEffectPatch = noEffectPatch ? 1 : 0;
    update();
    // Starting at the targets keeps the first block from fading in.
    for (int g = 0; g < kGains; ++g)
        current[g] = target[g];
}

void ZxSendAndOutput::updateSend(int k) {
    float t = sendLevel[k];
    if (!sendPre[k])
        t *= postFaderFactor();
    // Either switch being off overrides the level, and the zero target lets process fade the send
    // out.
    if (!sendOn[k] || !sendsEnabled)
        t = 0.0f;
    target[kSendGain + k] = t;
}

void ZxSendAndOutput::setParameter(int index, float value) {
    const bool on = value >= 0.5f;
    switch (index) {
    case kLevel:
        level = value;
        update();
        break;
    case kPan:
        pan = value;
        update();
        break;
    case kOutputEnabled:
        outputEnabled = on;
        update();
        break;
    case kMasterFactor:
        masterFactor = value;
        update();
        break;
    case kMasterVolume:
        masterVolume = value;
        update();
        break;
    case kOutputBus:
        // Once the bus is kRealMainMix, this parameter no longer changes it. Otherwise the value
        // is scaled by 32 and rounded: 0.1 gives 3.7, hence bus 3.
        if (outputBus != kRealMainMix) {
            int bus = int(32.0f * value + 0.5f);
            outputBus = bus < 0 ? 0 : (bus > kMaxBus ? kMaxBus : bus);
        }
        update();
        // A bus change does not ramp.
        current[kLeft] = target[kLeft];
        current[kCentre] = target[kCentre];
        current[kRight] = target[kRight];
        break;
    case kSendsEnabled:
        sendsEnabled = on;
        for (int k = 0; k < kSends; ++k)
            updateSend(k);
        break;
    default:
        if (index >= kSend1On && index < kSendsEnabled) {
            // Each send owns three consecutive indices: on, pre, level. For example, kSend1On + 4
            // gives k = 1 with remainder 1, the pre switch of the second send.
            const int k = (index - kSend1On) / 3;
            switch ((index - kSend1On) % 3) {
            case 0:
                sendOn[k] = on;
                break;
            case 1:
                sendPre[k] = on;
                break;
            default:
                sendLevel[k] = value;
                break;
            }
            updateSend(k);
        }
        break;
    }
}

void ZxSendAndOutput::update() {
    if (!outputEnabled) {
        target[kLeft] = target[kCentre] = target[kRight] = 0.0f;
        return;
    }
    const int b = outputBus;
    float d;
    // Bus 0 takes the plain level in both branches. With level 0.5, master volume 0.8 and master
    // factor 0.5, bus 1 gets 0.25 when a signal flag is set; without one it gets 0.5, or 0.2 if
    // the master bus has no effect patch.
    if (!signalFlag)
        d = (b == 0 || (b == 1 && !masterBusHasNoEffectPatch)) ? level : level * masterVolume * masterFactor;
    else
        d = b == 0 ? level : (b == 1 ? level * masterFactor : level * masterVolume * masterFactor);
    const float p = pan;
    // The term e vanishes at both ends and peaks at p = 0.5, so it shapes the middle only. At p =
    // 0 the left gain is d * kSqrt2 and the right is 0; the centre gain ignores pan.
    const float e = (p - p * p) * kPanLaw;
    target[kCentre] = d;
    target[kLeft] = d * kSqrt2 * (1.0f - p + e);
    target[kRight] = d * kSqrt2 * (p + e);
    for (int k = 0; k < kSends; ++k)
        if (!sendPre[k])
            updateSend(k);
}

namespace {

// Advances a current gain over a ramp of frames samples: the step, never overshooting the target.
float rampStep(float from, float to, float rate, int frames) {
    // The rate is the share of the remaining distance covered per sample. From 0 to 1 at rate
    // 0.01, 64 frames end at 0.64; 256 frames would reach 2.56, so the step becomes 1/256. frames
    // must be above 0.
    float step = (to - from) * rate;
    if (std::fabs(step * float(frames)) > std::fabs(to - from))
        step = (to - from) / float(frames);
    return step;
}

float settle(float reached, float to) {
    // Each block covers only part of the remaining distance, so without snapping a gain could
    // creep on and never equal its target, which the steady paths test for exactly.
    return std::fabs(reached - to) < ZxSendAndOutput::kSnap ? to : reached;
}

} // namespace

void ZxSendAndOutput::process(float** buffers, int frames, int offset, int channels, float** mainOut) {
    if (channels <= 0 || frames <= 0 || !buffers || !streamManager) {
        // With nothing to mix there is nothing to click, so the gains jump and the next real block
        // starts settled.
        for (int g = 0; g < kGains; ++g)
            current[g] = target[g];
        return;
    }
    const int n = channels > ZxStreamManager::kBusChannels ? ZxStreamManager::kBusChannels : channels;

    for (int k = 0; k < kSends; ++k) {
        float& cur = current[kSendGain + k];
        const float tgt = target[kSendGain + k];
        // A send that is silent and staying silent does not even request its buffers.
        if (tgt == 0.0f && cur == 0.0f)
            continue;
        float** bus = streamManager->sendBuffers(k, n);
        if (!bus)
            continue;
        if (tgt != cur) {
            const float step = rampStep(cur, tgt, rampRate, frames);
            // Every channel ramps from the same cur, so it is advanced only after the loop.
            for (int c = 0; c < n; ++c)
                if (bus[c] && buffers[c])
                    mixAddWithRamp(bus[c] + offset, buffers[c] + offset, frames, cur, step);
            cur = settle(cur + step * float(frames), tgt);
        } else {
            for (int c = 0; c < n; ++c)
                if (bus[c] && buffers[c])
                    mixAdd(bus[c] + offset, buffers[c] + offset, frames, tgt);
        }
    }

    // An explicit mainOut wins over the bus setting. Bus numbers count from 1 here, so bus 3 asks
    // for buffers 2, while bus 0 has a destination only when a signal flag is set. With no
    // destination the sends are still mixed, but the main gains stay where they are.
    float** out = mainOut;
    if (!out && (outputBus >= 1 || outputBus == kRealMainMix))
        out = streamManager->busBuffers(outputBus - 1, n);
    else if (!out && signalFlag)
        out = streamManager->workBuffers();
    if (!out)
        return;
    // Raised before the gains are looked at, so it is set even for a block mixed at zero gain.
    if (signalFlag)
        *signalFlag = 1;

    // Channel slots 0, 2, 6 take the left gain; 1, 3, 7 the right; 4, 5 the centre.
    static constexpr int kGainOfChannel[ZxStreamManager::kBusChannels] = {kLeft,   kRight,  kLeft, kRight,
                                                                          kCentre, kCentre, kLeft, kRight};
    const bool steady = target[kLeft] == current[kLeft] && target[kCentre] == current[kCentre] &&
                        target[kRight] == current[kRight];
    if (steady) {
        // Left plus right is d * kSqrt2 * (1 + 2e), which is zero at zero level, where the centre
        // gain is zero as well.
        if (current[kLeft] + current[kRight] == 0.0f)
            return;
        for (int c = 0; c < n; ++c)
            if (out[c] && buffers[c])
                mixAdd(out[c] + offset, buffers[c] + offset, frames, current[kGainOfChannel[c]]);
        return;
    }
    float step[3];
    for (int g : {kLeft, kCentre, kRight})
        step[g] = rampStep(current[g], target[g], rampRate, frames);
    for (int c = 0; c < n; ++c) {
        const int g = kGainOfChannel[c];
        if (out[c] && buffers[c])
            mixAddWithRamp(out[c] + offset, buffers[c] + offset, frames, current[g], step[g]);
    }
    // Channels share the three gains, so these move once per block, after all channels have used
    // the old start values.
    for (int g : {kLeft, kCentre, kRight})
        current[g] = settle(current[g] + step[g] * float(frames), target[g]);
}

// ---- kxParameterTypeLin_dB

kxParameterTypeLin_dB::kxParameterTypeLin_dB() : kxParameterTypedB("%+.1f", "dB", -100.0f, 0.0f) {}

float kxParameterTypeLin_dB::toPlain(float v) const {
    // The cut-off keeps log10 away from 0, and -200 lies below min, so toText shows belowMinText.
    // A gain of 0.5 gives about -6.0 dB.
    return v < 1e-20f ? -200.0f : 20.0f * std::log10(v) + max;
}

void kxParameterTypeLin_dB::toText(char* out, int size, float x) const {
    if (toPlain(x) < min) {
        orb::formatC(out, size, "%s", belowMinText);
        return;
    }
    orb::formatC(out, size, format, double(toPlain(x)));
    // The format forces a sign, so full level is written as +0.0 before this call.
    stripSignOfZero(out);
}

float kxParameterTypeLin_dB::fromText(const char* text, float current) const {
    if (typedBelowMin(text))
        return 0.0f;
    const float dB = orb::scanFiniteFloat(text, toPlain(current));
    if (dB < min)
        return 0.0f;
    // Inverse of toPlain: -6 dB gives about 0.501. Entries above max are capped and give 1, while
    // anything below min has already become exact silence.
    return std::pow(10.0f, (std::min(dB, max) - max) * 0.05f);
}

} // namespace Orb::Zx
