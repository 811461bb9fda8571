// The cabinet's path as it was before its mix ran four frames at a time and its filter section
// took fewer operations a frame, kept as the reference the faster path must match.
#include "engine/effects/rotary/RotarySpeaker.h"

#include "tests/engine/effects/ReferencePath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>
#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace {
using namespace Orb::Zx;

class ReferenceRotaryCore {
public:
    static constexpr int kModelOrder = RotarySpeakerCore::kModelOrder;
    // Model B's lattice runs at the rate divided by this many interleaved state sets.
    static int latticeSets(float sampleRate) { return sampleRate <= 64000.0f ? 3 : sampleRate <= 128000.0f ? 6 : 12; }

    enum Speed { kSlow, kStop, kFast };

    // The rotors as a listener hears them, shared with the tool that renders the convolution
    // speaker's responses. angle in sixteenths of a revolution (any value; it wraps), phase in
    // revolutions (0..1).
    // The horn's directivity at angle, interpolated from the measured table.
    static float directivity(float angle);
    // Tap 2 listens this many sixteenths of a turn later than tap 1, at this multiple of its delay.
    static constexpr float kSecondTapOffset = 5.0f, kSecondTapDelay = 1.25f;
    // A tap's gain for directivity d at Lo/Hi balance b.
    static float tapGain(float d, float balance) { return (1.5f * d + 0.2f) * 0.333f * balance; }
    // The shortest tap delay and the Doppler depth per unit of directivity, in samples.
    static float baseDelay(float sampleRate) { return 0.0004f * sampleRate + 1.0f; }
    static float dopplerDepth(float sampleRate, float chorus) { return 0.00136f * sampleRate * chorus; }
    // The drum's gain at phase (the other side hears phase + 0.25) at Lo/Hi balance b.
    static float drumGain(float phase, float balance);

    // The filter section ahead of the line: the summed input, overdriven with a soft knee and
    // blended in through a low-pass, model A's pre-emphasis, the crossover into the drum band and
    // the horn section (model A's band-pass, or model B's low-pass into the lattice). [audio thread]
    struct Bands {
        static constexpr int kMaxFrames = 16; // frames taken in one piece
        struct Coefficients {
            float drive, pre, post, X, damping; // overdrive low-pass, model A's pair, crossover, horn damping
        };
        float driveState = 0.0f, pm = 0.0f, po = 0.0f, pn = 0.0f, b1 = 0.0f, lo = 0.0f, s = 0.0f, t = 0.0f, q = 0.0f;
        // n frames of inL + inR into horn[] and drum[]; drive and blend glide by their steps
        // (drive stepped before its frame, blend after). The lattice is model B's.
        template <bool ModelB>
        void run(const float* inL, const float* inR, float* horn, float* drum, int n, const Coefficients& c,
                 float& drive, float driveStep, float& blend, float blendStep, ZxLatticeFilter& lattice);
    };

    // Line, lattice and rotors for the rate; the rotors start at their target speeds. [main thread]
    void prepare(const ZxEffectSetup& setup);
    // [audio thread]
    void setSpeed(int speed, float slow, float fast);
    void setCrossover(float x);
    void setBalance(float x) { balanceT_ = x + 1e-8f; }
    void setDrive(float x);
    void setWidth(float x) { width_ = 0.5f - 0.65f * x; }
    void setMix(float x) { mixT_ = x; }
    void setModelB(bool on) { modelB_ = on; }
    void setChorus(float x) { chorus_ = x; chorusDepth_ = dopplerDepth(sampleRate_, x); }
    void setFlangerMix(float x) { flaMix_ = x; damping_ = 0.6f - 0.35f * x; }
    void setChorusMix(float x) { choMix_ = x; }
    // [audio thread] outputs may alias the inputs.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);

    // Horn angle in sixteenths of a revolution, drum phase in revolutions, and their speeds in
    // revolutions per second.
    float hornAngle() const { return angle_; }
    float drumPhase() const { return drumPhase_; }
    float hornHz() const { return hornSpeed_ * sampleRate_ / 256.0f; }
    float drumHz() const { return drumSpeed_ * sampleRate_ / 16.0f; }

private:
    struct Tap {
        int index = 0;
        float fraction = 0.0f, speed = -1.0f, gain = 0.0f, gainStep = 0.0f;
        float read(const float* line) const { return line[index] + (line[index + 1] - line[index]) * fraction; }
    };
    // Per-frame steps of the mix, drive and blend glides over a block.
    struct Glides {
        float mix, drive, blend;
    };
    void control();
    void steer(Tap& tap, float a, float baseDelay);
    static void advance(Tap& tap, int length);
    void park(int frames);
    template <bool ModelB>
    void run(const float* inL, const float* inR, float* outL, float* outR, int n, const Glides& glides);

