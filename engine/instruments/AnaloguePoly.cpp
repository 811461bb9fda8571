/*
 * Runs a polyphonic two-oscillator subtractive synth: it turns normalised 0..1 controls and note
 * events into the settings, clocks and voices that make the sound. Controls pass through
 * applyParameter, which bends some of them by the eight macros and writes derived numbers to
 * settings_, the block that the voices read. handleMidi and process both take pending parameters
 * first, so a note or a block uses the values set before it. handleMidi starts, retriggers and
 * releases voices; process renders them into the two outputs, frees the finished ones and then
 * moves the two LFO clocks on. prepare has to run before audio, since pitches, cutoff and clock
 * increments are derived from the sample rate.
 */
#include "engine/instruments/AnaloguePoly.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/ZxEvent.h"
#include "engine/core/ZxLog.h"
#include "engine/core/ZxMacroOffset.h"
#include "engine/core/ZxPatch.h"
#include "engine/instruments/ShownText.h"
#include "engine/sequencers/randomizers/AnalogueRandomizer.h"
#include "framework/kxParameterType.h"

namespace Orb::Zx {

namespace {

constexpr float kSemitone = 0.0577622652f; // ln 2 / 12
// Pitches are kept as the natural log of cycles per sample, so this enters the settings as
// ln(kMiddleC / rate), about -5.21 at 48 kHz, and intervals are added to it.
constexpr double kMiddleC = 261.62558;
constexpr float kLn2 = 0.69314718f;
constexpr float kLn1000 = 6.9077554f;
constexpr int kKeyOffset = -24; // stored sounds are voiced against it
constexpr float kDriftLengthScale = 0.011337869f; // 500 ms at 44.1 kHz
// Beats per LFO cycle, in the same order as the labels of kNoteLengthList: "1/4" is entry 10 and
// one beat, "1/4T" is entry 12 and 2/3 of a beat. Reordering one list without the other would make
// the display disagree with the sound.
constexpr float kNoteLengths[20] = {8.0f, 6.0f, 5.0f, 4.0f, 3.5f, 3.0f, 2.5f, 2.0f, 1.5f, 4.0f / 3.0f,
                                    1.0f, 0.75f, 2.0f / 3.0f, 0.5f, 0.375f, 1.0f / 3.0f, 0.25f, 0.1875f,
                                    1.0f / 6.0f, 0.125f};
constexpr uint32_t kCodePatch = 0x5A787070; // 'Zxpp'

// ---- display types ----

// Oscillator shape 0..300: the zero text (its format), "N% Saw", "Saw", "N% Sqr", "Square",
// "N% Pulse", "1% Pulse".
class kxParameterTypeLumoraWave : public kxParameterTypeFloat {
public:
    explicit kxParameterTypeLumoraWave(const char* zeroText) : kxParameterTypeFloat(zeroText, nullptr, 0.0f, 300.0f) {}
    void toText(char* out, int size, float x) const override {
        if (size <= 0)
            return;
        // Rounds to a whole step, with a non-finite value shown as zero. The default 0.334 gives
        // 100 and reads "Saw"; 0.5 gives 150 and reads "50% Sqr"; 0.75 gives 225 and reads "38%
        // Pulse".
        const int a = std::clamp(int(300.0f * (std::isfinite(x) ? x : 0.0f) + 0.5f), 0, 300);
        const int b = a % 100;
        // The exact corners are tested before the ranges because b is 0 there: step 100 would
        // otherwise read "0% Sqr" and step 200 "50% Pulse".
        if (a == 0)
            std::snprintf(out, size_t(size), "%s", format);
        else if (a == 100)
            std::snprintf(out, size_t(size), "Saw");
        else if (a == 200)
            std::snprintf(out, size_t(size), "Square");
        else if (a == 300)
            std::snprintf(out, size_t(size), "1%% Pulse");
        else if (a < 100)
            std::snprintf(out, size_t(size), "%d%% Saw", b);
        else if (a < 200)
            std::snprintf(out, size_t(size), "%d%% Sqr", b);
        else
            std::snprintf(out, size_t(size), "%d%% Pulse", 50 - b / 2);
    }
    float fromText(const char* text, float current) const override {
        float x = current;
        // The labels are not plain numbers, so the text is first matched against what toText
        // shows; the float type's own parser is the fallback.
        return findShownValue(*this, text, &x) ? x : kxParameterTypeFloat::fromText(text, current);
    }
};

// Envelope time 0.001..100 s whose exponential is warped so the centre is finer.
class kxParameterTypeWarpedExp : public kxParameterTypeExp {
public:
    kxParameterTypeWarpedExp() : kxParameterTypeExp(nullptr, "s", 0.001f, 100.0f) {}
    // Squares the distance from the centre and keeps its sign, so 0, 0.5 and 1 stay in place while
    // the curve is flat around the middle: 0.25 becomes 0.375.
    static float warp(float x) {
        const float s = std::fabs(2.0f * x - 1.0f) * (2.0f * x - 1.0f);
        return (s + 1.0f) * 0.5f;
    }
    // The exponential type's text and unit come from toPlain, so the warp is applied there only.
    float toPlain(float x) const override { return kxParameterTypeExp::toPlain(warp(x)); }
    // The base type returns a position on the unwarped curve, so the warp has to be undone with a
    // square root: 0.375 gives t = -0.25 and comes back as 0.25. A result equal to current is
    // taken as text that changed nothing and is returned as it is, because current is already a
    // control position and must not go through the inverse.
    float fromText(const char* text, float current) const override {
        const float a = kxParameterTypeExp::fromText(text, current);
        if (a == current || !std::isfinite(a))
            return current;
        const float t = 2.0f * a - 1.0f;
        return std::clamp(0.5f + (t < 0.0f ? -0.5f : 0.5f) * std::sqrt(std::fabs(t)), 0.0f, 1.0f);
    }
};

const kxParameterTypeBiPercent kBiPercent("%+.0f", "%", -100.0f, 100.0f);
const kxParameterTypePercent kPercent("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeInt kVoices("%d", "voices", 1, 7);
const kxParameterTypeSquared kDetune("%.2f", "Semi", 0.0f, 1.0f);
const kxParameterTypeExp kGlide(nullptr, "s", 0.01f, 2.0f);
const kxParameterTypeString kOsc1Ranges("Wide|32'|16'|8'|4'|2'");
const kxParameterTypeString kOsc2Ranges("Lo|32'|16'|8'|4'|2'");
const kxParameterTypeBiSquared kFine("%.3f", "semi", -12.0f, 12.0f);
// Shown for oscillator 1 in its "Wide" range, where applyParameter maps the fine control linearly
// over the same 70 semitones either way.
const kxParameterTypeFloat kWideFine("%.2f", "semi", -70.0f, 70.0f);
const kxParameterTypeSquared kHertz("%.2f", "Hz", 0.01f, 20.0f);
const kxParameterTypeLumoraWave kOsc1Wave("Tri");
const kxParameterTypeLumoraWave kOsc2Wave("Noise");
const kxParameterTypeString kQuad("Single|Quad");
const kxParameterTypeInt kDegrees("%d", "deg", 0, 360);
const kxParameterTypeFloat kSlope("%.0f", "dB/oct", 0.0f, 24.0f);
const kxParameterTypeWarpedExp kEnvelopeTime;
const kxParameterTypeString kEnv3Destinations(
    "Off|Pitch|Osc 2 Pitch|LFO 1 Rate|LFO 2 Rate|Osc1 Quad Det.|Osc 1 Shape|Osc 2 Shape|Osc 1 Vol|Osc 2 Vol|Ring Vol");
const kxParameterTypeString kLfo1Destinations("Off|Pitch|Filter|Level|Pan");
const kxParameterTypeString kModSources("Env 1|Env 2|Osc 1|Osc 2");
const kxParameterTypeString kModDestinations("Pitch|Osc 1 Shape|Osc 2 Shape|Osc 1 Pitch|Osc 2 Pitch|LPF|Quad Detune");
const kxParameterTypeString kLfoModes("Free|Sync|Drift");
const kxParameterTypeString kNoteLengthList("8/4|6/4|5/4|4/4|7/8|3/4|5/8|2/4|1/4D|1/2T|1/4|1/8D|1/4T|1/8|1/16D|"
                                            "1/8T|1/16|1/32D|1/16T|1/32");
const kxParameterTypedB kLevel("%+.1f", "dB", -100.0f, 12.0f);

// s(x) = |2x - 1| (2x - 1).
float signedSquare(float x) {
    // Gives -1..1 with fine control around the centre: 0.75 gives 0.25, and 0.25 gives -0.25.
    const float t = 2.0f * x - 1.0f;
    return std::fabs(t) * t;
}

// A one-pole coefficient per control tick (44100 is fixed: the tick is a millisecond).
float tickCoefficient(float x) {
    // A larger x gives a slower one-pole: the coefficient is about 0.9 at x = 0, 0.0071 at 0.5 and
    // 0.000023 at 1.
    return 1.0f - std::exp(-std::exp(5.7564626f * (1.0f - signedSquare(x))) / 44100.0f);
}

// Gives a zero-based step. Callers whose numbering starts at 1 (polyphony, modulation sources and
// destinations) add the 1 themselves, while the envelope 3 destination uses it directly with 0 as
// "Off".
int stepIndex(const kxParameterType& type, float x) {
    return type.toIndex(x) - type.offset;
}

// The scale of a modulation destination 1..7.
float destinationScale(int destination) {
    // Pitches and the cutoff are natural logs, so their scales are too: ln 1000 stands for a
    // factor of 1000 at full depth, and destination 6, the filter, gets twice that. The scale is
    // multiplied into the stored depth, so a new destination needs its depth derived again.
    switch (destination) {
    case 1:
    case 4:
    case 5:
        return kLn1000;
    case 2:
        return 3.0f;
    case 6:
        return 2.0f * kLn1000;
    default:
        return 1.0f;
    }
}

// The parameters each macro moves, re-applied in this order when it changes.
struct MacroList {
    // Loops must stop at count: the spare places in indices are zero, which is itself a valid
    // parameter index.
    int count;
    int indices[6];
};
// Indexed directly by the macro's parameter index, so the rows must keep the order of the macro
// parameters. Order inside a row can matter as well: in the contour row kLpfEnv comes before
// kLpfCutoff because it sets contourOffset_, which the cutoff then reads.
constexpr MacroList kMacroLists[AnaloguePoly::kMacros] = {
    {6, {AnaloguePoly::kOsc1QuadDetune, AnaloguePoly::kOsc2QuadDetune, AnaloguePoly::kOsc1Fine,
         AnaloguePoly::kOsc2Fine, AnaloguePoly::kMixOsc2, AnaloguePoly::kMixRing}},
    {1, {AnaloguePoly::kLpfCutoff}},
    {2, {AnaloguePoly::kEnv1Att, AnaloguePoly::kEnv2Att}},
    {5, {AnaloguePoly::kEnv1Dec, AnaloguePoly::kEnv2Dec, AnaloguePoly::kEnv1Rel, AnaloguePoly::kEnv2Rel,
         AnaloguePoly::kEnv2Sus}},
    {3, {AnaloguePoly::kMixDrive, AnaloguePoly::kLpfDrive, AnaloguePoly::kAmpShape}},
    {2, {AnaloguePoly::kLpfEnv, AnaloguePoly::kLpfCutoff}},
    {6, {AnaloguePoly::kMod1Depth, AnaloguePoly::kMod2Depth, AnaloguePoly::kEnv3Slope1, AnaloguePoly::kEnv3Slope2,
         AnaloguePoly::kEnv3StartLevel, AnaloguePoly::kLfo1Depth}},
    {3, {AnaloguePoly::kLpfReso, AnaloguePoly::kMixOsc1, AnaloguePoly::kMixOsc2}},
};

// True for the middle step of "Free|Sync|Drift" alone. It serves the display; the lfoSync setting
// is also true in drift mode.
bool isSynced(float mode) {
    return mode > 0.2f && mode < 0.8f;
}

} // namespace

// ---- parameter table ----

const kxParameterInfo AnaloguePoly::kParameters[kParameterCount] = {
    {kComplexity, "EASY_COMPLEXITY", 0, 0.5f, "Complexity", &kBiPercent, nullptr, 0},
    {kTone, "EASY_TONE", 0, 0.5f, "Tone", &kBiPercent, nullptr, 0},
    {kPunch, "EASY_PUNCH", 0, 0.5f, "Punch", &kBiPercent, nullptr, 0},
    {kLength, "EASY_LENGTH", 0, 0.5f, "Length", &kBiPercent, nullptr, 0},
    {kFatness, "EASY_FAT", 0, 0.5f, "Fatness", &kBiPercent, nullptr, 0},
    {kContour, "EASY_CONTOUR", 0, 0.5f, "Contour", &kBiPercent, nullptr, 0},
    {kModulation, "EASY_MOD", 0, 0.5f, "Modulation", &kBiPercent, nullptr, 0},
    {kEmphasis, "EASY_EMPH", 0, 0.5f, "Emphasis", &kBiPercent, nullptr, 0},
    {kPolyphony, "Polyphony", 0, 1.0f, "Polyphony", &kVoices, nullptr, 3},
    {kDoubling, "Doubling", 0, 1.0f, "Doubling", &kxOnOffType, nullptr, 3},
    {kDoublingDetune, "DoublingDetune", 0, 0.4f, "Doubling Detune", &kDetune, nullptr, 0},
    {kGlideTime, "GlideTime", 0, 0.1f, "Glide Time", &kGlide, nullptr, 0},
    {kOsc1Range, "Osc1Range", 0, 0.6f, "Osc 1 Range", &kOsc1Ranges, nullptr, 2},
    {kOsc1Fine, "Osc1Fine", 0, 0.5f, "Osc 1 Fine", &kFine, nullptr, 0},
    {kOsc1Shape, "Osc1Shape", 0, 0.334f, "Osc 1 Shape", &kOsc1Wave, nullptr, 0},
    {kOsc1EnvShape, "Osc1EnvShape", 0, 0.5f, "Osc 1 Env Shape", &kBiPercent, nullptr, 0},
    {kOsc1Quad, "Osc1Quad", 0, 0.0f, "Osc 1 Quad", &kQuad, nullptr, 3},
    {kOsc1QuadDetune, "Osc1QuadDetune", 0, 0.25f, "Osc 1 Quad Detune", &kPercent, nullptr, 0},
    {kOsc2Range, "Osc2Range", 0, 0.6f, "Osc 2 Range", &kOsc2Ranges, nullptr, 2},
    {kOsc2Fine, "Osc2Fine", 0, 0.5f, "Osc 2 Fine", &kFine, nullptr, 0},
    {kOsc2Shape, "Osc2Shape", 0, 0.334f, "Osc 2 Shape", &kOsc2Wave, nullptr, 0},
    {kOsc2EnvShape, "Osc2EnvShape", 0, 0.5f, "Osc 2 Env Shape", &kBiPercent, nullptr, 0},
    {kOsc2Quad, "Osc2Quad", 0, 0.0f, "Osc 2 Quad", &kQuad, nullptr, 3},
    {kOsc2QuadDetune, "Osc2QuadDetune", 0, 0.125f, "Osc 2 Quad Detune", &kPercent, nullptr, 0},
    {kOsc2Sync, "Osc2Sync", 0, 0.0f, "Osc 2 Sync", &kxOnOffType, nullptr, 3},
    {kOsc2Phase, "Osc2Phase", 0, 0.0f, "Osc 2 Phase", &kDegrees, nullptr, 0},
    {kMixOsc1, "MixOsc1", 0, 1.0f, "Osc 1 Mix", &kPercent, nullptr, 0},
    {kMixOsc2, "MixOsc2", 0, 1.0f, "Osc 2 Mix", &kPercent, nullptr, 0},
    {kMixRing, "MixRing", 0, 0.0f, "Ring Mod Mix", &kPercent, nullptr, 0},
    {kMixDrive, "MixDrive", 0, 0.0f, "Mixer Drive", &kPercent, nullptr, 0},
    {kLpfCutoff, "LpfCutoff", 0, 1.0f, "LPF Cutoff", &kPercent, nullptr, 0},
    {kLpfReso, "LpfReso", 0, 0.0f, "LPF Reso", &kPercent, nullptr, 0},
    {kLpfSlope, "LpfSlope", 0, 1.0f, "LPF Slope", &kSlope, nullptr, 0},
    {kLpfDrive, "LpfDrive", 0, 0.0f, "LPF Saturation", &kPercent, nullptr, 0},
    {kLpfEnv, "LpfEnv", 0, 0.5f, "LPF Env", &kBiPercent, nullptr, 0},
    {kLpfKey, "LpfKey", 0, 1.0f, "LPF Keytrack", &kPercent, nullptr, 0},
    {kEnv1Att, "Env1Att", 0, 0.0f, "Env 1 Attack", &kEnvelopeTime, nullptr, 0},
    {kEnv1Dec, "Env1Dec", 0, 0.5f, "Env 1 Decay", &kEnvelopeTime, nullptr, 0},
    {kEnv1Sus, "Env1Sus", 0, 0.0f, "Env 1 Sustain", &kPercent, nullptr, 0},
    {kEnv1Rel, "Env1Rel", 0, 0.25f, "Env 1 Release", &kEnvelopeTime, nullptr, 0},
    {kEnv2Att, "Env2Att", 0, 0.0f, "Env 2 Attack", &kEnvelopeTime, nullptr, 0},
    {kEnv2Dec, "Env2Dec", 0, 0.5f, "Env 2 Decay", &kEnvelopeTime, nullptr, 0},
    {kEnv2Sus, "Env2Sus", 0, 1.0f, "Env 2 Sustain", &kPercent, nullptr, 0},
    {kEnv2Rel, "Env2Rel", 0, 0.0f, "Env 2 Release", &kEnvelopeTime, nullptr, 0},
    {kEnv3StartLevel, "Env3StartLevel", 0, 0.5f, "Env 3 Start Level", &kBiPercent, nullptr, 0},
    {kEnv3AttackTime, "Env3AttackTime", 0, 0.0f, "Env 3 Start Time", &kPercent, nullptr, 0},
    {kEnv3Slope1, "Env3Slope1", 0, 0.5f, "Env 3 Slope 1", &kBiPercent, nullptr, 0},
    {kEnv3Slope2, "Env3Slope2", 0, 0.5f, "Env 3 Slope 2", &kBiPercent, nullptr, 0},
    {kEnv3Dest, "Env3Dest", 0, 0.0f, "Env 3 Destination", &kEnv3Destinations, nullptr, 2},
    {kLfo1Dest, "LFO1Dest", 0, 0.333f, "LFO 1 Dest", &kLfo1Destinations, nullptr, 2},
    {kLfo1Depth, "LFO1Depth", 0, 0.0f, "LFO 1 Depth", &kPercent, nullptr, 0},
    {kMod1Source, "Mod1Source", 0, 0.0f, "Mod 1 Source", &kModSources, nullptr, 2},
    {kMod1Depth, "Mod1Depth", 0, 0.5f, "Mod 1 Depth", &kBiPercent, nullptr, 0},
    {kMod1Dest, "Mod1Dest", 0, 0.0f, "Mod 1 Dest", &kModDestinations, nullptr, 2},
    {kMod2Depth, "Mod2Depth", 0, 0.0f, "LFO 2 Depth", &kPercent, nullptr, 0},
    {kMod2Dest, "Mod2Dest", 0, 1.0f, "LFO 2 Dest", &kModDestinations, nullptr, 2},
    {kLfo1DepthFade, "LFO1DepthFade", 0, 0.5f, "LFO 1 Depth Fade", &kBiPercent, nullptr, 0},
    {kLfo2DepthFade, "LFO2DepthFade", 0, 0.5f, "LFO 2 Depth Fade", &kBiPercent, nullptr, 0},
    {kLfo1Mode, "ModLfoMode", 0, 0.0f, "LFO 1 Mode", &kLfoModes, nullptr, 0},
    {kLfo2Mode, "ModLfo2Mode", 0, 0.0f, "LFO 2 Mode", &kLfoModes, nullptr, 0},
    {kLfo1Rate, "ModLfoRate", 0, 0.524f, "LFO 1 Rate", &kHertz, nullptr, 0},
    {kLfo2Rate, "ModLfo2Rate", 0, 0.524f, "LFO  2 Rate", &kHertz, nullptr, 0},
    {kAmpShape, "AmpShape", 0, 0.0f, "Amp Shape", &kPercent, nullptr, 0},
    {kAmpLevel, "AmpLevel", 0, 0.5f, "Amp Level", &kLevel, nullptr, 0},
    {kWidth, "Width", 0, 0.7f, "Stereo Width", &kPercent, nullptr, 0},
    {kVelo2Amp, "Velo2Amp", 0, 0.0f, "Velo 2 Amp", &kPercent, nullptr, 0},
    {kVelo2Hpf, "Velo2Hpf", 0, 0.0f, "Velo 2 HPF", &kPercent, nullptr, 0},
    {kVelo2Lpf, "Velo2Lpf", 0, 0.0f, "Velo 2 LPF", &kPercent, nullptr, 3},
};

// ---- edit state ----

EditStateBuffer::~EditStateBuffer() = default;

// Copies the bytes and replaces what the key held. A null pointer or negative length erases the
// block, while a valid pointer with length 0 keeps an empty one.
void EditStateBuffer::storeState(int32_t key, const void* bytes, int32_t length) {
    if (!bytes || length < 0) {
        blocks_.erase(key);
        return;
    }
    const auto* b = static_cast<const uint8_t*>(bytes);
    blocks_[key].assign(b, b + length);
}

// The pointer leads into the stored block, so it must not be kept across a later storeState for
// the same key. An absent key gives null and a length of 0; length itself may be null.
const void* EditStateBuffer::state(int32_t key, int32_t* length) const {
    const auto it = blocks_.find(key);
    if (length)
        *length = it == blocks_.end() ? 0 : int32_t(it->second.size());
    return it == blocks_.end() ? nullptr : it->second.data();
}

// ---- construction ----

AnaloguePolyBase::AnaloguePolyBase(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : kxDSP(parent, streamInfo) {
    // The patch is looked up through the parent by code and attached if there is one; with no
    // parent or no answer the module starts unattached.
    int size = 0;
    if (const void* patch = parent ? parent->getData(kCodePatch, &size) : nullptr)
        attach(static_cast<ZxPatch*>(const_cast<void*>(patch)));
}

// Ends the sounding voices before a restart and returns a usable sample rate: a missing stream, a
// rate of zero or below, or a non-finite one gives 44100, so callers can divide by the result.
float AnaloguePolyBase::restartVoices(kxStreamInfo* stream) {
    kxDSP::prepare(stream);
    releaseAllVoices();
    const float rate = streamInfo ? streamInfo->getSampleRate() : 0.0f;
    return rate > 0.0f && std::isfinite(rate) ? rate : 44100.0f;
}

AnaloguePoly::AnaloguePoly(kxDSP_Parent* parent, kxStreamInfo* streamInfo)
    : ZxModule<AnaloguePoly, AnaloguePolyBase>(parent, streamInfo), editState_(new EditStateBuffer),
      random_(uint32_t(platform::rand()) * 65537u + 1u) {
    prepareFastExp();
    longBandLimitedImpulse(); // the tables are built here, never on the audio thread
    notes_.mode = ZxNoteStack::kLast;
    settings_.keyOffset = kKeyOffset;
    // Both arrays start from the default values, so the "has it changed" tests in applyParameter
    // have something valid to compare with on the first call.
    for (int i = 0; i < kParameterCount; ++i)
        effective_[i] = stored_[i] = values[i];
    randomizer_ = std::make_unique<AnalogueRandomizer>(this);
}

AnaloguePoly::~AnaloguePoly() {
    // Voices go back while the ring store and settings that their release uses still exist. The
    // qualified name spells out that a call in a destructor does not reach a derived override.
    AnaloguePoly::releaseAllVoices();
    delete editState_;
}

// A value set through here ends the randomizer's running session. The pointer is tested because
// the randomizer is created last in the constructor.
void AnaloguePoly::setParameter(int index, float value) {
    ZxModule::setParameter(index, value);
    if (randomizer_)
        randomizer_->endRandomizeSession();
}

// Order matters here: voices are released before their rings are reallocated, and the parameters
// are applied last, because they need the new sample rate and write into the freshly reset clocks.
bool AnaloguePoly::prepare(kxStreamInfo* streamInfo) {
    kxDSP::prepare(streamInfo);
    releaseAllVoices();
    freeAll_ = false;
    peak_ = 0.0f;
    const float rate = this->streamInfo ? this->streamInfo->getSampleRate() : 0.0f;
    settings_.sampleRate = rate > 0.0f && std::isfinite(rate) ? rate : 44100.0f;
    // One control tick in samples, about a millisecond: 44 at 44.1 kHz, 48 at 48 kHz. The lower
    // bound of 1 keeps very low rates from giving a tick of zero samples.
    settings_.tick = std::max(1, int(0.001f * settings_.sampleRate));
    // A per-sample decay factor with a time constant of 1/400 s, that is 2.5 ms or 120 samples at
    // 48 kHz, whatever the rate.
    killCoefficient_ = std::exp(-400.0f / settings_.sampleRate);
    // The double's read heads fall up to 0.0907 s behind the voice (more than the 10000 samples
    // of the ring at the highest rates).
    const int length = std::max(10000, int(settings_.sampleRate * 0.11f) + 2);
    // One zeroed block holds a ring for each possible voice. It is allocated again only when the
    // length changes: 44.1 and 48 kHz both use the 10000 minimum, while 96 kHz needs 10562.
    if (length != rings_.length || !ringStore_) {
        ringStore_.reset(new float[size_t(kMaxVoices) * size_t(length + 1)]());
        rings_.length = length;
    }
    rings_.data = ringStore_.get();
    rings_.count = kMaxVoices;
    rings_.used = 0;
    // Must come before applyAllParameters, which fills in increment and driftLength; a reset after
    // it would leave the LFOs standing still.
    for (AnaloguePolyClock& c : clocks_)
        c = AnaloguePolyClock{};
    applyAllParameters();
    return true;
}

// ---- parameters ----

float AnaloguePoly::macroOffset(float value, float macroValue, int kind, float depth) const {
    return applyMacroOffset(value, macroValue, kind, depth, kind);
}

// This overload takes a macro's index, the other a macro position. The type of the second argument
// picks between them, so a position has to be passed as a float; an int would be read as an index
// into macros_.
float AnaloguePoly::macroOffset(float value, int macro, int kind, float depth) const {
    return macroOffset(value, macros_[macro], kind, depth);
}

// Runs a parameter's case again with its value from before the macro offset. Starting from that
// value and not from effective_ keeps repeated macro moves from adding up.
void AnaloguePoly::reapply(int index) {
    applyParameter(index, appliedValue(index));
}

void AnaloguePoly::applyCutoff() {
    // The Tone macro bends the raw cutoff, then the contour macro's share of the envelope amount
    // is taken off in proportion to envelope 1's sustain: a share of 0.2 at sustain 0.5 lowers the
    // position by 0.1. The clamp keeps the result within 10 Hz to 20 kHz; position 0.5 is about
    // 447 Hz.
    const float raw = appliedValue(kLpfCutoff);
    const float v = std::clamp(applyMacroOffset(raw, macros_[kTone], 0, 1.0f, 0) -
                                   appliedValue(kEnv1Sus) * contourOffset_, 0.0f, 1.0f);
    effective_[kLpfCutoff] = v;
    // ln of 2 pi x 10 Hz x 2000^v per sample.
    settings_.cutoff = 7.6009026f * v + std::log(10.0f / settings_.sampleRate) + 1.837877f;
}

// Derives both the stepped and the drift timing of LFO k (0 or 1). It has to run again when the
// rate, the mode or the host tempo changes, since the increment depends on all three.
void AnaloguePoly::applyLfoRate(int k) {
    const float r = appliedValue(kLfo1Rate + k);
    AnaloguePolyClock& clock = clocks_[k];
    settings_.lfoRate[k] = r;
    if (settings_.lfoSync[k]) {
        // Rounds to one of 20 steps: the default 0.524 gives 10.456, so step 10, a cycle of one
        // beat.
        settings_.lfoBeats[k] = kNoteLengths[std::min(int(19.0f * r + 0.5f), 19)];
        clock.increment = settings_.tempoFactor / settings_.lfoBeats[k] * 0.001f;
    } else {
        settings_.lfoBeats[k] = 1.0f;
        // An LFO cycle spans 2 units of phase, so the frequency is half the bracket: 0.01 Hz at r
        // = 0, about 5.5 Hz at 0.524 and 20 Hz at 1, the range that kHertz shows.
        clock.increment = (39.98f * r * r + 0.02f) / settings_.sampleRate;
    }
    // Two straight pieces that meet at 0.69 for r = 0.6 and reach 1 at r = 1. The cube of what is
    // left sets the drift segment length in clock ticks: 520 at r = 0 and 44.1 kHz, down to 20 at
    // full rate.
    const double w = r < 0.6f ? 1.15 * r : 0.69 + 0.775 * (r - 0.6);
    const double free = std::max(0.0, 1.0 - w);
    clock.driftLength = int32_t(settings_.sampleRate * kDriftLengthScale * free * free * free + 20.0);
    // Makes the next clock sample start a tick, so that a changed rate does not first wait out the
    // old countdown.
    clock.msCountdown = 1;
}

// Turns one raw control value into settings. A case that a macro bends overwrites effective_ with
// the bent value, while stored_ keeps the raw one. Cases whose result feeds another parameter
// apply that one again, so the outcome does not depend on the order in which controls arrive.
void AnaloguePoly::applyParameter(int index, float r) {
    if (index < 0 || index >= kParameterCount)
        return;
    // Rejected before anything is written, so a NaN or infinity leaves the previous value in force
    // and does not spread through the logs and exponentials below.
    if (!std::isfinite(r))
        return;
    effective_[index] = r;
    AnaloguePolySettings& s = settings_;
    const float sr = s.sampleRate;
    const float middleC = float(std::log(kMiddleC / double(sr)));
    switch (index) {
    case kComplexity:
    case kTone:
    case kPunch:
    case kLength:
    case kFatness:
    case kContour:
    case kModulation:
    case kEmphasis: {
        // Set before the list runs, because the cases it applies again read their offset from
        // macros_.
        macros_[index] = r;
        const MacroList& list = kMacroLists[index];
        for (int i = 0; i < list.count; ++i)
            reapply(list.indices[i]);
        break;
    }
    case kPolyphony: {
        const int d = stepIndex(kVoices, r) + 1;
        setMaxVoices(d);
        // The voices are not released here: the flag lets the next handleMidi or process do it
        // before it plays or renders. Setting the same count again leaves sounding notes alone.
        if (d != polyphony_)
            freeAll_ = true;
        polyphony_ = d;
        break;
    }
    case kDoubling:
        s.doubling = r > 0.5f;
        break;
    case kDoublingDetune:
        s.doublingDetune = 0.1f * r;
        // The doubled copy is tuned down by at most 0.2 semitone: r = 1 gives a ratio of about
        // 0.9885, r = 0 gives exactly 1.
        s.doublingRatio = float(std::pow(std::pow(2.0, 1.0 / 12.0), -0.2 * double(r)));
        break;
    case kGlideTime:
        s.glide = tickCoefficient(r);
        break;
    case kOsc1Range: {
        // Step 0 is "Wide", where the fine control alone sets the pitch. Steps 1 to 5 are octaves
        // with 8' (step 3) at middle C, so 32' lies two octaves below it. The fine control is
        // applied again because its formula depends on both results.
        const int n = std::min(int(5.0f * r + 0.5f), 5);
        s.range1 = n == 0 ? 0.0f : float(n - 3) * kLn2 + middleC;
        wide_ = n == 0;
        reapply(kOsc1Fine);
        break;
    }
    case kOsc1Fine: {
        const float v = effective_[index] = macroOffset(r, kComplexity, 6, 1.0f);
        // In the wide range v = 0.75 is 35 semitones above middle C on a linear scale; otherwise
        // it is 3 semitones above the range's pitch, since the squared curve turns 0.5 into 0.25
        // of the 12.
        s.pitch1 = wide_ ? 70.0f * kSemitone * (2.0f * v - 1.0f) + middleC : 12.0f * kSemitone * signedSquare(v) + s.range1;
        break;
    }
    case kOsc1Shape:
        // Puts the waveform corners at whole numbers: about -1 for triangle, 0 for saw (r = 0.334)
        // and 1 for square, with the thinnest pulse just below 2.
        s.shape1 = 2.99f * r - 0.9986f;
        break;
    case kOsc1EnvShape:
        s.envShape1 = 3.0f * signedSquare(r);
        break;
    case kOsc1Quad:
        s.quad1 = r > 0.8f;
        break;
    case kOsc1QuadDetune:
        s.quadDetune1 = effective_[index] = macroOffset(r, kComplexity, 4, 1.0f);
        break;
    case kOsc2Range: {
        const int n = std::min(int(5.0f * r + 0.5f), 5);
        // The extra 0.00123 octave tunes oscillator 2 about 1.5 cents flat, so two oscillators
        // with equal settings still beat slowly against each other.
        s.range2 = n == 0 ? 0.0f : (float(n) - 3.00123f) * kLn2 + middleC;
        s.osc2Lo = n == 0;
        reapply(kOsc2Fine);
        break;
    }
    case kOsc2Fine: {
        const float v = effective_[index] = macroOffset(r, kComplexity, 6, 1.0f);
        // In the "Lo" range the pitch is a frequency of its own, unrelated to middle C: 0.01 Hz at
        // v = 0, about 5 Hz at 0.5 and 20 Hz at 1. The small constant keeps the logarithm finite
        // at zero.
        s.pitch2 = s.osc2Lo ? std::log(0.9995f * v * v + 0.0005f) + std::log(20.0f / sr)
                            : 12.0f * kSemitone * signedSquare(v) + s.range2;
        break;
    }
    case kOsc2Shape:
        s.shape2 = 2.99f * r - 0.9986f;
        break;
    case kOsc2EnvShape:
        s.envShape2 = 3.0f * signedSquare(r);
        break;
    case kOsc2Quad:
        s.quad2 = r > 0.8f;
        break;
    case kOsc2QuadDetune: {
        const float v = effective_[index] = macroOffset(r, kComplexity, 4, 1.0f);
        s.quadDetune2 = 32.0f * v * v + 0.5f;
        break;
    }
    case kOsc2Sync:
        s.sync = r > 0.8f;
        break;
    case kOsc2Phase:
        s.phase2 = r;
        break;
    case kMixOsc1:
    case kMixOsc2: {
        float v = r;
        // Complexity moves oscillator 2's level only while oscillator 1 is audibly mixed in, so a
        // sound made of oscillator 2 alone keeps its level.
        if (index == kMixOsc2 && appliedValue(kMixOsc1) > 0.1f)
            v = macroOffset(v, kComplexity, 1, 1.0f);
        // Emphasis above its centre acts as a macro position below the centre: 0.8 is passed as
        // 0.2. At or below 0.5 the position stays at 0.5, the neutral value.
        v = macroOffset(v, 1.0f - std::max(macros_[kEmphasis], 0.5f), 0, 0.3f);
        effective_[index] = v;
        (index == kMixOsc1 ? s.mix1 : s.mix2) = v * v + 1e-8f;
        // The oscillator 2 and ring cases test these mix levels, so a changed level runs the
        // complexity list again. stored_ is updated first: the nested pass then finds no change
        // here, which ends the recursion.
        if (stored_[index] != r) {
            stored_[index] = r;
            reapply(kComplexity);
        }
        break;
    }
    case kMixRing: {
        float v = r;
        if (appliedValue(kMixOsc1) + appliedValue(kMixOsc2) > 0.2f)
            v = macroOffset(v, kComplexity, 1, 1.0f);
        effective_[index] = v;
        s.ring = 2.0f * v * v;
        break;
    }
    case kMixDrive: {
        const float v = effective_[index] = macroOffset(r, kFatness, 0, 1.0f);
        s.drive = 4.0f * v * v;
        // The second drive amount starts above the middle of the control and reaches 0.4 at full
        // drive.
        s.drive2 = v > 0.5f ? 0.8f * (v - 0.5f) : 0.0f;
        break;
    }
    case kLpfCutoff:
        applyCutoff();
        break;
    case kLpfReso: {
        const float v = effective_[index] = macroOffset(r, kEmphasis, 0, 1.0f);
        s.damping = (1.0f - v) * (1.0f - v);
        break;
    }
    case kLpfSlope:
        // Kept just below 4 so that the whole part stays within 0..3 at full slope.
        s.slope = 3.999999f * r;
        break;
    case kLpfDrive: {
        // The saturation's own path reaches no output; the drive shapes the band-pass gain and
        // the ladder's tuning only.
        const float v = effective_[index] = macroOffset(r, kFatness, 0, 1.0f);
        s.driveA = 5.0f * v + 1.021f;
        s.driveB = 0.31830987f * v + 0.63661975f;
        s.driveC = v >= 0.5f ? 32.0f * (v - 0.5f) * (v - 0.5f) : 0.0f;
        break;
    }
    case kLpfEnv: {
        const float v = effective_[index] = macroOffset(r, kContour, 5, 1.0f);
        // Holds the part of the envelope amount that the macro added, zero with the macro centred.
        // When the macro moves, stored_ has not changed and the cutoff is not updated here; the
        // macro's list applies kLpfCutoff right after this parameter.
        contourOffset_ = v - r;
        s.envAmount = kLn1000 * signedSquare(v);
        if (stored_[index] != r) {
            stored_[index] = r;
            applyCutoff();
        }
        break;
    }
    case kLpfKey:
        s.keytrack = r;
        break;
    case kEnv1Att:
    case kEnv2Att: {
        const float v = effective_[index] = macroOffset(r, kPunch, 0, 0.75f);
        // Attack takes half the coefficient of decay and release, so at the same effective
        // position it moves about half as fast for slow settings.
        s.attack[index == kEnv1Att ? 0 : 1] = 0.5f * tickCoefficient(v);
        break;
    }
    case kEnv1Dec:
    case kEnv2Dec: {
        const float v = effective_[index] = macroOffset(r, kLength, 0, 0.5f);
        s.decay[index == kEnv1Dec ? 0 : 1] = tickCoefficient(v);
        break;
    }
    case kEnv1Rel:
    case kEnv2Rel: {
        const float v = effective_[index] = macroOffset(r, kLength, 0, 0.75f);
        s.release[index == kEnv1Rel ? 0 : 1] = tickCoefficient(v);
        break;
    }
    case kEnv1Sus:
        s.sustain[0] = r * r + 1e-8f;
        // applyCutoff reads this sustain through appliedValue, so the new value is stored before
        // the call.
        if (stored_[index] != r) {
            stored_[index] = r;
            applyCutoff();
        }
        break;
    case kEnv2Sus: {
        // The Length macro shifts the amplitude sustain only below its centre; lengthening leaves
        // the sustain as set.
        const float v = macros_[kLength] < 0.5f ? macroOffset(r, kLength, 0, 1.0f) : r;
        effective_[index] = v;
        s.sustain[1] = v * v + 1e-8f;
        break;
    }
    case kEnv3StartLevel: {
        const float v = effective_[index] = macroOffset(r, kModulation, 5, 1.0f);
        s.start3 = 2.0f * v - 1.0f;
        break;
    }
    case kEnv3AttackTime:
        s.startTime3 = 5000.0f * r * r;
        break;
    case kEnv3Slope1:
    case kEnv3Slope2: {
        const float v = effective_[index] = macroOffset(r, kModulation, 5, 0.2f);
        const int k = index == kEnv3Slope1 ? 0 : 1;
        // x is 1 at the centre and 0 at both ends, so the value peaks in the middle and the side
        // of the centre gives the direction. For slope 1, v = 0.75 rises with 7600 and v = 0.25
        // falls with 7600; the centre gives 30100 and the ends 100.
        const float x = v >= 0.5f ? 2.0f - 2.0f * v : 2.0f * v;
        s.falling3[k] = v < 0.5f;
        s.rate3[k] = k == 0 ? 30000.0f * x * x + 100.0f : 10000.0f * x * x + 20.0f;
        break;
    }
    case kEnv3Dest:
        s.env3Dest = stepIndex(kEnv3Destinations, r);
        break;
    case kLfo1Dest: {
        // Maps the five labels to slot numbers that agree with the modulation destinations for
        // pitch (1) and filter (6); level and pan take 8 and 9 beyond them. Pitch is scaled by ln
        // 2, one octave. The default 0.333 rounds to step 1, pitch.
        static constexpr int kSlots[5] = {0, 1, 6, 8, 9};
        static constexpr float kScales[5] = {0.0f, kLn2, kLn1000, 1.0f, 1.0f};
        const int n = std::min(int(4.0f * r + 0.5f), 4);
        s.lfo1Slot = kSlots[n];
        s.lfo1Scale = kScales[n];
        break;
    }
    case kLfo1Depth: {
        const float v = effective_[index] = macroOffset(r, kModulation, 0, 1.0f);
        s.lfo1Depth = v * v + 1e-8f;
        break;
    }
    case kMod1Source:
        s.mod1Source = stepIndex(kModSources, r) + 1;
        break;
    case kMod1Depth: {
        const float v = effective_[index] = macroOffset(r, kModulation, 5, 0.5f);
        // The destination's scale is folded into the depth, which is why kMod1Dest applies the
        // depth again after setting the new destination.
        s.mod1Depth = signedSquare(v) * destinationScale(s.mod1Dest);
        s.mod1Stored = r;
        break;
    }
    case kMod1Dest:
        s.mod1Dest = stepIndex(kModDestinations, r) + 1;
        reapply(kMod1Depth);
        break;
    case kMod2Depth: {
        const float v = effective_[index] = macroOffset(r, kModulation, 0, 1.0f);
        s.lfo2Depth = v * v * destinationScale(s.lfo2Dest);
        break;
    }
    case kMod2Dest:
        s.lfo2Dest = stepIndex(kModDestinations, r) + 1;
        reapply(kMod2Depth);
        break;
    case kLfo1DepthFade:
    case kLfo2DepthFade:
        s.fade[index - kLfo1DepthFade] = r;
        break;
    case kLfo1Mode:
    case kLfo2Mode: {
        const int k = index - kLfo1Mode;
        s.lfoDrift[k] = r > 0.8f;
        // True for Drift as well as Sync, so runClocks has to test the drift flag first.
        s.lfoSync[k] = r > 0.1f;
        applyLfoRate(k);
        break;
    }
    case kLfo1Rate:
    case kLfo2Rate:
        applyLfoRate(index - kLfo1Rate);
        break;
    case kAmpShape: {
        const float fat = macros_[kFatness];
        // Fatness between 0.5 and 0.8 counts as neutral here; above that the rest of its travel is
        // stretched to the full upper half, so 0.9 becomes 0.75 and 1 stays 1. Below 0.5 it passes
        // unchanged.
        const float m = fat > 0.8f ? 0.5f + 2.5f * (fat - 0.8f) : std::min(fat, 0.5f);
        s.ampShape = effective_[index] = macroOffset(r, m, 0, 0.5f);
        s.ampShapeStored = r;
        break;
    }
    case kAmpLevel:
        // The knob's own level is kept apart from levelScale_, so that controller 121 can restore
        // it without the scale.
        ampLevel_ = r * r;
        s.level = ampLevel_ * levelScale_;
        break;
    case kWidth:
        s.width = r;
        break;
    case kVelo2Amp:
        s.velocityToAmp = r;
        break;
    case kVelo2Hpf:
        break; // stored only: no high-pass in this voice
    case kVelo2Lpf:
        s.velocityToLpf = r;
        break;
    default:
        break;
    }
    stored_[index] = r;
}

// Picks the display type from the values passed in, since fine tune and LFO rate change their
// meaning with range and mode. The range rounding must stay the same as in applyParameter, or the
// text would describe a range that is not playing.
const kxParameterType* AnaloguePoly::displayType(int index, const float* values) {
    switch (index) {
    case kOsc1Fine:
        return std::min(int(5.0f * values[kOsc1Range] + 0.5f), 5) == 0 ? static_cast<const kxParameterType*>(&kWideFine) : &kFine;
    case kOsc2Fine:
        return std::min(int(5.0f * values[kOsc2Range] + 0.5f), 5) == 0 ? static_cast<const kxParameterType*>(&kHertz) : &kFine;
    case kLfo1Rate:
    case kLfo2Rate:
        return isSynced(values[kLfo1Mode + index - kLfo1Rate]) ? static_cast<const kxParameterType*>(&kNoteLengthList) : &kHertz;
    default:
        return kParameters[index].type;
    }
}

// ---- messages ----

const void* AnaloguePoly::getData(uint32_t code, int* size) {
    int ignored = 0;
    // Callers may pass a null size; pointing it at a local lets the cases below write without
    // testing.
    if (!size)
        size = &ignored;
    switch (code) {
    case kEffectiveValuesCode:
        *size = int(sizeof effective_);
        return effective_;
    case kDisplayInfoCode:
        *size = int(sizeof displayInfo_);
        return displayInfo_;
    case kDisplayStateCode:
        // A meter reading in ten steps: a peak of 0.5 gives 4, and 1.0 or more gives 9. It is kept
        // in a member because the caller receives its address.
        answer_ = std::clamp(int(peak_ * 9.0f), 0, 9);
        *size = int(sizeof answer_);
        return &answer_;
    case kEditStateCode:
        *size = int(sizeof(EditStateBuffer));
        return editState_;
    case AbstractRandomizerModel::kDataCode:
        return handOutRandomizer(randomizer_.get(), size);
    default:
        return kxDSP::getData(code, size);
    }
}

// Gives the song position less the stream's offset in beats, and 0 without a stream or for a
// non-finite position, so the voices and clocks receive a finite number.
double AnaloguePoly::songBeats() const {
    if (!streamInfo)
        return 0.0;
    const double beats = streamInfo->getSongPosition() - streamInfo->getPositionOffset();
    return std::isfinite(beats) ? beats : 0.0;
}

void AnaloguePoly::hostInfoChanged(unsigned changeMask, double value) {
    if (!streamInfo)
        return;
    const double tempo = streamInfo->getTempo();
    // An unusable tempo keeps the last good factor. The constant is 1/960, so 120 BPM gives 0.125.
    if (std::isfinite(tempo) && tempo > 0.0)
        settings_.tempoFactor = float(tempo * 0.0010416667);
    applyLfoRate(0);
    applyLfoRate(1);
    constexpr unsigned kTransportStart = 4, kPositionJump = 8;
    constexpr double kJumpBeats = 1.5;
    // The clocks are realigned when the transport starts or the position jumps by more than 1.5
    // beats; smaller corrections leave the LFOs running undisturbed.
    if ((changeMask & kTransportStart) || ((changeMask & kPositionJump) && std::fabs(value) > kJumpBeats)) {
        double p = streamInfo->getSamplesPerBeat() * streamInfo->getSongPosition();
        if (!std::isfinite(p))
            p = 0.0;
        for (AnaloguePolyClock& c : clocks_) {
            // The phase the LFO would have had if it had run from the start of the song. The
            // product is formed in double because a late position in samples would lose its
            // fraction in a float; a negative position is wrapped up into 0..2.
            c.phase = float(std::fmod(double(c.increment) * p, 2.0));
            if (c.phase < 0.0f)
                c.phase += 2.0f;
            // Restarts the drift sequence from a number derived from the position, so starting
            // again at the same place repeats the same curve.
            c.sequence = std::fabs(std::fmod(p, 2.0));
        }
        const double beats = songBeats();
        // Voices that are already sounding have LFO state of their own, so they are aligned along
        // with the shared clocks.
        for (ZxVoice* v = ownVoices(); v; v = v->nextOwn)
            AnaloguePolyVoice::alignLfos(v, settings_, beats);
    }
}

// ---- voices ----

void AnaloguePoly::giveRing(ZxVoice* voice) {
    // The ring's index goes back before the voice forgets it. Dropping it afterwards keeps a
    // second pass through here, such as a kill followed by freeVoice, from returning a ring that
    // another voice may have taken meanwhile.
    rings_.give(AnaloguePolyVoice::ring(voice));
    AnaloguePolyVoice::dropRing(voice);
}

void AnaloguePoly::releaseVoice(ZxVoice* voice, int32_t*) {
    // A voice that has passed to another owner is left alone, as its ring index would not refer to
    // this instrument's rings.
    if (!voice || voice->owner != this)
        return;
    giveRing(voice);
    AnaloguePolyVoice::kill(voice, settings_.sampleRate);
    voice->priority = voice->rank;
}

ZxVoice* AnaloguePoly::detachVoice(ZxVoice* voice) {
    ZxVoice* v = ZxVoiceUser::detachVoice(voice);
    // The ring is taken back only if the base class really gave up the voice; on null nothing was
    // detached.
    if (v)
        giveRing(v);
    return v;
}

void AnaloguePoly::freeVoice(ZxVoice* voice) {
    // Must precede the base call: afterwards the voice may no longer belong to this instrument and
    // the owner test would fail.
    if (voice && voice->owner == this)
        giveRing(voice);
    ZxVoiceUser::freeVoice(voice);
}

void AnaloguePoly::releaseAllVoices() {
    ZxVoiceUser::releaseAllVoices();
    // Marks the rings free in one step, now that no voice of this instrument is left to hold one.
    rings_.used = 0;
}

void AnaloguePoly::startNote(const uint8_t* m, int type) {
    ZxExtendedNoteEvent e;
    // Copies just the bytes that the event type has; a plain note is shorter, and reading the
    // extended size would run past its end. The extended fields are used further down only for the
    // extended type.
    std::memcpy(&e, m, type == kEventExtendedNote ? sizeof(ZxExtendedNoteEvent) : sizeof(ZxNoteEvent));
    AnaloguePolyStart start;
    // Key 60 becomes note 36. Releases and per-note tuning compare against the shifted number, so
    // they must add the same offset.
    start.note = int(e.note & 0x7F) + kKeyOffset;
    const float detune = std::isfinite(e.pitchOffset) ? std::clamp(e.pitchOffset, -48.0f, 48.0f) : 0.0f;
    start.transpose = float(std::clamp(e.transpose, -96, 96)) + detune;
    start.velocity = float(e.velocity & 0x7F);
    start.gain = std::isfinite(e.gain) ? std::clamp(e.gain, 0.0f, 4.0f) : 1.0f;
    if (type == kEventExtendedNote) {
        start.pan = std::isfinite(e.pan) ? std::clamp(e.pan, 0.0f, 1.0f) : 0.5f;
        start.cutoffFactor = std::isfinite(e.cutoff) ? std::clamp(e.cutoff, 0.0f, 4.0f) : 1.0f;
        start.decay = std::isfinite(e.decay) ? std::clamp(e.decay, 0.0f, 1.0f) : 1.0f;
    }
    start.legatoNote = legatoStart_ ? legatoNote_ : -1;
    start.songBeats = songBeats();

    ZxVoice* first = ownVoices();
    // With one voice that is still held, a new key retriggers it instead of allocating, so the
    // voice and its ring stay in use. A voice already in release does not count, and the note then
    // starts through the normal path.
    if (first && polyphony_ == 1 && first->voiceState > ZxVoice::kReleased) {
        notes_.push(m);
        AnaloguePolyVoice::retrigger(first, settings_, start);
        lastNote_ = e.note & 0x7F;
        return;
    }
    // Recorded before allocation, so the key counts as held even if no voice can be had for it.
    notes_.push(m);
    lastNote_ = e.note & 0x7F;
    ZxVoice* voice = allocateVoice(0, nullptr);
    if (!voice) {
        zxLogDeferred(kZxLogSequencer, "AnaloguePoly: no voice for note %d", int(e.note & 0x7F));
        return;
    }
    // The ring is taken only after a voice exists, so a failed allocation cannot leave one marked
    // as used. An index of -1 tells the voice to run without its double.
    AnaloguePolyVoice::start(voice, settings_, clocks_, start, settings_.doubling ? rings_.take() : -1, rings_.data,
                             rings_.length, random_.next() * 65536 + random_.next());
}

// Returns true when the event was handled. The event type is the upper half of the first byte,
// which covers both the patch's own events and plain MIDI messages.
bool AnaloguePoly::handleMidi(const uint8_t* m) {
    if (!m)
        return false;
    takeParameters(); // a note plays with the values set before it
    if (freeAll_) {   // and after the voices of an older polyphony are gone
        releaseAllVoices();
        freeAll_ = false;
    }
    const int type = m[0] & 0xF0;
    switch (type) {
    case kEventNote:
    case kEventExtendedNote: {
        if (type == kEventExtendedNote) {
            ZxExtendedNoteEvent e;
            readExtendedNote(m, &e);
            // A negative length is not played and is reported as not handled, but it still uses up
            // a pending legato start, so the next note does not inherit it.
            if (e.beats < 0.0f) {
                legatoStart_ = false;
                return false;
            }
        }
        startNote(m, type);
        legatoStart_ = false;
        return true;
    }
    case 0x20: {
        float tuning = 0.0f;
        // The tuning in semitones sits in bytes 4 to 7 and is copied because the buffer need not
        // be aligned for a float. A value of 12 gives a ratio of 2, applied to each voice playing
        // that key.
        std::memcpy(&tuning, m + 4, 4);
        if (!std::isfinite(tuning))
            return false;
        const float ratio = float(std::exp(0.0577622 * double(std::clamp(tuning, -96.0f, 96.0f))));
        const int note = int(m[1] & 0x7F) + kKeyOffset;
        for (ZxVoice* v = ownVoices(); v; v = v->nextOwn)
            if (AnaloguePolyVoice::note(v) == note)
                AnaloguePolyVoice::setPitchRatio(v, ratio);
        return true;
    }
    case kEventTuning: {
        float semitones = 0.0f;
        if (!readTuningSemitones(m, &semitones, &bendOffset_))
            return false;
        settings_.bend = semitones * kSemitone;
        return true;
    }
    case 0x90:
        if (m[2] != 0) { // a plain MIDI note-on (the patch sends its notes as 0x10)
            ZxNoteEvent e;
            e.note = m[1] & 0x7F;
            e.velocity = m[2] & 0x7F;
            // Packed as an event because startNote pushes the raw bytes on the note stack, from
            // which a later key release may read them back.
            uint8_t bytes[sizeof e];
            std::memcpy(bytes, &e, sizeof e);
            startNote(bytes, kEventNote);
            legatoStart_ = false;
            return true;
        }
        [[fallthrough]];
    case 0x80: {
        // A third byte of 0x80 lies outside the MIDI data range 0..127, so it can mark an
        // immediate kill without clashing with a real release velocity. A note-on of velocity 0
        // arrives here with kill false.
        const bool kill = type == 0x80 && m[2] == 0x80;
        const int key = m[1] & 0x7F;
        const uint8_t* entry = notes_.release(key);
        uint8_t next[ZxNoteStack::kEventSize];
        // Copied at once, because the entry points into the stack and the push further down would
        // change what it refers to.
        if (entry)
            std::memcpy(next, entry, sizeof next);
        const int note = key + kKeyOffset;
        for (ZxVoice* v = ownVoices(); v;) {
            // Read before the voice is touched, so the walk does not depend on the voice's link
            // afterwards.
            ZxVoice* following = v->nextOwn;
            if (AnaloguePolyVoice::note(v) == note && v->voiceState > ZxVoice::kKilled) {
                if (kill) {
                    releaseVoice(v, nullptr);
                } else if (polyphony_ == 1 && entry) {
                    // Last-note priority for one voice: with 60 held and 64 sounding, releasing 64
                    // brings the voice back to 60 with the velocity of the key press of 60.
                    // Releasing 60 while 64 sounds matches no voice and leaves the sound alone.
                    notes_.push(next);
                    AnaloguePolyStart start;
                    ZxNoteEvent e;
                    std::memcpy(&e, next, sizeof e);
                    start.note = int(e.note & 0x7F) + kKeyOffset;
                    start.transpose = float(std::clamp(e.transpose, -96, 96));
                    start.velocity = float(e.velocity & 0x7F);
                    AnaloguePolyVoice::retrigger(v, settings_, start);
                } else {
                    AnaloguePolyVoice::release(v);
                }
            }
            v = following;
        }
        return true;
    }
    case 0xB0: {
        const int number = m[1] & 0x7F;
        const int value = m[2];
        if (number == 84) {
            // Controller 84 names the key the next note glides from. A value of 128 or more is
            // beyond MIDI's range and stands for the last note played. The flag holds for one
            // note: the note cases clear it.
            legatoNote_ = (value < 128 ? value : lastNote_) + kKeyOffset;
            legatoStart_ = true;
        } else if (number == 120 || number == 123) {
            // Controllers 120 and 123 are treated alike: both kill the voices and skip the release
            // stage.
            for (ZxVoice* v = ownVoices(); v; v = v->nextOwn)
                releaseVoice(v, nullptr);
        } else if (number == 121) {
            // Controller 121 resets the controllers: the level returns to the knob's own value and
            // the bend to the offset kept from the last tuning event, which need not be zero.
            levelScale_ = 1.0f;
            settings_.level = ampLevel_;
            settings_.bend = bendOffset_ * kSemitone;
            pressure_ = 0.0f;
        }
        return true;
    }
    case 0xD0: {
        const float p = float(m[1] & 0x7F) / 127.0f;
        pressure_ = p * p + 1e-8f; // kept for modulation; no effect on the sound
        return true;
    }
    default:
        return false;
    }
}

// ---- audio ----

void AnaloguePoly::runClocks(int frames) {
    // Moves both LFO clocks on by a block. Drift is tested first because its mode sets the sync
    // flag too; a synced LFO without a stream falls through to the free-running branch.
    const int ms = std::max(1, int(0.001f * settings_.sampleRate));
    for (int k = 0; k < 2; ++k) {
        AnaloguePolyClock& c = clocks_[k];
        if (settings_.lfoDrift[k]) {
            for (int i = 0; i < frames; ++i) {
                if (--c.msCountdown >= 1)
                    continue;
                c.msCountdown = ms;
                // Once a millisecond the segment counts down, and a new target is drawn when it
                // runs out. With the reload of driftLength - 1 a segment lasts exactly driftLength
                // ticks.
                if (c.segmentCountdown >= 1) {
                    --c.segmentCountdown;
                    continue;
                }
                c.previous = c.next;
                const double h = c.sequence;
                // Folds the counter into a triangle over 0..400, so the sequence runs forwards and
                // then backwards and the square root below never sees a negative number.
                double a = std::fmod(h, 400.0);
                if (std::fmod(h, 800.0) > 400.0)
                    a = 400.0 - a;
                // A repeatable pseudo-random value: the fraction of a large square root gives x in
                // -1..1, and the curve after it stays within 0..1. For a = 2, 1414.21 leaves
                // 0.2136, x is -0.786 and the target about 0.164.
                const double x = std::fmod(1000.0 * std::sqrt(a), 2.0) - 1.0;
                c.next = float(0.5 + 2.0 * x * (1.0 - std::fabs(x)));
                c.sequence = h + 1.0;
                c.segmentCountdown = c.driftLength - 1;
            }
        } else if (settings_.lfoSync[k] && streamInfo) {
            const double beats = settings_.lfoBeats[k];
            // The phase is read from the song position at the end of the block, so rounding cannot
            // build up. With a 4-beat cycle, beat 5 gives a phase of 0.5 out of 2.
            const double q = songBeats() + double(frames) * streamInfo->getBeatsPerSample();
            double p = std::fmod(2.0 * std::fmod(q, beats) / beats, 2.0);
            if (!std::isfinite(p))
                p = 0.0;
            c.phase = float(p < 0.0 ? p + 2.0 : p);
        } else {
            c.phase = float(std::fmod(double(frames) * c.increment + c.phase, 2.0));
        }
    }
}

void AnaloguePoly::process(const float**, float** outputs, int frames, unsigned* status, int offset) {
    // Done before the early return, so control changes are taken in even when there is nothing to
    // render.
    takeParameters();
    if (frames <= 0 || !outputs || !outputs[0] || !outputs[1])
        return;
    if (freeAll_) {
        releaseAllVoices();
        freeAll_ = false;
    }
    // The meter falls by 3 per second whatever the block size, so a full-scale peak is gone after
    // a third of a second; the voices raise it again below.
    peak_ = std::max(0.0f, peak_ - 3.0f * float(frames) / settings_.sampleRate);
    // The silent flag is cleared only if there are voices to render; otherwise the status stays as
    // the host passed it.
    if (ownVoices() && status)
        *status &= ~orbPlugin::kStatusOutputSilent;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    for (ZxVoice* v = ownVoices(); v;) {
        // Saved first because freeVoice may unlink the voice that the loop stands on.
        ZxVoice* next = v->nextOwn;
        if (!AnaloguePolyVoice::render(v, settings_, rings_.data, rings_.length, left, right, frames, &peak_))
            freeVoice(v);
        v = next;
    }
    // Runs after the voices, so the clocks stand at the end of this block when the next notes
    // start from them.
    runClocks(frames);
}

} // namespace Orb::Zx
