/*
 * Filters one channel through a nonlinear four-pole core with resonance, then adds saturation in a
 * section shared by both cores. The core mixes its input and its four pole outputs by taps, which
 * sets the response; the section clips or quantises a low-passed copy, high-passes it and adds it
 * to the direct signal. Requests are only stored until prepareBlock() takes them, and update()
 * must follow it, because the gains depend on the type taken. A fresh stage goes through init(),
 * setRateUp(), prepareBlock(), update() and settleSection() before it renders.
 */
#include "engine/effects/eq/SaturationFilterStages.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace Orb::Zx {

namespace {
// Weights of the core's input and of the outputs of poles 1 to 4. With p for one low-pass pole, a
// row is a polynomial in p: HP4 is (1 - p)^4, so 1, -4, 6, -4, 1, and BP2 is p - p^2, so 0, 1, -1.
constexpr float kTaps[kSaturationTopologies][5] = {
    {0, 0, 0, 0, 1},    {0, 0, 0, 1, 0},    {0, 0, 1, 0, 0},      {0, 1, 0, 0, 0},    {0, 1, -1, 0, 0},
    {0, 0, 2, -4, 2},   {0, 1, -2, 1, 0},   {0, 1, -3, 3, -1},    {1, -4, 6, -4, 1},  {1, -3, 3, -1, 0},
    {1, -2, 1, 0, 0},   {1, -1, 0, 0, 0},   {1, -2, 2, 0, 0},     {1, -3, 5, -4, 2},  {0, 1, -2, 2, 0},
    {0, 0, 1, -2, 2},   {1, -3, 4, -2, 0},  {0, 2, -6, 8, -4},    {0, 0, 1.5f, -1.5f, 0}, {0, 0, 0, 2, -2},
    {1, -3, 6, -4, 0},  {0, 1, -3, 6, -4},  {1, -4, 9, -10, 4},
};

// Per type: section low-pass and high-pass corners (Hz), offset and second targets, mask.
struct TypeDesign {
    float lowHz, highHz, offset, second;
    // Applied to the bits of the pre-gained sample: ~0u keeps it, and 0u turns it into 0.0, so
    // that the clipper sees the offset alone.
    uint32_t mask;
};
constexpr TypeDesign kTypes[kSaturationTypes] = {
    {700.0f, 300.0f, -0.2f, 0.0f, 0u},          {16000.0f, 80.0f, 0.0f, 0.0f, ~0u},
    {16000.0f, 40.0f, 0.0f, 0.0f, ~0u},         {16000.0f, 80.0f, 0.0f, 0.0f, ~0u},
    {8000.0f, 120.0f, -0.05f, 0.0f, ~0u},       {700.0f, 300.0f, -0.2f, 0.0f, ~0u},
};

// Each sample closes 0.0001 of the gap, so a glide from 0 to -0.2 takes about 76000 samples to
// come within kGlideDone.
constexpr float kGlideRate = 0.0001f, kGlideDone = 0.0001f;
constexpr float kFlush = 1e-18f;
constexpr float kDcfScale = 4.15f, kVcfScale = 5.4f;

// Pole coefficient of a bilinear first-order filter, from a corner given as a share of Nyquist:
// 0.5 gives 0, lower corners come near 1 and higher ones near -1. The clamp keeps the pole
// strictly inside the unit circle.
float pairK(float normalised) {
    const float theta = std::clamp(normalised, 0.0002f, 0.999f) * 1.5707964f;
    const float c = std::cos(theta), s = std::sin(theta);
    return (c - s) / (c + s);
}

// The resonance loop's gain per unit of resonance amount at a normalised cutoff c: less feedback
// is needed the nearer the cutoff is to Nyquist.
float dcfLoopGain(float c) {
    // Runs from 3.825 at c = 0 down to 0.51 at c = 1.
    const float h = 1.0f - c, l = h * h * h * h;
    return ((1.8f - 1.2f * c) * (1.0f - l) + 4.5f * h * l) * 0.85f;
}

// The rate the loop's passband loss is referred to: the same cutoff in Hz takes the share of the
// passband at every rate that it takes at this one.
constexpr float kReferenceRate = 44100.0f;

void flush(float& v) {
    if (std::fabs(v) < kFlush)
        v = 0.0f;
}
} // namespace

