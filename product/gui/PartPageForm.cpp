/*
 * Describes two synthesizer pages as data, part A from a table of rows and part B from part A.
 * buildPartA turns each row into one form widget: the row supplies class, parent, box, target and
 * tool tip, while its Look selects the properties through propertiesOf and the render texts
 * through looksOf, which takes LED positions from ledPlaces. buildPartB copies that result,
 * rewrites the names and targets that carry the part letter, then patches a few differences found
 * by widget name. Each description is built on the first request and kept in a function-local
 * static, so later calls return the same object.
 */
#include "product/gui/PartPageForm.h"

#include "product/gui/PageForms.h"

#include <QByteArray>
#include <QSize>

#include <cstring>
#include <deque>

namespace {

// How a row of part A looks: picks its class properties and render descriptions.
enum class Look {
    // A new value needs a case in looksOf. It also needs one in propertiesOf unless it is a knob,
    // because propertiesOf treats whatever it does not list as a knob.
    Background,
    Hotspot,    // no render description (logo and the envelope frames)
    BigKnob,    // band-/high-pass cutoff and resonance
    BigKnobLow, // low-pass cutoff and resonance
    Narrow,     // small knob in a 46-pixel box
    Wide,       // small knob in a 53-pixel box
    // Differs from the other knobs in two ways: it gets no corona text on layer 3, and its
    // valueOffset is 0.5 instead of 0.
    Velocity,
    Slope,
    SlopeLow,
    Range,
    Toggle,
    SlideHorizontal,
    SlideEnvelope,
    SlideBandPass,
    LfoMode,
    ComboBack,
    ComboBox,
    Tube,
    Led,
    DebugText,
};

// One widget of part A. The texts are string literals, so the pointers copied into the finished
// form stay valid for the whole run.
struct Row {
    // Doubles as the lookup key for ledPlaces and for the special cases tested with oneOf.
    // Renaming a row therefore means changing those texts too, along with any paramB_ name that
    // buildPartB patches.
    const char* name;
    const char* cls;
    Look look;
    const char* parent; // nullptr: the form
    // Relative to the parent's top left corner, as usual for Qt child widgets. paramA_ENV1_A at
    // (9, 3) inside Env1 at (390, 242) lands at (399, 245) on the background, the same column as
    // paramA_ENV2_A, which sits on the background directly.
    QRect geometry;
    // Passed on unchanged, so an empty text stays distinct from nullptr: the background row has an
    // empty target, the envelope frames and combo backs have none.
    const char* target; // nullptr: none
    // An empty text means no tool tip; orNull turns it into nullptr when the form is built.
    const char* toolTip;
};

// Values for Row::cls; the strings go into the form unchanged as the widget's class name.
constexpr const char *F = "kxFrame", *P = "kxPoti", *C = "kxCircularSwitch", *X = "kxPixelSwitch",
                      *B = "kxPushButton", *D = "kxFader", *M = "LumoraMaxComboBox";
// Has to spell the name of the first table row exactly, since children refer to their parent by
// name. partBName leaves this name alone, so the same link holds in part B.
constexpr const char* bg = "background";

// Part A in creation order.
const Row partARows[] = {
    {"background", F, Look::Background, nullptr, {0, 0, 1024, 462}, "", ""},
    {"paramA_VTHPF_RESO", P, Look::BigKnob, bg, {526, 38, 58, 66}, "A_VTHPF_RESO", "Band-/Highpass filter resonance"},
    {"paramA_VTHPF_CUTOFF", P, Look::BigKnob, bg, {353, 38, 59, 64}, "A_VTHPF_CUTOFF",
     "Band-/Highpass filter cutoff frequency"},
    {"paramA_VTLPF_RESO", P, Look::BigKnobLow, bg, {717, 61, 61, 69}, "A_VTLPF_RESO", "Lowpass filter resonance"},
    {"paramA_VTLPF_CUTOFF", P, Look::BigKnobLow, bg, {598, 61, 61, 70}, "A_VTLPF_CUTOFF",
     "Lowpass filter cutoff frequency"},
    {"VTO1Tube", F, Look::Tube, bg, {127, 118, 43, 43}, "./patch/synth/idle:mo1A", ""},
    {"VTHPFTube", F, Look::Tube, bg, {448, 118, 43, 43}, "./patch/synth/idle:mhpA", ""},
    {"VTLPFTube", F, Look::Tube, bg, {666, 118, 43, 43}, "./patch/synth/idle:mlpA", ""},
    {"VTATube", F, Look::Tube, bg, {871, 118, 43, 43}, "./patch/synth/idle:mamA", ""},
    {"DriveTube", F, Look::Tube, bg, {290, 228, 43, 43}, "./patch/synth/idle:mmxA", ""},
    {"instrumentNameLogo", F, Look::Hotspot, bg, {70, 430, 81, 21}, "./TS_Controller/ShowVersion", ""},
    {"paramA_VTO1_RANGE", C, Look::Range, bg, {109, 35, 78, 79}, "A_VTO1_RANGE", "Oscillator range/octave"},
    {"paramA_VTHPF_SLOPE", P, Look::Slope, bg, {440, 43, 59, 69}, "A_VTHPF_SLOPE",
     "Band-/Highpass filter slope (dB/Octave)"},
    {"paramA_VTLPF_SLOPE", P, Look::SlopeLow, bg, {659, 41, 56, 69}, "A_VTLPF_SLOPE",
     "Lowpass filter slope (dB/Octave)"},
    {"LFOLED", F, Look::Led, bg, {710, 249, 19, 18}, "./patch/synth/idle:ml1A", ""},
    {"paramA_VTO1_QUAD", B, Look::Toggle, bg, {75, 45, 37, 39}, "A_VTO1_QUAD", "Quad (4 oscillator mode)"},
    {"paramA_VTO1_REPITCH", B, Look::Toggle, bg, {188, 45, 37, 45}, "A_VTO1_REPITCH",
     "Oscillator delay mode (turn on for more constant sound)"},
    {"VTO2Tube", F, Look::Tube, bg, {127, 327, 43, 43}, "./patch/synth/idle:mo2A", ""},
    {"paramA_VTO2_QUAD", B, Look::Toggle, bg, {75, 252, 34, 39}, "A_VTO2_QUAD", "Quad (4 oscillator mode)"},
    {"paramA_VTO2_RANGE", C, Look::Range, bg, {109, 244, 78, 79}, "A_VTO2_RANGE", "Oscillator range/octave"},
    {"paramA_VTO2_REPITCH", B, Look::Toggle, bg, {188, 252, 37, 45}, "A_VTO2_REPITCH",
     "Oscillator delay mode (turn on for more constant sound)"},
    {"LFO2LED", F, Look::Led, bg, {710, 341, 19, 21}, "./patch/synth/idle:ml2A", ""},
    {"paramA_VELO2AMP", P, Look::Velocity, bg, {880, 261, 33, 39}, "A_VELO2AMP",
     "Amount of note velocity affecting volume"},
    {"paramA_VELO2LPF", P, Look::Velocity, bg, {923, 261, 32, 39}, "A_VELO2LPF",
     "Amount of note velocity affecting lowpass filter frequency"},
    {"paramA_VELO2HPF", P, Look::Velocity, bg, {966, 261, 34, 41}, "A_VELO2HPF",
     "Amount of note velocity affecting high-/bandpass filter frequency"},
    {"paramA_VTF_HPFVOL", P, Look::Wide, bg, {355, 105, 53, 52}, "A_VTF_HPFVOL",
     "Band-/Highpass volume (for parallel modes only)"},
    {"paramA_VTO_GLIDEALL", B, Look::Toggle, bg, {960, 116, 37, 39}, "A_VTO_GLIDEALL",
     "Glide all notes (not just legato notes)"},
    {"paramA_ENV_RETRIG", B, Look::Toggle, bg, {960, 169, 37, 39}, "A_ENV_RETRIG",
     "Retrigger envelopes for glide notes"},
    {"paramA_ENV_SEL", D, Look::SlideEnvelope, bg, {349, 262, 34, 37}, "A_ENV_SEL", "Select Envelope to edit"},
    {"Env1", F, Look::Hotspot, bg, {390, 242, 265, 59}, nullptr, ""},
    {"paramA_ENV1_A", P, Look::Narrow, "Env1", {9, 3, 46, 51}, "A_ENV1_A", "Filter env 1/2 attack time"},
    {"paramA_ENV1_D", P, Look::Narrow, "Env1", {60, 3, 46, 51}, "A_ENV1_D", "Filter env 1/2 decay time"},
    {"paramA_ENV1_S", P, Look::Narrow, "Env1", {111, 3, 46, 51}, "A_ENV1_S", "Filter env 1/2 sustain level"},
    {"paramA_ENV1_R", P, Look::Narrow, "Env1", {162, 3, 46, 51}, "A_ENV1_R", "Filter env 1/2 release time"},
    {"paramA_ENV1_VEL", P, Look::Narrow, "Env1", {213, 3, 46, 51}, "A_ENV1_VEL",
     "Amount of note velocity affecting filter env 1/2"},
    {"Env2", F, Look::Hotspot, bg, {390, 242, 265, 59}, nullptr, ""},
    {"paramA_ENV4_A", P, Look::Narrow, "Env2", {9, 3, 46, 51}, "A_ENV4_A", "Filter env 1/2 attack time"},
    {"paramA_ENV4_D", P, Look::Narrow, "Env2", {60, 3, 46, 51}, "A_ENV4_D", "filter env 1/2 decay time"},
    {"paramA_ENV4_S", P, Look::Narrow, "Env2", {111, 3, 46, 51}, "A_ENV4_S", "filter env 1/2 sustain level"},
    {"paramA_ENV4_R", P, Look::Narrow, "Env2", {162, 3, 46, 51}, "A_ENV4_R", "filter env1/2 release time"},
    {"paramA_ENV4_VEL", P, Look::Narrow, "Env2", {213, 3, 46, 51}, "A_ENV4_VEL",
     "Amount of note velocity affecting filter env 1/2"},
    {"ComboBack_2", F, Look::ComboBack, bg, {915, 323, 85, 20}, nullptr, ""},
    {"paramA_MOD_DEST1", M, Look::ComboBox, "ComboBack_2", {1, 2, 82, 16}, "A_MOD_DEST1",
     "Modulation 1 destination parameter"},
    {"ComboBack_3", F, Look::ComboBack, bg, {915, 385, 85, 20}, nullptr, ""},
    {"paramA_MOD_DEST2", M, Look::ComboBox, "ComboBack_3", {1, 2, 82, 16}, "A_MOD_DEST2",
     "Modulation 2 destination parameter"},
    {"ComboBack_4", F, Look::ComboBack, bg, {785, 323, 85, 20}, nullptr, ""},
    {"paramA_MOD_SOURCE1", M, Look::ComboBox, "ComboBack_4", {1, 2, 82, 16}, "A_MOD_SOURCE1",
     "Modulation 1 source signal"},
    {"ComboBack_5", F, Look::ComboBack, bg, {785, 385, 85, 20}, nullptr, ""},
    {"paramA_MOD_SOURCE2", M, Look::ComboBox, "ComboBack_5", {1, 2, 82, 16}, "A_MOD_SOURCE2",
     "Modulation 2 source signal"},
    {"ComboBack_10", F, Look::ComboBack, bg, {658, 304, 60, 20}, nullptr, ""},
    {"paramA_LFO1_SHAPE", M, Look::ComboBox, "ComboBack_10", {1, 2, 57, 16}, "A_LFO1_SHAPE",
     "LFO 1 (performance LFO) shape"},
    {"DebugTextDisplay", B, Look::DebugText, bg, {250, 434, 633, 24}, "./patch/synth/user:237", ""},
    {"ComboBack", F, Look::ComboBack, bg, {355, 395, 90, 20}, nullptr, ""},
    {"paramA_ENV3_DEST", M, Look::ComboBox, "ComboBack", {1, 2, 87, 16}, "A_ENV3_DEST",
     "Destination parameter of env 4"},
    {"paramA_VTO2_SYNC", D, Look::SlideHorizontal, bg, {212, 390, 34, 24}, "A_VTO2_SYNC",
     "Osc 1 to Osc 2 synchronization"},
    {"paramA_VTF_FILTERROUT", D, Look::SlideHorizontal, bg, {531, 124, 37, 28}, "A_VTF_FILTERROUT",
     "Filter routing "},
    {"paramA_MOD_LFO1_DEST", X, Look::LfoMode, bg, {777, 238, 85, 68}, "A_MOD_LFO1_DEST", "Performance LFO mode"},
    {"paramA_BPF", D, Look::SlideBandPass, bg, {414, 49, 25, 46}, "A_BPF", "Filter mode (band-/highpass) "},
    {"paramA_VTO1_QUADDETUNE", P, Look::Wide, bg, {21, 44, 53, 52}, "A_VTO1_QUADDETUNE",
     "Amount of oscillator detuning (quad mode)"},
    {"paramA_VTO1_FINE", P, Look::Wide, bg, {43, 102, 53, 52}, "A_VTO1_FINE", "Oscillator fine tuning"},
    {"paramA_VTO1_FBK_HARM", P, Look::Wide, bg, {220, 44, 53, 52}, "A_VTO1_FBK_HARM",
     "Oscillator delay time (adjusts delay harmonics)"},
    {"paramA_VTO1_FBK_AMNT", P, Look::Wide, bg, {200, 102, 53, 52}, "A_VTO1_FBK_AMNT",
     "Volume of additional harmonics created by delay"},
    {"paramA_VTO1_ENV1TOSHAPE", P, Look::Wide, bg, {43, 162, 53, 52}, "A_VTO1_ENV1TOSHAPE",
     "Amount of Env 2 affecting the oscillator shape"},
    {"paramA_MIX_VTO1", P, Look::Wide, bg, {284, 71, 53, 52}, "A_MIX_VTO1", "Volume of Oscillator 1"},
    {"paramA_MIX_VTO2", P, Look::Wide, bg, {284, 148, 53, 52}, "A_MIX_VTO2", "Volume of Oscillator 2"},
    {"paramA_MIX_DRIVE", P, Look::Wide, bg, {284, 277, 53, 52}, "A_MIX_DRIVE", "Mixer drive/distortion"},
    {"paramA_VTO_RINGMOD", P, Look::Wide, bg, {284, 358, 53, 52}, "A_VTO_RINGMOD",
     "Volume of oscillator ring modulation"},
    {"paramA_VTO2_QUADDETUNE", P, Look::Wide, bg, {21, 252, 53, 52}, "A_VTO2_QUADDETUNE",
     "Amount of oscillator detuning (quad mode)"},
    {"paramA_VTO2_FINE", P, Look::Wide, bg, {43, 310, 53, 52}, "A_VTO2_FINE", "Oscillator fine tuning"},
    {"paramA_VTO2_ENV1TOSHAPE", P, Look::Wide, bg, {43, 368, 53, 52}, "A_VTO2_ENV1TOSHAPE",
     "Amount of Env 2 affecting the oscillator shape"},
    {"paramA_VTO2_FBK_HARM", P, Look::Wide, bg, {220, 252, 53, 52}, "A_VTO2_FBK_HARM",
     "Oscillator delay time (adjusts delay harmonics)"},
    {"paramA_VTO2_FBK_AMNT", P, Look::Wide, bg, {200, 310, 53, 52}, "A_VTO2_FBK_AMNT",
     "Volume of additional harmonics created by delay"},
    {"paramA_VTO1_SHAPE", P, Look::Wide, bg, {121, 168, 53, 52}, "A_VTO1_SHAPE", "Oscillator waveform/shape"},
    {"paramA_VTO2_SHAPE", P, Look::Wide, bg, {121, 374, 53, 52}, "A_VTO2_SHAPE", "Oscillator waveform/shape"},
    {"paramA_VTHPF_KEYTRK", P, Look::Wide, bg, {355, 162, 53, 52}, "A_VTHPF_KEYTRK",
     "Band-/Highpass filter keytracking"},
    {"paramA_VTHPF_SAT", P, Look::Wide, bg, {442, 168, 53, 52}, "A_VTHPF_SAT",
     "Band-/Highpass filter saturation/overdrive"},
    {"paramA_VTHPF_ENV1", P, Look::Wide, bg, {527, 162, 53, 52}, "A_VTHPF_ENV1",
     "Amount of env 1 affecting high-/bandpass filter"},
    {"paramA_VTLPF_ENV1", P, Look::Wide, bg, {599, 148, 53, 52}, "A_VTLPF_ENV1",
     "Amount of env 2 affecting high-/bandpass filter"},
    {"paramA_VTLPF_SAT", P, Look::Wide, bg, {659, 168, 53, 55}, "A_VTLPF_SAT", "Lowpass filter saturation/overdrive"},
    {"paramA_VTLPF_KEYTRK", P, Look::Wide, bg, {719, 148, 53, 52}, "A_VTLPF_KEYTRK", "Lowpass filter keytracking"},
    {"paramA_AGE_DRIFT", P, Look::Wide, bg, {782, 71, 53, 52}, "A_AGE_DRIFT", "Pitch drift caused by age"},
    {"paramA_AGE_DUST", P, Look::Wide, bg, {782, 148, 53, 52}, "A_AGE_DUST", "Amount of dust affecting intonation"},
    {"paramA_VTA_SHAPE", P, Look::Wide, bg, {865, 168, 53, 52}, "A_VTA_SHAPE", "Amplifier overdrive shaping"},
    {"paramA_ENV2_A", P, Look::Narrow, bg, {399, 308, 46, 51}, "A_ENV2_A", "Env 3 attack time"},
    {"paramA_ENV2_D", P, Look::Narrow, bg, {450, 308, 46, 51}, "A_ENV2_D", "Env 3 decay time"},
    {"paramA_ENV2_S", P, Look::Narrow, bg, {501, 308, 46, 51}, "A_ENV2_S", "Env 3 sustain level"},
    {"paramA_ENV2_R", P, Look::Narrow, bg, {552, 308, 46, 51}, "A_ENV2_R", "Env 3 release time"},
    {"paramA_ENV2_VEL", P, Look::Narrow, bg, {603, 308, 46, 51}, "A_ENV2_VEL",
     "Amount of note velocity affecting env 1/2"},
    {"paramA_ENV3_STARTLEV", P, Look::Narrow, bg, {450, 371, 46, 51}, "A_ENV3_STARTLEV",
     "Start signal level of env 4"},
    {"paramA_ENV3_ATTTIME", P, Look::Narrow, bg, {501, 371, 46, 51}, "A_ENV3_ATTTIME",
     "Time to reach center/zero level after start"},
    {"paramA_ENV3_SLOPE1", P, Look::Narrow, bg, {552, 371, 46, 51}, "A_ENV3_SLOPE1",
     "Speed of decreasing/increasing the env level while note held"},
    {"paramA_ENV3_SLOPE2", P, Look::Narrow, bg, {603, 371, 46, 51}, "A_ENV3_SLOPE2",
     "Speed of decreasing/increasing the env level after note released"},
    {"paramA_LFO1_RATE", P, Look::Narrow, bg, {659, 245, 46, 51}, "A_LFO1_RATE",
     "LFO 1 (performance LFO) rate/speed"},
    {"paramA_LFO1_FADE", P, Look::Narrow, bg, {730, 245, 46, 51}, "A_LFO1_FADE",
     "LFO 1 (performance LFO) fade in/out time"},
    {"paramA_LFO2_RATE", P, Look::Narrow, bg, {659, 338, 46, 51}, "A_LFO2_RATE",
     "LFO 2 (modulation LFO) rate/speed"},
    {"paramA_LFO2_FADE", P, Look::Narrow, bg, {730, 338, 46, 51}, "A_LFO2_FADE",
     "LFO 2 (modulation LFO) fade in/out time"},
    {"paramA_MOD_DEPTH1", P, Look::Narrow, bg, {869, 309, 46, 51}, "A_MOD_DEPTH1", "Modulation 1 amount "},
    {"paramA_MOD_DEPTH2", P, Look::Narrow, bg, {869, 372, 46, 51}, "A_MOD_DEPTH2", "Modulation 2 amount "},
    {"paramA_VTA_VOL", P, Look::Narrow, bg, {845, 51, 46, 51}, "A_VTA_VOL", "Amplifier volume"},
    {"paramA_VTA_PAN", P, Look::Narrow, bg, {893, 51, 46, 51}, "A_VTA_PAN", "Amplifier pan"},
    {"paramA_VTO_GLIDETIME", P, Look::Narrow, bg, {952, 51, 46, 51}, "A_VTO_GLIDETIME", "Oscillator glide time"},
    {"ComboBack_12", F, Look::ComboBack, bg, {718, 304, 60, 20}, nullptr, ""},
    {"paramA_LFO1_SYNC", M, Look::ComboBox, "ComboBack_12", {1, 2, 57, 16}, "A_LFO1_SYNC",
     "LFO 1 (performance LFO) sync mode"},
    {"ComboBack_11", F, Look::ComboBack, bg, {658, 395, 60, 20}, nullptr, ""},
    {"paramA_LFO2_SHAPE", M, Look::ComboBox, "ComboBack_11", {1, 2, 57, 16}, "A_LFO2_SHAPE",
     "LFO 2 (modulation LFO) shape"},
    {"ComboBack_13", F, Look::ComboBack, bg, {718, 395, 60, 20}, nullptr, ""},
    {"paramA_LFO2_SYNC", M, Look::ComboBox, "ComboBack_13", {1, 2, 57, 16}, "A_LFO2_SYNC",
     "LFO 2 (modulation LFO) sync mode"},
};

// The automation LED of every control that shows one (layer 5). The toggle switches anchor it at
// their right edge, the high-pass velocity knob at its centre; every other control at its bottom
// centre, placed so the LED sits at the lower right of the knob or switch, clear of its pointer
// and legend.
const std::vector<PartLedPlace> ledPlaces = {
    // Oscillators.
    {"paramA_VTO1_RANGE", "BottomCenter", 25, -8},
    {"paramA_VTO2_RANGE", "BottomCenter", 25, -8},
    {"paramA_VTO1_QUAD", "BottomRight", -6, -1},
    {"paramA_VTO1_REPITCH", "CenterRight", -4, 12},
    {"paramA_VTO2_QUAD", "TopRight", -3, 31},
    {"paramA_VTO2_REPITCH", "BottomRight", -5, -8},
    {"paramA_VTO_GLIDEALL", "CenterRight", -4, 13},
    {"paramA_VTO2_SYNC", "BottomCenter", 12, 1},
    {"paramA_VTO1_QUADDETUNE", "BottomCenter", 18, -8},
    {"paramA_VTO1_FINE", "BottomCenter", 18, -8},
    {"paramA_VTO1_FBK_HARM", "BottomCenter", 18, -8},
    {"paramA_VTO1_FBK_AMNT", "BottomCenter", 18, -8},
    {"paramA_VTO1_ENV1TOSHAPE", "BottomCenter", 18, -8},
    {"paramA_VTO_RINGMOD", "BottomCenter", 18, -8},
    {"paramA_VTO2_QUADDETUNE", "BottomCenter", 18, -8},
    {"paramA_VTO2_FINE", "BottomCenter", 18, -8},
    {"paramA_VTO2_ENV1TOSHAPE", "BottomCenter", 18, -8},
    {"paramA_VTO2_FBK_HARM", "BottomCenter", 18, -8},
    {"paramA_VTO2_FBK_AMNT", "BottomCenter", 18, -8},
    {"paramA_VTO1_SHAPE", "BottomCenter", 18, -8},
    {"paramA_VTO2_SHAPE", "BottomCenter", 18, -8},
    {"paramA_VTO_GLIDETIME", "BottomCenter", 17, -9},
    // Mixer.
    {"paramA_MIX_VTO1", "BottomCenter", 18, -8},
    {"paramA_MIX_VTO2", "BottomCenter", 18, -8},
    {"paramA_MIX_DRIVE", "BottomCenter", 18, -8},
    // Filters.
    {"paramA_VTHPF_RESO", "BottomCenter", 16, -3},
    {"paramA_VTHPF_CUTOFF", "BottomCenter", 22, -3},
    {"paramA_VTLPF_RESO", "BottomCenter", 23, -8},
    {"paramA_VTLPF_CUTOFF", "BottomCenter", 23, -8},
    {"paramA_VTHPF_SLOPE", "BottomCenter", 19, -9},
    {"paramA_VTLPF_SLOPE", "BottomCenter", 16, -8},
    {"paramA_VTF_HPFVOL", "BottomCenter", 18, -8},
    {"paramA_VTF_FILTERROUT", "BottomCenter", 12, 1},
    {"paramA_BPF", "BottomCenter", 10, -2},
    {"paramA_VTHPF_KEYTRK", "BottomCenter", 18, -8},
    {"paramA_VTHPF_SAT", "BottomCenter", 18, -8},
    {"paramA_VTHPF_ENV1", "BottomCenter", 18, -8},
    {"paramA_VTLPF_ENV1", "BottomCenter", 18, -8},
    {"paramA_VTLPF_SAT", "BottomCenter", 18, -10},
    {"paramA_VTLPF_KEYTRK", "BottomCenter", 18, -8},
    // Amplifier, velocity and age.
    {"paramA_VELO2AMP", "BottomCenter", 13, -3},
    {"paramA_VELO2LPF", "BottomCenter", 12, -3},
    {"paramA_VELO2HPF", "Center", 10, 15},
    {"paramA_AGE_DRIFT", "BottomCenter", 18, -8},
    {"paramA_AGE_DUST", "BottomCenter", 18, -8},
    {"paramA_VTA_SHAPE", "BottomCenter", 18, -8},
    {"paramA_VTA_VOL", "BottomCenter", 17, -9},
    {"paramA_VTA_PAN", "BottomCenter", 17, -9},
    // Envelopes.
    {"paramA_ENV_RETRIG", "CenterRight", -4, 11},
    {"paramA_ENV1_A", "BottomCenter", 17, -9},
    {"paramA_ENV1_D", "BottomCenter", 17, -9},
    {"paramA_ENV1_S", "BottomCenter", 17, -9},
    {"paramA_ENV1_R", "BottomCenter", 17, -9},
    {"paramA_ENV1_VEL", "BottomCenter", 17, -9},
    {"paramA_ENV4_A", "BottomCenter", 17, -9},
    {"paramA_ENV4_D", "BottomCenter", 17, -9},
    {"paramA_ENV4_S", "BottomCenter", 17, -9},
    {"paramA_ENV4_R", "BottomCenter", 17, -9},
    {"paramA_ENV4_VEL", "BottomCenter", 17, -9},
    {"paramA_ENV2_A", "BottomCenter", 17, -9},
    {"paramA_ENV2_D", "BottomCenter", 17, -9},
    {"paramA_ENV2_S", "BottomCenter", 17, -9},
    {"paramA_ENV2_R", "BottomCenter", 17, -9},
    {"paramA_ENV2_VEL", "BottomCenter", 17, -9},
    {"paramA_ENV3_STARTLEV", "BottomCenter", 17, -9},
    {"paramA_ENV3_ATTTIME", "BottomCenter", 17, -9},
    {"paramA_ENV3_SLOPE1", "BottomCenter", 17, -9},
    {"paramA_ENV3_SLOPE2", "BottomCenter", 17, -9},
    // LFOs and modulation.
    {"paramA_MOD_LFO1_DEST", "BottomCenter", 30, -2},
    {"paramA_LFO1_RATE", "BottomCenter", 17, -9},
    {"paramA_LFO1_FADE", "BottomCenter", 17, -9},
    {"paramA_LFO2_RATE", "BottomCenter", 17, -9},
    {"paramA_LFO2_FADE", "BottomCenter", 17, -9},
    {"paramA_MOD_DEPTH1", "BottomCenter", 17, -9},
    {"paramA_MOD_DEPTH2", "BottomCenter", 17, -9},
};

// Prefix shared by the render texts. After it come entries of the form key[Type]=value, each
// closed by a semicolon. It is constructed during static initialisation, like ledPlaces and the
// pixmap names further down, so the form functions must not be called from a static initialiser in
// another source file.
const QString kRender = QStringLiteral("#OBJECT#RenderData:");

// Builds the layer 5 text of an automation LED. The arg calls fill the markers in turn and apply
// to the literal alone, before it is joined to kRender. For paramA_VTO1_RANGE, with BottomCenter,
// 25 and -8, the text ends in pixmapOffset[QPoint]=25 -8;pixmapAlignment[Alignment]=BottomCenter;
QString led(const char* alignment, int dx, int dy) {
    return kRender + QStringLiteral("pixmapAnimation[QString]=png/Automation/AutoLEDsmall00.png;pixmapOffset[QPoint]=%1 %2;"
                                    "pixmapAlignment[Alignment]=%3;")
                         .arg(dx)
                         .arg(dy)
                         .arg(QLatin1String(alignment));
}

// Searches ledPlaces by part A name, so it has to run before any renaming for part B. If a name
// were listed twice, the first entry would win.
QString ledOf(const char* name) {
    for (const PartLedPlace& place : ledPlaces)
        if (std::strcmp(place.name, name) == 0)
            return led(place.alignment, place.dx, place.dy);
    // Normal for rows without an LED, such as tubes, frames and combo boxes, whose cases in
    // looksOf do not use the result. A new knob or switch with no entry in ledPlaces would get a
    // layer 5 entry with an empty text.
    return QString();
}

// The file is given relative to png/, and its semicolon is added here. The rest is appended as it
// stands, so it must bring its own closing semicolons. BigKnurl/BigKnurlCorona.png with no rest
// gives pixmapAnimation[QString]=png/BigKnurl/BigKnurlCorona.png; after the prefix.
QString animation(const QString& file, const QString& rest = QString()) {
    return kRender + QStringLiteral("pixmapAnimation[QString]=png/") + file + QStringLiteral(";") + rest;
}

// Compares the characters with strcmp, because equal string literals need not share one address.
// The names must be non-null, and case counts.
bool oneOf(const char* name, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (std::strcmp(n, name) == 0)
            return true;
    return false;
}

// The corona's y offset of a small knob in a 53-pixel box: most sit 4 pixels up, a few lower knobs
// more.
int wideCoronaY(const char* name) {
    // This box is 55 pixels high where the other wide ones are 52, so its centre lies 1.5 pixels
    // lower. The corona is aligned to the centre and needs a larger upward shift to stay around
    // the knob, which is placed from the top.
    if (oneOf(name, {"paramA_VTLPF_SAT"}))
        return -7;
    // These coronas sit one pixel higher than the usual -4. Part B's paramB_VTO1_SHAPE has its own
    // corona text in buildPartB, so a change here does not reach that knob.
    if (oneOf(name, {"paramA_MIX_DRIVE", "paramA_VTO1_SHAPE", "paramA_VTO2_SHAPE", "paramA_VTHPF_SAT",
                     "paramA_VTA_SHAPE"}))
        return -5;
    return -4;
}

// Properties for all knob looks. Name tests use part A names; part B inherits the resulting list
// by copying the form, so a special case for paramA_VTHPF_RESO holds for paramB_VTHPF_RESO as
// well.
std::vector<FormProperty> potiProperties(const char* name, Look look) {
    // Slope knobs get an explicit swing from 90 to 270 and no valueOffset. The other knobs get no
    // angle entries and do get a valueOffset.
    const bool slope = look == Look::Slope || look == Look::SlopeLow;
    std::vector<FormProperty> p = {{"automation", 1}, {"automationLayer", 5}};
    if (slope) {
        p.push_back({"minAngle", 90});
        p.push_back({"maxAngle", 270});
    }
    if (oneOf(name, {"paramA_VTHPF_RESO"}))
        p.push_back({"value", 0.5});
    if (oneOf(name, {"paramA_VTHPF_CUTOFF"}))
        p.push_back({"showMorph", false});
    p.push_back({"coronaLayer", 3});
    p.push_back({"enableOffsetCorona", true});
    // buildPartB later looks for this entry by name to raise it from 0 to 0.5 on the five
    // paramB_ENV4 knobs. It changes an existing entry and never adds one, so those knobs must keep
    // receiving valueOffset here.
    if (!slope)
        p.push_back({"valueOffset", look == Look::Velocity ? 0.5 : 0.0});
    return p;
}

// Covers the three slide looks. Only SlideHorizontal sets horizontal, and invMouseWheel is its
// opposite, so the two vertical looks, SlideEnvelope and SlideBandPass, both get invMouseWheel
// true.
std::vector<FormProperty> faderProperties(Look look) {
    const bool envelope = look == Look::SlideEnvelope, horizontal = look == Look::SlideHorizontal;
    // The envelope selector gets -1 for automation and layer 4, where the other faders get 1 and
    // layer 5. This goes with looksOf, which gives the selector no layer 5 text; change both
    // places together.
    return {{"automation", envelope ? -1 : 1},
            {"automationLayer", envelope ? 4 : 5},
            {"value", 0.0},
            {"faderMode", 4},
            {"horizontal", horizontal},
            {"inverted", false},
            {"invMouseWheel", !horizontal}};
}

std::vector<FormProperty> comboProperties(const char* name) {
    std::vector<FormProperty> p = {{"font", formFont("WW Digital", 10, -1, true)}};
    // The envelope 4 destination list alone sets maxVisibleItems; the other combo boxes leave the
    // property unset and keep the widget's own default.
    if (oneOf(name, {"paramA_ENV3_DEST"}))
        p.push_back({"maxVisibleItems", 20});
    p.push_back({"sizeAdjustPolicy", QStringLiteral("AdjustToMinimumContentsLength")});
    p.push_back({"minimumContentsLength", 0});
    p.push_back({"iconSize", QSize(16, 16)});
    p.push_back({"automation", 1});
    p.push_back({"automationLayer", 5});
    // A logical font name that Windows maps to an installed user interface font. It applies to the
    // opened list, separately from the font property set above for the box itself.
    p.push_back({"listBoxFont", QFont(QStringLiteral("MS Shell Dlg 2"))});
    return p;
}

// Chooses the property list by look and passes the row name on where single widgets deviate. The
// result depends on the row alone, so building the form twice would give equal lists.
std::vector<FormProperty> propertiesOf(const Row& row) {
    switch (row.look) {
    case Look::Background:
        return {{"font", formFont("Arial", -1, -1, true)}, {"automation", -1}, {"automationLayer", -1}};
    case Look::ComboBack:
        return {{"font", formFont("Arial", -1)}};
    case Look::Hotspot:
        // Env1 and Env2 occupy the same box, (390, 242) with size 265 by 59. Env1 starts hidden so
        // that the two sets of five knobs do not overlap, which leaves the ENV4 knobs in Env2
        // showing first. Part B inherits this for Env1B and Env2B.
        if (oneOf(row.name, {"Env1"}))
            return {{"visible", false}};
        return {};
    case Look::DebugText:
        // The display is created but hidden. Its render texts are still filled in by looksOf, so
        // it is ready to draw once something makes it visible.
        return {{"visible", false}};
    case Look::Toggle:
        return {{"checkable", true}, {"paramChangeMode", 0}, {"automation", 1}, {"automationLayer", 5}};
    case Look::Range:
        return {{"position", 0},         {"automation", 1},         {"automationLayer", 5},
                {"circularRange", 270}, {"centerOffset", QPoint()}, {"graphicalHelp", false}};
    case Look::LfoMode:
        return {{"automation", 1}, {"automationLayer", 5}, {"endless", false}, {"graphicalHelp", false}};
    case Look::SlideHorizontal:
    case Look::SlideEnvelope:
    case Look::SlideBandPass:
        return faderProperties(row.look);
    case Look::ComboBox:
        return comboProperties(row.name);
    case Look::Tube:
    case Look::Led:
        return {};
    // The knob looks end up here: BigKnob, BigKnobLow, Narrow, Wide, Velocity, Slope and SlopeLow.
    // A new look that is not a knob must get its own case above, or it silently receives knob
    // properties and the compiler has no missing case to warn about.
    default:
        return potiProperties(row.name, row.look);
    }
}

// Pixmap names relative to png/, meant to be passed through animation(), which adds the folder.
// The big corona serves the big knobs and the slope knobs; the small corona is also used by
// buildPartB.
const QString kSmallKnob = QStringLiteral("SmallKnurl/SmallKnurl_00.png");
const QString kSmallCorona = QStringLiteral("SmallKnurl/SmallKnurlCorona.png");
const QString kBigCorona = QStringLiteral("BigKnurl/BigKnurlCorona.png");

// Text layer of a combo box. The %s is written out literally, since nothing in this file fills it
// in. With textOffset the text is moved up by one pixel; without it the entry is left out
// entirely.
QString comboFace(bool textOffset) {
    return kRender + QStringLiteral("pixmapAlignment[Alignment]=CenterRight;text[QString]=%s;") +
           (textOffset ? QStringLiteral("textOffset[QPoint]=0 -1;") : QString()) +
           QStringLiteral("textAlignment[Alignment]=Center;textColor[QColor]=0xff45a238;");
}

// Returns the render texts of a row, one entry per layer name. setLook can replace only entries
// that exist, so a layer patched in buildPartB must be produced here. There is no default case,
// which lets a compiler warn when a new look is not handled.
std::vector<FormLook> looksOf(const Row& row) {
    // Looked up for every row, including those whose case ignores it; the search has no side
    // effect.
    const QString ledLook = ledOf(row.name);
    switch (row.look) {
    case Look::Background:
        return {{"renderData", animation(QStringLiteral("LumoraBackground.png"))}};
    case Look::Hotspot:
        return {};
    case Look::BigKnob:
    case Look::BigKnobLow: {
        // The low-pass variant uses the same pixmaps one pixel higher: the knob goes from y 8 to y
        // 7, and the corona gets an offset of 0 -1 where the other variant has none.
        const bool low = row.look == Look::BigKnobLow;
        return {{"renderData", animation(QStringLiteral("BigKnurl/BigKnurl_00.png"),
                                         QStringLiteral("pixmapOffset[QPoint]=9 %1;").arg(low ? 7 : 8))},
                {"render3Data", animation(kBigCorona, low ? QStringLiteral("pixmapOffset[QPoint]=0 -1;") : QString())},
                {"render5Data", ledLook}};
    }
    case Look::Narrow:
    case Look::Wide: {
        // Both looks draw the same small knob but place it differently. For paramA_VTHPF_SAT, a
        // wide row, the knob is at 1 9 from the top centre and the corona at 1 -5 from the centre.
        // A narrow row puts the knob at 1 8 and the corona at the top centre without an offset.
        const bool wide = row.look == Look::Wide;
        const QString corona = wide ? QStringLiteral("pixmapOffset[QPoint]=1 %1;pixmapAlignment[Alignment]=Center;")
                                          .arg(wideCoronaY(row.name))
                                    : QStringLiteral("pixmapAlignment[Alignment]=TopCenter;");
        return {{"renderData", animation(kSmallKnob, QStringLiteral("pixmapOffset[QPoint]=1 %1;"
                                                                    "pixmapAlignment[Alignment]=TopCenter;")
                                                         .arg(wide ? 9 : 8))},
                {"render3Data", animation(kSmallCorona, corona)},
                {"render5Data", ledLook}};
    }
    case Look::Velocity:
        return {{"renderData", animation(QStringLiteral("SmallestKnurl/BigKnurl0000.png"))}, {"render5Data", ledLook}};
    case Look::Slope:
    case Look::SlopeLow: {
        const bool low = row.look == Look::SlopeLow;
        // The ternary yields a whole x and y pair as one text, so a single marker takes both
        // numbers: -7 3 for the low-pass slope, -4 0 for the other. The corona text below works
        // the same way.
        return {{"renderData", animation(QStringLiteral("SmallChicken_slope/SmallChicken_slope_00.png"),
                                         QStringLiteral("pixmapOffset[QPoint]=%1;").arg(low ? "-7 3" : "-4 0"))},
                {"render3Data",
                 animation(kBigCorona, QStringLiteral("pixmapOffset[QPoint]=%1;").arg(low ? "13 10" : "9 10"))},
                {"render5Data", ledLook}};
    }
    case Look::Range:
        return {{"renderData", animation(QStringLiteral("BigChicken6steps/BigChicken_00.png"))}, {"render5Data", ledLook}};
    case Look::Toggle:
        // A toggle has no plain renderData; it draws one of two pixmaps for its off and on states.
        // Their y offsets differ, 5 for up and 8 for down, so a change to one picture's size needs
        // its own offset adjusted.
        return {{"render5Data", ledLook},
                {"renderOffData", animation(QStringLiteral("SmallSwitch/small_switch_up.png"),
                                            QStringLiteral("pixmapOffset[QPoint]=0 5;"))},
                {"renderOnData", animation(QStringLiteral("SmallSwitch/small_switch_down.png"),
                                           QStringLiteral("pixmapOffset[QPoint]=0 8;"))}};
    case Look::SlideHorizontal:
    case Look::SlideEnvelope:
    case Look::SlideBandPass: {
        // Two of the switches have three positions and the band-/high-pass selector has two, hence
        // three different pixmaps. Their placement text is the same and is written once below.
        const QString file = row.look == Look::SlideHorizontal ? QStringLiteral("3WayHorSwitch/3WayHorSwitch0000.png")
                             : row.look == Look::SlideEnvelope ? QStringLiteral("3WayVertSwitch/3WayVertSwitch0000.png")
                                                               : QStringLiteral("2WayVertSwitch/2WayVertSwitch0000.png");
        std::vector<FormLook> looks = {
            {"renderData", animation(file, QStringLiteral("pixmapOffset[QPoint]=-1 -1;pixmapAlignment[Alignment]=Center;"))}};
        // ledPlaces has no entry for paramA_ENV_SEL, so ledLook is empty for it. Leaving the layer
        // out keeps an empty text from being added.
        if (row.look != Look::SlideEnvelope) // the envelope selector shows no automation state
            looks.push_back({"render5Data", ledLook});
        return looks;
    }
    case Look::LfoMode:
        return {{"renderData", animation(QStringLiteral("SmallChicken4steps/SmallChicken_00.png"),
                                         QStringLiteral("pixmapOffset[QPoint]=1 3;pixmapAlignment[Alignment]=Center;"))},
                {"render2Data", animation(QStringLiteral("SmallChicken4steps/Pixmap.png"),
                                          QStringLiteral("pixmapOffset[QPoint]=5 6;drawIntensity[int]=128;"))},
                {"render5Data", ledLook}};
    case Look::ComboBack:
        return {{"renderData", animation(QStringLiteral("DropDownMenu.png"),
                                         QStringLiteral("bumpLeft[int]=10;bumpTop[int]=8;bumpRight[int]=20;"
                                                        "bumpBottom[int]=4;"))}};
    case Look::ComboBox:
        // In part A, paramA_MOD_DEST2 is the one combo box drawn without the one-pixel text shift.
        // buildPartB puts the shift back for paramB_MOD_DEST2, so part B's combo boxes all match.
        return {{"renderData", comboFace(!oneOf(row.name, {"paramA_MOD_DEST2"}))},
                {"render5Data", animation(QStringLiteral("Automation/AutoCombo00.png"),
                                          QStringLiteral("pixmapOffset[QPoint]=1 0;bumpLeft[int]=5;bumpTop[int]=5;"
                                                         "bumpRight[int]=5;bumpBottom[int]=5;bumpShrink[QSize]=1 0;"))},
                {"renderItemData", kRender + QStringLiteral("textAlignment[Alignment]=Center;")}};
    case Look::Tube:
        return {{"renderData", animation(QStringLiteral("Valve/valve_00.png"))}};
    case Look::Led:
        // The indicator keeps its lit and unlit pictures on layers 7 and 8 and has no renderData,
        // so nothing here gives it a base picture.
        return {{"render7Data", animation(QStringLiteral("LEDsmall/LEDOn.png"), QStringLiteral("pixmapAlignment[Alignment]=Center;"))},
                {"render8Data", animation(QStringLiteral("LEDsmall/LEDOff.png"), QStringLiteral("pixmapAlignment[Alignment]=Center;"))}};
    case Look::DebugText: {
        const QString display = QStringLiteral("MultiPurposeDisplayShrinked.png");
        const QString frame = QStringLiteral("bumpLeft[int]=10;bumpRight[int]=10;bumpShrink[QSize]=-1 -1;");
        const QString text =
            QStringLiteral("textOffset[QPoint]=0 1;textAlignment[Alignment]=Center;textColor[QColor]=0xff9bdf11;");
        // Both states share frame and text style; the off state additionally carries the fixed
        // text "test". The on state sets no text of its own.
        return {{"renderOffData", animation(display, frame + QStringLiteral("text[QString]=test;") + text)},
                {"renderOnData", animation(display, frame + text)}};
    }
    }
    // Reached only if look holds a value outside the enumeration, since each enumerator returns
    // above. It also keeps compilers from warning about a path without a return value.
    return {};
}

// Treats null and empty alike, so widgets without a tool tip carry nullptr. It is used for tool
// tips only; targets keep the difference between empty and null.
const char* orNull(const char* text) {
    return text && *text ? text : nullptr;
}

// Widgets are appended in table order, and in the table each parent stands before its children.
// Keep it that way when adding rows, because the list is meant as creation order. The page name
// and size are set here, and part B takes over the size.
FormDescription buildPartA() {
    FormDescription form{"PlayPage", QSize(1024, 462), {}};
    for (const Row& row : partARows)
        form.widgets.push_back({row.cls, row.name, row.parent, row.geometry, propertiesOf(row), orNull(row.toolTip),
                                looksOf(row), row.target});
    return form;
}

// Texts made for part B's rows; a deque keeps every text where it was made.
const char* keep(const QString& text) {
    static std::deque<QByteArray> texts;
    texts.push_back(text.toLatin1());
    return texts.back().constData();
}

// Maps a part A widget name to its part B name. Names outside the two rules, such as background,
// VTO1Tube or ComboBack_2, are returned as the same pointer, so both forms contain widgets with
// those names.
const char* partBName(const char* name) {
    const QString n = QString::fromLatin1(name);
    if (n.startsWith(QLatin1String("paramA_")))
        return keep(QStringLiteral("paramB_") + n.mid(7));
    // The envelope frames are renamed to Env1B and Env2B. Their knobs name them as parents, and
    // buildPartB sends parent names through this same function, so the links stay intact.
    if (n == QLatin1String("Env1") || n == QLatin1String("Env2"))
        return keep(n + QLatin1Char('B'));
    return name;
}

// Handles two kinds of target. A parameter changes its leading letter, A_BPF to B_BPF, and an idle
// signal its last one, ./patch/synth/idle:mo1A to ./patch/synth/idle:mo1B.
const char* partBTarget(const char* target) {
    const QString t = QString::fromLatin1(target);
    if (t.startsWith(QLatin1String("A_")))
        return keep(QStringLiteral("B_") + t.mid(2));
    // Both tests are needed: the prefix excludes other paths and the final A marks a signal that
    // belongs to one part. ./patch/synth/user:237 fails the first test, so both pages share that
    // target, as they do ./TS_Controller/ShowVersion.
    if (t.startsWith(QLatin1String("./patch/synth/idle:")) && t.endsWith(QLatin1Char('A')))
        return keep(t.left(t.size() - 1) + QLatin1Char('B'));
    return target;
}

// Finds a widget by its current name, which for most controls is the paramB_ name once the
// renaming loop has run. The reference points into form.widgets and must not be kept across adding
// or removing widgets.
FormWidget& row(FormDescription& form, const char* name) {
    for (FormWidget& w : form.widgets)
        if (std::strcmp(w.name, name) == 0)
            return w;
    // A misspelt name or a removed table row stops the program when part B is first built, rather
    // than leaving an exception unapplied.
    std::abort(); // the exceptions below name rows of the table
}

// Replaces the text of an existing layer and leaves the other layers alone. A layer that the
// widget does not have is ignored without notice, unlike a missing widget in row(), so check the
// layer name against looksOf.
void setLook(FormWidget& w, const char* layer, const QString& text) {
    for (FormLook& look : w.looks)
        if (std::strcmp(look.layer, layer) == 0)
            look.text = text;
}

FormDescription buildPartB() {
    // Works on a copy, so part A's form stays unchanged. Starting from the finished form matters:
    // properties, LED places and looks were already chosen by paramA_ names, and those lookups
    // would miss if the rows were renamed first.
    FormDescription form = playPageForm();
    form.context = "PlayPageB";
    // Must finish before the exceptions below, which look widgets up by their new names.
    for (FormWidget& w : form.widgets) {
        w.name = partBName(w.name);
        // Null for the background, which sits on the form itself. Name and parent are converted by
        // the same function, so a child always finds its renamed parent.
        if (w.parent)
            w.parent = partBName(w.parent);
        if (w.target)
            w.target = partBTarget(w.target);
    }
    // The exceptions to the rule.
    setLook(row(form, "background"), "renderData", animation(QStringLiteral("LumoraBackgroundB.png")));
    // Part A gives these five knobs a valueOffset of 0, as for any narrow knob; part B uses 0.5.
    // The knobs of the other envelopes keep 0 in both parts.
    for (const char* knob : {"paramB_ENV4_A", "paramB_ENV4_D", "paramB_ENV4_S", "paramB_ENV4_R", "paramB_ENV4_VEL"})
        for (FormProperty& p : row(form, knob).properties)
            if (std::strcmp(p.name, "valueOffset") == 0)
                p.value = 0.5;
    setLook(row(form, "paramB_MOD_DEST2"), "renderData", comboFace(true));
    // Six pixels higher than in part A, where ledPlaces has 10 and -2. The difference exists only
    // in this render text, so partLedPlaces() still reports part A's position.
    setLook(row(form, "paramB_BPF"), "render5Data", led("BottomCenter", 10, -8));
    // One pixel further right than part A's corona, which is at 1 -5. This is a complete
    // replacement text, so it repeats the alignment as well.
    setLook(row(form, "paramB_VTO1_SHAPE"), "render3Data",
            animation(kSmallCorona, QStringLiteral("pixmapOffset[QPoint]=2 -5;pixmapAlignment[Alignment]=Center;")));
    return form;
}

} // namespace

// Built on the first call; C++ guarantees that concurrent first calls wait for one construction.
// The reference stays valid until static objects are destroyed at exit.
const FormDescription& playPageForm() {
    static const FormDescription form = buildPartA();
    return form;
}

// The first call also builds part A's form if nobody has asked for it yet, since buildPartB starts
// from playPageForm(). The dependency runs one way, so the two statics cannot wait on each other.
const FormDescription& playPageBForm() {
    static const FormDescription form = buildPartB();
    return form;
}

// Returns the table itself, without a copy. The names in it are part A's, so a caller working on
// part B has to translate paramA_ to paramB_ and allow for the separate LED position of
// paramB_BPF.
const std::vector<PartLedPlace>& partLedPlaces() {
    return ledPlaces;
}