    float sampleRate_ = ZxEffect::kDefaultSampleRate;
    float smoothing_ = ZxEffect::kSmoothingRate / ZxEffect::kDefaultSampleRate;
    // rotors
    float hornSpeed_ = 0.0f, hornTarget_ = 0.0f, hornAccel_ = 0.0f, angle_ = 0.0f;
    float drumSpeed_ = 0.0f, drumTarget_ = 0.0f, drumAccel_ = 0.0f, drumPhase_ = 0.0f;
    int speed_ = kFast;
    float slow_ = 0.5f, fast_ = 0.5f;
    int controlCountdown_ = 1, startCountdown_ = 2;
    // line and taps
    std::vector<float> line_;
    int length_ = 0, write_ = 0;
    Tap taps_[2];
    float baseDelay_ = 1.0f, chorus_ = 0.5f, chorusDepth_ = 0.0f;
    // gains
    float drumTA_ = 0.05f, drumTB_ = 0.05f, drumA_ = 0.05f, drumB_ = 0.05f;
    float mixT_ = 1.0f, mix_ = 1.0f, driveT_ = 0.0f, drive_ = 0.0f, blendT_ = 0.0f, blend_ = 0.0f;
    float driveX_ = 0.2f, driveCoef_ = 0.0f;
    float balanceT_ = 0.5f, balance_ = 0.5f, crossoverX_ = 0.5f, X_ = 0.0f, width_ = -0.15f;
    float flaMix_ = 0.45f, choMix_ = 0.5f, damping_ = 0.4425f, cross_ = 0.0f, direct_ = 0.0f;
    bool modelB_ = false;
    // filters
    float preCoef_ = 0.0f, postCoef_ = 0.0f;
    Bands bands_;
    float latticeGain_ = RotarySpeakerCore::kModelBLowGain;
    ZxLatticeFilter lattice_;
};

constexpr float kGuard = 1e-8f;
constexpr float kCubicShare = 1.0f / 12.0f; // the soft knee k - k^3 / 12
constexpr int kControlPeriod = 16;
constexpr float kParkAngle = 2.2f, kParkDrum = 0.33f;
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

float triangle(float p) { return p <= 0.5f ? p : 1.0f - p; }

// speed moves by step towards target: up when below, down otherwise.
void accelerate(float& speed, float target, float step) { speed += speed < target ? step : -step; }


float ReferenceRotaryCore::directivity(float angle) {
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
    const float wrapped = angle - 16.0f * whole;
    const int i = std::clamp(int(wrapped), 0, 15);
    const float f = std::clamp(wrapped - float(i), 0.0f, 1.0f);
    return kDirectivity[i] + f * (kDirectivity[i + 1] - kDirectivity[i]);
}

float ReferenceRotaryCore::drumGain(float phase, float balance) {
    return (1.0f - balance) * 0.7f * triangle(phase) + 0.05f;
}

void ReferenceRotaryCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    smoothing_ = setup.smoothingCoef;
    const bool high = sampleRate_ > 46000.0f;
    latticeGain_ = high ? RotarySpeakerCore::kModelBHighGain : RotarySpeakerCore::kModelBLowGain;
    lattice_.setup(high ? RotarySpeakerCore::kModelBHigh : RotarySpeakerCore::kModelBLow, kModelOrder, &latticeGain_,
                   latticeSets(sampleRate_));
    if (lattice_.stateBuffer)
        std::fill(lattice_.stateBuffer, lattice_.stateBuffer + lattice_.stateSize, 0.0f);
    controlCountdown_ = 1;
    for (Tap& t : taps_)
        t = Tap{};
    angle_ = drumPhase_ = 0.0f;
    bands_ = Bands{};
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
    setCrossover(crossoverX_);
    setDrive(driveX_);
    setChorus(chorus_);
    mix_ = mixT_;
    drive_ = driveT_;
    blend_ = blendT_;
    balance_ = balanceT_;
    startCountdown_ = 2;
}

