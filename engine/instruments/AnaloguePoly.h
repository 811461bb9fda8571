#pragma once
// The engine's analogue-modelling polysynth (type "AnaloguePoly"): two band-limited oscillators
// per voice (each optionally a detuned group of four), ring modulation, a mixer with drive, a
// four-pole low-pass with a resonant band-pass path, three envelopes, two LFOs with free,
// tempo-synced and drift modes, a small modulation matrix, an amplifier with a saturating shape,
// a pitch-shifted stereo double and eight "easy" macros that bend groups of the other
// parameters. Up to eight voices from the patch's pool; the voice is AnaloguePolyVoice.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/core/ZxModule.h"
#include "engine/core/ZxVoiceManager.h"
#include "engine/instruments/AnaloguePolyVoice.h"
#include "framework/DSPInterfaces.h"
#include "framework/kxDSP.h"
#include "platform/Random.h"

namespace Orb::Zx {

class AnalogueRandomizer;

// The node and voice-owner base of the instrument: binds the voices to the patch that holds it.
class AnaloguePolyBase : public kxDSP, public ZxVoiceUser {
public:
    // [main thread] Asks the parent for its patch ('Zxpp'); without one the instrument is silent.
    AnaloguePolyBase(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

protected:
    // [main thread] The first steps of an instrument's prepare: takes the stream and frees every
    // own voice. Returns the sample rate (44.1 kHz without a usable one).
    float restartVoices(kxStreamInfo* streamInfo);

    // [audio thread] Renders every own voice, in list order, into outputs 0 and 1 from offset
    // (the same signal on both, added): render(voice, left, right, frames) answers whether the
    // voice lives on, and a finished voice returns to the pool. While voices exist the output is
    // marked as not silent. False when there is nothing to render into.
    template <class Render>
    bool renderOwnVoices(float** outputs, int frames, unsigned* status, int offset, Render&& render) {
        if (frames <= 0 || !outputs || !outputs[0] || !outputs[1] || offset < 0)
            return false;
        if (ownVoices() && status)
            *status &= ~orbPlugin::kStatusOutputSilent;
        float* left = outputs[0] + offset;
        float* right = outputs[1] + offset;
        for (ZxVoice* v = ownVoices(); v;) {
            ZxVoice* next = v->nextOwn;
            if (!render(v, left, right, frames))
                freeVoice(v);
            v = next;
        }
        return true;
    }
};

// An editor's view state kept with the instrument: byte blocks by int32 key.
class EditStateBuffer {
public:
    virtual ~EditStateBuffer();
    // [editor thread] Replaces the block stored under key by a copy of the bytes.
    virtual void storeState(int32_t key, const void* bytes, int32_t length);
    // [editor thread] The stored block (length in *length), or null.
    const void* state(int32_t key, int32_t* length) const;

private:
    std::map<int32_t, std::vector<uint8_t>> blocks_;
};

class AnaloguePoly : public ZxModule<AnaloguePoly, AnaloguePolyBase> {
public:
    enum Parameter {
        kComplexity, kTone, kPunch, kLength, kFatness, kContour, kModulation, kEmphasis,
        kPolyphony, kDoubling, kDoublingDetune, kGlideTime,
        kOsc1Range, kOsc1Fine, kOsc1Shape, kOsc1EnvShape, kOsc1Quad, kOsc1QuadDetune,
        kOsc2Range, kOsc2Fine, kOsc2Shape, kOsc2EnvShape, kOsc2Quad, kOsc2QuadDetune, kOsc2Sync, kOsc2Phase,
        kMixOsc1, kMixOsc2, kMixRing, kMixDrive,
        kLpfCutoff, kLpfReso, kLpfSlope, kLpfDrive, kLpfEnv, kLpfKey,
        kEnv1Att, kEnv1Dec, kEnv1Sus, kEnv1Rel, kEnv2Att, kEnv2Dec, kEnv2Sus, kEnv2Rel,
        kEnv3StartLevel, kEnv3AttackTime, kEnv3Slope1, kEnv3Slope2, kEnv3Dest,
        kLfo1Dest, kLfo1Depth, kMod1Source, kMod1Depth, kMod1Dest, kMod2Depth, kMod2Dest,
        kLfo1DepthFade, kLfo2DepthFade, kLfo1Mode, kLfo2Mode, kLfo1Rate, kLfo2Rate,
        kAmpShape, kAmpLevel, kWidth, kVelo2Amp, kVelo2Hpf, kVelo2Lpf,
        kParameterCount
    };
    static const kxParameterInfo kParameters[kParameterCount];
    static constexpr int kMacros = 8;
    static constexpr int kMaxVoices = 8;

