/*
 * Turns a count of rendered samples into beats and back, and computes how late a groove places a
 * step. refreshRates and setSpeedFactor fix the current position as a new anchor before they
 * replace the scale, and delayTo maps a beat to a sample from that anchor. syncPosition only
 * calculates a position, so the caller has to apply it. For the groove, offsetAt picks the formula
 * for the mode, and buildTable samples it at quarter-beat steps and applies the depth.
 */
#include "engine/sequencers/shared/SequencerClock.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/core/ZxMidiPartQueue.h"
#include "framework/FourCC.h"
#include "framework/kxDSP.h"
#include "framework/kxStreamInfo.h"

namespace Orb::Zx {

namespace {

// A beat that lands a hair below a whole sample through rounding still lands on that sample.
constexpr double kSampleTolerance = 1e-6;
// Bar sync moves a result this close to the period's end one period back.
constexpr double kWrapMargin = 0.02;
// Bar sync falls back to the bar for loops longer than this.
constexpr double kLongestBarSyncLoop = 16.0;

bool positiveFinite(double x) {
    return std::isfinite(x) && x > 0.0;
}

// The groove templates of "Laid Back" and "Ahead" (32 entries; the lookup reaches 17), scaled
// by kTemplateScale when read.
constexpr float kTemplateScale = 0.2f;
constexpr float kLaidBackTemplate[32] = {
    0.4f, 0.3f, 0.15f, 0.25f, 0.3f, 0.2f, 0.0f, 0.2f, 0.4f, 0.3f, 0.15f, 0.25f, 0.3f, 0.2f, 0.0f, 0.2f,
    0.4f, 0.3f, 0.15f, 0.25f, 0.3f, 0.1f, 0.0f, 0.2f, 0.4f, 0.3f, 0.15f, 0.25f, 0.3f, 0.1f, 0.0f, 0.2f};
constexpr float kAheadTemplate[32] = {0.4f, 0.35f, 0.1f,  0.3f, 0.3f, 0.3f, 0.2f,  0.3f,  0.2f, 0.3f, 0.1f,
                                      0.3f, 0.3f,  0.35f, 0.2f, 0.3f, 0.4f, 0.35f, 0.1f,  0.3f, 0.3f, 0.3f,
                                      0.2f, 0.3f,  0.2f,  0.3f, 0.1f, 0.3f, 0.3f,  0.35f, 0.2f, 0.3f};
constexpr uint32_t kMasterGrooveQuery = orb::fourCC("mgrv");
// rand() x this is 0..kRandomSpan.
constexpr float kRandomScale = 1.5259255e-06f;

// Sixteenth index and fraction of a position inside its bar: x = (p mod bar) x 4 mod 16.
void sixteenthOf(double position, double barLength, int& index, float& fraction) {
    double x = std::fmod(std::fmod(position, barLength) * 4.0, 16.0);
    if (!std::isfinite(x))
        x = 0.0;
    if (x < 0.0)
        x += 16.0;
    index = int(x);
    // A tiny negative x plus 16 can round to exactly 16; it becomes index 15 with fraction 1,
    // which puts the full weight on the following entry.
    if (index > 15)
        index = 15;
    fraction = float(x - index);
}

} // namespace

double SequencerClock::foldBarLength(double beats) {
    if (!positiveFinite(beats))
        return 4.0;
    // Halving a value above 7 leaves more than 3.5 and doubling one below 2 leaves less than 4, so
    // neither loop undoes the other: 0.75 goes to 1.5, then 3.
    while (beats > 7.0)
        beats *= 0.5;
    while (beats < 2.0)
        beats *= 2.0;
    return beats;
}

bool SequencerClock::refreshRates(kxStreamInfo* stream, ZxEventQueue* queue) {
    if (!stream)
        return false;
    const bool changed = takeRates(stream);
    if (queue)
        queue->followRate(samplesPerBeat_);
    return changed;
}

bool SequencerClock::takeRates(kxStreamInfo* stream) {
    const double tempo = stream->getTempo();
    const double rate = double(stream->getSampleRate());
    // Taken ahead of the rate test, so a new bar length counts even when the tempo is unchanged;
    // it does not make the result true.
    if (positiveFinite(stream->getBarLength()))
        barLength_ = foldBarLength(stream->getBarLength());
    if (!positiveFinite(tempo) || !positiveFinite(rate) || (tempo == tempo_ && rate == sampleRate_))
        return false;
    const double samplesPerBeat = rate * 60.0 / tempo;
    if (!positiveFinite(samplesPerBeat))
        return false;
    // Must precede the new rates, because position() still needs the old scale: 48000 samples at
    // 120 BPM and 48 kHz are 2 beats, but would read as 1 after a change to 60 BPM.
    reanchor();
    tempo_ = tempo;
    sampleRate_ = rate;
    samplesPerBeat_ = samplesPerBeat;
    updateEffectiveRates();
    return true;
}

void SequencerClock::setSpeedFactor(double factor) {
    if (!positiveFinite(factor) || factor == speedFactor_)
        return;
    reanchor();
    speedFactor_ = factor;
    updateEffectiveRates();
}

void SequencerClock::updateEffectiveRates() {
    effSamplesPerBeat_ = samplesPerBeat_ / speedFactor_;
    effBeatsPerSample_ = 1.0 / effSamplesPerBeat_;
}

int32_t SequencerClock::delayTo(double beat) const {
    // The sum is rounded down below, so without the tolerance 11999.9999995 would give sample
    // 11999 instead of 12000.
    const double fromAnchor = (beat - anchorBeat_) * effSamplesPerBeat_ + kSampleTolerance;
    // Plus infinity saturates, while NaN and minus infinity fail the comparison and mean now.
    if (!std::isfinite(fromAnchor))
        return fromAnchor > 0 ? std::numeric_limits<int32_t>::max() : int32_t(now_ - blockStart_);
    const double at = std::floor(fromAnchor) + double(anchorSample_);
    const double floorAt = double(now_);
    // With a block start of 1000 and now at 1100, a beat due at sample 1050 yields 100, not 50.
    const double delay = (at < floorAt ? floorAt : at) - double(blockStart_);
    return delay >= double(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                : int32_t(delay);
}

double SequencerClock::syncPosition(int mode, bool restart, bool keep, double hostBeats, double loopStart,
                                    double loopEnd, double current) const {
    if (keep)
        return restart ? 0.0 : current;
    const double h = hostBeats * speedFactor_;
    if (!std::isfinite(h))
        return restart ? loopStart : current;
    switch (mode) {
    case kSyncBar: {
        double period = loopEnd - loopStart;
        if (!(period >= barLength_) || period > kLongestBarSyncLoop)
            period = barLength_;
        double x = std::fmod(h, period) + loopStart;
        // With a loop of 0..4 and h = 7.99, x is 3.99 and becomes -0.01, which leaves an event at
        // 0 still ahead.
        if (x > period - kWrapMargin)
            x -= period;
        return x;
    }
    case kSyncBeat:
        if (restart) {
            double x = std::fmod(h, barLength_) + loopStart;
            if (x > barLength_ - kWrapMargin)
                x -= barLength_;
            return x;
        }
        // Keeps the bar that current is in and replaces the place inside it: current 9.2, h 5.5
        // and a 4-beat bar give 1.5 + 8 = 9.5.
        return std::fmod(h, barLength_) + barLength_ * std::trunc(current / barLength_);
    case kSyncSixteenth:
        if (restart) {
            double x = std::fmod(h, 1.0) + loopStart;
            if (x > 1.0 - kWrapMargin)
                x -= 1.0;
            return x;
        }
        return std::fmod(h, 1.0) + std::trunc(current);
    case kSyncOff:
        return restart ? loopStart : current;
    default:
        return 0.0;
    }
}

// ---- groove

void SequencerGroove::setMode(int mode) {
    mode_ = mode >= 0 && mode < kModeCount ? mode : kMaster;
}

void SequencerGroove::setDepth(float depth) {
    depth_ = std::isfinite(depth) ? depth : 0.0f;
}

float SequencerGroove::swingPeriod(int mode) {
    switch (mode) {
    case kSwing32:
        return 0.125f;
    case kSwing16:
        return 0.25f;
    case kSwing8:
        return 0.5f;
    case kSwing4:
        return 1.0f;
    default:
        return 0.0f;
    }
}

float SequencerGroove::offsetAt(double position, double barLength, kxDSP_Parent* parent,
                                platform::RandomStream& rng) const {
    switch (mode_) {
    case kMaster: {
        if (!parent)
            return 0.0f;
        int size = 0;
        const void* answer = parent->getData(kMasterGrooveQuery, &size);
        if (!answer || size != kMasterBytes)
            return 0.0f;
        float master[kTableEntries];
        std::memcpy(master, answer, sizeof master);
        // Offsets only delay: a groove that leads somewhere (an "Ahead" template, or a mirrored
        // one below half depth) is moved later as a whole until its earliest step is on the
        // beat, so every step keeps its place relative to the others.
        float earliest = 0.0f;
        for (float x : master)
            if (std::isfinite(x))
                earliest = std::min(earliest, x);
        int k;
        float f;
        sixteenthOf(position, barLength, k, f);
        // Blends two neighbouring sixteenths, with step 15 leading back to step 0; a non-finite
        // entry skipped above can still reach this sum, and the offset is then 0.
        const float offset = (1.0f - f) * master[k] + f * master[(k + 1) % kTableEntries] - earliest;
        return std::isfinite(offset) && offset > 0.0f ? offset : 0.0f;
    }
    case kSwing32:
    case kSwing16:
    case kSwing8:
    case kSwing4: {
        const double period = swingPeriod(mode_);
        // Folding in double before the cast to float keeps the fraction of a large position. With
        // a period of 0.25, position -0.1 becomes 0.4.
        double x = std::isfinite(position) ? std::fmod(position, 2.0 * period) : 0.0;
        if (x < 0.0)
            x += 2.0 * period;
        return triangleWave(float(x), float(period));
    }
    case kLaidBack:
    case kAhead: {
        const float* t = mode_ == kLaidBack ? kLaidBackTemplate : kAheadTemplate;
        int k;
        float f;
        sixteenthOf(position, barLength, k, f);
        // Position 0.375 in a 4-beat bar gives k = 1 and f = 0.5; laid back, that is (0.15 +
        // 0.075) x 0.2 = 0.045 beats.
        return ((1.0f - f) * t[k] + f * t[(k + 1) % 32]) * kTemplateScale;
    }
    case kRandom:
        return float(rng.next()) * kRandomScale;
    default:
        return 0.0f;
    }
}

void SequencerGroove::buildTable(float* table, double barLength, kxDSP_Parent* parent,
                                 platform::RandomStream& rng) const {
    // In Random mode this takes sixteen draws from rng, so building a table advances the generator
    // for whoever shares it.
    for (int i = 0; i < kTableEntries; ++i)
        table[i] = offsetAt(i * 0.25, barLength, parent, rng) * depth_;
}

} // namespace Orb::Zx
