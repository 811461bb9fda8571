#include "engine/sequencers/randomizers/AnalogueRandomizer.h"

#include <cmath>

#include "engine/sequencers/randomizers/MusicalIntervals.h"

namespace Orb::Zx {

namespace {

// The instrument's parameter indices the draws treat apart.
enum {
    kPolyphony = 8,
    kDoubling = 9,
    kOsc1Range = 12,
    kOsc1Fine = 13,
    kOsc1Quad = 16,
    kOsc1QuadDetune = 17,
    kOsc2Range = 18,
    kOsc2Fine = 19,
    kOsc2Quad = 22,
    kOsc2QuadDetune = 23,
    kOsc2Sync = 24,
    kMixRing = 28,
    kLpfCutoff = 30,
    kEnv1Att = 36,
    kEnv1Rel = 39,
    kEnv2Att = 40,
    kEnv2Rel = 43,
    kEnv3AttackTime = 45,
    kEnv3Slope1 = 46,
    kEnv3Slope2 = 47,
    kEnv3Dest = 48,
    kLfo1Depth = 50,
    kMod1Depth = 52,
    kMod2Depth = 54,
    kAmpLevel = 63,
};

constexpr const char* kGroupNames[AnalogueRandomizer::kGroupCount] = {"Easy Edit",  "Filter",     "Oscillators",
                                                                       "Envelopes", "Modulation", "Amp"};
constexpr int kNever = -1, kAlways = -2;
constexpr int kGroupOf[AnalogueRandomizer::kParameterCount] = {
    0, 0, 0, 0, 0, 0, 0, 0,                                        // the eight macros
    kNever,                                                        // Polyphony
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, // Doubling .. MixDrive
    1, 1, 1, 1, 1, 1,                                              // LpfCutoff .. LpfKey
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,                         // Env1Att .. Env3Dest
    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,                               // LFO1Dest .. ModLfo2Mode
    kAlways, kAlways,                                              // ModLfoRate, ModLfo2Rate
    5, 5, 5,                                                       // AmpShape, AmpLevel, Width
    4, 4, 4,                                                       // Velo2Amp, Velo2Hpf, Velo2Lpf
};

constexpr float kWideRangeBelow = 0.1f; // times the weight: the chance of the lowest range
constexpr float kExtraDestinationFrom = 0.7f;

// A draw favouring short times: 1.5625 r² up to r = 0.8, else 0.
float shortTime(float r) {
    return r <= 0.8f ? 1.5625f * r * r : 0.0f;
}

// Mostly near the centre with the ends reachable: a signed square of 2.5 r - 1, or the centre.
float centred(float r) {
    if (r > 0.8f)
        return 0.5f;
    const float g = 2.5f * r - 1.0f;
    return (std::fabs(g) * g + 1.0f) * 0.5f;
}

} // namespace

AnalogueRandomizer::AnalogueRandomizer(kxDSP* instrument)
    : AbstractRandomizerModel(instrument, kGroupNames, kGroupCount, kGroupOf, kParameterCount) {}

float AnalogueRandomizer::fineTune(float r, float v, float w) {
    if (r < 0.6f)
        return 0.5f;
    if (r >= 0.8f) {
        const float f = 2.0f * r - 1.0f;
        return (1.0f - w) * v + w * (f * f * f + 1.0f) * 0.5f;
    }
    const int k = int(std::trunc(24.0f * u() + 0.5f));
    const int s = u() >= 0.7f ? k - 12 : snapToInterval(k);
    // The fine tune's display squares the offset from the centre: s semitones.
    const float root = std::sqrt(float(std::abs(s)) / 12.0f) * 0.5f;
    return s >= 0 ? 0.5f + root : 0.5f - root;
}

void AnalogueRandomizer::draw() {
    const float a = u();
    const float w = 0.1f + 0.9f * a * a;
    auto blend = [w](float v, float y) { return (1.0f - w) * v + w * y; };
    for (int i = 0; i < kParameterCount; ++i) {
        // Parameters brought back to the start sound reach the instrument even when not drawn.
        send(i, value(i));
        if (i == kPolyphony || !isDrawn(i) || i == kOsc2Quad || i == kOsc2QuadDetune)
            continue;
        const float r = u();
        const float v = value(i);
        float x = 0.0f;
        switch (i) {
        case kDoubling:
            x = r >= 0.75f ? 0.0f : 1.0f;
            break;
        case kOsc1Range:
        case kOsc2Range:
            x = r < kWideRangeBelow * w ? 0.0f : pickStep(i, blend(v, r));
            break;
        case kOsc1Fine:
        case kOsc2Fine:
            x = fineTune(r, v, w);
            break;
        case kOsc1Quad:
            x = r > 0.75f ? 1.0f : 0.0f;
            break;
        case kOsc1QuadDetune:
        case kMod1Depth:
        case kAmpLevel:
            x = blend(v, centred(r));
            break;
        case kOsc2Sync:
            x = blend(v, r) > 0.5f ? 1.0f : 0.0f;
            break;
        case kMixRing:
        case kEnv1Att:
        case kEnv1Rel:
        case kEnv2Att:
        case kEnv2Rel:
        case kEnv3AttackTime:
        case kLfo1Depth:
        case kMod2Depth:
            x = blend(v, shortTime(r));
            break;
        case kLpfCutoff:
            x = (2.0f - r) * r * w + (1.0f - w) * v;
            break;
        case kEnv3Slope1:
        case kEnv3Slope2:
            x = r >= 0.75f ? blend(v, 16.0f * (r - 0.75f) * (r - 0.75f)) : 0.5f;
            break;
        case kEnv3Dest:
            x = u() >= kExtraDestinationFrom ? pickStep(i, blend(v, r)) : 0.0f;
            break;
        default: // destinations, sources and LFO modes land on their steps in sendDrawn
            x = blend(v, r);
            break;
        }
        sendDrawn(i, x);
    }
}

} // namespace Orb::Zx
