/*
 * Randomizes an electric piano sound by mixing the start value of a drawn parameter with a fresh
 * random number, then reshaping the result where a plain mix would not suit. Two draws made before
 * the loop, the mix weight and the choice of octave tuning, are shared by all parameters of the
 * call. The group table handed to the base class sorts the parameters into groups, and isDrawn
 * decides which ones the loop touches.
 */
#include "engine/sequencers/randomizers/ElectricPianoRandomizer.h"

#include <cmath>

namespace Orb::Zx {

namespace {

// The instrument's parameter indices the draws treat apart.
enum {
    kPickupOn = 0,
    kBellOn = 13,
    kBellTune = 18,
    kBellKey2Tune = 19,
    kNoiseOn = 20,
    kNoiseMix = 21,
    kNoiseDecay = 22,
    kNoiseAttack = 26,
    kTremoloOn = 27,
    kTremoloSync = 29,
    kTremoloMode = 31,
};
constexpr float kPickupOffAbove = 0.93f;
constexpr float kOctaveTuningAbove = 0.7f; // the per-call draw above which the bell tunes in octaves

constexpr const char* kGroupNames[ElectricPianoRandomizer::kGroupCount] = {"Pickup/Model", "Shape", "Bell", "Noise",
                                                                            "Tremolo"};
constexpr int kNever = -1;
constexpr int kGroupOf[ElectricPianoRandomizer::kParameterCount] = {
    0, 0, 0, 0, 0, 0, 0,   // PickupOn .. VeloToCharacter
    1, 1, 1, 1, 1, 1,      // Decay .. Release
    2, 2, 2, 2, 2, 2, 2,   // BellOn .. BellKey2Tune
    3, 3, 3, 3, 3, 3, 3,   // NoiseOn .. NoiseAttack
    4, 4, 4, 4, 4,         // TremoloOn .. TremoloMode
    kNever,                // Polyphony
};

} // namespace

ElectricPianoRandomizer::ElectricPianoRandomizer(kxDSP* instrument)
    : AbstractRandomizerModel(instrument, kGroupNames, kGroupCount, kGroupOf, kParameterCount) {}

void ElectricPianoRandomizer::draw() {
    const float a = u();
    const float b = u();
    // The two weights add up to 1, so the mix cannot leave the range of its inputs: a = 0 keeps
    // 0.8 of the start value, a = 1 none of it.
    const float keep = 0.8f - 0.8f * a, fresh = 0.2f + 0.8f * a;
    const bool octaves = b > kOctaveTuningAbove;
    for (int i = 0; i < kParameterCount; ++i) {
        // A skipped parameter uses up no random number, so it also shifts the draws of the
        // parameters after it.
        if (!isDrawn(i))
            continue;
        float x = keep * value(i) + fresh * u();
        switch (i) {
        // While fresh is below 0.5 (a under 0.375), a start value of 0 or 1 cannot flip here.
        case kTremoloSync:
        case kTremoloMode:
            x = x > 0.5f ? 1.0f : 0.0f;
            break;
        case kBellKey2Tune:
            x = octaves ? 1.0f : x;
            break;
        // Rounds to steps of 0.2: x = 0.45 gives trunc(2.75) = 2, so 0.4, which is 24 semitones.
        case kBellTune:
            if (octaves) // one of 0, 12, 24, 36, 48, 60 semitones
                x = std::trunc(x * 5.0f + 0.5f) * 0.2f;
            break;
        case kBellOn:
        case kNoiseOn:
        case kTremoloOn:
            x = 1.0f;
            break;
        case kPickupOn:
            x = x <= kPickupOffAbove ? 1.0f : 0.0f;
            break;
        // Pulls the upper half down: 0.8 becomes 0.64 and 0.6 becomes 0.36, while 0.5 and below
        // stay.
        case kNoiseMix:
        case kNoiseDecay:
        case kNoiseAttack:
            x = x > 0.5f ? x * x : x;
            break;
        default:
            break;
        }
        sendDrawn(i, x);
    }
}

} // namespace Orb::Zx
