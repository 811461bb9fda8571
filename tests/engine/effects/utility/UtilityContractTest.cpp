// Every utility effect keeps the shared effect contract. The modules without a silence tail
// (they process every block, or only watch or add to the signal) report a silent output from the
// first silent block on, as long as they add nothing.
#include "tests/engine/effects/EffectHarness.h"

TEST(UtilityContract, EveryModuleKeepsTheEffectContract) {
    registerBuiltinModuleTypes();
    fxtest::checkEffectContract("StereoPanTrim");
    for (const char* type : {"AudioRecorder", "AudioInput", "Oscilloscope", "Metronome", "ChordDisplay"})
        fxtest::checkEffectContract(type, 0.0f);
}
