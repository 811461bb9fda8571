/*
 * Thickens a stereo signal with three, four or six voices read from two modulated delay lines.
 * Setters store targets; process settles which voice layout is in force, and run then glides the
 * gains sample by sample and calls controlStep every 32 samples to aim the taps. The lines are
 * written downwards, so a higher index from the write position holds an older sample. prepare has
 * to come first: without an allocated line process returns and leaves the outputs as they were.
 */
#include "engine/effects/modulation/MultiChorus.h"

#include "engine/effects/EffectCommon.h"
#include "engine/effects/modulation/TempoLock.h"
#include "framework/kxParameterType.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
// Holds the longest aim the parameters can ask for: 24 ms depth, 24 ms delay and 5 ms fixed offset
// make 53 ms.
constexpr float kLineSeconds = 0.055f;
// read looks up to two cells past a tap's index, so the first cells of each line are repeated
// behind its end.
constexpr int kGuard = 4;
constexpr int kStartDelay = 100; // the voices start this far back after prepare
constexpr int kControlPeriod = 32;
constexpr float kMinPreDelay = 1.01f; // samples
constexpr float kShelfCoef = 1.45f;   // over-unity one-pole: unity at DC, a lift towards Nyquist
constexpr float kMinLowCutHz = 5.0f;
constexpr float kFixedOffsetSeconds = 0.005f; // the fixed offsets of the triangle layouts
constexpr float kSwitchBelow = 1e-3f; // the wet gain under which the voices are rewired
constexpr float kChainGain = 0.3535f;         // the chained line's input: about 1 / (2 sqrt 2)
constexpr float kDenormalGuard = 1e-8f;

// A cycle spans 2 units of x, and the absolute value folds it into a triangle from 0 to 1. The
// sine form bends that with a cubic: 0.25 becomes 0.0625 * 2.5 = 0.156, while 0, 0.5 and 1 stay
// put. x must not lie below -1, as only the upper side is wrapped.
inline float wrapShape(double x, bool sine) {
    while (x > 1.0)
        x -= 2.0;
    const float a = float(std::fabs(x));
    return sine ? a * a * (3.0f - 2.0f * a) : a;
}
} // namespace

void MultiChorusCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    smoothing_ = setup.smoothingCoef;
    // One control step stands for 32 per-sample steps; the limit of 1 prevents overshoot.
    smoothing32_ = std::min(float(kControlPeriod) * smoothing_, 1.0f);
    // More than the voices' starting delay at any rate the stream may announce.
    last_ = std::max(int(kLineSeconds * sampleRate_), 2 * kStartDelay);
    cells_ = last_ + 1;
    left_.allocate(cells_, kGuard);
    right_.allocate(cells_, kGuard);
    write_ = 0;
    for (SteeredTap& t : taps_)
        t.reset(kStartDelay, last_);
    phase_ = 0.0;
    // Makes the first processed sample run controlStep, so the taps get their aims at once.
    countdown_ = 1;
    lc1_[0] = lc1_[1] = lc2_[0] = lc2_[1] = shelf_[0] = shelf_[1] = 0.0f;
    // These targets depend on the sample rate and must be derived again before they are copied
    // into the running values below.
    setRateHz(rateHz_);
    setDepthMs(depthMs_);
    setPreDelayMs(preDelayMs_);
    setLowCutHz(lowCutHz_);
    voices_ = voicesTarget_;
    sine_ = sineTarget_;
    deriveVoiceConstants();
    depth_ = depthTarget_, preDelay_ = preDelayTarget_, lowCut_ = lowCutTarget_;
    width_ = widthTarget_, dry_ = dryTarget_, wet_ = wetTarget_;
    // The lines' input fades in from silence instead of starting with a step.
    inputGain_ = 0.0f;
    moving_ = true;
}

void MultiChorusCore::setRateHz(float hz) {
    rateHz_ = hz;
    // At 1 Hz and 48 kHz this is 64 / 48000 = 0.00133, and the 1500 control steps of a second add
    // up to the 2 units of a cycle.
    increment_ = double(hz) * 2.0 * kControlPeriod / sampleRate_;
}

void MultiChorusCore::setDepthMs(float ms) {
    depthMs_ = ms;
    depthTarget_ = 0.001f * ms * sampleRate_;
}

void MultiChorusCore::setPreDelayMs(float ms) {
    preDelayMs_ = ms;
    preDelayTarget_ = std::max(kMinPreDelay, 0.001f * ms * sampleRate_);
}

