#include "engine/effects/rotary/RotarySpeaker.h"

#include "framework/CLocale.h"

#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace Orb::Zx {

namespace {
constexpr float kGuard = 1e-8f;
constexpr float kCubicShare = 1.0f / 12.0f; // the soft knee k - k^3 / 12
constexpr int kControlPeriod = 16;
constexpr float kParkAngle = 2.2f, kParkDrum = 0.33f;
constexpr float kModelFadeSeconds = 0.02f; // a new cabinet model fades in over this
// The drum gains glide to their targets by this share a frame; kDrumGlideLeft[i] is the part
// of the distance left after i + 1 frames, so that a frame's gain does not wait on the one before.
constexpr float kDrumGlide = 0.002f;
constexpr std::array<float, kControlPeriod> kDrumGlideLeft = [] {
    std::array<float, kControlPeriod> left{};
    float v = 1.0f;
    for (float& x : left)
        x = v *= 1.0f - kDrumGlide;
    return left;
}();
// Horn directivity by angle in sixteenths of a revolution (the last entry repeats the first).
constexpr float kDirectivity[17] = {0.31f, 0.28f, 0.32f, 0.13f, 0.05f, 0.24f, 0.5f,  0.77f, 0.97f,
                                    0.67f, 0.33f, 0.28f, 0.21f, 0.28f, 0.16f, 0.38f, 0.31f};

// The directivity table at an angle already wrapped into 0..16.
float directivityAt(float wrapped) {
    const int i = std::clamp(int(wrapped), 0, 15);
    const float f = std::clamp(wrapped - float(i), 0.0f, 1.0f);
    return kDirectivity[i] + f * (kDirectivity[i + 1] - kDirectivity[i]);
}

float triangle(float p) { return p <= 0.5f ? p : 1.0f - p; }

// speed moves by step towards target: up when below, down otherwise.
void accelerate(float& speed, float target, float step) { speed += speed < target ? step : -step; }
} // namespace

void kxParameterTypeLoHiBal::toText(char* out, int size, float x) const {
    orb::formatC(out, size, "%.0f:%.0f", double(100.0f - 100.0f * x), double(100.0f * x));
}

float kxParameterTypeLoHiBal::fromText(const char* text, float current) const {
    const char* colon = text ? std::strchr(text, ':') : nullptr;
    return kxParameterTypeFloat::fromText(colon ? colon + 1 : text, current);
}

float RotarySpeakerCore::directivity(float angle) {
    // The floor by truncation where the turns fit an int (the same value; without SSE4.1 the
    // library's floor is a call), else (far turns, NaN) the library's.
    const float turns = angle / 16.0f;
    float whole = 0.0f;
    if (std::abs(turns) < 4194304.0f) {
        whole = float(int(turns));
        if (whole > turns)
            whole -= 1.0f;
    } else {
        whole = std::floor(turns);
    }
    return directivityAt(angle - 16.0f * whole);
}

// The rotor's angles lie within 0..32, where the wrap is one comparison (the same value).
float RotarySpeakerCore::directivityNear(float angle) {
    if (!(angle >= 0.0f && angle < 32.0f))
        return directivity(angle);
    return directivityAt(angle >= 16.0f ? angle - 16.0f : angle);
}

float RotarySpeakerCore::drumGain(float phase, float balance) {
    return (1.0f - balance) * 0.7f * triangle(phase) + 0.05f;
}

const float RotarySpeakerCore::kModelBLow[kModelOrder] = {
    -0.486413f, 0.418845f, 0.190945f, 0.295647f, 0.014368f, 0.232066f, 0.268487f, 0.156058f, 0.275748f, 0.212702f,
    0.108999f,  0.026464f, 0.236691f, 0.23234f,  -0.0814f,  0.179234f, 0.069965f, 0.258535f, -0.078043f, 0.236505f};
const float RotarySpeakerCore::kModelBHigh[kModelOrder] = {
    -0.470516f, 0.273727f, 0.270388f, 0.210434f, 0.149565f,  0.047009f, 0.272814f, 0.213043f, 0.108029f, 0.314345f,
    0.127739f,  0.153639f, -0.043008f, 0.209059f, 0.216511f, 0.004638f, -0.030756f, 0.149969f, 0.039422f, 0.152509f};

void RotarySpeakerCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    smoothing_ = setup.smoothingCoef;
    width_ = widthT_;
    const bool high = sampleRate_ > 46000.0f;
    latticeGain_ = high ? kModelBHighGain : kModelBLowGain;
    lattice_.setup(high ? kModelBHigh : kModelBLow, kModelOrder, &latticeGain_, latticeSets(sampleRate_));
    if (lattice_.stateBuffer)
        std::fill(lattice_.stateBuffer, lattice_.stateBuffer + lattice_.stateSize, 0.0f);
    controlCountdown_ = 1;
    for (Tap& t : taps_)
        t = Tap{};
    angle_ = drumPhase_ = 0.0f;
    bands_ = Bands{};
    fadeFrames_ = std::max(1, int(kModelFadeSeconds * sampleRate_));
    fadeLeft_ = 0;
    hornAccel_ = 22000.0f / (sampleRate_ * sampleRate_);
    drumAccel_ = 300.0f / (sampleRate_ * sampleRate_);
    baseDelay_ = baseDelay(sampleRate_);
    length_ = std::max(8, int(0.05f * sampleRate_));
    preCoef_ = std::min(20000.0f / sampleRate_, 1.0f);
    postCoef_ = 1200.0f / sampleRate_;
    line_.assign(size_t(length_) + 2, 0.0f);
    write_ = 0;
    // Everything derived from the rate follows it.
    setSpeed(speed_, slow_, fast_);
    crossoverX_ = crossoverT_;
    X_ = crossoverCoef(crossoverX_);
    setDrive(driveX_);
    setChorus(chorus_);
    mix_ = mixT_;
    drive_ = driveT_;
    blend_ = blendT_;
    balance_ = balanceT_;
    startCountdown_ = 2;
}

void RotarySpeakerCore::setSpeed(int speed, float slow, float fast) {
    speed_ = speed;
    slow_ = slow;
    fast_ = fast;
    switch (speed) {
    case kSlow:
        hornTarget_ = (slow + 0.5f) * 217.6f / sampleRate_;
        drumTarget_ = (slow + 0.5f) * 22.72f / sampleRate_;
        break;
    case kFast:
        hornTarget_ = (fast + 0.5f) * 1669.12f / sampleRate_;
        drumTarget_ = (fast + 0.5f) * 92.32f / sampleRate_;
        break;
    default:
        hornTarget_ = drumTarget_ = 0.0f;
        break;
    }
}

void RotarySpeakerCore::setCrossover(float x) {
    crossoverT_ = x;
}

float RotarySpeakerCore::crossoverCoef(float x) const {
    // Above 1 the crossover and horn sections overshoot (possible only below about 24 kHz).
    return std::min(std::exp(1.386f * x + 8.7f) / sampleRate_, 1.0f);
}

// A new crossover glides at the smoothing rate, a control period at a time, so that the bands'
// filters move to it instead of stepping.
void RotarySpeakerCore::glideCrossover(int frames) {
    if (crossoverX_ == crossoverT_)
        return;
    followTarget(crossoverX_, crossoverT_, std::min(1.0f, smoothing_ * float(frames)));
    X_ = crossoverCoef(crossoverX_);
}

void RotarySpeakerCore::setModelB(bool on) {
    if (on == modelB_)
        return;
    modelB_ = on;
    if (line_.empty())
        return; // not prepared: prepare starts the model afresh
    if (fadeLeft_ > 0) {
        // Back while fading: the two swap roles, the mix of them stays where it was.
        std::swap(bands_, fadingBands_);
        fadeLeft_ = fadeFrames_ - fadeLeft_;
        return;
    }
    // The old model runs on while the new one fades in, from the shared overdrive and crossover
    // states and its own sections cleared.
    fadingBands_ = bands_;
    bands_.pm = bands_.po = bands_.pn = bands_.s = bands_.t = bands_.q = 0.0f;
    if (on && lattice_.stateBuffer)
        std::fill(lattice_.stateBuffer, lattice_.stateBuffer + lattice_.stateSize, 0.0f);
    fadeLeft_ = fadeFrames_;
}

