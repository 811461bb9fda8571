#pragma once
// Measurements of the reverbs: impulse responses, the decay time by Schroeder's backward
// integration, the correlation of the two outputs.
#include "tests/engine/effects/EffectHarness.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace reverbtest {

using fxtest::Created;
using fxtest::Stereo;
using fxtest::StreamAt;

// A module of `type` at a rate and block size with values set (index, value) and taken.
struct Rig {
    StreamAt info;
    Created m;
    Rig(const char* type, float rate, int block, std::initializer_list<std::pair<int, float>> values = {})
        : info(rate, block), m(type, &info) {
        for (auto [i, v] : values)
            m->setParameter(i, v);
        m->prepare(&info); // every value applied at once, glides at their targets
    }
    kxDSP& operator*() { return *m; }
    kxDSP* operator->() { return m.operator->(); }
    // The response to a unit impulse on both inputs, frames long.
    Stereo impulse(size_t frames, int block = 256) {
        Stereo s(frames);
        s.l[0] = s.r[0] = 1.0f;
        s.run(*m, block);
        return s;
    }
};

// RT60 from Schroeder's energy decay curve of x, fitted between -5 and -35 dB (T30, doubled),
// from `from` on. Returns 0 when the curve never falls to -35 dB.
inline double schroederRt60(const std::vector<float>& x, double rate, size_t from = 0) {
    std::vector<double> edc(x.size() + 1, 0.0);
    for (size_t i = x.size(); i-- > from;)
        edc[i] = edc[i + 1] + double(x[i]) * x[i];
    const double total = edc[from];
    if (total <= 0.0)
        return 0.0;
    // Least-squares line through the dB curve between -5 and -35 dB.
    double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0;
    bool reached = false;
    for (size_t i = from; i < x.size(); ++i) {
        const double db = 10.0 * std::log10(std::max(edc[i] / total, 1e-30));
        if (db > -5.0)
            continue;
        if (db < -35.0) {
            reached = true;
            break;
        }
        const double t = double(i) / rate;
        sx += t, sy += db, sxx += t * t, sxy += t * db, n += 1;
    }
    if (!reached || n < 2)
        return 0.0;
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return -60.0 / slope;
}

// Normalised correlation of a and b over [from, to).
inline double correlation(const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = from; i < to; ++i)
        ab += double(a[i]) * b[i], aa += double(a[i]) * a[i], bb += double(b[i]) * b[i];
    return ab / std::sqrt(std::max(aa * bb, 1e-300));
}

// Mean square of x over [from, to), in dB.
inline double energyDb(const std::vector<float>& x, size_t from, size_t to) {
    double e = 0;
    for (size_t i = from; i < to; ++i)
        e += double(x[i]) * x[i];
    return 10.0 * std::log10(std::max(e / double(to - from), 1e-300));
}

// A parameter jumped at a block start while a 220 Hz sine of peak 0.25 flows (0.3 s in, 44.1 kHz,
// blocks of 256): the largest sample step in the 10 ms after the jump over the largest in the
// 50 ms before it. A click shows as a ratio well above 1.
inline double jumpStepRatio(const char* type, int index, float from, float to,
                            std::initializer_list<std::pair<int, float>> values = {}) {
    constexpr float rate = 44100.0f;
    constexpr int block = 256;
    Rig rig(type, rate, block, values);
    rig->setParameter(index, from);
    rig->prepare(&rig.info);
    const size_t at = size_t(0.3f * rate) / block * block, window = size_t(0.01f * rate), before = size_t(0.05f * rate);
    Stereo x = fxtest::tone(220.0, 0.25f, rate, at + window);
    for (size_t i = 0; i < x.l.size(); i += size_t(block)) {
        if (i == at)
            rig->setParameter(index, to);
        const int n = int(std::min(size_t(block), x.l.size() - i));
        float* ch[2] = {x.l.data(), x.r.data()};
        const float* in[2] = {x.l.data(), x.r.data()};
        unsigned status = 0;
        rig->process(in, ch, n, &status, int(i));
    }
    const auto largest = [&](size_t a, size_t b) {
        double most = 0.0;
        for (size_t i = a; i < b; ++i)
            most = std::max({most, double(std::fabs(x.l[i] - x.l[i - 1])), double(std::fabs(x.r[i] - x.r[i - 1]))});
        return most;
    };
    return largest(at, at + window) / largest(at - before, at);
}

} // namespace reverbtest
