/*
 * Maps normalised parameter values and data blobs onto the working state of the synth, and
 * describes them for display. setParameter lets the base class store a value, then
 * applySynthParameter converts it and either writes a member, forwards it to an envelope, LFO or
 * matrix row, or calls an apply function that combines it with other values. Several of those
 * functions also read the patch settings block, so setData runs them again when a new block
 * arrives. Smoothed quantities get a new target first and the moving_ flag second.
 * getParameterInfo adapts the display type of a record to the present values.
 */
#include "engine/core/ZxSynth.h"
#include "engine/core/ZxSynthDesign.h"

#include "framework/FourCC.h"
#include "platform/Random.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Orb::Zx {

namespace {
// ---- display types ---------------------------------------------------------------------------

const kxParameterTypeNote gNoteType(0, 127, 10);
const kxParameterTypeInt gInt0To127("%d", nullptr, 0, 127, 10);
const kxParameterTypeInt gInt1To127("%d", nullptr, 1, 126, 10);
const kxParameterTypeString gOffOnList("Off|On");
// The position in this list becomes notes_.mode, so its order has to agree with the modes of the
// note stack.
const kxParameterTypeString gMonoModeList("Last|First|Lowest|Highest");
// Position 0, "Any", switches the limit off, because noteOn counts voices per key only when
// keyPoly_ is above 0.
const kxParameterTypeString gKeyPolyList("Any|1|2|3|4");
const kxParameterTypeOff123 gMaxPolyType("Any", 256);
const kxParameterTypeString gPriorityList("Low|Normal|High");
const kxParameterTypeOff123 gUnisonVoicesType("Off", 8);
const kxParameterTypeSquared gUnisonDetuneType("%.1f", "cents", 0.0f, 100.0f);
const kxParameterTypePercent gPercentType("%.0f", "%", 0.0f, 100.0f);
// Used for more than display: applyGlideTime converts with it, so another range here would also
// change the glide that is heard.
const ZxEnvelopeTime gEnvelopeTime(100.0f);
const ZxEnvelopeTimeSync gEnvelopeTimeSync(800.0f);
const kxParameterTypeInt gOctaveType("%+d", "oct", -4, 8, 1);
const kxParameterTypeInt gSemitonesType("%+d", "semi", -12, 24, 12);
// Also converts the Cents parameter in applySynthParameter, so its curve decides the tuning and
// not just the text shown.
const kxParameterTypeBiSquared gCentsType("%+.1f", "cents", -100.0f, 100.0f);
const kxParameterTypeFloat gPitchKeytrackType("%.2f", "%", -100.0f, 300.0f);
// The positions are the values noteOn tests in glideMode_: 0 off, 1 glide while another key is
// held, 2 glide on each note.
const kxParameterTypeString gGlideModeList("Off|Legato|On");
const kxParameterTypeString gFilterModeList("OFF|LP24|LP18|LP12|LP6|BP24|BP12|HP24|HP12|EQ");
const kxParameterTypeExp gCutoffType(nullptr, "Hz", 20.0f, 40000.0f);
const kxParameterTypeFloat gFilterKeytrackType("%.0f", "%", 0.0f, 200.0f);
const kxParameterTypeBiPercent gBiPercentType("%+.0f", "%", -100.0f, 100.0f);
// A curve of a falling segment reads the other way round.
const kxParameterTypeFloat gReversedPercentType("%.0f", "%", 100.0f, -100.0f);
const kxParameterTypedB gLevelType("%+.1f", "dB", -100.0f, 0.0f);
const kxParameterTypedB gSynthLevelType("%+.1f", "dB", -100.0f, 12.0f);
const kxParameterTypePan gPanType("LCR", 200.0f);
const kxParameterTypeSquared gVelSensType("%.1f", "dB", 0.0f, 96.0f);
const kxParameterTypeString gVelCurveList("Inverse|Linear|Normal|Squared|Cubed|dB");
const kxParameterTypeExp gOverlapType(nullptr, "s", 0.001f, 1.0f);
const kxParameterTypeString gRampStepList("Ramp|Step");
const kxParameterTypeLfoRate gLfoRateType("Hz", 0.01f, 20.0f);
const kxParameterTypeString gNoteLengthList("8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16");
const kxParameterTypeString gTrigList("Off|1st|On");
const kxParameterTypeLfoRate gLfoTimeType("s", 0.0f, 10.0f);
const kxParameterTypeFloat gRandomDepthType("%.0f", "%", 0.0f, 200.0f);
// Shared by the source and the modifier list, so that one index names the same source in both. It
// has 33 entries, 0 to 32, which puts the first pure modifier, "Switch", at 33. An entry added
// here therefore moves the index of each modifier operation, and the enumerators of ZxModRow have
// to move with it.
#define ZX_SOURCES                                                                                           \
    "-|LFO 1|LFO 2|LFO 3|LFO 4|Filt Env|Amp Env|Pitch Bend|Aftertouch|Poly Press|Mod Wheel|"                 \
    "Breath Ctl|Wheel 3|Foot Ctl|Sustain|Soft Pedal|Knob 1|Knob 2|Knob 3|Knob 4|Knob 5|Knob 6|"              \
    "Bus A|Bus B|Gate|Legato|Vel|Off Vel|Key|Pitch|Constant|Alternate|Random"
const kxParameterTypeString gSourceList(ZX_SOURCES);
const kxParameterTypeString gModifierList(ZX_SOURCES
                                          "|Switch|Offset|Scale|Clip +|Clip -|Drive|Wrap|"
                                          "X-Fade|Curve|Exp|Quantize|S&H|Drift|Fade In|Fade Out|Lag|"
                                          "Smooth|Peak Hold");
#undef ZX_SOURCES
// The position is the destination index held in a matrix row; "Pitch" at 2 is the one
// parameterType singles out through DestPitch. Order here and the enumerators of ZxModMatrix have
// to agree.
const kxParameterTypeString gDestinationList("-|Delay|Pitch|Cutoff|Reso|Amp|Pan|Filt Attack|Filt Hold|"
                                             "Filt Decay|Filt Release|Amp Attack|Amp Hold|Amp Decay|"
                                             "Amp Release|LFO 3 Rate|LFO 4 Rate|Bus A|Bus B");
// Each entry reads as position/number of positions, grouped by the second figure: 2 + 3 + 4 + 5 +
// 6 = 20 entries.
const kxParameterTypeString gCrossFadeList("1/2|2/2|1/3|2/3|3/3|1/4|2/4|3/4|4/4|1/5|2/5|3/5|4/5|5/5|"
                                           "1/6|2/6|3/6|4/6|5/6|6/6");
const kxParameterTypeBiPercent gAmountType("%+.1f", "%", -100.0f, 100.0f);
// A reference and not a second object: amount and depth records hold the same type pointer, so
// comparing pointers cannot tell them apart.
const kxParameterTypeBiPercent& gDepthType = gAmountType;
const kxParameterTypeSquared gScaleAmountType("%.2f", "x", 1.0f, 10.0f);
const kxParameterTypeInt gQuantizeAmountType("%d", "steps", 2, 30, 1);
// The amount type for the modifiers from SampleHold onwards; parameterType picks it by enumerator
// order.
const ModMatrixRow::kxParameterTypeExpInf gTimeAmountType;
const kxParameterTypeBiSquared gPitchDepthType("%+.2f", "semi", -12.0f, 12.0f);

} // namespace

