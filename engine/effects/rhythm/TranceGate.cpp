/*
 * Chops a stereo signal into tempo-synced steps, giving them a hold time, level, pan and filter
 * setting from a pattern of bytes. process brings the song anchor in line with the host, then
 * moves a phase and an attack ramp on sample by sample; when a step ends, startStep reads the next
 * one from the selected slot, sets its length from the distance to the next grid point and
 * computes its filter. The ended step fades out under the new one through its own copy of the
 * filter. Silent blocks go through runClock, which keeps the same clock without audio. The anchor
 * has to be followed once before a block's samples and advanced once after them. setData and
 * getData exchange patterns through the slots, and a change there takes effect when a step next
 * starts.
 */
#include "engine/effects/rhythm/TranceGate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/effects/EffectCommon.h"
#include "framework/FourCC.h"
#include "platform/Random.h"

namespace Orb::Zx {

namespace {
constexpr uint32_t kLoadBuiltinsCode = orb::fourCC("PTCC");
constexpr int kEmptySteps = 16;
constexpr uint8_t kNeutral = 75;           // a step value at its middle: unity level, centre pan
constexpr float kFullByte = 150.0f;        // a step value at its top
constexpr float kLevelScale = 37.5f;       // 75 / 37.5 = 2, times the centre pan's 0.5 = unity
constexpr float kEnergyFloor = 1e-4f;      // below it the step counts as silent for the envelope
constexpr float kEnergyOffset = 9.21034f;  // -ln(1e-4): the envelope is 0 at the floor
constexpr float kCutoffDecades = 6.9f;     // the step's cutoff offset spans ln(1000)
// Added inside the recursions and decays so that on silence they settle at a tiny non-zero value
// instead of sinking into subnormal numbers, which are slow to compute.
constexpr float kDenormalGuard = 1e-8f;
// Used as a rate in steps per second: divided by the sample rate it gives the smallest phase
// increment, at 48 kHz 1 / 3,072,000 per sample.
constexpr double kMinStepSeconds = 1.0 / 64.0; // a step never lasts longer than 64 s ...
constexpr double kGridTolerance = 0.05;    // beats: a step start a little early still counts

// The filter frequency base: ln(200 pi / rate), so that exp(K + base) is 100 Hz x e^K over the
// sample rate scaled to radians.
constexpr double kFrequencyBaseNumerator = 628.31854;

const char* const kRateList = "1/2 dotted|1/4 dotted|1/8 dotted|1/16 dotted|1/32 dotted|1/2 note|1/4 note|"
                              "1/8 note|1/16 note|1/32 note|1/2 triplet|1/4 triplet|1/8 triplet|"
                              "1/16 triplet|1/32 triplet";
// Runs parallel to kRateList, so an entry added or moved in one must be in the other. The default
// Rate of 0.58 gives int(14 x 0.58 + 0.5) = 8, which is "1/16 note" and 4 steps a beat.
constexpr float kStepsPerBeat[15] = {1.0f / 3.0f, 2.0f / 3.0f, 4.0f / 3.0f, 8.0f / 3.0f, 16.0f / 3.0f,
                                     0.5f,        1.0f,        2.0f,        4.0f,        8.0f,
                                     0.75f,       1.5f,        3.0f,        6.0f,        12.0f};
const char* const kLfoList = "Random|2 steps|3 steps|4 steps|5 steps|6 steps|7 steps|8 steps|9 steps|"
                             "10 steps|11 steps|12 steps|16 steps|24 steps|32 steps|48 steps|64 steps|"
                             "96 steps|128 steps|192 steps|256 steps";
// Runs parallel to kLfoList; the 0 in first place belongs to "Random" and makes startStep draw a
// random value instead of taking a point on a cosine.
constexpr int kLfoStepCounts[21] = {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 24, 32, 48, 64, 96, 128, 192, 256};
const char* const kPatternNameList =
    "Straight|Pulse|Pumper|Marching|Fader|Offbeats|Off+Pan|L/R Pan|LL/RR Pan|Slow Pan|Rand Pan|Shorter|"
    "Longer|Reverse|Random|Keyed 1|Keyed 2|Half Time|12-Step|Ducked|Trance 1|Trance 2|Trance 3|Trance 4|"
    "Trance 5|Trance 6|Tech 1|Tech 2|Tech 3|Tech 4|Tech 5|Tech 6";

const kxParameterTypeInt kPatternNumberType("%d", nullptr, 1, 31);
const kxParameterTypeString kRateType(kRateList);
const kxParameterTypeFloat kSwingType("%.1f", "%", 50.0f, 66.6667f);
const kxParameterTypeString kFilterModeType("Off|LP|BP|HP|Phaser");
const kxParameterTypeBiPercent kBipolarPercentType("%.0f", "%", -100.0f, 100.0f);
const kxParameterTypeString kLfoStepsType(kLfoList);

// NaN and both infinities become 0, so even plus infinity lands at the bottom of the range and not
// at the top.
float clamp01(float x) { return std::isfinite(x) ? std::clamp(x, 0.0f, 1.0f) : 0.0f; }

// Takes upper-case digits without checking: 'C' gives 12, but 'a' would give 42.
int hexDigit(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }
} // namespace

const kxParameterInfo TranceGate::kParameters[kParameterCount] = {
    {.index = kPattern, .id = "Pattern", .defaultValue = 0.0f, .name = "Pattern", .type = &kPatternNumberType, .flags = kxParamSwitch},
    {.index = kRate, .id = "Rate", .defaultValue = 0.58f, .name = "Rate", .type = &kRateType, .flags = kxParamSwitch},
    {.index = kSwing, .id = "Swing", .defaultValue = 0.0f, .name = "Swing", .type = &kSwingType},
    {.index = kAttack, .id = "Attack", .defaultValue = 0.25f, .name = "Attack", .type = &kEffectPercentType},
    {.index = kGate, .id = "Gate", .defaultValue = 0.5f, .name = "Hold", .type = &kEffectPercentType},
    {.index = kRelease, .id = "Release", .defaultValue = 0.25f, .name = "Release", .type = &kEffectPercentType},
    {.index = kFilterMode, .id = "FilterMode", .defaultValue = 0.25f, .name = "Filter Mode", .type = &kFilterModeType, .flags = kxParamSwitch},
    {.index = kCutoff, .id = "Cutoff", .defaultValue = 0.5f, .name = "Cutoff", .type = &kBipolarPercentType},
    {.index = kReso, .id = "Reso", .defaultValue = 0.5f, .name = "Resonance", .type = &kBipolarPercentType},
    {.index = kEnvMod, .id = "EnvMod", .defaultValue = 0.5f, .name = "Env Mod", .type = &kBipolarPercentType},
    {.index = kLfoMod, .id = "LfoMod", .defaultValue = 0.0f, .name = "LFO Mod", .type = &kEffectPercentType},
    {.index = kLfoSteps, .id = "LfoSteps", .defaultValue = 0.0f, .name = "LFO Wave", .type = &kLfoStepsType, .flags = kxParamSwitch},
    {.index = kMix, .id = "Mix", .defaultValue = 1.0f, .name = "Mix", .type = &kEffectPercentType},
};

// The 32 built-in patterns, two upper-case hex digits a byte.
const char* const TranceGate::kBuiltinPatterns[kSlots] = {
    "104B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B", // Straight
    "104B4B4B604B4B4B4B4B4B4B4B4B304B4B4B4B284B4B4B4B684B4B4B4B4B4B4B4B4B384B4B4B4B204B4B4B4B684B4B4B4B4B4B4B4B4B304B4B4B4B284B4B4B4B684B4B4B4B4B4B4B4B4B304B4B4B4B284B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B", // Pulse
    "104B4B4B204B4B4B4B4B4B684B4B4B4B4B4B4B504B4B4B4B284B4B4B4B4B4B684B4B4B4B4B4B4B504B4B4B4B204B4B4B4B4B4B684B4B4B4B4B4B4B504B4B4B4B184B4B4B4B4B4B604B4B4B4B4B4B4B484B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B", // Pumper
    "10804B4B704B4B4B4B004B964B4B4B4B4B4B4B004B964B4B4B4B4B4B4B004B964B4B4B4B284B4B384B964B4B584B4B4B4B004B964B4B4B4B4B4B4B004B964B4B4B4B4B4B4B004B964B4B4B4B184B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B", // Marching
    "104B4B4B204B4B4B4B204B4B4B4B384B4B4B4B384B4B4B4B4B4B4B4B4B604B4B4B4B684B4B4B4B804B4B4B4B964B4B4B4B804B4B4B4B784B4B4B4B584B4B4B4B4B4B4B4B4B384B4B4B4B284B4B4B4B104B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B", // Fader
    "104B4B4B004B4B4B4B4B4B4B4B4B004B4B4B4B4B4B4B4B4B004B4B4B4B4B4B4B4B4B004B4B4B4B4B4B4B4B4B004B4B4B4B4B4B4B4B4B004B4B4B4B4B4B4B4B4B004B4B4B4B4B4B4B4B4B004B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B", // Offbeats
    "104B4B4B004B4058504B684B4B4B004B4B684B4B304B4B4B004B4B784B4B684B4B4B004B68504B4B284B4B4B004B60484B4B704B4B4B004B88704B4B284B4B4B004B7068284B68004B4B004B58684B4B284B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B", // Off+Pan
    "104B4B4B4B004B4B4B4B964B4B4B4B004B4B4B4B964B4B4B4B004B4B4B4B964B4B4B4B004B4B4B4B964B4B4B4B004B4B4B4B964B4B4B4B004B4B4B4B964B4B4B4B004B4B4B4B964B4B4B4B004B4B4B4B964B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B", // L/R Pan
    "044B4B4B4B004B4B4B4B004B4B4B4B964B4B4B4B964B4B4B4B004B4B4B4B004B4B4B4B964B4B004B964B4B4B4B004B4B4B4B004B4B4B4B964B4B4B4B964B4B4B4B004B4B4B4B004B4B4B4B964B4B4B4B964B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B", // LL/RR Pan
    "104B4B4B4B964B4B4B4B804B4B4B4B704B4B4B4B684B4B4B4B4B4B4B4B4B384B4B4B4B284B4B4B4B204B4B4B4B004B4B4B4B104B4B4B4B184B4B4B4B284B4B4B4B4B4B4B4B4B584B4B4B4B784B4B4B4B804B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B", // Slow Pan
    "104B4B4B4B784B4B4B4B684B4B4B4B304B4B4B4B284B4B4B4B704B4B4B4B884B4B4B4B784B4B4B4B284B4B4B4B384B4B4B4B4B4B4B4B4B4B4B4B4B4B784B4B4B4B704B4B4B4B4B4B4B4B4B304B4B4B4B184B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B", // Rand Pan
    "10964B4B4B4B704B4B4B4B4B4B4B4B4B004B4B4B4B964B4B4B4B784B4B4B4B4B4B4B4B4B004B4B4B4B964B4B4B4B784B4B4B4B4B4B4B4B4B004B4B4B4B964B4B4B4B704B4B4B4B4B4B4B4B4B004B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B", // Shorter
    "10004B4B4B4B284B4B4B4B684B4B4B4B964B4B4B4B004B4B4B4B404B4B4B4B684B4B4B4B964B4B4B4B004B4B4B4B384B4B4B4B684B4B4B4B964B4B4B4B004B4B4B4B304B4B4B4B684B4B4B4B964B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B", // Longer
    "10784B4B2070584B4B3860384B4B604B204B4B964B00964860384B4B4B4B28604B4B3820784B4B3820684B4B4B584B4B4B58604B4B4B6868204B4B807000962868704B4B4B4868004B4B386088502020504B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B", // Reverse
    "1C584B48602018604B1840406038603068484B608820484B104B3828484800784B38304B184B4B58204B3068284B6830185868684B4B1888285860684B504B4B200818386008305860605880286038384B4B4B80204B40604B784B4B4B964B4B4B4B4B4B4B782828284B4B4B28204B804030704B4B3048184B584B20684B204B58784B205850184B68384B904B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B", // Random
    "083838964B2828504B4B3896969660682050504B580020704B6828404B4B6896966060280068504B504B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B", // Keyed 1
    "10704820704B4B004B004B10884B384B28964B4B4B804B28584B4B4B4B004B18964B284B30684B4B4B784B28684B004B4B484B30964B284B38804B4B4B964B4B784B4B4B4B004B10964B4B4B38704B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B", // Keyed 2
    "10964B4B4B7800004B204B9668204B20004B4B304B964B4B4B70004B20384B964B184B18004B4B304B9638304B70004B4B284B9658684B20004B4B284B9668204B80004B4B204B9660284B20004B4B304B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B", // Half Time
    "0C964B4B6070284B4B4B4B504B4B284B304B4B4B28104B204B4B384B18604B964B707828204B4B4B4B384B4B4B4B684B4B4B684B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B", // 12-Step
    "1018284B304B961060584B004B4B284B004B4B4B4B384B4B604B68204B684B004B4B4B4B004B4B4B4B184B4B4B4B96004B684B004B4B4B4B004B4B4B4B004B4B4B4B304B4B4B4B38204B4B4B801868584B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B", // Ducked
    "10784B4B4B4B304B4B4B4B4B4B4B4B4B4B4B4B20684B4B4B28284B4B4B4B4B4B4B4B4B4B804B4B4B4B4B4B4B004B4B4B4B20684B4B4B4B4B784B4B4B4B4B4B4B004B504B4B384B704B4B484B684B4B30284B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B", // Trance 1
    "10964B4B6070004B4B4B20704B4B3810964B4B6078004B4B4B20964B4B6068004B4B4B284B4B4B3010964B4B6880004B4B4B10964B4B5880004B4B4B28584B4B4B30964B4B6870004B4B4B4B4B4B4B4B604B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B", // Trance 2
    "10964B4B966820284B284B4B4B4B384B964B4B962018184B284B584B4B404B18584B3048604B4B7828964B4B9670204B4B304B4B4B4B384B964B4B9620184B4B204B4B4B4B484B004B4B304B304B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B", // Trance 3
    "1096287860704B4B284B384B4B4B4B184B4B684B284B4B4B4B589618506870384B28584B4B4B384B404B4B584B304B4B4B4B304B4B4B4B4B96184B60684B4B304B304B4B504B304B4B684B384B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B", // Trance 4
    "10784B4B4B2000484B407800584B3830404B4B4B70964B4B4B3800584B387018484B4B38584B4B4B70884B4B4B30284B4B387020604B4B308058684B70104B4B4B3028504B4B60684B4B4B30204B4B4B604B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B", // Trance 5
    "1096684B50289648404B30004B4B4B386896284B3096504B4B48004B4B4B3896964B4B48964B4B4B38384B4B4B48964B4B4B4B004B4B4B4B4B4B4B4B4B96964B4B4B184B4B4B006048384B5070384B4B964B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B", // Trance 6
    "10680040604B4B284B40584B58484B68967830788000784B286810604B4B5850384B4B4B58084B4B3880384B4B204B38304B384B58204B4B30684B4B7078484B4B784B284B2860004B4B284B60704B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B", // Tech 1
    "10687068787000380000007000304B200048584B0070784B70680008001000104B50204B7068706820004B4B2800687028686800284B200018784B284B964B7068280078701800804B4B2868004B4B28004B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B", // Tech 2
    "10004B4B10184B284B4B70004B4B10207870104B70004B4B10284B96304B70004B4B082870604B4B68004B4B08283828284B68004B4B202878784B4B60004B4B10284B604B4B60004B4B10287830304B684B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B", // Tech 3
    "10965048604B384B584B60284B4B4B709670707088204B4B4078304B4B287096684B506038504B5040184B4B4B289668405820384B4B4B18284B4B38109658885820184B4B4B30284B4B58404B4B4B684B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B", // Tech 4
    "104B0070304B4B404B30389660284B284B8880602030804B4B304B584B404020584B3040403080184B4B000040504B3878406818684B50684B800050784B684B4B6820502830604B304B4B5820604B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B", // Tech 5
    "104B4800304B4B284B30384B96284B284B4B38602030804B4B304B184B404020804B304040784B184B4B380040504B584B406818184B50684B800050784B4B4B4B6820202830604B304B4B5820604B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B", // Tech 6
};

TranceGate::TranceGate(kxDSP_Parent* parent, kxStreamInfo* streamInfo)
    : ZxModule(parent, streamInfo), patternInfo_(kParameters[kPattern]), patternNames_(kPatternNameList) {
    // The slots begin as playable neutral patterns, so a step can start before a pattern has been
    // loaded.
    for (auto& s : slots_)
        emptySlot(s);
}

// Leaves a valid pattern of 16 steps with the neutral byte in all their fields. The count goes in
// after the fill, which covers byte 0 too.
void TranceGate::emptySlot(uint8_t* slot) {
    std::memset(slot, kNeutral, kPatternBytes);
    slot[0] = kEmptySteps;
}

bool TranceGate::prepare(kxStreamInfo* info) {
    ZxEffect::prepare(info);
    // Without stream information the bar is taken as 4 beats.
    groove_.setLength(streamInfo ? streamInfo->getBarLength() : 4.0);
    level_ = previousLevel_ = 0.0f;
    pan_ = previousPan_ = 0.5f;
    energy_ = envLevel_ = 0.0f;
    new_ = StepFilter{};
    old_ = StepFilter{};
    previousInput_[0] = previousInput_[1] = 0.0f;
    // The phase runs from 0 to 1 over a step; set to 1, it stands at the end of a step and not
    // inside one, so no part of an undefined step is played out.
    phase_ = increment_ = 1.0;
    ramp_ = 1.0f;
    frequencyBase_ = float(std::log(kFrequencyBaseNumerator / double(sampleRate)));
    applyAllParameters();
    // Has to come after the parameters are applied: those set the targets, and taking them over
    // here keeps the first block from gliding away from values of an earlier run.
    mix_ = mixTarget_;
    attackFactor_ = attackFactorTarget_;
    // Applying the filter mode above may have started a cross-fade from the previous mode; there
    // is no sound yet to fade from, so it is dropped.
    modeFade_ = 0.0f;
    currentStep_ = 0;
    anchor_.reset();
    return true;
}

void TranceGate::applyParameter(int index, float value) {
    const float x = clamp01(value);
    switch (index) {
    case kPattern: {
        const int p = kPatternNumberType.toIndex(x) - 1;
        // The same value set again does not count as a change, so whoever polls the counter is not
        // told of one.
        if (p != patternIndex_.load(std::memory_order_relaxed)) {
            patternIndex_.store(p, std::memory_order_relaxed);
            ++changeCounter_;
        }
        break;
    }
    case kRate:
        stepsPerBeat_ = kStepsPerBeat[std::min(14, int(14.0f * x + 0.5f))];
        break;
    // Full swing is 1/6, matching the displayed 66.7 %; startStep slows the even steps by this
    // share and speeds up the odd ones.
    case kSwing: swing_ = x / 6.0f; break;
    // How many times faster than the phase the attack ramp rises. At 1 the factor is 1 and the
    // attack fills the step; at the default 0.25 it is exp(6.9 x 0.5625), about 48, so the ramp is
    // up after some 2 % of the step.
    case kAttack: attackFactorTarget_ = std::exp(6.9f * (1.0f - x) * (1.0f - x)); break;
    // Maps to -1 to 1 with 0 in the middle, where the pattern's own hold times apply unchanged.
    case kGate: gate_ = 2.0f * x - 1.0f; break;
    case kRelease: {
        // Below 0.1 the curve is four times as steep, and both branches give 0.1 where they meet,
        // so the control does not jump. At 0, y is -0.3.
        const float y = x >= 0.1f ? x : 4.0f * x - 0.3f;
        // A factor per sample for an exponential fall. Its time constant is exp(6.3 y - 6.3)
        // seconds: 1 s at the top, about 9 ms at 0.25 and about 0.3 ms at 0.
        release_ = std::exp(-std::exp(6.3f - 6.3f * y) / sampleRate);
        break;
    }
    case kFilterMode: {
        const int mode = kFilterModeType.toIndex(x);
        if (mode != filterMode_) {
            // A switch in the middle of a fade fades from the mode that weighs more.
            fadingMode_ = modeFade_ > 0.5f ? fadingMode_ : filterMode_;
            // Going back to the mode that still weighs more needs no fade. From LP to HP and back
            // to LP while the weight is 0.7, fadingMode_ stays LP, equals the new mode, and the
            // weight drops to 0.
            modeFade_ = fadingMode_ == mode ? 0.0f : 1.0f;
            filterMode_ = mode;
        }
        break;
    }
    case kCutoff: {
        const float a = x - 0.5f;
        // An offset in natural-log units, fine around the middle and coarse at the ends: a = 0.1
        // gives 0.64, a = 0.5 gives 8. The sign of a is kept because only the first factor uses
        // its absolute value.
        cutoff_ = (24.0f * std::fabs(a) + 4.0f) * a;
        break;
    }
    // The sign is turned over because the filter works with damping: more resonance on the control
    // means a lower value in startStep and so less damping in computeFilter.
    case kReso: resonance_ = 1.0f - 2.0f * x; break;
    case kEnvMod: envMod_ = 3.0f * (x - 0.5f); break;
    case kLfoMod: lfoMod_ = 4.0f * x * x; break;
    case kLfoSteps: lfoSteps_ = kLfoStepCounts[kLfoStepsType.toIndex(x)]; break;
    case kMix: mixTarget_ = x; break;
    default: break;
    }
}

const kxParameterInfo* TranceGate::getParameterInfo(int index) {
    if (index == kPattern) {
        // The returned entry is a member of this object whose type is set again on each request,
        // so the pattern shows names once the built-in patterns have been loaded and plain numbers
        // before that.
        patternInfo_.type = builtins_ ? static_cast<const kxParameterType*>(&patternNames_)
                                      : static_cast<const kxParameterType*>(&kPatternNumberType);
        return &patternInfo_;
    }
    return ZxModule::getParameterInfo(index);
}

void TranceGate::hostInfoChanged(unsigned changeMask, double value) {
    ZxEffect::hostInfoChanged(changeMask, value);
    if ((changeMask & 0x40u) && streamInfo)
        groove_.setLength(streamInfo->getBarLength());
    // A transport that starts (perhaps where it stood) or is moved: the next block counts its
    // steps from the host's position.
    if (changeMask & (orbPlugin::kHostStarted | orbPlugin::kHostRelocated))
        anchor_.reset();
}

bool TranceGate::setData(uint32_t code, const void* data, int size) {
    if (code >= kFirstSlotCode && code < kFirstSlotCode + kSlots) {
        const int s = int(code - kFirstSlotCode);
        // Null or a single byte is a request to empty the slot, not an error. The user flag is
        // cleared as well, so getData then reports nothing stored there.
        if (size < 2 || !data) {
            emptySlot(slots_[s]);
            userFlags_[s] = 0;
        } else {
            const auto* bytes = static_cast<const uint8_t*>(data);
            // The first byte is the step count. A count out of range or too much data is refused
            // before anything is written, so the slot keeps its old pattern.
            if (bytes[0] < 1 || bytes[0] > kMaxSteps || size > kPatternBytes)
                return false;
            // Shorter data replaces just the beginning of the slot; the bytes behind it keep what
            // they held.
            std::memcpy(slots_[s], bytes, size_t(size));
            userFlags_[s] = 1;
        }
        ++changeCounter_;
        return true;
    }
    switch (code) {
    case kStepCountCode: {
        if (!data || size < 1)
            return false;
        const uint8_t count = *static_cast<const uint8_t*>(data);
        if (count < 1 || count > kMaxSteps)
            return false; // a count of 0 would leave nothing to divide the steps by
        // Changes the length of the selected pattern and leaves its step bytes alone, so steps cut
        // off by a smaller count come back when it is raised again.
        slots_[patternIndex_][0] = count;
        userFlags_[patternIndex_] = 1;
        ++changeCounter_;
        return true;
    }
    case kUserFlagCode:
        userFlags_[patternIndex_] = 1;
        ++changeCounter_;
        return true;
    case kLoadBuiltinsCode:
        // Overwrites all slots, edited ones included, and clears their user flags. Each text must
        // hold two digits for each of the kPatternBytes bytes, since the loop does not look for
        // its end.
        for (int s = 0; s < kSlots; ++s) {
            const char* text = kBuiltinPatterns[s];
            for (int b = 0; b < kPatternBytes; ++b)
                slots_[s][b] = uint8_t(hexDigit(text[2 * b]) * 16 + hexDigit(text[2 * b + 1]));
            userFlags_[s] = 0;
        }
        builtins_ = true;
        return true;
    default:
        return ZxEffect::setData(code, data, size);
    }
}

const void* TranceGate::getData(uint32_t code, int* size) {
    // Hands out a pointer and, if the caller wants it, the size. Slot pointers lead into the live
    // pattern, not to a copy.
    auto answer = [&](const void* p, int n) {
        if (size)
            *size = n;
        return p;
    };
    if (code >= kFirstSlotCode && code < kFirstSlotCode + kSlots) {
        const int s = int(code - kFirstSlotCode);
        // Slots without a user flag answer with null and size 0, which keeps unedited patterns
        // apart from edited ones; the other range of slot codes below returns the bytes whatever
        // the flag says.
        return userFlags_[s] ? answer(slots_[s], kPatternBytes) : answer(nullptr, 0);
    }
    if (code >= kFirstAnySlotCode && code < kFirstAnySlotCode + kSlots)
        return answer(slots_[code - kFirstAnySlotCode], kPatternBytes);
    switch (code) {
    // The number is put in a member so that the pointer stays valid after the return. The next
    // query for a number overwrites it, so the caller has to read it before asking again.
    case kCurrentStepCode: answer_ = currentStep_; return answer(&answer_, 4);
    case kChangeCounterCode: answer_ = changeCounter_.load(); return answer(&answer_, 4);
    case kStepCountCode: answer_ = slots_[patternIndex_][0]; return answer(&answer_, 4);
    default: return ZxEffect::getData(code, size);
    }
}

void TranceGate::idle() {
    ZxModule::idle();
    groove_.refresh(getDSPParent(), grooveCountdown_);
}

// Reads the host's clock once for the block, so all steps starting within it use the same tempo
// and bar reference. Without stream information the song stands at 0 and the clock keeps its
// default values.
TranceGate::BlockClock TranceGate::followHost() {
    BlockClock clock;
    double song = 0.0;
    if (streamInfo) {
        song = streamInfo->getSongPosition();
        clock.barReference = streamInfo->getPositionOffset();
        clock.beatsPerSample = streamInfo->getBeatsPerSample();
        clock.samplesPerBeat = streamInfo->getSamplesPerBeat();
    }
    // Continues the sample count or sets a new anchor; startStep's beatsAt(i) relies on this
    // having been done for the current block and on the block not having been counted yet.
    anchor_.follow(song, clock.beatsPerSample);
    return clock;
}

void TranceGate::startStep(int i, const BlockClock& clock) {
    // The step now ending fades out underneath; its filter keeps running the tail.
    previousLevel_ = level_;
    previousPan_ = pan_;
    // Copies the coefficients along with the states, so the tail goes on ringing at the old
    // cutoff. The new step's states are then cleared, and its coefficients follow from
    // computeFilter at the end.
    old_ = new_;
    new_.channel[0] = new_.channel[1] = FilterState{};

    // The increment is still that of the ended step, about 1 over its length in samples, so the
    // product turns the summed power into a mean. This must stay ahead of the lines that reset
    // energy_ and increment_.
    const float meanPower = float(energy_ * increment_);
    // A log scale that starts at 0: a mean power of 0.01 gives -4.6 + 9.2 = 4.6. Silence and
    // values that are not finite give 0, so the logarithm never sees zero.
    envLevel_ = meanPower >= kEnergyFloor && std::isfinite(meanPower) ? std::log(meanPower) + kEnergyOffset : 0.0f;
    energy_ = 0.0f;

    double f = anchor_.beatsAt(i) - clock.barReference;
    if (!std::isfinite(f))
        f = 0.0;
    const double spb = double(stepsPerBeat_);
    // The number of the grid step that begins here. A start at beat 0.97 with 4 steps a beat gives
    // trunc(1.02 x 4) = 4, so it counts as the step on beat 1; without the tolerance it would be
    // step 3 with only 0.03 beats left.
    double g = std::trunc((f + kGridTolerance) * spb);
    // Truncation goes towards zero, so positions before the reference need one step less: at f =
    // -0.2 and 4 steps a beat, -0.6 truncates to 0 and becomes -1, a step that ends at beat 0.
    if (f < 0.0)
        g -= 1.0;
    const double h = (g + 1.0) / spb;
    // The end of the step in beats, moved by the groove, which is looked up in quarters of a beat.
    const double grooved = h + groove_.offsetAt(4.0 * h);
    const bool odd = std::fmod(std::fabs(g), 2.0) >= 1.0;
    // The phase covers 1 over the samples left to that end: 0.25 beats at 24,000 samples a beat
    // give 1 / 6000. As the distance is measured anew at each start, a step that began late or
    // early does not shift the grid for those after it.
    double increment = 1.0 / ((grooved - f) * clock.samplesPerBeat);
    // At full swing an even step's increment is 5/6 of the straight one, so it lasts 1.2 times its
    // distance to the grid.
    increment *= odd ? 1.0 + swing_ : 1.0 - swing_;
    // The groove can put the end before the current position; the step then passes in about 100
    // samples.
    if (increment < 0.0)
        increment = 0.01;
    // A tempo of 0, a tiny or a huge one, or a grid the host cannot give: the step still ends
    // within a bounded time and never takes less than one sample.
    const double slowest = kMinStepSeconds / sampleRate;
    // Written as a negated comparison so that NaN is caught too. The infinity from a distance of
    // zero passes here and is cut to 1 by the next line.
    if (!(increment >= slowest))
        increment = slowest;
    increment_ = std::min(increment, 1.0);
    phase_ = 0.0;
    ramp_ = 0.0f;

    const uint8_t* slot = slots_[patternIndex_];
    // The clamp keeps the count from being 0 in the fmod and the index from leaving the slot.
    const int count = std::clamp<int>(slot[0], 1, kMaxSteps);
    double s = std::fmod(g, double(count));
    // Wraps steps before the reference to the end of the pattern: g = -1 with 16 steps gives step
    // 15.
    if (s < 0.0)
        s += count;
    currentStep_ = std::clamp(int(s), 0, count - 1);
    // Five bytes per step behind the count: hold, cutoff, resonance, level and pan, in that order.
    const uint8_t* b = slot + 1 + 5 * currentStep_;

    const float hold = b[0] / kFullByte;
    // A positive control moves the hold towards the full step, a negative one scales it towards 0.
    // A hold of 0.5 becomes 0.75 at gate_ = 0.5 and 0.25 at gate_ = -0.5.
    stepGate_ = gate_ >= 0.0f ? (1.0f - hold) * gate_ + hold : (gate_ + 1.0f) * hold;
    const float cutoffOffset = b[1] / kFullByte;
    const float a = b[2] / kFullByte;
    const float resonance = resonance_ >= 0.0f ? (1.0f - a) * resonance_ + a : (resonance_ + 1.0f) * a;
    pan_ = b[4] / kFullByte;
    // The level drops by a quarter towards the sides, because the output multiplies by pan or 1 -
    // pan: a neutral level gives 1 on both sides in the centre, but 2 x 0.75 = 1.5 on one side
    // when panned hard.
    level_ = (b[3] / kLevelScale) * (1.0f - (pan_ - 0.5f) * (pan_ - 0.5f));

    if (lfoSteps_ > 0) {
        const double k = std::fmod(std::fabs(g), double(lfoSteps_));
        // For negative step numbers the remainder is turned round so that the wave keeps running
        // forwards: g = -1 with 4 steps gives 3/4 of a turn.
        const double turn = (g < 0.0 && k > 0.0 ? lfoSteps_ - k : k) / lfoSteps_;
        // Starts a cycle at its lowest point, so with 2 steps the value alternates between -1 and
        // 1.
        lfo_ = float(-std::cos(2.0 * M_PI * turn));
    } else {
        // Maps 0 to 32767 onto -1 to 1. A new value is drawn per step and held for its length.
        lfo_ = 2.0f * float(platform::rand()) / 32767.0f - 1.0f;
    }
    // All contributions add up as natural logarithms, so each of them multiplies the frequency. A
    // cutoff byte of 75 alone gives 6.9 x 0.5 = 3.45, a factor of about 31.5 over the base
    // frequency.
    const float logCutoff = kCutoffDecades * cutoffOffset + cutoff_ + lfo_ * lfoMod_ + envMod_ * envLevel_;
    computeFilter(logCutoff, resonance);
}

void TranceGate::computeFilter(float k, float resonance) {
    // The limits keep both exponentials below within the range of a float, whatever the modulation
    // adds up to.
    k = std::isfinite(k) ? std::clamp(k, -30.0f, 30.0f) : 0.0f;
    FilterValues v;
    const float n = std::exp(k + frequencyBase_ - 1.9f);
    // The coefficient falls as the cutoff rises; the lower limit keeps the all-pass poles inside
    // the unit circle.
    v.phaserCoef = std::max(1.0f - n, -0.99f);
    // Feedback is strongest around k = 3.9 and gone about 3.2 away from it on either side. With a
    // resonance value of 0 it reaches -0.9 there, and the blend below rises from 0.5 to 0.6575.
    const float o = (resonance - 1.0f) * 0.9f * std::max(0.0f, 1.0f - 0.1f * (k - 3.9f) * (k - 3.9f));
    v.feedback = o;
    v.blend = 0.5f - 0.175f * o;
    // The damping: 1.4 at a resonance value of 1, down to 0.07 at 0, which rings longest.
    float p = 1.4f - 1.33f * (1.0f - resonance * resonance);
    float q = std::exp(k);
    // The frequency factor does not go below 1; what is missing goes into extra damping instead. k
    // = -1 gives q = 0.37, so p grows by 0.63.
    if (q < 1.0f) {
        p += 1.0f - q;
        q = 1.0f;
    }
    float r = q * 100.0f / sampleRate;
    // The more damping, the smaller the step the recursion in filterSample can take, so the limit
    // for r depends on p.
    const float limit = 1.95f - 0.8f * p;
    if (r > limit) {
        const float excess = r - limit;
        v.hpLevel /= 1.0f + excess;
        // Above the limit the damping is pulled towards 0.74 and r set to the limit belonging to
        // it. At 48 kHz with k = 6.9 and p = 1.4, r would be 2.07 against 0.83: the excess is over
        // 1, so p becomes 0.74 and r 1.358.
        p += std::min(excess, 1.0f) * (0.74f - p);
        r = 1.95f - 0.8f * p;
    }
    v.r = r;
    v.p = p;
    new_.values = v;
}

// One pass yields low, band and high outputs together, so a fade among these modes needs no second
// filter. The band state takes in the previous and the current input, so a constant x settles at
// low = 2x; the factor 0.5 in process makes up for that.
TranceGate::SectionOutputs TranceGate::filterSample(StepFilter& f, int c, float x, float previous) const {
    FilterState& s = f.channel[c];
    const float h = previous - f.values.p * s.band - s.low;
    s.band += f.values.r * (h + x + kDenormalGuard);
    s.low += f.values.r * s.band;
    return {s.low, s.band, (previous + h) * f.values.hpLevel};
}

float TranceGate::phaserSample(StepFilter& f, int c, float u) const {
    FilterState& s = f.channel[c];
    const float coef = f.values.phaserCoef;
    // The feedback is the last stage's output from the previous sample, since the current one does
    // not exist yet.
    float in = u - f.values.feedback * s.allpass[5];
    float inPrev = s.chainIn;
    s.chainIn = in;
    for (float& y : s.allpass) {
        const float out = coef * (y - in) + inPrev;
        // A stage's previous output is the next stage's previous input, so beyond the outputs a
        // single extra value, chainIn, has to be kept. y must be read here before the new output
        // replaces it.
        inPrev = y;
        y = out;
        in = out;
    }
    // Blending the phase-shifted signal with the straight one makes the notches, where the two
    // cancel.
    return u + f.values.blend * (s.allpass[5] - u);
}

void TranceGate::clearUnusedFilters() {
    for (StepFilter* f : {&new_, &old_})
        for (FilterState& s : f->channel) {
            // A section that no active mode uses is emptied, so when its mode is chosen again it
            // does not start with leftovers of an old sound.
            if (!modeRuns(kFilterLP) && !modeRuns(kFilterBP) && !modeRuns(kFilterHP))
                s.band = s.low = 0.0f;
            if (!modeRuns(kFilterPhaser)) {
                std::fill(std::begin(s.allpass), std::end(s.allpass), 0.0f);
                s.chainIn = 0.0f;
            }
        }
}

// Takes the same steps in the same order as the loop in process, apart from the audio. Leaving it
// out on silence would make the gate resume at a stale step and level when sound returns.
void TranceGate::runClock(int frames, const BlockClock& clock) {
    for (int i = 0; i < frames; ++i) {
        followTarget(attackFactor_, attackFactorTarget_, smoothingCoef);
        ramp_ += float(increment_) * attackFactor_;
        phase_ += increment_;
        if (stepEnded())
            startStep(i, clock);
        previousLevel_ = release_ * previousLevel_ + kDenormalGuard;
        if (phase_ > stepGate_)
            level_ = release_ * level_ + kDenormalGuard;
    }
    // No input was summed here, so anything left from before the silence must not raise the
    // envelope of the next step.
    energy_ = 0.0f;
}

void TranceGate::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    if (frames <= 0)
        return;
    takeParameters();
    const BlockClock clock = followHost();
    if (!runSilenceTail(frames, status)) {
        runClock(frames, clock);
        // Counted on this path as well as after the audio loop; without it the song position would
        // fall behind during silence.
        anchor_.advance(frames);
        // With nothing audible the glide and the mode fade have nothing to smooth, so both jump to
        // their ends.
        mix_ = mixTarget_;
        modeFade_ = 0.0f;
        return;
    }
    StereoBlock block(inputs, outputs, offset);
    block.scrubNonFiniteInput(frames);
    forEachGlidePiece(frames, smoothingCoef, [&](int done, int n) {
        // The mix moves in a straight line within a piece, by this much per sample.
        const float dMix = glideStep(mixTarget_, mix_, smoothingCoef);
        for (int j = done; j < done + n; ++j) {
            const float l = block.inL[j], r = block.inR[j];
            followTarget(attackFactor_, attackFactorTarget_, smoothingCoef);
            ramp_ += float(increment_) * attackFactor_;
            phase_ += increment_;
            float a = std::min(1.0f, ramp_);
            if (stepEnded()) {
                startStep(j, clock);
                // The ramp value was taken before the step ended and may be near 1; a new step has
                // to start from 0 or it would click.
                a = 0.0f;
            }
            // Sums the input ahead of gate and filter, so the envelope follows the source and not
            // the pattern. Standing after the step change, the first sample already counts for the
            // new step.
            energy_ += l * l + r * r;
            previousLevel_ = release_ * previousLevel_ + kDenormalGuard;
            // On top of the release the tail falls linearly with the phase and is gone by the end
            // of the step, when startStep puts the next level in its place, even if the release is
            // long.
            const float t = float(1.0 - phase_) * previousLevel_;
            const float tailL = t * (1.0f - previousPan_), tailR = t * previousPan_;
            // The hold is over: the level falls exponentially from here to the end of the step,
            // and carries on from where it is as the tail of the next.
            if (phase_ > stepGate_)
                level_ = release_ * level_ + kDenormalGuard;
            mix_ += dMix;
            const float k = level_ * a;
            const bool fading = modeFade_ > 0.0f;
            SectionOutputs yOldL, yNewL, yOldR, yNewR;
            // During a mode fade the section also runs if just the fading mode needs it. Old and
            // new filters get the same input; they differ in coefficients and states.
            if (usesSection(filterMode_) || (fading && usesSection(fadingMode_))) {
                yOldL = filterSample(old_, 0, l, previousInput_[0]);
                yNewL = filterSample(new_, 0, l, previousInput_[0]);
                yOldR = filterSample(old_, 1, r, previousInput_[1]);
                yNewR = filterSample(new_, 1, r, previousInput_[1]);
            }
            const float uL = l + kDenormalGuard, uR = r + kDenormalGuard;
            float zOldL = 0.0f, zNewL = 0.0f, zOldR = 0.0f, zNewR = 0.0f;
            if (modeRuns(kFilterPhaser)) {
                zOldL = phaserSample(old_, 0, uL);
                zNewL = phaserSample(new_, 0, uL);
                zOldR = phaserSample(old_, 1, uR);
                zNewR = phaserSample(new_, 1, uR);
            }
            const auto output = [&](int mode, float& outL, float& outR) {
                switch (mode) {
                case kFilterOff:
                    // Written as dry plus mix times the difference between wet and dry. With a
                    // neutral step, k is 2 once the ramp is up, the centre pan halves it, and the
                    // sample passes at unity gain apart from the tail.
                    outL = l * (1.0f + mix_ * (k * (1.0f - pan_) + tailL - 1.0f));
                    outR = r * (1.0f + mix_ * (k * pan_ + tailR - 1.0f));
                    break;
                case kFilterPhaser:
                    // The phaser returns its input at normal size, so the factor 0.5 of the other
                    // filters is missing here.
                    outL = uL + mix_ * (zNewL * k * (1.0f - pan_) + zOldL * tailL - uL);
                    outR = uR + mix_ * (zNewR * k * pan_ + zOldR * tailR - uR);
                    break;
                default:
                    outL = l + mix_ * (0.5f * (yNewL.of(mode) * k * (1.0f - pan_) + yOldL.of(mode) * tailL) - l);
                    outR = r + mix_ * (0.5f * (yNewR.of(mode) * k * pan_ + yOldR.of(mode) * tailR) - r);
                    break;
                }
            };
            float outL, outR;
            output(filterMode_, outL, outR);
            if (fading) {
                float fadingL, fadingR;
                output(fadingMode_, fadingL, fadingR);
                // The weight starts at 1, where the old mode is heard alone, and falls by
                // smoothingCoef per sample in a straight line to 0.
                outL += modeFade_ * (fadingL - outL);
                outR += modeFade_ * (fadingR - outR);
                modeFade_ = std::max(0.0f, modeFade_ - smoothingCoef);
            }
            // Must follow all the filter calls above, which need the input of the sample before.
            previousInput_[0] = l;
            previousInput_[1] = r;
            block.outL[j] = outL;
            block.outR[j] = outR;
        }
    });
    // An overflowing sum would stay infinite until the step ends; starting again from 0 lets the
    // rest of the step still give a usable mean.
    if (!std::isfinite(energy_))
        energy_ = 0.0f;
    clearUnusedFilters();
    anchor_.advance(frames);
}


} // namespace Orb::Zx
