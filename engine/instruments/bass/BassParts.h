#pragma once
// What the two bass synthesizers share: the note pitch, the oscillator's saw/square steps and the
// filter (a state-variable stage fed by the sum of two inputs, then a one-pole stage).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/core/ZxBandLimitedSteps.h"
#include "engine/core/ZxEvent.h"

namespace Orb::Zx::bass {

// The frequency of a note record (note, transpose at 4, fine tune at 8): 110 Hz at note 69 before
// transpose, at most 8 kHz. Hostile fields are clamped.
inline float noteHz(const uint8_t* entry) {
    int32_t transpose = 0;
    float fine = 0.0f;
    std::memcpy(&transpose, entry + 4, 4);
    std::memcpy(&fine, entry + 8, 4);
    if (!std::isfinite(fine))
        fine = 0.0f;
    const float semitones = float(entry[1] & 0x7F) + float(std::clamp(transpose, -96, 96)) +
                            std::clamp(fine, -48.0f, 48.0f) - 69.0f;
    return std::min(110.0f * std::exp(0.05776227f * semitones), 8000.0f);
}

// The pitch-bend state: the wheel position (-1..1) and the tuning offset (+-96 semitones), and
// the event's own ranges. False for a non-finite field.
inline bool readBend(const uint8_t* message, float* position, float* offset, ZxTuningEvent* event) {
    std::memcpy(event, message, sizeof *event);
    if (!std::isfinite(event->wheel) || !std::isfinite(event->tuningOffset))
        return false;
    *position = std::clamp(event->wheel, -1.0f, 1.0f);
    *offset = std::clamp(event->tuningOffset, -96.0f, 96.0f);
    return true;
}

// One oscillator's steps for a phase running down from 1 to 0 by i per sample: the mid-cycle step
// of height W - 1 once the phase passes the threshold, and at the cycle's end a step of
// cycleHeight. True when the cycle ended. The fractions are clamped by the step insertion: a
// threshold moved by the wave shape or an increment changed by glide or bend can put the
// crossing more than a sample back.
inline bool sawSquareSteps(BandLimitedStepBuffer* buffer, float& phase, float& midThreshold, bool& midStepDone,
                           float W, float i, float cycleHeight) {
    if (!midStepDone && phase <= midThreshold) {
        insertBandLimitedStep(buffer, (midThreshold - phase) / i, W - 1.0f);
        midStepDone = true;
        return false;
    }
    if (phase >= 0.0f)
        return false;
    insertBandLimitedStep(buffer, -phase / i, cycleHeight);
    phase += 1.0f;
    if (W != 1.0f)
        midStepDone = false;
    midThreshold = W >= 1.0f ? 0.5f : 0.5f - 0.1f * W * W;
    return true;
}

// The main oscillator's steps: the cycle's end step carries the sub-octave square.
inline void mainOscillatorSteps(BandLimitedStepBuffer* buffer, float& phase, float& midThreshold, bool& midStepDone,
                                float& subStep, float subLevel, float W, float i) {
    if (sawSquareSteps(buffer, phase, midThreshold, midStepDone, W, i, subStep + 1.0f))
        subStep = subStep > 0.0f ? -subStep : subLevel;
}

// The resonant low-pass: a state-variable stage with damping k at coefficient g, fed by the sum
// of the input and the previous input, then a one-pole stage.
struct Filter {
    float band = 0.0f;
    float low = 0.0f;
    float previousInput = 0.0f;
    float pole = 0.0f;

    float run(float x, float g, float k) {
        const float u = x + previousInput;
        previousInput = x;
        band = band + g * ((u - band) * k + u - low);
        low = low + g * band;
        const float h = g >= 0.5f ? 1.0f : 2.0f * g;
        pole += (low - pole) * h;
        return pole;
    }
};

} // namespace Orb::Zx::bass
