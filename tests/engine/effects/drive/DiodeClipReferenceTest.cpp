// The clipper's per-sample path as it was before its two channels ran as the lanes of one
// vector, kept as the reference the vector path must match.
#include "engine/effects/drive/DiodeClip.h"

#include "tests/engine/effects/ReferencePath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {
using namespace Orb::Zx;

class ReferenceDiodeClipCore {
public:
    // Work buffers for the announced block size + 1 (longer blocks run in pieces), filters and
    // hold machinery for the rate. [main thread]
    void prepare(const ZxEffectSetup& setup);
    // Filter corners in Hz. [audio thread]
    void setInputHighPass(float hz);
    void setOutputHighPass(float hz);
    void setOutputLowPass(float hz);
    void setEnvelopeRate(float x);
    void setWide(bool on) { wide_ = on; }
    void setSolo(bool on) { dry_ = on ? 0.0f : 1.0f; }
    void setOversampling(bool on) { oversampling_ = on; }
    void setLevel(float x) { levelTarget_ = 10.0f * x * x; }
    // While silent blocks are skipped the envelopes rest at their floor. [audio thread]
    void settle();
    // [audio thread] outputs may alias the inputs.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);

private:
    struct Channel {
        float env = 1e-8f, held = 0.0f, smoothHeld = 0.0f, previous = 0.0f;
    };
    void processPiece(const float* inL, const float* inR, float* outL, float* outR, int n);
    float decide(Channel& c, ZxFilterStage& section, float e, bool take);
    void designFilters();

    float sampleRate_ = ZxEffect::kDefaultSampleRate;
    float smoothing_ = ZxEffect::kSmoothingRate / ZxEffect::kDefaultSampleRate;
    DelayBuffer work_[2];
    ZxBiquad inputFilters_[2]; // first-order then second-order high-pass
    ZxBiquad outputFilters_[2]; // second-order high-pass then first-order low-pass
    ZxFilterBank7 oversampler_;
    float inHpHz_ = 500.0f, outHpHz_ = 2000.0f, outLpHz_ = 6000.0f, envX_ = 0.5f;
    float envCoef_ = 0.0f, levelTarget_ = 2.5f, level_ = 2.5f, dry_ = 1.0f;
    bool wide_ = false, oversampling_ = true;
    int countdown_ = 1, reload_ = 32;
    float holdPhase_ = 0.5f, holdExponent_ = 0.0f, holdStep_ = 1.0f, maxHoldStep_ = 100.0f;
    float heldCoef_ = 0.0f;
    Channel ch_[2];
};


namespace {
constexpr float kFloor = 1e-8f;
// Quantiser of the held decision input: offset, scale and step (about 1 / scale).
constexpr float kQuantOffset = (0.5f - 0.001f) * 0.25f + 0.001f + 100.0f;
constexpr float kQuantScale = 8385381.0f;
constexpr float kQuantStep = 1.1925516e-7f;
constexpr float kInputDamping = 1.111f, kDamping = 1.414f;
constexpr float kOversampledBand = 0.45f, kOversampledBandHz = kOversampledBand * 44100.0f;
} // namespace

void ReferenceDiodeClipCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    smoothing_ = setup.smoothingCoef;
    for (DelayBuffer& w : work_)
        w.allocate(setup.maxBlockSize + 1, 0);
    for (ZxBiquad* f : {&inputFilters_[0], &inputFilters_[1], &outputFilters_[0], &outputFilters_[1]}) {
        f->init(sampleRate_);
        f->rampEnabled = false;
    }
    designFilters();
    for (ZxBiquad* f : {&inputFilters_[0], &inputFilters_[1], &outputFilters_[0], &outputFilters_[1]})
        f->rampEnabled = true;
    oversampler_.init();
    oversampler_.setMode(ZxFilterBank7::kModeLowPass);
    // The band of the oversampled square: 0.45 of the rate at 44.1 kHz and below, the same
    // 19.8 kHz above it, so that higher rates do not add ultrasonic energy to the level.
    oversampler_.setCutoff(std::min(kOversampledBand, kOversampledBandHz / sampleRate_));
    countdown_ = 1;
    holdPhase_ = 0.5f;
    maxHoldStep_ = sampleRate_ * 0.0022727272f;
    reload_ = std::max(1, int(sampleRate_ * 0.00073f));
    heldCoef_ = 100.0f / sampleRate_;
    holdExponent_ = std::log(sampleRate_ / 50000.0f);
    holdStep_ = std::max(holdExponent_, 1.0f);
    setEnvelopeRate(envX_);
    level_ = levelTarget_;
    ch_[0] = ch_[1] = Channel{};
}

void ReferenceDiodeClipCore::designFilters() {
    setInputHighPass(inHpHz_);
    setOutputHighPass(outHpHz_);
    setOutputLowPass(outLpHz_);
}

void ReferenceDiodeClipCore::setInputHighPass(float hz) {
    inHpHz_ = hz;
    inputFilters_[0].setMode(2.0f * hz / sampleRate_, kDamping, 0.0f, ZxBiquad::OnePoleHighPass, true);
    inputFilters_[1].setMode(2.0f * hz / sampleRate_, kInputDamping, 0.0f, ZxBiquad::HighPass, true);
}

void ReferenceDiodeClipCore::setOutputHighPass(float hz) {
    outHpHz_ = hz;
    outputFilters_[0].setMode(2.0f * hz / sampleRate_, kDamping, 0.0f, ZxBiquad::HighPass, true);
}

