#pragma once
// The generic polyphonic instrument base of the engine. It owns everything a keyboard instrument
// needs except the sound: 192 common parameters (key and velocity zones, mono, legato and glide,
// polyphony and priority, tuning, filter settings, level and pan, a filter and an amplitude
// envelope, LFO 3 and 4 and a sixteen-row modulation matrix), the MIDI handling, smoothing of the
// global controls, and the per-voice control work every 32 samples (envelopes, modulators, rows,
// pitch with glide, cut-off, amplitude and pan gains).
//
// A subclass supplies the audio: its own parameter records, startNote (take a voice through
// ZxVoiceUser::allocateVoice and call startVoice), the rendering (call tickVoiceEnvelopes once per
// control interval for every voice, ramp the voice's gains inside the interval) and freeing the
// voices whose amplitude envelope has finished.
#include "engine/core/ZxEnvelope.h"
#include "engine/core/ZxModulator.h"
#include "engine/core/ZxVoiceManager.h"
#include "framework/kxDSP.h"
#include "framework/kxParameterType.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Orb::Zx {

class ZxSynth;

// Groups the synth's static display types.
struct ZxParameterTypes {};

// The per-voice state the synth base owns, kept in the voice's pool block (ZxVoice::state). A
// subclass that keeps more state derives from it and uses its own type with ZxVoice::state.
struct ZxSynthVoice {
    enum State : int32_t { Killed = 0, Released = 1, Sustained = 2, Sostenuto = 3, Playing = 4 };
    static constexpr int kFixedRows = 2;
    static constexpr int kMaxRows = kFixedRows + 16;

    int32_t key;
    int32_t state;
    ZxVoice* voice; // the pool's voice (its nextOwn links the synth's voices)
    ZxSynth* synth;
    int32_t rowsVersion;
    int32_t versionSeen;
    int32_t controlInterval;
    float controlFraction;
    int32_t delayFrames;      // silence before the voice sounds
    int32_t controlCountdown; // samples left in the current control interval (for the renderer)
    ZxModulator lfo[4];
    ZxEnvelope filterEnv, ampEnv;
    float gainL, gainR, stepL, stepR;
    // Modulation targets; after a tick pitch is a frequency ratio to note 60 and cutoff an angular
    // frequency in radians per sample.
    float pitch, cutoff, resonance, amplitude, pan;
    float pitchOffset; // a subclass's own pitch offset (natural-log units)
    float pitchTarget, currentPitch;
    float filterVelocityOffset, noteGain, panOffset;
    float tuning, smoothedCutoff, level, smoothedPan, envDepth, glideCoef;
    int32_t rowCount;
    ZxModRow rows[kMaxRows];
    // Sources.
    float legato, velocity, offVelocity, keyLog, filterEnvValue, ampEnvValue;
    float lfoOut[4];
    float zero, one, random, alternate;
    // Destinations.
    float dummy, delay, busA, busB, lfo3Rate, lfo4Rate;
    float polyPressure;
    uint8_t sostenutoMark;

    // The state inside a pool voice. [audio thread]
    static ZxSynthVoice* of(ZxVoice* v) { return v ? v->state<ZxSynthVoice>() : nullptr; }
};

class ZxSynth : public kxDSP, public ZxVoiceUser, public ZxParameterTypes {
public:
    static constexpr int kSynthParameters = 192;
    static constexpr int kControlInterval = 32;
    // Parameter indices relative to the synth block's base.
    enum Param {
        MidiMute = 0,
        KeyLow,
        KeyLowFade,
        KeyHigh,
        KeyHighFade,
        VelLow,
        VelLowFade,
        VelHigh,
        VelHighFade,
        Mono,
        MonoMode,
        Legato,
        KeyPoly,
        MaxPoly,
        Priority,
        UnisonVoices,
        UnisonDetune,
        UnisonPan,
        DelaySync,
        Delay,
        Octave,
        Semitones,
        Cents,
        PitchKeytrack,
        PitchBend,
        GlideMode,
        GlideTime,
        FilterMode,
        Cutoff,
        Resonance,
        FilterKeytrack,
        FilterRootKey,
        FilterVelSens,
        FilterEnvDepth,
        FilterEnvInvert,
        FiltEnvOn,
        FiltEnvFirst = 36,
        FiltEnvSync = 57,
        Level = 58,
        Pan = 59,
        AmpEnvFirst = 60,
        AmpEnvSync = 81,
        Redamper = 82,
        Overlap = 83,
        OneShot = 84,
        OneShotAbove = 85,
        Mod3First = 86,
        Mod4First = 96,
        ModRowsFirst = 106,
        Mod3Name = 186,
        Mod3Data,
        Mod4Name,
        Mod4Data,
        FiltEnvName,
        AmpEnvName
    };
    static constexpr int kEnvelopeSettings = 22;

