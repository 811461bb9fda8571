#include "engine/core/ZxSynth.h"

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
const kxParameterTypeString gMonoModeList("Last|First|Lowest|Highest");
const kxParameterTypeString gKeyPolyList("Any|1|2|3|4");
const kxParameterTypeOff123 gMaxPolyType("Any", 256);
const kxParameterTypeString gPriorityList("Low|Normal|High");
const kxParameterTypeOff123 gUnisonVoicesType("Off", 8);
const kxParameterTypeSquared gUnisonDetuneType("%.1f", "cents", 0.0f, 100.0f);
const kxParameterTypePercent gPercentType("%.0f", "%", 0.0f, 100.0f);
const ZxEnvelopeTime gEnvelopeTime(100.0f);
const ZxEnvelopeTimeSync gEnvelopeTimeSync(800.0f);
const kxParameterTypeInt gOctaveType("%+d", "oct", -4, 8, 1);
const kxParameterTypeInt gSemitonesType("%+d", "semi", -12, 24, 12);
const kxParameterTypeBiSquared gCentsType("%+.1f", "cents", -100.0f, 100.0f);
const kxParameterTypeFloat gPitchKeytrackType("%.2f", "%", -100.0f, 300.0f);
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
const kxParameterTypeString gDestinationList("-|Delay|Pitch|Cutoff|Reso|Amp|Pan|Filt Attack|Filt Hold|"
                                             "Filt Decay|Filt Release|Amp Attack|Amp Hold|Amp Decay|"
                                             "Amp Release|LFO 3 Rate|LFO 4 Rate|Bus A|Bus B");
const kxParameterTypeString gCrossFadeList("1/2|2/2|1/3|2/3|3/3|1/4|2/4|3/4|4/4|1/5|2/5|3/5|4/5|5/5|"
                                           "1/6|2/6|3/6|4/6|5/6|6/6");
const kxParameterTypeBiPercent gAmountType("%+.1f", "%", -100.0f, 100.0f);
const kxParameterTypeBiPercent& gDepthType = gAmountType;
const kxParameterTypeSquared gScaleAmountType("%.2f", "x", 1.0f, 10.0f);
const kxParameterTypeInt gQuantizeAmountType("%d", "steps", 2, 30, 1);
const ModMatrixRow::kxParameterTypeExpInf gTimeAmountType;
const kxParameterTypeBiSquared gPitchDepthType("%+.2f", "semi", -12.0f, 12.0f);

// ---- the 192 synth records -------------------------------------------------------------------

const kxParameterInfo kSynthTable[ZxSynth::kSynthParameters] = {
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

// ---- numbers of the design -------------------------------------------------------------------

constexpr float kSemitone = 0.057762265f;    // ln 2 / 12
constexpr float kTwoPiTwentyHz = 125.66371f; // 2 pi x 20 Hz: the cut-off range starts there
constexpr float kCutoffRange = 7.6f;         // ln(40000 / 20)
constexpr float kFilterVelRange = 7.6009f;
constexpr float kEnvDepthRange = 3.80045f;
constexpr float kGlideSpeed = 3.5f;  // time constants per glide time
constexpr float kPanLaw = 0.585786f; // 2 - sqrt 2: -3 dB at the sides
constexpr float kSmoothStep = 0.1f;
constexpr float kSmoothDone = 0.01f;
constexpr float kMinZoneGain = 0.001f;
constexpr int kSettingsBlockSize = 116;
// Offsets in the patch settings block.
constexpr int kBlockGlideTime = 52, kBlockMonoMode = 56, kBlockGlideMode = 60, kBlockLfo1 = 64,
              kBlockLfo2 = 80, kBlockLfo1Amount = 96, kBlockPanOffset = 112;
constexpr uint32_t kCodePatch = orb::fourCC("Zxpp");
constexpr uint32_t kCodeSettings = orb::fourCC("Zxps");
} // namespace

// ---- zones -----------------------------------------------------------------------------------

float ZxSynth::Zone::gain(int v) const {
    if (v < low || v > high)
        return 0.0f;
    float g = float(v - low + 1) * lowFade;
    if (g >= 1.0f)
        g = std::min(1.0f, float(high - v + 1) * highFade);
    return g;
}

// ---- construction and layout -----------------------------------------------------------------

ZxSynth::ZxSynth(kxDSP_Parent* parent, kxStreamInfo* info) : kxDSP(parent, info) {
    setVoiceIdBase(1);
    setVoiceStateBytes(sizeof(ZxSynthVoice));
    silentLfo_[0].setParameter(ModulatorParams::On, 0.0f);
    silentLfo_[1].setParameter(ModulatorParams::On, 0.0f);
    lfos_[0] = &silentLfo_[0];
    lfos_[1] = &silentLfo_[1];
    lfos_[2] = &ownLfo_[0];
    lfos_[3] = &ownLfo_[1];
    if (parent) {
        int size = 0;
        if (const void* p = parent->getData(kCodePatch, &size)) {
            patch_ = const_cast<void*>(p);
            attach(static_cast<ZxPatch*>(patch_));
        }
    }
    const float sr = info && info->getSampleRate() > 0.0f ? info->getSampleRate() : 44100.0f;
    sampleRate_ = sr;
    sampleTime_ = 1.0f / sr;
    logCutoffBase_ = std::log(kTwoPiTwentyHz * sampleTime_);
}

