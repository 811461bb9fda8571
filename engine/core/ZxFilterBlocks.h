#pragma once
// Small filter blocks shared by the engine's modules: a tunable polyphase half-band low-pass, a
// fixed-width peaking section, a two-chain 90-degree all-pass network, a seven-type biquad with
// ramped coefficient changes and a ramped gain. Coefficient work is done in double precision and
// stored as floats unless a block says otherwise.
//
// Sign conventions differ between blocks and are kept as the modules expect them:
//  - ZxMultiFilter: y = b0 x + b1 x1 + b2 x2 + a1 y1 + a2 y2 (feedback coefficients carry their sign)
//  - ZxShelfFilter: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2
// None of these blocks allocates; all are plain records a module embeds.
#include <algorithm>
#include <cmath>
#include <numbers>

namespace Orb::Zx {

// Low-pass made of two all-pass branches (a half-band design at a cut-off of 0.5, warped to other
// cut-offs by a first-order all-pass). Used for band limiting, decimation and band splitting:
// after a tick, highPass() is the complementary high-pass of the same input (|LP|^2 + |HP|^2 = 1).
struct ZxQuadFilter {
    double uPrev = 0.0, uPrev2 = 0.0; // previous two halved inputs
    double wPrev = 0.0, wPrev2 = 0.0; // branch A outputs
    double vPrev = 0.0, vPrev2 = 0.0; // branch B outputs (second-order section)
    double s = 0.0;                   // branch B output (first-order all-pass state)
    double k = 0.0;                   // warping coefficient
    double a1A = 0.0, a2A = 0.0;      // branch A
    double a1B = 0.0, a2B = 0.0;      // branch B
    double offset = kOffset;          // denormal guard added to every halved input
    double pA = 0.1489, pB = 0.6017;  // prototype coefficients

    static constexpr float kMinCutoff = 0.0004f;
    static constexpr float kMaxCutoff = 0.999f;
    // The guard is the single-precision -1e-10 widened; a constant c settles at c + 2 kOffset.
    static constexpr double kOffset = double(-1e-10f);

    // Clears the state and sets the half-band cut-off (0.5). [any thread]
    // (Defined here, like the rest of the block, so that the content layer below the engine core
    // can decimate with it.)
    void init() {
        uPrev = uPrev2 = wPrev = wPrev2 = vPrev = vPrev2 = s = 0.0;
        offset = kOffset;
        setCutoff(0.5f);
    }
    // Cut-off as a fraction of the Nyquist frequency, clamped to 0.0004 .. 0.999 (NaN gives
    // 0.0004); the state is kept, so the cut-off may move while the filter runs. [any thread]
    void setCutoff(float fraction) {
        // `!(x >= min)` also catches NaN. The angle uses the single-precision pi / 2, so the
        // half-band cut-off 0.5 leaves a warping coefficient of -2.19e-8 rather than 0.
        constexpr double kHalfPi = double(std::numbers::pi_v<float> / 2.0f);
        double x = fraction;
        if (!(x >= double(kMinCutoff)))
            x = kMinCutoff;
        else if (x > double(kMaxCutoff))
            x = kMaxCutoff;
        const double theta = x * kHalfPi;
        const double sn = std::sin(theta), cs = std::cos(theta);
        k = (cs - sn) / (cs + sn);
        const double k2 = k * k;
        pA = 0.1489;
        pB = 0.6017;
        auto branch = [&](double p, double& a1, double& a2) {
            const double d = 1.0 + p * k2;
            a1 = k * (2.0 * (1.0 + p)) / d;
            a2 = -(k2 + p) / d;
        };
        branch(pA, a1A, a2A);
        branch(pB, a1B, a2B);
    }
    // One sample through the filter; returns the low-pass sum of the two branches. [audio thread]
    double process(double x) {
        const double u = x * 0.5 + offset;
        const double vB = a1B * (vPrev - uPrev) + uPrev2 + a2B * (vPrev2 - u);
        const double wA = a1A * (wPrev - uPrev) + uPrev2 + a2A * (wPrev2 - u);
        s = k * (s - vB) + vPrev;
        const double out = s + wA;
        vPrev2 = vPrev;
        wPrev2 = wPrev;
        vPrev = vB;
        wPrev = wA;
        uPrev2 = uPrev;
        uPrev = u;
        return out;
    }
    // The same tick for a float signal, its low-pass result rounded to float. [audio thread]
    float process(float x) { return float(process(double(x))); }
    // The high-pass half of the last tick: branch A minus branch B. [audio thread]
    double highPass() const { return wPrev - s; }
};

// Coefficients of one second-order peaking section of fixed width (alpha = 0.625 sin w).
struct ZxShelfFilter {
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float state[3] = {0.0f, 0.0f, 0.0f};

