#pragma once
// What the reverbs share: the equal-power fade curve and the width matrix, the one-pole
// crossovers, the early-reflection unit (a multi-tap line per channel) and the late tank (one
// bank of six all-passes per channel, coupled by a fixed mixing of the bank outputs, with a
// three-band decay), in a stereo and a five-channel form; the configuration crossfade through
// which both change their layout without a jump in a delay line; the "Rev Time" display type;
// a class-wide Mix default that 'PTCC' raises; the dry/wet gain glides.
#include "engine/core/ZxModule.h"
#include "engine/core/ZxPart.h"
#include "engine/effects/EffectCommon.h"
#include "framework/kxParameterInfo.h"
#include "framework/CLocale.h"
#include "framework/kxParameterType.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <cmath>
#include <cstdint>
#include <utility>

namespace Orb::Zx {

// 1 - 1.35 x^2 + 0.35 x^3: 1 at 0, 0.70625 at 0.5, 0 at 1. A pair (g(x), g(1 - x)) is an
// equal-power crossfade.
inline float reverbFadeCurve(float x) {
    return 1.0f - 1.35f * x * x + 0.35f * x * x * x;
}

// The width matrix (d, c): (left, right) becomes (d left + c right, c left + d right). Nearly
// mono at 0 (0.5082, 0.4918), neutral at 0.5 (0.8716, 0.0013), wide at 1 (1.1912, -0.5956).
struct ReverbWidth {
    float d = 1.0f, c = 0.0f;
};
ReverbWidth reverbWidthGains(float x);

// The coefficient a of a one-pole crossover at the normalised frequency l = 2 f / rate (clamped
// to 0.0004 .. 0.999): a = (cos w - sin w) / (cos w + sin w), w = l pi / 2.
float reverbCrossoverCoef(float l);

// Five (or fewer) one-pole low-passes sharing a coefficient: y = (x + x1) b + a y1, b = (1 - a) / 2.
template <int N> struct ReverbLowpass {
    float a = 0.0f, b = 0.0f;
    float x1[N] = {}, y1[N] = {};
    void setCutoff(float l) {
        a = reverbCrossoverCoef(l);
        b = (1.0f - a) * 0.5f;
    }
    float run(int k, float x) {
        const float y = (x + x1[k]) * b + a * y1[k];
        x1[k] = x;
        y1[k] = y;
        return y;
    }
    void clearStates() {
        std::fill(x1, x1 + N, 0.0f);
        std::fill(y1, y1 + N, 0.0f);
    }
    // Outputs below 1e-15 in magnitude become 0 (a decaying state would turn subnormal).
    void flush() {
        for (float& y : y1)
            if (std::fabs(y) < 1e-15f)
                y = 0.0f;
    }
};
using ZxReverbLowpass5 = ReverbLowpass<5>;

// The configuration crossfade of a block: at the end of a block it starts a fade-out when a change
// was requested, applies the change once the fade reached its quiet point and fades back in. The
// ramp falls from 1 to 0 in ln 6 / step samples (about 20 ms at any rate); the gain is
// ramp x slope + offset. Requests are published with a release increment of the requested count
// after the pending values were written, so the apply (after an acquire load) never sees half a
// configuration; the deferred flag marks a write in progress.
class ReverbCrossfade {
public:
    static constexpr float kRampRate = 89.376f; // ramp step x sample rate
    static constexpr float kRampTarget = -0.2f;