ZxSynth::~ZxSynth() {
    releaseAllVoices();
    delete[] records_;
}

void ZxSynth::setSynthLayout(const kxParameterInfo* ownTable, int ownCount, int base, int publicCount) {
    ownCount_ = std::max(0, ownCount);
    base_ = std::clamp(base, 0, ownCount_);
    const int total = ownCount_ + kSynthParameters;
    delete[] records_;
    records_ = new kxParameterInfo[size_t(total)];
    for (int i = 0; i < total; ++i) {
        if (i < base_)
            records_[i] = ownTable[i];
        else if (i < base_ + kSynthParameters)
            records_[i] = kSynthTable[i - base_];
        else
            records_[i] = ownTable[i - kSynthParameters];
        records_[i].index = i;
    }
    setParameterTable(records_, publicCount, total);
    for (int rel = 0; rel < kSynthParameters; ++rel)
        applySynthParameter(rel, values[base_ + rel]);
    bumpVersion();
}

void ZxSynth::attachParameterBlock(const kxParameterInfo* ownTable) {
    constexpr int kOwnRecords = 4, kBase = 3, kPublic = 189;
    setSynthLayout(ownTable, kOwnRecords, kBase, kPublic);
}

void ZxSynth::bindPatchModulators(ModulatorParams* lfo1, ModulatorParams* lfo2) {
    lfos_[0] = lfo1 ? lfo1 : &silentLfo_[0];
    lfos_[1] = lfo2 ? lfo2 : &silentLfo_[1];
    bumpVersion();
}

// ---- patch settings block --------------------------------------------------------------------

float ZxSynth::blockFloat(int offset, float fallback) const {
    if (!settings_)
        return fallback;
    float f;
    std::memcpy(&f, settings_ + offset, 4);
    return std::isfinite(f) ? f : fallback;
}

int32_t ZxSynth::blockInt(int offset, int32_t fallback) const {
    if (!settings_)
        return fallback;
    int32_t v;
    std::memcpy(&v, settings_ + offset, 4);
    return v;
}

const float* ZxSynth::knobPointer(int knob) const {
    static const float kNoKnob = 0.0f;
    return settings_ ? reinterpret_cast<const float*>(settings_) + knob : &kNoKnob;
}

// ---- parameters ------------------------------------------------------------------------------

const kxParameterType* ZxSynth::typeOf(int rel) const {
    return kSynthTable[rel].type;
}

int ZxSynth::plainIndex(int rel, float v) const {
    const kxParameterType* t = typeOf(rel);
    return t ? t->toIndex(v) : 0;
}

void ZxSynth::setParameter(int index, float value) {
    kxDSP::setParameter(index, value);
    const int rel = index - base_;
    if (rel >= 0 && rel < kSynthParameters && records_) {
        applySynthParameter(rel, value);
        bumpVersion();
    }
}

void ZxSynth::recomputePitchOffset() {
    pitchOffset_ =
        (float(transpose_) + cents_ + keyOffset_ * keytrackFactor_ + (pitchBendOn_ ? bendSemitones_ : 0.0f)) *
        kSemitone;
}

