// The tape echo's per-sample path as it was before the playback filters of L and R ran as the
// lanes of one vector (and before the heads, the transport and the record filter were reordered
// around them), kept as the reference that path must match.
#include "engine/effects/delay/TapeDelay.h"

#include "tests/engine/effects/ReferencePath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {
using namespace Orb::Zx;

class ReferenceTapeDelayCore {
public:
    static constexpr int kTaps = 4;

    ReferenceTapeDelayCore() : random_(uint32_t(platform::rand()) * 2654435761u + 3u) {}
    // [main thread] Tape rate and length for the rate, the tape cleared, the ramps at their targets.
    void prepare(const ZxEffectSetup& setup);
    // [audio thread] Derived controls (the module maps the parameters).
    void setDelayCells(float cells);
    void setSpeed(float v) { speed_.target = v * tapeRate_ / sampleRate_; }
    void setInputGain(float g) { input_.target = g; }
    void setDryWet(float dry, float wet) { dry_.target = dry, wet_ = wet; }
    void setTap(int k, float gain, float pan) { taps_[k].gain.target = gain, taps_[k].pan.target = pan; }
    void setTapDelay(int k, float fraction) { delayFraction_[k] = fraction, applyTapDelay(k); }
    void setTapFeedback(int k, float gain) { taps_[k].feedback.target = gain; }
    // Caps positive tap feedbacks at 0.25 (the economy setting).
    void capFeedback();
    void setLowCut(float hz);
    void setHighCut(float v);
    void setFlutter(float rateV, float depthV);
    void setWow(float rateHz, float depthV);
    // [audio thread] A stopped tape keeps playing silent input.
    bool changing() const { return speed_.target == 0.0f; }
    // [audio thread] outputs may alias the inputs.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n);

    float tapeRate() const { return tapeRate_; }
    int tapeLength() const { return tape_.length; }
    float delayCells() const { return delayCells_; }
    float wetGain() const { return wet_; }
    float feedbackTarget(int k) const { return taps_[k].feedback.target; }

private:
    struct Ramp {
        float target = 0.0f, current = 0.0f, step = 0.0f;
        void aim(float coef, float scale = 1.0f) { step = glideStep(target, current, coef) * scale; }
        void settle() { current = target, step = 0.0f; }
        // One step, stopping at the target.
        void advance() { current = heldAtTarget(current + step, target, step > 0.0f); }
    };
    struct Tap {
        Ramp delay, gain, pan, feedback;
    };
    void applyTapDelay(int k) { taps_[k].delay.target = delayFraction_[k] * (delayCells_ - 3.0f) + 1.0f; }
    void processSample(float inL, float inR, float& outL, float& outR);

    DelayBuffer tape_;
    int write_ = 0;
    float head_ = 0.0f; // the sub-cell position of the tape under the heads, in [0, 1)
    float sampleRate_ = 44100.0f, tapeRate_ = 44100.0f, smoothing_ = 32.0f / 44100.0f;
    float delayCells_ = 11025.0f, delayFraction_[kTaps] = {0.25f, 0.5f, 0.75f, 1.0f};
    Ramp speed_, input_, dry_, lowCut_, highCut_;
    float wet_ = 0.5f;
    Tap taps_[kTaps];
    float cutoff_ = -1.0f;
    float flutterCoef_ = 0.0f, flutterDepth_ = 0.0f, flutter_ = 1.0f;
    float wowStep_ = 0.0f, wowDepth_ = 0.0f, wow_ = 0.0f;
    float lowL_ = 0.0f, lowR_ = 0.0f, lowRec_ = 0.0f;
    float history_[3] = {};
    ZxQuadFilter filterL_, filterR_, filterFeedback_, filterRecord_;
    platform::RandomStream random_;
};

constexpr float kHighestTapeRate = 65000.0f; // faster streams run the tape at half (a quarter of) their rate
constexpr float kTapeSeconds = 4.0f;
constexpr float kSlowGlide = 0.3f; // the speed and the tap delays glide at 0.3 of the others' pace
constexpr float kLoopGain = 0.7f;
constexpr float kEconomyFeedback = 0.25f;
constexpr float kTubeOffset = 0.57809f; // the tube polynomial's value at the drive's rest point
constexpr float kDesignRate = 44100.0f;



void ReferenceTapeDelayCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    smoothing_ = setup.smoothingCoef;
    tapeRate_ = sampleRate_;
    while (tapeRate_ > kHighestTapeRate)
        tapeRate_ *= 0.5f;
    tape_.allocate(int(kTapeSeconds * tapeRate_), 2);
    write_ = 0;
    head_ = 0.0f;
    wow_ = 0.0f;
    lowL_ = lowR_ = lowRec_ = 0.0f;
    std::fill(std::begin(history_), std::end(history_), 0.0f);
    flutter_ = 1.0f;
    cutoff_ = -1.0f;
    for (ZxQuadFilter* f : {&filterL_, &filterR_, &filterFeedback_, &filterRecord_})
        f->init();
    for (Ramp* r : {&speed_, &input_, &dry_, &lowCut_, &highCut_})
        r->settle();
    for (Tap& t : taps_)
        for (Ramp* r : {&t.delay, &t.gain, &t.pan, &t.feedback})
            r->settle();
}

void ReferenceTapeDelayCore::setDelayCells(float cells) {
    delayCells_ = cells;
    for (int k = 0; k < kTaps; ++k)
        applyTapDelay(k);
}

void ReferenceTapeDelayCore::capFeedback() {
    for (Tap& t : taps_)
        t.feedback.target = std::min(t.feedback.target, kEconomyFeedback);
}

void ReferenceTapeDelayCore::setLowCut(float hz) {
    lowCut_.target = onePoleCoef(double(hz) / double(sampleRate_));
}

void ReferenceTapeDelayCore::setHighCut(float v) {
    highCut_.target = 0.7f * std::exp(2.77f * (v - 1.0f)) * kDesignRate / tapeRate_;
}

void ReferenceTapeDelayCore::setFlutter(float rateV, float depthV) {
    const float twiceHz = 2.0f * 10.0f * std::exp(4.60517f * rateV);
    flutterCoef_ = std::min(twiceHz / sampleRate_, 1.0f);
    const auto passed = [](float c) { return c / (2.0f - c); };
    const float atDesignRate = std::min(twiceHz / kDesignRate, 1.0f);
    flutterDepth_ = depthV * (0.15f + 0.35f * (1.0f - rateV) * (1.0f - rateV)) *
                    std::sqrt(passed(atDesignRate) / passed(flutterCoef_));
}

void ReferenceTapeDelayCore::setWow(float rateHz, float depthV) {
    wowStep_ = rateHz / sampleRate_;
    wowDepth_ = 0.15f * depthV * depthV;
}

void ReferenceTapeDelayCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    speed_.aim(smoothing_, kSlowGlide);
    input_.aim(smoothing_);
    dry_.aim(smoothing_);
    lowCut_.aim(smoothing_);
    highCut_.aim(smoothing_);
    for (Tap& t : taps_) {
        t.delay.aim(smoothing_, kSlowGlide);
        t.gain.aim(smoothing_);
        t.pan.aim(smoothing_);
        t.feedback.aim(smoothing_);
    }
    const float cutoff = highCut_.current * speed_.current;
    // the filters are retuned once a block: the base moves by the block's steps at once
    const float next = highCut_.current + highCut_.step * float(n);
    highCut_.current = highCut_.step > 0.0f ? std::min(next, highCut_.target) : std::max(next, highCut_.target);
    if (cutoff != cutoff_) {
        cutoff_ = cutoff;
        for (ZxQuadFilter* f : {&filterL_, &filterR_, &filterFeedback_, &filterRecord_})
            f->setCutoff(cutoff);
    }
    for (int i = 0; i < n; ++i)
        processSample(inL[i], inR[i], outL[i], outR[i]);
}

