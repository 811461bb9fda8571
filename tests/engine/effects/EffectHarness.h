#pragma once
// What every effect module of the library must show, whatever it does to the sound: it is built by
// its registry type name and plays in a patch, keeps its silence tail at every block size and rate,
// stays finite and free of subnormals under hostile control values, after long silence and with
// full-scale noise, and allocates nothing while processing. The family tests call
// checkEffectContract for each of their types and measure the sound themselves.
#include "engine/content/ZxContent.h"
#include "engine/core/ZxBusManager.h"
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPartEntry.h"
#include "engine/core/ZxPatch.h"
#include "engine/core/ZxVoiceManager.h"
#include "framework/kxStreamInfo.h"

#include "tests/support/AllocCounter.h"
#include "tests/support/Signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace fxtest {

using orbPlugin::kStatusInputSilent;
using orbPlugin::kStatusOutputSilent;

struct Stereo {
    std::vector<float> l, r;
    explicit Stereo(size_t n, float v = 0.0f) : l(n, v), r(n, v) {}
    Stereo& noise(unsigned seed, float amp) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> d(-amp, amp);
        for (size_t i = 0; i < l.size(); ++i)
            l[i] = d(rng), r[i] = d(rng);
        return *this;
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
    bool clean(float maxAbs = 16.0f) const {
        return lumora::test::isClean(l, maxAbs) && lumora::test::isClean(r, maxAbs);
    }
};

// A module created by its registry type, with the node it hangs under and its registry entry.
struct Created {
    kxDSP_Parent patch;
    Orb::Zx::ZxPartEntry entry;
    std::unique_ptr<kxDSP> module;
    Created(const char* type, kxStreamInfo* info) : module(createModule(&entry, type, &patch, info)) {}
    kxDSP& operator*() { return *module; }
    kxDSP* operator->() { return module.get(); }
};

// A stream description at a rate and block size.
struct StreamAt : kxStreamInfo {
    StreamAt(float sampleRate, int block) {
        setSampleRate(sampleRate);
        setBlockSize(block);
    }
};

// Frames a module processes on silent input before it reports silent output.
inline long framesUntilSilent(kxDSP& m, int block, long limit) {
    long frames = 0;
    while (frames < limit) {
        Stereo quiet(size_t(block), 0.0f);
        unsigned status = kStatusInputSilent;
        float* ch[2] = {quiet.l.data(), quiet.r.data()};
        const float* in[2] = {quiet.l.data(), quiet.r.data()};
        m.process(in, ch, block, &status, 0);
        if (status & kStatusOutputSilent)
            return frames;
        frames += block;
    }
    return frames;
}

inline void checkEffectContract(const char* type, float tailSeconds = 0.2f) {
    SCOPED_TRACE(type);
    // Registered as an audio effect with a full table.
    {
        StreamAt info(48000.0f, 512);
        Created m(type, &info);
        ASSERT_NE(m.module, nullptr);
        EXPECT_EQ(m.entry.kind, kZxModuleAudioEffect);
        const int count = m->getParameterCount(true);
        ASSERT_GT(count, 0);
        for (int i = 0; i < count; ++i) {
            const kxParameterInfo* p = m->getParameterInfo(i);
            ASSERT_NE(p, nullptr) << i;
            const kxParameterType* type = p->type; // the record is packed
            const float defaultValue = p->defaultValue;
            EXPECT_NE(type, nullptr) << i;
            if (i < m->getParameterCount(false)) { // hidden ones may be set by the public ones
                EXPECT_EQ(m->getParameter(i), defaultValue) << i;
            }
        }
    }
    // Plays in a patch, in place, without allocating.
    {
        StreamAt info(48000.0f, 512);
        Orb::Zx::ZxContent content;
        Orb::Zx::ZxVoiceManager voices;
        Orb::Zx::ZxStreamManager streams;
        streams.configure(512, 2, 2);
        Orb::Zx::ZxPatch patch(nullptr, &info, &content, &voices, &streams);
        ASSERT_TRUE(patch.insertModule(0, type));
        patch.prepare(&info);
        Stereo s(512);
        float* out[2] = {s.l.data(), s.r.data()};
        const float* in[2] = {s.l.data(), s.r.data()};
        unsigned status = 0;
        patch.process(in, out, 512, &status, 0); // first block: the slot array is adopted
        lumora::test::AudioThreadScope audio;
        double energy = 0.0;
        for (int b = 0; b < 100; ++b) {
            s.noise(unsigned(b + 1), 0.5f);
            status = 0;
            patch.process(in, out, 512, &status, 0);
            energy += lumora::test::rms(s.l) + lumora::test::rms(s.r);
            ASSERT_TRUE(s.clean(64.0f)) << "block " << b;
        }
        EXPECT_EQ(audio.allocations(), 0u);
        EXPECT_EQ(audio.frees(), 0u);
        EXPECT_GT(energy, 0.0);
    }
    // The silence tail at every block size and rate.
    for (float sr : {44100.0f, 48000.0f, 96000.0f}) {
        for (int block : {1, 17, 512, 1536}) {
            StreamAt info(sr, block);
            Created m(type, &info);
            Stereo(size_t(sr / 10)).noise(5, 0.5f).run(*m, block);
            const long tail = long(sr * tailSeconds);
            const long ran = framesUntilSilent(*m, block, tail + 4L * 1536);
            EXPECT_GE(ran, tail) << sr << " block " << block;
            EXPECT_LT(ran, tail + block) << sr << " block " << block;
        }
    }
    // A random sweep of every control, in range, at its ends, outside it and NaN, with noise in.
    {
        StreamAt info(44100.0f, 64);
        Created m(type, &info);
        std::mt19937 rng(11);
        const float picks[] = {0.0f, 1.0f, -0.5f, 1.5f, std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity(), -1e30f};
        const int count = m->getParameterCount(false);
        Stereo s(64);
        lumora::test::AudioThreadScope audio;
        for (int b = 0; b < 4000; ++b) {
            const int index = int(rng() % unsigned(count));
            const float v = rng() % 3 == 0 ? picks[rng() % std::size(picks)]
                                           : std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
            m->setParameter(index, v);
            s.noise(unsigned(b), 1.0f);
            s.run(*m, 64);
            ASSERT_TRUE(s.clean(1e4f)) << "block " << b << " parameter " << index << " = " << v;
        }
        EXPECT_EQ(audio.allocations(), 0u);
    }
    // Full-scale noise, then 10 s of digital silence that the module must process (the input is
    // not flagged silent): no NaN, no subnormals, and the output dies away.
    for (float sr : {44100.0f, 96000.0f}) {
        StreamAt info(sr, 512);
        Created m(type, &info);
        Stereo(size_t(sr)).noise(3, 1.0f).run(*m, 512);
        Stereo quiet(size_t(sr) * 10);
        quiet.run(*m, 512);
        EXPECT_TRUE(quiet.clean()) << sr;
        const size_t last = size_t(sr);
        EXPECT_LT(lumora::test::peak(quiet.l.data() + quiet.l.size() - last, last), 1e-3) << sr;
        EXPECT_LT(lumora::test::peak(quiet.r.data() + quiet.r.size() - last, last), 1e-3) << sr;
    }
}

} // namespace fxtest