void RotarySpeakerCore::setDrive(float x) {
    driveX_ = x;
    driveT_ = 8.0f * x;
    blendT_ = x - 0.5f * x * x;
    driveCoef_ = std::min((5000.0f * x * x + 3160.0f) / sampleRate_, 1.0f);
}

void RotarySpeakerCore::settle(int frames) {
    const float g = std::min(float(frames) / sampleRate_, 0.1f);
    hornSpeed_ += (hornTarget_ - hornSpeed_) * g;
    angle_ = std::fmod(angle_ + float(frames) / kControlPeriod * hornSpeed_, 16.0f);
    if (!(angle_ >= 0.0f))
        angle_ = 0.0f;
    mix_ = mixT_;
    width_ = widthT_;
    crossoverX_ = crossoverT_;
    X_ = crossoverCoef(crossoverX_);
    fadeLeft_ = 0;
    drive_ = driveT_;
    blend_ = blendT_;
    balance_ = balanceT_;
}

void RotarySpeakerCore::park(int frames) {
    const float g = std::min(float(frames) / sampleRate_, 0.1f);
    angle_ += ((angle_ > 2.3f ? 16.1f : kParkAngle) - angle_) * g;
    if (angle_ >= 16.0f)
        angle_ -= 16.0f;
    drumPhase_ += (kParkDrum - drumPhase_) * g;
}

// Points a tap at delay a x chorus depth + baseDelay, over the next control period.
void RotarySpeakerCore::steer(Tap& tap, float a, float baseDelay) {
    int d = tap.index - write_;
    if (d < 0)
        d += length_;
    const float current = float(d) + tap.fraction;
    const float target = std::min(a * chorusDepth_ + baseDelay, float(length_ - 2));
    tap.speed = std::min(0.0f, (target - current) / kControlPeriod - 1.0f);
}

void RotarySpeakerCore::control() {
    accelerate(hornSpeed_, hornTarget_, hornAccel_);
    angle_ += hornSpeed_;
    if (angle_ >= 16.0f)
        angle_ -= 16.0f;
    if (angle_ < 0.0f)
        angle_ += 16.0f;
    const float a = directivityNear(angle_), b = directivityNear(angle_ + kSecondTapOffset);
    taps_[0].gainStep = (tapGain(a, balance_) - taps_[0].gain) / kControlPeriod;
    taps_[1].gainStep = (tapGain(b, balance_) - taps_[1].gain) / kControlPeriod;
    steer(taps_[0], a, baseDelay_);
    steer(taps_[1], b, kSecondTapDelay * baseDelay_);
    accelerate(drumSpeed_, drumTarget_, drumAccel_);
    drumPhase_ += drumSpeed_;
    if (drumPhase_ > 1.0f)
        drumPhase_ -= 1.0f;
    if (drumPhase_ < 0.0f)
        drumPhase_ += 1.0f;
    balance_ += (balanceT_ - balance_) * 0.01f;
    drumTA_ = drumGain(drumPhase_, balance_);
    drumTB_ = drumGain(drumPhase_ > 0.75f ? drumPhase_ - 0.75f : drumPhase_ + 0.25f, balance_);
    cross_ = 0.333f * balance_ * flaMix_;
    direct_ = 0.333f * balance_ * choMix_;
}

inline void RotarySpeakerCore::advance(Tap& tap, int length) {
    tap.fraction += tap.speed;
    while (tap.fraction < 0.0f) {
        if (--tap.index < 0)
            tap.index = length - 1;
        tap.fraction += 1.0f;
    }
}

void RotarySpeakerCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    if (line_.empty())
        return;
    if (startCountdown_ > 0) {
        --startCountdown_;
        hornSpeed_ = hornTarget_;
        drumSpeed_ = drumTarget_;
        if (hornTarget_ == 0.0f) {
            angle_ = kParkAngle;
            drumPhase_ = kParkDrum;
        }
    }
    if (hornTarget_ == 0.0f)
        park(n);
    const Glides glides{glideStep(mixT_, mix_, smoothing_), glideStep(driveT_, drive_, smoothing_),
                        glideStep(blendT_, blend_, smoothing_)};
    // The rotors move every kControlPeriod frames; the frames between run on locals.
    for (int i = 0; i < n;) {
        if (--controlCountdown_ <= 0) {
            controlCountdown_ = kControlPeriod;
            control();
        }
        const int frames = std::min(controlCountdown_, n - i);
        controlCountdown_ -= frames - 1;
        if (modelB_)
            run<true>(inL + i, inR + i, outL + i, outR + i, frames, glides);
        else
            run<false>(inL + i, inR + i, outL + i, outR + i, frames, glides);
        i += frames;
    }
}