// ---- the 192 synth records -------------------------------------------------------------------

const kxParameterInfo synth::kSynthTable[ZxSynth::kSynthParameters] = {
    {0, "MidiMute", 0, 0.0f, "MIDI Mute", &kxOnOffType, "Part receives MIDI events", kxParamSwitch, {0, 0}},
    {1, "KeyLow", 0, 0.0f, "Key Range Low", &gNoteType, nullptr, 0, {0, 0}},
    {2, "KeyLowFade", 0, 0.0f, "Key Fade Low", &gInt0To127, nullptr, 0, {0, 0}},
    {3, "KeyHigh", 0, 1.0f, "Key Range High", &gNoteType, nullptr, 0, {0, 0}},
    {4, "KeyHighFade", 0, 0.0f, "Key Fade High", &gInt0To127, nullptr, 0, {0, 0}},
    {5, "VelLow", 0, 0.0f, "Vel Range Low", &gInt1To127, nullptr, 0, {0, 0}},
    {6, "VelLowFade", 0, 0.0f, "Vel Fade Low", &gInt0To127, nullptr, 0, {0, 0}},
    {7, "VelHigh", 0, 1.0f, "Vel Range High", &gInt1To127, nullptr, 0, {0, 0}},
    {8, "VelHighFade", 0, 0.0f, "Vel Fade High", &gInt0To127, nullptr, 0, {0, 0}},
    {9, "Mono", 0, 0.0f, "Mono", &gOffOnList, nullptr, kxParamSwitch, {0, 0}},
    {10, "MonoMode", 0, 0.0f, "Mono Mode", &gMonoModeList, nullptr, kxParamSwitch, {0, 0}},
    {11,
     "Legato",
     0,
     0.0f,
     "Legato",
     &gOffOnList,
     "Don't retrigger voice when playing mono legato",
     kxParamSwitch,
     {0, 0}},
    {12,
     "KeyPoly",
     0,
     0.0f,
     "Key Poly",
     &gKeyPolyList,
     "Limit simultaneous voices per key",
     kxParamSwitch,
     {0, 0}},
    {13, "MaxPoly", 0, 0.0f, "Max Poly", &gMaxPolyType, "Limit total voices used by part", 0, {0, 0}},
    {14,
     "Priority",
     0,
     0.5f,
     "Priority",
     &gPriorityList,
     "Low priority voices are stolen first",
     kxParamSwitch,
     {0, 0}},
    {15, "UnisonVoices", 0, 0.0f, "Unison Voices", &gUnisonVoicesType, nullptr, 0, {0, 0}},
    {16, "UnisonDetune", 0, 0.5f, "Unison Detune", &gUnisonDetuneType, nullptr, 0, {0, 0}},
    {17, "UnisonPan", 0, 0.5f, "Unison Pan", &gPercentType, nullptr, 0, {0, 0}},
    {18,
     "DelaySync",
     0,
     0.0f,
     "Delay Sync",
     &kxOnOffType,
     "Sync note-on delay time to tempo",
     kxParamSwitch,
     {0, 0}},
    {19, "Delay", 0, 0.0f, "Delay", &gEnvelopeTime, "Delay before voice starts playing", 0, {0, 0}},
    {20, "Octave", 0, 0.5f, "Octave", &gOctaveType, nullptr, 0, {0, 0}},
    {21, "Semitones", 0, 0.5f, "Semitones", &gSemitonesType, nullptr, 0, {0, 0}},
    {22, "Cents", 0, 0.5f, "Fine Tune", &gCentsType, nullptr, 0, {0, 0}},
    {23, "PitchKeytrack", 0, 0.5f, "Keytrack", &gPitchKeytrackType, nullptr, 0, {0, 0}},
    {24,
     "PitchBend",
     0,
     1.0f,
     "Pitch Bend",
     &kxOnOffType,
     "Receive pitch bend (range specified in patch)",
     kxParamSwitch,
     {0, 0}},
    {25, "GlideMode", 0, 0.0f, "Glide Mode", &gGlideModeList, nullptr, kxParamSwitch, {0, 0}},
    {26, "GlideTime", 0, 0.25f, "Glide Time", &gEnvelopeTime, nullptr, 0, {0, 0}},
    {27, "FilterMode", 0, 0.0f, "Filter Mode", &gFilterModeList, nullptr, kxParamSwitch, {0, 0}},
    {28, "Cutoff", 0, 1.0f, "Cutoff", &gCutoffType, nullptr, 0, {0, 0}},
    {29, "Resonance", 0, 0.0f, "Resonance", &gPercentType, nullptr, 0, {0, 0}},
    {30, "FilterKeytrack", 0, 0.5f, "Filter Keytrack", &gFilterKeytrackType, nullptr, 0, {0, 0}},
    {31,
     "FilterRootKey",
     0,
     0.475f,
     "Filter Keytrack Root",
     &gNoteType,
     "Pivot point for filter keytracking",
     0,
     {0, 0}},
    {32, "FilterVelSens", 0, 0.5f, "Filter Vel Sens", &gBiPercentType, nullptr, 0, {0, 0}},
    {33, "FilterEnvDepth", 0, 0.0f, "Filt Env Depth", &gPercentType, nullptr, 0, {0, 0}},
    {34, "FilterEnvInvert", 0, 0.0f, "Filt Env Invert", &kxOnOffType, nullptr, kxParamSwitch, {0, 0}},
    {35, "FiltEnvOn", 0, 1.0f, "Filt Env", &kxOnOffType, nullptr, kxParamSwitch, {0, 0}},
    {36, "FiltInitLevel", 0, 0.0f, "Filt Env Init Level", &gLevelType, nullptr, 0, {0, 0}},
    {37, "FiltAttack", 0, 0.0f, "Filt Env Attack", &gEnvelopeTime, nullptr, 0, {0, 0}},
    {38, "FiltAttackVel", 0, 0.5f, "Filt Env Attack Vel", &gBiPercentType, nullptr, 0, {0, 0}},
    {39, "FiltAttackCurve", 0, 0.25f, "Filt Env Attack Curve", &gBiPercentType, nullptr, 0, {0, 0}},
    {40, "FiltAttackLevel", 0, 1.0f, "Filt Env Attack Level", &gLevelType, nullptr, 0, {0, 0}},
    {41, "FiltHold", 0, 0.0f, "Filt Env Hold", &gEnvelopeTime, nullptr, 0, {0, 0}},
    {42, "FiltHoldVel", 0, 0.5f, "Filt Env Hold Vel", &gBiPercentType, nullptr, 0, {0, 0}},
    {43, "FiltHoldCurve", 0, 0.0f, "Filt Env Hold Curve", &gBiPercentType, nullptr, 0, {0, 0}},
    {44, "FiltHoldLevel", 0, 1.0f, "Filt Env Hold Level", &gLevelType, nullptr, 0, {0, 0}},
    {45, "FiltDecay", 0, 0.5f, "Filt Env Decay", &gEnvelopeTime, nullptr, 0, {0, 0}},
    {46, "FiltDecayVel", 0, 0.5f, "Filt Env Decay Vel", &gBiPercentType, nullptr, 0, {0, 0}},
    {47, "FiltDecayCurve", 0, 0.0f, "Filt Env Decay Curve", &gBiPercentType, nullptr, 0, {0, 0}},
    {48, "FiltSustain", 0, 0.0f, "Filt Env Sustain Level", &gLevelType, nullptr, 0, {0, 0}},
    {49, "FiltSustainVel", 0, 0.5f, "Filt Env Sustain Vel", &gBiPercentType, nullptr, 0, {0, 0}},
    {50, "FiltRelease", 0, 0.25f, "Filt Env Release", &gEnvelopeTime, nullptr, 0, {0, 0}},
    {51, "FiltReleaseVel", 0, 0.5f, "Filt Env Release Vel", &gBiPercentType, nullptr, 0, {0, 0}},
    {52, "FiltReleaseCurve", 0, 0.0f, "Filt Env Release Curve", &gBiPercentType, nullptr, 0, {0, 0}},
    {53, "FiltReleaseKey", 0, 0.5f, "Filt Env Release Key", &gBiPercentType, nullptr, 0, {0, 0}},
    {54, "FiltEnvKeytrack", 0, 0.5f, "Filt Env Keytrack", &gBiPercentType, nullptr, 0, {0, 0}},
    {55, "FiltVelSens", 0, 1.0f, "Filt Env Vel Sens", &gVelSensType, nullptr, 0, {0, 0}},
    {56, "FiltVelCurve", 0, 0.4f, "Filt Env Vel Curve", &gVelCurveList, nullptr, kxParamSwitch, {0, 0}},
    {57,
     "FiltSync",
     0,
     0.0f,
     "Filt Env Sync",
     &kxOnOffType,
     "Sync filter envelope times to tempo",
     kxParamSwitch,
     {0, 0}},
    {58, "Level", 0, 0.5f, "Level", &gSynthLevelType, nullptr, 0, {0, 0}},
    {59, "Pan", 0, 0.5f, "Pan", &gPanType, nullptr, 0, {0, 0}},
    {60, "AmpInitLevel", 0, 0.0f, "Init Level", &gLevelType, nullptr, 0, {0, 0}},
    {61, "AmpAttack", 0, 0.0f, "Attack", &gEnvelopeTime, nullptr, 0, {0, 0}},
    {62, "AmpAttackVel", 0, 0.5f, "Attack Vel", &gBiPercentType, nullptr, 0, {0, 0}},
    {63, "AmpAttackCurve", 0, 0.25f, "Attack Curve", &gBiPercentType, nullptr, 0, {0, 0}},
    {64, "AmpAttackLevel", 0, 1.0f, "Attack Level", &gLevelType, nullptr, 0, {0, 0}},
    {65, "AmpHold", 0, 0.0f, "Hold", &gEnvelopeTime, nullptr, 0, {0, 0}},
    {66, "AmpHoldVel", 0, 0.5f, "Hold Vel", &gBiPercentType, nullptr, 0, {0, 0}},
    {67, "AmpHoldCurve", 0, 0.0f, "Hold Curve", &gBiPercentType, nullptr, 0, {0, 0}},
    {68, "AmpHoldLevel", 0, 1.0f, "Hold Level", &gLevelType, nullptr, 0, {0, 0}},
    {69, "AmpDecay", 0, 0.5f, "Decay", &gEnvelopeTime, nullptr, 0, {0, 0}},
    {70, "AmpDecayVel", 0, 0.5f, "Decay Vel", &gBiPercentType, nullptr, 0, {0, 0}},
    {71, "AmpDecayCurve", 0, 0.0f, "Decay Curve", &gBiPercentType, nullptr, 0, {0, 0}},
    {72, "AmpSustain", 0, 1.0f, "Sustain Level", &gLevelType, nullptr, 0, {0, 0}},
    {73, "AmpSustainVel", 0, 0.5f, "Sustain Vel", &gBiPercentType, nullptr, 0, {0, 0}},
    {74, "AmpRelease", 0, 0.158f, "Release", &gEnvelopeTime, nullptr, 0, {0, 0}},
    {75, "AmpReleaseVel", 0, 0.5f, "Release Vel", &gBiPercentType, nullptr, 0, {0, 0}},
    {76, "AmpReleaseCurve", 0, 0.0f, "Release Curve", &gBiPercentType, nullptr, 0, {0, 0}},
    {77, "AmpReleaseKey", 0, 0.5f, "Release Key", &gBiPercentType, nullptr, 0, {0, 0}},
    {78, "AmpEnvKeytrack", 0, 0.5f, "Amp Env Keytrack", &gBiPercentType, nullptr, 0, {0, 0}},
    {79, "AmpVelSens", 0, 0.5f, "Vel Sens", &gVelSensType, nullptr, 0, {0, 0}},
    {80, "AmpVelCurve", 0, 0.4f, "Vel Curve", &gVelCurveList, nullptr, kxParamSwitch, {0, 0}},
    {81,
     "AmpSync",
     0,
     0.0f,
     "Amp Env Tempo Sync",
     &kxOnOffType,
     "Sync amp envelope times to tempo",
     kxParamSwitch,
     {0, 0}},
    {82,
     "Redamper",
     0,
     0.0f,
     "Re-damper",
     &kxOnOffType,
     "Sustain pedal makes release use decay time",
     kxParamSwitch,
     {0, 0}},
    {83,
     "Overlap",
     0,
     0.0f,
     "Voice Mute Fadeout",
     &gOverlapType,
     "Fade-out time when a voice is stolen or muted",
     0,
     {0, 0}},
    {84,
     "OneShot",
     0,
     0.0f,
     "OneShot",
     &kxOnOffType,
     "Bypass Amp Env Sustain and Release phases",
     kxParamSwitch,
     {0, 0}},
    {85,
     "OneShotAbove",
     0,
     0.0f,
     "OneShotAbove",
     &gNoteType,
     "One-shot mode works above specified key",
     0,
     {0, 0}},
    {86, "Mod3On", 0, 1.0f, "LFO3 On", &kxOnOffType, nullptr, kxParamSwitch, {0, 0}},
    {87, "Mod3Mode", 0, 0.0f, "LFO3 Mode", &gRampStepList, nullptr, kxParamSwitch, {0, 0}},
    {88, "Mod3Sync", 0, 0.0f, "LFO3 Sync", &kxOnOffType, nullptr, kxParamSwitch, {0, 0}},
    {89, "Mod3Rate", 0, 0.5f, "LFO3 Rate", &gLfoRateType, nullptr, 0, {0, 0}},
    {90, "Mod3Trig", 0, 0.0f, "LFO3 Key Trig", &gTrigList, nullptr, kxParamSwitch, {0, 0}},
    {91, "Mod3Delay", 0, 0.0f, "LFO3 Delay", &gLfoTimeType, nullptr, 0, {0, 0}},
    {92, "Mod3Fade", 0, 0.0f, "LFO3 Fade", &gLfoTimeType, nullptr, 0, {0, 0}},
    {93, "Mod3RandomRate", 0, 0.0f, "LFO3 Random Rate", &gPercentType, nullptr, 0, {0, 0}},
    {94, "Mod3RandomDepth", 0, 0.0f, "LFO3 Random Depth", &gRandomDepthType, nullptr, 0, {0, 0}},
    {95, "Mod3RandomStart", 0, 0.0f, "LFO3 Random Start", &gPercentType, nullptr, 0, {0, 0}},
    {96, "Mod4On", 0, 1.0f, "LFO4 On", &kxOnOffType, nullptr, kxParamSwitch, {0, 0}},
    {97, "Mod4Mode", 0, 0.0f, "LFO4 Mode", &gRampStepList, nullptr, kxParamSwitch, {0, 0}},
    {98, "Mod4Sync", 0, 0.0f, "LFO4 Sync", &kxOnOffType, nullptr, kxParamSwitch, {0, 0}},
    {99, "Mod4Rate", 0, 0.5f, "LFO4 Rate", &gLfoRateType, nullptr, 0, {0, 0}},
    {100, "Mod4Trig", 0, 0.0f, "LFO4 Key Trig", &gTrigList, nullptr, kxParamSwitch, {0, 0}},
    {101, "Mod4Delay", 0, 0.0f, "LFO4 Delay", &gLfoTimeType, nullptr, 0, {0, 0}},
    {102, "Mod4Fade", 0, 0.0f, "LFO4 Fade", &gLfoTimeType, nullptr, 0, {0, 0}},
    {103, "Mod4RandomRate", 0, 0.0f, "LFO4 Random Rate", &gPercentType, nullptr, 0, {0, 0}},
    {104, "Mod4RandomDepth", 0, 0.0f, "LFO4 Random Depth", &gRandomDepthType, nullptr, 0, {0, 0}},
    {105, "Mod4RandomStart", 0, 0.0f, "LFO4 Random Start", &gPercentType, nullptr, 0, {0, 0}},
    {106, "ModSource1", 0, 0.0f, "Source 1", &gSourceList, nullptr, kxParamSwitch, {0, 0}},
    {107, "ModModifier1", 0, 0.0f, "Modifier 1", &gModifierList, nullptr, kxParamSwitch, {0, 0}},
    {108, "ModAmount1", 0, 0.5f, "Amount 1", &gAmountType, nullptr, 0, {0, 0}},
    {109, "ModDest1", 0, 0.0f, "Dest 1", &gDestinationList, nullptr, kxParamSwitch, {0, 0}},
    {110, "ModDepth1", 0, 0.5f, "Depth 1", &gDepthType, nullptr, 0, {0, 0}},
    {111, "ModSource2", 0, 0.0f, "Source 2", &gSourceList, nullptr, kxParamSwitch, {0, 0}},
    {112, "ModModifier2", 0, 0.0f, "Modifier 2", &gModifierList, nullptr, kxParamSwitch, {0, 0}},
    {113, "ModAmount2", 0, 0.5f, "Amount 2", &gAmountType, nullptr, 0, {0, 0}},
    {114, "ModDest2", 0, 0.0f, "Dest 2", &gDestinationList, nullptr, kxParamSwitch, {0, 0}},
    {115, "ModDepth2", 0, 0.5f, "Depth 2", &gDepthType, nullptr, 0, {0, 0}},
    {116, "ModSource3", 0, 0.0f, "Source 3", &gSourceList, nullptr, kxParamSwitch, {0, 0}},
    {117, "ModModifier3", 0, 0.0f, "Modifier 3", &gModifierList, nullptr, kxParamSwitch, {0, 0}},
    {118, "ModAmount3", 0, 0.5f, "Amount 3", &gAmountType, nullptr, 0, {0, 0}},
    {119, "ModDest3", 0, 0.0f, "Dest 3", &gDestinationList, nullptr, kxParamSwitch, {0, 0}},
    {120, "ModDepth3", 0, 0.5f, "Depth 3", &gDepthType, nullptr, 0, {0, 0}},
    {121, "ModSource4", 0, 0.0f, "Source 4", &gSourceList, nullptr, kxParamSwitch, {0, 0}},
    {122, "ModModifier4", 0, 0.0f, "Modifier 4", &gModifierList, nullptr, kxParamSwitch, {0, 0}},
    {123, "ModAmount4", 0, 0.5f, "Amount 4", &gAmountType, nullptr, 0, {0, 0}},
    {124, "ModDest4", 0, 0.0f, "Dest 4", &gDestinationList, nullptr, kxParamSwitch, {0, 0}},
    {125, "ModDepth4", 0, 0.5f, "Depth 4", &gDepthType, nullptr, 0, {0, 0}},
    {126, "ModSource5", 0, 0.0f, "Source 5", &gSourceList, nullptr, kxParamSwitch, {0, 0}},
    {127, "ModModifier5", 0, 0.0f, "Modifier 5", &gModifierList, nullptr, kxParamSwitch, {0, 0}},
    {128, "ModAmount5", 0, 0.5f, "Amount 5", &gAmountType, nullptr, 0, {0, 0}},
    {129, "ModDest5", 0, 0.0f, "Dest 5", &gDestinationList, nullptr, kxParamSwitch, {0, 0}},
    {130, "ModDepth5", 0, 0.5f, "Depth 5", &gDepthType, nullptr, 0, {0, 0}},
    {131, "ModSource6", 0, 0.0f, "Source 6", &gSourceList, nullptr, kxParamSwitch, {0, 0}},
    {132, "ModModifier6", 0, 0.0f, "Modifier 6", &gModifierList, nullptr, kxParamSwitch, {0, 0}},
    {133, "ModAmount6", 0, 0.5f, "Amount 6", &gAmountType, nullptr, 0, {0, 0}},
    {134, "ModDest6", 0, 0.0f, "Dest 6", &gDestinationList, nullptr, kxParamSwitch, {0, 0}},
    {135, "ModDepth6", 0, 0.5f, "Depth 6", &gDepthType, nullptr, 0, {0, 0}},
    {136, "ModSource7", 0, 0.0f, "Source 7", &gSourceList, nullptr, kxParamSwitch, {0, 0}},
    {137, "ModModifier7", 0, 0.0f, "Modifier 7", &gModifierList, nullptr, kxParamSwitch, {0, 0}},
    {138, "ModAmount7", 0, 0.5f, "Amount 7", &gAmountType, nullptr, 0, {0, 0}},
    {139, "ModDest7", 0, 0.0f, "Dest 7", &gDestinationList, nullptr, kxParamSwitch, {0, 0}},
    {140, "ModDepth7", 0, 0.5f, "Depth 7", &gDepthType, nullptr, 0, {0, 0}},
    {141, "ModSource8", 0, 0.0f, "Source 8", &gSourceList, nullptr, kxParamSwitch, {0, 0}},
    {142, "ModModifier8", 0, 0.0f, "Modifier 8", &gModifierList, nullptr, kxParamSwitch, {0, 0}},
    {143, "ModAmount8", 0, 0.5f, "Amount 8", &gAmountType, nullptr, 0, {0, 0}},
    {144, "ModDest8", 0, 0.0f, "Dest 8", &gDestinationList, nullptr, kxParamSwitch, {0, 0}},
    {145, "ModDepth8", 0, 0.5f, "Depth 8", &gDepthType, nullptr, 0, {0, 0}},
    {146, "ModSource9", 0, 0.0f, "Source 9", &gSourceList, nullptr, kxParamSwitch, {0, 0}},
    {147, "ModModifier9", 0, 0.0f, "Modifier 9", &gModifierList, nullptr, kxParamSwitch, {0, 0}},
    {148, "ModAmount9", 0, 0.5f, "Amount 9", &gAmountType, nullptr, 0, {0, 0}},
    {149, "ModDest9", 0, 0.0f, "Dest 9", &gDestinationList, nullptr, kxParamSwitch, {0, 0}},
    {150, "ModDepth9", 0, 0.5f, "Depth 9", &gDepthType, nullptr, 0, {0, 0}},
    {151, "ModSource10", 0, 0.0f, "Source 10", &gSourceList, nullptr, kxParamSwitch, {0, 0}},
    {152, "ModModifier10", 0, 0.0f, "Modifier 10", &gModifierList, nullptr, kxParamSwitch, {0, 0}},
    {153, "ModAmount10", 0, 0.5f, "Amount 10", &gAmountType, nullptr, 0, {0, 0}},
    {154, "ModDest10", 0, 0.0f, "Dest 10", &gDestinationList, nullptr, kxParamSwitch, {0, 0}},
    {155, "ModDepth10", 0, 0.5f, "Depth 10", &gDepthType, nullptr, 0, {0, 0}},
    {156, "ModSource11", 0, 0.0f, "Source 11", &gSourceList, nullptr, kxParamSwitch, {0, 0}},
    {157, "ModModifier11", 0, 0.0f, "Modifier 11", &gModifierList, nullptr, kxParamSwitch, {0, 0}},
    {158, "ModAmount11", 0, 0.5f, "Amount 11", &gAmountType, nullptr, 0, {0, 0}},
    {159, "ModDest11", 0, 0.0f, "Dest 11", &gDestinationList, nullptr, kxParamSwitch, {0, 0}},
    {160, "ModDepth11", 0, 0.5f, "Depth 11", &gDepthType, nullptr, 0, {0, 0}},
    {161, "ModSource12", 0, 0.0f, "Source 12", &gSourceList, nullptr, kxParamSwitch, {0, 0}},
    {162, "ModModifier12", 0, 0.0f, "Modifier 12", &gModifierList, nullptr, kxParamSwitch, {0, 0}},
    {163, "ModAmount12", 0, 0.5f, "Amount 12", &gAmountType, nullptr, 0, {0, 0}},
    {164, "ModDest12", 0, 0.0f, "Dest 12", &gDestinationList, nullptr, kxParamSwitch, {0, 0}},
    {165, "ModDepth12", 0, 0.5f, "Depth 12", &gDepthType, nullptr, 0, {0, 0}},
    {166, "ModSource13", 0, 0.0f, "Source 13", &gSourceList, nullptr, kxParamSwitch, {0, 0}},
    {167, "ModModifier13", 0, 0.0f, "Modifier 13", &gModifierList, nullptr, kxParamSwitch, {0, 0}},
    {168, "ModAmount13", 0, 0.5f, "Amount 13", &gAmountType, nullptr, 0, {0, 0}},
    {169, "ModDest13", 0, 0.0f, "Dest 13", &gDestinationList, nullptr, kxParamSwitch, {0, 0}},
    {170, "ModDepth13", 0, 0.5f, "Depth 13", &gDepthType, nullptr, 0, {0, 0}},
    {171, "ModSource14", 0, 0.0f, "Source 14", &gSourceList, nullptr, kxParamSwitch, {0, 0}},
    {172, "ModModifier14", 0, 0.0f, "Modifier 14", &gModifierList, nullptr, kxParamSwitch, {0, 0}},
    {173, "ModAmount14", 0, 0.5f, "Amount 14", &gAmountType, nullptr, 0, {0, 0}},
    {174, "ModDest14", 0, 0.0f, "Dest 14", &gDestinationList, nullptr, kxParamSwitch, {0, 0}},
    {175, "ModDepth14", 0, 0.5f, "Depth 14", &gDepthType, nullptr, 0, {0, 0}},
    {176, "ModSource15", 0, 0.0f, "Source 15", &gSourceList, nullptr, kxParamSwitch, {0, 0}},
    {177, "ModModifier15", 0, 0.0f, "Modifier 15", &gModifierList, nullptr, kxParamSwitch, {0, 0}},
    {178, "ModAmount15", 0, 0.5f, "Amount 15", &gAmountType, nullptr, 0, {0, 0}},
    {179, "ModDest15", 0, 0.0f, "Dest 15", &gDestinationList, nullptr, kxParamSwitch, {0, 0}},
    {180, "ModDepth15", 0, 0.5f, "Depth 15", &gDepthType, nullptr, 0, {0, 0}},
    {181, "ModSource16", 0, 0.0f, "Source 16", &gSourceList, nullptr, kxParamSwitch, {0, 0}},
    {182, "ModModifier16", 0, 0.0f, "Modifier 16", &gModifierList, nullptr, kxParamSwitch, {0, 0}},
    {183, "ModAmount16", 0, 0.5f, "Amount 16", &gAmountType, nullptr, 0, {0, 0}},
    {184, "ModDest16", 0, 0.0f, "Dest 16", &gDestinationList, nullptr, kxParamSwitch, {0, 0}},
    {185, "ModDepth16", 0, 0.5f, "Depth 16", &gDepthType, nullptr, 0, {0, 0}},
    {186, "Mod3Name", orb::fourCC("text"), 0.0f, "Mod3Name", nullptr, nullptr, kxParamInternal, {0, 0}},
    {187, "Mod3Data", 0, 0.0f, "Mod3Data", nullptr, nullptr, kxParamInternal, {0, 0}},
    {188, "Mod4Name", orb::fourCC("text"), 0.0f, "Mod4Name", nullptr, nullptr, kxParamInternal, {0, 0}},
    {189, "Mod4Data", 0, 0.0f, "Mod4Data", nullptr, nullptr, kxParamInternal, {0, 0}},
    {190, "FiltEnvName", orb::fourCC("text"), 0.0f, "FiltEnvName", nullptr, nullptr, kxParamInternal, {0, 0}},
    {191, "AmpEnvName", orb::fourCC("text"), 0.0f, "AmpEnvName", nullptr, nullptr, kxParamInternal, {0, 0}},
};


