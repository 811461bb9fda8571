/*
 * Plays the synthesiser's voices. startVoice and retriggerVoice fill a TubeVoice from a note event
 * and the engine's values; controlTick then advances envelopes, LFOs, drift and smoothing and
 * leaves goals and per-sample steps for the audio path. renderVoices drives a block: beginBlock
 * decides how many frames a voice renders, voices with equal oscillator forms and lengths are
 * rendered together in vector lanes, and finishBlock updates meters and idling and tells whether
 * the voice lives on. Pitches and cutoffs are natural logarithms throughout, so modulation is
 * added before a single exp.
 */
#include "product/dsp/TubeVoice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include <immintrin.h>

#include "product/dsp/LumoraTubeSynthPro.h"

using Orb::Zx::ZxEvent;
using namespace tube;

namespace {

// ln(2) / 12, one semitone in the log pitch used here: twelve of them add 0.693 and double the
// frequency.
constexpr float kSemitone = 0.0577622652f;

inline float clamp01(float x) {
    return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
}
// The floor keeps the increment above zero because the oscillators divide by it. The ceiling of
// 0.15 cycles per sample means that the phase wraps at most once per sample.
inline float clampIncrement(float f) {
    return f < 1e-8f ? 1e-8f : (f > 0.15f ? 0.15f : f);
}
// e^p for a log pitch, with the exponent kept in a range where it stays finite.
inline float pitchToIncrement(float p) {
    if (!(p > -40.0f))
        p = -40.0f; // also catches NaN
    if (p > 10.0f)
        p = 10.0f;
    return clampIncrement(std::exp(p));
}
// Lands x exactly on its goal once it is within 1e-6. Code that tests for exact zero, such as the
// saturation flag in filterStep, relies on this, since a one-pole approach alone may linger just
// short of the goal.
inline void snapTo(float& x, float goal) {
    if (std::fabs(x - goal) < 1e-6f)
        x = goal;
}
inline void smooth(float& x, float goal, float k) {
    x += (goal - x) * k;
    snapTo(x, goal);
}
// Replaces NaN and infinities. A later std::clamp would not catch NaN, because its comparisons are
// false for it.
inline float floatOr(float x, float fallback) {
    return std::isfinite(x) ? x : fallback;
}

// One-pole coefficient of the filters' cascades from a normalised frequency.
inline float chainCoefficient(float y) {
    // The two pieces meet at y = 0.4, where both give about 0.862; the line then reaches the limit
    // of 1 near y = 1.027.
    const float g = y <= 0.4f ? y * (6.28318548f + 17.2f * (y * y - y)) : 0.862f + 0.22f * (y - 0.4f);
    return std::min(g, 1.0f);
}

// Mixer level from a modulation offset a and a level l.
inline float mixerGain(float a, float l) {
    // Both branches give l at a = 0. With l = 0.5, a = 0.5 gives 0.75 and a = -0.5 gives 0.125. At
    // a = -1 just the 1e-8 remains; below -1 the square would grow again, which is why
    // routeModEnvelope stops the level slots at -1.
    const float g = (a > 0.0f ? a * a + l : l * (a + 1.0f) * (a + 1.0f)) + 1e-8f;
    return std::clamp(g, 0.0f, 2.0f);
}

// Clears the 17 slots and then writes at most one, scaled by the kind of target. The ranges follow
// the indices in namespace dest: 1..3 are pitches, 10..13 detune and shape, 14..16 mixer levels.
// Another destination, such as 0, leaves the slots at zero.
void routeModEnvelope(float x, int destination, float* d) {
    std::fill(d, d + 17, 0.0f);
    if (destination >= 1 && destination <= 3)
        d[destination] = 4.0f * x;
    else if (destination >= 4 && destination <= 9)
        d[destination] = x;
    else if (destination >= 10 && destination <= 13)
        d[destination] = 2.0f * x;
    else if (destination >= 14 && destination <= 16)
        d[destination] = std::max(x, -1.0f);
}

// Splits one shape position into the three oscillator controls. u = -0.25 gives a saw with m =
// 0.25, u = 0.25 a saw weight of 0.75 against a square, and u = 1.5 a pure pulse with threshold
// 0.75. Neighbouring pieces agree at u = 0 and u = 1, so a sweep has no jump.
void shapeInputs(float u, float& m, float& w, float& p) {
    if (u < 0.0f) {
        m = -u;
        w = 1.0f;
        p = 0.5f;
    } else if (u < 1.0f) {
        m = 0.0f;
        w = 1.0f - u;
        p = 0.5f;
    } else {
        m = 0.0f;
        w = 0.0f;
        p = u * 0.5f;
    }
}

// 0 is a single copy, 1 four copies, 2 the three-copy economy form. The economy setting has no
// effect without quad. The switches in renderVoices and renderGroupVto2 depend on this numbering.
int formOf(const TubeVoice* v, int vto) {
    return v->quad[vto] ? (v->economy ? 2 : 1) : 0;
}

// Calls fn with the oscillator object that plays VTO vto (0 or 1) of the voice in its present form
// (the form built when the voice started its note).
template <class Fn> void withOscillator(TubeVoice* v, int vto, Fn&& fn) {
    if (vto == 0)
        v->vto1.visit(fn);
    else
        v->vto2.visit(fn);
}

} // namespace

// The samples a released, silent voice left alone in its engine renders in full before it idles.
static int idleWait(const TubeEngineValues& V) {
    return int(V.sampleRate * 8.0);
}

// ---------------------------------------------------------------------------------------------
// Voice start

void TubeVoiceRenderer::initOscillators(LumoraTubeSynthPro* engine, TubeVoice* voice) {
    const float sr = float(engine->v_.sampleRate);
    const float* saw = tubeTables().fallingSaw;
    // The forms are chosen from the voice's quad and economy fields and the resets read delayMode,
    // so callers must store these three before calling.
    voice->vto1.use(formOf(voice, 0));
    voice->vto2.use(formOf(voice, 1));
    for (int vto = 0; vto < 2; ++vto)
        withOscillator(voice, vto, [&](auto& osc) { osc.reset(sr, saw, voice->delayMode[vto]); });
}

void TubeVoiceRenderer::startLfos(LumoraTubeSynthPro* engine, TubeVoice* voice) {
    const TubeEngineValues& V = engine->v_;
    for (int n = 0; n < 2; ++n) {
        TubeLfo& l = voice->lfo[n];
        const TubeLfoParams& p = V.lfo[n];
        const TubeEngineLfo& e = V.lfoState[n];
        l.syncMode = p.syncMode;
        l.shape = p.shape;
        l.holdIndex = e.holdIndex;
        // A countdown of 0 makes driftLfoValue draw a new target on the next tick.
        l.driftCountdown = e.holdCountdown > 0 ? e.holdCountdown : 0;
        l.driftTarget = e.driftTarget;
        l.driftPrevious = e.driftPrevious;
        l.driftCounter = e.driftCounter;
        float phase = e.phase;
        if (p.syncMode == 2) {
            const double period = p.period;
            // Position within the period, mapped to 0..2: with a period of 4, a position of 5
            // leaves r = 1 and a phase of 0.5. fmod keeps the sign of its argument, so positions
            // before the offset are moved up by one period.
            double r = std::fmod(V.songPosition - V.positionOffset, period);
            if (r < 0.0)
                r += period;
            phase = float(2.0 * r / period);
        }
        // advanceLfos runs the phase from -1 to 1, hence the shift by one.
        l.phase = phase - 1.0f;
        const float f = p.fade;
        const float scale = n == 0 ? 40.0f : 80.0f;
        // A stopped LFO 1 acts as a steady offset in sumModulation, so it starts at full level
        // without a fade.
        if (n == 0 && p.stopped) {
            l.fading = false;
            l.fadeLevel = l.fadeTarget = 1.0f;
        } else if (f > 0.505f) {
            l.fading = true;
            l.fadeLevel = 0.0f;
            l.fadeTarget = 1.0f;
            // The step is per control tick: f = 0.75 gives 0.0001, or about 10000 ticks from
            // silence to full level.
            l.fadeStep = std::min(2.5000001e-5f / (f - 0.5f), 1.0f);
        } else if (f >= 0.495f) {
            l.fading = false;
            l.fadeLevel = l.fadeTarget = 1.0f;
        } else {
            l.fading = true;
            l.fadeLevel = 1.0f;
            l.fadeTarget = 0.0f;
            // For LFO 2, f = 0.25 gives -0.001 / (80 * 0.0625) = -0.0002, about 5000 ticks down to
            // zero. At f = 0 the division is avoided and the level drops within one tick.
            l.fadeStep = f > 0.0f ? std::max(-0.001f / (scale * f * f), -1.0f) : -1.0f;
        }
    }
}

