/*
 * Plays a loaded loop cut into slices, each started by its own key, an extended event or the
 * sequence preview. Loads and edits build a new slice table and hand it to install, which swaps
 * the atomic pointer that the audio side loads; replaced tables wait until the audio calls that
 * could hold them have ended. Editor requests travel as atomics that process takes at the start of
 * a block. process and handleMidi both open an audio call scope and sync the settings before they
 * touch a table or voice. prepare must run before process, which renders nothing without the mix
 * buffers.
 */
#include "engine/instruments/sampleplayers/SlicePlayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/content/BeatAnalysis.h"
#include "engine/content/WaveformOverview.h"
#include "engine/core/ZxEvent.h"
#include "engine/core/ZxPatch.h"
#include "framework/kxParameterType.h"

namespace Orb::Zx {

namespace {

constexpr int32_t kText = int32_t(orb::fourCC("text"));
constexpr float kSemitone = 0.057762265f; // ln 2 / 12
// ln 2000, the span of the 20 to 40000 Hz range in natural log units, so a cutoff parameter of 1
// lies exactly this far above one of 0.
constexpr float kCutoffUnit = 7.6009f;
// Lies outside the 0..127 that a plain key-up can carry, so releasing a key cannot stop a slice of
// the sequence; only the key-up of the sequence key asks for this number.
constexpr int kSequenceNote = 255; // the note number of the slices the sequence preview starts

const kxParameterTypeInt kPitchType("%+d", "semi", -24, 48);
const kxParameterTypeFloat kFineType("%+.0f", "cent", -100.0f, 100.0f);
const kxParameterTypeInt kBendType("%d", "semi", 0, 12);
const kxParameterTypeBiSquared kPitchEnvType("%+.2f", "semi", -60.0f, 60.0f);
const kxParameterTypeInt kVoicesType("%d", "voices", 1, 15);
const kxParameterTypePercent kPercent("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeBiPercent kBiPercent("%+.0f", "%", -100.0f, 100.0f);
const kxParameterTypeFloat kLengthType("%.0f", "%", 67.0f, 133.0f);
const kxParameterTypeString kFilterModes("LP|BP|HP|EQ");
const kxParameterTypeExp kCutoffType(nullptr, "Hz", 20.0f, 40000.0f);
const kxParameterTypeSquared kShortTime("%.1f", "ms", 0.0f, 500.0f);
const ZxEnvelopeTime kTime30(30.0f);
const kxParameterTypedB kLevelType("%+.1f", "dB", -100.0f, 12.0f);
const kxParameterTypeString kSnapTypes("Off|4|8|16|32");
const kxParameterTypeFloat kTempoType("%.2f", "bpm", 0.0f, 1000.0f);

// Strips the offset that the type adds to its index, so callers work from step 0 and add their own
// base: applyParameter takes 24 off for the pitch and adds 1 for the voices.
int stepIndex(const kxParameterType& type, float x) {
    return type.toIndex(x) - type.offset;
}

// The envelope setting of each of attack, hold, decay, sustain, release and velocity
// sensitivity, with its scale.
constexpr struct {
    // The row order is a contract: applyParameter finds the slot by subtracting the attack
    // parameter's index, so rows 0..4 must follow the order of the parameters, and velocity is row
    // 5.
    int setting;
    // Multiplies the 0..1 parameter before it is stored, so attack and hold reach only 0.35356 of
    // the setting at full travel while the others reach 1.
    float scale;
} kEnvelopeSettings[6] = {{EnvelopeParams::AttackTime, 0.35356f}, {EnvelopeParams::HoldTime, 0.35356f},
                          {EnvelopeParams::DecayTime, 1.0f},      {EnvelopeParams::SustainLevel, 1.0f},
                          {EnvelopeParams::ReleaseTime, 1.0f},    {EnvelopeParams::VelSens, 1.0f}};

// The slot is not checked; callers pass 0..5.
void setEnvelope(EnvelopeParams& params, int slot, float x) {
    params.setParameter(kEnvelopeSettings[slot].setting, kEnvelopeSettings[slot].scale * x);
}

} // namespace

#define SLICE_P(i, id, name, type, def, flags) \
    kxParameterInfo { i, id, 0, def, name, type, nullptr, flags, {0, 0} }
// Text rows have no type, name or default. Their content goes through setData and getData under
// the codes of the same name.
#define SLICE_T(i, id) \
    kxParameterInfo { i, id, kText, 0.0f, nullptr, nullptr, nullptr, kxParamInternal, {0, 0} }

// Defaults are normalised 0..1 positions, not display values: 0.12 for the original tempo reads as
// 120 bpm on a 0..1000 scale, the same 0.001 factor that loadContent writes with. The indexes of
// the two envelope groups and of Low, Mid and High must stay consecutive, because applyParameter
// subtracts the first of each group.
const kxParameterInfo SlicePlayer::kParameters[kParameterCount] = {
    SLICE_P(kPitch, "Pitch", "Pitch", &kPitchType, 0.5f, 0),
    SLICE_P(kFine, "Fine", "Fine Tune", &kFineType, 0.5f, 0),
    SLICE_P(kBendRange, "BendRange", "Pitch Bend Range", &kBendType, 1.0f, 0),
    SLICE_P(kPitchEnvDepth, "PitchEnvDepth", "Pitch Env Depth", &kPitchEnvType, 0.5f, 0),
    SLICE_P(kPolyphony, "Polyphony", "Polyphony", &kVoicesType, 0.5f, 0),
    SLICE_P(kStart, "Start", "Start", &kPercent, 0.0f, 0),
    SLICE_P(kExtension, "Extension", "Length", &kLengthType, 1.0f, 0),
    SLICE_P(kFiltOn, "FiltOn", "Filter", &kxOnOffType, 1.0f, 0),
    SLICE_P(kFiltMode, "FiltMode", "Filter Mode", &kFilterModes, 0.0f, 2),
    SLICE_P(kCutoff, "Cutoff", "Cutoff", &kCutoffType, 1.0f, 0),
    SLICE_P(kReso, "Reso", "Reso", &kPercent, 0.2f, 0),
    SLICE_P(kFiltAttack, "FiltAttack", "Filter Attack", &kShortTime, 0.0f, 0),
    SLICE_P(kFiltHold, "FiltHold", "Filter Hold", &kShortTime, 0.0f, 0),
    SLICE_P(kFiltDecay, "FiltDecay", "Filter Decay", &kTime30, 0.25f, 0),
    SLICE_P(kFiltSustain, "FiltSustain", "Filter Sustain", &kPercent, 0.0f, 0),
    SLICE_P(kFiltRelease, "FiltRelease", "Filter Release", &kTime30, 0.25f, 0),
    SLICE_P(kFiltEnvDepth, "FiltEnvDepth", "Filter Env Depth", &kBiPercent, 0.5f, 0),
    SLICE_P(kFiltEnvVel, "FiltEnvVel", "Filter Env Vel Sens", &kPercent, 0.0f, 0),
    SLICE_P(kAttack, "Attack", "Attack", &kShortTime, 0.03f, 0),
    SLICE_P(kHold, "Hold", "Hold", &kShortTime, 0.1f, 0),
    SLICE_P(kDecay, "Decay", "Decay", &kTime30, 1.0f, 0),
    SLICE_P(kSustain, "Sustain", "Sustain", &kPercent, 0.0f, 0),
    SLICE_P(kRelease, "Release", "Release", &kTime30, 0.2f, 0),
    SLICE_P(kLevel, "Level", "Level", &kLevelType, 0.5f, 0),
    SLICE_P(kVelSens, "VelSens", "Vel Sens", &kPercent, 0.5f, 0),
    SLICE_P(kLow, "Low", "Low", &kxOnOffType, 1.0f, 0),
    SLICE_P(kMid, "Mid", "Mid", &kxOnOffType, 1.0f, 0),
    SLICE_P(kHigh, "High", "High", &kxOnOffType, 1.0f, 0),
    SLICE_P(kSnap, "Snap", "Snap", &kSnapTypes, 0.0f, 0),
    SLICE_T(kContentInfo, "ContentInfo"),
    SLICE_T(kContent, "Content"),
    SLICE_T(kSliceInfo, "SliceInfo"),
    SLICE_P(kOriginalTempo, "OriginalTempo", "Original Tempo", &kTempoType, 0.12f, 3),
    SLICE_P(kPreviewInSync, "PreviewInSync", "Preview Sync", &kxOnOffType, 1.0f, 0),
    SLICE_P(kPreviewLooped, "PreviewLooped", "Preview Looped", &kxOnOffType, 1.0f, 0),
    SLICE_P(kUseRootNote, "UseRootNote", "Use Root Note", &kxOnOffType, 0.0f, 0),
};

#undef SLICE_P
#undef SLICE_T

// ---- construction ----

SlicePlayer::SlicePlayer(kxDSP_Parent* parent, kxStreamInfo* streamInfo)
    : ZxModule<SlicePlayer, StretcherBase>(parent, streamInfo) {
    setParameterTable(kParameters, kPublicParameters, kParameterCount);
    // Holds only until prepare applies the Polyphony parameter.
    setMaxVoices(1);
    // The settings only point at the envelope parameters, which this object owns, so a later
    // change to them is seen through the same pointer.
    settings_.filterEnv = &filterEnv_;
    settings_.ampEnv = &ampEnv_;
    content_.bind(ownerPatch_ ? ownerPatch_->content() : nullptr);
}

// Voices go first, while the tables and envelope parameters they were started from still exist. A
// table sits in exactly one of three places (current, previous or retired), so each is deleted
// once.
SlicePlayer::~SlicePlayer() {
    ZxVoiceUser::releaseAllVoices();
    delete table_.exchange(nullptr, std::memory_order_acq_rel);
    delete previous_.table;
    for (const Retired& r : retired_)
        delete r.table;
}

// Order matters here: voices are released before the mix buffers may be replaced, and the sample
// rate is set before the parameters are applied, since the cutoff is computed from it.
bool SlicePlayer::prepare(kxStreamInfo* streamInfo) {
    kxDSP::prepare(streamInfo);
    releaseAllVoices();
    kxStreamInfo* info = this->streamInfo;
    const float rate = info ? info->getSampleRate() : 0.0f;
    settings_.sampleRate = rate > 0.0f && std::isfinite(rate) ? rate : 44100.0f;
    settings_.invSampleRate = 1.0f / settings_.sampleRate;
    // At least 64 frames even when the host reports no block size. A larger block is still
    // rendered, because renderVoices cuts it into pieces of this length.
    const int block = std::max(info ? info->getBlockSize() : 0, 64);
    if (block != mixFrames_ || !mixLeft_) {
        mixLeft_.reset(new float[size_t(block)]());
        mixRight_.reset(new float[size_t(block)]());
        mixFrames_ = block;
    }
    // Envelopes advance once per control period of 32 frames: 44100 / 32 = 1378.125 steps per
    // second.
    const float controlRate = settings_.sampleRate / 32.0f;
    filterEnv_.setControlRate(controlRate);
    ampEnv_.setControlRate(controlRate);
    filterEnv_.setParameter(EnvelopeParams::VelCurve, 0.4f);
    ampEnv_.setParameter(EnvelopeParams::VelCurve, 0.6f);
    ampEnv_.setParameter(EnvelopeParams::VoiceMuteFadeout, 0.1f);
    // A countdown of -1 means the sequence is stopped, 0 means a step is due now, and a positive
    // value counts the frames to the next step.
    seqIndex_ = seqCountdown_ = -1;
    bend_ = 0.0f;
    settings_.reverseHold = false;
    previewSliceRequest_.store(0, std::memory_order_relaxed);
    sequenceRequest_.store(0, std::memory_order_relaxed);
    applyAllParameters();
    // Jumps to the target, so playback does not begin with the glide that process applies to later
    // cutoff changes.
    settings_.cutoff = cutoffTarget_;
    std::fill(std::begin(activity_), std::end(activity_), 0);
    return true;
}

// ---- parameters ----

void SlicePlayer::applyPitch() {
    // Sums bend, parameter pitch and tuning offset in semitones and turns them into a ratio: 12
    // gives exp(12 * 0.0577623) = 2. The clamp keeps the ratio between 1/1024 and 1024.
    const float semitones = bend_ * bendRange_ + pitch_ + pitchOffset_;
    settings_.pitchRatio = std::exp(std::clamp(semitones, -120.0f, 120.0f) * kSemitone);
}

// Turns a normalised value into the form the voices use. An unknown index or a non-finite value is
// dropped before anything changes, the version included.
void SlicePlayer::applyParameter(int index, float x) {
    if (index < 0 || index >= kParameterCount || !std::isfinite(x))
        return;
    SlicePlayerSettings& s = settings_;
    switch (index) {
    case kPitch:
    case kFine:
        // Either parameter may have arrived, so both are read back instead of using x. Step 24
        // with a fine value of 0.75 gives 0 + 1.5 - 1 = 0.5 semitones, or 50 cents.
        pitch_ = float(stepIndex(kPitchType, appliedValue(kPitch)) - 24) + 2.0f * appliedValue(kFine) - 1.0f;
        applyPitch();
        break;
    case kBendRange:
        bendRange_ = float(stepIndex(kBendType, x));
        applyPitch();
        break;
    case kPitchEnvDepth: {
        const float c = x - 0.5f;
        // A signed square, fine near the centre and steep at the ends, already in natural log
        // units: x = 1 gives 0.5 * 0.5 * 13.8629 = 3.4657, which is 60 semitones.
        s.pitchEnvDepth = std::fabs(c) * c * 13.8629f;
        break;
    }
    case kPolyphony:
        setMaxVoices(std::clamp(stepIndex(kVoicesType, x) + 1, 1, 16));
        break;
    case kStart:
        s.start = x;
        break;
    case kExtension:
        s.extension = x;
        break;
    case kFiltOn:
        s.filter.on = x > 0.5f;
        break;
    case kFiltMode:
    case kReso:
        // Mode and resonance are handled together because the damping curve depends on the mode: a
        // resonance of 0.2 gives 1.5 * 0.8 * 0.8 + 0.003 = 0.963 for the low-pass, but about 0.759
        // for the EQ.
        s.filter.mode = std::clamp(stepIndex(kFilterModes, appliedValue(kFiltMode)), 0, 3);
        s.filter.damping = SamplePlayerFilterSettings::dampingFor(s.filter.mode, appliedValue(kReso));
        break;
    case kCutoff:
        // The log of 2 pi f / rate, starting at 20 Hz (2 pi * 20 = 125.66371). At 44100 Hz, x = 1
        // gives ln 5.699, about 1.74. Only the target is set; process moves the audible cutoff
        // towards it.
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
        setEnvelope(filterEnv_, 5, x);
        break;
    case kFiltEnvDepth: {
        const float a = x - 0.5f;
        // The square term gives range at the ends and the linear term keeps small settings
        // effective: a = 0.1 gives 0.2415 + 0.69 = 0.9315, a = 0.5 gives 6.0375 + 3.45 = 9.4875.
        // The sign of a is kept.
        s.filterEnvDepth = std::fabs(a) * 24.15f * a + 6.9f * a;
        break;
    }
    case kAttack:
    case kHold:
    case kDecay:
    case kSustain:
    case kRelease:
        setEnvelope(ampEnv_, index - kAttack, x);
        if (index == kDecay)
            s.decayValue = x;
        break;
    case kVelSens:
        setEnvelope(ampEnv_, 5, x);
        break;
    case kLevel:
        // Unity at the default 0.5 (the display's -0.04 dB), as in the time-stretching player.
        s.levelGain = 4.0f * x * x;
        break;
    case kLow:
    case kMid:
    case kHigh:
        // Indexes 0, 1 and 2 here must agree with the low, mid and high tags that loadContent
        // gives the slices, because playSlice looks a slice's tag up in this array.
        bandOn_[index - kLow] = x >= 0.5f;
        break;
    case kPreviewInSync:
        previewInSync_ = x >= 0.5f;
        break;
    case kPreviewLooped:
        previewLooped_ = x >= 0.5f;
        break;
    case kUseRootNote:
        s.useRootNote = x >= 0.5f;
        break;
    default:
        break;
    }
    // Counts every accepted call, so code that remembers the version can tell that the settings
    // may have changed.
    ++s.paramVersion;
}

// ---- the table ----

void SlicePlayer::freeRetired() {
    // A retired table is deleted only once the audio call counter has passed its stamp; until then
    // a call in progress may still be reading it.
    std::erase_if(retired_, [this](const Retired& r) {
        if (!audioCalls_.passed(r.stamp))
            return false;
        delete r.table;
        return true;
    });
}

// Takes ownership of t, which may be null for no slices. The table being replaced is parked in
// previous_ and joins the retired list only at the next install, so it outlives the moment below
// where view_ still points into it.
void SlicePlayer::install(SliceTable* t) {
    if (previous_.table)
        retired_.push_back(previous_);
    previous_.table = table_.exchange(t);
    // Stamped after the exchange: a call that could have loaded the old pointer has then already
    // begun, and calls that begin later load the new one. A stamp taken earlier could let the
    // table go too soon.
    previous_.stamp = audioCalls_.stamp();
    freeRetired();
    const int count = t ? t->count : 0;
    // The part of the sample that the slices cover, as fractions of its length: slices from frame
    // 10000 to 90000 of 100000 give 0.1 to 0.9. With no slices it is the whole range.
    double rangeStart = 0.0, rangeEnd = 1.0;
    if (count > 0) {
        const Sample* s = t->records[size_t(count - 1)].sample;
        if (s && s->frames > 0) {
            rangeStart = double(t->records[0].start) / s->frames;
            rangeEnd = double(t->records[size_t(count - 1)].end) / s->frames;
        }
    }
    view_.slices = t ? t->records.get() : nullptr;
    view_.sliceCount = count;
    view_.rangeStart = rangeStart;
    view_.rangeEnd = rangeEnd;
    // Signals a change that the other fields may not show, since an edited table can have the same
    // slice count as the one before.
    std::atomic_ref<int32_t>(view_.tableVersion).fetch_add(1, std::memory_order_relaxed);
}

// Loads a loop and rebuilds the slices from its beat analysis, so earlier slice edits are lost. A
// failed load leaves the table alone, because it still belongs to the file that was kept; an
// unload installs no table. Use Root Note is switched off before the outcome is known.
bool SlicePlayer::loadContent(const char* text, int size) {
    setParameter(kUseRootNote, 0.0f);
    SamplePlayerContent::LoadOptions options;
    options.preview = previewLoad_;
    options.beatAnalysis = true;
    options.pitchAnalysis = false;
    const auto result = content_.load(text, size, options);
    if (result == SamplePlayerContent::LoadResult::kFailed)
        return false;
    if (result == SamplePlayerContent::LoadResult::kUnloaded) {
        install(nullptr);
        return true;
    }
    Sample* s = content_.sample();
    const auto* beats = static_cast<const BeatAnalysis*>(SamplePlayerContent::findAnalysis(s, BeatAnalysis::kTag));
    // Used when the analysis is absent or has no usable tempo.
    float tempo = 120.0f;
    if (beats && beats->tempo > 0.0f && std::isfinite(beats->tempo))
        tempo = beats->tempo;
    const float fileRate = s->rate > 0.0f ? s->rate : 44100.0f;
    // Counted in output frames, not file frames: 120 bpm at an output rate of 44100 gives 22050.
    // sequenceStep uses it when the preview is not in sync with the host.
    loopSamplesPerBeatShared_.store(60.0f / tempo * settings_.sampleRate, std::memory_order_relaxed);
    loopTempo_ = tempo;
    pendingSliceText_.clear(); // the new loop brings its own slices
    setParameter(kOriginalTempo, 0.001f * tempo);
    // Beats per file frame: at 120 bpm and 44100 Hz, frame 22050 falls on beat 1.
    const double bpf = tempo / (60.0 * fileRate);
    // Half a millisecond on each side, always an even number of frames: 0.0005 * 44100 = 22.05 is
    // cut to 22, giving 44.
    const int fade = 2 * int(0.0005f * fileRate);
    const int frames = s->frames;

    // The analysis holds one more row than it has slices, as each slice ends at the next row's
    // onset. The count is capped so that row i + 1 exists; an empty list gives -1, which the next
    // line raises to 0.
    int count = beats ? std::min(beats->sliceCount, int(beats->slices.size()) - 1) : 0;
    count = std::max(count, 0);
    auto t = SliceTable::make(count);
    for (int i = 0; i < count; ++i) {
        const BeatAnalysis::SliceRow& row = beats->slice(i);
        const BeatAnalysis::SliceRow& next = beats->slice(i + 1);
        SliceRecord& r = t->records[size_t(i)];
        // A negative beat means the analysis has none for this row, and the position then comes
        // from the onset.
        r.position = row.beat >= 0.0f ? row.beat : float(row.onset * bpf);
        // Clamped into the file, and the end is clamped to no earlier than the start, so onsets
        // that are out of order give an empty slice instead of a negative length.
        r.cue = r.start = std::clamp(row.onset, 0, std::max(frames - 1, 0));
        r.end = std::clamp(next.onset, r.start, frames);
        // Mid wins when both flags are set, and a slice with neither counts as high.
        r.tag = (row.flags & BeatAnalysis::kMid) ? 1 : (row.flags & BeatAnalysis::kLow) ? 0 : 2;
        r.sample = s;
        SliceTables::refineSplice(r, fade); // the splice point near the next onset
    }
    // The record after the last slice closes the table. A slice's length in beats is the next
    // record's position minus its own, so playback and drawing read this record for the last
    // slice.
    SliceRecord& last = t->records[size_t(count)];
    last.cue = last.start = last.end = frames;
    const float lastBeat = beats && count > 0 ? beats->slice(count).beat : -1.0f;
    last.position = lastBeat >= 0.0f ? lastBeat : float(frames * bpf);
    // Four sixteenths per beat over the whole file: 88200 frames at 44100 Hz and 120 bpm are 4
    // beats, so 16.
    sixteenths_ = float(4.0 * frames * bpf);
    install(std::move(t));
    fadeLength_.store(fade, std::memory_order_relaxed);
    return true;
}

// Follows a file that was moved or deleted. The data is a pair of pointers, old path then new
// path, not text. Answers false when the old path is neither the missing file nor the loaded one.
bool SlicePlayer::renameContent(uint32_t code, const void* data, int size) {
    if (!data || size < int(2 * sizeof(const char*)))
        return false;
    const char* names[2];
    std::memcpy(names, data, sizeof names);
    const char* old = names[0];
    const char* next = names[1];
    if (!old)
        return false;
    // A null or empty new path is a deletion.
    const bool deleted = code == kReplaceCode || !next || !*next;
    if (content_.missingPath() && std::strcmp(content_.missingPath(), old) == 0) {
        // The file we waited for: load it, then the slices stored while it was missing.
        const std::string pending = std::move(pendingSliceText_);
        // Emptied here, with the text held in a local, because loadContent clears the member too
        // and the slices can only be read once the file is back.
        pendingSliceText_.clear();
        loadContent(deleted ? nullptr : next, deleted ? 0 : int(std::strlen(next)) + 1);
        if (content_.sample() && !pending.empty())
            readSliceText(pending.c_str(), int(pending.size()) + 1);
        return true;
    }
    Sample* s = content_.sample();
    if (!s || !s->name || std::strcmp(s->name, old) != 0)
        return false;
    if (deleted) {
        content_.unload();
        install(nullptr);
        return true;
    }
    // Loads through content_ directly and not through loadContent, which would rebuild the slices
    // and discard the user's edits.
    SamplePlayerContent::LoadOptions options;
    options.pitchAnalysis = false;
    if (content_.load(next, int(std::strlen(next)) + 1, options) != SamplePlayerContent::LoadResult::kLoaded)
        return false;
    // The table stays; its slices now play the moved file (the old one waits for release).
    Sample* moved = content_.sample();
    if (const SliceTable* t = table_.load(std::memory_order_acquire)) {
        // The audio thread may be reading the live table, so the sample pointers are changed in a
        // copy. Slices that play another sample keep theirs.
        auto n = t->copy();
        for (int i = 0; i < n->count; ++i)
            if (n->records[size_t(i)].sample == s)
                n->records[size_t(i)].sample = moved;
        install(std::move(n));
    }
    return true;
}

// Replaces the table with slices read from their stored text. While the file is missing the text
// is only kept, and renameContent reads it once the file is found; this counts as success.
bool SlicePlayer::readSliceText(const char* text, int size) {
    if (!text || size < 8)
        return false;
    if (content_.missingPath()) {
        // Kept until the file is found again (unless it is the kept text itself).
        if (text != pendingSliceText_.c_str())
            pendingSliceText_.assign(text, strnlen(text, size_t(size)));
        return true;
    }
    Sample* s = content_.sample();
    if (!s)
        return false;
    auto t = SliceTables::readText(text, size, s);
    if (!t)
        return false;
    install(std::move(t));
    return true;
}

// Carries out the editor's slice commands. An edit works on a new table and installs it, never on
// the live one. Rebase, reset and reload need no data and are settled first; the others need a
// payload of a given size and have nothing to do on an empty table.
bool SlicePlayer::editTable(uint32_t code, const void* data, int size) {
    const SliceTable* t = table_.load(std::memory_order_acquire);
    const int count = t ? t->count : 0;
    Sample* s = content_.sample();
    switch (code) {
    case kRebaseCode: {
        // Answers false even when it re-bases.
        const double tempo = 1000.0 * double(getParameter(kOriginalTempo));
        // Skips tempos of 1 bpm or less and changes too small to matter, so repeating the message
        // does no work.
        if (s && count > 0 && tempo > 1.0 && std::fabs(tempo - loopTempo_) > 0.001) {
            // The ratio is new over old, 0.5 when 120 becomes 60. loopTempo_ must then move along,
            // or the next rebase would apply the same change again.
            auto n = SliceTables::rebase(*t, tempo / loopTempo_);
            loopTempo_ = float(tempo);
            sixteenths_ = 4.0f * n->length();
            install(std::move(n));
        }
        return false;
    }
    case kResetCode:
        if (s && ownerPatch_)
            ownerPatch_->setData(kResetTag, nullptr, 0);
        return true;
    case kReloadCode:
        if (s && s->name) {
            const std::string name = s->name; // the load releases the item that holds it
            loadContent(name.c_str(), int(name.size()) + 1);
        }
        return true;
    default:
        break;
    }
    // The splice takes a 4-byte slice index, the replacement a whole record, the crop two doubles,
    // and insert and delete one double.
    const int needed = code == kSpliceCode ? 4 : code == kReplaceSliceCode ? int(sizeof(SliceRecord))
                                               : code == kCropCode         ? 16
                                                                           : 8;
    if (!data || size < needed)
        return false;
    if (count <= 0)
        return true;
    const int fade = fadeLength_.load(std::memory_order_relaxed);
    double x[2] = {0.0, 0.0};
    // Copies whole doubles only: a need of 4 gives 4 / 8 * 8 = 0 bytes, 8 gives 8 and 16 gives 16.
    // The splice case reads its integer from the data itself.
    std::memcpy(x, data, size_t(std::min(needed, 16)) / 8 * 8);
    switch (code) {
    case kInsertCode: {
        int split = -1;
        auto n = SliceTables::insertBoundary(*t, x[0], &split);
        if (!n)
            return false;
        // The slice before the new boundary has a new end, so its splice point is worked out
        // again.
        SliceTables::refineSplice(n->records[size_t(split)], fade);
        install(std::move(n));
        return true;
    }
    case kDeleteCode: {
        int deleted = -1;
        auto n = SliceTables::deleteSlice(*t, x[0], &deleted);
        if (!n)
            return false;
        // The patch learns the deleted index while the old table is still installed.
        if (ownerPatch_)
            ownerPatch_->setData(kDeletedTag, &deleted, 4);
        install(std::move(n));
        return true;
    }
    case kSpliceCode: {
        int32_t i = -1;
        std::memcpy(&i, data, 4);
        // An index out of range, or a slice without a sample, changes nothing but is still
        // answered with true.
        if (i >= 0 && i < count && t->records[size_t(i)].sample) {
            auto n = t->copy();
            SliceTables::refineSplice(n->records[size_t(i)], fade);
            install(std::move(n));
        }
        return true;
    }
    case kReplaceSliceCode: {
        SliceRecord r;
        std::memcpy(static_cast<void*>(&r), data, sizeof r);
        // The slice to replace is the one playSlice noted last, not one named in the message.
        const int last = std::atomic_ref<int32_t>(view_.lastSlice).load(std::memory_order_relaxed);
        auto n = SliceTables::replaceSlice(*t, last, r);
        if (!n)
            return false; // no slice played last in this table
        install(std::move(n));
        return true;
    }
    case kCropCode: {
        auto n = SliceTables::crop(*t, x[0], x[1]);
        if (n) {
            // The crop may have moved the end of the last slice, so its splice point is refined
            // against the new end.
            SliceTables::refineSplice(n->records[size_t(n->count) - 1], fade);
            install(std::move(n));
        }
        return true;
    }
    default:
        return false;
    }
}

const void* SlicePlayer::exportMidi(uint32_t code, int* size) {
    const SliceTable* t = table_.load(std::memory_order_acquire);
    if (!t || t->count <= 0)
        return nullptr;
    const Sample* s = content_.sample();
    const auto* beats = static_cast<const BeatAnalysis*>(SamplePlayerContent::findAnalysis(s, BeatAnalysis::kTag));
    return SliceTables::writeMidi(*t, beats, code == kMidiCode ? 127 : 2047, midiExport_, size);
}

// Draws the visible part of the loop into the caller's buffer, slice by slice: beats give the
// columns and the slice's frames give the stretch of sample shown there. Columns that no slice
// covers stay zero.
bool SlicePlayer::fillOverview(void* data, int size) {
    // One column takes 4 bytes, so the buffer size limits the count whatever the view asks for.
    const int columns = std::min(std::atomic_ref<int32_t>(view_.columns).load(std::memory_order_relaxed),
                                 data ? size / 4 : 0);
    if (columns <= 0)
        return data != nullptr;
    auto* out = static_cast<OverviewPair*>(data);
    std::fill(out, out + columns, OverviewPair{});
    const SliceTable* t = table_.load(std::memory_order_acquire);
    const double start = std::atomic_ref<double>(view_.viewStart).load(std::memory_order_relaxed);
    const double end = start + std::atomic_ref<double>(view_.viewWidth).load(std::memory_order_relaxed);
    const double length = t ? t->length() : 0.0;
    // Written as negated comparisons so that NaN fails them as well.
    if (!t || !(length > 0.0) || !(end > start) || !std::isfinite(end))
        return true;
    for (int i = 0; i < t->count; ++i) {
        const SliceRecord& r = t->records[size_t(i)];
        // The slice's left and right edges as fractions of the loop's length in beats, the same
        // scale as the view's start and end.
        const double g = r.position / length, h = t->records[size_t(i) + 1].position / length;
        Sample* s = r.sample;
        if (!(g < end && h > start) || !(h > g) || !s || s->frames <= 0)
            continue;
        double m = double(r.start) / s->frames, o = double(r.end) / s->frames;
        int first = 0, last = columns;
        double u = m;
        // With the whole loop in view over 400 columns, a slice from 0.25 to 0.5 fills columns 100
        // to 199. If the slice begins left of the view, the other branch skips the hidden share of
        // the sample: a view starting at 0.375 begins halfway through it.
        if (g >= start)
            first = SliceTables::toInt((g - start) * columns / (end - start));
        else
            u = m + (start - g) * (o - m) / (h - g);
        // Cuts off the share of the sample right of the view. This must follow the computation of
        // u, which needs the uncut end.
        if (end < h)
            o = m + (end - g) * (o - m) / (h - g);
        else
            last = SliceTables::toInt((h - start) * columns / (end - start));
        // Keeps the columns inside the buffer before out is offset by them.
        first = std::clamp(first, 0, columns);
        last = std::clamp(last, 0, columns);
        if (u < o && first < last)
            SamplePlayerContent::overviewOf(s)->getColumns(float(u), float(o - u), 65536, last - first, out + first);
    }
    return true;
}

// ---- data ----

bool SlicePlayer::setData(uint32_t code, const void* data, int size) {
    switch (code) {
    case kContentInfo:
        content_.setInfoText(static_cast<const char*>(data), size);
        return true;
    case kContent:
        return loadContent(static_cast<const char*>(data), data ? size : 0);
    case kPreviewSliceCode:
    case kSequenceCode: {
        if (!data || size < 4)
            return false;
        int32_t x = 0;
        std::memcpy(&x, data, 4);
        // Requests are stored plus one so that 0 can mean none: slice 0 travels as 1. For the
        // sequence, a negative value travels as -1 and means stop. The largest integer is turned
        // into 0, since adding one would overflow.
        if (code == kPreviewSliceCode)
            previewSliceRequest_.store(x >= 0 && x < 0x7FFFFFFF ? x + 1 : 0, std::memory_order_release);
        else
            sequenceRequest_.store(x < 0 ? -1 : x < 0x7FFFFFFF ? x + 1 : 0, std::memory_order_release);
        return true;
    }
    case kSliceInfo:
        return readSliceText(static_cast<const char*>(data), size);
    case kOverviewCode:
        // Here the data is an output buffer that gets written, hence the cast.
        return fillOverview(const_cast<void*>(data), size);
    case kRebaseCode:
    case kInsertCode:
    case kSpliceCode:
    case kDeleteCode:
    case kReplaceSliceCode:
    case kResetCode:
    case kReloadCode:
    case kCropCode:
        return editTable(code, data, size);
    case kRenameCode:
    case kReplaceCode:
        return renameContent(code, data, size);
    default:
        return kxDSP::setData(code, data, size);
    }
}

const void* SlicePlayer::getData(uint32_t code, int* size) {
    int ignored = 0;
    if (!size)
        size = &ignored;
    *size = 0;
    const auto text = [size](const char* t) { return SamplePlayerContent::answerText(t, size); };
    switch (code) {
    case kContentInfo:
        return text(content_.infoText());
    case kContent:
        return text(content_.name());
    case kSliceInfo: {
        // While the file is missing, the kept text is the answer, so reading the state back does
        // not lose the stored slices.
        if (!pendingSliceText_.empty())
            return text(pendingSliceText_.c_str());
        const SliceTable* t = table_.load(std::memory_order_acquire);
        if (!t || t->count <= 0)
            return nullptr;
        SliceTables::writeText(*t, sliceText_);
        *size = sliceText_.length + 1;
        return sliceText_.data;
    }
    case kMidiCode:
    case kMidiAllCode:
    case kMidiTag:
        return exportMidi(code, size);
    case kSixteenthsCode:
        *size = 4;
        return &sixteenths_;
    case kViewCode:
    case kViewCodeTag:
        *size = int(sizeof view_);
        return &view_;
    case kDisplayInfoCode:
        *size = int(sizeof displayInfo_);
        return displayInfo_;
    // Reading also ages the display: each call lowers a cell by one until it rests at 1, or at 10
    // when there are fewer slices than cells. The two ranges match the levels lightActivity
    // writes. The answer is a copy, because the audio thread may light cells meanwhile.
    case kDisplayStateCode: {
        const int count = view_.sliceCount;
        for (int i = 0; i < kActivityCells; ++i) {
            std::atomic_ref<int32_t> cell(activity_[i]);
            int32_t c = cell.load(std::memory_order_relaxed);
            if (count == 0)
                c = 0;
            else if (count >= kActivityCells)
                c = c > 1 ? c - 1 : 1;
            else
                c = c > 10 ? c - 1 : 10;
            cell.store(c, std::memory_order_relaxed);
            activityAnswer_[i] = c;
        }
        *size = int(sizeof activityAnswer_);
        return activityAnswer_;
    }
    case kListCode:
    case kMissingCode:
        return content_.answerList(code, size);
    case kKeyRangeCode:
        keyRange_ = view_.sliceCount;
        *size = 4;
        return &keyRange_;
    default:
        return kxDSP::getData(code, size);
    }
}

// Without this, replaced tables would be freed only at the next install.
void SlicePlayer::idle() {
    ZxModule<SlicePlayer, StretcherBase>::idle();
    content_.sweep();
    freeRetired();
}

// ---- audio ----

void SlicePlayer::lightActivity(int slice, int count, int velocity) {
    // With many slices, several share a cell. With fewer, each lights a pair of cells out of
    // seven: slice 1 of 4 gives 7 / 4 = 1, cells 2 and 3. A velocity of 100 writes 8 or 18, above
    // the resting level of its range. The count must not be 0.
    if (count >= kActivityCells) {
        std::atomic_ref<int32_t>(activity_[slice * kActivityCells / count]).store(velocity / 16 + 2,
                                                                                   std::memory_order_relaxed);
    } else {
        const int k = slice * 7 / count;
        std::atomic_ref<int32_t>(activity_[2 * k]).store(velocity / 16 + 12, std::memory_order_relaxed);
        std::atomic_ref<int32_t>(activity_[2 * k + 1]).store(velocity / 16 + 12, std::memory_order_relaxed);
    }
}

void SlicePlayer::playSlice(int o, const SliceNote& note) {
    SliceTable* t = table_.load(std::memory_order_acquire);
    const int count = t ? t->count : 0;
    if (o < 0 || o >= count)
        return;
    // Noted before the mute and band checks, so a silent slice can still be the target of a
    // replacement.
    std::atomic_ref<int32_t>(view_.lastSlice).store(o, std::memory_order_relaxed);
    const SliceRecord& r = t->records[size_t(o)];
    if (r.mute || !bandOn_[std::clamp(r.tag, 0, 2)])
        return;
    ZxVoice* voice = allocateVoice(0, nullptr);
    if (!voice)
        return;
    // The record after the slice goes along too; it exists even for the last slice, thanks to the
    // closing record.
    SlicePlayerVoice::start(voice, settings_, note, r, t->records[size_t(o) + 1]);
    lightActivity(o, count, note.velocity);
}

void SlicePlayer::noteOn(const uint8_t* m, int type) {
    ZxExtendedNoteEvent e;
    // A plain note event is shorter, so only its own bytes are read and the extended fields are
    // not used for it.
    std::memcpy(&e, m, type == kEventExtendedNote ? sizeof(ZxExtendedNoteEvent) : sizeof(ZxNoteEvent));
    SliceNote note;
    note.note = e.note;
    note.velocity = e.velocity & 0x7F;
    note.flag = e.flag;
    // Values that are not finite become neutral ones here and below, so they cannot reach the
    // voices.
    note.gain = std::isfinite(e.gain) ? std::clamp(e.gain, 0.0f, 4.0f) : 1.0f;
    if (type == kEventExtendedNote) {
        note.extended = true;
        note.pan = std::isfinite(e.pan) ? std::clamp(e.pan, 0.0f, 1.0f) : 0.5f;
        note.level = std::isfinite(e.cutoff) ? std::clamp(e.cutoff, 0.0f, 4.0f) : 1.0f;
        note.decay = std::isfinite(e.decay) ? std::clamp(e.decay, 0.0f, 4.0f) : 1.0f;
        note.fine = std::isfinite(e.pitchOffset) ? std::clamp(e.pitchOffset, -48.0f, 48.0f) : 0.0f;
        // Only the top is limited, as handleMidi has already refused negative beats.
        note.beats = std::isfinite(e.beats) ? std::min(e.beats, 1024.0f) : 0.0f;
    }
    // A set flag releases the sounding voices that allow it. This runs before the new slice
    // starts, which would otherwise be released as well.
    if (note.flag)
        for (ZxVoice* v = ownVoices(); v; v = v->nextOwn)
            if (v->voiceState > ZxVoice::kReleased && SlicePlayerVoice::chokeable(v))
                SlicePlayerVoice::release(v);
    // An explicit slice number counts from 1, so 3 plays index 2. With 0 the key decides, counted
    // from kFirstKey. The result may lie outside the table; playSlice ignores it then.
    const int slice = e.slice != 0 ? e.slice - 1 : int(e.note) - kFirstKey + std::clamp(e.transpose, -512, 512);
    playSlice(slice, note);
}

void SlicePlayer::noteOff(int key, bool kill) {
    for (ZxVoice* v = ownVoices(); v; v = v->nextOwn)
        if (SlicePlayerVoice::note(v) == key && v->voiceState > ZxVoice::kKilled)
            SlicePlayerVoice::kill(v, kill);
}

// Plays the slice at seqIndex_ and sets the index and countdown for the one after it; without
// trigger it only stops the sequence.
void SlicePlayer::sequenceStep(bool trigger) {
    SliceTable* t = table_.load(std::memory_order_acquire);
    const int count = t ? t->count : 0;
    if (count <= 0) {
        seqIndex_ = seqCountdown_ = -1;
        return;
    }
    // The table may have been replaced by a shorter one since the last step; the sequence then
    // goes on from slice 0.
    const int i = seqIndex_ >= 0 && seqIndex_ < count ? seqIndex_ : 0;
    seqIndex_ = i + 1 < count ? i + 1 : 0;
    double spb = previewInSync_ && streamInfo ? streamInfo->getSamplesPerBeat()
                                              : double(loopSamplesPerBeatShared_.load(std::memory_order_relaxed));
    // Half a second per beat, as at 120 bpm.
    if (!std::isfinite(spb) || spb <= 0.0)
        spb = 0.5 * settings_.sampleRate;
    // The length up to the next record, in output frames and rounded: positions 1.0 and 1.5 at
    // 22050 frames per beat give 11025.
    const double steps = (double(t->records[size_t(i) + 1].position) - t->records[size_t(i)].position) * spb + 0.5;
    // A step of no length would keep the block from moving on: at least one frame.
    seqCountdown_ = std::isfinite(steps) ? int32_t(std::clamp(steps, 1.0, 1e9)) : 1;
    // An index back at 0 means this is the last slice. The sequence is stopped, but the slice
    // itself still plays below, since i was taken beforehand.
    if (!previewLooped_ && seqIndex_ == 0)
        seqIndex_ = seqCountdown_ = -1;
    if (!trigger) {
        seqIndex_ = seqCountdown_ = -1;
        return;
    }
    SliceNote note;
    note.note = kSequenceNote;
    note.velocity = seqVelocity_;
    note.flag = 1;
    for (ZxVoice* v = ownVoices(); v; v = v->nextOwn)
        if (v->voiceState > ZxVoice::kReleased && SlicePlayerVoice::chokeable(v))
            SlicePlayerVoice::release(v);
    playSlice(i, note);
}

void SlicePlayer::renderVoices(float** outputs, int from, int frames) {
    for (ZxVoice* v = ownVoices(); v;) {
        // Fetched before rendering, because freeVoice may take v out of the list.
        ZxVoice* next = v->nextOwn;
        bool alive = true;
        for (int done = 0; done < frames && alive;) {
            // The scratch buffers hold mixFrames_ frames, so a longer stretch is rendered in
            // several goes.
            const int n = std::min(frames - done, mixFrames_);
            alive = SlicePlayerVoice::render(v, settings_, outputs[0] + from + done, outputs[1] + from + done, n,
                                             mixLeft_.get(), mixRight_.get());
            done += n;
        }
        if (!alive)
            freeVoice(v);
        v = next;
    }
}

void SlicePlayer::syncSettings() {
    takeParameters();
    settings_.fadeLength = fadeLength_.load(std::memory_order_relaxed);
    if (streamInfo) {
        // An unusable host tempo leaves the last good value in place.
        const double spb = streamInfo->getSamplesPerBeat();
        if (std::isfinite(spb) && spb > 0.0)
            settings_.samplesPerBeat = spb;
    }
}

void SlicePlayer::process(const float**, float** outputs, int frames, unsigned* status, int offset) {
    // Marks the call as running for its whole length, so a table loaded during it is not deleted
    // until it has ended.
    const AudioCallCounter::Scope call(audioCalls_);
    syncSettings();
    if (settings_.cutoff != cutoffTarget_) {
        // Moves the log cutoff by at most 32 units per second, which avoids jumps: 441 frames at
        // 44100 Hz allow 0.32, and the full range takes about a quarter of a second.
        const float step = float(std::max(frames, 0)) * 32.0f * settings_.invSampleRate;
        settings_.cutoff = settings_.cutoff < cutoffTarget_ ? std::min(settings_.cutoff + step, cutoffTarget_)
                                                           : std::max(settings_.cutoff - step, cutoffTarget_);
    }
    // A replaced file may be let go of only when none of this player's voices still reads it.
    content_.collect([this](const Sample* s) {
        for (ZxVoice* v = ownVoices(); v; v = v->nextOwn)
            if (SlicePlayerVoice::sample(v) == s)
                return true;
        return false;
    });
    // Requests of the editor.
    if (const int32_t r = previewSliceRequest_.exchange(0, std::memory_order_acq_rel); r != 0) {
        // A slice preview overrides a sequence request that is waiting, which would otherwise
        // start in the next block.
        sequenceRequest_.store(0, std::memory_order_relaxed);
        SliceNote note;
        note.note = kFirstKey;
        note.velocity = 100;
        note.flag = 1;
        playSlice(r - 1, note);
    } else if (const int32_t q = sequenceRequest_.exchange(0, std::memory_order_acq_rel); q != 0) {
        const SliceTable* t = table_.load(std::memory_order_acquire);
        if (q < 0) {
            sequenceStep(false);
        } else if (t && q <= t->count) {
            seqVelocity_ = 100;
            seqIndex_ = q - 1;
            // Zero makes the loop below play the slice at the start of this block.
            seqCountdown_ = 0;
        }
    }
    // Requests have been taken by now, even when there is nothing to render.
    if (frames <= 0 || !outputs || !outputs[0] || !outputs[1] || !mixLeft_)
        return;
    // The block in pieces split at the sequence steps.
    for (int done = 0; done < frames;) {
        if (seqCountdown_ == 0)
            sequenceStep(true);
        int piece = frames - done;
        // Ends the piece exactly at the next step, so slices start on their frame: with 512 frames
        // and a countdown of 200, the first piece is 200 frames long. The countdown thus reaches 0
        // and never skips past it.
        if (seqCountdown_ > 0)
            piece = std::min(piece, int(seqCountdown_));
        if (ownVoices() && status)
            *status &= ~orbPlugin::kStatusOutputSilent;
        renderVoices(outputs, offset + done, piece);
        if (seqCountdown_ > 0)
            seqCountdown_ -= piece;
        done += piece;
    }
}

void SlicePlayer::releaseVoice(ZxVoice* voice, int32_t*) {
    if (!voice || voice->owner != this)
        return;
    SlicePlayerVoice::stolen(voice);
}

// Sorts incoming events into notes, control keys, tuning and controllers, and answers whether the
// event was used. Plain MIDI notes are rewritten as the engine's own note event and passed in
// again, so both take the same path.
bool SlicePlayer::handleMidi(const uint8_t* m) {
    if (!m)
        return false;
    const AudioCallCounter::Scope call(audioCalls_);
    syncSettings();
    const int type = m[0] & 0xF0;
    switch (type) {
    case kEventNote:
    case kEventExtendedNote: {
        const int key = m[1];
        if (key == kSequenceKey) {
            // Only arms the sequence; the next process call plays slice 0.
            seqVelocity_ = m[2] & 0x7F;
            seqIndex_ = 0;
            seqCountdown_ = 0;
            return true;
        }
        if (key == kReverseKey) {
            settings_.reverseHold = true;
            return true;
        }
        if (type == kEventExtendedNote) {
            ZxExtendedNoteEvent e;
            readExtendedNote(m, &e);
            if (e.beats < 0.0f)
                return false;
        }
        noteOn(m, type);
        return true;
    }
    case 0x90:
        // In MIDI a note-on with velocity 0 is a note-off, so it falls through to that case.
        if (m[2] & 0x7F) {
            ZxNoteEvent e;
            e.note = m[1] & 0x7F;
            e.velocity = m[2] & 0x7F;
            handleMidi(reinterpret_cast<const uint8_t*>(&e));
            return true;
        }
        [[fallthrough]];
    case 0x80: {
        const int key = m[1] & 0x7F;
        if (key == kSequenceKey) {
            seqIndex_ = seqCountdown_ = -1;
            noteOff(kSequenceNote, false);
        } else if (key == kReverseKey) {
            settings_.reverseHold = false;
        } else {
            // An ordinary velocity has 7 bits, so 0x80 in that byte cannot come from a keyboard;
            // it marks a key-up that passes kill as true.
            noteOff(key, type == 0x80 && m[2] == 0x80);
        }
        return true;
    }
    case kEventTuning: {
        ZxTuningEvent e;
        std::memcpy(&e, m, sizeof e);
        // Both values must be finite, or the event changes neither of them.
        if (std::isfinite(e.wheel) && std::isfinite(e.tuningOffset)) {
            bend_ = std::clamp(e.wheel, -1.0f, 1.0f);
            pitchOffset_ = std::clamp(e.tuningOffset, -96.0f, 96.0f);
            applyPitch();
        }
        return true;
    }
    case 0xB0: {
        const int number = m[1] & 0x7F;
        // The standard MIDI controllers: 120 is all sound off and 123 all notes off, both answered
        // by releasing the voices; 121 resets controllers, which here centres the bend.
        if (number == 120 || number == 123) {
            settings_.reverseHold = false;
            for (ZxVoice* v = ownVoices(); v; v = v->nextOwn)
                SlicePlayerVoice::release(v);
        } else if (number == 121) {
            bend_ = 0.0f;
            applyPitch();
        }
        return true;
    }
    default:
        return false;
    }
}

} // namespace Orb::Zx