void FirstOrder::lowPass(float normalised) {
    k = pairK(normalised);
    gain = (1.0f - k) * 0.5f;
}

void FirstOrder::highPass(float normalised) {
    k = pairK(normalised);
    gain = (1.0f + k) * 0.5f;
}

void SaturationStage::setRate(float rate) {
    sampleRate = rate;
    invRate = 1.0f / rate;
}

void SaturationStage::updateSection(float m) {
    const float d = drive;
    float factor = 1.0f;
    directGain = 4.0f;
    preGain = rectifyGain = heldMix = holdIncrement = 0.0f;
    directMix = 1.0f;
    switch (saturationType) {
    case kSatResample:
        directMix = 0.0f;
        heldMix = 1.0f;
        // Share of a hold period passed per sample. At drive 0.5 the hold rate is 2000 Hz, so at
        // 44100 Hz a value lasts about 22 samples. Both formulas give 3600 Hz at drive 0.1, so the
        // hold rate does not jump there.
        holdIncrement = d > 0.1f ? std::max(4000.0f * (1.0f - d) * invRate, 0.000004f)
                                 : std::min((44000.0f - 400000.0f * d) * (1.0f - d) * invRate, 1.0f);
        break;
    case kSatBitCrush: {
        directGain = 0.0f;
        preGain = 1.0f;
        directMix = 10.0f;
        // At full drive k is 1050000, where neighbouring floats lie 0.125 apart, so the signal is
        // rounded to steps of 0.125; at drive 0.5 the steps are 0.03125. Both values are set
        // without a glide, since they must cancel exactly.
        const float k = 1050000.0f * d * d;
        offsetTarget = offset = k;
        secondTarget = second = -k;
        break;
    }
    case kSatRectify:
        directGain = 4.0f * (1.0f - d);
        rectifyGain = 8.0f * d;
        break;
    case kSatHardClip:
        directGain = 4.0f - 4.0f * d;
        preGain = 500.0f * d * d * d * d;
        factor = 1.0f + 0.4f * d;
        break;
    case kSatDistort:
    case kSatOverdrive:
        // Drive moves level from the direct path to the clipped one: Distort at 0.5 has a direct
        // gain of 2.25, a pre-gain of 25 and 1.5 times the input gain.
        directGain = saturationType == kSatDistort ? 4.0f - 3.5f * d : 4.0f - 2.5f * d;
        preGain = 100.0f * d * d;
        factor = 1.0f + d;
        break;
    default:
        break;
    }
    inputGain = inputGainBase * m * factor;
    // A tiny input keeps the recursive states out of subnormals on silence; the sign turns at each
    // update so that it does not settle into a constant offset.
    tiny = tiny > 0.0f ? -1e-15f : 1e-15f;
}

bool SaturationStage::applyRequests() {
    bool typeChanged = false;
    if (requestedSaturationType != saturationType) {
        saturationType = std::clamp(requestedSaturationType, 0, kSaturationTypes - 1);
        const TypeDesign& t = kTypes[saturationType];
        // Corners are given as shares of Nyquist, hence the factor 2: 700 Hz at 44100 Hz is about
        // 0.032.
        lowPass.lowPass(2.0f * t.lowHz * invRate);
        highPass.highPass(2.0f * t.highHz * invRate);
        mask = t.mask;
        // Bit Crush takes its offsets from the drive in updateSection instead.
        if (saturationType != kSatBitCrush) {
            offsetTarget = t.offset;
            secondTarget = t.second;
            glide = true;
        }
        typeChanged = true;
    }
    if (requestedTopology != topology) {
        topology = std::clamp(requestedTopology, 0, kSaturationTopologies - 1);
        std::copy(kTaps[topology], kTaps[topology] + 5, taps);
    }
    flush(lowPass.y);
    flush(highPass.y);
    return typeChanged;
}

void SaturationStage::glideStep() {
    if (!glide)
        return;
    offset += (offsetTarget - offset) * kGlideRate;
    second += (secondTarget - second) * kGlideRate;
    // Both values must be close before either snaps, because one flag serves both.
    if (std::fabs(offsetTarget - offset) < kGlideDone && std::fabs(secondTarget - second) < kGlideDone) {
        offset = offsetTarget;
        second = secondTarget;
        glide = false;
    }
}

