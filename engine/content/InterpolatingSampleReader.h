#pragma once
// Readers that turn a loaded sample into a stream of output frames at a playback step.
//
// InterpolatingSampleReader is the grain reader of the stretch and slice players: two pairs of
// heads, pair A fading out while pair B fades in along a cubic crossfade curve. When the fade is
// complete pair B becomes pair A and render returns early so that the caller can place a new
// pair B (the next grain). Heads move forward or backward through interleaved data, jump back by
// the loop length at their end, and interpolate linearly between neighbouring frames, sampling
// each head twice per output frame, half a step apart.
//
// Modes, chosen per render call from the weights and the fade speed:
//   four heads  weightA2 or weightB2 not 0: (A1 wA1 + A2 wA2) fadeOut + (B1 wB1 + B2 wB2) fadeIn
//   two heads   both 0, fadeSpeed not 0:   A1 wA1 fadeOut + B1 wB1 fadeIn
//   one head    both 0, fadeSpeed 0:       A1 gain wA1, no crossfade
// 16-bit data is read as integers (the weights and gain carry the scale).
//
// ZxLoopedSampleReader is the plain looped reader of the sampler; only its start lives here.
#include <cstdint>

#include "engine/content/Sample.h"

namespace Orb::Zx {

class InterpolatingSampleReader {
public:
    // [audio thread] Writes up to count frames to left (and right for stereo data) and answers
    // the number written: fewer when a crossfade has just completed (the caller sets up a new
    // pair B and calls again for the rest) or when the reader has ended (ended set; the caller
    // fills the rest with silence). step: sample frames per output frame (1 = own speed); a
    // negative or non-finite step is taken as 0, one beyond the frame count as the frame count. Before reading, every head the mode uses must
    // lie on a frame inside the data and strictly before its pair's end (in its direction of
    // travel), with its pair's stride +-channels; otherwise the reader ends at once (0 frames).
    // Never allocates.
    int render(float* left, float* right, int count, float step);

    // [audio thread] Head 1 = A1, 2 = B1, 3 = A2, 4 = B2 reached its end: without a loop sets
    // ended and answers false; else moves it back by loopLength frames against its direction,
    // clamped into the data, and answers true (false and ended when it still lies at its end).
    bool wrapHead(int which);
    // [audio thread] True unless all four heads lie strictly before their pair's end in their
    // direction of travel (endA and endB as interleaved indices).
    bool headsOutside(int endA, int endB) const;
    // [audio thread] Pair B becomes pair A; the fade phase drops by speed + 1; restarted.
    void beginCrossfade(float speed);

    // The crossfade is linear with these coefficients (fadeC0 0.5, fadeC1 1).
    void setLinearCrossfade() { fadeC0 = 0.5f, fadeC1 = 1.0f, fadeC2 = 0.0f, fadeC3 = 0.0f; }
    // Interleaved index of a pair's end: the last frame forward, the first backward.
    int endFor(int stride) const { return stride >= 1 ? (frames - 1) * channels : 0; }

    int channels = 1;   // 1 or 2, interleaved
    int frames = 0;     // data length in frames
    int loopLength = 0; // frames a head jumps back at its end; 0 = no loop
    int headA1 = 0, headA2 = 0, headB1 = 0, headB2 = 0; // interleaved indices (frame x channels)
    float fracA1 = 0, fracA2 = 0, fracB1 = 0, fracB2 = 0; // 0..1 toward the next frame
    int strideA = 1, strideB = 1; // +channels forward, -channels backward
    float weightA1 = 0, weightA2 = 0, weightB1 = 0, weightB2 = 0;
    float fadePhase = -0.5f; // runs from about -0.5 to 0.5 over a crossfade
    float fadeSpeed = 0.0f;  // phase increase per output frame and unit of step; 0 = no fade
    bool ended = false;
    bool restarted = false;
    const float* data = nullptr;     // float data, or null
    const int16_t* data16 = nullptr; // 16-bit data, used when data is null
    float fadeC0 = 0.5f, fadeC1 = 1.0f, fadeC2 = 0.0f, fadeC3 = 0.0f;
    float gain = 1.0f; // single-head mode

private:
    enum Mode { kFourHeads, kTwoHeads, kOneHead };
    template <class T, int Channels, Mode M> int renderWith(const T* d, float* left, float* right, int count, float step);
    bool activeHeadsValid(Mode mode) const;
};

class ZxLoopedSampleReader {
public:
    // [main thread] Prepares to play sample from its start at semitones from its own pitch:
    // step = 2^(semitones / 12) x the sample's rate x factor (factor: 1 / output rate). Refuses
    // (false) data that is neither 16-bit nor float, and a sample without data.
    bool start(const Sample* sample, float semitones, float factor);

    const Sample* sample = nullptr;
    int position = -1; // frame
    int end = 0;       // loop end, or the frame count without a loop
    int loopLength = 0;
    float phase = 1.0f;
    float step = 0.0f;
    float leftPrevious = 0, leftCurrent = 0, rightPrevious = 0, rightCurrent = 0;
};

} // namespace Orb::Zx