void ZxSynth::applyCutoff() {
    smooth_[SmoothCutoff].target =
        logCutoffBase_ + kCutoffRange * cutoffNorm_ + filterKeytrack_ * filterRootOffset_;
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

void ZxSynth::applyMono() {
    const int32_t mode = blockInt(kBlockMonoMode, 0);
    mono_ = mode == 1 ? false : (mode == 2 ? true : monoOwn_);
}

void ZxSynth::applyGlideMode() {
    const int32_t over = blockInt(kBlockGlideMode, 0);
    glideMode_ = over > 0 ? std::min(over - 1, int32_t(2)) : plainIndex(GlideMode, synthValue(GlideMode));
}

void ZxSynth::applyGlideTime() {
    const float t = gEnvelopeTime.toPlain(synthValue(GlideTime)) * blockFloat(kBlockGlideTime, 1.0f);
    glideCoef_ =
        t > 0.0f ? 1.0f - std::exp(-kGlideSpeed * sampleTime_ / (t / float(kControlInterval))) : 1.0f;
}

void ZxSynth::applyPan() {
    smooth_[SmoothPan].target = synthValue(Pan) - 0.5f + blockFloat(kBlockPanOffset, 0.0f);
    moving_.store(true, std::memory_order_release);
}

void ZxSynth::applySynthParameter(int rel, float v) {
    const int i = plainIndex(rel, v);
    switch (rel) {
    case MidiMute:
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
        delay_ = v;
        break;
    case Octave:
    case Semitones:
        transpose_ =
            plainIndex(Octave, synthValue(Octave)) * 12 + plainIndex(Semitones, synthValue(Semitones));
        recomputePitchOffset();
        break;
    case Cents:
        cents_ = gCentsType.toPlain(v) / 100.0f;
        recomputePitchOffset();
        break;
    case PitchKeytrack:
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
        filterKeytrack_ = 2.0f * v;
        applyCutoff();
        break;
    case FilterRootKey:
        filterRootOffset_ = float(60 - i) * kSemitone;
        applyCutoff();
        break;
    case FilterVelSens: {
        const float e = 2.0f * v - 1.0f;
        filterVelSens_ = e * kFilterVelRange * std::abs(e);
        break;
    }
    case FilterEnvDepth:
    case FilterEnvInvert:
    case FiltEnvOn:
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
        ampEnv_.setParameter(EnvelopeParams::Redamper, v);
        break;
    case Overlap:
        ampEnv_.setParameter(EnvelopeParams::VoiceMuteFadeout, v);
        break;
    case OneShot:
    case OneShotAbove:
        oneShotAbove_ =
            synthValue(OneShot) >= 0.5f ? plainIndex(OneShotAbove, synthValue(OneShotAbove)) : 999;
        break;
    default:
        if (rel >= FiltEnvFirst && rel < FiltEnvFirst + kEnvelopeSettings)
            filterEnv_.setParameter(rel - FiltEnvFirst, v);
        else if (rel >= AmpEnvFirst && rel < AmpEnvFirst + kEnvelopeSettings)
            ampEnv_.setParameter(rel - AmpEnvFirst, v);
        else if (rel >= Mod3First && rel < int(Mod3First) + ModulatorParams::kFieldCount)
            ownLfo_[0].setParameter(rel - Mod3First, v);
        else if (rel >= Mod4First && rel < int(Mod4First) + ModulatorParams::kFieldCount)
            ownLfo_[1].setParameter(rel - Mod4First, v);
        else if (rel >= ModRowsFirst && rel < ModRowsFirst + ZxModMatrix::kFields) {
            const int field = rel - ModRowsFirst;
            const kxParameterType* t = parameterType(field);
            matrix_.setRowField(field, v, t ? t->toIndex(v) : 0);
        }
        break; // 15-17, 27 and the data entries: read by subclasses or through setData
    }
}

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
            return row.modifier >= ZxModRow::SampleHold
                       ? static_cast<const kxParameterType*>(&gTimeAmountType)
                       : &gAmountType;
        }
    default:
        return row.destination == ZxModMatrix::DestPitch
                   ? static_cast<const kxParameterType*>(&gPitchDepthType)
                   : &gDepthType;
    }
}

const kxParameterInfo* ZxSynth::getParameterInfo(int index) {
    if (!records_ || index < 0 || index >= totalCount)
        return nullptr;
    kxParameterInfo* r = &records_[index];
    const int rel = index - base_;
    if (rel < 0 || rel >= kSynthParameters || !values)
        return r;
    auto timeType = [&](int syncRel) -> const kxParameterType* {
        return synthValue(syncRel) >= 0.5f ? static_cast<const kxParameterType*>(&gEnvelopeTimeSync)
                                           : &gEnvelopeTime;
    };
    // A curve shows reversed when its segment falls: the level after it is below the level before.
    auto curveType = [&](int before, int after) -> const kxParameterType* {
        return synthValue(after) < synthValue(before)
                   ? static_cast<const kxParameterType*>(&gReversedPercentType)
                   : &gBiPercentType;
    };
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
        r->type = synthValue(rel - ModulatorParams::Rate + ModulatorParams::Sync) >= 0.5f
                      ? static_cast<const kxParameterType*>(&gNoteLengthList)
                      : &gLfoRateType;
        break;
    default:
        if (rel >= ModRowsFirst && rel < ModRowsFirst + ZxModMatrix::kFields)
            r->type = parameterType(rel - ModRowsFirst);
        break;
    }
    return r;
}

// ---- data ------------------------------------------------------------------------------------

bool ZxSynth::setData(uint32_t code, const void* data, int size) {
    if (code == kCodeSettings) {
        if (!data || size < kSettingsBlockSize)
            return false;
        settings_ = static_cast<const uint8_t*>(data);
        if (records_) {
            applySynthParameter(Mono, synthValue(Mono));
            applySynthParameter(GlideMode, synthValue(GlideMode));
            applySynthParameter(GlideTime, synthValue(GlideTime));
            applySynthParameter(Pan, synthValue(Pan));
        }
        routesVersion_.fetch_add(1, std::memory_order_acq_rel);
        bumpVersion();
        return true;
    }
    const int64_t rel = int64_t(code) - base_;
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
        names_[slot].clear();
        if (text && size >= 2)
            names_[slot].assign(text, strnlen(text, size_t(size - 1)));
        return true;
    }
    if (rel == Mod3Data || rel == Mod4Data) {
        ownLfo_[rel == Mod3Data ? 0 : 1].setShapeData(data, size < 0 ? 0 : size);
        bumpVersion();
        return true;
    }
    return kxDSP::setData(code, data, size);
}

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
        const int n = ownLfo_[rel == Mod3Data ? 0 : 1].getShapeData(shapeOut_);
        if (size)
            *size = n;
        return shapeOut_;
    }
    default:
        return kxDSP::getData(code, size);
    }
    if (size)
        *size = int(names_[slot].size()) + 1;
    return names_[slot].c_str();
}

