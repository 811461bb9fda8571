#pragma once
// Up to four harmony voices over a monophonic vocal (type "VocalHarmonizer"). Each voice is a
// pitch-correction voice reading the shared input history; its shift comes from its mode: a
// diatonic interval in the key and scale ("Scale"), a chromatic interval ("Chroma"), a fixed note
// ("Fixed"), a tone of the chord held on the MIDI input ("Triad"), or an interval from that
// chord's root ("Root", "Root+Scale"). The voices are delayed (free or in note values of the
// tempo), panned, summed, optionally equalised, and added to the unprocessed lead. getData 'gTxt'
// answers the chord's name, 'tune' the last voice's shift beyond its interval around 0.5.
#include "engine/core/ZxFilterBlocks.h"
#include "engine/core/ZxMidiPartNotes.h"
#include "engine/effects/ZxEffectModule.h"
#include "engine/effects/pitch/AutoTuneVoice.h"

#include <atomic>

namespace Orb::Zx {

class HarmonizerCore : public AutoTuneVoiceUser {
public:
    static constexpr int kVoices = 4;
    enum Mode { kScaleMode, kChromaMode, kFixedMode, kTriadMode, kRootMode, kRootScaleMode, kModeCount };

    HarmonizerCore() = default;
    HarmonizerCore(const HarmonizerCore&) = delete;
    HarmonizerCore& operator=(const HarmonizerCore&) = delete;

    // [main thread] Sizes the histories, voices and delay lines for the rate and wires the voices.
    void prepare(const ZxEffectSetup& setup);
    // [audio thread] Controls in plain units or list indices (clamped where they index a table).
    void setRange(int index) { rangeIndex_ = index, rangeChanged_ = true; }
    void setKey(int index) { key_ = wrap12(index); }
    void setScale(int index) { scale_ = index; }
    void setTimeHumanize(float x);
    void setTuneHumanize(float x);
    void setSmooth(float ms) { glide_.setTime(ms); }
    void setReference(float hz) { reference_ = hz > 0.0f ? hz : 440.0f; }
    void setRootSplit(int index) { rootSplit_ = wrap12(index); }
    void setLeadVol(float gain) { leadTarget_ = gain; }
    void setHarmVol(float gain) { harmTarget_ = gain; }
    void setEqOn(bool on) { eqTarget_ = on ? 1.0f : 0.0f; }
    void setVoiceGains(int k, float left, float right) { gainLeft_[k] = left, gainRight_[k] = right; }
    void setMode(int k, int mode) { mode_[k] = mode; }
    // The interval v of the voice's Note list entry; in Triad mode it is also the shift.
    void setInterval(int k, int v);
    void setFormant(int k, float semitones);
    // Delay in samples: beyond 3 s it is halved until it fits, and the tap never reaches the
    // sample just written.
    void setDelay(int k, float samples);
    void setEqGain(int band, float gain) { eq_[band].targetGain = gain; }
    void setEqFrequency(int band, float hz) { eq_[band].targetHz = hz; }
    // [audio thread] The chord's root x 3 + kind (0 major, 1 minor, 2 sus4).
    void setChord(int index) { chord_ = index; }
    // [audio thread] outputs may alias the inputs.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);
    // [audio thread] Skipped silent blocks: the levels reach their targets.
    void settle();
    // [audio thread, called by the voices]
    float targetFrequency(int voiceId, bool voiced, float frequency, float elapsedMs) override;

    float sampleRate() const { return sampleRate_; }
    // [any thread] clamp(last voice's shift - interval + 0.5, 0, 1).
    float tune() const { return tune_.load(std::memory_order_relaxed); }
    float shift(int k) const { return shift_[k]; }
    float delaySamples(int k) const { return delay_[k]; }
    int delayLineLength() const { return lines_[0].buffer.length; }
    const AutoTuneVoice& voice(int k) const { return voices_[k]; }

private:
    struct Line {
        DelayBuffer buffer;
        int index = 0;
        float tapNew = 0.0f, tapOld = 0.0f, fade = 0.0f, step = 0.0f;
    };
    struct EqBand {
        float targetGain = 1.0f, targetHz = 1000.0f, gain = 1.0f, hz = 1000.0f;
        ZxShelfFilter left, right;
    };
    static int wrap12(int v) { return ((v % 12) + 12) % 12; }
    float wantedShift(int k, int nearest) const;
    void updateEq();
    void designEq(EqBand& band, bool reset);

