#pragma once
// The drive family's hard clipper with first-order antiderivative anti-aliasing. It clips one
// polarity at a time: a sign follows the input, and each sample's output is the mean of the hard
// clip over the straight segment from the previous input to this one.
namespace Orb::Zx {

struct AntiAliasedClip {
    float level = 0.25f;    // clip level
    float sign = 1.0f;      // +1 or -1: the polarity being clipped
    float previous = 0.0f;  // previous input, in the sign's frame

    // The mean of min(x, R) over the segment from v to u. [any thread]
    static float segmentMean(float u, float v, float R) {
        if (u < R && v < R)
            return 0.5f * (u + v);
        if (u < R)
            return R - (R - u) * (R - u) / (2.0f * (v - u));
        if (v < R)
            return R - (R - v) * (R - v) / (2.0f * (u - v));
        return R;
    }

    // One sample. [audio thread]
    float run(float p) {
        if (sign * p < 0.0f) {
            sign = -sign;
            previous = previous > level ? -level : -previous;
        }
        const float u = sign * p;
        const float r = segmentMean(u, previous, level);
        previous = u;
        return sign * r;
    }

    void reset(float start = 0.0f) {
        sign = 1.0f;
        previous = start;
    }
};

} // namespace Orb::Zx
