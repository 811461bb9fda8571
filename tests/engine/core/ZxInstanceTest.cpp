#include "engine/content/ZxContent.h"
#include "engine/core/ZxOutputStage.h"
#include "platform/PerformanceCounter.h"
#include "tests/engine/core/EngineTestParts.h"
#include "tests/support/AllocCounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <memory>
#include <thread>

using namespace Orb::Zx;
using zxtest::EngineRig;
using zxtest::ToneInstrument;

namespace {

constexpr float kUnity = 8.0f * (0.7072f * 0.5f) * (0.7072f * 0.5f);

// Each read of the counter moves it by `step`, so a block measures exactly `step` ticks.
struct SteppingClock : platform::PerformanceClock {
    int64_t now = 0;
    int64_t step = 1;
    int64_t counter() override { return now += step; }
    int64_t frequency() override { return 48000000; } // 1000 ticks per sample at 48 kHz
};

struct ClockScope {
    SteppingClock clock;
    ClockScope() { platform::setPerformanceClock(&clock); }
    ~ClockScope() { platform::setPerformanceClock(nullptr); }
};

const uint8_t* noteOn(int note) {
    static uint8_t m[3];
    m[0] = 0x90, m[1] = uint8_t(note), m[2] = 100;
    return m;
}

} // namespace

TEST(ZxInstance, GovernorShedsOneVoicePerOverlongBlockAndRecovers) {
    ClockScope clock;
    EngineRig rig; // MaxCPUUsage 1.0: 90 % soft, 100 % hard of 1000 ticks per sample
    EXPECT_EQ(rig.instance->softBudget(), 900);
    EXPECT_EQ(rig.instance->hardBudget(), 1000);
    ZxPatch* p = rig.addPatch({"TestTone"});
    rig.render();
    auto* tone = zxtest::partAs<ToneInstrument>(p, 0);
    for (int n = 40; n < 60; ++n)
        rig.instance->handleMidi(noteOn(n));
    ZxVoiceManager* pool = rig.instance->voiceManager();
    ASSERT_EQ(pool->activeCount(), 20);

    // Overlong but within the hard budget: one voice released through its owner per block,
    // the lowest priority (lowest note here) first; the ceiling follows the active count.
    clock.clock.step = 512 * 950;
    rig.render(); // this block is measured; the next one acts on it
    for (int expected = 19; expected >= 16; --expected) {
        rig.render();
        EXPECT_EQ(pool->activeCount(), expected);
        EXPECT_EQ(pool->limit(), expected);
    }
    EXPECT_EQ(tone->ownCount(), 16);
    EXPECT_EQ(tone->ownVoices()->priority, 59.0f); // the newest, highest note stays
    rig.render(); // at 16 voices nothing more is ended; the ceiling holds at 16
    EXPECT_EQ(pool->activeCount(), 16);
    EXPECT_EQ(pool->limit(), 16);

    // A block within the budget restores the ceiling.
    clock.clock.step = 512 * 100;
    rig.render();
    rig.render();
    EXPECT_EQ(pool->limit(), 1024);

    // Beyond the hard budget voices are cut at once and leave their owner's list.
    for (int n = 70; n < 80; ++n)
        rig.instance->handleMidi(noteOn(n));
    ASSERT_EQ(pool->activeCount(), 26);
    clock.clock.step = 512 * 2000;
    rig.render();
    rig.render();
    EXPECT_EQ(pool->activeCount(), 25);
    EXPECT_EQ(tone->ownCount(), 25);
    int listed = 0;
    for (ZxVoice* v = tone->ownVoices(); v; v = v->nextOwn)
        ++listed;
    EXPECT_EQ(listed, 25);
}

TEST(ZxInstance, BusFoldsPerHostLayout) {
    const float c = ZxStreamManager::kCentreFoldGain, lfe = ZxStreamManager::kLfeFoldGain;
    struct Case {
        int mainChannels;
        std::vector<float> host; // expected per host output, in units of the patch gain
    };
    // The source writes L 1, R 2, LS 3, RS 4, C 5, LFE 6.
    for (const Case& k : {
             Case{2, {1 + 3 + 5 * c + 6 * lfe, 2 + 4 + 5 * c + 6 * lfe}},
             Case{4, {1 + 5 * c + 6 * lfe, 2 + 5 * c + 6 * lfe, 3, 4}},
             Case{5, {1 + 6 * lfe, 5, 2 + 6 * lfe, 3, 4}},
             Case{6, {1, 5, 2, 3, 4, 6}},
         }) {
        EngineRig rig(k.mainChannels);
        rig.addPatch({"TestSurround"});
        rig.render();
        for (size_t ch = 0; ch < k.host.size(); ++ch)
            EXPECT_NEAR(rig.out(int(ch), 100), k.host[ch] * kUnity, 1e-3f)
                << k.mainChannels << " channels, host output " << ch;
    }
}

