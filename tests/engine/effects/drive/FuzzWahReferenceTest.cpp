// The fuzz and wah's per-sample path as it was before the sections ran as passes over chunks and
// the wah's two channels as the lanes of one vector, kept as the reference that path must match.
#include "engine/effects/drive/FuzzWah.h"

#include "engine/effects/modulation/TempoLock.h"
#include "tests/engine/effects/ReferencePath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <type_traits>
#include <vector>

namespace {
using namespace Orb::Zx;

// Runs stereo audio frame by frame through a mono fuzz and a two-channel wah, in either order, and
// checks FuzzWahCore against the result. Level setters store targets; prepare and settle snap the
// running values to them, while process splits a block into pieces in which processPiece adds a
// fixed step per sample. A detector on the dry input and a countdown drive control, which moves
// the wah's frequency, damping and gains every 32 samples. The tests play the same scripted moves
// through both cores, then compare the eight-frame fuzz pass with the frame-by-frame one.
class ReferenceFuzzWahCore {
public:
    // Rate constants, states cleared, every value at its target. [main thread]
    void prepare(const ZxEffectSetup& setup);
    // [audio thread]
    void setMix(float x) { mixT_ = x; }
    void setFuzzFirst(bool on) { fuzzFirst_ = on; }
    void setFuzz(bool on) { fuzzOn_ = on; }
    void setFuzzMix(float x) { fuzzMixT_ = x; }
    void setDrive(float x);
    void setTone(float hz);
    // Squared, so 0.6 gives a gain of 0.36. The gain applies to the fuzz's output alone, not to
    // the wah or the dry signal.
    void setOutput(float x) { outputT_ = x * x; }
    void setWah(bool on) { wahOn_ = on; }
    void setWahMix(float x) { wahMixT_ = x; }
    void setPedal(float x) { pedal_ = x; }
    // The sweep's ends: frequencies in Hz with their normalised values (the band-pass gain table
    // is read at the latter).
    void setRange(float minHz, float maxHz, float minX, float maxX);
    void setReso(float minX, float maxX);
    void setFilterMode(int mode); // 0 low-pass, 1 band-pass, 2 high-pass
    void setEnvelopeMode(bool on) { envelopeMode_ = on; }
    // Rate (normalised): note value of the LFO or speed of the envelope.
    void setRate(float x);
    // A signed square around the middle: 0.5 gives no modulation, 1 gives 1.5, 0 gives -1.5 (the
    // sweep inverted) and 0.9 gives 0.96.
    void setDepth(float x) { depth_ = 6.0f * (x - 0.5f) * std::fabs(x - 0.5f); }
    // The host's beats per sample and song position (beats); the LFO restarts from the latter.
    void setMusicalTime(double beatsPerSample, double songBeats);
    // The state the module restarts from after silence. [audio thread]
    void settle();
    // [audio thread] outputs may alias the inputs.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);

    float lfoPhase() const { return phase_; }
    float wahFrequency() const { return freq2_; }

private:
    // What one channel carries between samples: the last input before the wah's mix, the two
    // integrators of the filter, and a slow follower of lp that is subtracted from it in the
    // low-pass and band-pass modes.
    struct WahChannel {
        float previous = 0.0f, bp = 0.0f, lp = 0.0f, lf = 0.0f;
    };
    void processPiece(const float* inL, const float* inR, float* outL, float* outR, int n);
    float fuzz(float s, float driveStep, float& tone);
    void control();
    float restFrequency() const;
    float restDamping() const { return minDamp_ + (maxDamp_ - minDamp_) * pedal_; }
    void clearFuzz();
    void clearWah();

