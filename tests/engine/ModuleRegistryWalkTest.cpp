// Every registered module type that can be created goes through the module walk, and every
// table keeps its records in index order. A module type joins by its line in the registry table.
#include "tests/support/ModuleWalk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/ZxPart.h"
#include "engine/core/ZxPartEntry.h"
#include "framework/kxParameterType.h"
#include "framework/kxStreamInfo.h"
#include "platform/Random.h"

namespace {

constexpr uint32_t kSeed = 20261217;

class RegisteredModule : public ::testing::TestWithParam<std::string> {};

// A module created by its registry type, with the stream and the patch it hangs in.
struct Created {
    kxStreamInfo info;
    kxDSP_Parent patch;
    Orb::Zx::ZxPartEntry entry;
    std::unique_ptr<kxDSP> module;
    explicit Created(const std::string& type) : module(createModule(&entry, type.c_str(), &patch, &info)) {}
};

TEST_P(RegisteredModule, WalksCleanAtEveryRateAndBlock) {
    EXPECT_TRUE(lumora::test::walkModule(GetParam(), lumora::test::fullModuleMatrix(), kSeed));
}

// Record i of a table has index i: a table written out of order shifts every stored value.
TEST_P(RegisteredModule, TableRecordsSitAtTheirIndex) {
    Created created(GetParam());
    kxDSP* module = created.module.get();
    ASSERT_NE(module, nullptr);
    EXPECT_STREQ(created.entry.typeName, GetParam().c_str());
    for (int i = 0; i < module->getParameterCount(true); ++i) {
        const kxParameterInfo* record = module->getParameterInfo(i);
        ASSERT_NE(record, nullptr) << i;
        const int32_t index = record->index;
        EXPECT_EQ(index, i);
        const kxParameterInfo* tableRecord = &module->getParameterTable()[i];
        const int32_t tableIndex = tableRecord->index;
        EXPECT_EQ(tableIndex, i);
    }
}

// Hostile typed text gives every typed parameter a normalised value (or the current one).
TEST_P(RegisteredModule, HostileTextGivesNormalisedValues) {
    Created created(GetParam());
    kxDSP* module = created.module.get();
    ASSERT_NE(module, nullptr);
    const std::string huge(5000, '9');
    const char* texts[] = {"", " ", "-", "nan", "-nan", "inf", "-inf", "1e40", "-1e40", "k", huge.c_str()};
    for (float setting : {0.0f, 1.0f}) { // a display type may follow another value (the delay's Sync)
        for (int i = 0; i < module->getParameterCount(true); ++i)
            module->setParameter(i, setting);
        for (int i = 0; i < module->getParameterCount(true); ++i) {
            const kxParameterType* type = module->getParameterInfo(i)->type;
            if (!type)
                continue;
            for (const char* typed : texts) {
                const float v = type->fromText(typed, 0.25f);
                EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << i << " '" << typed << "' gave " << v;
            }
        }
    }
}

// The create function leaves a module ready: its first blocks, without a prepare from the host,
// render without allocating.
TEST_P(RegisteredModule, FirstBlocksAfterCreateAllocateNothing) {
    Created created(GetParam());
    kxDSP* module = created.module.get();
    ASSERT_NE(module, nullptr);
    std::vector<float> left(1024, 0.25f), right(1024, -0.25f);
    for (int block = 0; block < 4; ++block) {
        EXPECT_TRUE(lumora::test::checkBlock(
            [&](float* const* out, int frames) {
                float* channels[2] = {left.data(), right.data()};
                const float* in[2] = {left.data(), right.data()};
                unsigned status = 0;
                module->process(in, channels, frames, &status, 0);
                std::copy_n(left.data(), frames, out[0]);
                std::copy_n(right.data(), frames, out[1]);
            },
            1024));
    }
}

// A module prepared at one rate and then at another sounds the same as one prepared only at
// the second: nothing derived from the rate keeps the first stream's value. (The shared random
// generator restarts for each render, so modules that draw from it draw the same numbers.)
TEST_P(RegisteredModule, RepreparedAtANewRateMatchesAFreshModule) {
    auto render = [&](bool twice) {
        platform::srand(1);
        Created created(GetParam());
        kxDSP* module = created.module.get();
        std::vector<float> out;
        if (!module)
            return out;
        created.info.setBlockSize(256);
        created.info.setSampleRate(twice ? 22050.0f : 96000.0f);
        for (int i = 0; i < module->getParameterCount(true); ++i)
            module->setParameter(i, float((i * 37) % 11) / 10.0f);
        module->prepare(&created.info);
        if (twice) {
            created.info.setSampleRate(96000.0f);
            module->prepare(&created.info);
        }
        std::vector<float> left(256), right(256);
        for (int block = 0; block < 8; ++block) {
            for (int i = 0; i < 256; ++i) { // a fixed chirp-like test signal
                const double t = double(block * 256 + i) / 96000.0;
                left[size_t(i)] = float(0.3 * std::sin(2.0 * 3.141592653589793 * (200.0 + 4000.0 * t) * t));
                right[size_t(i)] = -left[size_t(i)];
            }
            float* channels[2] = {left.data(), right.data()};
            const float* in[2] = {left.data(), right.data()};
            unsigned status = 0;
            module->process(in, channels, 256, &status, 0);
            out.insert(out.end(), left.begin(), left.end());
            out.insert(out.end(), right.begin(), right.end());
        }
        return out;
    };
    const std::vector<float> fresh = render(false), again = render(true);
    ASSERT_EQ(fresh.size(), again.size());
    double worst = 0.0;
    for (size_t i = 0; i < fresh.size(); ++i)
        worst = std::max(worst, double(std::fabs(fresh[i] - again[i])));
    EXPECT_LT(worst, 1e-4) << GetParam();
}

// One block of input holding a NaN and infinities, between stretches of noise at 48 kHz: the
// output is finite again from the block after it on, for three seconds (past the longest default
// delay), so a stray value from the host or an earlier part never latches the module's state.
::testing::AssertionResult recoversFromNonFiniteInput(kxDSP& module, kxStreamInfo& info) {
    constexpr int kBlock = 256;
    info.setSampleRate(48000.0f);
    info.setBlockSize(kBlock);
    module.prepare(&info);
    platform::RandomStream random(kSeed);
    std::vector<float> left(kBlock), right(kBlock);
    auto render = [&](bool poisoned) {
        for (int i = 0; i < kBlock; ++i) {
            left[size_t(i)] = random.nextUnit() - 0.5f;
            right[size_t(i)] = random.nextUnit() - 0.5f;
        }
        if (poisoned) {
            left[37] = std::numeric_limits<float>::quiet_NaN();
            right[201] = std::numeric_limits<float>::infinity();
            left[202] = -std::numeric_limits<float>::infinity();
        }
        float* channels[2] = {left.data(), right.data()};
        const float* in[2] = {left.data(), right.data()};
        unsigned status = 0;
        module.process(in, channels, kBlock, &status, 0);
    };
    auto finite = [](const std::vector<float>& x) {
        return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
    };
    for (int block = 0; block < 16; ++block)
        render(false);
    render(true);
    for (int block = 1; block <= 3 * 48000 / kBlock; ++block) {
        render(false);
        if (!finite(left) || !finite(right))
            return ::testing::AssertionFailure() << "output not finite " << block
                                                 << " blocks after the one with NaN and infinity";
    }
    return ::testing::AssertionSuccess();
}

TEST_P(RegisteredModule, RecoversWithinABlockFromANaNAndAnInfinityIn) {
    Created created(GetParam());
    ASSERT_NE(created.module, nullptr);
    EXPECT_TRUE(recoversFromNonFiniteInput(*created.module, created.info)) << GetParam();
}

// After a second of noise and then silent input, an effect reports a silent output within the
// tail it declares (its tailSeconds after the input falls silent, or after its output last rose
// above the ring threshold that restarts the tail of a ringing effect), and a ringing effect's
// output dies away within kLongestRingSeconds at its default settings; a type that rings on
// longer states why.
constexpr double kTailRate = 48000.0;
constexpr int kTailBlock = 512;
constexpr float kRingThreshold = 1e-6f;     // the threshold every ringing effect declares
constexpr double kLongestRingSeconds = 12.0; // Delay's default echoes fall below it after about 9 s

struct TailRun {
    double silentAt = -1.0; // seconds of silent input until the output was reported silent
    double lastAbove = 0.0; // seconds of silent input until the output was last above the ring threshold
    double declared = 0.0;  // the tail the effect declares (its countdown)
};

TailRun runTail(kxDSP& module, kxStreamInfo& info, double limitSeconds) {
    TailRun run;
    auto* effect = dynamic_cast<Orb::Zx::ZxEffect*>(&module);
    info.setSampleRate(float(kTailRate));
    info.setBlockSize(kTailBlock);
    module.prepare(&info);
    run.declared = effect ? double(effect->tailFrames) / kTailRate : 0.0;
    platform::RandomStream random(kSeed);
    std::vector<float> left(kTailBlock), right(kTailBlock);
    float* channels[2] = {left.data(), right.data()};
    const float* in[2] = {left.data(), right.data()};
    for (long done = 0; done < long(kTailRate); done += kTailBlock) {
        for (int i = 0; i < kTailBlock; ++i) {
            left[size_t(i)] = random.nextUnit() - 0.5f;
            right[size_t(i)] = random.nextUnit() - 0.5f;
        }
        unsigned status = 0;
        module.process(in, channels, kTailBlock, &status, 0);
    }
    for (long done = 0; done < long(limitSeconds * kTailRate); done += kTailBlock) {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        unsigned status = orbPlugin::kStatusInputSilent;
        module.process(in, channels, kTailBlock, &status, 0);
        if (status & orbPlugin::kStatusOutputSilent) {
            run.silentAt = double(done) / kTailRate;
            return run;
        }
        for (int i = 0; i < kTailBlock; ++i)
            if (std::fabs(left[size_t(i)]) > kRingThreshold || std::fabs(right[size_t(i)]) > kRingThreshold)
                run.lastAbove = double(done + i + 1) / kTailRate;
    }
    return run;
}

struct TailEnding {
    const char* type;
    double ringSeconds = kLongestRingSeconds;
    const char* why = nullptr;        // why it rings longer
    const char* knownFault = nullptr; // a fault being mended elsewhere
};

const TailEnding kTailEndings[] = {
    {"MultiTapDelay", 25.0,
     "its default 1 s feedback loop at 0.495 loses 6 dB a second, so its echoes reach the ring "
     "threshold after about 19 s; the tail is then the line's length (4 s)"},
    {"MultiTapSurround", 25.0, "the same loop and line as MultiTapDelay"},
    {"FilterTapDelay", 25.0,
     "its default feedback of 0.5 around the linked 1 s loop loses 6 dB a second, so its echoes reach "
     "the ring threshold after about 19 s; its declared tail of 5 s follows"},
};

const TailEnding& tailEnding(const std::string& type) {
    static const TailEnding plain{""};
    for (const TailEnding& e : kTailEndings)
        if (type == e.type)
            return e;
    return plain;
}

::testing::AssertionResult endsItsTail(kxDSP& module, kxStreamInfo& info, double ringSeconds) {
    const double block = kTailBlock / kTailRate;
    const TailRun run = runTail(module, info, ringSeconds + 30.0);
    if (run.silentAt < 0.0)
        return ::testing::AssertionFailure() << "never reported silence (" << ringSeconds + 30.0 << " s)";
    const double bound = run.lastAbove + run.declared + 2.0 * block; // the countdown runs in whole blocks
    if (run.silentAt > bound)
        return ::testing::AssertionFailure() << "reported silence after " << run.silentAt << " s, its tail of "
                                             << run.declared << " s ends at " << bound << " s";
    if (run.lastAbove > ringSeconds)
        return ::testing::AssertionFailure() << "rang above the threshold for " << run.lastAbove << " s (at most "
                                             << ringSeconds << ")";
    return ::testing::AssertionSuccess();
}

TEST_P(RegisteredModule, ReportsSilenceWithinItsTail) {
    Created created(GetParam());
    ASSERT_NE(created.module, nullptr);
    if (!dynamic_cast<Orb::Zx::ZxEffect*>(created.module.get()))
        GTEST_SKIP() << "not an effect";
    const TailEnding& ending = tailEnding(GetParam());
    const ::testing::AssertionResult ended = endsItsTail(*created.module, created.info, ending.ringSeconds);
    if (!ended && ending.knownFault)
        GTEST_SKIP() << "known fault: " << ending.knownFault << " (" << ended.message() << ")";
    EXPECT_TRUE(ended) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Registry, RegisteredModule, ::testing::ValuesIn(lumora::test::creatableModuleTypes()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// Modules broken on purpose: the walk must catch each one.
class BrokenEffect : public Orb::Zx::ZxEffect {
public:
    enum Fault { kWritesNaN, kAllocates, kRingsForever, kLatchesNaN };
    BrokenEffect(kxDSP_Parent* parent, kxStreamInfo* info, Fault fault) : ZxEffect(parent, info), fault_(fault) {}
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int) override {
        *status &= ~orbPlugin::kStatusOutputSilent; // never reports a silent output
        if (fault_ == kWritesNaN)
            outputs[1][frames - 1] = std::numeric_limits<float>::quiet_NaN();
        if (fault_ == kAllocates)
            scratch_ = std::make_unique<float[]>(size_t(frames));
        if (fault_ == kLatchesNaN) // a one-pole low-pass: a NaN in stays in its state
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < frames; ++i)
                    outputs[c][i] = state_[c] += 0.5f * (inputs[c][i] - state_[c]);
    }

private:
    Fault fault_;
    std::unique_ptr<float[]> scratch_;
    float state_[2] = {};
};

template <BrokenEffect::Fault F> kxDSP* createBroken(kxDSP_Parent* parent, kxStreamInfo* info) {
    return new BrokenEffect(parent, info, F);
}

TEST(ModuleWalkCanary, BrokenModulesFail) {
    const struct {
        ZxModuleCreateFunction create;
        const char* found;
    } cases[] = {{createBroken<BrokenEffect::kWritesNaN>, "not clean"},
                 {createBroken<BrokenEffect::kAllocates>, "allocations"},
                 {createBroken<BrokenEffect::kRingsForever>, "still sounding"}};
    const lumora::test::ModuleWalkMatrix one{{48000.0}, {512}};
    for (const auto& c : cases) {
        const ::testing::AssertionResult r =
            lumora::test::walkModule("Canary", one, kSeed, lumora::test::checkBlock, c.create);
        EXPECT_FALSE(r) << c.found;
        EXPECT_NE(std::string(r.message()).find(c.found), std::string::npos) << r.message();
    }
}

TEST(ModuleWalkCanary, ALatchedNaNIsCaught) {
    kxStreamInfo info;
    kxDSP_Parent patch;
    BrokenEffect latching(&patch, &info, BrokenEffect::kLatchesNaN);
    EXPECT_FALSE(recoversFromNonFiniteInput(latching, info));
}

// The tail check's canary: an effect that never reports silence, and one whose output rings on.
TEST(ModuleWalkCanary, AnEndlessTailIsCaught) {
    kxStreamInfo info;
    kxDSP_Parent patch;
    BrokenEffect endless(&patch, &info, BrokenEffect::kRingsForever);
    EXPECT_FALSE(endsItsTail(endless, info, 1.0));
    Created delay("Delay");
    ASSERT_NE(delay.module, nullptr);
    EXPECT_FALSE(endsItsTail(*delay.module, delay.info, 5.0)); // its echoes ring for about 9 s
}

} // namespace
