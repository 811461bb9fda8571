#pragma once
// What every engine module gets for free: the plain part that passes audio through, the effect
// base with its sample-rate constants, control smoothing and silence tail, and the zeroed sample
// ring that effects and instruments allocate in prepare.
#include <cstddef>
#include <cstdint>

#include "engine/core/ZxSurround.h"
#include "framework/kxDSP.h"

namespace Orb::Zx {

// The plain part: leaves the audio as it is and only updates the block status word.
class ZxPart : public kxDSP {
public:
    ZxPart(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : kxDSP(parent, streamInfo) {}
    // [main thread] Create function of the registry type "ZxPart".
    static kxDSP* create(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [audio thread] Clears the output-silent bit when the input was not silent.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
};

// The base of every audio effect. Effects derive their sample-rate dependent state in prepare
// (after calling this one) and allocate their delay lines there, never while processing.
class ZxEffect : public kxDSP, public ZxSurround {
public:
    static constexpr float kDefaultSampleRate = 44100.0f;
    static constexpr float kTailSeconds = 0.2f;    // default silence tail after the input turned silent
    static constexpr float kSmoothingRate = 32.0f; // control smoothing: 32 / sample rate

    // [main thread] Sets the defaults and runs ZxEffect::prepare (not a subclass's) with the
    // stream info.
    ZxEffect(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    ~ZxEffect() override = default;

    // [main thread] Derives sampleRate, sampleTime, smoothingCoef (32 / rate, at most
    // 1 / block size) and tailFrames from the stream info; resets the tail. True.
    bool prepare(kxStreamInfo* streamInfo) override;

    // [main thread] The silence tail of this effect (0.2 s by default), at once and through every
    // later prepare; a length below 0 counts as 0.
    void setTailSeconds(float seconds);

    // [any thread] True for a type with modes played by MIDI: the patch then hands it its MIDI
    // as it hands it to instruments (in order, between the blocks it splits at each event).
    virtual bool takesPatchMidi() const { return false; }

    // [audio thread] The silence-tail convention at the start of an effect's process: with a
    // silent input the effect runs on for its tail (0.2 s), then sets the output-silent bit and answers
    // false (skip the block); otherwise clears the output-silent bit and answers true.
    bool runSilenceTail(int frames, unsigned* status);
    // [audio thread] An effect that hears its own output above its threshold while the input is
    // silent restarts the tail.
    void restartSilenceTail() { tailCount = tailFrames; }

    int32_t tailCount = 0;
    float tailSeconds = kTailSeconds;
    int32_t tailFrames = int32_t(kDefaultSampleRate * kTailSeconds);
    float sampleRate = kDefaultSampleRate;
    float sampleTime = 1.0f / kDefaultSampleRate;
    float smoothingCoef = kSmoothingRate / kDefaultSampleRate;
};

} // namespace Orb::Zx

// A zeroed sample ring of `length` samples plus `guard` samples behind it for interpolating
// reads. Allocated in prepare or a constructor, never while processing; the owner keeps its
// read and write positions.
struct DelayBuffer {
    DelayBuffer() = default;
    ~DelayBuffer() { release(); }
    DelayBuffer(const DelayBuffer&) = delete;
    DelayBuffer& operator=(const DelayBuffer&) = delete;

    // [main thread] Reallocates when length + guard differs from the current total, then clears
    // every sample; a total of 0 or less changes nothing but the flag byte. A ring of a large
    // page or more lies on a resident mapping of its own, which the system hands out zeroed.
    void allocate(int32_t length, int32_t guard);
    // [main thread] Frees the samples (safe to call twice).
    void release();

    float* data = nullptr;
    int32_t length = 0;
    int32_t guard = 0;
    uint8_t flag = 0;
    size_t mappedBytes = 0; // the size of data's mapping when it has one, else 0 (heap)
};

// Reverses the byte order of `count` consecutive 32-bit words in place.
void swapBytes32(void* words, int32_t count);