// Sets up a voice from scratch, taking parameters at their present values instead of smoothing
// toward them. The envelope stage pointers refer into the engine's values, so these must outlive
// the voice, and later changes of the attack or decay setting take effect at once.
void TubeVoiceRenderer::startVoice(TubeVoice* voice, const ZxEvent* e, LumoraTubeSynthPro* engine,
                                   bool warm) {
    const TubeEngineValues& V = engine->v_;
    // The form and delay settings are copied, not read live, since the oscillator objects built
    // from them below must keep matching them until the next note.
    voice->economy = V.economy;
    voice->quad[0] = V.quad[0];
    voice->quad[1] = V.quad[1];
    voice->delayMode[0] = V.delayMode[0];
    voice->delayMode[1] = V.delayMode[1];
    voice->note = e->data1;
    voice->velocity = std::clamp(int(e->data2), 1, 127);
    voice->transpose = std::clamp(e->int4(), -128, 128);
    // floatOr comes first because NaN would pass through the clamp and spoil every pitch derived
    // from it.
    voice->fine = std::clamp(floatOr(e->float8(), 0.0f), -128.0f, 128.0f);
    voice->firstTick = voice->firstUpdate = true;
    // Two draws are joined into one seed, the first shifted above the second. Swapping them would
    // change what each note's random stream produces.
    const uint32_t high = uint32_t(engine->random_.next()), low = uint32_t(engine->random_.next());
    voice->random.seed(high << 15 | low);
    voice->idleCountdown = idleWait(V);
    voice->tickSamples = V.tickSamples;
    voice->tickInverse = 1.0f / float(V.tickSamples);
    voice->msCounter = 1;
    // updatePitches decrements before testing, so a count of 1 makes both oscillators get their
    // frequencies on the very first tick.
    voice->vtoCountdown[0] = voice->vtoCountdown[1] = 1;
    // One fifth of the way per tick when added once per sample: a mixer level going from 0 to 1
    // reaches 0.2 after one tick and 0.36 after two.
    voice->rampFactor = 0.2f / float(V.tickSamples);

    for (int i = 0; i < 2; ++i) {
        voice->pitch[i] = V.pitch[i];
        voice->shape[i] = V.shape[i];
        voice->envToShape[i] = V.envToShape[i];
        voice->modDepth[i] = V.modDepth[i];
        voice->quadDetune[i] = V.quadDetune[i];
    }
    voice->saturation[0] = V.hpf.saturation;
    voice->saturation[1] = V.lpf.saturation;
    for (int s = 0; s < 2; ++s) {
        TubeFilterState& f = s == 0 ? voice->hp : voice->lp;
        const TubeFilterParams& p = s == 0 ? V.hpf : V.lpf;
        f = TubeFilterState{};
        f.cutoff = p.cutoff;
        f.envAmount = p.envAmount;
        f.keyTracking = p.keyTracking;
        f.slope = p.slope;
        f.slope2 = p.slope2;
    }
    voice->panValue = V.pan;
    voice->panStep = 0.0f;
    voice->partLevel = V.partLevel;
    voice->partLevelStep = 0.0f;
    voice->ampShape = V.ampShape;
    voice->driveAmount = V.driveAmount;
    voice->driveAsymmetry = V.driveAsymmetry;

    initOscillators(engine, voice);
    voice->drift1 = voice->drift2 = 0.0f;
    for (auto& row : voice->freq)
        std::fill(row, row + 4, 0.001f);
    voice->previousSource = 0.0f;
    voice->lastOsc[0] = voice->lastOsc[1] = 0.0f;

    // Log pitch relative to note 60, so note 72 without transposition gives 0.693. Key tracking in
    // filterStep therefore pivots on note 60.
    voice->keyPitch = (float(voice->note + voice->transpose - 60) + voice->fine) * kSemitone;
    // Mode 2 starts from the engine's glideStart, mode 1 does so when warm is false; otherwise the
    // voice starts on its own pitch and has nothing to glide.
    voice->glidePitch = (V.glideMode == 2 || (V.glideMode == 1 && !warm)) ? V.glideStart : voice->keyPitch;
    voice->bend = V.pitchBend;

    const float vel = float(voice->velocity);
    // About 0 at velocity 127 and about -4.96 at velocity 1. filterStep adds it to the cutoff
    // exponent, so with a positive amount soft notes sound darker and the hardest note leaves the
    // cutoff where it is set.
    voice->velocityOffset = vel * 0.03937008f - 5.0f;
    // Scaled so that the curve ends at about 1: velocity 127 gives x = 0.618 and 0.618 * 1.618.
    // Velocity 64 gives about 0.41.
    const float x = vel * 0.0048664f;
    voice->velocityCurve = x * (x + 1.0f);
    for (int i = 0; i < 3; ++i) {
        TubeEnvelope& env = voice->env[i];
        // 1 at full velocity whatever the sensitivity; lower velocities sink toward 1 -
        // sensitivity.
        env.velScale = (voice->velocityCurve - 1.0f) * V.env[i].velocitySensitivity + 1.0f;
        env.level = 1e-6f;
        env.limit = env.velScale;
        // The attack aims half as high again as its limit. A one-pole approach aimed at the limit
        // itself would slow down before it and might not cross it, and advanceEnvelopes waits for
        // that crossing to begin the decay.
        env.target = 1.5f * env.velScale;
        env.stage = &V.env[i].attack;
    }
    voice->modEnvStage = 0;
    voice->modEnvT = 0.0f;
    voice->modEnvValue = 0.0f;
    voice->modEnvDestination = V.modEnvDestination;
    std::fill(voice->dest, voice->dest + 17, 0.0f);
    std::fill(voice->src, voice->src + 16, 0.0f);
    voice->src[7] = V.modWheel;
    voice->src[8] = V.pressure;

    voice->dustCountdown = V.crackleInterval;
    // The distance back to the pitch glides start from; a crackle in advancePitchDrift adds it for
    // a few ticks.
    voice->dustJump = V.glideStart - voice->keyPitch;
    // The seed depends on song position, note and velocity, so the same note at the same place
    // crackles alike. The fmod keeps the value within int, and the product is formed unsigned so
    // that it wraps instead of overflowing.
    voice->dustSeed = int32_t(uint32_t(int(std::fmod(V.songPosition * 32.0, 1.0e9))) * uint32_t(voice->note) *
                              uint32_t(voice->velocity));
    voice->dustPitch = 0.0f;
    voice->dustGain = 1.0f;
    voice->dustCrackleGain = V.crackleGain;

    const float va = V.velocityToAmp;
    // dustLevel lifts the start above the goal of amplifierStep, which then eases it down. With
    // amplitude 0.8, curve 1 and dustLevel 0.5, the voice starts at 1.2 and settles at 0.8.
    voice->ampTarget = (V.dustLevel * voice->velocityCurve + 1.0f) *
                       (va * V.amplitude * voice->velocityCurve + (1.0f - va) * V.amplitude);
    voice->gain = floatOr(e->float12, 1.0f);
    voice->gainFactor = voice->gain;

    // Audio state
    std::fill(voice->mixLevel, voice->mixLevel + 3, 0.0f);
    std::fill(voice->mixStep, voice->mixStep + 3, 0.0f);
    voice->driveLow = 0.0f;
    voice->driveShaper = HysteresisState{1.0f, 0.0f, 0.5f};
    voice->hs1 = voice->hl1 = voice->hs3 = voice->hl3 = 0.0f;
    std::fill(voice->cascade, voice->cascade + 5, 0.0f);
    voice->halfband = HalfbandAllpassPair{};
    voice->follower = voice->followerPrevious = 0.0f;
    voice->resonanceShaper = HysteresisState{1.0f, 0.0f, 0.4f};
    voice->ampLevel = voice->ampStep = 0.0f;
    voice->gridLow = 0.0f;
    voice->ampShaper = HysteresisState{-1.0f, 0.1f, 0.4f};
    voice->dcState = 0.0f;
    voice->lastLeft = voice->lastRight = 0.0f;

    startLfos(engine, voice);
}