void ReferenceRotaryCore::setSpeed(int speed, float slow, float fast) {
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

void ReferenceRotaryCore::setCrossover(float x) {
    crossoverX_ = x;
    // Above 1 the crossover and horn sections overshoot (possible only below about 24 kHz).
    X_ = std::min(std::exp(1.386f * x + 8.7f) / sampleRate_, 1.0f);
}

void ReferenceRotaryCore::setDrive(float x) {
    driveX_ = x;
    driveT_ = 8.0f * x;
    blendT_ = x - 0.5f * x * x;
    driveCoef_ = std::min((5000.0f * x * x + 3160.0f) / sampleRate_, 1.0f);
}

void ReferenceRotaryCore::park(int frames) {
    const float g = std::min(float(frames) / sampleRate_, 0.1f);
    angle_ += ((angle_ > 2.3f ? 16.1f : kParkAngle) - angle_) * g;
    if (angle_ >= 16.0f)
        angle_ -= 16.0f;
    drumPhase_ += (kParkDrum - drumPhase_) * g;
}

// Points a tap at delay a x chorus depth + baseDelay, over the next control period.
void ReferenceRotaryCore::steer(Tap& tap, float a, float baseDelay) {
    int d = tap.index - write_;
    if (d < 0)
        d += length_;
    const float current = float(d) + tap.fraction;
    const float target = std::min(a * chorusDepth_ + baseDelay, float(length_ - 2));
    tap.speed = std::min(0.0f, (target - current) / kControlPeriod - 1.0f);
}

void ReferenceRotaryCore::control() {
    accelerate(hornSpeed_, hornTarget_, hornAccel_);
    angle_ += hornSpeed_;
    if (angle_ >= 16.0f)
        angle_ -= 16.0f;
    if (angle_ < 0.0f)
        angle_ += 16.0f;
    const float a = directivity(angle_), b = directivity(angle_ + kSecondTapOffset);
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

inline void ReferenceRotaryCore::advance(Tap& tap, int length) {
    tap.fraction += tap.speed;
    while (tap.fraction < 0.0f) {
        if (--tap.index < 0)
            tap.index = length - 1;
        tap.fraction += 1.0f;
    }
}

void ReferenceRotaryCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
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
void ReferenceRotaryCore::Bands::run(const float* inL, const float* inR, float* horn, float* drum, int n,
                                   const Coefficients& c, float& driveValue, float driveStep, float& blendValue,
                                   float blendStep, ZxLatticeFilter& lattice) {
    float ds = driveState, pm0 = pm, po0 = po, pn0 = pn, b10 = b1, lo0 = lo, s0 = s, t0 = t, q0 = q;
    // Each update a' = a + (u - a) c is taken as a (1 - c) + u c, and the coupled pairs likewise,
    // so that the state enters each new value through one product and one sum.
    const float driveKeep = 1.0f - c.drive, preKeep = 1.0f - c.pre, postKeep = 1.0f - c.post;
    const float k = 0.33f * c.X, crossKeep = 1.0f - k, hornKeep = 1.0f - c.damping * c.X, lowKeep = 1.0f - c.X;
    // The glides frame by frame (drive stepped before its frame, blend after), then the
    // overdrive's input to its low-pass four frames at a time (no recursion there), then the
    // recursions frame by frame.
    float drives[kMaxFrames], blends[kMaxFrames], sums[kMaxFrames], driven[kMaxFrames];
    float drive = driveValue, blend = blendValue;
    for (int done = 0; done < n; done += kMaxFrames) {
        const int m = std::min(n - done, kMaxFrames);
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
        for (; i + 4 <= m; i += 4) {
            const __m128 x = _mm_mul_ps(two, _mm_add_ps(_mm_loadu_ps(inL + done + i), _mm_loadu_ps(inR + done + i)));
            const __m128 kx = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(drives + i), x), lowest), highest);
            const __m128 knee = _mm_sub_ps(kx, _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(kx, kx), kx), share));
            _mm_storeu_ps(sums + i, x);
            _mm_storeu_ps(driven + i, _mm_mul_ps(_mm_add_ps(_mm_sub_ps(knee, x), guard), coef));
        }
