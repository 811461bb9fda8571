// The parameter table of "DrumSynth": sixteen fixed parameters and the ten kit blocks, built once
// from the block rows below (the ids of blocks that repeat differ only in their prefix).
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/instruments/DrumSynth.h"
#include "framework/CLocale.h"
#include "engine/instruments/ShownText.h"
#include "framework/kxParameterType.h"

namespace Orb::Zx {

namespace {

// "Off" below 0.001, else an exponential 1..2000 ms.
class GlideType : public kxParameterTypeExp {
public:
    // The base class spreads 1..2000 ms over the whole 0..1 travel. The overrides below give the
    // first thousandth of that travel to "Off", so the shortest time appears at 0.001 and not at
    // 0.
    GlideType() : kxParameterTypeExp("%.0f", "ms", 1.0f, 2000.0f) {}
    void toText(char* out, int size, float x) const override {
        if (x < 0.001f)
            orb::formatC(out, size, "%s", "Off");
        else
            kxParameterTypeExp::toText(out, size, x);
    }
    // Blanks the unit under the same 0.001 limit as toText, so the bottom does not read "Off ms".
    // fromText relies on that limit as well, so all of them must move together.
    void getUnit(char* out, int size, float x) const override {
        if (x < 0.001f)
            orb::formatC(out, size, "%s", "");
        else
            kxParameterTypeExp::getUnit(out, size, x);
    }
    // "Off" is the bottom; any time typed is at least the first step that shows one.
    float fromText(const char* text, float current) const override {
        float x = current;
        // Of the 3000 steps sampled here, steps 0, 1 and 2 print "Off", so a typed "Off" gives
        // their middle, about 0.00033, and is turned into exactly 0. Step 3 is 0.001 and already
        // prints a time.
        if (findShownValue(*this, text, &x) && x < 0.001f)
            return 0.0f;
        // Overwrites a match found above, so a typed time gets the base class's own conversion and
        // not the middle of a run of steps.
        x = kxParameterTypeExp::fromText(text, current);
        // A result equal to current goes back untouched, so a value resting at 0 is not pushed up
        // to 0.001. Other results are kept at 0.001 or more, since a smaller one would read back
        // as "Off".
        return x == current ? x : std::max(x, 0.001f);
    }
};

// Rows share these objects by address, so changing a range or format here changes it for each row
// that points to it. The table keeps bare pointers, so the objects must live as long as it does.
const kxParameterTypePercent kPercent("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeBiPercent kBipolar("%+.0f", "%", -100.0f, 100.0f);
const kxParameterTypedB kLevel("%+.1f", "dB", -100.0f, 12.0f);
const kxParameterTypeFloat kHold("%.0f", "ms", 0.0f, 500.0f);
const kxParameterTypeFloat kKickFreq("%.1f", "Hz", 30.0f, 80.0f);
const kxParameterTypeExp kStartFreq("%.0f", "Hz", 80.0f, 14000.0f);
const kxParameterTypeFloat kFadeIn100("%.0f", "ms", 0.0f, 100.0f);
const kxParameterTypeFloat kStartRamp("%.0f", "ms", 0.0f, 50.0f);
const kxParameterTypeFloat kModalFreq("%.0f", "Hz", 30.0f, 1000.0f);
// Ten times kModalFreq at both ends, for the same normalised value. No row names this type:
// displayType swaps it in while the FreqX10 switch is on.
const kxParameterTypeFloat kModalFreqX10("%.0f", "Hz", 300.0f, 10000.0f);
const kxParameterTypeFloat kModalAttack("%.2f", "ms", 0.0f, 10.0f);
const kxParameterTypeString kSpectrum("Kettle|Conga");
const kxParameterTypeExp kFmRatio("%.3f", "*Freq", 0.125f, 100.0f);
const kxParameterTypeExp kGrainSpeed("%.2f", "Hz", 2.0f, 1000.0f);
const kxParameterTypeString kSpektrum("Noise|OH909|RD909|4|5|6");
const kxParameterTypeFloat kNoiseStart("%.0f", "ms", 0.0f, 200.0f);
const kxParameterTypeString kBandpass("24LH R:L|24LH R:H|6L24H R:H|CLAP MD|2BP Mix|BP Mix");
const kxParameterTypeString kGrainMode("Count|Env-Rand|Env");
const kxParameterTypeString kSampleList("808-1|808-2|808-3|808-4|808-5|909-CL|909-CR|8|9|10|11|12|13|14|15|");
const kxParameterTypeExp kSampleFadeIn("%.1f", "ms", 0.1f, 500.0f);
const kxParameterTypeString kClip("Normal|Clip|Swing");
const kxParameterTypeString kClipMode("24|18|12|LIN-DEC");
const kxParameterTypeFloat kMetalFreq("%.0f", "Hz", 100.0f, 4000.0f);
const kxParameterTypeFloat kMetalRatio("%.2f", nullptr, 1.0f, 20.0f);
const kxParameterTypeFloat kNoiseAttack("%.0f", "us", 0.0f, 5000.0f);
const kxParameterTypeString kNineMode("80old|808|909|90old");
const kxParameterTypeString kInstrumentList("Kick|Snare|Clap|Hi-Hat|Ride|Crash|Tom|Percussion");
const kxParameterTypeString kVeloTarget("None|Param 1|Param 2|Param 3|Param 4|Param 5|Param 6|Param 7|Param 8");
const GlideType kGlide;
// Indexed by the position in kInstrumentList (0 Kick, 7 Percussion), so the two must keep the same
// order. The lists differ in length, 10 models for Kick but 3 for Clap, so the model's text
// depends on the instrument.
const kxParameterTypeString kModels[8] = {
    kxParameterTypeString("Alder|Trancy|Eightish|Ninish|Hard 1|Hard 2|Clipped|Driven 8|Realish A|Realish B"),
    kxParameterTypeString("Eightish|Ninish|Realish|Ringy|Comp A|Comp B|Bandpass"),
    kxParameterTypeString("Noisy|Clappy|Clicky"),
    kxParameterTypeString("Eightish|Noisy|Ninish|Ninish 2|Electric|Complex|Bandpass"),
    kxParameterTypeString("Ninish|Eightish|Complex|Bandpass"),
    kxParameterTypeString("Eightish|Ninish|Noisy|Complex|Bandpass"),
    kxParameterTypeString("Ninish|Realish|Eightish|Pitchy"),
    kxParameterTypeString(
        "Rim-9|Stick-8|Rim|Cowbell|Clave-8|Conga-8|Conga|Bongo|Tambourine|Shaker|Darbuka|Timpani|Tabla|FM-Synth"),
};

const kxParameterType* const kOn = &kxOnOffType;

// A row's place in its array is both its offset from the block's start and the position of its
// default. Inserting or swapping rows therefore shifts parameter indexes and pairs rows with other
// defaults; entries such as "Reserved4" hold their place.
struct Row {
    const char* suffix;
    const kxParameterType* type;
    const char* name = nullptr; // null: the id
};

const Row kKickRows[] = {
    {"On", kOn, "Kick On"}, {"Level", &kLevel, "Kick Level"}, {"Hold", &kHold, "Kick Hold"},
    {"Decay", &kPercent, "Kick Decay"}, {"Click", &kPercent}, {"Freq", &kKickFreq, "Kick Freq"},
    {"StartFreq", &kStartFreq, "Kick Start Pitch"}, {"PitchSpeed", &kPercent, "Kick Pitch Speed"},
    {"PitchSpeedTweak", &kPercent}, {"Attack", &kPercent, "Kick Attach"}, {"Punch", &kPercent, "Kick Punch"},
    {"Rumble", &kPercent, "Kick Rumble"}, {"Dist", &kPercent, "Kick Dist"}, {"DistType", kOn, "Kick Dist Alt"},
    {"Harm", &kPercent, "Kick Harm"}, {"HarmTrack", kOn, "Kick Harm Track"},
    {"HarmDecay", &kPercent, "Kick Harm Decay"}, {"ClickNoizLev", &kPercent, "Kick Click-Noize Level"},
    {"ClickNoizStyle", &kPercent, "Kick Click-Noize Style"}, {"ClickNoizFilt", &kPercent, "Kick Click-Noize Colour"},
    {"ClickNoizDec", &kPercent, "Kick Click-Noize Decay"},
    {"ClickNoizFiltDec", &kPercent, "Kick Click-Noize Filter Decay"},
    {"ClickNoizPitch", &kPercent, "Kick Click-Noize Tune"}, {"Harm05", &kPercent},
    {"RumbleFadeIn", &kFadeIn100}, {"StartDec", &kStartRamp}, {"Reserved4", &kPercent}, {"Reserved5", &kPercent},
};
// Serves both MKt and MKt2. "FreqX10" must stay directly behind "Freq", because displayType reads
// the switch at index + 1, and "Freq" must stay third, because its two indexes are written out
// there.
const Row kModalRows[] = {
    {"On", kOn}, {"Level", &kPercent}, {"Freq", &kModalFreq}, {"FreqX10", kOn}, {"Decay", &kPercent},
    {"Release", &kPercent}, {"Attack", &kModalAttack}, {"Spike", &kPercent}, {"SpikeDecay", &kPercent},
    {"HarmLevel", &kPercent}, {"HarmDamp", &kPercent}, {"HarmHigh", &kPercent}, {"HarmWidth", &kPercent},
    {"Spectrum", &kSpectrum}, {"HarmonizeSpeed", &kPercent, "Harmonize Speed"}, {"Pitch", &kPercent},
    {"PitchDecay", &kPercent}, {"FM", &kPercent}, {"FMModFreq", &kFmRatio}, {"FMModShape", &kPercent},
    {"FMDecay", &kPercent}, {"FMModPitchTrack", kOn}, {"FM2", &kPercent}, {"FM2ModFreq", &kFmRatio},
    {"FM2ModShape", &kPercent}, {"FM2Decay", &kPercent}, {"FM2ModPitchTrack", kOn}, {"FM2ToFM1", kOn},
    {"Dist", &kPercent}, {"DistDecay", &kPercent}, {"Hold", &kHold}, {"Reserved2", &kPercent},
    {"Reserved3", &kPercent}, {"Reserved4", &kPercent}, {"Reserved5", &kPercent},
};
const Row kNoiseRows[] = {
    {"On", kOn}, {"Level", &kLevel}, {"Width", &kPercent}, {"Hold", &kHold}, {"Decay", &kPercent},
    {"Release", &kPercent}, {"MidFreq", &kPercent}, {"BandWidth", &kPercent}, {"FilterReso", &kPercent},
    {"FilterDecay", &kPercent}, {"FilterEnvDepth", &kPercent}, {"GrainSmooth", &kPercent},
    {"GrainDecay", &kPercent}, {"GrainSpeed", &kGrainSpeed}, {"GrainSpeedVari", &kPercent},
    {"GrainSpeedEnvDepth", &kPercent}, {"GrainSpeedDecay", &kPercent}, {"Density", &kPercent},
    {"DensityEnvDepth", &kPercent}, {"DensityDecay", &kPercent}, {"Tune", &kBipolar}, {"AntiBoost", &kPercent},
    {"Unused", &kPercent}, {"Spike", &kPercent}, {"SpikeLen", &kPercent}, {"Spektrum", &kSpektrum},
    {"Start", &kNoiseStart}, {"Bandpass", &kBandpass}, {"TweakVol", &kPercent}, {"GrainMode", &kGrainMode},
};
// Serves MSm1, MSm2 and MSm3, so an added row needs room in all three blocks and one more value in
// the defaults they share.
const Row kSampleRows[] = {
    {"On", kOn}, {"Sample", &kSampleList}, {"Tune", &kBipolar}, {"Level", &kLevel}, {"FadeIn", &kSampleFadeIn},
    {"Spike", &kPercent}, {"SpikeDec", &kPercent}, {"Hold", &kHold}, {"Decay", &kPercent},
    {"HoldDecay", &kPercent}, {"Release", &kPercent}, {"Width", &kPercent}, {"FilterFreq", &kPercent},
    {"FilterReso", &kPercent}, {"LevelTweak", &kPercent}, {"Clip", &kClip}, {"ClipLPFreq", &kPercent},
    {"ClipLPMode", &kClipMode}, {"ClipLPReso", &kPercent},
};
const Row kMetalRows[] = {
    {"On", kOn}, {"Freq1", &kMetalFreq}, {"Freq2", &kMetalRatio}, {"Freq3", &kMetalRatio}, {"Att", &kPercent},
    {"Lev1", &kPercent}, {"Lev2", &kPercent}, {"Lev3", &kPercent}, {"Dec1", &kPercent}, {"Dec2", &kPercent},
    {"Dec3", &kPercent}, {"Clip", &kPercent}, {"LP", &kPercent}, {"LinDec", &kPercent}, {"HP", &kPercent},
    {"Noise", &kPercent}, {"FadeIn", &kPercent}, {"Flam", &kPercent}, {"Freq05", kOn},
    {"Reserved5", &kPercent}, {"Reserved6", &kPercent, "MRmReserved5"}, {"Reserved7", &kPercent},
};
// Has 28 rows like kKickRows, but the offsets do not correspond: offset 2 is "Hold" there and
// "BodyLevel" here.
const Row kKick9Rows[] = {
    {"On", kOn}, {"Level", &kLevel}, {"BodyLevel", &kPercent}, {"Hold", &kHold}, {"Decay", &kPercent},
    {"Freq", &kKickFreq}, {"PostSatSoft", &kPercent}, {"StartFreq", &kStartFreq}, {"PitchSpeed", &kPercent},
    {"PitchSpeedTweak", &kPercent}, {"HiLev", &kPercent}, {"MidLev", &kPercent}, {"Sat", &kPercent},
    {"SatShape", &kPercent}, {"NoiseLev", &kPercent}, {"NoiseLP", &kPercent}, {"NoiseReso", &kPercent},
    {"PostSat", &kPercent}, {"NoiseDec", &kPercent}, {"NoiseAtt", &kNoiseAttack}, {"PulseLev", &kPercent},
    {"PulseDec", &kPercent}, {"AttackFromStartFreq", &kPercent}, {"StartPhase", &kPercent}, {"Alpha", &kPercent},
    {"AlphaDec", &kPercent}, {"NineMode", &kNineMode}, {"PostSatUnbalanced", &kPercent},
};

// defaults must hold at least count values, as buildTable reads one per row without a check.
struct Block {
    const char* prefix;
    const Row* rows;
    int count;
    const float* defaults;
};

// Takes the length from the array's type, so a block's count follows its rows by itself; a plain
// pointer would not compile here.
template <int N> constexpr int countOf(const Row (&)[N]) { return N; }

// Meant to run once, from the initialiser of kParameters. The returned records point into the
// static texts, and a further call would append its ids to them again.
const kxParameterInfo* buildTable() {
    static std::vector<std::string> texts;
    static kxParameterInfo table[DrumSynth::kParameterCount];
    // Room is taken before the first keep: a short string such as "KOn" may store its characters
    // inside the string object, so a growing vector would move them and leave earlier ids
    // dangling. With one id per row the reserve is not exceeded.
    texts.reserve(2 * DrumSynth::kParameterCount);
    auto keep = [](std::string s) {
        texts.push_back(std::move(s));
        return texts.back().c_str();
    };
    static const char* const kFixedIds[16] = {"Instrument", "Model", "Volume", "Velo", "Velo2", "Velo2Target",
                                              "Oneshot", "GlideTime", "Macro1", "Macro2", "Macro3", "Macro4",
                                              "Macro5", "Macro6", "Macro7", "Macro8"};
    // Only eight types are listed; the remaining eight entries, the macros, become null and the
    // loop below turns them into kPercent.
    const kxParameterType* fixedTypes[16] = {&kInstrumentList, &kModels[0], &kPercent, &kPercent, &kBipolar,
                                             &kVeloTarget, kOn, &kGlide};
    // Normalised values in the order of kFixedIds, so 0.5 puts Velo2 and the macros at mid-travel.
    const float fixedDefaults[16] = {0, 0, 0.7f, 1, 0.5f, 0, 1, 0.3f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    for (int i = 0; i < 16; ++i)
        table[i] = {i, kFixedIds[i], 0, fixedDefaults[i], kFixedIds[i], fixedTypes[i] ? fixedTypes[i] : &kPercent,
                    nullptr, 0, {0, 0}};

    // The order must match DrumKit::kBlockStart, since b selects from both. The kDefaults arrays
    // are read during static initialisation, so they need constant initialisers, or they could
    // still be zero at this point.
    const Block blocks[10] = {
        {"K", kKickRows, countOf(kKickRows), DrumKickSettings::kDefaults},
        {"MKt", kModalRows, countOf(kModalRows), DrumModalSettings::kDefaults},
        {"MGn", kNoiseRows, countOf(kNoiseRows), DrumNoiseSettings::kDefaults},
        {"MKt2", kModalRows, countOf(kModalRows), DrumModalSettings::kDefaults},
        {"MGn2", kNoiseRows, countOf(kNoiseRows), DrumNoiseSettings::kDefaults},
        {"MSm1", kSampleRows, countOf(kSampleRows), DrumSampleSettings::kDefaults},
        {"MSm2", kSampleRows, countOf(kSampleRows), DrumSampleSettings::kDefaults},
        {"MSm3", kSampleRows, countOf(kSampleRows), DrumSampleSettings::kDefaults},
        {"MRm", kMetalRows, countOf(kMetalRows), DrumMetalSettings::kDefaults},
        {"MK9", kKick9Rows, countOf(kKick9Rows), DrumKick9Settings::kDefaults},
    };
    for (int b = 0; b < 10; ++b) {
        const Block& block = blocks[b];
        for (int r = 0; r < block.count; ++r) {
            // The start comes from DrumKit and not from a running total, so a block must not have
            // more rows than the gap to the next start; otherwise the later block would overwrite
            // its last records.
            const int index = DrumKit::kBlockStart[b] + r;
            const Row& row = block.rows[r];
            const char* id = keep(std::string(block.prefix) + row.suffix);
            // A name given in a shared row repeats in each block that uses it, as "Harmonize
            // Speed" does for MKt and MKt2. Tell parameters apart by id or index, not by name.
            const char* name = row.name ? row.name : id;
            // As a std::string, the == tests below compare characters and not addresses. They run
            // after the default name is chosen and so override it.
            const std::string suffix = row.suffix;
            // The names that differ between the repeated blocks.
            if (b == 1 && suffix == "HarmDamp")
                name = "MKtHarmDecay";
            else if (b == 3 && suffix == "HarmDamp")
                name = "MKt2HarmDecay";
            else if (b == 3 && suffix == "Hold")
                name = "MKtHold";
            else if ((b == 2 || b == 4) && suffix == "Width")
                name = b == 2 ? "MGnLevel" : "MGn2Level";
            else if (b == 5 && suffix == "FilterReso")
                name = "MSm2FilterReso";
            else if (b == 7 && suffix == "ClipLPReso")
                name = "MSm31ClipLPReso";
            // b + 1 marks the block, 1 to 10; the fixed parameters carry 0 in this field.
            table[index] = {index, id, b + 1, block.defaults[r], name, row.type, nullptr, 0, {0, 0}};
        }
    }
    return table;
}

} // namespace

// Filled by code at program start, so initialisers of static objects in other source files may run
// earlier and would still see null.
const kxParameterInfo* const DrumSynth::kParameters = buildTable();

// Works from the caller's values, so instances can show different lists at the same time. values
// holds normalised values by parameter index, and index must lie within the table, as the last
// line does not check it.
const kxParameterType* DrumSynth::displayType(int index, const float* values) {
    if (index == kModel) {
        const int instrument = kInstrumentList.toIndex(values[kInstrument]);
        return &kModels[instrument >= 0 && instrument < 8 ? instrument : 0];
    }
    // 46 is 16 fixed parameters + 28 kick rows + offset 2; 111 adds the 35 modal and 30 noise rows
    // that lie between the two modal blocks.
    if (index == 46 || index == 111) // "MKtFreq": the x10 switch follows it, per instance
        return values[index + 1] > 0.5f ? &kModalFreqX10 : &kModalFreq;
    return kParameters[index].type;
}

} // namespace Orb::Zx