    float sampleRate_ = ZxEffect::kDefaultSampleRate;
    float smoothing_ = ZxEffect::kSmoothingRate / ZxEffect::kDefaultSampleRate;
    // The On flags are what was asked for; the Active flags stay true after a switch-off until
    // that section's mix has faded out, so the section keeps running during the fade.
    bool fuzzOn_ = false, fuzzActive_ = false, fuzzFirst_ = true, wahOn_ = true, wahActive_ = true;
    bool highPassMode_ = false, envelopeMode_ = false;
    // A trailing T marks a target; the member without it is the running value that glides there.
    float mixT_ = 1.0f, mix_ = 1.0f, driveT_ = 0.0f, drive_ = 0.0f, toneT_ = 0.5f, tone_ = 0.5f;
    float toneHz_ = 3162.0f, outputT_ = 1.0f, output_ = 1.0f, fuzzMixT_ = 1.0f, fuzzMix_ = 0.0f, wahMixT_ = 1.0f, wahMix_ = 1.0f;
    float bias_ = -0.125f;
    // fuzz states
    float C_ = 0.0f, B_ = 0.0f, F_ = 0.0f, E_ = 0.0f, D_ = 0.0f;
    AntiAliasedClip clip_{0.375f};
    float trebleCoef_ = 0.0f, levelCoef_ = 0.0f, detectorCoef_ = 0.0f, gainCoef_ = 0.0f;
    // wah control
    float pedal_ = 0.5f, depth_ = 0.0f, minCoef_ = 0.05f, logRatio_ = 1.0f, minDamp_ = 0.5f, maxDamp_ = 0.3f;
    float minX_ = 0.49f, maxX_ = 0.85f;
    float modeGain_ = 0.5f, modeCoef_ = 0.0f;
    int filterMode_ = 1;
    // Samples left until the next control call. It carries over from block to block, so the
    // control instants don't depend on the block size.
    int countdown_ = 0;
    float rateX_ = 0.75f, cyclesPerBeat_ = 1.0f, phase_ = 0.0f, increment_ = 0.0f;
    float controlCoef_ = 0.0f, release_ = 0.0f, rateComplement_ = 0.25f;
    float ds1_ = 0.0f, ds2_ = 0.0f, peak_ = 0.0f, env_ = 0.0f, slow_ = 0.0f;
    float freq1_ = 0.0f, freq2_ = 0.0f;
    float dampControl_ = 0.5f, damp_ = 0.5f, dampStep_ = 0.0f;
    float bpGainT_ = 1e-8f, bpGain_ = 1e-8f, bpStep_ = 0.0f, U_ = 0.0f;
    WahChannel wah_[2];
};


namespace {
// Added to the detector and to the wah's low-pass integrator to keep them off subnormal values in
// silence; it is also the level below which process zeroes the fuzz's states.
constexpr float kGuard = 1e-8f;
constexpr float kCubic = 2.37037f;
// The factor 64 in setMusicalTime is twice this period, so the two must change together.
constexpr int kControlPeriod = 32;
constexpr float kMaxFrequencyCoef = 1.0f; // the wah section stays stable below this
// Band-pass gain along the sweep, indexed by ten times the normalised frequency (one spare entry
// for the interpolation at the top).
constexpr float kBandPassGain[12] = {0.34f, 0.3f, 0.29f, 0.25f, 0.25f, 0.34f, 0.53f, 0.94f, 1.14f, 1.32f, 1.32f, 1.32f};

float bandPassGain(float x) {
    const float t = std::clamp(10.0f * x, 0.0f, 10.0f);
    // With t at most 10, i + 1 is at most 11, the last entry. For x = 0.55, t is 5.5 and the
    // result lies halfway between 0.34 and 0.53, at 0.435.
    const int i = std::min(int(t), 10);
    return kBandPassGain[i] + (t - float(i)) * (kBandPassGain[i + 1] - kBandPassGain[i]);
}

// Frequency coefficient of the wah section for a normalised frequency d = f / sr.
float wahCoef(float d) { return std::clamp((6.283f - 18.849f * d * d) * d, 1e-6f, kMaxFrequencyCoef); }
} // namespace

// Coefficients that depend on the sample rate are derived again by calling their setters with the
// stored arguments. setRange has to come before clearWah and settle, since both compute the
// resting frequency from minCoef_ and logRatio_.
void ReferenceFuzzWahCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    smoothing_ = setup.smoothingCoef;
    gainCoef_ = 40.0f / sampleRate_;
    trebleCoef_ = 1250.0f / sampleRate_;
    levelCoef_ = 315.0f / sampleRate_;
    detectorCoef_ = 14000.0f / sampleRate_;
    // The ends in Hz aren't stored, so they are rebuilt from the normalised values as 50 * 80^x:
    // 0.49 gives about 428 Hz and 0.85 about 2073 Hz.
    setRange(std::exp(std::log(50.0f) + std::log(80.0f) * minX_), std::exp(std::log(50.0f) + std::log(80.0f) * maxX_),
             minX_, maxX_);
    setFilterMode(filterMode_);
    setRate(rateX_);
    setTone(toneHz_);
    clearFuzz();
    clearWah();
    countdown_ = 0;
    phase_ = 0.0f;
    settle();
}

