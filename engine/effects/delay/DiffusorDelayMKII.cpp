/*
 * Drives the diffuser core with its second output stage switched on. Parameters go straight to a
 * core setter, except that Sync and Delay share applyDelay(), because the core needs both at once
 * along with the tempo. A host change takes that same path.
 */
#include "engine/effects/delay/DiffusorDelayMKII.h"

#include "engine/effects/EffectCommon.h"

namespace Orb::Zx {

namespace {
// Range and square must match the free branch of deriveOffsets(), which computes 1 + 999 x * x
// milliseconds by itself: 0.4 is 160.84 ms, shown as "161".
const kxParameterTypeSquared kFreeType("%.0f", "ms", 1.0f, 1000.0f);
const kxParameterTypeExp kLowCutType("%.0f", "Hz", 20.0f, 1000.0f);
const kxParameterTypeBiPercent kPanType("%.0f", "%", -100.0f, 100.0f);
} // namespace

const kxParameterInfo DiffusorDelayMKII::kParameters[kParameterCount] = {
    {.index = kMix, .id = "Mix", .defaultValue = 0.4f, .name = "Mix", .type = &kEffectPercentType},
    {.index = kSync, .id = "Sync", .defaultValue = 1.0f, .name = "Sync", .type = &kxOnOffType},
    {.index = kDelay, .id = "Delay", .defaultValue = 0.4f, .name = "Delay", .type = &kFreeType},
    {.index = kFdbk, .id = "Fdbk", .defaultValue = 0.5f, .name = "Feedback", .type = &kEffectPercentType},
    {.index = kHiDamp, .id = "HiDamp", .defaultValue = 0.35f, .name = "High Damp", .type = &kEffectPercentType},
    {.index = kLoCut, .id = "LoCut", .defaultValue = 0.0f, .name = "Low Cut", .type = &kLowCutType},
    {.index = kPan, .id = "Pan", .defaultValue = 0.5f, .name = "Pan", .type = &kPanType},
    {.index = kWidth, .id = "Width", .defaultValue = 1.0f, .name = "Width", .type = &kEffectPercentType},
    {.index = kDiffusion, .id = "Diffusion", .defaultValue = 0.4f, .name = "Diffusion", .type = &kEffectPercentType},
};

DiffusorDelayMKII::DiffusorDelayMKII(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : ZxEffectModule(parent, streamInfo) {
    // Without the flag the core would read Delay as a note whatever Sync says, and skip low cut,
    // pan and width.
    core_.setSecondVersion(true);
}

void DiffusorDelayMKII::applyDelay() {
    // Reads the stored values, not the one passed to applyParameter(), so they must be up to date
    // before that call.
    core_.setDelay(appliedValue(kSync) >= 0.5f, appliedValue(kDelay), clock_.read(streamInfo));
}

void DiffusorDelayMKII::applyParameter(int index, float value) {
    switch (index) {
    case kMix:
        core_.setMix(value);
        break;
    case kSync:
    case kDelay:
        applyDelay();
        break;
    case kFdbk:
        core_.setFeedback(value);
        break;
    case kHiDamp:
        core_.setHighDamp(value);
        break;
    case kLoCut:
        core_.setLowCutHz(kLowCutType.toPlain(value));
        break;
    case kPan:
        core_.setPan(value);
        break;
    case kWidth:
        core_.setWidth(value);
        break;
    case kDiffusion:
        core_.setDiffusion(value);
        break;
    }
}

void DiffusorDelayMKII::hostInfoChanged(unsigned changeMask, double value) {
    ZxEffect::hostInfoChanged(changeMask, value);
    // With Sync off the tempo does not enter the length, so the offsets stay and no fade starts.
    applyDelay();
}

void DiffusorDelayMKII::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    if (hasStereoOutput(streamInfo))
        ZxEffectModule::process(inputs, outputs, frames, status, offset);
}

const kxParameterType* DiffusorDelayMKII::displayType(int index, const float* values) {
    // The same 0.5 threshold as in applyDelay(), so the text agrees with the time in use.
    if (index == kDelay && values[kSync] >= 0.5f)
        return &DiffuserCore::kNoteType;
    // The index is the subscript, so the table's rows must keep the order of the enum.
    return kParameters[index].type;
}

} // namespace Orb::Zx
