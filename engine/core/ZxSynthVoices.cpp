/*
 * Starts, retriggers, releases and ticks the synth's voices at control rate. Modulation codes are
 * resolved to raw float pointers when the rows are built; after that a tick writes base values
 * into the voice, lets the rows change them and turns the results into playable numbers. Shared
 * parameters reach a voice through version counters, compared at the start of a tick. startVoice
 * has to run first, because it clears the voice and binds its envelopes, LFOs and rows.
 */
#include "engine/core/ZxSynth.h"
#include "engine/core/ZxSynthDesign.h"

#include "framework/FourCC.h"
#include "platform/Random.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Orb::Zx {

using namespace synth;

// ---- voices ----------------------------------------------------------------------------------

const float* ZxSynth::sourcePointer(ZxSynthVoice* v, int32_t code) {
    // Per-voice sources point into the voice and shared ones into the synth, so built rows stay
    // usable as long as neither moves. Code 0 and unknown codes read zero, which startVoice
    // clears.
    switch (code) {
    case 1:
    case 2:
    case 3:
    case 4:
        return &v->lfoOut[code - 1];
    case 5:
        return &v->filterEnvValue;
    case 6:
        return &v->ampEnvValue;
    case 7:
        return &bendValue_;
    case 8:
        return &smooth_[SmoothPressure].current;
    case 9:
        return &v->polyPressure;
    case 10:
        return &smooth_[SmoothModWheel].current;
    case 11:
        return &breath_;
    case 12:
        return &wheel3_;
    case 13:
        return &foot_;
    case 14:
        return &sustain_;
    case 15:
        return &softPedal_;
    case 16:
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
        // Code 16 is knob 0 and code 21 is knob 5.
        return knobPointer(code - 16);
    case 22:
        return &v->busA;
    case 23:
        return &v->busB;
    case 24:
        return &v->ampEnv.gate;
    case 25:
        return &v->legato;
    case 26:
        return &v->velocity;
    case 27:
        return &v->offVelocity;
    case 28:
        return &v->keyLog;
    case 29:
        return &v->pitch;
    case 30:
        return &v->one;
    case 31:
        return &v->alternate;
    case 32:
        return &v->random;
    default:
        return &v->zero;
    }
}

// Gives a writable float for any code, so a row can write without a null check; unclaimed codes
// land in dummy. Envelope time index 3 has no code here, which is why the tick clears indices 0,
// 1, 2 and 4.
float* ZxSynth::destinationPointer(ZxSynthVoice* v, int32_t code) {
    switch (code) {
    case ZxModMatrix::DestDelay:
        return &v->delay;
    case ZxModMatrix::DestPitch:
        return &v->pitch;
    case ZxModMatrix::DestCutoff:
        return &v->cutoff;
    case ZxModMatrix::DestReso:
        return &v->resonance;
    case ZxModMatrix::DestAmp:
        return &v->amplitude;
    case ZxModMatrix::DestPan:
        return &v->pan;
    case ZxModMatrix::DestFiltAttack:
        return &v->filterEnv.timeMod[0];
    case ZxModMatrix::DestFiltHold:
        return &v->filterEnv.timeMod[1];
    case ZxModMatrix::DestFiltDecay:
        return &v->filterEnv.timeMod[2];
    case ZxModMatrix::DestFiltRelease:
        return &v->filterEnv.timeMod[4];
    case ZxModMatrix::DestAmpAttack:
        return &v->ampEnv.timeMod[0];
    case ZxModMatrix::DestAmpHold:
        return &v->ampEnv.timeMod[1];
    case ZxModMatrix::DestAmpDecay:
        return &v->ampEnv.timeMod[2];
    case ZxModMatrix::DestAmpRelease:
        return &v->ampEnv.timeMod[4];
    case ZxModMatrix::DestLfo3Rate:
        return &v->lfo3Rate;
    case ZxModMatrix::DestLfo4Rate:
        return &v->lfo4Rate;
    case ZxModMatrix::DestBusA:
        return &v->busA;
    case ZxModMatrix::DestBusB:
        return &v->busB;
    default:
        if (code >= ZxModMatrix::kDestinationCount)
            if (float* d = extraDestination(v, code))
                return d;
        return &v->dummy;
    }
}

// Claims no code, so destinationPointer falls back to dummy.
float* ZxSynth::extraDestination(ZxSynthVoice*, int32_t) {
    return nullptr;
}

