/*
 * Gates, limits, randomly drops and harmonically filters the spectrum of a stereo signal, one
 * overlapping transform frame at a time. Spectral turns normalised parameters, note-ons and the
 * song position into settings for SpectralCore, which passes nearly all of them to both channels'
 * SpectralOverlapFFT, so left and right stay matched in everything but their random phases and
 * draws. Audio runs from process() through glide pieces and short chunks into those two objects,
 * whose processFrame() scales the bins, and the core then blends the result with a delayed dry
 * signal. Rate-dependent settings are derived again in prepare(), and tempo-dependent ones
 * whenever the tempo changes.
 */
#include "engine/effects/spectral/Spectral.h"

#include "engine/core/ZxEvent.h"
#include "engine/effects/modulation/TempoLock.h"
#include "framework/FourCC.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Orb::Zx {

namespace {
constexpr float kOff = 1e-8f;          // the gain of a gated or dropped bin
constexpr int kHop = 682;              // samples between two frames' completions
constexpr float kFreqRangeLn = 6.907755f; // 20 Hz .. 20 kHz
constexpr int kLatency = SpectralCore::kLatency;
} // namespace

// ---- one channel's frames ----------------------------------------------------------------------

void SpectralOverlapFFT::prepare(float sampleRate) {
    // Clears gains and mask from any earlier run; with an empty mask no bin is dropped until the
    // first redraw.
    reset();
    sampleRate_ = sampleRate;
    bins_.fill(Bin{});
    mask_.fill(0);
    dissolvePhase_ = 0.0f;
}

// Scales the interleaved real/imaginary pairs of frame in place; count is the number of complex
// values, so frame holds 2 * count floats. Gains persist in bins_ between calls, which makes
// attack and release count in frames, not samples.
void SpectralOverlapFFT::processFrame(float* frame, int count) {
    const int bins = std::min(kBins, count / 2);
    for (int k = 0; k < bins; ++k)
        bins_[size_t(k)].power = frame[2 * k] * frame[2 * k] + frame[2 * k + 1] * frame[2 * k + 1];

    // The phase counts redraw periods: a step of 0.25 redraws the mask every fourth frame, and the
    // drop pattern holds in between. A new dissolve amount therefore shows only at the next
    // redraw.
    dissolvePhase_ += dissolveStep_;
    // The finiteness test is needed because a NaN phase compares false with 1 and would stop the
    // redraws for good.
    if (dissolvePhase_ >= 1.0f || !std::isfinite(dissolvePhase_)) {
        dissolvePhase_ = std::isfinite(dissolvePhase_) ? dissolvePhase_ - std::floor(dissolvePhase_) : 0.0f;
        for (int k = 0; k < bins; ++k)
            mask_[size_t(k)] = random_.nextUnit() < dissolve_ ? 1 : 0;
    }

    const float binHz = sampleRate_ / float(count);
    float last = 1.0f;
    for (int k = 0; k < bins; ++k) {
        const int i = 2 * k;
        // Bounds are in units of i, twice the bin number. When lo_ exceeds hi_ the range turns
        // inside out: with lo_ 1000 and hi_ 200, bins up to 200 and from 1000 pass and the middle
        // is silenced.
        const bool inRange = lo_ <= hi_ ? (lo_ <= i && i <= hi_) : (i <= hi_ || i >= lo_);
        // A bin outside the range is silenced at once and its stored gain is left alone, so on
        // returning to the range it resumes from that gain.
        float d = 0.0f;
        if (inRange) {
            Bin& b = bins_[size_t(k)];
            float t = 1.0f;
            // The limit is a ratio of powers applied to amplitude: a bin at four times maxPower_
            // gets 0.25, which leaves a quarter of maxPower_. The division cannot meet zero, since
            // the power is above maxPower_ there and maxPower_ is never negative.
            if (b.power < minPower_)
                t = kOff;
            else if (b.power > maxPower_)
                t = maxPower_ / b.power;
            // A dropped bin only changes its target, so it fades out at the release rate and
            // returns at the attack rate.
            if (mask_[size_t(k)])
                t = kOff;
            b.gain += (t - b.gain) * (t > b.gain ? attack_ : release_);
            if (std::abs(b.gain) < kOff)
                b.gain = 0.0f;
            d = b.gain;
        }
        // Harmonic filtering comes after the smoothing, so it switches bins instantly and leaves
        // their stored gains untouched.
        if (harmonize_) {
            const float f = float(k) * binHz;
            float distance = 0.0f;
            // Below the base the distance is in octaves; bin 0 has no logarithm and gets a
            // distance that exceeds even the widest setting, so it is removed whenever this filter
            // is on.
            if (f < base_) {
                distance = f > 0.0f ? std::log2(base_ / f) : 1e30f;
            } else if (f > base_) {
                // Above the base the distance is to the nearest whole multiple, in units of the
                // base: with base 440 Hz, 1000 Hz gives r = 2.27 and distance 0.27, while 1250 Hz
                // gives 2.84, folded to 0.16.
                const float r = f / base_;
                distance = r - std::floor(r);
                if (distance > 0.5f)
                    distance = 1.0f - distance;
            }
            if (distance > width_)
                d = 0.0f;
        }
        // The bin and its mirror image: the inverse transform's real part then sees the gain
        // exactly once per frequency.
        frame[i] *= d;
        frame[i + 1] *= d;
        last = d;
        // Bin 0 is its own mirror; its partner index would be count, past the end of the frame.
        if (k > 0) {
            frame[2 * (count - k)] *= d;
            frame[2 * (count - k) + 1] *= d;
        }
    }
    // The Nyquist value has no partner: it follows the bin below it.
    if (bins > 0 && bins < count) {
        frame[2 * bins] *= last;
        frame[2 * bins + 1] *= last;
    }
}

