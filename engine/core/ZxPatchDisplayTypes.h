#pragma once
// Display types of the patch's own parameters: the LFO source mix ("70:30") and the smart-knob
// display that shows the value of the parameter a knob is assigned to, in that parameter's terms.
#include <atomic>
#include <cstdint>

#include "framework/kxParameterType.h"

class kxDSP;

namespace Orb::Zx {

// Text "%d:%d" with (100 - a) and a for a = int(x 100 + 0.5); no unit; otherwise linear 0..100.
class kxParameterTypeModSourceMix : public kxParameterTypeFloat {
public:
    kxParameterTypeModSourceMix();
    void toText(char* out, int size, float x) const override;
    void getUnit(char* out, int size, float x) const override;
};

// A smart knob shown as its target: holds the target node, the target's parameter id and the
// target's value. Each patch owns its own objects, so one patch's target never shows in another
// patch and a removed part is cleared from the patch's objects before it goes.
class kxParameterTypeMacroKnobDisplay : public kxParameterTypePercent {
public:
    kxParameterTypeMacroKnobDisplay();
    // [main thread] What the knob shows now (node may be null).
    void load(kxDSP* node, uint32_t id, float value);
    // [main thread] Forgets the node (the part goes away).
    void clear() { node_.store(nullptr, std::memory_order_release); }
    kxDSP* node() const { return node_.load(std::memory_order_acquire); }
    uint32_t id() const { return id_; }
    float value() const { return value_; }

    // The target's text with its unit; "On" / "Mute" / "Solo" for the mute and solo switches
    // or when the target has no display type.
    void toText(char* out, int size, float x) const override;
    void getUnit(char* out, int size, float x) const override;
    void toTextWithUnit(char* out, int size, float x) const override;

private:
    mutable std::atomic<kxDSP*> node_{nullptr};
    uint32_t id_ = 0;
    float value_ = 0.0f;
};

} // namespace Orb::Zx
