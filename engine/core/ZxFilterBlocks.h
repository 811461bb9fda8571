#pragma once
// Small filter blocks shared by the engine's modules: a tunable polyphase half-band low-pass, a
// fixed-width peaking section, a two-chain 90-degree all-pass network, a seven-type biquad with
// cross-faded coefficient changes and a cross-faded gain. Coefficient work is done in double precision and
// stored as floats unless a block says otherwise.
//
// Sign conventions differ between blocks and are kept as the modules expect them:
//  - ZxMultiFilter: y = b0 x + b1 x1 + b2 x2 + a1 y1 + a2 y2 (feedback coefficients carry their sign;
//    run in transposed direct form II)
//  - ZxShelfFilter: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2
// None of these blocks allocates; all are plain records a module embeds.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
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

// The latest of a series of designs (N floats and an on-state), handed whole from the thread that
// designs to the audio thread. The designer writes under an odd sequence number and closes with
// the next even one (release); the reader copies and keeps the copy only when the number was even
// and did not move meanwhile (acquire), so a half-written design is never taken: it is taken at a
// later call. The design count is the sequence number halved. One designer at a time.
template <int N> class ZxPendingSet {
public:
    // [any thread]
    void publish(const float (&values)[N], bool on) {
        const uint32_t s = seq_.load(std::memory_order_relaxed);
        seq_.store(s + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        for (int i = 0; i < N; ++i)
            values_[i].store(values[i], std::memory_order_relaxed);
        on_.store(on, std::memory_order_relaxed);
        seq_.store(s + 2, std::memory_order_release);
    }
    // Designs published so far. [any thread]
    uint32_t count() const { return seq_.load(std::memory_order_acquire) >> 1; }
    // Copies the latest design when its count differs from applied, and sets applied to it;
    // false when there is nothing new or a design is being written. [audio thread]
    bool take(uint32_t& applied, float (&values)[N], bool& on) const {
        const uint32_t s = seq_.load(std::memory_order_acquire);
        if ((s & 1u) || (s >> 1) == applied)
            return false;
        for (int i = 0; i < N; ++i)
            values[i] = values_[i].load(std::memory_order_relaxed);
        on = on_.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (seq_.load(std::memory_order_relaxed) != s)
            return false;
        applied = s >> 1;
        return true;
    }
    // The latest design's on-state. [any thread]
    bool on() const { return on_.load(std::memory_order_relaxed); }
    // Back to no design at all (count 0). [main thread, audio stopped]
    void reset() {
        seq_.store(0, std::memory_order_relaxed);
        for (auto& v : values_)
            v.store(0.0f, std::memory_order_relaxed);
        on_.store(false, std::memory_order_relaxed);
    }

private:
    std::atomic<uint32_t> seq_{0};
    std::atomic<float> values_[N] = {};
    std::atomic<bool> on_{false};
};

// Ramp shared by the cross-faded blocks below: a position that starts at 1 and glides toward
// kRampFloor by kRampRate / sample rate per frame, clamped at 0. Crossing 0 takes ln 6 / 89.376 s,
// about 20 ms: 884 frames at 44.1 kHz, 962 at 48 kHz.
struct ZxCrossfadeRamp {
    static constexpr float kRampRate = 89.37601f;
    static constexpr float kRampFloor = -0.2f;
    float position = 0.0f;
    float rate = kRampRate / 44100.0f;
    float floor = kRampFloor;
    // One frame on; returns the new position (0 at the end). [audio thread]
    float advance() {
        position += (floor - position) * rate;
        if (!(position >= 0.0f))
            position = 0.0f;
        return position;
    }
};

// Biquad section with seven response types, gain in dB and a bypass that keeps its poles,
// filtering up to five channels in place with double-precision state (transposed direct form II,
// one (s1, s2) pair per channel): y = b0 x + s1, s1 = a1 y + b1 x + s2, s2 = a2 y + b2 x, the
// feedback coefficients stored with the sign with which they are added. A new design does not
// replace the running set: it becomes pending, is picked up at the end of the next call that does
// not fade, and is cross-faded in (coefficients, not outputs) over about 20 ms from the call after.
struct ZxMultiFilter {
    enum Type { OnePoleLowPass = 0, OnePoleHighPass, LowPass, HighPass, Peak, LowShelf, HighShelf };

    struct Coefs {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        bool operator==(const Coefs&) const = default;
    };

    static constexpr int kMaxChannels = 5;
    static constexpr double kFlushBelow = 1e-15; // state this small is set to 0 after each call

    double state[2 * kMaxChannels] = {}; // (s1, s2) of channel c at 2c, 2c + 1
    Coefs current;                       // in use
    Coefs target;                        // being faded in
    Coefs delta;                         // old set minus target, fixed for a fade
    ZxPendingSet<5> pending;             // the latest design not yet picked up
    bool on = false;                     // filters; off and not fading passes audio untouched
    bool nextOn = false;                 // on-state once the running fade ends
    bool fading = false;
    uint32_t appliedCount = 0; // pending.count() at the last pick-up
    ZxCrossfadeRamp ramp;
    bool rampEnabled = false;    // designs become pending (true) or apply at once (false)
    float sampleRate = 44100.0f; // at least 32000
    float frequency = 0.5f;      // fraction of the Nyquist frequency, 0.0001 .. 0.999
    float width = 1.0f;          // damping 0.0004 .. 5 (1/Q)
    float gainDb = 0.0f;         // -48 .. 48
    int type = 7;

    static constexpr float kMinFrequency = 0.0001f, kMaxFrequency = 0.999f;
    static constexpr float kMinWidth = 0.0004f, kMaxWidth = 5.0f;
    static constexpr float kMaxGainDb = 48.0f;
    static constexpr float kMinSampleRate = 32000.0f;

    // Clears everything, sets a neutral pass-through (off) at once and enables cross-fading.
    // [main thread]
    void init(float sampleRate);
    // Designs a set: pending (cross-fade enabled) or in use at once (disabled). Frequency as a
    // fraction of the Nyquist frequency; out-of-range values (NaN too) are clamped. A peak or
    // shelf at 0 dB, an unknown type or enable false gives the bypass form. [any thread, one
    // designer at a time]
    void setMode(float frequency, float width, float gainDb, int type, bool enable);
    // Filters two / five channels in place. [audio thread]
    void process(float* left, float* right, int frames);
    void processSurround(float* c0, float* c1, float* c2, float* c3, float* c4, int frames);
    // One channel in place (channel 0's state). [audio thread]
    void process(float* mono, int frames);
    // count sections in series on the same channels, in place: the same as calling process on
    // each in turn, with neighbouring steady sections run together. [audio thread]
    static void processCascade(ZxMultiFilter* sections, int count, float* left, float* right, int frames);
    static void processCascadeSurround(ZxMultiFilter* sections, int count, float* const* channels, int frames);
    // No design waits and no fade runs. [audio thread; approximate on others]
    bool idle() const { return !fading && pending.count() == appliedCount; }

    // The linear magnitude of the stored design at last + 1 normalised frequencies (fractions of
    // the Nyquist frequency). A section at 96 kHz or less is evaluated as running at twice its
    // rate (the design frequency halved), as the response curves show it. Returns true.
    // [main thread; the design must not change meanwhile]
    bool magnitudeResponse(const float* frequencies, float* magnitudes, int last) const;

    // Coefficients of one design (double precision, stored as floats); returns whether the type
    // is one of the seven (false gives a1 = a2 = 0 and b0 = 1). [any thread]
    static bool design(int type, double frequency, double width, double gainDb, Coefs& out);

private:
    template <int C> void run(float* const* channels, int frames);
    template <int C> static void cascade(ZxMultiFilter* sections, int count, float* const* channels, int frames);
    void pickUp();            // takes a pending design and starts its fade
    void flush(int channels); // zeroes the small states of the channels in use
};

// The shared biquad section of the EQs and filters goes by this name too.
using ZxBiquad = ZxMultiFilter;

// A gain in dB with the same cross-fade as ZxMultiFilter: a new gain is pending until the next
// call that does not fade picks it up, and is then ramped in over about 20 ms.
struct ZxGainStage {
    float currentGain = 1.0f; // linear, in use
    float targetGain = 1.0f;  // being faded in
    float delta = 0.0f;       // old gain minus target
    ZxPendingSet<1> pending;
    bool on = false, nextOn = false, fading = false;
    uint32_t appliedCount = 0;
    ZxCrossfadeRamp ramp;
    bool rampEnabled = false;
    float gainDb = 0.0f;

    // Clears the stage to 0 dB (off) at once and enables cross-fading. [main thread]
    void init(float sampleRate);
    // Clamped to -48 .. 48 dB; within 0.1 dB of 0 it is 0 and off (a copy). [any thread]
    void setGain(float gainDb);
    // out = in x gain for two / five channels; outputs may alias the inputs. [audio thread]
    void process(const float* in0, const float* in1, float* out0, float* out1, int frames);
    void processSurround(const float* const* in, float* const* out, int frames);
    bool idle() const { return !fading && pending.count() == appliedCount; }

private:
    template <int C> void run(const float* const* in, float* const* out, int frames);
};

} // namespace Orb::Zx
