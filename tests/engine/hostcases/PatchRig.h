#pragma once
// A patch as a host plays it: the test sine synth in slot 0 sounding a held chord, the transport
// running at 120 BPM, and a chain of modules after it (each processing the chain's buffers in
// place), rendered in fixed blocks at 48 kHz. The host's output is what the test reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/content/ZxContent.h"
#include "engine/core/ZxBusManager.h"
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPatch.h"
#include "engine/core/ZxVoiceManager.h"
#include "framework/kxStreamInfo.h"
#include "tests/engine/core/SineSynthPart.h"

namespace hostcases {

inline constexpr float kRate = 48000.0f;
inline constexpr int kBlock = 256;
inline constexpr unsigned kHostPlaying = 0x01, kHostStarted = 0x04;

// The last module of the chain: keeps the block that reaches it, with its status.
class ChainTap : public kxDSP {
public:
    using kxDSP::kxDSP;
    static inline std::vector<float> left, right;
    static inline unsigned status = 0;
    void process(const float**, float** out, int frames, unsigned* s, int offset) override {
        left.assign(out[0] + offset, out[0] + offset + frames);
        right.assign(out[1] + offset, out[1] + offset + frames);
        status = *s;
    }
    static kxDSP* create(kxDSP_Parent* p, kxStreamInfo* i) { return new ChainTap(p, i); }
};

struct PlayingPatch {
    kxStreamInfo info;
    Orb::Zx::ZxContent content;
    Orb::Zx::ZxVoiceManager voices;
    Orb::Zx::ZxStreamManager streams;
    std::unique_ptr<Orb::Zx::ZxPatch> patch;
    // The patch's buffers: as many channels as a surround layout may name.
    std::vector<std::vector<float>> buffers =
        std::vector<std::vector<float>>(Orb::Zx::ZxPatch::kMaxChannels, std::vector<float>(kBlock));
    const std::vector<float>& heardLeft = ChainTap::left;
    const std::vector<float>& heardRight = ChainTap::right;

    // The sine synth, then `chain` in order; prepared, the transport started.
    explicit PlayingPatch(const std::vector<const char*>& chain) {
        registerModuleType("HostCaseSine", &zxtest::SineSynth::create, kZxModuleInstrument);
        registerModuleType("HostCaseTap", &ChainTap::create, kZxModuleAudioEffect);
        info.setSampleRate(kRate);
        info.setBlockSize(kBlock);
        info.setTempo(120.0);
        info.setBarLength(4.0);
        info.setSongPosition(0.0);
        streams.configure(kBlock, 2, Orb::Zx::ZxPatch::kMaxChannels);
        patch = std::make_unique<Orb::Zx::ZxPatch>(nullptr, &info, &content, &voices, &streams);
        EXPECT_TRUE(patch->insertModule(0, "HostCaseSine"));
        int at = 1;
        for (const char* type : chain)
            EXPECT_TRUE(patch->insertModule(at++, type)) << type;
        EXPECT_TRUE(patch->insertModule(at, "HostCaseTap"));
        patch->prepare(&info);
        patch->hostInfoChanged(kHostStarted | kHostPlaying, 0.0);
    }
    kxDSP* module(int slot) const { return patch->part(slot); }
    void key(int note, int velocity = 100) {
        const uint8_t m[3] = {0x90, uint8_t(note), uint8_t(velocity)};
        patch->handleMidi(m);
    }
    // One block; the transport moves on. The tap holds what left the chain.
    void block() {
        float* out[Orb::Zx::ZxPatch::kMaxChannels];
        for (size_t c = 0; c < buffers.size(); ++c)
            out[c] = buffers[c].data();
        unsigned status = 0;
        patch->process(nullptr, out, kBlock, &status, 0);
        info.advancePosition(kBlock);
    }
    // Whether the block that left the chain is finite (a block flagged silent is read as zeros).
    bool finite() const {
        if (ChainTap::status & orbPlugin::kStatusOutputSilent)
            return true;
        for (size_t i = 0; i < heardLeft.size(); ++i)
            if (!std::isfinite(heardLeft[i]) || !std::isfinite(heardRight[i]))
                return false;
        return true;
    }
    // The peak of the block that left the chain.
    float peak() const {
        float p = 0.0f;
        if (!(ChainTap::status & orbPlugin::kStatusOutputSilent))
            for (size_t i = 0; i < heardLeft.size(); ++i)
                p = std::max({p, std::fabs(heardLeft[i]), std::fabs(heardRight[i])});
        return p;
    }
};

} // namespace hostcases
