#pragma once
// A render compared across block sizes: the same run at blocks 1, 64 and 4096 against block 256,
// the largest difference in dB re the reference's peak.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/support/Signal.h"

namespace lumora::test {

// run(block) renders the same performance at that block size; every block size must stay within
// boundDb of block 256's output (rate only names the time of the largest difference).
template <class Run> void expectSameAtEveryBlockSize(Run run, double boundDb, double rate) {
    const std::vector<float> reference = run(256);
    const double top = peak(reference);
    ASSERT_GT(top, 0.01);
    for (int block : {1, 64, 4096}) {
        SCOPED_TRACE(block);
        const std::vector<float> out = run(block);
        ASSERT_EQ(out.size(), reference.size());
        double worst = 0.0;
        size_t at = 0;
        for (size_t i = 0; i < out.size(); ++i)
            if (std::fabs(double(out[i]) - reference[i]) > worst) {
                worst = std::fabs(double(out[i]) - reference[i]);
                at = i;
            }
        EXPECT_LT(20.0 * std::log10(worst / top + 1e-30), boundDb) << "at " << double(at) / rate << " s";
    }
}

} // namespace lumora::test