// ---- the stereo core ---------------------------------------------------------------------------

SpectralCore::SpectralCore() : left_(uint32_t(platform::rand()) * 2246822519u + 11u), right_(uint32_t(platform::rand()) * 2654435761u + 5u) {
    // Two fixed tables of random phases from one 16-bit generator, alternately left and right.
    uint32_t x = 1234;
    // The seed is fixed, so every instance gets the same tables. x spans 0..65535, which the scale
    // maps to -pi..pi: the first draw is 22467, giving about -0.99.
    for (int i = 0; i < OverlapFFT::kFrameSize; ++i) {
        x = (13709u * x + 13849u) & 0xFFFFu;
        phasesL_[size_t(i)] = float(x) * 9.5875264e-5f - std::numbers::pi_v<float>;
        x = (13709u * x + 13849u) & 0xFFFFu;
        phasesR_[size_t(i)] = float(x) * 9.5875264e-5f - std::numbers::pi_v<float>;
    }
    left_.setPhases(phasesL_.data());
    right_.setPhases(phasesR_.data());
}

// The rate must be stored first, as bound() divides by it. Mix and gain jump to their targets so
// that playback doesn't begin with a glide.
void SpectralCore::prepare(const ZxEffectSetup& setup) {
    sampleRate_ = setup.sampleRate;
    smoothing_ = setup.smoothingCoef;
    left_.prepare(sampleRate_);
    right_.prepare(sampleRate_);
    dryL_.fill(0.0f);
    dryR_.fill(0.0f);
    position_ = 0;
    // Values applied before the rate was known: derive the rate-dependent ones again.
    setRange(minFreqX_, maxFreqX_);
    setStereo(stereo_, lowPassX_);
    mix_ = mixT_;
    gain_ = gainT_;
}

// Maps 0..1 exponentially to 20 Hz..20 kHz, then to twice the bin number of a 2048-point frame,
// the unit processFrame() compares with. At 48 kHz, 1 kHz gives 85.8, truncated to 85. Clamping
// before the cast keeps the conversion to int in range at low rates.
int SpectralCore::bound(float x) const {
    const double v = 20.0 * std::exp(double(kFreqRangeLn) * double(x)) * 4096.0 / double(sampleRate_) + 0.5;
    return int(std::clamp(v, 0.0, 8192.0));
}