    // [main thread] Asks the parent for its patch ('Zxpp') and binds the voices to it.
    ZxSynth(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    ~ZxSynth() override;

    // ---- the synth's own virtual operations ----
    // [any thread] Display type of modulation-row field (row = field / 5, column = field % 5).
    virtual const kxParameterType* parameterType(int32_t field);
    // [audio thread] Target of a destination code of 19 or more; null in the base.
    virtual float* extraDestination(ZxSynthVoice* voice, int32_t code);
    // [audio thread] Takes and starts a voice for the note event (calls startVoice).
    virtual void startNote(const uint8_t* event, bool glide) = 0;

    // ---- layout ----
    // [main thread] Builds this instance's records: the subclass's ownCount records with the
    // synth's 192 inserted at `base`, publicCount of them public; applies every default.
    void setSynthLayout(const kxParameterInfo* ownTable, int ownCount, int base, int publicCount);
    // [main thread] The layout of a subclass with four own records: base 3, 196 in all, 189
    // public (the six data entries and the fourth own record hidden).
    void attachParameterBlock(const kxParameterInfo* ownTable);
    int synthBase() const { return base_; }

    // ---- kxDSP ----
    // [main thread] Frees every voice, resets pedals and bend, binds the rates (control rate =
    // sample rate / 32) and lets the smoothed controls jump to their targets.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [main thread] 'Zxps' (the patch settings block, kept), the names and the LFO step data.
    bool setData(uint32_t code, const void* data, int size) override;
    // [main thread] The names (with their terminator) and the step data (8 x points + 8 bytes).
    const void* getData(uint32_t code, int* size) override;
    // [audio thread] Tempo changes rescale the synced LFOs and envelopes.
    void hostInfoChanged(unsigned changeMask, double value) override;
    // [audio thread] Smooths the controls and advances LFO 3 and 4; subclasses render after it.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [any thread] Stores, notifies and applies.
    void setParameter(int index, float value) override;
    // [any thread] The record, with the display type that fits the current settings; each
    // instance has its own copies of the records.
    const kxParameterInfo* getParameterInfo(int index) override;
    // [audio thread]
    bool handleMidi(const uint8_t* message) override;

    // ---- ZxVoiceUser ----
    // [audio thread] The pool ends a voice: reports its values and fades it out (kill stage);
    // the renderer frees it when its amplitude envelope has finished.
    void releaseVoice(ZxVoice* voice, int32_t* info) override;

    // ---- voice operations ----
    // [audio thread] Starts a voice for the event; glideFromLast glides from the last note.
    void startVoice(ZxSynthVoice* voice, const uint8_t* event, bool glideFromLast);
    // [audio thread] Moves a sounding voice to a new key (mono legato).
    void retriggerVoice(ZxSynthVoice* voice, const uint8_t* event, bool glide);
    // [audio thread] Note-off release, or a kill (velocity -1: none).
    void releaseVoice(ZxSynthVoice* voice, bool kill, int32_t velocity);
    // [audio thread] Re-reads what changed since the voice last looked.
    void updateVoiceModulation(ZxSynthVoice* voice);
    // [audio thread] One control interval of a voice.
    void tickVoiceEnvelopes(ZxSynthVoice* voice);

    // [main thread] The patch's LFO 1 and LFO 2 (referenced, not copied); null keeps the silent
    // stand-ins used while the synth has no patch.
    void bindPatchModulators(ModulatorParams* lfo1, ModulatorParams* lfo2);

    // Read access for subclasses and tests. [audio thread]
    ZxSynthVoice* firstVoice() const { return ZxSynthVoice::of(ownVoices()); }
    static ZxSynthVoice* nextVoice(ZxSynthVoice* v) {
        return v ? ZxSynthVoice::of(v->voice->nextOwn) : nullptr;
    }
    bool isMono() const { return mono_; }
    float pitchOffset() const { return pitchOffset_; }
    EnvelopeParams& ampEnvelope() { return ampEnv_; }
    EnvelopeParams& filterEnvelope() { return filterEnv_; }
    ModulatorParams& lfo(int i) { return *lfos_[i]; }
    ZxModMatrix& matrix() { return matrix_; }
    float sustainValue() const { return sustain_; }
    int32_t version() const { return version_.load(std::memory_order_acquire); }
    float sampleRate() const { return sampleRate_; }

protected:
    // The value of a synth parameter (relative index).
    float synthValue(int rel) const { return values[base_ + rel]; }
    void applySynthParameter(int rel, float v);
    void bumpVersion() { version_.fetch_add(1, std::memory_order_acq_rel); }

private:
    struct Zone {
        int32_t low = 0, high = 127;
        float lowFade = 1.0f, highFade = 1.0f;
        float gain(int v) const;
    };
    struct Smoothed {
        float current = 0.0f, target = 0.0f;
    };
    enum SmoothedControl {
        SmoothCutoff = 0,
        SmoothEnvDepth,
        SmoothLevel,
        SmoothPan,
        SmoothModWheel,
        SmoothPressure,
        kSmoothed
    };

    void recomputePitchOffset();
    void applyCutoff();
    void applyEnvDepth();
    void applyLevel();
    void applyMono();
    void applyGlideMode();
    void applyGlideTime();
    void applyPan();
    void computeGains(ZxSynthVoice* v, bool ramp);
    void buildRows(ZxSynthVoice* v);
    const float* sourcePointer(ZxSynthVoice* v, int32_t code);
    float* destinationPointer(ZxSynthVoice* v, int32_t code);
    void runRows(ZxSynthVoice* v);
    bool noteOn(const uint8_t* event);
    bool noteOff(int key, int velocity, bool kill);
    void controller(int number, int value);
    void sustainPedal(float value);
    void sostenutoPedal(float value);
    bool hasLiveVoice() const;
    // Patch settings block fields (zero / neutral without a block).
    float blockFloat(int offset, float fallback) const;
    int32_t blockInt(int offset, int32_t fallback) const;
    const float* knobPointer(int knob) const;
    int plainIndex(int rel, float v) const;
    const kxParameterType* typeOf(int rel) const;

    // Layout and records.
    int base_ = 3;
    int ownCount_ = 0;
    kxParameterInfo* records_ = nullptr; // this instance's copies
    std::atomic<int32_t> version_{1};
    std::atomic<int32_t> routesVersion_{0};

    // Patch.
    void* patch_ = nullptr;
    const uint8_t* settings_ = nullptr; // the patch's 'Zxps' block, 116 bytes

    // Zones and flags.
    Zone keyZone_, velZone_;
    bool midiMute_ = false, mono_ = false, monoOwn_ = false, legato_ = false, delaySync_ = false;
    bool filterEnvOn_ = true, pitchBendOn_ = true, legatoMark_ = false;
    int32_t keyPoly_ = 0, glideMode_ = 0;

    // Rates.
    float sampleRate_ = 44100.0f;
    float sampleTime_ = 1.0f / 44100.0f;
    static constexpr float kControlFraction = 1.0f / kControlInterval;
    float logCutoffBase_ = 0.0f;
    float glideCoef_ = 1.0f;
    float delay_ = 0.0f;

    // Filter and level.
    float cutoffNorm_ = 1.0f;
    float resonance_ = 0.0f;
    float filterKeytrack_ = 1.0f;
    float filterRootOffset_ = 0.0f;
    float filterVelSens_ = 0.0f;
    float levelSquared_ = 0.25f;
    int32_t oneShotAbove_ = 999;

    EnvelopeParams ampEnv_, filterEnv_;
    ModulatorParams ownLfo_[2];    // LFO 3 and 4
    ModulatorParams silentLfo_[2]; // stand-ins for the patch's LFO 1 and 2 while unbound
    ModulatorParams* lfos_[4] = {};
    ZxModMatrix matrix_;
    ZxNoteStack notes_;

    // Pitch.
    float keytrackFactor_ = 1.0f;
    float cents_ = 0.0f;
    float bendValue_ = 0.0f;
    float bendSemitones_ = 0.0f;
    float keyOffset_ = 0.0f; // tuning event's key offset in semitones
    int32_t transpose_ = 0;
    float pitchOffset_ = 0.0f;

    // Controls.
    float breath_ = 0.0f, wheel3_ = 0.0f, foot_ = 0.0f, expression_ = 1.0f;
    float sustain_ = 0.0f, sostenuto_ = 0.0f, softPedal_ = 0.0f;
    Smoothed smooth_[kSmoothed];
    std::atomic<bool> moving_{false};
    float lastPitch_ = 0.0f;
    int32_t alternateCounter_ = 0;

    // Names kept for getData.
    std::string names_[4];
    uint8_t shapeOut_[ModulatorParams::kHeaderBytes +
                      ModulatorParams::kMaxPoints * ModulatorParams::kPointBytes] = {};
};

} // namespace Orb::Zx