template <bool ModelB>
void RotarySpeakerCore::Bands::run(const float* inL, const float* inR, float* horn, float* drum, int n,
                                   const Coefficients& c, float& driveValue, float driveStep, float& blendValue,
                                   float blendStep, ZxLatticeFilter& lattice) {
    float ds = driveState, pm0 = pm, po0 = po, pn0 = pn, b10 = b1, lo0 = lo, s0 = s, t0 = t, q0 = q;
    // Each update a' = a + (u - a) c is taken as a (1 - c) + u c, and the coupled pairs likewise;
    // model A's sums carry their guard against subnormals.
    const float driveKeep = 1.0f - c.drive, preKeep = 1.0f - c.pre, postKeep = 1.0f - c.post;
    const float k = 0.33f * c.X, crossKeep = 1.0f - k, hornKeep = 1.0f - c.damping * c.X, lowKeep = 1.0f - c.X;
    // The glides frame by frame (drive stepped before its frame, blend after), then the
    // overdrive's input to its low-pass four frames at a time (no recursion there), then the
    // recursions frame by frame.
    float drives[kMaxFrames], blends[kMaxFrames], sums[kMaxFrames], driven[kMaxFrames];
    float drive = driveValue, blend = blendValue;
    // Without a glide (the usual case) drive and blend stay in registers.
    auto pieces = [&](auto glide) {
        constexpr bool Glide = decltype(glide)::value;
        for (int done = 0; done < n; done += kMaxFrames) {
            const int m = std::min(n - done, kMaxFrames);
            if (Glide)
                for (int i = 0; i < m; ++i) {
                    drive += driveStep;
                    drives[i] = drive;
                    blends[i] = blend;
                    blend += blendStep;
                }
            int i = 0;
#if defined(__SSE2__)
            const __m128 two = _mm_set1_ps(2.0f), lowest = _mm_set1_ps(-2.0f), highest = _mm_set1_ps(2.0f);
            const __m128 share = _mm_set1_ps(kCubicShare), guard = _mm_set1_ps(kGuard), coef = _mm_set1_ps(c.drive);
            const __m128 held = _mm_set1_ps(drive);
            for (; i + 4 <= m; i += 4) {
                const __m128 l = _mm_loadu_ps(inL + done + i), r = _mm_loadu_ps(inR + done + i);
                const __m128 x = _mm_mul_ps(two, _mm_add_ps(l, r));
                const __m128 gain = Glide ? _mm_loadu_ps(drives + i) : held;
                const __m128 kx = _mm_min_ps(_mm_max_ps(_mm_mul_ps(gain, x), lowest), highest);
                const __m128 knee = _mm_sub_ps(kx, _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(kx, kx), kx), share));
                _mm_storeu_ps(sums + i, ModelB ? x : _mm_add_ps(x, guard));
                _mm_storeu_ps(driven + i, _mm_mul_ps(_mm_add_ps(_mm_sub_ps(knee, x), guard), coef));
            }
#endif
            for (; i < m; ++i) { // the same operations one at a time
                const float x = 2.0f * (inL[done + i] + inR[done + i]);
                const float kx = std::min(std::max((Glide ? drives[i] : drive) * x, -2.0f), 2.0f);
                sums[i] = ModelB ? x : x + kGuard;
                driven[i] = (kx - kx * kx * kx * kCubicShare - x + kGuard) * c.drive;
            }
            for (int i = 0; i < m; ++i) {
                ds = ds * driveKeep + driven[i];
                float x = sums[i] + ds * (Glide ? blends[i] : blend);
                if (!ModelB) {
                    // pm -= (po + x + pm) pre; po += pm pre; pn += (po - pn) post; the guard
                    // came with the sum
                    pm0 = pm0 * preKeep - (x + po0) * c.pre;
                    po0 += pm0 * c.pre;
                    pn0 = pn0 * postKeep + po0 * c.post;
                    x = pn0 + po0;
                }
                // h = x - b1 - lo; b1 += k h; lo += k b1
                const float band = x - lo0, h = band - b10;
                b10 = b10 * crossKeep + k * band;
                lo0 += k * b10;
                if (!ModelB) {
                    // s -= (s damping + t + h) X; t += s X
                    s0 = s0 * hornKeep - (h + t0 + kGuard) * c.X;
                    t0 += s0 * c.X;
                    horn[done + i] = s0;
                } else {
                    const float previous = q0;
                    q0 = previous * lowKeep + (h + kGuard) * c.X;
                    horn[done + i] = lattice.tick(q0 + previous);
                }
                drum[done + i] = lo0;
            }
        }
    };
    if (driveStep != 0.0f || blendStep != 0.0f)
        pieces(std::true_type{});
    else
        pieces(std::false_type{});
    driveValue = drive, blendValue = blend;
    driveState = ds, pm = pm0, po = po0, pn = pn0, b1 = b10, lo = lo0, s = s0, t = t0, q = q0;
}