using namespace synth;

// ---- parameters ------------------------------------------------------------------------------

const kxParameterType* ZxSynth::typeOf(int rel) const {
    // The row number is the relative index, so rows must stay in order and without gaps. rel is
    // not checked here: callers have to pass 0 to 191. The result is null for the internal records
    // at the end of the table, 186 to 191.
    return kSynthTable[rel].type;
}

// Converts a normalised value with the type from the static table. Records without a type give 0,
// which lets applySynthParameter call this for whatever index it gets. For matrix amounts the
// static type can differ from the one in force, so those go through parameterType instead.
int ZxSynth::plainIndex(int rel, float v) const {
    const kxParameterType* t = typeOf(rel);
    return t ? t->toIndex(v) : 0;
}

void ZxSynth::setParameter(int index, float value) {
    // The base class has to come first: appliers such as applyGlideTime and applyPan read the
    // value back through synthValue and would otherwise work with the old one.
    kxDSP::setParameter(index, value);
    const int rel = index - base_;
    // Indices outside the 192 synth records end with the base class call. The same holds while
    // records_ is null, when there is nothing to apply to.
    if (rel >= 0 && rel < kSynthParameters && records_) {
        applySynthParameter(rel, value);
        bumpVersion();
    }
}

// Adds all pitch shifts in semitones and scales them by ln 2 / 12, so the result is the natural
// logarithm of a frequency ratio: 12 semitones give 0.693, and exp of that is 2. A transposition
// of 7 with 50 cents gives 7.5 x 0.05776 = 0.433. bendSemitones_ is kept up to date even with the
// bend switch off, so switching it on takes up the present wheel position. Whoever changes one of
// the terms has to call this afterwards.
void ZxSynth::recomputePitchOffset() {
    pitchOffset_ =
        (float(transpose_) + cents_ + keyOffset_ * keytrackFactor_ + (pitchBendOn_ ? bendSemitones_ : 0.0f)) *
        kSemitone;
}

