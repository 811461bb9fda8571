#pragma once
// The DSP side taken from the host's audio thread for a scope (nothing without a host parent):
// what rewrites or reads many values, or the state blob, must not meet a block.

#include "framework/kxDSP.h"
#include "shell/PluginInterfaces.h"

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
