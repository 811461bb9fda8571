#pragma once
// A tonewheel generator (type "TonewheelOrgan"): 96 looping wheel recordings from one data file
// (TonewheelData.h) mixed with integer weights into a ring and read out through a resampler whose
// rate follows the patch's bend state, so the whole generator detunes or runs down like a motor.
// The held keys and the nine drawbars set the weights: drawbar i sounds the wheel at its interval
// from each key (folded back into the wheels' range) at its setting's level, about 3 dB a step.
// Output is mono, added equally to outputs 0 and 1.
#include <atomic>
#include <cstdint>

#include "engine/core/ZxContentList.h"
#include "engine/core/ZxMidiPartNotes.h"
#include "engine/core/ZxModule.h"
#include "engine/core/ZxPart.h"
#include "engine/instruments/keyboards/TonewheelData.h"
#include "framework/kxDSP.h"

namespace Orb::Zx {

class ZxContent;
class ZxContentItem;

class TonewheelOrgan : public ZxModule<TonewheelOrgan, kxDSP> {
public:
    enum Parameter {
        kDrawbar1, kDrawbar2, kDrawbar3, kDrawbar4, kDrawbar5, kDrawbar6, kDrawbar7, kDrawbar8, kDrawbar9,
        kLeakage, kKeyClick, kContent,
        kParameterCount
    };
    static constexpr int kPublicParameters = 11;
    static constexpr int kDrawbars = 9;
    static const kxParameterInfo kParameters[kParameterCount];
    // The level of each drawbar setting 0..8.
    static constexpr int32_t kDrawbarScale[9] = {0, 100, 140, 200, 280, 400, 560, 790, 1120};
    // Each drawbar's interval from the key in semitones (16' .. 1').
    static constexpr int kDrawbarSemitones[kDrawbars] = {-12, 7, 0, 12, 19, 24, 28, 31, 36};
    // One wheel's weight at most: eight of them, plus the leakage, times full scale stay in int32.
    static constexpr int32_t kMaxWheelWeight = 8000;
    // A key's contacts close and open over this many wheel samples (about 2 ms): the weights
    // glide to their new values, so a key adds no step of its own (a click is what "KeyClick"
    // adds).
    static constexpr int32_t kContactFrames = 96;
    // The fastest rate the reader follows: two wheel samples per output sample.
    static constexpr float kMaxRate = 2.0f;

    // [main thread] Without data: silent until setData(kContent) loads a file.
    TonewheelOrgan(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Releases the data.
    ~TonewheelOrgan() override;

    // [main thread] Sizes the ring for the block, clears the resampler, positions, keys and
    // weights, renews the data's rate for the stream's rate and applies every value.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread] Drawbar gains, leakage and click.
    void applyParameter(int index, float value);
    // [audio thread] Adds the generator to outputs 0 and 1 from offset.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [audio thread] Note-ons 0x10, 0x60, 0x90 (velocity 0 releases), note-off 0x80, the bend
    // state 0x30, controllers (120 and 123 let every key go).
    bool handleMidi(const uint8_t* message) override;
    // [main thread] kContent: loads the data file at the path (read within size). False, with the
    // playing data kept, when it cannot be loaded or its layout is unsound.
    bool setData(uint32_t code, const void* data, int size) override;
    // [main thread] kContent: the loaded file's name.
    const void* getData(uint32_t code, int* size) override;
    // [main thread] Frees what the audio thread let go of.
    void idle() override;

    // What tests read.
    int32_t wheelWeight(int pitchClass, int octave) const { return weights_[pitchClass][octave]; }
    int32_t leakage() const { return leakage_; }
    int32_t drawbarGain(int drawbar) const { return drawbarGain_[drawbar]; }
    float rate() const { return pitchFactor_ * rateFactor_; }
    int ringLength() const { return ringLength_; }
    const HeldNotes& heldNotes() const { return held_; }

private:
    void takeData();
    void updateWeights();
    int renderWheels(int from, int count);
    void clearWeights();
    void setContactSteps();

    ZxContent* store_ = nullptr;
    HeldNotes held_;
    int32_t drawbarGain_[kDrawbars] = {};
    int32_t weights_[TonewheelLayout::kClasses][TonewheelLayout::kOctaves] = {}; // the keys' targets
    // The weights the render mixes with, gliding to weights_ by contactSteps_ per wheel sample.
    int32_t contacts_[TonewheelLayout::kClasses][TonewheelLayout::kOctaves] = {};
    int32_t contactSteps_[TonewheelLayout::kClasses][TonewheelLayout::kOctaves] = {};
    int32_t positions_[TonewheelLayout::kClasses] = {};
    int32_t leakage_ = 0;
    float keyClick_ = 0.0f;
    int32_t heldChange_ = -1;
    bool weightsStale_ = true;
    float clickEnv_ = 0.0f, clickDecay_ = 0.0f;

    DelayBuffer ring_;
    int ringLength_ = 0;
    int writeIndex_ = 0, readIndex_ = 0;
    float phase_ = 0.0f, held0_ = 0.0f;
    float sampleRate_ = 44100.0f;
    float rateFactor_ = 1.0f, pitchFactor_ = 1.0f;

    // The loaded file: the main thread publishes it, the audio thread takes it at a block's
    // start and lets the replaced one go through the release list.
    std::atomic<ZxContentItem*> loaded_{nullptr};
    ZxContentItem* playing_ = nullptr;
    const int16_t* wheelData_ = nullptr;
    TonewheelLayout layout_;
    ZxContentList released_;
};

} // namespace Orb::Zx
