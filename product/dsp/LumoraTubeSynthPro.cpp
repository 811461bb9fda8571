/*
 * Runs a polyphonic synthesizer with two oscillators a voice: parameters in 0..1 become
 * ready-to-use engine values, events start and stop voices, and render mixes the voices into
 * stereo buffers. The raw parameter values are kept beside the derived ones in v_, so a change of
 * sample rate, tempo or mode can recompute what depends on it. A sounding voice sits both in the
 * pool's active list and in the engine's own list, and the two must stay in step. Call prepare
 * before rendering at a new sample rate; it ends the voices and replays the parameters.
 */
#include "product/dsp/LumoraTubeSynthPro.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/ResidentMemory.h"

using Orb::Zx::ZxEvent;

namespace {

// Pitches and cutoffs are natural logarithms, so intervals are added rather than multiplied: ln 2
// is an octave and ln 2 / 12 a semitone.
constexpr float kSemitone = 0.0577622652f;
constexpr float kOctave = 0.693147182f;
constexpr float kLn1000 = 6.90775537f;
constexpr float kLn1e6 = 13.8155107f; // ln 1e6: the depth of the modulation targets that span six decades
constexpr float kLfoPhaseFactor = 0.725623608f;
// Periods in beats, slow to fast. syncPeriod reads them with 19 steps, so the table must keep 20
// entries; a rate of 0.5 gives index 10, one beat.
constexpr float kSyncPeriods[20] = {8.0f,   6.0f,        5.0f,       4.0f,    3.5f,        3.0f,       2.5f,
                                    2.0f,   1.5f,        1.3333334f, 1.0f,    0.75f,       0.6666667f, 0.5f,
                                    0.375f, 0.33333334f, 0.25f,      0.1875f, 0.16666667f, 0.125f};

// Rounds a 0..1 value to the nearest of steps + 1 positions, so the two end positions are half as
// wide as the others: with 4 steps, 0.6 gives int(2.9) = 2 and 1.0 gives 4. The min keeps table
// lookups in range.
int stepIndex(float v, float steps) {
    return std::min(int(steps * v + 0.5f), int(steps));
}

// One-pole coefficient per tick; time constant from 0.441 ms (x = -1) to 44.1 s (x = 1).
float tickCoefficient(float x) {
    // For x = 0 the inner exponential is about 316, and 316 / 44100 leads to a coefficient of
    // about 0.0071. The result stays between 0 and 1.
    return 1.0f - std::exp(-std::exp(5.7564626f * (1.0f - x)) / 44100.0f);
}

bool validRate(double sr) {
    return std::isfinite(sr) && sr >= 1000.0 && sr <= 1.0e6;
}

} // namespace

float syncPeriod(float rate) {
    return kSyncPeriods[stepIndex(rate, 19.0f)];
}

// ---------------------------------------------------------------------------------------------
// Voice pool

namespace {

// Bytes a voice takes in the pool's block, a whole number of its alignment.
constexpr size_t kVoiceStride = (sizeof(TubeVoice) + alignof(TubeVoice) - 1) / alignof(TubeVoice) * alignof(TubeVoice);
} // namespace

// A voice is 0.3 MB, nearly all of it the oscillators' feedback-delay lines (each VTO's in its
// largest form), which an oscillator clears in full the first time it starts after being built
// or forgotten. The six voices are built in one mapping that the system hands out zeroed, so
// nothing clears it a second time; its pages are made resident here, on the main thread, so that
// no note start faults one in on the audio thread.
LumoraVoiceManager::LumoraVoiceManager() {
    blockBytes_ = kVoiceStride * kCapacity;
    block_ = platform::mapResidentZeroes(blockBytes_);
    for (int i = 0; i < kCapacity; ++i) {
        // Default-initialised: the members with initialisers are set, the lines keep the zeros.
        entries[i].voice = ::new (block_ + size_t(i) * kVoiceStride) TubeVoice;
        entries[i].voice->poolIndex = i;
        entries[i].next = (i + 1 < kCapacity) ? &entries[i + 1] : nullptr;
    }
    freeList = &entries[0];
}

// Placement new built the voices, so their destructors are called by hand, before the mapping they
// live in goes away.
LumoraVoiceManager::~LumoraVoiceManager() {
    for (Entry& e : entries)
        if (e.voice)
            e.voice->~TubeVoice();
    platform::unmapResident(block_, blockBytes_);
}

// Hands out a free entry or, when none is left, an active one, and puts it at the head of the
// active list, which therefore runs from newest to oldest. Only the first case raises count,
// because a stolen voice is already counted. The caller sets the new owner and user.
LumoraVoiceManager::Entry* LumoraVoiceManager::take() {
    Entry* e = freeList;
    if (e) {
        freeList = e->next;
        ++count;
    } else {
        // Steal the lowest priority; ties keep the entry nearer the head.
        for (Entry* a = activeList; a; a = a->next)
            if (!e || a->voice->priority < e->voice->priority)
                e = a;
        if (!e)
            return nullptr;
        // The previous user must drop the voice from its own list and count first, or two lists
        // would run through the same next pointer.
        if (e->user)
            e->user->detachVoice(e->voice);
        // unlink from the active list
        if (e->prev)
            e->prev->next = e->next;
        else
            activeList = e->next;
        if (e->next)
            e->next->prev = e->prev;
    }
    e->prev = nullptr;
    e->next = activeList;
    if (activeList)
        activeList->prev = e;
    activeList = e;
    return e;
}

// Moves a voice from the active list to the free list. Null or an index outside the pool is
// ignored. Otherwise count falls unconditionally, so a voice may come back only once for each
// take.
void LumoraVoiceManager::freeVoice(TubeVoice* voice) {
    if (!voice || voice->poolIndex < 0 || voice->poolIndex >= kCapacity)
        return;
    Entry* e = &entries[voice->poolIndex];
    voice->owner = nullptr;
    e->user = nullptr;
    --count;
    if (e->prev)
        e->prev->next = e->next;
    else if (activeList == e)
        activeList = e->next;
    if (e->next)
        e->next->prev = e->prev;
    e->prev = nullptr;
    e->next = freeList;
    freeList = e;
}

