#pragma once
// The level of a chord played at the defaults: the peak of a patch's output in dBFS.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "tests/support/InstrumentRig.h"

namespace lumora::test {

// Plays `notes` together at `velocity`, holds them `seconds`, releases them and renders one more
// second; the peak of both channels in dBFS.
template <class Module>
double chordPeakDb(InstrumentRig<Module>& r, std::initializer_list<int> notes, int velocity = 100,
                   double seconds = 2.0) {
    for (int n : notes)
        r.noteOn(n, velocity);
    std::vector<float> left, right;
    r.render(seconds, &left, &right);
    for (int n : notes)
        r.noteOff(n);
    r.render(1.0, &left, &right);
    float peak = 0.0f;
    for (const std::vector<float>* c : {&left, &right})
        for (float x : *c)
            peak = std::max(peak, std::fabs(x));
    return 20.0 * std::log10(std::max(peak, 1e-12f));
}

} // namespace lumora::test