TEST(ZxInstance, NeverProcessesMoreFramesThanPrepared) {
    EngineRig rig(2, 512);
    ZxPatch* p = rig.addPatch({"TestTone"});
    rig.render(1536 + 100);
    auto* tone = zxtest::partAs<ToneInstrument>(p, 0);
    EXPECT_LE(tone->maxFrames, 512);
    for (int i : {0, 511, 512, 1535, 1635})
        EXPECT_NEAR(rig.out(0, i), kUnity, 1e-4f) << i;
    // Before prepare nothing renders.
    kxStreamInfo info;
    ZxInstance unprepared(nullptr, &info);
    float buffer[64] = {};
    float* outs[2] = {buffer, buffer};
    unsigned status = 0;
    unprepared.process(nullptr, outs, 64, &status, 0);
}

TEST(ZxInstance, RenderingAllocatesNothing) {
    EngineRig rig;
    rig.addPatch({"TestTone", "TestHalf"});
    rig.addPatch({"TestArp", "TestTone"});
    rig.render();
    lumora::test::AudioThreadScope scope;
    for (int b = 0; b < 20; ++b) {
        rig.instance->handleMidi(noteOn(40 + b));
        rig.render();
    }
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_EQ(scope.frees(), 0u);
}

TEST(ZxInstance, PatchListLifecycle) {
    EngineRig rig;
    // Added while stopped, then while playing: the first block tells each how it starts.
    ZxPatch* stopped = rig.addPatch({"TestTone"});
    rig.render();
    rig.info.setPlaying(true);
    ZxPatch* playing = rig.addPatch({"TestTone"});
    rig.render();
    EXPECT_EQ(zxtest::partAs<ToneInstrument>(stopped, 0)->hostMasks[0], 0x68u);
    EXPECT_EQ(zxtest::partAs<ToneInstrument>(playing, 0)->hostMasks[0], 0x6Cu);

    // Removal with MIDI disabled: no more notes, gone at the next block, freed by idle.
    EXPECT_TRUE(rig.instance->removePatch(stopped, false));
    EXPECT_TRUE(stopped->disabled());
    EXPECT_FALSE(stopped->handleMidi(noteOn(60)));
    EXPECT_TRUE(rig.instance->removePatch(playing, true));
    EXPECT_FALSE(rig.instance->removePatch(nullptr, true));
    rig.render();
    EXPECT_EQ(rig.instance->patches().first(), nullptr);
    rig.instance->idle(); // frees one
    rig.instance->idle(); // frees the other (the sanitizer checks nothing leaks or dangles)

    // replacePatch carries the mix and MIDI settings over.
    ZxPatch* first = rig.instance->newPatch();
    rig.instance->replacePatch(first);
    first->setParameter(kPatchLevel, 0.3f);
    first->setParameter(kPatchMidiChannel, 5.0f / 16.0f);
    ZxPatch* second = rig.instance->newPatch();
    rig.instance->replacePatch(second);
    EXPECT_EQ(rig.instance->currentPatch(), second);
    EXPECT_FLOAT_EQ(second->getParameter(kPatchLevel), 0.3f);
    EXPECT_EQ(second->midiChannel(), 5);
    rig.render();
    rig.instance->idle();
}

TEST(ZxInstance, APendingPatchReleasedByItsCallerIsForgotten) {
    // A patch built from XML and dropped before addPatch: later content messages and the end of
    // the instance must not reach it again (the sanitizer sees any use or second release).
    auto rig = std::make_unique<EngineRig>();
    const char xml[] = "<ZxPatch Version=\"1.0\"><ZxPart Type=\"TestTone\"/></ZxPatch>";
    ZxPatch* dropped = rig->instance->createPatch(xml, sizeof xml - 1);
    ASSERT_NE(dropped, nullptr);
    dropped->release();
    const char* names[2] = {"old", "new"};
    rig->instance->setData(orb::fourCC("Zxsd"), names, int(sizeof names));
    ZxPatch* kept = rig->instance->createPatch(xml, sizeof xml - 1); // pending until the end
    ASSERT_NE(kept, nullptr);
    rig.reset();
}