// Unlinks a voice without giving it back to the pool, for take, which reuses it at once. Walking
// the links instead of the voices lets the head be removed like any other voice. Returns null when
// the voice is not in the list.
TubeVoice* LumoraVoiceUser::detachVoice(TubeVoice* voice) {
    for (TubeVoice** link = &voices; *link; link = &(*link)->next) {
        if (*link == voice) {
            *link = voice->next;
            voice->next = nullptr;
            --activeCount;
            return voice;
        }
    }
    return nullptr;
}

// Ends a voice at once and, if lastOut is given, reports the last sample it put out, so the caller
// can fade from that level. The copy comes before the voice returns to the pool, where it may be
// reused.
void LumoraVoiceUser::releaseVoice(TubeVoice* voice, float* lastOut) {
    if (lastOut) {
        lastOut[0] = voice->lastLeft;
        lastOut[1] = voice->lastRight;
    }
    for (TubeVoice** link = &voices; *link; link = &(*link)->next) {
        if (*link == voice) {
            *link = voice->next;
            voice->next = nullptr;
            freeVoice(voice);
            return;
        }
    }
}

// The voices have to go back before the pool that holds their memory is deleted.
LumoraVoiceUser::~LumoraVoiceUser() {
    releaseAllVoices();
    delete pool;
    pool = nullptr;
}

void LumoraVoiceUser::attach() {
    if (!pool)
        pool = new LumoraVoiceManager();
}

void LumoraVoiceUser::releaseAllVoices() {
    while (voices) {
        TubeVoice* v = voices;
        voices = v->next;
        v->next = nullptr;
        freeVoice(v);
    }
}

// Gets a voice, first giving up one if the limit is passed, and links it at the head of the list.
// The new voice is counted before the test: with a limit of 2 and two voices present, activeCount
// is 3 and one is released. A limit of 0 leaves only the pool's size as a bound.
TubeVoice* LumoraVoiceUser::allocateVoice(int, float* lastOut) {
    ++activeCount;
    if (voiceLimit != 0 && activeCount > voiceLimit && voices) {
        TubeVoice* candidate = voices;
        // The list runs from newest to oldest, so <= moves a tie on to the older voice. Voices
        // being killed (state 0) are passed over, except the head, which is the starting
        // candidate.
        for (TubeVoice* v = voices->next; v; v = v->next)
            if (v->priority <= candidate->priority && v->state > 0)
                candidate = v;
        releaseVoice(candidate, lastOut);
    }
    LumoraVoiceManager::Entry* e = pool ? pool->take() : nullptr;
    if (!e) {
        --activeCount;
        return nullptr;
    }
    TubeVoice* voice = e->voice;
    voice->owner = this;
    e->user = this;
    // The high starting value keeps a new voice from being chosen for stealing while others rank
    // lower.
    voice->priority = 999999.9f;
    voice->next = voices;
    voices = voice;
    voice->state = 4;
    voice->idBase = float(voiceIdBase);
    return voice;
}

void LumoraVoiceUser::freeVoice(TubeVoice* voice) {
    if (pool)
        pool->freeVoice(voice);
    --activeCount;
}

// Only stores the limit. Sounding voices are untouched until allocateVoice applies it, releasing
// at most one voice for each new one.
void LumoraVoiceUser::setMaxVoices(int count) {
    voiceLimit = count;
}
void LumoraVoiceUser::setVoiceIdBase(int base) {
    voiceIdBase = base;
}

// ---------------------------------------------------------------------------------------------
// Engine

LumoraTubeSynthPro::LumoraTubeSynthPro(uint32_t randomSeed) : random_(randomSeed) {
    attach();
    tube::tubeTables(); // builds the shared tables once
    v_.lfoState[0].holdIndex = 0;
    v_.lfoState[1].holdIndex = 50;
    // The factor hostInfoChanged computes for 120 beats per minute: 120 * 0.0010416667.
    v_.tempoFactor = 0.125f;
    // Has to come before the parameter loop, since the pitch, cutoff and LFO formulas use these
    // constants.
    setSampleRateConstants(48000.0);
    for (int i = 0; i < TubeParam::kCount; ++i)
        setVoiceParameter(i, 0.6f);
}

LumoraTubeSynthPro::~LumoraTubeSynthPro() {
    releaseAllVoices();
}

// Frequencies are held as ln(f / sample rate), so these constants shift with the rate and every
// value built on them must be recomputed afterwards. A tick is about 1 ms in whole samples: 44100
// Hz gives 44.
void LumoraTubeSynthPro::setSampleRateConstants(double sr) {
    v_.sampleRate = sr;
    v_.sampleTime = float(1.0 / sr);
    v_.logLow = float(std::log(20.0 / sr));
    v_.logFilterBase = float(std::log(10.0 / sr));
    v_.logMiddleC = float(std::log(261.62558 / sr));
    v_.tickSamples = std::max(1, int(sr * 0.001));
}

// Puts voices, notes, fades, LFOs and meters back to their starting state at the given rate. The
// transport, expression and pitch bend are kept.
bool LumoraTubeSynthPro::prepare(double sampleRate) {
    releaseAllVoices();
    sustain_ = false;
    noteStack_.clear();
    // A sample rate that is not usable keeps the last valid one.
    setSampleRateConstants(validRate(sampleRate) ? sampleRate : v_.sampleRate);
    // Every voice block and fade starts from scratch, so a render after prepare and a seed
    // reset repeats exactly.
    for (LumoraVoiceManager::Entry& entry : pool->entries) {
        TubeVoice* v = entry.voice;
        v->vto1.visit([](auto& osc) { osc.forget(); });
        v->vto2.visit([](auto& osc) { osc.forget(); });
    }
    for (tube::DecayingOffset& f : fades_)
        f = tube::DecayingOffset{};
    for (int i = 0; i < 2; ++i) {
        v_.lfoState[i] = TubeEngineLfo{};
        v_.lfoState[i].holdIndex = i == 0 ? 0 : 50;
    }
    warmStarted_ = false;
    for (int i = 0; i < kMeterCount; ++i)
        setMeter(i, 0.0f);
    // Replays the raw values because pitches, cutoffs and LFO increments contain the sample rate.
    // It has to follow the LFO reset above, which would otherwise wipe the hold lengths that
    // applyLfoRate sets.
    for (int i = 0; i < TubeParam::kCount; ++i)
        setVoiceParameter(i, rawValue_[i]);
    return true;
}