// Hands a running voice to a new note without clearing its filters, shapers or, while the forms
// stay equal, its oscillators, so the sound carries on. A held voice with retrigger false merely
// changes pitch and keeps its envelopes and LFOs; otherwise the envelopes restart from their
// present levels.
void TubeVoiceRenderer::retriggerVoice(LumoraTubeSynthPro* engine, TubeVoice* voice, const ZxEvent* e,
                                       bool retrigger, bool newNote) {
    const TubeEngineValues& V = engine->v_;
    voice->msCounter = 1;
    voice->vtoCountdown[0] = voice->vtoCountdown[1] = 1;
    voice->idleCountdown = idleWait(V);
    // Kept before keyPitch is overwritten, because dustJump below needs the distance from the old
    // key to the new one.
    const float old = voice->keyPitch;
    voice->note = e->data1;
    voice->velocity = std::clamp(int(e->data2), 1, 127);
    voice->transpose = std::clamp(e->int4(), -128, 128);
    voice->fine = std::clamp(floatOr(e->float8(), 0.0f), -128.0f, 128.0f);
    voice->keyPitch = (float(voice->note + voice->transpose - 60) + voice->fine) * kSemitone;
    voice->gain = floatOr(e->float12, 1.0f);
    voice->dustPitch = 0.0f;
    voice->dustGain = 1.0f;
    voice->dustJump = old - voice->keyPitch;
    if (newNote) {
        voice->dustCountdown = V.crackleInterval;
        voice->dustSeed = int32_t(uint32_t(int(std::fmod(V.songPosition * 32.0, 1.0e9))) *
                                  uint32_t(voice->note) * uint32_t(voice->velocity));
        voice->dustCrackleGain = V.crackleGain;
    }
    // The old forms and modes must be read before the assignments that follow, or the comparisons
    // would find no change.
    const int oldForm[2] = {formOf(voice, 0), formOf(voice, 1)};
    const int oldMode[2] = {voice->delayMode[0], voice->delayMode[1]};
    voice->delayMode[0] = V.delayMode[0];
    voice->delayMode[1] = V.delayMode[1];
    voice->quad[0] = V.quad[0];
    voice->quad[1] = V.quad[1];
    voice->economy = V.economy;
    // A different number of copies needs another oscillator object, so both oscillators are
    // rebuilt and their running phases are lost.
    if (oldForm[0] != formOf(voice, 0) || oldForm[1] != formOf(voice, 1)) {
        initOscillators(engine, voice);
        voice->firstUpdate = true;
    } else {
        // A feedback network switched on, or to another kind, starts empty: its lines and table
        // hold what an earlier note left there.
        for (int vto = 0; vto < 2; ++vto)
            if (voice->delayMode[vto] > 0 && voice->delayMode[vto] != oldMode[vto])
                withOscillator(voice, vto, [&](auto& osc) {
                    osc.resetDelay(float(V.sampleRate), tubeTables().fallingSaw, voice->delayMode[vto]);
                });
    }
    // Without glide, or in mode 1 on a released voice, the pitch jumps. In the remaining cases
    // glidePitch stays where it was and advancePitchDrift moves it to the new key.
    if (V.glideMode == 0 || (V.glideMode == 1 && voice->state <= 1))
        voice->glidePitch = voice->keyPitch;
    if (voice->state > 1 && !retrigger) {
        voice->state = 4;
        return;
    }
    const float vel = float(voice->velocity);
    voice->velocityOffset = vel * 0.03937008f - 5.0f;
    const float x = vel * 0.0048664f;
    voice->velocityCurve = x * (x + 1.0f);
    voice->ampTarget = (V.dustLevel * voice->velocityCurve + 1.0f) * V.amplitude;
    for (int i = 0; i < 3; ++i) {
        TubeEnvelope& env = voice->env[i];
        env.velScale = (voice->velocityCurve - 1.0f) * V.env[i].velocitySensitivity + 1.0f;
        // An envelope at or below the new peak attacks from its present level. One left higher by
        // a harder note, say 0.9 against a new peak of 0.6, goes straight to decay, since an
        // attack would cut it to 0.6 in one tick.
        if (env.level <= env.velScale) {
            env.limit = env.velScale;
            env.target = 1.5f * env.velScale;
            env.stage = &V.env[i].attack;
        } else {
            // Far above what an envelope reaches, so the limit test in advanceEnvelopes no longer
            // fires. beginBlock also uses a limit above 1 to recognise a voice past its attack.
            env.limit = 999.9f;
            env.target = env.velScale * V.env[i].sustain;
            env.stage = &V.env[i].decay;
        }
    }
    voice->modEnvStage = 0;
    voice->modEnvT = 0.0f;
    voice->modEnvDestination = V.modEnvDestination;
    startLfos(engine, voice);
    voice->quadDetune[0] = V.quadDetune[0];
    voice->quadDetune[1] = V.quadDetune[1];
    voice->firstUpdate = true;
    voice->state = 4;
}

// ---------------------------------------------------------------------------------------------
// Control tick

void TubeVoiceRenderer::writeShapes(TubeVoice* voice, float offset1, float offset2) {
    const float offsets[2] = {offset1, offset2};
    for (int vto = 0; vto < 2; ++vto) {
        float m, w, p;
        // The upper bound of 1.99 keeps the pulse threshold at 0.995 or less. At 1 the phase would
        // wrap before reaching the threshold and the pulse would have no low part.
        shapeInputs(std::clamp(voice->shapeInput[vto] + offsets[vto], -1.0f, 1.99f), m, w, p);
        withOscillator(voice, vto, [&](auto& osc) {
            osc.shapeAmount = m;
            osc.sawWeight = w;
            osc.pulseThreshold = p;
        });
    }
}

void TubeVoiceRenderer::updateOscillator(TubeVoice* voice, int vto, int ramp, bool clear) {
    const float* f = voice->freq[vto];
    const float dt = voice->delayTimeValue[vto];
    const float da = voice->delayAmountValue[vto];
    const int mode = voice->delayMode[vto];
    // ramp is the number of samples until this oscillator's next update, passed on as the block
    // length of the feedback delay.
    const float nr = vto == 0 ? 0.0f : voice->noiseRate; // VTO 1 has no noise
    withOscillator(voice, vto, [&](auto& osc) { osc.prepare(f, dt, da, nr, ramp, mode, clear, voice->random); });
}

// The smoothed values that have come within 1e-6 of where they go snap there, and the
// amplifier's DC tracker below 1e-8 becomes 0. This runs on the voice's own tick grid rather
// than once per rendered block, so that when a value lands does not depend on how the host
// divides the audio into blocks.
static void snapSmoothedValues(const TubeEngineValues& V, TubeVoice* voice) {
    if (std::fabs(voice->dcState) < 1e-8f)
        voice->dcState = 0.0f;
    if (std::fabs(voice->bend) < 1e-6f)
        voice->bend = 0.0f;
    // Glide, bend and pitch are moved by plain one-pole steps elsewhere, so this is the place
    // where they come to rest exactly on their goals.
    snapTo(voice->glidePitch, voice->keyPitch);
    for (int i = 0; i < 2; ++i) {
        snapTo(voice->pitch[i], V.pitch[i]);
        snapTo(voice->shape[i], V.shape[i]);
        snapTo(voice->envToShape[i], V.envToShape[i]);
        snapTo(voice->modDepth[i], V.modDepth[i]);
    }
    snapTo(voice->hp.envAmount, V.hpf.envAmount);
    snapTo(voice->lp.envAmount, V.lpf.envAmount);
    snapTo(voice->hp.keyTracking, V.hpf.keyTracking);
    snapTo(voice->lp.keyTracking, V.lpf.keyTracking);
    snapTo(voice->saturation[0], V.hpf.saturation);
    snapTo(voice->saturation[1], V.lpf.saturation);
    snapTo(voice->panValue, V.pan);
    snapTo(voice->partLevel, V.partLevel);
}