// Works in natural logarithms, so adding means multiplying frequencies. A cutoffNorm_ of 0.5 adds
// 3.8, which is about 44.7 times the base frequency. The keytrack term here is the constant part
// that comes from the root key: with root 72 and full tracking it is -12 semitones, or -0.693,
// which halves the cut-off.
void ZxSynth::applyCutoff() {
    smooth_[SmoothCutoff].target =
        logCutoffBase_ + kCutoffRange * cutoffNorm_ + filterKeytrack_ * filterRootOffset_;
    // Stored with release order after the target, so a reader that sees the flag with acquire
    // order also sees the new target. Setting the flag first could let the smoothing stop before
    // it has noticed the change.
    moving_.store(true, std::memory_order_release);
}

void ZxSynth::applyEnvDepth() {
    const float d = filterEnvOn_ ? synthValue(FilterEnvDepth) : 0.0f;
    float depth = kEnvDepthRange * (d * d * d * d + d);
    if (synthValue(FilterEnvInvert) >= 0.5f)
        depth = -depth;
    smooth_[SmoothEnvDepth].target = depth;
    moving_.store(true, std::memory_order_release);
}

void ZxSynth::applyLevel() {
    smooth_[SmoothLevel].target = expression_ * expression_ * levelSquared_;
    moving_.store(true, std::memory_order_release);
}

