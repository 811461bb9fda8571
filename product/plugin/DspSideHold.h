#pragma once
// The DSP side taken from the host's audio thread for a scope (nothing without a host parent):
// what rewrites or reads many values, or the state blob, must not meet a block.

#include "framework/kxDSP.h"
#include "shell/PluginInterfaces.h"

#include <cstdint>
#include <cstring>
#include <optional>

class DspSideHold {
public:
    explicit DspSideHold(kxDSP* dsp) : parent_(dsp ? dsp->getDSPParent() : nullptr) {
        if (parent_)
            parent_->setData(orbPlugin::kHostHoldDspSide, nullptr, 0);
    }
    ~DspSideHold() {
        if (parent_)
            parent_->setData(orbPlugin::kHostReleaseDspSide, nullptr, 0);
    }
    DspSideHold(const DspSideHold&) = delete;
    DspSideHold& operator=(const DspSideHold&) = delete;

private:
    kxDSP_Parent* parent_;
};

// [any thread] Whether the host renders the DSP side on another thread, and this one does not own
// it: changes are then handed over rather than made in place.
inline bool dspSideRendersElsewhere(kxDSP* dsp) {
    kxDSP_Parent* parent = dsp ? dsp->getDSPParent() : nullptr;
    int size = 0;
    return parent && parent->getData(orbPlugin::kHostRendersElsewhere, &size) != nullptr;
}

// A change of the DSP side for a scope: where the host renders on another thread nothing is
// held (the change is handed over, handsOver()), else the DSP side is held for it, which then
// meets no block.
class DspSideChange {
public:
    explicit DspSideChange(kxDSP* dsp) : handsOver_(dspSideRendersElsewhere(dsp)) {
        if (!handsOver_)
            hold_.emplace(dsp);
    }
    bool handsOver() const { return handsOver_; }

private:
    bool handsOver_;
    std::optional<DspSideHold> hold_;
};

// [main thread] Hands a value of the host's top node to the DSP side without taking it from the
// audio thread: the host parent applies it at the start of its next block (or at once where no
// block runs). Without a parent that hands values over, the value is set here.
inline void handToDspSide(kxDSP* dsp, int index, float value) {
    if (!dsp)
        return;
    char message[sizeof(int32_t) + sizeof(float)];
    const int32_t i = index;
    std::memcpy(message, &i, sizeof i);
    std::memcpy(message + sizeof i, &value, sizeof value);
    kxDSP_Parent* parent = dsp->getDSPParent();
    if (!parent || !parent->setData(orbPlugin::kHostHandValue, message, int(sizeof message)))
        dsp->setParameter(index, value);
}