// Slots of a voice's modulation arrays. TubeVoice::src holds the sources a modulation route
// may read, TubeVoice::dest the modulation envelope's routed value and TubeVoice::mod the sums
// of the LFO 1 and modulation routes.
namespace {
namespace src {
// V.modSource indexes this array directly, so the numbers are part of the parameter's meaning and
// cannot be reordered. Sources 3 and 4 have no name here: audioContext treats them as the
// oscillators' audio-rate outputs.
constexpr int kLpfEnvelope = 1, kAmpEnvelope = 2, kLfo2 = 5, kWheelTimesLfo2 = 6, kModWheel = 7,
              kPressure = 8, kLfo1 = 9, kVelocityCurve = 10, kVelocityOffset = 11, kHpfEnvelope = 12,
              kLpfEnvelopeLimit = 13, kLpfEnvelopeTarget = 14, kLpfEnvelopeVelocity = 15;
} // namespace src
namespace dest {
// The modulation envelope's destination number is the index. Slots for the second LFO or VTO
// directly follow the first, and code reaches them by adding 0 or 1, as with kLfo1Rate and
// kShape1.
constexpr int kPitch = 1, kVto1Pitch = 2, kVto2Pitch = 3, kDelayTime1 = 4, kDelayAmount1 = 5,
              kDelayTime2 = 6, kDelayAmount2 = 7, kLfo1Rate = 8, kQuadDetune1 = 10, kShape1 = 12,
              kLevel1 = 14, kLevel2 = 15, kRingLevel = 16;
} // namespace dest
namespace mod {
// V.lfo1Slot and V.modDestination index this array unchecked, so they must stay below kCount.
// kShape1 + 1 is the slot of VTO 2's shape.
constexpr int kPitch = 1, kShape1 = 2, kVto1Pitch = 4, kVto2Pitch = 5, kHpfCutoff = 6, kLpfCutoff = 7,
              kDelayTime1 = 8, kDelayTime2 = 9, kQuadDetune = 10, kAmplitude = 11, kCount = 12;
} // namespace mod

// A smoothed value that this close to its goal lands on it, for the amplifier's level.
constexpr float kLandingStep = 1e-8f;
// The amplifier is silent below this level.
constexpr float kSilentLevel = 1e-6f;

// What an idle voice may still put out, 20 dB below the silence bound, so that the idle voices
// of all four engines together, through the effects, stay below it.
constexpr float kIdleOutput = 1e-7f;

// A released poly voice that nothing of can be heard any more: its amplifier shut, its
// envelope below the silence bound, its DC tracker and its last output below the idle bound.
// What a later poly note reads from it (its glide pitch) no longer moves once it is released;
// a mono voice, which the next note takes over with its oscillators as they run, never counts
// as silent.
bool releasedAndSilent(const TubeEngineValues& V, const TubeVoice* voice) {
    return V.polyphony > 1 && voice->state <= 1 && voice->ampLevel == 0.0f && voice->ampStep == 0.0f &&
           voice->env[1].level < kSilentLevel && std::fabs(voice->dcState) < kIdleOutput &&
           std::fabs(voice->lastLeft) < kIdleOutput && std::fabs(voice->lastRight) < kIdleOutput;
}

void advanceLfoFades(TubeVoice* voice) {
    for (TubeLfo& l : voice->lfo) {
        if (l.fading) {
            l.fadeLevel += l.fadeStep;
            // Less than one step from the end, the fade lands on its target, so it cannot
            // overshoot.
            if (std::fabs(l.fadeTarget - l.fadeLevel) < std::fabs(l.fadeStep)) {
                l.fadeLevel = l.fadeTarget;
                l.fading = false;
            }
        } else {
            l.fadeLevel = l.fadeTarget;
        }
    }
}

void advanceEnvelopes(const TubeEngineValues& V, TubeVoice* voice) {
    for (int i = 0; i < 3; ++i) {
        TubeEnvelope& e = voice->env[i];
        // One-pole step with the coefficient of the current stage. An attack from near zero
        // crosses its limit after about 1.1 / coefficient ticks, so 0.01 takes about 110.
        e.level += (e.target - e.level) * *e.stage;
        // Crossing the limit ends the attack: the level is cut back to the peak and the same
        // fields are reused for the decay toward sustain.
        if (e.level > e.limit) {
            e.level = e.limit;
            e.stage = &V.env[i].decay;
            e.limit = 999.9f;
            e.target = e.velScale * V.env[i].sustain;
        }
    }
    float* s = voice->src;
    s[src::kLpfEnvelope] = voice->env[0].level;
    s[src::kAmpEnvelope] = voice->env[1].level;
    s[src::kHpfEnvelope] = voice->env[2].level;
    s[src::kLpfEnvelopeLimit] = voice->env[0].limit;
    s[src::kLpfEnvelopeTarget] = voice->env[0].target;
    s[src::kLpfEnvelopeVelocity] = voice->env[0].velScale;
    s[src::kVelocityCurve] = voice->velocityCurve;
    s[src::kVelocityOffset] = voice->velocityOffset;
}

// Advances the modulation envelope (attack, then the held slope, then the release slope) and
// routes its value into the voice's destination slots.
void advanceModEnvelope(const TubeEngineValues& V, TubeVoice* voice) {
    const float S = V.modEnvStart;
    float& t = voice->modEnvT;
    float& value = voice->modEnvValue;
    switch (voice->modEnvStage) {
    case 0:
        t += 1.0f / V.modEnvAttack;
        // The halves meet at t = 0.5, where both give S / 6. The first falls quickly from near S,
        // the second runs straight to 0 at t = 1.
        value = t < 0.5f ? S / (10.0f * t + 1.0f) : S * (1.0f - t) * 0.33333334f;
        if (t >= 1.0f) {
            voice->modEnvStage = 1;
            t = 0.0f;
        }
        break;
    case 1:
        // A slope time of 30000 or more means no movement, so the value is held at 0.
        if (V.modEnvSlopeTime[0] < 30000.0f) {
            // e starts at 0.075 for t = 0, so the slope leaves from 0 and then grows
            // exponentially: t = 1 gives about 0.129 up or down. Stopping t at a magnitude of 20
            // keeps the exponential finite on long notes.
            const float e = 0.075f * std::exp(t);
            value = V.modEnvSlopeDown[0] ? 0.075f - e : e - 0.075f;
            if (std::fabs(t) < 20.0f)
                t += 1.0f / V.modEnvSlopeTime[0];
        } else {
            value = 0.0f;
        }
        break;
    case 2:
        if (V.modEnvSlopeTime[1] < 10000.0f) {
            const float e = 0.075f * std::exp(t);
            // At t = 0 this equals modEnvReleaseStart, so the release continues from there without
            // a jump. With a slope time of 10000 or more the last value is simply kept.
            value = voice->modEnvReleaseStart + (V.modEnvSlopeDown[1] ? 0.075f - e : e - 0.075f);
            if (std::fabs(t) < 20.0f)
                t += 1.0f / V.modEnvSlopeTime[1];
        }
        break;
    default:
        break;
    }
    routeModEnvelope(value, voice->modEnvDestination, voice->dest);
}

// The drift shape: a held random walk whose hold time follows the rate.
float driftLfoValue(const TubeEngineValues& V, TubeLfo& l, float rate) {
    // The two lines meet at rate 0.6 with 0.69 and reach 1 at rate 1. At 44.1 kHz the hold then
    // runs from about 520 ticks at rate 0 down to 20 at rate 1.
    const float kk = rate < 0.6f ? 1.15f * rate : (rate - 0.6f) * 0.775f + 0.69f;
    const float q = 1.0f - kk;
    const int hold = std::max(1, int(float(V.sampleRate) * 0.0113378689f * q * q * q + 20.0f));
    if (l.driftCountdown <= 0) {
        l.driftCountdown = hold;
        l.driftPrevious = l.driftTarget;
        // Folds the counter so that it runs up and back down: 399 gives 399, 401 gives 399 and 799
        // gives 1. The target is computed from this number without a random draw.
        int a = l.driftCounter % 400;
        if (l.driftCounter % 800 > 400)
            a = 400 - a;
        l.driftTarget = (parabolicSine(std::sqrt(float(a)) * 1000.0f) + 1.0f) * 0.5f;
        // The mask keeps the counter non-negative, which the remainders above depend on.
        l.driftCounter = (l.driftCounter + 1) & 0x3fffffff;
    }
    // The countdown before the decrement sets the mix. With a hold of 20, the first tick takes
    // 1/20 of the way and the last one 20/20, so the target is reached just before a new one is
    // drawn.
    const int before = l.driftCountdown--;
    return 2.0f * (l.driftPrevious +
                   (l.driftTarget - l.driftPrevious) * std::min(float(hold - before + 1) / float(hold), 1.0f)) -
           1.0f;
}

constexpr int kDriftShape = 6;

void advanceLfos(const TubeEngineValues& V, TubeVoice* voice) {
    for (int n = 0; n < 2; ++n) {
        TubeLfo& l = voice->lfo[n];
        // The rate slot was written by advanceModEnvelope earlier in the same tick; the clamp
        // keeps the sum within the control's range.
        const float r = clamp01(V.lfo[n].rate + voice->dest[dest::kLfo1Rate + n]);
        float out;
        if (l.shape == kDriftShape) {
            out = driftLfoValue(V, l, r);
        } else {
            // A cycle spans 2, from -1 to 1. Without sync the increment grows with the square of
            // the rate; r = 1 gives about 0.029, a cycle of about 69 ticks. The small constant
            // keeps the phase moving at r = 0.
            const float inc = l.syncMode == 2 ? V.tempoFactor * 32.0f / V.lfo[n].period * 0.001f
                                              : 0.02901043f * r * r + 1.4512471e-5f;
            out = lfoShapeValue(l.shape, l.phase, l.holdIndex);
            l.phase += inc;
            // The output was read before the advance, so a new voice sounds its start phase first.
            // An increment too large for a single wrap restarts the cycle at -1, and each wrap
            // moves the held-value index on, modulo 512.
            if (l.phase > 1.0f) {
                l.phase -= 2.0f;
                if (l.phase > 1.0f)
                    l.phase = -1.0f;
                l.holdIndex = (l.holdIndex + 1) & 511;
            }
        }
        voice->src[n == 0 ? src::kLfo1 : src::kLfo2] = out;
    }
}

// Sums LFO 1 (scaled by the modulation wheel) and the two modulation routes into the slots.
void sumModulation(const TubeEngineValues& V, TubeVoice* voice, float k) {
    float* s = voice->src;
    float* m = voice->mod;
    std::fill(m, m + mod::kCount, 0.0f);
    s[src::kModWheel] += (V.modWheel - s[src::kModWheel]) * k;
    // Uses LFO 2's value of this tick, so advanceLfos has to run first.
    s[src::kWheelTimesLfo2] = s[src::kModWheel] * s[src::kLfo2];
    s[src::kPressure] += (V.pressure - s[src::kPressure]) * k;
    // While LFO 1 is stopped, the wheel itself becomes the modulation, with neither the factor 0.5
    // nor the fade.
    const float amount = V.lfo[0].stopped ? V.lfo1Scale * s[src::kModWheel]
                                          : V.lfo1Scale * s[src::kLfo1] * s[src::kModWheel] * 0.5f *
                                                voice->lfo[0].fadeLevel;
    m[V.lfo1Slot] += amount;
    // In the amplitude slot LFO 1 scales the note's gain: at full wheel an LFO value of 1 gives 0
    // and -1 gives double. amplifierStep stops a negative factor at 0.
    voice->gainFactor = V.lfo1Slot == mod::kAmplitude
                            ? (1.0f - s[src::kModWheel] * s[src::kLfo1]) * voice->gain
                            : voice->gain;
    m[V.modDestination[0]] += voice->modDepth[0] * s[V.modSource[0]];
    float routed = voice->modDepth[1] * s[V.modSource[1]];
    // In the second route, LFO 2 takes its fade with it, also in its wheel-scaled form.
    if (V.modSource[1] == src::kLfo2 || V.modSource[1] == src::kWheelTimesLfo2)
        routed *= voice->lfo[1].fadeLevel;
    m[V.modDestination[1]] += routed;
    // The depths are smoothed after use, so a changed setting is heard from the next tick.
    smooth(voice->modDepth[0], V.modDepth[0], k);
    smooth(voice->modDepth[1], V.modDepth[1], k);
    voice->audioDepth = voice->modDepth[0] * 0.125f;
}

// Glide, the two analogue drifts and the dust crackle.
void advancePitchDrift(const TubeEngineValues& V, TubeVoice* voice, float n) {
    // A released voice stops gliding, and its pitch stays where the key was let go.
    if (voice->state > 1)
        voice->glidePitch += (voice->keyPitch - voice->glidePitch) * V.glideRate;
    const float c = V.drift * 0.02f + 0.001f;
    voice->drift1 += (n - voice->drift1) * c;
    // The second drift follows the same noise moved by 1 across zero: 0.3 becomes -0.7. The two
    // oscillators thus wander differently on one draw.
    voice->drift2 += ((n > 0.0f ? n - 1.0f : n + 1.0f) - voice->drift2) * c;
    if (voice->dustCountdown > 0) {
        const int count = voice->dustCountdown--;
        if (count == 1) {
            voice->dustPitch = 0.0f;
            voice->dustGain = 1.0f;
        } else if (count % 8 == 1) {
            // A new state is drawn every eighth tick, and one bit of it decides between a crackle
            // and plain noise. Unsigned arithmetic lets the product wrap.
            voice->dustSeed = int32_t(uint32_t(voice->dustSeed) * 196314165u + 907633515u);
            const bool crackle = (voice->dustSeed & 256) != 0;
            voice->dustPitch = n * V.dustNoiseScale + (crackle ? voice->dustJump : 0.0f);
            const float goal = crackle ? voice->dustCrackleGain : 1.0f;
            // The dust gain moves at the amplifier envelope's attack rate, so slow attacks soften
            // the crackles as well.
            voice->dustGain += (goal - voice->dustGain) * V.env[1].attack;
        }
    }
}

void mixerStep(const TubeEngineValues& V, TubeVoice* voice) {
    const float* d = voice->dest;
    const float goals[3] = {mixerGain(d[dest::kLevel1], V.level[0]), mixerGain(d[dest::kLevel2], V.level[1]),
                            mixerGain(d[dest::kRingLevel], V.ringLevel)};
    for (int i = 0; i < 3; ++i) {
        // On the first tick the levels start at their goals; ramping from 0 would blur the start
        // of the note.
        if (voice->firstTick)
            voice->mixLevel[i] = goals[i];
        if (std::fabs(goals[i] - voice->mixLevel[i]) > 1e-4f) {
            voice->mixStep[i] = (goals[i] - voice->mixLevel[i]) * voice->rampFactor;
        } else {
            voice->mixLevel[i] = goals[i];
            voice->mixStep[i] = 0.0f;
        }
    }
}

// The cutoff exponent's bounds (e^-40 .. e^10).
constexpr float kCutoffExponentMin = -40.0f, kCutoffExponentMax = 10.0f;

// The two filters' coefficient goals from cutoff, envelope, key tracking, modulation and velocity.
void filterStep(const TubeEngineValues& V, TubeVoice* voice, float k) {
    for (int s = 0; s < 2; ++s) {
        TubeFilterState& f = s == 0 ? voice->hp : voice->lp;
        const TubeFilterParams& p = s == 0 ? V.hpf : V.lpf;
        smooth(f.cutoff, p.cutoff, k);
        smooth(f.envAmount, p.envAmount, k);
        smooth(f.keyTracking, p.keyTracking, k);
        const float env = voice->src[s == 0 ? src::kHpfEnvelope : src::kLpfEnvelope];
        const float m = voice->mod[s == 0 ? mod::kHpfCutoff : mod::kLpfCutoff];
        const float vel = s == 0 ? V.velocityToHpf : V.velocityToLpf;
        // Everything here is a log frequency, so tracking, envelope, modulation and velocity add
        // up and become one factor in the exp below.
        float e = f.keyTracking * voice->glidePitch + f.cutoff + f.envAmount * env + m +
                  vel * voice->velocityOffset;
        e = std::clamp(e, kCutoffExponentMin, kCutoffExponentMax);
        const float x = std::exp(e);
        f.damping = p.damping;
        f.inputGain = (p.inputGain - f.damping) * 0.5f;
        f.maximum = 1.95f - 0.95f * f.damping;
        // The cubic gives 1.3515 at x = 1.5, the same as the constant beyond, so the goal is
        // continuous and stops rising there.
        f.resonatorGoal = std::min(x > 1.5f ? 1.3515f : x - 0.044f * x * x * x, f.maximum);
        // More damping lowers the maximum, and the running coefficient has to obey it now instead
        // of drifting down over the tick.
        f.resonator = std::min(f.resonator, f.maximum);
        f.chainGoal = chainCoefficient(x * p.cutoffScale);
        smooth(f.slope, p.slope, k);
        if (s == 0)
            smooth(f.slope2, p.slope2, k);
    }
    // Skipped while both settings and both smoothed values are zero. The smoothed values are
    // tested too, so that a saturation just switched off still fades out; once smooth snaps them
    // to 0 the flag below turns off.
    if (V.hpf.saturation > 0.0f || V.lpf.saturation > 0.0f || voice->saturation[0] > 0.0f ||
        voice->saturation[1] > 0.0f) {
        smooth(voice->saturation[0], V.hpf.saturation, k);
        smooth(voice->saturation[1], V.lpf.saturation, k);
    }
    voice->saturating = voice->saturation[0] > 0.0f || voice->saturation[1] > 0.0f;
}

// Sets step so that value reaches goal over the tick, or lands value on it when the step is tiny.
void rampTo(float& value, float& step, float goal, float k) {
    // k is one over the tick's samples, so adding the step once per sample covers the whole
    // distance in a tick.
    const float s = (goal - value) * k;
    if (std::fabs(s) < kLandingStep) {
        value = goal;
        step = 0.0f;
    } else {
        step = s;
    }
}

// The amplifier's level, shape, pan and part level.
void amplifierStep(const TubeEngineValues& V, TubeVoice* voice, float k) {
    const float va = V.velocityToAmp;
    voice->ampTarget += (V.amplitude * (va * voice->velocityCurve + 1.0f - va) - voice->ampTarget) * k;
    const float goal = voice->ampTarget * std::max(0.0f, voice->gainFactor) * voice->src[src::kAmpEnvelope] *
                       voice->dustGain;
    // An exponential release only approaches zero. Closing the level to an exact 0 below the bound
    // gives finishBlock and releasedAndSilent the value they test for.
    if (goal >= kSilentLevel)
        rampTo(voice->ampLevel, voice->ampStep, goal, k);
    else
        voice->ampLevel = voice->ampStep = 0.0f;
    voice->ampShape += (V.ampShape - voice->ampShape) * 0.3f * k;
    snapTo(voice->ampShape, V.ampShape);
    // Both forms give about 2.083 at shape 0.5; above it the curve falls in a straight line to 0
    // at shape 1.
    voice->ampCurve = voice->ampShape <= 0.5f ? 2.0833333f : 4.1666665f * (1.0f - voice->ampShape);
    voice->ampOffset = 0.1f - 0.001f * voice->ampCurve;
    rampTo(voice->panValue, voice->panStep, V.pan, k);
    rampTo(voice->partLevel, voice->partLevelStep, V.partLevel, k);
}
} // namespace

