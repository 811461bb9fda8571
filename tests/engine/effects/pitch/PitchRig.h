#pragma once
// A pitch module created by its registry type at a rate and block size, with the helpers the pitch
// tests share: set a value and let the module take it, play a mono line on both channels, and read
// its 'tune' and 'gTxt' answers.
#include "framework/FourCC.h"
#include "tests/engine/effects/EffectHarness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace lumora::test {

struct PitchRig {
    fxtest::StreamAt info;
    fxtest::Created m;
    PitchRig(const char* type, float sampleRate, int block) : info(sampleRate, block), m(type, &info) {}

    void set(int index, float x) {
        m->setParameter(index, x);
        fxtest::takeValues(*m);
    }
    // x on both channels, in blocks of `block` frames.
    fxtest::Stereo play(const std::vector<float>& x, int block = 256) {
        fxtest::Stereo s(x.size());
        s.l = s.r = x;
        s.run(*m, block);
        return s;
    }
    float tune() {
        int size = 0;
        const void* p = m->getData(orb::fourCC("tune"), &size);
        EXPECT_EQ(size, 4);
        return p ? *static_cast<const float*>(p) : -1.0f;
    }
    // The 'gTxt' text; its answered size is checked against `size` (the text's length + 1 when 0).
    std::string text(int expectedSize = 0) {
        int size = 0;
        const char* p = static_cast<const char*>(m->getData(orb::fourCC("gTxt"), &size));
        if (!p)
            return "";
        const std::string t(p, strnlen(p, size_t(size)));
        EXPECT_EQ(size, expectedSize ? expectedSize : int(t.size()) + 1);
        return t;
    }
};

} // namespace lumora::test
