/*
 * Plays notes as a carrier whose frequency is pushed by two modulators. handleMidi() starts voices
 * and sets their fixed values, while process() renders them and reports when each has faded out.
 * applyParameter() turns settings into ratios and depths and raises a version number; a voice
 * whose stored version differs recomputes its increments and depths at the start of its next
 * block. Released notes stay in the voice list until their amplitude has died away.
 */
#include "engine/instruments/keyboards/FMSynth.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "engine/core/ZxEvent.h"
#include "engine/effects/EffectCommon.h"
#include "framework/kxParameterType.h"

namespace Orb::Zx {

namespace {

// One note's state, kept in its pool voice. Phases run -1..1 (a period is 2 units).
struct FMSynthVoice {
    float carrierPhase, carrierIncrement;
    float mod1Phase, mod1Increment, mod1Index;
    float mod2Phase, mod2Increment, mod2Index;
    // The parameterVersion_ these increments and indexes were computed for.
    int32_t coefVersion;
    float mod1Scale, mod2Scale, mod2Env, mod2EnvCoef, amp, ampCoef;
    int32_t key;
};
static_assert(std::is_trivially_copyable_v<FMSynthVoice>);

FMSynthVoice& voiceOf(ZxVoice* v) {
    return *v->state<FMSynthVoice>();
}

constexpr float kFade = 0.99f;         // per sample after the note-off
constexpr float kMod2Decay = 0.999f;   // per sample from the note-on
constexpr float kMod2EnvFloor = 1e-20f; // below it the decaying depth is 0 (no subnormals)
// A voice ends below this amplitude; from 1, kFade gets there in about 1375 samples, or 31 ms at
// 44100 Hz.
constexpr float kAlive = 1e-6f;

// The modulators' shape and the carrier's, for a phase p in -1..1.
inline float modShape(float p) {
    // Zero at -1, 0 and 1, with a peak of about 0.385 near p = 0.58, so depths act on less than a
    // full unit.
    return p - p * p * p;
}
inline float carrierShape(float p) {
    const float p2 = p * p;
    return p * (1.0f + p2 * (-1.5f + 0.5f * p2));
}
// p brought back into -1..1 by whole periods (a large modulation can move it by many).
inline float wrapPhase(float p) {
    // Works for a jump of any size: 3.5 gives floor(2.25) = 2 periods, so 3.5 - 4 = -0.5. In-range
    // phases skip the floor.
    if (p > 1.0f || p < -1.0f)
        p -= 2.0f * std::floor((p + 1.0f) * 0.5f);
    return p;
}

const kxParameterTypeInt kRatioType("%d", nullptr, 0, 32);

} // namespace

const kxParameterInfo FMSynth::kParameters[kParameterCount] = {
    {kM1Ratio, "M1Ratio", 0, 0.05f, "Mod1 Ratio", &kRatioType, "Modulator 1 coarse tune", 0},
    {kM1Fine, "M1Fine", 0, 0.0f, "Mod1 Fine", &kEffectPercentType, "Modulator 1 fine tune", 0},
    {kM1Depth, "M1Depth", 0, 0.2f, "Mod1 Depth", &kEffectPercentType, "Modulator 1 level", 0},
    {kM1VelSens, "M1VelSens", 0, 0.5f, "Mod1 Vel Sens", &kEffectPercentType, "Modulator 1 velocity to level", 0},
    {kM2Ratio, "M2Ratio", 0, 0.5f, "Mod2 Ratio", &kRatioType, "Modulator 2 coarse tune", 0},
    {kM2Fine, "M2Fine", 0, 0.0f, "Mod2 Fine", &kEffectPercentType, "Modulator 2 fine tune", 0},
    {kM2Depth, "M2Depth", 0, 0.5f, "Mod2 Depth", &kEffectPercentType, "Modulator 2 level", 0},
    {kM2VelSens, "M2VelSens", 0, 0.5f, "Mod2 Vel Sens", &kEffectPercentType, "Modulator 2 velocity to level", 0},
};

FMSynth::FMSynth(kxDSP_Parent* parent, kxStreamInfo* streamInfo)
    : ZxModule<FMSynth, AnaloguePolyBase>(parent, streamInfo) {
    setVoiceStateBytes(sizeof(FMSynthVoice));
}

FMSynth::~FMSynth() {
    ZxVoiceUser::releaseAllVoices();
}

bool FMSynth::prepare(kxStreamInfo* streamInfo) {
    // Notes fix their carrier increment from the sample rate at note-on, so they cannot carry on
    // across a rate change.
    sampleRate_ = restartVoices(streamInfo);
    applyAllParameters();
    return true;
}

void FMSynth::applyParameter(int index, float value) {
    // Both halves are read again, so a change to either one rebuilds the whole ratio. A coarse
    // step of 2 with fine at 0.5 gives 2.25.
    auto ratio = [this](int coarse, int fine) {
        const float f = appliedValue(fine);
        return float(kRatioType.toIndex(appliedValue(coarse))) + f * f;
    };
    switch (index) {
    case kM1Ratio:
    case kM1Fine:
        ratio1_ = ratio(kM1Ratio, kM1Fine);
        break;
    case kM2Ratio:
    case kM2Fine:
        ratio2_ = ratio(kM2Ratio, kM2Fine);
        break;
    case kM1Depth:
        depth1_ = value * value;
        break;
    case kM2Depth:
        depth2_ = value * value;
        break;
    default:
        break;
    }
    // Velocity sensitivities raise the version too, but they enter a voice's scale only at
    // note-on, so sounding notes keep theirs.
    ++parameterVersion_;
}

void FMSynth::releaseNotes(int note) {
    // Sets only the fade and the state. The voice leaves once process() finds it quiet.
    for (ZxVoice* v = ownVoices(); v; v = v->nextOwn)
        if (note < 0 || voiceOf(v).key == note) {
            voiceOf(v).ampCoef = kFade;
            v->voiceState = ZxVoice::kReleased;
        }
}

bool FMSynth::handleMidi(const uint8_t* m) {
    if (!m)
        return false;
    takeParameters();
    const int note = m[1] & 0x7F;
    switch (m[0]) {
    case kEventNote:
    case kEventExtendedNote:
    case 0x90: {
        const int velocity = m[2] & 0x7F;
        if (velocity == 0) {
            releaseNotes(note);
            return true;
        }
        ZxVoice* voice = allocateVoice(0, nullptr);
        // The event counts as handled even when no voice is free.
        if (!voice)
            return true;
        const float v2 = float(velocity * velocity);
        // The modulators add straight to the carrier's step per sample, so their depth doubles
        // with each octave to keep the timbre similar across the keys.
        const float k = std::exp2((float(note) - 60.0f) / 12.0f);
        // Runs from -0.5 at velocity 1 to about 0.5 at 127. With full sensitivity the scale below
        // goes from 0 to 1; with none it is 0.5 at every velocity.
        const float s = (v2 - 1.0f) * 6.2e-05f - 0.5f;
        FMSynthVoice& f = voiceOf(voice);
        f.carrierPhase = f.mod1Phase = f.mod2Phase = 0.0f;
        // A version that cannot match forces the first block to compute the increments and
        // indexes, which are not set here.
        f.coefVersion = parameterVersion_ - 1;
        f.carrierIncrement = float(880.0 * std::exp2((note - 69) / 12.0) / sampleRate_);
        f.mod1Scale = (s * appliedValue(kM1VelSens) + 0.5f) * k;
        f.mod2Scale = (s * appliedValue(kM2VelSens) + 0.5f) * k;
        f.key = note;
        f.mod2EnvCoef = kMod2Decay;
        f.ampCoef = 1.0f;
        // Squared velocity, about 1 at 127 and 0.25 at 64. The second modulator's envelope starts
        // at the same value, so velocity shapes its depth even at zero sensitivity.
        f.amp = f.mod2Env = v2 * 6.200012e-05f;
        voice->voiceState = ZxVoice::kSounding;
        return true;
    }
    case 0x80:
        releaseNotes(note);
        return true;
    case 0xB0:
        if (m[1] != 120 && m[1] != 123)
            return false;
        releaseNotes(-1);
        return true;
    default:
        return false;
    }
}

void FMSynth::process(const float**, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    renderOwnVoices(outputs, frames, status, offset, [this](ZxVoice* v, float* left, float* right, int frames) {
        FMSynthVoice& f = voiceOf(v);
        if (f.coefVersion != parameterVersion_) {
            f.coefVersion = parameterVersion_;
            f.mod1Increment = f.carrierIncrement * ratio1_;
            // With a ratio of 0 the phase stops moving. Left at a non-zero value it would add a
            // constant to the carrier's step and detune the note.
            if (ratio1_ == 0.0f)
                f.mod1Phase = 0.0f;
            f.mod1Index = depth1_ * f.mod1Scale;
            f.mod2Increment = f.carrierIncrement * ratio2_;
            if (ratio2_ == 0.0f)
                f.mod2Phase = 0.0f;
            f.mod2Index = depth2_ * f.mod2Scale;
        }
        for (int i = 0; i < frames; ++i) {
            f.mod1Phase = wrapPhase(f.mod1Phase + f.mod1Increment);
            f.mod2Phase = wrapPhase(f.mod2Phase + f.mod2Increment);
            // The depth from before this sample's decay is the one used, so the first sample gets
            // the full starting value.
            const float e = f.mod2Env;
            f.mod2Env = e > kMod2EnvFloor ? e * f.mod2EnvCoef : 0.0f;
            // The modulators change the size of the carrier's step, not its output phase, so this
            // is true frequency modulation and the carrier phase accumulates it.
            f.carrierPhase = wrapPhase(f.carrierPhase + modShape(f.mod1Phase) * f.mod1Index + f.carrierIncrement +
                                       modShape(f.mod2Phase) * e * f.mod2Index);
            const float out = carrierShape(f.carrierPhase) * f.amp;
            f.amp *= f.ampCoef;
            left[i] += out;
            right[i] += out;
        }
        v->priority = f.amp + v->rank;
        return f.amp > kAlive;
    });
}

} // namespace Orb::Zx