// The settings block can overrule the part: 1 forces poly, 2 forces mono, and other values leave
// the choice to monoOwn_. The part's own setting is kept apart from mono_, so it comes back when a
// later block no longer overrules it.
void ZxSynth::applyMono() {
    const int32_t mode = blockInt(kBlockMonoMode, 0);
    mono_ = mode == 1 ? false : (mode == 2 ? true : monoOwn_);
}

// The block value is shifted by one, because 0 means no override: 1 gives off, 2 legato and 3 on.
// Larger values are held at 2 after the shift, so glideMode_ stays within the modes noteOn knows.
// Without an override the part's own parameter counts.
void ZxSynth::applyGlideMode() {
    const int32_t over = blockInt(kBlockGlideMode, 0);
    glideMode_ = over > 0 ? std::min(over - 1, int32_t(2)) : plainIndex(GlideMode, synthValue(GlideMode));
}

void ZxSynth::applyGlideTime() {
    const float t = gEnvelopeTime.toPlain(synthValue(GlideTime)) * blockFloat(kBlockGlideTime, 1.0f);
    glideCoef_ =
        t > 0.0f ? 1.0f - std::exp(-kGlideSpeed * sampleTime_ / (t / float(kControlInterval))) : 1.0f;
}

// Moves the centre to 0, so the parameter spans -0.5 to 0.5, then adds the offset from the block:
// a Pan value of 0.75 with an offset of -0.25 lands in the middle.
void ZxSynth::applyPan() {
    smooth_[SmoothPan].target = synthValue(Pan) - 0.5f + blockFloat(kBlockPanOffset, 0.0f);
    moving_.store(true, std::memory_order_release);
}