// Packs the usable rows without gaps, patch routes first. The order matters: a row that reads busA
// or busB sees what earlier rows wrote in the same run, and zero if none did.
void ZxSynth::buildRows(ZxSynthVoice* v) {
    int n = 0;
    // The patch's two LFO routes.
    for (int r = 0; r < ZxSynthVoice::kFixedRows && settings_; ++r) {
        const int at = r == 0 ? kBlockLfo1 : kBlockLfo2;
        const int32_t dest = blockInt(at + 8, 0);
        // Patch routes are limited to the built-in destinations; zero or less means not routed.
        if (dest <= 0 || dest >= ZxModMatrix::kDestinationCount)
            continue;
        const int32_t first = std::clamp(blockInt(at, 0), int32_t(0), int32_t(ZxModMatrix::kSourceCount - 1));
        const int32_t second =
            std::clamp(blockInt(at + 4, 0), int32_t(0), int32_t(ZxModMatrix::kSourceCount - 1));
        // The two amount and depth pairs lie 8 bytes apart: route 1 reads its amount at +8 and its
        // depth at +12.
        const float amount = blockFloat(kBlockLfo1Amount + 8 * r, 0.5f);
        const float depth = blockFloat(kBlockLfo1Amount + 8 * r + 4, 0.0f);
        const int32_t code = blockInt(at + 12, 0);
        // A second source of 0 becomes a null pointer instead of the zero source. Function codes
        // other than 3 and 4 are reduced to 0.
        v->rows[n++].setup(sourcePointer(v, first), second ? sourcePointer(v, second) : nullptr, amount,
                           destinationPointer(v, dest), depth, code == 3 || code == 4 ? code : 0);
    }
    // The synth's rows.
    const int active = std::min(matrix_.activeRows, int32_t(ZxModMatrix::kRows));
    for (int r = 0; r < active; ++r) {
        const ZxModMatrix::Row& row = matrix_.rows[r];
        if (row.destination == ZxModMatrix::DestNone)
            continue;
        // Modifiers from kFirstShaping upward are not source codes, so they must not be looked up
        // as pointers.
        const bool plainModifier = row.modifier > 0 && row.modifier < ZxModRow::kFirstShaping;
        v->rows[n++].setup(sourcePointer(v, row.source),
                           plainModifier ? sourcePointer(v, row.modifier) : nullptr, row.amount,
                           destinationPointer(v, row.destination), row.depthCoefficient, row.function);
    }
    v->rowCount = n;
}

void ZxSynth::runRows(ZxSynthVoice* v) {
    for (int i = 0; i < v->rowCount; ++i)
        v->rows[i].run();
}

void ZxSynth::updateVoiceModulation(ZxSynthVoice* v) {
    // Taken before the values are copied, so a version bump during the copying still shows as a
    // difference at the next tick.
    v->versionSeen = version();
    // A bump of either counter changes the sum and causes a rebuild. The acquire loads keep the
    // row reads in buildRows from moving ahead of them.
    const int32_t rows =
        matrix_.version.load(std::memory_order_acquire) + routesVersion_.load(std::memory_order_acquire);
    if (rows != v->rowsVersion) {
        v->rowsVersion = rows;
        buildRows(v);
    }
    v->glideCoef = glideCoef_;
    v->tuning = pitchOffset_;
    v->smoothedCutoff = smooth_[SmoothCutoff].current;
    v->level = smooth_[SmoothLevel].current;
    v->smoothedPan = smooth_[SmoothPan].current;
    v->envDepth = smooth_[SmoothEnvDepth].current;
    v->filterEnv.refresh();
    v->ampEnv.refresh();
    for (int i = 0; i < 4; ++i)
        if (v->lfo[i].params != lfos_[i]) {
            v->lfo[i].start(lfos_[i], false); // the patch's modulators were bound meanwhile
        } else {
            v->lfo[i].refresh();
        }
}

void ZxSynth::computeGains(ZxSynthVoice* v, bool ramp) {
    v->pan = std::clamp(v->pan, 0.0f, 1.0f);
    // At pan 0.5 the level is untouched and each side gets half; at 0 or 1 it is scaled by 1 - 0.5
    // * kPanLaw and goes to one side.
    const float a = (1.0f - std::abs(v->pan - 0.5f) * kPanLaw) * v->ampEnvValue * v->amplitude;
    const float right = v->pan * a, left = a - v->pan * a;
    if (ramp) {
        // Just the steps change here; gainL and gainR stay as the point the ramp begins from.
        v->stepL = (left - v->gainL) * v->controlFraction;
        v->stepR = (right - v->gainR) * v->controlFraction;
    } else {
        // A starting voice has no earlier gain to ramp from, so the gains are set directly.
        v->gainL = left;
        v->gainR = right;
        v->stepL = v->stepR = 0.0f;
    }
}

