#pragma once
// What the surround panners share: the crossfade curve, the pan law of the five-speaker ring,
// the rotation and its LFO (free or tempo-synced), and the gain ramps between control ticks.
//
// The ring is measured in turns, clockwise seen from above: L at 0, C at 0.2, R at 0.4, Rs at
// 0.6, Ls at 0.8. Gains are kept in bus order (L, R, Ls, Rs, C).
#include <algorithm>
#include <cmath>

#include "engine/core/ZxModule.h"
#include "engine/core/ZxPart.h"
#include "framework/Observer.h"
#include "engine/effects/EffectCommon.h"
#include "framework/kxParameterType.h"
#include "framework/kxStreamInfo.h"

namespace Orb::Zx {

inline constexpr int kRingSpeakers = 5;     // L, R, Ls, Rs, C in bus order
inline constexpr int kBusLfe = 5;           // the LFE channel of the bus
inline constexpr float kPanFloor = 1e-15f;  // every pan gain stays above it

// The crossfade curve: 1 at 0, 0.7078 (about -3 dB) at 0.5, 0 from +-1 on.
inline float panCrossfade(float u) {
    const float u2 = u * u;
    return u2 < 1.0f ? 1.0f - 1.225f * u2 + 0.225f * u2 * u2 : 0.0f;
}

// Adds amplitude x the pan law of a source at ring position `position` (turns, any value) to
// gains (bus order). A source between two speakers splits by the crossfade curve; the three
// others get the floor. Without add, gains are overwritten.
void surroundPanGains(float position, float amplitude, float gains[kRingSpeakers], bool add);

// The centre step of both panners: F = 1 - centre; the centre output keeps c(F) of itself and
// gives c(1 - 0.5008 F) of itself to L and R. gains in bus order.
void applyCentreLevel(float gains[kRingSpeakers], float centre);

// Display types and tables of the panners' Rate.
extern const kxParameterTypeLfoRate kPanLfoRateType;   // 0.01 .. 10 Hz
extern const kxParameterTypeString kPanNoteValueType;  // 16 note values, 8/4 .. 16
extern const kxParameterTypeString kPanAutoType;       // Off, Left, Right
extern const kxParameterTypeString kPanRearOrderType;  // LR, RL
extern const kxParameterTypeBiPercent kPanBiPercentType;
extern const kxParameterTypedB kPanLfeType;            // -100 .. +12 dB
extern const kxParameterTypeOnOff kPanOnOffType;

// The rotation of a panner: a fixed offset plus, with Auto, an LFO that turns the image once per
// cycle, free running at Rate or locked to the song position at a note value. The gains are
// recomputed every control interval (about 1.45 ms) and ramped linearly in between.
struct PanRotation {
    bool synced = false;
    float syncSpeed = 0.0f;     // phase units per beat (two per LFO cycle)
    float rateValue = 0.5f;     // the normalised Rate
    int controlInterval = 64;
    float invInterval = 1.0f / 64.0f;
    int countdown = 1;
    float phaseStep = 0.0f;
    float phase = 1.0f;         // -1 .. 1, two units per cycle
    float rotatePercent = 0.0f; // -100 .. 100
    float autoDirection = 0.0f; // -0.5 left, 0 off, +0.5 right
    bool resetPending = false;
    float sampleRate = 44100.0f;

