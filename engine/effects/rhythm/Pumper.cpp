#include "engine/effects/rhythm/Pumper.h"

#include "engine/core/ZxEvent.h"
#include "engine/effects/modulation/TempoLock.h"
#include "framework/FourCC.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {
constexpr double kGridTolerance = 1e-4; // samples
constexpr float kCurveRate = 43.70869f; // 0.9^u = 0.01
const float kLn09 = std::log(0.9f);
constexpr float kHoldValue = 0.01f;
constexpr int kReleaseStep = 20; // release points are computed this many samples apart
constexpr int kNever = -1;
constexpr double kDefaultSamplesPerBeat = 22050.0;

const kxParameterTypePercent kPercentType("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeString kAutoType("By MIDI|Auto");
const kxParameterTypeBiSquared kShiftType("%.1f", "ms", -100.0f, 100.0f);
const kxParameterTypeString kSpeedType("Bar|1/2|1/2T|1/4|1/4T|1/8|1/8T|1/16|1/16T|1/32|1/32T");
const kxParameterTypeOnOff kOnOffType;
} // namespace

const double Pumper::kTriggersPerBeat[11] = {0.25, 0.5, 0.75, 1.0, 1.5, 2.0, 3.0, 4.0, 6.0, 8.0, 12.0};

const kxParameterInfo Pumper::kParameters[kParameterCount] = {
    {.index = kDepth, .id = "Depth", .defaultValue = 0.8f, .name = "Depth", .type = &kPercentType},
    {.index = kAttack, .id = "AttackTime", .defaultValue = 0.05f, .name = "Attack Time", .type = &kPercentType},
    {.index = kHold, .id = "HoldTime", .defaultValue = 0.1f, .name = "Hold Time", .type = &kPercentType},
    {.index = kRelease, .id = "ReleaseTime", .defaultValue = 0.6f, .name = "Release Time", .type = &kPercentType},
    {.index = kShape, .id = "ReleaseShape", .defaultValue = 0.1f, .name = "Release Shape", .type = &kPercentType},
    {.index = kAuto, .id = "AutoOn", .defaultValue = 1.0f, .name = "Auto Trigger", .type = &kAutoType, .flags = 2},
    {.index = kShift, .id = "Shift", .defaultValue = 0.5f, .name = "Trigger Offset", .type = &kShiftType},
    {.index = kSpeed, .id = "Speed", .defaultValue = 0.3f, .name = "Speed", .type = &kSpeedType, .flags = 2},
    {.index = kTrigger, .id = "Trigger", .defaultValue = 0.0f, .name = "Manual Trigger", .type = &kOnOffType},
};