void MultiChorusCore::setWidth(float v) {
    widthValue_ = v;
    // Full width gives 0 and leaves the channels apart; zero width gives 0.5, which turns both
    // into their mean.
    widthTarget_ = 0.5f - 0.5f * v;
    // The wet gain depends on the width, so it is derived again.
    setMix(mixValue_);
}

void MultiChorusCore::setLowCutHz(float hz) {
    lowCutHz_ = hz;
    lowCutTarget_ = onePoleCoef(hz / sampleRate_);
}

void MultiChorusCore::setVoices(int voices) {
    voicesTarget_ = std::clamp(voices, int(k3Voices), int(k6Voices));
    // run works out the gain glides only while moving_ is set, so a setter that affects them has
    // to raise it.
    moving_ = true;
}

void MultiChorusCore::setSine(bool sine) {
    sineTarget_ = sine;
    moving_ = true;
}

void MultiChorusCore::setMix(float v) {
    mixValue_ = v;
    // The bulge b brings the crossfade close to equal power: at v = 0.5 it is 0.207, so dry is
    // 0.707 and wet is 0.707 times the width factor. That factor falls from 0.33 to 0.233 at full
    // width, about 3 dB.
    const float b = 0.8284f * (v - v * v);
    dryTarget_ = 1.0f - v + b;
    wetTarget_ = (v + b) * (0.33f - 0.09669f * widthValue_);
    moving_ = true;
}

// Offsets count in LFO units, 2 to a cycle. At an offset of 1, b equals 1 - a and c equals a
// again, so the triangle layouts with four and six voices also use fixed delays to spread their
// voices. With three voices taps 2 and 3 share one delay and form a middle voice, at half gain in
// each channel.
void MultiChorusCore::deriveVoiceConstants() {
    pairGain_ = voices_ == k3Voices ? 0.5f : 1.0f;
    if (sine_)
        offset_ = voices_ == k3Voices ? 1.0f / 3.0f : voices_ == k4Voices ? 0.4f : 0.2857143f;
    else
        offset_ = voices_ == k3Voices ? 0.5f : 1.0f;
}

void MultiChorusCore::settle(int n) {
    // The phase is moved from -1..1 to 0..1 for wrapping and back. With an increment of 0.00133,
    // 480 samples are 15 steps or 0.02, which takes 0.99 to -0.99.
    phase_ = 2.0 * wrapUnit(0.5 * (phase_ + 1.0 + increment_ * double(n) / kControlPeriod)) - 1.0;
}

// Aims every voice at its LFO target for the next 32 samples.
void MultiChorusCore::controlStep() {
    // Low cut, delay and depth glide here whatever moving_ says.
    lowCut_ += (lowCutTarget_ - lowCut_) * smoothing32_;
    preDelay_ += (preDelayTarget_ - preDelay_) * smoothing32_;
    depth_ += (depthTarget_ - depth_) * smoothing32_;
    phase_ += increment_;
    if (phase_ > 1.0)
        phase_ -= 2.0;
    const float a = wrapShape(phase_, sine_), b = wrapShape(phase_ + offset_, sine_),
                c = wrapShape(phase_ + 2.0 * offset_, sine_);
    const float D = depth_, P = preDelay_, fixed = kFixedOffsetSeconds * sampleRate_;
    float t[kVoices];
    // The chained layout: taps 4 and 5 are the first stage, and taps 0 to 3 read the line they
    // feed.
    if (voices_ == k6Voices && !sine_) {
        t[0] = D * a + P;
        t[1] = D * (1.0f - a) + P + fixed;
        // P can be as low as 1.01, and half of that is 0.505; the added sample keeps the delay at
        // 1.505 or more.
        t[2] = D * b + 0.5f * P + 1.0f;
        t[3] = D * (1.0f - b) + 0.5f * P + fixed;
        t[4] = 0.5f * D * c + fixed;
        t[5] = 0.5f * D * (1.0f - c) + fixed;
    } else {
        // The sine layouts sweep by unequal depths: a D of 23 samples gives 23, 19 and 17 with six
        // voices, and 20 and 23 with four.
        const float D1 = voices_ == k4Voices && sine_ ? D * 20.0f / 23.0f : D;
        const float D3 = voices_ == k6Voices ? D * 19.0f / 23.0f : D;
        const float P3 = voices_ == k4Voices && !sine_ ? 0.5f * P + fixed : P;
        const float D5 = D * 17.0f / 23.0f;
        t[0] = D1 * a + P;
        // 1 - a is the same sweep half a cycle later, so the right voice lengthens while the left
        // one shortens.
        t[1] = voices_ == k3Voices ? D1 * c + P : D1 * (1.0f - a) + P;
        t[2] = D3 * b + P3;
        t[3] = voices_ == k3Voices ? D3 * b + P3 : D3 * (1.0f - b) + P3;
        t[4] = D5 * c + P;
        t[5] = D5 * (1.0f - c) + P;
    }
    // The margin leaves room for the older cells that read also needs, before the line comes round
    // to the write position.
    const float longest = float(last_ - 3);
    for (int v = 0; v < kVoices; ++v)
        taps_[v].steer(std::min(t[v], longest), write_, cells_, true, float(kControlPeriod));
}

