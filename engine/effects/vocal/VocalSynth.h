#pragma once
// Singing and speaking part (type "VocalSynth", a player): its first child is the fricative
// source, its further children the voice source (a synthesizer playing the held notes). The part
// runs them into its own buffers and shapes the voice source, with a share of the fricative source,
// with a 20th-order all-pole lattice per channel whose gain and coefficients glide between the
// shapes of a phoneme table. A queue of timed phoneme events moves the filter: the stored phoneme
// text plays from the start of each phrase, and notes 79..121 trigger single phonemes.
#include "engine/core/ZxMidiPart.h"
#include "engine/core/ZxMidiPartNotes.h"
#include "engine/core/ZxModule.h"
#include "engine/core/ZxStageBank.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Orb::Zx {

class VocalSynth : public ZxModule<VocalSynth, ZxMidiPart> {
public:
    enum Parameter {
        kStereo,
        kBody,
        kFormant,
        kFricatives,
        kStopLength,
        kTest1,
        kTest2,
        kTest3,
        kText, // hidden: the phoneme text (setData and getData code 8)
        kParameterCount
    };
    static constexpr int kPublicParameters = 8;
    static const kxParameterInfo kParameters[kParameterCount];

    static constexpr int kPhonemes = 43;
    static constexpr int kStop = 0, kStart = 42;
    static constexpr int kTextEntries = 64; // the last one always ends the text
    static constexpr int kRingEntries = 64;
    static constexpr uint32_t kDataText = kText;
    static constexpr int kOrder = 20;

    // One parsed text entry: the delay before it (ms), its transition and its phoneme (-1 ends).
    struct TextEntry {
        int32_t delay = 0, transition = 0, phoneme = -1;
    };
    struct Text {
        TextEntry entries[kTextEntries];
    };
    // One scheduled phoneme: samples to wait after the previous one, transition, phoneme.
    struct Event {
        int32_t samples = 0, transition = 0, phoneme = 0;
    };

    VocalSynth(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    ~VocalSynth() override;

    // [main thread] Sizes the buffers and lattices, resets the queue and schedules "STOP".
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread] Runs the children and the filter in segments up to the next due phoneme.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [audio thread] Phoneme notes, the phrase start and end, everything else to the children.
    bool handleMidi(const uint8_t* message) override;
    // 8: the phoneme text (main thread; the notes take the new entries whole); 'Zxpc': the slots.
    bool setData(uint32_t code, const void* data, int size) override;
    // 8: the stored text with its terminating zero, or no data.
    const void* getData(uint32_t code, int* size) override;
    // [main thread] Frees a text table the audio thread has put aside.
    void idle() override;
    // [audio thread]
    void applyParameter(int index, float value);

    // Parses a phoneme text of at most length bytes (it may end earlier at a zero). [any thread]
    static void parseText(const char* text, int length, Text* out);
    // The index of a phoneme name, 0 ("STOP") when there is none. [any thread]
    static int phonemeIndex(const char* name, int length);
    static const char* phonemeName(int index);

    // ---- state for tests [audio thread] ----
    int queued() const { return (ringWrite_ - ringRead_ + kRingEntries) % kRingEntries; }
    const Event& queuedEvent(int i) const { return ring_[(ringRead_ + i) % kRingEntries]; }
    int lastPhoneme() const { return lastPhoneme_; }
    float filterGain() const { return gain_; }
    float gainTarget() const { return gainTarget_; }
    float smoothing() const { return smoothing_; }
    float voicing() const { return voicing_; }

private:
    void schedule(int ms, int transition, int phoneme);
    void push(int ms, int transition, int phoneme);
    void apply(const Event& e);
    void render(float** outputs, int offset, int n, unsigned* status);
    void renderChunk(float** outputs, int offset, int n, unsigned* status);
    void sendPhonemeNote(int phoneme);
    void adoptText();

    int childCount() const;
    HeldNotes held_;
    float sampleRate_ = 44100.0f;
    int capacity_ = 0, channels_ = 2;
    std::vector<float> aL_, aR_, bL_, bR_;
    float hpCoef_ = 0.0f, hpLeft_ = 0.0f, hpRight_ = 0.0f;
    float formantFactor_ = 1.0f, rateFactor_ = 1.0f;
    float gain_ = 0.0f, coefficients_[kOrder] = {};
    float gainTarget_ = 0.0f, coefficientTargets_[kOrder] = {};
    float smoothing_ = 0.05f;
    int countdown_ = 1, interval_ = 44;
    float voicing_ = 1.0f;
    bool unvoiced_ = false, stereo_ = false, stereoLatched_ = false;
    float dryGain_ = 1.0f, filterInputGain_ = 1.0f;
    int rows_ = 3;
    ZxLatticeFilter left_, right_;
    Event ring_[kRingEntries];
    int ringWrite_ = 0, ringRead_ = 0;
    int lastPhoneme_ = 0, lastVowel_ = 0, phonemeNote_ = -1;
    long startupFrames_ = 0, tailFrames_ = 0;
    float stopLength_ = 0.0f, fricatives_ = 0.5f, test3_ = 0.25f;
    // The text: the main thread parses into a new table and hands it over whole.
    std::string text_;
    Text* current_ = nullptr;             // [audio thread]
    std::atomic<Text*> pending_{nullptr}; // written by setData, taken by the audio thread
    std::atomic<Text*> retired_{nullptr}; // put aside by the audio thread, freed by the main thread
};

} // namespace Orb::Zx