void ZxSynth::startVoice(ZxSynthVoice* v, const uint8_t* ev, bool glideFromLast) {
    ZxVoice* pool = v->voice;
    // Wipes all state of the previous note; the pool's voice pointer is saved before and put back
    // after.
    std::memset(static_cast<void*>(v), 0, sizeof(ZxSynthVoice));
    v->voice = pool;
    v->synth = this;
    int32_t transpose, alternateIndex;
    float eventPitch, gain;
    // The event is a plain byte array, so its wider fields are copied out instead of read through
    // possibly misaligned pointers.
    std::memcpy(&transpose, ev + 4, 4);
    std::memcpy(&eventPitch, ev + 8, 4);
    std::memcpy(&gain, ev + 12, 4);
    std::memcpy(&alternateIndex, ev + 28, 4);
    // A NaN would otherwise stay in lastPitch_ and spread to the next gliding note.
    if (!std::isfinite(eventPitch))
        eventPitch = 0.0f;

    // 1. Identity and per-voice sources.
    v->key = ev[1];
    v->state = ZxSynthVoice::Playing;
    v->controlInterval = kControlInterval;
    v->controlFraction = kControlFraction;
    // Maps 0..kRandMax to -1..1, drawn once per note.
    v->random = float(platform::rand()) * 2.0f / float(platform::kRandMax) - 1.0f;
    if (alternateIndex != 0) {
        // Index 1 gives 0, 2 gives 1, 3 gives 0 again; index 0 uses the synth's own flip-flop
        // below.
        v->alternate = float((alternateIndex - 1) & 1);
    } else {
        alternateCounter_ = (alternateCounter_ + 1) & 1;
        v->alternate = float(alternateCounter_);
    }
    v->legato = legatoMark_ ? 0.0f : 1.0f;
    v->one = 1.0f;
    // 2. Velocity, key and pitch.
    v->velocity = float(std::max(int(ev[2]) - 1, 0)) / 126.0f;
    v->offVelocity = 0.5f;
    const int key = v->key + transpose;
    // Pitches are kept as logarithms with key 60 at zero, so intervals add; the tick applies exp.
    // v->key itself stays untransposed.
    v->keyLog = float(key - 60) * kSemitone;
    v->pitchTarget = (float(key - 60) + eventPitch) * kSemitone * keytrackFactor_;
    v->currentPitch = glideFromLast ? lastPitch_ : v->pitchTarget;
    // Stores the target, not the gliding position, so the next glide begins there even if this one
    // never arrived.
    lastPitch_ = v->pitchTarget;
    v->filterVelocityOffset = (v->velocity - 1.0f) * filterVelSens_;
    v->noteGain = gain;
    v->panOffset = 0.5f;
    // 3.-5. Envelopes, modulators, rows.
    const bool oneShot = ev[16] != 0 || key > oneShotAbove_;
    auto startEnvelopes = [&] {
        v->filterEnvValue = v->filterEnv.start(&filterEnv_, v->velocity, v->keyLog);
        v->ampEnvValue = v->ampEnv.start(&ampEnv_, v->velocity, v->keyLog);
        v->ampEnv.oneShot = oneShot ? 1 : 0;
    };
    startEnvelopes();
    // Must precede updateVoiceModulation, which would otherwise find unbound LFOs and start them
    // without the legato mark.
    for (int i = 0; i < 4; ++i)
        v->lfoOut[i] = v->lfo[i].start(lfos_[i], legatoMark_);
    // The cleared value 0 could equal the counters' sum and leave the rows unbuilt.
    v->rowsVersion = -1;
    updateVoiceModulation(v);
    v->busA = 0.0f;
    v->amplitude = v->level * v->noteGain;
    v->pitch = pitchOffset_ + v->currentPitch;
    v->pan = v->smoothedPan + v->panOffset;
    v->delay = delay_;
    v->cutoff = v->smoothedCutoff + v->filterVelocityOffset;
    v->resonance = resonance_;
    runRows(v);
    // 6. Delay.
    const float a = v->delay;
    if (a > 0.0f) {
        const double seconds = ZxEnvelopeTimeCurve::toTime(std::min(a, 1.0f));
        // When synced, a curve time of 0.5 gives one beat; without stream info the time counts as
        // seconds.
        const double frames = delaySync_ && streamInfo ? seconds * 2.0 * streamInfo->getSamplesPerBeat()
                                                       : seconds * double(sampleRate_);
        // Converting a double beyond the int32_t range is undefined, hence the cap.
        v->delayFrames = int32_t(std::min(frames, 2147483647.0));
    }
    // 7. The rows may have moved the envelope times: start them again with the modulation.
    startEnvelopes();
    computeGains(v, false);
}