// The order matters. The modulation envelope writes slots that the LFO rates read, the LFOs and
// envelopes feed sumModulation, and its sums together with glide and drift feed the pitches,
// shapes, filters and amplifier. Moving a step up would make it work with the previous tick's
// values.
void TubeVoiceRenderer::controlTick(LumoraTubeSynthPro* engine, TubeVoice* voice, float n) {
    const TubeEngineValues& V = engine->v_;
    const float k = voice->tickInverse;
    snapSmoothedValues(V, voice);
    advanceLfoFades(voice);
    advanceEnvelopes(V, voice);
    advanceModEnvelope(V, voice);
    advanceLfos(V, voice);
    sumModulation(V, voice, k);
    advancePitchDrift(V, voice, n);
    updatePitches(V, voice, k);
    for (int vto = 0; vto < 2; ++vto) {
        smooth(voice->shape[vto], V.shape[vto], k);
        smooth(voice->envToShape[vto], V.envToShape[vto], k);
        voice->shapeInput[vto] = voice->shape[vto] + voice->envToShape[vto] * voice->src[src::kLpfEnvelope] +
                                 voice->mod[mod::kShape1 + vto] + voice->dest[dest::kShape1 + vto];
    }
    writeShapes(voice, 0.0f, 0.0f);
    mixerStep(V, voice);
    smooth(voice->driveAmount, V.driveAmount, k);
    smooth(voice->driveAsymmetry, V.driveAsymmetry, k);
    filterStep(V, voice, k);
    amplifierStep(V, voice, k);
    // Cleared after mixerStep, which still tests the flag. startPhase reads the saw weight and
    // pulse threshold, so it must follow writeShapes.
    if (voice->firstTick) {
        voice->firstTick = false;
        const bool randomize = !V.syncReset;
        withOscillator(voice, 1, [&](auto& osc) { osc.startPhase(randomize, voice->random); });
        // The filters begin on their goals, so the steps computed below are zero on the first tick
        // instead of sweeping up from zero.
        voice->hp.resonator = voice->hp.resonatorGoal;
        voice->hp.chain = voice->hp.chainGoal;
        voice->lp.resonator = voice->lp.resonatorGoal;
        voice->lp.chain = voice->lp.chainGoal;
    }
    // Per-sample coefficient increments toward the filters' goals.
    for (TubeFilterState* f : {&voice->hp, &voice->lp}) {
        f->resonatorStep = (f->resonatorGoal - f->resonator) * k;
        f->chainStep = (f->chainGoal - f->chain) * k;
    }
}