void SpectralCore::setRange(float minX, float maxX) {
    minFreqX_ = minX, maxFreqX_ = maxX;
    left_.setRange(bound(minX), bound(maxX));
    right_.setRange(bound(minX), bound(maxX));
}

void SpectralCore::setLevels(float minX, float maxX) {
    // Follows the -100..0 dB scale as power: 1 gives 1.0, 0.5 gives about 1e-5 (-50 dB). Under
    // 0.01 it is exactly zero, so a minimum there gates nothing and a maximum there silences every
    // bin with any power.
    const auto power = [](float x) { return x < 0.01f ? 0.0f : std::exp((x - 1.0f) * 23.0f); };
    left_.setLevels(power(minX), power(maxX));
    right_.setLevels(power(minX), power(maxX));
}

// Results are per-frame smoothing coefficients: 0 gives 1, an immediate jump, and 1 gives about
// 0.01, a hundredth of the remaining distance each frame.
void SpectralCore::setTimes(float attackX, float releaseX) {
    left_.setTimes(std::exp(-4.6f * attackX), std::exp(-4.6f * releaseX));
    right_.setTimes(std::exp(-4.6f * attackX), std::exp(-4.6f * releaseX));
}

void SpectralCore::setDissolve(float x) {
    // Drop probability rises steeply: 0.1 already drops about half the bins, 0.5 about 97 % and 1
    // about 99.9 %.
    const float p = x < 0.01f ? 0.0f : 1.0f - std::exp(-6.9f * x);
    left_.setDissolve(p);
    right_.setDissolve(p);
}

void SpectralCore::setDissolveStep(float perFrame) {
    left_.setDissolveStep(perFrame);
    right_.setDissolveStep(perFrame);
}

void SpectralCore::setStereo(float amount, float lowPassX) {
    // Both values are kept so that prepare() can derive the cutoff again at a new rate.
    stereo_ = amount, lowPassX_ = lowPassX;
    left_.setRotation(amount, bound(lowPassX));
    right_.setRotation(amount, bound(lowPassX));
}

void SpectralCore::setHarmonize(float widthX, bool on) {
    // Higher settings narrow the band around each harmonic: 0.5 gives 0.2575 and 1 gives 0.01.
    // Under 0.01 the width is so large that everything but bin 0 passes.
    const float width = widthX < 0.01f ? 1000.0f : (1.0f - widthX) * (1.0f - widthX) * 0.99f + 0.01f;
    left_.setHarmonize(width, on);
    right_.setHarmonize(width, on);
}

void SpectralCore::setBase(float hz) {
    left_.setBase(hz);
    right_.setBase(hz);
}

void SpectralCore::process(const float* inL, const float* inR, float* outL, float* outR, int n) {
    // The steps are fixed for a whole glide piece while mix_ and gain_ advance inside runChunk(),
    // so the ramp continues unbroken across chunks.
    forEachGlidePiece(n, smoothing_, [&](int done, int m) {
        const float dMix = glideStep(mixT_, mix_, smoothing_);
        const float dGain = glideStep(gainT_, gain_, smoothing_);
        for (int c = 0; c < m; c += kChunk) {
            const int at = done + c;
            runChunk(inL + at, inR + at, outL + at, outR + at, std::min(kChunk, m - c), dMix, dGain);
        }
    });
}

void SpectralCore::runChunk(const float* inL, const float* inR, float* outL, float* outR, int n, float dMix,
                            float dGain) {
    // Inputs are copied before any output is written, so outL and outR may be the same buffers as
    // inL and inR.
    std::copy(inL, inL + n, copyL_.data());
    std::copy(inR, inR + n, copyR_.data());
    const float* srcL[1] = {copyL_.data()};
    const float* srcR[1] = {copyR_.data()};
    // Both destination slots of a channel point at the same wet buffer.
    float* dstL[2] = {wetL_.data(), wetL_.data()};
    float* dstR[2] = {wetR_.data(), wetR_.data()};
    left_.process(srcL, dstL, n);
    right_.process(srcR, dstR, n);
    // Wrapping by mask requires a power-of-two frame size.
    constexpr int kMask = OverlapFFT::kFrameSize - 1;
    // The dry lines hold exactly one frame: the slot read is the one written a frame ago, so the
    // dry signal trails by kLatency samples, as the wet one does (any other offset combs the top
    // octave at intermediate Mix).
    static_assert(kLatency == OverlapFFT::kFrameSize);
    for (int s = 0; s < n; ++s) {
        const size_t at = size_t(position_);
        const float dryL = dryL_[at], dryR = dryR_[at];
        dryL_[at] = copyL_[size_t(s)];
        dryR_[at] = copyR_[size_t(s)];
        // Gain acts on the wet share alone; at mix 0 it has no effect on the output.
        const float wet = gain_ * 0.5f * mix_;
        outL[s] = (1.0f - mix_) * dryL + wet * wetL_[size_t(s)];
        outR[s] = (1.0f - mix_) * dryR + wet * wetR_[size_t(s)];
        position_ = (position_ + 1) & kMask;
        mix_ += dMix;
        gain_ += dGain;
    }
}

