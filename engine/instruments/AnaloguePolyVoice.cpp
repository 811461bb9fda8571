/*
 * Sounds single polysynth voices, each kept as a flat struct in its pool block. After start has
 * filled that struct, render adds samples to the two outputs, and whenever a control tick falls
 * due inside its loop it calls controlTick. The tick runs the envelopes, LFOs and modulation sums
 * and leaves increments, targets and per-sample steps in the struct for the sample loop to use.
 * retrigger, release and kill only edit the struct, so their effect is heard at the next render.
 * start has to come first because it clears the block, and a false from render means the voice has
 * nothing left to sound.
 */
#include "engine/instruments/AnaloguePolyVoice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "platform/Random.h"

namespace Orb::Zx {

namespace {

constexpr float kSemitone = 0.0577622652f; // ln 2 / 12
constexpr float kMaxIncrement = 0.15f;     // cycles per sample: one wrap and one edge per sample
// The floor keeps each oscillator increment positive, so a phase still moves at extremely low
// pitches.
constexpr float kMinIncrement = 1e-7f;
// About -120 dB. It decides when an amplifier target counts as zero, when a killed voice's tail is
// over and when a voice has ended.
constexpr float kSilence = 1e-6f;
// Each voice's output level: the sawtooths of a chord start in phase and their edges meet again
// at octaves and fifths, so four voices at velocity 100 reached +3 dBFS at the defaults (a single
// note -8 dBFS); 0.55 (-5.2 dB) keeps any four-note chord below full scale.
constexpr float kVoiceLevel = 0.55f;
// Sizes the s, m and e3 arrays alike; the highest index used in them is 9.
constexpr int kSources = 10;
constexpr double kFastExpLow = -20.0;
constexpr int kFastExpEntries = 40000;

// Indexes into VoiceState::s. 3 and 4 are missing because those two choices of mod1Source are the
// oscillators, which render handles per sample; their slots stay zero, so the tick adds nothing
// for them.
enum Source { kEnv1 = 1, kEnv2 = 2, kLfo2 = 5, kLfo1Depth = 6, kLfo1 = 7, kVelocity = 8, kVelocityCutoff = 9 };
// Indexes into VoiceState::m. Slot 0 is never read, so a depth routed there has no effect.
enum Destination { kPitch = 1, kOsc1Shape = 2, kOsc2Shape = 3, kOsc1Pitch = 4, kOsc2Pitch = 5, kFilter = 6,
                   kQuadDetune = 7, kLevel = 8, kPan = 9 };
enum EnvStage { kAttack, kDecay, kRelease };

// Envelope 1 or 2: a one-pole segment toward a target with a per-tick coefficient.
struct Envelope {
    // The attack ends when level passes threshold. Afterwards threshold is 999.9, which the level
    // cannot reach, so the turn to the decay happens once.
    float level, target, threshold;
    int stage;
};

struct Lfo {
    // Runs from -1 to 1 over one cycle; lfoValue subtracts 2 when it passes 1.
    float phase;
    bool drift, sync;
    // Control ticks left in the present drift segment, which runs from previous to next.
    int32_t countdown;
    float previous, next;
    double counter;
    bool fadeActive;
    float fadeValue, fadeTarget, fadeStep;
};

struct Ramp {
    float target, current, step;
};

// The voice's state in its pool block.
struct VoiceState {
    int32_t note;
    float pitchRatio;
    int32_t tickLength, tickCountdown;
    // e is one over the tick length: as a ramp factor it lands on the target after exactly one
    // tick, as a follow factor it closes that fraction of the gap per tick. mixRamp is a fifth of
    // e, so the mixer gains close a fifth of their gap per tick.
    float e, mixRamp;
    int32_t pitchDivider1, pitchDivider2;
    bool firstTick;

    float cutoffOffset, panBase, decayFactor, decayGain, noteGain, velocityCurve, velocityCutoff;
    float targetPitch, currentPitch, transpose;

    // Copies that follow the instrument's values.
    float bend, osc1Pitch, osc2Pitch, shape1, shape2, envShape1, envShape2;
    float cutoff, envAmount, keytrack, slope, driveC, drive, drive2;
    float mod1Depth, lfo2Depth, width, ampShape, level;
    bool quad1, quad2;

    Envelope env[2];
    float env3, env3Time, env3Release;
    int32_t env3Stage, env3Dest;
    Lfo lfo[2];

    float s[kSources], m[kSources], e3[kSources];
    // Oscillator 1's shape sum from the last tick, kept so that audio-rate shape modulation can
    // add to it at every sample.
    float u1;
    float previousSource[2];        // the audio-rate source's last two samples
    float audioDepth;

    BlepShape osc1Shape, osc2Shape;
    BlepMaster master[4];
    BlepSlave slave[4];
    BlepNoise noise;
    float inc1[4], inc2[4];

    float gain[3], gainStep[3];
    float driveState;
    HysteresisState driveShaper, ampShaper;

    float y[5];
    float bandG, bandH, bandGain, damping, resoLimit;
    Ramp band, ladder;

    Ramp amp, pan;
    float shapeState, dc, shapeY, shapeK;
    float driveCoef, shapeCoef, dcCoef;

    int32_t ring, writeIndex;
    float readA, readB, fade, fadeStep, ratio;
    int32_t spliceDistance, jump, ringLength;
    bool splicing;

