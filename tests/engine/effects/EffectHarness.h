#pragma once
// What the registry walk (tests/support/ModuleWalk.h) leaves to the family tests of these effects:
// each plays in a patch behind a sounding source without allocating and changes its sound (unless
// its defaults are transparent), ends its silence tail after exactly its length at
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

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <string_view>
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

// A source part that sounds noise of peak 0.5 in every block, the same for every run of a patch.
class NoiseSource : public kxDSP {
public:
    using kxDSP::kxDSP;
    void process(const float**, float** out, int frames, unsigned* status, int offset) override {
        std::uniform_real_distribution<float> d(-0.5f, 0.5f);
        for (int i = 0; i < frames; ++i) {
            out[0][offset + i] = d(rng_);
            out[1][offset + i] = d(rng_);
        }
        *status &= ~(orbPlugin::kStatusOutputSilent | orbPlugin::kStatusInputSilent);
    }
    static kxDSP* create(kxDSP_Parent* p, kxStreamInfo* i) { return new NoiseSource(p, i); }

private:
    std::mt19937 rng_{7};
};

// The last part of a patch: keeps what reaches it (the part before it has processed the block).
class RecordingTap : public kxDSP {
public:
    using kxDSP::kxDSP;
    static inline Stereo* sink = nullptr;
    static inline size_t written = 0;
    static inline int blocks = 0;
    void process(const float**, float** out, int frames, unsigned* status, int offset) override {
        if (!sink || (*status & kStatusOutputSilent))
            return;
        for (int i = 0; i < frames && written < sink->l.size(); ++i, ++written) {
            sink->l[written] = out[0][offset + i];
            sink->r[written] = out[1][offset + i];
        }
        ++blocks;
    }
    static kxDSP* create(kxDSP_Parent* p, kxStreamInfo* i) { return new RecordingTap(p, i); }
};

constexpr int kPatchBlocks = 100;
constexpr int kPatchBlock = 512;
// The least change from the dry source that counts as the effect doing something (-60 dB under
// the source's peak).
constexpr float kAudibleChange = 5e-4f;

// The types whose default settings leave the sound as it is, and why.
inline const char* transparentDefaults(const char* type) {
    static const struct {
        const char* type;
        const char* why;
    } kTransparent[] = {
        {"Enhancer", "both shelves and the harmonics start at 0 dB"},
        {"Transient", "attack and sustain start at 0 %"},
        {"Gate", "the source sits above the default threshold: the gate stays open"},
        {"ParametricEQ", "every band starts at 0 dB"},
        {"SurroundParametricEQ", "every band starts at 0 dB"},
        {"ThreeBandEQ", "the three bands start at 0 dB"},
        {"StereoWidth", "Adjust mode at 100 % width in every band, level 0 dB, centred"},
        {"StereoPanTrim", "each input at 0 dB, panned to its own side"},
        {"HalfTime", "starts switched off"},
        {"Metronome", "clicks only while the host transport plays"},
        {"PitchDetector", "an analyser: passes its input unchanged"},
        {"ChordDisplay", "an analyser: passes its input unchanged"},
        {"Oscilloscope", "a display: passes its input unchanged"},
        {"AudioRecorder", "records what passes through it unchanged"},
        {"SurroundPan", "each channel starts at its own speaker: a stereo source stays on L and R"},
        {"SurroundDownmix", "every trim at 0 dB, nothing folded: a stereo source stays on L and R"},
        {"ChannelRouter", "every output starts copying its own input"},
    };
    for (const auto& t : kTransparent)
        if (std::string_view(t.type) == type)
            return t.why;
    return nullptr;
}

struct PatchRun {
    bool inserted = false;
    bool clean = true;
    int firstDirtyBlock = -1;
    int blocks = 0;
    size_t allocations = 0, frees = 0;
    Stereo out{size_t(kPatchBlocks) * kPatchBlock};
};

