#include "engine/content/ZxContent.h"
#include "engine/core/ZxBusManager.h"
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPatch.h"
#include "engine/core/ZxVoiceManager.h"
#include "engine/effects/rhythm/BeatCutter.h"
#include "engine/effects/rhythm/TranceGate.h"
#include "framework/kxStreamInfo.h"

#include "tests/support/AllocCounter.h"
#include "tests/support/Signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A steady source: a 2 kHz tone of amplitude 0.5 on both channels (the beat cutter passes no DC).
class SteadySource : public kxDSP {
public:
    using kxDSP::kxDSP;
    long n = 0;
    void process(const float**, float** out, int frames, unsigned* status, int offset) override {
        for (int i = 0; i < frames; ++i, ++n)
            out[0][offset + i] = out[1][offset + i] = 0.5f * float(std::sin(2.0 * M_PI * 2000.0 * double(n) / 48000.0));
        *status &= ~(orbPlugin::kStatusOutputSilent | orbPlugin::kStatusInputSilent);
    }
};
kxDSP* createSteadySource(kxDSP_Parent* p, kxStreamInfo* i) { return new SteadySource(p, i); }

// The last part of the chain: keeps the left channel of what reaches it.
class Tap : public kxDSP {
public:
    using kxDSP::kxDSP;
    static std::vector<float> heard;
    void process(const float**, float** out, int frames, unsigned*, int offset) override {
        heard.insert(heard.end(), out[0] + offset, out[0] + offset + frames);
    }
};
std::vector<float> Tap::heard;
kxDSP* createTap(kxDSP_Parent* p, kxStreamInfo* i) { return new Tap(p, i); }

} // namespace

// Both gates built by type name in a patch behind a source, with the transport driven through
// the stream description and hostInfoChanged as the host binding does: the trance gate opens on
// the sixteenths of the song position, also after the transport starts at another bar, and the
// pair renders without allocating.
TEST(GatesInPatch, FollowTheTransportOfThePatch) {
    registerModuleType("SteadySource", createSteadySource, kZxModuleInstrument);
    registerModuleType("GateTap", createTap, kZxModuleAudioEffect);
    kxStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setBlockSize(480);
    info.setTempo(125.0);
    Orb::Zx::ZxContent content;
    Orb::Zx::ZxVoiceManager voices;
    Orb::Zx::ZxStreamManager streams;
    streams.configure(480, 2, 2);
    Orb::Zx::ZxPatch patch(nullptr, &info, &content, &voices, &streams);
    ASSERT_TRUE(patch.insertModule(0, "SteadySource"));
    ASSERT_TRUE(patch.insertModule(1, "BeatCutter"));
    ASSERT_TRUE(patch.insertModule(2, "TranceGate"));
    ASSERT_TRUE(patch.insertModule(3, "GateTap"));
    patch.prepare(&info);
    kxDSP* gate = patch.part(2);
    gate->setParameter(Orb::Zx::TranceGate::kFilterMode, 0.0f);
    gate->setParameter(Orb::Zx::TranceGate::kAttack, 0.0f);
    gate->setParameter(Orb::Zx::TranceGate::kRelease, 0.0f);

    std::vector<float> l(480), r(480);
    std::vector<float>& all = Tap::heard;
    float* out[2] = {l.data(), r.data()};
    unsigned status = 0;
    patch.process(nullptr, out, 480, &status, 0); // the first block adopts the slot array
    info.setSongPosition(8.0); // the transport starts at bar 3
    bool playing = true;
    info.setPlaying(&playing);
    patch.hostInfoChanged(0x4 | 0x8, 0.0);
    all.reserve(101 * 480);
    all.clear();
    lumora::test::AudioThreadScope audio;
    for (int b = 0; b < 100; ++b) {
        status = 0;
        patch.process(nullptr, out, 480, &status, 0);
        info.advancePosition(480);
    }
    EXPECT_EQ(audio.allocations(), 0u);
    ASSERT_TRUE(lumora::test::isClean(all));
    const double samplesPerSixteenth = 48000.0 * 60.0 / 125.0 / 4.0; // 5760
    // The envelope: the largest magnitude over the last 24 samples (one cycle of the tone).
    std::vector<float> envelope(all.size());
    for (size_t i = 0; i < all.size(); ++i)
        for (size_t k = i >= 23 ? i - 23 : 0; k <= i; ++k)
            envelope[i] = std::max(envelope[i], std::fabs(all[k]));
    int openings = 0;
    for (size_t i = 1; i < all.size(); ++i) {
        if (envelope[i - 1] < 0.25f && envelope[i] >= 0.25f) {
            ++openings;
            // A relocation takes effect at the next step start: the step running when the
            // transport started ends on the old grid, every later one is on the new grid.
            if (openings > 2) {
                const double grid = std::round(double(i) / samplesPerSixteenth) * samplesPerSixteenth;
                EXPECT_NEAR(double(i), grid, 30.0) << "opening " << openings;
            }
        }
    }
    EXPECT_NEAR(openings, int(all.size() / samplesPerSixteenth), 2);
}
