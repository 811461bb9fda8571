#pragma once
// LumoraTubeSynthPro: one polyphonic tube synthesizer engine of up to six voices. It is a plain
// object (not a framework node): the product instrument forwards engine events to it, writes its
// 94 voice parameters and calls its block renderer, all on the audio thread.
//
// Units: pitches and cut-offs are natural logarithms of frequency per sample (one semitone is
// ln 2 / 12); control work runs once per millisecond of audio (a "tick").
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/core/ZxEvent.h"
#include "engine/core/ZxVoiceManager.h"
#include "framework/kxStreamInfo.h"
#include "platform/Random.h"
#include "product/dsp/TubeVoice.h"

// The voice parameters of one engine, each 0..1. The instrument writes them by these indexes.
namespace TubeParam {
enum Index : int {
    kPolyphony = 0, // 1, 2, 3, 4 or 6 voices
    kGlideMode,     // off, held, all
    kGlideRate,
    kLegatoRetrigger,
    kVto1Range, // wide, 32', 16', 8', 4', 2'
    kVto1Fine,
    kVto1Shape,
    kVto1EnvToShape,
    kVto1DelayAmount,
    kVto1DelayTime,
    kVto1Quad, // 10
    kVto1QuadDetune,
    kVto1DelayRepitch,
    kVto2Range, // low, 32', 16', 8', 4', 2'
    kVto2Fine,
    kVto2Shape,
    kVto2EnvToShape,
    kVto2DelayAmount,
    kVto2DelayTime,
    kVto2Quad,
    kVto2QuadDetune, // 20
    kVto2DelayRepitch,
    kVto2Sync, // off, start phase, full sync
    kDetune,   // doubling detune, +-half a semitone
    kLoadReduction,
    kVto1Level,
    kVto2Level,
    kRingLevel,
    kDrive,
    kHpfCutoff,
    kHpfResonance, // 30
    kHpfSlope,
    kHpfSaturation,
    kHpfEnvAmount,
    kHpfKeyTracking,
    kLpfCutoff,
    kLpfResonance,
    kLpfSlope,
    kLpfSaturation,
    kLpfEnvAmount,
    kLpfKeyTracking, // 40
    kFilterRouting,  // serial, parallel, complex
    kHpfBandPass,
    kHpfLevel,
    kLpfEnvAttack,
    kLpfEnvDecay,
    kLpfEnvSustain,
    kLpfEnvRelease,
    kLpfEnvVelocity,
    kAmpEnvAttack,
    kAmpEnvDecay, // 50
    kAmpEnvSustain,
    kAmpEnvRelease,
    kAmpEnvVelocity,
    kSpareSwitch,
    kModEnvStartLevel,
    kModEnvAttackTime,
    kModEnvSlope1,
    kModEnvSlope2,
    kModEnvDestination,
    kHpfEnvAttack, // 60
    kHpfEnvDecay,
    kHpfEnvSustain,
    kHpfEnvRelease,
    kHpfEnvVelocity,
    kMod1Source,
    kMod1Depth,
    kMod1Destination,
    kMod2Source,
    kMod2Depth,
    kMod2Destination, // 70
    kLfo1Destination,
    kLfo1Rate,
    kLfo1Shape,
    kLfo1Fade,
    kLfo1Sync,
    kLfo2Rate,
    kLfo2Shape,
    kLfo2Fade,
    kLfo2Sync,
    kAmpShape, // 80
    kAmpVolume,
    kPan,
    kDrift,
    kDust,
    kModWheel,
    kVelocityToAmp,
    kVelocityToHpf,
    kVelocityToLpf,
    kEconomy,
    kPartLevel, // 90
    kSpare91,
    kSpare92,
    kSpare93,
    kCount
};
} // namespace TubeParam
static_assert(TubeParam::kCount == 94, "the engine has 94 voice parameters");

// Transport values the beat-synced LFOs and the dust read. The instrument updates them before
// calling hostInfoChanged; tempo in beats per minute, positions and bar length in beats.
struct TubeTransport {
    double tempo = 120.0;
    double songPosition = 0.0;
    double positionOffset = 0.0;
    double barLength = 4.0;
};

class LumoraVoiceManager;

// Voice-owner base: the engine's list of sounding voices and its own pool of six voice blocks.
class LumoraVoiceUser {
public:
    LumoraVoiceUser() = default;
    LumoraVoiceUser(const LumoraVoiceUser&) = delete;
    LumoraVoiceUser& operator=(const LumoraVoiceUser&) = delete;

    // Unlinks a voice from the list without freeing it; null when it is not ours. [audio thread]
    virtual TubeVoice* detachVoice(TubeVoice* voice);
    // Copies the voice's last output (when lastOut is given), unlinks and frees it. [audio thread]
    virtual void releaseVoice(TubeVoice* voice, float* lastOut);
    // Frees every voice and deletes the pool. [main thread]
    virtual ~LumoraVoiceUser();
    // Creates the pool of six voice blocks. [main thread]
    virtual void attach();
    // Pops and frees every voice. [audio thread]
    virtual void releaseAllVoices();
    // Takes a voice block, stealing by priority when the own limit or the pool is full. [audio thread]
    virtual TubeVoice* allocateVoice(int group, float* lastOut);
    // Returns a voice block to the pool. [audio thread]
    virtual void freeVoice(TubeVoice* voice);
    // Own voice limit; 0 means none. [audio thread]
    virtual void setMaxVoices(int count);
    // Value added to every voice's priority. [audio thread]
    virtual void setVoiceIdBase(int base);

    TubeVoice* voices = nullptr; // sounding voices, newest first
    LumoraVoiceManager* pool = nullptr;
    int activeCount = 0;
    int voiceLimit = 0;
    int voiceIdBase = 1;
};

