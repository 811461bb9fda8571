#include "engine/content/WaveformOverview.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {

constexpr float kFullScale = 32767.0f;
constexpr float kInt24Scale = 1.0f / 8388608.0f;
constexpr float kInt16Scale = 1.0f / 32768.0f;
constexpr float kSilentPeak = 0.001f; // floor of the peak, so silence gets a finite gain
constexpr double kUnity = 65536.0;    // 1.0 in the 16.16 gain

// The extremes of interleaved values from .. to - 1, read as floats (float and packed 24-bit
// data) or as 16-bit integers, starting from the given extremes (so an empty range keeps them).
struct Range {
    float min, max;
};

Range scanFloat(const Sample& s, int64_t from, int64_t to) {
    Range r{1.0f, -1.0f};
    if (s.depth == Sample::kDepth24) {
        for (int64_t i = from; i < to; ++i) {
            const float v = float(readInt24(s.int24Data() + 3 * i)) * kInt24Scale;
            r.min = std::min(r.min, v);
            r.max = std::max(r.max, v);
        }
    } else {
        const float* d = s.floatData();
        for (int64_t i = from; i < to; ++i) {
            // Written so that a value that is not a number changes nothing.
            if (d[i] < r.min)
                r.min = d[i];
            if (d[i] > r.max)
                r.max = d[i];
        }
    }
    return r;
}

Range scanInt16(const Sample& s, int64_t from, int64_t to) {
    int min = 32767, max = -32768;
    const int16_t* d = s.int16Data();
    for (int64_t i = from; i < to; ++i) {
        min = std::min(min, int(d[i]));
        max = std::max(max, int(d[i]));
    }
    return {float(min), float(max)};
}

bool readsAsFloat(const Sample& s) { return s.depth == Sample::kDepthFloat || s.depth == Sample::kDepth24; }

int16_t toInt16(double v) { return int16_t(std::clamp(v, -32768.0, 32767.0)); }

float clampFraction(float f) { return std::isnan(f) ? 0.0f : std::clamp(f, 0.0f, 1.0f); }

} // namespace

WaveformOverview::WaveformOverview(const Sample* sample, Metadata* next) : Metadata(kTag, next), sample_(sample) {
    try {
        build();
    } catch (...) {
        this->next = nullptr; // the chain stays with the caller
        throw;
    }
}

void WaveformOverview::build() {
    const Sample* sample = sample_;
    if (!sample || !sample->data || sample->channels < 1 || sample->frames < 1 || sample->bytesPerValue() == 0)
        return;
    const Sample& s = *sample;
    const int64_t total = int64_t(s.channels) * s.frames;
    const int64_t block = std::max<int64_t>(int64_t(s.channels) * kFramesPerEntry, 1);
    entries_.reserve(size_t(total / block + 1));
    float peak = kSilentPeak;
    if (readsAsFloat(s)) {
        for (int64_t i = 0; i < total; i += block) {
            // Each block also takes in the first value of the next, so neighbouring entries join.
            const Range r = scanFloat(s, i, std::min(i + block + 1, total));
            OverviewPair e;
            e.min = r.min > -1.0f ? int16_t(r.min * kFullScale) : int16_t(-32767);
            e.max = r.max >= 1.0f ? int16_t(32767) : int16_t(r.max * kFullScale);
            peak = std::max({peak, r.max, -r.min});
            entries_.push_back(e);
        }
    } else {
        int intPeak = 0;
        for (int64_t i = 0; i < total; i += block) {
            const Range r = scanInt16(s, i, std::min(i + block + 1, total));
            entries_.push_back({int16_t(r.min), int16_t(r.max)});
            intPeak = std::max({intPeak, int(r.max), -int(r.min)});
        }
        // The floor applies in integer units here, so a silent 16-bit sample gets a larger gain
        // than a silent float one.
        peak = std::max(peak, float(intPeak)) * kInt16Scale;
    }
    displayGain_ = std::exp(-0.5f * std::log(peak));
    for (OverviewPair& e : entries_) {
        e.min = toInt16(double(e.min) * displayGain_);
        e.max = toInt16(double(e.max) * displayGain_);
    }
}

void WaveformOverview::getColumns(float start, float width, int32_t gain, int columns, OverviewPair* out) const {
    if (entries_.empty() || columns < 1 || !out)
        return;
    start = clampFraction(start);
    width = clampFraction(width);
    if (int(float(entryCount()) * width) >= columns)
        columnsFromEntries(start, width, gain, columns, out);
    else
        columnsFromData(start, width, gain, columns, out);
}

void WaveformOverview::columnsFromEntries(float start, float width, int32_t gain, int columns,
                                          OverviewPair* out) const {
    const int n = entryCount();
    const double f = double(gain) / kUnity;
    const int first = int(float(n) * start);
    const int visible = int(float(n) * width);
    const float perColumn = 1.0f / float(columns);
    int i = first;
    for (int j = 0; j < columns; ++j) {
        const int last = std::min(n - 1, first + int(float(visible) * perColumn * float(j)));
        int min = 32767, max = -32768;
        for (; i <= last; ++i) {
            min = std::min(min, int(entries_[size_t(i)].min));
            max = std::max(max, int(entries_[size_t(i)].max));
        }
        const double lo = min * f, hi = max * f;
        out[j].min = toInt16(lo > -1.0 ? std::trunc(lo - 0.5) : std::trunc(lo));
        out[j].max = toInt16(hi < 1.0 ? std::trunc(hi + 0.5) : std::trunc(hi));
    }
}

void WaveformOverview::columnsFromData(float start, float width, int32_t gain, int columns, OverviewPair* out) const {
    const Sample& s = *sample_;
    const int64_t ch = s.channels;
    const float frames = float(s.frames);
    const int64_t startFrame = std::min<int64_t>(int64_t(frames * start), s.frames);
    const float perColumn = 1.0f / float(columns);
    const bool isFloat = readsAsFloat(s);
    const double scale = isFloat ? double(displayGain_) * 0.5 * gain : double(gain) / kUnity * displayGain_;
    int64_t index = ch * startFrame;
    for (int j = 0; j < columns; ++j) {
        const int64_t offset = int64_t(frames * width * perColumn * float(j));
        const int64_t endFrame = std::min<int64_t>(s.frames, j == 0 ? startFrame + 1 : startFrame + offset);
        const int64_t end = endFrame * ch;
        const Range r = isFloat ? scanFloat(s, index, end) : scanInt16(s, index, end);
        const double lo = r.min * scale, hi = r.max * scale;
        if (isFloat) {
            // Below one unit the value rounds to 0.
            out[j].min = std::fabs(lo) < 1.0 ? int16_t(0) : toInt16(std::trunc(lo));
            out[j].max = std::fabs(hi) < 1.0 ? int16_t(0) : toInt16(std::trunc(hi));
        } else {
            // Below one unit a value from 0.5 on shows as one unit, so quiet detail stays visible.
            const auto away = [](double v) { return std::fabs(v) < 1.0 ? std::trunc(v + (v < 0 ? -0.5 : 0.5)) : std::trunc(v); };
            out[j].min = toInt16(away(lo));
            out[j].max = toInt16(away(hi));
        }
        // Neighbouring columns overlap by one frame.
        index = end > 0 ? end - ch : 0;
    }
}

} // namespace Orb::Zx