// Carries one stored value over into the working state. setParameter calls it for a single change
// and setData for the parameters the settings block can overrule, and both bump the version
// themselves afterwards. The synthValue reads inside expect the base class to hold the new value
// already.
void ZxSynth::applySynthParameter(int rel, float v) {
    // Computed for each record, but meaningful just for list, note and whole-number types;
    // switches and continuous values below use v itself.
    const int i = plainIndex(rel, v);
    switch (rel) {
    case MidiMute:
        // Only noteOn looks at this flag. Note-offs, pedals and controllers still get through, so
        // notes that sound when the part is muted can end normally.
        midiMute_ = v >= 0.5f;
        break;
    case Legato:
        legato_ = i != 0;
        break;
    case PitchBend:
        pitchBendOn_ = v >= 0.5f;
        recomputePitchOffset();
        break;
    case DelaySync:
        delaySync_ = v >= 0.5f;
        break;
    case KeyLow:
        keyZone_.low = i;
        break;
    case KeyHigh:
        keyZone_.high = i;
        break;
    case KeyLowFade:
        // The + 1 keeps the divisor above zero and turns the fade width into a step per key: width
        // 0 gives 1, width 3 gives 0.25. The other three fades are built the same way.
        keyZone_.lowFade = 1.0f / float(i + 1);
        break;
    case KeyHighFade:
        keyZone_.highFade = 1.0f / float(i + 1);
        break;
    case VelLow:
        velZone_.low = i;
        break;
    case VelHigh:
        velZone_.high = i;
        break;
    case VelLowFade:
        velZone_.lowFade = 1.0f / float(i + 1);
        break;
    case VelHighFade:
        velZone_.highFade = 1.0f / float(i + 1);
        break;
    case Mono:
        monoOwn_ = i != 0;
        applyMono();
        break;
    case MonoMode:
        // Held to the four entries of gMonoModeList, so the note stack never gets a mode outside 0
        // to 3 from here.
        notes_.mode = std::clamp(i, 0, 3);
        break;
    case KeyPoly:
        keyPoly_ = i;
        break;
    case MaxPoly:
        setMaxVoices(i);
        break;
    case Priority:
        setVoiceIdBase(std::clamp(i, 0, 2));
        break;
    case Delay:
        // Kept as the normalised value, because what it means depends on delaySync_, which can
        // change separately.
        delay_ = v;
        break;
    case Octave:
    case Semitones:
        // Either record can trigger this, so both are read back from the stored values and not
        // from v. An octave of +1 with -5 semitones gives 12 - 5 = 7.
        transpose_ =
            plainIndex(Octave, synthValue(Octave)) * 12 + plainIndex(Semitones, synthValue(Semitones));
        recomputePitchOffset();
        break;
    case Cents:
        // From cents to semitones, the unit of the other terms in recomputePitchOffset: 50 cents
        // become 0.5.
        cents_ = gCentsType.toPlain(v) / 100.0f;
        recomputePitchOffset();
        break;
    case PitchKeytrack:
        // Rounds the factor to steps of 0.0001 and spreads it from about -1 to 3, matching the
        // -100 to 300 percent on display. v = 0.5 gives floor(20001) x 0.0001 - 1 = 1.0001, so a
        // key offset then counts practically in full.
        keytrackFactor_ = std::floor(40000.0f * v + 1.0f) * 0.0001f - 1.0f;
        recomputePitchOffset();
        break;
    case GlideMode:
        applyGlideMode();
        break;
    case GlideTime:
        applyGlideTime();
        break;
    case Cutoff:
        cutoffNorm_ = v;
        applyCutoff();
        break;
    case Resonance:
        resonance_ = v;
        break;
    case FilterKeytrack:
        // From 0 to 2, where 1 follows the keyboard exactly, as the display shows in percent.
        filterKeytrack_ = 2.0f * v;
        applyCutoff();
        break;
    case FilterRootKey:
        // The distance from the root to key 60 in logarithmic units, zero for root 60. It is
        // worked out once here, and applyCutoff scales it by the tracking amount.
        filterRootOffset_ = float(60 - i) * kSemitone;
        applyCutoff();
        break;
    case FilterVelSens: {
        // Centres the value, then multiplies it by its own size, which squares it but keeps the
        // sign. v = 0.75 gives e = 0.5 and 0.25 x 7.6009 = 1.90; v = 0.25 gives -1.90. Around the
        // middle this leaves fine control.
        const float e = 2.0f * v - 1.0f;
        filterVelSens_ = e * kFilterVelRange * std::abs(e);
        break;
    }
    case FilterEnvDepth:
    case FilterEnvInvert:
    case FiltEnvOn:
        // The three records share one path, because the depth target depends on all of them. The
        // switch is refreshed first, since applyEnvDepth reads filterEnvOn_ and not the parameter.
        filterEnvOn_ = synthValue(FiltEnvOn) >= 0.5f;
        applyEnvDepth();
        break;
    case Level:
        levelSquared_ = v * v;
        applyLevel();
        break;
    case Pan:
        applyPan();
        break;
    case Redamper:
        // This and the fade-out below go to the amplitude envelope alone; the filter envelope has
        // no such records in the table. They are passed by name because they do not follow the
        // common run of envelope settings.
        ampEnv_.setParameter(EnvelopeParams::Redamper, v);
        break;
    case Overlap:
        ampEnv_.setParameter(EnvelopeParams::VoiceMuteFadeout, v);
        break;
    case OneShot:
    case OneShotAbove:
        // 999 lies above all MIDI keys, so a key can never reach the threshold while one-shot is
        // off. Both records read each other's stored value, so they can be set in either order.
        oneShotAbove_ =
            synthValue(OneShot) >= 0.5f ? plainIndex(OneShotAbove, synthValue(OneShotAbove)) : 999;
        break;
    default:
        // The remaining records are forwarded in runs, with the distance from the first record as
        // field number. The order of rows in the table is therefore also the field order of the
        // envelopes, LFOs and matrix: a row moved or inserted inside a run would send values to
        // the wrong field.
        if (rel >= FiltEnvFirst && rel < FiltEnvFirst + kEnvelopeSettings)
            filterEnv_.setParameter(rel - FiltEnvFirst, v);
        else if (rel >= AmpEnvFirst && rel < AmpEnvFirst + kEnvelopeSettings)
            ampEnv_.setParameter(rel - AmpEnvFirst, v);
        else if (rel >= Mod3First && rel < int(Mod3First) + ModulatorParams::kFieldCount)
            ownLfo_[0].setParameter(rel - Mod3First, v);
        else if (rel >= Mod4First && rel < int(Mod4First) + ModulatorParams::kFieldCount)
            ownLfo_[1].setParameter(rel - Mod4First, v);
        else if (rel >= ModRowsFirst && rel < ModRowsFirst + ZxModMatrix::kFields) {
            // Five records make one matrix row. Record 118 gives field 12, which is row 12 / 5 = 2
            // and column 12 % 5 = 2, the amount of the third row.
            const int field = rel - ModRowsFirst;
            // The type is asked for again instead of using i, because the static table lists a
            // percent type for amounts, while the row's modifier may call for a step count or a
            // list position.
            const kxParameterType* t = parameterType(field);
            matrix_.setRowField(field, v, t ? t->toIndex(v) : 0);
        }
        break; // 15-17, 27 and the data entries: read by subclasses or through setData
    }
}

