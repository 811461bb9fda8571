#pragma once
// The skeleton of an audio effect: ZxModule's table, display records and parameter hand-off over
// ZxEffect, with a signal-path core that does the work. An effect type is its core, its table and
// a few lines:
//
//     class Chorus : public ZxEffectModule<Chorus, ChorusCore> {
//     public:
//         enum Parameter { kRate, ..., kParameterCount };
//         static const kxParameterInfo kParameters[kParameterCount];
//         using ZxEffectModule::ZxEffectModule;
//         void applyParameter(int index, float value); // [audio thread] value -> core setter
//     };
//
// and one line in the registry table: {"Chorus", Chorus::create, kZxModuleAudioEffect}.
//
// The core offers
//     void prepare(const ZxEffectSetup& setup);                          // [main thread]
//     void process(const float* inL, const float* inR, float* outL, float* outR, int n);
// and may offer
//     bool changing() const;  // true: keep processing silent input (a glide is under way)
//     void settle();          // called instead of process while silent blocks are skipped
//     void settle(int n);     // the same, told the length of the skipped block
// The module may declare
//     static constexpr float kTailSeconds = ...;     // silence tail (default 0.2 s)
//     static constexpr float kRingThreshold = ...;   // output above it over silent input
//                                                    // restarts the tail (a ringing effect)
#include "engine/core/ZxModule.h"
#include "engine/core/ZxPart.h"
#include "engine/effects/EffectCommon.h"
#include "framework/kxStreamInfo.h"

namespace Orb::Zx {

// What a core needs to size itself, derived by ZxEffect::prepare from the stream.
struct ZxEffectSetup {
    float sampleRate = ZxEffect::kDefaultSampleRate;
    float smoothingCoef = ZxEffect::kSmoothingRate / ZxEffect::kDefaultSampleRate;
    int maxBlockSize = 1; // the largest block the stream announced (1 when it announced none)
};

template <class Module, class Core> class ZxEffectModule : public ZxModule<Module, ZxEffect> {
    using Skeleton = ZxModule<Module, ZxEffect>;

public:
    using Skeleton::Skeleton;

    // [main thread] Derives the rate-dependent constants (ZxEffect), sizes the core (which
    // allocates here and never while processing) so it knows the rate, applies every parameter
    // value, and prepares the core again so that it starts from those values: a setter that
    // derives coefficients from the rate never keeps the previous stream's, and nothing glides.
    bool prepare(kxStreamInfo* info) override {
        ZxEffect::prepare(info);
        if constexpr (requires { Module::kTailSeconds; })
            this->setTailSeconds(Module::kTailSeconds);
        const int block = this->streamInfo ? this->streamInfo->getBlockSize() : 0;
        const ZxEffectSetup setup{this->sampleRate, this->smoothingCoef, block > 0 ? block : 1};
        core_.prepare(setup);
        this->applyAllParameters();
        core_.prepare(setup);
        return true;
    }

    // [audio thread] Takes the values set since the last block, then runs the core on the first
    // two channels while the input sounds or the silence tail lasts (or while the core still
    // glides); skipped blocks report a silent output. A NaN or infinite input sample reaches the
    // core as 0.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override {
        this->takeParameters();
        if (!this->runSilenceTail(frames, status) && !coreChanging()) {
            if constexpr (requires(Core& c) { c.settle(frames); })
                core_.settle(frames);
            else if constexpr (requires(Core& c) { c.settle(); })
                core_.settle();
            return;
        }
        StereoBlock block(inputs, outputs, offset);
        block.scrubNonFiniteInput(frames);
        core_.process(block.inL, block.inR, block.outL, block.outR, frames);
        if constexpr (requires { Module::kRingThreshold; })
            if ((*status & orbPlugin::kStatusInputSilent) && block.outputAbove(frames, Module::kRingThreshold))
                this->restartSilenceTail();
    }

    const Core& core() const { return core_; }

protected:
    Core core_;

private:
    bool coreChanging() const {
        if constexpr (requires(const Core& c) { c.changing(); })
            return core_.changing();
        return false;
    }
};

} // namespace Orb::Zx
