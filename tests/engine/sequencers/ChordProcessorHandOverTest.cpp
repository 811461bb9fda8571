// Chord pattern edits and master groove changes on the main thread while another thread plays
// the pattern: the audio thread allocates and frees nothing, every chord it plays comes from one
// whole pattern, and the replaced patterns and grooves are freed at idle. Build with -fsanitize=thread to have the hand-over checked
// for data races as well.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/sequencers/MapleMasterGroove.h"
#include "tests/engine/sequencers/chord/ChordMidiFiles.h"
#include "tests/engine/sequencers/chord/ChordRig.h"
#include "tests/support/AllocCounter.h"

using namespace chordtest;

namespace {

// Generation g: eight all-notes chords on the eighths of a bar, every one at velocity 10 + g mod
// 100 and the pattern's loop end 4, so a note's velocity names the pattern it came from.
std::vector<uint8_t> generation(int g) {
    std::vector<Note> notes;
    for (int i = 0; i < 8; ++i)
        notes.push_back({0.5f * float(i), 0.5f * float(i) + 0.25f, 14, 10 + g % 100});
    return payload(notes);
}

} // namespace

TEST(ChordProcessorHandOver, PatternEditsWhileAnotherThreadPlays) {
    ChordRig rig(generation(0));
    kxDSP* part = rig.part();
    auto& cp = rig.partAs<ChordProcessor>();
    part->setParameter(ChordProcessor::kLatch, 1.0f);
    rig.cMajor();
    rig.render(2048);
    ASSERT_TRUE(cp.running());
    const auto file = lumora::test::writeMidiFile({{0.0, 0x90, 14, 50}, {0.5, 0x80, 14, 0}});
    // A master groove part in the patch: the sequencer ("Master" groove) asks the patch for it.
    ASSERT_TRUE(rig.patch->insertModule(rig.patch->partCount(), "MapleMasterGroove"));
    kxDSP* groove = rig.patch->part(rig.patch->partCount() - 1);
    rig.patch->idle();

    seqtest::RenderThread audio(rig, 96);
    for (int g = 1; g <= 400; ++g) {
        if (g % 40 == 0) { // the editor's paths too: an import, a randomised and an edited pattern
            part->setData(ChordProcessor::kCodeImport, file.data(), int(file.size()));
            cp.randomizePattern(1);
            cp.editable(2).count = 0;
            cp.commitPattern(2);
        }
        if (g % 10 == 0) // a changed groove, handed to the audio thread by the patch
            groove->setParameter(Orb::Zx::MapleMasterGroove::kGrooveDepth, float(g % 30) / 30.0f);
        const auto bytes = generation(g);
        ASSERT_TRUE(part->setData(ChordProcessor::kCodePattern1, bytes.data(), int(bytes.size())));
        int size = 0;
        part->getData(ChordProcessor::kCodePattern1, &size);
        part->getData(ChordProcessor::kCodePattern1 + 1, &size);
        rig.patch->idle();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    audio.stop();
    rig.patch->idle();

    EXPECT_EQ(audio.allocationsAndFrees(), 0u);
    EXPECT_GT(audio.blocks(), 100);
    // Keys at 100 scale a command's velocity by 100/90: every note must be one of a generation's.
    std::vector<bool> fromGeneration(128, false);
    for (int g = 0; g < 100; ++g)
        fromGeneration[size_t(Orb::Zx::chords::commandVelocity(10 + g, 100, 0.0f, 0))] = true;
    fromGeneration[size_t(Orb::Zx::chords::commandVelocity(50, 100, 0.0f, 0))] = true; // the import
    size_t notes = 0;
    for (const Heard& h : rig.noteOns()) {
        EXPECT_TRUE(fromGeneration[size_t(h.value())]) << "note " << h.note() << " velocity " << h.value();
        ++notes;
    }
    EXPECT_GT(notes, 20u);
    rig.render(64);
    EXPECT_EQ(cp.pattern(0).events[0].velocity, 10 + 400 % 100) << "the last edit is played";
}
