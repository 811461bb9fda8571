/*
 * Records the stereo sum in a ring and draws it on request. process writes the ring and notes
 * where the sum last rose through zero; setData walks backwards from that slot, condenses runs of
 * samples into minimum/maximum pairs and zooms them to 16 bits. prepare has to allocate the ring
 * first: without it process records nothing and setData refuses the request.
 */
#include "engine/effects/utility/Oscilloscope.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Orb::Zx {

namespace {
constexpr float kRingSeconds = 0.25f;
constexpr float kSpanPerSecond = 50.0f; // a display spans 20 ms, or n samples when n is more
constexpr float kFullScale = 32760.0f;
constexpr float kQuietScale = 34398.0f; // 32760 x 1.05: continuous with the full-scale zoom at 1
constexpr float kQuietOffset = 0.05f;
constexpr float kStart = 10.0f;
} // namespace

Oscilloscope::Oscilloscope(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : ZxEffect(parent, streamInfo) {}

Oscilloscope::~Oscilloscope() = default;

kxDSP* Oscilloscope::create(kxDSP_Parent* parent, kxStreamInfo* streamInfo) {
    auto* scope = new Oscilloscope(parent, streamInfo);
    scope->prepare(streamInfo);
    return scope;
}

bool Oscilloscope::prepare(kxStreamInfo* info) {
    ZxEffect::prepare(info);
    writeIndex_ = 0;
    ring_.allocate(std::max(1, int(kRingSeconds * sampleRate)), 0);
    previous_ = trigger_ = 0.0f;
    return true;
}

void Oscilloscope::process(const float** inputs, float**, int frames, unsigned* status, int offset) {
    if (*status & orbPlugin::kStatusInputSilent)
        *status |= orbPlugin::kStatusOutputSilent;
    float* ring = ring_.data;
    const int length = ring_.length;
    if (!ring || !inputs || !inputs[0] || !inputs[1])
        return;
    const float* l = inputs[0] + offset;
    const float* r = inputs[1] + offset;
    for (int i = 0; i < frames; ++i) {
        const float s = l[i] + r[i];
        // Linear interpolation places the crossing between two samples: previous_ = -1 and s = 3
        // give -1 / -4 = 0.25, a quarter of the way to s.
        if (previous_ * s <= 0.0f && s > 0.0f)
            trigger_ = float(writeIndex_) + previous_ / (previous_ - s);
        ring[writeIndex_] = previous_ + s;
        if (++writeIndex_ >= length)
            writeIndex_ = 0;
        previous_ = s;
    }
}

bool Oscilloscope::setData(uint32_t code, const void* data, int size) {
    if (code != kRequestCode)
        return ZxEffect::setData(code, data, size);
    if (!data || size != int(sizeof(Request)) || !ring_.data)
        return false;
    Request request;
    std::memcpy(&request, data, sizeof request);
    const int n = request.points;
    if (n < 1 || n > kMaxPoints || !request.pairs)
        return false;
    const float* ring = ring_.data;
    const int length = ring_.length;
    // At least one ring length per point: the walk always ends.
    const float rate = std::clamp(float(n) * kSpanPerSecond / sampleRate, 1.0f / float(length), 1.0f);
    int index = std::clamp(int(trigger_), 0, length - 1);
    float low = kStart, high = -kStart, accumulator = 0.0f, peak = 0.0f;
    for (int point = n - 1; point >= 0;) {
        // This pass stores a pair without taking a sample and carries the remainder over, so the
        // span stays exact when the rate does not divide evenly. With 441 points at 44100 Hz the
        // rate is 0.5: two samples per pair, 882 samples or 20 ms in all.
        if (accumulator >= 1.0f) {
            work_[point][0] = low;
            work_[point][1] = high;
            --point;
            accumulator -= 1.0f;
            peak = std::max({peak, -low, high});
            low = kStart;
            high = -kStart;
            continue;
        }
        const float v = ring[index];
        low = std::min(low, v);
        high = std::max(high, v);
        accumulator += rate;
        if (--index < 0)
            index = length - 1;
    }
    // A peak above 1 is brought down to 32760. Quieter traces are magnified, but not to full
    // height: a peak of 0.05 is scaled by 34398 / 0.1 and reaches 17199, about half. The offset
    // also keeps silence from dividing by zero.
    const float scale = peak > 1.0f ? kFullScale / peak : kQuietScale / (peak + kQuietOffset);
    auto point16 = [scale](float v) {
        const float x = scale * v;
        // The clamp comes before the cast because converting an out-of-range float to int16_t is
        // undefined.
        return std::isfinite(x) ? int16_t(std::clamp(x, -32767.0f, 32767.0f)) : int16_t(0);
    };
    for (int p = 0; p < n; ++p) {
        request.pairs[2 * p] = point16(work_[p][0]);
        request.pairs[2 * p + 1] = point16(work_[p][1]);
    }
    return true;
}

} // namespace Orb::Zx
