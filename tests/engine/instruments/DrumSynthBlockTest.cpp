// DrumSynth renders the same samples at every block size: the default sound's first hit (played
// while it records), a repeat (played back) and their tails, at blocks 1, 64 and 4096 against
// block 256. The phases wrapped, the modal tone dropped its overtones and a slot took its fast
// fade or ended at the end of each block (-55.6 dB re peak at block 4096, -80.9 dB at block 1);
// they now follow the voice's own sample count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/instruments/DrumSynth.h"
#include "tests/engine/instruments/BlockInvariance.h"
#include "tests/support/InstrumentRig.h"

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
    lumora::test::expectSameAtEveryBlockSize(hits, -90.0, 48000.0);
}

} // namespace