template void RotarySpeakerCore::Bands::run<false>(const float*, const float*, float*, float*, int,
                                                   const Coefficients&, float&, float, float&, float,
                                                   ZxLatticeFilter&);
template void RotarySpeakerCore::Bands::run<true>(const float*, const float*, float*, float*, int,
                                                  const Coefficients&, float&, float, float&, float,
                                                  ZxLatticeFilter&);

// Frames between two control points (at most kControlPeriod), the state in locals: the outputs
// may alias the inputs, so the compiler could not otherwise keep the state in registers across a
// store. The filters run first over the frames, then the line, taps and mix: each pass holds few
// enough values to stay in registers, and the filters' recursions overlap from frame to frame.
template <bool ModelB>
void RotarySpeakerCore::run(const float* inL, const float* inR, float* outL, float* outR, int n, const Glides& glides) {
    float hornBand[kControlPeriod], drumBand[kControlPeriod];
    n = std::min(n, kControlPeriod); // process() never asks for more
    glideCrossover(n);
    const Bands::Coefficients coefficients{driveCoef_, preCoef_, postCoef_, X_, damping_};
    if (fadeLeft_ > 0) {
        // The old model's bands, from the same drive and blend as the new one's.
        float oldHorn[kControlPeriod], oldDrum[kControlPeriod];
        float drive = drive_, blend = blend_;
        fadingBands_.run<!ModelB>(inL, inR, oldHorn, oldDrum, n, coefficients, drive, glides.drive, blend,
                                  glides.blend, lattice_);
        bands_.run<ModelB>(inL, inR, hornBand, drumBand, n, coefficients, drive_, glides.drive, blend_,
                           glides.blend, lattice_);
        const float perFrame = 1.0f / float(fadeFrames_);
        for (int i = 0; i < n; ++i) {
            const float g = std::min(1.0f, float(fadeFrames_ - fadeLeft_ + i + 1) * perFrame);
            hornBand[i] = oldHorn[i] + (hornBand[i] - oldHorn[i]) * g;
            drumBand[i] = oldDrum[i] + (drumBand[i] - oldDrum[i]) * g;
        }
        fadeLeft_ = std::max(0, fadeLeft_ - n);
    } else {
        bands_.run<ModelB>(inL, inR, hornBand, drumBand, n, coefficients, drive_, glides.drive, blend_, glides.blend,
                           lattice_);
    }
    float* line = line_.data();
    const int length = length_;
    int write = write_;
    Tap tap0 = taps_[0], tap1 = taps_[1];
    float taps1[kControlPeriod], taps2[kControlPeriod];
    for (int i = 0; i < n; ++i) {
        line[write] = hornBand[i];
        if (--write < 0) {
            line[length] = line[0];
            write = length - 1;
        }
        taps1[i] = tap0.read(line);
        taps2[i] = tap1.read(line);
        advance(tap0, length);
        advance(tap1, length);
    }
    followTarget(width_, widthT_, std::min(1.0f, smoothing_ * float(n))); // a jump of Width is no click
    Mix::Gains gains{direct_,   cross_,           width_,  tap0.gain,        tap0.gainStep, tap1.gain, tap1.gainStep,
                     drumTA_,   drumA_ - drumTA_, drumTB_, drumB_ - drumTB_, mix_,          glides.mix};
    Mix::run(inL, inR, hornBand, drumBand, taps1, taps2, outL, outR, n, gains);
    tap0.gain = gains.tap0;
    tap1.gain = gains.tap1;
    mix_ = gains.mix;
    drumA_ = gains.drumTA + gains.drumFromA;
    drumB_ = gains.drumTB + gains.drumFromB;
    write_ = write;
    taps_[0] = tap0;
    taps_[1] = tap1;
}

