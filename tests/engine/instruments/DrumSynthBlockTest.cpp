// DrumSynth renders the same samples at every block size: the default sound's first hit (played
// while it records), a repeat (played back) and their tails, at blocks 1, 64 and 4096 against
// block 256. The phases wrapped, the modal tone dropped its overtones and a slot took its fast
// fade or ended at the end of each block (-55.6 dB re peak at block 4096, -80.9 dB at block 1);
// they now follow the voice's own sample count.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/instruments/DrumSynth.h"
#include "tests/support/InstrumentRig.h"
#include "tests/support/Signal.h"

namespace {

using Orb::Zx::DrumSynth;

std::vector<float> hits(int block) {
    lumora::test::InstrumentRig<DrumSynth> r("DrumSynth", 48000.0f, block);
    const std::string folder = std::string(LUMORA_BINARY_DIR) + "/content/";
    r.module->setData(DrumSynth::kContentFolderCode, folder.c_str(), int(folder.size()) + 1);
    r.rig.instance->idle();
    std::vector<float> out;
    r.render(4096.0 / 48000.0, &out, nullptr, block);
    out.clear();
    for (int note : {36, 36, 43}) {
        r.noteOn(note, 127);
        r.render(0.6, &out, nullptr, block);
        r.rig.instance->idle();
    }
    return out;
}

TEST(DrumSynthBlocks, SameSamplesAtEveryBlockSize) {
    const std::vector<float> reference = hits(256);
    const double peak = lumora::test::peak(reference);
    ASSERT_GT(peak, 0.01);
    for (int block : {1, 64, 4096}) {
        SCOPED_TRACE(block);
        const std::vector<float> out = hits(block);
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