TEST(ZxInstance, IdleFallbackRunsAZeroFrameBlockAfterFiftyIdleCalls) {
    EngineRig rig;
    ZxPatch* p = rig.addPatch({"TestTone"});
    rig.render();
    auto* tone = zxtest::partAs<ToneInstrument>(p, 0);
    tone->midi.clear();
    const uint8_t cc[3] = {0xB0, 20, 1};
    p->postMessage(cc);
    for (int i = 0; i < 50; ++i)
        rig.instance->idle();
    EXPECT_EQ(tone->midi.count, 0);
    rig.instance->idle(); // the 51st: the patch flushes what was posted
    EXPECT_EQ(tone->midi.count, 1);
    // A block in between restarts the count.
    p->postMessage(cc);
    for (int i = 0; i < 30; ++i)
        rig.instance->idle();
    rig.render();
    EXPECT_EQ(tone->midi.count, 2);
    p->postMessage(cc);
    for (int i = 0; i < 50; ++i)
        rig.instance->idle();
    EXPECT_EQ(tone->midi.count, 2);
}

// The audio thread renders while the main thread idles through the fallback many times; the
// instance's busy flag keeps the two blocks apart (a part that sees two entries at once counts).
TEST(ZxInstance, IdleFallbackNeverOverlapsABlock) {
    EngineRig rig;
    ZxPatch* p = rig.addPatch({"TestTone"});
    rig.render();
    ToneInstrument::maxConcurrent = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        while (!stop.load()) {
            rig.render();
            ++blocks;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const uint8_t cc[3] = {0xB0, 21, 1};
    for (int i = 0; i < 20000 || blocks.load() < 200; ++i) {
        rig.instance->idle();
        if (i % 100 == 0)
            p->postMessage(cc);
    }
    stop = true;
    audio.join();
    EXPECT_EQ(ToneInstrument::maxConcurrent.load(), 1);
}

// Two parts answer the content list; the patch and the instance join copies of their records, so
// asking again gives the same two records and leaves the parts' own chains as they were.
TEST(ZxInstance, ContentListsJoinCopiesAndRepeat) {
    EngineRig rig;
    ZxPatch* p = rig.instance->newPatch();
    ASSERT_TRUE(p->insertModule(0, "TestLister"));
    ASSERT_TRUE(p->insertModule(1, "TestLister"));
    rig.instance->replacePatch(p); // the current patch slot
    rig.render();
    for (int query = 0; query < 3; ++query) {
        for (kxDSP* asked : {static_cast<kxDSP*>(p), static_cast<kxDSP*>(rig.instance)}) {
            int size = 0;
            const auto* r = static_cast<const ZxListRecord*>(asked->getData(orb::fourCC("Zxls"), &size));
            std::vector<const void*> owners;
            for (int walked = 0; r && walked < 10; r = r->next, ++walked)
                owners.push_back(r->first);
            ASSERT_EQ(owners.size(), 2u) << "query " << query;
            EXPECT_NE(owners[0], owners[1]);
            EXPECT_EQ(size, 8);
        }
    }
    for (int i = 0; i < 2; ++i) {
        auto* part = dynamic_cast<zxtest::ListingPart*>(p->part(i));
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(part->record.next, nullptr);
    }
}

// A patch file loaded again right after it changed gives the new patch, and loading leaves no
// item in the content store.
TEST(ZxInstance, LoadPatchReadsTheFileAfresh) {
    EngineRig rig;
    const std::string path =
        (std::filesystem::temp_directory_path() / ("zx_patch_" + std::to_string(::getpid()) + ".xml")).string();
    auto write = [&](const char* text) { std::ofstream(path, std::ios::binary | std::ios::trunc) << text; };
    write("<ZxPatch Version=\"1.0\"><ZxPart Type=\"TestHalf\"/></ZxPatch>");
    ZxPatch* first = rig.instance->loadPatch(path.c_str());
    ASSERT_TRUE(first);
    rig.instance->addPatch(first); // the instance owns it from here
    EXPECT_NE(first->part(0), nullptr);
    EXPECT_EQ(first->part(1), nullptr);
    write("<ZxPatch Version=\"1.0\"><ZxPart Type=\"TestHalf\"/><ZxPart Type=\"TestHalf\"/></ZxPatch>");
    ZxPatch* second = rig.instance->loadPatch(path.c_str());
    ASSERT_TRUE(second);
    rig.instance->addPatch(second);
    EXPECT_NE(second->part(1), nullptr);
    EXPECT_EQ(rig.instance->content()->items(), nullptr);
    std::filesystem::remove(path);
}

// Before its first prepare the instance still writes every host output, auxiliary ones
// included: silence, never what the buffers held.
TEST(ZxInstance, UnpreparedBlocksSilenceEveryOutput) {
    zxtest::registerTestParts();
    kxStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setBlockSize(256);
    info.setInputCount(2);
    info.setOutputCount(8);
    std::unique_ptr<ZxInstance> instance(new ZxInstance(nullptr, &info));
    std::vector<std::vector<float>> host(8, std::vector<float>(300, 7.0f));
    std::vector<float*> pointers;
    for (auto& h : host)
        pointers.push_back(h.data());
    unsigned status = 0;
    instance->process(nullptr, pointers.data(), 256, &status, 16);
    for (size_t c = 0; c < host.size(); ++c)
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ(host[c][size_t(i)], i >= 16 && i < 272 ? 0.0f : 7.0f) << "channel " << c << ", frame " << i;
}

TEST(ZxInstance, AuxOutputMessagesAreChecked) {
    EngineRig rig(2, 512, 48000.0f, 8); // stereo main plus three stereo auxiliary pairs
    ZxStreamManager* sm = rig.instance->streamManager();
    struct Case {
        int32_t channel, enabled;
        int bus;
        bool connected;
    };
    for (Case c : {Case{2, 1, 1, true}, Case{5, 1, 2, true}, Case{2, 0, 1, false}, Case{0, 1, 0, true},
                   Case{1, 0, 0, true}, Case{2 + 2 * 31, 1, 31, false}, Case{-4, 1, 0, true}}) {
        const int32_t data[2] = {c.channel, c.enabled};
        EXPECT_TRUE(rig.instance->setData(ZxInstance::kCodeAuxOutput, data, sizeof data));
        if (c.bus > 0) {
            EXPECT_EQ(sm->isAuxConnected(c.bus), c.connected) << c.channel;
        }
    }
    // Short or missing data changes nothing.
    const int32_t one = 3;
    EXPECT_TRUE(rig.instance->setData(ZxInstance::kCodeAuxOutput, &one, sizeof one));
    EXPECT_FALSE(sm->isAuxConnected(1));
    EXPECT_TRUE(rig.instance->setData(ZxInstance::kCodeAuxOutput, nullptr, 8));
    const uint8_t on = 1;
    EXPECT_TRUE(rig.instance->setData(ZxInstance::kCodeAuxMode, &on, 1));
    EXPECT_TRUE(sm->auxMode());
    // Aux mode takes exactly one byte: anything else is refused and changes nothing.
    const uint8_t off[4] = {0, 0, 0, 0};
    for (int size : {0, 2, 4, -1})
        EXPECT_FALSE(rig.instance->setData(ZxInstance::kCodeAuxMode, off, size)) << size;
    EXPECT_FALSE(rig.instance->setData(ZxInstance::kCodeAuxMode, nullptr, 1));
    EXPECT_TRUE(sm->auxMode());
}

TEST(ZxSendAndOutput, PanLawBusesAndRamps) {
    ZxStreamManager sm;
    sm.configure(64, 2, 2);
    std::vector<float> l(64), r(64);
    float* host[2] = {l.data(), r.data()};
    std::vector<float> in(64, 1.0f), in2(64, 1.0f);
    float* buffers[2] = {in.data(), in2.data()};

    struct PanCase {
        float pan, left, right;
    };
    for (PanCase c :
         {PanCase{0.0f, 1.4142137f, 0.0f}, PanCase{1.0f, 0.0f, 1.4142137f}, PanCase{0.5f, 1.0f, 1.0f}}) {
        ZxSendAndOutput o;
        o.setParameter(ZxSendAndOutput::kOutputBus, 1.0f / 32.0f);
        o.setParameter(ZxSendAndOutput::kPan, c.pan);
        o.prepare(&sm, 1.0f / 64.0f, true);
        sm.beginBlock(nullptr, host, 64, 0);
        o.process(buffers, 64, 0, 2);
        EXPECT_NEAR(l[10], c.left, 1e-5f) << c.pan;
        EXPECT_NEAR(r[10], c.right, 1e-5f) << c.pan;
    }

    // Bus 0 leaves only the sends; a send with target and current 0 does not touch its bus.
    ZxSendAndOutput o;
    o.setParameter(ZxSendAndOutput::kOutputBus, 0.0f);
    o.setParameter(ZxSendAndOutput::kSend1On + 1, 1.0f); // send 1 pre-fader
    o.setParameter(ZxSendAndOutput::kSend1On, 1.0f);
    o.setParameter(ZxSendAndOutput::kSend1On + 2, 0.5f);
    o.prepare(&sm, 1.0f / 64.0f, true);
    sm.beginBlock(nullptr, host, 64, 0);
    o.process(buffers, 64, 0, 2);
    EXPECT_EQ(l[10], 0.0f);
    EXPECT_EQ(sm.sendChannelsInUse(0), 2);
    EXPECT_EQ(sm.sendChannelsInUse(1), 0);
    EXPECT_NEAR(sm.sendBuffers(0, 0)[0][10], 0.5f, 1e-6f);

    // A bus change jumps; a level change ramps over 1 / ramp rate samples.
    o.setParameter(ZxSendAndOutput::kOutputBus, 1.0f / 32.0f);
    EXPECT_EQ(o.current[ZxSendAndOutput::kLeft], o.target[ZxSendAndOutput::kLeft]);
    o.setParameter(ZxSendAndOutput::kLevel, 0.0f);
    sm.beginBlock(nullptr, host, 64, 0);
    o.process(buffers, 64, 0, 2);
    EXPECT_NEAR(l[0], 1.0f, 1e-4f); // the pan law gives 0.99999 at the centre
    EXPECT_NEAR(l[32], 0.5f, 1e-5f);
    EXPECT_NEAR(o.current[ZxSendAndOutput::kLeft], 0.0f, 1e-6f);

    // A mono buffer uses only the left gain.
    ZxSendAndOutput mono;
    mono.setParameter(ZxSendAndOutput::kOutputBus, 1.0f / 32.0f);
    mono.setParameter(ZxSendAndOutput::kPan, 1.0f);
    mono.prepare(&sm, 1.0f / 64.0f, true);
    sm.beginBlock(nullptr, host, 64, 0);
    mono.process(buffers, 64, 0, 1);
    EXPECT_EQ(l[5], 0.0f);
    EXPECT_EQ(r[5], 0.0f);
}

TEST(ZxSendAndOutput, SendLevelDisplayType) {
    const kxParameterTypeLin_dB type;
    char text[kxParameterTextSize];
    struct Case {
        float value;
        const char* text;
    };
    for (Case c : {Case{1.0f, "0.0"}, Case{0.5f, "-6.0"}, Case{0.1f, "-20.0"}, Case{0.0f, "-Inf"}}) {
        type.toText(text, sizeof text, c.value);
        EXPECT_STREQ(text, c.text) << c.value;
    }
    EXPECT_NEAR(type.fromText("-6.0206", 0.0f), 0.5f, 1e-4f);
    EXPECT_EQ(type.fromText("-120", 0.7f), 0.0f);
    EXPECT_EQ(type.fromText("+12", 0.3f), 1.0f);
    EXPECT_NEAR(type.fromText("abc", 0.25f), 0.25f, 1e-6f); // nothing read: the current value
    for (const char* typed : {"nan", "-nan", "inf"})        // no number either: never a NaN gain
        EXPECT_NEAR(type.fromText(typed, 0.25f), 0.25f, 1e-6f) << typed;
}

// Edits happen on the main thread; the blocks that adopt them (a new part-slot array, a patch
// leaving the list) neither allocate nor free: the old array and the removed patch are freed by
// the next idle call.
TEST(ZxInstance, BlocksThatAdoptEditsFreeNothing) {
    EngineRig rig;
    ZxPatch* p = rig.addPatch({"TestTone"});
    ZxPatch* other = rig.addPatch({"TestTone"});
    rig.render();
    auto renderCounted = [&] {
        lumora::test::AudioThreadScope scope;
        rig.render();
        EXPECT_EQ(scope.allocations(), 0u);
        EXPECT_EQ(scope.frees(), 0u);
    };
    ASSERT_TRUE(p->insertModule(1, "TestHalf"));
    renderCounted(); // adopts the new array; the old one is retired
    rig.instance->idle();
    ASSERT_TRUE(p->insertModule(0, "TestArp"));
    ASSERT_TRUE(p->insertModule(3, "TestTone")); // two edits between blocks
    renderCounted();
    EXPECT_EQ(p->partChildCount(0), 3); // the MIDI processor owns every following slot
    rig.instance->removePatch(other, true);
    renderCounted();      // unlinks the patch onto the graveyard
    rig.instance->idle(); // frees it
    EXPECT_EQ(rig.instance->patches().first()->patch, p);
    EXPECT_EQ(ZxPatchList::next(rig.instance->patches().first()), nullptr);
}