void ReferenceFuzzWahCore::setDrive(float x) {
    // Runs from -0.5 at x = 0, which halves the treble in fuzz, to about 98 at x = 1.
    driveT_ = std::exp(4.6f * x * x) - 1.5f;
    // The two branches meet at -0.125 where x * x is 0.5, so the bias doesn't jump there; above
    // that it shrinks to 0 at full drive. Unlike the drive, it takes effect at once, without a
    // glide.
    bias_ = x * x > 0.5f ? 0.25f * x * x - 0.25f : -0.125f;
}

void ReferenceFuzzWahCore::setTone(float hz) {
    toneHz_ = hz;
    toneT_ = onePoleCoef(double(hz) / sampleRate_);
}

void ReferenceFuzzWahCore::setRange(float minHz, float maxHz, float minX, float maxX) {
    minX_ = minX;
    maxX_ = maxX;
    minCoef_ = wahCoef(minHz / sampleRate_);
    // Storing the log of the ratio lets minCoef_ * exp(P * logRatio_) move geometrically: P = 0
    // gives the lower end, P = 1 the upper, and equal steps of P multiply the coefficient by equal
    // factors.
    logRatio_ = std::log(wahCoef(maxHz / sampleRate_) / minCoef_);
}

void ReferenceFuzzWahCore::setReso(float minX, float maxX) {
    // Falls cubically from 1 at x = 0 to 0.05 at x = 1; 0.5 gives about 0.169. The floor keeps
    // some damping at full resonance.
    auto damping = [](float x) { return 0.95f * (1.0f - x) * (1.0f - x) * (1.0f - x) + 0.05f; };
    minDamp_ = damping(minX);
    maxDamp_ = damping(maxX);
}

void ReferenceFuzzWahCore::setFilterMode(int mode) {
    filterMode_ = std::clamp(mode, 0, 2);
    highPassMode_ = filterMode_ == 2;
    modeGain_ = filterMode_ == 1 ? 0.178f : 0.5f;
    modeCoef_ = std::min((filterMode_ == 0 ? 100.0f : 2000.0f) / sampleRate_, 1.0f);
}

void ReferenceFuzzWahCore::setRate(float x) {
    rateX_ = x;
    rateComplement_ = 1.0f - x;
    // Applied once per control call rather than per sample. At x = 0.75 and 48 kHz it is about
    // 0.9986.
    release_ = std::exp(-std::exp(3.0f * x * x + 2.5f) / sampleRate_);
    // Depends on envelopeMode_ as it stands now, so a mode change reaches this coefficient only
    // when setRate, or prepare, runs after it.
    controlCoef_ = std::min((envelopeMode_ ? 30.0f * x + 2.0f : 32.0f) * 40.0f / sampleRate_, 1.0f);
    cyclesPerBeat_ = float(syncedCyclesPerBeat(x));
}

void ReferenceFuzzWahCore::setMusicalTime(double beatsPerSample, double songBeats) {
    // A cycle spans 2 units of phase and control runs every 32 samples, hence 64. At 120 BPM, 48
    // kHz and one cycle per beat the step is 0.00267, and 750 control calls, or 24000 samples,
    // make one beat. setRate must have set cyclesPerBeat_ before.
    increment_ = float(beatsPerSample * 64.0 * cyclesPerBeat_);
    const double period = 1.0 / cyclesPerBeat_;
    double x = std::fmod(songBeats, period);
    // fmod gives NaN for an infinite or NaN position; the cycle then starts from 0 instead of
    // passing NaN on to the phase.
    if (!std::isfinite(x))
        x = 0.0;
    // fmod keeps the sign of the position, so one before the song's start is moved into the cycle:
    // with a period of 1, -0.25 becomes 0.75.
    if (x < 0.0)
        x += period;
    // May exceed 2, as with x = 0.75 and one cycle per beat, which gives 2.15; control wraps it
    // after adding the increment.
    phase_ = float((2.0 * x + 0.05) * cyclesPerBeat_ + 0.6);
}

float ReferenceFuzzWahCore::restFrequency() const { return minCoef_ * std::exp(pedal_ * logRatio_); }