// Keeps the pointer for later transport pulls, so the object must stay alive as long as it is set
// here. Null detaches the host and prepares at the last rate.
bool LumoraTubeSynthPro::prepare(kxStreamInfo* streamInfo) {
    streamInfo_ = streamInfo;
    if (!streamInfo)
        return prepare(v_.sampleRate);
    pullTransport();
    return prepare(double(streamInfo->getSampleRate()));
}

void LumoraTubeSynthPro::pullTransport() {
    if (!streamInfo_)
        return;
    TubeTransport t;
    t.tempo = streamInfo_->getTempo();
    t.songPosition = streamInfo_->getSongPosition();
    t.positionOffset = streamInfo_->getPositionOffset();
    t.barLength = streamInfo_->getBarLength();
    setTransport(t);
}

// Judges each field on its own and keeps the previous value where the new one is unusable. Tempo
// and bar length are divided by, so zero or a negative must not get in.
void LumoraTubeSynthPro::setTransport(const TubeTransport& t) {
    if (std::isfinite(t.tempo) && t.tempo > 0.0)
        v_.tempo = t.tempo;
    if (std::isfinite(t.songPosition))
        v_.songPosition = t.songPosition;
    if (std::isfinite(t.positionOffset))
        v_.positionOffset = t.positionOffset;
    if (std::isfinite(t.barLength) && t.barLength > 0.0)
        v_.barLength = t.barLength;
}

// Follows the host's tempo and position. Every call refreshes the LFO increments, but phases are
// moved only by flag 4, or by flag 8 with a jump above 1.5, so smaller jumps leave the LFOs
// running on.
void LumoraTubeSynthPro::hostInfoChanged(int flags, double jump) {
    pullTransport();
    const double tempo = v_.tempo; // always finite and positive (setTransport)
    v_.tempoFactor = float(tempo * 0.0010416667);
    applyLfoRate(0);
    applyLfoRate(1);
    if ((flags & 4) || ((flags & 8) && std::fabs(jump) > 1.5)) {
        // Samples from the song start, with positions before it counted as 0: at 120 beats per
        // minute and 48000 Hz, position 4 gives 0.5 * 48000 * 4 = 96000. Phases derived from it
        // repeat whenever the same position is reached with the same settings.
        const double n = std::max(0.0, 60.0 / tempo * v_.sampleRate * v_.songPosition);
        for (int i = 0; i < 2; ++i) {
            TubeEngineLfo& l = v_.lfoState[i];
            l.restart(float(std::fmod(n * kLfoPhaseFactor * v_.lfo[i].increment, 2.0)));
            l.driftCounter = int(std::fmod(n, 2.0));
        }
        // Whole bars are added to a negative position, because fmod would keep the sign: -1 with a
        // bar length of 4 becomes 3.
        double r = v_.songPosition - v_.positionOffset;
        if (r < 0.0)
            r += std::ceil(-r / v_.barLength) * v_.barLength;
        for (TubeVoice* voice = voices; voice; voice = voice->next) {
            for (int i = 0; i < 2; ++i) {
                if (voice->lfo[i].syncMode != 2)
                    continue;
                const double period = v_.lfo[i].period;
                // Voice phases run from -1 to 1, while the engine's own run from 0 to 2. With r =
                // 3 and a period of 2 this gives 2 * 1 / 2 - 1 = 0.
                voice->lfo[i].phase = float(2.0 * std::fmod(r, period) / period - 1.0);
            }
        }
    }
}

float LumoraTubeSynthPro::voiceParameter(int index) const {
    return (index >= 0 && index < TubeParam::kCount) ? rawValue_[index] : 0.0f;
}

// Rebuilds a VTO's pitch from the stored fine value, its range and the common detune, so a change
// of any of them must call it. In range 0 the knob sweeps 70 semitones either way of middle C for
// VTO 1 and about 0.01 to 20 Hz for VTO 2. Elsewhere it covers an octave either way, finest at the
// centre: 0.75 gives 0.25 octave, or 3 semitones.
void LumoraTubeSynthPro::applyVtoFine(int vto) {
    const float v = rawValue_[vto == 0 ? TubeParam::kVto1Fine : TubeParam::kVto2Fine];
    const float b = 2.0f * v - 1.0f;
    const float sb = std::fabs(b) * b;
    float p;
    if (v_.rangeIndex[vto] == 0) {
        p = vto == 0 ? b * 70.0f * kSemitone + v_.logMiddleC
                     : std::log(0.9995f * v * v + 0.0005f) + v_.logLow;
    } else {
        p = sb * kOctave + v_.range[vto];
    }
    v_.pitch[vto] = p + v_.detune;
}

// Recomputes what depends on an LFO's rate, its sync mode, the tempo or the sample rate. In mode 2
// the rate picks a period from the table; otherwise the increment grows with its square, and only
// LFO 1 stops at exactly 0.
void LumoraTubeSynthPro::applyLfoRate(int lfo) {
    TubeLfoParams& l = v_.lfo[lfo];
    const float v = rawValue_[lfo == 0 ? TubeParam::kLfo1Rate : TubeParam::kLfo2Rate];
    l.rate = v;
    if (l.syncMode == 2) {
        l.period = syncPeriod(v);
        l.increment = v_.tempoFactor / l.period * 0.001f;
        l.stopped = false;
    } else {
        l.increment = (39.98f * v * v + 0.02f) * v_.sampleTime;
        l.stopped = lfo == 0 && v == 0.0f;
    }
    // Two lines that meet at 0.69 for v = 0.6 and end at 1, so r falls from 1 to 0. Its cube sets
    // the drift's hold length in ticks: at 48000 Hz, rate 0 gives 564 and rate 1 gives 20.
    const float k = v < 0.6f ? 1.15f * v : (v - 0.6f) * 0.775f + 0.69f;
    const float r = 1.0f - k;
    v_.lfoState[lfo].holdLength = int(float(v_.sampleRate) * 0.0113378689f * r * r * r + 20.0f);
    // An expired countdown makes the drift pick a new target at its next tick instead of finishing
    // a hold of the old length.
    v_.lfoState[lfo].holdCountdown = 0;
}

