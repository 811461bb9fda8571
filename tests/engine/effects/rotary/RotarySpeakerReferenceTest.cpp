// The cabinet's path as it was before its two taps ran as the lanes of one vector (one tap and
// side at a time), kept as the reference the vector path must match bit for bit. The filter
// section is the module's own (its plain form is held in RotarySpeakerTest).
#include "engine/effects/rotary/RotarySpeaker.h"

#include "tests/engine/effects/ReferencePath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {
using namespace Orb::Zx;
using Core = RotarySpeakerCore;

constexpr int kControlPeriod = 16;
constexpr float kParkAngle = 2.2f, kParkDrum = 0.33f;
constexpr float kDrumGlide = 0.002f;
constexpr std::array<float, kControlPeriod> kDrumGlideLeft = [] {
    std::array<float, kControlPeriod> left{};
    float v = 1.0f;
    for (float& x : left)
        x = v *= 1.0f - kDrumGlide;
    return left;
}();

void accelerate(float& speed, float target, float step) { speed += speed < target ? step : -step; }

class ReferenceRotarySpeakerCore {
public:
    void prepare(const ZxEffectSetup& setup) {
        sampleRate_ = setup.sampleRate;
        smoothing_ = setup.smoothingCoef;
        const bool high = sampleRate_ > 46000.0f;
        latticeGain_ = high ? Core::kModelBHighGain : Core::kModelBLowGain;
        lattice_.setup(high ? Core::kModelBHigh : Core::kModelBLow, Core::kModelOrder, &latticeGain_,
                       Core::latticeSets(sampleRate_));
        if (lattice_.stateBuffer)
            std::fill(lattice_.stateBuffer, lattice_.stateBuffer + lattice_.stateSize, 0.0f);
        controlCountdown_ = 1;
        for (Tap& t : taps_)
            t = Tap{};
        angle_ = drumPhase_ = 0.0f;
        bands_ = Core::Bands{};
        hornAccel_ = 22000.0f / (sampleRate_ * sampleRate_);
        drumAccel_ = 300.0f / (sampleRate_ * sampleRate_);
        baseDelay_ = Core::baseDelay(sampleRate_);
        length_ = std::max(8, int(0.05f * sampleRate_));
        preCoef_ = std::min(20000.0f / sampleRate_, 1.0f);
        postCoef_ = 1200.0f / sampleRate_;
        line_.assign(size_t(length_) + 2, 0.0f);
        write_ = 0;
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
    void setSpeed(int speed, float slow, float fast) {
        speed_ = speed;
        slow_ = slow;
        fast_ = fast;
        switch (speed) {
        case Core::kSlow:
            hornTarget_ = (slow + 0.5f) * 217.6f / sampleRate_;
            drumTarget_ = (slow + 0.5f) * 22.72f / sampleRate_;
            break;
        case Core::kFast:
            hornTarget_ = (fast + 0.5f) * 1669.12f / sampleRate_;
            drumTarget_ = (fast + 0.5f) * 92.32f / sampleRate_;
            break;
        default:
            hornTarget_ = drumTarget_ = 0.0f;
            break;
        }
    }
    void setCrossover(float x) {
        crossoverX_ = x;
        X_ = std::min(std::exp(1.386f * x + 8.7f) / sampleRate_, 1.0f);
    }
    void setBalance(float x) { balanceT_ = x + 1e-8f; }
    void setDrive(float x) {
        driveX_ = x;
        driveT_ = 8.0f * x;
        blendT_ = x - 0.5f * x * x;
        driveCoef_ = std::min((5000.0f * x * x + 3160.0f) / sampleRate_, 1.0f);
    }
    void setWidth(float x) { width_ = 0.5f - 0.65f * x; }
    void setMix(float x) { mixT_ = x; }
    void setModelB(bool on) { modelB_ = on; }
    void setChorus(float x) { chorus_ = x, chorusDepth_ = Core::dopplerDepth(sampleRate_, x); }
    void setFlangerMix(float x) { flaMix_ = x, damping_ = 0.6f - 0.35f * x; }
    void setChorusMix(float x) { choMix_ = x; }

    void process(const float* inL, const float* inR, float* outL, float* outR, int n) {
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
        const float mixStep = glideStep(mixT_, mix_, smoothing_), driveStep = glideStep(driveT_, drive_, smoothing_);
        const float blendStep = glideStep(blendT_, blend_, smoothing_);
        for (int i = 0; i < n;) {
            if (--controlCountdown_ <= 0) {
                controlCountdown_ = kControlPeriod;
                control();
            }
            const int frames = std::min(controlCountdown_, n - i);
            controlCountdown_ -= frames - 1;
            run(inL + i, inR + i, outL + i, outR + i, frames, mixStep, driveStep, blendStep);
            i += frames;
        }
    }

private:
    struct Tap {
        int index = 0;
        float fraction = 0.0f, speed = -1.0f, gain = 0.0f, gainStep = 0.0f;
        float read(const float* line) const { return line[index] + (line[index + 1] - line[index]) * fraction; }
    };
    void park(int frames) {
        const float g = std::min(float(frames) / sampleRate_, 0.1f);
        angle_ += ((angle_ > 2.3f ? 16.1f : kParkAngle) - angle_) * g;
        if (angle_ >= 16.0f)
            angle_ -= 16.0f;
        drumPhase_ += (kParkDrum - drumPhase_) * g;
    }
    void steer(Tap& tap, float a, float baseDelay) {
        int d = tap.index - write_;
        if (d < 0)
            d += length_;
        const float current = float(d) + tap.fraction;
        const float target = std::min(a * chorusDepth_ + baseDelay, float(length_ - 2));
        tap.speed = std::min(0.0f, (target - current) / kControlPeriod - 1.0f);
    }
    void control() {
        accelerate(hornSpeed_, hornTarget_, hornAccel_);
        angle_ += hornSpeed_;
        if (angle_ >= 16.0f)
            angle_ -= 16.0f;
        if (angle_ < 0.0f)
            angle_ += 16.0f;
        const float a = Core::directivity(angle_), b = Core::directivity(angle_ + Core::kSecondTapOffset);
        taps_[0].gainStep = (Core::tapGain(a, balance_) - taps_[0].gain) / kControlPeriod;
        taps_[1].gainStep = (Core::tapGain(b, balance_) - taps_[1].gain) / kControlPeriod;
        steer(taps_[0], a, baseDelay_);
        steer(taps_[1], b, Core::kSecondTapDelay * baseDelay_);
        accelerate(drumSpeed_, drumTarget_, drumAccel_);
        drumPhase_ += drumSpeed_;
        if (drumPhase_ > 1.0f)
            drumPhase_ -= 1.0f;
        if (drumPhase_ < 0.0f)
            drumPhase_ += 1.0f;
        balance_ += (balanceT_ - balance_) * 0.01f;
        drumTA_ = Core::drumGain(drumPhase_, balance_);
        drumTB_ = Core::drumGain(drumPhase_ > 0.75f ? drumPhase_ - 0.75f : drumPhase_ + 0.25f, balance_);
        cross_ = 0.333f * balance_ * flaMix_;
        direct_ = 0.333f * balance_ * choMix_;
    }
    static void advance(Tap& tap, int length) {
        tap.fraction += tap.speed;
        while (tap.fraction < 0.0f) {
            if (--tap.index < 0)
                tap.index = length - 1;
            tap.fraction += 1.0f;
        }
    }
    void run(const float* inL, const float* inR, float* outL, float* outR, int n, float mixStep, float driveStep,
             float blendStep) {
        float hornBand[kControlPeriod], drumBand[kControlPeriod];
        const Core::Bands::Coefficients c{driveCoef_, preCoef_, postCoef_, X_, damping_};
        if (modelB_)
            bands_.run<true>(inL, inR, hornBand, drumBand, n, c, drive_, driveStep, blend_, blendStep, lattice_);
        else
            bands_.run<false>(inL, inR, hornBand, drumBand, n, c, drive_, driveStep, blend_, blendStep, lattice_);
        const float drumFromA = drumA_ - drumTA_, drumFromB = drumB_ - drumTB_;
        for (int i = 0; i < n; ++i) {
            const float l = inL[i], r = inR[i], horn = hornBand[i], lo = drumBand[i];
            line_[size_t(write_)] = horn;
            if (--write_ < 0) {
                line_[size_t(length_)] = line_[0];
                write_ = length_ - 1;
            }
            const float t1 = taps_[0].read(line_.data()), t2 = taps_[1].read(line_.data());
            advance(taps_[0], length_);
            advance(taps_[1], length_);
            drumA_ = drumTA_ + drumFromA * kDrumGlideLeft[size_t(i)];
            drumB_ = drumTB_ + drumFromB * kDrumGlideLeft[size_t(i)];
            const float left = (horn * direct_ + t1) * taps_[0].gain + lo * drumB_ + t2 * cross_;
            const float right = (horn * direct_ + t2) * taps_[1].gain + lo * drumA_ + t1 * cross_;
            const float d = (right - left) * width_;
            outL[i] = l + mix_ * (left + d - l);
            outR[i] = r + mix_ * (right - d - r);
            mix_ += mixStep;
            taps_[0].gain += taps_[0].gainStep;
            taps_[1].gain += taps_[1].gainStep;
        }
    }

    float sampleRate_ = ZxEffect::kDefaultSampleRate, smoothing_ = 0.0f;
    float hornSpeed_ = 0.0f, hornTarget_ = 0.0f, hornAccel_ = 0.0f, angle_ = 0.0f;
    float drumSpeed_ = 0.0f, drumTarget_ = 0.0f, drumAccel_ = 0.0f, drumPhase_ = 0.0f;
    int speed_ = Core::kFast;
    float slow_ = 0.5f, fast_ = 0.5f;
    int controlCountdown_ = 1, startCountdown_ = 2;
    std::vector<float> line_;
    int length_ = 0, write_ = 0;
    Tap taps_[2];
    float baseDelay_ = 1.0f, chorus_ = 0.5f, chorusDepth_ = 0.0f;
    float drumTA_ = 0.05f, drumTB_ = 0.05f, drumA_ = 0.05f, drumB_ = 0.05f;
    float mixT_ = 1.0f, mix_ = 1.0f, driveT_ = 0.0f, drive_ = 0.0f, blendT_ = 0.0f, blend_ = 0.0f;
    float driveX_ = 0.2f, driveCoef_ = 0.0f;
    float balanceT_ = 0.5f, balance_ = 0.5f, crossoverX_ = 0.5f, X_ = 0.0f, width_ = -0.15f;
    float flaMix_ = 0.45f, choMix_ = 0.5f, damping_ = 0.4425f, cross_ = 0.0f, direct_ = 0.0f;
    bool modelB_ = false;
    float preCoef_ = 0.0f, postCoef_ = 0.0f;
    Core::Bands bands_;
    float latticeGain_ = Core::kModelBLowGain;
    ZxLatticeFilter lattice_;
};

} // namespace

