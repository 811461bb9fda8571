// The drum voice: recording into the render cache and playing it back bit for bit, the cache's
// ten-second end, release and kill fades of playback, a later recording under a fading playback,
// the slot envelopes (hold 0, the sample players' linear decay), velocity, and the empty voice.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/instruments/drums/DrumVoice.h"
#include "tests/engine/instruments/drums/DrumTestSupport.h"
#include "tests/support/Signal.h"

namespace {

using namespace Orb::Zx;
using namespace lumora::test;

struct Rig {
    DrumKit kit;
    DrumNoiseData noise;
    DrumRenderCache cache;
    DrumVoiceContext ctx;
    explicit Rig(float sr) {
        kit.reset(sr);
        kit.set(16, 0.0f);  // "KOn"
        kit.set(253, 0.0f); // "MK9On"
        kit.set(44, 1.0f);  // "MKtOn": the modal tone sounds without noises
        cache.allocate(sr);
        ctx.kit = &kit;
        ctx.noise = &noise;
        ctx.cache = &cache;
        ctx.T = 1.0f / sr;
        ctx.fastFade = std::exp(-328.98996f / sr);
    }
};

struct Stereo {
    std::vector<float> left, right;
};

// Renders blocks of 256 until the voice finishes or frames run out; the length is what sounded.
Stereo play(DrumVoice& v, size_t frames) {
    Stereo out{std::vector<float>(frames), std::vector<float>(frames)};
    for (size_t i = 0; i < frames; i += 256) {
        const int n = int(std::min<size_t>(256, frames - i));
        if (!v.render(out.left.data() + i, out.right.data() + i, n)) {
            out.left.resize(i + size_t(n));
            out.right.resize(i + size_t(n));
            break;
        }
    }
    return out;
}

TEST(DrumVoice, RecordedHitPlaysBackBitIdenticalAndEndsAtItsLength) {
    Rig rig(48000.0f);
    DrumVoice rec, back;
    rec.start(rig.ctx, 48, 100, 1.0f, DrumVoice::RecordAndPlay, 1.0f);
    const Stereo live = play(rec, 48000 * 4);
    const int recorded = rig.cache.writePosition.load();
    EXPECT_EQ(size_t(recorded), live.left.size());
    back.start(rig.ctx, 48, 100, 1.0f, DrumVoice::Playback, 1.0f);
    Stereo again{std::vector<float>(live.left.size() + 1024), std::vector<float>(live.left.size() + 1024)};
    size_t sounded = 0;
    for (size_t i = 0; i < again.left.size() && back.render(again.left.data() + i, again.right.data() + i, 256);
         i += 256)
        sounded = i + 256;
    for (size_t i = 0; i < live.left.size(); ++i)
        ASSERT_EQ(again.left[i], live.left[i]) << i;
    EXPECT_LE(sounded, size_t(recorded));
    for (size_t i = size_t(recorded); i < again.left.size(); ++i)
        ASSERT_EQ(again.left[i], 0.0f) << i;
}

TEST(DrumVoice, CacheEndStopsRecordingVoicesNotLiveOnes) {
    // A tone that lasts far beyond ten seconds at a low rate (a cache of 40000 samples).
    const float sr = 4000.0f;
    for (int mode : {DrumVoice::RecordAndPlay, DrumVoice::RecordOnly, DrumVoice::Play}) {
        Rig rig(sr);
        rig.kit.set(48, 1.0f); // "MKtDecay": a time constant of about two seconds
        DrumVoice v;
        v.start(rig.ctx, 48, 127, 1.0f, mode, 1.0f);
        std::vector<float> l(256), r(256);
        int blocks = 0;
        while (blocks < 400 && v.render(l.data(), r.data(), 256))
            ++blocks;
        // Recording voices end with the last whole block before 40000; a live one plays on
        // (until its fast fade, about 13 s in).
        if (mode == DrumVoice::Play) {
            EXPECT_GT(blocks, 12 * 4000 / 256) << mode;
        } else {
            EXPECT_EQ(blocks, 40000 / 256) << mode;
        }
    }
}

TEST(DrumVoice, PlaybackFadesByReleaseAndKill) {
    for (bool killIt : {false, true}) {
        Rig rig(48000.0f);
        DrumVoice rec, back;
        rec.start(rig.ctx, 48, 100, 1.0f, DrumVoice::RecordAndPlay, 1.0f);
        play(rec, 48000);
        back.start(rig.ctx, 48, 100, 1.0f, DrumVoice::Playback, 1.0f);
        std::vector<float> a(512), b(512);
        back.render(a.data(), b.data(), 256);
        killIt ? back.kill() : back.release(false);
        back.render(a.data() + 256, b.data() + 256, 256);
        // Against the recording itself: each sample is the previous gain times the factor.
        const float factor = killIt ? 0.95f : 0.99f;
        const float* cache = rig.cache.left.get();
        for (int i = 256; i < 300; ++i)
            EXPECT_NEAR(a[size_t(i)], cache[i] * 1.0f * std::pow(factor, float(i - 256)) * (100.0f * 100.0f * 1e-4f) * 0.98f,
                        1e-6f)
                << i;
    }
}

TEST(DrumVoice, LaterRecordingNeverMovesAFadingPlaybacksEnd) {
    Rig rig(48000.0f);
    DrumVoice rec, back, again;
    rec.start(rig.ctx, 48, 100, 1.0f, DrumVoice::RecordAndPlay, 1.0f);
    play(rec, 48000 * 4);
    const int recorded = rig.cache.writePosition.load();
    back.start(rig.ctx, 48, 100, 1.0f, DrumVoice::Playback, 1.0f);
    std::vector<float> l(256), r(256);
    back.render(l.data(), r.data(), 256);
    back.release(true);
    // A new recording restarts the cache at 0 while the playback fades.
    again.start(rig.ctx, 48, 100, 1.0f, DrumVoice::RecordAndPlay, 1.0f);
    int blocks = 1;
    while (back.render(l.data(), r.data(), 256)) {
        again.render(l.data(), r.data(), 256);
        ++blocks;
        ASSERT_LE(blocks * 256, recorded + 256);
    }
}

TEST(DrumVoice, HoldZeroDecaysFromTheFirstSample) {
    // The kick with and without a hold: from the first sample the ratio is decay^(i + 1).
    Rig rig(48000.0f);
    rig.noise.loaded = true; // no data: the kick sounds without its click noise
    rig.kit.set(44, 0.0f);
    rig.kit.set(16, 1.0f);
    rig.kit.set(19, 0.0f); // "KDecay" 0: fast
    Stereo out[2];
    for (int held = 0; held < 2; ++held) {
        rig.kit.set(18, held ? 1.0f : 0.0f); // "KHold" 500 or 0 ms
        DrumVoice v;
        v.start(rig.ctx, 48, 100, 1.0f, DrumVoice::Play, 1.0f);
        out[held] = play(v, 256);
    }
    const float decay = rig.kit.kick.decayCoef;
    int compared = 0;
    for (size_t i = 0; i < 200; ++i)
        if (std::fabs(out[1].left[i]) > 1e-3f) {
            EXPECT_NEAR(out[0].left[i] / out[1].left[i], std::pow(decay, float(i + 1)), 1e-4) << i;
            ++compared;
        }
    EXPECT_GT(compared, 100);
}

TEST(DrumVoice, VelocityScalesByItsSquare) {
    Rig rig(48000.0f);
    DrumVoice loud, soft;
    loud.start(rig.ctx, 48, 127, 1.0f, DrumVoice::Play, 1.0f);
    soft.start(rig.ctx, 48, 64, 1.0f, DrumVoice::Play, 1.0f);
    const Stereo a = play(loud, 4800), b = play(soft, 4800);
    EXPECT_NEAR(peak(a.left) / peak(b.left), (127.0 * 127.0) / (64.0 * 64.0), 1e-3);
    // 1.6129 at full velocity, before the volume.
    rig.ctx.volumeGain = 1.0f;
    DrumVoice unit;
    unit.start(rig.ctx, 48, 127, 1.0f, DrumVoice::Play, 1.0f);
    EXPECT_NEAR(peak(play(unit, 4800).left) / peak(a.left) * 0.98, 1.0, 1e-4);
}

TEST(DrumVoice, EverySlotSoundsAndTheEmptyVoiceEndsAtOnce) {
    const DrumTestLayers layers(8820, true);
    std::vector<int16_t> band(44100);
    platform::RandomStream rnd(3);
    for (int16_t& v : band)
        v = int16_t(rnd.next() - 16384);
    Rig rig(48000.0f);
    rig.noise.loaded = true;
    rig.noise.band = band.data();
    rig.noise.bandFrames = int(band.size());
    for (int g = 0; g < 3; ++g)
        rig.noise.group[g] = layers.group;
    for (int s = 0; s < 7; ++s) {
        rig.noise.sample[s] = layers.data[s].data();
        rig.noise.sampleFrames[s] = 8820;
    }
    for (int block = 0; block < 10; ++block) {
        for (int other = 0; other < 10; ++other)
            rig.kit.set(DrumKit::kBlockStart[other], other == block ? 1.0f : 0.0f);
        DrumVoice v;
        v.start(rig.ctx, 48, 100, 1.0f, DrumVoice::Play, 1.0f);
        const Stereo out = play(v, 48000 * 3);
        EXPECT_TRUE(isClean(out.left, 16.0f) && isClean(out.right, 16.0f)) << block;
        EXPECT_GT(rms(out.left), 1e-3) << block;
        EXPECT_LT(out.left.size(), size_t(48000 * 3)) << block << " ends";
    }
    for (int other = 0; other < 10; ++other)
        rig.kit.set(DrumKit::kBlockStart[other], 0.0f);
    DrumVoice empty;
    empty.start(rig.ctx, 48, 100, 1.0f, DrumVoice::Play, 1.0f);
    std::vector<float> l(256), r(256);
    EXPECT_FALSE(empty.render(l.data(), r.data(), 256));
}

} // namespace
