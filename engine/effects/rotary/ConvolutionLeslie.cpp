#include "engine/effects/rotary/ConvolutionLeslie.h"

#include "engine/content/ContentFolder.h"
#include "engine/content/Sample.h"
#include "engine/content/ZxContent.h"
#include "engine/core/ZxPatch.h"
#include "platform/Random.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
constexpr uint32_t kCodePatch = 0x5A787070; // 'Zxpp'
// The response is taken from the zone a middle C at medium velocity plays.
constexpr int kZoneKey = 60, kZoneVelocity = 64;
constexpr float kInputGain = 0.1f;
// At Speed 1 the rotor passes (P + 1) x this many angles per second: about ten turns.
constexpr float kTurnsAtFullSpeed = 10.0f;
constexpr int kFloatFileDepth = 48; // the reader's depth code of 32-bit float files

// Adds the products a[m] x b[m], m < n, into eight running sums (lanes a vector unit can keep).
inline void multiplyAdd(float (&sums)[8], const float* a, const float* b, int n) {
    int m = 0;
    for (; m + 8 <= n; m += 8)
        for (int k = 0; k < 8; ++k)
            sums[k] += a[m + k] * b[m + k];
    for (; m < n; ++m)
        sums[m & 7] += a[m] * b[m];
}

// position advanced by steps angles and wrapped into 0..angles (a float remainder).
float wrapPosition(float position, double steps, int angles) {
    if (angles <= 0)
        return 0.0f;
    double p = std::fmod(double(position) + steps, double(angles));
    if (!(p >= 0.0))
        p = p < 0.0 ? p + double(angles) : 0.0;
    const float f = float(p);
    return f < float(angles) ? f : 0.0f;
}
} // namespace

LeslieResponse leslieResponseOf(ZxContentItem* item) {
    auto* map = dynamic_cast<SampleMap*>(item);
    const SampleZone* zone = map ? map->findZone(kZoneKey, kZoneVelocity) : nullptr;
    const Sample* s = zone ? zone->sample : nullptr;
    if (!s || !s->data || s->channels != 1 || s->depth != Sample::kDepthFloat || s->fileDepth != kFloatFileDepth)
        return {};
    const int length = s->loopLength;
    if (length < 1 || length > LeslieResponse::kMaxLength || s->frames < length)
        return {};
    const int angles = s->frames / length;
    if (int64_t(angles) * length * int64_t(sizeof(float)) > int64_t(s->size))
        return {};
    return {s->floatData(), length, angles};
}

// ---- core -----------------------------------------------------------------------------------

void ConvolutionLeslieCore::setResponse(const LeslieResponse& response) {
    response_ = response;
    write_ = 0;
    position_ = 0.0f;
    setSpeed(speed_);
}

void ConvolutionLeslieCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    // The module applied its values before the rate was known here: derive the increment again.
    setSpeed(speed_);
    std::fill(std::begin(history_), std::end(history_), 0.0f);
    write_ = 0;
}

void ConvolutionLeslieCore::setSpeed(float x) {
    speed_ = x;
    increment_ = float(response_.angles + 1) * kTurnsAtFullSpeed * x * x / sampleRate_;
}

void ConvolutionLeslieCore::settle(int frames) {
    position_ = wrapPosition(position_, double(frames) * double(increment_), response_.angles);
}

void ConvolutionLeslieCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    const int length = response_.length, angles = response_.angles;
    if (response_.empty())
        return;
    const float* data = response_.data;
    float* h = history_;
    int w = write_;
    float position = position_;
    const float increment = increment_;
    for (int i = 0; i < n; ++i) {
        h[w] = (inL[i] + inR[i]) * kInputGain + kNoiseScale * float(platform::rand());
        if (--w < 0)
            w = length - 1;
        position += increment;
        if (position >= float(angles))
            position = wrapPosition(position, 0.0, angles);
        const float* r = data + std::min(int(position), angles - 1) * length;
        // r[0] meets the oldest value (at w), r[1] the newest: two straight runs over the ring.
        const int split = length - w;
        float sums[8] = {};
        multiplyAdd(sums, r, h + w, split);
        multiplyAdd(sums, r + split, h, length - split);
        const float y = ((sums[0] + sums[4]) + (sums[1] + sums[5])) + ((sums[2] + sums[6]) + (sums[3] + sums[7]));
        outL[i] = inL[i] + y;
        outR[i] = inR[i] + y;
    }
    write_ = w;
    position_ = position;
}

// ---- module ---------------------------------------------------------------------------------

namespace {
const kxParameterTypePercent kPercentType("%.0f", "%", 0.0f, 100.0f);
} // namespace

const kxParameterInfo ConvolutionLeslie::kParameters[kParameterCount] = {
    {.index = kSpeed, .id = "Speed", .defaultValue = 0.5f, .name = "Speed", .type = &kPercentType},
};

ConvolutionLeslie::ConvolutionLeslie(kxDSP_Parent* parent, kxStreamInfo* streamInfo)
    : ZxEffectModule(parent, streamInfo) {
    setParameterTable(kParameters, kPublicParameters, kParameterCount);
    int size = 0;
    const void* owner = parent ? parent->getData(kCodePatch, &size) : nullptr;
    ZxContent* store = owner ? static_cast<const ZxPatch*>(owner)->content() : nullptr;
    if (!store)
        return;
    ZxContentItem* item = store->load(contentPath(kResponseFile).c_str(), true, false);
    const LeslieResponse response = leslieResponseOf(item);
    if (response.empty()) {
        // A file that does not hold usable responses counts as missing.
        if (item)
            releaseContentItem(item);
        return;
    }
    item_ = item;
    core_.setResponse(response);
}

ConvolutionLeslie::~ConvolutionLeslie() {
    if (item_)
        releaseContentItem(item_);
}

void ConvolutionLeslie::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    if (!item_) {
        // Nothing to add: the outputs keep the dry signal; the silence tail still tells the truth.
        runSilenceTail(frames, status);
        return;
    }
    ZxEffectModule::process(inputs, outputs, frames, status, offset);
}

void ConvolutionLeslie::applyParameter(int index, float value) {
    if (index == kSpeed)
        core_.setSpeed(value);
}

} // namespace Orb::Zx