    float lastLeft, lastRight, fadeCoef;
    uint32_t random;
};
// start clears the state with memset, which is only defined for a trivially copyable type.
static_assert(std::is_trivially_copyable_v<VoiceState>);
static_assert(ZxVoice::kStateOffset + sizeof(VoiceState) <= ZxVoiceManager::kDefaultBlockSize,
              "the AnaloguePoly voice fits in a pool voice");

VoiceState& stateOf(ZxVoice* voice) {
    return *voice->state<VoiceState>();
}

// The 40000-entry table exp(0.001 i - 20), built once.
const float* fastExpTable() {
    // A function-local static is built on the first call, under the language's thread-safe
    // initialisation; later calls only return the pointer.
    static const struct Table {
        float v[kFastExpEntries];
        Table() {
            for (int i = 0; i < kFastExpEntries; ++i)
                v[i] = float(std::exp(0.001 * i + kFastExpLow));
        }
    } table;
    return table.v;
}

// One step of one-pole smoothing: by = 1 lands on value, by = 0 leaves the copy alone, and
// anything between closes that share of the gap.
float follow(float copy, float value, float by) {
    return copy + (value - copy) * by;
}

float capIncrement(float x) {
    // Written as a negated comparison so that a NaN also takes this branch and leaves as a valid
    // increment.
    if (!(x < kMaxIncrement))
        return kMaxIncrement;
    return x > kMinIncrement ? x : kMinIncrement;
}

// exp for the pitch, cutoff and gain sums, whose terms may be large: never infinite.
float boundedExp(float x) {
    // A NaN ends here too. exp(30) is about 1e13, which the later caps on increments and filter
    // coefficients bring into range.
    if (!(x < 30.0f))
        return std::exp(30.0f);
    return std::exp(x);
}

// Pitches are natural logarithms relative to note 60, so they add up and exp turns the sum into a
// frequency factor. Without transpose or doubling, note 72 gives 12 * 0.05776 = 0.693, a factor of
// 2.
float pitchOf(int note, float transpose, const AnaloguePolySettings& settings) {
    float semitones = float(note) + transpose - 60.0f;
    if (settings.doubling)
        semitones += settings.doublingDetune;
    return semitones * kSemitone;
}

// Picks how far the delayed read head may fall behind before it is spliced. For note 69 at 48000
// Hz without transpose or detune, f is 880 and the length starts at 218.2; doubling it until it
// reaches 544.2 gives 872.7, so spliceDistance is 872 and jump 436.
void computeSplice(VoiceState& v, const AnaloguePolySettings& settings, int ringLength) {
    const double sr = settings.sampleRate;
    const double f = 27.5 * std::pow(2.0, (double(v.note) + v.transpose - 9.0 - settings.doublingDetune) / 12.0);
    // The fallback is needed for the loops below: a length of zero could never be doubled up to
    // the minimum, and an infinite one never halved down to the maximum.
    double length = f > 0.0 && std::isfinite(f) ? 4.0 * sr / f : sr * 0.05;
    while (length < sr * 0.011337869)
        length *= 2.0;
    while (length > sr * 0.09070295)
        length *= 0.5;
    // The read heads never come nearer the write head than the ring allows (see the ring's size).
    length = std::min(length, double(ringLength) - 2.0 - 0.01 * sr);
    v.spliceDistance = int32_t(length);
    v.jump = int32_t(length * 0.5);
    // The crossfade takes sr / 4 samples, a quarter of a second at whatever sample rate.
    v.fadeStep = float(4.0 / sr);
}

void startLfoFade(Lfo& lfo, float f, float outFactor) {
    constexpr float kDeadLow = 0.495f, kDeadHigh = 0.505f;
    if (f > kDeadHigh) {
        lfo.fadeActive = true;
        lfo.fadeValue = 0.0f;
        lfo.fadeTarget = 1.0f;
        lfo.fadeStep = std::min(1.0f, 0.000025f / (f - 0.5f));
    } else if (f >= kDeadLow) {
        lfo.fadeActive = false;
        lfo.fadeValue = lfo.fadeTarget = 1.0f;
        lfo.fadeStep = 0.0f;
    } else {
        lfo.fadeActive = true;
        lfo.fadeValue = 1.0f;
        lfo.fadeTarget = 0.0f;
        const float denominator = outFactor * f * f;
        // For f near 0 the quotient would blow up; a step of -1 finishes the fade-out on the first
        // tick instead.
        lfo.fadeStep = denominator > 1e-3f ? std::max(-1.0f, -0.001f / denominator) : -1.0f;
    }
}

// Turns a song position into an LFO phase of -1 to 1. Position 5 with a 4-beat cycle leaves 1, so
// the phase is -0.5; position -1 leaves -1, is lifted to 3 and gives 0.5. beats must not be zero.
float syncedPhase(double songBeats, float beats) {
    double p = std::fmod(songBeats, double(beats));
    if (p < 0.0)
        p += beats;
    return float(2.0 * p / beats) - 1.0f;
}

// Env 3's sweep: 0.075 (e^t - 1), t up to 20.
float sweep(float t) {
    // Zero at t = 0, so a stage that starts with its time at 0 joins the previous value without a
    // jump. The callers stop advancing t at 20, which keeps the result finite.
    return 0.075f * (std::exp(t) - 1.0f);
}

// Returns the LFO's value and also advances it by one tick, so it must be called exactly once per
// LFO and tick. It reads e3, so envelope 3 has to be routed first.
float lfoValue(VoiceState& v, int k, const AnaloguePolySettings& settings) {
    Lfo& lfo = v.lfo[k];
    const float rate = std::clamp(settings.lfoRate[k] + v.e3[k == 0 ? 2 : 3], 0.0f, 1.0f);
    if (lfo.drift) {
        const float w = 1.0f - rate;
        // Drift segment length in ticks: 20 at rate 1, and 48000 / 88.2 + 20 = 564 at rate 0 with
        // a 48000 Hz sample rate.
        const int32_t h = int32_t(w * w * w * settings.sampleRate / 88.2f + 20.0f);
        if (lfo.countdown <= 0) {
            lfo.countdown = h;
            lfo.previous = lfo.next;
            // The next drift value depends on the counter alone, so a voice that copies the
            // clock's counter goes on with the clock's sequence. The folding makes that sequence
            // repeat after 800 segments.
            double a = std::fmod(lfo.counter, 400.0);
            if (std::fmod(lfo.counter, 800.0) > 400.0)
                a = 400.0 - a;
            lfo.next = (parabolicSine(float(1000.0 * std::sqrt(a))) + 1.0f) * 0.5f;
            lfo.counter += 1.0;
        }
        // At a steady rate the fraction goes from 1 / h on the segment's first tick to 1 on its
        // last, where the value equals next.
        const float value =
            lfo.previous + float(h - lfo.countdown + 1) / float(h) * (lfo.next - lfo.previous);
        --lfo.countdown;
        return 2.0f * value - 1.0f;
    }
    // A parabola in place of a sine: phase 0.5 gives 4 * 0.5 * 0.5 = 1, phase -0.5 gives -1, and
    // both ends and the middle give 0. It is taken before the phase moves, so the first tick hears
    // the start phase.
    const float s = 4.0f * lfo.phase * (1.0f - std::fabs(lfo.phase));
    float increment;
    if (lfo.sync) {
        // Cycle lengths in beats, longest first. The rate picks the nearest of the 20 steps: 0 is
        // 8 beats, 0.5 is index 10 and thus 1 beat, 1 is an eighth of a beat.
        static constexpr float kBeats[20] = {8.0f, 6.0f, 5.0f, 4.0f, 3.5f, 3.0f, 2.5f, 2.0f, 1.5f, 4.0f / 3.0f,
                                             1.0f, 0.75f, 2.0f / 3.0f, 0.5f, 0.375f, 1.0f / 3.0f, 0.25f, 0.1875f,
                                             1.0f / 6.0f, 0.125f};
        increment = 0.032f / kBeats[std::min(int(19.0f * rate + 0.5f), 19)] * settings.tempoFactor;
    } else {
        // Squaring gives fine control at slow rates. Rate 1 adds about 0.029 per tick, a cycle of
        // 2 in some 69 ticks; the small constant keeps the LFO moving at rate 0.
        increment = 0.02901043f * rate * rate + 1.4512471e-5f;
    }
    lfo.phase += increment;
    while (lfo.phase > 1.0f)
        lfo.phase -= 2.0f;
    return s;
}

// The per-sample step that reaches the target in a tick; a step below 1e-8 snaps to it.
void rampToTarget(Ramp& ramp, float e) {
    ramp.step = (ramp.target - ramp.current) * e;
    if (std::fabs(ramp.step) < 1e-8f) {
        ramp.current = ramp.target;
        ramp.step = 0.0f;
    }
}

// Positive modulation adds its square, negative modulation scales the mix down: with a mix of 0.8,
// e3 = 0.5 gives 1.05, e3 = -0.5 gives 0.2 and e3 = -1 practically mutes. e3 must not be below -1,
// where the square would grow again.
float mixerTarget(float e3, float mix) {
    const float g = (e3 > 0.0f ? e3 * e3 + mix : mix * (e3 + 1.0f) * (e3 + 1.0f)) + 1e-8f;
    return std::clamp(g, 0.0f, 2.0f);
}

// A single oscillator uses only inc[0]. For a group, k stretches the four offsets; since they are
// added to a logarithmic pitch, the spread is the same musical interval at every note.
void setIncrements(float* inc, bool quad, float p, float k, float ratio, const float* offsets) {
    if (!quad) {
        inc[0] = capIncrement(boundedExp(p) * ratio);
        return;
    }
    for (int i = 0; i < 4; ++i)
        inc[i] = capIncrement(boundedExp(p + offsets[i] * k) * ratio);
}

// Works out one control tick. The order matters: the envelopes and LFOs fill s first, the routes
// then add into m, and the pitches, shapes, gains and cutoff read both. Most parameter copies take
// one follow step, which smooths knob moves.
void controlTick(VoiceState& v, const AnaloguePolySettings& settings, bool held) {
    const float e = v.e;
    // 1. LFO fades.
    for (Lfo& lfo : v.lfo) {
        if (lfo.fadeActive) {
            lfo.fadeValue += lfo.fadeStep;
            // Snapping when less than a step remains makes the fade end on exactly 0 or 1 instead
            // of passing it.
            if (std::fabs(lfo.fadeValue - lfo.fadeTarget) < std::fabs(lfo.fadeStep)) {
                lfo.fadeValue = lfo.fadeTarget;
                lfo.fadeActive = false;
            }
        } else {
            lfo.fadeValue = lfo.fadeTarget;
        }
    }
    // 2. Envelopes 1 and 2: the attack aims at 1.5 and turns to the decay at 1.
    for (int k = 0; k < 2; ++k) {
        Envelope& env = v.env[k];
        const float coefficient =
            env.stage == kAttack ? settings.attack[k] : (env.stage == kDecay ? settings.decay[k] : settings.release[k]);
        // Aiming beyond the threshold makes the attack end in finite time. With a coefficient of
        // 0.1 the level follows 1.5 * (1 - 0.9^n) and passes 1 on the 11th tick, where it is cut
        // to exactly 1.
        env.level += (env.target - env.level) * coefficient;
        if (env.level > env.threshold) {
            env.level = env.threshold;
            env.stage = kDecay;
            env.threshold = 999.9f;
            env.target = settings.sustain[k];
        }
        v.s[kEnv1 + k] = env.level;
    }
    // 3.
    v.decayGain *= v.decayFactor;
    // 4. Envelope 3.
    if (settings.startTime3 <= 0.0f && v.env3Stage == 0)
        v.env3Stage = 1;
    // The opening stage falls from start3 to 0 while env3Time goes from 0 to 1. The two halves
    // meet: at 0.5 the curve gives start3 / 6 and so does the line, 0.5 / 3. The check above has
    // already left this stage if startTime3 is not positive, so the division is sound.
    if (v.env3Stage == 0) {
        v.env3Time += 1.0f / settings.startTime3;
        v.env3 = v.env3Time < 0.5f ? settings.start3 / (10.0f * v.env3Time + 1.0f)
                                   : (1.0f - v.env3Time) / 3.0f * settings.start3;
        if (v.env3Time >= 1.0f) {
            v.env3Stage = 1;
            v.env3Time = 0.0f;
        }
    } else if (v.env3Stage == 1) {
        // A rate of 30000 or more means no sweep: the value rests at 0.
        if (settings.rate3[0] < 30000.0f) {
            v.env3 = settings.falling3[0] ? -sweep(v.env3Time) : sweep(v.env3Time);
            if (v.env3Time < 20.0f)
                v.env3Time += 1.0f / settings.rate3[0];
        } else {
            v.env3 = 0.0f;
        }
    } else if (settings.rate3[1] < 10000.0f) {
        // The sweep is added to the value held at release, so it continues from there. With a rate
        // of 10000 or more this branch is skipped and the last value stays.
        v.env3 = v.env3Release + (settings.falling3[1] ? -sweep(v.env3Time) : sweep(v.env3Time));
        if (v.env3Time < 20.0f)
            v.env3Time += 1.0f / settings.rate3[1];
    }
    // 5. Env 3 destination.
    std::fill(std::begin(v.e3), std::end(v.e3), 0.0f);
    const float x = v.env3;
    switch (v.env3Dest) {
    // Slot 0 is added to both oscillator pitches, slot 1 to oscillator 2 alone.
    case 1: v.e3[0] = 4.0f * x; break;
    case 2: v.e3[1] = 4.0f * x; break;
    case 3: v.e3[2] = x; break;
    case 4: v.e3[3] = x; break;
    case 5: v.e3[4] = 2.0f * x; break;
    case 6: v.e3[5] = 2.0f * x; break;
    case 7: v.e3[6] = 2.0f * x; break;
    // Held at -1 or above, as mixerTarget requires.
    case 8: v.e3[7] = std::max(x, -1.0f); break;
    case 9: v.e3[8] = std::max(x, -1.0f); break;
    case 10: v.e3[9] = std::max(x, -1.0f); break;
    default: break;
    }
    // 6. LFOs.
    v.s[kLfo1] = lfoValue(v, 0, settings);
    v.s[kLfo2] = lfoValue(v, 1, settings);
    // 7. Level and pan targets from LFO 1.
    v.s[kLfo1Depth] = follow(v.s[kLfo1Depth], settings.lfo1Depth, e);
    std::fill(std::begin(v.m), std::end(v.m), 0.0f);
    const float lfo1 = v.s[kLfo1] * settings.lfo1Scale * v.s[kLfo1Depth];
    // Lowering the base by the depth leaves room for the swing added below. With a note gain and
    // lfo1Scale of 1, a depth of 0.3 and the fade complete, the level moves between 0.4 and 1 and
    // never exceeds the note's gain.
    v.m[kLevel] = settings.lfo1Slot == kLevel ? v.noteGain * (1.0f - v.s[kLfo1Depth]) : v.noteGain;
    // render uses p and 1 - p as channel gains, so the pan has to stay within 0 to 1.
    v.pan.target = std::clamp(settings.lfo1Slot == kPan ? v.panBase + lfo1 * 0.7f : v.panBase, 0.0f, 1.0f);
    // 8. Modulation sums.
    if (settings.lfo1Slot > 0)
        v.m[settings.lfo1Slot] += lfo1 * v.lfo[0].fadeValue;
    // The range test protects the index into s; a source outside it contributes nothing.
    const int source = settings.mod1Source;
    v.m[settings.mod1Dest] += v.mod1Depth * (source >= 1 && source < kSources ? v.s[source] : 0.0f);
    v.mod1Depth = follow(v.mod1Depth, settings.mod1Depth, e);
    // An eighth of the depth, because render multiplies it by the sum of two samples and feeds the
    // product to an exponential.
    v.audioDepth = v.mod1Depth * 0.125f;
    v.m[settings.lfo2Dest] += v.lfo2Depth * v.s[kLfo2] * v.lfo[1].fadeValue;
    v.lfo2Depth = follow(v.lfo2Depth, settings.lfo2Depth, e);
    // 9. Glide, while held.
    if (held)
        v.currentPitch += (v.targetPitch - v.currentPitch) * settings.glide;
    // 10-11. Pitches, every second tick each.
    v.bend = follow(v.bend, settings.bend, 2.0f * e);
    v.osc1Pitch = follow(v.osc1Pitch, settings.pitch1, e);
    v.osc2Pitch = follow(v.osc2Pitch, settings.pitch2, e);
    // The exponentials are only worked out on every second tick and the increments hold in
    // between. start and retrigger set the divider to 1, so a new note gets its pitch on its very
    // first tick.
    if (--v.pitchDivider1 <= 0) {
        v.pitchDivider1 = 2;
        static constexpr float kOffsets1[4] = {0.00504f, 0.00752f, -0.00192f, -0.01088f};
        const float p1 = v.osc1Pitch + v.bend + v.m[kPitch] + v.m[kOsc1Pitch] + v.currentPitch + v.e3[0];
        const float d = v.e3[4] + settings.quadDetune1 + v.m[kQuadDetune];
        // The squared control makes small detune settings fine: d = 0 gives 0.5, d = 0.5 gives 2.5
        // and d = 1 gives 8.5. The sign of d does not matter.
        const float k = std::clamp(8.0f * d * d + 0.5f, 0.5f, 8.5f);
        setIncrements(v.inc1, v.quad1, p1, k, v.pitchRatio, kOffsets1);
    }
    if (--v.pitchDivider2 <= 0) {
        v.pitchDivider2 = 2;
        static constexpr float kOffsets2[4] = {0.00604f, 0.0069f, -0.00127f, -0.01188f};
        float p2 = v.bend + v.osc2Pitch + v.m[kPitch] + v.m[kOsc2Pitch] + v.e3[0] + v.e3[1];
        // With osc2Lo the played note is left out, so oscillator 2 keeps one pitch across the
        // keyboard, though bend and modulation still move it.
        if (!settings.osc2Lo)
            p2 += v.currentPitch;
        const float k = std::clamp(settings.quadDetune2, 0.5f, 2.5f);
        setIncrements(v.inc2, v.quad2, p2, k, v.pitchRatio, kOffsets2);
        v.noise.rate = settings.osc2Lo ? 4.0f * v.inc2[0] : 20000.0f / settings.sampleRate;
    }
    // 12. Shapes.
    v.shape1 = follow(v.shape1, settings.shape1, e);
    v.shape2 = follow(v.shape2, settings.shape2, e);
    v.envShape1 = follow(v.envShape1, settings.envShape1, e);
    v.envShape2 = follow(v.envShape2, settings.envShape2, e);
    v.u1 = v.envShape1 * v.s[kEnv1] + v.shape1 + v.m[kOsc1Shape] + v.e3[5];
    v.osc1Shape = BlepOscillator::shapeOf(v.u1);
    v.osc2Shape = BlepOscillator::shapeOf(v.envShape2 * v.s[kEnv1] + v.shape2 + v.e3[6] + v.m[kOsc2Shape]);
    // 13. Mixer gains.
    const float targets[3] = {mixerTarget(v.e3[7], settings.mix1), mixerTarget(v.e3[8], settings.mix2),
                              mixerTarget(v.e3[9], settings.ring)};
    for (int i = 0; i < 3; ++i) {
        // The first tick and tiny differences take the target at once; otherwise render walks
        // toward it sample by sample.
        if (v.firstTick || std::fabs(targets[i] - v.gain[i]) <= 1e-4f) {
            v.gain[i] = targets[i];
            v.gainStep[i] = 0.0f;
        } else {
            v.gainStep[i] = (targets[i] - v.gain[i]) * v.mixRamp;
        }
    }
    // 14. Drive, width and filter copies.
    if (std::fabs(v.drive - settings.drive) >= 1e-6f || std::fabs(v.drive2 - settings.drive2) >= 1e-6f) {
        v.drive = follow(v.drive, settings.drive, e);
        v.drive2 = follow(v.drive2, settings.drive2, e);
    }
    v.width = follow(v.width, settings.width, e);
    v.cutoff = follow(v.cutoff, settings.cutoff, e);
    v.envAmount = follow(v.envAmount, settings.envAmount, e);
    v.keytrack = follow(v.keytrack, settings.keytrack, e);
    // 15. Cutoff, in radians per sample.
    const float q0 = boundedExp(v.keytrack * v.currentPitch + v.cutoff + v.envAmount * v.s[kEnv1] + v.m[kFilter] +
                                settings.velocityToLpf * v.s[kVelocityCutoff] + v.cutoffOffset);
    v.damping = settings.damping;
    // The more damping, the lower the ceiling for the band-pass coefficient (1.95 without damping,
    // 1.0 at damping 1), because this kind of two-integrator filter goes unstable when both are
    // large.
    v.resoLimit = 1.95f - 0.95f * v.damping;
    // Bends the cutoff for the discrete filter, close to 2 sin(q0 / 2). The two cases meet: at 1.5
    // the cubic gives 1.5 - 0.1485 = 1.3515.
    v.band.target = std::min(q0 > 1.5f ? 1.3515f : q0 - 0.044f * q0 * q0 * q0, v.resoLimit);
    // damping changes at once while the coefficient ramps, so the present value has to be brought
    // under the new limit as well.
    v.band.current = std::min(v.band.current, v.resoLimit);
    v.bandGain = (settings.driveA - v.damping) * 0.5f;
    const float q = q0 * settings.driveB;
    // The two pieces meet at q = 0.4, where the cubic gives 0.4 * 2.155 = 0.862. The cap at 1
    // below keeps a ladder stage from overshooting its input.
    const float qq = q > 0.4f ? 0.862f + 0.22f * (q - 0.4f) : q * ((q * q - q) * 17.2f + 6.2831855f);
    v.ladder.target = std::min(qq, 1.0f);
    // 16.
    v.slope = follow(v.slope, settings.slope, e);
    if (v.driveC + settings.driveC > 0.0f)
        v.driveC = follow(v.driveC, settings.driveC, e);
    // 17. Level and pan.
    v.level = follow(v.level, settings.level * (settings.velocityToAmp * v.s[kVelocity] + 1.0f - settings.velocityToAmp), e);
    // Negative modulation is cut at 0, as it would otherwise turn the signal's polarity over.
    v.amp.target = std::max(v.m[kLevel], 0.0f) * v.level * v.s[kEnv2] * v.decayGain;
    if (v.amp.target < kSilence) {
        v.amp.current = 0.0f;
        v.amp.step = 0.0f;
    } else {
        rampToTarget(v.amp, e);
    }
    if (v.firstTick) {
        v.pan.current = v.pan.target;
        v.pan.step = 0.0f;
    } else {
        rampToTarget(v.pan, e);
    }
    // 18. Amp shape.
    v.ampShape = follow(v.ampShape, settings.ampShape, 0.3f * e);
    // render skips the shape stage only when the amount is exactly 0, which smoothing alone would
    // hardly reach.
    if (std::fabs(v.ampShape - settings.ampShape) < 1e-6f)
        v.ampShape = settings.ampShape;
    // Constant up to an amount of 0.5, then a straight fall to 0 at 1. shapeK is the offset that
    // cancels the stage at rest: for a shaper value of -0.1 and z = 0, render's sum is 0.1 -
    // 0.001Y + 0.001Y - 0.1 = 0.
    v.shapeY = v.ampShape <= 0.5f ? 2.0833333f : 4.1666665f - 4.1666665f * v.ampShape;
    v.shapeK = 0.1f - 0.001f * v.shapeY;
    // 19. First tick: oscillator 2's start phase, the filter coefficients at their targets.
    if (v.firstTick) {
        if (v.quad2) {
            platform::RandomStream random(v.random);
            int values[4];
            for (int& r : values)
                r = random.next();
            v.random = random.state();
            BlepOscillator::randomizeSlaveQuad(v.slave, v.osc2Shape, values);
        } else {
            BlepOscillator::resetSlave(v.slave[0], v.osc2Shape, settings.phase2);
        }
        // start leaves both coefficients at 0; jumping to the targets keeps the note from opening
        // with a filter sweep.
        v.band.current = v.band.target;
        v.ladder.current = v.ladder.target;
    }
    v.band.step = (v.band.target - v.band.current) * e;
    v.ladder.step = (v.ladder.target - v.ladder.current) * e;
    v.firstTick = false;
}

// Interpolates between cells i - 1 and i, so position 0.x reads ring[-1]. That guard cell has to
// mirror the last cell.
float ringRead(const float* ring, float position) {
    const int i = int(position);
    const float w = position - float(i);
    return ring[i - 1] + w * (ring[i] - ring[i - 1]);
}

float advanceRead(float position, float by, int length, float* ring) {
    position += by;
    if (position >= float(length)) {
        position -= float(length);
        // Refreshes the guard cell on the wrap, since the next read will need it.
        ring[-1] = ring[length - 1];
    }
    return position;
}

} // namespace

// Linear interpolation in a table of steps of 0.001: x = 0 maps to y = 20000, whose entry is
// exp(0) = 1. A NaN fails the first test below and reads the low end.
float fastExp(float x) {
    static const float* const table = fastExpTable();
    // The table's range is -20 .. 19.999; beyond it the ends hold (x and the index are clamped,
    // so the interpolation never reads past the last entry).
    float y = x * 1000.0f + 20000.0f;
    if (!(y >= 0.0f))
        y = 0.0f;
    if (y > float(kFastExpEntries - 1) - 0.001f)
        y = float(kFastExpEntries - 1) - 0.001f;
    // Floats near 40000 are about 0.004 apart, so the limit above can round back to 39999. The min
    // then keeps i at 39998 with f = 1, which yields the last entry and no read beyond it.
    const int i = std::min(int(y), kFastExpEntries - 2);
    const float f = y - float(i);
    return (1.0f - f) * table[i] + f * table[i + 1];
}

// Builds the table ahead of time; otherwise the first fastExp call would compute all 40000
// exponentials, possibly in the middle of rendering.
void prepareFastExp() {
    fastExpTable();
}

// Takes the lowest free ring, or -1 when none is left. Each ring is one bit of used: with rings 0
// and 2 taken, the answer is 1.
int AnaloguePolyRings::take() {
    for (int i = 0; i < count; ++i)
        if (!(used & (1u << i))) {
            used |= 1u << i;
            return i;
        }
    return -1;
}

// Indexes outside the set, such as the -1 of a voice without a ring, are ignored, and giving a
// ring back twice changes nothing.
void AnaloguePolyRings::give(int index) {
    if (index >= 0 && index < count)
        used &= ~(1u << index);
}

int AnaloguePolyVoice::note(ZxVoice* voice) {
    return stateOf(voice).note;
}

int AnaloguePolyVoice::ring(ZxVoice* voice) {
    return stateOf(voice).ring;
}

// Only the voice forgets its ring; the bit is cleared by AnaloguePolyRings::give, so the index
// must be read before this call. render then uses the undelayed signal for the left side.
void AnaloguePolyVoice::dropRing(ZxVoice* voice) {
    stateOf(voice).ring = -1;
}

void AnaloguePolyVoice::start(ZxVoice* voice, const AnaloguePolySettings& settings, const AnaloguePolyClock* clocks,
                              const AnaloguePolyStart& n, int ring, float* ringData, int ringLength, int randomSeed) {
    VoiceState& v = stateOf(voice);
    // Zero is the required start for everything not set below, among it the filter stages, the
    // ring's heads and the DC estimate.
    std::memset(static_cast<void*>(&v), 0, sizeof v);
    const float sr = settings.sampleRate;
    v.note = n.note;
    v.transpose = n.transpose;
    v.pitchRatio = 1.0f;
    v.tickLength = std::max(1, settings.tick);
    // At least 1, because the next lines divide by it. A countdown of 1 makes the first rendered
    // sample run a tick before it sounds.
    v.tickCountdown = 1;
    v.e = 1.0f / float(v.tickLength);
    v.mixRamp = 0.2f / float(v.tickLength);
    v.pitchDivider1 = v.pitchDivider2 = 1;
    v.firstTick = true;

    v.cutoffOffset = 3.0f * n.cutoffFactor - 3.0f;
    v.panBase = std::clamp(n.pan, 0.0f, 1.0f);
    // A factor per tick on the amplifier. A decay of 1 or more means none; 0.5 gives exp(-0.0047)
    // = 0.995 and 0 gives about 0.93.
    v.decayFactor = n.decay >= 1.0f ? 1.0f : std::exp(-0.0003f * std::exp(5.5f - 5.5f * n.decay));
    v.decayGain = 1.0f;
    v.noteGain = n.gain;
    // Scaled so that velocity 127 gives 0.618 * 1.618 = 1, while velocity 100 gives 0.487 * 1.487
    // = 0.72.
    const float x = 0.0048664f * n.velocity;
    v.velocityCurve = x * (1.0f + x);
    v.velocityCutoff = 0.03937008f * n.velocity - 5.0f;
    v.s[kVelocity] = v.velocityCurve;
    v.s[kVelocityCutoff] = v.velocityCutoff;

    v.targetPitch = pitchOf(n.note, n.transpose, settings);
    // With a legato note the pitch starts there and controlTick glides it to the target; -1 means
    // no glide.
    v.currentPitch = n.legatoNote >= 0 ? pitchOf(n.legatoNote, n.transpose, settings) : v.targetPitch;

    // The smoothed copies begin at the present values, or each note would open with every
    // parameter moving up from zero.
    v.bend = settings.bend;
    v.osc1Pitch = settings.pitch1;
    v.osc2Pitch = settings.pitch2;
    v.shape1 = settings.shape1;
    v.shape2 = settings.shape2;
    v.envShape1 = settings.envShape1;
    v.envShape2 = settings.envShape2;
    v.cutoff = settings.cutoff;
    v.envAmount = settings.envAmount;
    v.keytrack = settings.keytrack;
    v.slope = settings.slope;
    v.driveC = settings.driveC;
    v.drive = settings.drive;
    v.drive2 = settings.drive2;
    v.mod1Depth = settings.mod1Depth;
    v.lfo2Depth = settings.lfo2Depth;
    v.s[kLfo1Depth] = settings.lfo1Depth;
    v.width = settings.width;
    v.ampShape = settings.ampShape;
    v.level = settings.level * (settings.velocityToAmp * v.velocityCurve + 1.0f - settings.velocityToAmp);
    v.quad1 = settings.quad1;
    v.quad2 = settings.quad2;

    // The level starts at kSilence, not at 0, so a slow attack is not taken for a finished voice
    // at the end of the first render.
    for (Envelope& env : v.env)
        env = {1e-6f, 1.5f, 1.0f, kAttack};
    v.env3 = settings.start3 * std::fabs(settings.start3);
    v.env3Stage = settings.startTime3 <= 0.0f ? 1 : 0;
    v.env3Dest = settings.env3Dest;

    for (BlepMaster& m : v.master)
        m = BlepMaster{};
    for (BlepSlave& s : v.slave)
        s = BlepSlave{};
    v.noise = BlepNoise{};

    for (int k = 0; k < 2; ++k) {
        Lfo& lfo = v.lfo[k];
        lfo.sync = settings.lfoSync[k];
        lfo.drift = settings.lfoDrift[k];
        // A synced LFO takes its phase from the song. The others join the instrument's running
        // clock, whose phase is one higher than the voice's, so a new note enters mid-cycle.
        lfo.phase = lfo.sync && !lfo.drift ? syncedPhase(n.songBeats, settings.lfoBeats[k]) : clocks[k].phase - 1.0f;
        lfo.countdown = clocks[k].segmentCountdown;
        lfo.next = clocks[k].next;
        lfo.previous = clocks[k].previous;
        lfo.counter = clocks[k].sequence;
        startLfoFade(lfo, settings.fade[k], k == 0 ? 40.0f : 80.0f);
    }

    v.gain[0] = settings.mix1;
    v.gain[1] = settings.mix2;
    v.gain[2] = settings.ring;
    v.driveShaper = {1.0f, -0.0f, 0.5f};
    v.ampShaper = {-1.0f, 0.1f, 0.4f};
    // One-pole factors as a rate divided by the sample rate, so their time constants stay the same
    // in seconds: at 48000 Hz they are 0.0625, 0.0916 and 0.0021.
    v.driveCoef = 3000.0f / sr;
    v.shapeCoef = 4398.23f / sr;
    v.dcCoef = 100.0f / sr;
    v.amp.target = v.level;
    v.pan.target = v.pan.current = v.panBase;
    v.band.target = v.band.current = 0.0f;

    v.ring = settings.doubling && ring >= 0 && ringData ? ring : -1;
    if (v.ring >= 0) {
        v.ratio = settings.doublingRatio;
        v.ringLength = ringLength;
        computeSplice(v, settings, ringLength);
        // Each ring takes ringLength + 1 floats, the extra one being the guard cell in front.
        // Everything is cleared, or the read head would play what the ring's last user left in it.
        std::fill_n(ringData + size_t(v.ring) * size_t(ringLength + 1), size_t(ringLength + 1), 0.0f);
    }
    v.fadeCoef = std::exp(-400.0f / sr);
    v.random = uint32_t(randomSeed);
}

// Moves a voice to a new note without touching its envelopes, LFOs, filters or oscillator phases.
// The pitch glides from where it is, and the countdowns of 1 bring the new values in with the next
// sample.
void AnaloguePolyVoice::retrigger(ZxVoice* voice, const AnaloguePolySettings& settings, const AnaloguePolyStart& n) {
    VoiceState& v = stateOf(voice);
    v.note = n.note;
    v.transpose = n.transpose;
    v.pitchRatio = 1.0f;
    v.tickCountdown = 1;
    v.pitchDivider1 = v.pitchDivider2 = 1;
    v.targetPitch = pitchOf(n.note, n.transpose, settings);
    v.bend = settings.bend;
    const float x = 0.0048664f * n.velocity;
    v.velocityCurve = x * (1.0f + x);
    v.velocityCutoff = 0.03937008f * n.velocity - 2.5f;
    v.s[kVelocity] = v.velocityCurve;
    v.s[kVelocityCutoff] = v.velocityCutoff;
    if (v.ring >= 0)
        computeSplice(v, settings, v.ringLength);
    v.level = settings.level * (settings.velocityToAmp * v.velocityCurve + 1.0f - settings.velocityToAmp);
    v.amp.target = v.level;
    voice->voiceState = ZxVoice::kSounding;
}

void AnaloguePolyVoice::release(ZxVoice* voice) {
    VoiceState& v = stateOf(voice);
    // Both envelopes fall from wherever they are. The high threshold stops an interrupted attack
    // from turning into a decay, and the target of 0 tells render not to restore the sustain
    // level.
    for (Envelope& env : v.env) {
        env.target = 0.0f;
        env.stage = kRelease;
        env.threshold = 999.9f;
    }
    v.env3Stage = 2;
    v.env3Time = 0.0f;
    // The release sweep starts from this value with its time at 0, so envelope 3 continues without
    // a step.
    v.env3Release = v.env3;
    voice->voiceState = ZxVoice::kReleased;
}

// Ends the synthesis: render then only fades the last output pair. At 48000 Hz the factor is about
// 0.9917 per sample, so a full-scale value reaches 1e-6 after roughly 1660 samples, 35 ms.
void AnaloguePolyVoice::kill(ZxVoice* voice, float sampleRate) {
    VoiceState& v = stateOf(voice);
    voice->voiceState = ZxVoice::kKilled;
    v.fadeCoef = std::exp(-400.0f / sampleRate);
}

void AnaloguePolyVoice::alignLfos(ZxVoice* voice, const AnaloguePolySettings& settings, double songBeats) {
    VoiceState& v = stateOf(voice);
    for (int k = 0; k < 2; ++k)
        if (v.lfo[k].sync && !v.lfo[k].drift)
            v.lfo[k].phase = syncedPhase(songBeats, settings.lfoBeats[k]);
}

void AnaloguePolyVoice::setPitchRatio(ZxVoice* voice, float ratio) {
    // A ratio that is zero, negative or not finite becomes 1. The new ratio is heard when the
    // increments are next computed, at most two ticks later.
    stateOf(voice).pitchRatio = std::isfinite(ratio) && ratio > 0.0f ? ratio : 1.0f;
}

// Adds frames samples to left and right, raises *peak if the voice is louder, and answers whether
// the voice lives on. ringLength must be the length given to start, as it locates the voice's
// ring.
bool AnaloguePolyVoice::render(ZxVoice* voice, const AnaloguePolySettings& settings, float* ringData, int ringLength,
                               float* left, float* right, int frames, float* peak) {
    VoiceState& v = stateOf(voice);
    if (voice->voiceState == ZxVoice::kKilled) {
        for (int i = 0; i < frames; ++i) {
            v.lastLeft *= v.fadeCoef;
            v.lastRight *= v.fadeCoef;
            left[i] += v.lastLeft;
            right[i] += v.lastRight;
        }
        return std::fabs(v.lastLeft) >= kSilence || std::fabs(v.lastRight) >= kSilence;
    }

    // Copies within 1e-6 of their values snap to them.
    auto snap = [](float& copy, float value) {
        if (std::fabs(copy - value) < 1e-6f)
            copy = value;
    };
    snap(v.osc1Pitch, settings.pitch1);
    snap(v.osc2Pitch, settings.pitch2);
    snap(v.shape1, settings.shape1);
    snap(v.shape2, settings.shape2);
    snap(v.cutoff, settings.cutoff);
    snap(v.width, settings.width);
    snap(v.slope, settings.slope);
    snap(v.currentPitch, v.targetPitch);
    if (std::fabs(v.bend) < 1e-6f)
        v.bend = 0.0f;
    // A threshold above 1 marks an envelope past its attack and a target above 0 one that is not
    // released; those follow a changed sustain setting while the note is held.
    for (int k = 0; k < 2; ++k)
        if (v.env[k].threshold > 1.0f && v.env[k].target > 0.0f)
            v.env[k].target = settings.sustain[k];

    // Points one cell past the start of the voice's slot, which makes ring[-1] the guard cell.
    float* ring = v.ring >= 0 && ringData ? ringData + size_t(v.ring) * size_t(ringLength + 1) + 1 : nullptr;
    // Sources 3 and 4 are the oscillators. A depth setting within 0.005 of its centre 0.5 counts
    // as off and spares the per-sample work.
    const bool audioRate = (settings.mod1Source == 3 || settings.mod1Source == 4) &&
                           std::fabs(settings.mod1Stored - 0.5f) > 0.005f;
    const int audioSource = settings.mod1Source - 3;
    const int audioDest = settings.mod1Dest;
    platform::RandomStream random(v.random);

    bool driven = v.drive != 0.0f || v.drive2 != 0.0f;
    // The output tap between two ladder stages (the slope copy moves at the tick only).
    int tapIndex = 0;
    float tapFraction = 0.0f;
    auto placeTap = [&] {
        // A slope of 2.25 taps a quarter of the way from y[2] to y[3]. The upper limit keeps
        // tapIndex + 1 at 4, the last stage.
        const float slope = std::clamp(v.slope, 0.0f, 3.999999f);
        tapIndex = int(slope);
        tapFraction = slope - float(tapIndex);
    };
    placeTap();
    for (int i = 0; i < frames; ++i) {
        // One draw per sample serves the noise oscillator, the band-pass input and the faint noise
        // in the output.
        const float noiseInput = random.nextUnit() - 0.5f;
        if (--v.tickCountdown <= 0) {
            v.tickCountdown = v.tickLength;
            controlTick(v, settings, voice->voiceState >= 2);
            driven = v.drive != 0.0f || v.drive2 != 0.0f;
            placeTap();
            if (!driven)
                v.driveShaper.last = 0.0f; // where a zero input leaves it
        }
        // 1. Filter coefficients.
        v.band.current += v.band.step;
        v.ladder.current += v.ladder.step;
        float bandCoefficient = v.band.current;
        float ladderCoefficient = v.ladder.current;
        const float* inc1 = v.inc1;
        const float* inc2 = v.inc2;
        float modulated1[4], modulated2[4];
        // 2. Audio-rate modulation from an oscillator.
        if (audioRate) {
            // The oscillators have not run yet for this sample, so the modulator is the previous
            // two outputs; their sum also softens its highest frequencies.
            const float x = (v.previousSource[0] + v.previousSource[1]) * v.audioDepth;
            const float g = fastExp(x);
            const bool pitch1 = audioDest == kPitch || audioDest == kOsc1Pitch;
            const bool pitch2 = audioDest == kPitch || audioDest == kOsc2Pitch;
            if (pitch1) {
                for (int k = 0; k < 4; ++k)
                    modulated1[k] = capIncrement(v.inc1[k] * g);
                inc1 = modulated1;
            }
            if (pitch2) {
                for (int k = 0; k < 4; ++k)
                    modulated2[k] = capIncrement(v.inc2[k] * g);
                inc2 = modulated2;
            }
            if (audioDest == kOsc1Shape)
                v.osc1Shape = BlepOscillator::shapeOf(std::clamp(x + v.u1, -1.0f, 1.99f));
            if (audioDest == kFilter) {
                // The tick's limits no longer hold after the multiplication, so they are applied
                // again.
                ladderCoefficient = std::min(ladderCoefficient * g, 1.0f);
                bandCoefficient = std::min(bandCoefficient * g, v.resoLimit);
            }
        }
        // 3. Oscillators.
        float wraps[4] = {BlepOscillator::kNoWrap, BlepOscillator::kNoWrap, BlepOscillator::kNoWrap,
                          BlepOscillator::kNoWrap};
        float o1 = 0.0f;
        const int count1 = v.quad1 ? 4 : 1;
        for (int k = 0; k < count1; ++k)
            o1 += BlepOscillator::renderMaster(v.master[k], v.osc1Shape, inc1[k], &wraps[k]);
        // Without sync the masters' wraps are wiped, and oscillator 2 runs free.
        if (!settings.sync)
            std::fill(std::begin(wraps), std::end(wraps), BlepOscillator::kNoWrap);
        const float n = BlepOscillator::renderNoise(v.noise, noiseInput);
        float o2 = 0.0f;
        if (v.quad2) {
            // With two groups each slave follows its own master; with a single oscillator 1 all
            // four follow master 0.
            for (int k = 0; k < 4; ++k)
                o2 += BlepOscillator::renderSlave(v.slave[k], v.osc2Shape, inc2[k], v.quad1 ? wraps[k] : wraps[0], n);
        } else {
            o2 = BlepOscillator::renderSlave(v.slave[0], v.osc2Shape, inc2[0], wraps[0], n);
        }
        if (audioRate) {
            v.previousSource[1] = v.previousSource[0];
            v.previousSource[0] = audioSource == 0 ? o1 : o2;
        }
        // 4. Mixer.
        for (int k = 0; k < 3; ++k)
            v.gain[k] += v.gainStep[k];
        // Equals o1 * gain[0] + o2 * gain[1] + o1 * o2 * gain[2], the last term being the ring
        // modulation.
        const float mixed = o1 * v.gain[0] + (o1 * v.gain[2] + v.gain[1]) * o2;
        // 5. Drive.
        v.driveState += (mixed + 1e-8f - v.driveState) * v.driveCoef;
        // The squared term makes the drive uneven: with drive2 at 0, t = 0.1 gives 0.2 before the
        // drive factor while t = -0.1 gives 0.
        const float t = v.driveState;
        float u = 0.0f;
        if (driven) // without drive the shaper's input is 0 and so is its output
            u = shapeHysteresis(&v.driveShaper, (10.0f * t * t + 10.0f * t * v.drive2 + t) * v.drive) - t * v.drive2;
        // The ladder's input. The loop below goes upward, so each stage already sees this sample's
        // output of the stage before.
        v.y[0] = mixed + u;
        // 6. Ladder.
        for (int k = 1; k <= 4; ++k)
            v.y[k] += ladderCoefficient * (v.y[k - 1] - v.y[k]);
        // 7. Output tap.
        const float tap = v.y[tapIndex] + tapFraction * (v.y[tapIndex + 1] - v.y[tapIndex]);
        // 8. Band-pass, twice per sample.
        const float input = (noiseInput * 0.0001f + tap) * v.bandGain;
        for (int pass = 0; pass < 2; ++pass) {
            v.bandG += bandCoefficient * (input - v.damping * v.bandG - v.bandH);
            const float c = 2.0f * std::clamp(v.bandG, -1.0f, 1.0f); // |G + 1| - |G - 1|
            // A soft limit equal to G - G^3 / 3 with G held to -1 .. 1, so the band signal leaves
            // each pass within 2/3 of zero however strong the resonance is.
            v.bandG = (0.5f - c * c * (1.0f / 24.0f)) * c;
            v.bandH += bandCoefficient * v.bandG;
        }
        // 9.
        const float filtered = 2.0f * tap + 2.0f * v.bandG + noiseInput * 0.0002f;
        // 10. Amplifier.
        v.amp.current += v.amp.step;
        const float a = filtered * v.amp.current;
        v.shapeState += (a + 1e-8f - v.shapeState) * v.shapeCoef;
        const float z = v.shapeState;
        float o = a - v.dc;
        if (v.ampShape != 0.0f) { // the shape stage sounds only in proportion to its amount
            const float m = shapeHysteresis(&v.ampShaper, 5.0f * z - 0.1f);
            o += (v.shapeK - v.shapeY * m * m * m + m - z) * v.ampShape;
        }
        // Integrates the output into the offset subtracted above, which removes the DC that the
        // uneven shapes produce.
        v.dc += o * v.dcCoef;
        // 11. Pan and the double.
        v.pan.current += v.pan.step;
        const float p = v.pan.current;
        float d = (1.0f - p) * o;
        if (ring) {
            ring[v.writeIndex] = o;
            // Mirrored after the write, so the guard cell is right even when the last cell has
            // just changed.
            ring[-1] = ring[ringLength - 1];
            v.writeIndex = v.writeIndex + 1 < ringLength ? v.writeIndex + 1 : 0;
            // The delay of head A, taken around the ring: with a length of 5000, a write index of
            // 10 and readA at 4990 it is 20.
            float distance = float(v.writeIndex) - v.readA;
            if (distance < 0.0f)
                distance += float(ringLength);
            // Once A lags by spliceDistance, head B starts jump samples nearer to the write head,
            // half the delay, and the two are crossfaded.
            if (!v.splicing && distance >= float(v.spliceDistance)) {
                float b = v.readA + float(v.jump);
                if (b >= float(ringLength))
                    b -= float(ringLength);
                v.readB = b;
                v.splicing = true;
                v.fade = 0.0f;
            }
            if (!v.splicing) {
                v.readA = advanceRead(v.readA, 0.995f, ringLength, ring);
                d = (1.0f - p) * ringRead(ring, v.readA);
            } else {
                // Both heads move at the same speed, which keeps them jump samples apart for the
                // whole fade.
                v.readA = advanceRead(v.readA, v.ratio, ringLength, ring);
                v.readB = advanceRead(v.readB, v.ratio, ringLength, ring);
                d = (1.0f - p) * ((1.0f - v.fade) * ringRead(ring, v.readA) + v.fade * ringRead(ring, v.readB));
                v.fade += v.fadeStep;
                if (v.fade >= 1.0f) {
                    // B is at full level by now, so handing its position to A changes nothing
                    // audible.
                    v.readA = v.readB;
                    v.splicing = false;
                }
            }
        }
        // 12. Mid and side: pan 0 is left, 1 right (the voice itself on the right).
        const float side = (o * p - d) * 0.5f * v.width;
        // With a width of 1, mid - side is d and mid + side is o * p; with a width of 0 both
        // channels carry the same mid signal.
        const float mid = (o * p + d) * 0.5f;
        // Kept with the voice level already applied, so a killed voice's tail starts at exactly
        // the last output.
        v.lastLeft = (mid - side) * kVoiceLevel;
        v.lastRight = (mid + side) * kVoiceLevel;
        left[i] += v.lastLeft;
        right[i] += v.lastRight;
    }
    v.random = random.state();

    if (std::fabs(v.dc) < 1e-8f)
        v.dc = 0.0f;
    // Estimated from the amplifier's gain and the shape setting, not from the signal, and capped
    // at 1.
    const float activity = std::min(1.0f, (1.0f + 4.0f * settings.ampShapeStored) * v.amp.current);
    *peak = std::max(*peak, activity);
    voice->priority = float(voice->voiceState) + voice->rank + v.env[1].level;
    // Tested once per call, after the whole block. A held note ends here too if its amplifier
    // envelope decays to a sustain of 0.
    return std::fabs(v.dc) + v.env[1].level >= kSilence;
}

} // namespace Orb::Zx