// Ends the glides by copying targets to running values. The filter states, the LFO phase and the
// band-pass gain are left alone; prepare clears the filter states separately.
void ReferenceFuzzWahCore::settle() {
    B_ = 0.0f;
    peak_ = slow_ = 0.0f;
    mix_ = mixT_;
    drive_ = driveT_;
    tone_ = toneT_;
    output_ = outputT_;
    fuzzMix_ = fuzzOn_ ? fuzzMixT_ : 0.0f;
    wahMix_ = wahOn_ ? wahMixT_ : 0.0f;
    fuzzActive_ = fuzzOn_;
    wahActive_ = wahOn_;
    freq1_ = freq2_ = restFrequency();
    dampControl_ = damp_ = restDamping();
}

void ReferenceFuzzWahCore::clearFuzz() {
    C_ = B_ = F_ = E_ = D_ = 0.0f;
    clip_.reset(-0.0f);
}

void ReferenceFuzzWahCore::clearWah() {
    wah_[0] = wah_[1] = WahChannel{};
    ds1_ = ds2_ = peak_ = env_ = slow_ = 0.0f;
    dampStep_ = bpStep_ = 0.0f;
    freq1_ = freq2_ = restFrequency();
    dampControl_ = damp_ = restDamping();
}

void ReferenceFuzzWahCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    forEachGlidePiece(n, smoothing_, [&](int done, int m) {
        processPiece(inL + done, inR + done, outL + done, outR + done, m);
    });
    if (fuzzActive_) {
        // B_ follows a magnitude and doesn't go negative, so it needs no fabs, unlike the signed
        // states below.
        if (B_ < kGuard)
            B_ = 0.0f;
        if (std::fabs(C_) < kGuard)
            C_ = 0.0f;
        if (std::fabs(D_) < kGuard)
            D_ = 0.0f;
        // The two states feed each other and each crosses zero as they ring, so they are dropped
        // only when both are tiny.
        if (std::fabs(E_) + std::fabs(F_) < kGuard)
            E_ = F_ = 0.0f;
    } else {
        // With the fuzz idle the drive follows its target at once, so switching it on again starts
        // from the current setting with empty states.
        drive_ = driveT_;
        clearFuzz();
    }
    // Repeated after each block while the wah is idle, which also keeps its frequency and damping
    // at the pedal's current position for the next switch-on.
    if (!wahActive_)
        clearWah();
}

// Once every control period: the pedal position from the LFO or the envelope, then the wah's
// frequency, damping and band-pass gain glide towards it.
void ReferenceFuzzWahCore::control() {
    float b;
    if (envelopeMode_) {
        // With next to no input the envelope is released here and again in the next line, so it
        // falls at twice the rate it has between peaks of a playing signal.
        const float v = peak_ < 0.001f ? env_ * release_ : env_;
        env_ = 10.0f * peak_ > v ? 10.0f * peak_ : v * release_;
        // Rises gradually towards the envelope but drops with it at once, so it never exceeds
        // env_. Subtracting a share of it favours onsets: at rate 0.75 a held level of 0.8 settles
        // at 0.8 - 0.8 * 0.25 = 0.6.
        slow_ = env_ >= slow_ ? env_ + (slow_ - env_) * release_ : env_;
        b = env_ - slow_ * rateComplement_;
    } else {
        phase_ += increment_;
        if (phase_ > 2.0f)
            phase_ = std::fmod(phase_, 2.0f);
        // Folds the phase into a triangle between 0 and 1, which the next line rounds into a sweep
        // from -1 to 1: L = 0 gives -1, 0.5 gives 0 and 1 gives 1.
        const float L = phase_ > 1.0f ? 2.0f - phase_ : phase_;
        b = (6.0f - 4.0f * L) * L * L - 1.0f;
    }
    const float P = std::clamp(b * depth_ + pedal_, 0.0f, 1.0f);
    dampControl_ += controlCoef_ * (minDamp_ + (maxDamp_ - minDamp_) * P - dampControl_);
    // Measured from where damp_ really stands, so rounding in the 32 small steps doesn't build up
    // from one period to the next.
    dampStep_ = (dampControl_ - damp_) / float(kControlPeriod);
    freq1_ += controlCoef_ * (minCoef_ * std::exp(P * logRatio_) - freq1_);
    // Two one-pole smoothers in a row, so the frequency starts moving gently after a jump of P.
    // freq2_ then holds still until the next control call.
    freq2_ += controlCoef_ * (freq1_ - freq2_);
    float target = 1e-8f;
    U_ = highPassMode_ ? 0.5f : 0.0f;
    if (filterMode_ == 1) {
        target = bandPassGain(minX_ + (maxX_ - minX_) * P);
        const float periods = sampleRate_ / 44100.0f; // the difference term's weight follows the rate
        // freq2_ squared falls roughly with the square of the rate and the sample-to-sample
        // difference with the rate itself, so the cube cancels both: at 88.2 kHz, 8 * 1/4 * 1/2 =
        // 1.
        U_ = 2.0f * periods * periods * periods * freq2_ * freq2_;
    }
    bpStep_ = (target - bpGain_) * gainCoef_;
    // Starts a new peak search for the next 32 samples.
    peak_ = 0.000001f;
}

