/*
 * Turns one piano note into stereo samples, keeping everything it needs in a State block inside
 * the pool voice. start() must run first: it clears the block and works out the note's
 * coefficients from the settings. render() then advances bend, bell, noise, tine and attack sample
 * by sample, bends the tine's position through two pickup laws and adds the result to the buffers.
 * The setters change the block between renders, and fadeOut() diverts render() to a plain fade.
 * Voices share the settings object, drawing from its random generator and raising its display
 * value.
 */
#include "engine/instruments/keyboards/ElectricPianoVoice.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace Orb::Zx {

namespace {

// Phases run -1..1, so a period is 2 units and an increment is twice the frequency over the sample
// rate. The emDc and esDc members are running averages that render() subtracts from the pickup
// signals.
struct State {
    float phase, increment, noteFactor;
    float verticalOffset, horizontalOffset, distance, esDistance, emDc, esDc, dcCoef;
    float emGain, esGain;
    float bellPhase, bellIncrement;
    float bendTarget, bend, bendCoef;
    float amp, decayCoef;
    int32_t key;
    float peak, peakCoef, softRamp, softStep;
    int32_t hardAttack;
    float levelRatio;
    float bellDry, bellPickup, bellEnv, bellDecayCoef, bellKeyToTune;
    float noiseRandom, noiseGain, noiseEnv, noiseDecayCoef, noiseRamp, noiseRampStep, noiseStateA, noiseStateB,
        noiseCoef, randomClock, randomClockStep, randomLevel;
    float gainLeft, gainRight;
    bool noiseActive, bellActive, fading;
    float lastLeft, lastRight, fadeCoef;
    float levelFactor, startAmp;
};
static_assert(std::is_trivially_copyable_v<State>);
// The state sits behind the voice's own header in one block, so a State that outgrows the default
// block stops the build.
static_assert(ZxVoice::kStateOffset + sizeof(State) <= ZxVoiceManager::kDefaultBlockSize);

// Amplitudes and envelopes below this count as silence (-120 dB of full scale).
constexpr float kEnd = 1e-6f;

State& stateOf(ZxVoice* voice) {
    return *voice->state<State>();
}

// A sine-like wave with period 2 in p (-1..1).
inline float sn(float p) {
    // The polynomial is 0 at p = -1, 0 and 1, so the wave joins up where the phase wraps. Its peak
    // is about 0.328 near p = 0.51, not 1.
    const float p2 = p * p;
    return p * (1.0f + p2 * (-1.5f + 0.5f * p2));
}

// Uniform 0..1 from the settings' generator.
float nextRandom(ElectricPianoSettings& s) {
    // The multiplication wraps at 32 bits by design. The top 24 bits fit a float exactly, so the
    // result stays below 1.
    s.random = s.random * 1664525u + 1013904223u;
    return float(s.random >> 8) * (1.0f / 16777216.0f);
}

// r is the depth of the variation: 0 gives 1 every time, 0.4 gives 0.6 to 1. The generator
// advances even when r is 0.
float drawLevel(ElectricPianoSettings& s, float r) {
    return 1.0f - r + r * nextRandom(s);
}

} // namespace

