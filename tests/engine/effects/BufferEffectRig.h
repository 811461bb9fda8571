#pragma once
// What the tests of the effects that replay their recent input share: one module played in a
// patch with the patch's idle called between blocks (as the plug-in does), spectra near an
// expected frequency, and the hostile sweeps (every parameter at 0, 1, outside 0..1 and NaN;
// tempos of 0, tiny, huge and not finite) after which the output must stay finite.
#include "tests/engine/effects/EffectHarness.h"

#include <cmath>
#include <limits>
#include <random>

namespace fxtest {

// An instrument that plays what the test hands it: the block's input, so that the effect behind
// it in a patch hears sound (a patch without a sounding instrument tells its effects that their
// input is silent).
class FeedSource : public kxDSP {
public:
    using kxDSP::kxDSP;
    static inline std::vector<float> left, right; // the next block
    void process(const float**, float** out, int frames, unsigned* status, int offset) override {
        for (int i = 0; i < frames && size_t(i) < left.size(); ++i) {
            out[0][offset + i] = left[size_t(i)];
            out[1][offset + i] = right[size_t(i)];
        }
        *status &= ~(orbPlugin::kStatusOutputSilent | orbPlugin::kStatusInputSilent);
    }
    static kxDSP* create(kxDSP_Parent* p, kxStreamInfo* i) { return new FeedSource(p, i); }
};

// The last part of the chain: keeps what reaches it (the patch hands its buffers on and clears
// them).
class FeedTap : public kxDSP {
public:
    using kxDSP::kxDSP;
    static inline std::vector<float> left, right; // the last block
    void process(const float**, float** out, int frames, unsigned*, int offset) override {
        left.assign(out[0] + offset, out[0] + offset + frames);
        right.assign(out[1] + offset, out[1] + offset + frames);
    }
    static kxDSP* create(kxDSP_Parent* p, kxStreamInfo* i) { return new FeedTap(p, i); }
};

// One module in a patch between a FeedSource and a FeedTap, at a rate and block size; play() renders a signal in
// place in blocks, advancing the song position and calling the patch's idle after each block when
// asked (as the plug-in does between blocks).
struct PatchRig {
    StreamAt info;
    Orb::Zx::ZxContent content;
    Orb::Zx::ZxVoiceManager voices;
    Orb::Zx::ZxStreamManager streams;
    std::unique_ptr<Orb::Zx::ZxPatch> patch;
    int block;

    PatchRig(const char* type, float rate, int blockSize, double bpm = 120.0) : info(rate, blockSize), block(blockSize) {
        registerModuleType("FeedSource", FeedSource::create, kZxModuleInstrument);
        registerModuleType("FeedTap", FeedTap::create, kZxModuleAudioEffect);
        info.setTempo(bpm);
        streams.configure(blockSize, 2, 2);
        patch = std::make_unique<Orb::Zx::ZxPatch>(nullptr, &info, &content, &voices, &streams);
        EXPECT_TRUE(patch->insertModule(0, "FeedSource"));
        EXPECT_TRUE(patch->insertModule(1, type)) << type;
        EXPECT_TRUE(patch->insertModule(2, "FeedTap"));
        patch->prepare(&info);
        std::vector<float> l(static_cast<size_t>(blockSize)), r(static_cast<size_t>(blockSize));
        float* out[2] = {l.data(), r.data()};
        unsigned status = 0;
        FeedSource::left.assign(size_t(blockSize), 0.0f);
        FeedSource::right.assign(size_t(blockSize), 0.0f);
        patch->process(nullptr, out, blockSize, &status, 0); // the first block adopts the slot array
    }
    kxDSP& module() { return *patch->part(1); }
    void set(int index, float x) { module().setParameter(index, x); }

    // Renders s in place.
    void play(Stereo& s, bool idleEach = false) {
        for (size_t at = 0; at < s.l.size(); at += size_t(block)) {
            const size_t n = std::min(size_t(block), s.l.size() - at);
            FeedSource::left.assign(s.l.begin() + long(at), s.l.begin() + long(at + n));
            FeedSource::right.assign(s.r.begin() + long(at), s.r.begin() + long(at + n));
            float* out[2] = {s.l.data() + at, s.r.data() + at};
            unsigned status = 0;
            FeedTap::left.clear();
            FeedTap::right.clear();
            patch->process(nullptr, out, int(n), &status, 0);
            FeedTap::left.resize(n);
            FeedTap::right.resize(n);
            std::copy(FeedTap::left.begin(), FeedTap::left.end(), s.l.begin() + long(at));
            std::copy(FeedTap::right.begin(), FeedTap::right.end(), s.r.begin() + long(at));
            info.advancePosition(int(n));
            if (idleEach)
                patch->idle();
        }
    }
};

// Frequency of the largest spectrum bin within ±10 % of expectedHz (parabolic refinement).
inline double peakNear(const std::vector<float>& x, double sampleRate, double expectedHz) {
    const std::vector<double> m = lumora::test::magnitudeSpectrum(x.data(), x.size());
    size_t n = 1;
    while (n * 2 <= x.size())
        n *= 2;
    const double bin = sampleRate / double(n);
    const size_t lo = size_t(expectedHz * 0.9 / bin), hi = size_t(expectedHz * 1.1 / bin) + 1;
    size_t best = lo;
    for (size_t k = lo; k <= hi && k + 1 < m.size(); ++k)
        if (m[k] > m[best])
            best = k;
    const double a = m[best - 1], b = m[best], c = m[best + 1];
    const double d = a - 2.0 * b + c;
    return (double(best) + (d < 0.0 ? 0.5 * (a - c) / d : 0.0)) * bin;
}

// Sets every parameter of m to values from {0, 1, -0.7, 1.9, NaN} at random, block after block,
// with noise in; the output stays finite and bounded throughout.
inline void sweepParametersWithNoise(const char* type, int parameterCount, float rate = 48000.0f) {
    SCOPED_TRACE(type);
    StreamAt info(rate, 256);
    info.setTempo(120.0);
    Created m(type, &info);
    const float values[] = {0.0f, 1.0f, -0.7f, 1.9f, std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.25f};
    std::mt19937 rng(11);
    for (int round = 0; round < 300; ++round) {
        for (int i = 0; i < parameterCount; ++i)
            if (rng() % 3 == 0)
                m->setParameter(i, values[rng() % 7]);
        Stereo s(256);
        s.noise(unsigned(round), 1.0f);
        s.run(*m, 1 + int(rng() % 256));
        ASSERT_TRUE(s.clean(64.0f)) << "round " << round;
        info.advancePosition(256);
    }
}

// Tempos of 0, tiny, huge and not finite, and song positions far out, set on the stream
// description directly (the host binding would filter some of them): processing neither hangs
// nor leaves the output non-finite.
inline void hostileTempos(const char* type, std::initializer_list<std::pair<int, float>> settings = {}) {
    SCOPED_TRACE(type);
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    for (double bpm : {0.0, 1e-9, 1e-3, 1e9, inf, -120.0, nan}) {
        for (double position : {0.0, -3.7, 1e12, nan}) {
            SCOPED_TRACE(bpm);
            SCOPED_TRACE(position);
            StreamAt info(44100.0f, 512);
            info.setTempo(bpm);
            info.setSongPosition(position);
            Created m(type, &info);
            for (const auto& [index, value] : settings)
                m->setParameter(index, value);
            m->hostInfoChanged(~0u, bpm);
            Stereo s(size_t(44100 / 4));
            s.noise(3, 0.5f);
            s.run(*m, 512);
            EXPECT_TRUE(s.clean(64.0f));
        }
    }
}

} // namespace fxtest
