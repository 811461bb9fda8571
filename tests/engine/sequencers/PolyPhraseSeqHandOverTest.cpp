// Phrase edits on the main thread while another thread renders the part: every note played
// comes from one whole phrase record, the audio thread allocates and frees nothing, and the
// replaced records are freed at idle. Build with -fsanitize=thread to have the hand-over
// checked for data races as well.
#include "engine/sequencers/PolyPhraseSeq.h"
#include "engine/sequencers/PolyPhraseSeqModels.h"
#include "framework/FourCC.h"
#include "platform/Random.h"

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

    RenderThread audio(rig, 96);
    for (int g = 1; g <= 600; ++g) {
        ASSERT_TRUE(setPhrase(part, 0, generation(g)));
        if (g % 50 == 0) // the derived-phrase path too
            part->setParameter(PolyPhraseSeq::kMaxNoteLength, g % 100 == 0 ? 1.0f : 0.5f);
        int size = 0;
        part->getData(PolyPhraseSeq::kCodeLoopPosition, &size);
        part->idle();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    audio.stop();
    part->idle();

    EXPECT_EQ(audio.allocationsAndFrees(), 0u);
    EXPECT_GT(audio.blocks(), 100);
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

// The editor's models at work (values, moves, adds, deletes, macro actions, undo, randomise,
// imports) and recording, while another thread renders and plays keys: the audio thread
// allocates nothing, every note it sends is inside MIDI, and the editor's phrase stays one our
// reader takes back.
TEST(PolyPhraseSeqHandOver, ModelEditsAndRecordingWhileAnotherThreadRenders) {
    using namespace Orb::Zx;
    SequencerRig rig("PolyPhraseSeq");
    kxDSP* part = rig.part();
    auto& seq = rig.partAs<PolyPhraseSeq>();
    part->setParameter(PolyPhraseSeq::kLatch, 1.0f);
    int size = 0;
    auto* pattern = static_cast<PolyPhraseSeqPatternModel*>(
        const_cast<void*>(part->getData(PolyPhraseSeq::kCodePatternModel, &size)));
    auto* multi = static_cast<PolyPhraseSeqMultiPatternModel*>(
        const_cast<void*>(part->getData(PolyPhraseSeq::kCodeMultiPatternModel, &size)));
    const uint8_t* exported = multi->exportMidiFile(0, &size);
    ASSERT_NE(exported, nullptr);
    const std::vector<uint8_t> file(exported, exported + size);
    rig.key(36);
    rig.render(64);

    std::atomic<bool> done{false};
    size_t audioAllocations = 0;
    std::thread audio([&] {
        lumora::test::AudioThreadScope scope;
        int n = 0;
        while (!done.load(std::memory_order_acquire)) {
            if (++n % 40 == 0)
                rig.key(60 + n % 12, 90); // recorded while recording is on, else a transposition
            if (n % 40 == 20)
                rig.release(60 + (n - 20) % 12);
            rig.renderBlock(128);
        }
        audioAllocations = scope.allocations() + scope.frees();
    });
    platform::srand(4);
    for (int i = 0; i < 300; ++i) {
        const uint8_t reco = (i / 50) % 2;
        if (i % 50 == 0)
            part->setData(orb::fourCC("reco"), &reco, 1);
        const int count = pattern->getEventCount();
        switch (i % 9) {
        case 0:
            pattern->setEventValue(0, i % std::max(count, 1), kValueMain, float(i % 10) / 10.0f);
            break;
        case 1:
            pattern->setEventStart(0, i % std::max(count, 1), float(i % 16) * 0.5f);
            break;
        case 2:
            pattern->addEvent(0, float(i % 32) * 0.25f, i % 80);
            break;
        case 3:
            pattern->deleteEvent(0, 0);
            break;
        case 4:
            pattern->performMacroAction(i % 8, 0.0f);
            break;
        case 5:
            pattern->undo();
            break;
        case 6:
            pattern->randomize();
            break;
        case 7:
            multi->importMidiData(0, file.data(), int(file.size()));
            break;
        default:
            pattern->editGesture(kGestureNewStep);
            break;
        }
        part->idle();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    done.store(true, std::memory_order_release);
    audio.join();
    part->idle();

    EXPECT_EQ(audioAllocations, 0u);
    const auto saved = answer(part, PolyPhraseSeq::kPhrase1);
    PhraseRecord back;
    EXPECT_TRUE(PhraseRecord::read(saved.data(), int(saved.size()), back));
    EXPECT_LE(seq.phrase(0)->eventCount, PhraseRecord::kMaxEvents);
    size_t notes = 0;
    for (const Heard& h : rig.select([](const Heard& h) { return h.status() == 0x60; })) {
        EXPECT_LE(h.note(), 127);
        ++notes;
    }
    EXPECT_GT(notes, 20u);
}