// The pool of six voice blocks, allocated once.
class LumoraVoiceManager {
public:
    static constexpr int kCapacity = 6;
    struct Entry {
        TubeVoice* voice = nullptr;
        LumoraVoiceUser* user = nullptr;
        Entry* next = nullptr;
        Entry* prev = nullptr;
    };

    // [main thread]
    LumoraVoiceManager();
    // [main thread]
    virtual ~LumoraVoiceManager();
    LumoraVoiceManager(const LumoraVoiceManager&) = delete;
    LumoraVoiceManager& operator=(const LumoraVoiceManager&) = delete;

    // Takes a free entry, or steals the active entry of lowest voice priority. [audio thread]
    Entry* take();
    // Returns a voice's entry to the free list. [audio thread]
    void freeVoice(TubeVoice* voice);

    Entry entries[kCapacity];
    Entry* freeList = nullptr;
    Entry* activeList = nullptr;
    int count = 0;
    int capacity = kCapacity;

private:
    unsigned char* block_ = nullptr; // the six voices, side by side
    size_t blockBytes_ = 0;
};

class LumoraTubeSynthPro : public LumoraVoiceUser {
public:
    static constexpr int kMeterCount = 9;

    // Builds the pool, the tables and sets every voice parameter to 0.6. [main thread]
    explicit LumoraTubeSynthPro(uint32_t randomSeed = 1);
    // [main thread]
    ~LumoraTubeSynthPro() override;

    // Sets the sample rate: frees every voice, resets the LFOs and re-applies the voice
    // parameters. A rate that is not finite and positive keeps the last valid one. Always true.
    // [audio thread]
    bool prepare(double sampleRate);
    // Prepares for the stream description's sample rate and keeps the description, from which
    // the transport is then read at every block and host-info change. [audio thread]
    bool prepare(kxStreamInfo* streamInfo);
    // Stores the transport; non-finite or non-positive tempos keep the last valid one.
    // [audio thread]
    void setTransport(const TubeTransport& transport);
    // Tempo and position changed (flags bit 4: position set; bit 8 with |jump| > 1.5: a jump).
    // [audio thread]
    void hostInfoChanged(int flags, double jump);

    // Stores and derives one voice parameter 0..93; other indexes are ignored. [audio thread]
    void setVoiceParameter(int index, float value);
    // The last value given to a voice parameter (0 for an invalid index). [any thread]
    float voiceParameter(int index) const;

    // Note-on 0x10, tuning 0x30, note-off 0x80/0x90, controller 0xB0, pressure 0xD0; true when
    // the type is handled. [audio thread]
    bool handleEvent(const Orb::Zx::ZxEvent* event);

    // Adds frames samples of every voice to outputs[0] and outputs[1] from sample offset on;
    // clears bit value 2 of *status when a voice is sounding. [audio thread]
    void render(float** outputs, int frames, int* status, int offset);

    // One of the nine display values (*size = 4), or null with *size = 0. The value is a copy
    // of what the DSP side last published, valid until the next call; one reader at a time.
    // [main thread]
    const float* meterValue(int* size, int index) const;

    // Restarts the engine's random stream, so that a render repeats exactly. [audio thread]
    void seedRandom(uint32_t seed) { random_.seed(seed); }
    // Number of voices in the list. [audio thread]
    int voiceCount() const { return activeCount; }
    // The derived parameter values the voices read. [audio thread]
    const TubeEngineValues& values() const { return v_; }
    double sampleRate() const { return v_.sampleRate; }

private:
    friend struct TubeVoiceRenderer;

    void noteOn(const Orb::Zx::ZxEvent& e);
    void noteOff(int note, bool kill);
    void controller(int number, int value);
    void killAll();
    void releaseVoiceEnvelopes(TubeVoice* voice);
    void createWarmVoice();
    void setSampleRateConstants(double sampleRate);
    void updateDelayModes();
    // The steps of setVoiceParameter by section, each true when the index is its own.
    bool applyVoiceParameter(int index, float v, float sb);
    bool applyOscillatorParameter(int index, float v, float sb);
    bool applyMixerParameter(int index, float v, float sb);
    bool applyFilterParameter(int index, float v, float sb);
    bool applyModulationParameter(int index, float v, float sb);
    bool applyEnvelopeParameter(int index, float v, float sb);
    void applyVtoFine(int vto);
    void applyLfoRate(int lfo);
    void advanceEngineLfo(int lfo, int frames);
    void nextDriftTarget(int lfo);
    // Publishes the display values derived from the parameters and the engine LFOs.
    void publishDerivedMeters();
    void setMeter(int index, float value) { meters_[index].store(value, std::memory_order_relaxed); }
    float meter(int index) const { return meters_[index].load(std::memory_order_relaxed); }

    TubeEngineValues v_;
    float rawValue_[TubeParam::kCount] = {};
    tube::DecayingOffset fades_[LumoraVoiceManager::kCapacity];
    Orb::Zx::ZxNoteStack noteStack_; // mono note priority (last note)
    void pushNote(const Orb::Zx::ZxEvent& e);
    void pullTransport();

    kxStreamInfo* streamInfo_ = nullptr;
    platform::RandomStream random_;

    bool sustain_ = false;
    bool warmStarted_ = false;
    // Written by whichever thread owns the DSP side (the audio thread while rendering), read by
    // the editor: each word stands alone, so relaxed order is enough.
    std::atomic<float> meters_[kMeterCount] = {};
    mutable float shownMeters_[kMeterCount] = {}; // the reader's copies, which meterValue points at
    float peak_ = 0.0f;
};