    void reset(float sampleRate) {
        active = fadingOut = false;
        requested_.store(0, std::memory_order_relaxed);
        applied_ = 0;
        deferred_.store(false, std::memory_order_relaxed);
        ramp = 0.0f;
        step = kRampRate / sampleRate;
        offset = slope = gain = 0.0f;
    }
    // [setter] Writes pending values through write() and publishes them as one request.
    template <class Write> void request(Write&& write) {
        deferred_.store(true, std::memory_order_release);
        write();
        requested_.fetch_add(1, std::memory_order_release);
        deferred_.store(false, std::memory_order_release);
    }
    // True while a change waits or a fade runs.
    bool busy() const { return active || requested_.load(std::memory_order_acquire) != applied_; }
    // [audio thread] The gain of the next sample inside a fade.
    float next() {
        ramp += (kRampTarget - ramp) * step;
        if (ramp < 0.0f)
            ramp = 0.0f;
        gain = ramp * slope + offset;
        return gain;
    }
    // [audio thread] The end-of-block rules; out and in are the (offset, slope) pairs of the
    // fade-out and the fade-in; apply() takes the pending configuration.
    template <class Apply> void endBlock(float outOffset, float outSlope, float inOffset, float inSlope, Apply&& apply) {
        if (active) {
            if (ramp != 0.0f)
                return;
            if (!fadingOut) {
                active = false;
                return;
            }
            if (deferred_.load(std::memory_order_acquire))
                return;
            applied_ = requested_.load(std::memory_order_acquire);
            apply();
            offset = inOffset;
            slope = inSlope;
            fadingOut = false;
            ramp = 1.0f;
        } else if (requested_.load(std::memory_order_acquire) != applied_ &&
                   !deferred_.load(std::memory_order_acquire)) {
            active = fadingOut = true;
            offset = outOffset;
            slope = outSlope;
            ramp = 1.0f;
        }
    }

    bool active = false, fadingOut = false;
    float ramp = 0.0f, step = kRampRate / 44100.0f, offset = 0.0f, slope = 0.0f, gain = 0.0f;

private:
    std::atomic<int> requested_{0};
    int applied_ = 0;
    std::atomic<bool> deferred_{false};
};

// A room pattern row of one channel: eight tap times (seconds at length factor 1) and gains.
struct ReverbRoomRow {
    float time[8];
    float gain[8];
};
inline constexpr int kReverbRoomTypes = 15; // types 1..15; 0 and others have no taps
extern const ReverbRoomRow kStereoRoomPatterns[kReverbRoomTypes][2];
extern const ReverbRoomRow kSurroundRoomPatterns[kReverbRoomTypes][5];
// The spring's impulse responses at the reduced rate (14.7 and 16 kHz).
extern const float kSpringResponse244[244];
extern const float kSpringResponse266[266];

// One channel's multi-tap line: tap 0 (the tank feed) and taps 1..8 (the reflections), all
// behind a common base offset (the pre-delay). Pending values become current in updateTaps.
struct ZxReverbTapLine {
    int base = 0;
    int pending[9] = {};
    float pendingGain[8] = {};
    bool pendingEnabled = false, enabled = false;
    int offset[9] = {};
    float gain[8] = {};
    float tapSum = 0.0f;
    DelayBuffer buffer;
    int length = 1, last = 0, write = 0;

    void allocate(int samples);
    // Offsets base + pending, clamped to the last index; gains and flag taken.
    void updateTaps();
    void setPattern(const int* offsets, const float* gains, bool on);
    void clear();
};

// The early-reflection unit on N channels (2: left, right; 5: left, right, centre, left surround,
// right surround) with the room pattern table of that form (kStereoRoomPatterns,
// kSurroundRoomPatterns).
template <int N> class ReverbEarlyReflections {
public:
    ReverbEarlyReflections() { setSampleRate(44100.0f); }

    // [main thread] Lines of half a second, zeroed; room type
    // 0, no delays, length 1, applied at once; then running.
    void setSampleRate(float rate);
    // Setters: at once while not running, else through the crossfade. v is the squared value.
    void setPreDelay(float v);
    void setReverbDelay(float v);
    void setLength(float x);
    void setType(int type);
    void setRunning(bool on) { running_ = on; }

    // [audio thread] in[k] is overwritten in place with tap 0; er[k] receives the reflections
    // (not written while no taps are active).
    void process(float* const* in, float* const* er, int frames);
    // Zeroes the lines and the crossfade gain (the module's reset).
    void clear();

    bool busy() const { return fade_.busy(); }
    bool tapsActive() const { return tapsActive_; }
    const ZxReverbTapLine& line(int k) const { return lines_[k]; }
    float sampleRate() const { return sampleRate_; }

private:
    int delaySamples(float v) const;
    void buildPattern();
    template <class Write> void change(Write&& write);
    template <bool Fade, bool Taps> void run(float* const* in, float* const* er, int frames);

    ZxReverbTapLine lines_[N];
    float sampleRate_ = 44100.0f, lengthFactor_ = 1.0f;
    int type_ = 0;
    bool running_ = false, tapsActive_ = true;
    ReverbCrossfade fade_;
};

// The tank delay tables (samples at 48 kHz): four banks for stereo, five for surround.
extern const int kStereoTankDelays[4][6];
extern const int kSurroundTankDelays[5][6];

// One tank bank: six all-passes in series on one write position; stage 3 is the mid tap.
struct ZxReverbDelayBank {
    static constexpr float kAntiDenormal = 1e-18f;
    float k[6] = {};
    int delay[6] = {};
    float mid = 0.0f;
    DelayBuffer lines[6];
    float* data[6] = {};
    int length = 1, last = 0, write = 0;

