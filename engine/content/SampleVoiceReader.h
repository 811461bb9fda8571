#pragma once
// A voice's read head over one sample of the content store: plays the sample at a rate fixed when
// the voice starts, interpolating linearly between frames, wraps inside the sample's loop or stops
// at its end, and delivers one stereo pair per call. Two-channel samples play their two channels;
// every other channel count plays its first channel on both outputs.
//
// A plain value type: no allocation, no virtual calls. The reader does not own the sample; the
// voice's owner keeps it alive while the voice plays.
#include <cstdint>

#include "engine/content/Sample.h"

namespace Orb::Zx {

class SampleVoiceReader {
public:
    // Frames advanced per output sample at most: eight octaves above the sample's own rate at
    // equal rates. A larger step (a hostile tune or rate) plays at this one, so the per-sample
    // walk over frames stays bounded.
    static constexpr float kMaxStep = 256.0f;

    // [audio thread] Starts at frame 0 with step = 2^(semitones / 12) x the sample's rate x
    // rateFactor (callers pass 1 / output rate), both frame values primed with frame 0. Refuses
    // (false, nothing changed) a null sample, one without frames or channels, data shorter than
    // its frames, a depth other than 16-bit, packed 24-bit or float, a loop outside
    // 0 <= loop length <= loop end <= frames, and a step that is not a positive finite number.
    bool start(const Sample* sample, float semitones, float rateFactor);

    // [audio thread] Moves the head by step and writes the interpolated pair. A stopped reader
    // (step 0) writes 0 for ever.
    void advance(float& left, float& right) {
        fraction += step;
        while (fraction >= 1.0f) {
            fraction -= 1.0f;
            if (++position >= end) {
                if (loopLength == 0) {
                    stop();
                    break;
                }
                position -= loopLength;
            }
            previousLeft = currentLeft;
            previousRight = currentRight;
            const int32_t i = position * channels_;
            currentLeft = value(i);
            if (channels_ == 2)
                currentRight = value(i + 1);
        }
        left = previousLeft + (currentLeft - previousLeft) * fraction;
        right = channels_ == 2 ? previousRight + (currentRight - previousRight) * fraction : left;
    }

    bool stopped() const { return step == 0.0f; }

    const Sample* sample = nullptr;
    int32_t position = -1;   // frame held in currentLeft/currentRight
    int32_t end = 0;         // loop end with a loop, else the frame count; never read
    int32_t loopLength = 0;  // 0: no loop
    float fraction = 1.0f;   // between the previous and the current frame
    float step = 0.0f;       // frames per output sample; 0 once stopped
    float previousLeft = 0.0f, currentLeft = 0.0f, previousRight = 0.0f, currentRight = 0.0f;

private:
    // One value of the interleaved data, scaled to +-1.
    float value(int32_t i) const {
        switch (depth_) {
        case Sample::kDepthFloat:
            return static_cast<const float*>(data_)[i];
        case Sample::kDepth24:
            return float(readInt24(static_cast<const uint8_t*>(data_) + 3 * i)) * (1.0f / 8388608.0f);
        default:
            return float(static_cast<const int16_t*>(data_)[i]) * (1.0f / 32768.0f);
        }
    }
    void stop() {
        position = 0;
        fraction = 0.0f;
        step = 0.0f;
        previousLeft = currentLeft = previousRight = currentRight = 0.0f;
    }

    const void* data_ = nullptr;
    int32_t channels_ = 1;
    int32_t depth_ = Sample::kDepth16;
};

} // namespace Orb::Zx
