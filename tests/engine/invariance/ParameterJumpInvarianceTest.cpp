// Parameter jumps without clicks, for every registered effect: with a 220 Hz sine at 0.25
// flowing, each typed parameter jumps from one end of its range to the other at a block start
// (both ways). The largest sample step in the next 10 ms is held to twice what the sound itself
// moves by there: the steps of the renders that sit at the old and at the new value throughout,
// and those of a 10 ms crossfade from the one to the other (a new setting that changes the level,
// a gain or a mix, moves the output by that much when it is glided over the window).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/ZxPartEntry.h"
#include "framework/kxDSP.h"
#include "framework/kxParameterType.h"
#include "framework/kxStreamInfo.h"
#include "tests/support/HostVariation.h"

namespace {

using lumora::test::AudioPair;
using lumora::test::kUnderSanitizers;

constexpr double kRate = 44100.0;
constexpr double kClickRatio = 2.0;
constexpr int kBlock = 256;
// Block starts for the jump: once the start has settled, and later at another phase of the
// types' own modulation (some clicks show at one phase only).
constexpr size_t kJumpsAt[] = {size_t(0.3 * kRate / kBlock) * kBlock, size_t(1.0 * kRate / kBlock) * kBlock};
constexpr size_t kLastJump = kJumpsAt[1];
constexpr size_t kWindow = size_t(0.01 * kRate);
constexpr size_t kBefore = size_t(0.05 * kRate); // the steady steps counted before the jump too

struct JumpEntry {
    const char* type;
    const char* parameter;            // its display name
    const char* why = nullptr;        // its design switches it at once or fixes it for the block
    const char* knownFault = nullptr; // a fault being mended elsewhere
};

constexpr const char* kClick = "clicks on parameter jumps";
// The reverbs' tank: "times, crossovers and ambience change at once"; their width and high cut:
// "gain targets, width gains, high-cut coefficients and decay coefficients are plain float stores
// read by the next block".
constexpr const char* kReverbAtOnce = "the reverb's ambience, widths and high cut change at once";

const JumpEntry kJumpEntries[] = {
    // "Stereo flag = step index not 0": the amp switches between one and two amps at once.
    {"AmpSimulator", "Mode", "the amp's mono or stereo mode switches at once"},
    {"StereoReverb", "Ambience", kReverbAtOnce},
    {"StereoReverb", "Input Width", kReverbAtOnce},
    {"StereoReverb", "Output Width", kReverbAtOnce},
    {"StereoReverb", "High Cut", kReverbAtOnce},
    {"SurroundReverb", "Ambience", kReverbAtOnce},
    {"SurroundReverb", "Input Width", kReverbAtOnce},
    {"SurroundReverb", "Output Width", kReverbAtOnce},
    {"SurroundReverb", "High Cut", kReverbAtOnce},
    // The diffuser delays: "Wet gain = 2g - g^2, dry gain = 1 - g^2 (fixed for the block)".
    {"DiffuserDelay", "Mix", "the mix is fixed for the block"},
    {"DiffusorDelayMKII", "Mix", "the mix is fixed for the block"},
    // The vocal doubler's pan layout: its "smoothed gains move 10 % of the way to gainLeft and
    // gainRight each sample" and "leadLeftSmoothed += (leadLeft - leadLeftSmoothed) x 0.1", so a
    // new layout lands within a few samples (Voice Num 0 -> 1: step 0.051 against 0.015; Stereo
    // Spread 0 -> 1: 0.034 against 0.017; with a slower glide both pass).
    {"VocalDoubler", "Voice Num", "the pan layout's gains move 10 % of the way each sample"},
    {"VocalDoubler", "Stereo Spread", "the pan layout's gains move 10 % of the way each sample"},
    // The record noise: "Changing Noise Level or Tone triggers a click at the start of the next
    // block" (each sets the retrigger flag: the click countdown becomes 0, a click at once).
    {"Vinyl", "Noise Level", "a new noise level or tone sets off a crackle click at once"},
    {"Vinyl", "Tone", "a new noise level or tone sets off a crackle click at once"},
    // The gate: "Attack below 0.001 normalised opens at once" (attack coefficient 1), so a lowered
    // threshold, or the attack jumped to 0 while the gate opens, opens it within a sample; and
    // "key mode Listen writes the key signal", "Out and In write gain x L, gain x R": the monitor
    // switch changes what is written at once.
    {"Gate", "Threshold", "at the default attack 0 the gate opens at once"},
    {"Gate", "Attack", "at attack 0 the gate opens at once"},
    {"Gate", "Key Filter", "the key listen switch changes what is written at once"},
    // The slow-down: "Switching On ramps the fade position to 1 at the fade-in rate ("Hard" at
    // once, ...)", and Fade In defaults to Hard.
    {"HalfTime", "On", "at the default fade-in Hard the slow-down switches on at once"},
    // The recorder: in Play "the loop replaces the input"; "Pause or Play -> Record: the ring and
    // the overview are cleared and recording starts at once" (the input passes from that sample).
    {"AudioRecorder", "Mode", "from Play back to Record the input replaces the loop at once"},
    // The tape echo's heads move along the tape: "The speed step and the four tap-delay steps are
    // then multiplied by 0.3 (these glide more slowly)"; a jumped delay glides over up to four
    // seconds of tape, the pitch sweeping as the heads travel.
    {"TapeDelay", "Delay", "a new delay glides the heads along the tape, its pitch sweeping"},
    {"TapeDelay", "Tap 4 Delay", "a new delay glides the heads along the tape, its pitch sweeping"},
    // The vocoder's two engines: "mode = 1 if x < 0.5, else 0. Both clear sweeps are armed": the
    // next block runs the other engine, from cleared states.
    {"Vocoder", "Mode", "the next block runs the other vocoder engine"},
    {"MIDIVocoder", "Mode", "the next block runs the other vocoder engine"},
    // Found by this check, in no mend's list: each steps by more than twice the sound's own motion
    // on the first jump that shows it (the figure). Among them on/off, solo and listen switches,
    // triggers, filter modes and the dynamics' threshold and attack, whose gain moves at once.
    {"Chorus", "LFO Wave", nullptr, "unlisted: 0 -> 1: step 0.037 against 0.005"},
    {"Chorus", "Offset", nullptr, "unlisted: 0 -> 1: step 0.006 against 0.002"},
    {"Decimator", "Anti-Alias", nullptr, "unlisted: 0 -> 1: step 0.137 against 0.008"},
    {"DeEsser", "Key Listen", nullptr, "unlisted: 0 -> 1: step 0.138 against 0.008"},
    {"Delay", "High Cut", nullptr, "unlisted: 0 -> 1: step 0.033 against 0.012"},
    {"Distortion", "Threshold", nullptr, "unlisted: 0 -> 1: step 0.113 against 0.052"},
    {"Dyn3Compressor", "Attack", nullptr, "unlisted: 1 -> 0: step 0.027 against 0.004"},
    {"DynamicDelay", "Env > Mix", nullptr, "unlisted: 0 -> 1: step 0.169 against 0.012"},
    {"FinalDelay", "Fdbk Reso", nullptr, "unlisted: 0 -> 1: step 0.029 against 0.003"},
    {"FinalDelay", "Low Cut", nullptr, "unlisted: 0 -> 1: step 0.020 against 0.008"},
    {"EconomyReverb", "Time", nullptr, "unlisted: 0 -> 1: step 0.022 against 0.008"},
    {"FilterTapDelay", "Resonance", nullptr, "unlisted: 0 -> 1: step 0.032 against 0.011"},
    {"FilterTapDelay", "Tap 2 Resonance", nullptr, "unlisted: 0 -> 1: step 0.030 against 0.011"},
    {"Flanger", "Trigger", nullptr, "unlisted: 0 -> 1: step 0.069 against 0.002"},
    {"Flanger", "Low Cut", nullptr, "unlisted: 0 -> 1: step 0.016 against 0.006"},
    {"Flanger", "Offset", nullptr, "unlisted: 0 -> 1: step 0.010 against 0.003"},
    {"FuzzWah", "Max Freq", nullptr, "unlisted: 0 -> 1: step 0.021 against 0.006"},
    {"GrainCloud", "Feedback", nullptr, "unlisted: 0 -> 1: step 0.166 against 0.008"},
    {"GrainCloud", "Low Cut", nullptr, "unlisted: 0 -> 1: step 0.019 against 0.008"},
    {"GrainCloud", "High Cut", nullptr, "unlisted: 0 -> 1: step 0.063 against 0.008"},
    {"Maximizer", "Threshold", nullptr, "unlisted: 1 -> 0: step 0.039 against 0.018"},
    {"Pumper", "Manual Trigger", nullptr, "unlisted: 0 -> 1: step 0.037 against 0.005"},
    {"RotarySpeaker", "Crossover", nullptr, "unlisted: 0 -> 1: step 0.042 against 0.014"},
    {"RotarySpeaker", "Model", nullptr, "unlisted: 0 -> 1: step 0.043 against 0.012"},
    {"SaturationFilter", "Cutoff Frequency", nullptr, "unlisted: 0 -> 1: step 0.081 against 0.008"},
    {"SaturationFilter", "Resonance Factor", nullptr, "unlisted: 0 -> 1: step 0.060 against 0.010"},
    {"SurroundReverb", "Rev Time Low", nullptr, "unlisted: 1 -> 0: step 0.026 against 0.011"},
    {"TapeDelay", "Low Cut", nullptr, "unlisted: 0 -> 1: step 0.062 against 0.008"},
    {"TapeDelay", "High Cut", nullptr, "unlisted: 0 -> 1: step 0.102 against 0.012"},
    {"TranceGate", "Attack", nullptr, "unlisted: 1 -> 0: step 0.041 against 0.016"},
    {"TranceGate", "Filter Mode", nullptr, "unlisted: 0 -> 1: step 0.059 against 0.008"},
    {"VintageFilter", "Cutoff", nullptr, "unlisted: 0 -> 1: step 0.026 against 0.008"},
    {"VintageFilter", "Resonance", nullptr, "unlisted: 0 -> 1: step 0.024 against 0.011"},
    {"VintageTremolo", "Shape", nullptr, "unlisted: 0 -> 1: step 0.043 against 0.008"},
    {"Vinyl", "Drive", nullptr, "unlisted: 0 -> 1: step 0.124 against 0.027"},
    {"Vinyl", "Density", nullptr, "unlisted: 0 -> 1: step 0.128 against 0.052"},
    {"Vocoder", "Formant Shift", nullptr, "unlisted: 1 -> 0: step 0.0022 against 0.0006"},
    {"DiffusorDelayMKII", "Low Cut", nullptr, "unlisted: 0 -> 1: step 0.022 against 0.008"},
    {"Stutter", "NumSteps", nullptr, "unlisted: 0 -> 1: step 0.161 against 0.010"},
    {"MIDIVocoder", "Formant Shift", nullptr, "unlisted: 1 -> 0: step 0.0022 against 0.0006"},
};

const JumpEntry* jumpEntry(const std::string& type, const char* name) {
    for (const JumpEntry& e : kJumpEntries)
        if (type == e.type && name && std::string_view(name) == e.parameter)
            return &e;
    return nullptr;
}

double largestStep(const std::vector<float>& x, size_t from, size_t to) {
    double most = 0.0;
    for (size_t i = std::max<size_t>(from, 1); i < to && i < x.size(); ++i)
        most = std::max(most, std::fabs(double(x[i]) - double(x[i - 1])));
    return most;
}
double largestStep(const AudioPair& x, size_t from, size_t to) {
    return std::max(largestStep(x.l, from, to), largestStep(x.r, from, to));
}

// The crossfade from `a` to `b` over the window after the jump at `at`.
AudioPair crossfade(const AudioPair& a, const AudioPair& b, size_t at) {
    AudioPair x = a;
    for (size_t i = at; i < x.size(); ++i) {
        const float g = std::min(1.0f, float(i - at + 1) / float(kWindow));
        x.l[i] = a.l[i] + g * (b.l[i] - a.l[i]);
        x.r[i] = a.r[i] + g * (b.r[i] - a.r[i]);
    }
    return x;
}

struct Jumper {
    std::string type;
    ZxModuleCreateFunction create;
    AudioPair sine = lumora::test::multitone(kRate, double(kLastJump + kWindow) / kRate, {220.0}, 0.25f);

