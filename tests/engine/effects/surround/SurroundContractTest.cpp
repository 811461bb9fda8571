// Every surround module keeps the shared effect contract (built by name, plays in a patch without
// allocating, its silence tail at every block size and rate, finite under hostile controls).
#include "tests/engine/effects/EffectHarness.h"

TEST(SurroundContract, EveryModuleKeepsTheEffectContract) {
    registerBuiltinModuleTypes();
    fxtest::checkEffectContract("SurroundPan");
    fxtest::checkEffectContract("StereoSurroundPan");
    fxtest::checkEffectContract("SurroundDownmix");
    fxtest::checkEffectContract("ChannelRouter", 0.0f); // no tail: silent input is left alone
}
