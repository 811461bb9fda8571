#pragma once
// Clicks on a parameter jump: a 220 Hz sine at 0.25 runs through a prepared effect, one value
// jumps, and the largest sample-to-sample step just after the jump is compared with the steady
// ones before it and once the change has settled.
#include "tests/engine/effects/EffectHarness.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace fxtest {

struct JumpSteps {
    double steady = 0.0; // the larger of the steady steps before the jump and after it settled
    double after = 0.0;  // the largest step in the window after the jump
};

// `warm` seconds of the sine, the jump of `index` to `to` at a block boundary, `window` seconds
// measured after it, then `settle` seconds before the steady step after the change is taken.
inline JumpSteps jumpSteps(kxDSP& m, float sr, int index, float to, double warm = 1.0, double window = 0.01,
                           double settle = 1.0, int block = 256) {
    const size_t w = size_t(warm * sr / block) * size_t(block), j = size_t(window * sr),
                 s = size_t(settle * sr);
    Stereo x = tone(220.0, 0.25f, sr, w + s + j);
    const auto largestStep = [&](size_t from, size_t to) {
        double most = 0.0;
        for (size_t i = from + 1; i < to; ++i)
            most = std::max({most, double(std::fabs(x.l[i] - x.l[i - 1])), double(std::fabs(x.r[i] - x.r[i - 1]))});
        return most;
    };
    Stereo head(w);
    std::copy(x.l.begin(), x.l.begin() + long(w), head.l.begin());
    std::copy(x.r.begin(), x.r.begin() + long(w), head.r.begin());
    head.run(m, block);
    m.setParameter(index, to);
    Stereo rest(x.l.size() - w);
    std::copy(x.l.begin() + long(w), x.l.end(), rest.l.begin());
    std::copy(x.r.begin() + long(w), x.r.end(), rest.r.begin());
    rest.run(m, block);
    std::copy(head.l.begin(), head.l.end(), x.l.begin());
    std::copy(head.r.begin(), head.r.end(), x.r.begin());
    std::copy(rest.l.begin(), rest.l.end(), x.l.begin() + long(w));
    std::copy(rest.r.begin(), rest.r.end(), x.r.begin() + long(w));
    const size_t tenth = size_t(sr / 10);
    JumpSteps r;
    r.steady = std::max(largestStep(w - tenth, w), largestStep(x.l.size() - tenth, x.l.size()));
    r.after = largestStep(w - 1, w + j);
    return r;
}

// The index of the module's parameter of that display name, or -1.
inline int parameterNamed(kxDSP& m, const char* name) {
    for (int i = 0; i < m.getParameterCount(true); ++i) {
        const kxParameterInfo* p = m.getParameterInfo(i);
        if (p && p->name && std::strcmp(p->name, name) == 0)
            return i;
    }
    return -1;
}

// For each (type, parameter display name): the parameter set to one end before prepare, then
// jumped to the other end, both ways, at 48 kHz: the largest step in the `window` seconds after
// the jump stays within `bound` times the steady step.
struct NamedJump {
    const char* type;
    const char* parameter;
};
inline void expectJumpsWithoutClicks(std::initializer_list<NamedJump> jumps, double bound = 2.0,
                                     double window = 0.01) {
    constexpr float kRate = 48000.0f;
    for (const NamedJump& j : jumps) {
        for (float from : {0.0f, 1.0f}) {
            SCOPED_TRACE(j.type);
            SCOPED_TRACE(j.parameter);
            SCOPED_TRACE(from);
            StreamAt info(kRate, 256);
            Created m(j.type, &info);
            const int index = parameterNamed(*m, j.parameter);
            ASSERT_GE(index, 0) << "no parameter of that name";
            m->setParameter(index, from);
            m->prepare(&info);
            const JumpSteps steps = jumpSteps(*m, kRate, index, 1.0f - from, 1.0, window);
            EXPECT_LT(steps.after, bound * steps.steady) << "steady step " << steps.steady;
        }
    }
}

} // namespace fxtest