// Gives the type that is in force for a matrix field, judged by the modifier and destination the
// row holds at this moment. applySynthParameter uses it to convert values and getParameterInfo to
// display them, so both agree. A field outside the matrix gives null, which callers have to
// expect.
const kxParameterType* ZxSynth::parameterType(int32_t field) {
    if (field < 0 || field >= ZxModMatrix::kFields)
        return nullptr;
    const ZxModMatrix::Row& row = matrix_.rows[field / ZxModMatrix::kColumns];
    switch (field % ZxModMatrix::kColumns) {
    case ZxModMatrix::SourceColumn:
        return &gSourceList;
    case ZxModMatrix::ModifierColumn:
        return &gModifierList;
    case ZxModMatrix::DestinationColumn:
        return &gDestinationList;
    case ZxModMatrix::AmountColumn:
        // The same stored amount means something else under each modifier: a factor for Scale,
        // Drive and Wrap, a pair from the cross-fade list, a number of steps, a time or a
        // percentage.
        switch (row.modifier) {
        case ZxModRow::Scale:
        case ZxModRow::Drive:
        case ZxModRow::Wrap:
            return &gScaleAmountType;
        case ZxModRow::XFade:
            return &gCrossFadeList;
        case ZxModRow::Quantize:
            return &gQuantizeAmountType;
        default:
            // Relies on the order of the enumerators: SampleHold and whatever follows it take a
            // time. A new modifier without a time has to be placed before SampleHold. The cast is
            // needed because the two branches are pointers to different classes.
            return row.modifier >= ZxModRow::SampleHold
                       ? static_cast<const kxParameterType*>(&gTimeAmountType)
                       : &gAmountType;
        }
    default:
        // Only the depth column is left here. A row aimed at pitch shows semitones, while other
        // destinations show percent.
        return row.destination == ZxModMatrix::DestPitch
                   ? static_cast<const kxParameterType*>(&gPitchDepthType)
                   : &gDepthType;
    }
}

