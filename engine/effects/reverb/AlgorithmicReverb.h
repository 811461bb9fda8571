#pragma once
// What the stereo and the surround reverb share: their seventeen parameters (the same ids and
// meanings), the early-reflection unit and the tank, the four gain glides, the prepare that sets
// both blocks up and applies every value at once, the setters that do not depend on the channel
// layout, the 'Zxzz' cap and the silence rule that keeps a pending configuration change running.
#include "engine/effects/EffectCommon.h"
#include "engine/effects/ReverbCore.h"
#include "framework/FourCC.h"
#include "framework/kxStreamInfo.h"

#include <atomic>

namespace Orb::Zx {

struct AlgorithmicReverbParameters {
    enum Parameter {
        kPreDelay, kErGain, kRoomSize, kTimeMain, kTimeHigh, kFreqHigh, kHighCut, kMix, kInWidth, kErType,
        kErLength, kReverbDelay, kDensity, kAmbience, kTimeLow, kFreqLow, kOutWidth, kParameterCount
    };
};

// The seventeen records of both reverbs, with their "Rev Time" display type, their "ER Type"
// list and its flags.
#define LUMORA_ALGORITHMIC_REVERB_TABLE(timeType, roomList, erFlags) \
    {.index = kPreDelay, .id = "PreDelay", .defaultValue = 0.0f, .name = "Pre-Delay", .type = &kReverbPreDelayType}, \
    {.index = kErGain, .id = "ERGain", .defaultValue = 0.5f, .name = "ER/Tail Mix", .type = &kEffectPercentType}, \
    {.index = kRoomSize, .id = "RoomSize", .defaultValue = 1.0f, .name = "Room Size", .type = &kEffectPercentType}, \
    {.index = kTimeMain, .id = "RTimeMain", .defaultValue = 0.5f, .name = "Rev Time", .type = &timeType}, \
    {.index = kTimeHigh, .id = "RTimeHigh", .defaultValue = 0.5f, .name = "Rev Time High", .type = &kReverbBiPercentType}, \
    {.index = kFreqHigh, .id = "RTFreqHigh", .defaultValue = 0.5f, .name = "Rev Freq High", .type = &kReverbFreqHighType}, \
    {.index = kHighCut, .id = "HighCut", .defaultValue = 0.75f, .name = "High Cut", .type = &kReverbHighCutType}, \
    {.index = kMix, .id = "Mix", .defaultValue = 0.5f, .name = "Mix", .type = &kEffectPercentType}, \
    {.index = kInWidth, .id = "InWidth", .defaultValue = 0.5f, .name = "Input Width", .type = &kReverbBiPercentType}, \
    {.index = kErType, .id = "ERType", .defaultValue = 0.0f, .name = "ER Type", .type = &roomList, .flags = erFlags}, \
    {.index = kErLength, .id = "ERSpread", .defaultValue = 1.0f, .name = "ER Length", .type = &kEffectPercentType}, \
    {.index = kReverbDelay, .id = "ReverbDelay", .defaultValue = 0.0f, .name = "Reverb Delay", .type = &kReverbPreDelayType}, \
    {.index = kDensity, .id = "Density", .defaultValue = 1.0f, .name = "Density", .type = &kEffectPercentType}, \
    {.index = kAmbience, .id = "Ambience", .defaultValue = 0.0f, .name = "Ambience", .type = &kEffectPercentType}, \
    {.index = kTimeLow, .id = "RTimeLow", .defaultValue = 0.5f, .name = "Rev Time Low", .type = &kReverbBiPercentType}, \
    {.index = kFreqLow, .id = "RTFreqLow", .defaultValue = 0.5f, .name = "Rev Freq Low", .type = &kReverbFreqLowType}, \
    {.index = kOutWidth, .id = "OutWidth", .defaultValue = 0.5f, .name = "Output Width", .type = &kReverbBiPercentType}

// Base is the skeleton (ZxModule or ReverbModule); Module declares
//     static const kxParameterTypeString& roomTypes();
//     static const ReverbRoomTimeTypes& roomTimeTypes(); // its "Rev Time" types per room size
//     void applyOwnParameter(int index, float x);   // high cut, input and output width
// and Work work buffers of the block size are kept.
template <class Module, class Base, class Er, class Tank, int Work>
class AlgorithmicReverb : public Base, public AlgorithmicReverbParameters {
public:
    using Parameter = AlgorithmicReverbParameters::Parameter;
    using Base::Base;

