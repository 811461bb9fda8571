#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPartEntry.h"
#include "engine/effects/modulation/Chorus.h"
#include "engine/effects/delay/LumoraDelay.h"
#include "engine/effects/dynamics/SafetyLimiter.h"
#include "engine/effects/modulation/VintagePhaser.h"
#include "framework/FourCC.h"
#include "framework/kxParameterType.h"
#include "framework/kxStreamInfo.h"

#include "tests/support/Signal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using orbPlugin::kStatusInputSilent;
using orbPlugin::kStatusOutputSilent;

struct Stereo {
    std::vector<float> l, r;
    explicit Stereo(size_t n, float v = 0.0f) : l(n, v), r(n, v) {}
    void noise(unsigned seed, float amp) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> d(-amp, amp);
        for (size_t i = 0; i < l.size(); ++i)
            l[i] = d(rng), r[i] = d(rng);
    }
    // Runs a module in place over the whole buffer in blocks; returns the last status word.
    unsigned run(kxDSP& m, int block, unsigned status = 0) {
        for (size_t i = 0; i < l.size(); i += size_t(block)) {
            const int n = int(std::min(size_t(block), l.size() - i));
            float* ch[2] = {l.data(), r.data()};
            const float* in[2] = {l.data(), r.data()};
            status &= ~kStatusOutputSilent;
            m.process(in, ch, n, &status, int(i));
        }
        return status;
    }
};

std::string text(kxDSP& m, int index, float x) {
    char buf[kxParameterTextSize];
    m.getParameterInfo(index)->type->toTextWithUnit(buf, sizeof buf, x);
    return buf;
}

// A module created by its registry type, with the patch it hangs in and its registry entry.
struct Created {
    kxDSP_Parent patch;
    Orb::Zx::ZxPartEntry entry;
    std::unique_ptr<kxDSP> module;
    Created(const char* type, kxStreamInfo* info) : module(createModule(&entry, type, &patch, info)) {}
};

// The product's four effects: their tails and their behaviour at absurd rates.
const char* const kProductEffects[] = {"Chorus", "VintagePhaser", "LumoraDelay", "SafetyLimiter"};

} // namespace

// Sample rates far below any real one still leave every module inside its buffers, and each block
// finishes (1 .. 1000 Hz); from 4 kHz on the output also stays clean. Every control is tried at
// its bottom, its default and its top.
TEST(EffectModules, LowAndAbsurdRatesStayInBounds) {
    for (const char* type : kProductEffects) {
        for (float sr : {1.0f, 30.0f, 100.0f, 1000.0f, 4000.0f, 8000.0f, 11025.0f}) {
            for (float setting : {0.0f, -1.0f, 1.0f}) { // -1: the defaults
                kxStreamInfo info;
                info.setBlockSize(256);
                info.setSampleRate(sr);
                Created created(type, &info);
                std::unique_ptr<kxDSP>& m = created.module;
                for (int i = 0; i < m->getParameterCount(true); ++i)
                    m->setParameter(i, setting < 0.0f ? m->getParameterInfo(i)->defaultValue : setting);
                Stereo s(4096);
                s.noise(3, 0.5f);
                s.run(*m, 256);
                if (sr >= 4000.0f) {
                    EXPECT_TRUE(lumora::test::isClean(s.l) && lumora::test::isClean(s.r))
                        << type << " at " << sr << " with every control at " << setting;
                }
            }
        }
    }
}

// A silent input keeps an effect running for 200 ms, then it reports silence and skips its work.
TEST(EffectModules, SilenceTailEndsAfter200ms) {
    for (const char* type : kProductEffects) {
        kxStreamInfo info;
        info.setBlockSize(441);
        Created created(type, &info);
        std::unique_ptr<kxDSP>& m = created.module;
        Stereo loud(44100);
        loud.noise(2, 0.5f);
        EXPECT_FALSE(loud.run(*m, 441) & kStatusOutputSilent) << type;

        int silentAfter = -1;
        for (int b = 0; b < 40 && silentAfter < 0; ++b) {
            Stereo quiet(441, 0.0f);
            if (quiet.run(*m, 441, kStatusInputSilent) & kStatusOutputSilent)
                silentAfter = b;
        }
        // The tail is 8820 frames (20 blocks), restarted while the module's own output still
        // rings (the chorus line holds 50 ms).
        EXPECT_GE(silentAfter, 20) << type;
        EXPECT_LE(silentAfter, 26) << type;
    }
}

