#pragma once
// The silence tail of an effect that restarts its tail while its own output sounds (a flanger's
// feedback loop, its low cut's decay): after the input falls silent it runs at least its tail and
// falls silent within a bound, at every block size and rate; after full-scale noise and 10 s of
// digital silence its output is clean and has died away. Playing in a patch without allocating
// is the registry walk's.
#include "tests/engine/effects/EffectHarness.h"

namespace fxtest {

inline void checkRingingTail(const char* type, float tailSeconds, float ringSeconds) {
    SCOPED_TRACE(type);
    for (float sr : {44100.0f, 48000.0f, 96000.0f}) {
        for (int block : {1, 17, 512, 1536}) {
            StreamAt info(sr, block);
            Created m(type, &info);
            Stereo(size_t(sr / 10)).noise(5, 0.5f).run(*m, block);
            const long tail = long(sr * tailSeconds), limit = long(sr * (tailSeconds + ringSeconds));
            const long ran = framesUntilSilent(*m, block, limit + 4L * 1536);
            EXPECT_GE(ran, tail) << sr << " block " << block;
            EXPECT_LT(ran, limit + block) << sr << " block " << block;
        }
    }
    for (float sr : {44100.0f, 96000.0f}) {
        StreamAt info(sr, 512);
        Created m(type, &info);
        Stereo(size_t(sr)).noise(3, 1.0f).run(*m, 512);
        Stereo quiet(size_t(sr) * 10);
        quiet.run(*m, 512);
        EXPECT_TRUE(quiet.clean()) << sr;
        const size_t last = size_t(sr);
        EXPECT_LT(lumora::test::peak(quiet.l.data() + quiet.l.size() - last, last), 1e-3) << sr;
        EXPECT_LT(lumora::test::peak(quiet.r.data() + quiet.r.size() - last, last), 1e-3) << sr;
    }
}

} // namespace fxtest