// The voice's read, scaled by 2: a blend of two linear reads half a sample apart.
inline float MultiChorusCore::read(const float* line, SteeredTap& t) const {
    // Every call moves the tap by one sample, so a tap must be read or advanced exactly once a
    // frame.
    t.advance(last_);
    const float* s = line + t.index;
    const float f = t.fraction;
    // At f = 0.75 the weights are 0.25, 1.5 and 0.25. At 0.5 both branches give 0.5 and 1.5, so
    // the voice does not jump between them.
    return f <= 0.5f ? 2.0f * s[0] + 2.0f * (s[1] - s[0]) * (f + 0.25f)
                     : (1.0f - f) * s[0] + 1.5f * s[1] + (f - 0.5f) * s[2];
}

void MultiChorusCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    if (!left_.data)
        return;
    // A new routing waits until the wet signal has glided out, starts with it silent and glides
    // it back in: the voices are rewired where nothing of them is heard.
    switching_ = voicesTarget_ != voices_ || sineTarget_ != sine_;
    if (switching_ && wet_ < kSwitchBelow) {
        voices_ = voicesTarget_;
        sine_ = sineTarget_;
        deriveVoiceConstants();
        wet_ = 0.0f;
        switching_ = false;
    }
    moving_ = moving_ || switching_;
    // The routing cannot change from here to the end of the block, so one test per piece picks the
    // loop.
    forEachGlidePiece(n, smoothing_, [&](int done, int m) {
        if (voices_ == k6Voices && !sine_)
            run<true>(inL + done, inR + done, outL + done, outR + done, m);
        else
            run<false>(inL + done, inR + done, outL + done, outR + done, m);
    });
}

template <bool Chained>
void MultiChorusCore::run(const float* inL, const float* inR, float* outL, float* outR, int n) {
    float gainStep = 0.0f, widthStep = 0.0f, dryStep = 0.0f, wetStep = 0.0f;
    // Once all four steps are zero moving_ drops and later pieces skip this. A pending switch
    // holds it up, since the fade back in is still to come.
    if (moving_) {
        gainStep = glideStep(1.0f, inputGain_, smoothing_);
        widthStep = glideStep(widthTarget_, width_, smoothing_);
        dryStep = glideStep(dryTarget_, dry_, smoothing_);
        wetStep = glideStep(switching_ ? 0.0f : wetTarget_, wet_, smoothing_);
        moving_ = switching_ || gainStep != 0.0f || widthStep != 0.0f || dryStep != 0.0f || wetStep != 0.0f;
    }
    float* L = left_.data;
    float* R = right_.data;
    const bool six = voices_ == k6Voices;
    for (int i = 0; i < n; ++i) {
        inputGain_ += gainStep;
        width_ += widthStep;
        dry_ += dryStep;
        wet_ += wetStep;
        if (--countdown_ <= 0) {
            countdown_ = kControlPeriod;
            controlStep();
        }
        // The low cut: x is the high-passed signal, lc2 the low-passed remainder.
        const float in[2] = {inL[i], inR[i]};
        float hp[2];
        // Two integrators form a second-order filter whose damping of 2 leaves no resonant peak.
        // For a steady input lc1_ and x settle at about 0 and lc2_ at the input.
        for (int k = 0; k < 2; ++k) {
            const float x = in[k] + kDenormalGuard - 2.0f * lc1_[k] - lc2_[k];
            lc1_[k] += lowCut_ * x;
            lc2_[k] += lowCut_ * lc1_[k];
            hp[k] = x;
        }
        float sumL, sumR;
        auto stepWrite = [&]() {
            if (--write_ < 0) {
                // Cells 0 to 3 were the last ones written, so one copy at the wrap serves the
                // whole next pass.
                std::copy(L, L + kGuard, L + cells_);
                std::copy(R, R + kGuard, R + cells_);
                write_ = last_;
            }
        };
        if constexpr (Chained) {
            // The input is summed to mono at half gain, and the factor 2 in read brings each
            // first-stage voice back to the level of hp[0] + hp[1]. stepWrite must wait until both
            // lines have stored this frame, as they share write_.
            L[write_] = 0.5f * (hp[0] + hp[1]) * inputGain_;
            const float u5 = read(L, taps_[4]), u6 = read(L, taps_[5]);
            R[write_] = kChainGain * inputGain_ * (hp[0] + hp[1] + u5 + u6);
            stepWrite();
            // Both channels read the same line here, so the stereo image comes from the different
            // tap delays alone.
            sumL = read(R, taps_[0]) + read(R, taps_[2]);
            sumR = read(R, taps_[1]) + read(R, taps_[3]);
        } else {
            L[write_] = hp[0] * inputGain_;
            R[write_] = hp[1] * inputGain_;
            stepWrite();
            sumL = read(L, taps_[0]) + pairGain_ * read(L, taps_[2]);
            sumR = read(R, taps_[1]) + pairGain_ * read(R, taps_[3]);
            if (six) {
                sumL += read(L, taps_[4]);
                sumR += read(R, taps_[5]);
            } else {
                // controlStep steers all six taps over 32 samples, so the two unheard ones take
                // their steps too and stay in place for a change to six voices.
                taps_[4].advance(last_);
                taps_[5].advance(last_);
            }
        }
        // The pole at -0.45 gives a gain of 1.45 / 0.55 = 2.64 at Nyquist, which offsets treble
        // lost in the averaging reads.
        shelf_[0] += (sumL + kDenormalGuard - shelf_[0]) * kShelfCoef;
        shelf_[1] += (sumR + kDenormalGuard - shelf_[1]) * kShelfCoef;
        const float d = (shelf_[0] - shelf_[1]) * width_;
        // Below the low cut the input passes at unity whatever the mix.
        outL[i] = (shelf_[0] - d) * wet_ + in[0] * dry_ + lc2_[0] * (1.0f - dry_);
        outR[i] = (shelf_[1] + d) * wet_ + in[1] * dry_ + lc2_[1] * (1.0f - dry_);
    }
}