Pumper::Pumper(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : ZxModule(parent, streamInfo) {
    setParameterTable(kParameters, kPublicParameters, kParameterCount);
}

void Pumper::followHost() {
    anchor_.follow(streamInfo ? streamInfo->getSongPosition() : 0.0, beatsPerSample_);
}

void Pumper::readTempo() {
    // A tempo of 0, tiny, huge or not finite keeps the last valid one.
    const double bps = safeBeatsPerSample(streamInfo);
    if (bps > 1e-9) {
        beatsPerSample_ = bps;
        samplesPerBeat_ = 1.0 / bps;
    }
}

bool Pumper::prepare(kxStreamInfo* info) {
    ZxEffect::prepare(info);
    beatsPerSample_ = 1.0 / kDefaultSamplesPerBeat;
    samplesPerBeat_ = kDefaultSamplesPerBeat;
    readTempo();
    anchor_.reset();
    followHost();
    applyAllParameters();
    base_ = floor_;
    gain_ = 1.0f;
    span_ = 1.0f - floor_;
    return true;
}

void Pumper::applyParameter(int index, float v) {
    switch (index) {
    case kDepth:
        floor_ = (1.0f - v) * (1.0f - v);
        ++changes_;
        break;
    case kAttack:
        increments_[0] = 10.0f / ((v + 0.01f) * sampleRate);
        ++changes_;
        break;
    case kHold:
        increments_[1] = 2.0f / ((v * v + 0.001f) * sampleRate);
        ++changes_;
        break;
    case kRelease:
        increments_[2] = 1.0f / ((v * v + 0.01f) * sampleRate);
        ++changes_;
        break;
    case kShape:
        power_ = std::pow(100.0f, v);
        ++changes_;
        break;
    case kAuto:
        auto_ = v > 0.5f;
        if (auto_)
            schedule(0);
        else
            countdown_ = kNever;
        break;
    case kShift:
        offsetMs_ = kShiftType.toPlain(v);
        break;
    case kSpeed:
        triggersPerBeat_ = kTriggersPerBeat[std::clamp(kSpeedType.toIndex(v), 0, 10)];
        break;
    case kTrigger:
        if (v > 0.0f) {
            start();
            values[kTrigger] = 0.0f; // a one-shot: reads back 0
        }
        break;
    default:
        break;
    }
}

void Pumper::hostInfoChanged(unsigned changeMask, double value) {
    ZxEffect::hostInfoChanged(changeMask, value);
    readTempo();
    // A transport that starts (perhaps where it stood) or is moved: the grid is counted from the
    // host's position.
    if (changeMask & (orbPlugin::kHostStarted | orbPlugin::kHostRelocated))
        anchor_.reset();
    followHost();
    if ((changeMask & 6u) != 0 || !(value >= -0.01 && value <= 0.01)) {
        if (auto_) {
            since_ = 1000000;
            schedule(0);
        } else {
            countdown_ = kNever;
        }
    }
}

bool Pumper::handleMidi(const uint8_t* message) {
    if (!message || !isNoteOnMessage(message))
        return false;
    notes_.fetch_add(1, std::memory_order_release);
    return true;
}

const void* Pumper::getData(uint32_t code, int* size) {
    if (code == kChangeCounterCode || code == orb::fourCC("chgd")) {
        if (size)
            *size = int(sizeof changes_);
        return &changes_;
    }
    if (code == kSinceTriggerCode || code == orb::fourCC("crps")) {
        if (size)
            *size = int(sizeof seconds_);
        return &seconds_;
    }
    if (size)
        *size = 0;
    return nullptr;
}

void Pumper::start() {
    base_ = floor_;
    gain_ = std::max(gain_, floor_);
    stage_ = 0;
    phase_ = 0.0f;
    // The span is re-based on the gain now, so the curve starts again from 1: kept at the curve
    // value of a release or an attack under way, the gain would drop by that factor at once.
    previous_ = 1.0f;
    seconds_ = 0.0f;
    since_ = 0;
    span_ = gain_ - floor_;
}

// The next grid point from sample k of the block on (the song position counted from the anchor;
// a bar length of 0 or less never loops).
void Pumper::schedule(int k) {
    double position = anchor_.beatsAt(k) - (streamInfo ? streamInfo->getPositionOffset() : 0.0);
    if (!std::isfinite(position))
        position = 0.0;
    if (position < 0.0) {
        const double bar = streamInfo ? streamInfo->getBarLength() : 0.0;
        position = bar > 0.0 && std::isfinite(bar) ? position - bar * std::floor(position / bar) : 0.0;
    }
    const double period = 1.0 / triggersPerBeat_;
    const double beatsToGo = position >= 1e-6 ? period - std::fmod(position, period) : 0.0;
    // A grid point that falls on a whole sample stays on it whatever rounding the song position
    // read at this block's start carries (truncating 5999.9999999 moved a dip by a sample
    // depending on where the host's blocks began).
    const double samples = std::min(beatsToGo * samplesPerBeat_ + kGridTolerance, 1e9);
    const int late = int(double(offsetMs_) * double(sampleRate) * -0.001);
    countdown_ = std::max(1, int(samples) - late);
}

float Pumper::curve() {
    float c;
    switch (stage_) {
    case 0:
        c = std::min(std::exp(kLn09 * kCurveRate * phase_), previous_);
        break;
    case 1:
        c = kHoldValue;
        break;
    case 2:
        if (--releaseCount_ < 0) {
            releaseCount_ = kReleaseStep - 1;
            const float ahead = std::max(0.0f, 1.0f - (phase_ + kReleaseStep * increments_[2]));
            releaseFrom_ = releaseTo_;
            releaseTo_ = std::exp(kLn09 * kCurveRate * std::pow(ahead, power_));
            releasePosition_ = 0.0f;
        }
        c = releaseFrom_ + (releaseTo_ - releaseFrom_) * releasePosition_;
        releasePosition_ = std::min(releasePosition_ + 1.0f / kReleaseStep, 1.0f);
        break;
    default:
        c = 1.0f;
        break;
    }
    previous_ = c;
    return c;
}

void Pumper::advance() {
    if (phase_ < 1.0f) {
        phase_ += increments_[stage_];
        return;
    }
    switch (stage_) {
    case 0:
        stage_ = 1;
        span_ = 1.0f - gain_;
        break;
    case 1:
        stage_ = 2;
        releaseFrom_ = releaseTo_ = kHoldValue;
        releaseCount_ = 0;
        span_ = 1.0f - base_;
        break;
    default:
        stage_ = 3;
        span_ = 1.0f - base_;
        break;
    }
    phase_ = stage_ == 3 ? 1.0f : 0.0f;
}

void Pumper::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    // The clock first: a parameter taken now may schedule the grid from this block's start.
    readTempo();
    followHost();
    takeParameters();
    for (int pending = notes_.exchange(0, std::memory_order_acquire); pending > 0; --pending)
        start();
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int i = 0; i < frames; ++i) {
        if (countdown_ == 0) {
            if (auto_)
                schedule(i);
            else
                countdown_ = kNever;
            if (double(since_) * beatsPerSample_ > 0.1 / triggersPerBeat_)
                start();
        }
        const float c = curve();
        gain_ = base_ + span_ * c;
        outL[i] = gain_ * inL[i];
        outR[i] = gain_ * inR[i];
        advance();
        if (countdown_ > 0)
            --countdown_;
        if (since_ < 100000000)
            ++since_;
    }
    seconds_ += float(frames) / sampleRate;
    anchor_.advance(std::max(frames, 0));
    // A gain on silence is silence: the output is as silent as the input.
    if (*status & orbPlugin::kStatusInputSilent)
        *status |= orbPlugin::kStatusOutputSilent;
    else
        *status &= ~orbPlugin::kStatusOutputSilent;
}

} // namespace Orb::Zx
