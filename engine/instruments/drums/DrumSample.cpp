/*
 * Plays a 16-bit stereo sample at a tunable rate and shapes it one output sample at a time. The
 * settings are derived beforehand from normalised values, several of which feed both the pulse and
 * the saturation path, though a hit uses just one treatment. The start call copies them, sets up
 * the filters and rewinds the reader, so it must precede render. Each render reads a frame,
 * advances the fade-in, applies the treatment with the caller's level inside it, then the optional
 * high-pass and the spike, and reports whether the fade is complete so that the caller can begin
 * the decay.
 */
#include "engine/instruments/drums/DrumSample.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
constexpr float kSampleRate = 44100.0f; // the built-in samples' rate
constexpr float kMonoWidth = 0.01f;     // narrower settings play the left channel and filter in mono

// The biased soft saturation of "Swing": f/sqrt((f/e)² + 1) + e with f = 2.5 x - e.
float swing(float x, float e) {
    // The result stays between 0 and 2e, and an input of 0 gives about 0.29e rather than 0. e is a
    // divisor and must not be 0.
    const float f = 2.5f * x - e;
    const float fe = f / e;
    return f / std::sqrt(fe * fe + 1.0f) + e;
}
} // namespace

void DrumSampleSettings::derive(int parameter) {
    const float x = value[parameter];
    const float sr = sampleRate;
    switch (parameter) {
    case On: on = x > 0.5f; break;
    case Sample: sample = std::min(drumListIndex(x, kListEntries), kSamples - 1); break;
    case Tune: tune = x > 0.5f ? 2.0f * x : 0.5f + x; break;
    case Level: level = 16.0f * x * x; break;
    case FadeIn: fadeInMs = 0.1f * std::exp(std::log(5000.0f) * x); break;
    case Spike:
        spikeStart = 31.0f * x * x + 1.0f;
        normaliser = 1.0f / (15.0f * x * x + 1.0f);
        break;
    case SpikeDec: spikeCoef = drumRiseCoef(8.16f, 0.6f * x, sr); break;
    case Hold: hold = 0.5f * x; break;
    case Decay:
        decayCoef = drumFallCoef(5.5f, 5.5f, x, sr);
        // The level falls from 1 to 0 in x + 0.01 seconds, 0.51 s at 0.5; the 0.01 keeps the
        // divisor above 0.
        linearStep = 1.0f / ((x + 0.01f) * sr);
        break;
    case HoldDecay: holdDecayCoef = drumFallCoef(4.4f, 4.4f, x, sr); break;
    case Release:
        // The value sets only the saturation bias. The release is fixed, with a time constant of
        // about 49 ms.
        swingBias = std::max(x, kMinSwingBias);
        releaseCoef = std::exp(-20.594007f / sr);
        break;
    case Width: width = x; break;
    case FilterFreq:
        filterCutoff = 1.1f * x;
        swingHighFreq = 10000.0f * x;
        break;
    case FilterReso:
        filterResonance = x;
        swingHighQ = 10.0f * x + 0.5f;
        break;
    case LevelTweak: trim = 4.0f * x * x; break;
    // Below about 0.345 the sample stays normal, up to about 0.69 it is clipped, and above that it
    // swings.
    case Clip: treatment = std::min(int(2.9f * x), int(Swing)); break;
    case ClipLPFreq:
        clipCutoff = x;
        swingLowFreq = 10000.0f * x + 5000.0f;
        break;
    case ClipLPMode: {
        const int item = drumListIndex(x, 4); // "24|18|12|LIN-DEC"
        linearDecay = item == 3;
        // The linear decay takes the place of a slope choice, so it falls back to the first one,
        // "24".
        clipSelector = linearDecay ? 0 : item;
        break;
    }
    case ClipLPReso:
        clipResonance = x;
        swingLowQ = 10.0f * x + 0.5f;
        break;
    default: break;
    }
}

