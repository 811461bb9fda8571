#include "engine/effects/reverb/StereoReverb.h"

#include "engine/effects/EffectCommon.h"
#include "framework/FourCC.h"
#include "framework/kxStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
const kxParameterTypeW2RevT kRevTimeType;
const kxParameterTypeExp kFreqHighType(nullptr, "Hz", 2000.0f, 20000.0f);
const kxParameterTypeExp kFreqLowType(nullptr, "Hz", 20.0f, 2000.0f);
const kxParameterTypeString kRoomTypeList("Off|Booth|Club|Room|Small Chamber|Medium Chamber|Large Chamber|Small "
                                          "Studio|Large Studio|Scoring Stage|Philharmonic|Concert Hall|Church|"
                                          "Opera House|Vintage 1|Vintage 2");
constexpr float kRingThreshold = 1e-6f;
constexpr float kCapMain = 0.7f, kCapBand = 0.5f; // 'Zxzz'
} // namespace

ReverbMixDefault StereoReverb::mixDefault{0.5f};

#define REVERB_RECORD(i, ident, def, label, t, ...)                                                                    \
    { .index = i, .id = ident, .defaultValue = def, .name = label, .type = t, __VA_ARGS__ }
const kxParameterInfo StereoReverb::kParameters[kParameterCount] = {
    REVERB_RECORD(kPreDelay, "PreDelay", 0.0f, "Pre-Delay", &kReverbPreDelayType),
    REVERB_RECORD(kErGain, "ERGain", 0.5f, "ER/Tail Mix", &kEffectPercentType),
    REVERB_RECORD(kRoomSize, "RoomSize", 1.0f, "Room Size", &kEffectPercentType),
    REVERB_RECORD(kTimeMain, "RTimeMain", 0.5f, "Rev Time", &kRevTimeType),
    REVERB_RECORD(kTimeHigh, "RTimeHigh", 0.5f, "Rev Time High", &kReverbBiPercentType),
    REVERB_RECORD(kFreqHigh, "RTFreqHigh", 0.5f, "Rev Freq High", &kFreqHighType),
    REVERB_RECORD(kHighCut, "HighCut", 0.75f, "High Cut", &kReverbHighCutType),
    REVERB_RECORD(kMix, "Mix", 0.5f, "Mix", &kEffectPercentType),
    REVERB_RECORD(kInWidth, "InWidth", 0.5f, "Input Width", &kReverbBiPercentType),
    REVERB_RECORD(kErType, "ERType", 0.0f, "ER Type", &kRoomTypeList, .flags = 2),
    REVERB_RECORD(kErLength, "ERSpread", 1.0f, "ER Length", &kEffectPercentType),
    REVERB_RECORD(kReverbDelay, "ReverbDelay", 0.0f, "Reverb Delay", &kReverbPreDelayType),
    REVERB_RECORD(kDensity, "Density", 1.0f, "Density", &kEffectPercentType),
    REVERB_RECORD(kAmbience, "Ambience", 0.0f, "Ambience", &kEffectPercentType),
    REVERB_RECORD(kTimeLow, "RTimeLow", 0.5f, "Rev Time Low", &kReverbBiPercentType),
    REVERB_RECORD(kFreqLow, "RTFreqLow", 0.5f, "Rev Freq Low", &kFreqLowType),
    REVERB_RECORD(kOutWidth, "OutWidth", 0.5f, "Output Width", &kReverbBiPercentType),
};
#undef REVERB_RECORD

bool StereoReverb::prepare(kxStreamInfo* info) {
    ZxEffect::prepare(info);
    const int block = streamInfo ? streamInfo->getBlockSize() : 0;
    if (block > allocated_) {
        allocated_ = block;
        for (auto& w : work_)
            w.allocate(block + 1, 0);
    }
    er_.setSampleRate(sampleRate);
    tank_.setSampleRate(sampleRate);
    er_.setRunning(false);
    tank_.setRunning(false);
    applyAllParameters();
    er_.setRunning(true);
    tank_.setRunning(true);
    for (ReverbGain* g : {&dry_, &wet_, &refl_, &tail_})
        g->settle();
    cutX_[0] = cutX_[1] = cutY_[0] = cutY_[1] = 0.0f;
    return true;
}

