// Phrase edits on the main thread while another thread renders the part: every note played
// comes from one whole phrase record, the audio thread allocates and frees nothing, and the
// replaced records are freed at idle. Build with -fsanitize=thread to have the hand-over
// checked for data races as well.
#include "engine/sequencers/PolyPhraseSeq.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/engine/sequencers/PhraseSeqSupport.h"
#include "tests/engine/sequencers/SequencerRig.h"
#include "tests/support/AllocCounter.h"

using namespace seqtest;
using Orb::Zx::PolyPhraseSeq;

namespace {

// Generation g: sixteen 1/16 notes, all of note g mod 80 and of a level that encodes g mod 100
// (velocity 10 + g mod 100), so a note and its velocity name the record they came from.
std::vector<uint8_t> generation(int g) {
    Orb::Zx::PhraseRecord r;
    r.loopStart = 0.0f;
    r.loopEnd = 4.0f;
    r.eventCount = 16;
    for (int i = 0; i < 16; ++i) {
        Orb::Zx::PhraseEvent e;
        e.start = 0.25f * float(i);
        e.length = 0.2f;
        e.note = g % 80;
        e.level = (float(10 + g % 100) + 0.5f) / 127.0f;
        r.events[i] = e;
    }
    std::vector<uint8_t> bytes(size_t(r.byteSize()));
    r.write(bytes.data());
    return bytes;
}

} // namespace

TEST(PolyPhraseSeqHandOver, PhraseEditsWhileAnotherThreadRenders) {
    SequencerRig rig("PolyPhraseSeq");
    kxDSP* part = rig.part();
    auto& seq = rig.partAs<PolyPhraseSeq>();
    part->setParameter(PolyPhraseSeq::kLatch, 1.0f);
    part->setParameter(PolyPhraseSeq::kSpeed, 0.0f); // "1/1 Note": four times as many notes
    ASSERT_TRUE(setPhrase(part, 0, generation(0)));
    rig.render(64);
    rig.key(36);
    rig.render(64);
    ASSERT_TRUE(seq.running());

    std::atomic<bool> done{false};
    size_t audioAllocations = 0;
    long blocks = 0;
    std::thread audio([&] {
        lumora::test::AudioThreadScope scope;
        while (!done.load(std::memory_order_acquire)) {
            rig.renderBlock(96);
            ++blocks;
        }
        audioAllocations = scope.allocations() + scope.frees();
    });
    for (int g = 1; g <= 600; ++g) {
        ASSERT_TRUE(setPhrase(part, 0, generation(g)));
        if (g % 50 == 0) // the derived-phrase path too
            part->setParameter(PolyPhraseSeq::kMaxNoteLength, g % 100 == 0 ? 1.0f : 0.5f);
        int size = 0;
        part->getData(PolyPhraseSeq::kCodeLoopPosition, &size);
        part->idle();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    done.store(true, std::memory_order_release);
    audio.join();
    part->idle();

    EXPECT_EQ(audioAllocations, 0u);
    EXPECT_GT(blocks, 100);
    size_t notes = 0;
    for (const Heard& h : rig.select([](const Heard& h) { return h.status() == 0x60; })) {
        const int g = h.note() - 48;
        // velocity 10 + (g' mod 100) for a g' with g' mod 80 == g: the pair must fit one g'.
        bool fits = false;
        for (int candidate = g; candidate <= 600 && !fits; candidate += 80)
            fits = h.value() == 10 + candidate % 100;
        EXPECT_TRUE(fits) << "note " << h.note() << " velocity " << h.value() << " at " << h.at;
        ++notes;
    }
    EXPECT_GT(notes, 50u);
}
