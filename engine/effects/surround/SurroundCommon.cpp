/*
 * Holds the pan law and the rotation clock behind the surround panners. A ring position becomes
 * gains on two neighbouring speakers, stored in bus order. PanRotation supplies the offset added
 * to those positions: its phase moves by control ticks, or is taken from the song position at
 * block start when synced. prepare must run before setRate, which uses the sample rate and control
 * interval.
 */
#include "engine/effects/surround/SurroundCommon.h"

namespace Orb::Zx {

namespace {
// Bus channel (L, R, Ls, Rs, C) of each ring speaker in ring order (L, C, R, Rs, Ls).
constexpr int kBusOfRing[kRingSpeakers] = {0, 4, 1, 3, 2};
constexpr float kSegment = 0.2f;          // turns between neighbouring speakers
constexpr float kCentreToSides = 0.5008f; // how fast a lowered centre moves into L and R
constexpr float kControlSeconds = 0.0014512471f; // 64 samples at 44.1 kHz
// Cycles of the LFO per beat of the note-value list.
constexpr float kCyclesPerBeat[16] = {0.125f, 1.0f / 6.0f, 0.2f, 0.25f, 1.0f / 3.0f, 0.375f, 0.5f, 2.0f / 3.0f,
                                      0.75f,  1.0f,        4.0f / 3.0f, 1.5f, 2.0f, 8.0f / 3.0f, 3.0f, 4.0f};
} // namespace

const kxParameterTypeLfoRate kPanLfoRateType("Hz", 0.01f, 10.0f);
const kxParameterTypeString kPanNoteValueType("8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16");
const kxParameterTypeString kPanAutoType("Off|Left|Right");
const kxParameterTypeString kPanRearOrderType("LR|RL");
const kxParameterTypeBiPercent kPanBiPercentType("%+.0f", "%", -100.0f, 100.0f);
const kxParameterTypedB kPanLfeType("%+.1f", "dB", -100.0f, 12.0f);
const kxParameterTypeOnOff kPanOnOffType;

void surroundPanGains(float position, float amplitude, float gains[kRingSpeakers], bool add) {
    if (!add)
        std::fill(gains, gains + kRingSpeakers, 0.0f);
    if (!std::isfinite(position))
        position = 0.0f;
    // Reduces the position to one turn, negative values included: -0.1 has whole = -1 and p = 0.9,
    // midway between Ls and L. Exact whole turns come out as 1 and are folded to 0 below.
    float whole = std::trunc(position);
    if (position <= 0.0f)
        whole -= 1.0f;
    float p = position - whole; // (0, 1]
    if (!(p < 1.0f) || p < 0.0f)
        p = 0.0f; // a whole turn is speaker L exactly
    const int k = p < kSegment ? 0 : p < 2.0f * kSegment ? 1 : p < 3.0f * kSegment ? 2 : p < 4.0f * kSegment ? 3 : 4;
    // t is the way from speaker k to the next, 0 to 1. Position 0.3 gives k = 1 and t = 0.5, so C
    // and R each get 0.7078 of the amplitude.
    const float t = 5.0f * (p - kSegment * float(k));
    float ring[kRingSpeakers] = {kPanFloor, kPanFloor, kPanFloor, kPanFloor, kPanFloor};
    ring[k] += amplitude * panCrossfade(t);
    ring[(k + 1) % kRingSpeakers] += amplitude * panCrossfade(t - 1.0f);
    for (int r = 0; r < kRingSpeakers; ++r)
        gains[kBusOfRing[r]] += ring[r];
}

void applyCentreLevel(float gains[kRingSpeakers], float centre) {
    const float f = 1.0f - centre;
    const float c = gains[4];
    // At centre 1 the curve's argument is 1 and the sides get nothing; at centre 0 they each get
    // about 0.709 of c.
    const float toSides = c * panCrossfade(1.0f - kCentreToSides * f);
    gains[0] += toSides;
    gains[1] += toSides;
    gains[4] = c * panCrossfade(f);
}

void PanRotation::prepare(float rate) {
    sampleRate = rate;
    // At 48 kHz this is int(69.66) = 69 samples; the minimum of 1 keeps invInterval finite.
    controlInterval = std::max(1, int(rate * kControlSeconds));
    invInterval = 1.0f / float(controlInterval);
    // Makes the first sample processed a control tick.
    countdown = 1;
    phaseStep = 0.0f;
    phase = 1.0f;
    resetPending = false;
}

void PanRotation::setRate(float x, kxStreamInfo* info) {
    rateValue = x;
    // x = 0.6 gives item 9, a quarter note: one cycle per beat, so syncSpeed is 2.
    const int item = std::min(15, int(15.0f * x + 0.5f));
    syncSpeed = 2.0f * kCyclesPerBeat[item];
    float perSample = 0.0f;
    if (synced) {
        const double bps = info ? info->getBeatsPerSample() : 0.0;
        perSample = std::isfinite(bps) ? syncSpeed * float(bps) : 0.0f;
    } else {
        perSample = 2.0f * kPanLfoRateType.toPlain(x) / sampleRate;
    }
    phaseStep = float(controlInterval) * perSample;
    // tickNow subtracts 2 only once, so a larger step would push the phase out of its range.
    if (!std::isfinite(phaseStep) || phaseStep > 2.0f || phaseStep < 0.0f)
        phaseStep = 0.0f; // a rate the host cannot mean: the image stands still
}

void PanRotation::setAuto(float x) {
    const int item = kPanAutoType.toIndex(x);
    autoDirection = item == 1 ? -0.5f : item == 2 ? 0.5f : 0.0f;
}

float PanRotation::offset() {
    const float r = rotatePercent / 100.0f;
    if (autoDirection == 0.0f) {
        phase = 1.0f;
        return r;
    }
    // A phase of 1 gives one whole turn, which equals no offset, so a free LFO starts from the
    // resting image.
    return (phase + 1.0f) * autoDirection + r;
}

void PanRotation::skip(int frames) {
    // A synced phase needs no advance, as beginBlock derives it anew.
    if (!synced) {
        phase += float(frames) * phaseStep / float(controlInterval);
        // A long block can pass several cycles: 5.5 loses 2 * ceil(2.25) = 6 and becomes -0.5.
        if (phase > 1.0f)
            phase -= 2.0f * std::ceil((phase - 1.0f) / 2.0f);
    }
    resetPending = true;
}

bool PanRotation::beginBlock(kxStreamInfo* info) {
    if (synced && info) {
        // Already in phase units, shifted by 1 for the wrap: 0.25 beats at syncSpeed 2 gives 1.5,
        // hence phase 0.5.
        const double beats = (info->getSongPosition() - info->getPositionOffset()) * double(syncSpeed) + 1.0;
        if (std::isfinite(beats)) {
            const double wrapped = beats - 2.0 * std::floor(beats / 2.0); // floored: before the bar too
            phase = float(wrapped) - 1.0f;
        }
    }
    if (!resetPending)
        return false;
    resetPending = false;
    // The caller sets the gains at once on true, so the next tick is a full interval away.
    countdown = controlInterval;
    return true;
}

} // namespace Orb::Zx