    // [main thread] Rate-dependent constants; the phase starts at 1.
    void prepare(float rate);
    // Rate from its normalised value (and the current tempo when synced).
    void setRate(float x, kxStreamInfo* info);
    void setSync(bool on, kxStreamInfo* info) {
        synced = on;
        setRate(rateValue, info);
    }
    void setAuto(float x); // list item Off, Left, Right
    // The ring offset in turns; resets the phase while Auto is off.
    float offset();
    // [audio thread] A skipped silent block: a free LFO runs on, and the gains jump at the next
    // block that sounds.
    void skip(int frames);
    // [audio thread] At the start of a sounding block: the synced phase follows the song
    // position; answers true when the gains must jump (after a silent stretch).
    bool beginBlock(kxStreamInfo* info);
    // [audio thread] The control tick: the LFO phase advances and the next tick is a control
    // interval away.
    void tickNow() {
        phase += phaseStep;
        if (phase > 1.0f)
            phase -= 2.0f;
        countdown = controlInterval;
    }
};

// N current gains ramping to targets over one control interval, plus the LFE gain.
// y[t] += x[t] (g + s (t + 1)) for t < n: one path of a ramped gain matrix. A path whose gain
// and step are both below 1e-9 (under -180 dB) is skipped.
inline void mixRampedPath(float* y, const float* x, float g, float s, int n) {
    if (std::fabs(g) < 1e-9f && std::fabs(s) < 1e-9f)
        return;
    for (int t = 0; t < n; ++t)
        y[t] += x[t] * (g + s * float(t + 1));
}

template <int N> struct PanGainRamp {
    float gain[N] = {}, step[N] = {};
    float lfe = 0.0f, lfeStep = 0.0f;

    void set(const float* target, float lfeTarget, bool jump, float invInterval) {
        for (int i = 0; i < N; ++i) {
            const float t = std::isfinite(target[i]) ? target[i] : 0.0f;
            if (jump) {
                gain[i] = t;
                step[i] = 0.0f;
            } else {
                step[i] = (t - gain[i]) * invInterval;
            }
        }
        if (jump) {
            lfe = lfeTarget;
            lfeStep = 0.0f;
        } else {
            lfeStep = (lfeTarget - lfe) * invInterval;
        }
    }
    // Past n samples of the ramp.
    void advance(int n) {
        for (int i = 0; i < N; ++i)
            gain[i] += step[i] * float(n);
        lfe += lfeStep * float(n);
    }
};

// The six channels of a 5.1 block from `offset` on: the ones beyond the caller's channel count
// (blockChannelCapacity) are null, so they read as silence and are not written.
struct SurroundBlock {
    static constexpr int kChannels = 6;
    static constexpr int kMaxSegment = 256; // samples the panners mix at once (their scratch)
    const float* in[kChannels] = {};
    float* out[kChannels] = {};

