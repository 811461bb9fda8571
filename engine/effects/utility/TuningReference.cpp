/*
 * Adds a steady test tone to whatever the outputs already hold. Parameter changes set a phase step
 * and a target amplitude; process advances the phase, shapes it into a near-sine and lets the
 * amplitude follow its target. Switching off therefore fades the tone, and the generator rests
 * only once target and amplitude are both practically zero.
 */
#include "engine/effects/utility/TuningReference.h"

#include <cmath>

#include "engine/effects/EffectCommon.h"
#include "framework/FourCC.h"

namespace Orb::Zx {

namespace {
constexpr uint32_t kCodeRemoved = orb::fourCC("Zxzz");
constexpr float kSemitone = 0.057762265f;  // ln 2 / 12
constexpr float kLevelScale = 1.3f;        // 0.385 x 1.3: a peak of about 0.5 x Level^2
constexpr float kSilent = 1e-8f;
constexpr float kSineFrom = 0.02f;         // phase step where the cubic shape starts to turn sine
constexpr float kCubicPeak = 0.385f;       // the peak of phase - phase^3

const kxParameterTypeInt kReferenceType("%d", "Hz", 400, 80);
const kxParameterTypeNote kNoteType(0, 127);
const kxParameterTypedB kLevelType("%+.1f", "dB", -100.0f, 0.0f);
const kxParameterTypeOnOff kOnOffType;
} // namespace

const kxParameterInfo TuningReference::kParameters[kParameterCount] = {
    {kReference, "Reference", 0, 0.5f, "Reference", &kReferenceType, nullptr, 0},
    {kNote, "Note", 0, 0.5433f, "Note", &kNoteType, nullptr, 0},
    {kLevel, "Level", 0, 0.5f, "Level", &kLevelType, nullptr, 0},
    {kOn, "On", 0, 0.0f, "Tone", &kOnOffType, nullptr, 0},
};

bool TuningReference::prepare(kxStreamInfo* info) {
    ZxEffect::prepare(info);
    applyAllParameters();
    amplitude_ = 0.0f;
    phase_ = 0.0f;
    return true;
}

void TuningReference::applyParameter(int index, float) {
    switch (index) {
    case kReference:
    case kNote: {
        const int reference = kReferenceType.toIndex(appliedValue(kReference));
        const int note = kNoteType.toIndex(appliedValue(kNote));
        // Equal temperament around note 69: with a reference of 440, note 81 gives 440 x exp(12 x
        // ln 2 / 12) = 880 Hz. The phase spans -1 to 1, hence the factor 2 in the step, about 0.04
        // at 44100 Hz.
        const float hz = float(reference) * std::exp(float(note - 69) * kSemitone);
        phaseStep_ = 2.0f * hz / sampleRate;
        break;
    }
    case kLevel:
    case kOn: {
        const float level = appliedValue(kLevel);
        // Either control recomputes the product of both, so a level change while the tone is off
        // keeps the target at 0.
        targetAmplitude_ = appliedValue(kOn) >= 0.5f ? kLevelScale * level * level : 0.0f;
        break;
    }
    default: break;
    }
}

bool TuningReference::setData(uint32_t code, const void* data, int size) {
    if (code != kCodeRemoved)
        return ZxEffect::setData(code, data, size);
    setParameter(kOn, 0.0f); // stored, observers told, handed to the audio thread: the tone fades
    return true;
}

void TuningReference::process(const float**, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    // Neither term is negative, so a tiny sum means that the tone is off and has also finished
    // fading.
    if (targetAmplitude_ + amplitude_ < kSilent) {
        amplitude_ = 0.0f;
        if (!(*status & orbPlugin::kStatusInputSilent))
            *status &= ~orbPlugin::kStatusOutputSilent;
        else
            *status |= orbPlugin::kStatusOutputSilent; // nothing added to a silent block (in place)
        return;
    }
    float* l = outputs[0] + offset;
    float* r = outputs[1] + offset;
    const float step = phaseStep_;
    // Low notes use the cubic alone; its overtones would fold back at high pitches, so the shape
    // turns into a sine between steps 0.02 and 0.12, or 441 and 2646 Hz at 44100 Hz. A step of
    // 0.07 gives blend 0.5 and bend 0.75. Below 0.02 blend is negative, but the test in the loop
    // leaves it unused.
    const float blend = std::min(1.0f, (step - kSineFrom) * 10.0f);
    const float bend = blend * (2.0f - blend);
    for (int i = 0; i < frames; ++i) {
        phase_ += step;
        if (phase_ > 1.0f)
            phase_ -= 2.0f;
        const float c = phase_ - phase_ * phase_ * phase_;
        float sample = c;
        if (step >= kSineFrom)
            sample = c + (kCubicPeak * std::sin(float(M_PI) * phase_) - c) * bend;
        sample *= amplitude_;
        // Updated per sample, so that level changes and switching do not click.
        amplitude_ += (targetAmplitude_ - amplitude_) * smoothingCoef;
        l[i] += sample;
        r[i] += sample;
    }
    *status &= ~orbPlugin::kStatusOutputSilent;
}

} // namespace Orb::Zx
