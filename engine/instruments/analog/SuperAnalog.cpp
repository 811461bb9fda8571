/*
 * Plays each note as a train of band-limited edges, summed by a leaky integrator and filtered by a
 * ladder. startNote fills a pooled voice; process hands renderVoice to the base's voice loop,
 * which frees a voice once renderVoice answers false. Within a voice, a control tick turns
 * envelopes and settings into increment, detune, edge heights and slope, which oscillatorSample
 * uses until the next tick. insertImpulse writes ahead into the ring that oscillatorSample reads
 * and clears slot by slot.
 */
#include "engine/instruments/analog/SuperAnalog.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/Random.h"

namespace Orb::Zx {

namespace {

const float kImpulse[SuperAnalogImpulse::kTaps * SuperAnalogImpulse::kPhases] = {
#include "engine/instruments/analog/SuperAnalogImpulse.inc"
};

// Each detuned stream's period is (1 + factor x detune) master cycles.
constexpr float kStreamDetune[SuperAnalogVoice::kStreams - 1] = {-0.2775f, 0.04995f, 0.17205f,
                                                                 -0.06105f, 0.2775f, -0.160025f};
constexpr float kStreamSign = 0.707f;
constexpr int kMaster = SuperAnalogVoice::kStreams - 1;

const kxParameterInfo kSuperAnalogRecords[4] = {
    DetuneSynth::kDetuneRecord,
    DetuneSynth::kShapeRecord,
    DetuneSynth::kSubRecord,
    {DetuneSynth::kHiddenRecord, "PrivateParameterPlaceholder", 0, 0.0f, nullptr, nullptr, nullptr, 0, {0, 0}},
};

} // namespace

static_assert(ZxVoice::kStateOffset + sizeof(SuperAnalogVoice) <= ZxVoiceManager::kDefaultBlockSize);

const float* superAnalogImpulseTable() { return kImpulse; }

SuperAnalog::SuperAnalog(kxDSP_Parent* parent, kxStreamInfo* streamInfo)
    : DetuneSynth(parent, streamInfo, kSuperAnalogRecords) {
    setVoiceStateBytes(sizeof(SuperAnalogVoice));
}

SuperAnalog::~SuperAnalog() { releaseAllVoices(); }

kxDSP* SuperAnalog::create(kxDSP_Parent* parent, kxStreamInfo* streamInfo) {
    auto* s = new SuperAnalog(parent, streamInfo);
    s->prepare(streamInfo);
    return s;
}

void SuperAnalog::startNote(const uint8_t* event, bool glide) {
    ZxVoice* pooled = allocateVoice(0, nullptr);
    if (!pooled)
        return;
    auto* v = pooled->state<SuperAnalogVoice>();
    v->voice = pooled;
    startVoice(v, event, glide);
    v->detuneValue = v->detuneSlot = detune();
    // Phase and next event both at 1 make the first rendered sample run a master wrap at once,
    // which then picks the earliest of the random event times.
    v->phase = v->nextTime = 1.0;
    v->nextIndex = kMaster;
    v->readIndex = 0;
    for (double& t : v->eventTime)
        t = double(platform::rand()) / 32768.0;
    for (int k = 0; k < SuperAnalogVoice::kStreams; ++k)
        v->sign[k] = v->subSign[k] = k == kMaster ? 1.0f : kStreamSign;
    v->detuneAmount = v->base = v->sub = v->slope = v->increment = 0.0f;
    std::fill(std::begin(v->ring), std::end(v->ring), 0.0f);
    v->integrator = -3.0f;
    v->ladder = ResonantLadder{};
}

void SuperAnalog::insertImpulse(SuperAnalogVoice* v, double position, float height) {
    // The very first master wrap lands at exactly 1 and a late event beyond it: both read the
    // last phase instead of one past the table.
    const double x = std::isfinite(position) ? std::clamp(position, 0.0, 1.0) * SuperAnalogImpulse::kPhases : 0.0;
    // Position 0.5 gives x = 32, so c = 32 and phi = 0. Position 1 gives x = 64, held to c = 63
    // with phi = 1, which reads the last phase exactly.
    const int c = std::min(int(x), SuperAnalogImpulse::kPhases - 1);
    const float phi = float(x - c);
    for (int j = 0; j < SuperAnalogImpulse::kTaps; ++j) {
        const int at = j * SuperAnalogImpulse::kPhases + c;
        const float before = at > 0 ? kImpulse[at - 1] : 0.0f;
        // The mask needs kRing to be a power of two.
        v->ring[(v->readIndex + j) & (SuperAnalogVoice::kRing - 1)] += height * (before + phi * (kImpulse[at] - before));
    }
}

float SuperAnalog::oscillatorSample(SuperAnalogVoice* v) {
    const double a = v->increment;
    v->phase += a;
    while (v->phase > v->nextTime) {
        const int k = v->nextIndex;
        // At shape 0 the base is 1, so the master's edges alternate between 2 and 0, one sawtooth
        // jump in two cycles; at shape 1 the base is 0 and edges of +1 and -1 make a square.
        insertImpulse(v, (v->phase - v->nextTime) / a, v->sign[k] + v->base + v->subSign[k] * v->sub);
        v->sign[k] = -v->sign[k];
        if (v->sign[k] > 0.0f)
            v->subSign[k] = -v->subSign[k];
        if (k == kMaster) {
            // Times of 1 or more belong to the next cycle. At the first wrap the random start
            // times already lie below 1 and must stay.
            for (double& t : v->eventTime)
                if (t >= 1.0)
                    t -= 1.0;
            v->phase -= 1.0;
        }
        double time = 1.0;
        int index = kMaster;
        for (int j = 0; j < kMaster; ++j)
            if (v->eventTime[j] < time) {
                time = v->eventTime[j];
                index = j;
            }
        // The period stays positive because renderVoice caps detuneAmount at 2: the shortest is 1
        // - 0.2775 * 2 = 0.445. A period of zero or less would keep the while loop from ending.
        if (index != kMaster)
            v->eventTime[index] += 1.0 + double(kStreamDetune[index] * v->detuneAmount);
        v->nextTime = time;
        v->nextIndex = index;
    }
    float& slot = v->ring[v->readIndex];
    const float p = slot;
    slot = 0.0f;
    v->readIndex = (v->readIndex + 1) & (SuperAnalogVoice::kRing - 1);
    v->integrator += p - float(a) * (v->integrator + v->slope);
    return v->integrator;
}

void SuperAnalog::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    processVoices<SuperAnalogVoice>(inputs, outputs, frames, status, offset,
                      [this](SuperAnalogVoice* v, float* out0, float* out1, int n) { return renderVoice(v, out0, out1, n); });
}