// ---- prepare, tempo, block -------------------------------------------------------------------

bool ZxSynth::prepare(kxStreamInfo* info) {
    kxDSP::prepare(info);
    releaseAllVoices();
    bendValue_ = bendSemitones_ = 0.0f;
    sustain_ = sostenuto_ = softPedal_ = 0.0f;
    legatoMark_ = false;
    notes_.clear();
    if (streamInfo && streamInfo->getSampleRate() > 0.0f) {
        sampleRate_ = streamInfo->getSampleRate();
        sampleTime_ = 1.0f / sampleRate_;
        logCutoffBase_ = std::log(kTwoPiTwentyHz * sampleTime_);
        const float c = sampleRate_ / float(kControlInterval);
        ZxModRow::setTimeBase(c);
        ampEnv_.setControlRate(c);
        filterEnv_.setControlRate(c);
        const float scale = float(2.0 * streamInfo->getSamplesPerBeat() / double(sampleRate_));
        ampEnv_.setSyncScale(scale);
        filterEnv_.setSyncScale(scale);
        for (auto& m : ownLfo_) {
            m.prepare(sampleRate_, kControlInterval);
            m.setTempo(streamInfo->getTempo());
        }
        if (records_) {
            applyGlideTime();
            applyCutoff();
        }
    }
    recomputePitchOffset();
    for (auto& s : smooth_)
        s.current = s.target;
    moving_.store(false, std::memory_order_release);
    bumpVersion();
    return true;
}

void ZxSynth::hostInfoChanged(unsigned changes, double) {
    if (!(changes & orbPlugin::kHostTempoChanged) || !streamInfo)
        return;
    for (auto& m : ownLfo_)
        m.setTempo(streamInfo->getTempo());
    const float scale = float(2.0 * streamInfo->getSamplesPerBeat() / double(sampleRate_));
    ampEnv_.setSyncScale(scale);
    filterEnv_.setSyncScale(scale);
}

void ZxSynth::process(const float**, float**, int frames, unsigned*, int) {
    if (moving_.load(std::memory_order_acquire)) {
        float distance = 0.0f;
        for (auto& s : smooth_) {
            distance += std::abs(s.target - s.current);
            s.current += kSmoothStep * (s.target - s.current);
        }
        if (distance <= kSmoothDone) {
            for (auto& s : smooth_)
                s.current = s.target;
            moving_.store(false, std::memory_order_release);
        }
        bumpVersion();
    }
    const double position = streamInfo ? streamInfo->getSongPosition() : 0.0;
    const double offset = streamInfo ? streamInfo->getPositionOffset() : 0.0;
    for (auto& m : ownLfo_)
        m.advanceBlock(frames, position, offset);
}

// ---- MIDI ------------------------------------------------------------------------------------

bool ZxSynth::hasLiveVoice() const {
    for (ZxSynthVoice* v = firstVoice(); v; v = nextVoice(v))
        if (v->state >= ZxSynthVoice::Sustained)
            return true;
    return false;
}

bool ZxSynth::noteOn(const uint8_t* ev) {
    if (midiMute_)
        return false;
    int32_t transpose;
    float gain;
    std::memcpy(&transpose, ev + 4, 4);
    std::memcpy(&gain, ev + 12, 4);
    const int key = ev[1];
    const bool sounding = notes_.push(ev) || !mono_;
    const float zone = keyZone_.gain(key + transpose) * velZone_.gain(ev[2]);
    const float eventGain = gain * zone;
    if (eventGain < kMinZoneGain) {
        notes_.remove(key);
        return false;
    }
    if (mono_ && !sounding)
        return true; // held on the stack, sounds when the notes above it are released
    const bool others = notes_.count >= 2;
    const bool glide = glideMode_ == 2 || (glideMode_ == 1 && others);
    // The zone gain travels with the event; the caller's bytes stay unchanged.
    uint8_t event[ZxNoteStack::kEventSize];
    std::memcpy(event, ev, sizeof event);
    std::memcpy(event + 12, &eventGain, 4);
    if (mono_) {
        if (legato_ && others && hasLiveVoice()) {
            for (ZxSynthVoice* v = firstVoice(); v; v = nextVoice(v))
                retriggerVoice(v, event, glide);
            return true;
        }
        for (ZxSynthVoice* v = firstVoice(); v; v = nextVoice(v))
            releaseVoice(v, true, -1);
    } else if (keyPoly_ > 0) {
        int n = 0;
        for (ZxSynthVoice* v = firstVoice(); v; v = nextVoice(v))
            if (v->key == key && v->state >= ZxSynthVoice::Sustained && ++n == keyPoly_) {
                releaseVoice(v, true, -1);
                break;
            }
    }
    startNote(event, glide);
    return true;
}