void StereoReverb::applyParameter(int index, float x) {
    const auto hz = [this](float f) { return 2.0f * f / sampleRate; };
    switch (index) {
    case kPreDelay: er_.setPreDelay(x * x); break;
    case kErGain:
        refl_.target = reverbFadeCurve(x);
        tail_.target = reverbFadeCurve(1.0f - x);
        break;
    case kRoomSize: tank_.requestSize(x); break;
    case kTimeMain: tank_.setMainTime(x); break;
    case kTimeHigh: tank_.setHighTime(x); break;
    case kFreqHigh: tank_.setHighCrossover(hz(kFreqHighType.toPlain(x))); break;
    case kHighCut:
        cutA_ = reverbCrossoverCoef(hz(kReverbHighCutType.toPlain(x)));
        cutB_ = (1.0f - cutA_) * 0.5f;
        break;
    case kMix:
        dry_.target = reverbFadeCurve(x);
        wet_.target = reverbFadeCurve(1.0f - x);
        break;
    case kInWidth: inWidth_ = reverbWidthGains(x); break;
    case kErType: er_.setType(kRoomTypeList.toIndex(x)); break;
    case kErLength: er_.setLength(x); break;
    case kReverbDelay: er_.setReverbDelay(x * x); break;
    case kDensity: tank_.requestDensity(x); break;
    case kAmbience: tank_.setAmbience(x); break;
    case kTimeLow: tank_.setLowTime(x); break;
    case kFreqLow: tank_.setLowCrossover(hz(kFreqLowType.toPlain(x))); break;
    case kOutWidth: outWidth_ = reverbWidthGains(x); break;
    default: break;
    }
}

bool StereoReverb::setData(uint32_t code, const void*, int) {
    if (code == kResetCode) {
        resetRequest_.store(true, std::memory_order_release);
        return true;
    }
    if (code == orb::fourCC("Zxzz")) {
        capRequest_.store(true, std::memory_order_release);
        return true;
    }
    if (code == orb::fourCC("PTCC")) {
        makeFullyWet();
        return true;
    }
    return false;
}

void StereoReverb::clearMemories() {
    er_.clear();
    tank_.clear();
    for (auto& w : work_)
        if (w.data)
            std::fill(w.data, w.data + w.length, 0.0f);
    cutX_[0] = cutX_[1] = cutY_[0] = cutY_[1] = 0.0f;
}

void StereoReverb::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    if (capRequest_.exchange(false, std::memory_order_acq_rel))
        tank_.capTimes(kCapMain, kCapBand);
    if (resetRequest_.exchange(false, std::memory_order_acq_rel))
        clearMemories();
    if (!runSilenceTail(frames, status)) {
        if (!er_.busy() && !tank_.busy())
            return;
        *status &= ~orbPlugin::kStatusOutputSilent; // a configuration change still has to run
    }
    const StereoBlock io(inputs, outputs, offset);
    if (frames > allocated_) {
        std::fill(io.outL, io.outL + frames, 0.0f);
        std::fill(io.outR, io.outR + frames, 0.0f);
        return;
    }
    float* a = work_[0].data;
    float* b = work_[1].data;
    for (int i = 0; i < frames; ++i) {
        const float l = io.inL[i], r = io.inR[i];
        a[i] = inWidth_.d * l + inWidth_.c * r;
        b[i] = inWidth_.c * l + inWidth_.d * r;
    }
    float* path[2] = {a, b};
    float* reflections[2] = {work_[2].data, work_[3].data};
    er_.process(path, reflections, frames);
    tank_.process(path, frames);

    for (ReverbGain* g : {&dry_, &wet_, &refl_, &tail_})
        g->begin(smoothingCoef);
    const bool taps = er_.tapsActive();
    if (!taps)
        refl_.settle();
    const float* c = reflections[0];
    const float* d = reflections[1];
    for (int i = 0; i < frames; ++i) {
        refl_.current += refl_.step;
        tail_.current += tail_.step;
        float xl = tail_.current * a[i], xr = tail_.current * b[i];
        if (taps) {
            xl += refl_.current * c[i];
            xr += refl_.current * d[i];
        }
        const float yl = (xl + cutX_[0]) * cutB_ + cutA_ * cutY_[0];
        const float yr = (xr + cutX_[1]) * cutB_ + cutA_ * cutY_[1];
        cutX_[0] = xl, cutX_[1] = xr;
        cutY_[0] = yl, cutY_[1] = yr;
        const float wl = outWidth_.d * yl + outWidth_.c * yr;
        const float wr = outWidth_.d * yr + outWidth_.c * yl;
        io.outL[i] = dry_.current * io.inL[i] + wet_.current * wl;
        io.outR[i] = dry_.current * io.inR[i] + wet_.current * wr;
        dry_.current += dry_.step;
        wet_.current += wet_.step;
    }
    for (float& y : cutY_)
        if (std::fabs(y) < 1e-15f)
            y = 0.0f;
    if ((*status & orbPlugin::kStatusInputSilent) && io.outputAbove(frames, kRingThreshold))
        restartSilenceTail();
}

} // namespace Orb::Zx
