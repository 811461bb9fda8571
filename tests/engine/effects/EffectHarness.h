#pragma once
// What the registry walk (tests/support/ModuleWalk.h) leaves to the family tests of these effects:
// each plays in a patch without allocating, ends its silence tail after exactly its length at
// every block size (1 included) and rate, and dies away clean over 10 s of digital silence after
// full-scale noise. The family tests call checkEffectContract for each of their types and measure
// the sound themselves.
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
#include <memory>
#include <numbers>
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

// The same sine of peak amplitude amp on both channels.
inline Stereo tone(double hz, float amp, float sampleRate, size_t n) {
    Stereo s(n);
    for (size_t i = 0; i < n; ++i)
        s.l[i] = s.r[i] = amp * float(std::sin(2.0 * std::numbers::pi * hz * double(i) / sampleRate));
    return s;
}

// A module created by its registry type, with the node it hangs under and its registry entry.
struct Created {
    kxDSP_Parent patch;
    Orb::Zx::ZxPartEntry entry;
    std::unique_ptr<kxDSP> module;
    Created(const char* type, kxStreamInfo* info) : module(createModule(&entry, type, &patch, info)) {}
    kxDSP& operator*() { return *module; }
    kxDSP* operator->() { return module.get(); }
};

// Lets a module take the values set since its last block, as the audio thread does at the start of
// one (an empty block).
inline void takeValues(kxDSP& m) {
    float l = 0.0f, r = 0.0f;
    float* out[2] = {&l, &r};
    const float* in[2] = {&l, &r};
    unsigned status = 0;
    m.process(in, out, 0, &status, 0);
}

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

// ringSeconds: how long a ringing effect may run past its tail after the noise (it restarts the
// tail while its output sounds); quietPeak: the most its output may hold in the last of 10 s of
// silence after full-scale noise (a long echo loop still sounds there).
inline void checkEffectContract(const char* type, float tailSeconds = 0.2f, float ringSeconds = 0.0f,
                                float quietPeak = 1e-3f) {
    SCOPED_TRACE(type);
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
            EXPECT_LT(ran, tail + block + long(sr * ringSeconds)) << sr << " block " << block;
        }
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
        EXPECT_LT(lumora::test::peak(quiet.l.data() + quiet.l.size() - last, last), quietPeak) << sr;
        EXPECT_LT(lumora::test::peak(quiet.r.data() + quiet.r.size() - last, last), quietPeak) << sr;
    }
}

} // namespace fxtest