void ReferenceTapeDelayCore::processSample(float inL, float inR, float& outL, float& outR) {
    const int length = tape_.length;
    const float* tape = tape_.data;
    lowCut_.current = lowCut_.step > 0.0f ? std::min(lowCut_.current + lowCut_.step, lowCut_.target)
                                          : std::max(lowCut_.current + lowCut_.step, lowCut_.target);
    const float lowCut = lowCut_.current;
    float sumL = 0.0f, sumR = 0.0f, feedback = 0.0f;
    for (Tap& t : taps_) {
        t.gain.advance();
        const float g = t.gain.current;
        if (!(g > 0.0f))
            continue;
        const float position = std::clamp(head_ + t.delay.current, 0.0f, float(length - 1));
        const int whole = int(position);
        int index = write_ + whole;
        if (index >= length)
            index -= length;
        const float value = tape[index] + (position - float(whole)) * (tape[index + 1] - tape[index]);
        sumL += (1.0f - t.pan.current) * g * value;
        sumR += t.pan.current * g * value;
        feedback += t.feedback.current * value;
        t.delay.advance();
        t.pan.advance();
        t.feedback.advance();
    }
    float l = filterL_.process(sumL), r = filterR_.process(sumR);
    const float oldL = lowL_, oldR = lowR_;
    lowL_ += (l - lowL_) * lowCut;
    lowR_ += (r - lowR_) * lowCut;
    l -= oldL;
    r -= oldR;
    outL = inL * dry_.current + l;
    outR = inR * dry_.current + r;

    // Record path: drive into the tube curve, offset so that silence records 0.
    const float x = (inL + inR) * input_.current + filterFeedback_.process(feedback);
    const float y = std::fabs(x + 0.7f) - std::fabs(x - 1.3f);
    float s = y + y * y * y * (0.002914f * y * y - 0.1025f) + kTubeOffset;
    s = filterRecord_.process(s);
    const float oldRec = lowRec_;
    lowRec_ += (s - lowRec_) * lowCut;
    s -= oldRec;
    if (std::fabs(lowL_) < 1e-20f)
        lowL_ = 0.0f;
    if (std::fabs(lowR_) < 1e-20f)
        lowR_ = 0.0f;
    history_[2] = history_[1];
    history_[1] = history_[0];
    history_[0] = s;

    // Transport: wow and flutter move the speed; the head records every cell it passes.
    wow_ += wowStep_;
    if (wow_ > 1.0f)
        wow_ -= 2.0f;
    const float noise = 2.0f * float(random_.next()) / 32767.0f - 1.0f;
    flutter_ += (noise * flutterDepth_ + 1.0f - flutter_) * flutterCoef_;
    const float u = ((wow_ - wow_ * wow_ * wow_) * wowDepth_ + flutter_) * speed_.current;
    head_ -= u;
    // At most three cells a sample (the speed tops out near 1.2 with full wow and flutter).
    for (int cells = 0; head_ < 0.0f && cells < 3; ++cells) {
        const float t = std::min(head_ * (-1.0f / u), 1.999f);
        const int at = int(t);
        tape_.data[write_] = history_[at] + (t - float(at)) * (history_[at + 1] - history_[at]);
        head_ += 1.0f;
        if (write_ < 2)
            tape_.data[write_ + length] = tape_.data[write_];
        if (--write_ < 0)
            write_ = length - 1;
    }
    if (!(head_ >= 0.0f && head_ < 1.0f))
        head_ = 0.0f;
    speed_.advance();
    input_.advance();
    dry_.advance();
}


} // namespace

// Crosses taps, feedback, wow and flutter, rates and block sizes (one longer than a glide, where
// the ramps stop at their targets), with the speed, the cut-offs and the taps moved while it plays. Near heads read what the last few frames recorded: one from
// a cell behind the recording head until it glides away, one from three and a half cells.
TEST(TapeDelay, VectorPathMatchesTheScalarPath) {
    struct Case {
        float speed, flutter, wow, highCut;
        bool allTaps, near;
    };
    const Case cases[] = {
        {1.0f, 0.5f, 0.0f, 0.75f, false, false},
        {0.6f, 0.9f, 0.8f, 0.3f, true, false},
        {1.0f, 0.0f, 0.5f, 1.0f, true, false},
        {1.2f, 0.9f, 1.0f, 0.9f, true, true},
    };
    for (const Case& k : cases)
        for (float rate : {44100.0f, 48000.0f, 96000.0f})
            for (int block : {1, 17, 64, 512, 4096}) {
                auto move = [&](auto& c, int from, int to) {
                    auto at = [&](int t) { return from <= t && t < to; };
                    if (from < 0) {
                        c.setDelayCells(0.05f * c.tapeRate());
                        c.setSpeed(k.speed);
                        c.setInputGain(1.0f);
                        c.setDryWet(0.5f, 0.7f);
                        for (int t = 0; t < 4; ++t) {
                            c.setTap(t, k.allTaps || t == 3 ? 0.8f : 0.0f, 0.2f + 0.2f * float(t));
                            c.setTapFeedback(t, t == 3 ? 0.5f : -0.1f);
                        }
                        c.setLowCut(120.0f);
                        c.setHighCut(k.highCut);
                        c.setFlutter(0.5f, k.flutter);
                        c.setWow(3.0f, k.wow);
                        if (k.near) {
                            c.setTapDelay(0, 0.0f);
                            c.setTapDelay(2, 2.5f / (c.delayCells() - 3.0f)); // 3.5 cells
                        }
                        return;
                    }
                    if (at(6000)) {
                        c.setSpeed(k.speed * 0.7f);
                        c.setHighCut(0.5f);
                        c.setTapDelay(1, 0.3f);
                        c.setTap(0, 0.5f, 0.9f);
                    }
                    if (at(12000)) {
                        c.setLowCut(600.0f);
                        c.setDelayCells(0.03f * c.tapeRate());
                        c.capFeedback();
                        if (k.near)
                            c.setTapDelay(0, 0.2f);
                    }
                };
                const double db =
                    fxtest::pathDifferenceDb<TapeDelayCore, ReferenceTapeDelayCore>(rate, block, 20000, 5u, move);
                EXPECT_LT(db, -100.0) << "speed " << k.speed << " rate " << rate << " block " << block;
            }
}
