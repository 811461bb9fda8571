#pragma once
// The sound randomizer of "VintageBassline": its 13 parameters in the groups "Oscillator",
// "Filter", "Envelope", "Accent" and "Distortion". Each randomize blends every drawn parameter
// towards a uniform value with one weight, 0.2..1.0, chosen per call.
#include "engine/sequencers/randomizers/AbstractRandomizerModel.h"

namespace Orb::Zx {

class VintageBasslineRandomizer : public AbstractRandomizerModel {
public:
    static constexpr int kParameterCount = 13;
    enum Group { kOscillator, kFilter, kEnvelope, kAccent, kDistortion, kGroupCount };

    // [main thread] The instrument is the randomizer's target for its whole life.
    explicit VintageBasslineRandomizer(kxDSP* instrument);

private:
    void draw() override;
};

} // namespace Orb::Zx
