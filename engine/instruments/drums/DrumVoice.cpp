#include "engine/instruments/drums/DrumVoice.h"

#include <algorithm>
#include <cstring>

namespace Orb::Zx {

namespace {

// Per slot: the level below which it stops (the metal resonator: the product of its two levels)
// and below which its decay switches to the fast fade. The first and third sample players switch
// at 0.001 like the others (a threshold equal to their floor would never take effect).
constexpr float kFloor[DrumVoice::kSlots] = {1e-4f, 1e-4f, 5e-5f, 5e-5f, 5e-5f, 5e-5f, 5e-5f, 5e-5f, 5e-5f, 1e-4f};
constexpr float kFastFadeThreshold = 0.001f;
constexpr float kReleaseCoef = 0.99f; // kicks, metal, choked modal tones, released playback
constexpr float kKillCoef = 0.95f;
// A level that decays every sample is flushed to 0 below this (-300 dB) inside the block: the
// fast fades reach subnormal levels within a long block, and so did the samples they scale.
constexpr float kFlushLevel = 1e-15f;
inline float flushed(float level) {
    return level < kFlushLevel ? 0.0f : level;
}

// Where a slot's samples go: the outputs (times the voice gain) and/or the cache.
struct Sink {
    float* left;
    float* right;
    float* cacheLeft;
    float* cacheRight;
    float gain;

