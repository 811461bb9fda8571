/*
 * Plays the host's audio input, or generated noise, through note-triggered voices that gate it,
 * ring-modulate it or band-pass it at the note's pitch. Parameters and MIDI update the shared
 * settings_ and envelope_, and voices notice a change by comparing version numbers. process cuts
 * each call into pieces that fit the scratch buffer; renderPiece adds the Thru signal, then the
 * voices, frees those that have finished and measures the result for the displays that getData
 * reads. prepare has to run first, as it allocates the scratch buffer and sets the rates.
 */
#include "engine/instruments/live/AudioInputSynth.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "engine/core/ZxBusManager.h"
#include "engine/core/ZxEvent.h"
#include "engine/core/ZxPatch.h"
#include "framework/kxParameterType.h"
#include "platform/Random.h"

namespace Orb::Zx {

namespace {

// Envelope, pitch and gain targets are recomputed once per 32 samples, and the gains ramp linearly
// in between.
constexpr int kControlPeriod = 32;
constexpr float kGuard = 1e-8f;       // keeps the filter states out of subnormals
constexpr float kHighPassRate = 125.0f; // one-pole of about 20 Hz: coefficient 125 / rate
// The band-pass's damping; its gain at the centre is 1 / damping (+40 dB), so its output is
// scaled by the damping to pass a tone at the note at unity.
constexpr float kResoDamping = 0.01f;
// ln(4.5e-5) is about -10.01, so the meter formula in renderPiece reads practically 0 on silence.
constexpr float kMeterFloor = 4.5e-5f;
constexpr float kSemitone = 0.057762265f; // ln 2 / 12

const kxParameterTypeInt kPitchType("%+d", "semi", -24, 48);
const kxParameterTypeFloat kFineType("%+.0f", "cents", -100.0f, 100.0f);
const kxParameterTypeInt kVoicesType("%d", "voices", 1, 7);
const kxParameterTypeString kInputs("Stereo|Left|Right|Noise");
const kxParameterTypeString kModes("Gate|Ring|Reso");
const kxParameterTypedB kGainType("%+.1f", "dB", -100.0f, 12.0f);
const ZxEnvelopeTime kTime100(100.0f);
const ZxEnvelopeTime kTime30(30.0f);
const kxParameterTypeSquared kHoldType("%.1f", "ms", 0.0f, 500.0f);
const kxParameterTypePercent kPercent("%.0f", "%", 0.0f, 100.0f);

// Counts steps from zero whatever the type's range, so callers add the low end back: -24 for
// Pitch, 1 for Polyphony.
int stepIndex(const kxParameterType& type, float x) {
    return type.toIndex(x) - type.offset;
}

// One voice's state, kept inside the pool's voice block. The frequencies are in cycles per sample,
// pan runs from 0 (left) to 1 (right), and controlCountdown carries the samples left to the next
// control step from one call to the next.
struct VoiceState {
    int32_t note;
    // flagSeen follows flagged only after a render, which lets noteOn tell a flagged voice that
    // has already sounded from one started since the last render.
    uint8_t flagged, flagSeen;
    int32_t seenVersion;
    float frequency, currentFrequency;
    float ringPhase;
    float bandLeft, lowLeft, bandRight, lowRight;
    float svfTune, svfDamp;
    float hpLeft, hpRight, hpCoef;
    int32_t controlCountdown;
    float eventGain, gain, pan;
    float gainLeft, gainLeftStep, gainRight, gainRightStep;
    ZxEnvelope envelope;
};
static_assert(std::is_trivially_copyable_v<VoiceState>);
static_assert(ZxVoice::kStateOffset + sizeof(VoiceState) <= ZxVoiceManager::kDefaultBlockSize,
              "the input voice fits the pool's voice block");

VoiceState& stateOf(ZxVoice* voice) { return *voice->state<VoiceState>(); }

// sin(pi p) for p in -1..1, as an odd polynomial.
float ringSine(float p) {
    // Zero at -1, 0 and 1, so the phase wrap makes no jump. At p = 0.5 it gives 0.5 * 1.96875 =
    // 0.984, slightly under the true sine.
    const float p2 = p * p;
    return p * (3.0f + p2 * (-4.5f + 1.5f * p2));
}

// Renders n samples of one voice from the two input signals; false once its envelope finished.
bool renderVoice(ZxVoice* voice, const AudioInputSynth::Settings& s, const float* inL, const float* inR, float* outL,
                 float* outR, int n) {
    VoiceState& v = stateOf(voice);
    // Tested for inequality, not order, so one refresh catches up with any number of changes.
    if (v.seenVersion != s.version) {
        v.seenVersion = s.version;
        v.gain = s.levelGain * v.eventGain;
        v.envelope.refresh();
    }
    // Each pass ends at a control step or at the end of the piece, whichever comes first. The
    // control steps therefore stay 32 samples apart however the host divides its blocks.
    for (int i = 0; i < n;) {
        if (v.controlCountdown <= 0) {
            v.controlCountdown = kControlPeriod;
            // Half the rate at most: the ring's phase then wraps in one step.
            v.currentFrequency = std::min(s.pitchRatio * v.frequency, 0.5f);
            // The tuning coefficient is 2 sin(w / 2), approximated by w - w^3 / 24. Limiting w to
            // 1 stops the band-pass at about 0.159 of the sample rate, near 7 kHz at 44100 Hz;
            // higher notes resonate there.
            const float w = std::min(2.0f * float(M_PI) * v.currentFrequency, 1.0f);
            v.svfTune = w - w * w * w * 0.0416f;
            v.envelope.step();
            float g = v.envelope.value() * v.gain;
            if (s.mode == AudioInputSynth::kReso)
                g *= 0.5f;
            // The step starts from the gain actually reached, so rounding in one ramp is made up
            // in the next. The two sides share g linearly: a pan of 0.5 gives each one half.
            v.gainLeftStep = ((1.0f - v.pan) * g - v.gainLeft) / float(kControlPeriod);
            v.gainRightStep = (v.pan * g - v.gainRight) / float(kControlPeriod);
        }
        const int k = std::min(n - i, int(v.controlCountdown));
        switch (s.mode) {
        case AudioInputSynth::kRing:
            for (int j = i; j < i + k; ++j) {
                // The phase spans -1..1, two units per cycle, hence twice the frequency.
                v.ringPhase += 2.0f * v.currentFrequency;
                if (v.ringPhase > 1.0f)
                    v.ringPhase -= 2.0f;
                const float sine = ringSine(v.ringPhase);
                outL[j] += sine * inL[j] * v.gainLeft;
                outR[j] += sine * inR[j] * v.gainRight;
                v.gainLeft += v.gainLeftStep;
                v.gainRight += v.gainRightStep;
            }
            break;
        case AudioInputSynth::kReso: {
            const float unity = v.svfDamp;
            for (int j = i; j < i + k; ++j) {
                // The order within each pair matters: the low state integrates the band value just
                // updated. Swapping the two lines would change the filter's response and
                // stability.
                v.bandLeft += v.svfTune * (inL[j] - v.svfDamp * v.bandLeft - v.lowLeft + kGuard);
                v.lowLeft += v.svfTune * v.bandLeft;
                v.bandRight += v.svfTune * (inR[j] - v.svfDamp * v.bandRight - v.lowRight + kGuard);
                v.lowRight += v.svfTune * v.bandRight;
                outL[j] += v.bandLeft * unity * v.gainLeft;
                outR[j] += v.bandRight * unity * v.gainRight;
                v.gainLeft += v.gainLeftStep;
                v.gainRight += v.gainRightStep;
            }
            break;
        }
        default:
            for (int j = i; j < i + k; ++j) {
                const float l = inL[j] + kGuard, r = inR[j] + kGuard;
                // A one-pole low-pass follows the input's slow part, and subtracting it below
                // removes DC, which the gate would otherwise turn into thumps.
                v.hpLeft += (l - v.hpLeft) * v.hpCoef;
                v.hpRight += (r - v.hpRight) * v.hpCoef;
                outL[j] += (l - v.hpLeft) * v.gainLeft;
                outR[j] += (r - v.hpRight) * v.gainRight;
                v.gainLeft += v.gainLeftStep;
                v.gainRight += v.gainRightStep;
            }
            break;
        }
        v.controlCountdown -= k;
        i += k;
    }
    // A hostile input (not a number, or beyond any level) never sticks in the filters.
    if (!std::isfinite(v.bandLeft + v.lowLeft + v.bandRight + v.lowRight + v.hpLeft + v.hpRight))
        v.bandLeft = v.lowLeft = v.bandRight = v.lowRight = v.hpLeft = v.hpRight = 0.0f;
    v.flagSeen = v.flagged;
    voice->priority = float(voice->voiceState) + voice->rank + v.gainLeft + v.gainRight;
    // False tells renderPiece to give the voice back to the pool.
    return !v.envelope.finished();
}

} // namespace

#define INPUT_P(i, id, name, type, def, flags) \
    kxParameterInfo { i, id, 0, def, name, type, nullptr, flags, {0, 0} }

const kxParameterInfo AudioInputSynth::kParameters[kParameterCount] = {
    INPUT_P(kPitch, "Pitch", "Pitch", &kPitchType, 0.5f, 0),
    INPUT_P(kFine, "Fine", "Fine Tune", &kFineType, 0.5f, 0),
    INPUT_P(kPolyphony, "Polyphony", "Polyphony", &kVoicesType, 0.44f, 0),
    INPUT_P(kInput, "Input", "Input", &kInputs, 0.0f, 2),
    INPUT_P(kMode, "Mode", "Mode", &kModes, 0.0f, 0),
    INPUT_P(kThru, "Thru", "Thru", &kGainType, 0.5f, 0),
    INPUT_P(kAttack, "Attack", "Attack", &kTime100, 0.0f, 0),
    INPUT_P(kHold, "Hold", "Hold", &kHoldType, 0.1f, 0),
    INPUT_P(kDecay, "Decay", "Decay", &kTime30, 0.5f, 0),
    INPUT_P(kSustain, "Sustain", "Sustain", &kPercent, 1.0f, 0),
    INPUT_P(kRelease, "Release", "Release", &kTime30, 0.1f, 0),
    INPUT_P(kLevel, "Level", "Level", &kGainType, 0.5f, 0),
    INPUT_P(kVelSens, "VelSens", "Vel Sens", &kPercent, 0.5f, 0),
};

#undef INPUT_P

// Without a patch from the parent, streamManager_ stays null and renderPiece looks for no host
// input slots.
AudioInputSynth::AudioInputSynth(kxDSP_Parent* parent, kxStreamInfo* streamInfo)
    : ZxModule<AudioInputSynth, AnaloguePolyBase>(parent, streamInfo) {
    setParameterTable(kParameters, kParameterCount, kParameterCount);
    setMaxVoices(4);
    settings_.envelope = &envelope_;
    int size = 0;
    if (parent)
        if (const void* p = parent->getData(ZxPatch::kCodePatch, &size))
            streamManager_ = static_cast<ZxPatch*>(const_cast<void*>(p))->streamManager();
}

// The voices were started with a pointer to envelope_, so they are returned before the members are
// destroyed.
AudioInputSynth::~AudioInputSynth() {
    ZxVoiceUser::releaseAllVoices();
}

// Restarts the voices first, because the rate that call returns feeds all the settings below. The
// scratch buffer is reallocated only when the block size changes and never holds fewer than 64
// frames.
bool AudioInputSynth::prepare(kxStreamInfo* info) {
    sampleRate_ = restartVoices(info);
    settings_.invSampleRate = 1.0f / sampleRate_;
    const int block = std::max(streamInfo ? streamInfo->getBlockSize() : 0, 64);
    if (block != scratchFrames_ || !scratch_) {
        scratch_.reset(new float[size_t(block)]());
        scratchFrames_ = block;
    }
    std::fill(scratch_.get(), scratch_.get() + scratchFrames_, 0.0f);
    meterLevel_.store(0.0f, std::memory_order_relaxed);
    voiceLevel_.store(0.0f, std::memory_order_relaxed);
    meterHold_.store(0.0f, std::memory_order_relaxed);
    display_.store(0, std::memory_order_relaxed);
    // The envelopes step once per control period, so their rate is the sample rate divided by 32,
    // about 1378 Hz at 44100.
    envelope_.setControlRate(sampleRate_ / float(kControlPeriod));
    envelope_.setParameter(EnvelopeParams::VelCurve, 0.6f);
    envelope_.setParameter(EnvelopeParams::VoiceMuteFadeout, 0.1f);
    // Drops the wheel's share of the bend but keeps the tuning offset, as controller 121 does.
    bendSemitones_ = bendOffset_;
    applyAllParameters();
    // Starts on the target, so the Thru signal does not fade in after a restart.
    thruGain_ = thruTarget_;
    return true;
}

// The limit of 120 semitones keeps the ratio within 1/1024 to 1024. Both the parameters and the
// bend come through here, so neither overwrites the other's share.
void AudioInputSynth::applyPitch() {
    pitchRatio_ = std::exp(std::clamp(pitchSemitones_ + bendSemitones_, -120.0f, 120.0f) * kSemitone);
    settings_.pitchRatio = pitchRatio_;
}

// Non-finite values are refused up front, as clamp would let NaN through to the gains and the
// envelope.
void AudioInputSynth::applyParameter(int index, float x) {
    if (index < 0 || index >= kParameterCount || !std::isfinite(x))
        return;
    x = std::clamp(x, 0.0f, 1.0f);
    switch (index) {
    case kPitch:
    case kFine:
        // Either control recomputes the sum from both applied values. Pitch step 31 with Fine at
        // 0.75 gives 7 + 0.5 = 7.5 semitones.
        pitchSemitones_ =
            float(stepIndex(kPitchType, appliedValue(kPitch)) - 24) + 2.0f * appliedValue(kFine) - 1.0f;
        applyPitch();
        break;
    case kPolyphony:
        setMaxVoices(std::clamp(stepIndex(kVoicesType, x) + 1, 1, 8));
        break;
    case kInput:
        input_ = std::clamp(stepIndex(kInputs, x), 0, 3);
        break;
    case kMode:
        settings_.mode = std::clamp(stepIndex(kModes, x), 0, 2);
        break;
    case kThru:
        // A value of 0.5 gives unity and 1.0 gives 4, or +12 dB. Once muted, later Thru changes
        // keep a target of zero.
        thruTarget_ = thruMuted_.load(std::memory_order_relaxed) ? 0.0f : 4.0f * x * x;
        break;
    case kAttack:
        envelope_.setParameter(EnvelopeParams::AttackTime, x);
        break;
    case kHold:
        envelope_.setParameter(EnvelopeParams::HoldTime, 0.35356f * x);
        break;
    case kDecay:
        envelope_.setParameter(EnvelopeParams::DecayTime, x);
        // Kept beside the envelope because noteOn scales it by an extended note's own decay
        // factor.
        settings_.decayValue = x;
        break;
    case kSustain:
        envelope_.setParameter(EnvelopeParams::SustainLevel, x);
        break;
    case kRelease:
        envelope_.setParameter(EnvelopeParams::ReleaseTime, x);
        break;
    case kLevel:
        settings_.levelGain = 4.0f * x * x;
        break;
    case kVelSens:
        envelope_.setParameter(EnvelopeParams::VelSens, x);
        break;
    default:
        break;
    }
    // Tells the sounding voices to take the new gain and refresh their envelopes at the next
    // render.
    ++settings_.version;
}

// Only raises the flag; process turns it into a zero target, so the Thru signal fades out instead
// of being cut.
bool AudioInputSynth::setData(uint32_t code, const void* data, int size) {
    if (code == ZxPatch::kCodeDisable) {
        thruMuted_.store(true, std::memory_order_relaxed);
        return true;
    }
    (void)data;
    (void)size;
    return false;
}

// The answers are copied into members so that the returned pointers outlive the call; the next
// request for the same code overwrites them.
const void* AudioInputSynth::getData(uint32_t code, int* size) {
    int ignored = 0;
    if (!size)
        size = &ignored;
    *size = 0;
    // Reading is what makes the held peak fall: each halving lowers the meter by 0.1 * ln 2, about
    // 0.07, unless the signal is louder. The fall therefore depends on how often the meter or the
    // display state is polled.
    const auto halveHold = [this] {
        meterHold_.store(0.5f * meterHold_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    };
    switch (code) {
    case kMeterCode:
        meterAnswer_ = meterLevel_.load(std::memory_order_relaxed);
        halveHold();
        *size = 4;
        return &meterAnswer_;
    case kVoiceLevelCode:
        voiceAnswer_ = voiceLevel_.load(std::memory_order_relaxed);
        *size = 4;
        return &voiceAnswer_;
    case kDisplayInfoCode:
        *size = int(sizeof displayInfo_);
        return displayInfo_;
    case kDisplayStateCode:
        displayAnswer_ = display_.load(std::memory_order_relaxed);
        halveHold();
        *size = 4;
        return &displayAnswer_;
    default:
        return nullptr;
    }
}

// Moves the voices into their release stage without freeing them; renderPiece does that when each
// envelope has finished.
void AudioInputSynth::releaseAll() {
    for (ZxVoice* v = ownVoices(); v; v = v->nextOwn) {
        v->voiceState = ZxVoice::kReleased;
        stateOf(v).envelope.enterStage(ZxEnvelope::Release);
    }
}

// Uses the Kill stage rather than the normal release. The voice remains in the list until its
// envelope finishes, so the caller gets no free voice immediately. Voices of other owners are left
// alone.
void AudioInputSynth::releaseVoice(ZxVoice* voice, int32_t*) {
    if (!voice || voice->owner != this)
        return;
    voice->voiceState = ZxVoice::kKilled;
    stateOf(voice).envelope.enterStage(ZxEnvelope::Kill);
}

// Shared by native events and MIDI note-ons. A flagged note first releases the flagged voices that
// have already been rendered; flagged notes arriving together, before the next render, do not cut
// each other off.
void AudioInputSynth::noteOn(const uint8_t* m, int type) {
    ZxExtendedNoteEvent e;
    // The short event has no extended fields, so only its own size is read from the message; pan
    // and decay are used below for the extended type alone.
    std::memcpy(&e, m, type == kEventExtendedNote ? sizeof(ZxExtendedNoteEvent) : sizeof(ZxNoteEvent));
    if (e.flag)
        for (ZxVoice* v = ownVoices(); v; v = v->nextOwn)
            if (v->voiceState > ZxVoice::kReleased && stateOf(v).flagSeen) {
                v->voiceState = ZxVoice::kReleased;
                stateOf(v).envelope.enterStage(ZxEnvelope::Release);
            }
    ZxVoice* voice = allocateVoice(0, nullptr);
    // With no voice to be had the note is dropped, though flagged voices have already been
    // released.
    if (!voice)
        return;
    VoiceState& v = stateOf(voice);
    // The block may still hold an earlier voice's state, so filters, phase and gains all restart
    // from zero.
    v = VoiceState{};
    v.note = e.note;
    v.flagged = e.flag;
    // One behind the current version, which forces a refresh at the first render.
    v.seenVersion = settings_.version - 1;
    const float key = float(e.note) + float(std::clamp(e.transpose, -128, 128));
    // Cycles per sample: key 81 is 880 Hz, or about 0.01995 at 44100 Hz. The pitch ratio is
    // applied later, in renderVoice, so bends reach voices already sounding.
    v.frequency = 440.0f * std::exp((key - 69.0f) * kSemitone) * settings_.invSampleRate;
    v.svfDamp = kResoDamping;
    v.pan = 0.5f;
    if (type == kEventExtendedNote) {
        v.pan = std::isfinite(e.pan) ? std::clamp(e.pan, 0.0f, 1.0f) : 0.5f;
        // A factor of 1 leaves the decay unchanged. With the Decay control at 0.5, a factor of 2
        // adds 0.5 and a factor of 0 subtracts 0.5.
        if (std::isfinite(e.decay))
            v.envelope.timeMod[ZxEnvelope::Decay] = (std::clamp(e.decay, 0.0f, 4.0f) - 1.0f) * settings_.decayValue;
    }
    v.hpCoef = kHighPassRate * settings_.invSampleRate;
    v.eventGain = std::isfinite(e.gain) ? std::clamp(e.gain, 0.0f, 4.0f) : 1.0f;
    v.gain = v.eventGain * settings_.levelGain;
    // The envelope's starting level sets the gains directly, and the zero countdown makes the
    // first render compute a ramp from there before it outputs a sample.
    const float h = v.envelope.start(&envelope_, float(e.velocity & 0x7F) / 127.0f, 0.0f);
    v.controlCountdown = 0;
    v.gainRight = h * v.gain * v.pan;
    v.gainLeft = h * v.gain - v.gainRight;
}

bool AudioInputSynth::handleMidi(const uint8_t* m) {
    if (!m)
        return false;
    takeParameters();
    // Masks off the channel, so channel messages are accepted on all sixteen.
    const int type = m[0] & 0xF0;
    switch (type) {
    case kEventNote:
    case kEventExtendedNote:
        noteOn(m, type);
        return true;
    case 0x90:
        if (m[2] & 0x7F) {
            // Repacked as a native note, so noteOn has a single layout to read. Velocity 0 falls
            // through to the note-off below.
            ZxNoteEvent e;
            e.note = m[1] & 0x7F;
            e.velocity = m[2] & 0x7F;
            noteOn(reinterpret_cast<const uint8_t*>(&e), kEventNote);
            return true;
        }
        [[fallthrough]];
    case 0x80: {
        const int key = m[1] & 0x7F;
        // 0x80 lies outside MIDI's 7-bit velocities, so an ordinary note-off cannot ask for the
        // kill.
        const bool kill = type == 0x80 && m[2] == 0x80;
        for (ZxVoice* v = ownVoices(); v; v = v->nextOwn)
            if (stateOf(v).note == key) {
                v->voiceState = kill ? ZxVoice::kKilled : ZxVoice::kReleased;
                stateOf(v).envelope.enterStage(kill ? ZxEnvelope::Kill : ZxEnvelope::Release);
            }
        return true;
    }
    case kEventTuning: {
        ZxTuningEvent e;
        std::memcpy(&e, m, sizeof e);
        // A non-finite event is swallowed and leaves the current bend as it is.
        if (std::isfinite(e.wheel) && std::isfinite(e.tuningOffset)) {
            const float wheel = std::clamp(e.wheel, -1.0f, 1.0f);
            bendOffset_ = std::clamp(e.tuningOffset, -96.0f, 96.0f);
            // The wheel is scaled by the range for its direction: 0.5 with an upward range of 2
            // and no offset bends by one semitone.
            bendSemitones_ = float(wheel > 0.0f ? e.bendRangeUp : e.bendRangeDown) * wheel + bendOffset_;
            applyPitch();
        }
        return true;
    }
    case 0xB0: {
        const int number = m[1] & 0x7F;
        if (number == 120 || number == 123) {
            releaseAll();
        } else if (number == 121) {
            // Resetting the controllers centres the wheel but keeps the tuning offset.
            bendSemitones_ = bendOffset_;
            applyPitch();
        }
        return true;
    }
    default:
        return false;
    }
}

// Renders at most scratchFrames_ samples, adding to the outputs. The Thru pass comes first because
// in noise mode it also generates the signal the voices then process.
void AudioInputSynth::renderPiece(float** outputs, int offset, int frames, unsigned* status) {
    // Share of the remaining distance covered per sample; the Thru gain settles with a time
    // constant of 1/32 second, about 31 ms.
    const float c = 32.0f * settings_.invSampleRate;
    // Snapping ends the exponential approach, so a muted Thru reaches exactly zero and the silence
    // test at the end can succeed.
    if (std::fabs(thruTarget_ - thruGain_) < 1e-8f)
        thruGain_ = thruTarget_;
    const float* inL = scratch_.get();
    const float* inR = scratch_.get();
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    const float thruStart = thruGain_;
    if (input_ == kNoise) {
        float* noise = scratch_.get();
        for (int i = 0; i < frames; ++i) {
            const float n = float(platform::rand()) / 65535.0f - 0.25f;
            noise[i] = n;
            outL[i] += n * thruGain_;
            outR[i] += n * thruGain_;
            thruGain_ += (thruTarget_ - thruGain_) * c;
        }
    } else {
        const float* const* host = streamManager_ ? streamManager_->hostInputSlots() : nullptr;
        const int k = host ? streamManager_->hostInputSlotCount() : 0;
        // The host slots hold one block of the bus manager's size.
        if (k > 0 && offset + frames <= streamManager_->blockSize()) {
            // Left and Right feed one slot to both sides and Stereo uses slots 0 and 1. With a
            // single slot, all of these choices fall back to slot 0.
            inL = host[input_ == kRight && k > 1 ? 1 : 0] + offset;
            inR = host[input_ == kLeft ? 0 : k > 1 ? 1 : 0] + offset;
        }
        for (int i = 0; i < frames; ++i) {
            thruGain_ += (thruTarget_ - thruGain_) * c;
            outL[i] += inL[i] * thruGain_;
            outR[i] += inR[i] * thruGain_;
        }
    }
    // Decided before the loop, because a voice may sound its last samples and be freed within this
    // piece.
    if (ownVoices() && status)
        *status &= ~orbPlugin::kStatusOutputSilent;
    for (ZxVoice* v = ownVoices(); v;) {
        // Read before the voice can be freed, since its link is not to be relied on afterwards.
        ZxVoice* next = v->nextOwn;
        if (!renderVoice(v, settings_, inL, inR, outL, outR, frames))
            freeVoice(v);
        v = next;
    }
    // The meter (the Thru gain stepped once more per sample during the pass, as the design has it).
    float peak = kMeterFloor;
    float thru = thruStart;
    for (int i = 0; i < frames; ++i) {
        // Measured on the output buffers, so anything already in them before this module added its
        // share counts too.
        peak = std::max(peak, std::max(std::fabs(outL[i]), std::fabs(outR[i])));
        thru += (thruTarget_ - thru) * c;
    }
    // Written as a negated comparison so that NaN, which fails every comparison, is caught along
    // with huge values.
    if (!(peak < 1e30f))
        peak = kMeterFloor; // a hostile input shows nothing rather than NaN
    const float hold = std::max(meterHold_.load(std::memory_order_relaxed), peak);
    meterHold_.store(hold, std::memory_order_relaxed);
    // Logarithmic scale: a peak of 1 reads 1.0, a peak of 0.1 reads about 0.77, and louder signals
    // stay at 1.
    const float meter = std::min(1.0f, std::log(hold) * 0.1f + 1.0f);
    meterLevel_.store(meter, std::memory_order_relaxed);
    float voice = 0.0f;
    // Only the first voice in the list stands for the voice level, not the sum of them all.
    if (ZxVoice* first = ownVoices())
        voice = stateOf(first).gainLeft + stateOf(first).gainRight;
    voiceLevel_.store(voice, std::memory_order_relaxed);
    // Packs the voice gain and the meter into a single display step from 0 to 31.
    display_.store(int32_t(std::clamp(voice * 0.1f + meter, 0.0f, 1.0f) * 31.0f), std::memory_order_relaxed);
    // An open Thru counts as sound even with no voices and a silent input; during a fade the
    // remaining gain keeps the output marked as active.
    if (thruTarget_ + thruGain_ > 0.0f && status)
        *status &= ~orbPlugin::kStatusOutputSilent;
}

void AudioInputSynth::process(const float**, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    // Applied on each call, because the flag can be raised at any time without a parameter change
    // to carry it.
    if (thruMuted_.load(std::memory_order_relaxed))
        thruTarget_ = 0.0f;
    if (frames <= 0 || !outputs || !outputs[0] || !outputs[1] || !scratch_)
        return;
    // The noise buffer holds one prepared block: longer calls are rendered in pieces.
    for (int done = 0; done < frames;) {
        // With a 512-frame buffer, a call of 1000 frames renders as 512 and then 488. Voice state
        // and the Thru gain carry over between pieces.
        const int n = std::min(frames - done, scratchFrames_);
        renderPiece(outputs, offset + done, n, status);
        done += n;
    }
}

} // namespace Orb::Zx