void RotarySpeakerCore::Mix::run(const float* inL, const float* inR, const float* horn, const float* drum,
                                 const float* t1, const float* t2, float* outL, float* outR, int n, Gains& g) {
    n = std::min(n, kControlPeriod);
    if (n <= 0)
        return;
    int i = 0;
#if defined(__SSE2__)
    // Four frames at a time: the glides in closed form, so that no frame waits on the one before.
    const __m128 direct = _mm_set1_ps(g.direct), cross = _mm_set1_ps(g.cross), width = _mm_set1_ps(g.width);
    const __m128 gain0 = _mm_set1_ps(g.tap0), step0 = _mm_set1_ps(g.tap0Step);
    const __m128 gain1 = _mm_set1_ps(g.tap1), step1 = _mm_set1_ps(g.tap1Step);
    const __m128 drumTA = _mm_set1_ps(g.drumTA), drumFromA = _mm_set1_ps(g.drumFromA);
    const __m128 drumTB = _mm_set1_ps(g.drumTB), drumFromB = _mm_set1_ps(g.drumFromB);
    const __m128 mix0 = _mm_set1_ps(g.mix), mixStep = _mm_set1_ps(g.mixStep);
    __m128 frame = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
    const __m128 four = _mm_set1_ps(4.0f);
    for (; i + 4 <= n; i += 4, frame = _mm_add_ps(frame, four)) {
        const __m128 h = _mm_mul_ps(_mm_loadu_ps(horn + i), direct), lo = _mm_loadu_ps(drum + i);
        const __m128 a = _mm_loadu_ps(t1 + i), b = _mm_loadu_ps(t2 + i);
        const __m128 glide = _mm_loadu_ps(kDrumGlideLeft.data() + i);
        const __m128 drumA = _mm_add_ps(drumTA, _mm_mul_ps(drumFromA, glide));
        const __m128 drumB = _mm_add_ps(drumTB, _mm_mul_ps(drumFromB, glide));
        const __m128 g0 = _mm_add_ps(gain0, _mm_mul_ps(frame, step0)), g1 = _mm_add_ps(gain1, _mm_mul_ps(frame, step1));
        const __m128 left = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(h, a), g0), _mm_mul_ps(lo, drumB)),
                                       _mm_mul_ps(b, cross));
        const __m128 right = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(h, b), g1), _mm_mul_ps(lo, drumA)),
                                        _mm_mul_ps(a, cross));
        const __m128 d = _mm_mul_ps(_mm_sub_ps(right, left), width);
        const __m128 mix = _mm_add_ps(mix0, _mm_mul_ps(frame, mixStep));
        const __m128 l = _mm_loadu_ps(inL + i), r = _mm_loadu_ps(inR + i);
        _mm_storeu_ps(outL + i, _mm_add_ps(l, _mm_mul_ps(mix, _mm_sub_ps(_mm_add_ps(left, d), l))));
        _mm_storeu_ps(outR + i, _mm_add_ps(r, _mm_mul_ps(mix, _mm_sub_ps(_mm_sub_ps(right, d), r))));
    }