// Folds three settings into one mode for each VTO: 0 for an amount up to 0.01, 1 without repitch,
// 2 with it, and 3 with it under load reduction. Every setter of these inputs has to call this.
void LumoraTubeSynthPro::updateDelayModes() {
    for (int i = 0; i < 2; ++i) {
        int mode = 0;
        if (v_.delayAmount[i] > 0.01f) {
            mode = !v_.repitch[i] ? 1 : (v_.loadReduction ? 3 : 2);
        }
        v_.delayMode[i] = mode;
    }
}

// Ignores an unknown index or a value that is not finite, so the last good value stays. The raw
// value is stored before the handlers run, because the pitch, LFO and depth helpers read it back
// from rawValue_.
void LumoraTubeSynthPro::setVoiceParameter(int index, float v) {
    if (index < 0 || index >= TubeParam::kCount)
        return;
    if (!std::isfinite(v))
        return;
    v = std::clamp(v, 0.0f, 1.0f);
    rawValue_[index] = v;
    // The value as a signed square about the middle, which most times and amounts follow.
    const float b = 2.0f * v - 1.0f;
    const float sb = std::fabs(b) * b;
    // The handlers are tried in turn, and || stops at the first one that knows the index and
    // returns true.
    applyVoiceParameter(index, v, sb) || applyOscillatorParameter(index, v, sb) ||
        applyMixerParameter(index, v, sb) || applyFilterParameter(index, v, sb) ||
        applyModulationParameter(index, v, sb) || applyEnvelopeParameter(index, v, sb);
    publishDerivedMeters();
}

// Voice allocation, glide, drift, dust, the wheel and velocity.
bool LumoraTubeSynthPro::applyVoiceParameter(int index, float v, float sb) {
    using namespace TubeParam;
    switch (index) {
    case kPolyphony: {
        // Steps 0 to 3 give 1 to 4 voices, and the last step gives 6 instead of 5.
        int n = stepIndex(v, 4.0f) + 1;
        if (n == 5)
            n = 6;
        v_.polyphony = n;
        setMaxVoices(n);
        break;
    }
    case kGlideMode:
        v_.glideMode = stepIndex(v, 2.0f);
        break;
    case kGlideRate:
        v_.glideRate = tickCoefficient(sb);
        break;
    case kLegatoRetrigger:
        v_.legatoRetrigger = v > 0.5f;
        break;
    case kDrift:
        v_.drift = 0.33f * v * v;
        break;
    // The knob works in stages: the level grows up to 0.2 and stays there, the crackle interval
    // grows above that, and beyond 0.4 noise comes in while the crackle gain falls. A value of 0.5
    // gives level 0.2, interval int(9.6) = 9, noise scale 0.01 and gain about 0.83.
    case kDust: {
        v_.dustLevel = std::min(v, 0.2f);
        v_.crackleInterval = 0;
        v_.crackleGain = 1.0f;
        v_.dustNoiseScale = 0.0f;
        const float d = v - 0.2f;
        if (d > 0.0f) {
            v_.crackleInterval = int(32.0f * d);
            const float e = d - 0.2f;
            if (e > 0.0f) {
                v_.dustNoiseScale = 0.1f * e;
                v_.crackleGain = 1.0f - 1.666f * e;
            }
        }
        break;
    }
    case kModWheel:
        // The small offset keeps the squared value above zero at the bottom of the range, as it
        // does for the levels, sustain and pressure.
        v_.modWheel = v * v + 1e-8f;
        break;
    case kVelocityToAmp:
        v_.velocityToAmp = v;
        break;
    case kVelocityToHpf:
        v_.velocityToHpf = v;
        break;
    case kVelocityToLpf:
        v_.velocityToLpf = v;
        break;
    case kEconomy:
        v_.economy = v > 0.5f;
        break;
    default:
        return false;
    }
    return true;
}

// The two VTOs: range, fine tune, shape, delay, quad and sync.
bool LumoraTubeSynthPro::applyOscillatorParameter(int index, float v, float sb) {
    using namespace TubeParam;
    switch (index) {
    case kVto1Range:
    case kVto2Range: {
        const int vto = index == kVto1Range ? 0 : 1;
        const int n = stepIndex(v, 5.0f);
        v_.rangeIndex[vto] = n;
        // Ranges 1 to 5 are octave steps from -2 to +2 around middle C, with VTO 2 about 1.5 cents
        // lower. Range 0 takes no offset, as applyVtoFine sets the whole pitch there.
        v_.range[vto] = n == 0 ? 0.0f : (float(n) - (vto == 0 ? 3.0f : 3.00123f)) * kOctave + v_.logMiddleC;
        applyVtoFine(vto);
        break;
    }
    case kVto1Fine:
        applyVtoFine(0);
        break;
    case kVto2Fine:
        applyVtoFine(1);
        break;
    case kVto1Shape:
        v_.shape[0] = 2.99f * v - 0.9986f;
        break;
    case kVto2Shape:
        v_.shape[1] = 2.99f * v - 0.9986f;
        break;
    case kVto1EnvToShape:
        v_.envToShape[0] = 3.0f * sb;
        break;
    case kVto2EnvToShape:
        v_.envToShape[1] = 3.0f * sb;
        break;
    case kVto1DelayAmount:
        v_.delayAmount[0] = v;
        updateDelayModes();
        break;
    case kVto2DelayAmount:
        v_.delayAmount[1] = v;
        updateDelayModes();
        break;
    case kVto1DelayTime:
        v_.delayTime[0] = v;
        break;
    case kVto2DelayTime:
        v_.delayTime[1] = v;
        break;
    case kVto1Quad:
        v_.quad[0] = v > 0.5f;
        break;
    case kVto2Quad:
        v_.quad[1] = v > 0.5f;
        break;
    case kVto1QuadDetune:
        v_.quadDetune[0] = v;
        break;
    case kVto2QuadDetune:
        v_.quadDetune[1] = v;
        break;
    case kVto1DelayRepitch:
        v_.repitch[0] = v > 0.5f;
        updateDelayModes();
        break;
    case kVto2DelayRepitch:
        v_.repitch[1] = v > 0.5f;
        updateDelayModes();
        break;
    case kVto2Sync:
        // Two thresholds make three settings: 0.3 sets syncReset alone, 0.6 sets both flags.
        v_.syncReset = v > 0.2f;
        v_.fullSync = v > 0.5f;
        break;
    case kDetune:
        // At most half a semitone either way, shared by both VTOs, so both pitches are rebuilt.
        v_.detune = (v - 0.5f) * kSemitone;
        applyVtoFine(0);
        applyVtoFine(1);
        break;
    case kLoadReduction:
        v_.loadReduction = v > 0.5f;
        updateDelayModes();
        break;
    default:
        return false;
    }
    return true;
}