// The noise source, then the effect (none for the dry run), then the tap, in one patch at 48 kHz:
// what reached the tap over the blocks after the first.
inline PatchRun playInPatch(const char* type) {
    registerModuleType("ContractNoiseSource", &NoiseSource::create, kZxModuleInstrument);
    registerModuleType("ContractTap", &RecordingTap::create, kZxModuleAudioEffect);
    PatchRun run;
    StreamAt info(48000.0f, kPatchBlock);
    Orb::Zx::ZxContent content;
    Orb::Zx::ZxVoiceManager voices;
    Orb::Zx::ZxStreamManager streams;
    streams.configure(kPatchBlock, 2, 2);
    Orb::Zx::ZxPatch patch(nullptr, &info, &content, &voices, &streams);
    int slot = 0;
    if (!patch.insertModule(slot++, "ContractNoiseSource"))
        return run;
    if (type && !patch.insertModule(slot++, type))
        return run;
    if (!patch.insertModule(slot, "ContractTap"))
        return run;
    run.inserted = true;
    patch.prepare(&info);
    // Every channel a patch may lay out (a surround effect widens the layout).
    std::vector<std::vector<float>> channels(Orb::Zx::ZxPatch::kMaxChannels, std::vector<float>(kPatchBlock));
    float* out[Orb::Zx::ZxPatch::kMaxChannels];
    for (size_t c = 0; c < channels.size(); ++c)
        out[c] = channels[c].data();
    unsigned status = 0;
    patch.process(nullptr, out, kPatchBlock, &status, 0); // first block: the slot array is adopted
    RecordingTap::sink = &run.out;
    RecordingTap::written = 0;
    RecordingTap::blocks = 0;
    {
        lumora::test::AudioThreadScope audio;
        for (int b = 0; b < kPatchBlocks; ++b) {
            const size_t before = RecordingTap::written;
            patch.process(nullptr, out, kPatchBlock, &status, 0);
            if (run.clean && !(lumora::test::isClean(run.out.l.data() + before, RecordingTap::written - before, 64.0f) &&
                               lumora::test::isClean(run.out.r.data() + before, RecordingTap::written - before, 64.0f))) {
                run.clean = false;
                run.firstDirtyBlock = b;
            }
        }
        run.allocations = audio.allocations();
        run.frees = audio.frees();
    }
    run.blocks = RecordingTap::blocks;
    RecordingTap::sink = nullptr;
    return run;
}

// ringSeconds: how long a ringing effect may run past its tail after the noise (it restarts the
// tail while its output sounds); quietPeak: the most its output may hold in the last of 10 s of
// silence after full-scale noise (a long echo loop still sounds there).
inline void checkEffectContract(const char* type, float tailSeconds = 0.2f, float ringSeconds = 0.0f,
                                float quietPeak = 1e-3f) {
    SCOPED_TRACE(type);
    // Plays in a patch behind a sounding source, in place, without allocating, and changes the
    // sound unless its defaults are transparent.
    {
        const PatchRun dry = playInPatch(nullptr);
        const PatchRun wet = playInPatch(type);
        ASSERT_TRUE(wet.inserted);
        EXPECT_EQ(wet.blocks, kPatchBlocks) << "the effect's output never reached the next part";
        EXPECT_TRUE(wet.clean) << "not clean in block " << wet.firstDirtyBlock;
        EXPECT_EQ(wet.allocations, 0u);
        EXPECT_EQ(wet.frees, 0u);
        ASSERT_EQ(dry.out.l.size(), wet.out.l.size());
        float change = 0.0f;
        for (size_t i = 0; i < dry.out.l.size(); ++i)
            change = std::max({change, std::fabs(wet.out.l[i] - dry.out.l[i]), std::fabs(wet.out.r[i] - dry.out.r[i])});
        if (!transparentDefaults(type)) {
            EXPECT_GT(change, kAudibleChange) << "the defaults leave the source untouched (largest change " << change << ")";
        }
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

// Non-finite output frames of m over 2 s of a 220 Hz sine at 0.5 and 2 s of zeros after it, in
// blocks of 256, one NaN and one infinity arriving in the block at 0.5 s (that block counted).
// The stream's song position advances as a host's does.
inline long nonFiniteFramesAfterSpoiledBlock(kxDSP& m, kxStreamInfo& info) {
    const float sr = info.getSampleRate();
    constexpr int kBlock = 256;
    const size_t sounding = size_t(2.0f * sr), total = 2 * sounding, spoiled = size_t(0.5f * sr / kBlock) * kBlock;
    Stereo x = tone(220.0, 0.5f, sr, total);
    std::fill(x.l.begin() + long(sounding), x.l.end(), 0.0f);
    std::fill(x.r.begin() + long(sounding), x.r.end(), 0.0f);
    x.l[spoiled + 17] = std::numeric_limits<float>::quiet_NaN();
    x.r[spoiled + 90] = std::numeric_limits<float>::infinity();
    long dirty = 0;
    for (size_t at = 0; at < total; at += kBlock) {
        float* ch[2] = {x.l.data() + at, x.r.data() + at};
        const float* in[2] = {ch[0], ch[1]};
        unsigned status = 0;
        m.process(in, ch, kBlock, &status, 0);
        info.advancePosition(kBlock);
        for (size_t i = at; i < at + kBlock; ++i)
            dirty += !std::isfinite(x.l[i]) || !std::isfinite(x.r[i]);
    }
    return dirty;
}

// The peak of both outputs over the last half second of `seconds` of digital zeros that are not
// flagged silent, after a second of noise at 0.5 (the host or a part before writes zeros).
inline float peakAfterUnflaggedZeros(kxDSP& m, float sr, double seconds, int block = 512) {
    Stereo(size_t(sr)).noise(4, 0.5f).run(m, block);
    Stereo quiet(size_t(seconds * sr));
    quiet.run(m, block);
    const size_t half = size_t(sr / 2), from = quiet.l.size() - half;
    return std::max(lumora::test::peak(quiet.l.data() + from, half), lumora::test::peak(quiet.r.data() + from, half));
}

} // namespace fxtest