    // The display rule: "Rev Time" tells the decay at the room size set.
    static const kxParameterType* displayType(int index, const float* values) {
        if (index == kTimeMain)
            return Module::roomTimeTypes().forRoomSize(values[kRoomSize]);
        return Module::kParameters[index].type;
    }

    // [main thread] Work buffers for the stream's block size, both blocks set up for the rate,
    // every value applied at once (the blocks not yet running), the gains at their targets.
    bool prepare(kxStreamInfo* info) override {
        ZxEffect::prepare(info);
        const int block = this->streamInfo ? this->streamInfo->getBlockSize() : 0;
        if (block > allocated_) {
            allocated_ = block;
            for (auto& w : work_)
                w.allocate(block + 1, 0);
        }
        er_.setSampleRate(this->sampleRate);
        tank_.setSampleRate(this->sampleRate);
        er_.setRunning(false);
        tank_.setRunning(false);
        this->applyAllParameters();
        er_.setRunning(true);
        tank_.setRunning(true);
        for (ReverbGain* g : {&dry_, &wet_, &refl_, &tail_})
            g->settle();
        return true;
    }

    // [audio thread]
    void applyParameter(int index, float x) {
        const auto hz = [this](float f) { return 2.0f * f / this->sampleRate; };
        switch (index) {
        case kPreDelay: er_.setPreDelay(x * x); break;
        case kErGain:
            refl_.target = reverbFadeCurve(x);
            tail_.target = reverbFadeCurve(1.0f - x);
            break;
        case kRoomSize: tank_.requestSize(x); break;
        case kTimeMain: tank_.setMainTime(x); break;
        case kTimeHigh: tank_.setHighTime(x); break;
        case kFreqHigh: tank_.setHighCrossover(hz(kReverbFreqHighType.toPlain(x))); break;
        case kMix:
            dry_.target = reverbFadeCurve(x);
            wet_.target = reverbFadeCurve(1.0f - x);
            break;
        case kErType: er_.setType(Module::roomTypes().toIndex(x)); break;
        case kErLength: er_.setLength(x); break;
        case kReverbDelay: er_.setReverbDelay(x * x); break;
        case kDensity: tank_.requestDensity(x); break;
        case kAmbience: tank_.setAmbience(x); break;
        case kTimeLow: tank_.setLowTime(x); break;
        case kFreqLow: tank_.setLowCrossover(hz(kReverbFreqLowType.toPlain(x))); break;
        default: static_cast<Module*>(this)->applyOwnParameter(index, x); break;
        }
    }

    const Er& earlyReflections() const { return er_; }
    const Tank& tank() const { return tank_; }
    float dryGain() const { return dry_.current; }
    float wetGain() const { return wet_.current; }
    float reflectionsGain() const { return refl_.current; }
    float tailGain() const { return tail_.current; }

protected:
    static constexpr float kRingThreshold = 1e-6f;

    // [any thread] 'Zxzz' (the patch is disabled): the decay times are capped at the next block.
    bool requestCap(uint32_t code) {
        if (code != orb::fourCC("Zxzz"))
            return false;
        capRequest_.store(true, std::memory_order_release);
        return true;
    }
    // [audio thread] The start of a block: values, the cap, the silence tail. False: skip the
    // block (silent input, tail over and no configuration change under way).
    bool beginBlock(int frames, unsigned* status) {
        this->takeParameters();
        if (capRequest_.exchange(false, std::memory_order_acq_rel))
            tank_.capTimes(0.7f, 0.5f);
        if (this->runSilenceTail(frames, status))
            return true;
        if (!er_.busy() && !tank_.busy())
            return false;
        *status &= ~orbPlugin::kStatusOutputSilent; // a configuration change still has to run
        return true;
    }
    // [audio thread] The gains' steps for this block; false while no reflection taps sound (the
    // reflections gain is then at its target).
    bool beginGains() {
        for (ReverbGain* g : {&dry_, &wet_, &refl_, &tail_})
            g->begin(this->smoothingCoef);
        if (er_.tapsActive())
            return true;
        refl_.settle();
        return false;
    }

    DelayBuffer work_[Work];
    int allocated_ = 0;
    Er er_;
    Tank tank_;
    ReverbGain dry_, wet_, refl_, tail_;

private:
    std::atomic<bool> capRequest_{false};
};

} // namespace Orb::Zx