    // frequency in Hz, gain linear (1 = flat), sampleRate in Hz; the third argument is not read.
    // reset clears the state. [any thread]
    void set(float frequency, float gain, float spare, float sampleRate, bool reset);
    // One sample (transposed direct form; state[0..1] hold the delays). [audio thread]
    float process(float x) {
        const float y = b0 * x + state[0];
        state[0] = b1 * x - a1 * y + state[1];
        state[1] = b2 * x - a2 * y;
        return y;
    }
};

// The phase splitter of a frequency shifter: two chains of six all-pass sections fed with the
// same input, whose outputs I and Q differ by 90 degrees over most of the band, so that
// sin(t) I - cos(t) Q holds one sideband of a modulation by t and hardly any of the other.
struct ZxAllpassBank {
    static constexpr int kSections = 6;
    // state[0..1]: the sign-turned input one and two samples back; then per chain and section the
    // output one and two samples back (chain A at 2.., chain B at 14..).
    float state[26] = {};
    // The sign register (g, s1, s2, s3), rotating every sample, then two spare values.
    float mix[6] = {1.0f, -1.0f, -1.0f, 1.0f, 0.0f, 0.0f};
    float offset = -1e-10f; // denormal guard added to the input; the owner may flip its sign
    float coefA[kSections] = {0.063835949f, 0.42210123f, 0.73875016f, 0.89827627f, 0.96340972f, 0.98931813f};
    float coefB[kSections] = {0.22562177f, 0.60083312f, 0.83503032f, 0.93838328f, 0.9790951f, 0.99672395f};
    float delayedB = 0.0f; // chain B's output of the previous sample

    // Sets the data to its initial values (state cleared). [any thread]
    void init();
    // One sample in: (x + offset) g through both chains; outI = g x chain A, outQ = s3 x chain B's
    // previous output; then the signs rotate. outI leads -outQ by 90 degrees. [audio thread]
    void process(float x, float& outI, float& outQ);
};

// Biquad with seven response types, gain in dB, a bypass that keeps its poles, and a target
// coefficient set that the owning module ramps to.
struct ZxMultiFilter {
    enum Type { OnePoleLowPass = 0, OnePoleHighPass, LowPass, HighPass, Peak, LowShelf, HighShelf };

    struct Coefs {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    };

    double state[10] = {};
    Coefs current, previous;
    float ramp[5] = {};
    Coefs target;
    bool active = false, activePrevious = false, activeTarget = false;
    int pendingChanges = 0;
    float rampRate = 0.0f; // 89.37601 / sampleRate
    float rampFloor = -0.2f;
    bool settled = false;
    bool rampEnabled = false;
    float sampleRate = 44100.0f; // at least 32000
    float frequency = 0.5f;      // fraction of the Nyquist frequency, 0.0001 .. 0.999
    float width = 1.0f;          // 0.0004 .. 5 (1/Q for the low- and high-pass)
    float gainDb = 0.0f;         // -48 .. 48
    int type = 7;

    static constexpr float kMinFrequency = 0.0001f, kMaxFrequency = 0.999f;
    static constexpr float kMinWidth = 0.0004f, kMaxWidth = 5.0f;
    static constexpr float kMaxGainDb = 48.0f;

    // Clears everything and sets a neutral filter. [main thread]
    void init(float sampleRate);
    // Designs the target set. With ramping enabled the change is counted in pendingChanges for the
    // owner to ramp to, otherwise it takes effect at once. [any thread]
    void setMode(float frequency, float width, float gainDb, int type, bool enable);
    // The current coefficients applied to one sample, state[0..3] holding x1, x2, y1, y2.
    // [audio thread]
    float process(float x) {
        const double y = current.b0 * x + current.b1 * state[0] + current.b2 * state[1] +
                         current.a1 * state[2] + current.a2 * state[3];
        state[1] = state[0];
        state[0] = x;
        state[3] = state[2];
        state[2] = y;
        return float(y);
    }

    // Coefficients of one design (double precision, stored as floats); returns whether the type
    // is one of the seven (false gives a1 = a2 = 0 and b0 = 1). [any thread]
    static bool design(int type, double frequency, double width, double gainDb, Coefs& out);
};

// The magnitude response of a ZxMultiFilter, for response curves.
struct ZxBandFilter : ZxMultiFilter {
    using ZxMultiFilter::process;
    // Writes the magnitude at count + 1 normalised frequencies (fractions of the Nyquist
    // frequency): both arrays hold count + 1 entries. A filter at 96 kHz or less is evaluated as
    // running at twice its rate. Returns true. [any thread]
    bool process(const float* frequencies, float* magnitudes, int count) const;
};

// A gain in dB, ramped by its owner.
struct ZxGainStage {
    float currentGain = 1.0f;
    float previousGain = 1.0f;
    float rampPosition = 0.0f;
    float targetGain = 1.0f;
    bool active = false, activePrevious = false, activeTarget = false;
    int pendingChanges = 0;
    bool settled = true;
    bool rampEnabled = false;
    float gainDb = 0.0f;

    // Clamped to -48 .. 48 dB; within 0.1 dB of 0 it is 0 and inactive. [any thread]
    void setGain(float gainDb);
};

} // namespace Orb::Zx
