#pragma once
// The one-sound drum synthesizer (type "DrumSynth"): an instrument and a model pick a kit (a
// parameter file and a macro map) that sets up to ten sound components per voice; a note
// triggers the sound, transposing only the pitched components. The first hit after a change is
// recorded into a ten-second render cache and later hits play the recording back.
//
// Threads: parameters may be set from any thread; the kit values reach the audio thread through
// the module's hand-off. Kit loads, noise loads and the background recorder run in idle (main
// thread). The cache flags and the recorder are atomics: the audio thread hands a recording voice
// over with release, idle takes it with acquire.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/ZxModule.h"
#include "engine/instruments/AnaloguePoly.h"
#include "engine/instruments/drums/DrumVoice.h"

namespace Orb::Zx {

class ZxContentItem;

class DrumSynth : public ZxModule<DrumSynth, AnaloguePolyBase> {
public:
    enum Parameter {
        kInstrument, kModel, kVolume, kVelo, kVelo2, kVelo2Target, kOneshot, kGlideTime, kMacro1,
        kParameterCount = DrumKit::kParameterEnd
    };
    static constexpr int kPublicParameters = 16;
    static constexpr int kMacros = 8, kMacroTargets = 7;
    static const kxParameterInfo* const kParameters;

    static constexpr uint32_t kKitChangedCode = 282, kContentFolderCode = 283;
    static constexpr uint32_t kKitNameCode = 1030, kKitPathCode = 1031, kMacroNameCode = 1040, kPitchTextCode = 1050;
    static constexpr uint32_t kStateCode = 0x63686E6B;      // 'chnk'
    static constexpr uint32_t kStateCodeAlt = 0x63686E61;   // 'chna'
    static constexpr int32_t kStateTag = 1089;
    static constexpr int kStateSize = 260;
    static constexpr int kOwnVoices = 2;
    // Voice bodies for the pool's voices: the own limit, and room for voices still fading.
    static constexpr int kVoiceBodies = 6;

    struct MacroTarget {
        int index = 0;
        float minimum = 0.0f, maximum = 1.0f;
        int curve = 0;
    };
    struct Macro {
        char name[32] = {};
        int count = 0;
        MacroTarget target[kMacroTargets];
    };

    // [main thread]
    DrumSynth(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Frees every voice and drops the noise samples.
    ~DrumSynth() override;
    // [main thread] Frees every voice, re-applies every value, sizes the cache and scratch.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [any thread] Stores and hands over; marks the cache dirty; the instrument resets the model,
    // the model schedules a kit load, macros drive their targets.
    void setParameter(int index, float value) override;
    // [audio thread] (in prepare: main thread) Derives the settings of a value.
    void applyParameter(int index, float value);
    // The model list follows the instrument; "MKtFreq" shows the x10 range when it is on.
    static const kxParameterType* displayType(int index, const float* values);
    // [main thread] Content folder (283), kit name and path (1030, 1031), state ('chnk').
    bool setData(uint32_t code, const void* data, int size) override;
    // [main thread] Kit-changed flag, names, macro names, pitch text, state.
    const void* getData(uint32_t code, int* size) override;
    // [main thread] Pitch text notice, pending kit load, background recording.
    void idle() override;
    // [audio thread] Writes (does not add) the voices into outputs 0 and 1 from offset.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [audio thread] Note-on 0x10, note-off 0x80/0x90 with velocity 0, controllers 120 and 123.
    bool handleMidi(const uint8_t* message) override;
    // [audio thread] The pool takes a voice away: it is killed (fast fade).
    void releaseVoice(ZxVoice* voice, int32_t* info) override;

    // [main thread] Loads the current kit's files.
    void loadKit();
    // [main thread] Loads the 44 noise samples from the content folder; false on the first failure.
    bool loadNoises();

    // What tests read.
    const DrumRenderCache& cache() const { return cache_; }
    const DrumKit& kit() const { return kit_; }
    const Macro& macro(int k) const { return macros_[k]; }
    int pitchParameter() const { return pitchIndex_; }
    const char* pitchText() const { return pitchText_; }
    bool noisesLoaded() const { return noise_.load(std::memory_order_acquire)->loaded; }
    bool recorderRunning() const { return recorder_.load(std::memory_order_acquire) != nullptr; }

private:
    void applyMacro(int k, float x, bool live);
    void defineMacroTarget(int k, int parameter, float minimum, float maximum, int curve, float def,
                           const char* name);
    void updatePitchText();
    void noteOn(int note, int velocity, float gain);
    void noteOff(int note);
    void handOver(ZxVoice* v);
    void setKitPath(const char* text, int size);
    void setKitName(const char* text, int size);
    DrumVoice& voiceOf(ZxVoice* v);
    DrumVoiceContext context() const;

    DrumKit kit_;
    float sampleRate_ = 44100.0f, T_ = 1.0f / 44100.0f, fastFade_ = 1.0f;
    float volumeGain_ = 0.98f, veloDepth_ = 1.0f, velo2Depth_ = 0.0f, glideCoef_ = 0.0f;
    int veloTarget_ = 0, veloTargetShown_ = 0;
    bool oneShot_ = true, glideOff_ = false;

    Macro macros_[kMacros];
    int pitchIndex_ = 0;
    char pitchText_[64] = {};
    std::atomic<bool> pitchTextChanged_{false}, kitChanged_{false}, kitLoadPending_{false};
    bool restoring_ = false, modelReset_ = false;
    int instrument_ = -1, model_ = -1;
    std::string kitPath_, kitName_;
    char nameBuffer_[512] = {};
    char contentFolder_[1024] = {};
    char stateBlock_[kStateSize] = {};
    std::vector<ZxContentItem*> items_;
    std::vector<std::unique_ptr<DrumNoiseData>> noiseSets_; // every published set, kept to the end
    std::atomic<const DrumNoiseData*> noise_{nullptr};

    DrumRenderCache cache_;
    std::vector<float> scratch_;
    int lastNote_ = -1, lastPitchOffset_ = -1;
    std::unique_ptr<DrumVoice[]> voices_; // kVoiceBodies
    DrumVoice recorderVoice_;
    std::atomic<DrumVoice*> recorder_{nullptr};
    std::atomic<bool> playbackSounding_{false};
};

} // namespace Orb::Zx
