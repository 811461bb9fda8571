#include "engine/content/ZxContent.h"
#include "engine/core/ZxBusManager.h"
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPatch.h"
#include "engine/core/ZxVoiceManager.h"
#include "engine/effects/delay/LumoraDelay.h"
#include "framework/kxStreamInfo.h"

#include "tests/support/AllocCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A loud instrument: a square of amplitude 4 while any note sounds, so the chain has work and
// the limiter has something to hold.
class LoudSquare : public kxDSP {
public:
    using kxDSP::kxDSP;
    int sounding = 0;
    long phase = 0;
    bool handleMidi(const uint8_t* m) override {
        if (m[0] == 0x10)
            ++sounding;
        else if ((m[0] & 0xF0) == 0x80 && sounding > 0)
            --sounding;
        return true;
    }
    void process(const float**, float** out, int frames, unsigned* status, int offset) override {
        if (sounding == 0)
            return;
        for (int i = 0; i < frames; ++i, ++phase)
            out[0][offset + i] = out[1][offset + i] = (phase / 40) % 2 ? 4.0f : -4.0f;
        *status &= ~(orbPlugin::kStatusOutputSilent | orbPlugin::kStatusInputSilent);
    }
};

// The last part of the chain: notes the largest sample that leaves the limiter.
class PeakTap : public kxDSP {
public:
    using kxDSP::kxDSP;
    static float peak;
    void process(const float**, float** out, int frames, unsigned* status, int offset) override {
        if (*status & orbPlugin::kStatusOutputSilent)
            return;
        for (int i = 0; i < frames; ++i)
            peak = std::max({peak, std::fabs(out[0][offset + i]), std::fabs(out[1][offset + i])});
    }
};
float PeakTap::peak = 0.0f;

kxDSP* createLoudSquare(kxDSP_Parent* p, kxStreamInfo* i) {
    return new LoudSquare(p, i);
}
kxDSP* createPeakTap(kxDSP_Parent* p, kxStreamInfo* i) {
    return new PeakTap(p, i);
}

} // namespace

// The product chain built by type name in a patch: arpeggiator over an instrument, chorus,
// phaser, delay and limiter. MIDI in gives audio out that never exceeds full scale, and the
// chain renders without allocating.
TEST(ProductChain, RendersMidiIntoLimitedAudio) {
    registerModuleType("LoudSquare", createLoudSquare, kZxModuleInstrument);
    registerModuleType("PeakTap", createPeakTap, kZxModuleAudioEffect);
    kxStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setBlockSize(512);
    Orb::Zx::ZxContent content;
    Orb::Zx::ZxVoiceManager voices;
    Orb::Zx::ZxStreamManager streams;
    streams.configure(512, 2, 2);
    Orb::Zx::ZxPatch patch(nullptr, &info, &content, &voices, &streams);
    const char* chain[] = {"Arpeggiator", "LoudSquare",    "Chorus", "VintagePhaser",
                           "LumoraDelay", "SafetyLimiter", "PeakTap"};
    for (int i = 0; i < 7; ++i)
        ASSERT_TRUE(patch.insertModule(i, chain[i])) << chain[i];
    patch.setPartChildCount(0, 1);
    patch.prepare(&info);
    patch.part(4)->setParameter(Orb::Zx::LumoraDelay::kMix, 0.6f);

    const uint8_t notes[][3] = {{0x90, 60, 100}, {0x90, 64, 100}, {0x90, 67, 100}};
    for (const auto& n : notes)
        patch.handleMidi(n);
    std::vector<float> l(512), r(512);
    float* out[2] = {l.data(), r.data()};
    unsigned status = 0;
    patch.process(nullptr, out, 512, &status, 0); // first block: the slot array is adopted
    PeakTap::peak = 0.0f;
    lumora::test::AudioThreadScope audio;
    for (int b = 0; b < 2 * 48000 / 512; ++b)
        patch.process(nullptr, out, 512, &status, 0);
    EXPECT_EQ(audio.allocations(), 0u);
    EXPECT_GT(PeakTap::peak, 0.5f);
    EXPECT_LE(PeakTap::peak, 1.0f);
}