bool ZxSynth::noteOff(int key, int velocity, bool kill) {
    const uint8_t* next = notes_.release(key);
    uint8_t nextEvent[ZxNoteStack::kEventSize];
    if (next)
        std::memcpy(nextEvent, next, sizeof nextEvent); // the stack may change below
    for (ZxSynthVoice* v = firstVoice(); v;) {
        ZxSynthVoice* following = nextVoice(v);
        if (v->key == key && v->state >= ZxSynthVoice::Sustained) {
            if (sostenuto_ >= 0.5f && v->sostenutoMark) {
                v->state = ZxSynthVoice::Sostenuto;
            } else if (sustain_ >= 0.5f) {
                v->state = ZxSynthVoice::Sustained;
            } else if (mono_ && next) {
                if (legato_) {
                    retriggerVoice(v, nextEvent, glideMode_ != 0);
                    return true;
                }
                startNote(nextEvent, glideMode_ != 0);
                releaseVoice(v, true, -1);
            } else {
                releaseVoice(v, kill, velocity);
            }
        }
        v = following;
    }
    return true;
}

void ZxSynth::sustainPedal(float value) {
    sustain_ = value;
    if (value < 0.5f)
        for (ZxSynthVoice* v = firstVoice(); v; v = nextVoice(v))
            if (v->state == ZxSynthVoice::Sustained)
                releaseVoice(v, false, -1);
}

void ZxSynth::sostenutoPedal(float value) {
    const bool wasDown = sostenuto_ >= 0.5f;
    sostenuto_ = value;
    if (value >= 0.5f && !wasDown) {
        for (ZxSynthVoice* v = firstVoice(); v; v = nextVoice(v))
            if (v->state == ZxSynthVoice::Playing)
                v->sostenutoMark = 1;
    } else if (value < 0.5f) {
        for (ZxSynthVoice* v = firstVoice(); v; v = nextVoice(v)) {
            v->sostenutoMark = 0;
            if (v->state == ZxSynthVoice::Sostenuto) {
                if (sustain_ >= 0.5f)
                    v->state = ZxSynthVoice::Sustained;
                else
                    releaseVoice(v, false, -1);
            }
        }
    }
}

void ZxSynth::controller(int number, int value) {
    const float v = float(value) / 127.0f;
    switch (number) {
    case 1:
        smooth_[SmoothModWheel].target = v;
        moving_.store(true, std::memory_order_release);
        break;
    case 2:
        breath_ = v;
        break;
    case 3:
        wheel3_ = v;
        break;
    case 4:
        foot_ = v;
        break;
    case 11:
        expression_ = v;
        applyLevel();
        break;
    case 64:
        sustainPedal(v);
        break;
    case 66:
        sostenutoPedal(v);
        break;
    case 67:
        softPedal_ = v;
        break;
    case 120:
        for (ZxSynthVoice* s = firstVoice(); s; s = nextVoice(s))
            releaseVoice(s, true, -1);
        break;
    case 123:
        notes_.clear();
        for (ZxSynthVoice* s = firstVoice(); s; s = nextVoice(s))
            if (s->state >= ZxSynthVoice::Sustained)
                releaseVoice(s, false, -1);
        break;
    case 121:
        expression_ = 1.0f;
        applyLevel();
        smooth_[SmoothModWheel].target = 0.0f;
        smooth_[SmoothPressure].target = 0.0f;
        moving_.store(true, std::memory_order_release);
        bendValue_ = bendSemitones_ = 0.0f;
        sustainPedal(0.0f);
        sostenutoPedal(0.0f);
        softPedal_ = 0.0f;
        recomputePitchOffset();
        break;
    default:
        return;
    }
    switch (number) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 11:
    case 64:
    case 67:
        bumpVersion();
        break;
    default:
        break;
    }
}

bool ZxSynth::handleMidi(const uint8_t* m) {
    if (!m || m[0] < 0x10 || m[0] > 0xDF)
        return false;
    const int type = m[0] & 0xF0;
    switch (type) {
    case 0x10:
    case 0x60: // the extended note: a note event with sound settings the synth does not take
        return noteOn(m);
    case 0x30: {
        float bend, keyOffset;
        std::memcpy(&bend, m + 4, 4);
        std::memcpy(&keyOffset, m + 8, 4);
        if (!std::isfinite(bend) || !std::isfinite(keyOffset))
            return false;
        bendValue_ = std::clamp(bend, -1.0f, 1.0f);
        bendSemitones_ = bendValue_ * float(bendValue_ > 0.0f ? m[1] : m[2]);
        keyOffset_ = keyOffset;
        recomputePitchOffset();
        return true;
    }
    case 0x80:
        return noteOff(m[1] & 0x7F, m[2], m[2] == 0x80);
    case 0x90: {
        if (m[2] == 0)
            return noteOff(m[1] & 0x7F, -1, false);
        uint8_t ev[ZxNoteStack::kEventSize] = {};
        ev[0] = 0x10;
        ev[1] = m[1] & 0x7F;
        ev[2] = m[2] & 0x7F;
        const float one = 1.0f;
        std::memcpy(ev + 12, &one, 4);
        return noteOn(ev);
    }
    case 0xA0:
        for (ZxSynthVoice* v = firstVoice(); v; v = nextVoice(v))
            if (v->key == (m[1] & 0x7F))
                v->polyPressure = float(m[2] & 0x7F) / 127.0f;
        return true;
    case 0xB0:
        controller(m[1] & 0x7F, m[2] & 0x7F);
        return true;
    case 0xD0:
        smooth_[SmoothPressure].target = float(m[1] & 0x7F) / 127.0f;
        moving_.store(true, std::memory_order_release);
        return true;
    default:
        return false; // 0x20, 0x40, 0x50, 0x70, 0xC0: not for the synth
    }
}

