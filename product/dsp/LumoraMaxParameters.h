#pragma once
// The parameter indices of the LumoraMax instrument. A part parameter i of part A has index i,
// the same parameter of part B index i + kPartParamCount. Patches store values by parameter id,
// so the ids in the table never change.

struct kxParameterInfo;
class kxParameterType;

namespace LumoraMaxParam {

// Parameters of one part, 0..93 (part A), offset by kPartParamCount for part B.
enum Part : int {
    kVto1Shape = 0,
    kVto1Range,
    kVto1Quad,
    kVto1Fine,
    kVto1EnvToShape,
    kVto1DelayTime,
    kVto1DelayAmount,
    kVto1QuadDetune,
    kVto2Shape,
    kVto2Range,
    kVto2Quad,
    kVto2Fine,
    kVto2EnvToShape,
    kVto2DelayTime,
    kVto2DelayAmount,
    kVto2QuadDetune,
    kGlideTime,
    kGlideMode,
    kRingMod,
    kMixVto1,
    kMixVto2,
    kMixDrive,
    kHpfCutoff,
    kHpfReso,
    kHpfSlope,
    kHpfSat,
    kHpfEnvMod,
    kHpfKeyTrack,
    kFilterRouting,
    kLpfCutoff,
    kLpfReso,
    kLpfSlope,
    kLpfSat,
    kLpfEnvMod,
    kLpfKeyTrack,
    kDrift,
    kDust,
    kPartOn,
    kVtaVolume,
    kVtaShape,
    kVtaPan,
    kEnv1Attack,
    kEnv1Decay,
    kEnv1Sustain,
    kEnv1Release,
    kEnv1Velocity,
    kEnv3Attack, // id ENV2_A
    kEnv3Decay,
    kEnv3Sustain,
    kEnv3Release,
    kEnv3Velocity,
    kEnvRetrigger,
    kLfo1Rate,
    kLfo1Shape,
    kLfo1Fade,
    kLfo1Sync,
    kLfo2Rate,
    kLfo2Shape,
    kLfo2Fade,
    kLfo2Sync,
    kLfo1Dest,
    kModSource1,
    kModSource2,
    kModDepth1,
    kModDepth2,
    kModDest1,
    kModDest2,
    kVeloToAmp,
    kVeloToHpf,
    kVeloToLpf,
    kUnused1,
    kVto2Sync,
    kVto1Repitch,
    kVto2Repitch,
    kHpfVolume,
    kEnvSelect,
    kEnv4StartLevel, // id ENV3_STARTLEV
    kEnv4AttackTime,
    kEnv4Slope1,
    kEnv4Slope2,
    kEnv4Dest,
    kEnv2Attack, // id ENV4_A
    kEnv2Decay,
    kEnv2Sustain,
    kEnv2Release,
    kEnv2Velocity,
    kBandpass,
    kPartLevel,
    kUnused2,
    kUnused3,
    kUnused4,
    kUnused5,
    kUnused6,
    kUnused7,
    kPartParamCount
};
static_assert(kPartParamCount == 94);

inline constexpr int kPartA = 0;
inline constexpr int kPartB = kPartParamCount;

// Globals (part of the program) and settings (travel in the state blob only).
enum Global : int {
    kDoubled = 2 * kPartParamCount,
    kPoly,
    kModWheel,
    kMaster,
    kWidth,
    kSmartComplexity,
    kSmartTone,
    kSmartPunch,
    kSmartLength,
    kSmartFat,
    kSmartContour,
    kSmartModulation,
    kSmartEmphasis,
    kEco,
    kLockVto,
    kLockVtf,
    kLockEnv,
    kLockMod,
    kLockVta,
    kLockDel,
    kRandAVto,
    kRandAVtf,
    kRandAEnv,
    kRandAMod,
    kRandAVta,
    kRandBVto,
    kRandBVtf,
    kRandBEnv,
    kRandBMod,
    kRandBVta,
    kCopyPartName,
    kParamCount
};
static_assert(kDoubled == 188 && kEco == 201 && kLockVto == 202 && kParamCount == 219);

inline constexpr int kProgramCount = kLockVto;                // 202 program parameters, offered to the host
inline constexpr int kSettingsCount = kParamCount - kLockVto; // 17 settings

// Sections that group part parameters for locks and the randomizer.
enum Section : int {
    kSectionNone = 0,
    kSectionVto = 1,
    kSectionVtf = 2,
    kSectionEnv = 3,
    kSectionMod = 4,
    kSectionVta = 5,
    kSectionEffects = 6,
    kSectionCount = 7
};

} // namespace LumoraMaxParam

// The shared static table of 219 records, in index order.
// [any thread]
const kxParameterInfo* lumoraMaxParameterTable();

// Display types that follow another parameter: VTO 1 finetune while its range is "Wide"
// (+-70 semitones), VTO 2 finetune while its range is "Low" (0.01..20 Hz), and LFO rates while
// their sync is "Retrigger" or "Bt-Sync" (note values).
// [any thread]
const kxParameterType* lumoraMaxWideFinetuneType();
const kxParameterType* lumoraMaxLowFinetuneType();
const kxParameterType* lumoraMaxSyncRateType();