    SurroundBlock(const float** inputs, float** outputs, int offset, kxStreamInfo* info) {
        const int n = std::min(kChannels, blockChannelCapacity(info));
        for (int c = 0; c < n; ++c) {
            in[c] = inputs && inputs[c] ? inputs[c] + offset : nullptr;
            out[c] = outputs && outputs[c] ? outputs[c] + offset : nullptr;
        }
    }
    // Input channel c from `at`, or `silence` (kMaxSegment zeros) for a missing channel.
    const float* input(int c, int at, const float* silence) const { return in[c] ? in[c] + at : silence; }
    // Copies n samples of scratch channels to the outputs from `at` (after every input of the
    // segment was read, so outputs may share buffers with inputs).
    void write(int at, int n, const float (*y)[kMaxSegment]) const {
        for (int c = 0; c < kChannels; ++c)
            if (out[c])
                std::copy(y[c], y[c] + n, out[c] + at);
    }
};

// Status bits of the surround channels: 20 the rear pair, 21 the centre, 22 the LFE, 23 the
// pair 6 and 7.
inline constexpr unsigned kStatusRears = 0x100000u;
inline constexpr unsigned kStatusCentre = 0x200000u;
inline constexpr unsigned kStatusLfe = 0x400000u;
inline constexpr unsigned kStatusExtraPair = 0x800000u;
inline constexpr unsigned kStatus51 = kStatusRears | kStatusCentre | kStatusLfe;

// What both panners are besides their gain law: the rotation with its LFO, the rear order, the
// LFE level, the Rate shown as a note value while synced, and the block. Module declares kSync,
// kRate, kRearOrder, kLfeLevel, kRotate and kAuto among its parameters and
//     void updateGains(bool jump);  // the targets from the values; jump: at once, else ramped
//     void mix(const SurroundBlock& block, int at, int n);  // n <= kMaxSegment samples from at,
//                                   // sample t with the gains plus (t + 1) steps of their ramp
template <class Module, int Gains> class SurroundPanner : public ZxModule<Module, ZxEffect> {
public:
    using ZxModule<Module, ZxEffect>::ZxModule;

    // [main thread] Control interval, LFO and every value; the gains are set at once.
    bool prepare(kxStreamInfo* info) override {
        ZxEffect::prepare(info);
        rotation_ = PanRotation{};
        rotation_.prepare(this->sampleRate);
        this->applyAllParameters();
        self().updateGains(true);
        return true;
    }
    // Rate shows a note value while Sync is on (this instance's record).
    static const kxParameterType* displayType(int index, const float* values) {
        if (index == Module::kRate && values[Module::kSync] >= 0.5f)
            return &kPanNoteValueType;
        return Module::kParameters[index].type;
    }
    // [audio thread] A tempo change re-derives a synced rate (and its text).
    void hostInfoChanged(unsigned changeMask, double value) override {
        ZxEffect::hostInfoChanged(changeMask, value);
        if (!rotation_.synced)
            return;
        this->notifyObservers(kxEventParameter, Module::kRate, this->values[Module::kRate]);
        rotation_.setRate(rotation_.rateValue, this->streamInfo);
    }
    // [audio thread] Six channels in bus order (as many as the stream's channel count holds).
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override {
        this->takeParameters();
        const SurroundBlock block(inputs, outputs, offset, this->streamInfo);
        if (!this->runSilenceTail(frames, status)) {
            rotation_.skip(frames); // a free LFO runs on; the gains jump at the next sound
            return;
        }
        if (rotation_.beginBlock(this->streamInfo))
            self().updateGains(true);
        *status |= kStatus51;
        // Segments between control ticks, each mixed with linear ramps. A tick falls on the
        // sample where the countdown reaches 0.
        for (int i = 0; i < frames;) {
            int n = 0;
            if (rotation_.countdown <= 1) {
                rotation_.tickNow();
                self().updateGains(false);
                n = std::min({rotation_.countdown, frames - i, SurroundBlock::kMaxSegment});
                rotation_.countdown -= n - 1;
            } else {
                n = std::min({rotation_.countdown - 1, frames - i, SurroundBlock::kMaxSegment});
                rotation_.countdown -= n;
            }
            self().mix(block, i, n);
            ramp_.advance(n);
            i += n;
        }
    }

protected:
    // Adds the first `inputs` input channels through their ramped gains to the five full-range
    // scratch channels y, sets the LFE and writes the segment out.
    void mixAndWrite(const SurroundBlock& block, int at, int n, int inputs,
                     float (*y)[SurroundBlock::kMaxSegment]) const {
        for (int in = 0; in < inputs; ++in) {
            if (!block.in[in])
                continue;
            const float* x = block.in[in] + at;
            for (int o = 0; o < kRingSpeakers; ++o)
                mixRampedPath(y[o], x, ramp_.gain[in * kRingSpeakers + o], ramp_.step[in * kRingSpeakers + o], n);
        }
        mixLfe(block, at, n, y[kBusLfe]);
        block.write(at, n, y);
    }
    // The LFE of a segment: L + R at the ramped LFE gain, plus the bus's own LFE.
    void mixLfe(const SurroundBlock& block, int at, int n, float* y) const {
        static constexpr float kSilence[SurroundBlock::kMaxSegment] = {};
        const float* l = block.input(0, at, kSilence);
        const float* r = block.input(1, at, kSilence);
        const float* e = block.input(kBusLfe, at, kSilence);
        for (int t = 0; t < n; ++t)
            y[t] = (l[t] + r[t]) * (ramp_.lfe + ramp_.lfeStep * float(t + 1)) + e[t];
    }

    // Applies a parameter both panners have; false for the module's own ones. [audio thread]
    bool applySharedParameter(int index, float x) {
        if (index == Module::kRearOrder)
            swapRears_ = kPanRearOrderType.toIndex(x) != 0;
        else if (index == Module::kLfeLevel)
            lfeTarget_ = 2.0f * x * x;
        else if (index == Module::kRotate)
            rotation_.rotatePercent = 200.0f * (x - 0.5f);
        else if (index == Module::kAuto)
            rotation_.setAuto(x);
        else if (index == Module::kSync)
            rotation_.setSync(x >= 0.5f, this->streamInfo);
        else if (index == Module::kRate)
            rotation_.setRate(x, this->streamInfo);
        else
            return false;
        return true;
    }
    // The last steps of every gain update: the rear order, then the targets handed to the ramp.
    void finishGains(float* targets, int inputs, bool jump) {
        if (swapRears_)
            for (int i = 0; i < inputs; ++i)
                std::swap(targets[i * kRingSpeakers + 2], targets[i * kRingSpeakers + 3]);
        ramp_.set(targets, lfeTarget_, jump, rotation_.invInterval);
    }

    PanRotation rotation_;
    PanGainRamp<Gains> ramp_;
    float lfeTarget_ = 0.0f;
    bool swapRears_ = false;

private:
    Module& self() { return static_cast<Module&>(*this); }
};

} // namespace Orb::Zx