// ---- voices ----------------------------------------------------------------------------------

const float* ZxSynth::sourcePointer(ZxSynthVoice* v, int32_t code) {
    switch (code) {
    case 1:
    case 2:
    case 3:
    case 4:
        return &v->lfoOut[code - 1];
    case 5:
        return &v->filterEnvValue;
    case 6:
        return &v->ampEnvValue;
    case 7:
        return &bendValue_;
    case 8:
        return &smooth_[SmoothPressure].current;
    case 9:
        return &v->polyPressure;
    case 10:
        return &smooth_[SmoothModWheel].current;
    case 11:
        return &breath_;
    case 12:
        return &wheel3_;
    case 13:
        return &foot_;
    case 14:
        return &sustain_;
    case 15:
        return &softPedal_;
    case 16:
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
        return knobPointer(code - 16);
    case 22:
        return &v->busA;
    case 23:
        return &v->busB;
    case 24:
        return &v->ampEnv.gate;
    case 25:
        return &v->legato;
    case 26:
        return &v->velocity;
    case 27:
        return &v->offVelocity;
    case 28:
        return &v->keyLog;
    case 29:
        return &v->pitch;
    case 30:
        return &v->one;
    case 31:
        return &v->alternate;
    case 32:
        return &v->random;
    default:
        return &v->zero;
    }
}

float* ZxSynth::destinationPointer(ZxSynthVoice* v, int32_t code) {
    switch (code) {
    case ZxModMatrix::DestDelay:
        return &v->delay;
    case ZxModMatrix::DestPitch:
        return &v->pitch;
    case ZxModMatrix::DestCutoff:
        return &v->cutoff;
    case ZxModMatrix::DestReso:
        return &v->resonance;
    case ZxModMatrix::DestAmp:
        return &v->amplitude;
    case ZxModMatrix::DestPan:
        return &v->pan;
    case ZxModMatrix::DestFiltAttack:
        return &v->filterEnv.timeMod[0];
    case ZxModMatrix::DestFiltHold:
        return &v->filterEnv.timeMod[1];
    case ZxModMatrix::DestFiltDecay:
        return &v->filterEnv.timeMod[2];
    case ZxModMatrix::DestFiltRelease:
        return &v->filterEnv.timeMod[4];
    case ZxModMatrix::DestAmpAttack:
        return &v->ampEnv.timeMod[0];
    case ZxModMatrix::DestAmpHold:
        return &v->ampEnv.timeMod[1];
    case ZxModMatrix::DestAmpDecay:
        return &v->ampEnv.timeMod[2];
    case ZxModMatrix::DestAmpRelease:
        return &v->ampEnv.timeMod[4];
    case ZxModMatrix::DestLfo3Rate:
        return &v->lfo3Rate;
    case ZxModMatrix::DestLfo4Rate:
        return &v->lfo4Rate;
    case ZxModMatrix::DestBusA:
        return &v->busA;
    case ZxModMatrix::DestBusB:
        return &v->busB;
    default:
        if (code >= ZxModMatrix::kDestinationCount)
            if (float* d = extraDestination(v, code))
                return d;
        return &v->dummy;
    }
}

float* ZxSynth::extraDestination(ZxSynthVoice*, int32_t) {
    return nullptr;
}

void ZxSynth::buildRows(ZxSynthVoice* v) {
    int n = 0;
    // The patch's two LFO routes.
    for (int r = 0; r < ZxSynthVoice::kFixedRows && settings_; ++r) {
        const int at = r == 0 ? kBlockLfo1 : kBlockLfo2;
        const int32_t dest = blockInt(at + 8, 0);
        if (dest <= 0 || dest >= ZxModMatrix::kDestinationCount)
            continue;
        const int32_t first = std::clamp(blockInt(at, 0), int32_t(0), int32_t(ZxModMatrix::kSourceCount - 1));
        const int32_t second =
            std::clamp(blockInt(at + 4, 0), int32_t(0), int32_t(ZxModMatrix::kSourceCount - 1));
        const float amount = blockFloat(kBlockLfo1Amount + 8 * r, 0.5f);
        const float depth = blockFloat(kBlockLfo1Amount + 8 * r + 4, 0.0f);
        const int32_t code = blockInt(at + 12, 0);
        v->rows[n++].setup(sourcePointer(v, first), second ? sourcePointer(v, second) : nullptr, amount,
                           destinationPointer(v, dest), depth, code == 3 || code == 4 ? code : 0);
    }
    // The synth's rows.
    const int active = std::min(matrix_.activeRows, int32_t(ZxModMatrix::kRows));
    for (int r = 0; r < active; ++r) {
        const ZxModMatrix::Row& row = matrix_.rows[r];
        if (row.destination == ZxModMatrix::DestNone)
            continue;
        const bool plainModifier = row.modifier > 0 && row.modifier < ZxModRow::kFirstShaping;
        v->rows[n++].setup(sourcePointer(v, row.source),
                           plainModifier ? sourcePointer(v, row.modifier) : nullptr, row.amount,
                           destinationPointer(v, row.destination), row.depthCoefficient, row.function);
    }
    v->rowCount = n;
}