namespace ElectricPianoVoice {

size_t stateBytes() {
    return sizeof(State);
}

void start(ZxVoice* voice, ElectricPianoSettings& s, int k, int velocity, float pan, float decayScale, float level) {
    State& v = stateOf(voice);
    // Clears what the block's previous note left, including the fading flag and the last output.
    v = State{};
    const float sr = s.sampleRate;
    const float vf = float(std::clamp(velocity, 0, 127));
    // Velocity curve from 0 to 1: 127 gives 0.618 * 1.618 = 1, 64 gives about 0.41.
    const float vc = 0.0048664f * vf * (0.0048664f * vf + 1.0f);
    // std::clamp lets NaN through, so non-finite values are replaced before clamping.
    pan = std::clamp(std::isfinite(pan) ? pan : 0.5f, 0.0f, 1.0f);
    decayScale = std::clamp(std::isfinite(decayScale) ? decayScale : 1.0f, 0.0f, 1.0f);
    level = std::clamp(std::isfinite(level) ? level : 1.0f, 0.0f, 1.0f);

    v.key = k;
    v.noteFactor = 1.0f;
    // Starting on the target keeps the note from gliding in from a bend of 0.
    v.bend = v.bendTarget = s.bendFactor;
    // A quarter period in, x starts near its peak and its companion y at zero.
    v.phase = 0.5f;
    v.increment = float(880.0 * std::exp2((k - 69) / 12.0) / sr);
    v.bellKeyToTune = s.bellKeyToTune;
    // bellKeyToTune scales the key tracking: at 1 the bell follows the keys by semitones, at 0
    // every key gets the same bell pitch. bellTune adds semitones.
    v.bellIncrement = float(880.0 * std::exp2((s.bellKeyToTune * (k - 69) + s.bellTune) / 12.0) / sr);

    // Bell level across the keyboard.
    const float t = s.bellKeytrack;
    float g;
    // Negative tracking dims the bell below key 70 and lifts it gently above: at -1, key 35 gives
    // 0 and key 105 gives 1.25. Positive tracking dims it above key 24, reaching 0 near key 75 at
    // full amount.
    if (t < 0.0f)
        g = k < 70 ? 1.0f + float(70 - k) * t / 35.0f : 1.0f + float(70 - k) * t / 140.0f;
    else
        g = k < 25 ? 1.0f - t * float(k - 24) / 206.0f : 1.0f - t * float(k - 24) / 51.5f;
    // Only gains below 1 are squared, so 0.5 becomes 0.25 while a boost stays linear.
    if (g <= 0.0f)
        g = 0.0f;
    else if (g < 1.0f)
        g *= g;
    v.bellDry = g * s.bellDryGain;
    v.bellPickup = g * s.bellPickupGain;
    v.bellActive = v.bellDry > 0.01f || v.bellPickup > 0.01f;
    v.bellEnv = 1.0f;
    v.bellDecayCoef = s.bellDecayCoef;

    // Attack.
    const float H = s.attackHardness;
    // Softer notes lose hardness: at full velocity h equals H, and with attackVelo 1 it falls to 0
    // as vc does.
    const float h = H - (1.0f - vc) * s.attackVelo * H;
    v.hardAttack = h >= 0.5f;
    if (!v.hardAttack) {
        // The ramp lasts 0.2 * a^4 seconds plus one sample: h = 0 gives 200 ms, h = 0.25 gives
        // 12.5 ms. The extra sample keeps the division finite as a nears 0.
        const float a = 1.0f - 2.0f * h, a2 = a * a;
        v.peak = 1.0f;
        v.softStep = v.softRamp = 1.0f / (0.2f * a2 * a2 * sr + 1.0f);
    } else {
        // The overshoot grows from 1 at h = 0.5 to 5 at h = 1.
        v.peak = 1.0f + 8.0f * (h - 0.5f);
        v.peakCoef = s.peakCoef;
        v.softRamp = 1.0f;
    }
    const float na = s.noiseAttackAmount, na2 = na * na;
    v.noiseRamp = v.noiseRampStep = 1.0f / (0.1f * na2 * na2 * sr + 1.0f);

    // Level and character: a harder note swings the tine further into the pickup's bend.
    const float c = s.veloToCharacter * vc + (1.0f - s.veloToCharacter) * 0.5f;
    const float l = s.veloToLevel * vc + 1.0f - s.veloToLevel;
    v.levelFactor = l;
    // amp starts at c * c, so dividing by c leaves a starting product of l * c: with c = 0.5 and l
    // = 1, 0.25 * 2 = 0.5. A c of 0 gives a silent note instead of a division by zero.
    v.levelRatio = c > 0.0f ? l / c : 0.0f;
    // Pan 0 is left and 1 is right.
    v.gainLeft = v.levelRatio * (1.0f - pan);
    v.gainRight = v.levelRatio * pan;
    v.amp = v.startAmp = c * c;

    // Decay: every note fades, held or not; higher keys faster with the keytrack.
    const double d = std::exp(-0.3 * std::exp(5.5 - 5.5 * double(decayScale) * s.decayAmount) / sr);
    const double kd = std::exp(0.05 * s.decayKeytrack * (k - 60));
    // The key factor scales the loss per sample, with key 60 neutral. The upper bound stays below
    // 1 so that the amplitude keeps falling and the note can end.
    v.decayCoef = float(std::clamp(1.0 - kd * (1.0 - d), 0.0, 0.9999998));

    // Pickup geometry.
    const float h2 = s.pickupHeight * s.pickupHeight;
    v.verticalOffset = 0.07f * h2;
    v.horizontalOffset = 0.049f * h2;
    // At level 1 the pickup sits at its set distance; a lower level moves it away, up to q = 1 at
    // level 0.
    const float q = std::max(0.0f, 1.0f - (1.0f - s.pickupDistance) * level);
    // The 0.002 keeps the distance above zero, which the divisions in render() rely on. Before key
    // tracking, q = 0.5 gives 0.0145.
    v.distance = float((0.1 * q * q * q + 0.002) * std::exp(0.15 * s.pickupKeytrack * (k - 48)));
    v.esDistance = 0.25f * v.distance;
    v.dcCoef = 0.01f;
    // This is the electromagnetic term for y = 0, so the average starts at the resting value and
    // the note does not open with a DC step.
    v.emDc = -1.0f / (0.0049f * h2 * h2 + v.distance);
    const float p2 = s.pickupOn * s.pickupOn;
    // pickupType crossfades from the electrostatic law at 0 to the electromagnetic one at 1.
    // Multiplying by the distance offsets the 1 / distance growth of a close pickup.
    v.emGain = p2 * v.distance * s.pickupType;
    v.esGain = p2 * (0.2f * v.distance + 0.002f) * (1.0f - s.pickupType);

    // Hammer noise.
    v.noiseGain = s.noiseGain;
    v.noiseActive = v.noiseGain > 0.01f;
    if (v.noiseActive) {
        // Bounded at 1: above it the one-pole colour filter would run unstable.
        v.noiseCoef = std::min(1.0f, float(880.0 * std::exp(0.0577622 * s.noiseFreqKeytrack * (k - 69) +
                                                             3.3 * s.noiseFreq) / sr));
        v.noiseRandom = s.noiseRandom;
        v.noiseEnv = 1.0f;
        v.noiseDecayCoef = s.noiseDecayCoef;
        v.randomLevel = drawLevel(s, v.noiseRandom);
        // Draws a new random noise level 20 times per second.
        v.randomClockStep = 20.0f / sr;
    }
    // The bend closes in on its target with a time constant of 5 ms.
    v.bendCoef = 200.0f / sr;
}

bool render(ZxVoice* voice, ElectricPianoSettings& s, float* left, float* right, int frames, int noiseLane) {
    State& v = stateOf(voice);
    // A voice marked kKilled without fadeOut() still has the fadeCoef of 0 from start(), so its
    // first faded sample is already 0.
    if (v.fading || voice->voiceState == ZxVoice::kKilled) {
        if (std::fabs(v.lastLeft) < kEnd && std::fabs(v.lastRight) < kEnd)
            return false;
        // Only the last output pair is scaled down; the oscillators stand still. This avoids a
        // jump to zero at little cost.
        for (int i = 0; i < frames; ++i) {
            v.lastLeft *= v.fadeCoef;
            v.lastRight *= v.fadeCoef;
            left[i] += v.lastLeft;
            right[i] += v.lastRight;
        }
        if (std::fabs(v.lastLeft) < kEnd && std::fabs(v.lastRight) < kEnd) {
            v.lastLeft = v.lastRight = 0.0f;
            return false;
        }
        return true;
    }

    v.bendTarget = s.bendFactor * v.noteFactor;
    // The smoothing only approaches its target, so a tiny remainder is closed here.
    if (std::fabs(v.bendTarget - v.bend) < 1e-5f)
        v.bend = v.bendTarget;
    if ((1.0f + (v.bend - 1.0f) * v.bellKeyToTune) * v.bellIncrement > 1.0f)
        v.bellActive = false; // above Nyquist: off for good
    if (v.noiseActive && (!s.noiseA || !s.noiseB))
        v.noiseActive = false;

    const int lane = noiseLane & 3;
    const float* noiseA = s.noiseA;
    const float* noiseB = s.noiseB;
    // Copied once per call, so a part that ends below drops out at the next block.
    const bool bell = v.bellActive, noise = v.noiseActive, hard = v.hardAttack != 0;
    float A = 0.0f;
    for (int i = 0; i < frames; ++i) {
        v.bend += (v.bendTarget - v.bend) * v.bendCoef;
        float b = 0.0f;
        if (bell) {
            v.bellPhase += (1.0f + (v.bend - 1.0f) * v.bellKeyToTune) * v.bellIncrement;
            if (v.bellPhase > 1.0f)
                v.bellPhase -= 2.0f;
            b = sn(v.bellPhase) * v.amp * v.bellEnv;
            v.bellEnv *= v.bellDecayCoef;
        }
        float nA = 0.0f, nB = 0.0f;
        if (noise) {
            v.randomClock += v.randomClockStep;
            if (v.randomClock > 1.0f) {
                v.randomClock -= 1.0f;
                v.randomLevel = drawLevel(s, v.noiseRandom);
            }
            const float G = v.amp * v.noiseEnv * v.noiseRamp * v.noiseGain * v.randomLevel;
            v.noiseStateA += (noiseA[4 * i + lane] - v.noiseStateA) * v.noiseCoef;
            v.noiseStateB += (noiseB[4 * i + lane] - v.noiseStateB) * v.noiseCoef;
            nA = v.noiseStateA * G;
            nB = v.noiseStateB * G;
            v.noiseEnv *= v.noiseDecayCoef;
            if (v.noiseRamp < 1.0f)
                v.noiseRamp += v.noiseRampStep;
            v.noiseCoef *= v.noiseDecayCoef; // the noise darkens as it fades
        }
        v.phase += v.bend * v.increment;
        if (v.phase > 1.0f)
            v.phase -= 2.0f;
        const float a0 = v.amp;
        v.amp *= v.decayCoef;

        float s1, s2;
        // The noise follows the soft ramp through s1 and s2, but a hard attack's overshoot lifts
        // only the tine and bell.
        if (hard) {
            if (v.peak > 1.0f)
                v.peak *= v.peakCoef;
            A = v.peak;
            s1 = 0.8f;
            s2 = 0.2f;
        } else {
            if (v.softRamp < 1.0f)
                v.softRamp += v.softStep;
            A = v.softRamp;
            s1 = 0.8f * A;
            s2 = 0.2f * A;
        }
        // The phase a quarter period ahead, wrapped: 0.2 gives 0.7 and 0.7 gives -0.8.
        const float r = v.phase > 0.5f ? v.phase - 1.5f : v.phase + 0.5f;
        const float x = sn(v.phase) * a0 + b * v.bellPickup + v.horizontalOffset;
        const float y = sn(r) * v.amp + b * v.bellPickup;

        // Subtracting a slow average, about 100 samples long, removes the DC that the pickup law
        // adds. The electromagnetic term below works the same way.
        const float e = y / (x * x + v.esDistance) - v.esDc;
        v.esDc += v.dcCoef * e;
        const float yo = y + v.verticalOffset;
        const float m = -1.0f / (yo * yo + v.distance) - v.emDc;
        v.emDc += v.dcCoef * m;
        const float out = (m * v.emGain + e * v.esGain + b * v.bellDry) * A;

        // Each side takes 0.8 of its own noise channel and 0.2 of the other, which narrows the
        // noise without making it mono.
        const float l = (s2 * nB + s1 * nA + out) * v.gainLeft;
        const float rr = (s1 * nB + s2 * nA + out) * v.gainRight;
        // Kept so that a later fade starts from the level last heard.
        v.lastLeft = l;
        v.lastRight = rr;
        left[i] += l;
        right[i] += rr;
    }

    // The activity display: a hard attack's overshoot reads as full, not as its mirror image.
    const float z = 1.0f - std::min(1.0f, (v.startAmp > 0.0f ? v.amp / v.startAmp : 0.0f) * A * v.levelFactor);
    // The curve lifts middle levels: 0.5 reads as 0.75. The maximum lets the loudest voice win.
    s.display = std::max(s.display, 1.0f - z * z);
    voice->priority = v.amp + voice->rank;
    // Zeroing a spent envelope keeps it from shrinking into subnormal numbers.
    if (v.noiseEnv < kEnd) {
        v.noiseEnv = 0.0f;
        v.noiseActive = false;
    }
    if (v.bellEnv < kEnd) {
        v.bellEnv = 0.0f;
        v.bellActive = false;
    }
    return v.amp > kEnd;
}

int key(ZxVoice* voice) {
    return stateOf(voice).key;
}

bool noiseActive(ZxVoice* voice) {
    return stateOf(voice).noiseActive;
}

bool fading(ZxVoice* voice) {
    return stateOf(voice).fading;
}

// The value is used unchecked, without the limits of start(); a coefficient of 1 or more would
// keep the note from ending.
void setDecayCoef(ZxVoice* voice, float coef) {
    stateOf(voice).decayCoef = coef;
}

// Call it after start(), which resets the factor to 1. render() picks it up at its next block and
// glides there.
void setNoteFactor(ZxVoice* voice, float factor) {
    stateOf(voice).noteFactor = factor;
}

// Nothing but a new start() clears the flag, so the fade cannot be undone.
void fadeOut(ZxVoice* voice, float fadeCoef) {
    State& v = stateOf(voice);
    v.fading = true;
    v.fadeCoef = fadeCoef;
}

float amplitude(ZxVoice* voice) {
    return stateOf(voice).amp;
}

bool bellActive(ZxVoice* voice) {
    return stateOf(voice).bellActive;
}

} // namespace ElectricPianoVoice

} // namespace Orb::Zx
