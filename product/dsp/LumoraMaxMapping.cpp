#include "product/dsp/LumoraMaxMapping.h"

#include "engine/core/ZxMacroOffset.h"
#include "product/dsp/LumoraMaxParameters.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace LumoraMaxMapping {
namespace {

constexpr int kNone = -1;

PartRow plain(int voice) {
    return {voice, kNoMacro, 0, 0.0f, false, false};
}
PartRow macro(int voice, int m, int curve, float depth) {
    return {voice, m, curve, depth, false, false};
}
PartRow special(int voice) {
    return {voice, kNoMacro, 0, 0.0f, true, false};
}
PartRow load(PartRow row) {
    row.loadChange = true;
    return row;
}

// Index: part parameter; see LumoraMaxParameters.h for the names.
const PartRow kRows[LumoraMaxParam::kPartParamCount] = {
    plain(6),                              // 0 VTO 1 Shape
    plain(4),                              // 1 VTO 1 Range
    load(plain(10)),                       // 2 VTO 1 Quad
    macro(5, kComplexity, 6, 1.0f),        // 3 VTO 1 Finetune
    plain(7),                              // 4 VTO 1 Env To Shape
    plain(9),                              // 5 VTO 1 Delay Time
    load(macro(8, kComplexity, 2, 1.0f)),  // 6 VTO 1 Delay Amount
    macro(11, kComplexity, 0, 1.0f),       // 7 VTO 1 Quad Detune
    plain(15),                             // 8 VTO 2 Shape
    plain(13),                             // 9 VTO 2 Range
    load(plain(19)),                       // 10 VTO 2 Quad
    macro(14, kComplexity, 6, 1.0f),       // 11 VTO 2 Finetune
    plain(16),                             // 12 VTO 2 Env To Shape
    plain(18),                             // 13 VTO 2 Delay Time
    load(macro(17, kComplexity, 2, 1.0f)), // 14 VTO 2 Delay Amount
    macro(20, kComplexity, 0, 1.0f),       // 15 VTO 2 Quad Detune
    special(2),                            // 16 Glide Time (re-applies Glide Mode)
    special(1),                            // 17 Glide Mode
    special(27),                           // 18 Ringmodulation
    special(25),                           // 19 VTO 1 Mix
    special(26),                           // 20 VTO 2 Mix
    macro(28, kFat, 0, 1.0f),              // 21 Mix Drive
    special(29),                           // 22 HPF Cutoff
    macro(30, kEmphasis, 0, 1.0f),         // 23 HPF Resonance
    plain(31),                             // 24 HPF Slope
    macro(32, kFat, 0, 1.0f),              // 25 HPF Saturation
    special(33),                           // 26 HPF Env Mod
    plain(34),                             // 27 HPF Keytracking
    plain(41),                             // 28 Filter Routing
    special(35),                           // 29 LPF Cutoff
    macro(36, kEmphasis, 0, 1.0f),         // 30 LPF Resonance
    plain(37),                             // 31 LPF Slope
    macro(38, kFat, 0, 1.0f),              // 32 LPF Saturation
    special(39),                           // 33 LPF Env Mod
    plain(40),                             // 34 LPF Keytracking
    macro(83, kModulation, 3, 1.0f),       // 35 VTO Drift
    macro(84, kModulation, 3, 1.0f),       // 36 Age Dust
    special(kNone),                        // 37 Part On
    special(81),                           // 38 VTA Volume
    special(80),                           // 39 VTA Shape
    special(82),                           // 40 VTA Pan
    macro(44, kPunch, 0, 0.75f),           // 41 Env 1 Attack
    macro(45, kLength, 0, 0.5f),           // 42 Env 1 Decay
    special(46),                           // 43 Env 1 Sustain (re-applies the cutoffs)
    macro(47, kLength, 0, 0.75f),          // 44 Env 1 Release
    plain(48),                             // 45 Env 1 Velocity Mod
    macro(49, kPunch, 0, 0.75f),           // 46 Env 3 Attack
    macro(50, kLength, 0, 0.5f),           // 47 Env 3 Decay
    special(51),                           // 48 Env 3 Sustain
    macro(52, kLength, 0, 0.75f),          // 49 Env 3 Release
    plain(53),                             // 50 Env 3 Velocity Mod
    plain(3),                              // 51 Env Retrigger
    plain(72),                             // 52 LFO 1 Rate
    plain(73),                             // 53 LFO 1 Shape
    plain(74),                             // 54 LFO 1 Fade
    plain(75),                             // 55 LFO 1 Sync
    plain(76),                             // 56 LFO 2 Rate
    plain(77),                             // 57 LFO 2 Shape
    plain(78),                             // 58 LFO 2 Fade
    plain(79),                             // 59 LFO 2 Sync
    plain(71),                             // 60 LFO 1 Destination
    plain(65),                             // 61 Mod 1 Source
    plain(68),                             // 62 Mod 2 Source
    macro(66, kModulation, 5, 0.5f),       // 63 Mod 1 Depth
    macro(69, kModulation, 5, 0.5f),       // 64 Mod 2 Depth
    plain(67),                             // 65 Mod 1 Destination
    plain(70),                             // 66 Mod 2 Destination
    plain(86),                             // 67 Velocity to Amp
    plain(87),                             // 68 Velocity to HPF
    plain(88),                             // 69 Velocity to LPF
    plain(kNone),                          // 70 Unused 1
    plain(22),                             // 71 VTO 2 Sync
    load(plain(12)),                       // 72 VTO 1 Delay Repitch
    load(plain(21)),                       // 73 VTO 2 Delay Repitch
    plain(43),                             // 74 HPF Volume
    special(kNone),                        // 75 Env Select
    macro(55, kModulation, 5, 1.0f),       // 76 Env 4 Start Level
    plain(56),                             // 77 Env 4 Attack Time
    macro(57, kModulation, 5, 0.2f),       // 78 Env 4 Slope 1
    macro(58, kModulation, 5, 0.2f),       // 79 Env 4 Slope 2
    plain(59),                             // 80 Env 4 Dest.
    macro(60, kPunch, 0, 0.75f),           // 81 Env 2 Attack
    macro(61, kLength, 0, 0.5f),           // 82 Env 2 Decay
    special(62),                           // 83 Env 2 Sustain (macro and cutoff re-apply)
    macro(63, kLength, 0, 0.75f),          // 84 Env 2 Release
    plain(64),                             // 85 Env 2 Velocity Mod
    plain(42),                             // 86 Bandpass
    special(90),                           // 87 Part Level
    plain(kNone),                          // 88 Unused 2
    plain(kNone),                          // 89 Unused 3
    plain(kNone),                          // 90 Unused 4
    plain(kNone),                          // 91 Unused 5
    plain(kNone),                          // 92 Unused 6
    plain(kNone),                          // 93 Unused 7
};

// What each macro bends, in the order of re-application (index: Macro).
constexpr int kComplexityList[] = {6, 14, 100, 108, 7, 15, 101, 109, 3, 11, 97, 105, 20, 114, 18, 112};
constexpr int kModulationList[] = {63, 64, 78, 79, 76, 157, 158, 172, 173, 170};
constexpr int kContourList[] = {26, 33, 120, 127, 22, 29, 116, 123};
constexpr int kFatList[] = {21, 25, 32, 39, 115, 119, 126, 133};
constexpr int kToneList[] = {22, 29, 116, 123};
constexpr int kPunchList[] = {41, 46, 81, 135, 140, 175};
constexpr int kLengthList[] = {42, 47, 82, 136, 141, 176, 44, 49, 84, 138, 143, 178, 48, 142};
constexpr int kEmphasisList[] = {23, 30, 117, 124, 19, 20, 113, 114};

} // namespace

