#include "engine/instruments/sampler/Sampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/content/Sample.h"
#include "engine/core/ZxPatch.h"
#include "framework/kxParameterType.h"

namespace Orb::Zx {

namespace {
const kxParameterInfo kSamplerRecords[4] = {
    DetuneSynth::kDetuneRecord,
    DetuneSynth::kShapeRecord,
    DetuneSynth::kSubRecord,
    {DetuneSynth::kHiddenRecord, "Content", int32_t(orb::fourCC("text")), 0.0f, nullptr, nullptr, nullptr, 0, {0, 0}},
};
constexpr float kEndLevel = 1e-6f;
// The synth's gains put the default Level at a quarter (its text says -0.04 dB) and give each
// side half the amplitude at the centre pan: this brings a sample at velocity 127, the default
// Level and the centre back to its own level on each channel.
constexpr float kUnityGain = 8.0f;
} // namespace

static_assert(ZxVoice::kStateOffset + sizeof(SamplerVoice) <= ZxVoiceManager::kDefaultBlockSize);

Sampler::Sampler(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : DetuneSynth(parent, streamInfo, kSamplerRecords) {
    setVoiceStateBytes(sizeof(SamplerVoice));
    contentStore_ = ownerPatch_ ? ownerPatch_->content() : nullptr;
}

Sampler::~Sampler() {
    releaseAllVoices();
    releaseList_.append(sampleMap_.exchange(nullptr));
    releaseList_.clear();
}

kxDSP* Sampler::create(kxDSP_Parent* parent, kxStreamInfo* streamInfo) {
    auto* s = new Sampler(parent, streamInfo);
    s->prepare(streamInfo);
    return s;
}

bool Sampler::setData(uint32_t code, const void* data, int size) {
    if (code != kContentCode)
        return DetuneSynth::setData(code, data, size);
    if (!data || size <= 0)
        return false;
    const auto* text = static_cast<const char*>(data);
    const std::string path(text, strnlen(text, size_t(size)));
    if (path.empty())
        return false;
    if (path == mapPath_ && sampleMap())
        return true;
    if (!contentStore_)
        return false;
    contentStore_->slicesBackToBack = false; // REX loops keep their slices at their tempo positions
    ZxContentItem* item = contentStore_->load(path.c_str(), true, false);
    if (!item)
        return false;
    auto* map = dynamic_cast<SampleMap*>(item);
    if (!map) { // a raw file is no map
        releaseContentItem(item);
        return false;
    }
    mapPath_ = path; // remembered once loaded, so a failed path is tried again when given again
    releaseList_.append(sampleMap_.exchange(map, std::memory_order_acq_rel));
    return true;
}

const void* Sampler::getData(uint32_t code, int* size) {
    if (code != kContentCode)
        return DetuneSynth::getData(code, size);
    const SampleMap* map = sampleMap();
    if (!map || !map->name) {
        *size = 0;
        return nullptr;
    }
    *size = int(std::strlen(map->name)) + 1;
    return map->name;
}

void Sampler::idle() {
    releaseList_.sweep();
    DetuneSynth::idle();
}

void Sampler::startNote(const uint8_t* event, bool glide) {
    SampleMap* map = sampleMap();
    if (!map)
        return;
    ZxVoice* pooled = allocateVoice(0, nullptr);
    if (!pooled)
        return;
    auto* v = pooled->state<SamplerVoice>();
    v->voice = pooled;
    startVoice(v, event, glide);
    v->detuneValue = v->detuneSlot = detune();
    v->map = map;
    v->left = ResonantLadder{};
    v->right = ResonantLadder{};
    v->reader = SampleVoiceReader{};
    int32_t transpose;
    float eventDetune;
    std::memcpy(&transpose, event + 4, 4);
    std::memcpy(&eventDetune, event + 8, 4);
    if (!std::isfinite(eventDetune))
        eventDetune = 0.0f;
    const int key = std::clamp(int(event[1]) + std::clamp(transpose, -256, 256), 0, 127);
    const SampleZone* zone = map->findZone(key, event[2]);
    if (!zone || !zone->sample) {
        v->map = nullptr;
        return;
    }
    // A lone sample's built-in zone stands for the file: its stored root key and tune apply.
    const bool own = zone == &zone->sample->zone;
    const int32_t rootKey = own ? zone->sample->rootKey : zone->rootKey;
    const float tune = own ? zone->sample->fineTune : zone->tune;
    const int root = rootKey > 0 && rootKey <= 127 ? rootKey : 60;
    const float semitones = float(key - root) + eventDetune + (std::isfinite(tune) ? tune : 0.0f);
    if (!v->reader.start(zone->sample, semitones, 1.0f / sampleRate()))
        v->map = nullptr;
}

void Sampler::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    if (ZxContentItem* waiting = releaseList_.waiting()) {
        bool playing = false;
        for (ZxSynthVoice* sv = firstVoice(); sv && !playing; sv = nextVoice(sv))
            playing = static_cast<SamplerVoice*>(sv)->map == waiting;
        if (!playing)
            releaseList_.handOverWaiting(contentStore_);
    }
    processVoices<SamplerVoice>(inputs, outputs, frames, status, offset,
                      [this](SamplerVoice* v, float* out0, float* out1, int n) { return renderVoice(v, out0, out1, n); });
}

bool Sampler::renderVoice(SamplerVoice* v, float* out0, float* out1, int frames) {
    if (!v->map)
        return false;
    const int start = delayedStart(v, frames);
    if (start == frames)
        return true;
    updateDetune(v);
    const bool stereo = v->reader.sample && v->reader.sample->channels == 2;
    // The per-sample state lives in locals: the outputs could alias the voice, which would make
    // every store to them reload it.
    SampleVoiceReader reader = v->reader;
    ResonantLadder left = v->left, right = v->right;
    float gainL = v->gainL, gainR = v->gainR, stepL = v->stepL, stepR = v->stepR;
    int32_t countdown = v->controlCountdown;
    float yl = 0.0f, yr = 0.0f;
    for (int i = start; i < frames; ++i) {
        if (countdown <= 0) {
            countdown = kControlInterval;
            v->gainL = gainL; // the new ramps start where these ones stand
            v->gainR = gainR;
            v->detuneSlot = v->detuneValue;
            tickVoiceEnvelopes(v);
            gainL = v->gainL, gainR = v->gainR, stepL = v->stepL, stepR = v->stepR;
            resonantFilterTuning(left, v->cutoff, v->resonance);
            if (stereo)
                resonantFilterTuning(right, v->cutoff, v->resonance);
        }
        --countdown;
        float a, b;
        reader.advance(a, b);
        yl = left.step(a);
        yr = stereo ? right.step(b) : yl; // a mono sample feeds both ladders alike: one serves
        out0[i] += kUnityGain * yl * gainL;
        gainL += stepL;
        out1[i] += kUnityGain * yr * gainR;
        gainR += stepR;
    }
    v->reader = reader;
    v->left = left;
    v->right = right;
    v->gainL = gainL, v->gainR = gainR;
    v->controlCountdown = countdown;
    if (v->reader.stopped() && std::fabs(yl) + std::fabs(yr) < kEndLevel)
        return false;
    setVoicePriority(v);
    return !v->ampEnv.finished();
}

} // namespace Orb::Zx