#endif
    for (; i < n; ++i) { // the same operations one frame at a time
        const float frame = float(i), h = horn[i] * g.direct, lo = drum[i], a = t1[i], b = t2[i];
        const float drumA = g.drumTA + g.drumFromA * kDrumGlideLeft[size_t(i)];
        const float drumB = g.drumTB + g.drumFromB * kDrumGlideLeft[size_t(i)];
        const float left = (h + a) * (g.tap0 + frame * g.tap0Step) + lo * drumB + b * g.cross;
        const float right = (h + b) * (g.tap1 + frame * g.tap1Step) + lo * drumA + a * g.cross;
        const float d = (right - left) * g.width;
        const float mix = g.mix + frame * g.mixStep;
        const float l = inL[i], r = inR[i];
        outL[i] = l + mix * (left + d - l);
        outR[i] = r + mix * (right - d - r);
    }
    const float frames = float(n);
    g.tap0 += frames * g.tap0Step;
    g.tap1 += frames * g.tap1Step;
    // The mix ends where frame-by-frame steps take it: its glide ends on a threshold of the step.
    if (g.mixStep != 0.0f)
        for (int j = 0; j < n; ++j)
            g.mix += g.mixStep;
    g.drumFromA *= kDrumGlideLeft[size_t(n - 1)];
    g.drumFromB *= kDrumGlideLeft[size_t(n - 1)];
}

// ---- module ---------------------------------------------------------------------------------

namespace {
const kxParameterTypeString kSpeedType("Slow|Stop|Fast");
const kxParameterTypeFloat kSlowType("%.1f", "Hz", 0.5f, 1.5f);
const kxParameterTypeFloat kFastType("%.1f", "Hz", 3.0f, 9.0f);
const kxParameterTypeExp kXoverType(nullptr, "Hz", 400.0f, 1600.0f);
const kxParameterTypeLoHiBal kBalanceType;
const kxParameterTypePercent kPercentType("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeString kModelType("A|B");
} // namespace

const kxParameterInfo RotarySpeaker::kParameters[kParameterCount] = {
    {.index = kSpeed, .id = "Speed", .defaultValue = 1.0f, .name = "Speed", .type = &kSpeedType},
    {.index = kSlow, .id = "Slow", .defaultValue = 0.5f, .name = "Slow Speed", .type = &kSlowType},
    {.index = kFast, .id = "Fast", .defaultValue = 0.5f, .name = "Fast Speed", .type = &kFastType},
    {.index = kXover, .id = "Xover", .defaultValue = 0.5f, .name = "Crossover", .type = &kXoverType},
    {.index = kBalance, .id = "Balance", .defaultValue = 0.5f, .name = "Lo/Hi Balance", .type = &kBalanceType},
    {.index = kDrive, .id = "Drive", .defaultValue = 0.2f, .name = "Overdrive", .type = &kPercentType},
    {.index = kWidth, .id = "Width", .defaultValue = 1.0f, .name = "Width", .type = &kPercentType},
    {.index = kMix, .id = "Mix", .defaultValue = 1.0f, .name = "Mix", .type = &kPercentType},
    {.index = kModel, .id = "Model", .defaultValue = 0.0f, .name = "Model", .type = &kModelType},
    {.index = kChorus, .id = "Chorus", .defaultValue = 0.5f, .name = "Chorus", .type = &kPercentType},
    {.index = kFlaDepth, .id = "FlaDepth", .defaultValue = 0.45f, .name = "Fla Mix", .type = &kPercentType},
    {.index = kChoDepth, .id = "ChoDepth", .defaultValue = 0.5f, .name = "Cho Mix", .type = &kPercentType},
};

RotarySpeaker::RotarySpeaker(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : ZxEffectModule(parent, streamInfo) {
    setParameterTable(kParameters, kPublicParameters, kParameterCount);
}

void RotarySpeaker::applyParameter(int index, float value) {
    switch (index) {
    case kSpeed:
    case kSlow:
    case kFast:
        (index == kSpeed ? speed_ : index == kSlow ? slow_ : fast_) = value;
        core_.setSpeed(kSpeedType.toIndex(speed_), slow_, fast_);
        break;
    case kXover:
        core_.setCrossover(value);
        break;
    case kBalance:
        core_.setBalance(value);
        break;
    case kDrive:
        core_.setDrive(value);
        break;
    case kWidth:
        core_.setWidth(value);
        break;
    case kMix:
        core_.setMix(value);
        break;
    case kModel:
        core_.setModelB(kModelType.toIndex(value) != 0);
        break;
    case kChorus:
        core_.setChorus(value);
        break;
    case kFlaDepth:
        core_.setFlangerMix(value);
        break;
    case kChoDepth:
        core_.setChorusMix(value);
        break;
    default:
        break;
    }
}

} // namespace Orb::Zx
