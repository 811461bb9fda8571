#include "engine/instruments/live/ScratchCurve.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Orb::Zx {

namespace {

constexpr int kTokenChars = 31; // a value is read from at most this many characters
// Values are kept within +-1e20: "%.4f" of them fits the characters a value is read from, so a
// written text reads back to the same curve.
constexpr double kLargest = 1e20;

bool separator(char c) {
    return c == '\n' || c == '\r' || c == ' ' || c == ',' || c == '\t';
}

// Reads values one at a time from [at, end): up to 31 characters up to the next comma or line
// break, converted as the C library's "%f" would (0 when they do not convert, and for values
// that are not finite); then the separators after it are skipped.
struct ValueReader {
    const char* at;
    const char* end;

    float next() {
        if (at >= end)
            return 0.0f;
        const char* stop = at;
        while (stop < end && stop - at < kTokenChars && *stop != ',' && *stop != '\n' && *stop != '\r')
            ++stop;
        const char* p = at;
        while (p < stop && (*p == ' ' || *p == '\t'))
            ++p;
        if (p < stop && *p == '+')
            ++p;
        double value = 0.0;
        const auto result = std::from_chars(p, stop, value);
        if (result.ec != std::errc() || !std::isfinite(value))
            value = 0.0;
        at = stop;
        while (at < end && separator(*at))
            ++at;
        return float(std::clamp(value, -kLargest, kLargest));
    }
};

// "%.4f" in the C locale's form with up to three trailing zeros removed (one decimal stays).
void appendValue(std::string& out, float x) {
    char text[64];
    int n = std::snprintf(text, sizeof text, "%.4f", double(x));
    if (n <= 0 || n >= int(sizeof text))
        n = std::snprintf(text, sizeof text, "0.0000");
    for (int i = 0; i < n; ++i)
        if (text[i] == ',')
            text[i] = '.';
    for (int k = 0; k < 3 && n > 2 && text[n - 1] == '0' && text[n - 2] != '.'; ++k)
        --n;
    out.append(text, size_t(n));
}

} // namespace

ScratchCurve::ScratchCurve(int count) : count_(count), points_(new ScratchPoint[size_t(count)]()) {}

void ScratchCurve::buildLayout() {
    const size_t bytes = 4 + size_t(count_) * sizeof(ScratchPoint) + kSpareBytes;
    layout_.reset(new unsigned char[bytes]());
    const int32_t count = count_;
    std::memcpy(layout_.get(), &count, 4);
    std::memcpy(layout_.get() + 4, points_.get(), size_t(count_) * sizeof(ScratchPoint));
}

std::unique_ptr<ScratchCurve> ScratchCurve::parse(const char* text, int size) {
    if (!text || size < 0)
        return nullptr;
    const size_t length = size == 0 ? std::strlen(text) : strnlen(text, size_t(size));
    ValueReader reader{text, text + length};
    const float first = reader.next();
    const double rounded = std::floor(double(first) + 0.5);
    if (!(rounded >= 1.0 && rounded <= kMaxPoints))
        return nullptr;
    std::unique_ptr<ScratchCurve> curve(new ScratchCurve(int(rounded)));
    for (int i = 0; i < curve->count_; ++i) {
        ScratchPoint& p = curve->points_[size_t(i)];
        p.t = reader.next();
        p.v = reader.next();
        p.s = reader.next();
    }
    curve->buildLayout();
    return curve;
}

std::unique_ptr<ScratchCurve> ScratchCurve::fromLayout(const void* layout) {
    if (!layout)
        return nullptr;
    int32_t count = 0;
    std::memcpy(&count, layout, 4);
    if (count < 1 || count > kMaxPoints)
        return nullptr;
    std::unique_ptr<ScratchCurve> curve(new ScratchCurve(count));
    std::memcpy(curve->points_.get(), static_cast<const unsigned char*>(layout) + 4,
                size_t(count) * sizeof(ScratchPoint));
    for (int i = 0; i < count; ++i) {
        ScratchPoint& p = curve->points_[size_t(i)];
        for (float* x : {&p.t, &p.v, &p.s})
            *x = std::isfinite(*x) ? float(std::clamp(double(*x), -kLargest, kLargest)) : 0.0f;
    }
    curve->buildLayout();
    return curve;
}

std::string ScratchCurve::text() const {
    std::string out = std::to_string(count_) + "\n";
    out.reserve(size_t(count_) * 32 + 16);
    for (int i = 0; i < count_; ++i) {
        const ScratchPoint& p = points_[size_t(i)];
        appendValue(out, p.t);
        out += ", ";
        appendValue(out, p.v);
        out += ", ";
        appendValue(out, p.s);
        if (i + 1 < count_)
            out += "\r\n";
    }
    return out;
}

bool ScratchCurve::valueAt(float x, int32_t& i, float* value) const {
    if (count_ < 2)
        return false; // a single point is a constant: no segment to move along
    i = std::clamp(i, 0, count_ - 2);
    while (x > points_[size_t(i) + 1].t && i < count_ - 2)
        ++i;
    const ScratchPoint& a = points_[size_t(i)];
    const ScratchPoint& b = points_[size_t(i) + 1];
    const float span = b.t - a.t;
    if (!(x < b.t && span > 0.0f))
        return false;
    const float u = (x - a.t) / span;
    *value = a.v + u * (b.v - a.v) + u * (1.0f - u) * b.s;
    return true;
}

float ScratchCurve::positionDelta(float x, int32_t& segment, float& lastValue) const {
    float value = 0.0f;
    if (!valueAt(x, segment, &value))
        return 0.0f;
    const float delta = value - lastValue;
    lastValue = value;
    return delta;
}

float ScratchCurve::fadeValue(float x, int32_t& segment) const {
    float value = 0.0f;
    return valueAt(x, segment, &value) ? value : points_[size_t(count_) - 1].v;
}

} // namespace Orb::Zx