// Moves a voice to another key without restarting envelopes or LFOs. Working with the key
// difference keeps the transpose and event pitch from the start: going from 60 to 64 adds four
// semitones.
void ZxSynth::retriggerVoice(ZxSynthVoice* v, const uint8_t* ev, bool glide) {
    v->state = ZxSynthVoice::Playing;
    const int delta = int(ev[1]) - v->key;
    v->key = ev[1];
    v->keyLog += kSemitone * float(delta);
    v->pitchTarget += kSemitone * float(delta) * keytrackFactor_;
    if (!glide)
        v->currentPitch = v->pitchTarget;
    lastPitch_ = v->pitchTarget;
}

void ZxSynth::releaseVoice(ZxSynthVoice* v, bool kill, int32_t velocity) {
    if (kill) {
        v->state = ZxSynthVoice::Killed;
    } else {
        v->state = ZxSynthVoice::Released;
        // A negative offVelocity is left alone. Release velocity 127 maps to 1, and both 1 and 0
        // map to 0.
        if (v->offVelocity >= 0.0f)
            v->offVelocity = velocity == 0 ? 0.0f : float(velocity - 1) / 126.0f;
    }
    if (!v->filterEnv.oneShot)
        v->filterEnv.release(false);
    // A kill ends even a one-shot amp envelope, which ignores an ordinary release.
    if (kill)
        v->ampEnv.release(true);
    else if (!v->ampEnv.oneShot)
        v->ampEnv.release(false);
    for (auto& m : v->lfo)
        m.release();
}

void ZxSynth::releaseVoice(ZxVoice* voice, int32_t* info) {
    if (info) {
        info[0] = int32_t(voice->reportValue0());
        info[1] = int32_t(voice->reportValue1());
    }
    // Voices without this synth's state go to the base class.
    if (ZxSynthVoice* v = ZxSynthVoice::of(voice); v && v->synth == this)
        releaseVoice(v, true, -1);
    else
        ZxVoiceUser::releaseVoice(voice, nullptr);
}

void ZxSynth::tickVoiceEnvelopes(ZxSynthVoice* v) {
    if (v->versionSeen != version())
        updateVoiceModulation(v);
    // 1. Envelopes.
    v->filterEnv.step();
    v->ampEnv.step();
    v->filterEnvValue = v->filterEnv.value();
    v->ampEnvValue = v->ampEnv.value();
    // 2. Glide and the unmodulated targets.
    v->currentPitch += (v->pitchTarget - v->currentPitch) * v->glideCoef;
    v->pitch = v->currentPitch + v->tuning;
    v->cutoff = v->smoothedCutoff + v->filterVelocityOffset + v->filterEnvValue * v->envDepth;
    v->resonance = resonance_;
    v->amplitude = v->level * v->noteGain;
    v->pan = v->smoothedPan + v->panOffset;
    // 3. Rows.
    v->dummy = v->delay = v->busA = v->busB = v->lfo3Rate = v->lfo4Rate = 0.0f;
    // Cleared before the rows run, so time modulation does not pile up from tick to tick.
    for (int s : {0, 1, 2, 4}) {
        v->filterEnv.timeMod[s] = 0.0f;
        v->ampEnv.timeMod[s] = 0.0f;
    }
    runRows(v);
    // 4. Outputs.
    v->cutoff = std::exp(std::min(v->pitch * filterKeytrack_ + v->cutoff, 20.0f));
    v->pitch = std::exp(std::clamp(v->pitch + v->pitchOffset, -20.0f, 20.0f));
    v->resonance = std::clamp(v->resonance, 0.0f, 1.0f);
    computeGains(v, true);
    // 5. Modulators for the next tick.
    v->lfoOut[0] = v->lfo[0].stepTick();
    v->lfoOut[1] = v->lfo[1].stepTick();
    // Stepped after the rows because they set the rate: 0 gives factor 1, about 0.69 doubles it.
    // The rows therefore read LFO values from the tick before.
    v->lfoOut[2] = v->lfo[2].stepTickScaled(std::exp(std::clamp(v->lfo3Rate, -10.0f, 10.0f)));
    v->lfoOut[3] = v->lfo[3].stepTickScaled(std::exp(std::clamp(v->lfo4Rate, -10.0f, 10.0f)));
}

// startVoice clears the voice with memset, which relies on this.
static_assert(std::is_trivially_copyable_v<ZxSynthVoice>);
static_assert(ZxVoice::kStateOffset + sizeof(ZxSynthVoice) <= ZxVoiceManager::kDefaultBlockSize,
              "the synth's voice state fits the pool's default voice block");

} // namespace Orb::Zx
