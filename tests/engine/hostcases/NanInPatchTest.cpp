// A NaN inside a playing patch: every registered effect (the voice-using ones among them, which
// take the held chord's notes for their voices) sits behind a sounding source with a held chord
// while the transport plays, and one block brings it a NaN and two infinities. The
// host's output is finite from the next block on, for seconds; a type that filters, mixes or
// feeds back its input writes finite samples in the arrival block too (a plain copy or router
// may pass them once, and is tabled).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/engine/hostcases/PatchRig.h"
#include "tests/support/ModuleWalk.h"

namespace {

using hostcases::kBlock;
using hostcases::kRate;
using hostcases::PlayingPatch;

#ifdef __SANITIZE_ADDRESS__
constexpr double kAfterSeconds = 1.0; // the sanitizer build samples the run
#else
constexpr double kAfterSeconds = 3.5; // past the longest default delay and a stutter's repeat
#endif
constexpr double kBeforeSeconds = 0.5;

// The chain's module after the source that spoils one block on request: a NaN at frame 37 of the
// left channel, +Inf and -Inf at frames 201 and 202 of the right.
class Poison : public kxDSP {
public:
    using kxDSP::kxDSP;
    static inline bool armed = false;
    void process(const float**, float** out, int, unsigned* status, int offset) override {
        if (!armed)
            return;
        armed = false;
        out[0][offset + 37] = std::numeric_limits<float>::quiet_NaN();
        out[1][offset + 201] = std::numeric_limits<float>::infinity();
        out[1][offset + 202] = -std::numeric_limits<float>::infinity();
        *status &= ~(orbPlugin::kStatusOutputSilent | orbPlugin::kStatusInputSilent);
    }
    static kxDSP* create(kxDSP_Parent* p, kxStreamInfo* i) { return new Poison(p, i); }
};

struct NaNRun {
    bool arrivalFinite = true;
    int laterBlocks = 0; // blocks after the arrival with non-finite output
    int firstLater = -1; // the first of them (1: the block after the arrival)
    float peakBefore = 0.0f; // the chain's output peak before the arrival
};

NaNRun runWithNaN(const char* type) {
    registerModuleType("HostCasePoison", &Poison::create, kZxModuleAudioEffect);
    PlayingPatch rig({"HostCasePoison", type});
    for (int key : {48, 55, 60, 64})
        rig.key(key);
    NaNRun run;
    for (int b = 0; b < int(kBeforeSeconds * kRate) / kBlock; ++b) {
        rig.block();
        run.peakBefore = std::max(run.peakBefore, rig.peak());
    }
    Poison::armed = true;
    rig.block();
    run.arrivalFinite = rig.finite();
    for (int b = 1; b <= int(kAfterSeconds * kRate) / kBlock; ++b) {
        rig.block();
        if (!rig.finite()) {
            ++run.laterBlocks;
            if (run.firstLater < 0)
                run.firstLater = b;
        }
    }
    return run;
}

// Types that may pass the NaN in its block: they copy, delay or route their input unfiltered.
struct NaNException {
    const char* type;
    const char* why; // the design's words
};
const std::vector<NaNException> kPassesOnce = {
#include "tests/engine/hostcases/NanPassesOnce.inc"
};

// Faults being mended: the run still goes, and a type that now passes fails until removed.
struct NaNFault {
    const char* type;
    const char* item;
};
const std::vector<NaNFault> kNaNFaults = {};

template <class Row> const Row* find(const std::vector<Row>& rows, const std::string& type) {
    for (const Row& r : rows)
        if (type == r.type)
            return &r;
    return nullptr;
}

class NaNInPlayingPatch : public ::testing::TestWithParam<std::string> {};

TEST_P(NaNInPlayingPatch, OutputIsFiniteAroundTheBlockThatBringsIt) {
    const std::string& type = GetParam();
    const NaNRun run = runWithNaN(type.c_str());
    // The chain sounds before the NaN (a voice-using type has taken its notes): exercised.
    EXPECT_GT(run.peakBefore, 0.0f) << type << ": the chain is silent before the NaN arrives";
    const bool passesOnce = find(kPassesOnce, type) != nullptr;
    const bool clean = run.laterBlocks == 0 && (run.arrivalFinite || passesOnce);
    if (const NaNFault* fault = find(kNaNFaults, type)) {
        EXPECT_FALSE(clean) << type << ": known fault no longer present: remove the entry (" << fault->item << ")";
        return;
    }
    EXPECT_EQ(run.laterBlocks, 0) << type << ": " << run.laterBlocks << " blocks not finite after the one with NaN, the first "
                                  << run.firstLater << " blocks after it";
    if (!passesOnce) {
        EXPECT_TRUE(run.arrivalFinite) << type << ": the NaN reaches the output in the block it arrives";
    }
}

INSTANTIATE_TEST_SUITE_P(Registry, NaNInPlayingPatch,
                         ::testing::ValuesIn(lumora::test::creatableModuleTypes({kZxModuleAudioEffect,
                                                                                 kZxModuleVoiceEffect})),
                         lumora::test::typeName);

// The check's canaries: a one-pole low-pass whose state keeps a NaN, and a plain copy, both
// registered as effects and played behind the chord: the first is caught after the arrival
// block, the second in it (and not after).
class Latching : public kxDSP {
public:
    using kxDSP::kxDSP;
    float state[2] = {};
    void process(const float**, float** out, int frames, unsigned* status, int offset) override {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                out[c][offset + i] = state[c] += 0.5f * (out[c][offset + i] - state[c]);
        *status &= ~orbPlugin::kStatusOutputSilent;
    }
    static kxDSP* create(kxDSP_Parent* p, kxStreamInfo* i) { return new Latching(p, i); }
};
class Copy : public kxDSP {
public:
    using kxDSP::kxDSP;
    void process(const float**, float**, int, unsigned*, int) override {}
    static kxDSP* create(kxDSP_Parent* p, kxStreamInfo* i) { return new Copy(p, i); }
};

TEST(NaNInPlayingPatchCanary, ALatchAndACopyAreCaught) {
    registerModuleType("HostCaseLatching", &Latching::create, kZxModuleAudioEffect);
    registerModuleType("HostCaseCopy", &Copy::create, kZxModuleAudioEffect);
    const NaNRun latched = runWithNaN("HostCaseLatching");
    EXPECT_FALSE(latched.arrivalFinite);
    EXPECT_EQ(latched.firstLater, 1);
    EXPECT_GT(latched.peakBefore, 0.1f); // the chord sounds through the chain
    const NaNRun copied = runWithNaN("HostCaseCopy");
    EXPECT_FALSE(copied.arrivalFinite);
    EXPECT_EQ(copied.laterBlocks, 0);
}

} // namespace