// ---- module ------------------------------------------------------------------------------------

namespace {
const kxParameterTypeExp kFreqType(nullptr, "Hz", 20.0f, 20000.0f);
const kxParameterTypeFloat kLevelType("%.1f", "dB", -100.0f, 0.0f);
const kxParameterTypeExp kTimeType(nullptr, "s", 0.01f, 10.0f);
const kxParameterTypePercent kPercentType("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeOnOff kOnOffType;
// The order must match kStepBeats, which is indexed by the same choice.
const kxParameterTypeString kStepType("Bar|1/2|1/2T|1/4|1/4T|1/8|1/8T|1/16|1/16T|1/32|1/32T");
const kxParameterTypeFloat kGainType("%.1f", "dB", -24.0f, 24.0f);
} // namespace

// Step lengths in quarter-note beats; a bar counts as four, and each T entry is two thirds of the
// step before it.
const float Spectral::kStepBeats[11] = {4.0f,      2.0f, 1.333333f, 1.0f,       0.666667f, 0.5f,
                                        0.333333f, 0.25f, 0.166667f, 0.125f, 0.0833333f};

const kxParameterInfo Spectral::kParameters[kParameterCount] = {
    {.index = kMinFreq, .id = "MinFreq", .defaultValue = 0.0f, .name = "Min Freq", .type = &kFreqType},
    {.index = kMaxFreq, .id = "MaxFreq", .defaultValue = 1.0f, .name = "Max Freq", .type = &kFreqType},
    {.index = kMinLevel, .id = "MinLev", .defaultValue = 0.0f, .name = "Min Level", .type = &kLevelType},
    {.index = kMaxLevel, .id = "MaxLev", .defaultValue = 1.0f, .name = "Max Level", .type = &kLevelType},
    {.index = kAttack, .id = "Attack", .defaultValue = 0.0f, .name = "Attack", .type = &kTimeType},
    {.index = kRelease, .id = "Release", .defaultValue = 0.0f, .name = "Release", .type = &kTimeType},
    {.index = kDissolve, .id = "Dissolve", .defaultValue = 0.0f, .name = "Dissolve", .type = &kPercentType},
    {.index = kSync, .id = "Sync", .defaultValue = 0.0f, .name = "Sync", .type = &kOnOffType},
    {.index = kRate, .id = "Rate", .defaultValue = 0.0f, .name = "Rate", .type = &kTimeType},
    {.index = kStereo, .id = "Stereo", .defaultValue = 0.0f, .name = "Stereo", .type = &kPercentType},
    {.index = kStereoLowPass, .id = "StereoLP", .defaultValue = 0.0f, .name = "Stereo LowPass", .type = &kFreqType},
    {.index = kHarmonize, .id = "Harm", .defaultValue = 0.0f, .name = "Harmonize", .type = &kPercentType},
    {.index = kHarmonizeOn, .id = "HarmOn", .defaultValue = 0.0f, .name = "HarmonizeOn", .type = &kOnOffType},
    {.index = kMix, .id = "Mix", .defaultValue = 1.0f, .name = "Mix", .type = &kPercentType},
    {.index = kGain, .id = "Gain", .defaultValue = 0.5f, .name = "Gain", .type = &kGainType},
};

Spectral::Spectral(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : ZxEffectModule(parent, streamInfo) {
    setParameterTable(kParameters, kPublicParameters, kParameterCount);
}

// Rate reads as a note length while Sync is on and as a time otherwise. The decision uses the
// values passed in, not the module's own state.
const kxParameterType* Spectral::displayType(int index, const float* values) {
    if (index == kRate && kOnOffType.toIndex(values[kSync]) != 0)
        return &kStepType;
    return kParameters[index].type;
}

void Spectral::applyRate() {
    if (sync_) {
        stepBeats_ = kStepBeats[std::clamp(kStepType.toIndex(rate_), 0, 10)];
        // Beats per hop over beats per step. At 120 BPM and 48 kHz a 1/4 step gives about 0.028, a
        // redraw every 35 frames or half a second.
        core_.setDissolveStep(float(beatsPerSample_ * kHop / double(stepBeats_)));
    } else {
        // Free running ranges from 1, a redraw every frame, down to about 0.0012, one in some 860
        // frames.
        core_.setDissolveStep(std::exp(-6.76f * rate_));
    }
}

void Spectral::applyParameter(int index, float value) {
    // Settings that share a core call are read together from values, so the changed one must
    // already be stored there when this runs.
    const kxParameterValue* v = values;
    switch (index) {
    case kMinFreq:
    case kMaxFreq:
        core_.setRange(v[kMinFreq], v[kMaxFreq]);
        break;
    case kMinLevel:
    case kMaxLevel:
        core_.setLevels(v[kMinLevel], v[kMaxLevel]);
        break;
    case kAttack:
    case kRelease:
        core_.setTimes(v[kAttack], v[kRelease]);
        break;
    case kDissolve:
        core_.setDissolve(value);
        break;
    case kSync:
        sync_ = value >= 0.5f;
        applyRate();
        break;
    case kRate:
        rate_ = value;
        applyRate();
        break;
    case kStereo:
    case kStereoLowPass:
        core_.setStereo(v[kStereo], v[kStereoLowPass]);
        break;
    case kHarmonize:
    case kHarmonizeOn:
        core_.setHarmonize(v[kHarmonize], v[kHarmonizeOn] > 0.5f);
        break;
    case kMix:
        core_.setMix(value);
        break;
    case kGain:
        core_.setGain(value);
        break;
    default:
        break;
    }
}

bool Spectral::handleMidi(const uint8_t* message) {
    if (!message || !isNoteOnMessage(message))
        return false;
    // The latest note-on before a block wins. Note-offs are not taken, so the base frequency holds
    // until the next note.
    note_.store(message[1] & 0x7F, std::memory_order_release);
    return true;
}

const void* Spectral::getData(uint32_t code, int* size) {
    // Static storage keeps the returned pointer valid after the call.
    static const int32_t latency = kLatency;
    if (code == orb::fourCC("ltcy")) {
        if (size)
            *size = int(sizeof latency);
        return &latency;
    }
    if (size)
        *size = 0;
    return nullptr;
}

void Spectral::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    // The exchange takes the note and leaves -1, so each note is applied once.
    const int note = note_.exchange(-1, std::memory_order_acquire);
    // Equal temperament from note 21 at 27.5 Hz: note 69 is 48 semitones higher, giving 440 Hz.
    if (note >= 0)
        core_.setBase(float(27.5 * std::pow(1.0594630943592953, double(note - 21))));
    const double beatsPerSample = safeBeatsPerSample(streamInfo);
    if (beatsPerSample != beatsPerSample_) {
        beatsPerSample_ = beatsPerSample;
        applyRate();
    }
    // Comes after the parameters and tempo are taken, so stepBeats_ is current. The dissolve phase
    // follows the song position: beat 2.5 with a one-beat step gives 0.5, which keeps redraws on
    // the grid after a jump in the song.
    if (sync_) {
        const double beats = songBeats(streamInfo);
        core_.lockDissolve(float(wrapUnit(beats / double(stepBeats_))));
    }
    ZxEffectModule::process(inputs, outputs, frames, status, offset);
}

} // namespace Orb::Zx
