// BasslineMKII renders the same samples at every block size: a held three-note legato, its
// release and the tail into silence, at blocks 1, 64 and 4096 against block 256. The fade below
// 1 % and the end below 0.1 % were decided at the start of a block, up to a block late (-45 dB re
// peak at block 4096, -50 dB at block 1). The notes play at full velocity: a change of the
// velocity's gain glides per block by design (32 / rate of the rest per sample, at most the whole
// rest over one block), so it differs between block sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/instruments/bass/BasslineMKII.h"
#include "tests/support/InstrumentRig.h"
#include "tests/support/Signal.h"

namespace {

using Orb::Zx::BasslineMKII;

std::vector<float> legatoRun(int block) {
    lumora::test::InstrumentRig<BasslineMKII> r("BasslineMKII", 48000.0f, block);
    std::vector<float> out;
    r.render(4096.0 / 48000.0, &out, nullptr, block); // the first block sends the patch's tuning state
    out.clear();
    const int notes[] = {36, 43, 48};
    for (int note : notes) {
        r.noteOn(note, 127);
        r.render(0.15, &out, nullptr, block);
    }
    r.render(0.3, &out, nullptr, block);
    for (int note : notes)
        r.noteOff(note);
    r.render(0.6, &out, nullptr, block);
    return out;
}

TEST(BasslineMKIIBlocks, SameSamplesAtEveryBlockSize) {
    const std::vector<float> reference = legatoRun(256);
    const double peak = lumora::test::peak(reference);
    ASSERT_GT(peak, 0.01);
    for (int block : {1, 64, 4096}) {
        SCOPED_TRACE(block);
        const std::vector<float> out = legatoRun(block);
        ASSERT_EQ(out.size(), reference.size());
        double worst = 0.0;
        size_t at = 0;
        for (size_t i = 0; i < out.size(); ++i)
            if (std::fabs(double(out[i]) - reference[i]) > worst) {
                worst = std::fabs(double(out[i]) - reference[i]);
                at = i;
            }
        EXPECT_LT(20.0 * std::log10(worst / peak + 1e-30), -90.0) << "at " << double(at) / 48000.0 << " s";
    }
}

} // namespace
