#pragma once
// The engine's turntable instrument (type "Scratcher"): every key 0..127 can hold a scratch, a
// position curve (where the record is, in beats) and a fade curve (the crossfader) over time in
// beats, and a name. A note plays its key's scratch on the loaded sample from the "Start" point:
// the record follows the position curve, the level the fade curve, and a speed-dependent
// low-pass gives a slowly moving record its dull sound. One scratch at a time; keys 60, 62 and
// 64 hold built-in scratches.
//
// Threads: curves and the sample are replaced on the main thread while the audio thread plays.
// A new curve is published with an atomic swap; the replaced one is freed on the main thread
// once no audio call can still hold it and no playing scratch uses it. A replaced sample waits
// in the release list until the scratch stops reading it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/ZxModule.h"
#include "engine/instruments/AudioCallCounter.h"
#include "engine/instruments/live/ScratchCurve.h"
#include "engine/instruments/sampleplayers/SamplePlayerContent.h"
#include "framework/kxDSP.h"

namespace Orb::Zx {

class Scratcher : public ZxModule<Scratcher, kxDSP> {
public:
    static constexpr int kKeys = 128;
    static constexpr int kPublicParameters = 5;
    enum Parameter { kLevel, kStart, kSpeed, kPitch, kVelPitch, kContent, kFirstSlot, kParameterCount = 390 };
    static const kxParameterInfo* const kParameters;

    static constexpr uint32_t kCurvesCode = 391;  // the 128 curve pointer pairs
    static constexpr uint32_t kCurveHandOver = 392; // {int32 key, int32 which, curve layout pointer}
    // The entries of key k.
    static constexpr int positionEntry(int key) { return kFirstSlot + 3 * key; }
    static constexpr int fadeEntry(int key) { return kFirstSlot + 3 * key + 1; }
    static constexpr int nameEntry(int key) { return kFirstSlot + 3 * key + 2; }

    // [main thread] The built-in scratches, every other key empty.
    Scratcher(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    ~Scratcher() override;

    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread] Derives the playing values (in prepare: main thread).
    void applyParameter(int index, float value);
    // [main thread] The sample, curve texts, names and curve hand-overs.
    bool setData(uint32_t code, const void* data, int size) override;
    // [main thread] The sample's name, curve texts, names and the curve pointers.
    const void* getData(uint32_t code, int* size) override;
    // [main thread] Frees replaced curves and samples nothing plays any more.
    void idle() override;
    // [main thread] The tempo.
    void hostInfoChanged(unsigned changeMask, double value) override;
    // [audio thread] Adds the scratch into outputs 0 and 1 from offset.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [audio thread] Notes, the patch's pitch state, controllers 120 and 123.
    bool handleMidi(const uint8_t* message) override;

    // What tests read.
    const ScratchCurve* curve(int key, int which) const;
    Sample* sample() const { return content_.sample(); }
    double position() const { return position_; }

private:
    void noteOn(int key, int velocity, float semitones, float gain);
    void replaceCurve(int key, int which, std::unique_ptr<ScratchCurve> curve);
    void freeRetired();
    void applyTempo();

    SamplePlayerContent content_;
    std::atomic<ScratchCurve*> curves_[kKeys][2] = {};
    std::string names_[kKeys];
    std::string textAnswer_;
    const void* curveAnswer_[kKeys][2] = {};
    // Replaced curves waiting until no audio call and no playing scratch can hold them.
    struct Retired {
        ScratchCurve* curve;
        AudioCallCounter::Stamp stamp;
    };
    std::vector<Retired> retired_;
    AudioCallCounter audioCalls_;
    std::atomic<const ScratchCurve*> playing_[2] = {};

    // Playing values (audio thread).
    float levelGain_ = 1.0f, startFraction_ = 0.0f, speedStep_ = 0.0f, pitchPerSpeed_ = 1.0f, velPitch_ = 0.0f;
    float invSampleRate_ = 1.0f / 44100.0f, gainCoef_ = 0.0f, dcCoef_ = 0.0f;
    float beatsPerSecond_ = 2.0f, secondsPerBeat_ = 0.5f;
    std::atomic<float> tempoBeatsPerSecond_{2.0f};
    float curveTime_ = 0.0f;
    double position_ = 0.0;
    float rate_ = 0.0f, bendFactor_ = 1.0f, noteGain_ = 0.0f, gain_ = 0.0f;
    float bandLeft_ = 0.0f, lowLeft_ = 0.0f, bandRight_ = 0.0f, lowRight_ = 0.0f, dcLeft_ = 0.0f, dcRight_ = 0.0f;
    const ScratchCurve* activePos_ = nullptr;
    const ScratchCurve* activeFade_ = nullptr;
    const Sample* activeSample_ = nullptr;
    int32_t posSegment_ = 0, fadeSegment_ = 0;
    float lastPos_ = 0.0f;
};

} // namespace Orb::Zx
