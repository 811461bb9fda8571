#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPartEntry.h"
#include "engine/effects/modulation/Chorus.h"
#include "engine/effects/delay/LumoraDelay.h"
#include "engine/effects/dynamics/SafetyLimiter.h"
#include "engine/effects/modulation/VintagePhaser.h"
#include "framework/FourCC.h"
#include "framework/kxParameterType.h"
#include "framework/kxStreamInfo.h"

#include "tests/support/AllocCounter.h"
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

struct ModuleCase {
    const char* type;
    int parameters;
};
const ModuleCase kModules[] = {{"Chorus", 7}, {"VintagePhaser", 7}, {"LumoraDelay", 7}, {"SafetyLimiter", 2}};

} // namespace

// Every module of the patch chain is created by type name as an audio effect, prepares at three
// rates, turns noise into clean audio and allocates nothing while processing.
TEST(EffectModules, CreatedByNameAndCleanAtEveryRate) {
    for (const ModuleCase& c : kModules) {
        kxStreamInfo info;
        info.setBlockSize(512);
        Created created(c.type, &info);
        std::unique_ptr<kxDSP>& m = created.module;
        ASSERT_NE(m, nullptr) << c.type;
        EXPECT_EQ(created.entry.kind, kZxModuleAudioEffect);
        EXPECT_EQ(m->getParameterCount(true), c.parameters);
        EXPECT_EQ(m->getParameterCount(false), c.parameters);
        for (float sr : {44100.0f, 48000.0f, 96000.0f}) {
            info.setSampleRate(sr);
            m->setStreamInfo(&info);
            for (int i = 0; i < c.parameters; ++i)
                m->setParameter(i, m->getParameterInfo(i)->defaultValue);
            m->setParameter(m->getParameterCount(true) - 1, 1.0f); // Mix fully wet (limiter: Release)
            Stereo s(size_t(sr) / 2);
            s.noise(1, 0.5f);
            lumora::test::AudioThreadScope audio;
            s.run(*m, 512);
            EXPECT_EQ(audio.allocations(), 0u) << c.type;
            EXPECT_TRUE(lumora::test::isClean(s.l) && lumora::test::isClean(s.r)) << c.type << " " << sr;
            // Ping-pong echoes reach the left side only after a whole delay length.
            EXPECT_GT(lumora::test::rms(s.r), 0.01) << c.type;
        }
    }
}

// Sample rates far below any real one still leave every module inside its buffers, and each block
// finishes (1 .. 1000 Hz); from 4 kHz on the output also stays clean. Every control is tried at
// its bottom, its default and its top.
TEST(EffectModules, LowAndAbsurdRatesStayInBounds) {
    for (const ModuleCase& c : kModules) {
        for (float sr : {1.0f, 30.0f, 100.0f, 1000.0f, 4000.0f, 8000.0f, 11025.0f}) {
            for (float setting : {0.0f, -1.0f, 1.0f}) { // -1: the defaults
                kxStreamInfo info;
                info.setBlockSize(256);
                info.setSampleRate(sr);
                Created created(c.type, &info);
                std::unique_ptr<kxDSP>& m = created.module;
                for (int i = 0; i < c.parameters; ++i)
                    m->setParameter(i, setting < 0.0f ? m->getParameterInfo(i)->defaultValue : setting);
                Stereo s(4096);
                s.noise(3, 0.5f);
                s.run(*m, 256);
                if (sr >= 4000.0f) {
                    EXPECT_TRUE(lumora::test::isClean(s.l) && lumora::test::isClean(s.r))
                        << c.type << " at " << sr << " with every control at " << setting;
                }
            }
        }
    }
}

// A silent input keeps an effect running for 200 ms, then it reports silence and skips its work.
TEST(EffectModules, SilenceTailEndsAfter200ms) {
    for (const ModuleCase& c : kModules) {
        kxStreamInfo info;
        info.setBlockSize(441);
        Created created(c.type, &info);
        std::unique_ptr<kxDSP>& m = created.module;
        Stereo loud(44100);
        loud.noise(2, 0.5f);
        EXPECT_FALSE(loud.run(*m, 441) & kStatusOutputSilent) << c.type;

        int silentAfter = -1;
        for (int b = 0; b < 40 && silentAfter < 0; ++b) {
            Stereo quiet(441, 0.0f);
            if (quiet.run(*m, 441, kStatusInputSilent) & kStatusOutputSilent)
                silentAfter = b;
        }
        // The tail is 8820 frames (20 blocks), restarted while the module's own output still
        // rings (the chorus line holds 50 ms).
        EXPECT_GE(silentAfter, 20) << c.type;
        EXPECT_LE(silentAfter, 26) << c.type;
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
    EXPECT_EQ(text(d1, Orb::Zx::LumoraDelay::kTime, 1.0f), "2000 ms"); // half of 4 s
    EXPECT_EQ(text(d2, Orb::Zx::LumoraDelay::kTime, 1.0f), "8/4 ");
    // Typed text reads the same half time back.
    EXPECT_NEAR(d1.getParameterInfo(Orb::Zx::LumoraDelay::kTime)->type->fromText("2000", 0.0f), 1.0f, 1e-6f);
}

// Hostile typed text gives every control of every module a normalised value (or the current one).
TEST(EffectModules, HostileTextGivesNormalisedValues) {
    kxStreamInfo info;
    const std::string huge(5000, '9');
    const char* texts[] = {"", " ", "-", "nan", "-nan", "inf", "-inf", "1e40", "-1e40", "k", huge.c_str()};
    for (const ModuleCase& c : kModules) {
        Created created(c.type, &info);
        std::unique_ptr<kxDSP>& m = created.module;
        for (float sync : {0.0f, 1.0f}) { // the delay's Time reads milliseconds or the synced list
            if (std::string(c.type) == "LumoraDelay")
                m->setParameter(Orb::Zx::LumoraDelay::kSync, sync);
            for (int i = 0; i < c.parameters; ++i)
                for (const char* typed : texts) {
                    const float v = m->getParameterInfo(i)->type->fromText(typed, 0.25f);
                    EXPECT_TRUE(v >= 0.0f && v <= 1.0f)
                        << c.type << " " << i << " '" << typed << "' gave " << v;
                }
        }
    }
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

// A module that the host never prepared still has its lines from construction: its first
// blocks render without allocating.
TEST(EffectModules, FirstBlockWithoutPrepareAllocatesNothing) {
    for (const ModuleCase& c : kModules) {
        kxStreamInfo info;
        Created created(c.type, &info);
        std::unique_ptr<kxDSP>& m = created.module;
        m->setParameter(m->getParameterCount(true) - 1, 0.7f);
        Stereo s(4096);
        s.noise(4, 0.5f);
        lumora::test::AudioThreadScope audio;
        s.run(*m, 1024);
        EXPECT_EQ(audio.allocations(), 0u) << c.type;
        EXPECT_TRUE(lumora::test::isClean(s.l) && lumora::test::isClean(s.r)) << c.type;
    }
}