// Returns the record itself, not a copy, after putting the fitting display type into it. The type
// is brought up to date by this call alone, so a caller who keeps the pointer has to ask again
// after changing a sync switch, an envelope level, or a modifier or destination. An index out of
// range, or a synth without records, gives null.
const kxParameterInfo* ZxSynth::getParameterInfo(int index) {
    if (!records_ || index < 0 || index >= totalCount)
        return nullptr;
    kxParameterInfo* r = &records_[index];
    const int rel = index - base_;
    // Records outside the synth's own range go back as they are. Without stored values there is
    // nothing to choose a type by, so the type in the record stands.
    if (rel < 0 || rel >= kSynthParameters || !values)
        return r;
    auto timeType = [&](int syncRel) -> const kxParameterType* {
        return synthValue(syncRel) >= 0.5f ? static_cast<const kxParameterType*>(&gEnvelopeTimeSync)
                                           : &gEnvelopeTime;
    };
    // A curve shows reversed when its segment falls: the level after it is below the level before.
    auto curveType = [&](int before, int after) -> const kxParameterType* {
        // Equal levels count as not falling. With a hold level of 1 and a sustain of 0.5 the decay
        // falls, so its curve is shown from 100 down to -100; a normal attack from 0 to 1 keeps
        // the usual direction.
        return synthValue(after) < synthValue(before)
                   ? static_cast<const kxParameterType*>(&gReversedPercentType)
                   : &gBiPercentType;
    };
    // The level records of an envelope lie at distances 0, 4, 8 and 12 from its first record:
    // initial, attack, hold and sustain. The curve cases below compare neighbours in that series,
    // for the filter envelope the records 36, 40, 44 and 48.
    const int fe = FiltEnvFirst, ae = AmpEnvFirst;
    switch (rel) {
    case Delay:
        r->type = timeType(DelaySync);
        break;
    case int(FiltEnvFirst) + EnvelopeParams::AttackTime:
    case int(FiltEnvFirst) + EnvelopeParams::HoldTime:
    case int(FiltEnvFirst) + EnvelopeParams::DecayTime:
    case int(FiltEnvFirst) + EnvelopeParams::ReleaseTime:
        r->type = timeType(FiltEnvSync);
        break;
    case int(AmpEnvFirst) + EnvelopeParams::AttackTime:
    case int(AmpEnvFirst) + EnvelopeParams::HoldTime:
    case int(AmpEnvFirst) + EnvelopeParams::DecayTime:
    case int(AmpEnvFirst) + EnvelopeParams::ReleaseTime:
        r->type = timeType(AmpEnvSync);
        break;
    case int(FiltEnvFirst) + EnvelopeParams::AttackCurve:
        r->type = curveType(fe, fe + 4);
        break;
    case int(FiltEnvFirst) + EnvelopeParams::HoldCurve:
        r->type = curveType(fe + 4, fe + 8);
        break;
    case int(FiltEnvFirst) + EnvelopeParams::DecayCurve:
        r->type = curveType(fe + 8, fe + 12);
        break;
    case int(AmpEnvFirst) + EnvelopeParams::AttackCurve:
        r->type = curveType(ae, ae + 4);
        break;
    case int(AmpEnvFirst) + EnvelopeParams::HoldCurve:
        r->type = curveType(ae + 4, ae + 8);
        break;
    case int(AmpEnvFirst) + EnvelopeParams::DecayCurve:
        r->type = curveType(ae + 8, ae + 12);
        break;
    case int(Mod3First) + ModulatorParams::Rate:
    case int(Mod4First) + ModulatorParams::Rate:
        // Steps from the rate record to the sync record of the same LFO, so one expression serves
        // both: 89 leads to 88 and 99 leads to 98.
        r->type = synthValue(rel - ModulatorParams::Rate + ModulatorParams::Sync) >= 0.5f
                      ? static_cast<const kxParameterType*>(&gNoteLengthList)
                      : &gLfoRateType;
        break;
    default:
        // Matrix records depend on their row, so parameterType decides; for source, modifier and
        // destination it returns a fixed list.
        if (rel >= ModRowsFirst && rel < ModRowsFirst + ZxModMatrix::kFields)
            r->type = parameterType(rel - ModRowsFirst);
        break;
    }
    return r;
}

// ---- data ------------------------------------------------------------------------------------

bool ZxSynth::setData(uint32_t code, const void* data, int size) {
    if (code == kCodeSettings) {
        // A missing or short block is refused before anything changes, so the block in use stays
        // in force.
        if (!data || size < kSettingsBlockSize)
            return false;
        // Only the pointer is kept. The caller has to keep the bytes alive and in place until
        // another block replaces them.
        settings_ = static_cast<const uint8_t*>(data);
        if (records_) {
            // Runs again just those parameters that the block can overrule or shift. Calling
            // applySynthParameter and not setParameter leaves the stored values alone, so the
            // part's own settings survive the override.
            applySynthParameter(Mono, synthValue(Mono));
            applySynthParameter(GlideMode, synthValue(GlideMode));
            applySynthParameter(GlideTime, synthValue(GlideTime));
            applySynthParameter(Pan, synthValue(Pan));
        }
        // Raised after the pointer and the four parameters are in place, so a thread that reads
        // the new count with acquire order sees them as well.
        routesVersion_.fetch_add(1, std::memory_order_acq_rel);
        bumpVersion();
        return true;
    }
    // Worked out in 64 bits: with unsigned 32-bit arithmetic a code below base_ would wrap to a
    // huge number, whereas here it turns negative and matches no record.
    const int64_t rel = int64_t(code) - base_;
    // The slot numbers index names_ and are repeated in getData; the two have to stay the same, or
    // a name would be read back from another slot.
    auto nameSlot = [&](int64_t r) -> int {
        switch (r) {
        case Mod3Name:
            return 0;
        case Mod4Name:
            return 1;
        case FiltEnvName:
            return 2;
        case AmpEnvName:
            return 3;
        default:
            return -1;
        }
    };
    if (const int slot = nameSlot(rel); slot >= 0) {
        // Owned-string rule: size counts the terminator; below 2 leaves the name empty.
        const char* text = static_cast<const char*>(data);
        // Clearing first means that null data or a size below 2 erases the name, and that still
        // counts as success. A size of 5 takes at most 4 characters, and strnlen stops at an
        // earlier zero, so the text does not need a terminator inside the given size.
        names_[slot].clear();
        if (text && size >= 2)
            names_[slot].assign(text, strnlen(text, size_t(size - 1)));
        return true;
    }
    if (rel == Mod3Data || rel == Mod4Data) {
        // A negative size is passed on as 0, so the LFO never sees one. Unlike a name, the shape
        // affects the sound, hence the version bump after it.
        ownLfo_[rel == Mod3Data ? 0 : 1].setShapeData(data, size < 0 ? 0 : size);
        bumpVersion();
        return true;
    }
    // Codes that belong to neither the settings block nor the records handled above are left to
    // the base class, and its answer is returned.
    return kxDSP::setData(code, data, size);
}

// Counterpart of setData for names and LFO shapes. The settings block is not handed back here; its
// code goes to the base class like other codes unknown to the switch. The pointer returned for a
// name or shape belongs to the synth, so the caller must not free it, and size may be null.
const void* ZxSynth::getData(uint32_t code, int* size) {
    const int64_t rel = int64_t(code) - base_;
    int slot = -1;
    switch (rel) {
    case Mod3Name:
        slot = 0;
        break;
    case Mod4Name:
        slot = 1;
        break;
    case FiltEnvName:
        slot = 2;
        break;
    case AmpEnvName:
        slot = 3;
        break;
    case Mod3Data:
    case Mod4Data: {
        // Both LFOs write into the same buffer, so fetching the second shape overwrites the first.
        // A caller who needs both has to copy one before asking for the other.
        const int n = ownLfo_[rel == Mod3Data ? 0 : 1].getShapeData(shapeOut_);
        if (size)
            *size = n;
        return shapeOut_;
    }
    default:
        return kxDSP::getData(code, size);
    }
    // Counts the terminator, as setData expects, so a name survives the round trip: "Lead" reports
    // 5, and setData then takes 4 characters. An empty name reports 1, which setData turns into an
    // empty name again.
    if (size)
        *size = int(names_[slot].size()) + 1;
    // Valid until the name is set again, since changing a std::string can move or overwrite its
    // characters.
    return names_[slot].c_str();
}

} // namespace Orb::Zx