void DrumSample::start(const int16_t* sampleData, float samplePeriod, int frameCount, bool looping,
                       const DrumSampleSettings& settings) {
    s = settings;
    T = samplePeriod;
    const float sr = 1.0f / T;
    data = frameCount > 0 ? sampleData : nullptr;
    frames = data ? frameCount : 0;
    loop = looping;
    position = 0.0f;
    // Converts the sample's rate to the output's: at 48000 Hz and tune 1 the reader moves about
    // 0.919 frames per sample.
    speed = T * kSampleRate * s.tune;
    end = loop ? float(frames) : float(frames) - 1.0f;
    // A one-shot of a single frame also ends here, as it has nothing to interpolate towards.
    stopped = !data || end <= 0.0f;
    offset = 1e-8f;

    const bool mono = s.width < kMonoWidth;
    filterA.setup(sr, 5, s.filterCutoff, s.filterResonance, 1.0f, 0.0f, mono, 1.0f);
    filterA.updateCoefficients();
    // Copied after the update so that both stages hold finished coefficients; render never
    // refreshes them.
    filterB = filterA;
    // The clip low-pass runs two ticks per sample.
    filterC.setup(0.5f * sr, s.clipSelector, s.clipCutoff, s.clipResonance, 0.0f, 0.0f, mono, 1.0f);
    filterC.updateCoefficients();
    filterOn = s.filterCutoff > 0.0f;
    previous[0] = previous[1] = 0.0f;
    if (s.treatment == DrumSampleSettings::Swing) {
        for (int c = 0; c < 2; ++c) {
            lowPass[c].design(1, s.swingLowFreq, s.swingLowQ, T);
            highPass[c].design(2, s.swingHighFreq, s.swingHighQ, T);
            firstOrder[c].design(3, s.swingHighFreq, 1.0f, T);
        }
    }
    firstOrderStage = s.clipSelector != 2;

    spike = s.spikeStart;
    fade = 0.0f;
    fadeStep = s.fadeInMs > 0.0f ? 1.0f / (s.fadeInMs * 0.001f * sr) : 1.0f;
    outputGain = s.trim * s.level * s.normaliser;
}

void DrumSample::read(float& left, float& right) {
    if (stopped) {
        offset = -offset;
        left = right = offset;
        return;
    }
    const int i = int(position);
    const int j = i + 1 < frames ? i + 1 : 0;
    const float w = position - float(i);
    const float l = ((1.0f - w) * float(data[2 * i]) + w * float(data[2 * j])) * (1.0f / 32768.0f);
    const float r = ((1.0f - w) * float(data[2 * i + 1]) + w * float(data[2 * j + 1])) * (1.0f / 32768.0f);
    if (s.width >= kMonoWidth) {
        // Width 1 leaves the sides unchanged; 0.5 gives left = 0.75 l + 0.25 r.
        const float side = s.width * (l - r);
        left = 0.5f * ((l + r) + side);
        right = 0.5f * ((l + r) - side);
    } else {
        left = right = l;
    }
    position += speed;
    if (position >= end) {
        if (loop)
            position -= end * std::floor(position / end);
        else
            stopped = true;
    }
}

void DrumSample::render(float& left, float& right, bool& fadedIn, float level) {
    read(left, right);
    if (fadeStep > 0.0f) {
        fade += fadeStep;
        if (fade >= 1.0f) {
            // Set to exactly 1, because fadedIn is an equality test; the zero step then skips this
            // block.
            fade = 1.0f;
            fadeStep = 0.0f;
        }
    }
    const float g = fade * level;

    switch (s.treatment) {
    case DrumSampleSettings::Clipped: {
        float p[2], q[2];
        const float x[2] = {left, right};
        for (int c = 0; c < 2; ++c) {
            // Only the sign survives, as a pulse of height g. The sum's sign is that of the
            // midpoint between two samples: -0.2 then 0.5 gives 0.3, so the pulse already starts
            // at the half step.
            p[c] = previous[c] + x[c] > 0.0f ? g : 0.0f;
            q[c] = x[c] > 0.0f ? g : 0.0f;
            previous[c] = x[c];
        }
        filterC.tick(p[0], p[1], false);
        // Both half steps must pass through the filter to keep its state in time, but only the
        // second is output.
        filterC.tick(q[0], q[1], false);
        left = q[0];
        right = q[1];
        break;
    }
    case DrumSampleSettings::Swing: {
        const float e = s.swingBias;
        left = swing(left, e) * g;
        // The level comes after the saturation, so a decaying slot gets quieter without changing
        // its distortion.
        right = swing(right, e) * g;
        left = highPass[0].tick(lowPass[0].tick(left));
        right = highPass[1].tick(lowPass[1].tick(right));
        if (firstOrderStage) {
            left = firstOrder[0].tick(left);
            right = firstOrder[1].tick(right);
        }
        break;
    }
    default:
        left *= g;
        right *= g;
        break;
    }
    // Swing has already used the same frequency setting in its own biquads, so the ladders are
    // left out.
    if (filterOn && s.treatment != DrumSampleSettings::Swing) {
        filterA.tick(left, right, false);
        filterB.tick(left, right, false);
    }

    const float out = spike * outputGain;
    left *= out;
    right *= out;
    spike += (1.0f - spike) * s.spikeCoef;
    fadedIn = fade == 1.0f;
}

} // namespace Orb::Zx