bool SuperAnalog::renderVoice(SuperAnalogVoice* v, float* out0, float* out1, int frames) {
    const int start = delayedStart(v, frames);
    if (start == frames)
        return true;
    updateDetune(v);
    for (int i = start; i < frames; ++i) {
        if (v->controlCountdown <= 0) {
            v->controlCountdown = kControlInterval;
            v->detuneSlot = v->detuneValue;
            tickVoiceEnvelopes(v);
            const float inc = float(kReferenceHz) * v->pitch / sampleRate();
            // The lower bound keeps the division by the increment in oscillatorSample finite.
            v->increment = std::isfinite(inc) ? std::clamp(inc, 1e-7f, kMaxIncrement) : kMaxIncrement;
            const float s = v->detuneSlot;
            const float d = s < 0.0f || !std::isfinite(s) ? 0.0f : std::min(2.0f, 0.25f * s * s);
            v->detuneAmount = d;
            v->base = 1.0f - shape();
            v->sub = sub();
            // The streams add about 7 * (1 - shape) per cycle, which this slope takes off again;
            // the d * d term allows for the extra edges of detuned streams. At s = 1, d = 0.25 and
            // the first factor is 7.014.
            v->slope = (0.2243f * d * d + 7.0f) * (1.0f - shape());
            resonantFilterTuning(v->ladder, v->cutoff, v->resonance);
        }
        --v->controlCountdown;
        const float y = v->ladder.step(0.5f * oscillatorSample(v));
        out0[i] += y * v->gainL;
        v->gainL += v->stepL;
        out1[i] += y * v->gainR;
        v->gainR += v->stepR;
    }
    setVoicePriority(v);
    return !v->ampEnv.finished();
}

} // namespace Orb::Zx
