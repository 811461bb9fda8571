/*
 * Plays each note as a recirculating delay line excited by a sample from the current exciter map.
 * A note-on claims a pooled voice and sets its pitch, level and exciter reader, but no delay line;
 * rendering takes one from the cache at the voice's first block and tunes it, then tunes again
 * whenever the shared version counter has moved. Releasing only picks a faster decay, and the
 * block loop frees the voice once its level has died away. A line has to return to the cache
 * before its voice is given up, and a replaced map waits until no voice points to it.
 */
#include "engine/instruments/sampler/PhysicalModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

#include "engine/content/Sample.h"
#include "engine/core/ZxEvent.h"
#include "engine/core/ZxPatch.h"
#include "framework/DSPInterfaces.h"
#include "framework/kxParameterType.h"

namespace Orb::Zx {

namespace {

const kxParameterTypePercent kPercent("%.0f", "%", 0.0f, 100.0f);

// Applied to the level once per sample, so the times depend on the sample rate: the level falls to
// 1/e in about 100000, 1000 and 100 samples, which is 2.3 s, 23 ms and 2.3 ms at 44100 Hz.
constexpr float kHeldDecay = 0.99999f, kReleasedDecay = 0.999f, kFastDecay = 0.99f;
constexpr float kEndLevel = 1e-6f;
constexpr float kFlush = 1e-20f; // string states below this are set to 0 (no subnormals)
constexpr float kNoiseScale = 3.0518509e-05f; // 1 / 32767

PhysicalModelVoice& voiceOf(ZxVoice* v) { return *v->state<PhysicalModelVoice>(); }

} // namespace

const kxParameterInfo PhysicalModel::kParameters[kParameterCount] = {
    {kFormant, "Formant", 0, 0.5f, "Formant", &kPercent, "e.g. Body size", 0, {0, 0}},
    {kDamping, "Damping", 0, 0.95f, "Damping", &kPercent, "e.g. String thickness", 0, {0, 0}},
    {kInharmonic, "Inharmonic", 0, 0.0f, "Inharmonic", &kPercent, "Harmonic stretch amount", 0, {0, 0}},
    {kContent, "Content", int32_t(orb::fourCC("text")), 0.0f, nullptr, nullptr, nullptr, 0, {0, 0}},
};

static_assert(ZxVoice::kStateOffset + sizeof(PhysicalModelVoice) <= ZxVoiceManager::kDefaultBlockSize);

PhysicalModel::PhysicalModel(kxDSP_Parent* parent, kxStreamInfo* streamInfo)
    : ZxModule<PhysicalModel, AnaloguePolyBase>(parent, streamInfo) {
    setParameterTable(kParameters, kPublicParameters, kParameterCount);
    setVoiceStateBytes(sizeof(PhysicalModelVoice));
    contentStore_ = ownerPatch_ ? ownerPatch_->content() : nullptr;
}

PhysicalModel::~PhysicalModel() {
    // Voices go first, because they hold lines of the cache and read samples of the exciter map,
    // both let go below.
    endAllVoices();
    releaseList_.append(exciter_.exchange(nullptr));
    releaseList_.clear();
    cache_.configure(0, 0);
}

void PhysicalModel::endAllVoices() {
    for (ZxVoice* v = ownVoices(); v; v = v->nextOwn) {
        PhysicalModelVoice& s = voiceOf(v);
        if (s.buffer)
            cache_.giveBack(s.buffer);
        s.buffer = nullptr;
    }
    releaseAllVoices();
}

bool PhysicalModel::prepare(kxStreamInfo* streamInfo) {
    // Lines in use have the old length, so they return before configure sets the new one.
    endAllVoices();
    sampleRate_ = restartVoices(streamInfo);
    invSampleRate_ = 1.0f / sampleRate_;
    cache_.configure(std::max(1, int(kLineSeconds * sampleRate_)), kSpareLines);
    applyAllParameters();
    return true;
}

void PhysicalModel::applyParameter(int index, float value) {
    switch (index) {
    case kFormant:
        // Read only when a note starts, so an exciter already sounding keeps its pitch.
        formant_ = value * 48.0f - 24.0f;
        break;
    case kDamping:
        // The floor of 0.1 bounds the 1/a in tuneString at 10, a low-pass delay of 9 samples.
        damping_ = value * 0.9f + 0.1f;
        break;
    case kInharmonic:
        inharmonic_ = value * 0.5f;
        break;
    default:
        break;
    }
    ++version_;
}

bool PhysicalModel::setData(uint32_t code, const void* data, int size) {
    if (code != kContent)
        return false;
    const auto* text = static_cast<const char*>(data);
    const std::string path = text && size > 0 ? std::string(text, strnlen(text, size_t(size))) : std::string();
    SampleMap* map = nullptr;
    if (!path.empty()) {
        ZxContentItem* item = contentStore_ ? contentStore_->load(path.c_str(), true, false) : nullptr;
        map = dynamic_cast<SampleMap*>(item);
        if (!map) {
            // An item that loaded but is no sample map is released here, as its pointer is dropped
            // on return.
            if (item)
                releaseContentItem(item);
            return false;
        }
    }
    releaseList_.append(exciter_.exchange(map, std::memory_order_acq_rel));
    return true;
}

const void* PhysicalModel::getData(uint32_t code, int* size) {
    const SampleMap* map = code == kContent ? exciter() : nullptr;
    if (!map || !map->name) {
        *size = 0;
        return nullptr;
    }
    *size = int(std::strlen(map->name)) + 1;
    return map->name;
}

void PhysicalModel::idle() {
    cache_.refill();
    releaseList_.sweep();
    ZxModule<PhysicalModel, AnaloguePolyBase>::idle();
}

ZxVoice* PhysicalModel::detachVoice(ZxVoice* voice) {
    // The state block is read as a string's state only when this module owns the voice. Nulling
    // the buffer keeps the line from being given back twice.
    if (voice && voice->owner == this) {
        PhysicalModelVoice& s = voiceOf(voice);
        if (s.buffer)
            cache_.giveBack(s.buffer);
        s.buffer = nullptr;
    }
    return ZxVoiceUser::detachVoice(voice);
}

void PhysicalModel::releaseVoice(ZxVoice* voice, int32_t* info) {
    if (info) {
        info[0] = int32_t(voice->reportValue0());
        info[1] = int32_t(voice->reportValue1());
    }
    PhysicalModelVoice& s = voiceOf(voice);
    // The voice keeps its delay line and rings on; with note at 0, renderVoice lets it end once
    // the level is low enough.
    s.note = 0;
    s.decay = kFastDecay;
    voice->voiceState = ZxVoice::kReleased;
}

void PhysicalModel::releaseNotes(int note, float decay) {
    for (ZxVoice* v = ownVoices(); v; v = v->nextOwn) {
        PhysicalModelVoice& s = voiceOf(v);
        // A negative note matches every held string. Strings already released are skipped and keep
        // the decay they have.
        if (s.note != 0 && (note < 0 || s.note == note)) {
            s.note = 0;
            s.decay = decay;
            v->voiceState = ZxVoice::kReleased;
        }
    }
}

bool PhysicalModel::handleMidi(const uint8_t* m) {
    if (!m)
        return false;
    takeParameters();
    const int key = m[1] & 0x7F;
    switch (m[0]) {
    case kEventNote:
    case 0x90: {
        const int velocity = m[2] & 0x7F;
        if (velocity == 0) {
            releaseNotes(key, kReleasedDecay);
            return true;
        }
        SampleMap* map = exciter();
        if (!map)
            return true;
        // The zone is looked up before a voice is claimed, so a key without a sample cannot cost
        // another note its voice.
        const SampleZone* zone = map->findZone(key, velocity);
        if (!zone || !zone->sample)
            return true;
        ZxVoice* voice = allocateVoice(0, nullptr);
        if (!voice)
            return true;
        PhysicalModelVoice& s = voiceOf(voice);
        // Clears whatever the pool block held, including the buffer pointer, so the first render
        // takes a fresh line.
        s = PhysicalModelVoice{};
        const float tune = std::isfinite(zone->tune) ? zone->tune : 0.0f;
        if (!s.reader.start(zone->sample, formant_ + tune, invSampleRate_)) {
            freeVoice(voice);
            return true;
        }
        s.map = map;
        s.note = key;
        s.owner = this;
        s.seenVersion = version_ - 1; // the first render tunes the string
        s.frequency = float(440.0 * std::exp2((key - 69) / 12.0) * double(invSampleRate_));
        // At key 69 the corner is 55 Hz; the 3 Hz floor takes over for fundamentals below 24 Hz.
        const double corner = std::max(kMinBlockerHz * double(invSampleRate_), double(s.frequency) * kBlockerRatio);
        s.blockerPole = float(std::exp(-2.0 * std::numbers::pi * corner));
        s.noiseScale = kNoiseScale;
        s.noise.seed(uint32_t(platform::rand()));
        s.decay = kHeldDecay;
        const float gain = std::isfinite(zone->gain) ? zone->gain : 0.0f;
        // With a zone gain of 1, velocity 127 gives 16256 * 2e-5 = 0.325 and velocity 1 gives
        // 0.00256.
        s.level = float(velocity * velocity + 127) * gain * 2e-5f;
        voice->voiceState = ZxVoice::kSounding;
        return true;
    }
    case 0x80:
        releaseNotes(key, m[2] == 0x80 ? kFastDecay : kReleasedDecay);
        return true;
    case 0xB0:
        if (m[1] != 120 && m[1] != 123)
            return false;
        releaseNotes(-1, m[1] == 120 ? kFastDecay : kReleasedDecay);
        return true;
    default:
        return false;
    }
}

// Splits the loop delay between the line (n samples), the all-pass and the low-pass. Key 69 at
// 44100 Hz with damping 0.955 and no stretch: the period is 100.23, d is 100.18 and n is 99,
// leaving the all-pass 1.18 samples at the fundamental. Inharmonic moves whole samples from the
// line to the all-pass, which delays high partials less and so sharpens them.
void PhysicalModel::tuneString(PhysicalModelVoice& v) const {
    const int32_t length = v.buffer->size;
    v.seenVersion = version_;
    const double a = v.voiceDamping = damping_;
    const double f = v.frequency;
    const double period = 1.0 / f;
    const double stretch = std::floor(period * double(inharmonic_));
    const double d = period + 1.0 - 1.0 / a; // less the low-pass's delay of 1/a - 1 samples
    const int32_t n = int32_t(std::clamp(d - 0.5 - stretch, 1.0, 1e9));
    // The remainder of a negative number is negative, hence the second wrap: write index 10, n 99
    // and length 2205 give -89, then 2116.
    v.readIndex = int32_t(((int64_t(v.writeIndex) - n) % length + length) % length);
    const double theta = (d - n - 1.0) * std::numbers::pi * f;
    const double omega = 2.0 * std::numbers::pi * f;
    const double t = std::tan(theta);
    const double coef = -t / (std::cos(omega) * t + std::sin(omega));
    // Past pi/2 the formula leaves the unit circle and the string would grow without bound.
    v.allpassCoef = std::isfinite(coef) ? float(std::clamp(coef, double(-kMaxAllpassCoef), double(kMaxAllpassCoef)))
                                        : 0.0f;
}

bool PhysicalModel::renderVoice(PhysicalModelVoice& v, float* out0, float* out1, int frames) {
    if (!v.buffer) {
        v.buffer = cache_.take();
        if (!v.buffer)
            return true; // tries again next block, after the idle call refilled the cache
        // The read index starts n samples before the end of the line and wraps just as it reaches
        // the first sample written here. Until then the feedback gain of 0 mutes whatever the line
        // held before.
        v.writeIndex = 0;
        v.feedbackGain = 0.0f;
        v.seenVersion = version_ - 1;
    }
    if (v.seenVersion != version_)
        tuneString(v);
    float* line = v.buffer->samples;
    const int32_t length = v.buffer->size;
    for (int i = 0; i < frames; ++i) {
        float el, er;
        v.reader.advance(el, er);
        const float r = float(v.noise.next());
        // The noise is multiplied by the exciter sample, so it follows the exciter's loudness and
        // vanishes with it.
        const float excitation = el * v.noiseScale * r + el + el;
        const float blocked = excitation - v.blockIn + v.blockerPole * v.blockOut;
        v.blockIn = excitation;
        v.blockOut = std::fabs(blocked) < kFlush ? 0.0f : blocked;
        const float x = v.blockOut + v.feedbackGain * line[v.readIndex];
        if (++v.readIndex == length) {
            v.readIndex = 0;
            v.feedbackGain = 1.0f;
        }
        const float y = v.allpassCoef * (x - v.allpassOut) + v.allpassIn;
        v.allpassIn = x;
        v.allpassOut = std::fabs(y) < kFlush ? 0.0f : y;
        const float lp = v.lowpass + v.voiceDamping * (v.allpassOut - v.lowpass);
        v.lowpass = std::fabs(lp) < kFlush ? 0.0f : lp;
        line[v.writeIndex] = v.lowpass;
        if (++v.writeIndex == length)
            v.writeIndex = 0;
        // The exciter's second output bypasses the string and is scaled by the level twice, so it
        // fades faster than the string.
        const float out = (v.level * er + v.lowpass) * v.level;
        v.level *= v.decay;
        out0[i] += out;
        out1[i] += out;
    }
    // A held note does not end by itself, however quiet, so its level would otherwise sink into
    // the subnormal range.
    if (v.level < kFlush)
        v.level = 0.0f;
    return v.note != 0 || v.level > kEndLevel;
}

void PhysicalModel::process(const float**, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    // Done before the early return below, so a replaced map is handed over even when no voice is
    // left.
    if (ZxContentItem* waiting = releaseList_.waiting()) {
        bool playing = false;
        for (ZxVoice* v = ownVoices(); v && !playing; v = v->nextOwn)
            playing = voiceOf(v).map == waiting;
        if (!playing)
            releaseList_.handOverWaiting(contentStore_);
    }
    if (frames <= 0 || !outputs || !outputs[0] || !outputs[1] || offset < 0 || !ownVoices())
        return;
    if (*status & orbPlugin::kStatusClearOutputs) {
        *status &= ~orbPlugin::kStatusClearOutputs;
        std::fill(outputs[0] + offset, outputs[0] + offset + frames, 0.0f);
        std::fill(outputs[1] + offset, outputs[1] + offset + frames, 0.0f);
    }
    *status &= ~orbPlugin::kStatusOutputSilent;
    for (ZxVoice* v = ownVoices(); v;) {
        // The successor is read first, since freeing the voice may change its link.
        ZxVoice* next = v->nextOwn;
        PhysicalModelVoice& s = voiceOf(v);
        const bool alive = renderVoice(s, outputs[0] + offset, outputs[1] + offset, frames);
        // A held string at level 0.3 gets the base plus 1.3, a released one at the same level the
        // base plus 0.3.
        v->priority = float(voiceIdBase_) + (s.note != 0 ? 1.0f : 0.0f) + s.level;
        if (!alive) {
            if (s.buffer)
                cache_.giveBack(s.buffer);
            s.buffer = nullptr;
            freeVoice(v);
        }
        v = next;
    }
}

} // namespace Orb::Zx
