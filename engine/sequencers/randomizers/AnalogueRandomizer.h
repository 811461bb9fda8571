#pragma once
// The sound randomizer of "AnaloguePoly": its 68 parameters in the groups "Easy Edit", "Filter",
// "Oscillators", "Envelopes", "Modulation" and "Amp". Polyphony is never drawn; the two LFO rates
// belong to no group and are drawn on every call. One weight per call, 0.1..1.0 and mostly low,
// blends each drawn value between the start sound and a draw shaped for its parameter (tunings
// in musical intervals, short envelope times, ranges and destinations on their steps).
#include "engine/sequencers/randomizers/AbstractRandomizerModel.h"

namespace Orb::Zx {

class AnalogueRandomizer : public AbstractRandomizerModel {
public:
    static constexpr int kParameterCount = 68;
    enum Group { kEasyEdit, kFilter, kOscillators, kEnvelopes, kModulation, kAmp, kGroupCount };

    // [main thread] The instrument is the randomizer's target for its whole life.
    explicit AnalogueRandomizer(kxDSP* instrument);

private:
    void draw() override;
    // An oscillator's fine tune: mostly none, else a musical interval or a free detune.
    float fineTune(float r, float v, float w);
};

} // namespace Orb::Zx