void ReferenceDiodeClipCore::setOutputLowPass(float hz) {
    outLpHz_ = hz;
    outputFilters_[1].setMode(2.0f * hz / sampleRate_, kDamping, 0.0f, ZxBiquad::OnePoleLowPass, true);
}

void ReferenceDiodeClipCore::setEnvelopeRate(float x) {
    envX_ = x;
    envCoef_ = 1.0f - std::exp(-std::exp(12.0f - 12.0f * x) / sampleRate_);
}

void ReferenceDiodeClipCore::settle() {
    ch_[0].env = ch_[1].env = kFloor;
    level_ = levelTarget_;
}

void ReferenceDiodeClipCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    const int piece = std::max(1, int(work_[0].length));
    for (int done = 0; done < n; done += piece) {
        const int m = std::min(piece, n - done);
        processPiece(inL + done, inR + done, outL + done, outR + done, m);
    }
}

// The square of one channel for the high-passed sample e: polarity from the held, quantised
// input against its slow average, amplitude from the envelope; at twice the rate through the
// oversampling low-pass when it is on.
inline float ReferenceDiodeClipCore::decide(Channel& c, ZxFilterStage& section, float e, bool take) {
    c.env += envCoef_ * (std::fabs(e) + kFloor - c.env);
    if (take)
        c.held = (std::trunc(kQuantScale * e + kQuantOffset) - kQuantOffset) * kQuantStep;
    c.smoothHeld += heldCoef_ * (c.held - c.smoothHeld);
    const float v = c.held - c.smoothHeld - e;
    if (!oversampling_)
        return v >= 0.0f ? c.env : -c.env;
    const float first = (v + c.previous) * 0.5f >= 0.0f ? c.env : -c.env;
    const float second = v >= 0.0f ? c.env : -c.env;
    c.previous = v;
    oversampler_.runLowPass(section, first);
    return 0.5f * oversampler_.runLowPass(section, second);
}

void ReferenceDiodeClipCore::processPiece(const float* inL, const float* inR, float* outL, float* outR, int n) {
    float* wl = work_[0].data;
    float* wr = work_[1].data;
    if (!wl || !wr)
        return;
    std::copy(inL, inL + n, wl);
    std::copy(inR, inR + n, wr);
    ZxBiquad::processCascade(inputFilters_, 2, wl, wr, n);
    for (int i = 0; i < n; ++i) {
        if (--countdown_ <= 0) {
            countdown_ = reload_;
            holdStep_ = std::clamp(std::exp(holdExponent_), 1.0f, maxHoldStep_);
        }
        holdPhase_ -= 1.0f;
        const bool take = holdPhase_ < 0.0f;
        if (take)
            holdPhase_ += holdStep_;
        wl[i] = decide(ch_[0], oversampler_.stages[0], wl[i], take);
        wr[i] = decide(ch_[1], oversampler_.stages[1], wr[i], take);
    }
    ZxBiquad::processCascade(outputFilters_, 2, wl, wr, n);
    const float sideSign = wide_ ? -1.0f : 1.0f;
    for (int i = 0; i < n; ++i) {
        level_ += smoothing_ * (levelTarget_ - level_);
        outL[i] = inL[i] * dry_ + level_ * wl[i];
        outR[i] = inR[i] * dry_ + level_ * sideSign * wr[i];
    }
    for (Channel& c : ch_)
        if (std::fabs(c.smoothHeld) < kFloor)
            c.smoothHeld = 0.0f;
}


} // namespace

// Crosses the settings, rates and block sizes, with the controls moved while it plays.
TEST(DiodeClip, VectorPathMatchesTheScalarPath) {
    struct Case {
        bool oversampling, wide, solo;
        float envRate, inHp, outHp, outLp;
    };
    const Case cases[] = {
        {true, false, false, 0.5f, 500.0f, 2000.0f, 6000.0f},
        {false, true, false, 0.1f, 200.0f, 1000.0f, 12000.0f},
        {true, true, true, 0.9f, 800.0f, 4000.0f, 2000.0f},
    };
    double worst = -400.0;
    for (const Case& k : cases)
        for (float rate : {44100.0f, 48000.0f, 96000.0f})
            for (int block : {1, 17, 64, 512}) {
                auto move = [&](auto& c, int from, int to) {
                    auto at = [&](int t) { return from <= t && t < to; };
                    if (from < 0) {
                        c.setOversampling(k.oversampling);
                        c.setWide(k.wide);
                        c.setSolo(k.solo);
                        c.setEnvelopeRate(k.envRate);
                        c.setInputHighPass(k.inHp);
                        c.setOutputHighPass(k.outHp);
                        c.setOutputLowPass(k.outLp);
                    }
                    if (at(6000)) {
                        c.setLevel(0.8f);
                        c.setInputHighPass(k.inHp * 0.6f);
                        c.setEnvelopeRate(1.0f - k.envRate);
                    }
                    if (at(12000))
                        c.setOversampling(!k.oversampling);
                    if (at(15000))
                        c.setOutputLowPass(k.outLp * 0.7f);
                    if (at(18000))
                        c.settle(); // as after skipped silence
                };
                const double db =
                    fxtest::pathDifferenceDb<DiodeClipCore, ReferenceDiodeClipCore>(rate, block, 20000, 7u, move);
                EXPECT_LT(db, -100.0) << k.oversampling << k.wide << k.solo << " rate " << rate << " block " << block;
                worst = std::max(worst, db);
            }
    std::printf("largest difference against the scalar path: %.1f dB\n", worst);
}
