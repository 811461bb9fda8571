/*
 * Plays a one-voice bass whose band-limited oscillator runs through a resonant filter, an
 * amplifier envelope, drive and a DC blocker, and is panned and added into two outputs.
 * applyParameter turns control values into per-sample coefficients, so prepare must set the sample
 * rate before any of them is derived. Messages change only targets, envelope starts and
 * coefficients; process then moves pitch, filter and level towards them sample by sample. Both
 * handleMidi and process take pending parameters first. The idle time and filter envelope that
 * process leaves behind also choose the display frame in getData.
 */
#include "engine/instruments/bass/VintageBassline.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/ZxEvent.h"
#include "engine/sequencers/randomizers/VintageBasslineRandomizer.h"
#include "framework/kxParameterType.h"
#include "framework/DSPInterfaces.h"

namespace Orb::Zx {

namespace {

const kxParameterTypeBiPercent kBiPercent("%+.0f", "%", -100.0f, 100.0f);
const kxParameterTypePercent kPercent("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeExp kGlideTime(nullptr, "s", 0.01f, 2.0f);
const kxParameterTypeExp kCutoffHz(nullptr, "Hz", 20.0f, 20000.0f);
const kxParameterTypeString kDriveTypes("Full|Bright");
const kxParameterTypedB kLevelDb("%+.1f", "dB", -100.0f, 6.0f);

constexpr float kSemitone = 0.05776227f; // ln 2 / 12

// A per-sample approach coefficient for a rate of perSecond.
float approach(float perSecond, float invRate) {
    // The exponential form stays between 0 and 1 for any positive rate, so an approach can't
    // overshoot: 100 per second at 48000 Hz gives about 0.00208.
    return 1.0f - std::exp(-perSecond * invRate);
}

} // namespace

const kxParameterInfo VintageBassline::kParameters[kParameterCount] = {
    {kWave, "Wave", 0, 0.5f, "Waveform", &kBiPercent, "Saw Octaves...Saw ... Square", 0},
    {kSub, "Sub", 0, 0.0f, "Sub-Octave", &kPercent, nullptr, 0},
    {kGlide, "Glide", 0, 0.5f, "Glide Time", &kGlideTime, nullptr, 0},
    {kCutoff, "Cutoff", 0, 0.5f, "Cutoff", &kCutoffHz, nullptr, 0},
    {kReso, "Reso", 0, 0.5f, "Reso", &kPercent, nullptr, 0},
    {kEnvMod, "EnvMod", 0, 0.5f, "Env Mod", &kPercent, nullptr, 0},
    {kInvert, "Invert", 0, 0.0f, "Env Invert", &kxOnOffType, nullptr, 0},
    {kDecay, "Decay", 0, 0.5f, "Decay", &kPercent, nullptr, 0},
    {kAccentDecay, "AccentDecay", 0, 0.35f, "Accent Decay", &kBiPercent, "Accent to Filt Env Decay", 0},
    {kAccentLevel, "AccentLevel", 0, 0.5f, "Accent Level", &kPercent, "Accent to Amp Env Level", 0},
    {kDrive, "Drive", 0, 0.0f, "Drive", &kPercent, nullptr, 0},
    {kDriveType, "DriveType", 0, 0.0f, "Drive Type", &kDriveTypes, nullptr, 0},
    {kLevel, "Level", 0, 0.7071f, "Level", &kLevelDb, nullptr, 0},
};

VintageBassline::VintageBassline(kxDSP_Parent* parent, kxStreamInfo* streamInfo)
    : ZxModule<VintageBassline, kxDSP>(parent, streamInfo) {
    notes_.mode = ZxNoteStack::kLast;
    bandLimitedImpulse(); // built here, so the first note allocates nothing
    randomizer_ = std::make_unique<VintageBasslineRandomizer>(this);
}

// Defined here, where the randomizer's type is complete, because deleting it needs the full
// definition.
VintageBassline::~VintageBassline() = default;

void VintageBassline::setParameter(int index, float value) {
    ZxModule::setParameter(index, value);
    // The pointer is empty until the constructor's last statement, hence the test.
    if (randomizer_)
        randomizer_->endRandomizeSession();
}

bool VintageBassline::prepare(kxStreamInfo* streamInfo) {
    kxDSP::prepare(streamInfo);
    const float sr = this->streamInfo ? this->streamInfo->getSampleRate() : 0.0f;
    // A missing stream, a zero or negative rate, NaN and infinity all fall back to 44100, so the
    // division below is always by a positive finite number.
    const float rateHz = sr > 0.0f && std::isfinite(sr) ? sr : 44100.0f;
    invSampleRate_ = 1.0f / rateHz;
    retriggerNext_ = holdPitch_ = false;
    notes_.clear();
    impulses_ = BandLimitedStepBuffer{};
    subStep_ = oscillator_ = 0.0f;
    midStepDone_ = false;
    filterEnv_ = 0.0f;
    filter_ = bass::Filter{};
    ampEnv_ = ampSmoothed_ = dcState_ = 0.0f;
    phase_ = 0.5f;
    // 0.5 is the unbent value, the same factor the bend message applies. The phase therefore
    // advances at half the increment of the note: 65.4 Hz for note 36 moves it at 32.7 cycles per
    // second.
    bendFactor_ = 0.5f;
    targetIncrement_ = currentIncrement_ = 65.406395f * invSampleRate_; // note 36
    panCoef_ = 200.0f * invSampleRate_;
    pan_ = panTarget_ = 0.5f;
    normalDecayCoef_ = std::exp(-0.583f * invSampleRate_);
    accentFallCoef_ = std::exp(-10.0f * invSampleRate_);
    leakCoef_ = 440.0f * invSampleRate_;
    // This points at the coefficient rather than copying it, so a decay change also reaches a note
    // that is already sounding. It must be set before process reads through it.
    filterDecay_ = &filterDecayCoef_;
    ampDecayCoef_ = normalDecayCoef_;
    applyAllParameters();
    // clickCoef_ is derived while the parameters are applied, so this copy has to follow them.
    attackCoef_ = clickCoef_;
    const int block = this->streamInfo ? this->streamInfo->getBlockSize() : 0;
    rampCoef_ = 32.0f * invSampleRate_;
    // process fixes its ramp steps once per block, so a whole block may cover at most the full
    // gap. At 48000 Hz, 512 frames cover 34% of it, while 2048 would cover 137% and overshoot, so
    // the coefficient becomes 1/2048.
    if (block > 0 && 32.0f * float(block) * invSampleRate_ > 1.0f)
        rampCoef_ = 1.0f / float(block);
    driveGain_ = driveTarget_;
    midThreshold_ = 0.5f;
    outputGain_ = volume_ * levelTarget_;
    displayValue_ = 0.0f;
    idleTime_ = 100.0f;
    return true;
}

// ---- parameters ----

void VintageBassline::applyParameter(int index, float x) {
    const float inv = invSampleRate_;
    switch (index) {
    case kWave:
        // The two pieces meet at 1 in the middle: x = 0 gives 1.5, 0.5 gives 1 and 1 gives 0.
        // process uses the result as the slope between steps, so 0 leaves flat tops.
        waveShape_ = x >= 0.5f ? 2.0f - 2.0f * x : 1.5f - x;
        // The level contains waveShape_, so it has to be derived again after the shape changes.
        applyParameter(kLevel, appliedValue(kLevel));
        // This is the share of the remaining gap kept per sample. The time constant runs from 2.5
        // ms at x = 1 down to about 0.6 ms at x = 0.
        clickCoef_ = std::exp(-(400.0f + 1200.0f * (1.0f - x) * (1.0f - x)) * inv);
        break;
    case kSub:
        subLevel_ = 0.71f * x;
        break;
    case kGlide:
        glideCoef_ = approach(std::exp(5.5f - 4.0f * x), inv);
        break;
    case kCutoff: {
        const float e = appliedValue(kEnvMod);
        const float s = appliedValue(kInvert) < 0.5f ? -0.5f : 0.5f;
        // Normal modulation lowers the resting cutoff to make room for the sweep above it, and
        // inverted modulation raises it. With x and e both 0.5 and no inversion, the exponent is 6
        // * (0.5 - 0.125) = 2.25, so 220 becomes about 2087 before scaling by the sample rate.
        cutoffBase_ = 220.0f * std::exp(6.0f * (x + s * e * e)) * inv;
        break;
    }
    case kReso: {
        const float d = appliedValue(kDrive);
        const float b = (1.48f - 0.296f * d) * x;
        // This equals 1.48 * (1 - (1 - 0.2d)x)^2 + 0.02, so damping never reaches zero. Without
        // drive it runs from 1.5 through 0.39 at half to 0.02; full drive keeps it at 0.079 or
        // more.
        damping_ = 1.48f - b - (1.0f - (1.0f - 0.2f * d) * x) * b + 0.02f;
        break;
    }
    case kEnvMod:
    case kInvert: {
        const float e = appliedValue(kEnvMod);
        // noteOn starts the filter at 1 + this amount times the resting cutoff: e = 0.5 gives 7.25
        // times. The factor 0.99 keeps an inverted start above zero, at 1% of the cutoff for e =
        // 1.
        envModAmount_ = appliedValue(kInvert) < 0.5f ? 100.0f * e * e * e * e : -0.99f * e;
        applyParameter(kCutoff, appliedValue(kCutoff));
        break;
    }
    case kDecay:
        filterDecayCoef_ = approach(std::exp(4.8f - 4.6f * x), inv);
        // The accent decay is built on the normal decay, so changing either one derives it again.
        [[fallthrough]];
    case kAccentDecay: {
        const float d = appliedValue(kDecay), a = appliedValue(kAccentDecay);
        // At a = 0.5 both decays are equal; the default 0.35 makes the accented one e^0.45, about
        // 1.57 times, faster.
        accentDecayCoef_ = approach(std::exp(4.8f - 4.6f * d - 3.0f * (a - 0.5f)), inv);
        break;
    }
    case kAccentLevel:
        accentBoost_ = 3.0f * x;
        break;
    case kDrive:
        driveTarget_ = 8.0f * x * x + 1.0f;
        // Below 1% drive the threshold is ten times higher, which leaves ordinary levels
        // unclipped.
        clipThreshold_ = x >= 0.01f ? 4.0f : 40.0f;
        applyParameter(kReso, appliedValue(kReso));
        break;
    case kDriveType:
        driveType_ = x >= 0.5f;
        break;
    case kLevel:
        levelTarget_ = (0.015f * waveShape_ + 0.06f) * x * x;
        break;
    default:
        break;
    }
}

// ---- messages ----

const void* VintageBassline::getData(uint32_t code, int* size) {
    int ignored = 0;
    if (!size)
        size = &ignored;
    switch (code) {
    case kDisplayInfoCode:
        *size = int(sizeof displayInfo_);
        return displayInfo_;
    case kDisplayStateCode: {
        if (idleTime_ >= 0.5f) {
            displayFrame_ = 0;
        } else {
            // The floor prevents a division by zero before any note has set the increment.
            const float increment = oscIncrement_ > 1e-9f ? oscIncrement_ : 1e-9f;
            displayValue_ = std::clamp(1.0f - filterEnv_ / increment * 0.0025f, 0.0f, 1.0f);
            const float wave = values[kWave];
            // The filter position picks one of 16 frames, and the wave adds 0, 16 or 32, giving 1
            // to 48; 0 is kept for idle. A display value of 0.5 with the wave at 0.5 gives 9 + 16
            // = 25.
            displayFrame_ = int(15.0f * displayValue_ + 0.5f) + 1 + (wave > 0.33f ? 16 : 0) + (wave > 0.66f ? 16 : 0);
        }
        *size = int(sizeof displayFrame_);
        return &displayFrame_;
    }
    case AbstractRandomizerModel::kDataCode:
        return handOutRandomizer(randomizer_.get(), size);
    default:
        return kxDSP::getData(code, size);
    }
}

float VintageBassline::incrementOf(const uint8_t* entry) const {
    return bass::noteHz(entry) * invSampleRate_;
}

void VintageBassline::releaseFast() {
    ampDecayCoef_ = attackCoef_ = clickCoef_;
}

bool VintageBassline::noteOff(int note) {
    const uint8_t* next = notes_.release(note & 0x7F);
    // Falling back to a held note only moves the pitch target, so the pitch glides and the
    // envelopes run on.
    if (next)
        targetIncrement_ = incrementOf(next);
    else
        releaseFast();
    return true;
}

bool VintageBassline::noteOn(const uint8_t* m, int type) {
    // Every note record is copied whole (its type fixes its length); the stack keeps 32 bytes.
    ZxExtendedNoteEvent e;
    std::memcpy(&e, m, type == kEventExtendedNote ? sizeof(ZxExtendedNoteEvent) : sizeof(ZxNoteEvent));
    const int note = e.note & 0x7F;
    const int velocity = e.velocity & 0x7F;
    if (velocity == 0 || note < 2)
        return noteOff(note);
    if (type == kEventExtendedNote) {
        if (e.beats < -0.02f)
            return false;
        if (velocity < 2 && e.flag)
            return noteOff(note);
    }
    uint8_t entry[ZxNoteStack::kEventSize];
    std::memcpy(entry, &e, sizeof entry);
    // Stored entries all carry the plain note type, whichever record they came from.
    entry[0] = kEventNote;
    notes_.push(entry);
    targetIncrement_ = incrementOf(entry);
    // Any other note is legato: it changes the pitch target but restarts no envelope.
    // retriggerNext_ comes from the flag of the preceding plain note.
    if (notes_.count == 1 || retriggerNext_) {
        if (!holdPitch_)
            currentIncrement_ = targetIncrement_;
        ampDecayCoef_ = normalDecayCoef_;
        float f = 1.0f + envModAmount_;
        if (type == kEventExtendedNote) {
            const float level = std::isfinite(e.cutoff) ? std::clamp(e.cutoff, 0.0f, 4.0f) : 1.0f;
            f *= level * level;
            const float decay = std::isfinite(e.decay) ? std::clamp(e.decay, 0.0f, 1.0f) : 1.0f;
            // A decay of 1 would give the rate of normalDecayCoef_, 0.583 per second, so the curve
            // joins it smoothly; 0 gives about 52 per second.
            if (decay < 1.0f)
                ampDecayCoef_ = std::exp(-std::exp(-0.5396f - 4.5f * (decay - 1.0f)) * invSampleRate_);
        }
        filterDecay_ = &filterDecayCoef_;
        ampEnv_ = 1.0f;
        filterEnv_ = f * cutoffBase_;
        if (velocity < 50) {
            // Soft notes fade in more slowly, meeting the normal attack at velocity 50. At
            // velocity 20 the step per sample is exp(-2.1), about 0.12 of normal.
            attackCoef_ = 1.0f - std::exp(0.07f * float(velocity - 50)) * (1.0f - clickCoef_);
        } else {
            attackCoef_ = clickCoef_;
            if (velocity > 100) {
                filterDecay_ = &accentDecayCoef_;
                // The default accent level of 0.5 starts the envelope at 2.5.
                ampEnv_ = 1.0f + accentBoost_;
            }
        }
    }
    if (type == kEventExtendedNote)
        panTarget_ = std::isfinite(e.pan) ? std::clamp(e.pan, 0.0f, 1.0f) : 0.5f;
    else
        retriggerNext_ = e.flag != 0;
    holdPitch_ = false;
    return true;
}

bool VintageBassline::handleMidi(const uint8_t* m) {
    if (!m)
        return false;
    takeParameters(); // a note plays with the values set before it
    const int type = m[0] & 0xF0;
    switch (type) {
    case kEventNote:
        return noteOn(m, type);
    case kEventExtendedNote:
        // Only the exact type byte selects the extended record; others sharing its high nibble are
        // copied at the plain record's length.
        return m[0] == kEventExtendedNote ? noteOn(m, type) : noteOn(m, kEventNote);
    case 0x90: {
        ZxNoteEvent e;
        e.note = m[1] & 0x7F;
        e.velocity = m[2] & 0x7F;
        uint8_t bytes[sizeof e];
        std::memcpy(bytes, &e, sizeof e);
        return noteOn(bytes, kEventNote);
    }
    case 0x80:
        return noteOff(m[1]);
    case kEventTuning: {
        ZxTuningEvent e;
        float position = 0.0f, offset = 0.0f;
        if (!bass::readBend(m, &position, &offset, &e))
            return false;
        const float range = float(position > 0.0f ? e.bendRangeUp : e.bendRangeDown);
        // With a range of 2 semitones, position 1 and no offset this gives 0.561, which is
        // 2^(2/12) times the neutral 0.5.
        bendFactor_ = 0.5f * std::exp(kSemitone * (range * position + offset));
        return true;
    }
    case 0xB0: {
        const int number = m[1] & 0x7F;
        const int value = m[2];
        if (number == 7) {
            // A square law, scaled so that 127 gives 1.
            volume_ = float(value * value) * 6.200012e-05f;
        } else if (number == 84) {
            if (value < 128) {
                uint8_t entry[ZxNoteStack::kEventSize] = {kEventNote, uint8_t(value)};
                targetIncrement_ = currentIncrement_ = incrementOf(entry);
                // The next triggered note then glides from this pitch instead of jumping to its
                // own.
                holdPitch_ = true;
            }
        } else if (number == 120 || number == 123) {
            notes_.clear();
            releaseFast();
        }
        return true;
    }
    default:
        return false;
    }
}

// ---- audio ----

void VintageBassline::process(const float**, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    const float seconds = float(std::max(frames, 0)) * invSampleRate_;
    if (ampEnv_ + ampSmoothed_ < 1e-6f || frames <= 0 || !outputs || !outputs[0] || !outputs[1]) {
        // Nothing is sounding, so the gains can jump to their targets without a click, and the
        // next note starts with settled values.
        driveGain_ = driveTarget_;
        outputGain_ = volume_ * levelTarget_;
        idleTime_ = std::min(idleTime_ + seconds, 100.0f);
        return;
    }
    float dG = volume_ * levelTarget_ - outputGain_;
    float dD = driveTarget_ - driveGain_;
    dG = std::fabs(dG) < 1e-8f ? 0.0f : dG * rampCoef_;
    dD = std::fabs(dD) < 1e-8f ? 0.0f : dD * rampCoef_;
    const float W = waveShape_;
    const float k = damping_;
    // Envelope starts can reach 101 times the resting cutoff, so the coefficient is capped, and
    // lower damping allows a higher cap: 1.934 at 0.02, 0.75 at 1.5.
    const float gLimit = 1.95f - 0.8f * k;
    const float T = clipThreshold_;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    for (int n = 0; n < frames; ++n) {
        // The module stops where its amplifier has died away, at that sample: stopped only at a
        // block start, it would freeze the oscillator's phase at a point that moves with the block
        // size, and the next note would start from it.
        if (ampEnv_ + ampSmoothed_ < 1e-6f) {
            driveGain_ = driveTarget_;
            outputGain_ = volume_ * levelTarget_;
            break;
        }
        currentIncrement_ += (targetIncrement_ - currentIncrement_) * glideCoef_;
        const float i = currentIncrement_ * bendFactor_;
        oscIncrement_ = i;
        phase_ -= i;
        bass::mainOscillatorSteps(&impulses_, phase_, midThreshold_, midStepDone_, subStep_, subLevel_, W, i);
        const float s = takeBandLimitedStep(&impulses_);
        // The oscillator is a running sum: steps make the jumps, i * W the slope between them, and
        // the leak drains any offset that would otherwise build up.
        oscillator_ = oscillator_ + s - i * W - oscillator_ * leakCoef_;

        filterEnv_ += (cutoffBase_ - filterEnv_) * *filterDecay_;
        const float g = std::min(filterEnv_, gLimit);
        filter_.run(oscillator_, g, k);

        const float a = ampEnv_;
        ampSmoothed_ = a + (ampSmoothed_ - a) * attackCoef_;
        float y = ampSmoothed_ * filter_.pole;
        // An accent's excess above 1 falls at 10 per second; from 1 down, the coefficient set by
        // the note or its release takes over.
        ampEnv_ = a * (a > 1.0f ? accentFallCoef_ : ampDecayCoef_);

        const float D = driveGain_;
        if (!driveType_) {
            // Unclipped at unit drive this is 2.01 * y, close to the 2 * y of the other type, so
            // switching keeps the level.
            y = (2.0f * std::clamp(D * y, -T, T) + y) * 0.67f;
        } else {
            const float t = D * filter_.band;
            // Within the threshold the bracket is zero, so only the band signal's excess changes
            // the sound. It is scaled by the amplifier here because filter_.band has not been.
            y = 2.0f * y + (std::clamp(t, -T, T) - t) * ampSmoothed_;
        }

        // dcState_ follows the slow average, which removes content below roughly 70 Hz gradually.
        // The tiny constant makes the state settle at 1e-8 in silence instead of shrinking towards
        // zero.
        const float z = outputGain_ * y + 1e-8f - dcState_;
        dcState_ += z * leakCoef_;
        pan_ += (panTarget_ - pan_) * panCoef_;
        left[n] += (1.0f - pan_) * z;
        right[n] += pan_ * z;
        driveGain_ += dD;
        outputGain_ += dG;
    }
    if (status)
        *status &= ~orbPlugin::kStatusOutputSilent;
    // A held note keeps the display active while it sounds; once it has died away, the early
    // return above counts the idle time instead.
    if (notes_.count == 0)
        idleTime_ = std::min(idleTime_ + seconds, 100.0f);
    else
        idleTime_ = 0.0f;
}

} // namespace Orb::Zx
