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
#include "tests/support/ModuleWalk.h"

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
    // The tank's decay times too: "times, crossovers and ambience change at once". The low band's
    // gain in the surround tank's feedback steps with Rev Time Low (1 -> 0: step 0.026 against
    // 0.011; the stereo tank's stays within the bound). The surround reverb does not offer it to
    // the host ("only the first 8 are public").
    {"SurroundReverb", "Rev Time Low", "the tank's decay times change at once"},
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
    // Its click rate: "the click countdown exceeds sample rate x click interval scale, the click
    // countdown becomes 0 (a click at once)", so a denser setting cuts the countdown pending from
    // the sparser one short (Density 0 -> 1: step 0.128 against 0.052; with the rule left out it
    // passes, and a glided Density moves every click after the jump instead).
    {"Vinyl", "Density", "a denser setting cuts the pending click countdown short: a click at once"},
    // The wah's band follows its frequency through two glides: "stage 1 += control coefficient
    // (m exp(P x log ratio) - stage 1); stage 2 += control coefficient (stage 1 - stage 2) = f",
    // so a new Max Freq sweeps the resonant band over to its place, and as it passes the 220 Hz
    // tone the resonance lifts it: the band at rest on the tone steps by 0.022 itself (0 -> 1:
    // step 0.021 against 0.006; a 6 kHz tone, which the band does not cross, rises smoothly).
    {"FuzzWah", "Max Freq", "a new range sweeps the wah's resonant band across the tone"},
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
    // The flanger's Trigger "restarts the sweep and forces a half mix": "the phase is set to 0". The
    // restarted sweep fades in over 10 ms (0 -> 1 then steps 0.009 against 0.002): what remains is
    // the level of the new sweep, which neither render at a held value has there. Its low cut: "the
    // low-cut coefficient (no ramp)".
    {"Flanger", "Trigger", "the trigger restarts the sweep at once"},
    {"Flanger", "Low Cut", "the flanger's low-cut coefficient has no ramp"},
    // Found by this check, in no mend's list: each steps by more than twice the sound's own motion
    // on the first jump that shows it (the figure). Among them on/off, solo and listen switches,
    // triggers, filter modes and the dynamics' threshold and attack, whose gain moves at once.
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
                         lumora::test::typeName);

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