    void allocate(int samples);
    void clear();
    // One sample through the six stages (the crossfade gain d scales every read).
    template <bool Fade> float run(float x, float d) {
        int p = write;
        for (int j = 0; j < 6; ++j) {
            int i = p + delay[j];
            if (i > last)
                i -= length;
            const float z = Fade ? d * data[j][i] : data[j][i];
            const float out = z - k[j] * x;
            data[j][p] = x + k[j] * out;
            x = out;
            if (j == 2)
                mid = out;
        }
        write = p > 0 ? p - 1 : last;
        return x;
    }
};

// The tank's decay: main, low and high times (normalised) to the feedback weights; the ambience
// weights of the stage-3 and stage-6 outputs.
struct ZxReverbDecay {
    float mainTime = 0.5f, lowTime = 0.5f, highTime = 0.5f;
    float main = 0.35f, low = 0.0f, high = 0.0f;
    float midWeight = 0.70625f, endWeight = 0.70625f;
    void update();
    void setAmbience(float x) {
        midWeight = reverbFadeCurve(x);
        endWeight = reverbFadeCurve(1.0f - x);
    }
};

// The late tank on N banks: 4 for the stereo reverb (left feeds banks 0 and 2, right 1 and 3; the
// outputs pair them back), 5 for the surround reverb (one bank per channel; bank 4 takes the
// negated feed of bank 3 and is not fed back).
template <int N> class ReverbTank {
public:
    static constexpr int kBanks = N;
    static constexpr int kChannels = N == 4 ? 2 : N;
    ReverbTank() { setSampleRate(44100.0f); }

    // [main thread] Banks sized by their longest stage and
    // zeroed; size and density 1, times 0.5, ambience 0.5, crossovers 0.01 and 0.9; then running.
    void setSampleRate(float rate);
    // Size and density change at once while not running, else through the crossfade.
    void requestSize(float x);
    void requestDensity(float x);
    void setRunning(bool on) { running_ = on; }
    // Times, crossovers and ambience change at once.
    void setMainTime(float x) { decay_.mainTime = x, decay_.update(); }
    void setLowTime(float x) { decay_.lowTime = x, decay_.update(); }
    void setHighTime(float x) { decay_.highTime = x, decay_.update(); }
    void setAmbience(float x) { decay_.setAmbience(x); }
    void setLowCrossover(float l) { low_.setCutoff(l); }
    void setHighCrossover(float l) {
        aH_ = reverbCrossoverCoef(l);
        bH_ = (1.0f + aH_) * 0.5f;
    }
    // Caps the decay times (the patch's 'Zxzz') until they are set again.
    void capTimes(float mainCap, float bandCap);

    // [audio thread] io[k] carries the tank feed in and the tank output out (kChannels of them).
    void process(float* const* io, int frames);
    // Zeroes the banks, the last bank outputs, the crossover states and the crossfade gain (the
    // module's reset).
    void clear();

    bool busy() const { return fade_.busy(); }
    const ZxReverbDecay& decay() const { return decay_; }
    const ZxReverbDelayBank& bank(int b) const { return banks_[b]; }
    float sampleRate() const { return sampleRate_; }

private:
    void setDensity();
    void updateDelays();
    template <bool Fade> void run(float* const* io, int frames);

    ZxReverbDelayBank banks_[N];
    ZxReverbDecay decay_;
    ReverbLowpass<N> low_;
    float aH_ = 0.0f, bH_ = 0.0f, hpX1_[N] = {}, hpY1_[N] = {};
    float y_[N] = {};
    float sampleRate_ = 44100.0f;
    float size_ = 1.0f, density_ = 1.0f, pendingSize_ = 1.0f, pendingDensity_ = 1.0f;
    bool running_ = false;
    ReverbCrossfade fade_;
};


using ZxReverbEarlyReflections = ReverbEarlyReflections<2>;
using ZxSurroundEarlyReflections = ReverbEarlyReflections<5>;
using ZxReverbTank = ReverbTank<4>;
using ZxSurroundReverbTank = ReverbTank<5>;

extern template class ReverbEarlyReflections<2>;
extern template class ReverbEarlyReflections<5>;
extern template class ReverbTank<4>;
extern template class ReverbTank<5>;

// The decay times a module's tail measures (RT60 in seconds, at its default size) at the
// normalised values 0, step, 2 step ..: what its decay text shows, interpolated in log time
// between the knots. The text, not the stored value, follows the tank.
struct ReverbDecayKnots {
    const float* seconds;
    int count;
    float step;
    float at(float x) const; // x within 0 .. (count - 1) x step
    float last() const { return float(count - 1) * step; }
};

// The value in 0 .. top whose decay `secondsOf` gives `t` (bisection; secondsOf rises with x).
template <class F> float reverbDecayValue(F secondsOf, float t, float top) {
    if (t <= secondsOf(0.0f))
        return 0.0f;
    if (t >= secondsOf(top))
        return top;
    float lo = 0.0f, hi = top;
    for (int i = 0; i < 32; ++i) {
        const float mid = 0.5f * (lo + hi);
        (secondsOf(mid) < t ? lo : hi) = mid;
    }
    return 0.5f * (lo + hi);
}

// The tank's loop lengths at a "Room Size" x, as a factor of those at size 1: the decay a loop
// gain gives scales by it too.
constexpr float reverbRoomLengthFactor(float x) {
    return x * 0.99f + 0.01f;
}

// "Rev Time" (plain range 0.45 .. 144 s, t = (x + 0.45) / (1 - x)): the text shows the decay the
// tank gives, from its knots up to 0.9 and, above, growing as t does; "+inf" above 0.99. The knots
// are those of Room Size 1; `room` scales them to the decay of a smaller room.
class kxParameterTypeW2RevT : public kxParameterTypeFloat {
public:
    explicit kxParameterTypeW2RevT(ReverbDecayKnots knots, float room = 1.0f)
        : kxParameterTypeFloat("%.1f", "s", 0.45f, 144.0f), knots_(knots), room_(room) {}
    void toText(char* out, int size, float x) const override;
    float fromText(const char* text, float current) const override;
    float seconds(float x) const; // x up to 0.99

private:
    ReverbDecayKnots knots_;
    float room_;
};
using kxParameterTypeW5RevT = kxParameterTypeW2RevT;

// One "Rev Time" type per whole percent of "Room Size" (the steps its text shows), so that the
// text tells the decay at the room size set: the module's display rule picks the one its size
// calls for.
class ReverbRoomTimeTypes {
public:
    static constexpr int kSteps = 100;
    explicit ReverbRoomTimeTypes(ReverbDecayKnots knots);
    const kxParameterTypeW2RevT* forRoomSize(float x) const;

private:
    std::deque<kxParameterTypeW2RevT> types_; // the types are not movable
};

// A decay-time display type (Exp, Squared ..) whose text shows the decay from knots over 0 .. 1
// instead of its plain value; the plain value and its mapping stay the base type's.
template <class Base> class ReverbDecayTextType : public Base {
public:
    template <class... A>
    explicit ReverbDecayTextType(ReverbDecayKnots knots, A&&... a) : Base(std::forward<A>(a)...), knots_(knots) {}
    void toText(char* out, int size, float x) const override {
        orb::formatC(out, size, "%.1f", double(knots_.at(x)));
    }
    void getUnit(char* out, int size, float) const override { orb::formatC(out, size, "%s", "s"); }
    float fromText(const char* text, float current) const override {
        float t = orb::scanFiniteFloat(text, std::nanf(""));
        if (std::isnan(t))
            return current;
        if (const float scale = typedUnitScale(text, nullptr, "s"); scale > 0.0f) // a time typed in ms
            t *= scale;
        return reverbDecayValue([this](float x) { return knots_.at(x); }, t, knots_.last());
    }

private:
    ReverbDecayKnots knots_;
};

// The measured knots of each reverb.
extern const ReverbDecayKnots kStereoDecayKnots, kSurroundDecayKnots, kSpringDecayKnots, kEconomyDecayKnots;

// Display types the reverbs share.
extern const kxParameterTypeSquared kReverbPreDelayType; // 0 .. 250 ms, squared
extern const kxParameterTypeExp kReverbLowCutType;       // 20 .. 1000 Hz
extern const kxParameterTypeExp kReverbHighCutType;      // 1000 .. 20000 Hz
extern const kxParameterTypeBiPercent kReverbBiPercentType; // -100 .. +100 %
extern const kxParameterTypeExp kReverbFreqHighType;      // 2000 .. 20000 Hz
extern const kxParameterTypeExp kReverbFreqLowType;       // 20 .. 2000 Hz

// A gain that glides to its target: once per block step = (target - current) x coef, snapped
// below 1e-6.
struct ReverbGain {
    float target = 0.0f, current = 0.0f, step = 0.0f;
    void begin(float coef) {
        step = (target - current) * coef;
        if (std::fabs(step) < 1e-6f) {
            current = target;
            step = 0.0f;
        }
    }
    void settle() {
        current = target;
        step = 0.0f;
    }
};

// A module class's Mix default: the table's until 'PTCC' raises it to 100 % for every instance
// created or reset afterwards. Held here, not in the shared table.
class ReverbMixDefault {
public:
    explicit ReverbMixDefault(float tableDefault) : table_(tableDefault), value_(tableDefault) {}
    float get() const { return value_.load(std::memory_order_acquire); }
    void raise() { value_.store(1.0f, std::memory_order_release); }
    void reset() { value_.store(table_, std::memory_order_release); } // back to the table (tests)

private:
    float table_;
    std::atomic<float> value_;
};

// The block of a stereo reverb that re-lays its lines once its wet path has faded. Module
// declares
//     bool keepsRunning() const;   // a change waits: process even a skipped silent block
//     void startBlock(int frames); // the layout when due, the mute countdown
//     void run(const float* inL, const float* inR, float* outL, float* outR, int n);
// run is called over pieces short enough for the glides set up at their start; over a silent
// input, output above 1e-6 restarts the tail (the tail lasts while it can be heard).
template <class Module, class Base> class RelayingReverb : public Base {
public:
    using Base::Base;
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override {
        Module& self = static_cast<Module&>(*this);
        this->takeParameters();
        if (!this->runSilenceTail(frames, status) && !self.keepsRunning())
            return;
        self.startBlock(frames);
        StereoBlock io(inputs, outputs, offset);
        io.scrubNonFiniteInput(frames);
        forEachGlidePiece(frames, this->smoothingCoef,
                          [&](int at, int n) { self.run(io.inL + at, io.inR + at, io.outL + at, io.outR + at, n); });
        if ((*status & orbPlugin::kStatusInputSilent) && io.outputAbove(frames, 1e-6f))
            this->restartSilenceTail();
    }
};

// The skeleton of a reverb whose type honours 'PTCC': Module declares kMix and
//     static ReverbMixDefault mixDefault;
// Instances start, and reset, at the class's Mix default, and the Mix record shows it.
template <class Module> class ReverbModule : public ZxModule<Module, ZxEffect> {
    using Skeleton = ZxModule<Module, ZxEffect>;

public:
    ReverbModule(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : Skeleton(parent, streamInfo) {
        this->values[Module::kMix] = Module::mixDefault.get();
    }
    const kxParameterInfo* getParameterInfo(int index) override {
        if (index != Module::kMix)
            return Skeleton::getParameterInfo(index);
        mixRecord_ = *Skeleton::getParameterInfo(index);
        mixRecord_.defaultValue = Module::mixDefault.get();
        return &mixRecord_;
    }
    void resetParameters() override {
        Skeleton::resetParameters();
        this->values[Module::kMix] = Module::mixDefault.get();
    }

protected:
    // [any thread] 'PTCC': this instance goes fully wet (through its Mix glide), and so do the
    // instances of the type created or reset afterwards.
    void makeFullyWet() {
        Module::mixDefault.raise();
        this->setParameter(Module::kMix, 1.0f);
    }

private:
    kxParameterInfo mixRecord_{};
};

} // namespace Orb::Zx