void SaturationStage::settleSection() {
    offset = offsetTarget;
    second = secondTarget;
    glide = false;
    // The offset alone puts a constant through the clipper. Presetting the high-pass with it stops
    // the first sample from sounding as a step: an offset of -0.2 gives l = -0.4 and a preset of
    // about -0.071.
    const float l = saturated(0.0f, true);
    highPass.xPrev = (12.0f - l * l) * l * 0.015f;
    highPass.y = 0.0f;
}

// Step 1 of the section: the pre-gained signal (its bits masked) moved by the offset and clipped
// to +-1. With the offset and the second value at +-K the addition quantises to the spacing of
// floats near K.
float SaturationStage::saturated(float f, bool masked) const {
    float l = f * preGain + second;
    if (masked)
        l = std::bit_cast<float>(std::bit_cast<uint32_t>(l) & mask);
    l += offset;
    // Equals twice l clipped to +-1, so 0.25 gives 0.5 and 3 gives 2.
    return std::fabs(l + 1.0f) - std::fabs(l - 1.0f);
}

float SaturationStage::section(float f, float direct, float scale) {
    const float l = saturated(f, true);
    // The cubic has zero slope at l = +-2, just where the clipper stops, so the curve runs
    // smoothly into its limit of 0.24.
    const float f2 = std::fabs(f * rectifyGain) + (12.0f - l * l) * l * 0.015f;
    const float y = direct * directGain + highPass.highStep(f2);
    // Only one period is taken off per sample, so the increment must not exceed 1; at 1 a new
    // value is held on every sample. With an increment of 0 the held value stays as it was.
    holdPhase += holdIncrement;
    if (holdPhase >= 0.5f) {
        held = y;
        holdPhase -= 1.0f;
    }
    const float out = (held * heldMix + y * directMix) * scale;
    return std::fabs(out) < kFlush ? 0.0f : out; // the paths cancel to subnormals on silence
}

// ---- DCF ----

void ZxSaturationFilterB::init() {
    *this = ZxSaturationFilterB{};
    // The assignment above also resets the rate, so the corners below use the default rate until
    // setRateUp() is called.
    inputGainBase = inputGain = 0.0625f;
    lowPass.lowPass(2.0f * 700.0f * invRate);
    highPass.highPass(2.0f * 300.0f * invRate);
    feedbackHighPass.highPass(2.0f * 10.0f * invRate);
}

void ZxSaturationFilterB::setRateUp(float rate) {
    setRate(rate);
    feedbackHighPass.highPass(2.0f * 10.0f * invRate);
}

void ZxSaturationFilterB::update() {
    // At full resonance resonanceQ is 0.96, which nearly doubles the input gain.
    updateSection(1.0f + resonanceQ);
}

void ZxSaturationFilterB::prepareBlock() {
    applyRequests();
    for (float& v : s)
        flush(v);
    flush(previousY4);
    flush(feedback);
}

float ZxSaturationFilterB::process(float x) {
    glideStep();
    const float c = smoothedCutoff = 0.05f * cutoff + 0.95f * smoothedCutoff;
    // f peaks at about 1.99 near c = 0.95, so the pole a = 1 - f stays above -1 and each stage is
    // stable over the cutoff range.
    const float f = (3.1416f - 1.16f * c * c) * c;
    const float g = f * 0.5f, a = 1.0f - f;
    const float k = dcfLoopGain(c) * resonanceAmount;
    x = x * inputGain + tiny - k * feedback;
    // Clips to the range -0.5 to 0.7 and leaves values between them unchanged; the uneven limits
    // and the square term below add even harmonics.
    x = (std::fabs(x + 0.5f) + 0.2f - std::fabs(x - 0.7f)) * 0.5f;
    x = x + 0.3f * x * x - x * x * x;
    float y[4];
    float in = x;
    for (int j = 0; j < 4; ++j) {
        // A trapezoidal one-pole with unity gain at 0 Hz; s[j] carries its state to the next
        // sample.
        const float m = g * in + s[j];
        s[j] = a * m + g * in;
        y[j] = in = m;
    }
    // The negative feedback lowers the passband by 1 + k, and k follows the normalised cutoff:
    // the mix is brought to the loss the same cutoff in Hz has at the reference rate.
    const float cReference = std::min(c * sampleRate * (1.0f / kReferenceRate), 0.99f);
    // At 44100 Hz both cutoffs are the same and the factor is 1.
    const float loss = (1.0f + k) / (1.0f + dcfLoopGain(cReference) * resonanceAmount);
    const float t = (x * taps[0] + y[0] * taps[1] + y[1] * taps[2] + y[2] * taps[3] + y[3] * taps[4]) * loss;
    previousY4 = y[3];
    // High-passed at 10 Hz, so a constant offset is not fed back round the loop.
    feedback = feedbackHighPass.highStep(y[3]);
    return section(lowPass.lowStep(t), t, kDcfScale);
}