// The mixer levels, drive and the amplifier.
bool LumoraTubeSynthPro::applyMixerParameter(int index, float v, float) {
    using namespace TubeParam;
    switch (index) {
    case kVto1Level:
        v_.level[0] = v * v + 1e-8f;
        break;
    case kVto2Level:
        v_.level[1] = v * v + 1e-8f;
        break;
    case kRingLevel:
        v_.ringLevel = 2.0f * v * v;
        break;
    case kDrive:
        v_.driveAmount = 4.0f * v * v;
        v_.driveAsymmetry = v > 0.5f ? (v - 0.5f) * 0.8f : 0.0f;
        break;
    case kAmpShape:
        v_.ampShape = v;
        break;
    case kAmpVolume:
        v_.ampVolume = v * v;
        // amplitude is a stored product, so this case and the expression controller must both
        // renew it.
        v_.amplitude = v_.ampVolume * v_.expression;
        break;
    case kPan:
        v_.pan = v;
        break;
    case kPartLevel:
        v_.partLevel = 3.0f * v * v;
        break;
    default:
        return false;
    }
    return true;
}

// The high-pass and low-pass filters and their routing.
bool LumoraTubeSynthPro::applyFilterParameter(int index, float v, float sb) {
    using namespace TubeParam;
    switch (index) {
    case kHpfCutoff:
        // The cutoff is a logarithm: a full sweep adds 7.6, which multiplies the frequency by
        // about 2000.
        v_.hpf.cutoff = 7.60090256f * v + v_.logFilterBase + 1.83787704f;
        break;
    case kLpfCutoff:
        v_.lpf.cutoff = 7.60090256f * v + v_.logFilterBase + 1.83787704f;
        break;
    case kHpfResonance:
        // Falls below zero from a resonance of about 0.86 and reaches -0.02 at the top, while the
        // low-pass damping stops at 0.
        v_.hpf.damping = (1.0f - v) * (1.0f - v) - 0.02f;
        break;
    case kLpfResonance:
        v_.lpf.damping = (1.0f - v) * (1.0f - v);
        break;
    case kHpfSlope:
        v_.hpf.slope = 3.999999f * v;
        v_.hpf.slope2 = 1.99999f * v;
        break;
    case kLpfSlope:
        v_.lpf.slope = 3.999999f * v;
        break;
    case kHpfSaturation:
    case kLpfSaturation: {
        // Both filters share the gain and saturation laws, but a higher setting halves the
        // high-pass cutoff scale (0.159 to 0.080) and raises the low-pass one (0.637 to 0.955).
        // Saturation starts above the middle: 0.75 gives 32 * 0.0625 = 2.
        TubeFilterParams& f = index == kHpfSaturation ? v_.hpf : v_.lpf;
        f.inputGain = 5.0f * v + 1.021f;
        f.cutoffScale =
            index == kHpfSaturation ? 0.159154937f - 0.0795774683f * v : 0.318309873f * v + 0.636619747f;
        f.saturation = v > 0.5f ? 32.0f * (v - 0.5f) * (v - 0.5f) : 0.0f;
        break;
    }
    case kHpfEnvAmount:
        // A value of 0.75 gives 0.25 * ln 1000 = 1.73, a cutoff factor of about 5.6.
        v_.hpf.envAmount = sb * kLn1000;
        break;
    case kLpfEnvAmount:
        v_.lpf.envAmount = sb * kLn1000;
        break;
    case kHpfKeyTracking:
        v_.hpf.keyTracking = v;
        break;
    case kLpfKeyTracking:
        v_.lpf.keyTracking = v;
        break;
    case kFilterRouting:
        // Truncation splits the knob into three nearly equal ranges, unlike stepIndex with its
        // narrow ends: 0.5 gives int(1.4995) = 1.
        v_.routing = std::min(int(v * 2.999f), 2);
        break;
    case kHpfBandPass:
        v_.bandPass = v > 0.5f;
        break;
    case kHpfLevel:
        v_.hpfLevel = v;
        v_.hpfLevelBand = 2.0f * v;
        break;
    case kSpareSwitch:
        break;
    default:
        return false;
    }
    return true;
}

