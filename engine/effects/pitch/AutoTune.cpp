/*
 * Feeds the input sample by sample into a shared history, lets one voice resynthesise it and
 * brightens the result with a shelf filter. The voice calls back into targetFrequency() once per
 * grain with the pitch it measured; the core picks the scale note to aim for, glides its shift
 * towards it and returns the pitch to play. The shift, the last wanted correction and the voiced
 * time carry over from grain to grain and are wound down by unvoiced ones. prepare() has to come
 * first, since it sizes the history and connects the voice to it.
 */
#include "engine/effects/pitch/AutoTune.h"

#include "framework/FourCC.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Orb::Zx {

namespace {
constexpr float kHistorySeconds = 0.1f;
// The output shelf: +3.5 dB (a gain of 1.5, A = sqrt 1.5) above 8 kHz, Q 0.7.
constexpr float kShelfA = 1.2247449f, kShelfHz = 8000.0f, kShelfAlphaScale = 1.5809742f;
// In semitones: the advantage given to a correction in the same direction as the last one.
constexpr float kHysteresis = 0.2f;

const kxParameterTypeExp kRetuneType("%.0f", "ms", 1.0f, 1000.0f);
const kxParameterTypeString kDetectionType("Unworried|Default|Seletive|Picky|Blind");
const kxParameterTypeFloat kReferenceType("%.1f", "Hz", 420.0f, 460.0f);
} // namespace

const kxParameterInfo AutoTune::kParameters[kParameterCount] = {
    {.index = kRetuneTime, .id = "RetuneTime", .defaultValue = 0.5f, .name = "Retune Time", .type = &kRetuneType},
    {.index = kDetection, .id = "Detection", .defaultValue = 0.33f, .name = "Detection", .type = &kDetectionType},
    {.index = kRange, .id = "Range", .defaultValue = 0.5f, .name = "Voice Range", .type = &kPitchRangeType},
    {.index = kKey, .id = "Key", .defaultValue = 0.0f, .name = "Key", .type = &kPitchKeyType},
    {.index = kScale, .id = "Scale", .defaultValue = 0.08f, .name = "Scale", .type = &kPitchScaleType},
    {.index = kReference, .id = "Reference", .defaultValue = 0.5f, .name = "Reference", .type = &kReferenceType},
};

void AutoTuneCore::prepare(const ZxEffectSetup& setup) {
    const float sr = setup.sampleRate;
    input_.allocate(sr, kHistorySeconds);
    voice_.init(sr, true, 0.0f);
    voice_.owner = this;
    voice_.input = &input_;
    voice_.voiceId = 0;
    voice_.refine = true;
    voice_.formantMode = false;
    // Has to follow init(), which sets the sample rate the range is computed from and overwrites
    // the base delay.
    voice_.setRange(rangeIndex_);
    rangeChanged_ = false;

    // The corner is held below half the sample rate: at 16 kHz it moves to 7200 Hz.
    const float w = 2.0f * std::numbers::pi_v<float> * std::min(kShelfHz, 0.45f * sr) / sr;
    // A standard second-order high shelf. The alpha scale is sqrt(A) / Q = 1.1067 / 0.7 = 1.581,
    // and dividing by a0 leaves low frequencies at unity gain.
    const float cw = std::cos(w), beta = kShelfAlphaScale * std::sin(w), A = kShelfA;
    const float a0 = (A + 1.0f) - (A - 1.0f) * cw + beta;
    b0_ = A * ((A + 1.0f) + (A - 1.0f) * cw + beta) / a0;
    b1_ = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * cw) / a0;
    b2_ = A * ((A + 1.0f) + (A - 1.0f) * cw - beta) / a0;
    a1_ = 2.0f * ((A - 1.0f) - (A + 1.0f) * cw) / a0;
    a2_ = ((A + 1.0f) - (A - 1.0f) * cw - beta) / a0;
    s1_ = s2_ = 0.0f;
    correction_ = 0.0f;
    lastWanted_ = kNoWanted;
    voicedMs_ = shift_ = 0.0f;
    glide_.maxStep = 2.0f;
    tune_.store(0.5f, std::memory_order_relaxed);
}

void AutoTuneCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    // setRange() only notes the index; the change takes effect here, once per block, before any
    // sample is processed.
    if (rangeChanged_) {
        rangeChanged_ = false;
        voice_.setRange(rangeIndex_);
    }
    for (int i = 0; i < n; ++i) {
        // Both inputs are read before either output is written, which is what lets the buffers
        // alias.
        input_.push(inL[i], inR[i]);
        const float y = voice_.tick();
        const float w = y - a1_ * s1_ - a2_ * s2_;
        float out = b0_ * w + b1_ * s1_ + b2_ * s2_;
        s2_ = s1_;
        // Tiny filter states are set to 0, so that the decay into silence does not run on denormal
        // numbers.
        s1_ = std::fabs(w) < 1e-20f ? 0.0f : w;
        outL[i] = outR[i] = out;
    }
}

float AutoTuneCore::targetFrequency(int, bool voiced, float frequency, float elapsedMs) {
    // Must stay ahead of the logarithm, because the voice passes -1 as the frequency here. Halving
    // the shift per grain (0.8, 0.4, 0.2) lets a short gap resume near the old correction.
    if (!voiced) {
        correction_ = 0.0f;
        lastWanted_ = kNoWanted;
        voicedMs_ = 0.0f;
        shift_ *= 0.5f;
        tune_.store(0.5f, std::memory_order_relaxed);
        return frequency;
    }
    // Semitones above the note ten octaves below the reference, so c is positive for sung pitches
    // and multiples of 12 are the reference note. With a 440 Hz reference, 450 Hz gives about
    // 120.39.
    const float c = std::log(frequency / reference_) * kSemitonesPerLn + 120.0f;
    // Written as a negated test so that NaN also leaves here, before the conversion to int.
    if (!(c > 0.0f && c < 1000.0f))
        return frequency;
    const int whole = int(c);
    const float fr = c - float(whole);
    const int nearest = fr > 0.5f ? whole + 1 : whole;
    const float dev = fr > 0.5f ? fr - 1.0f : fr;
    const int degree = (nearest % 12 + 12 - key_) % 12;
    const float f = float(scaleDegreeShift(scale_, degree));
    // The second candidate is the scale note reached from the next semitone on the side the pitch
    // leans to. In A major, 0.7 semitones above A rounds to A# with dev -0.3: f is +1 (B), g is -1
    // (A), and the distances 1.3 and -0.7 choose A.
    const float g = dev >= 0.0f ? float(scaleDegreeShift(scale_, degree + 1) + 1)
                                : float(scaleDegreeShift(scale_, degree + 11) - 1);
    float m = f - dev, l = g - dev;
    if (lastWanted_ != kNoWanted) {
        // Example in A major: the pitch was pulled up to B and sinks to 0.95 semitones above A. B
        // is 1.05 away and A 0.95, but the bonus counts B as 0.85, so the note does not flip.
        if (lastWanted_ < 0.0f) {
            if (m < 0.0f)
                m = std::min(m + kHysteresis, 0.0f);
            if (l < 0.0f)
                l = std::min(l + kHysteresis, 0.0f);
        } else if (lastWanted_ > 0.0f) {
            if (m > 0.0f)
                m = std::max(m - kHysteresis, 0.0f);
            if (l > 0.0f)
                l = std::max(l - kHysteresis, 0.0f);
        }
    }
    // The bonus only decides which note wins; the correction uses the full distance.
    const float want = (std::fabs(m) > std::fabs(l) ? g : f) - dev;
    lastWanted_ = want;
    glide_.step(shift_, want, voicedMs_, elapsedMs);
    correction_ = shift_;
    // The readout is centred: a shift of -0.3 shows as 0.2, and half a semitone either way reaches
    // the end.
    tune_.store(std::clamp(correction_ + 0.5f, 0.0f, 1.0f), std::memory_order_relaxed);
    return frequency * std::pow(kSemitoneRatio, shift_);
}

void AutoTune::applyParameter(int index, float value) {
    const kxParameterType* type = kParameters[index].type;
    switch (index) {
    case kRetuneTime: core_.setRetuneTime(type->toPlain(value)); break;
    case kDetection: core_.setDetection(type->toIndex(value)); break;
    case kRange: core_.setRange(type->toIndex(value)); break;
    case kKey: core_.setKey(type->toIndex(value)); break;
    case kScale: core_.setScale(type->toIndex(value)); break;
    case kReference: core_.setReference(type->toPlain(value)); break;
    default: break;
    }
}

const void* AutoTune::getData(uint32_t code, int* size) {
    if (code == orb::fourCC("tune")) {
        // Copied into a member because the answer is a pointer, which must stay valid after the
        // call returns.
        tune_ = core_.tune();
        return dataAnswer(size, &tune_, int(sizeof tune_));
    }
    return dataAnswer(size, nullptr, 0);
}

} // namespace Orb::Zx