    PitchInput input_;
    AutoTuneVoice voices_[kVoices];
    PitchGlide glide_;
    Line lines_[kVoices];
    EqBand eq_[3]; // high, mid, low
    int eqCountdown_ = 1, eqReload_ = 44;
    float sampleRate_ = 44100.0f, smoothing_ = 32.0f / 44100.0f;
    int rangeIndex_ = 2;
    bool rangeChanged_ = true;
    int key_ = 7, scale_ = 1, rootSplit_ = 7, chord_ = 0;
    float reference_ = 440.0f;
    int mode_[kVoices] = {}, interval_[kVoices] = {};
    float shift_[kVoices] = {}, voicedMs_[kVoices] = {};
    // Each voice's pan gains: the targets its On, Vol and Pan ask for, and the values gliding to
    // them with the levels (a voice switched, turned or panned at once would step the harmony).
    float gainLeft_[kVoices] = {}, gainRight_[kVoices] = {};
    float voiceLeft_[kVoices] = {}, voiceRight_[kVoices] = {};
    float delay_[kVoices] = {}, formant_[kVoices] = {1.0f, 1.0f, 1.0f, 1.0f};
    float timeHumanize_ = 0.0f, tuneHumanize_ = 0.0f;
    float leadTarget_ = 1.0f, harmTarget_ = 0.49f, eqTarget_ = 0.0f;
    float lead_ = 1.0f, harm_ = 0.49f, eqMix_ = 0.0f;
    std::atomic<float> tune_{0.5f};
};

class VocalHarmonizer : public ZxEffectModule<VocalHarmonizer, HarmonizerCore> {
public:
    enum Parameter {
        kRange, kKey, kScale, kTimeHumanize, kTuneHumanize, kSmooth, kReference, kSync, kRootOctSplit, kLeadVol,
        kHarmVol, kOn1, kMode1 = kOn1 + 4, kNote1 = kMode1 + 4, kVol1 = kNote1 + 4, kPan1 = kVol1 + 4,
        kFormant1 = kPan1 + 4, kDelay1 = kFormant1 + 4, kEqOn = kDelay1 + 4, kEqHigh, kEqHighF, kEqMid, kEqMidF,
        kEqLow, kEqLowF, kParameterCount
    };
    static const kxParameterInfo kParameters[kParameterCount];
    static constexpr float kTailSeconds = 0.4f;
    static constexpr float kMaxDelaySeconds = 3.0f;
    // Beats of the synced Delay list's entries.
    static const float kDelayBeats[21];
    // The interval v of entry `index` of a mode's Note list (index clamped to the list).
    static int noteInterval(int mode, int index);

    VocalHarmonizer(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Takes the samples per beat of the stream, then prepares as every effect does.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread]
    void applyParameter(int index, float value);
    // [audio thread] Synced delays follow the stream's current tempo.
    void hostInfoChanged(unsigned changeMask, double value) override;
    // [audio thread] Note-ons and note-offs (MIDI or the patch's note events) change the held
    // chord; controllers 120 and 123 clear it (the last chord stays recognised).
    bool handleMidi(const uint8_t* message) override;
    // In a patch the chord's notes reach it as they reach the instruments.
    bool takesPatchMidi() const override { return true; }
    // [any thread] 'gTxt': the chord's name (16 bytes); 'tune': one float.
    const void* getData(uint32_t code, int* size) override;
    // Note k shows the list of Mode k, Delay k the note values while Sync is on.
    static const kxParameterType* displayType(int index, const float* values);

    int chordIndex() const { return chordIndex_.load(std::memory_order_relaxed); }

private:
    void applyNote(int k);
    void applyDelay(int k);
    void applyVoiceGains(int k);
    void readTempo();

    CurrentOrLastTriad triad_;
    std::atomic<int32_t> chordIndex_{0};
    bool sync_ = true;
    double samplesPerBeat_ = 22050.0;
    float tune_ = 0.5f;
};

} // namespace Orb::Zx
