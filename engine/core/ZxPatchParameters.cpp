// The patch's parameter table and what setting each parameter does.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/core/ZxBusManager.h"
#include "engine/core/ZxPatch.h"
#include "framework/Observer.h"
#include "framework/kxParameterType.h"

namespace Orb::Zx {

namespace {

// Declares the patch's parameters with their normalized defaults and turns each new value into
// engine state. ZxPatch::setParameter limits the value, records it as the base, adds relative
// assignments, hands the result to kxDSP and then to applyParameterEffect, which asks a chain of
// handlers until one claims the index. The handlers convert the value into gains, semitones, codes
// or steps and keep them in settings_, output_, voiceAccounts_ or plain members. Those that write
// settings_ raise settingsPending_ afterwards. Many read values[] instead of their argument, since
// several parameters combine into one result, so values[] must be up to date before they run.
const kxParameterTypedB kMasterDb("%+.1f", "dB", -100.0f, 12.0f);
const kxParameterTypedB kLevelDb("%+.1f", "dB", -100.0f, 6.0f);
const kxParameterTypePan kPanType("LCR", 200.0f);
const kxParameterTypeString kOutputList("None|Out 1|Out 2|Out 3|Out 4|Out 5|Out 6|Out 7|Out 8|Out 9|Out "
                                        "10|Out 11|Out 12|Out 13|Out 14|Out 15|Out 16|"
                                        "Out 17|Out 18|Out 19|Out 20|Out 21|Out 22|Out 23|Out 24|Out 25|Out "
                                        "26|Out 27|Out 28|Out 29|Out 30|Out 31|"
                                        "Out 32");
const kxParameterTypeLin_dB kSendLevel;
const kxParameterTypeOff123 kMidiChannelType("OMNI", 16);
const kxParameterTypeString kBusList("A|B|C|D|E|F|G|H|FX");
// The two numbers work as a minimum and a span, not a minimum and a maximum: -4 with a span of 8
// puts the default 0.5 at 0 octaves, where a maximum of 8 would put it at +2. The other integer
// types follow the same pattern, so 1 with 126 covers velocities 1 to 127.
const kxParameterTypeInt kOctaveType("%+d", "oct", -4, 8);
const kxParameterTypeInt kTransposeType("%+d", "semi", -12, 24);
const kxParameterTypeString kLiveTransposeList(
    "-12  (C)|-11  (C#)|-10  (D)|-9  (D#)|-8  (E#)|-7  (F)|-6  (F#)|-5  (G)|-4  (G#)|-3  (A)|-2  (A#)|-1  "
    "(B)|"
    "0  (C)|+1  (C#)|+2  (D)|+3  (D#)|+4  (E#)|+5  (F)|+6  (F#)|+7  (G)|+8  (G#)|+9  (A)|+10  (A#)|+11  (B)|"
    "+12  (C)");
const kxParameterTypeFloat kCentsType("%+.1f", "cents", -100.0f, 100.0f);
const kxParameterTypeInt kBendType("%d", nullptr, 0, 24);
const kxParameterTypeNote kNoteType;
const kxParameterTypeInt kFadeType("%d", nullptr, 0, 127);
const kxParameterTypeInt kVelLowType("%d", nullptr, 1, 126);
const kxParameterTypeInt kVelHighType("%d", nullptr, 1, 126);
const kxParameterTypeString kMonoList("-|Poly|Mono");
const kxParameterTypeString kGlideList("-|Off|Legato|On");
// The exponent is log2(10), so half way up a power curve gives a tenth of the maximum: 0.5 to the
// power 3.321928 is 0.1, or 100 % of the 1000 % range. That agrees with the glide factor of 1 that
// applyPlayEffect computes at 0.5.
const kxParameterTypePower kGlideTimeType("%.0f", "%", 0.0f, 1000.0f, 3.321928f);
const kxParameterTypeOff123 kMaxPolyType("Any", 256);
const kxParameterTypeString kPriorityList("Low|Normal|High");
const kxParameterTypePercent kPercentType("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeString kModModeList("Ramp|Step");
const Orb::Zx::kxParameterTypeLfoRate kLfoRate("Hz", 0.01f, 20.0f);
const kxParameterTypeString kTrigList("Off|1st|On");
const Orb::Zx::kxParameterTypeLfoRate kLfoTime("s", 0.0f, 10.0f);
const kxParameterTypeFloat kRandomDepthType("%.0f", "%", 0.0f, 200.0f);
const kxParameterTypeString kDestList("-|Pitch|Cutoff|Reso|Amp|Pan");
const kxParameterTypeFloat kBipolarType("%+.0f", "%", -100.0f, 100.0f);
const Orb::Zx::kxParameterTypeModSourceMix kSourceMix;
const kxParameterTypeInt kMasterTransposeType("%+d", "semi", -24, 48);
const kxParameterTypeString kAutomationList("-|A|B|C|D|E|F|G|H|I|J|K|L|M|N|O|P");
// Starts at -1 so that "no keyswitch" has a step of its own; applyRoutingEffect tests for a
// negative number before it uses the step as an array index.
const kxParameterTypeInt kKeyswitchType("%+d", nullptr, -1, 32);
const kxParameterTypeString kAuxList("-|Master|Send 1|Send 2|Send 3|Send 4");
const kxParameterTypeString kKnobDisplayList("Value|Percent|Bipolar");
const kxParameterTypeInt kMuteGroupType("%d", nullptr, 1, 31);
const kxParameterTypeString kUiGroupList("A|B|C|D|E|F|G|H");
const kxParameterTypeString kFilterModeList("OFF|LP24|LP12|LP6|BP24|BP12|HP24|HP12|HQ LP24|HQ LP18|HQ "
                                            "LP12|HQ LP6|HQ BP24|HQ BP12|HQ HP24|HQ HP18|HQ HP12|"
                                            "HQ HP6|HQ BR24|HQ BR12|ECO LP6|Multiple");

constexpr int32_t kText = int32_t(orb::fourCC("text"));
// Already a pointer, so table rows pass it without the & that the other types need.
const kxParameterType* const kOnOff = &kxOnOffType;

// An ordinary automatable row: normalized default, display name and type, with no tag and no
// flags.
#define P(i, id, name, type, def)                                                                            \
    kxParameterInfo {                                                                                        \
        i, id, 0, def, name, type, nullptr, 0, {                                                             \
            0, 0                                                                                             \
        }                                                                                                    \
    }
// Same as P except that the row carries the kxParamInternal flag.
#define PF(i, id, name, type, def)                                                                           \
    kxParameterInfo {                                                                                        \
        i, id, 0, def, name, type, nullptr, kxParamInternal, {                                               \
            0, 0                                                                                             \
        }                                                                                                    \
    }
// A text row, marked by the kText tag in the third field. It has no type, so stepOf gives 0 for
// it.
#define PT(i, id)                                                                                            \
    kxParameterInfo {                                                                                        \
        i, id, kText, 0.0f, nullptr, nullptr, nullptr, 0, {                                                  \
            0, 0                                                                                             \
        }                                                                                                    \
    }
// A data row: neither tag nor type, only an index and an id.
#define PD(i, id)                                                                                            \
    kxParameterInfo {                                                                                        \
        i, id, 0, 0.0f, nullptr, nullptr, nullptr, 0, {                                                      \
            0, 0                                                                                             \
        }                                                                                                    \
    }
// Expands to 13 consecutive rows from index b, so 47 fills 47 to 59 and 60 fills 60 to 72. The
// argument n must be a string literal, because adjacent literals are joined: "Mod" "1" "Rate"
// becomes "Mod1Rate". The order of the first ten rows is also the field number that
// applyRangeEffect passes to modulators_, so rows can't be swapped here alone.
#define LFO(b, n, rateDefault, destDefault)                                                                  \
    P(b + 0, "Mod" n "On", "LFO" n " On", kOnOff, 1.0f),                                                     \
        P(b + 1, "Mod" n "Mode", "LFO" n " Mode", &kModModeList, 0.0f),                                      \
        P(b + 2, "Mod" n "Sync", "LFO" n " Sync", kOnOff, 0.0f),                                             \
        P(b + 3, "Mod" n "Rate", "LFO" n " Rate", &kLfoRate, rateDefault),                                   \
        P(b + 4, "Mod" n "Trig", "LFO" n " Key Trig", &kTrigList, 0.0f),                                     \
        P(b + 5, "Mod" n "Delay", "LFO" n " Delay", &kLfoTime, 0.0f),                                        \
        P(b + 6, "Mod" n "Fade", "LFO" n " Fade", &kLfoTime, 0.0f),                                          \
        P(b + 7, "Mod" n "RandomRate", "LFO" n " Random Rate", &kPercentType, 0.0f),                         \
        P(b + 8, "Mod" n "RandomDepth", "LFO" n " Random Depth", &kRandomDepthType, 0.0f),                   \
        P(b + 9, "Mod" n "RandomStart", "LFO" n " Random Start", &kPercentType, 0.0f),                       \
        P(b + 10, "Mod" n "Source", "LFO" n " Source Mix", &kSourceMix, 0.5f),                               \
        P(b + 11, "Mod" n "Dest", "LFO" n " Dest", &kDestList, destDefault),                                 \
        P(b + 12, "Mod" n "Depth", "LFO" n " Depth", &kBipolarType, 0.5f)

// Rows must stand in index order without gaps, because stepOf looks a parameter up by its position
// and not by its index field. Defaults are normalized to 0..1; the type turns them into the
// displayed quantity.
const kxParameterInfo kPatchParameters[] = {
    P(0, "Mute", "Mute", kOnOff, 0.0f),
    P(1, "Solo", "Solo", kOnOff, 0.0f),
    P(2, "LevelTrim", "Level Trim", &kMasterDb, 0.5f),
    P(3, "Level", "Level", &kLevelDb, 0.7072f),
    P(4, "Pan", "Pan", &kPanType, 0.5f),
    PF(5, "OutputBus", "Output", &kOutputList, 0.03f),
    P(6, "Send1On", "Send 1", kOnOff, 1.0f),
    P(7, "Send1Pre", "Send 1 Pre", kOnOff, 0.0f),
    P(8, "Send1Level", "Send 1 Level", &kSendLevel, 0.0f),
    P(9, "Send2On", "Send 2", kOnOff, 1.0f),
    P(10, "Send2Pre", "Send 2 Pre", kOnOff, 0.0f),
    P(11, "Send2Level", "Send 2 Level", &kSendLevel, 0.0f),
    P(12, "Send3On", "Send 3", kOnOff, 1.0f),
    P(13, "Send3Pre", "Send 3 Pre", kOnOff, 0.0f),
    P(14, "Send3Level", "Send 3 Level", &kSendLevel, 0.0f),
    P(15, "Send4On", "Send 4", kOnOff, 1.0f),
    P(16, "Send4Pre", "Send 4 Pre", kOnOff, 0.0f),
    P(17, "Send4Level", "Send 4 Level", &kSendLevel, 0.0f),
    P(18, "PartSends", "Enable Part Sends", kOnOff, 1.0f),
    P(19, "PartOutputs", "Enable Part Outputs", kOnOff, 1.0f),
    PF(20, "MidiChannel", "MIDI Channel", &kMidiChannelType, 0.0f),
    PF(21, "MidiBus", "MIDI Bus", &kBusList, 0.0f),
    P(22, "Octave", "Octave", &kOctaveType, 0.5f),
    P(23, "Transpose", "Semitones", &kTransposeType, 0.5f),
    P(24, "LiveTranspose", "Semitones", &kLiveTransposeList, 0.5f),
    P(25, "FineTune", "Fine Tune", &kCentsType, 0.5f),
    P(26, "BendRangeUp", "Pitch Bend Up", &kBendType, 0.1f),
    P(27, "BendRangeDown", "Pitch Bend Down", &kBendType, 0.1f),
    PF(28, "KeyLow", "Key Range Low", &kNoteType, 0.0f),
    PF(29, "KeyLowFade", "Key Fade Low", &kFadeType, 0.0f),
    PF(30, "KeyHigh", "Key Range High", &kNoteType, 1.0f),
    PF(31, "KeyHighFade", "Key Fade High", &kFadeType, 0.0f),
    PF(32, "VelLow", "Vel Range Low", &kVelLowType, 0.0f),
    PF(33, "VelLowFade", "Vel Fade Low", &kFadeType, 0.0f),
    PF(34, "VelHigh", "Vel Range High", &kVelHighType, 1.0f),
    PF(35, "VelHighFade", "Vel Fade High", &kFadeType, 0.0f),
    P(36, "MonoMode", "Mono/Poly Mode", &kMonoList, 0.0f),
    P(37, "GlideMode", "Glide Mode", &kGlideList, 0.0f),
    P(38, "GlideTime", "Glide Time", &kGlideTimeType, 0.5f),
    P(39, "MaxPoly", "Max Polyphony", &kMaxPolyType, 0.125f),
    P(40, "Priority", "Priority", &kPriorityList, 0.5f),
    P(41, "Edit1", "Smart Knob 1", &kPercentType, 0.5f),
    P(42, "Edit2", "Smart Knob 2", &kPercentType, 0.5f),
    P(43, "Edit3", "Smart Knob 3", &kPercentType, 0.5f),
    P(44, "Edit4", "Smart Knob 4", &kPercentType, 0.5f),
    P(45, "Edit5", "Smart Knob 5", &kPercentType, 0.5f),
    P(46, "Edit6", "Smart Knob 6", &kPercentType, 0.5f),
    LFO(47, "1", 0.8004f, 0.2f),
    LFO(60, "2", 0.5f, 0.4f),
    P(73, "MasterVolume", "Master Volume", &kMasterDb, 0.5f),
    P(74, "MasterTranspose", "Master Transpose", &kMasterTransposeType, 0.5f),
    P(75, "MasterFineTune", "Master Fine Tune", &kCentsType, 0.5f),
    P(76, "AutomationChannel", "Automation Channel", &kAutomationList, 0.0f),
    P(77, "SendAllCCsToParts", "Also Send Assigned CCs to Parts", kOnOff, 0.0f),
    P(78, "KeyswitchStartNote", "Keyswitch Start Note", &kNoteType, 0.1875f),
    P(79, "KeyswitchMidiEnable", "Keyswitch MIDI Enable", kOnOff, 1.0f),
    P(80, "CurrentKeyswitch", "Current Keyswitch", &kKeyswitchType, 0.0f),
    P(81, "SoloSafe", "Solo Safe", kOnOff, 0.0f),
    P(82, "AuxEffectPatch", "Patch Renders Aux FX", &kAuxList, 0.0f),
    P(83, "AuxMasterSend", "Master Send Level", &kLevelDb, 0.7072f),
    P(84, "BypassAllFX", "Disable All Effects", kOnOff, 0.0f),
    P(85, "Disabled", "Disable Patch MIDI Input", kOnOff, 0.0f),
    P(86, "SoloActive", nullptr, nullptr, 0.0f),
    P(87, "Edit1Display", "Smart Knob 1 Display", &kKnobDisplayList, 0.5f),
    P(88, "Edit2Display", "Smart Knob 2 Display", &kKnobDisplayList, 0.5f),
    P(89, "Edit3Display", "Smart Knob 3 Display", &kKnobDisplayList, 0.5f),
    P(90, "Edit4Display", "Smart Knob 4 Display", &kKnobDisplayList, 0.5f),
    P(91, "Edit5Display", "Smart Knob 5 Display", &kKnobDisplayList, 0.5f),
    P(92, "Edit6Display", "Smart Knob 6 Display", &kKnobDisplayList, 0.5f),
    P(93, "MuteGroup1Poly", "Mute Group 1 Polyphony", &kMuteGroupType, 0.0f),
    P(94, "MuteGroup2Poly", "Mute Group 2 Polyphony", &kMuteGroupType, 0.0f),
    P(95, "MuteGroup3Poly", "Mute Group 3 Polyphony", &kMuteGroupType, 0.0f),
    P(96, "MuteGroup4Poly", "Mute Group 4 Polyphony", &kMuteGroupType, 0.0f),
    P(97, "MuteGroup5Poly", "Mute Group 5 Polyphony", &kMuteGroupType, 0.0f),
    P(98, "MuteGroup6Poly", "Mute Group 6 Polyphony", &kMuteGroupType, 0.0f),
    P(99, "MuteGroup7Poly", "Mute Group 7 Polyphony", &kMuteGroupType, 0.0f),
    P(100, "MuteGroup8Poly", "Mute Group 8 Polyphony", &kMuteGroupType, 0.0f),
    PT(101, "Mod1Name"),
    PD(102, "Mod1Data"),
    PT(103, "Mod2Name"),
    PD(104, "Mod2Data"),
    PT(105, "Comment"),
    PT(106, "Keywords"),
    PT(107, "Author"),
    PT(108, "Name"),
    PT(109, "MetaData"),
    PD(110, "LogoBitmap"),
    PT(111, "UiRef"),
    P(112, "UiGroup", "UI Group", &kUiGroupList, 0.0f),
    P(113, "SFFiltMode", "Filter Mode", &kFilterModeList, 1.0f),
    P(114, "SFCutoff", "Cutoff", &kBipolarType, 0.5f),
    P(115, "SFReso", "Resonance", &kBipolarType, 0.5f),
    P(116, "SFFiltEnvDepth", "Filter Env Depth", &kBipolarType, 0.5f),
    P(117, "SFFiltAttack", "Filter Attack", &kBipolarType, 0.5f),
    P(118, "SFFiltHold", "Filter Hold", &kBipolarType, 0.5f),
    P(119, "SFFiltDecay", "Filter Decay", &kBipolarType, 0.5f),
    P(120, "SFFiltSustain", "Filter Sustain", &kBipolarType, 0.5f),
    P(121, "SFFiltRelease", "Filter Release", &kBipolarType, 0.5f),
    P(122, "SFAmpAttack", "Attack", &kBipolarType, 0.5f),
    P(123, "SFAmpHold", "Hold", &kBipolarType, 0.5f),
    P(124, "SFAmpDecay", "Decay", &kBipolarType, 0.5f),
    P(125, "SFAmpSustain", "Sustain", &kBipolarType, 0.5f),
    P(126, "SFAmpRelease", "Release", &kBipolarType, 0.5f),
    P(127, "SFAmpVel", "Vel Sens", &kBipolarType, 0.5f),
    PD(128, "SFPartParamTable"),
};
#undef P
#undef PF
#undef PT
#undef PD
#undef LFO
// Catches a row added or removed without changing the enumeration, but not two rows in the wrong
// order.
static_assert(sizeof(kPatchParameters) / sizeof(kPatchParameters[0]) == kPatchParameterCount);

// Converts a normalized value to the integer step of the parameter's type, such as a list entry or
// a semitone count. Rows without a type, like SoloActive and the text and data rows, give 0. The
// index isn't checked here; setParameter does that before calling.
int stepOf(int index, float v) {
    const kxParameterType* type = kPatchParameters[index].type;
    return type ? type->toIndex(v) : 0;
}

} // namespace

const kxParameterInfo* zxPatchParameterTable() {
    return kPatchParameters;
}

// ---- setParameter

float ZxPatch::relativeSum(const ZxPartEntry::Value& value) const {
    // Walks the linked assignments through acquiring loads and adds up their offsets. An empty
    // list gives 0, which leaves the base value as it is.
    float sum = 0.0f;
    for (const ZxAssignment* a = zxAcquireLink(value.relatives); a; a = zxAcquireLink(a->nextRelative))
        sum += a->relativeOffset();
    return sum;
}

// Call this after writing the setting, not before. The release store on settingsPending_ comes
// last, so a thread that sees the flag through an acquiring load also sees the raised counter and
// the writes made earlier; the counter itself can therefore be relaxed.
void ZxPatch::settingsChanged() {
    settingsChanged_.fetch_add(1, std::memory_order_relaxed);
    settingsPending_.store(true, std::memory_order_release);
}

// Counts tuning changes apart from other settings but raises the same pending flag, so a reader
// can tell from the two counters which kind of work is due.
void ZxPatch::tuningChanged() {
    tuningChanged_.fetch_add(1, std::memory_order_relaxed);
    settingsPending_.store(true, std::memory_order_release);
}

// Sets one parameter and carries out its effect. Indexes out of range are ignored, as are calls
// made while values is null.
void ZxPatch::setParameter(int index, float v) {
    if (index < 0 || index >= kPatchParameterCount || !values)
        return;
    // Each end of the key range is held at the other end's base, so the range can't turn inside
    // out: with High at 0.5, setting Low to 0.6 stores 0.5. To move the whole range upwards, set
    // High first, or Low will stop at the old High.
    if (index == kPatchKeyLow)
        v = std::min(v, float(ownEntry_.values[kPatchKeyHigh].base));
    else if (index == kPatchKeyHigh)
        v = std::max(v, float(ownEntry_.values[kPatchKeyLow].base));
    if (index < kPatchPublicCount) {
        // The base keeps the value without relative offsets. Only the local v goes on with the
        // offsets added, for example 0.9 plus 0.3 clamped to 1.0, so the offsets can change later
        // without losing what was set.
        ownEntry_.values[index].base = v;
        if (zxAcquireLink(ownEntry_.values[index].relatives))
            v = std::clamp(v + relativeSum(ownEntry_.values[index]), 0.0f, 1.0f);
    }
    // This has to come before the effects: updateLevel, updateSilenced, applyDepth and the tuning
    // code read values[] and would otherwise work with the previous value.
    kxDSP::setParameter(index, v);
    applyParameterEffect(index, v, stepOf(index, v));
}

float ZxPatch::getParameter(int index) {
    if (index < 0 || index >= kPatchParameterCount || !values)
        return 0.0f;
    // Public parameters return the base and not the value with offsets in values[]. A caller that
    // reads a parameter and writes it back therefore doesn't add the relative offsets a second
    // time.
    return index < kPatchPublicCount ? float(ownEntry_.values[index].base) : float(values[index]);
}

void ZxPatch::updateSilenced() {
    const bool was = silenced_;
    // Mute always wins. Otherwise the patch falls silent only if a solo is active, this patch
    // isn't the soloed one and it isn't solo safe.
    silenced_ = values[kPatchMute] >= 0.5f ||
                (values[kPatchSolo] < 0.5f && values[kPatchSoloActive] >= 0.5f && !soloSafe_);
    // Sent only on the step from audible to silent, so repeated calls in the silent state don't
    // post it again. The bytes are MIDI controller 120, All Sound Off, which cuts notes that are
    // still sounding.
    if (silenced_ && !was) {
        const uint8_t allSoundOff[4] = {0xB0, 120, 0, 0};
        postMessage(allSoundOff);
    }
}

// Computes the output gain from level, trim and silence. It reads silenced_, so updateSilenced
// must run first when mute or solo changes.
void ZxPatch::updateLevel() {
    float g = values[kPatchLevel] * values[kPatchLevelTrim];
    // A silenced patch gets gain 0, except in aux mode 1: there the level control is replaced by
    // its default 0.7072, so the aux signal still passes and only the trim scales it.
    if (silenced_)
        g = auxEffectPatch_ == 1 ? values[kPatchLevelTrim] * 0.7072f : 0.0f;
    // The square gives the controls a curved response and the 8 makes the defaults unity: 0.7072 *
    // 0.5 = 0.3536, squared 0.125, times 8 = 1.0. Level at 1.0 with the default trim gives 2,
    // about +6 dB, the top of kLevelDb.
    const float gain = 8.0f * g * g;
    output_.setParameter(ZxSendAndOutput::kLevel, gain);
    settings_.levelGain = gain;
    settingsChanged();
}

// Converts the depth control of modulator m (0 or 1) with a curve chosen by its destination, so it
// has to run when either the depth or the destination changes. In all three curves 0.5 means no
// modulation.
void ZxPatch::applyDepth(int m) {
    const int depthIndex = m == 0 ? kPatchMod1Depth : kPatchMod2Depth;
    const int dest = m == 0 ? settings_.lfo1Dest : settings_.lfo2Dest;
    const float v = values[depthIndex];
    float depth;
    // Signed square for pitch: fabs keeps the direction that plain squaring would lose. Full
    // travel gives 0.25 * 2.7725887 = 0.693, which is ln 2; v = 0.75 gives a quarter of that, so
    // small depths are easier to set.
    if (dest == 2) {
        depth = (v - 0.5f) * std::fabs(v - 0.5f) * 2.7725887f;
    } else if (dest == 3) {
        // For cutoff, y runs from -1 to 1. The fourth power has no sign, so it is subtracted on
        // the negative side to keep the curve symmetric: y = 0.5 gives 3.80045 * 0.5625 = 2.14 and
        // y = -0.5 gives -2.14.
        const float y = 2.0f * v - 1.0f;
        const float y4 = y * y * y * y;
        depth = 3.80045f * (y >= 0.0f ? y + y4 : y - y4);
    } else {
        depth = 2.0f * v - 1.0f;
    }
    zxStoreSetting(m == 0 ? settings_.lfo1Depth : settings_.lfo2Depth, depth);
    settingsChanged();
    // The depth's display type follows the destination: its value is announced again.
    notifyObservers(kxEventParameter, depthIndex, v);
}

void ZxPatch::applyParameterEffect(int index, float v, int i) {
    // The || chain stops at the first handler that returns true. applyRangeEffect must stay last:
    // its modulator range also spans the source, destination and depth indexes, which
    // applyPlayEffect takes first.
    if (!applyMixEffect(index, v, i) && !applyRoutingEffect(index, v, i) && !applyTuningEffect(index, v, i) &&
        !applyZoneEffect(index, v, i) && !applyPlayEffect(index, v, i))
        applyRangeEffect(index, v, i);
}

// Solo, mute, levels, sends, the master volume and the aux and disable switches.
bool ZxPatch::applyMixEffect(int index, float v, int i) {
    switch (index) {
    case kPatchSolo:
        if (dspParent)
            dspParent->setData(kCodeSolo, nullptr, 0);
        [[fallthrough]];
    case kPatchMute:
    case kPatchSoloActive:
        // Order matters: the part switches and updateLevel read silenced_. Both switches publish 0
        // while the patch is silent, so applying their stored bases again brings the settings back
        // once it sounds. They go straight to the effect, which leaves the stored values alone,
        // and their step isn't used, hence the 0.
        updateSilenced();
        applyParameterEffect(kPatchPartSends, ownEntry_.values[kPatchPartSends].base, 0);
        applyParameterEffect(kPatchPartOutputs, ownEntry_.values[kPatchPartOutputs].base, 0);
        updateLevel();
        break;
    case kPatchLevelTrim:
    case kPatchLevel:
        updateLevel();
        break;
    case kPatchPartSends:
    case kPatchPartOutputs:
        zxStoreSetting(index == kPatchPartSends ? settings_.partSends : settings_.partOutputs, silenced_ ? 0.0f : v);
        settingsChanged();
        break;
    case kPatchMasterVolume:
        // 0.5 gives a gain of 1 (0 dB) and 1.0 gives 4, about +12 dB, the top of kMasterDb.
        settings_.masterVolumeGain = 4.0f * v * v;
        output_.setParameter(ZxSendAndOutput::kMasterVolume, settings_.masterVolumeGain);
        settingsChanged();
        break;
    case kPatchSoloSafe:
        // An aux effects patch counts as solo safe as well. This case and kPatchAuxEffectPatch
        // each combine their own step with the other's stored value, so it doesn't matter which is
        // set last.
        soloSafe_ = i != 0 || values[kPatchAuxEffectPatch] != 0.0f;
        // Runs the SoloActive case again so that silence, part switches and level follow the new
        // soloSafe_.
        applyParameterEffect(kPatchSoloActive, values[kPatchSoloActive], 0);
        break;
    case kPatchAuxEffectPatch:
        auxEffectPatch_ = i;
        soloSafe_ = values[kPatchSoloSafe] >= 0.5f || i != 0;
        // Step 1 is "Master" in kAuxList. The bus is written straight to output_, so the stored
        // Output parameter keeps its own value; update() follows the assignment so that it works
        // with the new bus.
        if (i == 1) {
            if (streamManager_)
                streamManager_->setMasterEffectInputActive(true);
            output_.outputBus = ZxSendAndOutput::kRealMainMix;
            output_.update();
        }
        break;
    case kPatchAuxMasterSend:
        // The default 0.7072 gives 1.0 and full travel gives 2, about +6 dB, in line with the
        // kLevelDb type shown for this parameter.
        auxTarget_ = 2.0f * v * v;
        break;
    case kPatchBypassAllFX:
        bypassAllEffects_ = i != 0;
        break;
    case kPatchDisabled:
        disabled_ = i != 0;
        if (disabled_)
            if (ZxPartSlot* slots = slots_.newest())
                for (ZxPartSlot* s = slots; s->entry; ++s)
                    if (s->entry->node)
                        s->entry->node->setData(kCodeDisable, nullptr, 0);
        break;
    default:
        return false;
    }
    return true;
}

// The MIDI channel and bus, controller forwarding and the keyswitches.
bool ZxPatch::applyRoutingEffect(int index, float, int i) {
    switch (index) {
    case kPatchMidiChannel:
        if (i != midiChannel_) {
            midiChannel_ = i;
            if (i != 0) {
                // The routing flag is set before the pending flag, so a thread that acquires
                // settingsPending_ also finds the reason for it.
                routingChanged_.store(true);
                settingsPending_.store(true, std::memory_order_release);
            }
        }
        break;
    case kPatchMidiBus:
        if (i != midiBus_) {
            midiBus_ = i;
            routingChanged_.store(true);
            settingsPending_.store(true, std::memory_order_release);
        }
        break;
    case kPatchSendAllCCsToParts:
        sendAllCCsToParts_ = i != 0;
        break;
    case kPatchKeyswitchStartNote:
        keyswitchStartNote_ = i;
        break;
    case kPatchKeyswitchMidiEnable:
        keyswitchMidiEnable_ = i != 0;
        break;
    case kPatchCurrentKeyswitch:
        // Selecting the current keyswitch again does nothing, so its assignments aren't reset in
        // the middle of use.
        if (i != settings_.currentKeyswitch) {
            const int previous = settings_.currentKeyswitch;
            // -1 means that no keyswitch was selected, so there is no list to undo.
            if (previous >= 0 && previous < kKeyswitches) {
                for (ZxAssignment* a = zxAcquireLink(keyswitches_[previous]); a; a = zxAcquireLink(a->next)) {
                    // Only active assignments in kCurrent mode last as long as their keyswitch is
                    // selected; the others are left untouched.
                    if (a->mode != ZxAssignment::kCurrent || !a->active)
                        continue;
                    // The source falls back to 0 and the destination to the assignment's minimum,
                    // unless that is kNoChange. A destination in the patch itself goes through
                    // setParameter, so its base, key limits and effects follow as for any other
                    // change.
                    a->sourceValue = 0.0f;
                    if (a->min != ZxAssignment::kNoChange) {
                        if (a->destination == &ownEntry_)
                            setParameter(int(a->destinationId), a->min);
                        else if (a->destination)
                            setPartEntryParameter(a->destination, a->destinationId, a->min);
                    }
                }
            }
            settings_.currentKeyswitch = i;
            settingsChanged();
        }
        break;
    default:
        return false;
    }
    return true;
}

// Transpose, fine tune and the bend ranges.
bool ZxPatch::applyTuningEffect(int index, float, int i) {
    switch (index) {
    case kPatchOctave:
    case kPatchTranspose:
    case kPatchMasterTranspose:
        // Three parameters add up to one semitone count, so all are read again whichever changed.
        // Octave +1, transpose -3 and master +2 give 12 - 3 + 2 = 11.
        totalTranspose_ = 12 * stepOf(kPatchOctave, values[kPatchOctave]) +
                          stepOf(kPatchTranspose, values[kPatchTranspose]) +
                          stepOf(kPatchMasterTranspose, values[kPatchMasterTranspose]);
        break;
    case kPatchLiveTranspose:
    case kPatchFineTune:
    case kPatchMasterFineTune:
        // The result is in semitones. Entry 12 of the live list is 0, hence the -12. Each fine
        // tune covers -1 to +1 semitone as 2v - 1, and the final -2 removes both centres at once:
        // live entry 14, fine 0.75 and master 0.5 give 2 + 1.5 + 1 - 2 = 2.5.
        tuningOffset_ = float(stepOf(kPatchLiveTranspose, values[kPatchLiveTranspose]) - 12) +
                        2.0f * values[kPatchFineTune] + 2.0f * values[kPatchMasterFineTune] - 2.0f;
        tuningChanged();
        break;
    case kPatchBendRangeUp:
        bendUp_ = i;
        tuningChanged();
        break;
    case kPatchBendRangeDown:
        bendDown_ = i;
        tuningChanged();
        break;
    default:
        return false;
    }
    return true;
}

// The key and velocity zone and its fades.
bool ZxPatch::applyZoneEffect(int index, float, int i) {
    switch (index) {
    case kPatchKeyLow:
        keyLow_ = i;
        break;
    case kPatchKeyHigh:
        keyHigh_ = i;
        break;
    case kPatchKeyLowFade:
        // Stores the fade as an amount per step, so a wider fade gives a smaller number: 0 gives
        // 1, 3 gives 0.25 and 127 gives 1/128. The + 1 also prevents a division by zero when there
        // is no fade. The other three fades work alike.
        keyFadeLow_ = 1.0f / float(i + 1);
        break;
    case kPatchKeyHighFade:
        keyFadeHigh_ = 1.0f / float(i + 1);
        break;
    case kPatchVelLow:
        velLow_ = i;
        break;
    case kPatchVelHigh:
        velHigh_ = i;
        break;
    case kPatchVelLowFade:
        velFadeLow_ = 1.0f / float(i + 1);
        break;
    case kPatchVelHighFade:
        velFadeHigh_ = 1.0f / float(i + 1);
        break;
    default:
        return false;
    }
    return true;
}

// Mono mode, glide, polyphony and the two modulators' routes and depths.
bool ZxPatch::applyPlayEffect(int index, float v, int i) {
    switch (index) {
    case kPatchMonoMode:
        settings_.monoMode = i;
        settingsChanged();
        break;
    case kPatchGlideMode:
        settings_.glideMode = i;
        settingsChanged();
        break;
    case kPatchGlideTime:
        // The exponential is 1 at v = 0.5 and about 21 at v = 1, but never reaches 0 by itself.
        // Below 0.04 the factor 25v pulls it down to exactly 0 at v = 0; at 0.04 that factor is 1,
        // so the two parts join without a jump.
        zxStoreSetting(settings_.glideTime, std::exp(6.1f * (v - 0.5f)) * (v > 0.04f ? 1.0f : 25.0f * v));
        settingsChanged();
        break;
    case kPatchMaxPoly:
        voiceAccounts_.limit = i;
        break;
    case kPatchPriority:
        voiceAccounts_.priority = i;
        break;
    case kPatchMod1Source:
    case kPatchMod2Source: {
        const bool first = index == kPatchMod1Source;
        const int a = first ? 1 : 2, b = first ? 10 : 8;
        int32_t& s1 = first ? settings_.lfo1Source1 : settings_.lfo2Source1;
        int32_t& s2 = first ? settings_.lfo1Source2 : settings_.lfo2Source2;
        float& amount = first ? settings_.lfo1Amount : settings_.lfo2Amount;
        // The two sources change places at the centre, and amount always belongs to the pair in
        // its current order. It peaks at 1 for v = 0.5 and falls to 0.5 at both ends: 0.25 gives a
        // first with 0.75, while 0.75 gives b first with 0.75.
        if (v < 0.5f) {
            s1 = a, s2 = b, zxStoreSetting(amount, v + 0.5f);
        } else {
            s1 = b, s2 = a, zxStoreSetting(amount, 1.5f - v);
        }
        settingsChanged();
        break;
    }
    case kPatchMod1Dest:
    case kPatchMod2Dest: {
        // Maps the entries of kDestList to the codes kept in settings_, which skip 1: Pitch is
        // entry 1 but code 2, Cutoff entry 2 but code 3. applyDepth compares against these codes,
        // so the two must change together.
        static constexpr int kDestCode[6] = {0, 2, 3, 4, 5, 6};
        const int m = index == kPatchMod1Dest ? 0 : 1;
        (m == 0 ? settings_.lfo1Dest : settings_.lfo2Dest) = i >= 0 && i < 6 ? kDestCode[i] : 0;
        // Must follow the new destination, because applyDepth reads it to choose the curve;
        // without this call the old depth would stay scaled for the previous destination.
        applyDepth(m);
        break;
    }
    case kPatchMod1Depth:
        applyDepth(0);
        break;
    case kPatchMod2Depth:
        applyDepth(1);
        break;
    default:
        return false;
    }
    return true;
}

// The indexes kept in ranges: output pan, bus and sends, the edit knobs, the modulators' own
// fields, the knobs' display modes and the mute groups' polyphony.
void ZxPatch::applyRangeEffect(int index, float v, int i) {
    if (index >= kPatchSend1On - 2 && index <= kPatchSend4Level) { // 4..17: pan, bus, sends
        // Shifts the table index to the output's own numbering: pan 4 becomes 1, the bus 5 becomes
        // 2 and the sends 6 to 17 become 3 to 14. This relies on both sides keeping the same
        // order.
        output_.setParameter(index - 3, v);
    } else if (index >= kPatchEdit1 && index <= kPatchEdit6) {
        const int k = index - kPatchEdit1;
        // An unchanged knob is skipped, so knobCounter counts real changes and assignments don't
        // run again for the same value.
        if (v != settings_.knobs[k]) {
            // The knob's assignments are applied only while smartKnobsLive_ is set; the knob value
            // itself is stored either way.
            ZxAssignment* chain = smartKnobsLive_ ? zxAcquireLink(knobs_[k]) : nullptr;
            if (chain)
                applyKeyswitch(chain, v);
            settings_.knobs[k] = v;
            ++settings_.knobCounter;
            settingsChanged();
        }
    } else if (index >= kPatchMod1On && index <= kPatchMod2Depth) {
        // The modulators' own fields (On .. Random Start); the rate shows note lengths
        // while synced, so its value is announced again when sync changes.
        const int m = index < kPatchMod2On ? 0 : 1;
        // Field number counted from the modulator's On row: index 63 belongs to the second
        // modulator and gives 63 - 60 = 3, its rate. Only fields 0 to 9 arrive here.
        const int field = index - (m == 0 ? kPatchMod1On : kPatchMod2On);
        modulators_[m].setParameter(field, v);
        settingsChanged();
        if (field == ModulatorParams::Sync) {
            const int rate = m == 0 ? kPatchMod1Rate : kPatchMod2Rate;
            notifyObservers(kxEventParameter, rate, values[rate]);
        }
    } else if (index >= kPatchEdit1Display && index < kPatchEdit1Display + kKnobs) {
        knobDisplayModes_[index - kPatchEdit1Display] = i;
    } else if (index >= kPatchMuteGroup1Poly && index <= kPatchMuteGroup8Poly) {
        voiceAccounts_.muteGroupLimits[index - kPatchMuteGroup1Poly] = i;
    }
}

} // namespace Orb::Zx