#endif
        for (; i < m; ++i) { // the same operations one at a time
            const float x = 2.0f * (inL[done + i] + inR[done + i]);
            const float kx = std::min(std::max(drives[i] * x, -2.0f), 2.0f);
            sums[i] = x;
            driven[i] = (kx - kx * kx * kx * kCubicShare - x + kGuard) * c.drive;
        }
        for (int i = 0; i < m; ++i) {
            ds = ds * driveKeep + driven[i];
            float x = sums[i] + ds * blends[i];
            if (!ModelB) {
                // pm -= (po + x + pm) pre; po += pm pre; pn += (po - pn) post
                pm0 = (pm0 * preKeep - (x + kGuard) * c.pre) - po0 * c.pre;
                po0 += pm0 * c.pre;
                pn0 = pn0 * postKeep + po0 * c.post;
                x = pn0 + po0;
            }
            // h = x - b1 - lo; b1 += k h; lo += k b1
            const float h = x - b10 - lo0;
            b10 = (b10 * crossKeep + k * x) - k * lo0;
            lo0 += k * b10;
            if (!ModelB) {
                // s -= (s damping + t + h) X; t += s X
                s0 = (s0 * hornKeep - (h + kGuard) * c.X) - t0 * c.X;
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
    driveValue = drive, blendValue = blend;
    driveState = ds, pm = pm0, po = po0, pn = pn0, b1 = b10, lo = lo0, s = s0, t = t0, q = q0;
}

template void ReferenceRotaryCore::Bands::run<false>(const float*, const float*, float*, float*, int,
                                                   const Coefficients&, float&, float, float&, float,
                                                   ZxLatticeFilter&);
template void ReferenceRotaryCore::Bands::run<true>(const float*, const float*, float*, float*, int,
                                                  const Coefficients&, float&, float, float&, float,
                                                  ZxLatticeFilter&);

// Frames between two control points (at most kControlPeriod), the state in locals: the outputs
// may alias the inputs, so the compiler could not otherwise keep the state in registers across a
// store. The filters run first over the frames, then the line, taps and mix: each pass holds few
// enough values to stay in registers, and the filters' recursions overlap from frame to frame.
template <bool ModelB>
void ReferenceRotaryCore::run(const float* inL, const float* inR, float* outL, float* outR, int n, const Glides& glides) {
    float hornBand[kControlPeriod], drumBand[kControlPeriod];
    n = std::min(n, kControlPeriod); // process() never asks for more
    bands_.run<ModelB>(inL, inR, hornBand, drumBand, n, {driveCoef_, preCoef_, postCoef_, X_, damping_}, drive_,
                       glides.drive, blend_, glides.blend, lattice_);
    float* line = line_.data();
    const int length = length_;
    int write = write_;
    Tap tap0 = taps_[0], tap1 = taps_[1];
    float drumA = drumA_, drumB = drumB_, mix = mix_;
    const float drumTA = drumTA_, drumTB = drumTB_, direct = direct_, cross = cross_, width = width_;
    const float drumFromA = drumA_ - drumTA, drumFromB = drumB_ - drumTB;
    for (int i = 0; i < n; ++i) {
        const float l = inL[i], r = inR[i], horn = hornBand[i], lo = drumBand[i];
        line[write] = horn;
        if (--write < 0) {
            line[length] = line[0];
            write = length - 1;
        }
        const float t1 = tap0.read(line), t2 = tap1.read(line);
        advance(tap0, length);
        advance(tap1, length);
        drumA = drumTA + drumFromA * kDrumGlideLeft[i];
        drumB = drumTB + drumFromB * kDrumGlideLeft[i];
        const float left = (horn * direct + t1) * tap0.gain + lo * drumB + t2 * cross;
        const float right = (horn * direct + t2) * tap1.gain + lo * drumA + t1 * cross;
        const float d = (right - left) * width;
        outL[i] = l + mix * (left + d - l);
        outR[i] = r + mix * (right - d - r);
        mix += glides.mix;
        tap0.gain += tap0.gainStep;
        tap1.gain += tap1.gainStep;
    }
    write_ = write;
    taps_[0] = tap0;
    taps_[1] = tap1;
    drumA_ = drumA, drumB_ = drumB, mix_ = mix;
}

} // namespace

// The whole cabinet stays within -100 dB of the reference over both models, three rates, blocks
// of 256, 37 and 1 frames, and control moves: the rotors switching between fast, slow and stop,
// the overdrive, mix, chorus and balance stepping (their glides ending mid-run).
TEST(RotarySpeaker, HoldsTheReferencePath) {
    for (int model = 0; model < 2; ++model)
        for (float sr : {44100.0f, 48000.0f, 96000.0f})
            for (int block : {256, 37, 1}) {
                SCOPED_TRACE(::testing::Message() << "model " << (model ? "B" : "A") << " " << sr << " Hz block "
                                                  << block);
                auto move = [&](auto& core, int from, int) {
                    if (from < 0) {
                        core.setModelB(model == 1);
                        return;
                    }
                    const int speed = from / 4800 % 4;
                    core.setSpeed(speed == 2   ? RotarySpeakerCore::kFast
                                  : speed == 1 ? RotarySpeakerCore::kStop
                                               : RotarySpeakerCore::kSlow,
                                  0.5f, 0.7f);
                    core.setDrive(from > 20000 ? 0.8f : 0.2f);
                    core.setMix(from > 30000 ? 0.4f : 1.0f);
                    core.setChorus(from > 40000 ? 1.0f : 0.5f);
                    core.setBalance(from > 10000 ? 0.2f : 0.5f);
                };
                const double db =
                    fxtest::pathDifferenceDb<RotarySpeakerCore, ReferenceRotaryCore>(sr, block, 60000, 5, move);
                std::printf("cabinet against the reference: %.1f dB\n", db);
                EXPECT_LT(db, -100.0);
            }
}
