#include "engine/effects/vocal/Harmonizer.h"

#include "engine/core/ZxEvent.h"
#include "engine/core/ZxPatch.h"
#include "engine/effects/EffectCommon.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace Orb::Zx {

namespace {
constexpr int kWindow = 85;                  // detector window, decimated samples
constexpr int kLongestLagMargin = 3;         // lags past 1/95 s, so that a period there is found
constexpr int32_t kMinAnalysisInterval = 43; // decimated samples between period searches
constexpr float kConfidence = 0.1f;
constexpr float kSemitoneLn = 0.057762265f; // ln 2 / 12
constexpr int kMaxRefineReach = 64;         // frames either side (a decimation of 63, about 450 kHz)

int32_t wrapIndex(int64_t index, int32_t length) {
    const int64_t r = index % length;
    return int32_t(r < 0 ? r + length : r);
}
} // namespace

HarmonizerBase::HarmonizerBase(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : kxDSP(parent, streamInfo) {
    int size = 0;
    if (const void* patch = parent ? parent->getData(ZxPatch::kCodePatch, &size) : nullptr)
        attach(static_cast<ZxPatch*>(const_cast<void*>(patch)));
}

Harmonizer::Harmonizer(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : ZxModule(parent, streamInfo) {
    setVoiceStateBytes(sizeof(Voice));
    analysisFilter_.init();
}

bool Harmonizer::prepare(kxStreamInfo* info) {
    releaseAllVoices();
    kxDSP::prepare(info);
    const float rate = streamInfo ? streamInfo->getSampleRate() : 0.0f;
    sampleRate_ = rate >= 1000.0f && std::isfinite(rate) ? std::min(rate, 768000.0f) : 44100.0f;
    historyLength_ = 2 * int32_t(sampleRate_);
    history_.assign(size_t(historyLength_) + 2, 0.0f);
    historyIndex_ = 0;
    analysisCountdown_ = 1;
    decimationCount_ = 1;
    // Below 7.2 kHz the decimation would be 0: the analysis then runs at the full rate.
    decimation_ = std::max(1, int(sampleRate_ * 0.00013888889f));
    analysisFilter_.init();
    analysisFilter_.setCutoff(1.0f / float(decimation_));
    period_ = sampleRate_ * 0.00055555557f;
    // The ring reaches the longest period tracked, 1/95 s, with room for the detector to find a
    // peak there: it correlates the lags below its count and places a peak between neighbours.
    ringLength_ = kWindow + int32_t(sampleRate_ * 0.010526316f / float(decimation_)) + kLongestLagMargin;
    ring_.assign(size_t(2 * ringLength_), 0.0f);
    ringIndex_ = 0;
    detector_.setup(kWindow, ringLength_ - kWindow);
    // The longest period found, twice, and the refinement's reach beyond it.
    recent_.assign(size_t(2 * (decimation_ * (ringLength_ - kWindow) + kMaxRefineReach + 2)), 0.0f);
    applyAllParameters();
    const int block = streamInfo ? streamInfo->getBlockSize() : 0;
    smoothing_ = 32.0f / sampleRate_;
    if (block > 0)
        smoothing_ = std::min(smoothing_, 1.0f / float(block));
    thruCurrent_ = thruTarget_;
    testPhase_ = 0.0f;
    return true;
}

void Harmonizer::applyParameter(int index, float x) {
    switch (index) {
    case kThru:
        thruTarget_ = x * x;
        break;
    case kFormant:
        formantShift_ = 1.3862944f * x - 0.6931472f;
        break;
    case kKeyFormant:
        keyFormant_ = x;
        break;
    case kTest:
        testStep_ = 4000.0f * x * x / sampleRate_;
        break;
    default: // Mode and Poly are stored only
        break;
    }
}

bool Harmonizer::handleMidi(const uint8_t* m) {
    if (!m)
        return false;
    const int type = m[0] & 0xF0;
    if (type == kEventNote) {
        ZxNoteEvent e;
        std::memcpy(&e, m, sizeof e);
        ZxVoice* v = allocateVoice(0, nullptr);
        if (!v)
            return true;
        const float fine = std::isfinite(e.reserved) ? std::clamp(e.reserved, -96.0f, 96.0f) : 0.0f;
        const float semitones = float(e.note) + float(std::clamp(e.transpose, -96, 96)) + fine - 60.0f;
        Voice& s = *v->state<Voice>();
        s = Voice{};
        s.note = e.note;
        s.ratio = 0.5f * std::exp2(semitones / 12.0f);
        s.indexA = s.indexB = s.startIndex = historyIndex_;
        s.velocityGain = float(e.velocity) * 0.003937008f;
        s.gainCoefficient = std::min(1.0f, 500.0f / sampleRate_);
        return true;
    }
    if (type == kEventTuning) {
        float semitones = 0.0f;
        if (readTuningSemitones(m, &semitones))
            bend_ = std::exp2(semitones / 12.0f);
        return true;
    }
    if (type == 0x80 || type == 0x90) {
        releaseNote(m[1]);
        return true;
    }
    if (type == 0xB0) {
        if (m[1] == 120 || m[1] == 123)
            for (ZxVoice* v = ownVoices(); v; v = v->nextOwn)
                releaseVoice(v, nullptr);
        return true;
    }
    return false;
}

void Harmonizer::releaseNote(int note) {
    for (ZxVoice* v = ownVoices(); v; v = v->nextOwn)
        if (v->state<Voice>()->note == note)
            releaseVoice(v, nullptr);
}

void Harmonizer::releaseVoice(ZxVoice* v, int32_t* info) {
    if (!v || v->owner != this)
        return;
    if (info)
        info[0] = info[1] = 0;
    v->voiceState = ZxVoice::kReleased;
    v->state<Voice>()->velocityGain = 0.0f;
}

void Harmonizer::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    if (frames <= 0 || history_.empty())
        return;
    StereoBlock b(inputs, outputs, offset);
    b.scrubNonFiniteInput(frames);
    const bool test = testStep_ > 0.0f;
    if (test)
        *status &= ~orbPlugin::kStatusInputSilent;
    float d = thruTarget_ - thruCurrent_;
    if (std::abs(d) >= 1e-4f) {
        d *= smoothing_;
    } else {
        thruCurrent_ = thruTarget_;
        d = 0.0f;
    }
    float* h = history_.data();
    for (int i = 0; i < frames; ++i) {
        float l, r;
        if (test) {
            l = r = 0.25f * std::sin(2.0f * std::numbers::pi_v<float> * testPhase_);
            testPhase_ += testStep_;
            if (testPhase_ >= 1.0f)
                testPhase_ -= 1.0f;
        } else {
            l = b.inL[i];
            r = b.inR[i];
        }
        historyIndex_ -= 2;
        if (historyIndex_ < 0) {
            h[historyLength_] = h[0];
            h[historyLength_ + 1] = h[1];
            historyIndex_ += historyLength_;
        }
        h[historyIndex_] = l;
        h[historyIndex_ + 1] = r;
        b.outL[i] = l * thruCurrent_;
        b.outR[i] = r * thruCurrent_;
        thruCurrent_ += d;
        const float y = float(analysisFilter_.process(double(l) + 0.8 * double(r) + 1e-8));
        if (--decimationCount_ > 0)
            continue;
        decimationCount_ = decimation_;
        if (--ringIndex_ < 0)
            ringIndex_ = ringLength_ - 1;
        ring_[size_t(ringIndex_)] = ring_[size_t(ringIndex_ + ringLength_)] = y;
        if (--analysisCountdown_ > 0)
            continue;
        float confidence = 0.0f;
        const float lag =
            detector_.analyse(ring_.data() + ringIndex_, ringLength_ - kWindow - 1, &confidence);
        if (confidence > kConfidence && lag >= 1.0f && lag < float(ringLength_)) {
            analysisCountdown_ = int32_t(lag);
            period_ = refinedPeriod(float(decimation_) * lag);
        }
        analysisCountdown_ = std::max(analysisCountdown_, kMinAnalysisInterval);
    }
    if (test && testPhase_ != testPhase_)
        testPhase_ = 0.0f;
    for (ZxVoice* v = ownVoices(); v;) {
        ZxVoice* next = v->nextOwn;
        if (!render(v, b.outL, b.outR, frames))
            freeVoice(v);
        v = next;
    }
    if (ownVoices())
        *status &= ~orbPlugin::kStatusOutputSilent;
    if (!(*status & orbPlugin::kStatusInputSilent) && thruTarget_ + thruCurrent_ > 0.0f)
        *status &= ~orbPlugin::kStatusOutputSilent;
}

// The decimated lag's interpolation is a tenth of a decimated sample out (a frame at 96 kHz for a
// 100 Hz tone), and every grain starts a whole number of these periods along: the grains then
// overlap out of step, and a held chord lost its upper partials (700 Hz -8.7 dB, 4 kHz -35 dB).
// So the period is located again on the newest frames at the full rate: the average magnitude
// difference of the mono mix over one period at the whole lags within a decimated sample (and
// one more frame) of it, its V-shaped minimum located to a fraction of a frame. A minimum at the
// edge of that range keeps the decimated period. [audio thread]
float Harmonizer::refinedPeriod(float period) {
    const int reach = std::min(decimation_ + 1, kMaxRefineReach);
    const int centre = int(period + 0.5f), window = centre;
    const int needed = window + centre + reach;
    if (centre - reach < 2 || needed > int(recent_.size()) || needed > historyLength_ / 2)
        return period;
    float* m = recent_.data();
    const float* h = history_.data();
    for (int j = 0, at = historyIndex_; j < needed; ++j) {
        m[j] = h[at] + 0.8f * h[at + 1];
        if ((at += 2) >= historyLength_)
            at = 0;
    }
    float difference[2 * kMaxRefineReach + 1];
    int best = 0;
    for (int d = 0; d <= 2 * reach; ++d) {
        const float* older = m + centre - reach + d;
        float sum = 0.0f;
        for (int j = 0; j < window; ++j)
            sum += std::abs(m[j] - older[j]);
        difference[d] = sum;
        if (sum < difference[best])
            best = d;
    }
    if (best == 0 || best == 2 * reach)
        return period;
    const float a = difference[best - 1], b = difference[best], c = difference[best + 1];
    const float slope = std::max(a, c) - b;
    const float offset = slope > 0.0f ? 0.5f * (a - c) / slope : 0.0f;
    return float(centre - reach + best) + std::clamp(offset, -0.5f, 0.5f);
}

// Two reads `step` frames apart, summed, moving towards older frames (growing indices).
void Harmonizer::readGrain(int32_t& index, float& frac, float step, float& left, float& right) const {
    const float* h = history_.data();
    for (int read = 0; read < 2; ++read) {
        const float* p = h + index;
        left += p[0] + (p[2] - p[0]) * frac;
        right += p[1] + (p[3] - p[1]) * frac;
        frac += step;
        if (frac > 1.0f) {
            int whole = int(frac);
            if (float(whole) == frac)
                --whole; // "while it exceeds 1": a fraction of exactly 1 stays
            frac -= float(whole);
            index = wrapIndex(int64_t(index) + 2 * int64_t(whole), historyLength_);
        }
    }
}

bool Harmonizer::render(ZxVoice* v, float* outL, float* outR, int n) {
    Voice& s = *v->state<Voice>();
    const float target = v->voiceState > ZxVoice::kReleased ? s.velocityGain : 0.0f;
    const float g = 0.5f * std::exp(float(s.note - 60) * keyFormant_ * kSemitoneLn + formantShift_);
    const float step = bend_ * s.ratio * 2.0f / std::max(period_, 1.0f);
    for (int i = 0; i < n; ++i) {
        float aL = 0.0f, aR = 0.0f, bL = 0.0f, bR = 0.0f;
        readGrain(s.indexA, s.fracA, g, aL, aR);
        readGrain(s.indexB, s.fracB, g, bL, bR);
        const float l = aL + (bL - aL) * s.crossfade;
        const float r = aR + (bR - aR) * s.crossfade;
        s.crossfade += step;
        if (s.crossfade >= 1.0f) {
            s.crossfade -= 1.0f;
            if (!(s.crossfade < 1.0f))
                s.crossfade = 0.0f; // a step of more than a whole crossfade
            s.indexA = s.indexB;
            s.fracA = s.fracB;
            // The next grain starts a whole number of periods closer to the present, at most one
            // period behind the input frame before this output sample.
            const int32_t now = wrapIndex(int64_t(historyIndex_) + 2 * int64_t(n - i), historyLength_);
            const int32_t behind = wrapIndex(int64_t(s.startIndex) - now, historyLength_) / 2;
            int64_t k = 0;
            if (period_ < float(behind))
                k = std::max<int64_t>(1, int64_t(std::ceil(double(behind) / double(period_) - 1.0)));
            const double m = double(k) * double(period_);
            int64_t z = int64_t(m);
            s.startFrac -= float(m - double(z));
            if (s.startFrac < 0.0f) {
                s.startFrac += 1.0f;
                ++z;
            }
            s.startIndex = wrapIndex(int64_t(s.startIndex) - 2 * z, historyLength_);
            s.indexB = s.startIndex;
            s.fracB = s.startFrac;
        }
        s.emphasisLeft += 1.35f * (l + 1e-8f - s.emphasisLeft);
        s.emphasisRight += 1.35f * (r + 1e-8f - s.emphasisRight);
        s.gainCurrent += (target - s.gainCurrent) * s.gainCoefficient;
        outL[i] += s.emphasisLeft * s.gainCurrent;
        outR[i] += s.emphasisRight * s.gainCurrent;
    }
    v->priority = float(v->voiceState) + v->rank + s.gainCurrent;
    return v->voiceState > ZxVoice::kReleased || s.gainCurrent > 1e-4f;
}

namespace {
const kxParameterTypedB kThruType("%+.1f", "dB", -100.0f, 0.0f, "-Inf");
const kxParameterTypeString kModeType("Relative|Absolute");
const kxParameterTypeOnOff kOnOffType;
const kxParameterTypeFloat kFormantType("%+.2f", "", -12.0f, 12.0f);
const kxParameterTypePercent kPercentType("%.0f", "%", 0.0f, 100.0f);
} // namespace

const kxParameterInfo Harmonizer::kParameters[kParameterCount] = {
    {.index = kThru, .id = "Thru", .defaultValue = 0.0f, .name = "Thru", .type = &kThruType},
    {.index = kMode, .id = "Mode", .defaultValue = 0.0f, .name = "Mode", .type = &kModeType},
    {.index = kPoly, .id = "Poly", .defaultValue = 0.0f, .name = "Polyphonic", .type = &kOnOffType},
    {.index = kFormant, .id = "Formant", .defaultValue = 0.5f, .name = "Formant", .type = &kFormantType},
    {.index = kKeyFormant,
     .id = "KeyFormant",
     .defaultValue = 1.0f,
     .name = "Key>Formant",
     .type = &kPercentType},
    {.index = kTest, .id = "Test", .defaultValue = 0.0f, .name = "Test", .type = &kPercentType},
};

} // namespace Orb::Zx