namespace {
const kxParameterTypeLfoRate kRateType("Hz", 0.01f, 10.0f);
// Serves both depth and delay. A higher top needs a longer kLineSeconds, or controlStep cuts the
// longest sweeps short.
const kxParameterTypeSquared kMsType("%.2f", "ms", 0.0f, 24.0f);
const kxParameterTypeExp kCutType("%.0f", "Hz", 20.0f, 1000.0f);
// The entries must keep the order of the voice constants, because toIndex goes straight to
// setVoices.
const kxParameterTypeString kVoicesType("3|4|6");
const kxParameterTypeString kWaveType("Tri|Sine");
} // namespace

const kxParameterInfo MultiChorus::kParameters[kParameterCount] = {
    {.index = kRate, .id = "Rate", .defaultValue = 0.5f, .name = "Rate", .type = &kRateType},
    {.index = kDepth, .id = "Depth", .defaultValue = 0.5f, .name = "Depth", .type = &kMsType},
    {.index = kPreDelay, .id = "PreDelay", .defaultValue = 0.5f, .name = "Delay", .type = &kMsType},
    {.index = kWidth, .id = "Width", .defaultValue = 1.0f, .name = "Width", .type = &kEffectPercentType},
    {.index = kLowCut, .id = "LowCut", .defaultValue = 0.0f, .name = "Low Cut", .type = &kCutType},
    {.index = kMode, .id = "Mode", .defaultValue = 0.5f, .name = "Voices", .type = &kVoicesType},
    {.index = kLfoWave, .id = "LfoWave", .defaultValue = 1.0f, .name = "LFO Wave", .type = &kWaveType},
    {.index = kMix, .id = "Mix", .defaultValue = 0.5f, .name = "Mix", .type = &kEffectPercentType},
};

// Width and mix pass through as normalised values, and an index outside the list changes nothing.
void MultiChorus::applyParameter(int index, float value) {
    switch (index) {
    case kRate:
        core_.setRateHz(kRateType.toPlain(value));
        break;
    case kDepth:
        core_.setDepthMs(kMsType.toPlain(value));
        break;
    case kPreDelay:
        core_.setPreDelayMs(kMsType.toPlain(value));
        break;
    case kWidth:
        core_.setWidth(value);
        break;
    case kLowCut:
        // The section cuts at twice the shown frequency; the bottom of the range still cuts at 5 Hz.
        core_.setLowCutHz(value < 0.01f ? kMinLowCutHz : 2.0f * kCutType.toPlain(value));
        break;
    case kMode:
        core_.setVoices(kVoicesType.toIndex(value));
        break;
    case kLfoWave:
        core_.setSine(kWaveType.toIndex(value) != 0);
        break;
    case kMix:
        core_.setMix(value);
        break;
    }
}

} // namespace Orb::Zx
