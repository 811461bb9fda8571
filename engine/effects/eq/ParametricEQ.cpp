/*
 * Runs the equaliser core over a stereo block, holds the output peaks and answers requests for
 * curves and meters. The audio thread raises the two atomic peaks; a meter request reads one and
 * stores it back halved, so a shown level falls only as it is read. Peaks are measured only once a
 * first meter request has set metering_, which then stays set. The base curve is computed from
 * twinValues_, refilled at each such request from the patch entry or the module's own values.
 */
#include "engine/effects/eq/ParametricEQ.h"

#include "engine/core/ZxPatch.h"
#include "engine/effects/EffectCommon.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
constexpr int kListFlags = 2;
// A held peak of 5.0 reads 1.0 (0.8 x 0.25 scales it to full scale); silence reads 0.
constexpr float kMeterScale = 0.8f * 0.25f;
constexpr float kMeterFloorDb = -100.0f;

// Controls the base-settings curve takes from the patch entry (the continuous ones, which
// modulation moves); the switches and types are the module's own.
bool followsPatchBase(int index) {
    switch (index) {
    case ParametricBands::kLowCutFreq:
    case ParametricBands::kLowFreq:
    case ParametricBands::kLowGain:
    case ParametricBands::kLowQ:
    case ParametricBands::kLowMidFreq:
    case ParametricBands::kLowMidGain:
    case ParametricBands::kLowMidQ:
    case ParametricBands::kHighMidFreq:
    case ParametricBands::kHighMidGain:
    case ParametricBands::kHighMidQ:
    case ParametricBands::kHighFreq:
    case ParametricBands::kHighGain:
    case ParametricBands::kHighQ:
    case ParametricBands::kHighCutFreq:
        return true;
    // A control not listed is read from the module's own values, so a continuous control added to
    // the bands needs a case here, or its modulation shows in the base curve.
    default:
        return false;
    }
}
} // namespace

const kxParameterInfo ParametricEQ::kParameters[kParameterCount] = {
    LUMORA_PARAMETRIC_EQ_TABLE(ParametricBands, kListFlags)};

bool ParametricEQ::prepare(kxStreamInfo* info) {
    ParametricEqModule::prepare(info);
    peakLeft_.store(0.0f, std::memory_order_relaxed);
    peakRight_.store(0.0f, std::memory_order_relaxed);
    return true;
}

void ParametricEQ::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    if (!runSilenceTail(frames, status)) {
        // While the input tail is over the meters drop to 0 instead of holding the last peak.
        peakLeft_.store(0.0f, std::memory_order_relaxed);
        peakRight_.store(0.0f, std::memory_order_relaxed);
        if (!core_.changing())
            return;
        *status &= ~orbPlugin::kStatusOutputSilent; // a fade still runs: the output is written
    }
    StereoBlock block(inputs, outputs, offset);
    block.scrubNonFiniteInput(frames);
    core_.process(block.inL, block.inR, block.outL, block.outR, frames);
    if (!metering_.load(std::memory_order_relaxed))
        return;
    float l = peakLeft_.load(std::memory_order_relaxed), r = peakRight_.load(std::memory_order_relaxed);
    for (int i = 0; i < frames; ++i) {
        l = std::max(l, std::fabs(block.outL[i]));
        r = std::max(r, std::fabs(block.outR[i]));
    }
    peakLeft_.store(l, std::memory_order_relaxed);
    peakRight_.store(r, std::memory_order_relaxed);
}

const void* ParametricEQ::meterAnswer(std::atomic<float>& peak, int* size) {
    metering_.store(true, std::memory_order_relaxed);
    const float p = peak.load(std::memory_order_relaxed);
    peak.store(p * 0.5f, std::memory_order_relaxed);
    // The test keeps 0 away from log10. A held peak of 0.5 scales to 0.1, which is -20 dB and
    // answers 0.8; there is no upper limit, so a peak above 5.0 answers more than 1.
    const float db = p > 0.0f ? 20.0f * std::log10(p * kMeterScale) : kMeterFloorDb;
    meterAnswer_ = 1.0f + std::max(kMeterFloorDb, db) / 100.0f;
    return dataAnswer(size, &meterAnswer_, int(sizeof meterAnswer_));
}

const void* ParametricEQ::getData(uint32_t code, int* size) {
    switch (code) {
    case kCodeBaseResponse: {
        // The twin: this module's settings with the continuous controls at their base values in
        // the patch, so the curve shows what the user set, not where modulation has moved it.
        ZxPatch* patch = nullptr;
        if (dspParent) {
            int n = 0;
            const void* answer = dspParent->getData(ZxPatch::kCodePatch, &n);
            // The answer is the patch pointer itself, not the address of one. n starts at 0, so a
            // parent that reports no size is refused.
            if (answer && n == int(sizeof(ZxPatch*)))
                patch = static_cast<ZxPatch*>(const_cast<void*>(answer));
        }
        const int slot = patch ? patch->indexOfPart(this) : -1;
        // Without a patch slot the request means the left meter until a base curve has been
        // answered once; after that the curve is drawn from the module's own values.
        if (slot < 0 && !hasTwin_)
            return meterAnswer(peakLeft_, size);
        hasTwin_ = true;
        for (int i = 0; i < kParameterCount; ++i) {
            const float base = slot >= 0 && followsPatchBase(i) ? patch->partEntryParameter(slot, uint32_t(i)) : float(values[i]);
            // std::clamp would let NaN through, hence the finite test before it.
            twinValues_[i] = std::isfinite(base) ? std::clamp(base, 0.0f, 1.0f) : float(values[i]);
        }
        return responseAnswer(twinValues_, size);
    }
    case kCodeMeterLeft:
        return meterAnswer(peakLeft_, size);
    case kCodeMeterRight:
        return meterAnswer(peakRight_, size);
    default:
        return ParametricEqModule::getData(code, size);
    }
}

} // namespace Orb::Zx
