/*
 * Turns notes into electric piano sound by adding pooled voices into a stereo pair and running the
 * result through one embedded tremolo. Parameter values are stored in setParameter and later
 * turned by applyParameter into gains and per-sample coefficients in settings_, which is handed to
 * the voices at note start and at every render. Tremolo values skip that step and go straight to
 * the tremolo. handleMidi starts, retunes and releases voices, while process renders them in
 * pieces no longer than the shared noise buffer and frees those that have ended. The coefficients
 * depend on the sample rate, so prepare has to run before any note.
 */
#include "engine/instruments/keyboards/ElectricPianoModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/ZxEvent.h"
#include "engine/sequencers/randomizers/ElectricPianoRandomizer.h"
#include "engine/instruments/ShownText.h"
#include "framework/kxParameterType.h"

namespace Orb::Zx {

namespace {

// Pickup law mix: electrostatic at 0, electromagnetic at 1.
class kxParameterPUMix : public kxParameterTypeFloat {
public:
    // The "%.0f" format here serves the base class, since toText below writes its own strings.
    kxParameterPUMix() : kxParameterTypeFloat("%.0f", nullptr, 0.0f, 1.0f) {}
    void toText(char* out, int size, float x) const override {
        if (size <= 0)
            return;
        // A NaN or infinite value is shown as 0, so it reads "El-Static" instead of printing
        // "nan".
        x = std::isfinite(x) ? x : 0.0f;
        if (x < 0.02f)
            std::snprintf(out, size_t(size), "El-Static");
        else if (x < 0.5f)
            std::snprintf(out, size_t(size), "%.0f%% El-Sta.", double(100.0f - 200.0f * x));
        else if (x < 0.99f)
            std::snprintf(out, size_t(size), "%.0f%% El-Mag.", double((x - 0.5f) * 200.0f));
        else
            std::snprintf(out, size_t(size), "El-Magnetic");
    }
    float fromText(const char* text, float current) const override {
        float x = current;
        // The search works on the copy x, so when it finds nothing the base class still parses the
        // text against the untouched current value.
        return findShownValue(*this, text, &x) ? x : kxParameterTypeFloat::fromText(text, current);
    }
};

// Attack: hard below the centre, soft above it.
class kxParameterAttack : public kxParameterTypeFloat {
public:
    kxParameterAttack() : kxParameterTypeFloat("%.0f", nullptr, 0.0f, 1.0f) {}
    void toText(char* out, int size, float x) const override {
        if (size <= 0)
            return;
        x = std::isfinite(x) ? x : 0.0f;
        // The centre belongs to the hard side: 0 gives "100% Hard", 0.5 gives "0% Hard" and 0.75
        // gives "50% Soft". This runs the same way as applyParameter, which stores 1 - x as the
        // hardness.
        if (x <= 0.5f)
            std::snprintf(out, size_t(size), "%.0f%% Hard", double(100.0f - 200.0f * x));
        else
            std::snprintf(out, size_t(size), "%.0f%% Soft", double((x - 0.5f) * 200.0f));
    }
    float fromText(const char* text, float current) const override {
        float x = current;
        return findShownValue(*this, text, &x) ? x : kxParameterTypeFloat::fromText(text, current);
    }
};

const kxParameterPUMix kPUMix;
const kxParameterAttack kAttackType;
// The ranges of these types set what the user reads, while applyParameter mostly works from the
// raw 0..1 value with formulas of its own. A changed time range therefore alters the text and not
// the sound. The exceptions are kSemis and kVoices, whose toIndex also yields the value used for
// the sound.
const kxParameterTypeFloat kHeight("%.1f", "mm", 0.0f, 5.0f);
const kxParameterTypeFloat kDistance("%.1f", "mm", 0.1f, 10.0f);
const kxParameterTypePercent kPercent("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeBiPercent kBiPercent("%+.0f", "%", -100.0f, 100.0f);
const kxParameterTypeSec kDecayTime(nullptr, nullptr, 0.1f, 20.0f);
const kxParameterTypeSec kPeakTime(nullptr, nullptr, 0.003f, 0.05f);
const kxParameterTypeSec kReleaseTime(nullptr, nullptr, 0.1f, 5.0f);
const kxParameterTypeSec kBellDecayTime(nullptr, nullptr, 0.1f, 7.0f);
const kxParameterTypeSec kNoiseDecayTime(nullptr, nullptr, 0.1f, 3.0f);
const kxParameterTypedB kMixLevel("%+.1f", "dB", -100.0f, 6.0f);
const kxParameterTypeInt kSemis("%d", "semi", 0, 60);
const kxParameterTypeExp kNoiseFreqType(nullptr, "Hz", 200.0f, 16000.0f);
const kxParameterTypeInt kNoiseAttackType("%d", "ms", 1, 49);
const kxParameterTypeExp kRateType("%.2f", "Hz", 0.25f, 13.0f);
const kxParameterTypeString kModes("Trem|Pan");
const kxParameterTypeInt kVoices("%d", "Voices", 1, 47);

// Both sizes come from ElectricPianoSettings, which also dimensions the noise arrays in the class,
// so the loops here can't run past them when a size changes.
constexpr int kLanes = ElectricPianoSettings::kNoiseLanes;
constexpr int kPiece = ElectricPianoSettings::kNoiseFrames;

} // namespace

using P = ElectricPianoModel;
// The rows stand in the order of the Parameter enum, and a new parameter needs its entry at the
// same place in both. The number before the display name is on the 0..1 scale, not in the shown
// unit.
const kxParameterInfo ElectricPianoModel::kParameters[kParameterCount] = {
    {P::kPickupOn, "PickupOn", 0, 1.0f, "Pickup On", &kxOnOffType, nullptr, 0},
    {P::kPickupType, "PickupType", 0, 0.0f, "Pickup Type", &kPUMix, "Electromagnetic / electrostatic mix", 0},
    {P::kPickupHeight, "PickupHeight", 0, 1.0f, "Pickup Height", &kHeight, "Even/odd harmonics", 0},
    {P::kPickupDistance, "PickupDistance", 0, 0.5f, "Pickup Distance", &kDistance, "Brightness", 0},
    {P::kPickupKeytrack, "PickupKeytrack", 0, 0.5f, "Pickup Keytrack", &kPercent, "Brightness across keyboard", 0},
    {P::kVeloToLevel, "VeloToLevel", 0, 0.3f, "Velocity To Level", &kPercent, nullptr, 0},
    {P::kVeloToCharacter, "VeloToCharacter", 0, 1.0f, "Velocity To Character", &kPercent, nullptr, 0},
    {P::kDecay, "Decay", 0, 0.5f, "Decay", &kDecayTime, "Decay time", 0},
    {P::kDecayKeytrack, "DecayKeytrack", 0, 0.5f, "Decay Keytrack", &kPercent, "Decay time across keyboard", 0},
    {P::kAttack, "Attack", 0, 0.5f, "Attack", &kAttackType, "Soft/Hard attack", 0},
    {P::kAttackMode, "AttackMode", 0, 0.1f, "Peak Length", &kPeakTime, "Peak Length", 0},
    {P::kAttackVelo, "AttackVelo", 0, 0.0f, "Velocity To Attack", &kPercent, "Velocity to attacke", 0},
    {P::kRelease, "Release", 0, 0.1f, "Release", &kReleaseTime, "Length of release", 0},
    {P::kBellOn, "BellOn", 0, 1.0f, "Bell On", &kxOnOffType, nullptr, 0},
    {P::kBellMix, "BellMix", 0, 0.0f, "Bell Mix", &kMixLevel, nullptr, 0},
    {P::kBellPUMix, "BellPUMix", 0, 0.0f, "Bell Dry/Pickup", &kBiPercent, nullptr, 0},
    {P::kBellKeytrack, "BellKeytrack", 0, 0.5f, "Bell Keytracking", &kBiPercent, nullptr, 0},
    {P::kBellDecay, "BellDecay", 0, 0.2f, "Bell Decay", &kBellDecayTime, nullptr, 0},
    {P::kBellTune, "BellTune", 0, 0.5f, "Bell Tuning", &kSemis, nullptr, 0},
    {P::kBellKey2Tune, "BellKey2Tune", 0, 1.0f, "Bell Tune Keytracking", &kPercent, nullptr, 0},
    {P::kNoiseOn, "NoiseOn", 0, 1.0f, "Noise On", &kxOnOffType, nullptr, 0},
    {P::kNoiseMix, "NoiseMix", 0, 0.0f, "Noise Mix", &kMixLevel, nullptr, 0},
    {P::kNoiseDecay, "NoiseDecay", 0, 0.5f, "Noise Decay", &kNoiseDecayTime, nullptr, 0},
    {P::kNoiseFreq, "NoiseFreq", 0, 0.8f, "Noise Frequency", &kNoiseFreqType, nullptr, 0},
    {P::kNoiseRand, "NoiseRand", 0, 0.0f, "Noise Random", &kPercent, nullptr, 0},
    {P::kNoiseFreqKeytrack, "NoiseFreqKeytrack", 0, 0.5f, "Noise Frequency Keytrack", &kPercent, nullptr, 0},
    {P::kNoiseAttack, "NoiseAttack", 0, 1.0f, "Noise Attack", &kNoiseAttackType, nullptr, 0},
    {P::kTremoloOn, "TremoloOn", 0, 1.0f, "Tremolo On", &kxOnOffType, nullptr, 0},
    {P::kTremoloDepth, "TremoloDepth", 0, 0.0f, "Tremolo Depth", &kPercent, nullptr, 0},
    {P::kTremoloSync, "TremoloSync", 0, 1.0f, "Tremolo Sync", &kxOnOffType, nullptr, 0},
    {P::kTremoloRate, "TremoloRate", 0, 0.78f, "Tremolo Rate", &kRateType, nullptr, 0},
    {P::kTremoloMode, "TremoloMode", 0, 1.0f, "Tremolo Mode", &kModes, nullptr, 0},
    {P::kPolyphony, "Polyphony", 0, 0.25f, "Polyphony", &kVoices, nullptr, 3},
};

// randomizer_ is built last, after tremolo_, and stays null until then, which is why setParameter
// tests it before use while it uses tremolo_ directly.
ElectricPianoModel::ElectricPianoModel(kxDSP_Parent* parent, kxStreamInfo* streamInfo)
    : ZxModule<ElectricPianoModel, AnaloguePolyBase>(parent, streamInfo),
      tremolo_(std::make_unique<VintageTremolo>(this, streamInfo)),
      randomizer_(std::make_unique<ElectricPianoRandomizer>(this)) {
    setVoiceStateBytes(ElectricPianoVoice::stateBytes());
    // The settings point into this object's own arrays, so a model must stay at its address: a
    // copied or moved one would still refer to the noise of the first.
    settings_.noiseA = noiseA_;
    settings_.noiseB = noiseB_;
}

ElectricPianoModel::~ElectricPianoModel() {
    // Voices come from the patch's pool and carry an owner pointer to this model, so they are
    // given up before the members they depend on are destroyed.
    ZxVoiceUser::releaseAllVoices();
}

bool ElectricPianoModel::prepare(kxStreamInfo* streamInfo) {
    // The sample rate has to be known first, because the coefficients computed below and in
    // applyParameter divide by it.
    settings_.sampleRate = restartVoices(streamInfo);
    tremolo_->prepare(this->streamInfo);
    // As a factor per sample this is a time constant of 1/400 s, or 2.5 ms: about 0.991 at 44100
    // Hz. releaseVoice uses it to fade a stolen voice quickly without a click.
    fastReleaseCoef_ = std::exp(-400.0f / settings_.sampleRate);
    applyAllParameters();
    // Applying the polyphony above may have raised the flag, and leaving it set would make the
    // next process call release all voices for nothing.
    polyphonyChanged_ = false; // no voice is left to cut
    // applyParameter ignores the tremolo's indices, so its values are sent here separately.
    for (int i = kTremoloOn; i <= kTremoloMode; ++i)
        forwardToTremolo(i);
    return true;
}

void ElectricPianoModel::setParameter(int index, float value) {
    // The base class has to store the value first, because forwardToTremolo reads it back from
    // values instead of taking it as an argument.
    ZxModule::setParameter(index, value);
    if (index >= kTremoloOn && index <= kTremoloMode)
        forwardToTremolo(index);
    if (randomizer_)
        randomizer_->endRandomizeSession();
}

void ElectricPianoModel::forwardToTremolo(int index) {
    switch (index) {
    case kTremoloOn:
    case kTremoloDepth:
        // The switch is folded into the depth: off multiplies it by 0, so the tremolo keeps
        // running with no depth, and on passes the depth unchanged. Either parameter sends the
        // product of both.
        tremolo_->setParameter(VintageTremolo::kDepth, values[kTremoloOn] * values[kTremoloDepth]);
        break;
    case kTremoloSync:
        tremolo_->setParameter(VintageTremolo::kSync, values[kTremoloSync]);
        // The rate is sent again after the sync switch because the same 0..1 value stands for a
        // note length while synced and for a frequency otherwise.
        tremolo_->setParameter(VintageTremolo::kRate, values[kTremoloRate]);
        break;
    case kTremoloRate:
        tremolo_->setParameter(VintageTremolo::kRate, values[kTremoloRate]);
        break;
    case kTremoloMode:
        tremolo_->setParameter(VintageTremolo::kMode, values[kTremoloMode]);
        break;
    default:
        break;
    }
}

// Computes both bell gains from the applied values of all three bell parameters, so it gives the
// same result whichever of them changed and in whatever order they arrive.
void ElectricPianoModel::applyBellGains() {
    const float p = appliedValue(kBellPUMix);
    // One path stays at full gain while the other fades, with both full at the centre. For p = 0
    // the gains are a = 2.5 and b = 0, for 0.5 they are 2.5 and 1, for 0.75 they are 1.25 and 1,
    // and for 1 they are 0 and 1.
    const float a = p <= 0.5f ? 2.5f : 2.5f - 5.0f * (p - 0.5f);
    const float b = p >= 0.5f ? 1.0f : 2.0f * p;
    const float mix = appliedValue(kBellMix);
    // Squaring gives the mix control a finer low end: 0.5 yields 0.25. With the bell switched off,
    // m and so both gains are 0.
    const float m = mix * mix * appliedValue(kBellOn);
    settings_.bellDryGain = a * m;
    settings_.bellPickupGain = b * m;
}

// Runs when a value is taken over, not when it is set. Every coefficient below has the form
// exp(-rate / sr), so it lies between 0 and 1, and a lower rate brings it closer to 1 and makes
// the stage last longer. All of them must be recomputed when the sample rate changes.
void ElectricPianoModel::applyParameter(int index, float x) {
    const float sr = settings_.sampleRate;
    ElectricPianoSettings& s = settings_;
    switch (index) {
    case kPickupOn: s.pickupOn = x; break;
    case kPickupType: s.pickupType = x; break;
    case kPickupHeight: s.pickupHeight = x; break;
    case kPickupDistance: s.pickupDistance = x; break;
    case kPickupKeytrack: s.pickupKeytrack = x; break;
    case kVeloToLevel: s.veloToLevel = x; break;
    case kVeloToCharacter: s.veloToCharacter = x; break;
    case kDecay: s.decayAmount = x; break;
    case kDecayKeytrack: s.decayKeytrack = x; break;
    case kAttack: s.attackHardness = 1.0f - x; break;
    // The rate falls from about 439 per second at x = 0 to 44 at x = 1, so the time constant grows
    // from about 2.3 ms to 23 ms.
    case kAttackMode: s.peakCoef = std::exp(-44.0f * std::exp(2.3f - 2.3f * x) / sr); break;
    case kAttackVelo: s.attackVelo = x; break;
    // The rate falls from about 403 per second at x = 0 to 1 at x = 1, a time constant from 2.5 ms
    // to one second on an exponential scale.
    case kRelease: s.releaseCoef = std::exp(-std::exp(6.0f - 6.0f * x) / sr); break;
    case kBellOn:
    case kBellMix:
    case kBellPUMix: applyBellGains(); break;
    case kBellKeytrack: s.bellKeytrack = 2.0f * x - 1.0f; break;
    case kBellDecay: s.bellDecayCoef = std::exp(-0.75f * std::exp(6.0f - 6.0f * x) / sr); break;
    case kBellTune: s.bellTune = kSemis.toIndex(x) - kSemis.offset; break;
    case kBellKey2Tune: s.bellKeyToTune = x; break;
    case kNoiseOn:
    case kNoiseMix: {
        const float mix = appliedValue(kNoiseMix);
        // The switch and the mix share this gain, so both cases recompute it from the applied
        // values. A mix of 0.5 gives 0.75 and a full mix gives 3.
        s.noiseGain = 3.0f * mix * mix * appliedValue(kNoiseOn);
        break;
    }
    case kNoiseDecay: s.noiseDecayCoef = std::exp(-std::exp(5.0f - 5.0f * x) / sr); break;
    case kNoiseFreq: s.noiseFreq = x; break;
    case kNoiseRand: s.noiseRandom = x; break;
    case kNoiseFreqKeytrack: s.noiseFreqKeytrack = x; break;
    case kNoiseAttack: s.noiseAttackAmount = 1.0f - x; break;
    case kPolyphony: {
        const int n = kVoices.toIndex(x);
        setMaxVoices(n);
        // Only a real change of the count raises the flag, so setting the same polyphony again
        // leaves sounding notes alone. The release itself waits for the next process call.
        if (n != polyphony_)
            polyphonyChanged_ = true;
        polyphony_ = n;
        break;
    }
    default:
        break; // the tremolo's values went to it in setParameter
    }
}

const kxParameterInfo* ElectricPianoModel::getParameterInfo(int index) {
    const kxParameterInfo* own = ZxModule::getParameterInfo(index);
    if (index != kTremoloRate || !own)
        return own;
    // The own record (its index, id and name) with the display type of the tremolo's rate.
    rateRecord_ = *own;
    if (const kxParameterInfo* rate = tremolo_->getParameterInfo(VintageTremolo::kRate))
        rateRecord_.type = rate->type;
    return &rateRecord_;
}

void ElectricPianoModel::hostInfoChanged(unsigned changeMask, double value) {
    tremolo_->hostInfoChanged(changeMask, value);
}

// The returned pointers refer to members of this model, so they are valid only as long as it
// lives, and a later request may change what they point to. The size argument may be null.
const void* ElectricPianoModel::getData(uint32_t code, int* size) {
    if (code == kDisplayInfoCode) {
        displayInfo_[0] = 2;
        displayInfo_[1] = 2;
        displayInfo_[2] = 1;
        displayInfo_[3] = 1;
        displayInfo_[4] = 5;
        if (size)
            *size = int(sizeof displayInfo_);
        return displayInfo_;
    }
    if (code == kDisplayStateCode) {
        // Adding 0.5 before the cut to int rounds to the nearest of 17 steps, 0 to 16: a level of
        // 0.5 gives 8, and levels above 1 stay at 16.
        displayFrame_ = std::clamp(int(16.0f * display_ + 0.5f), 0, 16);
        if (size)
            *size = int(sizeof displayFrame_);
        return &displayFrame_;
    }
    if (code == AbstractRandomizerModel::kDataCode)
        return handOutRandomizer(randomizer_.get(), size);
    if (size)
        *size = 0;
    return nullptr;
}

// The voice isn't freed here. It stays in the model's list, fading, until its render returns false
// and renderPiece frees it. A null voice or one that has another owner is ignored.
void ElectricPianoModel::releaseVoice(ZxVoice* voice, int32_t*) {
    if (!voice || voice->owner != this)
        return;
    voice->voiceState = ZxVoice::kKilled;
    ElectricPianoVoice::fadeOut(voice, fastReleaseCoef_);
    voice->priority = voice->rank;
}

void ElectricPianoModel::startNote(int note, int velocity, float pan, float decay, float level) {
    // With the offset of -24, note 60 plays key 36, and notes below 24 fall under key 0 and stay
    // silent. Note-off and per-note tuning must add the same offset to find the voice again.
    const int key = note + kKeyOffset;
    if (key < 0 || key > 127 || velocity <= 0)
        return;
    ZxVoice* voice = allocateVoice(0, nullptr);
    // The pool may have no voice to give, in which case the note is dropped.
    if (voice)
        ElectricPianoVoice::start(voice, settings_, key, velocity, pan, decay, level);
}

bool ElectricPianoModel::handleMidi(const uint8_t* m) {
    if (!m)
        return false;
    takeParameters(); // a note plays with the values set before it
    const uint8_t status = m[0];
    switch (status) {
    case kEventNote:
    case kEventExtendedNote:
    case 0x90: {
        const int velocity = m[2] & 0x7F;
        // Only status 0x90 treats velocity 0 as a note-off. The two internal note events go on to
        // startNote, which ignores a velocity of 0.
        if (velocity == 0 && status == 0x90)
            break; // a note-off
        if (status == kEventExtendedNote) {
            ZxExtendedNoteEvent e;
            readExtendedNote(m, &e);
            // Written as a negated comparison so that NaN is refused along with negative lengths.
            if (!(e.beats >= 0.0f))
                return false;
            startNote(m[1] & 0x7F, velocity, e.pan, e.decay, e.gain);
        } else {
            // Plain notes carry no extra data and get the neutral values: centred pan, with decay
            // and level factors of 1.
            startNote(m[1] & 0x7F, velocity, 0.5f, 1.0f, 1.0f);
        }
        return true;
    }
    case 0x80:
        break;
    case 0x20: {
        float tuning = 0.0f;
        // The tuning is a float in bytes 4 to 7, so this message needs at least eight bytes.
        // Copying it avoids a misaligned read.
        std::memcpy(&tuning, m + 4, 4);
        if (!std::isfinite(tuning))
            return false;
        // Semitones become a frequency factor: 12 gives 2 and -12 gives 0.5. The clamp limits it
        // to eight octaves either way, and it reaches only voices already sounding on that key.
        const float factor = std::exp2(std::clamp(tuning, -96.0f, 96.0f) / 12.0f);
        const int key = int(m[1] & 0x7F) + kKeyOffset;
        for (ZxVoice* v = ownVoices(); v; v = v->nextOwn)
            if (ElectricPianoVoice::key(v) == key)
                ElectricPianoVoice::setNoteFactor(v, factor);
        return true;
    }
    case kEventTuning: {
        float semitones = 0.0f;
        if (!readTuningSemitones(m, &semitones))
            return false;
        // Unlike the per-note tuning above, this factor sits in the shared settings and so bends
        // all voices together: 2 semitones give about 1.122.
        settings_.bendFactor = std::exp2(semitones / 12.0f);
        return true;
    }
    case 0xB0:
        // Controller 123 gives the voices the release coefficient but leaves voiceState as it is,
        // so a later note-off for the same key still matches and simply sets the release again.
        if ((m[1] & 0x7F) == 123)
            for (ZxVoice* v = ownVoices(); v; v = v->nextOwn)
                ElectricPianoVoice::setDecayCoef(v, settings_.releaseCoef);
        return true; // the sustain pedal and the other controllers do nothing here
    default:
        return false;
    }
    // Note-off: the held voices of the key take the release.
    const int key = int(m[1] & 0x7F) + kKeyOffset;
    // Several held voices can share a key after repeated strikes, and one note-off releases them
    // all. The state test skips voices already released, so they keep the coefficient they got
    // then, even if the release setting has changed since.
    for (ZxVoice* v = ownVoices(); v; v = v->nextOwn)
        if (ElectricPianoVoice::key(v) == key && v->voiceState > ZxVoice::kReleased) {
            ElectricPianoVoice::setDecayCoef(v, settings_.releaseCoef);
            v->voiceState = ZxVoice::kReleased;
        }
    return true;
}

// Adds up to kPiece frames of all voices; a larger count would overrun the noise arrays.
void ElectricPianoModel::renderPiece(float* left, float* right, int frames) {
    // Fresh noise for as many lanes as voices with noise use (at most four).
    int lanes = 0;
    // This test must match takesLane below, or voices would read lanes that weren't refilled for
    // this piece.
    for (ZxVoice* v = ownVoices(); v && lanes < kLanes; v = v->nextOwn)
        lanes += !ElectricPianoVoice::fading(v) && ElectricPianoVoice::noiseActive(v);
    for (int lane = 0; lane < lanes; ++lane)
        for (int i = 0; i < frames; ++i) {
            // A linear congruential step that relies on unsigned wrap-around. Read as signed and
            // divided by 2^31, the state lands between -1 and 1: 0x40000000 becomes 0.5. A and B
            // take turns drawing, so they hold different noise.
            noiseRandom_ = noiseRandom_ * 1664525u + 1013904223u;
            noiseA_[kLanes * i + lane] = float(int32_t(noiseRandom_)) * (1.0f / 2147483648.0f);
            noiseRandom_ = noiseRandom_ * 1664525u + 1013904223u;
            noiseB_[kLanes * i + lane] = float(int32_t(noiseRandom_)) * (1.0f / 2147483648.0f);
        }
    int lane = 0;
    for (ZxVoice* v = ownVoices(); v;) {
        // The successor is read first because freeVoice may take v off the list.
        ZxVoice* next = v->nextOwn;
        // Decided before rendering, since render can end the voice's noise or the voice itself.
        const bool takesLane = !ElectricPianoVoice::fading(v) && ElectricPianoVoice::noiseActive(v);
        if (!ElectricPianoVoice::render(v, settings_, left, right, frames, lane))
            freeVoice(v);
        if (takesLane)
            lane = (lane + 1) % kLanes;
        v = next;
    }
}

void ElectricPianoModel::process(const float**, float** outputs, int frames, unsigned* status, int offset) {
    // Done before the checks below, so that new values are taken over even by a call that renders
    // nothing.
    takeParameters();
    if (frames <= 0 || !outputs || !outputs[0] || !outputs[1] || offset < 0)
        return;
    if (polyphonyChanged_) {
        // Must come before rendering, so that the new voice limit starts from a clean slate.
        releaseAllVoices();
        polyphonyChanged_ = false;
    }
    // Cleared for each block; the voices' render calls receive settings_ and leave their display
    // level there, which is copied to display_ for getData afterwards.
    settings_.display = 0.0f;
    // Tested before rendering, because a voice that ends within this block is off the list
    // afterwards although it has written samples.
    if (ownVoices() && status)
        *status &= ~orbPlugin::kStatusOutputSilent;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    // The noise lanes hold kPiece frames: a longer block renders in pieces.
    for (int done = 0; done < frames; done += kPiece)
        renderPiece(left + done, right + done, std::min(kPiece, frames - done));
    display_ = settings_.display;
    // The tremolo gets the same status word, so these flags are cleared before it runs.
    if (ownVoices() && status)
        *status &= ~(orbPlugin::kStatusInputSilent | orbPlugin::kStatusClearOutputs);
    // The tremolo works in place on the mixed voices.
    const float* in[2] = {outputs[0], outputs[1]};
    // The tremolo takes the unshifted pointers and applies offset itself, whereas left and right
    // were already advanced. It also runs when no voice is sounding.
    tremolo_->process(in, outputs, frames, status, offset);
}

} // namespace Orb::Zx