// The modulation envelope, the two modulation routes and the LFOs.
bool LumoraTubeSynthPro::applyModulationParameter(int index, float v, float) {
    using namespace TubeParam;
    // The depth's scale depends on the slot's destination, so a change of either one must run
    // this. It takes the depth from rawValue_ because a destination change brings only its own
    // value.
    auto modDepth = [&](int slot) {
        const float raw = rawValue_[slot == 0 ? kMod1Depth : kMod2Depth];
        const float rb = 2.0f * raw - 1.0f;
        const float rsb = std::fabs(rb) * rb;
        const int d = v_.modDestination[slot];
        float scale = 1.0f;
        if (d == 1 || d == 4 || d == 5)
            scale = kLn1000;
        else if (d == 2 || d == 3)
            scale = 3.0f;
        else if (d == 6 || d == 7)
            scale = kLn1e6;
        v_.modDepth[slot] = rsb * scale;
    };
    switch (index) {
    case kModEnvStartLevel:
        v_.modEnvStart = 2.0f * v - 1.0f;
        break;
    case kModEnvAttackTime:
        v_.modEnvAttack = 5000.0f * v * v + 0.1f;
        break;
    case kModEnvSlope1:
    case kModEnvSlope2: {
        const int s = index == kModEnvSlope1 ? 0 : 1;
        // The time is longest at the centre and shortest at both ends, and the half of the knob
        // chooses the direction. For slope 1, 0.25 gives x = 0.5, a time of 30000 * 0.25 + 100 =
        // 7600, and down.
        const float x = v < 0.5f ? 2.0f * v : 2.0f - 2.0f * v;
        v_.modEnvSlopeTime[s] = s == 0 ? 30000.0f * x * x + 100.0f : 10000.0f * x * x + 20.0f;
        v_.modEnvSlopeDown[s] = v < 0.5f;
        break;
    }
    case kModEnvDestination:
        v_.modEnvDestination = stepIndex(v, 16.0f);
        break;
    case kMod1Source:
        // The two slots number their sources apart: 1 to 4 here and 5 to 8 for the second.
        v_.modSource[0] = stepIndex(v, 3.0f) + 1;
        break;
    case kMod2Source:
        v_.modSource[1] = stepIndex(v, 3.0f) + 5;
        break;
    case kMod1Depth:
        modDepth(0);
        break;
    case kMod2Depth:
        modDepth(1);
        break;
    case kMod1Destination:
        v_.modDestination[0] = stepIndex(v, 9.0f) + 1;
        modDepth(0);
        break;
    case kMod2Destination:
        v_.modDestination[1] = stepIndex(v, 9.0f) + 1;
        modDepth(1);
        break;
    case kLfo1Destination: {
        static constexpr int kSlots[4] = {0, 1, 7, 11};
        static constexpr float kScales[4] = {0.0f, kOctave, kLn1000, 1.0f};
        const int n = stepIndex(v, 3.0f);
        v_.lfo1Slot = kSlots[n];
        v_.lfo1Scale = kScales[n];
        break;
    }
    case kLfo1Rate:
        applyLfoRate(0);
        break;
    case kLfo2Rate:
        applyLfoRate(1);
        break;
    case kLfo1Shape:
        v_.lfo[0].shape = stepIndex(v, 6.0f);
        break;
    case kLfo2Shape:
        v_.lfo[1].shape = stepIndex(v, 6.0f);
        break;
    case kLfo1Fade:
        v_.lfo[0].fade = v;
        break;
    case kLfo2Fade:
        v_.lfo[1].fade = v;
        break;
    case kLfo1Sync:
        v_.lfo[0].syncMode = stepIndex(v, 2.0f);
        // The rate means a period in mode 2 and a speed in the others, so a new mode has to
        // recompute it.
        applyLfoRate(0);
        break;
    case kLfo2Sync:
        v_.lfo[1].syncMode = stepIndex(v, 2.0f);
        applyLfoRate(1);
        break;
    default:
        return false;
    }
    return true;
}