// Models, speeds (a change of speed while playing, the rotors stopping and parking), chorus,
// width, balance and mix moves over rates and block lengths: the same output bit for bit.
TEST(RotarySpeaker, VectorPathMatchesTheScalarPath) {
    struct Case {
        bool modelB;
        int speed;
        float chorus, width, balance;
    };
    const Case cases[] = {
        {false, Core::kFast, 0.5f, 1.0f, 0.5f},
        {true, Core::kSlow, 1.0f, 0.3f, 0.8f},
        {false, Core::kStop, 0.0f, 0.0f, 0.2f},
    };
    for (const Case& k : cases)
        for (float rate : {22050.0f, 44100.0f, 96000.0f})
            for (int block : {1, 17, 64, 512}) {
                auto move = [&](auto& c, int from, int to) {
                    auto at = [&](int t) { return from <= t && t < to; };
                    if (from < 0) {
                        c.setModelB(k.modelB);
                        c.setSpeed(k.speed, 0.5f, 0.5f);
                        c.setChorus(k.chorus);
                        c.setWidth(k.width);
                        c.setBalance(k.balance);
                    }
                    if (at(5000)) {
                        c.setSpeed(k.speed == Core::kFast ? Core::kSlow : Core::kFast, 0.2f, 0.9f);
                        c.setMix(0.6f);
                        c.setDrive(0.7f);
                    }
                    if (at(10000)) {
                        c.setBalance(1.0f - k.balance);
                        c.setFlangerMix(0.9f);
                        c.setChorusMix(0.1f);
                        c.setCrossover(0.9f);
                    }
                    if (at(15000))
                        c.setSpeed(Core::kStop, 0.5f, 0.5f);
                };
                const double db = fxtest::pathDifferenceDb<Core, ReferenceRotarySpeakerCore>(rate, block, 20000, 5u, move);
                EXPECT_EQ(db, -400.0) << k.modelB << k.speed << " rate " << rate << " block " << block;
            }
}