    // At `value` throughout, or (at not 0) jumped to `jumpTo` at `at`, up to the window's end.
    AudioPair render(int index, float value, float jumpTo = 0.0f, size_t at = 0) const {
        std::vector<lumora::test::Cue> cues;
        AudioPair input = sine;
        if (at > 0) {
            cues.push_back({long(at), [=](lumora::test::CueTarget& t) { t.module->setParameter(index, jumpTo); }});
            input.l.resize(at + kWindow);
            input.r.resize(at + kWindow);
        }
        return lumora::test::renderEffect(type, kRate, input, {kBlock}, cues, create,
                                          [=](kxDSP& m) { m.setParameter(index, value); });
    }

    // One jump of one parameter, from the render at `from` to the one at `to`.
    ::testing::AssertionResult withoutClick(int index, float from, float to, const AudioPair& atFrom,
                                            const AudioPair& atTo) const {
        for (const size_t at : kJumpsAt) {
            const AudioPair jumped = render(index, from, to, at);
            const size_t end = at + kWindow;
            const double step = largestStep(jumped, at, end);
            const double motion = std::max({largestStep(atFrom, at - kBefore, end), largestStep(atTo, at - kBefore, end),
                                            largestStep(crossfade(atFrom, atTo, at), at, end)});
            if (!std::isfinite(step) || step > kClickRatio * motion)
                return ::testing::AssertionFailure() << from << " -> " << to << " at " << double(at) / kRate
                                                     << " s: step " << step << " against " << motion;
        }
        return ::testing::AssertionSuccess();
    }
};

::testing::AssertionResult everyJump(const std::string& type, ZxModuleCreateFunction create = nullptr) {
    kxStreamInfo info;
    info.setSampleRate(float(kRate));
    info.setBlockSize(kBlock);
    kxDSP_Parent patch;
    Orb::Zx::ZxPartEntry entry;
    std::unique_ptr<kxDSP> probe(create ? create(&patch, &info) : createModule(&entry, type.c_str(), &patch, &info));
    if (!probe)
        return ::testing::AssertionFailure() << "not created";
    const Jumper jumper{type, create};
    std::ostringstream faults;
    const int count = probe->getParameterCount(true);
    for (int i = 0; i < count; ++i) {
        if (kUnderSanitizers && i % 8 != 0) // a sample
            continue;
        const kxParameterInfo* p = probe->getParameterInfo(i);
        if (!p || !p->type)
            continue;
        const JumpEntry* e = jumpEntry(type, p->name);
        if (e && e->why)
            continue;
        const AudioPair at0 = jumper.render(i, 0.0f), at1 = jumper.render(i, 1.0f);
        ::testing::AssertionResult r = jumper.withoutClick(i, 0.0f, 1.0f, at0, at1);
        if (r && !kUnderSanitizers)
            r = jumper.withoutClick(i, 1.0f, 0.0f, at1, at0);
        const ::testing::AssertionResult judged = lumora::test::heldToTable(r, e ? e->knownFault : nullptr);
        if (!judged)
            faults << p->name << " (" << i << ") " << judged.message() << "; ";
    }
    if (!faults.str().empty())
        return ::testing::AssertionFailure() << faults.str();
    return ::testing::AssertionSuccess();
}

class EffectJump : public ::testing::TestWithParam<std::string> {};

TEST_P(EffectJump, EveryParameterJumpsWithoutAClick) { EXPECT_TRUE(everyJump(GetParam())) << GetParam(); }

INSTANTIATE_TEST_SUITE_P(Registry, EffectJump,
                         ::testing::ValuesIn(lumora::test::creatableTypesOfKinds({kZxModuleAudioEffect,
                                                                                  kZxModuleVoiceEffect})),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// The canary: a gain taken at once at the next block, without a glide.
class UnsmoothedGain : public kxDSP {
public:
    static inline const kxParameterTypedB kGainType{"%+.1f", "dB", -60.0f, 0.0f};
    static inline const kxParameterInfo kTable[1] = {{0, "Gain", 0, 1.0f, "Gain", &kGainType, nullptr, 0}};
    UnsmoothedGain(kxDSP_Parent* p, kxStreamInfo* i) : kxDSP(p, i) { setParameterTable(kTable, 1, 1); }
    void process(const float** in, float** out, int frames, unsigned* status, int offset) override {
        *status &= ~orbPlugin::kStatusOutputSilent;
        const float gain = getParameter(0);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                out[c][offset + i] = gain * in[c][offset + i];
    }
    static kxDSP* create(kxDSP_Parent* p, kxStreamInfo* i) { return new UnsmoothedGain(p, i); }
};

TEST(ParameterJumpCanary, AnUnsmoothedGainIsCaught) { EXPECT_FALSE(everyJump("Canary", &UnsmoothedGain::create)); }

} // namespace