// The three envelopes' attack, decay, sustain, release and velocity; false for another index.
bool LumoraTubeSynthPro::applyEnvelopeParameter(int index, float v, float sb) {
    using namespace TubeParam;
    // Relies on attack, decay, sustain, release and velocity having consecutive indices in each
    // envelope. The order also fixes the numbers used elsewhere: 0 low-pass, 1 amplifier, 2
    // high-pass.
    static constexpr int kFirst[3] = {kLpfEnvAttack, kAmpEnvAttack, kHpfEnvAttack};
    static constexpr int kLast[3] = {kLpfEnvVelocity, kAmpEnvVelocity, kHpfEnvVelocity};
    for (int i = 0; i < 3; ++i) {
        if (index < kFirst[i] || index > kLast[i])
            continue;
        TubeEnvelopeParams& e = v_.env[i];
        switch (index - kFirst[i]) {
        case 0:
            e.attack = 0.5f * tickCoefficient(sb);
            break;
        case 1:
            e.decay = tickCoefficient(sb);
            break;
        case 2:
            e.sustain = v * v + 1e-8f;
            break;
        case 3:
            e.release = tickCoefficient(sb);
            break;
        default:
            // Rises fast and flattens towards 0.97: 0.5 already gives 1.5 * 0.5 * 0.97 = 0.7275.
            e.velocitySensitivity = (2.0f - v) * v * 0.97f;
            break;
        }
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Events

bool LumoraTubeSynthPro::handleEvent(const ZxEvent* e) {
    if (!e)
        return false;
    // The upper four bits choose the kind of event and the lower four are ignored. Here 0x10
    // starts a note, and both 0x80 and 0x90 end one.
    switch (e->status & 0xf0) {
    case 0x10:
        noteOn(*e);
        return true;
    case 0x30: {
        const float bend = e->float4();
        const float offset = e->float8();
        if (!std::isfinite(bend) || !std::isfinite(offset))
            return true;
        v_.bendOffset = offset;
        // The event carries separate ranges in semitones for bending up and down: a bend of 0.5
        // with data1 = 2 and no offset raises the pitch by one semitone.
        const float range = bend > 0.0f ? float(e->data1) : float(e->data2);
        v_.pitchBend = (bend * range + offset) * kSemitone;
        return true;
    }
    case 0x80:
    case 0x90:
        // Only 0x80 with data2 at 128, one above the 7-bit range, asks for a kill instead of a
        // normal release.
        noteOff(e->data1, (e->status & 0xf0) == 0x80 && e->data2 == 128);
        return true;
    case 0xB0:
        controller(e->data1, e->data2);
        return true;
    case 0xD0: {
        const float p = float(e->data1);
        // Scaled so that the top value 127 gives 16129 * 6.200012e-05, about 1.
        v_.pressure = p * p * 6.200012e-05f + 1e-8f;
        return true;
    }
    default:
        return false;
    }
}

void LumoraTubeSynthPro::controller(int number, int value) {
    switch (number) {
    case 11:
        v_.expression = float(value) * 0.007874016f;
        v_.amplitude = v_.expression * v_.ampVolume;
        break;
    case 64:
        if (value >= 64) {
            sustain_ = true;
        } else if (sustain_) {
            // Cleared before the loop, or noteOff would see the pedal still down and hold the
            // voices again.
            sustain_ = false;
            for (TubeVoice* voice = voices; voice;) {
                TubeVoice* next = voice->next;
                if (voice->state == 2)
                    noteOff(voice->note, false);
                voice = next;
            }
        }
        break;
    case 120:
    case 123:
        killAll();
        break;
    case 121:
        v_.expression = 1.0f;
        v_.amplitude = v_.ampVolume;
        // A controller reset takes the bend back to the last offset received, not to zero.
        v_.pitchBend = v_.bendOffset * kSemitone;
        v_.pressure = 0.0f;
        controller(64, 0);
        break;
    default:
        break;
    }
}

void LumoraTubeSynthPro::pushNote(const ZxEvent& e) {
    uint8_t record[Orb::Zx::ZxNoteStack::kEventSize] = {};
    std::memcpy(record, &e, sizeof(e));
    noteStack_.push(record);
}

// Starts a note or, in mono mode with a voice present, hands it to that voice without allocating.
// Both ways push the event, so noteOff can later return to a note still held.
void LumoraTubeSynthPro::noteOn(const ZxEvent& e) {
    for (int i = 0; i < 2; ++i)
        if (v_.lfo[i].syncMode == 1)
            v_.lfoState[i].restart(0.0f);
    const int note = e.data1;
    if (voices) {
        if (v_.polyphony == 1) {
            pushNote(e);
            TubeVoiceRenderer::retriggerVoice(this, voices, &e, v_.legatoRetrigger, true);
            return;
        }
        if (v_.glideMode != 0) {
            const int wanted = note + e.int4();
            // The glide starts from the sounding voice nearest in pitch: with 60 and 67 sounding
            // and 64 wanted, the squared distances are 16 and 9, so 67 wins. This must happen
            // before allocateVoice, which may release that very voice.
            TubeVoice* nearest = nullptr;
            int best = 0;
            for (TubeVoice* v = voices; v; v = v->next) {
                const int d = (v->note - wanted) * (v->note - wanted);
                if (!nearest || d < best) {
                    nearest = v;
                    best = d;
                }
            }
            if (nearest)
                v_.glideStart = nearest->glidePitch;
        }
    }
    pushNote(e);
    float lastOut[2] = {0.0f, 0.0f};
    TubeVoice* voice = allocateVoice(0, lastOut);
    if (!voice)
        return;
    TubeVoiceRenderer::startVoice(voice, &e, this, false);
    // A voice given up for this note stops abruptly, so its last sample fades out here instead of
    // clicking. Adding to the slot keeps what is left of a fade still running there.
    tube::DecayingOffset& fade = fades_[voice->poolIndex];
    fade.left += lastOut[0];
    fade.right += lastOut[1];
    fade.factor = 0.99f;
    fade.done = false;
}

// Points each envelope at the shared release coefficient rather than copying it, so a change of
// the release parameter also reaches voices already releasing. The modulation envelope starts its
// release from the value it has now.
void LumoraTubeSynthPro::releaseVoiceEnvelopes(TubeVoice* voice) {
    for (int i = 0; i < 3; ++i) {
        voice->env[i].target = 0.0f;
        voice->env[i].stage = &v_.env[i].release;
    }
    voice->modEnvStage = 2;
    voice->modEnvT = 0.0f;
    voice->modEnvReleaseStart = voice->modEnvValue;
    voice->state = 1;
}

// Ends the voices playing a note. The order of the cases matters: a kill overrides the pedal, the
// pedal holds the voice in state 2, mono mode goes back to the note the stack returned, and
// otherwise the envelopes release.
void LumoraTubeSynthPro::noteOff(int note, bool kill) {
    // The note that should sound now, copied: pushing it again may move the stack's entries.
    const uint8_t* entry = noteStack_.release(note);
    ZxEvent now;
    if (entry)
        std::memcpy(&now, entry, sizeof(now));
    for (TubeVoice* voice = voices; voice; voice = voice->next) {
        if (voice->note != note)
            continue;
        if (kill) {
            voice->state = 0;
            voice->env[1].target = 0.0f;
            voice->env[1].stage = &v_.killCoefficient;
        } else if (sustain_ && voice->state >= 2) {
            voice->state = 2;
        } else if (v_.polyphony == 1 && entry) {
            pushNote(now);
            TubeVoiceRenderer::retriggerVoice(this, voice, &now, false, false);
        } else {
            releaseVoiceEnvelopes(voice);
        }
    }
}

// Lets the amplifier envelopes run down at the kill coefficient instead of unlinking the voices
// here; render returns each one to the pool once it is reported as no longer alive.
void LumoraTubeSynthPro::killAll() {
    for (TubeVoice* voice = voices; voice; voice = voice->next) {
        voice->state = 0;
        voice->env[1].target = 0.0f;
        voice->env[1].stage = &v_.killCoefficient;
    }
}

// Starts a voice and releases it at once with its amplifier envelope at zero. The event is not
// pushed on the note stack, so mono mode can't return to it.
void LumoraTubeSynthPro::createWarmVoice() {
    ZxEvent e;
    e.status = 0x10;
    e.data1 = 60;
    e.data2 = 1;
    e.float12 = 1.0f;
    float lastOut[2] = {0.0f, 0.0f};
    TubeVoice* voice = allocateVoice(0, lastOut);
    if (!voice)
        return;
    TubeVoiceRenderer::startVoice(voice, &e, this, true);
    releaseVoiceEnvelopes(voice);
    voice->env[1].level = 0.0f;
    voice->env[1].limit = 0.0f;
    voice->idleCountdown = -1;
}

// ---------------------------------------------------------------------------------------------
// Rendering

void LumoraTubeSynthPro::nextDriftTarget(int lfo) {
    // Picks the next drift value from a counter instead of a random generator, so a run repeats
    // exactly. The fraction of sqrt(a) * 1000 scatters s over -1..1, and the last formula maps it
    // into 0..1: a = 2 gives s = -0.786 and a target of about 0.16.
    TubeEngineLfo& l = v_.lfoState[lfo];
    l.driftPrevious = l.driftTarget;
    l.holdCountdown = l.holdLength;
    const int c = l.driftCounter++;
    int a = c % 400;
    if (c % 800 > 400)
        a = 400 - a;
    const float s = float(std::fmod(std::sqrt(double(a)) * 1000.0, 2.0)) - 1.0f;
    l.driftTarget = (1.0f - std::fabs(s)) * s * 2.0f + 0.5f;
}

void LumoraTubeSynthPro::advanceEngineLfo(int lfo, int frames) {
    TubeEngineLfo& l = v_.lfoState[lfo];
    const TubeLfoParams& p = v_.lfo[lfo];
    if (p.shape == 6) {
        for (int i = 0; i < frames; ++i) {
            // Frames are counted down to whole ticks, and the count carries over between blocks,
            // so the pace does not depend on the block size.
            if (--l.msCounter > 0)
                continue;
            l.msCounter = v_.tickSamples;
            --l.holdCountdown;
            if (l.holdCountdown < 1)
                nextDriftTarget(lfo);
        }
        const float hold = float(std::max(l.holdLength, 1));
        // Moves in a straight line from the previous target to the new one as the countdown runs
        // from hold to 0.
        l.driftValue =
            l.driftPrevious + (l.driftTarget - l.driftPrevious) * (hold - float(l.holdCountdown)) / hold;
        return;
    }
    if (p.syncMode == 2) {
        const double samplesPerBeat = 60.0 / v_.tempo * v_.sampleRate;
        const double period = p.period;
        // The phase comes straight from the song position at the block's end, so a synced LFO
        // can't drift from the host. At 2.5 beats with a period of 2 it is 2 * 0.5 / 2 = 0.5; a
        // negative position is shifted up by one cycle of 2.
        const double x = frames / samplesPerBeat + (v_.songPosition - v_.positionOffset);
        double ph = 2.0 * std::fmod(x, period) / period;
        if (!(ph >= 0.0))
            ph += 2.0;
        l.phase = float(std::fmod(ph, 2.0));
        return;
    }
    if (p.stopped)
        return;
    // A new increment needs a new anchor at the present phase; applied to the frames already
    // elapsed, it would make the phase jump.
    if (double(p.increment) != l.anchorIncrement) {
        l.restart(l.phase);
        l.anchorIncrement = double(p.increment);
    }
    l.elapsed += frames;
    // Computed from the total frame count instead of adding up block by block, so rounding errors
    // do not build up. A ph of 4.5 is 2 cycles and phase 0.5.
    const double ph = l.anchorPhase + double(l.elapsed) * kLfoPhaseFactor * p.increment;
    const double cycles = std::floor(ph / 2.0);
    l.phase = float(ph - 2.0 * cycles);
    // Rounding to float can turn a value just under 2 into 2, which is outside the range.
    if (l.phase >= 2.0f)
        l.phase = 0.0f;
    l.holdIndex = int((int64_t(l.anchorHold) + int64_t(cycles)) & 511);
}

// Renders one block at the given offset into both channels, then removes finished voices and moves
// the engine LFOs on. Missing buffers or a frame count below 1 leave everything untouched.
void LumoraTubeSynthPro::render(float** outputs, int frames, int* status, int offset) {
    if (!outputs || !outputs[0] || !outputs[1] || frames <= 0)
        return;
    pullTransport();
    if (!warmStarted_) {
        warmStarted_ = true;
        if (!voices)
            createWarmVoice();
    }
    peak_ = 0.0f;
    if (voices && status)
        *status &= ~2;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    TubeVoice* list[LumoraVoiceManager::kCapacity];
    bool alive[LumoraVoiceManager::kCapacity];
    int count = 0;
    // The voices are copied to an array because releaseVoice unlinks them from the list while the
    // results are being read.
    for (TubeVoice* voice = voices; voice && count < LumoraVoiceManager::kCapacity; voice = voice->next)
        list[count++] = voice;
    TubeVoiceRenderer::renderVoices(this, list, count, left, right, frames, alive);
    for (int i = 0; i < count; ++i)
        if (!alive[i])
            releaseVoice(list[i], nullptr);
    // Runs even when no voice is left, so a fade can finish after the voice that started it.
    for (tube::DecayingOffset& f : fades_)
        f.process(left, right, frames);
    // Advanced after the voices, which therefore render this block with the LFO state from its
    // start.
    advanceEngineLfo(0, frames);
    advanceEngineLfo(1, frames);
    if (!voices) {
        setMeter(0, 0.5f);
        setMeter(1, 0.5f);
        setMeter(5, 0.0f);
        setMeter(8, 0.0f);
    } else {
        // Maps the peak logarithmically: 1 gives 1, 0.1 gives about 0.77, and anything below
        // exp(-10) gives 0. The test for zero keeps log from returning minus infinity.
        setMeter(8, peak_ > 0.0f ? std::clamp(std::log(peak_) * 0.1f + 1.0f, 0.0f, 1.0f) : 0.0f);
    }
    publishDerivedMeters();
}

// Updates the meters that follow from parameters and LFO state alone, so it runs after each
// parameter change as well as after each block.
void LumoraTubeSynthPro::publishDerivedMeters() {
    const float* r = rawValue_;
    // With drive and all three levels at 1 this gives 2 * 0.2886 * sqrt(3), about 1.
    setMeter(2, (r[TubeParam::kDrive] + 1.0f) * 0.2886f *
                    std::sqrt(r[TubeParam::kVto1Level] * r[TubeParam::kVto1Level] +
                              r[TubeParam::kVto2Level] * r[TubeParam::kVto2Level] +
                              r[TubeParam::kRingLevel] * r[TubeParam::kRingLevel]));
    setMeter(3, (r[TubeParam::kHpfResonance] + r[TubeParam::kHpfSaturation]) * 0.4f + 0.2f);
    setMeter(4, (r[TubeParam::kLpfResonance] + r[TubeParam::kLpfSaturation]) * 0.4f + 0.2f);
    for (int n = 0; n < 2; ++n) {
        const TubeLfoParams& p = v_.lfo[n];
        const TubeEngineLfo& l = v_.lfoState[n];
        float m;
        if (p.shape == 6) {
            m = l.driftValue;
        } else if (p.increment > 20.0f * v_.sampleTime) {
            m = 1.0f;
        } else {
            // The phase is shifted from 0..2 to the -1..1 the shape function is given. The faster
            // the LFO, the more the meter is lifted towards 1, so it meets the fixed 1 of the case
            // above without a step: at half the limit, u = 0 shows 0.5.
            const float u = (tube::lfoShapeValue(p.shape, l.phase - 1.0f, l.holdIndex) + 1.0f) * 0.5f;
            const float rr = p.increment / (20.0f * v_.sampleTime);
            m = rr * (1.0f - u) + u;
        }
        setMeter(6 + n, m);
    }
}

// Returns a pointer into shownMeters_ rather than to the live meter, so the value read through it
// changes only when the same index is asked for again. An unknown index gives null and size 0.
const float* LumoraTubeSynthPro::meterValue(int* size, int index) const {
    if (index < 0 || index >= kMeterCount) {
        if (size)
            *size = 0;
        return nullptr;
    }
    if (size)
        *size = 4;
    shownMeters_[index] = meter(index);
    return &shownMeters_[index];
}