// The fuzz of a mono sample; tone is the tone coefficient, advanced after use.
inline float ReferenceFuzzWahCore::fuzz(float s, float driveStep, float& tone) {
    C_ += trebleCoef_ * (s - C_);
    drive_ += driveStep;
    // C_ is the slow part of the input, so the drive multiplies what lies above it and the bass
    // passes at its own level.
    s += (s - C_) * drive_;
    B_ += levelCoef_ * (std::fabs(s) - B_);
    // Levels above 1 are divided by their own average so that they reach the clipper near 1;
    // quieter input isn't raised. The bias makes the clipping uneven and is taken out again on the
    // next line.
    const float q = clip_.run((B_ > 1.0f ? s / B_ : s) + bias_);
    F_ += tone * (q - bias_ - F_ - E_);
    // Uses the F_ just updated. F_ and E_ together form a two-pole low-pass, with E_ its output.
    E_ += tone * F_;
    // The curve flattens at E_ = 0.375, the value clip_ is built with, where y is 0.375 - 0.125 =
    // 0.25; beyond that it would fold back.
    float y = E_ - kCubic * E_ * E_ * E_;
    // Follows the slow average of y, so that subtracting it removes the offset left by the uneven
    // clipping.
    D_ += levelCoef_ * (y - D_);
    return y - D_;
}

void ReferenceFuzzWahCore::processPiece(const float* inL, const float* inR, float* outL, float* outR, int n) {
    const float dMix = glideStep(mixT_, mix_, smoothing_);
    const float dOut = glideStep(outputT_, output_, smoothing_);
    float dDrive = 0.0f, dTone = 0.0f, dFuzzMix = 0.0f, dWahMix = 0.0f;
    if (fuzzOn_ || fuzzActive_) {
        dDrive = glideStep(driveT_, drive_, smoothing_);
        dTone = glideStep(toneT_, tone_, smoothing_);
        dFuzzMix = glideStep(fuzzOn_ ? fuzzMixT_ : 0.0f, fuzzMix_, smoothing_);
        // Decided once per piece. After a switch-off the mix glides to 0 and the section runs
        // until it is at most 0.000001.
        fuzzActive_ = fuzzOn_ || fuzzMix_ > 0.000001f;
    }
    if (wahOn_ || wahActive_) {
        dWahMix = glideStep(wahOn_ ? wahMixT_ : 0.0f, wahMix_, smoothing_);
        wahActive_ = wahOn_ || wahMix_ > 0.000001f;
    }
    auto runFuzz = [&](float& l, float& r) {
        // Both channels are summed without halving and get the same result, so at full fuzz mix
        // the output is mono.
        const float y = fuzz(l + r, dDrive, tone_) * output_;
        l += (y - l) * fuzzMix_;
        r += (y - r) * fuzzMix_;
        tone_ += dTone;
        fuzzMix_ += dFuzzMix;
    };
    auto runWah = [&](float& l, float& r) {
        damp_ += dampStep_;
        bpGain_ += bpStep_;
        for (int c = 0; c < 2; ++c) {
            WahChannel& w = wah_[c];
            float& x = c == 0 ? l : r;
            // The sum of this input and the last cancels at the Nyquist frequency. The order below
            // matters: bp takes this hp, and lp takes the bp just updated.
            const float hp = (w.previous + x) - w.lp - damp_ * w.bp;
            w.bp += freq2_ * hp;
            w.lp += freq2_ * w.bp + kGuard;
            w.lf += modeCoef_ * (w.lp - w.lf);
            const float out =
                bpGain_ * w.bp + (w.previous - x) * U_ + (highPassMode_ ? hp : w.lp - w.lf) * modeGain_;
            // Must come before the mix: x refers to l or r, and the next line overwrites it with
            // the wah's output.
            w.previous = x;
            x += (out - x) * wahMix_;
        }
        wahMix_ += dWahMix;
    };
    for (int i = 0; i < n; ++i) {
        float l = inL[i], r = inR[i];
        if (wahActive_) {
            // Reads the input before either section, so the envelope doesn't depend on their order
            // or on the drive. Only positive swings raise the peak.
            const float hpd = (l + r) - ds2_ - ds1_ + kGuard;
            peak_ = std::max(peak_, hpd);
            ds1_ += detectorCoef_ * hpd;
            ds2_ += detectorCoef_ * ds1_;
            // With countdown_ at 0 after prepare the first sample calls control; setting it to 31
            // then puts the next call 32 samples later.
            if (--countdown_ < 0) {
                countdown_ = kControlPeriod - 1;
                control();
            }
        }
        if (fuzzFirst_) {
            if (fuzzActive_)
                runFuzz(l, r);
            if (wahActive_)
                runWah(l, r);
        } else {
            if (wahActive_)
                runWah(l, r);
            if (fuzzActive_)
                runFuzz(l, r);
        }
        output_ += dOut;
        // l and r are working copies, so inL[i] still holds the dry sample here even when the
        // output is written over its own input.
        outL[i] = inL[i] + (l - inL[i]) * mix_;
        outR[i] = inR[i] + (r - inR[i]) * mix_;
        mix_ += dMix;
    }
}


} // namespace

