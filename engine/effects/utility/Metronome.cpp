/*
 * Adds short, decaying square-wave clicks to the signal, timed by the host's beat grid.
 * applyParameter() turns the settings into per-sample values, and process() works out from the
 * song position where the next half-beat line falls. If a click is due in the block, the old
 * click's tail is rendered up to it, a new one starts and render() fills the rest. counter_,
 * halfWave_ and amplitude_ carry a click across block borders.
 */
#include "engine/effects/utility/Metronome.h"

#include <cmath>

#include "engine/core/ZxBusManager.h"
#include "engine/core/ZxPatch.h"
#include "engine/effects/EffectCommon.h"
#include "framework/FourCC.h"

namespace Orb::Zx {

namespace {
constexpr uint32_t kCodePlay = orb::fourCC("play");
constexpr float kAudible = 0.0001f;
constexpr float kAccentRange = 0.7f;
constexpr float kPitchOctaves = 2.7725887f;      // ln 16: 250 .. 4000 Hz
constexpr float kAccentOctaves = 1.3863f;        // ln 4: up to two octaves above
constexpr int kBuses = 16;

const kxParameterTypedB kLevelType("%+.1f", "dB", -100.0f, 0.0f);
const kxParameterTypeOnOff kOnOffType;
const kxParameterTypeExp kPitchType("%.0f", "Hz", 250.0f, 4000.0f);
const kxParameterTypeOff123 kBusType("Patch", kBuses);
} // namespace

const kxParameterInfo Metronome::kParameters[kParameterCount] = {
    {kOn, "On", 0, 0.0f, "On", &kOnOffType, nullptr, 0},
    {kLevel, "Level", 0, 0.5f, "Level", &kLevelType, nullptr, 0},
    {kDecay, "Decay", 0, 0.5f, "Decay", &kEffectPercentType, nullptr, 0},
    {kPitch, "Pitch", 0, 0.5f, "Pitch", &kPitchType, nullptr, 0},
    {kAccent, "Accent", 0, 0.2f, "Accent Level", &kEffectPercentType, nullptr, 0},
    {kAccentPitch, "AccentPitch", 0, 0.5f, "Accent Pitch", &kEffectPercentType, nullptr, 0},
    {kOutputBus, "OutputBus", 0, 0.0f, "Output Bus", &kBusType, nullptr, 0},
};

// The patch supplies the output buses and the node told about on/off changes. Either may be
// absent, so process() tests both pointers before use.
Metronome::Metronome(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : ZxModule(parent, streamInfo) {
    int size = 0;
    if (parent)
        if (const void* p = parent->getData(ZxPatch::kCodePatch, &size)) {
            auto* patch = static_cast<ZxPatch*>(const_cast<void*>(p));
            busManager_ = patch->streamManager();
            instanceNode_ = patch->getDSPParent();
        }
}

bool Metronome::prepare(kxStreamInfo* info) {
    ZxEffect::prepare(info);
    // Must follow the base prepare(), as the decay and period values are computed from sampleRate.
    applyAllParameters();
    // Makes the first process() call report the state again if the metronome is on.
    reportedOn_ = false;
    amplitude_ = 0.0f;
    return true;
}

void Metronome::applyParameter(int index, float x) {
    switch (index) {
    case kOn:
    case kLevel: {
        // level_ depends on both parameters, so a change of either recomputes it. The squared
        // curve turns 0.5 into 0.25.
        on_ = appliedValue(kOn) >= 0.5f;
        const float level = appliedValue(kLevel);
        level_ = on_ ? level * level : 0.0f;
        break;
    }
    // Per-sample factor: the time constant runs from about 0.9 ms at x = 0 to about 82 ms at x =
    // 1.
    case kDecay: decay_ = std::exp(-std::exp(7.0f - 4.5f * x) / sampleRate); break;
    case kPitch:
    case kAccentPitch:
        // accentPeriod_ is derived from period_, so either parameter refreshes both. At 48000 Hz
        // with both at 0.5, they are 48 and 24 samples.
        period_ = sampleRate / (250.0f * std::exp(kPitchOctaves * appliedValue(kPitch)));
        accentPeriod_ = std::exp(-kAccentOctaves * appliedValue(kAccentPitch)) * period_;
        break;
    case kAccent: accent_ = kAccentRange * x; break;
    // 0 selects the module's own outputs and 1..16 a bus: x = 0.5 gives int(8.5) = 8, fetched as
    // bus index 7.
    case kOutputBus: outputBus_ = std::min(kBuses, int(float(kBuses) * x + 0.5f)); break;
    default: break;
    }
}

void Metronome::render(float* l, float* r, int n) {
    for (int i = 0; i < n; ++i) {
        counter_ -= 1.0f;
        if (counter_ < 0.0f) {
            amplitude_ = -amplitude_;
            // Adding rather than assigning keeps the fractional remainder, so rounding errors do
            // not pile up over the flips.
            counter_ += halfWave_;
        }
        amplitude_ *= decay_;
        l[i] += amplitude_;
        r[i] += amplitude_;
    }
}

void Metronome::process(const float**, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    // Sent only on a change; without a parent, reportedOn_ stays as it is and the next block tries
    // again.
    if (on_ != reportedOn_ && getDSPParent()) {
        reportedOn_ = on_;
        const uint8_t state = reportedOn_ ? 1 : 0;
        if (instanceNode_)
            instanceNode_->setData(kCodePlay, &state, 1);
    }
    if (level_ < kAudible) {
        // Drops a sounding click, so its tail does not resume when the level comes back.
        amplitude_ = 0.0f;
        if (*status & orbPlugin::kStatusInputSilent) // nothing added to a silent block (in place)
            *status |= orbPlugin::kStatusOutputSilent;
        return;
    }
    float** target = outputs;
    if (outputBus_ != 0 && busManager_)
        if (float** bus = busManager_->busBuffers(outputBus_ - 1, 2))
            target = bus;
    float* l = target[0] + offset;
    float* r = target[1] + offset;
    if (target == outputs)
        *status &= ~orbPlugin::kStatusOutputSilent;

    // The grid in half beats: t counts them from the bar reference; e of them make a bar.
    kxStreamInfo* info = streamInfo;
    const double bps = info ? info->getBeatsPerSample() : 0.0;
    const double spb = info ? info->getSamplesPerBeat() : 0.0;
    // Stepping back one sample keeps a line that falls exactly on the block's start: it is then 1
    // sample ahead, not a half beat past.
    const double t = 2.0 * ((info ? info->getSongPosition() - info->getPositionOffset() : 0.0) - bps);
    const double barBeats = info ? info->getBarLength() : 4.0;
    int start = frames + 1; // no click in this block unless the grid says so
    // These bounds keep the conversions to int and int64_t below within range.
    if (std::isfinite(t) && std::isfinite(spb) && std::isfinite(barBeats) && spb > 0.0 &&
        std::fabs(t) < 1e12 && barBeats < 1e6) {
        // 4 beats give 8, so odd half beats are skipped; 3.5 beats give 7, so each half beat
        // clicks.
        const int eighths = std::max(1, int(2.0 * barBeats + 0.5));
        const double whole = std::floor(t);
        const int64_t next = int64_t(whole) + 1;
        const double until = (1.0 - (t - whole)) * 0.5 * spb;
        const bool skipped = eighths % 2 == 0 && next % 2 != 0; // even meters click on beats only
        // A line exactly at the next block's start has until = frames + 1 and is left to that
        // block.
        if (!skipped && until < double(frames) + 1.0)
            start = int(until);
        if (start <= frames) {
            if (std::fabs(amplitude_) > kAudible && start > 0)
                render(l, r, start);
            const bool bar = next % eighths == 0;
            // Pitch and level are fixed here for the whole click, so later changes to them wait
            // for the next one.
            halfWave_ = counter_ = bar ? accentPeriod_ : period_;
            // An accent parameter of 0.2 gives accent_ = 0.14: bar clicks play at 1.14 times
            // level_, the others at 0.86.
            amplitude_ = (bar ? 1.0f + accent_ : 1.0f - accent_) * level_;
            l += start;
            r += start;
            frames -= start;
        }
    }
    // Renders what follows a new click, or the whole block if none started; an inaudible tail is
    // cut to zero.
    if (std::fabs(amplitude_) > kAudible)
        render(l, r, frames);
    else
        amplitude_ = 0.0f;
}

} // namespace Orb::Zx
