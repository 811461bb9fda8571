#pragma once
// What each MIDI part needs before it sends notes: the keys held (10 ms apart, with the transport
// playing), how long they are held, the settings or content it is given first and the MIDI that
// goes with the keys. A type without an entry gets a held C major triad for two seconds.
#include <functional>
#include <string>
#include <vector>

#include "tests/engine/sequencers/SequencerRig.h"

namespace hostcases {

struct Stimulus {
    std::vector<int> keys = {60, 64, 67};
    double holdSeconds = 2.0;
    // Settings or content, given before the patch is prepared again.
    std::function<void(seqtest::SequencerRig&)> prime = nullptr;
    // MIDI after the keys (a sustain pedal pressed), and what a user does with it when the keys
    // are released (the pedal lifted).
    std::function<void(seqtest::SequencerRig&)> afterKeys = nullptr, afterRelease = nullptr;
    bool transport = true; // false: the part plays with the transport stopped
};

// The stimulus of a registered MIDI part type.
const Stimulus& stimulusOf(const std::string& type);

} // namespace hostcases