void ZxSynth::runRows(ZxSynthVoice* v) {
    for (int i = 0; i < v->rowCount; ++i)
        v->rows[i].run();
}

void ZxSynth::updateVoiceModulation(ZxSynthVoice* v) {
    v->versionSeen = version();
    const int32_t rows =
        matrix_.version.load(std::memory_order_acquire) + routesVersion_.load(std::memory_order_acquire);
    if (rows != v->rowsVersion) {
        v->rowsVersion = rows;
        buildRows(v);
    }
    v->glideCoef = glideCoef_;
    v->tuning = pitchOffset_;
    v->smoothedCutoff = smooth_[SmoothCutoff].current;
    v->level = smooth_[SmoothLevel].current;
    v->smoothedPan = smooth_[SmoothPan].current;
    v->envDepth = smooth_[SmoothEnvDepth].current;
    v->filterEnv.refresh();
    v->ampEnv.refresh();
    for (int i = 0; i < 4; ++i)
        if (v->lfo[i].params != lfos_[i]) {
            v->lfo[i].start(lfos_[i], false); // the patch's modulators were bound meanwhile
        } else {
            v->lfo[i].refresh();
        }
}

void ZxSynth::computeGains(ZxSynthVoice* v, bool ramp) {
    v->pan = std::clamp(v->pan, 0.0f, 1.0f);
    const float a = (1.0f - std::abs(v->pan - 0.5f) * kPanLaw) * v->ampEnvValue * v->amplitude;
    const float right = v->pan * a, left = a - v->pan * a;
    if (ramp) {
        v->stepL = (left - v->gainL) * v->controlFraction;
        v->stepR = (right - v->gainR) * v->controlFraction;
    } else {
        v->gainL = left;
        v->gainR = right;
        v->stepL = v->stepR = 0.0f;
    }
}

void ZxSynth::startVoice(ZxSynthVoice* v, const uint8_t* ev, bool glideFromLast) {
    ZxVoice* pool = v->voice;
    std::memset(static_cast<void*>(v), 0, sizeof(ZxSynthVoice));
    v->voice = pool;
    v->synth = this;
    int32_t transpose, alternateIndex;
    float eventPitch, gain;
    std::memcpy(&transpose, ev + 4, 4);
    std::memcpy(&eventPitch, ev + 8, 4);
    std::memcpy(&gain, ev + 12, 4);
    std::memcpy(&alternateIndex, ev + 28, 4);
    if (!std::isfinite(eventPitch))
        eventPitch = 0.0f;

    // 1. Identity and per-voice sources.
    v->key = ev[1];
    v->state = ZxSynthVoice::Playing;
    v->controlInterval = kControlInterval;
    v->controlFraction = kControlFraction;
    v->random = float(platform::rand()) * 2.0f / float(platform::kRandMax) - 1.0f;
    if (alternateIndex != 0) {
        v->alternate = float((alternateIndex - 1) & 1);
    } else {
        alternateCounter_ = (alternateCounter_ + 1) & 1;
        v->alternate = float(alternateCounter_);
    }
    v->legato = legatoMark_ ? 0.0f : 1.0f;
    v->one = 1.0f;
    // 2. Velocity, key and pitch.
    v->velocity = float(std::max(int(ev[2]) - 1, 0)) / 126.0f;
    v->offVelocity = 0.5f;
    const int key = v->key + transpose;
    v->keyLog = float(key - 60) * kSemitone;
    v->pitchTarget = (float(key - 60) + eventPitch) * kSemitone * keytrackFactor_;
    v->currentPitch = glideFromLast ? lastPitch_ : v->pitchTarget;
    lastPitch_ = v->pitchTarget;
    v->filterVelocityOffset = (v->velocity - 1.0f) * filterVelSens_;
    v->noteGain = gain;
    v->panOffset = 0.5f;
    // 3.-5. Envelopes, modulators, rows.
    const bool oneShot = ev[16] != 0 || key > oneShotAbove_;
    auto startEnvelopes = [&] {
        v->filterEnvValue = v->filterEnv.start(&filterEnv_, v->velocity, v->keyLog);
        v->ampEnvValue = v->ampEnv.start(&ampEnv_, v->velocity, v->keyLog);
        v->ampEnv.oneShot = oneShot ? 1 : 0;
    };
    startEnvelopes();
    for (int i = 0; i < 4; ++i)
        v->lfoOut[i] = v->lfo[i].start(lfos_[i], legatoMark_);
    v->rowsVersion = -1;
    updateVoiceModulation(v);
    v->busA = 0.0f;
    v->amplitude = v->level * v->noteGain;
    v->pitch = pitchOffset_ + v->currentPitch;
    v->pan = v->smoothedPan + v->panOffset;
    v->delay = delay_;
    v->cutoff = v->smoothedCutoff + v->filterVelocityOffset;
    v->resonance = resonance_;
    runRows(v);
    // 6. Delay.
    const float a = v->delay;
    if (a > 0.0f) {
        const double seconds = ZxEnvelopeTimeCurve::toTime(std::min(a, 1.0f));
        const double frames = delaySync_ && streamInfo ? seconds * 2.0 * streamInfo->getSamplesPerBeat()
                                                       : seconds * double(sampleRate_);
        v->delayFrames = int32_t(std::min(frames, 2147483647.0));
    }
    // 7. The rows may have moved the envelope times: start them again with the modulation.
    startEnvelopes();
    computeGains(v, false);
}

