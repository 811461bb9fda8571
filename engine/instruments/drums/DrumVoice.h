#pragma once
// One hit of a DrumSynth sound: ten component slots, each with its own level envelope, mixed into
// a stereo pair. A voice renders live, records itself into the render cache while it plays,
// records without playing (the background recorder), or plays a finished recording back.
#include <cstdint>

#include "engine/instruments/drums/DrumKit.h"

namespace Orb::Zx {

// What the instrument lends its voices: the kit, the loaded noises, the cache and its constants.
struct DrumVoiceContext {
    const DrumKit* kit = nullptr;
    const DrumNoiseData* noise = nullptr;
    DrumRenderCache* cache = nullptr;
    float T = 1.0f / 44100.0f;
    float fastFade = 1.0f; // exp(-328.98996/sr)
    float volumeGain = 0.98f;
    float velocityDepth = 1.0f;
};

class DrumVoice {
public:
    enum Mode { RecordAndPlay = 0, Play = 1, RecordOnly = 2, Playback = 3 };
    // The slots in render order.
    enum Slot { Kick, Kick9, Modal1, Noise1, Modal2, Noise2, Sample1, Sample2, Sample3, Metal, kSlots };
    static constexpr float kPlaybackFloor = 1e-6f;

    // Starts a hit of note with velocity byte and event gain. Mode 0 restarts the cache's
    // recording at 0; mode 3 plays the recording back up to its present length. [audio thread]
    void start(const DrumVoiceContext& context, int note, int velocity, float eventGain, int mode, float ratio);
    // Note-off (choke false) or choke by a new note: every slot leaves its hold and fades.
    // [audio thread]
    void release(bool choke);
    // Controllers 120/123 and voice stealing: every slot fades by 0.95 per sample. [audio thread]
    void kill();
    // Adds n samples to left and right (modes 0, 1, 3) and/or the cache (modes 0, 2; the outputs
    // may be null in mode 2). False once finished. [audio or main thread, see the instrument]
    bool render(float* left, float* right, int n);

    int note = -1;
    int legatoNote = -1;
    bool held = false;
    int mode = Play;
    float priority = 0.0f; // 1 while sounding, 0 once finished
    DrumKick9& kick9() { return kick9_; }

private:
    // Phase wraps and the modal tone's mode changes happen at the end of every period of this
    // many samples of the voice (a power of two), not at the host's block boundaries.
    static constexpr int32_t kControlPeriod = 64;
    bool renderPlayback(float* left, float* right, int n);
    bool endOfBlock(int n);

    DrumVoiceContext ctx_;
    float gain_ = 0.0f;
    bool on_[kSlots] = {};
    bool fastFaded_[kSlots] = {};
    float level_[kSlots] = {};
    float decay_[kSlots] = {};
    float hold_[kSlots] = {};
    float release_[kSlots] = {};
    float holdDecay_[3] = {};
    float metalLevel2_ = 0.0f, metalStep_ = 0.0f;
    int32_t rendered_ = 0; // samples since the start
    int playbackPosition_ = 0, playbackEnd_ = 0;
    float playbackGain_ = 1.0f, playbackFactor_ = 1.0f;

    DrumKick kick_;
    DrumKick9 kick9_;
    DrumModal modal_[2];
    DrumNoise noise_[2];
    DrumSample sample_[3];
    DrumMetal metal_;
};

} // namespace Orb::Zx
