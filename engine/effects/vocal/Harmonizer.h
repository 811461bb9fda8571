#pragma once
// Note-driven harmonizer (type "Harmonizer", a voice-using effect): every note played on its MIDI
// input takes a voice from the instance's pool that resynthesises the audio input at the interval
// between the note and middle C, by pitch-synchronous overlap of two grains read from a one-second
// history. The input's period is tracked continuously on a copy decimated to about 7.2 kHz with
// the normalised-autocorrelation period detector of the content layer, then located to a fraction
// of a frame on the full-rate history.
#include "engine/content/PitchAnalysis.h"
#include "engine/core/ZxFilterBlocks.h"
#include "engine/core/ZxModule.h"
#include "engine/core/ZxVoiceManager.h"

#include <vector>

namespace Orb::Zx {

// The kxDSP and voice-owner bases: the constructor attaches to the patch that holds the module.
class HarmonizerBase : public kxDSP, public ZxVoiceUser {
public:
    HarmonizerBase(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
};

class Harmonizer : public ZxModule<Harmonizer, HarmonizerBase> {
public:
    enum Parameter { kThru, kMode, kPoly, kFormant, kKeyFormant, kTest, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];

    // One voice's state, kept in the pool's voice block.
    struct Voice {
        int32_t note;
        float ratio;     // half the pitch ratio
        float crossfade; // 0..1 between grain A and grain B
        int32_t indexA;  // grain positions in the history (even: a frame is two floats)
        float fracA;
        int32_t indexB;
        float fracB;
        int32_t startIndex; // where the next grain starts
        float startFrac;
        float velocityGain, gainCurrent, gainCoefficient;
        float emphasisLeft, emphasisRight;
    };

    Harmonizer(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Drops every voice and sizes the history, the decimated ring and the detector.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread] Stereo in and out (in place in a patch).
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [audio thread] Note events start voices; note-offs, all-notes-off and all-sound-off release
    // them; tuning events bend every voice.
    bool handleMidi(const uint8_t* message) override;
    // [audio thread] The voice fades out; process frees it.
    void releaseVoice(ZxVoice* voice, int32_t* info) override;
    // [audio thread]
    void applyParameter(int index, float value);

    float period() const { return period_; }
    int decimation() const { return decimation_; }

private:
    // Renders one voice into the outputs; false once it has faded out.
    bool render(ZxVoice* voice, float* outL, float* outR, int n);
    void readGrain(int32_t& index, float& frac, float step, float& left, float& right) const;
    void releaseNote(int note);
    // The period found on the decimated copy, located to a fraction of a full-rate frame.
    float refinedPeriod(float period);

    float sampleRate_ = 44100.0f;
    float thruTarget_ = 0.0f, thruCurrent_ = 0.0f, smoothing_ = 0.0f;
    float formantShift_ = 0.0f, keyFormant_ = 1.0f, bend_ = 1.0f, testStep_ = 0.0f, testPhase_ = 0.0f;
    std::vector<float> history_; // interleaved stereo, written backwards, two guard floats
    std::vector<float> recent_;  // the newest frames' mono mix, newest first, for refinedPeriod
    int32_t historyLength_ = 2, historyIndex_ = 0;
    int decimation_ = 1, decimationCount_ = 1;
    ZxQuadFilter analysisFilter_;
    std::vector<float> ring_; // decimated input, each sample at i and i + ringLength_
    int32_t ringIndex_ = 0, ringLength_ = 86;
    PeriodDetector detector_;
    int32_t analysisCountdown_ = 1;
    float period_ = 24.5f;
};

} // namespace Orb::Zx