// Bend and the two VTO pitches, then each VTO's frequencies and delay on its own countdown.
void TubeVoiceRenderer::updatePitches(const TubeEngineValues& V, TubeVoice* voice, float k) {
    const float* d = voice->dest;
    const float* m = voice->mod;
    // Bend follows its goal at twice the rate of the pitch settings.
    voice->bend += (V.pitchBend - voice->bend) * 2.0f * k;
    voice->pitch[0] += (V.pitch[0] - voice->pitch[0]) * k;
    voice->pitch[1] += (V.pitch[1] - voice->pitch[1]) * k;
    float p2 = V.drift * voice->drift2 + voice->pitch[1] + voice->dustPitch + m[mod::kPitch] +
               m[mod::kVto2Pitch] + d[dest::kPitch] + d[dest::kVto2Pitch];
    // In range 0, VTO 2 follows neither keyboard nor bend and keeps the pitch of its own setting
    // plus modulation.
    if (V.rangeIndex[1] != 0)
        p2 += voice->bend + voice->glidePitch;

    for (int vto = 0; vto < 2; ++vto) {
        if (--voice->vtoCountdown[vto] > 0)
            continue;
        // Frequencies are renewed every second tick, or every fourth with a feedback delay
        // running.
        voice->vtoCountdown[vto] = voice->delayMode[vto] > 0 ? 4 : 2;
        float p;
        if (vto == 0) {
            p = V.drift * voice->drift1 + voice->pitch[0] + voice->bend + voice->dustPitch + m[mod::kPitch] +
                m[mod::kVto1Pitch] + voice->glidePitch + d[dest::kPitch] + d[dest::kVto1Pitch];
            voice->delayTimeValue[0] = clamp01(m[mod::kDelayTime1] + V.delayTime[0] + d[dest::kDelayTime1]);
            voice->delayAmountValue[0] = clamp01(d[dest::kDelayAmount1] + V.delayAmount[0]);
        } else {
            p = p2;
            voice->delayTimeValue[1] = clamp01(m[mod::kDelayTime2] + V.delayTime[1] + d[dest::kDelayTime2]);
            voice->delayAmountValue[1] = clamp01(d[dest::kDelayAmount2] + V.delayAmount[1]);
        }
        // Read after the countdown is reloaded, so it spans the time to the next update: 4 ticks
        // of 32 samples would give 128.
        const int ramp = voice->vtoCountdown[vto] * voice->tickSamples;
        float* f = voice->freq[vto];
        smooth(voice->quadDetune[vto], V.quadDetune[vto], k);
        if (voice->quad[vto]) {
            const float q = d[dest::kQuadDetune1 + vto] + voice->quadDetune[vto] + m[mod::kQuadDetune];
            // Squaring makes the spread symmetric in q: 0 gives 0.5, 0.5 gives 2.5 and 1 gives
            // 8.5. The lower bound means that the copies keep a slight detune at zero.
            const float c = std::clamp(q * q * 8.0f + 0.5f, 0.5f, 8.5f);
            static constexpr float kSpread[2][4] = {{0.00504f, 0.00752f, -0.00192f, -0.01088f},
                                                    {0.00604f, 0.0069f, -0.00127f, -0.01188f}};
            // Four values are written in the economy form too, which reads the first three. At c =
            // 8.5, copy 0 is raised by 0.043, about 0.74 semitones.
            for (int j = 0; j < 4; ++j)
                f[j] = pitchToIncrement(p + kSpread[vto][j] * c);
        } else {
            f[0] = pitchToIncrement(p);
        }
        if (vto == 1)
            voice->noiseRate = V.rangeIndex[1] == 0 ? 4.0f * f[0] : 20000.0f * V.sampleTime;
        std::copy(f, f + 4, voice->baseFreq[vto]);
        updateOscillator(voice, vto, ramp, voice->firstUpdate);
        voice->firstUpdate = false;
    }
}