// The core with its fuzz run frame by frame, whatever the processor.
struct ScalarFuzzWahCore : FuzzWahCore {
    ScalarFuzzWahCore() { setWideFuzz(false); }
};

// Crosses the fuzz's eight-frame (where the processor has AVX2) and frame-by-frame passes, the
// order, the sections, the filter and modulation modes, rates and block sizes, with the controls
// moved and the sections switched while it plays. The eight-frame pass must give the
// frame-by-frame pass's output bit for bit.
TEST(FuzzWah, ChunkedPathMatchesThePerSamplePath) {
    struct Case {
        bool fuzzFirst, fuzz, wah, envelope;
        int filterMode;
        float drive;
    };
    const Case cases[] = {
        {true, true, true, false, 1, 0.5f},  {false, true, true, true, 0, 0.9f}, {true, false, true, false, 2, 0.3f},
        {false, true, false, false, 1, 0.2f}, {true, true, true, true, 2, 1.0f},
    };
    if (!FuzzWahCore::wideFuzzAvailable())
        std::puts("this processor lacks AVX2: only the frame-by-frame fuzz pass is tested");
    for (const bool wide : {false, true})
        for (const Case& k : cases)
            for (float rate : {44100.0f, 48000.0f, 96000.0f})
                for (int block : {1, 17, 64, 512}) {
                    // Two beats a second, or 120 BPM, at each rate.
                    const double beatsPerSample = 2.0 / rate;
                    auto move = [&](auto& c, int from, int to) {
                        // True for the one block that contains frame t, so each change happens
                        // once at any block size; with blocks of 512, frame 5000 falls in the
                        // block starting at 4608.
                        auto at = [&](int t) { return from <= t && t < to; };
                        if (from < 0) {
                            // Matches FuzzWahCore alone: the reference has no such switch, and
                            // ScalarFuzzWahCore must keep the setting from its constructor.
                            if constexpr (std::is_same_v<std::decay_t<decltype(c)>, FuzzWahCore>)
                                c.setWideFuzz(wide);
                            c.setFuzzFirst(k.fuzzFirst);
                            c.setFuzz(k.fuzz);
                            c.setWah(k.wah);
                            // Comes before setRate, which chooses its smoothing coefficient by
                            // this mode.
                            c.setEnvelopeMode(k.envelope);
                            c.setRate(0.75f);
                            c.setFilterMode(k.filterMode);
                            c.setDrive(k.drive);
                            c.setDepth(0.9f);
                            c.setReso(0.55f, 0.33f);
                            return;
                        }
                        c.setMusicalTime(beatsPerSample, double(from) * beatsPerSample);
                        if (at(5000)) {
                            c.setMix(0.7f);
                            c.setDrive(1.0f - k.drive);
                            c.setTone(1500.0f);
                            c.setOutput(0.6f);
                            c.setPedal(0.8f);
                            c.setRange(100.0f, 2500.0f, 0.3f, 0.9f);
                            c.setReso(0.9f, 0.1f);
                        }
                        if (at(9000)) {
                            c.setFuzz(!k.fuzz);
                            c.setWahMix(0.5f);
                            c.setFuzzMix(0.6f);
                            c.setRate(0.3f);
                        }
                        if (at(13000)) {
                            c.setWah(!k.wah);
                            c.setFuzzFirst(!k.fuzzFirst);
                        }
                        // Brings the wah back where frame 13000 switched it off, which tests a
                        // restart from cleared states; in the case that began without it, it is
                        // already on.
                        if (at(16000))
                            c.setWah(true);
                    };
                    const double db =
                        fxtest::pathDifferenceDb<FuzzWahCore, ReferenceFuzzWahCore>(rate, block, 20000, 11u, move);
                    EXPECT_LT(db, -100.0) << k.fuzzFirst << k.fuzz << k.wah << k.envelope << k.filterMode << " rate "
                                          << rate << " block " << block << " wide " << wide;
                    if (wide && FuzzWahCore::wideFuzzAvailable()) {
                        const double exact = fxtest::pathDifferenceDb<FuzzWahCore, ScalarFuzzWahCore>(
                            rate, block, 20000, 11u, move);
                        EXPECT_EQ(exact, -400.0)
                            << k.fuzzFirst << k.fuzz << k.wah << k.envelope << k.filterMode << " rate " << rate
                            << " block " << block;
                    }
                }
}

