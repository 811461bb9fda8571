/*
 * Plays one tone at a time, shaped by a cubic that resembles a sine, and moves on about once a
 * second. process counts time before it looks for the channel, so a step whose channel is absent
 * still lasts its second.
 */
#include "engine/effects/surround/SurroundTester.h"

#include <algorithm>

#include "engine/effects/EffectCommon.h"
#include "engine/effects/surround/SurroundCommon.h"

namespace Orb::Zx {

namespace {
constexpr float kStepHz = 250.0f;
constexpr int kToneChannels = 8;
} // namespace

SurroundTester::SurroundTester(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : kxDSP(parent, streamInfo) {}

kxDSP* SurroundTester::create(kxDSP_Parent* parent, kxStreamInfo* streamInfo) {
    auto* tester = new SurroundTester(parent, streamInfo);
    tester->prepare(streamInfo);
    return tester;
}

bool SurroundTester::prepare(kxStreamInfo* info) {
    kxDSP::prepare(info);
    const float rate = streamInfo ? streamInfo->getSampleRate() : 0.0f;
    sampleRate_ = rate > 0.0f && std::isfinite(rate) ? rate : ZxEffect::kDefaultSampleRate;
    stepLength_ = std::max(1, int(sampleRate_));
    step_ = 0;
    elapsed_ = 0;
    phase_ = 0.0f;
    return true;
}

void SurroundTester::process(const float**, float** outputs, int frames, unsigned* status, int offset) {
    *status &= ~orbPlugin::kStatusOutputSilent;
    *status |= kStatus51 | kStatusExtraPair;
    elapsed_ += std::max(frames, 0);
    // The excess is carried over so that late switches do not add up: at 44100 Hz with blocks of
    // 512, the 87th block reaches 44544, switches and leaves 444.
    if (elapsed_ > stepLength_) {
        step_ = (step_ + 1) % kSteps;
        elapsed_ -= stepLength_;
    }
    if (step_ == kToneChannels) {
        phase_ = 0.0f;
        return;
    }
    const int channel = step_;
    if (!outputs || channel >= blockChannelCapacity(streamInfo) || !outputs[channel])
        return;
    // A cycle spans 2, from -1 to 1, hence the factor 2. The cubic is 0 at both ends, so the wrap
    // does not click.
    const float phaseStep = float(step_ + 1) * 2.0f * kStepHz / sampleRate_;
    float* out = outputs[channel] + offset;
    for (int i = 0; i < frames; ++i) {
        phase_ += phaseStep;
        if (phase_ > 1.0f)
            phase_ -= 2.0f;
        out[i] += (phase_ - phase_ * phase_ * phase_) * kPeak;
    }
}

} // namespace Orb::Zx