void ZxSynth::retriggerVoice(ZxSynthVoice* v, const uint8_t* ev, bool glide) {
    v->state = ZxSynthVoice::Playing;
    const int delta = int(ev[1]) - v->key;
    v->key = ev[1];
    v->keyLog += kSemitone * float(delta);
    v->pitchTarget += kSemitone * float(delta) * keytrackFactor_;
    if (!glide)
        v->currentPitch = v->pitchTarget;
    lastPitch_ = v->pitchTarget;
}

void ZxSynth::releaseVoice(ZxSynthVoice* v, bool kill, int32_t velocity) {
    if (kill) {
        v->state = ZxSynthVoice::Killed;
    } else {
        v->state = ZxSynthVoice::Released;
        if (v->offVelocity >= 0.0f)
            v->offVelocity = velocity == 0 ? 0.0f : float(velocity - 1) / 126.0f;
    }
    if (!v->filterEnv.oneShot)
        v->filterEnv.release(false);
    if (kill)
        v->ampEnv.release(true);
    else if (!v->ampEnv.oneShot)
        v->ampEnv.release(false);
    for (auto& m : v->lfo)
        m.release();
}

void ZxSynth::releaseVoice(ZxVoice* voice, int32_t* info) {
    if (info) {
        info[0] = int32_t(voice->reportValue0());
        info[1] = int32_t(voice->reportValue1());
    }
    if (ZxSynthVoice* v = ZxSynthVoice::of(voice); v && v->synth == this)
        releaseVoice(v, true, -1);
    else
        ZxVoiceUser::releaseVoice(voice, nullptr);
}

void ZxSynth::tickVoiceEnvelopes(ZxSynthVoice* v) {
    if (v->versionSeen != version())
        updateVoiceModulation(v);
    // 1. Envelopes.
    v->filterEnv.step();
    v->ampEnv.step();
    v->filterEnvValue = v->filterEnv.value();
    v->ampEnvValue = v->ampEnv.value();
    // 2. Glide and the unmodulated targets.
    v->currentPitch += (v->pitchTarget - v->currentPitch) * v->glideCoef;
    v->pitch = v->currentPitch + v->tuning;
    v->cutoff = v->smoothedCutoff + v->filterVelocityOffset + v->filterEnvValue * v->envDepth;
    v->resonance = resonance_;
    v->amplitude = v->level * v->noteGain;
    v->pan = v->smoothedPan + v->panOffset;
    // 3. Rows.
    v->dummy = v->delay = v->busA = v->busB = v->lfo3Rate = v->lfo4Rate = 0.0f;
    for (int s : {0, 1, 2, 4}) {
        v->filterEnv.timeMod[s] = 0.0f;
        v->ampEnv.timeMod[s] = 0.0f;
    }
    runRows(v);
    // 4. Outputs.
    v->cutoff = std::exp(std::min(v->pitch * filterKeytrack_ + v->cutoff, 20.0f));
    v->pitch = std::exp(std::clamp(v->pitch + v->pitchOffset, -20.0f, 20.0f));
    v->resonance = std::clamp(v->resonance, 0.0f, 1.0f);
    computeGains(v, true);
    // 5. Modulators for the next tick.
    v->lfoOut[0] = v->lfo[0].stepTick();
    v->lfoOut[1] = v->lfo[1].stepTick();
    v->lfoOut[2] = v->lfo[2].stepTickScaled(std::exp(std::clamp(v->lfo3Rate, -10.0f, 10.0f)));
    v->lfoOut[3] = v->lfo[3].stepTickScaled(std::exp(std::clamp(v->lfo4Rate, -10.0f, 10.0f)));
}

static_assert(std::is_trivially_copyable_v<ZxSynthVoice>);
static_assert(ZxVoice::kStateOffset + sizeof(ZxSynthVoice) <= ZxVoiceManager::kDefaultBlockSize,
              "the synth's voice state fits the pool's default voice block");

} // namespace Orb::Zx
