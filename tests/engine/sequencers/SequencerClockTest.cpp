// The shared pieces of the sequencers: clock, groove, trigger guard, record hand-over.
#include "engine/sequencers/shared/SequencerClock.h"
#include "engine/sequencers/shared/PublishedRecord.h"
#include "engine/sequencers/shared/TriggerGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "tests/engine/sequencers/PhraseSeqSupport.h"
#include "tests/support/AllocCounter.h"

using namespace Orb::Zx;

TEST(SequencerClock, SyncPositionTable) {
    SequencerClock clock;
    const struct {
        int mode;
        bool restart;
        double host, loopStart, loopEnd, current, expected;
    } cases[] = {
        // Bar sync: the loop is the period (6 beats), a result within 0.02 of its end moves back.
        {SequencerClock::kSyncBar, false, 6.99, 0, 6, 0, 0.99},
        {SequencerClock::kSyncBar, false, 5.99, 0, 6, 0, -0.01},
        // A 3-beat loop in 4/4 is shorter than the bar: folded by 4, not 3.
        {SequencerClock::kSyncBar, false, 3.5, 0, 3, 0, 3.5},
        {SequencerClock::kSyncBar, true, 9.5, 0, 8, 0, 1.5},
        // Loops longer than 16 beats take the bar.
        {SequencerClock::kSyncBar, false, 9.0, 0, 16.5, 0, 1.0},
        // Beat sync keeps the part's bar; with restart it starts from the loop start.
        {SequencerClock::kSyncBeat, false, 5.25, 0, 8, 6.5, 5.25},
        {SequencerClock::kSyncBeat, true, 5.25, 1, 8, 6.5, 2.25},
        // 1/16 keeps the part's beat and takes the host's fraction.
        {SequencerClock::kSyncSixteenth, false, 9.75, 0, 8, 3.2, 3.75},
        {SequencerClock::kSyncSixteenth, true, 9.99, 0, 8, 3.2, -0.01},
        // Off runs free.
        {SequencerClock::kSyncOff, false, 9.5, 0, 8, 4.25, 4.25},
        {SequencerClock::kSyncOff, true, 9.5, 2, 8, 4.25, 2.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(clock.syncPosition(c.mode, c.restart, false, c.host, c.loopStart, c.loopEnd, c.current),
                    c.expected, 1e-9)
            << c.mode << " " << c.host;
    EXPECT_EQ(clock.syncPosition(SequencerClock::kSyncBar, true, true, 5.0, 0, 8, 3.0), 0.0);
    EXPECT_EQ(clock.syncPosition(SequencerClock::kSyncBar, false, true, 5.0, 0, 8, 3.0), 3.0);
}

TEST(SequencerClock, BarLengthFoldsAndRatesIgnoreNonsense) {
    const std::pair<double, double> bars[] = {{4, 4}, {3, 3}, {6, 6},  {12, 6},
                                              {1, 2}, {2, 2}, {16, 4}, {0.5, 2}};
    for (const auto& [in, out] : bars)
        EXPECT_EQ(SequencerClock::foldBarLength(in), out) << in;

    kxStreamInfo info;
    info.setSampleRate(48000.0f);
    SequencerClock clock;
    EXPECT_DOUBLE_EQ(clock.effSamplesPerBeat(), 24000.0); // 120 BPM before any stream
    info.setTempo(0.0);
    EXPECT_FALSE(clock.refreshRates(&info));
    EXPECT_DOUBLE_EQ(clock.effSamplesPerBeat(), 24000.0);
    info.setTempo(90.0);
    EXPECT_TRUE(clock.refreshRates(&info));
    EXPECT_DOUBLE_EQ(clock.effSamplesPerBeat(), 32000.0);
    for (double bad : {-1.0, std::nan(""), HUGE_VAL}) {
        info.setTempo(bad);
        EXPECT_FALSE(clock.refreshRates(&info));
    }
    info.setTempo(90.0);
    info.setSampleRate(0.0f);
    EXPECT_FALSE(clock.refreshRates(&info));
    EXPECT_DOUBLE_EQ(clock.effSamplesPerBeat(), 32000.0);
    clock.setSpeedFactor(4.0); // "1/1 Note": four pattern beats per host beat
    EXPECT_DOUBLE_EQ(clock.effSamplesPerBeat(), 8000.0);
    clock.setSpeedFactor(0.25);
    EXPECT_DOUBLE_EQ(clock.effSamplesPerBeat(), 128000.0);
}

// The position is derived from the sample count: a tempo change re-anchors at the current
// sample, and the delay to a beat is the same whatever the blocks were.
TEST(SequencerClock, PositionFromSamples) {
    kxStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setTempo(120.0);
    SequencerClock a, b;
    a.refreshRates(&info);
    b.refreshRates(&info);
    for (int i = 0; i < 24000; ++i)
        a.endBlock(1);
    b.endBlock(24000);
    EXPECT_DOUBLE_EQ(a.position(), 1.0);
    EXPECT_EQ(a.delayTo(2.0), 24000);
    EXPECT_EQ(b.delayTo(2.0), 24000);
    info.setTempo(60.0);
    a.refreshRates(&info);
    EXPECT_DOUBLE_EQ(a.position(), 1.0);
    EXPECT_EQ(a.delayTo(2.0), 48000);
    a.setNow(100);
    EXPECT_EQ(a.delayTo(0.5), 100); // never before now
    a.shiftPosition(-8.0);
    EXPECT_NEAR(a.position(), 1.0 + 100.0 / 48000.0 - 8.0, 1e-12);
}

TEST(SequencerGroove, OffsetsByMode) {
    platform::RandomStream rng(5);
    SequencerGroove g;
    g.setMode(SequencerGroove::kSwing16);
    const double expected[] = {0.0, 0.0833333, 0.0, 0.0833333};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(g.offsetAt(i * 0.25, 4.0, nullptr, rng), expected[i], 1e-6) << i;
    EXPECT_NEAR(g.offsetAt(0.125, 4.0, nullptr, rng), 0.0416667, 1e-6);

    // Master: only a 64-byte answer counts; positions between sixteenths interpolate.
    seqtest::TestGrandparent top;
    seqtest::TestParent parent(&top);
    for (int i = 0; i < 16; ++i)
        parent.master[i] = 0.01f * float(i);
    g.setMode(SequencerGroove::kMaster);
    EXPECT_EQ(g.offsetAt(0.25, 4.0, nullptr, rng), 0.0f);
    parent.masterSize = 60;
    EXPECT_EQ(g.offsetAt(0.25, 4.0, &parent, rng), 0.0f);
    parent.masterSize = 64;
    EXPECT_NEAR(g.offsetAt(0.25, 4.0, &parent, rng), 0.01, 1e-7);
    EXPECT_NEAR(g.offsetAt(0.375, 4.0, &parent, rng), 0.015, 1e-7);
    EXPECT_NEAR(g.offsetAt(3.875, 4.0, &parent, rng), 0.5f * 0.15f, 1e-7); // wraps to entry 0

    // Templates: "Laid Back" entry 1 is 0.3 x 0.2.
    g.setMode(SequencerGroove::kLaidBack);
    EXPECT_NEAR(g.offsetAt(0.25, 4.0, nullptr, rng), 0.06, 1e-6);
    // Hostile positions fold instead of indexing outside the tables.
    for (double p : {-0.25, -1e30, std::nan(""), HUGE_VAL})
        EXPECT_TRUE(std::isfinite(g.offsetAt(p, 4.0, nullptr, rng))) << p;

    g.setMode(SequencerGroove::kRandom);
    float lo = 1, hi = 0;
    for (int i = 0; i < 20000; ++i) {
        const float x = g.offsetAt(0.0, 4.0, nullptr, rng);
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    EXPECT_GE(lo, 0.0f);
    EXPECT_LE(hi, 0.05f);
    EXPECT_GT(hi, 0.045f);
}

TEST(TriggerGuard, BlocksRetriggersAndAges) {
    TriggerGuard guard;
    EXPECT_EQ(guard.check(3, 60, 0.0f), TriggerGuard::kFresh);
    EXPECT_EQ(guard.check(3, 60, 0.01f), TriggerGuard::kBlocked);
    EXPECT_EQ(guard.check(3, 62, 0.02f), TriggerGuard::kRetrigger);
    EXPECT_EQ(guard.check(4, 60, 0.02f), TriggerGuard::kFresh); // another event
    float nearest = 0;
    guard.advance(0.03f); // 0.01 s since the re-trigger
    EXPECT_EQ(guard.check(3, 62, 0.0f, &nearest), TriggerGuard::kBlocked);
    EXPECT_NEAR(nearest, 0.01f, 1e-6);
    guard.advance(0.06f);
    EXPECT_EQ(guard.count(), 0);
    EXPECT_EQ(guard.check(3, 62, 0.0f, &nearest), TriggerGuard::kFresh);
    EXPECT_EQ(nearest, 100.0f);

    // With 64 entries held the oldest makes room for the 65th.
    guard.clear();
    for (int k = 0; k < 65; ++k)
        EXPECT_EQ(guard.check(k, 60, 0.0f), TriggerGuard::kFresh);
    EXPECT_EQ(guard.count(), 64);
    EXPECT_EQ(guard.check(64, 60, 0.0f), TriggerGuard::kBlocked);
    EXPECT_EQ(guard.check(1, 60, 0.0f), TriggerGuard::kBlocked);
    EXPECT_EQ(guard.check(0, 60, 0.0f), TriggerGuard::kFresh); // the dropped one
}

// One thread publishes whole records while another adopts them at "block" boundaries: every
// record read is whole (all its words from one publication), the reader never allocates or
// frees, and nothing leaks.
TEST(PublishedRecord, HandsOverWholeRecordsAcrossThreads) {
    struct Record {
        uint32_t words[2048];
    };
    PublishedRecord<Record> handOver;
    auto make = [](uint32_t generation) {
        auto r = std::make_unique<Record>();
        for (auto& w : r->words)
            w = generation;
        return r;
    };
    handOver.install(make(0));
    std::atomic<bool> done{false};
    std::atomic<long> torn{0}, adopted{0};
    size_t audioAllocations = 0;
    std::thread audio([&] {
        lumora::test::AudioThreadScope scope;
        uint32_t last = 0;
        while (!done.load(std::memory_order_acquire)) {
            if (handOver.adopt())
                ++adopted;
            const Record* r = handOver.current();
            const uint32_t g = r->words[0];
            for (uint32_t w : r->words)
                torn += w != g;
            torn += g < last;
            last = g;
        }
        audioAllocations = scope.allocations() + scope.frees();
    });
    for (uint32_t g = 1; g <= 3000; ++g) {
        handOver.publish(make(g));
        if (g % 7 == 0)
            handOver.collect();
    }
    while (handOver.pending())
        handOver.collect();
    done.store(true, std::memory_order_release);
    audio.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(adopted.load(), 0);
    EXPECT_EQ(audioAllocations, 0u);
    EXPECT_EQ(handOver.current()->words[0], 3000u);
}
