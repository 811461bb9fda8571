#pragma once
// Vocal doubler (type "VocalDoubler"): up to 32 slightly detuned, slightly late copies of the
// input spread across the stereo field. Each copy is a read point in one shared second of mono
// history that moves at a slowly wandering pitch and jumps whole detected periods towards a
// wandering delay target, cross-fading as the pitch shifter does. Removed copies fade out over
// 58 ms before the count drops; added ones fade in.
#include "engine/core/ZxModule.h"
#include "engine/core/ZxPart.h"
#include "engine/effects/ReadPoint.h"
#include "platform/Random.h"

#include <array>

namespace Orb::Zx {

class VocalDoubler : public ZxModule<VocalDoubler, ZxEffect> {
public:
    enum Parameter { kPitch, kPitchSpeed, kDelay, kSpread, kVoiceNum, kLeadVol, kDoubVol, kParameterCount };
    static const kxParameterInfo kParameters[kParameterCount];
    static constexpr int kMaxVoices = 32;
    static const int kVoiceCounts[9];
    static const float kVoiceNormalisation[9];

    VocalDoubler(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] The history (reallocated when the rate changed), voices reset.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [audio thread]
    void applyParameter(int index, float value);
    // [audio thread] Stereo.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;

    int voiceCount() const { return voiceCount_; }
    int pendingCount() const { return pendingCount_; }

private:
    struct Voice {
        bool upward = true, restart = false;
        float pitchTarget = 0.0f, pitchCurrent = 0.0f, delayTarget = 0.0f;
        float gainLeft = 0.0f, gainRight = 0.0f, smoothLeft = 1.0f, smoothRight = 1.0f;
        float fadeStep = 0.0f, fadeGain = 1.0f;
        float readDelay = 0.0f, nextDelay = 0.0f, crossStep = 0.0f, crossPosition = 1.0f;
        int delayCounter = 0, pitchCounter = 0;
    };
    void layout(int count);
    void resetVoice(Voice& v) const;
    void updateVoice(Voice& v, int count);
    float voiceSample(Voice& v);
    // The copies and the lead over n frames of input (the block's work after its bookkeeping).
    void render(const float* inL, const float* inR, float* outL, float* outR, int n);

    BackwardHistory history_;
    PeriodTracker tracker_;
    platform::RandomStream random_;
    std::array<Voice, kMaxVoices> voices_{};

    float pitchUp_ = 0.0f, pitchDown_ = 0.0f, speedInverse_ = 0.25f, pitchSlew_ = 0.775f, delayMax_ = 0.0f;
    float spread_ = 0.0f, spreadGain_ = 1.0f;
    float leadVol_ = 1.0f, doubVol_ = 1.0f, leadVolNow_ = 1.0f, doubVolNow_ = 1.0f;
    float leadLeft_ = 1.0f, leadRight_ = 1.0f, leadLeftNow_ = 1.0f, leadRightNow_ = 1.0f;
    int voiceCount_ = 1, voiceNumIndex_ = 0, pendingCount_ = -1;
    bool fadeOutStarted_ = false;
    int length_ = 0;
    float crossfade_ = 1.0f, fadeStepDefault_ = 1.0f, pitchRampLength_ = 1.0f, preparedRate_ = -1.0f;
    int delayInterval_ = 1, pitchInterval_ = 1;
};

} // namespace Orb::Zx
