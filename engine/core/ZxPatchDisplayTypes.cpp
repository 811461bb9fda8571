/*
 * Turns stored parameter values into the text the patch's controls display. The mix type computes
 * its text from the value passed in. The knob display ignores that argument and formats the target
 * that load() stored, handing the work to the target's own display type. Both leave the unit
 * empty, since their text is already complete.
 */
#include "engine/core/ZxPatchDisplayTypes.h"

#include <cmath>

#include "framework/CLocale.h"
#include "framework/FourCC.h"
#include "framework/kxDSP.h"
#include "framework/kxParameterInfo.h"

namespace Orb::Zx {

namespace {
constexpr uint32_t kMute = orb::fourCC("mute");
constexpr uint32_t kSolo = orb::fourCC("solo");

void emptyText(char* out, int size) {
    if (out && size > 0)
        out[0] = 0;
}
} // namespace

kxParameterTypeModSourceMix::kxParameterTypeModSourceMix() : kxParameterTypeFloat("%d:%d", nullptr, 0.0f, 100.0f) {}

void kxParameterTypeModSourceMix::toText(char* out, int size, float x) const {
    // Adding 0.5 rounds to the nearest whole percent, and the left share is derived from the right
    // so the pair adds up to 100: x = 0.7 gives a = 70 and "30:70".
    const int a = int(x * 100.0f + 0.5f);
    orb::formatC(out, size, "%d:%d", 100 - a, a);
}

void kxParameterTypeModSourceMix::getUnit(char* out, int size, float) const { emptyText(out, size); }

kxParameterTypeMacroKnobDisplay::kxParameterTypeMacroKnobDisplay() : kxParameterTypePercent("%.0f", "%", 0.0f, 100.0f) {}

void kxParameterTypeMacroKnobDisplay::load(kxDSP* node, uint32_t id, float value) {
    node_.store(node, std::memory_order_release);
    id_ = id;
    value_ = value;
}

void kxParameterTypeMacroKnobDisplay::toText(char* out, int size, float) const {
    kxDSP* node = node_.load(std::memory_order_acquire);
    if (node && id_ != kMute && id_ != kSolo) {
        const kxParameterInfo* info = node->getParameterInfo(int(id_));
        if (info && info->type) {
            info->type->toTextWithUnit(out, size, value_);
            return;
        }
    }
    // Reached for mute, solo, or a target that can't format itself. The node is dropped, so node()
    // returns null until the next load().
    node_.store(nullptr, std::memory_order_release);
    orb::formatC(out, size, "%s", value_ < 0.5f ? "On" : (id_ == kSolo ? "Solo" : "Mute"));
}

void kxParameterTypeMacroKnobDisplay::getUnit(char* out, int size, float) const { emptyText(out, size); }

void kxParameterTypeMacroKnobDisplay::toTextWithUnit(char* out, int size, float x) const { toText(out, size, x); }

} // namespace Orb::Zx