// At full drive the clipper's bias is 0, so silence after a clear start gives it inputs of
// exactly 0, which keep the polarity before them: the eight-frame pass runs such groups frame by
// frame. Silence, then a burst starting inside a group, in blocks that leave remainders.
TEST(FuzzWah, WideFuzzKeepsThePolarityOverZeroInputs) {
    if (!FuzzWahCore::wideFuzzAvailable())
        GTEST_SKIP() << "this processor lacks AVX2";
    ZxEffectSetup setup;
    setup.sampleRate = 48000.0f;
    setup.smoothingCoef = ZxEffect::kSmoothingRate / setup.sampleRate;
    // The largest entry in blocks below.
    setup.maxBlockSize = 64;
    FuzzWahCore cores[2];
    for (FuzzWahCore& c : cores) {
        c.setFuzz(true);
        c.setWah(false);
        c.setDrive(1.0f);
        c.prepare(setup);
    }
    // Without this check both cores could run the same pass and the comparison would prove
    // nothing.
    ASSERT_TRUE(cores[0].setWideFuzz(true));
    cores[1].setWideFuzz(false);
    std::vector<float> in(4000, 0.0f);
    // The added pulse comes every 7 samples, so it lands on a different position in successive
    // groups of eight.
    for (size_t i = 1003; i < 3000; ++i)
        in[i] = 0.4f * std::sin(0.05f * float(i)) + (i % 7 == 0 ? 0.3f : 0.0f);
    // 13, 1 and 27 leave remainders of 5, 1 and 3 after groups of eight. The six add up to 153, so
    // the last block of the 4000 frames is cut to 22.
    const int blocks[] = {64, 13, 40, 8, 1, 27};
    std::vector<float> out[2][2];
    for (int c = 0; c < 2; ++c) {
        // Each core works in place on its own copy of the input.
        out[c][0] = out[c][1] = in;
        for (int done = 0, k = 0; done < int(in.size()); ++k) {
            const int n = std::min(blocks[k % 6], int(in.size()) - done);
            float* l = out[c][0].data() + done;
            float* r = out[c][1].data() + done;
            cores[c].process(l, r, l, r, n);
            done += n;
        }
    }
    // Float equality takes 0 and -0 as the same, while a NaN fails since it doesn't equal itself.
    for (int ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ(out[0][ch][i], out[1][ch][i]) << "channel " << ch << " frame " << i;
    EXPECT_GT(std::fabs(out[0][0][2000]), 0.01f); // the fuzz plays
}
