#pragma once
// The sound randomizer of "ElectricPianoModel": parameters 0..31 in the groups "Pickup/Model",
// "Shape", "Bell", "Noise" and "Tremolo" (Polyphony is never drawn). Bell, noise and tremolo are
// always switched on; the bell tuning lands on whole octaves three times in ten.
#include "engine/sequencers/randomizers/AbstractRandomizerModel.h"

namespace Orb::Zx {

class ElectricPianoRandomizer : public AbstractRandomizerModel {
public:
    static constexpr int kParameterCount = 33;
    enum Group { kPickupModel, kShape, kBell, kNoise, kTremolo, kGroupCount };

    // [main thread] The instrument is the randomizer's target for its whole life.
    explicit ElectricPianoRandomizer(kxDSP* instrument);

private:
    void draw() override;
};

} // namespace Orb::Zx