// Offset Type switches the text of this phaser's Offset from degrees to percent at once; another
// phaser is not affected. The same holds for the delay's Time under Sync.
TEST(EffectModules, DisplayTypesArePerInstance) {
    kxStreamInfo info;
    kxDSP_Parent patch;
    Orb::Zx::VintagePhaser a(&patch, &info), b(&patch, &info);
    EXPECT_EQ(text(a, Orb::Zx::VintagePhaser::kOffset, 0.75f), "+90 deg");
    a.setParameter(Orb::Zx::VintagePhaser::kOffsetType, 1.0f);
    EXPECT_EQ(text(a, Orb::Zx::VintagePhaser::kOffset, 0.5f), "100 %");
    EXPECT_EQ(text(b, Orb::Zx::VintagePhaser::kOffset, 0.5f), "0 deg");
    a.setParameter(Orb::Zx::VintagePhaser::kOffsetType, 0.0f);
    EXPECT_EQ(text(a, Orb::Zx::VintagePhaser::kOffset, 0.5f), "0 deg");

    Orb::Zx::LumoraDelay d1(&patch, &info), d2(&patch, &info);
    EXPECT_EQ(text(d1, Orb::Zx::LumoraDelay::kTime, 0.44f), "8D ");
    d1.setParameter(Orb::Zx::LumoraDelay::kSync, 0.0f);
    EXPECT_EQ(text(d1, Orb::Zx::LumoraDelay::kTime, 1.0f), "2.00 s"); // half of 4 s
    EXPECT_EQ(text(d2, Orb::Zx::LumoraDelay::kTime, 1.0f), "8/4 ");
    // Typed text reads the same half time back.
    EXPECT_NEAR(d1.getParameterInfo(Orb::Zx::LumoraDelay::kTime)->type->fromText("2000", 0.0f), 1.0f, 1e-6f);
}

// The delay follows the host tempo when synced and ignores a tempo of 0; code 8 is its only
// message; all sound off answers true and leaves the echoes in the line.
TEST(EffectModules, DelayFollowsTempoAndAnswersItsMessages) {
    kxStreamInfo info;
    info.setSampleRate(48000.0f);
    kxDSP_Parent patch;
    Orb::Zx::LumoraDelay d(&patch, &info);
    d.setParameter(Orb::Zx::LumoraDelay::kTime, 9.0f / 19.0f); // "1"
    d.prepare(&info);
    EXPECT_DOUBLE_EQ(d.core().lengthSamples(), 48000.0);
    info.setTempo(60.0);
    d.hostInfoChanged(orbPlugin::kHostTempoChanged, 0.0);
    EXPECT_DOUBLE_EQ(d.core().lengthSamples(), 96000.0);
    info.setTempo(0.0);
    d.hostInfoChanged(orbPlugin::kHostTempoChanged, 0.0);
    EXPECT_DOUBLE_EQ(d.core().lengthSamples(), 96000.0);

    EXPECT_TRUE(d.setData(8, nullptr, 0));
    EXPECT_FALSE(d.setData(9, nullptr, 0));
    const uint8_t allSoundOff[3] = {0xB0, 120, 0};
    EXPECT_TRUE(d.handleMidi(allSoundOff));
}

// The limiter module keeps +24 dB noise at or below full scale even when the host renders more
// frames at once than the stream announced.
TEST(EffectModules, LimiterModuleHoldsTheCeiling) {
    kxStreamInfo info;
    info.setBlockSize(256);
    kxDSP_Parent patch;
    Orb::Zx::SafetyLimiter lim(&patch, &info);
    lim.prepare(&info);
    Stereo s(48000);
    s.noise(3, 15.85f);
    s.run(lim, 1536);
    EXPECT_LE(lumora::test::peak(s.l), 1.0);
    EXPECT_LE(lumora::test::peak(s.r), 1.0);
    // Held at the ceiling, not muted: the loudest peaks still reach nearly full scale.
    EXPECT_GT(lumora::test::peak(s.l), 0.9);
    EXPECT_GT(lumora::test::rms(s.l), 0.1);
}

// The chorus reports its LFO lamp as a float.
TEST(EffectModules, ChorusLfoLamp) {
    kxStreamInfo info;
    kxDSP_Parent patch;
    Orb::Zx::Chorus c(&patch, &info);
    c.prepare(&info);
    int size = 0;
    Stereo s(22050);
    bool seenOn = false, seenOff = false;
    for (int b = 0; b < 100; ++b) {
        Stereo piece(441);
        piece.run(c, 441);
        const float* lamp = static_cast<const float*>(c.getData(orb::fourCC("lfo "), &size));
        ASSERT_NE(lamp, nullptr);
        EXPECT_EQ(size, 4);
        (*lamp > 0.5f ? seenOn : seenOff) = true;
    }
    EXPECT_TRUE(seenOn && seenOff);
    EXPECT_EQ(c.getData(orb::fourCC("xxxx"), &size), nullptr);
}