const PartRow& partRow(int i) {
    assert(i >= 0 && i < LumoraMaxParam::kPartParamCount);
    return kRows[i];
}

int macroOfParameter(int index) {
    using namespace LumoraMaxParam;
    switch (index) {
    case kSmartComplexity:
        return kComplexity;
    case kSmartTone:
        return kTone;
    case kSmartPunch:
        return kPunch;
    case kSmartLength:
        return kLength;
    case kSmartFat:
        return kFat;
    case kSmartContour:
        return kContour;
    case kSmartModulation:
        return kModulation;
    case kSmartEmphasis:
        return kEmphasis;
    default:
        return kNoMacro;
    }
}

std::span<const int> macroDependents(int macro) {
    switch (macro) {
    case kComplexity:
        return kComplexityList;
    case kModulation:
        return kModulationList;
    case kContour:
        return kContourList;
    case kFat:
        return kFatList;
    case kTone:
        return kToneList;
    case kPunch:
        return kPunchList;
    case kLength:
        return kLengthList;
    case kEmphasis:
        return kEmphasisList;
    default:
        return {};
    }
}

float applyMacroOffset(float v, float m, int curve, float depth) {
    // The product's rows name one curve that is also the kind; it has no kind 4 rows, and a
    // curve 4 has always left the value alone.
    return curve == 4 ? v : Orb::Zx::applyMacroOffset(v, m, curve, depth, curve);
}

float finetunePosition(float semitones) {
    return semitones >= 0.0f ? 0.5f + 0.5f * std::sqrt(semitones / 12.0f)
                             : 0.5f - 0.5f * std::sqrt(-semitones / 12.0f);
}

bool loadReduction(const float delayAmount[4], const float repitch[4], const float quad[4],
                   int polyphonyIndex, bool doubled) {
    int count = 0;
    for (int o = 0; o < 4; ++o)
        if (delayAmount[o] > 0.0f && repitch[o] > 0.5f)
            count += quad[o] > 0.5f ? 4 : 1;
    const int voices = polyphonyIndex >= 4 ? 6 : polyphonyIndex + 1;
    int loadCount = count * voices;
    if (doubled)
        loadCount *= 2;
    return loadCount > 8;
}

} // namespace LumoraMaxMapping
