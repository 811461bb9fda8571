/*
 * Runs a sample instrument that changes tempo and pitch independently: it turns stored parameters
 * into voice settings, loads the sample with its view data, and starts, steers and mixes the
 * voices. Parameter changes pass through applyParameter into settings_, which the voices are given
 * at their start and on each render. handleMidi and process both begin with syncSettings, so notes
 * and audio see the same state. Loading and view edits reach the voices through atomic fields and
 * through pointers that settings_ holds into this object. Work too heavy for a parameter change is
 * flagged and done in idle.
 */
#include "engine/instruments/sampleplayers/Stretcher.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "engine/content/BeatAnalysis.h"
#include "engine/content/PitchAnalysis.h"
#include "engine/content/WaveformOverview.h"
#include "engine/core/ZxEvent.h"
#include "engine/core/ZxPatch.h"
#include "framework/kxParameterType.h"

namespace Orb::Zx {

namespace {

constexpr uint32_t kCodePatch = 0x5A787070; // 'Zxpp'
constexpr int32_t kText = int32_t(orb::fourCC("text"));
constexpr float kSemitone = 0.057762265f; // ln 2 / 12
// ln 2000, the ratio of the cutoff's 40000 Hz top to its 20 Hz bottom.
constexpr float kCutoffUnit = 7.6009f;

const kxParameterTypeInt kPitchType("%+d", "semi", -24, 48);
const kxParameterTypeFloat kFineType("%+.0f", "cent", -100.0f, 100.0f);
const kxParameterTypeInt kBendType("%d", "semi", 0, 12);
const kxParameterTypeInt kVoicesType("%d", "voices", 1, 15);
const kxParameterTypeString kModes("Polyphonic|Monophonic|Vocoder|Cyclic|Varispeed");
const kxParameterTypePercent kPercent("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeBiPercent kBiPercent("%+.0f", "%", -100.0f, 100.0f);
const kxParameterTypeFloat kSpeedType("%.1f", "%", 0.0f, 200.0f);
const kxParameterTypeSquared kWindowType("%.2f", "ms", 1.0f, 97.0f);
const kxParameterTypeFloat kFormantType("%+.2f", nullptr, -12.0f, 12.0f);
const kxParameterTypeString kFilterModes("LP|BP|HP|EQ");
const kxParameterTypeExp kCutoffType(nullptr, "Hz", 20.0f, 40000.0f);
const ZxEnvelopeTime kTime100(100.0f);
const ZxEnvelopeTime kTime30(30.0f);
const kxParameterTypeSquared kHoldType("%.1f", "ms", 0.0f, 500.0f);
const kxParameterTypedB kLevelType("%+.1f", "dB", -100.0f, 12.0f);
const kxParameterTypeString kKeyPans("0|1|2|3|4|5|6|7|8|9|10|Alt|Rnd");
const kxParameterTypeString kLoopModes("One-Shot|Looped");
const kxParameterTypeString kUserModes("Solo/Vocals|Mix/Chords|Drum/Perc|Vocodize|Lo-Fi|Sampler");
const kxParameterTypeFloat kTempoType("%.2f", "bpm", 0.0f, 1000.0f);

// The five envelope times and levels in parameter order (attack, hold, decay, sustain, release),
// then the velocity sensitivity: the envelope setting each sets and its scale.
constexpr int kEnvelopeVelocity = 5;
constexpr struct {
    int setting;
    float scale;
} kEnvelopeSettings[6] = {{EnvelopeParams::AttackTime, 1.0f},   {EnvelopeParams::HoldTime, 0.35356f},
                          {EnvelopeParams::DecayTime, 1.0f},    {EnvelopeParams::SustainLevel, 1.0f},
                          {EnvelopeParams::ReleaseTime, 1.0f},  {EnvelopeParams::VelSens, 1.0f}};

// slot is an offset from kAttack or kFiltAttack, so the rows of the table must keep the order of
// those parameters.
void setEnvelope(EnvelopeParams& params, int slot, float x) {
    params.setParameter(kEnvelopeSettings[slot].setting, kEnvelopeSettings[slot].scale * x);
}

// Without the type's offset the result counts from 0, so it can serve as a list index or be
// shifted by the caller, as the pitch is by 24.
int stepIndex(const kxParameterType& type, float x) {
    return type.toIndex(x) - type.offset;
}

// The swap is done on an integer copy, so a half-swapped pattern is never handled as a
// floating-point number.
double swapDouble(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, 8);
    bits = __builtin_bswap64(bits);
    std::memcpy(&x, &bits, 8);
    return x;
}

// Each store is whole in itself, but several in a row are not one unit: a reader may meet the new
// start beside the old end.
void storeRelaxed(double& field, double value) {
    std::atomic_ref<double>(field).store(value, std::memory_order_relaxed);
}

} // namespace

#define STRETCHER_P(i, id, name, type, def, flags) \
    kxParameterInfo { i, id, 0, def, name, type, nullptr, flags, {0, 0} }
// Data entries have no default and no display type. Their indices double as the codes that setData
// and getData switch on.
#define STRETCHER_T(i, id, section) \
    kxParameterInfo { i, id, section, 0.0f, nullptr, nullptr, nullptr, kxParamInternal, {0, 0} }

// Defaults are stored values from 0 to 1, not display units: Speed 0.5 is rate 1, Level 0.5 is
// gain 1 and Tempo 0.12 is 120 bpm.
const kxParameterInfo Stretcher::kParameters[kParameterCount] = {
    STRETCHER_P(kPitch, "Pitch", "Pitch", &kPitchType, 0.5f, 0),
    STRETCHER_P(kFine, "Fine", "Fine", &kFineType, 0.5f, 0),
    STRETCHER_P(kBendRange, "BendRange", "Pitch Bend Range", &kBendType, 1.0f, 0),
    STRETCHER_P(kPolyphony, "Polyphony", "Polyphony", &kVoicesType, 0.0f, 0),
    STRETCHER_P(kMode, "Mode", "Mode", &kModes, 0.0f, 0),
    STRETCHER_P(kTempoSync, "TempoSync", "Tempo Sync", &kxOnOffType, 1.0f, 0),
    STRETCHER_P(kSelfSync, "SelfSync", "Self Sync", &kxOnOffType, 0.0f, 0),
    STRETCHER_P(kGrooveDepth, "GrooveDepth", "Groove Depth", &kPercent, 1.0f, 0),
    STRETCHER_P(kSpeed, "Speed", "Speed", &kSpeedType, 0.5f, 0),
    STRETCHER_P(kWindow, "Window", "Grain Size", &kWindowType, 0.67f, 0),
    STRETCHER_P(kTransients, "Transients", "Keep Transients", &kPercent, 0.75f, 0),
    STRETCHER_P(kRandom, "Random", "Random", &kPercent, 0.0f, 0),
    STRETCHER_P(kFormant, "Formant", "Formant", &kFormantType, 0.5f, 0),
    STRETCHER_P(kKeyFormant, "KeyFormant", "Formant Keyscale", &kBiPercent, 1.0f, 0),
    STRETCHER_P(kStart, "Start", "Start", &kPercent, 0.0f, 0),
    STRETCHER_P(kFiltOn, "FiltOn", "Filter", &kxOnOffType, 1.0f, 0),
    STRETCHER_P(kFiltMode, "FiltMode", "Filter Mode", &kFilterModes, 0.0f, 2),
    STRETCHER_P(kCutoff, "Cutoff", "Cutoff", &kCutoffType, 1.0f, 0),
    STRETCHER_P(kReso, "Reso", "Resonance", &kPercent, 0.1f, 0),
    STRETCHER_P(kFiltAttack, "FiltAttack", "Filter Attack", &kTime100, 0.0f, 0),
    STRETCHER_P(kFiltHold, "FiltHold", "Filter Hold", &kHoldType, 0.0f, 0),
    STRETCHER_P(kFiltDecay, "FiltDecay", "Filter Decay", &kTime30, 0.5f, 0),
    STRETCHER_P(kFiltSustain, "FiltSustain", "Filter Sustain", &kPercent, 0.0f, 0),
    STRETCHER_P(kFiltRelease, "FiltRelease", "Filter Release", &kTime30, 0.5f, 0),
    STRETCHER_P(kFiltEnvDepth, "FiltEnvDepth", "Filter Env Depth", &kBiPercent, 0.5f, 0),
    STRETCHER_P(kFiltEnvVel, "FiltEnvVel", "Filter Env Vel Sens", &kPercent, 0.0f, 0),
    STRETCHER_P(kFiltKey, "FiltKey", "Filter Keytrack", &kPercent, 1.0f, 0),
    STRETCHER_P(kAttack, "Attack", "Attack", &kTime100, 0.0f, 0),
    STRETCHER_P(kHold, "Hold", "Hold", &kHoldType, 0.0f, 0),
    STRETCHER_P(kDecay, "Decay", "Decay", &kTime30, 0.5f, 0),
    STRETCHER_P(kSustain, "Sustain", "Sustain", &kPercent, 1.0f, 0),
    STRETCHER_P(kRelease, "Release", "Release", &kTime30, 0.1f, 0),
    STRETCHER_P(kLevel, "Level", "Level", &kLevelType, 0.5f, 0),
    STRETCHER_P(kVelSens, "VelSens", "Vel Sens", &kPercent, 0.5f, 0),
    STRETCHER_P(kKeyPan, "KeyPan", "Key Pan", &kKeyPans, 0.0f, 0),
    STRETCHER_P(kTest, "Test", "Test", &kPercent, 0.0f, 0),
    STRETCHER_T(kContentInfo, "ContentInfo", kText),
    STRETCHER_T(kContent, "Content", kText),
    STRETCHER_T(kViewData, "ViewData", 0),
    STRETCHER_T(kLevelCurve, "LevelCurve", 0),
    STRETCHER_T(kPanCurve, "PanCurve", 0),
    STRETCHER_P(kLoopMode, "LoopMode", "Play Mode", &kLoopModes, 0.0f, 0),
    STRETCHER_P(kUserMode, "UserMode", "Mode", &kUserModes, 0.2f, 3),
    STRETCHER_P(kTempo, "Tempo", "Tempo", &kTempoType, 0.12f, 3),
};

#undef STRETCHER_P
#undef STRETCHER_T

// ---- construction ----

StretcherBase::StretcherBase(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : kxDSP(parent, streamInfo) {
    int size = 0;
    // Asked for in the base class because its constructor runs first, and the derived one ends by
    // reading ownerPatch_.
    if (const void* patch = parent ? parent->getData(kCodePatch, &size) : nullptr)
        attach(static_cast<ZxPatch*>(const_cast<void*>(patch)));
}

Stretcher::Stretcher(kxDSP_Parent* parent, kxStreamInfo* streamInfo)
    : ZxModule<Stretcher, StretcherBase>(parent, streamInfo) {
    setParameterTable(kParameters, kPublicParameters, kParameterCount);
    setMaxVoices(1);
    // The voice state gets all that the fixed voice header leaves of a default block.
    setVoiceStateBytes(ZxVoiceManager::kDefaultBlockSize - ZxVoice::kStateOffset);
    notes_.mode = ZxNoteStack::kLast;
    levelCurve_.reset();
    panCurve_.reset();
    // From here on settings_ points into this object, so a Stretcher must stay at its address
    // while it lives.
    settings_.filterEnv = &filterEnv_;
    settings_.ampEnv = &ampEnv_;
    settings_.levelCurve = &levelCurve_;
    settings_.panCurve = &panCurve_;
    settings_.range = &view_.range;
    content_.bind(ownerPatch_ ? ownerPatch_->content() : nullptr);
}

Stretcher::~Stretcher() {
    // Voices read through settings_ into the members, so they have to go before the members are
    // destroyed.
    ZxVoiceUser::releaseAllVoices();
}

bool Stretcher::prepare(kxStreamInfo* streamInfo) {
    kxDSP::prepare(streamInfo);
    // Voices go first, because the rates and mix buffers they depend on are replaced below.
    releaseAllVoices();
    setPlayPosition(-1.0);
    sustain_ = false;
    notes_.clear();
    settings_.altPan = 0.5f;
    kxStreamInfo* info = this->streamInfo;
    const float rate = info ? info->getSampleRate() : 0.0f;
    // The rate must be settled before the parameters are applied again, since the grain rate and
    // the cutoff target are computed from it. A missing or unusable rate becomes 44100, which
    // keeps the reciprocal finite.
    settings_.sampleRate = rate > 0.0f && std::isfinite(rate) ? rate : 44100.0f;
    settings_.invSampleRate = 1.0f / settings_.sampleRate;
    if (info) {
        groove_.setLength(info->getBarLength());
        const double tempo = info->getTempo();
        if (std::isfinite(tempo) && tempo > 0.0)
            hostTempo_ = tempo;
    }
    // At least 64 frames, and allocated again only when the size differs. A longer block than this
    // is no problem for process, which renders it in pieces.
    const int block = std::max(info ? info->getBlockSize() : 0, 64);
    if (block != mixFrames_ || !mixLeft_) {
        mixLeft_.reset(new float[size_t(block)]());
        mixRight_.reset(new float[size_t(block)]());
        mixFrames_ = block;
    }
    // The envelopes are set to one step per 32 samples, 1378.125 steps a second at 44100 Hz.
    const float controlRate = settings_.sampleRate / 32.0f;
    filterEnv_.setControlRate(controlRate);
    ampEnv_.setControlRate(controlRate);
    filterEnv_.setParameter(EnvelopeParams::VelCurve, 0.4f);
    ampEnv_.setParameter(EnvelopeParams::VelCurve, 0.6f);
    ampEnv_.setParameter(EnvelopeParams::VoiceMuteFadeout, 0.1f);
    // Every parameter again from its stored value (the hidden ones keep what they were set to).
    applyAllParameters();
    // Jumps straight to the target, so the first note does not sweep in from an earlier cutoff.
    settings_.cutoff = cutoffTarget_;
    return true;
}

// ---- parameters ----

void Stretcher::applyRate() {
    // With tempo sync the rate is host tempo over sample tempo: 120 against 100 bpm gives 1.2.
    // Otherwise Speed covers 0 to 2, with 1 in the middle.
    settings_.rate = tempoSync_ ? float(hostTempo_ * invSampleTempo_) : 2.0f * appliedValue(kSpeed);
    bumpVersion();
}

void Stretcher::applyPitch() {
    // The sum is in semitones: a half bend with range 12 and a pitch of 3 gives 9. The version is
    // not bumped here, so each caller does that itself.
    settings_.totalPitch = bend_ * bendRange_ + pitch_ + pitchOffset_;
}

void Stretcher::applyTempo(float x) {
    // x is the tempo in thousands of bpm. At 1 bpm or less the previous sample tempo stays, which
    // also keeps the division below from growing without bound; the rate is still applied
    // afterwards.
    if (x > 0.001f) {
        // One over the tempo in bpm: 0.12 gives 1/120.
        invSampleTempo_ = 0.001f / x;
        float beats = beatsInSample_.load(std::memory_order_relaxed);
        // Beats per second times the file's seconds: 88200 frames at 44100 Hz and 120 bpm are 4
        // beats.
        if (const Sample* s = content_.sample(); s && s->rate > 0.0f)
            beats = float(double(x) * 1000.0 / 60.0 * s->frames / s->rate);
        // The view version moves only for a changed beat count, so setting the same tempo again
        // does not make the editor refresh.
        if (beats != beatsInSample_.load(std::memory_order_relaxed)) {
            beatsInSample_.store(beats, std::memory_order_relaxed);
            std::atomic_ref<int32_t>(view_.viewVersion).fetch_add(1, std::memory_order_relaxed);
        }
    }
    applyRate();
}

void Stretcher::applyParameter(int index, float x) {
    // A value that is not finite stops here and leaves the derived settings at their last good
    // state.
    if (index < 0 || index >= kParameterCount || !std::isfinite(x))
        return;
    StretcherSettings& s = settings_;
    switch (index) {
    case kPitch:
    case kFine:
        // x belongs to just one of the two parameters, so both are fetched anew. Fine runs from -1
        // to 1 semitone: 0.75 adds 0.5.
        pitch_ = float(stepIndex(kPitchType, appliedValue(kPitch)) - 24) + 2.0f * appliedValue(kFine) - 1.0f;
        applyPitch();
        break;
    case kBendRange:
        bendRange_ = float(stepIndex(kBendType, x));
        applyPitch();
        break;
    case kPolyphony:
        // The voice count follows from the mode; the parameter's own value is not looked at. Every
        // mode but Varispeed plays one voice.
        setMaxVoices(s.mode == StretcherSettings::kVarispeed ? kVarispeedVoices : 1);
        mono_ = s.mode != StretcherSettings::kVarispeed;
        break;
    case kMode:
        s.mode = std::clamp(stepIndex(kModes, x), 0, 4);
        // The modes below Cyclic use the pitch analysis. The request is just flagged, and idle
        // picks it up.
        if (s.mode < StretcherSettings::kCyclic)
            analysisPending_.store(true, std::memory_order_release);
        // Has to follow the new mode, from which the voice count and mono_ are derived.
        applyParameter(kPolyphony, appliedValue(kPolyphony));
        break;
    case kTempoSync:
        tempoSync_ = x >= 0.5f;
        applyRate();
        break;
    case kSelfSync:
        selfSync_ = x >= 0.5f;
        break;
    case kSpeed:
        applyRate();
        break;
    case kWindow:
        // The grain lasts 96 x^2 + 1 milliseconds, and this is one over its length in frames. The
        // default 0.67 gives about 44.1 ms, or some 1945 frames at 44100 Hz.
        s.grainRate = 1.0f / ((96.0f * x * x + 1.0f) * 0.001f * s.sampleRate);
        break;
    case kTransients:
        s.transients = x;
        break;
    case kRandom:
        // ln 2 / 2 at full setting; the square leaves finer control at the low end.
        s.randomDepth = 0.3465736f * x * x;
        break;
    case kFormant:
        // Runs from -ln 2 to ln 2, an octave either way, with 0 in the middle.
        s.formantShift = 1.3862944f * x - 0.6931472f;
        break;
    case kKeyFormant:
        // ln 2 / 12 per key at full setting, its negative at 0, and no key scaling at 0.5.
        s.formantKeyScale = 0.11552453f * x - 0.057762265f;
        break;
    case kStart:
        s.start = x;
        break;
    case kFiltOn:
        s.filter.on = x >= 0.5f;
        break;
    case kFiltMode:
    case kReso:
        // Damping depends on mode and resonance together, so a change of either computes both
        // again.
        s.filter.mode = std::clamp(stepIndex(kFilterModes, appliedValue(kFiltMode)), 0, 3);
        s.filter.damping = SamplePlayerFilterSettings::dampingFor(s.filter.mode, appliedValue(kReso));
        break;
    case kCutoff:
        // The log of 2 pi f / sample rate, with f = 20 Hz at 0 and 40000 Hz at 1; 0.5 lands near
        // 894 Hz. Just the target moves here, and process glides towards it.
        cutoffTarget_ = std::log(125.66371f * s.invSampleRate) + kCutoffUnit * x;
        break;
    case kFiltAttack:
    case kFiltHold:
    case kFiltDecay:
    case kFiltSustain:
    case kFiltRelease:
        setEnvelope(filterEnv_, index - kFiltAttack, x);
        break;
    case kFiltEnvVel:
        setEnvelope(filterEnv_, kEnvelopeVelocity, x);
        break;
    case kFiltEnvDepth: {
        const float a = x - 0.5f;
        // Linear around the centre and steeper outwards. The absolute value keeps the sign, so
        // both directions match: 1 gives about 9.49, 0 gives -9.49 and 0.5 gives 0.
        s.filterEnvDepth = std::fabs(a) * 24.15f * a + 6.9f * a;
        break;
    }
    case kFiltKey:
        s.filterKeyTrack = 0.057762265f * x;
        break;
    case kAttack:
    case kHold:
    case kDecay:
    case kSustain:
    case kRelease:
        setEnvelope(ampEnv_, index - kAttack, x);
        // Attack also sets its curve, from 0.4 to 0.6. Hold and decay are kept a second time as
        // stored values in the settings, apart from the envelope.
        if (index == kAttack)
            ampEnv_.setParameter(EnvelopeParams::AttackCurve, 0.2f * x + 0.4f);
        else if (index == kHold)
            s.holdValue = x;
        else if (index == kDecay)
            s.decayValue = x;
        break;
    case kVelSens:
        setEnvelope(ampEnv_, kEnvelopeVelocity, x);
        break;
    case kLevel:
        // 0.5 is unity, and 1 is a gain of 4, about +12 dB.
        s.levelGain = 4.0f * x * x;
        break;
    case kKeyPan:
        s.keyPan = std::clamp(stepIndex(kKeyPans, x), 0, 12);
        break;
    case kLoopMode:
        s.loopMode = std::clamp(stepIndex(kLoopModes, x), 0, 1);
        break;
    case kTempo:
        applyTempo(x);
        break;
    default:
        break;
    }
    bumpVersion();
}

void Stretcher::setParameter(int index, float value) {
    // The value is stored first, for every index; what follows is just the side effect of the user
    // mode.
    ZxModule<Stretcher, StretcherBase>::setParameter(index, value);
    if (index != kUserMode || !dspParent || std::isnan(value))
        return;
    // The choice sets a grain size through the parent, so the change is reported like an edit.
    const int choice = stepIndex(kUserModes, std::clamp(value, 0.0f, 1.0f));
    // By the grain formula 0.78 is about 59 ms and 0.33 about 11 ms. The other choices leave the
    // grain size as it is.
    if (choice == 1)
        dspParent->setChildParameter(this, kWindow, 0.78f);
    else if (choice == 2)
        dspParent->setChildParameter(this, kWindow, 0.33f);
}

// ---- data ----

void Stretcher::applyLoopMode(bool looped) {
    const float wanted = looped ? 1.0f : 0.0f;
    // An unchanged mode returns at once, so loading a file does not report an edit that changes
    // nothing.
    if ((values[kLoopMode] >= 0.5f) == looped)
        return;
    if (dspParent)
        dspParent->setChildParameter(this, kLoopMode, wanted);
    else
        setParameter(kLoopMode, wanted);
}

bool Stretcher::loadContent(const char* text, int size) {
    SamplePlayerContent::LoadOptions options;
    options.registerContent = registerContent_;
    options.preview = previewLoad_;
    options.beatAnalysis = true;
    // The mode as set (the audio thread may not have taken it yet).
    options.pitchAnalysis = stepIndex(kModes, values[kMode]) < StretcherSettings::kCyclic;
    const auto result = content_.load(text, size, options);
    // After a failed load the tempo, range and curves set below stay untouched.
    if (result == SamplePlayerContent::LoadResult::kFailed)
        return false;
    auto& version = view_.viewVersion;
    // An unload leaves range, tempo and curves in place; the view version alone moves.
    if (result == SamplePlayerContent::LoadResult::kUnloaded) {
        std::atomic_ref<int32_t>(version).fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    Sample* s = content_.sample();
    // Stored atomically and copied into the settings by syncSettings.
    rootKey_.store(SamplePlayerContent::foldRootKey(s->rootKey), std::memory_order_relaxed);
    const auto* beats = static_cast<const BeatAnalysis*>(SamplePlayerContent::findAnalysis(s, BeatAnalysis::kTag));
    // The analysis wins over the tempo stored in the file, and 120 bpm serves when neither is a
    // positive finite number.
    float tempo = 120.0f;
    if (beats && beats->tempo > 0.0f && std::isfinite(beats->tempo))
        tempo = beats->tempo;
    else if (s->tempo > 0.0f && std::isfinite(s->tempo))
        tempo = s->tempo;
    setParameter(kTempo, 0.001f * tempo);
    StretcherRange range;
    // Loop points become fractions of the file: end 80000 and length 40000 in 100000 frames give
    // 0.8 and 0.4. A loop without an end runs to the file's end.
    if (s->loopLength >= 1 && s->frames > 0) {
        range.loopEnd = s->loopEnd > 0 ? double(s->loopEnd) / s->frames : 1.0;
        range.loopLength = double(s->loopLength) / s->frames;
    } else {
        range.loopEnd = range.loopLength = 1.0;
    }
    storeRange(range);
    view_.zoomStart = 0.0;
    view_.zoomEnd = 1.0;
    view_.frameCount = s->frames;
    setPlayPosition(-1.0);
    // The curves belonged to the previous sample, so they start over.
    levelCurve_.reset();
    panCurve_.reset();
    // Bumped after the view fields are written, so that a changed number stands for finished data.
    std::atomic_ref<int32_t>(version).fetch_add(1, std::memory_order_relaxed);
    applyLoopMode(s->loopLength >= 1);
    return true;
}

void Stretcher::storeRange(const StretcherRange& range) {
    // view_.range is the range the voices read through settings_.range, so a change reaches notes
    // that are already sounding.
    storeRelaxed(view_.range.rangeStart, range.rangeStart);
    storeRelaxed(view_.range.rangeEnd, range.rangeEnd);
    storeRelaxed(view_.range.loopLength, range.loopLength);
    storeRelaxed(view_.range.loopEnd, range.loopEnd);
    std::atomic_ref<int32_t>(view_.viewVersion).fetch_add(1, std::memory_order_relaxed);
}

bool Stretcher::readView(const void* data, int size) {
    // Nothing or too short a block counts as success and leaves the view alone, so a patch without
    // this data still loads.
    if (!data || size <= 40)
        return true;
    double d[5];
    std::memcpy(d, data, sizeof d);
    // The first number must be 1.0 and so reveals the byte order. If it is not, all five are
    // swapped and it is tested again; failing twice, the block is refused.
    if (d[0] != 1.0) {
        for (double& x : d)
            x = swapDouble(x);
        if (d[0] != 1.0)
            return false;
    }
    for (int i = 1; i < 5; ++i)
        if (!std::isfinite(d[i]))
            return false;
    double start = std::clamp(d[1], 0.0, 1.0), end = std::clamp(d[2], 0.0, 1.0);
    if (start >= end) { // keep the start below the end: the smallest range that still plays
        // With both at 1, start becomes 0.999999 and end stays 1, so the span is not zero even at
        // the file's end.
        start = std::min(start, 1.0 - 1e-6);
        end = std::min(start + 1e-6, 1.0);
    }
    const StretcherRange next{start, end, std::clamp(d[3], 0.0, 1.0), std::clamp(d[4], 0.0, 1.0)};
    const StretcherRange& now = view_.range;
    if (next.rangeStart == now.rangeStart && next.rangeEnd == now.rangeEnd && next.loopLength == now.loopLength &&
        next.loopEnd == now.loopEnd)
        return true; // nothing changes, so the editor has nothing to catch up with
    storeRange(next);
    return true;
}

bool Stretcher::renameContent(const void* data, int size) {
    if (!data || size < int(2 * sizeof(const char*)))
        return false;
    // The data is a pair of pointers, old name then new name, and not text. They are copied out
    // because the block need not be aligned for pointers.
    const char* names[2];
    std::memcpy(names, data, sizeof names);
    const char* old = names[0];
    if (!old)
        return false;
    // A sample that could not be found is matched by its missing path, so it can be pointed at a
    // new place.
    const Sample* s = content_.sample();
    const bool matches = (s && s->name && std::strcmp(s->name, old) == 0) ||
                         (content_.missingPath() && std::strcmp(content_.missingPath(), old) == 0);
    if (!matches)
        return false;
    // loadContent sets the range from the new file's loop, so the user's range is saved here and
    // put back afterwards.
    const StretcherRange keep = settings_.loadRange();
    const char* next = names[1];
    // A null or empty new name unloads.
    loadContent(next, next ? int(std::strlen(next)) + 1 : 0);
    storeRange(keep);
    return true;
}

bool Stretcher::setData(uint32_t code, const void* data, int size) {
    switch (code) {
    case kContentInfo:
        content_.setInfoText(static_cast<const char*>(data), size);
        return true;
    case kContent:
        // Null data is passed on with size 0, whatever size was given.
        return loadContent(static_cast<const char*>(data), data ? size : 0);
    case kViewData:
        return readView(data, size);
    case kLevelCurve:
        return levelCurve_.set(data, size);
    case kPanCurve:
        return panCurve_.set(data, size);
    case kZoomResetCode:
        view_.zoomStart = 0.0;
        view_.zoomEnd = 1.0;
        return true;
    case kRenameCode:
    case kReplaceCode:
        return renameContent(data, size);
    default:
        return kxDSP::setData(code, data, size);
    }
}

const void* Stretcher::getData(uint32_t code, int* size) {
    int ignored = 0;
    // Callers may leave size out. The answers point into this object and are not copies.
    if (!size)
        size = &ignored;
    *size = 0;
    const auto text = [size](const char* t) { return SamplePlayerContent::answerText(t, size); };
    switch (code) {
    case kContentInfo:
        return text(content_.infoText());
    case kContent:
        return text(content_.name());
    case kViewData:
        *size = int(sizeof view_);
        return &view_;
    case kLevelCurve:
    case kPanCurve: {
        // The position field of the table's first entry is used as its number of pairs.
        curveAnswer_ = (code == kLevelCurve ? levelCurve_ : panCurve_).table();
        *size = curveAnswer_ ? curveAnswer_[0].position * StretchMap::kPairBytes : 0;
        return curveAnswer_;
    }
    case kBeatsCode:
        *size = 4;
        // Beats and sixteenths have a slot each, so asking for one does not overwrite the answer
        // to the other.
        beatsAnswer_[0] = beatsInSample_.load(std::memory_order_relaxed);
        return &beatsAnswer_[0];
    case kSixteenthsCode:
        *size = 4;
        beatsAnswer_[1] = 4.0f * beatsInSample_.load(std::memory_order_relaxed);
        return &beatsAnswer_[1];
    case kOverviewCode: {
        Sample* s = content_.sample();
        if (!s)
            return nullptr;
        *size = 8;
        return SamplePlayerContent::overviewOf(s);
    }
    case kDisplayInfoCode:
        *size = int(sizeof displayInfo_);
        return displayInfo_;
    case kDisplayStateCode: {
        const double p = std::atomic_ref<double>(view_.playPosition).load(std::memory_order_relaxed);
        // 0 means nothing is playing; otherwise the position falls into steps 1 to 32. The factor
        // is 31.9 so that the very end gives 1 + 31 = 32 and not 33.
        displayState_ = p < 0.0 ? 0 : 1 + int(std::floor(31.9 * std::min(p, 1.0)));
        *size = 4;
        return &displayState_;
    }
    case kListCode:
    case kMissingCode:
        return content_.answerList(code, size);
    default:
        return kxDSP::getData(code, size);
    }
}

// ---- idle, host ----

void Stretcher::idle() {
    ZxModule<Stretcher, StretcherBase>::idle();
    content_.sweep();
    // The flag is cleared before the work starts, so a mode change that comes in during the
    // analysis is done at the next idle.
    if (analysisPending_.exchange(false, std::memory_order_acq_rel))
        SamplePlayerContent::addAnalyses(content_.sample(), true, true);
    if (dspParent)
        groove_.refresh(dspParent, grooveCountdown_);
}

void Stretcher::hostInfoChanged(unsigned changeMask, double) {
    if (!streamInfo)
        return;
    // The bits are tested one by one, since a single call may report tempo and bar length
    // together.
    if (changeMask & 0x20) {
        // A tempo of 0 or one that is not a number never reaches the rate: the last valid stays.
        const double tempo = streamInfo->getTempo();
        if (std::isfinite(tempo) && tempo > 0.0)
            hostTempo_ = tempo;
        applyRate();
    }
    if (changeMask & 0x40)
        groove_.setLength(streamInfo->getBarLength());
}

// ---- audio ----

void Stretcher::setPlayPosition(double p) {
    // A fraction of the file, or -1 while no voice sounds.
    std::atomic_ref<double>(view_.playPosition).store(p, std::memory_order_relaxed);
}

void Stretcher::syncSettings() {
    // Called ahead of notes as well as audio, so a note that follows a parameter change in the
    // same block already starts with it.
    takeParameters();
    settings_.rootKey = rootKey_.load(std::memory_order_relaxed);
}

void Stretcher::process(const float**, float** outputs, int frames, unsigned* status, int offset) {
    syncSettings();
    // Cutoff glide: 32 natural-log units per second.
    if (settings_.cutoff != cutoffTarget_) {
        // 256 frames at 44100 Hz move the cutoff by about 0.19, and its whole range takes roughly
        // a quarter of a second. The min and max below stop it exactly on the target.
        const float step = float(std::max(frames, 0)) * 32.0f * settings_.invSampleRate;
        settings_.cutoff = settings_.cutoff < cutoffTarget_ ? std::min(settings_.cutoff + step, cutoffTarget_)
                                                           : std::max(settings_.cutoff - step, cutoffTarget_);
    }
    // Answers true while one of this object's voices still reads s, which may be a sample that has
    // since been replaced.
    content_.collect([this](const Sample* s) {
        for (ZxVoice* v = ownVoices(); v; v = v->nextOwn)
            if (StretcherVoice::sample(v) == s)
                return true;
        return false;
    });
    // Done before the early return, so a block without frames or outputs still acknowledges the
    // curves.
    levelCurve_.acknowledge();
    panCurve_.acknowledge();
    if (frames <= 0 || !outputs || !outputs[0] || !outputs[1] || !mixLeft_) {
        return;
    }
    if (ownVoices() && status)
        *status &= ~orbPlugin::kStatusOutputSilent;
    for (ZxVoice* v = ownVoices(); v;) {
        // Fetched before rendering, because freeVoice may take v out of the list.
        ZxVoice* next = v->nextOwn;
        bool alive = true;
        for (int done = 0; done < frames && alive;) {
            // The mix buffers hold mixFrames_ samples, so 1000 frames with buffers of 512 are
            // rendered as 512 and 488.
            const int n = std::min(frames - done, mixFrames_);
            alive = StretcherVoice::render(v, settings_, outputs[0] + offset + done, outputs[1] + offset + done, n,
                                           mixLeft_.get(), mixRight_.get());
            done += n;
        }
        if (!alive)
            freeVoice(v);
        v = next;
    }
    // Looked up after finished voices are gone. The position is divided by the frames of the
    // voice's own sample, which may differ from the one now loaded.
    const Sample* s = content_.sample();
    ZxVoice* first = ownVoices();
    if (first && s && s->frames > 0)
        setPlayPosition(StretcherVoice::position(first) / double(StretcherVoice::sample(first)->frames));
    else
        setPlayPosition(-1.0);
}

void Stretcher::releaseVoice(ZxVoice* voice, int32_t*) {
    // A voice of another owner is left alone. A stolen one fades, and process frees it when its
    // render answers false.
    if (!voice || voice->owner != this)
        return;
    StretcherVoice::stolen(voice);
}

bool Stretcher::latePosition(const uint8_t* m, int type, double* position, bool* lateStart) const {
    *position = 0.0;
    *lateStart = false;
    ZxExtendedNoteEvent e;
    const Sample* s = content_.sample();
    // Only an extended note with negative beats is late. Everything else answers true with
    // position 0, which startNote takes as "begin at the normal place".
    if (type != kEventExtendedNote || !s || !streamInfo || !readExtendedNote(m, &e) || !std::isfinite(e.beats) ||
        e.beats >= 0.0f)
        return true;
    const StretcherRange range = settings_.loadRange();
    // The start parameter works inside the range: 0.2 to 0.7 with start 0.5 in 100000 frames is
    // 45000.
    const double base = ((range.rangeEnd - range.rangeStart) * settings_.start + range.rangeStart) * s->frames;
    // The time missed, in sample frames: half a beat of 22050 host samples at rate 1 and equal
    // sample rates skips 11025.
    double offset = double(settings_.rate) * (s->rate * settings_.invSampleRate) *
                    (-double(e.beats) * streamInfo->getSamplesPerBeat());
    // In Varispeed the pitch also sets the reading speed, so the skip has to follow it: twelve
    // semitones up double 11025 to 22050. The limits are those startNote applies, or the two would
    // disagree.
    if (settings_.mode == StretcherSettings::kVarispeed) {
        const float fine = std::isfinite(e.pitchOffset) ? std::clamp(e.pitchOffset, -48.0f, 48.0f) : 0.0f;
        offset *= std::exp(((e.note & 0x7F) + std::clamp(e.transpose, -96, 96) - settings_.rootKey + fine +
                            s->fineTune + settings_.totalPitch) * double(kSemitone));
    }
    // Written as a negated comparison so that a NaN is refused too.
    if (!std::isfinite(offset) || !(base + offset < s->frames))
        return false;
    *position = base + offset;
    *lateStart = *position > 0.0;
    return true;
}

void Stretcher::startNote(const uint8_t* m, int type, double position, bool lateStart) {
    Sample* sample = content_.sample();
    ZxExtendedNoteEvent e;
    // A plain note event is copied at its own size, since reading the longer form would run past
    // its end. The fields only the longer form has are used further down just for that type.
    std::memcpy(&e, m, type == kEventExtendedNote ? sizeof(ZxExtendedNoteEvent) : sizeof(ZxNoteEvent));
    if (type != kEventExtendedNote)
        e.flag = 0;
    StretcherNote note;
    note.note = e.note & 0x7F;
    note.velocity = e.velocity & 0x7F;
    const float fine = type == kEventExtendedNote && std::isfinite(e.pitchOffset) ? std::clamp(e.pitchOffset, -48.0f, 48.0f) : 0.0f;
    note.transpose = float(std::clamp(e.transpose, -96, 96)) + fine;
    note.flag = e.flag;
    if (type == kEventExtendedNote) {
        note.extended = true;
        note.gain = std::isfinite(e.gain) ? std::clamp(e.gain, 0.0f, 4.0f) : 1.0f;
        note.pan = std::isfinite(e.pan) ? std::clamp(e.pan, 0.0f, 1.0f) : 0.5f;
        // The event's cutoff field travels in the note's level.
        note.level = std::isfinite(e.cutoff) ? std::clamp(e.cutoff, 0.0f, 4.0f) : 1.0f;
        note.decay = std::isfinite(e.decay) ? std::clamp(e.decay, 0.0f, 4.0f) : 1.0f;
    }
    if (!sample)
        return;
    const StretcherRange range = settings_.loadRange();
    const double frames = double(sample->frames);
    const double base = ((range.rangeEnd - range.rangeStart) * settings_.start + range.rangeStart) * frames;
    ZxVoice* held = nullptr;
    // Finds a voice that is neither released nor killed; a fading one does not count as held.
    for (ZxVoice* v = ownVoices(); v && !held; v = v->nextOwn)
        if (v->voiceState > ZxVoice::kReleased)
            held = v;
    // A mono note goes on the stack even when it starts a voice, so a later note-off can return to
    // it. With a voice held the note only changes that voice's key. Flagged notes keep out of the
    // stack.
    if (mono_ && !note.flag) {
        notes_.push(m);
        if (held) {
            StretcherVoice::legato(held, note.note);
            return;
        }
    }
    // A new flagged note ends the flagged ones still held, so they choke one another.
    if (note.flag) {
        for (ZxVoice* v = ownVoices(); v; v = v->nextOwn)
            if (v->voiceState > ZxVoice::kReleased && StretcherVoice::flagged(v))
                StretcherVoice::release(v);
    }
    // With self sync the new voice joins at the point the held one has reached, so the two run in
    // step. A late start has its own position and is left as it is.
    if (position == 0.0)
        position = held && selfSync_ ? StretcherVoice::position(held) : base;
    ZxVoice* voice = allocateVoice(0, nullptr);
    if (!voice)
        return;
    StretcherVoice::start(voice, settings_, note, position, lateStart, sample);
}

void Stretcher::noteOff(int key, bool kill) {
    // An answer here is the key to fall back to. With 60 held under 64, letting go of 64 moves the
    // voice back to 60 and does not end it.
    const uint8_t* entry = notes_.release(key);
    uint8_t next[ZxNoteStack::kEventSize];
    if (entry)
        std::memcpy(next, entry, sizeof next);
    for (ZxVoice* v = ownVoices(); v; v = v->nextOwn) {
        if (StretcherVoice::note(v) != key || v->voiceState <= ZxVoice::kKilled)
            continue;
        // The order is the priority: a kill overrides the pedal, the pedal overrides the return to
        // an earlier key, and a plain release comes last. State 2 marks a voice the pedal is
        // holding.
        if (kill)
            StretcherVoice::kill(v, true);
        else if (sustain_)
            v->voiceState = 2;
        else if (mono_ && entry)
            StretcherVoice::legato(v, next[1] & 0x7F);
        else
            StretcherVoice::release(v);
    }
}

void Stretcher::controller(int number, int value) {
    switch (number) {
    case 64: {
        const bool down = value > 63;
        // Acts on the change from down to up and touches only voices in state 2; keys still
        // pressed play on.
        if (sustain_ && !down)
            for (ZxVoice* v = ownVoices(); v; v = v->nextOwn)
                if (v->voiceState == 2)
                    StretcherVoice::release(v);
        sustain_ = down;
        break;
    }
    case 120:
    case 123:
        // 120 cuts the voices off even with the pedal down. 123 leaves them to the pedal when it
        // is down and releases them otherwise. The note stack is emptied in both cases, so no
        // later note-off returns to an old key.
        for (ZxVoice* v = ownVoices(); v; v = v->nextOwn) {
            if (sustain_ && number == 123)
                v->voiceState = 2;
            else if (number == 120)
                StretcherVoice::kill(v, true);
            else
                StretcherVoice::release(v);
        }
        notes_.clear();
        break;
    case 121:
        // Lifting the pedal through the ordinary path also releases the voices it was holding.
        controller(64, 0);
        bend_ = 0.0f;
        applyPitch();
        bumpVersion();
        break;
    default:
        break;
    }
}

bool Stretcher::handleMidi(const uint8_t* m) {
    if (!m)
        return false;
    syncSettings();
    const int type = m[0] & 0xF0;
    switch (type) {
    case kEventNote:
    case kEventExtendedNote: {
        // A velocity of 0 starts nothing, and the event counts as handled.
        if ((m[2] & 0x7F) == 0)
            return true;
        double position = 0.0;
        bool lateStart = false;
        if (!latePosition(m, type, &position, &lateStart))
            return false; // a late start at or past the end of the file is not played
        startNote(m, type, position, lateStart);
        return true;
    }
    case 0x80:
    case 0x90:
        // Both statuses end a note, since starts arrive under the event types above. The hard kill
        // is a third byte of 0x80, which no seven-bit release velocity can be.
        noteOff(m[1] & 0x7F, type == 0x80 && m[2] == 0x80);
        return true;
    case 0x20: {
        float tuning = 0.0f;
        // The tuning sits in bytes 4 to 7 and is copied out, because m need not be aligned for a
        // float.
        std::memcpy(&tuning, m + 4, 4);
        if (!std::isfinite(tuning))
            return true;
        tuning = std::clamp(tuning, -96.0f, 96.0f);
        const bool all = m[8] != 0, octave = m[9] != 0;
        // 12 matches the key in every octave, so 60 also reaches 48 and 72. 256 is above every
        // key, so only the key itself matches.
        const int modulus = octave ? 12 : 256;
        const int key = m[1] & 0x7F;
        for (ZxVoice* v = ownVoices(); v; v = v->nextOwn)
            if (all || StretcherVoice::note(v) % modulus == key % modulus)
                StretcherVoice::tune(v, tuning);
        return true;
    }
    case kEventTuning: {
        ZxTuningEvent e;
        std::memcpy(&e, m, sizeof e);
        // Both values must be finite or neither is taken, so the bend and the offset do not come
        // from different events.
        if (std::isfinite(e.wheel) && std::isfinite(e.tuningOffset)) {
            bend_ = std::clamp(e.wheel, -1.0f, 1.0f);
            pitchOffset_ = std::clamp(e.tuningOffset, -96.0f, 96.0f);
            applyPitch();
            bumpVersion();
        }
        return true;
    }
    case 0xB0:
        controller(m[1] & 0x7F, m[2]);
        return true;
    default:
        return false;
    }
}

} // namespace Orb::Zx
