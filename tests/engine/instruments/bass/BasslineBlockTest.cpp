// BasslineMKII renders the same samples at every block size: a held three-note legato, its
// release and the tail into silence, at blocks 1, 64 and 4096 against block 256. The fade below
// 1 % and the end below 0.1 % were decided at the start of a block, up to a block late (-45 dB re
// peak at block 4096, -50 dB at block 1). The notes play at full velocity: a change of the
// velocity's gain glides per block by design (32 / rate of the rest per sample, at most the whole
// rest over one block), so it differs between block sizes.
#include <gtest/gtest.h>

#include <vector>

#include "engine/instruments/bass/BasslineMKII.h"
#include "engine/instruments/bass/VintageBassline.h"
#include "tests/engine/instruments/BlockInvariance.h"
#include "tests/support/InstrumentRig.h"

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
    lumora::test::expectSameAtEveryBlockSize(legatoRun, -90.0, 48000.0);
}

// VintageBassline stops rendering, and its oscillator, once its amplifier has died away: a note
// released into silence and the next note, which starts from the oscillator's frozen phase.
TEST(VintageBasslineBlocks, SameSamplesAtEveryBlockSizeAfterTheSoundDiesAway) {
    const auto run = [](int block) {
        lumora::test::InstrumentRig<Orb::Zx::VintageBassline> r("VintageBassline", 48000.0f, block);
        std::vector<float> out;
        for (int note : {36, 43}) {
            r.noteOn(note, 100);
            r.render(0.1, &out, nullptr, block);
            r.noteOff(note);
            r.render(0.2, &out, nullptr, block); // the fast release dies away
        }
        return out;
    };
    lumora::test::expectSameAtEveryBlockSize(run, -90.0, 48000.0);
}

} // namespace
