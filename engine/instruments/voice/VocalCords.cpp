/*
 * Turns note events into a synthesised voice tone. handleMidi starts, retargets or fades pool
 * voices, and process runs each one sample by sample from pulse train through the filters to the
 * outputs. Parameter changes are reduced to coefficients and bump parameterVersion_; a voice
 * compares this with its own coefVersion at the start of a block and copies what it needs. Bend
 * skips that path and is read afresh per block. Pitch, vibrato and brightness move only at control
 * ticks 32 samples apart, while pulses, noise, filters and level move per sample.
 */
#include "engine/instruments/voice/VocalCords.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "engine/core/ZxBandLimitedSteps.h"
#include "engine/core/ZxEvent.h"
#include "engine/effects/EffectCommon.h"
#include "framework/DSPInterfaces.h"
#include "framework/kxParameterType.h"
#include "platform/Random.h"

namespace Orb::Zx {

namespace {

// One note's state, kept in its pool voice.
struct VocalCordsVoice {
    // The note whose note-off this voice answers; retarget rewrites it, so in mono mode it follows
    // the sounding note.
    int32_t key;
    int32_t coefVersion;
    float pitch;        // semitones from middle C, octave included
    float velocityGain;
    int32_t controlCountdown;
    float pitchVelocity, increment; // the spring and the phase increment it drives
    float jitterAmount, vibStepCopy, vibDepthNow, vibPhase;
    float pulsePhase, baseIncrement;
    BandLimitedStepBuffer impulses;
    // A brightCoef of exactly 0 means the voice has not rendered yet; process then takes
    // brightTarget at once instead of gliding to it.
    float glottal, bodyState, bodyCoefCopy, brightState, brightTarget, brightCoef;
    float buzzScaleCopy, breathScaleCopy, noiseLow, noiseLowCoefCopy, noseCopy, nasalCoef;
    float nasalLow, nasalBand, previousBright;
    // level closes the fraction levelRate of its distance to levelTarget per sample, so a note-off
    // only needs to set the target to 0.
    float level, levelRate, levelTarget;
    // The voice's own noise and jitter source: a stream shared by the voices would hand its
    // values out voice by voice per block, so each voice's noise would change with the block size.
    uint32_t noiseState;
};
// The state lives in bytes owned by the pool voice, so it must be copyable as bytes and need no
// destructor.
static_assert(std::is_trivially_copyable_v<VocalCordsVoice>);

VocalCordsVoice& voiceOf(ZxVoice* v) {
    return *v->state<VocalCordsVoice>();
}
const VocalCordsVoice& voiceOf(const ZxVoice* v) {
    return *const_cast<ZxVoice*>(v)->state<VocalCordsVoice>();
}

// vibStep_ has this period multiplied into it, so the vibrato rate stays right if the period
// changes.
constexpr int kControlPeriod = 32;
// A time constant of 100 samples at any sample rate: the level falls to 1% in about 460 samples.
constexpr float kStopRate = 0.01f;  // per sample
constexpr float kAlive = 1e-6f;
constexpr float kPi = 3.14159265f;
// The increment stays below a whole cycle per sample: above it the glottal leak would be unstable
// (reached only by absurd bends of the top keys).
constexpr float kMaxIncrement = 0.5f;


const kxParameterTypeString kModes("Poly|Mono");
const kxParameterTypeInt kOctaves("%+d", nullptr, -2, 4);
const kxParameterTypeExp kVibRates(nullptr, "Hz", 2.75f, 11.0f);
const kxParameterTypeBiPercent kBipolar("%+.0f", "%", -100.0f, 100.0f);

} // namespace

const kxParameterInfo VocalCords::kParameters[kParameterCount] = {
    {kMono, "Mono", 0, 0.0f, "Mode", &kModes, nullptr, 0},
    {kOctave, "Octave", 0, 0.5f, "Octave", &kOctaves, nullptr, 0},
    {kScoop, "Scoop", 0, 0.5f, "Pitch Scoop", &kEffectPercentType, nullptr, 0},
    {kJitter, "Jitter", 0, 0.5f, "Pitch Jitter", &kEffectPercentType, nullptr, 0},
    {kVibRate, "VibRate", 0, 0.5f, "Vib Rate", &kVibRates, nullptr, 0},
    {kVibDepth, "VibDepth", 0, 0.2f, "Vib Depth", &kEffectPercentType, nullptr, 0},
    {kVibAT, "VibAT", 0, 0.4f, "AT>Vib", &kEffectPercentType, nullptr, 0},
    {kBright, "Bright", 0, 0.5f, "Bright", &kEffectPercentType, nullptr, 0},
    {kKeyBright, "KeyBright", 0, 0.5f, "Key>Bright", &kBipolar, nullptr, 0},
    {kVelBright, "VelBright", 0, 1.0f, "Vel>Bright", &kEffectPercentType, nullptr, 0},
    {kVelLevel, "VelLevel", 0, 0.25f, "Vel>Level", &kEffectPercentType, nullptr, 0},
    {kBreath, "Breath", 0, 0.5f, "Breath", &kEffectPercentType, nullptr, 0},
    {kBuzz, "Buzz", 0, 0.5f, "Buzz", &kEffectPercentType, nullptr, 0},
    {kNose, "Nose", 0, 0.5f, "Nose", &kBipolar, nullptr, 0},
    {kBody, "Body", 0, 0.5f, "Body", &kBipolar, nullptr, 0},
};

VocalCords::VocalCords(kxDSP_Parent* parent, kxStreamInfo* streamInfo)
    : ZxModule<VocalCords, AnaloguePolyBase>(parent, streamInfo) {
    // voiceOf reads VocalCordsVoice in place, so the size must be set before a voice is allocated.
    setVoiceStateBytes(sizeof(VocalCordsVoice));
    notes_.mode = ZxNoteStack::kLast;
    bandLimitedImpulse(); // built here, so the first note allocates nothing
}

VocalCords::~VocalCords() {
    ZxVoiceUser::releaseAllVoices();
}

bool VocalCords::prepare(kxStreamInfo* streamInfo) {
    sampleRate_ = restartVoices(streamInfo);
    // Must come before applyAllParameters, because the vibrato step and the body coefficient are
    // derived from it.
    invSampleRate_ = 1.0f / sampleRate_;
    notes_.clear();
    aftertouch_ = 0.0f;
    bendFactor_ = 1.0f;
    sustain_ = false;
    // This depends on the sample rate alone, so voices copy it once in start and not on parameter
    // changes.
    noiseLowCoef_ = onePoleCoefficient(2800.0f * invSampleRate_);
    applyAllParameters();
    return true;
}

void VocalCords::applyParameter(int index, float x) {
    switch (index) {
    case kMono:
        mono_ = x > 0.5f;
        break;
    case kOctave:
        // Acts from the next setNote on; a sounding voice keeps the pitch it has.
        octave_ = std::clamp(kOctaves.toIndex(x), -2, 2);
        break;
    case kScoop:
        // At full scoop the factor is about 0.970, roughly half a semitone down. start applies it
        // twice, so a note begins about one semitone low; a release applies it once.
        scoop_ = std::exp(-0.03f * x);
        break;
    case kJitter:
        jitter_ = 0.7f * x * x * x;
        break;
    case kVibRate:
        // Radians per control tick, about 0.025 for 5.5 Hz at 44100 Hz. The same number is the
        // time step of the pitch spring and of the brightness smoothing, so a faster vibrato also
        // makes glides faster.
        vibStep_ = 2.0f * kPi * float(kControlPeriod) * kVibRates.toPlain(x) * invSampleRate_;
        break;
    case kVibDepth:
        vibDepth_ = 0.06f * x * x;
        break;
    case kVibAT:
        // The depth at full pressure, not an amount added to vibDepth_; process interpolates
        // between the two.
        vibAftertouch_ = 0.06f * x * x;
        break;
    case kBright:
        bright_ = 2.0f * x;
        break;
    case kKeyBright:
        // 0.1155 is twice ln(2)/12, and the result is multiplied by the pitch in semitones. At x =
        // 0.5 an octave up halves the factor while the increment doubles, so the corner stays put
        // across the keys; at x = 1 it follows the pitch fully.
        keyBright_ = (x - 1.0f) * 0.1155f;
        break;
    case kVelBright:
        velBright_ = 3.0f * x;
        break;
    case kVelLevel:
        velLevel_ = 1.3f * x - 0.3f;
        break;
    case kBreath:
        breathScale_ = 1.8311106e-06f * x * x + 3.0518508e-11f;
        break;
    case kBuzz:
        buzzScale_ = 3.6622212e-06f * x * x + 3.0518508e-11f;
        break;
    case kNose:
        nose_ = 0.7f * x - 0.5f;
        break;
    case kBody:
        // The corner falls as the value rises, from exp(6.4), about 602, to exp(4.2), about 67, so
        // higher settings let more low end through.
        bodyCoef_ = onePoleCoefficient(std::exp(6.4f - 2.2f * x) * invSampleRate_);
        break;
    default:
        break;
    }
    ++parameterVersion_;
}

// ---- notes ----

void VocalCords::setNote(ZxVoice* voice, int note, int velocity) {
    VocalCordsVoice& s = voiceOf(voice);
    s.key = note;
    // With octave_ at 0 this is note - 60. Note 69 gives 9, and the increment below then stands
    // for 440 Hz.
    s.pitch = float(note + 12 * (octave_ - 5));
    // Velocity 127 gives 1 and velocity 64 about 0.254, since the square is scaled by 1/16129.
    s.velocityGain = float(velocity * velocity) * 6.200012e-05f;
    s.baseIncrement = 261.62558f * std::exp2(s.pitch / 12.0f) * invSampleRate_;
    // With velLevel_ at 1 velocity 127 aims for 0.5 and velocity 64 for about 0.127; near 0 both
    // come close to 0.3.
    s.levelTarget = ((s.velocityGain - 1.0f) * velLevel_ + 1.0f) * (0.2f * velLevel_ + 0.3f);
    // One behind the current version, so the next block recomputes the brightness, which depends
    // on the pitch and velocity just set.
    s.coefVersion = parameterVersion_ - 1;
}

void VocalCords::start(ZxVoice* voice, int note, int velocity, int stackCount) {
    VocalCordsVoice& s = voiceOf(voice);
    s = VocalCordsVoice{};
    setNote(voice, note, velocity);
    s.increment = scoop_ * scoop_ * s.baseIncrement; // starts below the pitch and springs up
    // Draws up to 32767 land between -3 and 3, inside the ±pi the sine approximation needs, and
    // keep the vibrato of separate voices out of step.
    s.vibPhase = float(platform::rand()) * 0.00018311106f - 3.0f;
    s.noiseState = uint32_t(platform::rand()) << 15 ^ uint32_t(platform::rand());
    s.noiseLowCoefCopy = noiseLowCoef_;
    s.nasalCoef = 12000.0f * invSampleRate_;
    // A count of 1, the first key of a mono phrase, gets a time constant of about 0.5 ms. Poly
    // notes pass 0 and get about 10 ms, as does a mono note started with other keys still on the
    // stack.
    s.levelRate = (stackCount == 1 ? 2000.0f : 100.0f) * invSampleRate_;
    // The first sample counts this down to 0, so the control tick runs before the first pulse is
    // made.
    s.controlCountdown = 1;
    voice->voiceState = ZxVoice::kSounding;
}

void VocalCords::retarget(ZxVoice* voice, int note, int velocity) {
    // Increment, phases, filters and level are left alone: the spring glides from the current
    // pitch to the new one and the tone does not restart.
    setNote(voice, note, velocity);
    voice->voiceState = ZxVoice::kSounding;
}

void VocalCords::stop(ZxVoice* voice) {
    VocalCordsVoice& s = voiceOf(voice);
    // The voice is not freed here; it fades and ends when process finds its level negligible.
    voice->voiceState = ZxVoice::kReleased;
    s.levelRate = kStopRate;
    s.levelTarget = 0.0f;
    s.baseIncrement *= scoop_;
}

void VocalCords::stopPedalHeld() {
    for (ZxVoice* v = ownVoices(); v; v = v->nextOwn)
        if (v->voiceState == kPedalHeld)
            stop(v);
}

void VocalCords::stopAll() {
    for (ZxVoice* v = ownVoices(); v; v = v->nextOwn)
        stop(v);
    // Otherwise a later note-off could bring back a key pressed before the stop.
    notes_.clear();
}

bool VocalCords::handleMidi(const uint8_t* m) {
    if (!m)
        return false;
    takeParameters(); // a note plays with the values set before it
    const int note = m[1] & 0x7F;
    switch (m[0] & 0xF0) {
    case kEventNote: {
        const int velocity = m[2] & 0x7F;
        int stackCount = 0;
        if (mono_) {
            uint8_t entry[ZxNoteStack::kEventSize] = {kEventNote, uint8_t(note), uint8_t(velocity)};
            notes_.push(entry);
            stackCount = notes_.count;
            // Mono reuses whatever voice exists, even one that is fading out, so a second voice is
            // not allocated beside it.
            if (ownVoices()) {
                retarget(ownVoices(), note, velocity);
                return true;
            }
        }
        if (ZxVoice* voice = allocateVoice(0, nullptr))
            start(voice, note, velocity, stackCount);
        return true;
    }
    case 0x80:
    case 0x90: {
        // 128 lies outside the 7-bit velocity range, so it cannot be mistaken for an ordinary
        // release velocity.
        const bool hardStop = (m[0] & 0xF0) == 0x80 && m[2] == 128;
        const uint8_t* now = notes_.release(note);
        for (ZxVoice* v = ownVoices(); v; v = v->nextOwn) {
            // In mono, releasing a held key that is not the sounding one only takes it off the
            // stack; no voice matches, so the sound goes on.
            if (voiceOf(v).key != note)
                continue;
            if (hardStop) {
                stop(v);
            } else if (sustain_) {
                // Only the state changes: the level target stays up and the voice sounds until
                // stopPedalHeld finds it.
                v->voiceState = kPedalHeld;
            } else if (mono_ && now) {
                retarget(v, now[1] & 0x7F, now[2] & 0x7F);
            } else {
                VocalCordsVoice& s = voiceOf(v);
                v->voiceState = ZxVoice::kReleased;
                s.levelTarget = 0.0f;
                s.baseIncrement *= scoop_; // the pitch falls as the voice fades
            }
        }
        return true;
    }
    case 0xB0:
        switch (m[1]) {
        case 64: {
            const bool was = sustain_;
            sustain_ = m[2] > 63;
            if (was && !sustain_)
                stopPedalHeld();
            break;
        }
        case 120:
        case 123:
            stopAll();
            break;
        case 121: {
            aftertouch_ = 0.0f;
            const uint8_t pedalUp[3] = {0xB0, 64, 0};
            // Sent as a pedal-up message so that voices held by the pedal are released by the same
            // path as a real one.
            handleMidi(pedalUp);
            ++parameterVersion_;
            break;
        }
        default:
            break;
        }
        return true;
    case 0xD0:
        aftertouch_ = float(m[1] & 0x7F) * 0.007874016f;
        ++parameterVersion_;
        return true;
    case kEventTuning: {
        float semitones = 0.0f;
        if (!readTuningSemitones(m, &semitones))
            return false;
        // No version bump is needed, because process reads the bend afresh for each block.
        bendFactor_ = std::exp2(semitones / 12.0f);
        return true;
    }
    default:
        return false;
    }
}

float VocalCords::firstVoiceHz() const {
    const ZxVoice* v = ownVoices();
    return v ? voiceOf(v).increment * sampleRate_ : 0.0f;
}

// ---- audio ----

void VocalCords::process(const float**, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    renderOwnVoices(outputs, frames, status, offset, [this](ZxVoice* v, float* left, float* right, int frames) {
        VocalCordsVoice& s = voiceOf(v);
        if (s.coefVersion != parameterVersion_) {
            s.coefVersion = parameterVersion_;
            s.bodyCoefCopy = bodyCoef_;
            s.noseCopy = nose_;
            s.breathScaleCopy = breathScale_;
            s.buzzScaleCopy = buzzScale_;
            s.jitterAmount = jitter_;
            s.vibStepCopy = vibStep_;
            s.vibDepthNow = vibDepth_ + (vibAftertouch_ - vibDepth_) * aftertouch_;
            // The cap of 20 keeps exp finite, and the floor of 0.5 keeps the corner from dropping
            // below half the note's own increment.
            const float b = std::max(
                std::exp(std::min(keyBright_ * s.pitch + bright_ + (s.velocityGain - 1.0f) * velBright_, 20.0f)), 0.5f);
            const float f = b * s.baseIncrement;
            s.brightTarget = f >= 0.5f ? 0.929f : onePoleCoefficient(f);
            if (s.brightCoef == 0.0f)
                s.brightCoef = s.brightTarget;
        }
        const float t = std::min(bendFactor_ * s.baseIncrement, kMaxIncrement);
        platform::RandomStream noise(s.noiseState);
        for (int i = 0; i < frames; ++i) {
            // The countdown lives in the voice and runs on across blocks, so control ticks do not
            // depend on the block size.
            if (--s.controlCountdown <= 0) {
                s.controlCountdown = kControlPeriod;
                const float r = float(noise.next());
                s.vibPhase += s.vibStepCopy;
                if (s.vibPhase > kPi)
                    s.vibPhase -= 2.0f * kPi;
                const float sine = s.vibPhase - 0.101324f * s.vibPhase * s.vibPhase * s.vibPhase;
                const float target = t + t * s.vibDepthNow * sine + t * s.jitterAmount * (r * 3.051851e-05f - 0.5f);
                // A spring of stiffness 1 and damping 0.7, well under the critical 2, so the pitch
                // overshoots its target before settling. The velocity is updated first and the new
                // value moves the increment.
                s.pitchVelocity += (target - 0.7f * s.pitchVelocity - s.increment) * s.vibStepCopy;
                s.increment = std::clamp(s.increment + s.vibStepCopy * s.pitchVelocity, 0.0f, kMaxIncrement);
                s.brightCoef += (s.brightTarget - s.brightCoef) * s.vibStepCopy;
            }
            s.pulsePhase -= s.increment;
            if (s.pulsePhase < 0.0f) {
                // The fraction says how long ago within this sample the phase crossed zero. From
                // phase 0.002 with increment 0.01 it reaches -0.008, giving 0.8, and then wraps to
                // 0.992.
                insertBandLimitedStep(&s.impulses, s.increment > 0.0f ? -s.pulsePhase / s.increment : 0.0f, 1.0f);
                s.pulsePhase += 1.0f;
            }
            const float p = takeBandLimitedStep(&s.impulses);
            // A leaky integrator turns the pulses into a falling ramp. Subtracting the increment
            // cancels their mean of one pulse per cycle, and a leak proportional to the increment
            // keeps the wave shape alike at different pitches.
            s.glottal = s.glottal + p - s.increment - s.glottal * s.increment;
            s.brightState += (s.glottal - s.brightState) * s.brightCoef;

            // The phase counts down, so buzz is added in the last quarter of a cycle, just before
            // the next pulse.
            const float scale = s.breathScaleCopy + (s.pulsePhase < 0.25f ? s.buzzScaleCopy : 0.0f);
            const float w = float(noise.next()) * scale;
            // noiseLow follows the noise minus the voiced signal, so w - noiseLow below holds both
            // the high-passed noise and the low-passed voice.
            s.noiseLow += (w - s.brightState - s.noiseLow) * s.noiseLowCoefCopy;

            s.nasalLow += s.nasalCoef * s.nasalBand;
            s.nasalBand += (s.brightState + s.previousBright - s.nasalLow - s.nasalBand) * s.nasalCoef;
            s.previousBright = s.brightState;

            // bodyState tracks the slow part of the signal and is subtracted here, which makes the
            // high-pass.
            const float y = s.nasalBand * s.noseCopy - s.bodyState + (w - s.noiseLow);
            s.bodyState += y * s.bodyCoefCopy;
            const float out = y * s.level;
            s.level += (s.levelTarget - s.level) * s.levelRate;
            left[i] += out;
            right[i] += out;
        }
        // Without this the voice would replay the same noise in the next block.
        s.noiseState = noise.state();
        v->priority = float(v->voiceState) + v->rank + s.level;
        // Adding the target keeps a new voice alive while its level is still 0; a fading voice
        // ends once the level itself is negligible.
        return s.level + s.levelTarget > kAlive;
    });
}

} // namespace Orb::Zx