// ---------------------------------------------------------------------------------------------
// Audio path

namespace {

// Values that hold for a whole block, computed once by audioContext and shared by the groups of
// voices. The coefficients scale with the sample time, so that the filters keep their speed at
// other sample rates.
struct AudioContext {
    float sampleTime;
    float sampleRate;
    float driveCoefficient;
    float gridCoefficient;
    float dcCoefficient;
    int routing;
    bool bandPass;
    float hpfLevel;
    bool fullSync;
    int audioSource;      // 0 none, else 3 (VTO 1) or 4 (VTO 2)
    int audioDestination; // 1..10
};

} // namespace

// One voice's lane: its oscillators and counters (its audio-path state lives in the vector
// state, written back to the voice around every control tick).
template <class Osc1, class Osc2> struct VoiceLane {
    static constexpr int N1 = Osc1::kCopies;
    static constexpr int N2 = Osc2::kCopies;
    LumoraTubeSynthPro* engine;
    TubeVoice* voice;
    Osc1* osc1;
    Osc2* osc2;
    // -1 means that no sync happened in this sample, as render in TubeOscillator expects. Four
    // entries suit the largest form.
    float sync1[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
    float sync2[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
    float a1, a2, previousSource, peak, outL, outR;
    int msCounter;

    // Loads what has to continue from the last block; end stores it again, so the two must list
    // the same members. The peak is the exception: it belongs to the engine and is not written to
    // the voice.
    void begin(LumoraTubeSynthPro* e, TubeVoice* v, Osc1* o1, Osc2* o2, float peakIn) {
        engine = e;
        voice = v;
        osc1 = o1;
        osc2 = o2;
        a1 = v->lastOsc[0];
        a2 = v->lastOsc[1];
        previousSource = v->previousSource;
        peak = peakIn;
        outL = v->lastLeft;
        outR = v->lastRight;
        msCounter = v->msCounter;
    }
    void end() {
        voice->msCounter = msCounter;
        voice->lastLeft = outL;
        voice->lastRight = outR;
        voice->lastOsc[0] = a1;
        voice->lastOsc[1] = a2;
        voice->previousSource = previousSource;
    }
};

// ---------------------------------------------------------------------------------------------
// The audio path runs up to four voices at once in SSE vectors, or up to eight in AVX vectors
// when the processor has them; the two paths are one source, TubeVoiceLanes.inc, compiled once
// per width. A voice sounds the same on either path: the lanes compute the same operations, and
// the sums and the noise draws keep the order of blocks of four.
namespace {
namespace lanes4 {

constexpr int kWidth = 4;
typedef float vf __attribute__((vector_size(16)));
typedef int32_t vi __attribute__((vector_size(16)));

inline bool anyLane(vi m) {
    // Works on comparison masks, whose lanes are either 0 or all ones.
    return (m[0] | m[1] | m[2] | m[3]) != 0;
}
template <class Lane> inline vf gather(Lane lane) {
    // _mm_set_ps takes the highest lane first, hence the reversed order.
    return _mm_set_ps(lane(3), lane(2), lane(1), lane(0));
}
inline vf vmin(vf a, vf b) {
    // When either operand is NaN the instruction returns the second one, so swapping a and b can
    // change the result.
    return _mm_min_ps(a, b);
}
inline vf vmax(vf a, vf b) {
    return _mm_max_ps(a, b);
}
inline vf addPairs(vf a, vf b) {
    return vf{a[0] + a[1], a[2] + a[3], b[0] + b[1], b[2] + b[3]};
}

#include "product/dsp/TubeVoiceLanes.inc"

} // namespace lanes4

// The eight-lane path relies on GCC's per-region target options; other compilers (the clang
// builds of the fuzzers and the real-time sanitizer) render every voice on the four-lane path,
// which sounds the same.
#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
#define LUMORA_EIGHT_LANES 1
#pragma GCC push_options
#pragma GCC target("avx2")
namespace lanes8 {

constexpr int kWidth = 8;
typedef float vf __attribute__((vector_size(32)));
typedef int32_t vi __attribute__((vector_size(32)));

inline bool anyLane(vi m) {
    // Reads just the sign bit of each lane, so m must be a comparison mask; a positive integer
    // would count as false here but as true in the four-lane version.
    return _mm256_movemask_ps(__m256(m)) != 0;
}
template <class Lane> inline vf gather(Lane lane) {
    return _mm256_set_ps(lane(7), lane(6), lane(5), lane(4), lane(3), lane(2), lane(1), lane(0));
}
inline vf vmin(vf a, vf b) {
    return _mm256_min_ps(a, b);
}
inline vf vmax(vf a, vf b) {
    return _mm256_max_ps(a, b);
}
inline vf addPairs(vf a, vf b) {
    // Adds pairs within each half of four lanes, which gives each half exactly the layout of the
    // four-lane addPairs.
    return _mm256_hadd_ps(a, b);
}

#include "product/dsp/TubeVoiceLanes.inc"

} // namespace lanes8
#pragma GCC pop_options
#else
#define LUMORA_EIGHT_LANES 0
#endif
} // namespace

static bool processorHasAvx2() {
#if LUMORA_EIGHT_LANES
    // The processor is asked once, on the first call, and the answer is kept.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

// Turned off, groups of more than four voices are split into fours even on a processor with AVX2.
bool TubeVoiceRenderer::wideLanes = true;
bool TubeVoiceRenderer::vectorOscillators = true;
bool TubeVoiceRenderer::pipelined = true;

template <class Osc1, class Osc2>
static void renderGroup(LumoraTubeSynthPro* engine, TubeVoice* const* voices, int count, float* left,
                        float* right, int frames, const AudioContext& ctx, float& peak) {
    while (count > 0) {
        int k = TubeVoiceRenderer::interleave ? std::min(count, 4) : 1;
        // Eight lanes pay off from the fifth voice on: 11 voices run as 8 and then 3 in four
        // lanes. processorHasAvx2 is false where the eight-lane code is not built, so this branch,
        // which would then advance without rendering, is not entered.
        if (k == 4 && count > 4 && TubeVoiceRenderer::wideLanes && processorHasAvx2()) {
            k = std::min(count, 8);
#if LUMORA_EIGHT_LANES
            lanes8::renderVector<Osc1, Osc2>(engine, voices, k, left, right, frames, ctx, peak);
#endif
        } else {
            lanes4::renderVector<Osc1, Osc2>(engine, voices, k, left, right, frames, ctx, peak);
        }
        voices += k;
        count -= k;
    }
}

// Turns the run-time form of VTO 2 into a template argument, with VTO 1's type already fixed, so
// that the inner loops are compiled per combination. The cases follow formOf.
template <class Osc1>
static void renderGroupVto2(int form2, LumoraTubeSynthPro* engine, TubeVoice* const* voices, int count,
                            float* left, float* right, int frames, const AudioContext& ctx, float& peak) {
    switch (form2) {
    case 0:
        renderGroup<Osc1, Vto2Oscillator>(engine, voices, count, left, right, frames, ctx, peak);
        break;
    case 1:
        renderGroup<Osc1, Vto2QuadOscillator>(engine, voices, count, left, right, frames, ctx, peak);
        break;
    default:
        renderGroup<Osc1, Vto2EcoQuadOscillator>(engine, voices, count, left, right, frames, ctx, peak);
        break;
    }
}

int TubeVoiceRenderer::beginBlock(LumoraTubeSynthPro* engine, TubeVoice* voice, int frames) {
    TubeEngineValues& V = engine->v_;

    // Live sustain before the samples
    for (int i = 0; i < 3; ++i) {
        TubeEnvelope& e = voice->env[i];
        // Follows the sustain knob while a note is held. The limit of 999.9 marks an envelope past
        // its attack, and a target of 0 or less is left alone so that an envelope falling to
        // silence is not pulled up again.
        if (e.limit > 1.0f && e.target > 0.0f)
            e.target = e.velScale * V.env[i].sustain;
    }
    if (voice->idleCountdown >= 0 || frames == 0)
        return frames;
    // An idle voice renders an eighth of the block, or nothing once it is silent.
    if (TubeVoiceRenderer::idleWhenSilent && releasedAndSilent(V, voice))
        return 0;
    // A block of 256 frames costs an idle voice 32; the lower bound keeps short blocks from coming
    // out as 0.
    return std::max(frames / 8, 1);
}

static AudioContext audioContext(const TubeEngineValues& V, float mod1DepthRaw) {
    const int source = V.modSource[0];
    // The depth control is centred on 0.5. Within 0.005 of it the route counts as off, which
    // spares the audio-rate work for a barely moved knob.
    const bool audioRate = (source == 3 || source == 4) && std::fabs(mod1DepthRaw - 0.5f) > 0.005f;
    AudioContext ctx;
    ctx.sampleTime = V.sampleTime;
    ctx.sampleRate = float(V.sampleRate);
    ctx.driveCoefficient = 3000.0f * V.sampleTime;
    ctx.gridCoefficient = 4398.23f * V.sampleTime;
    ctx.dcCoefficient = 100.0f * V.sampleTime;
    ctx.routing = V.routing;
    ctx.bandPass = V.bandPass;
    ctx.hpfLevel = V.bandPass ? V.hpfLevelBand : V.hpfLevel;
    ctx.fullSync = V.fullSync;
    ctx.audioSource = audioRate ? source : 0;
    ctx.audioDestination = V.modDestination[0];
    return ctx;
}

bool TubeVoiceRenderer::finishBlock(LumoraTubeSynthPro* engine, TubeVoice* voice, int frames, bool alone) {
    TubeEngineValues& V = engine->v_;

    if (alone) {
        for (int vto = 0; vto < 2; ++vto) {
            const float f = voice->freq[vto][0];
            const float a = voice->lastOsc[vto];
            float m;
            if (f > 20.0f * V.sampleTime) {
                // The meter falls with the logarithm of the frequency: 1 at 20 Hz, about 0.38 at
                // 440 Hz and 0 near 3 kHz.
                m = 1.0f - 0.2f * std::log(f * float(V.sampleRate) / 20.0f);
            } else {
                // Below 20 Hz the meter shows the waveform itself, blended toward 1 as the pitch
                // rises, so it meets the other branch at 20 Hz.
                m = (a + 0.5f) + (f * float(V.sampleRate) / 20.0f) * (1.0f - (a + 0.5f));
            }
            engine->setMeter(vto, std::clamp(m, 0.0f, 1.0f));
        }
        const float r = engine->rawValue_[TubeParam::kAmpShape];
        // Rises at once but falls by at most 0.3 per block, so short notes stay visible.
        engine->setMeter(5, std::max(std::min((4.0f * r + 1.0f) * voice->ampLevel, 1.0f), engine->meter(5) - 0.3f));
    }
    const float ampEnv = voice->env[1].level;
    voice->priority = float(voice->state) + voice->idBase + ampEnv;

    if (!alone) {
        // A voice with company ends as soon as envelope and DC tracker have died away. It leaves
        // its pitch in glideStart, where a later startVoice may begin its glide.
        if (std::fabs(voice->dcState) + ampEnv < 1e-6f) {
            V.glideStart = voice->glidePitch;
            return false;
        }
    } else if (voice->ampLevel == 0.0f && voice->state <= 1 && voice->idleCountdown >= 0) {
        // The amplifier was already shut at the end of the previous block and a released
        // envelope only falls, so the voice was shut for this whole block; once it is silent
        // as well, nothing it renders from now on is heard, and it idles at once instead of
        // after the 8 s wait.
        const bool shutBefore = voice->idleCountdown < idleWait(V);
        voice->idleCountdown -= frames;
        if (idleWhenSilent && shutBefore && releasedAndSilent(V, voice))
            voice->idleCountdown = -1;
    }
    return true;
}

void TubeVoiceRenderer::renderVoices(LumoraTubeSynthPro* engine, TubeVoice* const* voices, int count,
                                     float* left, float* right, int frames, bool* alive) {
    const AudioContext ctx = audioContext(engine->v_, engine->rawValue_[TubeParam::kMod1Depth]);
    // The arrays hold kCapacity entries, so count must not exceed it.
    int rendered[LumoraVoiceManager::kCapacity];
    for (int i = 0; i < count; ++i)
        rendered[i] = beginBlock(engine, voices[i], frames);
    // Group the voices with the same oscillator forms and length, and render each group
    // interleaved.
    bool done[LumoraVoiceManager::kCapacity] = {};
    TubeVoice* group[LumoraVoiceManager::kCapacity];
    float peak = engine->peak_;
    for (int i = 0; i < count; ++i) {
        if (done[i])
            continue;
        // A group shares one pair of oscillator types and one length. With forms (0,0), (1,0),
        // (0,0) and equal lengths, the first and third voices render together and the second
        // follows alone.
        const int f1 = formOf(voices[i], 0), f2 = formOf(voices[i], 1);
        int n = 0;
        for (int j = i; j < count; ++j) {
            if (!done[j] && formOf(voices[j], 0) == f1 && formOf(voices[j], 1) == f2 &&
                rendered[j] == rendered[i]) {
                group[n++] = voices[j];
                done[j] = true;
            }
        }
        // The voices of such a group are already marked done, so skipping here leaves them
        // untouched until finishBlock.
        if (rendered[i] == 0)
            continue;
        switch (f1) {
        case 0:
            renderGroupVto2<Vto1Oscillator>(f2, engine, group, n, left, right, rendered[i], ctx, peak);
            break;
        case 1:
            renderGroupVto2<Vto1QuadOscillator>(f2, engine, group, n, left, right, rendered[i], ctx, peak);
            break;
        default:
            renderGroupVto2<Vto1EcoQuadOscillator>(f2, engine, group, n, left, right, rendered[i], ctx, peak);
            break;
        }
    }
    engine->peak_ = peak;
    // A voice is alone when every other voice has ended (earlier in this list) or there is none.
    int remaining = engine->activeCount;
    for (int i = 0; i < count; ++i) {
        // The count drops as voices end, so of two voices dying in the same block the first ends
        // and the second counts as alone and is kept.
        alive[i] = finishBlock(engine, voices[i], rendered[i], remaining == 1);
        if (!alive[i])
            --remaining;
    }
}

// Turned off, each voice is rendered by itself in the four-lane code.
bool TubeVoiceRenderer::interleave = true;
// Turned off, a silent idle voice keeps rendering an eighth of each block and waits out its full
// countdown first.
bool TubeVoiceRenderer::idleWhenSilent = true;

bool TubeVoiceRenderer::renderVoice(LumoraTubeSynthPro* engine, TubeVoice* voice, float* left, float* right,
                                    int frames) {
    bool alive = true;
    // A block for one voice takes the same path as a group. Whether it counts as alone still
    // depends on the engine's activeCount, not on the count of 1 passed here.
    renderVoices(engine, &voice, 1, left, right, frames, &alive);
    return alive;
}
