/*
 * Turns a cyclic phase into one smoothed gain per channel and multiplies the input by it, sample
 * by sample. The sine and square shapes share the phase and the two gains, so a change of shape
 * has to convert the gains. The setters store normalised values, and deriveRate() turns rate,
 * tempo, mode and sample rate into the phase increment and the square shape's rise, fall and duty.
 * For each block the module passes on the tempo, takes the parameters and locks the phase to the
 * song before it hands over to the base class.
 */
#include "engine/effects/modulation/VintageTremolo.h"

#include "engine/effects/EffectCommon.h"
#include "engine/effects/modulation/TempoLock.h"
#include "framework/kxParameterType.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
constexpr float kSineDepthScale = 1.3f; // o - o^3 + 0.3849 spans 0 .. 0.7698: x 1.3 reaches 1
constexpr float kSineCentre = 0.3849f;
constexpr float kSineGainSmoothing = 0.003f; // per sample, whatever the rate
constexpr float kSquareFloorMin = 1e-8f;     // the square gain never reaches 0
constexpr double kMinHz = 0.25, kLogRange = 3.95124; // free rate 0.25 .. 13 Hz

// Square shape in "Trem" mode: fixed rise and fall rates and duty threshold.
constexpr float kTremRiseRate = 60.3f, kTremFallRate = 16.4f, kTremDuty = 0.58f;
} // namespace

void VintageTremoloCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    smoothing_ = setup.smoothingCoef;
    deriveRate();
    // Phase 1.0 is the end of a cycle: the first sample adds the increment and wraps to just past
    // 0, so the left channel's square cycle opens on its rising part, where a gain of 1 simply
    // holds.
    phase_ = 1.0;
    gainL_ = gainR_ = 1.0f;
    // The gliding depth starts on its target, so the first sine block does not ramp from an older
    // value.
    sineDepth_ = kSineDepthScale * depth_;
    prepared_ = true;
}

void VintageTremoloCore::setDepth(float v) {
    depth_ = v;
}

void VintageTremoloCore::setSync(bool synced) {
    sync_ = synced;
    deriveRate();
}

void VintageTremoloCore::setRate(float v) {
    rateValue_ = v;
    deriveRate();
}

void VintageTremoloCore::setSquare(bool square) {
    // A repeated call must not reach the conversion below, which would square or root the gains a
    // second time.
    if (square == square_)
        return;
    // The square shape plays its gain squared, the sine shape plainly: the gains are carried over
    // so that the level stays where it was and the new shape's smoothing takes it on from there.
    for (float* g : {&gainL_, &gainR_})
        *g = square ? std::sqrt(std::max(*g, kSquareFloorMin)) : *g * *g;
    // Example: a sine gain of 0.25 becomes 0.5, which the square shape plays as 0.5 * 0.5 = 0.25.
    // The lower bound on the root matters because the sine target dips slightly below 0 at full
    // depth (1 - 0.7698 * 1.3).
    square_ = square;
}

void VintageTremoloCore::setSyncPhase(float v) {
    // Both branches give 0.5 - v, the first plus a whole cycle, so the offset stays above 0 and at
    // most 1. The centre 0.5 gives 1.0, a whole cycle and so no shift; 0.75 gives 0.75, a quarter
    // cycle back; 0 and 1 both give half a cycle.
    syncOffset_ = v >= 0.5f ? 1.5 - double(v) : 0.5 - double(v);
}

void VintageTremoloCore::setPanMode(bool pan) {
    pan_ = pan;
    deriveRate();
}

void VintageTremoloCore::setBeatsPerSample(double bps) {
    // The module calls this for every block; an unchanged tempo skips the exponentials in
    // deriveRate().
    if (bps == beatsPerSample_)
        return;
    // Stored even while the rate is free, so that setSync(true) derives the increment from the
    // current tempo.
    beatsPerSample_ = bps;
    if (sync_)
        deriveRate();
}

void VintageTremoloCore::lockToSong(double beats) {
    if (sync_)
        phase_ = wrapUnit(beats * cyclesPerBeat_ + syncOffset_);
}

void VintageTremoloCore::deriveRate() {
    const double v = rateValue_;
    cyclesPerBeat_ = syncedCyclesPerBeat(rateValue_);
    // The free rate is exponential: v = 0 gives 0.25 Hz, v = 1 gives 0.25 * e^3.95124 = 13 Hz and
    // the default 0.78 about 5.4 Hz.
    increment_ = sync_ ? cyclesPerBeat_ * beatsPerSample_ : kMinHz * std::exp(kLogRange * v) / sampleRate_;
    const double sr = sampleRate_;
    if (pan_) {
        // In Pan mode the square shape follows the rate knob: rise goes from about 37 to 181 per
        // second, fall from about 16 to 122, and the duty from 0.57 to 0.72. The form 1 -
        // exp(-rate / sr) keeps these times the same at any sample rate.
        rise_ = float(1.0 - std::exp(-std::exp(1.6 * v + 3.6) / sr));
        duty_ = float(0.15 * v * v + 0.57);
        fall_ = float(1.0 - std::exp(-std::exp(2.0 * v + 2.8) / sr));
    } else {
        rise_ = float(1.0 - std::exp(-kTremRiseRate / sr));
        duty_ = kTremDuty;
        fall_ = float(1.0 - std::exp(-kTremFallRate / sr));
    }
}

void VintageTremoloCore::settle(int n) {
    // A synced phase is left alone because lockToSong() sets it from the song position.
    if (!sync_)
        phase_ = wrapUnit(phase_ + double(n) * increment_);
    gainL_ = gainR_ = 1.0f;
}

void VintageTremoloCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    if (square_)
        run<true>(inL, inR, outL, outR, n);
    else
        forEachGlidePiece(n, smoothing_, [&](int done, int m) {
            // The depth step is worked out once per run() call, so the sine shape goes in pieces.
            // The square shape needs none: depth only moves its floor, and the gain itself glides
            // there.
            run<false>(inL + done, inR + done, outL + done, outR + done, m);
        });
}

template <bool Square>
void VintageTremoloCore::run(const float* inL, const float* inR, float* outL, float* outR, int n) {
    const double pan = pan_ ? 0.5 : 0.0;
    // The floor is a gain before squaring: depth 0.75 gives 1 - 0.5625 = 0.4375, heard as 0.19.
    const float floor = std::max(1.0f - depth_ * depth_, kSquareFloorMin);
    const float depthStep = Square ? 0.0f : glideStep(kSineDepthScale * depth_, sineDepth_, smoothing_);
    float gL = gainL_, gR = gainR_;
    double phase = phase_;
    for (int i = 0; i < n; ++i) {
        phase += increment_;
        // Subtracting the floor rather than 1 also copes with an increment above a whole cycle.
        if (phase >= 1.0)
            phase -= std::floor(phase);
        double right = phase + pan;
        if (right >= 1.0)
            right -= 1.0;
        if constexpr (Square) {
            // Below the duty point the gain climbs towards 1, beyond it the gain falls towards the
            // floor. With pan at 0 both channels see the same phase, and their gains move alike.
            gL += phase >= duty_ ? (floor - gL) * fall_ : (1.0f - gL) * rise_;
            gR += right >= duty_ ? (floor - gR) * fall_ : (1.0f - gR) * rise_;
            outL[i] = gL * gL * inL[i];
            outR[i] = gR * gR * inR[i];
        } else {
            const float oL = float(2.0 * phase - 1.0), oR = float(2.0 * right - 1.0);
            // The cubic stands in for a sine. It gives the same value at both ends of the cycle (o
            // = -1 and o = 1), so the wrap makes no step. At depth 1 the target gain is 1 at o =
            // -0.577 and about 0 at o = 0.577.
            gL += (1.0f - (oL - oL * oL * oL + kSineCentre) * sineDepth_ - gL) * kSineGainSmoothing;
            gR += (1.0f - (oR - oR * oR * oR + kSineCentre) * sineDepth_ - gR) * kSineGainSmoothing;
            sineDepth_ += depthStep;
            outL[i] = gL * inL[i];
            outR[i] = gR * inR[i];
        }
    }
    phase_ = phase;
    gainL_ = gL;
    gainR_ = gR;
}

namespace {
// The limits repeat what kMinHz and kLogRange produce in deriveRate(); change them together.
const kxParameterTypeExp kFreeRateType("%.2f", "Hz", 0.25f, 13.0f);
const kxParameterTypeString kShapeType("Sine|Square");
const kxParameterTypeFloat kPhaseType("%+.0f", "deg", -180.0f, 180.0f);
const kxParameterTypeString kModeType("Trem|Pan");
} // namespace

const kxParameterInfo VintageTremolo::kParameters[kParameterCount] = {
    {.index = kDepth, .id = "Depth", .defaultValue = 0.75f, .name = "Depth", .type = &kEffectPercentType},
    {.index = kSync, .id = "Sync", .defaultValue = 0.0f, .name = "Sync", .type = &kxOnOffType},
    {.index = kRate, .id = "Rate", .defaultValue = 0.78f, .name = "Rate", .type = &kFreeRateType},
    {.index = kShape, .id = "Shape", .defaultValue = 1.0f, .name = "Shape", .type = &kShapeType},
    {.index = kSyncPhase, .id = "SyncPhase", .defaultValue = 0.5f, .name = "Sync Phase", .type = &kPhaseType},
    {.index = kMode, .id = "Mode", .defaultValue = 0.0f, .name = "Mode", .type = &kModeType},
};

bool VintageTremolo::prepare(kxStreamInfo* info) {
    // The tempo goes in first, so that a synced increment can be derived from it. Without an info
    // argument the module's own stream info serves.
    core_.setBeatsPerSample(safeBeatsPerSample(info ? info : streamInfo));
    return ZxEffectModule::prepare(info);
}

void VintageTremolo::applyParameter(int index, float value) {
    switch (index) {
    case kDepth:
        core_.setDepth(value);
        break;
    case kSync:
        core_.setSync(kxOnOffType.toIndex(value) != 0);
        break;
    case kRate:
        core_.setRate(value);
        break;
    case kShape:
        core_.setSquare(kShapeType.toIndex(value) != 0);
        break;
    case kSyncPhase:
        core_.setSyncPhase(value);
        break;
    case kMode:
        core_.setPanMode(kModeType.toIndex(value) != 0);
        break;
    }
}

void VintageTremolo::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    if (!core_.prepared()) {
        // Never prepared: the gains and the rate are not derived yet. Leave the signal as it is.
        ++refusals_;
        const StereoBlock block(inputs, outputs, offset);
        std::copy(block.inL, block.inL + frames, block.outL);
        std::copy(block.inR, block.inR + frames, block.outR);
        return;
    }
    core_.setBeatsPerSample(safeBeatsPerSample(streamInfo));
    takeParameters();
    // Comes after the parameters because the lock multiplies by the cycles per beat and adds the
    // offset that they may just have changed.
    core_.lockToSong(songBeats(streamInfo));
    ZxEffectModule::process(inputs, outputs, frames, status, offset);
}

const kxParameterType* VintageTremolo::displayType(int index, const float* values) {
    // The same normalised rate value is read as Hz or as a note length depending on Sync, so the
    // display has to look at a second parameter.
    if (index == kRate && kxOnOffType.toIndex(values[kSync]) != 0)
        return &kSyncedRateType;
    return kParameters[index].type;
}

} // namespace Orb::Zx
