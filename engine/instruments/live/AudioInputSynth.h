#pragma once
// The engine's audio-input instrument (type "AudioInputSynth"): notes play the host's audio input
// (or white noise). Each note opens a voice that passes the input through its envelope after a
// 20 Hz high-pass ("Gate"), multiplies it by a sine at the note's pitch ("Ring"), or rings it
// through a narrow band-pass tuned to the note ("Reso"). "Thru" adds the input straight to the
// output whether or not notes play. Up to eight voices from the patch's pool.
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/core/ZxEnvelope.h"
#include "engine/core/ZxModule.h"
#include "engine/instruments/AnaloguePoly.h"

namespace Orb::Zx {

class ZxStreamManager;

class AudioInputSynth : public ZxModule<AudioInputSynth, AnaloguePolyBase> {
public:
    enum Parameter {
        kPitch, kFine, kPolyphony, kInput, kMode, kThru, kAttack, kHold, kDecay, kSustain, kRelease, kLevel, kVelSens,
        kParameterCount
    };
    static const kxParameterInfo kParameters[kParameterCount];
    enum Input { kStereo, kLeft, kRight, kNoise };
    enum Mode { kGate, kRing, kReso };

    static constexpr uint32_t kMeterCode = 14;
    static constexpr uint32_t kVoiceLevelCode = 15;
    static constexpr uint32_t kDisplayInfoCode = 0x43414469;  // 'CADi'
    static constexpr uint32_t kDisplayStateCode = 0x43414473; // 'CADs'

    // [main thread] Defaults everywhere; the stream manager from the owning patch.
    AudioInputSynth(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    ~AudioInputSynth() override;

    // [main thread] Ends the voices, sizes the noise buffer, applies every parameter.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread] Derives the voices' values (in prepare: main thread).
    void applyParameter(int index, float value);
    // [main thread] 'Zxzz' (the patch goes away): the Thru is silent from now on.
    bool setData(uint32_t code, const void* data, int size) override;
    // [main thread] The meters and the display block.
    const void* getData(uint32_t code, int* size) override;
    // [audio thread] Thru and voices added into outputs 0 and 1 from offset; the input comes from
    // the stream manager's host input (the inputs argument is not read).
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [audio thread] Notes, the patch's pitch state, controllers 120, 121 and 123.
    bool handleMidi(const uint8_t* message) override;
    // [audio thread] The own or the patch's limit ends a voice: the fast fade.
    void releaseVoice(ZxVoice* voice, int32_t* info) override;

    float pitchRatio() const { return pitchRatio_; }

    // What one voice reads (audio thread).
    struct Settings {
        float pitchRatio = 1.0f;
        float levelGain = 1.0f;
        float invSampleRate = 1.0f / 44100.0f;
        float decayValue = 0.5f;
        int32_t mode = kGate;
        int32_t version = 0;
        const EnvelopeParams* envelope = nullptr;
    };

private:
    void noteOn(const uint8_t* m, int type);
    void releaseAll();
    void applyPitch();
    void renderPiece(float** outputs, int offset, int frames, unsigned* status);

    ZxStreamManager* streamManager_ = nullptr;
    EnvelopeParams envelope_;
    Settings settings_;
    std::unique_ptr<float[]> scratch_;
    int scratchFrames_ = 0;
    float sampleRate_ = 44100.0f;
    float pitchSemitones_ = 0.0f, bendSemitones_ = 0.0f, bendOffset_ = 0.0f, pitchRatio_ = 1.0f;
    float thruTarget_ = 0.0f, thruGain_ = 0.0f;
    int32_t input_ = kStereo;
    std::atomic<bool> thruMuted_{false};
    // Meter values the editor reads while the audio thread writes them.
    std::atomic<float> meterLevel_{0.0f}, voiceLevel_{0.0f}, meterHold_{0.0f};
    std::atomic<int32_t> display_{0};
    float meterAnswer_ = 0.0f, voiceAnswer_ = 0.0f;
    int32_t displayAnswer_ = 0;
    int32_t displayInfo_[5] = {0, 0, 1, 1, 1};
};

} // namespace Orb::Zx