// ---- VCF ----

void ZxSaturationFilterA::init() {
    *this = ZxSaturationFilterA{};
    inputGainBase = inputGain = 0.25f;
    lowPass.lowPass(2.0f * 700.0f * invRate);
    highPass.highPass(2.0f * 300.0f * invRate);
    inputHighPass.highPass(2.0f * 40.0f * invRate);
}

void ZxSaturationFilterA::setRateUp(float rate) {
    setRate(rate);
    inputHighPass.highPass(2.0f * 40.0f * invRate);
    // Compared with a cutoff that is a share of Nyquist, this lies at about 100 Hz.
    threshold = 200.0f * invRate;
}

void ZxSaturationFilterA::update() {
    updateSection(1.0f);
}

void ZxSaturationFilterA::prepareBlock() {
    if (applyRequests()) {
        // A new type brings new corners, and the old states would ring through them.
        lowPass.clear();
        highPass.clear();
    }
    for (float& v : y)
        flush(v);
    flush(a);
    flush(b);
    flush(inputHighPass.y);
}

float ZxSaturationFilterA::core(float x) {
    glideStep();
    const float c = smoothedCutoff = 0.05f * cutoff + 0.95f * smoothedCutoff;
    // Below the threshold the larger level lifts the tracker, which is subtracted from the
    // resonance drive in h1, as it is when f grows loud.
    level = c < threshold ? 1.0f : 0.001f;
    float bb = c - 0.5f;
    // A polynomial for the same coefficient as pairK, without its trigonometry: c = 0 gives 1, 0.5
    // gives 0 and 1 gives -1.
    bb = (bb * bb * (-2.200619f * bb * bb - 1.1424173f) - 1.576857f) * bb;
    const float g = -bb * bb;
    // 1 + g is 1 - bb^2, so the resonance fades out towards both ends of the cutoff range.
    const float h = (1.0f + g) * resonanceAmount, l = (1.0f + g) * tracker;
    const float m = 0.626688f * h * h - 0.052224f * h * l + 0.001088f * l * l + 0.3072f * h - 0.0128f * l + 1.0f;
    const float h1 = (0.48f * h - 0.02f * l) * m;
    x = x * inputGain + tiny;
    const float h2 = (h1 + 2.0f - m) * h1 * (a + x);
    // Bounds the resonant loop, and with it the f * f that the tracker averages.
    const float f = std::clamp(a + h2, -4.0f, 4.0f);
    a = 2.0f * bb * f + b;
    b = f * g - h2;
    tracker = 0.005f * (f * f + level) + 0.995f * tracker;
    const float u = f + x, e = (1.0f - bb) * 0.5f;
    float in = u, inPrev = previousInput;
    for (float& yj : y) {
        // The next pole needs this pole's previous output as well as its new one, so it is saved
        // before the update.
        const float old = yj;
        yj += e * (in + inPrev - 2.0f * yj);
        inPrev = old;
        in = yj;
    }
    previousInput = u;
    return u * taps[0] + y[0] * taps[1] + y[1] * taps[2] + y[2] * taps[3] + y[3] * taps[4];
}

float ZxSaturationFilterA::process(float x) {
    const float direct = 0.2f * inputHighPass.highStep(core(x));
    return section(lowPass.lowStep(direct), direct, kVcfScale);
}

float ZxSaturationFilterA::processSingle(float x) {
    const float t = 0.2f * core(x);
    const float l = saturated(lowPass.lowStep(t), false);
    const float f3 = highPass.highStep((12.0f - l * l) * l * 0.015f);
    // A lone sample has no hold period, so held and direct mixes are added and applied to the same
    // value. The mask, the rectifier and the 40 Hz input high-pass are left out of this path.
    return (heldMix + directMix) * (t * directGain + f3) * kVcfScale;
}

} // namespace Orb::Zx
