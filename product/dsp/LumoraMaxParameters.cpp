/*
 * Holds the static description of all 219 LumoraMax parameters: id, section, default, display name
 * and display type. Display types come first because the records store their addresses, and one
 * type object often serves several records in both parts. Defaults are positions from 0 to 1, not
 * values in dB, Hz or semitones. Ids and display names number the envelopes differently: ENV2 ids
 * show as Env 3, ENV3 ids as Env 4 and ENV4 ids as Env 2. Four accessors hand out the table and
 * the three types that stand in for a record's own type while another parameter selects them.
 */
#include "product/dsp/LumoraMaxParameters.h"

#include "framework/kxParameterInfo.h"
#include "framework/kxParameterType.h"
#include "product/dsp/ProductDisplayTypes.h"

namespace {

// Display types of the table. The records only point to them.
const kxParameterTypePercent kPercent("%.0f", "%", 0.0f, 100.0f);
// Records of this type all default to 0.5, the middle of -100..100, so an untouched modulation
// depth or Smart macro rests at zero. That matches the macro curves, which are neutral at 0.5.
const kxParameterTypeBiPercent kBiPercent("%+.0f", "%", -100.0f, 100.0f);
// Shared by the mixer, ring modulation, volume, part level and master records. Their defaults are
// positions: ring modulation starts at 0.0, the bottom of the range, and the two VTO mixes at 1.0,
// its +6 dB top.
const kxParameterTypeLumoraLevel kDecibel("%+.1f", "dB", -100.0f, 6.0f);
// Serves the high-pass and low-pass slopes of both parts. The middle of the range is 12 dB, and
// all four records default to position 0.5.
const kxParameterTypeFloat kFloat24("%.2f", "dB", 0.0f, 24.0f);
// The +-12 range and the squared curve have a counterpart in LumoraMaxMapping::finetunePosition,
// which the randomizer uses to turn whole semitones into a position. Change one and the other must
// follow, or randomized finetunes miss their semitone.
const kxParameterTypeBiSquared kBiSquaredSemi("%+.2f", "semi", -12.0f, 12.0f);
// Glide time and the attack, decay and release of Env 1, 2 and 3 use this type. It takes no
// arguments, so its range is set in the class and not here. The Env 4 attack time has its own
// type, kSquaredMs.
const kxParameterTypeWarpedExp kWarpedTime;
// Only the LFO 2 rate uses this; LFO 1 has kStoppingLfo. While the LFO is synced, kSyncRate takes
// its place.
const kxParameterTypeSquared kSquaredHz("%.2f", "Hz", 0.01f, 20.0f);
// Used by the Env 4 attack time alone. The range starts at 0.1 ms rather than zero, and the
// records default to position 0.0, its low end.
const kxParameterTypeSquared kSquaredMs("%.0f", "ms", 0.1f, 5000.0f);
// Only the LFO 1 rate of each part points here, so the two LFO rates are displayed by different
// classes although both default to 0.5. Code that formats a rate has to go through the record's
// type and not assume one scale for both.
const kxParameterTypeStoppingLFO kStoppingLfo;
// Both LFO fades of both parts rest at 0.5. The randomizer treats the same point as its resting
// value: its fade rule returns 0.5 for the whole lower half of its input.
const kxParameterTypeLumoraLFOFade kLfoFade;
// VTO 1 and VTO 2 shapes share one class and differ only in the text passed in. Both default to
// 0.33, so keep the two objects apart when editing either label.
const kxParameterTypeLumoraWave kWaveTri("Tri");
// Belongs to the VTO 2 shape of both parts; VTO 1 uses the "Tri" object above.
const kxParameterTypeLumoraWave kWaveNoise("Noise");
// A reference, so &kOnOff in the records is the address of the shared kxOnOffType itself and no
// second on/off object exists. Code that compares type pointers therefore sees the same address
// here as elsewhere.
const kxParameterTypeOnOff& kOnOff = kxOnOffType;
// Used only by the Modwheel record, whose whole numbers 0..127 match the range of a MIDI
// controller. It passes no unit text, unlike the percent and dB types.
const kxParameterTypeInt kInt127("%d", nullptr, 0, 127, 10);

// Entries are separated by '|' and their order matters, because a parameter holds a position and
// not the text. Reordering them changes what existing positions select. While "Wide" is chosen,
// the finetune is shown through kWideFinetune instead of kBiSquaredSemi.
const kxParameterTypeString kListVto1Range("Wide|32'|16'|8'|4'|2'");
// The same footages as for VTO 1, but the first entry is "Low" and leads to a different finetune
// type, kLowFinetune in Hz. This is why the two oscillators cannot share one list.
const kxParameterTypeString kListVto2Range("Low|32'|16'|8'|4'|2'");
// Default 0.0 selects "Held". The randomizer gives the glide mode its skip rule.
const kxParameterTypeString kListVtoGlideall("Held|All");
// Three routings of the high-pass and low-pass filters, with "Serial" as the default at position
// 0.0. The randomizer handles it by its list rule.
const kxParameterTypeString kListVtfFilterrout("Serial|Parallel|Complex");
// Serves LFO 2 as well as LFO 1, in both parts, whatever its name suggests. An edit here changes
// four records at once.
const kxParameterTypeString kListLfo1Shape("Sine|Square|Saw up|Saw dwn|Pump|S&H|Drift");
// Also shared by both LFOs. "Retrigger" and "Bt-Sync" switch the rate display to kSyncRate. The
// randomizer's sync rule returns only 0.0 or 1.0, the two ends of this list, so its target is
// never the middle entry.
const kxParameterTypeString kListLfo1Sync("Free|Retrigger|Bt-Sync");
// The default 0.34 sits just above 1/3, which is where the second of four entries, "Vibrato",
// falls when the entries are spread evenly over 0..1.
const kxParameterTypeString kListModLfo1Dest("Off|Vibrato|WahWah|Tremolo");
// Mod 1 and Mod 2 choose from separate source lists of four entries, so the same position means a
// different source in each slot. Copying a source value from one slot to the other does not keep
// its meaning.
const kxParameterTypeString kListModSource1("Env 2|Env 3|VTO 1|VTO 2");
// "LFO 2 * MW" is a single entry; only '|' separates entries, so spaces and signs inside one are
// plain text.
const kxParameterTypeString kListModSource2("LFO 2|LFO 2 * MW|Modwheel|Aftertouch");
// Unlike the sources, the destinations of Mod 1 and Mod 2 share this one list of ten. The slots
// differ in their defaults: Mod 1 has 0.0, "Pitch", and Mod 2 has 0.67. Spread evenly, 0.67 * 9 is
// about 6, which counted from zero is "LPF".
const kxParameterTypeString kListModDest1(
    "Pitch|Vto1 Shape|Vto2 Shape|Vto1 Pitch|Vto2 Pitch|HPF|LPF|Vto1 DelTime|Vto2 DelTime|Quad Detune");
// The sync records stand at index 71 and 165, well away from the other VTO 2 records. Their
// section number 1 still groups them with the oscillators for locks and the randomizer.
const kxParameterTypeString kListVto2Sync("Off|Start Phase|Full Sync");
// The default 1.0 is the last entry, "Linked (HP+LP)". An entry added at the end would take over
// that position, so the default would have to be revised with it.
const kxParameterTypeString kListEnvSel("Env 1 (HP)|Env 2 (LP)|Linked (HP+LP)");
// Shown to the user as "Env 4 Dest." although the id says ENV3. The two literals are joined by the
// compiler, so the break falls inside the entry "Lfo2 Rate", and the space at the end of the first
// half is part of its text. Seventeen entries result, with "Off" first as the default.
const kxParameterTypeString kListEnv3Dest(
    "Off|Pitch|Vto1 Pitch|Vto2 Pitch|Vto1 DelTime|Vto1 DelAmnt|Vto2 DelTime|Vto2 DelAmnt|Lfo1 Rate|Lfo2 "
    "Rate|Vto1 Detune|Vto2 Detune|Vto1 Shape|Vto2 Shape|Vto1 Volume|Vto2 Volume|Ring Vol");
// This is a choice between two modes of the high-pass filter, not a plain on/off switch, which is
// why it has a list instead of kOnOff. The randomizer skips it.
const kxParameterTypeString kListBpf("Highpass|Bandpass");
// The last step goes from four voices to six, so an entry's place does not give the voice count:
// counted from zero, entry 3 is four voices but entry 4 is six. Default 1.0 picks the largest.
const kxParameterTypeString kListPoly("Monophon|2 Voices|3 Voices|4 Voices|6 Voices");
// Belongs to the last record, index 218. That is one of the 17 settings from kLockVto on, which
// travel in the state blob and are not offered to the host.
const kxParameterTypeString kListCopypartname("No|Yes");

// The types that replace a record's type while another parameter selects them.
const kxParameterTypeFloat kWideFinetune("%.2f", "semi", -70.0f, 70.0f);
// Has the same range and format as kSquaredHz but is an object of its own, so the low VTO 2
// finetune can be changed without touching the LFO 2 rate display.
const kxParameterTypeSquared kLowFinetune("%.2f", "Hz", 0.01f, 20.0f);
// Twenty note values from longest to shortest, D for dotted and T for triplet. The order is strict
// by length, for example 1/4D (0.375 of a whole note), 1/2T (0.333), 1/4 (0.25). A higher position
// thus means a faster LFO, as it does with the Hz display; a new value must go in at its place by
// length.
const kxParameterTypeString
    kSyncRate("8/4|6/4|5/4|4/4|7/8|3/4|5/8|2/4|1/4D|1/2T|1/4|1/8D|1/4T|1/8|1/16D|1/8T|1/16|1/32D|1/16T|1/32");

// index, id, section, default, name, type, description, flags. Part B repeats part A with the
// prefix "B"; its "Part B On" starts off.
const kxParameterInfo kTable[] = {
    {0, "A_VTO1_SHAPE", 1, 0.33f, "A VTO 1 Shape", &kWaveTri, nullptr, 0, {0, 0}},
    {1, "A_VTO1_RANGE", 1, 0.5f, "A VTO 1 Range", &kListVto1Range, nullptr, 0, {0, 0}},
    {2, "A_VTO1_QUAD", 1, 0.0f, "A VTO 1 Quad", &kOnOff, nullptr, 0, {0, 0}},
    {3, "A_VTO1_FINE", 1, 0.5f, "A VTO 1 Finetune", &kBiSquaredSemi, nullptr, 0, {0, 0}},
    {4, "A_VTO1_ENV1TOSHAPE", 1, 0.5f, "A VTO 1 Env To Shape", &kBiPercent, nullptr, 0, {0, 0}},
    {5, "A_VTO1_FBK_HARM", 1, 0.0f, "A VTO 1 Delay Time", &kPercent, nullptr, 0, {0, 0}},
    {6, "A_VTO1_FBK_AMNT", 1, 0.0f, "A VTO 1 Delay Amount", &kPercent, nullptr, 0, {0, 0}},
    {7, "A_VTO1_QUADDETUNE", 1, 0.25f, "A VTO 1 Quad Detune", &kPercent, nullptr, 0, {0, 0}},
    {8, "A_VTO2_SHAPE", 1, 0.33f, "A VTO 2 Shape", &kWaveNoise, nullptr, 0, {0, 0}},
    {9, "A_VTO2_RANGE", 1, 0.5f, "A VTO 2 Range", &kListVto2Range, nullptr, 0, {0, 0}},
    {10, "A_VTO2_QUAD", 1, 0.0f, "A VTO 2 Quad", &kOnOff, nullptr, 0, {0, 0}},
    {11, "A_VTO2_FINE", 1, 0.5f, "A VTO 2 Finetune", &kBiSquaredSemi, nullptr, 0, {0, 0}},
    {12, "A_VTO2_ENV1TOSHAPE", 1, 0.5f, "A VTO 2 Env To Shape", &kBiPercent, nullptr, 0, {0, 0}},
    {13, "A_VTO2_FBK_HARM", 1, 0.0f, "A VTO 2 Delay Time", &kPercent, nullptr, 0, {0, 0}},
    {14, "A_VTO2_FBK_AMNT", 1, 0.0f, "A VTO 2 Delay Amount", &kPercent, nullptr, 0, {0, 0}},
    {15, "A_VTO2_QUADDETUNE", 1, 0.25f, "A VTO 2 Quad Detune", &kPercent, nullptr, 0, {0, 0}},
    {16, "A_VTO_GLIDETIME", 1, 0.0f, "A Glide Time", &kWarpedTime, nullptr, 0, {0, 0}},
    {17, "A_VTO_GLIDEALL", 1, 0.0f, "A Glide Mode", &kListVtoGlideall, nullptr, 0, {0, 0}},
    {18, "A_VTO_RINGMOD", 1, 0.0f, "A Ringmodulation", &kDecibel, nullptr, 0, {0, 0}},
    {19, "A_MIX_VTO1", 1, 1.0f, "A VTO 1 Mix", &kDecibel, nullptr, 0, {0, 0}},
    {20, "A_MIX_VTO2", 1, 1.0f, "A VTO 2 Mix", &kDecibel, nullptr, 0, {0, 0}},
    {21, "A_MIX_DRIVE", 5, 0.0f, "A Mix Drive", &kPercent, nullptr, 0, {0, 0}},
    {22, "A_VTHPF_CUTOFF", 2, 0.0f, "A HPF Cutoff", &kPercent, nullptr, 0, {0, 0}},
    {23, "A_VTHPF_RESO", 2, 0.0f, "A HPF Resonance", &kPercent, nullptr, 0, {0, 0}},
    {24, "A_VTHPF_SLOPE", 2, 0.5f, "A HPF Slope", &kFloat24, nullptr, 0, {0, 0}},
    {25, "A_VTHPF_SAT", 2, 0.0f, "A HPF Saturation", &kPercent, nullptr, 0, {0, 0}},
    {26, "A_VTHPF_ENV1", 2, 0.5f, "A HPF Env Mod", &kBiPercent, nullptr, 0, {0, 0}},
    {27, "A_VTHPF_KEYTRK", 2, 0.0f, "A HPF Keytracking", &kPercent, nullptr, 0, {0, 0}},
    {28, "A_VTF_FILTERROUT", 2, 0.0f, "A Filter Routing", &kListVtfFilterrout, nullptr, 0, {0, 0}},
    {29, "A_VTLPF_CUTOFF", 2, 1.0f, "A LPF Cutoff", &kPercent, nullptr, 0, {0, 0}},
    {30, "A_VTLPF_RESO", 2, 0.0f, "A LPF Resonance", &kPercent, nullptr, 0, {0, 0}},
    {31, "A_VTLPF_SLOPE", 2, 0.5f, "A LPF Slope", &kFloat24, nullptr, 0, {0, 0}},
    {32, "A_VTLPF_SAT", 2, 0.0f, "A LPF Saturation", &kPercent, nullptr, 0, {0, 0}},
    {33, "A_VTLPF_ENV1", 2, 0.5f, "A LPF Env Mod", &kBiPercent, nullptr, 0, {0, 0}},
    {34, "A_VTLPF_KEYTRK", 2, 0.0f, "A LPF Keytracking", &kPercent, nullptr, 0, {0, 0}},
    {35, "A_AGE_DRIFT", 1, 0.0f, "A VTO Drift", &kPercent, nullptr, 0, {0, 0}},
    {36, "A_AGE_DUST", 5, 0.0f, "A Age Dust", &kPercent, nullptr, 0, {0, 0}},
    {37, "A_VTA_ON", 0, 1.0f, "Part A On", &kOnOff, nullptr, 0, {0, 0}},
    {38, "A_VTA_VOL", 5, 0.71f, "A VTA Volume", &kDecibel, nullptr, 0, {0, 0}},
    {39, "A_VTA_SHAPE", 5, 0.0f, "A VTA Shape", &kPercent, nullptr, 0, {0, 0}},
    {40, "A_VTA_PAN", 5, 0.5f, "A VTA Pan", &kPercent, nullptr, 0, {0, 0}},
    {41, "A_ENV1_A", 3, 0.0f, "A Env 1 Attack", &kWarpedTime, nullptr, 0, {0, 0}},
    {42, "A_ENV1_D", 3, 0.5f, "A Env 1 Decay", &kWarpedTime, nullptr, 0, {0, 0}},
    {43, "A_ENV1_S", 3, 0.5f, "A Env 1 Sustain", &kPercent, nullptr, 0, {0, 0}},
    {44, "A_ENV1_R", 3, 0.05f, "A Env 1 Release", &kWarpedTime, nullptr, 0, {0, 0}},
    {45, "A_ENV1_VEL", 3, 0.0f, "A Env 1 Velocity Mod", &kPercent, nullptr, 0, {0, 0}},
    {46, "A_ENV2_A", 3, 0.0f, "A Env 3 Attack", &kWarpedTime, nullptr, 0, {0, 0}},
    {47, "A_ENV2_D", 3, 0.5f, "A Env 3 Decay", &kWarpedTime, nullptr, 0, {0, 0}},
    {48, "A_ENV2_S", 3, 0.5f, "A Env 3 Sustain", &kPercent, nullptr, 0, {0, 0}},
    {49, "A_ENV2_R", 3, 0.05f, "A Env 3 Release", &kWarpedTime, nullptr, 0, {0, 0}},
    {50, "A_ENV2_VEL", 3, 0.0f, "A Env 3 Velocity Mod", &kPercent, nullptr, 0, {0, 0}},
    {51, "A_ENV_RETRIG", 3, 0.0f, "A Env Retrigger", &kOnOff, nullptr, 0, {0, 0}},
    {52, "A_LFO1_RATE", 4, 0.5f, "A LFO 1 Rate", &kStoppingLfo, nullptr, 0, {0, 0}},
    {53, "A_LFO1_SHAPE", 4, 0.0f, "A LFO 1 Shape", &kListLfo1Shape, nullptr, 0, {0, 0}},
    {54, "A_LFO1_FADE", 4, 0.5f, "A LFO 1 Fade", &kLfoFade, nullptr, 0, {0, 0}},
    {55, "A_LFO1_SYNC", 4, 0.0f, "A LFO 1 Sync", &kListLfo1Sync, nullptr, 0, {0, 0}},
    {56, "A_LFO2_RATE", 4, 0.5f, "A LFO 2 Rate", &kSquaredHz, nullptr, 0, {0, 0}},
    {57, "A_LFO2_SHAPE", 4, 0.0f, "A LFO 2 Shape", &kListLfo1Shape, nullptr, 0, {0, 0}},
    {58, "A_LFO2_FADE", 4, 0.5f, "A LFO 2 Fade", &kLfoFade, nullptr, 0, {0, 0}},
    {59, "A_LFO2_SYNC", 4, 0.0f, "A LFO 2 Sync", &kListLfo1Sync, nullptr, 0, {0, 0}},
    {60, "A_MOD_LFO1_DEST", 4, 0.34f, "A LFO 1 Destination", &kListModLfo1Dest, nullptr, 0, {0, 0}},
    {61, "A_MOD_SOURCE1", 4, 0.5f, "A Mod 1 Source", &kListModSource1, nullptr, 0, {0, 0}},
    {62, "A_MOD_SOURCE2", 4, 0.5f, "A Mod 2 Source", &kListModSource2, nullptr, 0, {0, 0}},
    {63, "A_MOD_DEPTH1", 4, 0.5f, "A Mod 1 Depth", &kBiPercent, nullptr, 0, {0, 0}},
    {64, "A_MOD_DEPTH2", 4, 0.5f, "A Mod 2 Depth", &kBiPercent, nullptr, 0, {0, 0}},
    {65, "A_MOD_DEST1", 4, 0.0f, "A Mod 1 Destination", &kListModDest1, nullptr, 0, {0, 0}},
    {66, "A_MOD_DEST2", 4, 0.67f, "A Mod 2 Destination", &kListModDest1, nullptr, 0, {0, 0}},
    {67, "A_VELO2AMP", 4, 1.0f, "A Velocity to Amp", &kPercent, nullptr, 0, {0, 0}},
    {68, "A_VELO2HPF", 4, 0.0f, "A Velocity to HPF", &kPercent, nullptr, 0, {0, 0}},
    {69, "A_VELO2LPF", 4, 0.0f, "A Velocity to LPF", &kPercent, nullptr, 0, {0, 0}},
    {70, "A_UNUSED1", 0, 1.0f, "A Unused 1", &kPercent, nullptr, 3, {0, 0}},
    {71, "A_VTO2_SYNC", 1, 0.0f, "A VTO 2 Sync", &kListVto2Sync, nullptr, 0, {0, 0}},
    {72, "A_VTO1_REPITCH", 1, 0.0f, "A VTO 1 Delay Repitch", &kOnOff, nullptr, 0, {0, 0}},
    {73, "A_VTO2_REPITCH", 1, 0.0f, "A VTO 2 Delay Repitch", &kOnOff, nullptr, 0, {0, 0}},
    {74, "A_VTF_HPFVOL", 2, 1.0f, "A HPF Volume", &kDecibel, nullptr, 0, {0, 0}},
    {75, "A_ENV_SEL", 3, 1.0f, "A Env Select", &kListEnvSel, nullptr, 0, {0, 0}},
    {76, "A_ENV3_STARTLEV", 3, 0.5f, "A Env 4 Start Level", &kBiPercent, nullptr, 0, {0, 0}},
    {77, "A_ENV3_ATTTIME", 3, 0.0f, "A Env 4 Attack Time", &kSquaredMs, nullptr, 0, {0, 0}},
    {78, "A_ENV3_SLOPE1", 3, 0.5f, "A Env 4 Slope 1", &kBiPercent, nullptr, 0, {0, 0}},
    {79, "A_ENV3_SLOPE2", 3, 0.5f, "A Env 4 Slope 2", &kBiPercent, nullptr, 0, {0, 0}},
    {80, "A_ENV3_DEST", 3, 0.0f, "A Env 4 Dest.", &kListEnv3Dest, nullptr, 0, {0, 0}},
    {81, "A_ENV4_A", 3, 0.0f, "A Env 2 Attack", &kWarpedTime, nullptr, 0, {0, 0}},
    {82, "A_ENV4_D", 3, 0.5f, "A Env 2 Decay", &kWarpedTime, nullptr, 0, {0, 0}},
    {83, "A_ENV4_S", 3, 0.5f, "A Env 2 Sustain", &kPercent, nullptr, 0, {0, 0}},
    {84, "A_ENV4_R", 3, 0.05f, "A Env 2 Release", &kWarpedTime, nullptr, 0, {0, 0}},
    {85, "A_ENV4_VEL", 3, 0.0f, "A Env 2 Velocity Mod", &kPercent, nullptr, 0, {0, 0}},
    {86, "A_BPF", 2, 0.0f, "A Bandpass", &kListBpf, nullptr, 0, {0, 0}},
    {87, "A_PART_LEVEL", 5, 0.7f, "A Part Level", &kDecibel, nullptr, 0, {0, 0}},
    {88, "A_UNUSED2", 0, 1.0f, "A Unused 2", &kPercent, nullptr, 0, {0, 0}},
    {89, "A_UNUSED3", 0, 1.0f, "A Unused 3", &kPercent, nullptr, 0, {0, 0}},
    {90, "A_UNUSED4", 0, 0.5f, "A Unused 4", &kPercent, nullptr, 0, {0, 0}},
    {91, "A_UNUSED5", 0, 0.5f, "A Unused 5", &kPercent, nullptr, 0, {0, 0}},
    {92, "A_UNUSED6", 0, 0.5f, "A Unused 6", &kPercent, nullptr, 0, {0, 0}},
    {93, "A_UNUSED7", 0, 1.0f, "A Unused 7", &kPercent, nullptr, 0, {0, 0}},
    {94, "B_VTO1_SHAPE", 1, 0.33f, "B VTO 1 Shape", &kWaveTri, nullptr, 0, {0, 0}},
    {95, "B_VTO1_RANGE", 1, 0.5f, "B VTO 1 Range", &kListVto1Range, nullptr, 0, {0, 0}},
    {96, "B_VTO1_QUAD", 1, 0.0f, "B VTO 1 Quad", &kOnOff, nullptr, 0, {0, 0}},
    {97, "B_VTO1_FINE", 1, 0.5f, "B VTO 1 Finetune", &kBiSquaredSemi, nullptr, 0, {0, 0}},
    {98, "B_VTO1_ENV1TOSHAPE", 1, 0.5f, "B VTO 1 Env To Shape", &kBiPercent, nullptr, 0, {0, 0}},
    {99, "B_VTO1_FBK_HARM", 1, 0.0f, "B VTO 1 Delay Time", &kPercent, nullptr, 0, {0, 0}},
    {100, "B_VTO1_FBK_AMNT", 1, 0.0f, "B VTO 1 Delay Amount", &kPercent, nullptr, 0, {0, 0}},
    {101, "B_VTO1_QUADDETUNE", 1, 0.25f, "B VTO 1 Quad Detune", &kPercent, nullptr, 0, {0, 0}},
    {102, "B_VTO2_SHAPE", 1, 0.33f, "B VTO 2 Shape", &kWaveNoise, nullptr, 0, {0, 0}},
    {103, "B_VTO2_RANGE", 1, 0.5f, "B VTO 2 Range", &kListVto2Range, nullptr, 0, {0, 0}},
    {104, "B_VTO2_QUAD", 1, 0.0f, "B VTO 2 Quad", &kOnOff, nullptr, 0, {0, 0}},
    {105, "B_VTO2_FINE", 1, 0.5f, "B VTO 2 Finetune", &kBiSquaredSemi, nullptr, 0, {0, 0}},
    {106, "B_VTO2_ENV1TOSHAPE", 1, 0.5f, "B VTO 2 Env To Shape", &kBiPercent, nullptr, 0, {0, 0}},
    {107, "B_VTO2_FBK_HARM", 1, 0.0f, "B VTO 2 Delay Time", &kPercent, nullptr, 0, {0, 0}},
    {108, "B_VTO2_FBK_AMNT", 1, 0.0f, "B VTO 2 Delay Amount", &kPercent, nullptr, 0, {0, 0}},
    {109, "B_VTO2_QUADDETUNE", 1, 0.25f, "B VTO 2 Quad Detune", &kPercent, nullptr, 0, {0, 0}},
    {110, "B_VTO_GLIDETIME", 1, 0.0f, "B Glide Time", &kWarpedTime, nullptr, 0, {0, 0}},
    {111, "B_VTO_GLIDEALL", 1, 0.0f, "B Glide Mode", &kListVtoGlideall, nullptr, 0, {0, 0}},
    {112, "B_VTO_RINGMOD", 1, 0.0f, "B Ringmodulation", &kDecibel, nullptr, 0, {0, 0}},
    {113, "B_MIX_VTO1", 1, 1.0f, "B VTO 1 Mix", &kDecibel, nullptr, 0, {0, 0}},
    {114, "B_MIX_VTO2", 1, 1.0f, "B VTO 2 Mix", &kDecibel, nullptr, 0, {0, 0}},
    {115, "B_MIX_DRIVE", 5, 0.0f, "B Mix Drive", &kPercent, nullptr, 0, {0, 0}},
    {116, "B_VTHPF_CUTOFF", 2, 0.0f, "B HPF Cutoff", &kPercent, nullptr, 0, {0, 0}},
    {117, "B_VTHPF_RESO", 2, 0.0f, "B HPF Resonance", &kPercent, nullptr, 0, {0, 0}},
    {118, "B_VTHPF_SLOPE", 2, 0.5f, "B HPF Slope", &kFloat24, nullptr, 0, {0, 0}},
    {119, "B_VTHPF_SAT", 2, 0.0f, "B HPF Saturation", &kPercent, nullptr, 0, {0, 0}},
    {120, "B_VTHPF_ENV1", 2, 0.5f, "B HPF Env Mod", &kBiPercent, nullptr, 0, {0, 0}},
    {121, "B_VTHPF_KEYTRK", 2, 0.0f, "B HPF Keytracking", &kPercent, nullptr, 0, {0, 0}},
    {122, "B_VTF_FILTERROUT", 2, 0.0f, "B Filter Routing", &kListVtfFilterrout, nullptr, 0, {0, 0}},
    {123, "B_VTLPF_CUTOFF", 2, 1.0f, "B LPF Cutoff", &kPercent, nullptr, 0, {0, 0}},
    {124, "B_VTLPF_RESO", 2, 0.0f, "B LPF Resonance", &kPercent, nullptr, 0, {0, 0}},
    {125, "B_VTLPF_SLOPE", 2, 0.5f, "B LPF Slope", &kFloat24, nullptr, 0, {0, 0}},
    {126, "B_VTLPF_SAT", 2, 0.0f, "B LPF Saturation", &kPercent, nullptr, 0, {0, 0}},
    {127, "B_VTLPF_ENV1", 2, 0.5f, "B LPF Env Mod", &kBiPercent, nullptr, 0, {0, 0}},
    {128, "B_VTLPF_KEYTRK", 2, 0.0f, "B LPF Keytracking", &kPercent, nullptr, 0, {0, 0}},
    {129, "B_AGE_DRIFT", 1, 0.0f, "B VTO Drift", &kPercent, nullptr, 0, {0, 0}},
    {130, "B_AGE_DUST", 5, 0.0f, "B Age Dust", &kPercent, nullptr, 0, {0, 0}},
    {131, "B_VTA_ON", 0, 0.0f, "Part B On", &kOnOff, nullptr, 0, {0, 0}},
    {132, "B_VTA_VOL", 5, 0.71f, "B VTA Volume", &kDecibel, nullptr, 0, {0, 0}},
    {133, "B_VTA_SHAPE", 5, 0.0f, "B VTA Shape", &kPercent, nullptr, 0, {0, 0}},
    {134, "B_VTA_PAN", 5, 0.5f, "B VTA Pan", &kPercent, nullptr, 0, {0, 0}},
    {135, "B_ENV1_A", 3, 0.0f, "B Env 1 Attack", &kWarpedTime, nullptr, 0, {0, 0}},
    {136, "B_ENV1_D", 3, 0.5f, "B Env 1 Decay", &kWarpedTime, nullptr, 0, {0, 0}},
    {137, "B_ENV1_S", 3, 0.5f, "B Env 1 Sustain", &kPercent, nullptr, 0, {0, 0}},
    {138, "B_ENV1_R", 3, 0.05f, "B Env 1 Release", &kWarpedTime, nullptr, 0, {0, 0}},
    {139, "B_ENV1_VEL", 3, 0.0f, "B Env 1 Velocity Mod", &kPercent, nullptr, 0, {0, 0}},
    {140, "B_ENV2_A", 3, 0.0f, "B Env 3 Attack", &kWarpedTime, nullptr, 0, {0, 0}},
    {141, "B_ENV2_D", 3, 0.5f, "B Env 3 Decay", &kWarpedTime, nullptr, 0, {0, 0}},
    {142, "B_ENV2_S", 3, 0.5f, "B Env 3 Sustain", &kPercent, nullptr, 0, {0, 0}},
    {143, "B_ENV2_R", 3, 0.05f, "B Env 3 Release", &kWarpedTime, nullptr, 0, {0, 0}},
    {144, "B_ENV2_VEL", 3, 0.0f, "B Env 3 Velocity Mod", &kPercent, nullptr, 0, {0, 0}},
    {145, "B_ENV_RETRIG", 3, 0.0f, "B Env Retrigger", &kOnOff, nullptr, 0, {0, 0}},
    {146, "B_LFO1_RATE", 4, 0.5f, "B LFO 1 Rate", &kStoppingLfo, nullptr, 0, {0, 0}},
    {147, "B_LFO1_SHAPE", 4, 0.0f, "B LFO 1 Shape", &kListLfo1Shape, nullptr, 0, {0, 0}},
    {148, "B_LFO1_FADE", 4, 0.5f, "B LFO 1 Fade", &kLfoFade, nullptr, 0, {0, 0}},
    {149, "B_LFO1_SYNC", 4, 0.0f, "B LFO 1 Sync", &kListLfo1Sync, nullptr, 0, {0, 0}},
    {150, "B_LFO2_RATE", 4, 0.5f, "B LFO 2 Rate", &kSquaredHz, nullptr, 0, {0, 0}},
    {151, "B_LFO2_SHAPE", 4, 0.0f, "B LFO 2 Shape", &kListLfo1Shape, nullptr, 0, {0, 0}},
    {152, "B_LFO2_FADE", 4, 0.5f, "B LFO 2 Fade", &kLfoFade, nullptr, 0, {0, 0}},
    {153, "B_LFO2_SYNC", 4, 0.0f, "B LFO 2 Sync", &kListLfo1Sync, nullptr, 0, {0, 0}},
    {154, "B_MOD_LFO1_DEST", 4, 0.34f, "B LFO 1 Destination", &kListModLfo1Dest, nullptr, 0, {0, 0}},
    {155, "B_MOD_SOURCE1", 4, 0.5f, "B Mod 1 Source", &kListModSource1, nullptr, 0, {0, 0}},
    {156, "B_MOD_SOURCE2", 4, 0.5f, "B Mod 2 Source", &kListModSource2, nullptr, 0, {0, 0}},
    {157, "B_MOD_DEPTH1", 4, 0.5f, "B Mod 1 Depth", &kBiPercent, nullptr, 0, {0, 0}},
    {158, "B_MOD_DEPTH2", 4, 0.5f, "B Mod 2 Depth", &kBiPercent, nullptr, 0, {0, 0}},
    {159, "B_MOD_DEST1", 4, 0.0f, "B Mod 1 Destination", &kListModDest1, nullptr, 0, {0, 0}},
    {160, "B_MOD_DEST2", 4, 0.67f, "B Mod 2 Destination", &kListModDest1, nullptr, 0, {0, 0}},
    {161, "B_VELO2AMP", 4, 1.0f, "B Velocity to Amp", &kPercent, nullptr, 0, {0, 0}},
    {162, "B_VELO2HPF", 4, 0.0f, "B Velocity to HPF", &kPercent, nullptr, 0, {0, 0}},
    {163, "B_VELO2LPF", 4, 0.0f, "B Velocity to LPF", &kPercent, nullptr, 0, {0, 0}},
    {164, "B_UNUSED1", 0, 1.0f, "B Unused 1", &kPercent, nullptr, 3, {0, 0}},
    {165, "B_VTO2_SYNC", 1, 0.0f, "B VTO 2 Sync", &kListVto2Sync, nullptr, 0, {0, 0}},
    {166, "B_VTO1_REPITCH", 1, 0.0f, "B VTO 1 Delay Repitch", &kOnOff, nullptr, 0, {0, 0}},
    {167, "B_VTO2_REPITCH", 1, 0.0f, "B VTO 2 Delay Repitch", &kOnOff, nullptr, 0, {0, 0}},
    {168, "B_VTF_HPFVOL", 2, 1.0f, "B HPF Volume", &kDecibel, nullptr, 0, {0, 0}},
    {169, "B_ENV_SEL", 3, 1.0f, "B Env Select", &kListEnvSel, nullptr, 0, {0, 0}},
    {170, "B_ENV3_STARTLEV", 3, 0.5f, "B Env 4 Start Level", &kBiPercent, nullptr, 0, {0, 0}},
    {171, "B_ENV3_ATTTIME", 3, 0.0f, "B Env 4 Attack Time", &kSquaredMs, nullptr, 0, {0, 0}},
    {172, "B_ENV3_SLOPE1", 3, 0.5f, "B Env 4 Slope 1", &kBiPercent, nullptr, 0, {0, 0}},
    {173, "B_ENV3_SLOPE2", 3, 0.5f, "B Env 4 Slope 2", &kBiPercent, nullptr, 0, {0, 0}},
    {174, "B_ENV3_DEST", 3, 0.0f, "B Env 4 Dest.", &kListEnv3Dest, nullptr, 0, {0, 0}},
    {175, "B_ENV4_A", 3, 0.0f, "B Env 2 Attack", &kWarpedTime, nullptr, 0, {0, 0}},
    {176, "B_ENV4_D", 3, 0.5f, "B Env 2 Decay", &kWarpedTime, nullptr, 0, {0, 0}},
    {177, "B_ENV4_S", 3, 0.5f, "B Env 2 Sustain", &kPercent, nullptr, 0, {0, 0}},
    {178, "B_ENV4_R", 3, 0.05f, "B Env 2 Release", &kWarpedTime, nullptr, 0, {0, 0}},
    {179, "B_ENV4_VEL", 3, 0.0f, "B Env 2 Velocity Mod", &kPercent, nullptr, 0, {0, 0}},
    {180, "B_BPF", 2, 0.0f, "B Bandpass", &kListBpf, nullptr, 0, {0, 0}},
    {181, "B_PART_LEVEL", 5, 0.7f, "B Part Level", &kDecibel, nullptr, 0, {0, 0}},
    {182, "B_UNUSED2", 0, 1.0f, "B Unused 2", &kPercent, nullptr, 0, {0, 0}},
    {183, "B_UNUSED3", 0, 1.0f, "B Unused 3", &kPercent, nullptr, 0, {0, 0}},
    {184, "B_UNUSED4", 0, 0.5f, "B Unused 4", &kPercent, nullptr, 0, {0, 0}},
    {185, "B_UNUSED5", 0, 0.5f, "B Unused 5", &kPercent, nullptr, 0, {0, 0}},
    {186, "B_UNUSED6", 0, 0.5f, "B Unused 6", &kPercent, nullptr, 0, {0, 0}},
    {187, "B_UNUSED7", 0, 1.0f, "B Unused 7", &kPercent, nullptr, 0, {0, 0}},
    {188, "DOUBLED", 0, 1.0f, "Doubling", &kOnOff, nullptr, 3, {0, 0}},
    {189, "POLY", 0, 1.0f, "Polyphony", &kListPoly, nullptr, 3, {0, 0}},
    {190, "MODWHEEL", 0, 0.0f, "Modwheel", &kInt127, nullptr, 3, {0, 0}},
    {191, "MASTER", 0, 0.7071f, "Master Level", &kDecibel, nullptr, 0, {0, 0}},
    {192, "WIDTH", 0, 0.65f, "Master Width", &kPercent, nullptr, 0, {0, 0}},
    {193, "EASY_COMPLEXITY", 0, 0.5f, "Smart Complexity", &kBiPercent, nullptr, 0, {0, 0}},
    {194, "EASY_TONE", 0, 0.5f, "Smart Tone", &kBiPercent, nullptr, 0, {0, 0}},
    {195, "EASY_PUNCH", 0, 0.5f, "Smart Punch", &kBiPercent, nullptr, 0, {0, 0}},
    {196, "EASY_LENGTH", 0, 0.5f, "Smart Length", &kBiPercent, nullptr, 0, {0, 0}},
    {197, "EASY_FAT", 0, 0.5f, "Smart Fat", &kBiPercent, nullptr, 0, {0, 0}},
    {198, "EASY_CONTOUR", 0, 0.5f, "Smart Contour", &kBiPercent, nullptr, 0, {0, 0}},
    {199, "EASY_MOD", 0, 0.5f, "Smart Modulation", &kBiPercent, nullptr, 0, {0, 0}},
    {200, "EASY_EMPH", 0, 0.5f, "Smart Emphasis", &kBiPercent, nullptr, 0, {0, 0}},
    {201, "ECO", 0, 0.0f, "Eco Mode", &kOnOff, nullptr, 3, {0, 0}},
    {202, "LOCK_VTO", 0, 0.0f, "Lock VTO", &kOnOff, nullptr, 3, {0, 0}},
    {203, "LOCK_VTF", 0, 0.0f, "Lock VTF", &kOnOff, nullptr, 3, {0, 0}},
    {204, "LOCK_ENV", 0, 0.0f, "Lock Envelopes", &kOnOff, nullptr, 3, {0, 0}},
    {205, "LOCK_MOD", 0, 0.0f, "Lock Modulation", &kOnOff, nullptr, 3, {0, 0}},
    {206, "LOCK_VTA", 0, 0.0f, "Lock VTA", &kOnOff, nullptr, 3, {0, 0}},
    {207, "LOCK_DEL", 0, 0.0f, "Lock Effects", &kOnOff, nullptr, 3, {0, 0}},
    {208, "RAND_A_VTO", 0, 1.0f, "Randomize A VTO", &kOnOff, nullptr, 3, {0, 0}},
    {209, "RAND_A_VTF", 0, 1.0f, "Randomize A VTF", &kOnOff, nullptr, 3, {0, 0}},
    {210, "RAND_A_ENV", 0, 1.0f, "Randomize A Envelopes", &kOnOff, nullptr, 3, {0, 0}},
    {211, "RAND_A_MOD", 0, 1.0f, "Randomize A Modulation", &kOnOff, nullptr, 3, {0, 0}},
    {212, "RAND_A_VTA", 0, 1.0f, "Randomize A VTA", &kOnOff, nullptr, 3, {0, 0}},
    {213, "RAND_B_VTO", 0, 1.0f, "Randomize B VTO", &kOnOff, nullptr, 3, {0, 0}},
    {214, "RAND_B_VTF", 0, 1.0f, "Randomize B VTF", &kOnOff, nullptr, 3, {0, 0}},
    {215, "RAND_B_ENV", 0, 1.0f, "Randomize B Envelopes", &kOnOff, nullptr, 3, {0, 0}},
    {216, "RAND_B_MOD", 0, 1.0f, "Randomize B Modulation", &kOnOff, nullptr, 3, {0, 0}},
    {217, "RAND_B_VTA", 0, 1.0f, "Randomize B VTA", &kOnOff, nullptr, 3, {0, 0}},
    {218, "COPYPARTNAME", 0, 0.0f, "Part Name Behaviour", &kListCopypartname, nullptr, 3, {0, 0}},
};
// The array takes its size from its initialisers, so a forgotten or doubled record is caught here:
// 2 * 94 part records plus 31 globals and settings make 219. Only the count is checked. Two
// swapped records would still compile, yet the enums would then reach the wrong one.
static_assert(sizeof(kTable) / sizeof(kTable[0]) == LumoraMaxParam::kParamCount, "one record per parameter");

} // namespace

// Returns the first record without a length; callers index it with the LumoraMaxParam enums and
// must stay below kParamCount. For example kPartB + kVto1Fine is 94 + 3 = 97, the record
// B_VTO1_FINE. The table is static, so the pointer stays valid while the program runs and must not
// be freed.
const kxParameterInfo* lumoraMaxParameterTable() {
    return kTable;
}
// The table itself never changes when the range does: its record keeps kBiSquaredSemi, and the
// caller has to choose this type while "Wide" is selected.
const kxParameterType* lumoraMaxWideFinetuneType() {
    return &kWideFinetune;
}
// Applies to VTO 2 only. The same stored position then reads as a frequency in Hz instead of an
// offset in semitones, so the display must be refreshed when the range changes.
const kxParameterType* lumoraMaxLowFinetuneType() {
    return &kLowFinetune;
}
// One list serves both LFOs of both parts, whose own types differ. The caller decides by the sync
// parameter of the LFO in question.
const kxParameterType* lumoraMaxSyncRateType() {
    return &kSyncRate;
}