    // getData codes.
    static constexpr uint32_t kEffectiveValuesCode = 77; // the 68 values after the macros
    static constexpr uint32_t kDisplayInfoCode = 0x43414469;  // 'CADi'
    static constexpr uint32_t kDisplayStateCode = 0x43414473; // 'CADs'
    static constexpr uint32_t kEditStateCode = 0x65736266;    // 'esbf'

    // [main thread] Defaults everywhere; prepare (the create function) applies them.
    AnaloguePoly(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Frees every voice and deletes the sound randomizer.
    ~AnaloguePoly() override;

    // [main thread] Frees every voice, derives the rate constants and the doubling rings, resets
    // the LFO clocks and applies every parameter.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread] Derives the voices' values from a parameter (in prepare: main thread).
    void applyParameter(int index, float value);
    // [any thread] Stores and hands over the value, then ends the randomise session.
    void setParameter(int index, float value) override;
    // [main thread] Fine tunes follow their ranges, LFO rates their modes.
    static const kxParameterType* displayType(int index, const float* values);
    // [any thread] 77, 'CADi', 'CADs', 'esbf', 'rand' (the sound randomizer); anything else: null.
    const void* getData(uint32_t code, int* size) override;
    // [audio thread] Tempo, transport start and jumps re-align the synced LFOs.
    void hostInfoChanged(unsigned changeMask, double value) override;
    // [audio thread] Adds the voices into outputs 0 and 1 from offset.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [audio thread] Notes, per-note pitch, bend, controllers and pressure.
    bool handleMidi(const uint8_t* message) override;
    // [audio thread] The pool or the voice limit ends a voice: its fade tail starts.
    void releaseVoice(ZxVoice* voice, int32_t* info) override;
    // [audio thread] The pool takes a voice away.
    ZxVoice* detachVoice(ZxVoice* voice) override;
    // [audio thread]
    void releaseAllVoices() override;
    // [audio thread]
    void freeVoice(ZxVoice* voice) override;

    // What tests read.
    const AnaloguePolySettings& settings() const { return settings_; }
    const AnaloguePolyClock& clock(int k) const { return clocks_[k]; }
    float effectiveValue(int index) const { return effective_[index]; }
    float peak() const { return peak_; }
    int polyphony() const { return polyphony_; }

private:
    float macroOffset(float value, int macro, int kind, float depth) const;
    float macroOffset(float value, float macroValue, int kind, float depth) const;
    void reapply(int index);
    void applyCutoff();
    void applyLfoRate(int k);
    double songBeats() const;
    void startNote(const uint8_t* message, int type);
    void runClocks(int frames);
    void giveRing(ZxVoice* voice);

    AnaloguePolySettings settings_;
    AnaloguePolyClock clocks_[2];
    AnaloguePolyRings rings_;
    std::unique_ptr<float[]> ringStore_;
    float effective_[kParameterCount] = {};
    float stored_[kParameterCount] = {}; // the values applied last (changes re-apply dependents)
    bool wide_ = false;                  // "Osc 1 Range" is "Wide"
    float macros_[kMacros] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    float contourOffset_ = 0.0f;
    float levelScale_ = 1.0f;
    float ampLevel_ = 0.25f;
    float bendOffset_ = 0.0f;
    float pressure_ = 0.0f;
    float peak_ = 0.0f;
    float killCoefficient_ = 0.99f;
    int polyphony_ = 0;
    int lastNote_ = 48;
    int legatoNote_ = -1;
    bool legatoStart_ = false;
    bool freeAll_ = false;
    ZxNoteStack notes_;
    EditStateBuffer* editState_;
    std::unique_ptr<AnalogueRandomizer> randomizer_; // made after the parameter table
    platform::RandomStream random_;
    int32_t answer_ = 0;
    int32_t displayInfo_[5] = {2, 2, 1, 1, 6};
};

} // namespace Orb::Zx