    void add(int i, float l, float r) const {
        if (left) {
            left[i] += l * gain;
            right[i] += r * gain;
        }
        if (cacheLeft) {
            cacheLeft[i] += l;
            cacheRight[i] += r;
        }
    }
};

} // namespace

void DrumVoice::start(const DrumVoiceContext& context, int noteNumber, int velocity, float eventGain, int startMode,
                      float ratio) {
    ctx_ = context;
    held = true;
    legatoNote = -1;
    mode = startMode;
    playbackGain_ = playbackFactor_ = 1.0f;
    note = noteNumber;
    const float v = float(velocity);
    gain_ = (v * v * ctx_.velocityDepth * 0.0001f + (1.0f - ctx_.velocityDepth)) * eventGain * ctx_.volumeGain;
    priority = 1.0f;
    DrumRenderCache& cache = *ctx_.cache;
    if (mode == Playback) {
        // The recording's length as it is now: a recording that starts later rewrites the cache
        // from 0 and never moves this voice's end.
        playbackPosition_ = 0;
        playbackEnd_ = cache.writePosition.load(std::memory_order_acquire);
        return;
    }
    if (mode == RecordAndPlay)
        cache.writePosition.store(0, std::memory_order_relaxed);

    const DrumKit& k = *ctx_.kit;
    const DrumNoiseData& nd = *ctx_.noise;
    const bool noises = nd.loaded;
    rendered_ = 0;
    on_[Kick] = k.kick.on && noises;
    on_[Kick9] = k.kick9.on && noises;
    on_[Modal1] = k.modal[0].on;
    on_[Noise1] = k.noise[0].on && noises;
    on_[Modal2] = k.modal[1].on;
    on_[Noise2] = k.noise[1].on && noises;
    for (int i = 0; i < 3; ++i)
        on_[Sample1 + i] = k.sample[i].on && noises;
    on_[Metal] = k.metal.on && noises;
    for (int s = 0; s < kSlots; ++s) {
        fastFaded_[s] = false;
        level_[s] = on_[s] ? 1.0f : 0.0f;
        decay_[s] = hold_[s] = release_[s] = 0.0f;
    }
    auto envelope = [&](int slot, float hold, float decay, float release) {
        if (on_[slot]) {
            hold_[slot] = hold;
            decay_[slot] = decay;
            release_[slot] = release;
        }
    };
    envelope(Kick, k.kick.hold, k.kick.decayCoef, 0.0f);
    envelope(Kick9, k.kick9.hold, k.kick9.decayCoef, 0.0f);
    for (int i = 0; i < 2; ++i) {
        envelope(Modal1 + 2 * i, k.modal[i].hold, k.modal[i].decayCoef, k.modal[i].releaseCoef);
        envelope(Noise1 + 2 * i, k.noise[i].hold, k.noise[i].decayCoef, k.noise[i].releaseCoef);
    }
    for (int i = 0; i < 3; ++i) {
        envelope(Sample1 + i, k.sample[i].hold, k.sample[i].decayCoef, k.sample[i].releaseCoef);
        holdDecay_[i] = on_[Sample1 + i] ? k.sample[i].holdDecayCoef : 0.0f;
    }
    envelope(Metal, 0.0f, 1.0f, 0.0f);
    metalLevel2_ = on_[Metal] ? 1.0f : 0.0f;
    metalStep_ = on_[Metal] ? k.metal.linearStep : 0.0f;

    const float T = ctx_.T;
    if (on_[Kick])
        kick_.start(k.kick, T, ratio, nd.band, nd.bandFrames);
    if (on_[Kick9])
        kick9_.start(k.kick9, T, nd.group[0], ratio);
    for (int i = 0; i < 2; ++i) {
        if (on_[Modal1 + 2 * i])
            modal_[i].start(k.modal[i], T, ratio);
        if (on_[Noise1 + 2 * i])
            noise_[i].start(nd.group[k.noise[i].group], T, k.noise[i]);
    }
    for (int i = 0; i < 3; ++i)
        if (on_[Sample1 + i]) {
            const int which = k.sample[i].sample;
            sample_[i].start(nd.sample[which], T, nd.sampleFrames[which], which < DrumSampleSettings::kLoopingSamples,
                             k.sample[i]);
        }
    if (on_[Metal])
        metal_.start(k.metal, T, nd.band, nd.bandFrames, ratio);
}

void DrumVoice::release(bool choke) {
    if (mode == RecordAndPlay)
        mode = Play;
    std::fill(std::begin(fastFaded_), std::end(fastFaded_), true);
    decay_[Kick] = decay_[Kick9] = decay_[Metal] = kReleaseCoef;
    playbackGain_ = 1.0f;
    playbackFactor_ = kReleaseCoef;
    for (int s : {Modal1, Modal2})
        decay_[s] = choke ? kReleaseCoef : std::min(decay_[s], release_[s]);
    for (int s : {Noise1, Noise2, Sample1, Sample2, Sample3})
        decay_[s] = std::min(decay_[s], release_[s]);
    std::fill(std::begin(hold_), std::end(hold_), 0.0f);
}

void DrumVoice::kill() {
    std::fill(std::begin(fastFaded_), std::end(fastFaded_), true);
    std::fill(std::begin(hold_), std::end(hold_), 0.0f);
    playbackGain_ = 1.0f;
    playbackFactor_ = kKillCoef;
    std::fill(std::begin(decay_), std::end(decay_), kKillCoef);
}

bool DrumVoice::renderPlayback(float* left, float* right, int n) {
    const DrumRenderCache& cache = *ctx_.cache;
    const float* cl = cache.left.get();
    const float* cr = cache.right.get();
    for (int i = 0; i < n; ++i) {
        if (playbackPosition_ >= playbackEnd_) {
            priority = 0.0f;
            return false;
        }
        const float g = playbackGain_ * gain_;
        left[i] += g * cl[playbackPosition_];
        right[i] += g * cr[playbackPosition_];
        ++playbackPosition_;
        playbackGain_ = flushed(playbackGain_ * playbackFactor_);
    }
    const bool sounding = playbackGain_ > kPlaybackFloor;
    priority = sounding ? 1.0f : 0.0f;
    return sounding;
}

bool DrumVoice::render(float* left, float* right, int n) {
    if (mode == Playback)
        return left && right ? renderPlayback(left, right, n) : false;
    if (n <= 0)
        return endOfBlock(0);

    DrumRenderCache& cache = *ctx_.cache;
    const bool recording = mode == RecordAndPlay || mode == RecordOnly;
    const bool playing = mode != RecordOnly && left && right;
    int position = 0;
    Sink sink{playing ? left : nullptr, playing ? right : nullptr, nullptr, nullptr, gain_};
    if (recording) {
        position = cache.writePosition.load(std::memory_order_relaxed);
        if (position + n >= cache.length) { // a hit never records beyond the cache
            std::fill(std::begin(level_), std::end(level_), 0.0f);
            metalLevel2_ = 0.0f;
            priority = 0.0f;
            return false;
        }
        sink.cacheLeft = cache.left.get() + position;
        sink.cacheRight = cache.right.get() + position;
        std::memset(sink.cacheLeft, 0, sizeof(float) * size_t(n));
        std::memset(sink.cacheRight, 0, sizeof(float) * size_t(n));
    }

    const float T = ctx_.T;
    // A slot's level is held to its thresholds every sample, so the fast fade starts and the
    // slot ends at the same sample whatever the block size (checked at the end of a block, a
    // 4096-frame block let a slot play up to 85 ms too long at its slower decay).
    auto settle = [&](int s) {
        const float level = s == Metal ? level_[s] * metalLevel2_ : level_[s];
        if (!fastFaded_[s] && level < kFastFadeThreshold) {
            decay_[s] = ctx_.fastFade;
            fastFaded_[s] = true;
        }
        if (level < kFloor[s]) {
            level_[s] = 0.0f;
            if (s == Metal)
                metalLevel2_ = 0.0f;
        }
    };
    // The time after the block's sample i, from the voice's sample count, and the end of each
    // control period of the voice's own time: the same samples whatever the block size.
    auto timeAfter = [&](int i) { return float(rendered_ + i + 1) * T; };
    auto periodEnds = [&](int i) { return ((rendered_ + i + 1) & (kControlPeriod - 1)) == 0; };
    // The simple envelope: after the hold, the level decays every sample.
    auto step = [&](int s, int i) {
        if (timeAfter(i) > hold_[s]) {
            level_[s] = flushed(level_[s] * decay_[s]);
            settle(s);
        }
        return level_[s];
    };
    auto live = [&](int s) { return on_[s] && level_[s] > kFloor[s]; };

    // The two kicks: mono, the same on both sides.
    auto kickSlot = [&](int s, auto& kick) {
        if (!live(s))
            return;
        for (int i = 0; i < n; ++i) {
            const float l = step(s, i);
            const float x = kick.render() * l;
            sink.add(i, x, x);
            if (periodEnds(i))
                kick.endBlock();
        }
    };
    kickSlot(Kick, kick_);
    kickSlot(Kick9, kick9_);
    for (int m = 0; m < 2; ++m) {
        const int modalSlot = Modal1 + 2 * m, noiseSlot = Noise1 + 2 * m;
        if (live(modalSlot)) {
            DrumModal& tone = modal_[m];
            for (int i = 0; i < n; ++i) {
                const float l = step(modalSlot, i);
                float a, b;
                tone.tick(a, b);
                sink.add(i, a * l, b * l);
                if (periodEnds(i)) {
                    tone.endBlock();
                    tone.beginBlock();
                }
            }
        }
        if (live(noiseSlot)) {
            for (int i = 0; i < n; ++i) {
                const float l = step(noiseSlot, i);
                float a, b;
                noise_[m].render(a, b);
                sink.add(i, a * l, b * l);
            }
        }
    }
    for (int p = 0; p < 3; ++p) {
        const int s = Sample1 + p;
        if (!live(s))
            continue;
        DrumSample& player = sample_[p];
        for (int i = 0; i < n; ++i) {
            const float t = timeAfter(i);
            float a, b;
            bool fadedIn = false;
            player.render(a, b, fadedIn, level_[s]);
            level_[s] = flushed(player.slotStep(level_[s], t > hold_[s], fadedIn, decay_[s], holdDecay_[p]));
            settle(s);
            sink.add(i, a, b);
        }
    }
    if (on_[Metal] && level_[Metal] * metalLevel2_ > kFloor[Metal]) {
        for (int i = 0; i < n; ++i) {
            if (periodEnds(i - 1))
                metal_.beginBlock();
            level_[Metal] = flushed(level_[Metal] * decay_[Metal]);
            bool allRunning = false;
            const float x = metal_.render(allRunning) * level_[Metal] * metalLevel2_;
            if (allRunning) {
                metalLevel2_ += metalStep_;
                if (metalLevel2_ < 1e-4f)
                    metalLevel2_ = 0.0f;
            }
            settle(Metal);
            sink.add(i, x, x);
        }
    }

    if (recording)
        cache.writePosition.store(position + n, std::memory_order_release);
    return endOfBlock(n);
}

bool DrumVoice::endOfBlock(int n) {
    rendered_ += n;
    bool finished = true;
    for (int s = 0; s < kSlots; ++s) {
        if (s == Metal) {
            if (level_[s] * metalLevel2_ < kFloor[s])
                level_[s] = metalLevel2_ = 0.0f;
        } else if (level_[s] < kFloor[s]) {
            level_[s] = 0.0f;
        }
        const float level = s == Metal ? level_[s] * metalLevel2_ : level_[s];
        if (!fastFaded_[s] && level < kFastFadeThreshold) {
            decay_[s] = ctx_.fastFade;
            fastFaded_[s] = true;
        }
        if (level > kFloor[s])
            finished = false;
    }
    priority = finished ? 0.0f : 1.0f;
    return !finished;
}

} // namespace Orb::Zx
