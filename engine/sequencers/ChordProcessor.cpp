/*
 * Turns held keys into a chord and plays it either directly or through a looping pattern whose
 * commands pick notes from the voiced chord. Keys enter through handleMidi, which updates the held
 * list and defines the chord; playChord then voices it and sorts it by pitch for performCommand.
 * Pattern starts and ends, strum notes, delayed chords and release stops wait in one queue, and
 * process splits each block at the events that fall due. Start, stop and release requests are left
 * in atomics that process takes at the start of a block, and publish hands playing values back the
 * same way for getData, the export and the editor. An edited pattern becomes audible once
 * commitPattern has copied it and process has adopted the copy.
 */
#include "engine/core/ZxLog.h"
#include "engine/sequencers/ChordProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/content/MidiFile.h"
#include "engine/core/ZxEvent.h"
#include "engine/sequencers/chord/ChordExport.h"
#include "engine/sequencers/chord/ChordRandomize.h"
#include "engine/sequencers/chord/ChordVoicing.h"
#include "engine/sequencers/shared/ChordTables.h"
#include "framework/kxParameterType.h"
#include "framework/kxStreamInfo.h"
#include "platform/Random.h"

namespace Orb::Zx {

namespace {

// handleMidi compares the whole status byte with these, so only messages with channel bits of zero
// count as keys; the rest are passed on to the part.
constexpr uint8_t kNoteOffMidi = 0x80, kNoteOnMidi = 0x90, kController = 0xB0;
constexpr int kAllSoundOff = 120, kAllNotesOff = 123;
// Same order as the names in kSpeedType, so the two lists must change together. The factor is
// pattern beats per host beat: the third name, 1/4 Note, gives 1.0, and a factor of 2 runs the
// pattern twice as fast.
constexpr float kSpeedFactors[] = {4.0f, 2.0f, 1.0f, 0.5f, 0.25f};
constexpr int32_t kExportBytes = 65504;

// In these lists a name's position is the number applyParameter works with, so the order carries
// meaning: Detect, Create and Detect/Correct are chord modes 0, 1 and 2, and the root names are
// semitones above C.
const kxParameterTypeString kSpeedType("1/1 Note|1/2 Note|1/4 Note|1/8 Note|1/16 Note");
const kxParameterTypeString kSyncType("Bar|Beat|1/16|Off");
const kxParameterTypeString kChordModeType("Detect|Create|Detect/Correct");
const kxParameterTypeString kScaleType("Major|Minor");
const kxParameterTypeString kRootType("C|C#|D|D#|E|F|F#|G|G#|A|A#|B");
const kxParameterTypeString kAddType("Never|Few|Some|Many");
const kxParameterTypeString kLayoutType("Wide|Piano|Guitar|Strings|Brass|3-Note|2-Note|Octaves");
const kxParameterTypeString kTransposeType("-1 Oct.|0 Oct.|1 Oct.|2 Oct.|3 Oct.");
const kxParameterTypeString kModeType("Manual|Arpeggio");
const kxParameterTypeExp kChordTimeType("%.2f", "s", 0.01f, 1.0f);
const kxParameterTypeString kGrooveModeType("Master|1/32 Sw|1/16 Sw|1/8 Sw|1/4 Sw|Laid Back|Ahead|Random");
const kxParameterTypePercent kPercentType("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeString kHumanizeModeType("Velocity|Timing|Velo+Time");
const kxParameterTypeString kCorrectModeType("Kept|Choked|Retuned");
const kxParameterTypeString kBassLimitType("C1|C#1|D1|D#1|E1|F1|F#1|G1|G#1|A1|A#1|B1|C2");
const kxParameterTypeString kGridType("1/32|1/16T|1/16|1/8T|1/8");

} // namespace

using P = ChordProcessor;
// The ids count up from kPhrase1, so the twelve phrase ids must be consecutive. These entries have
// no type, which applyParameter has to allow for before it converts a value.
#define PHRASE(n) {P::kPhrase1 + n - 1, "Phrase" #n, 0, 0.0f, "Phrase " #n, nullptr, nullptr, 0}
// Rows are looked up by parameter id, as in kParameters[kScale].type, so they must stand in the
// order of the ids.
const kxParameterInfo ChordProcessor::kParameters[kParameterCount] = {
    {P::kActive, "Active", 0, 1.0f, "Modul Active", &kxOnOffType, nullptr, 3},
    {P::kLatch, "Latch", 0, 0.0f, "Latch", &kxOnOffType, nullptr, 2},
    {P::kSpeed, "Speed", 0, 0.5f, "Speed", &kSpeedType, nullptr, 2},
    {P::kSync, "Sync", 0, 0.0f, "Sync Mode", &kSyncType, nullptr, 2},
    {P::kChordMode, "ChordMode", 0, 0.0f, "Chord Definition Mode", &kChordModeType, nullptr, 0},
    {P::kScale, "Scale", 0, 1.0f, "Scale Type", &kScaleType, nullptr, 2},
    {P::kRoot, "Root", 0, 0.0f, "Root Note", &kRootType, nullptr, 2},
    {P::kAdd76, "Add76", 0, 0.0f, "Add 7th or 6th", &kAddType, nullptr, 2},
    {P::kAdd9, "Add9", 0, 0.0f, "Add 9th", &kAddType, nullptr, 2},
    {P::kChordLayout, "ChordLayout", 0, 0.0f, "Chord Layout", &kLayoutType, nullptr, 2},
    {P::kTranspose, "Transpose", 0, 0.21f, "Transpose", &kTransposeType, nullptr, 2},
    {P::kMode, "Mode", 0, 1.0f, "Playing Mode", &kModeType, nullptr, 2},
    {P::kChordTime, "ChordTime", 0, 0.0f, "Chord Time", &kChordTimeType, nullptr, 0},
    {P::kGrooveMode, "GrooveMode", 0, 0.0f, "Groove Mode", &kGrooveModeType, nullptr, 2},
    {P::kGrooveDepth, "GrooveDepth", 0, 1.0f, "Groove", &kPercentType, nullptr, 0},
    {P::kHumanizeDepth, "HumanizeDepth", 0, 0.3f, "Humanize Depth", &kPercentType, nullptr, 0},
    {P::kHumanizeMode, "HumanizeMode", 0, 0.0f, "Humanize Mode", &kHumanizeModeType, nullptr, 2},
    {P::kCorrectMode, "CorrectMode", 0, 0.5f, "Keep/Choke/Retune wrong held Notes", &kCorrectModeType, nullptr, 2},
    {P::kBassLimit, "BassLimit", 0, 0.4f, "Lowest Bass Key", &kBassLimitType, nullptr, 2},
    {P::kAutoInversion, "AutoInversion", 0, 1.0f, "Automatic Inversion", &kxOnOffType, nullptr, 2},
    {P::kDummy1, "DUMMY1", 0, 0.0f, " ", nullptr, nullptr, 0},
    {P::kDummy2, "DUMMY2", 0, 0.0f, " ", nullptr, nullptr, 0},
    PHRASE(1), PHRASE(2), PHRASE(3), PHRASE(4), PHRASE(5), PHRASE(6),
    PHRASE(7), PHRASE(8), PHRASE(9), PHRASE(10), PHRASE(11), PHRASE(12),
    {P::kRandDepth, "RandDepth", 0, 0.5f, "Q.U.I.L.T. Depth", &kPercentType, nullptr, 3},
    {P::kRandParamReorder, "RandParamReorder", 0, 1.0f, "Q.U.I.L.T. Phrase", &kxOnOffType, nullptr, 3},
    {P::kRandParamVelo, "RandParamVelo", 0, 1.0f, "Q.U.I.L.T. Level", &kxOnOffType, nullptr, 3},
    {P::kRandParamType, "RandParamType", 0, 0.0f, "Q.U.I.L.T. Chord-Type", &kxOnOffType, nullptr, 3},
    {P::kGrid, "Grid", 0, 0.6f, "Edit Grid", &kGridType, nullptr, 3},
};
#undef PHRASE
// The array takes its size from kParameterCount, so a forgotten row would be filled with zeros
// without any error. The rows are 22 settings, 12 phrases and 5 closing entries, 39 together.
static_assert(ChordProcessor::kParameterCount == 39);

ChordProcessor::ChordProcessor(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : ZxModule(parent, streamInfo) {
    // Filling with 0xFF bytes makes each 32-bit slot -1, the mark for an empty slot.
    std::memset(keyNotes_, -1, sizeof keyNotes_);
    // The export tells the writer that only kExportBytes may be used; the slack behind that limit
    // is extra room and must stay part of the allocation.
    exportBuffer_ = std::make_unique<uint8_t[]>(kExportBytes + MidiFileWriter::kSlack);
    patternModel_ = std::make_unique<ChordSeqPatternModel>(this);
    multiModel_ = std::make_unique<ChordSeqMultiPatternModel>(this);
    // Each playing slot gets a pattern at once, so playback has something to read before the first
    // commitPattern.
    for (auto& record : playing_)
        record.install(std::make_unique<ChordPattern>());
    // Stays null when there is no parent or the parent's parent is of another type. Code that
    // sends to it or asks it therefore tests it first.
    if (parent)
        grandparent_ = dynamic_cast<kxDSP_Parent*>(parent->getParent());
}

ChordProcessor::~ChordProcessor() = default;

// The host position counted from the position offset, in host beats. Without stream info it is 0,
// so synchronised starts then behave as if the host stood at its beginning.
double ChordProcessor::hostBeats() const {
    return streamInfo ? streamInfo->getSongPosition() - streamInfo->getPositionOffset() : 0.0;
}

// A null info keeps the stream info given earlier. The reset at the end empties the event queue,
// so nothing timed at the old rate is left to fire.
bool ChordProcessor::prepare(kxStreamInfo* info) {
    if (info)
        streamInfo = info;
    ZxMidiPart::prepare(streamInfo);
    clock_.refreshRates(streamInfo);
    applyAllParameters();
    resetPlayState();
    return true;
}

// The pattern's starts and ends wait for a beat: on a tempo change each moves to where its beat
// now falls, note ends included. The delayed chord, strum notes and release ends wait a time,
// and stay.
void ChordProcessor::refreshRates() {
    // Read before the clock takes the new rates, because the old length of a beat is needed for
    // the ratio and is gone afterwards.
    const double before = clock_.effSamplesPerBeat();
    if (!clock_.refreshRates(streamInfo))
        return;
    // If a beat shrinks from 24000 to 12000 samples, the ratio is 0.5 and an event 1000 samples
    // ahead moves to 500 ahead. Events already due keep their time.
    const double ratio = clock_.effSamplesPerBeat() / before;
    const int64_t now = clock_.now();
    for (int i = 0; i < pendingCount_; ++i) {
        Pending& e = pending_[i];
        if ((e.kind == kPatternStart || e.kind == kPatternEnd) && e.at > now)
            e.at = now + int64_t(std::floor(double(e.at - now) * ratio + 0.5));
    }
}

// Rates are refreshed before the position, so a jump that comes with a tempo change is scheduled
// at the new tempo. A stop takes precedence over a jump, since a reset leaves no position worth
// following.
void ChordProcessor::hostInfoChanged(unsigned mask, double value) {
    refreshRates();
    if (mask & SequencerClock::kHostStopped) {
        resetPlayState();
    } else if (running_ && (mask & SequencerClock::kHostJumped)) {
        const ChordPattern& p = current();
        clock_.setPosition(
            clock_.syncPosition(syncMode_, false, false, hostBeats(), p.loopStart, p.loopEnd, clock_.position()));
        // The start waiting in the queue belongs to the old position; this replaces it with the
        // event that follows the new one.
        refreshPattern();
    }
    ZxMidiPart::hostInfoChanged(mask, value);
}

// Translates a parameter value into the state the playing code reads. Settings that alter the
// chord only raise revoicePending_ while a pattern plays, and process acts on it once at the start
// of a block, so several changes together cost one new voicing.
void ChordProcessor::applyParameter(int index, float value) {
    const kxParameterType* type = kParameters[index].type;
    const int n = type ? type->toIndex(value) : 0;
    switch (index) {
    case kActive:
        active_ = value > 0.5f;
        break;
    case kLatch:
        latch_ = value > 0.5f;
        // Keys let go under Latch queued no stop, so when it is switched off with nothing held the
        // pattern has to be stopped here.
        if (running_ && !latch_ && heldCount_ == 0)
            resetPlayState();
        updatePlayMode();
        break;
    case kSpeed:
        // A choice outside the table falls back to normal speed. The next start was timed at the
        // old speed, which is why a running pattern is scheduled again.
        clock_.setSpeedFactor(n >= 0 && n < 5 ? kSpeedFactors[n] : 1.0f);
        if (running_)
            refreshPattern();
        break;
    case kSync:
        syncMode_ = std::clamp(n, 0, 3);
        break;
    case kChordMode:
        chordMode_ = std::clamp(n, 0, 2);
        revoicePending_ = revoicePending_ || (running_ && patternMode_);
        break;
    case kScale:
        scale_ = std::clamp(n, 0, 1);
        revoicePending_ = revoicePending_ || (running_ && patternMode_);
        break;
    case kRoot:
        scaleRoot_ = std::clamp(n, 0, 11);
        revoicePending_ = revoicePending_ || (running_ && patternMode_);
        break;
    case kAdd76:
    case kAdd9: {
        // Both settings are packed into one number from 0 to 15, with the seventh or sixth in the
        // upper part: Some (2) and Few (1) give 4 * 2 + 1 = 9. Either parameter rebuilds the whole
        // number, so both are read.
        const kxParameterType* t = kParameters[kAdd76].type;
        addedNotes_ = 4 * std::clamp(t->toIndex(getParameter(kAdd76)), 0, 3) +
                      std::clamp(t->toIndex(getParameter(kAdd9)), 0, 3);
        revoicePending_ = revoicePending_ || (running_ && patternMode_);
        break;
    }
    case kChordLayout:
        layout_ = std::clamp(n, 0, chords::kLayoutCount - 1);
        revoicePending_ = revoicePending_ || (running_ && patternMode_);
        break;
    case kTranspose:
        // The first choice gives 12, the second 24 and the last 60. Chord notes are kept without
        // this base; it is added when a pattern note is sent, so code that compares chord notes
        // must leave it out.
        transposeBase_ = 12 * (std::clamp(n, 0, 4) + 1);
        revoicePending_ = revoicePending_ || (running_ && patternMode_);
        break;
    case kMode:
        patternMode_ = n == 1;
        break;
    case kChordTime:
        // The strum uses a fifth of the parameter's plain value, so 1.0 becomes 0.2 seconds.
        strumTime_ = type->toPlain(std::clamp(value, 0.0f, 1.0f)) * 0.2f;
        break;
    case kHumanizeDepth:
    case kHumanizeMode: {
        // Depth and mode are combined here, so a change to either recomputes both results.
        // Velocity mode turns timing off, Timing mode turns velocity off, and the third uses both.
        // The power makes low depths gentler on velocity: 0.25 becomes 0.125.
        humanizeValue_ = std::clamp(getParameter(kHumanizeDepth), 0.0f, 1.0f);
        humanizeMode_ = std::clamp(kParameters[kHumanizeMode].type->toIndex(getParameter(kHumanizeMode)), 0, 2);
        const float d = humanizeValue_;
        humanizeVelocity_ = humanizeMode_ == 1 ? 0.0f : std::pow(d, 1.5f);
        humanizeTiming_ = humanizeMode_ == 0 ? 0.0f : d;
        break;
    }
    case kCorrectMode:
        heldNoteMode_ = std::clamp(n, 0, 2);
        // The delays depend on how held notes are treated and on whether chords are created from
        // single keys, so they are worked out again here.
        delays_.update(chords::HeldNoteMode(heldNoteMode_), chordMode_ == 1);
        break;
    case kBassLimit:
        // Key numbers from 24 for C1 to 36 for C2. voicingDistance compares them with notes that
        // do not yet include the transposition base.
        bassLimit_ = std::clamp(n, 0, 12) + 24;
        break;
    case kAutoInversion:
        autoInversion_ = value > 0.5f;
        revoicePending_ = revoicePending_ || (running_ && patternMode_);
        break;
    case kGrooveMode:
        groove_.setMode(n);
        break;
    case kGrooveDepth:
        groove_.setDepth(value);
        break;
    default:
        break;
    }
}

// ---- events ----

void ChordProcessor::queue(int64_t at, Kind kind, int index, int note, int velocity) {
    // When the queue is full the new event is dropped and the ones already waiting are kept.
    if (pendingCount_ >= kMaxPending)
        return;
    Pending& e = pending_[pendingCount_++];
    // A time in the past becomes now, so an event never asks process to go back inside a block.
    e.at = std::max(at, clock_.now());
    e.kind = kind;
    e.index = int16_t(index);
    e.note = uint8_t(note);
    e.velocity = uint8_t(velocity);
}

// Closes the gaps while keeping the order of the rest, because nextDue settles equal times by that
// order.
void ChordProcessor::cancel(Kind kind) {
    int w = 0;
    for (int i = 0; i < pendingCount_; ++i)
        if (pending_[i].kind != kind)
            pending_[w++] = pending_[i];
    pendingCount_ = w;
}

// Returns -1 for an empty queue. The order among equal times matters for short notes:
// scheduleEvent queues a start before its end, so an end on the same sample still fires second.
int ChordProcessor::nextDue() const {
    int best = -1;
    for (int i = 0; i < pendingCount_; ++i)
        if (best < 0 || pending_[i].at < pending_[best].at)
            best = i; // the earliest; among equal times the first queued
    return best;
}

// Velocity 0 sends a note off. Notes outside 0 to 127 are dropped here, so callers may add octaves
// and transposition without checking the range themselves.
void ChordProcessor::sendNote(int note, int velocity) {
    if (note < 0 || note > 127)
        return;
    if (velocity > 0) {
        ZxNoteEvent on;
        on.note = uint8_t(note);
        on.velocity = uint8_t(std::clamp(velocity, 1, 127));
        // The base class is named explicitly because a plain call would reach this class's own
        // handleMidi and treat the generated note as a played key.
        ZxMidiPart::handleMidi(reinterpret_cast<const uint8_t*>(&on));
    } else {
        const uint8_t off[3] = {kNoteOffMidi, uint8_t(note), 0};
        ZxMidiPart::handleMidi(off);
    }
}

void ChordProcessor::sendPlay(uint8_t on) {
    if (grandparent_)
        grandparent_->setData(kCodePlay, &on, 1);
}

// ---- keys and chords ----

bool ChordProcessor::handleMidi(const uint8_t* m) {
    if (!m)
        return false;
    // When switched off, the processor is transparent: messages go to the part as they came and no
    // chord state changes.
    if (!active_)
        return ZxMidiPart::handleMidi(m);
    takeParameters();
    const uint8_t status = m[0];
    // These controllers clear the playing state here and are still passed on below, so the part
    // handles them as well.
    if (status == kController && (m[1] == kAllSoundOff || m[1] == kAllNotesOff))
        resetPlayState();
    if (status == kNoteOnMidi || status == kNoteOffMidi || status == 0x10) {
        // Messages with status 0x10 carry a signed offset in their fourth byte: key 60 with 0xF4,
        // which is -12, is handled as key 48. The clamp keeps the sum a valid key.
        const int key = status == 0x10 ? std::clamp(int(m[1]) + int(int8_t(m[3])), 0, 127) : m[1];
        const int velocity = status == kNoteOffMidi ? 0 : m[2];
        // Keys are consumed: what sounds is sent later by sendNote, not by passing this message
        // on.
        handleKey(status, key, velocity);
        return true;
    }
    return ZxMidiPart::handleMidi(m);
}

// Keeps the list of held keys and decides whether the chord sounds now, after a delay, or inside
// the running pattern. Keys below kBaseKey are ignored, those below kChordKey also choose a
// pattern, and a note on with velocity 0 counts as a release.
void ChordProcessor::handleKey(uint8_t status, int key, int velocity) {
    const bool on = status != kNoteOffMidi && velocity > 0;
    // The mark applies to one key only, so it is cleared before any early return; otherwise the
    // next real key would not be entered as held.
    const bool echo = commandEcho_;
    commandEcho_ = false;
    if (key < kBaseKey)
        return;
    if (!on) {
        // Removes each entry with this key, so one release is enough even when the same key was
        // entered twice.
        int w = 0;
        for (int i = 0; i < heldCount_; ++i)
            if (held_[i] != key)
                held_[w++] = held_[i];
        heldCount_ = w;
        if (heldCount_ == 0) {
            // In manual play the chord ends with its last key, while the voice-leading reference
            // survives for kForgetAfter samples so that a chord played soon after can still
            // connect to it.
            if (!patternMode_ && !running_) {
                releaseChord();
                forgetAt_ = clock_.now() + kForgetAfter;
            }
            newChord_ = true;
            // Unless Latch or a command start holds it, the pattern stops shortly after the last
            // key: a new chord within the grace time carries on.
            if ((running_ || chordSounding_) && !latch_ && !startedByCommand_) {
                forgetAt_ = clock_.now() + kForgetAfter;
                // At most one stop waits in the queue, and its grace time counts from the latest
                // release. The test above needs chordSounding_ as it was, so that flag is cleared
                // only afterwards.
                cancel(kReleaseEnd);
                queue(clock_.now() + kReleaseGrace, kReleaseEnd, 0);
            }
        }
        chordSounding_ = false;
        return;
    }
    chordSounding_ = false;
    triggerVelocity_ = uint8_t(velocity);
    // The loudest key is collected over one chord: it starts again with the first key after all
    // were let go.
    if (newChord_)
        loudest_ = 0;
    newChord_ = false;
    // Keys beyond kMaxHeld still trigger but are not remembered. An echoed command key is left out
    // because no release will follow for it.
    if (!echo && heldCount_ < kMaxHeld)
        held_[heldCount_++] = int8_t(key);
    // A key within the grace time takes back the waiting stop, so the pattern runs on without a
    // gap.
    cancel(kReleaseEnd);
    loudest_ = std::max(loudest_, velocity);
    defineChord(false);
    if (key < kChordKey) {
        // process selects pattern p by playing kBaseKey + p, which only comes back as p while
        // kBaseKey is a multiple of kPatterns.
        const int p = key % kPatterns;
        const bool changed = p != currentPattern_;
        currentPattern_ = p;
        std::snprintf(patternName_, sizeof patternName_, "Pattern %d", p + 1);
        patternChanged_.store(true, std::memory_order_release);
        if (running_ && changed)
            refreshPattern();
    }
    if (!running_ || !patternMode_) {
        // With delays in use, the first chord waits holdDelay samples so that its remaining keys
        // can join before the pattern starts; otherwise it sounds at once.
        if (!running_ && patternMode_ && delays_.attackDelay >= 1)
            queueChordStart(delays_.holdDelay);
        else
            playChord();
        chordSounding_ = true;
        // Play is reported once and again only after resetPlayState has cleared the mark. As long
        // as no chord is known nothing is reported.
        if (!playSent_ && chordType_ >= 0) {
            sendPlay(1);
            playSent_ = true;
            zxLogDeferred(kZxLogSequencer, "PLAY !!!!");
        }
    } else if (delays_.attackDelay > 0) {
        // Await the rest of the chord's keys; the pattern event it missed plays again then.
        if (!delayedChord_)
            queueChordStart(delays_.attackDelay);
    } else {
        // The order matters: playChord fills the new notes, retuneChord compares them with those
        // still sounding, and refreshPattern then finds the next event to play with them.
        playChord();
        retuneChord();
        refreshPattern();
    }
    // Measured last, so a change to the delays takes effect from the next key on and not halfway
    // through this one.
    keyTiming();
}

// How far apart the keys of a chord come: a key more than kChordWindow samples after the first
// one begins a new chord, and a chord of more than one quick key marks the delays as needed.
void ChordProcessor::keyTiming() {
    int32_t t = chordClock_;
    if (t > kChordWindow) {
        // The first key sets the count to 0, the second makes it 1 and the third 2, so a spread is
        // stored only for chords of three or more keys, and only when the next chord begins.
        if (quickKeys_ > 1) {
            delays_.store(t);
            delays_.update(chords::HeldNoteMode(heldNoteMode_), chordMode_ == 1);
        }
        t = 0;
        chordClock_ = 0;
        quickKeys_ = 0;
    } else {
        ++quickKeys_;
    }
    // Zero for the first key of a chord, otherwise the samples since that key. process advances
    // the clock by whole blocks, so keys within one block show the same spread.
    keySpread_ = t;
}

// Only one delayed chord waits at a time. While the mark is set, further keys during playback do
// not queue another one, so the deadline stays with the key that set it.
void ChordProcessor::queueChordStart(int32_t delay) {
    cancel(kDelayedChord);
    queue(clock_.now() + std::max(delay, 0), kDelayedChord, 0);
    delayedChord_ = true;
}

// Finds the chord root and type from the keys. Create mode builds them from the most recent held
// key and the scale, while the other modes analyse all held keys. If neither gives a result, the
// previous chord stays.
void ChordProcessor::defineChord(bool again) {
    if (chordMode_ == 1) {
        // A repeat uses the remembered key, because after a change of setting the key that made
        // the chord may already be released.
        const int key = again ? createKey_ : heldCount_ > 0 ? held_[heldCount_ - 1] : -1;
        createKey_ = key;
        if (key >= kChordKey) {
            createdRoot_ = key % 12;
            // The degree is counted from the scale root: with root A (9), the key C (0) gives (0 -
            // 9 + 12) % 12 = 3. Adding 12 keeps the remainder from being negative.
            createdType_ = chords::createdType(scale_, (createdRoot_ - scaleRoot_ + 12) % 12, addedNotes_);
            chordOctave_ = key / 12;
        }
        if (createdType_ >= 0) {
            chordRoot_ = createdRoot_;
            chordType_ = createdType_;
        }
    } else {
        // The current chord goes in along with the keys and is replaced only when the result is
        // marked as changed.
        const chords::Detection d =
            chords::detectChord(held_, heldCount_, {chordRoot_, chordType_},
                                chordMode_ == 2 ? chords::DetectMode::kDetectCorrect : chords::DetectMode::kDetect,
                                scale_, scaleRoot_);
        if (d.changed) {
            chordRoot_ = d.chord.root;
            chordType_ = d.chord.type;
            chordOctave_ = d.octave;
        }
    }
    if (chordType_ >= 0) {
        char name[sizeof chordName_];
        chords::chordName(chordRoot_, chordType_, name, int(sizeof name));
        // The flag is raised only for a different name, so replaying the same chord does not
        // notify the editor. The name is written before the flag that announces it.
        if (std::strncmp(name, chordName_, sizeof name) != 0) {
            std::memcpy(chordName_, name, sizeof name);
            chordNameChanged_.store(true, std::memory_order_release);
        }
    }
}

// Empties the chord, with 0 marking an unused slot. Notes are ended here only in manual play;
// pattern notes belong to their commands and are ended through keyNotes_.
void ChordProcessor::releaseChord() {
    for (int s = 0; s < kMaxChordNotes; ++s) {
        if (chordNotes_[s] > 0 && !running_ && !patternMode_)
            sendNote(chordNotes_[s], 0);
        chordNotes_[s] = 0;
    }
    chordCount_ = 0;
}

// The voice-leading timers as of sample now: the chord that sounded kCaptureAfter samples
// becomes the reference unless one is held; kForgetAfter samples after the release it is gone.
void ChordProcessor::runTimers(int64_t now) {
    // A negative time means that the timer is off.
    if (captureAt_ >= 0 && now > captureAt_) {
        // Only an empty reference is filled, so a progression is measured against its first
        // captured chord until the reference is forgotten.
        if (leadNotes_[0] < 0)
            std::copy(std::begin(chordNotes_), std::end(chordNotes_), leadNotes_);
        captureAt_ = -1;
    }
    if (forgetAt_ >= 0 && now > forgetAt_) {
        std::fill(std::begin(leadNotes_), std::end(leadNotes_), -1);
        captureAt_ = forgetAt_ = -1;
    }
}

// How far a voicing (octave shift, inversion) lies from the reference: the signed sum of the
// moves of the voices that change between inversions, as an absolute value; 1000 when its bass
// falls below the lowest bass key or no reference is held.
float ChordProcessor::voicingDistance(int octave, int inversion) const {
    if (leadNotes_[0] < 0)
        return 1000.0f;
    const int32_t* rows[chords::kInversionCount];
    for (int i = 0; i < chords::kInversionCount; ++i)
        rows[i] = chords::voicingRow(layout_, chordType_, i);
    const int32_t* row = rows[inversion];
    const int shift = 12 * octave + chordRoot_;
    // A row may leave its first slot unused; the bass is then the second one.
    const int32_t bass = row[0] < 1 ? row[1] : row[0];
    if (bass + shift < bassLimit_)
        return 1000.0f;
    int32_t lead[kMaxChordNotes], voiced[kMaxChordNotes];
    bool movable[kMaxChordNotes];
    int leadNotes = 0, voicedNotes = 0;
    for (int s = 0; s < kMaxChordNotes; ++s) {
        lead[s] = leadNotes_[s];
        voiced[s] = row[s] > 0 ? row[s] + shift : row[s];
        // A slot counts as movable when the first row differs there from either of the next two.
        // Voices that stay the same in all three add nothing to the distance.
        movable[s] = rows[0][s] != rows[1][s] || rows[0][s] != rows[2][s];
        leadNotes += lead[s] > 0;
        voicedNotes += voiced[s] > 0;
    }
    if (leadNotes == voicedNotes) {
        // The same number of voices: compare them in order, whatever slots they sit in.
        const auto compact = [](int32_t* v, bool* flags) {
            int w = 0, s = 0;
            // Drops the unused zero slots up to the first negative entry, which ends a list, then
            // moves the rest down and fills up with -1: 48, 0, 55, -1 becomes 48, 55, -1, -1.
            for (; s < kMaxChordNotes && v[s] >= 0; ++s)
                if (v[s] != 0) {
                    if (flags)
                        flags[w] = flags[s];
                    v[w++] = v[s];
                }
            for (; s < kMaxChordNotes; ++s, ++w) {
                if (flags)
                    flags[w] = flags[s];
                v[w] = v[s];
            }
            for (; w < kMaxChordNotes; ++w)
                v[w] = -1;
        };
        compact(lead, nullptr);
        // The movable marks describe the slots of the new voicing, so they move along with it; the
        // reference has none of its own.
        compact(voiced, movable);
    }
    int sum = 0;
    // Opposite moves cancel out because the sum is signed: one voice up by 2 and another down by 2
    // give 0, as if nothing had moved.
    for (int s = 0; s < kMaxChordNotes && lead[s] >= 0; ++s)
        if (movable[s] && lead[s] != 0 && voiced[s] > 0)
            sum += lead[s] - voiced[s];
    return float(std::abs(sum));
}

// Voices the defined chord, sorts its notes by pitch with their velocities, and either sounds them
// in manual mode or starts the pattern if it is not yet running. With an unknown chord type it
// only clears the old chord.
void ChordProcessor::playChord() {
    cancel(kDelayedChord);
    delayedChord_ = false;
    releaseChord();
    if (chordType_ < 0 || chordType_ >= chords::kTypeCount)
        return;
    // process runs the timers at the end of a block, so they are brought up to this sample before
    // the choice below asks whether a reference is still held.
    runTimers(clock_.now());
    captureAt_ = clock_.now() + kCaptureAfter;
    forgetAt_ = -1;
    // The waiting start was chosen for the old chord. Callers that keep the pattern going call
    // refreshPattern afterwards, which queues the next one.
    cancel(kPatternStart);
    // These values stand when there is no reference: no octave shift and the first inversion row.
    int octave = 0, inversion = 0;
    if (leadNotes_[0] >= 0) {
        // Voice leading: the octave and (with automatic inversion) the inversion nearest the
        // reference; the first candidate wins ties.
        float best = 100000.0f;
        // The lower octave is tried first, so on equal distances it wins over the octave as
        // written.
        for (int o = -1; o <= 0; ++o)
            for (int i = 0; i < (autoInversion_ ? chords::kInversionCount : 1); ++i) {
                const float d = voicingDistance(o, i);
                if (d < best) {
                    best = d;
                    octave = o;
                    inversion = i;
                }
            }
    }
    const int32_t* row = chords::voicingRow(layout_, chordType_, inversion);
    for (int s = 0; s < kMaxChordNotes; ++s) {
        if (row[s] < 1)
            continue;
        const int note = chordRoot_ + 12 * octave + row[s];
        const float h = humanizeVelocity_;
        // Blends the loudest key with a random velocity by the humanize amount. With 0.5, a
        // loudest key of 100 and a random value of 16384, it is 50 + 31.75, cut to 81. The lower
        // bound of 1 keeps a note on from becoming a note off.
        const int velocity = std::clamp(
            int((1.0f - h) * float(loudest_) + h * float(platform::rand()) * 127.0f / 32767.0f), 1, 127);
        chordNotes_[s] = note;
        // Ascending order: the command set addresses notes by pitch.
        int i = chordCount_++;
        // An insertion sort that moves each velocity together with its note. It relies on
        // releaseChord having set the count to 0 above.
        while (i > 0 && byPitch_[i - 1] > note) {
            byPitch_[i] = byPitch_[i - 1];
            byPitchVelocity_[i] = byPitchVelocity_[i - 1];
            --i;
        }
        byPitch_[i] = note;
        byPitchVelocity_[i] = velocity;
        // "Manual" plays the chord as voiced, without the transposition base.
        if (!patternMode_)
            sendNote(note, velocity);
    }
    if (patternMode_ && !running_)
        startPattern();
}

// A new chord while pattern notes of the old one sound: each voice whose note changed is left
// alone ("Kept"), ended ("Choked") or bent to the new note ("Retuned"). A voice the new chord
// does not have is ended unless kept.
void ChordProcessor::retuneChord() {
    if (heldNoteMode_ == int(chords::HeldNoteMode::kKept))
        return;
    for (int s = 0; s < kMaxChordNotes; ++s) {
        const int sounding = soundingNotes_[s];
        const int wanted = chordNotes_[s];
        // Voices are compared by slot, without transposition. A slot with no sounding note, or
        // with the same note in the new chord, needs nothing.
        if (sounding < 0 || wanted == sounding)
            continue;
        if (wanted > 0 && heldNoteMode_ == int(chords::HeldNoteMode::kRetuned)) {
            uint8_t retune[32] = {0x20, uint8_t(std::clamp(transposeBase_ + sounding, 0, 127))};
            const float shift = float(wanted - sounding);
            // The shift is in semitones, measured from the note that was started: from 60 to 64 it
            // is 4.0. It is copied as bytes because the message is a plain byte array.
            std::memcpy(retune + 4, &shift, 4);
            if (transposeBase_ + sounding <= 127)
                ZxMidiPart::handleMidi(retune);
            // The voice keeps its original note number, since the later note off must name the key
            // that was started and not the pitch it was bent to.
            continue;
        }
        sendNote(transposeBase_ + sounding, 0);
        forgetKeyNote(sounding);
        soundingNotes_[s] = -1;
    }
}

// A note ended outside its command: no later release of that command ends it again.
void ChordProcessor::forgetKeyNote(int note) {
    for (auto& slots : keyNotes_)
        for (int s = 0; s < kMaxChordNotes && slots[s] >= 0; ++s)
            if (slots[s] == note) {
                // The rest moves down so that the used slots stay together at the front; the loops
                // over these slots stop at the first -1.
                for (int t = s; t < kMaxChordNotes - 1; ++t)
                    slots[t] = slots[t + 1];
                slots[kMaxChordNotes - 1] = -1;
                return;
            }
}

// ---- pattern playback ----

void ChordProcessor::startPattern() {
    // A pattern with nothing to play does not start, so running_ stays false and the chord is
    // simply kept.
    const ChordPattern& p = current();
    if (firstPlayableChordEvent(p) < 0)
        return;
    clock_.setPosition(clock_.syncPosition(syncMode_, true, false, hostBeats(), p.loopStart, p.loopEnd, 0.0));
    // Set before refreshPattern, which may clear it again through resetPlayState when the loop is
    // shorter than one beat.
    running_ = true;
    zxLogDeferred(kZxLogSequencer, "running now");
    arpPosition_ = 0;
    pingPongDown_ = 0;
    std::fill(std::begin(arpPointer_), std::end(arpPointer_), 0);
    transportChanged_.store(true, std::memory_order_release);
    refreshPattern();
}

// Finds the event to play next from the clock position and queues it. Called after anything that
// makes the waiting start wrong, such as a jump, a new speed, another pattern or a new chord.
// Stops playback when the loop is too short or nothing in it can play.
void ChordProcessor::refreshPattern() {
    const ChordPattern& p = current();
    const double S = p.loopStart, E = p.loopEnd, L = E - S;
    const int first = firstPlayableChordEvent(p);
    if (first < 0 || p.count <= 0 || !(L >= 1.0)) {
        resetPlayState();
        return;
    }
    cancel(kPatternStart);
    // Moves the position into the loop by whole loop lengths, which keeps its place in the bar.
    // With a loop from 4 to 8, position 1 becomes 5, and 17 goes back by 12, also to 5.
    double pos = clock_.position();
    if (pos < S)
        clock_.shiftPosition(std::ceil((S - pos) / L) * L);
    else if (pos > E)
        clock_.shiftPosition(-std::ceil((pos - E) / L) * L);
    pos = clock_.position();
    // An event that began within the chord delay plays again: the chord it waited for is here.
    const double earliest = pos - delays_.attackDelay * clock_.effBeatsPerSample() - 0.02;
    currentEvent_ = -1;
    // Takes the first match in stored order, which is the nearest event as long as the events are
    // sorted by time.
    for (int i = 0; i < p.count; ++i) {
        const ChordEvent& e = p.events[i];
        if (e.status != 0x90 || e.command == 0)
            continue;
        if (e.time > earliest && e.time < E) {
            currentEvent_ = i;
            break;
        }
    }
    if (currentEvent_ < 0) {
        // Nothing is left before the loop end, so the position goes back one loop and the first
        // event lies ahead again: in a loop from 4 to 8, position 7.5 becomes 3.5, half a beat
        // before an event at 4.
        clock_.shiftPosition(-L);
        currentEvent_ = first;
    }
    zxLogDeferredValues(kZxLogSequencer, "resync pos = %f, event = %d", {clock_.position(), currentEvent_});
    scheduleEvent(currentEvent_);
}

// The sample position of pattern beat t: groove (taken at the event's own place in host beats,
// bars of 4 beats) and timing humanize move it later, never earlier than now.
double ChordProcessor::targetOf(double t) {
    // Delays are collected in host beats and scaled to pattern beats at the end. At full timing
    // humanize the random part reaches 0.1 host beats, which is 0.2 pattern beats at a factor of
    // 2.
    const double f = clock_.speedFactor();
    double late = 0.0;
    if (humanizeTiming_ > 0.0f)
        late += double(platform::rand()) * double(humanizeTiming_) * 0.1 / 32767.0;
    if (groove_.depth() > 0.0f)
        late += double(groove_.offsetAt(t / f, 4.0, dspParent, grooveRandom_)) * double(groove_.depth());
    return t + late * f;
}

// Queues one start together with its note off. Only a single start waits ahead, because fire
// schedules the following one when this one is played.
void ChordProcessor::scheduleEvent(int index) {
    const ChordPattern& p = current();
    if (index < 0 || index >= p.count)
        return;
    // Each call draws its own timing humanize, so start and end are late by different amounts.
    const auto at = [&](double t) { return clock_.blockStart() + clock_.delayTo(targetOf(t)); };
    const int64_t start = at(p.events[index].time);
    queue(start, kPatternStart, index);
    const int end = findChordNoteOff(p, index);
    if (end < 0)
        return;
    // One end per note: a re-sync replaces the end of the same pass queued before (the end of
    // the pass before lies a loop away). A humanized end never comes before its start.
    const int64_t endAt = std::max(at(p.events[end].time), start);
    // With a loop of 4 beats of 24000 samples, half a loop is 48000. An end of the same pass lies
    // well within that distance and is replaced; one from the neighbouring pass is about 96000
    // away and stays.
    const double halfLoop = 0.5 * (double(p.loopEnd) - p.loopStart) * clock_.effSamplesPerBeat();
    int w = 0;
    for (int i = 0; i < pendingCount_; ++i)
        if (!(pending_[i].kind == kPatternEnd && pending_[i].index == end &&
              std::fabs(double(pending_[i].at - endAt)) < halfLoop))
            pending_[w++] = pending_[i];
    pendingCount_ = w;
    queue(endAt, kPatternEnd, end);
}

// Carries out one due event. Indices are checked against the event count because another pattern
// may have been adopted since the event was queued.
void ChordProcessor::fire(const Pending& e, int offset) {
    const ChordPattern& p = current();
    switch (e.kind) {
    case kDelayedNote:
        soundNote(e.index, e.note, e.velocity, 0);
        return;
    case kPatternEnd:
        // Muted events started no note, so their end must not release notes that another event
        // with the same command has started.
        if (e.index < p.count && !(p.events[e.index].flags & ChordPattern::kMuted))
            releaseKeyNotes(p.events[e.index].command);
        return;
    case kDelayedChord:
        delayedChord_ = false;
        // The chord is voiced first and may start the pattern itself. If a pattern is running
        // afterwards, its held notes are adapted and its next event is looked up again.
        playChord();
        if (running_ && patternMode_) {
            retuneChord();
            refreshPattern();
        }
        return;
    case kReleaseEnd:
        resetPlayState();
        return;
    case kPatternStart:
        break;
    default:
        return;
    }
    if (e.index >= p.count)
        return;
    const ChordEvent& ev = p.events[e.index];
    chordSounding_ = false;
    if (!(ev.flags & ChordPattern::kMuted)) {
        // Ends what the same command still holds from before, so repeated starts do not pile up
        // notes under one command.
        releaseKeyNotes(ev.command);
        performCommand(ev.command, ev.velocity, ev.strum, offset);
    }
    if (!running_)
        return;
    int next = -1;
    for (int i = e.index + 1; i < p.count; ++i)
        if (p.events[i].status == 0x90 && p.events[i].command != 0) {
            next = i;
            break;
        }
    // At the loop end the position goes back by one loop together with the event index, so both
    // stay on the same time line: at 3.5 in a loop from 0 to 4, the position becomes -0.5 and an
    // event at 0 is half a beat away.
    if (next < 0 || !(p.events[next].time < p.loopEnd)) {
        next = firstPlayableChordEvent(p);
        clock_.shiftPosition(-(double(p.loopEnd) - p.loopStart));
    }
    currentEvent_ = next;
    scheduleEvent(next);
}

// Starts a note on behalf of a command and records who holds it. A delayed note goes into the
// queue and comes back through fire with no delay, so it is recorded only when it really sounds.
void ChordProcessor::soundNote(int command, int note, int velocity, int delay) {
    if (command < 0 || command >= kCommands)
        return;
    if (delay >= 1) {
        queue(clock_.now() + delay, kDelayedNote, command, note, velocity);
        return;
    }
    int32_t* slots = keyNotes_[command];
    int s = 0;
    while (s < kMaxChordNotes - 1 && slots[s] >= 0)
        ++s;
    slots[s] = note;
    // Links the note to its voice in the current chord so that retuneChord can find it. A note
    // that is no longer part of the chord gets no link.
    for (int v = 0; v < kMaxChordNotes; ++v)
        if (chordNotes_[v] == note) {
            soundingNotes_[v] = note;
            break;
        }
    sendNote(transposeBase_ + note, velocity);
}

void ChordProcessor::releaseKeyNotes(int command) {
    if (command < 0 || command >= kCommands)
        return;
    int w = 0;
    // Strum notes of this command that are still waiting are removed first; otherwise they would
    // start after their own release.
    for (int i = 0; i < pendingCount_; ++i)
        if (!(pending_[i].kind == kDelayedNote && pending_[i].index == command))
            pending_[w++] = pending_[i];
    pendingCount_ = w;
    int32_t* slots = keyNotes_[command];
    for (int s = 0; s < kMaxChordNotes && slots[s] >= 0; ++s) {
        sendNote(transposeBase_ + slots[s], 0);
        // At most one voice is cleared for each note, matching the single link that soundNote
        // makes.
        for (int32_t& sounding : soundingNotes_)
            if (sounding == slots[s]) {
                sounding = -1;
                break;
            }
        slots[s] = -1;
    }
}

// Reads one step of a four-step order table chosen by the number of chord notes, then advances
// that pointer. Pointers are shared between commands: 10 and 50 both move pointer 1, so mixing
// them in a pattern interleaves their steps.
int ChordProcessor::arpStep(bool tableA, int mode, int pointer) {
    // One note uses row 0 and ten notes use row 9; the added 10 keeps the index from being
    // negative for an empty chord.
    const int row = (chordCount_ - 1 + 10) % 10;
    const int8_t* order = tableA ? chords::kArpOrderA[row][mode] : chords::kArpOrderB[row][mode];
    const int p = order[arpPointer_[pointer]];
    arpPointer_[pointer] = (arpPointer_[pointer] + 1) % 4;
    return p;
}

// Turns a pattern command into notes of the sorted chord. Commands 36 to 58 only move the
// remembered arpeggio position and sound nothing; later commands such as 60 play from it, so the
// order of events in a pattern matters. Numbers outside the ranges below do nothing.
void ChordProcessor::performCommand(int command, int velocity, int strumType, int offset) {
    const int n = chordCount_;
    if (command > ChordPattern::kMaxCommand || n <= 0)
        return;
    int& p = arpPosition_;
    // Drawn once for each command, so all notes of a strum or block chord share one velocity.
    const int v = chords::commandVelocity(velocity, loudest_, humanizeVelocity_, platform::rand());
    // An index outside the chord is silently skipped, for instance when the remembered position
    // comes from a chord with more notes.
    const auto play = [&](int j) {
        if (j >= 0 && j < n)
            soundNote(command, byPitch_[j], v, 0);
    };
    // A new strum drops all strum notes still waiting, whichever command queued them. Types below
    // 2 go upwards, the others downwards, and both leave out the lowest notes before from: with
    // four notes and from 1, downwards plays 3, 2, 1.
    const auto strum = [&](int from) {
        cancel(kDelayedNote);
        chords::StrumClock clock;
        const int count = n - from;
        for (int k = 0; k < count; ++k) {
            const int j = strumType < 2 ? from + k : n - 1 - k;
            const int note = byPitch_[j];
            const int32_t d = clock.delay(strumType, k, note, chordRoot_, clock_.sampleRate(), strumTime_,
                                          platform::rand());
            soundNote(command, note, v, d);
        }
    };
    (void)offset;
    if (command <= 7)
        strum(1);
    else if (command <= 9)
        play(0);
    else if (command <= 11)
        play(arpStep(false, 0, 1));
    else if (command <= 13)
        play(arpStep(false, 1, 2));
    else if (command <= 22)
        strum(0);
    else if (command >= 36 && command <= 58) {
        switch (command) {
        case 36: p = 0; break;
        case 37: p = n - 1 < 1 ? n - 1 : 1; break;
        case 38: p = n - 1; break;
        case 39: p = std::max(0, n - 2); break;
        // Steps up by one or two and wraps at the top: from position 3 of a four-note chord, two
        // steps lead to 1.
        case 40: case 41: p += command - 39; if (p > n - 1) p -= n; break;
        case 42: case 43: p -= command - 41; if (p < 0) p += n; break;
        case 44: case 45:
            // Steps up but leaves out the lowest note: from 3 in a four-note chord, one step wraps
            // to 0 and is moved to 1. The last test brings a one-note chord back to 0.
            p += command - 43;
            if (p > n - 1) p -= n;
            if (p == 0) p = 1;
            if (p > n - 1) p = n - 1;
            break;
        case 46: case 47:
            // The same downwards: from 1 in a four-note chord, one step reaches 0 and is moved to
            // the top note, 3.
            p -= command - 45;
            if (p < 0) p += n;
            if (p == 0) p = n - 1;
            break;
        case 48: p = arpStep(true, 0, 0); break;
        case 49: p = arpStep(true, 1, 0); if (n > 1 && p == 0) p = 1; break;
        case 50: p = arpStep(true, 2, 1); break;
        case 51: p = arpStep(true, 3, 2); break;
        // The 0.1 keeps the highest random value inside the chord: with four notes the result is
        // at most 3.9, cut to 3.
        case 52: p = int(float(platform::rand()) / 32767.0f * (float(n) - 0.1f)); break;
        case 53: p = n == 1 ? 0 : 1 + int(float(platform::rand()) / 32767.0f * (float(n) - 1.1f)); break;
        case 58:
            // Runs up and down without repeating the end notes: four notes give 0, 1, 2, 3, 2, 1,
            // 0, 1. The direction is kept between commands until startPattern resets it.
            if (!pingPongDown_) {
                if (++p > n - 1) {
                    p = std::max(0, n - 2);
                    pingPongDown_ = 1;
                }
            } else if (--p < 0) {
                pingPongDown_ = 0;
                p = n == 1 ? 0 : 1;
            }
            break;
        default: break;
        }
        // Brings the position back into the chord, also when it was left over from a larger one or
        // a command without a case of its own was given.
        p = std::clamp(p, 0, n - 1);
    } else if (command == 60 || command == 61 || command >= 96) {
        play(p);
    } else if (command >= 62 && command <= 69) {
        play(p);
        if (n >= 2) {
            // The second note is one or two positions higher, changing with each pair of command
            // numbers: 62 and 63 add 1, 64 and 65 add 2, and 66 to 69 repeat this. At the top of
            // four notes, 62 wraps to the lowest note while 66 takes position 1.
            int q = p + ((command - 62) / 2 % 2 == 0 ? 1 : 2);
            if (q > n - 1)
                q -= n;
            if (command >= 66 && q == 0)
                q = 1;
            play(q);
        }
    } else if (command == 70 || command == 71) {
        play(p);
        // The lowest note is added only when it is not the one just played, so no note is started
        // twice.
        if (n >= 2 && p >= 1)
            play(0);
    } else if (command == 72 || command == 73) {
        play(p);
        if (n >= 2 && p < n - 1)
            play(n - 1);
    } else if (command == 74 || command == 75) {
        // Command 75 leaves out the lowest note, except in a chord of one note, which would
        // otherwise be silent.
        for (int j = command == 75 && n > 1 ? 1 : 0; j < n; ++j)
            play(j);
    } else if (command >= 84 && command <= 94) {
        play(command - 84);
    }
}

// Stops playback and ends all notes. The held keys, the chord and for a while the voice-leading
// reference are kept, so playing can resume from them.
void ChordProcessor::resetPlayState() {
    if (running_) {
        running_ = false;
        // The end of play is reported only if its start was, so the two messages stay in pairs.
        if (playSent_) {
            sendPlay(0);
            playSent_ = false;
        }
    }
    patternChanged_.store(true, std::memory_order_release);
    forgetAt_ = clock_.now() + kForgetAfter;
    chordSounding_ = false;
    delayedChord_ = false;
    updatePlayMode();
    pendingCount_ = 0;
    const uint8_t allOff[3] = {kController, kAllNotesOff, 0};
    ZxMidiPart::handleMidi(allOff);
    // All notes have just been ended, so the records of who holds them are emptied too; stale
    // entries would send note offs for later notes.
    std::memset(keyNotes_, -1, sizeof keyNotes_);
    std::fill(std::begin(soundingNotes_), std::end(soundingNotes_), -1);
    revoicePending_ = false;
    createKey_ = -1;
    currentEvent_ = -1;
}

void ChordProcessor::updatePlayMode() {
    // Latch takes precedence over a command start; 0 means that held keys keep the pattern going.
    transport_[3] = latch_ ? 2 : startedByCommand_ ? 1 : 0;
    transportChanged_.store(true, std::memory_order_release);
}

// ---- block ----

void ChordProcessor::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    refreshRates();
    if (stopRequest_.exchange(false, std::memory_order_acquire)) {
        startedByCommand_ = false;
        resetPlayState();
        updatePlayMode();
    }
    // adopt stands first in the condition so that each slot takes over its new pattern, even when
    // it is not the one playing.
    for (int p = 0; p < kPatterns; ++p)
        if (playing_[p].adopt() && running_ && p == currentPattern_)
            refreshPattern();
    const int32_t request = startRequest_.exchange(-1, std::memory_order_acquire);
    if (request >= 0) {
        // The pattern key, fed as if played. A start by command ('play', 44) holds no key and
        // plays on; a pattern chosen in the editor holds its key until the switch is committed,
        // unless a command start holds the part already.
        const int p = request & 0xFF;
        if (request & kRequestByCommand) {
            heldCount_ = 0;
            startedByCommand_ = true;
            updatePlayMode();
        }
        // Must be set directly before the key is handled, as handleKey clears it after one use.
        commandEcho_ = startedByCommand_;
        handleKey(kNoteOnMidi, kBaseKey + p, triggerVelocity_);
        lastStarted_ = p;
    }
    // The exchange comes first, so a release request is used up even when a command start makes it
    // have no effect.
    if (releaseRequest_.exchange(-1, std::memory_order_acquire) >= 0 && lastStarted_ >= 0 && !startedByCommand_)
        handleKey(kNoteOffMidi, kBaseKey + lastStarted_, 0);
    if (revoicePending_) {
        // A chord setting changed while the pattern plays: the chord is defined and voiced again.
        revoicePending_ = false;
        // In Detect mode the settings do not change the chord itself, only its voicing. Create
        // mode repeats the remembered key, and the correcting mode analyses the held keys again.
        if (chordMode_ != 0)
            defineChord(chordMode_ == 1);
        playChord();
        refreshPattern();
    }
    const double blockPosition = streamInfo ? streamInfo->getSongPosition() : 0.0;
    // The children expect host beats, so the pattern speed is taken out again: 12000 samples per
    // pattern beat at a factor of 2 are 24000 per host beat.
    const double beatsPerSample = 1.0 / (clock_.effSamplesPerBeat() * clock_.speedFactor());
    const int64_t start = clock_.blockStart();
    int done = 0;
    // An event may queue another one for the same sample, so the number of rounds is limited; what
    // is left of the block is rendered after the loop.
    for (int guard = 0; guard < 4 * kMaxPending + 64; ++guard) {
        const int due = nextDue();
        const int64_t at = due >= 0 ? pending_[due].at : INT64_MAX;
        // The next slice ends at the due event. Late events act at the current place, and without
        // an event in this block the slice reaches its end.
        const int m = int(std::clamp<int64_t>(at - start, done, frames));
        if (done < m) {
            // Each slice shows the children its own song position; the block's original position
            // is put back after the last one.
            if (streamInfo)
                streamInfo->setSongPosition(blockPosition + done * beatsPerSample);
            processChildren(inputs, outputs, m - done, status, offset + done);
            done = m;
        }
        // An event exactly on the first sample of the next block is left for that block.
        if (due < 0 || at >= start + frames)
            break;
        // Copied and removed before it is carried out, because fire adds and removes queue entries
        // and would overwrite it.
        const Pending e = pending_[due];
        for (int i = due + 1; i < pendingCount_; ++i)
            pending_[i - 1] = pending_[i];
        --pendingCount_;
        // Sets the current sample for everything the event triggers; new queue times are counted
        // from it.
        clock_.setNow(done);
        fire(e, done);
    }
    if (done < frames) {
        if (streamInfo)
            streamInfo->setSongPosition(blockPosition + done * beatsPerSample);
        processChildren(inputs, outputs, frames - done, status, offset + done);
    }
    if (streamInfo)
        streamInfo->setSongPosition(blockPosition);
    clock_.endBlock(frames);
    // Saturates just past the window, so a key after a pause counts as a new chord whatever the
    // block size.
    if (chordClock_ <= kChordWindow)
        chordClock_ = int32_t(std::min<int64_t>(int64_t(chordClock_) + frames, kChordWindow + 1));
    runTimers(clock_.now());
    // Compared once at the end of a block, so a stop and a restart within one block do not count
    // as a change here.
    if (transport_[1] != (running_ ? 1 : 0)) {
        transport_[1] = running_ ? 1 : 0;
        transportChanged_.store(true, std::memory_order_release);
    }
    publish();
}

// The play cursor inside the loop, in pattern beats.
double ChordProcessor::cursorOf(double position) const {
    // After a wrap the position may lie before the loop start: in a loop from 4 to 8, position 3.5
    // counts as 7.5, and the cursor is 3.5.
    const ChordPattern& p = current();
    const double S = p.loopStart, E = p.loopEnd;
    return (position < S ? position + (E - S) : position) - S;
}

// Hands the playing state to other threads. The values are stored relaxed, and the validity flag
// after the cursor is stored with release, so a reader that sees the flag also sees the cursor.
void ChordProcessor::publish() {
    const ChordPattern& p = current();
    shownRunning_.store(running_, std::memory_order_relaxed);
    shownPattern_.store(currentPattern_, std::memory_order_relaxed);
    shownBarLength_.store(float(clock_.barLength()), std::memory_order_relaxed);
    shownRate_.store(float(clock_.sampleRate()), std::memory_order_relaxed);
    shownKeySpread_.store(keySpread_, std::memory_order_relaxed);
    for (int i = 0; i < kMaxChordNotes; ++i)
        shownNotes_[i].store(byPitch_[i], std::memory_order_relaxed);
    shownNoteCount_.store(chordCount_, std::memory_order_relaxed);
    shownRoot_.store(chordRoot_, std::memory_order_relaxed);
    shownLoudest_.store(loudest_, std::memory_order_relaxed);
    shownTranspose_.store(transposeBase_, std::memory_order_relaxed);
    shownStrum_.store(strumTime_, std::memory_order_relaxed);
    shownHumanize_.store(humanizeVelocity_, std::memory_order_relaxed);
    shownSamplesPerBeat_.store(float(clock_.effSamplesPerBeat() * clock_.speedFactor()), std::memory_order_relaxed);
    shownTempo_.store(float(clock_.tempo()), std::memory_order_relaxed);
    // Both numbers are shifted by one so that 0 can mean no chord or not playing.
    shownChord_[0].store(running_ ? chordRoot_ + 1 : 0, std::memory_order_relaxed);
    shownChord_[1].store(running_ ? chordType_ + 1 : 0, std::memory_order_relaxed);
    uint64_t sounding[kSoundingWords] = {};
    if (running_) {
        // The start events sounding now, for the editor's play view.
        double at = clock_.position();
        if (at < p.loopStart)
            at += double(p.loopEnd) - p.loopStart;
        // One pass: a start opens its command (its ordinal), the command's next end closes it.
        int16_t open[256];
        // One entry for each command value, holding the number of the start that is still open, or
        // -1.
        std::fill(std::begin(open), std::end(open), int16_t(-1));
        for (int i = 0, ordinal = 0; i < p.count; ++i) {
            const ChordEvent& e = p.events[i];
            if (e.status == 0x90) {
                // Muted starts are never opened but still counted, so the numbers agree with the
                // position of each start among all starts of the pattern.
                if (!(e.flags & ChordPattern::kMuted) && e.time <= at)
                    open[e.command] = int16_t(ordinal);
                ++ordinal;
            } else if (e.status == 0x80 && open[e.command] >= 0) {
                const int o = open[e.command];
                // An end up to 0.01 beats ago still counts as sounding. Bit 70 of the set, for
                // example, is bit 6 of word 1.
                if (e.time + 0.01 > at)
                    sounding[o / 64] |= uint64_t(1) << (o % 64);
                open[e.command] = -1;
            }
        }
    }
    // The editor is told only when the set changes, and that includes the change to an empty set
    // after a stop.
    if (std::memcmp(sounding, sounding_, sizeof sounding) != 0) {
        std::memcpy(sounding_, sounding, sizeof sounding);
        for (int w = 0; w < kSoundingWords; ++w)
            shownSounding_[w].store(sounding[w], std::memory_order_relaxed);
        playStateChanged_.store(true, std::memory_order_release);
    }
    if (running_) {
        const double position = clock_.position();
        shownPosition_.store(float(position / clock_.speedFactor()), std::memory_order_relaxed);
        const double cursor = cursorOf(position);
        shownCursor_.store(float(cursor), std::memory_order_relaxed);
        // The samples left until the loop end: a cursor at 3 in a loop of 4 beats leaves one beat.
        // The limits keep the value within 32 bits.
        const double frames = (double(p.loopEnd) - p.loopStart - cursor) * clock_.effSamplesPerBeat();
        shownLoopFrames_.store(int32_t(std::clamp(frames, 0.0, 2147483647.0)), std::memory_order_relaxed);
        shownCursorValid_.store(true, std::memory_order_release);
    } else if (chordSounding_) {
        // Not running yet, but a chord waits or sounds: the cursor shows where a pattern started
        // now would begin.
        const double restart =
            clock_.syncPosition(syncMode_, true, false, hostBeats(), p.loopStart, p.loopEnd, 0.0);
        shownCursor_.store(float(cursorOf(restart)), std::memory_order_relaxed);
        shownCursorValid_.store(true, std::memory_order_release);
    } else {
        shownCursorValid_.store(false, std::memory_order_release);
    }
}

// ---- messages ----

void ChordProcessor::randomize(ChordPattern& pattern) {
    chords::ChordRandomize randomizer;
    randomizer.setDepthValue(getParameter(kRandDepth));
    randomizer.generateOn = getParameter(kRandParamReorder) > 0.5f;
    randomizer.velocitiesOn = getParameter(kRandParamVelo) > 0.5f;
    randomizer.strumTypesOn = getParameter(kRandParamType) > 0.5f;
    randomizer.apply(pattern, &platform::rand);
}

void ChordProcessor::randomizePattern(int p) {
    if (p < 0 || p >= kPatterns)
        return;
    // Works on the edited copy; the playing pattern changes only through the commit that follows.
    randomize(shared_[p]);
    commitPattern(p);
}

// Copies the edited pattern to the committed one, which getData reports, and hands playback a
// separate copy that process adopts at the start of a block. Later edits therefore stay inaudible
// until the next commit.
void ChordProcessor::commitPattern(int p, bool notify) {
    p = std::clamp(p, 0, kPatterns - 1);
    committed_[p] = shared_[p];
    playing_[p].publish(std::make_unique<ChordPattern>(committed_[p]));
    if (notify)
        patternModel_->notifyContentChanged();
}

// Asks the grandparent for its default velocity. Without an answer of exactly four bytes the
// result is 127.
int ChordProcessor::defaultVelocity() {
    int size = 0;
    const void* answer = grandparent_ ? grandparent_->getData(orb::fourCC("dfvl"), &size) : nullptr;
    int32_t velocity = 127;
    if (answer && size == 4)
        std::memcpy(&velocity, answer, 4);
    return std::clamp(int(velocity), 1, 127);
}

bool ChordProcessor::shownCursor(float* cursor, bool runningOnly) const {
    // The flag is read with acquire before the cursor, to match the order in publish. Without
    // runningOnly, the cursor of a chord waiting to start is accepted too.
    if (!shownCursorValid_.load(std::memory_order_acquire) ||
        (runningOnly && !shownRunning_.load(std::memory_order_relaxed)))
        return false;
    *cursor = shownCursor_.load(std::memory_order_relaxed);
    return true;
}

// Lists the numbers of the sounding starts in ascending order and stops when capacity is reached,
// leaving out the rest.
int ChordProcessor::soundingEvents(int32_t* ordinals, int capacity) const {
    int n = 0;
    for (int w = 0; w < kSoundingWords; ++w) {
        const uint64_t bits = shownSounding_[w].load(std::memory_order_relaxed);
        for (int b = 0; b < 64 && n < capacity; ++b)
            if (bits & (uint64_t(1) << b))
                ordinals[n++] = 64 * w + b;
    }
    return n;
}

void ChordProcessor::requestPattern(int p) {
    // Sent without the command mark, so process treats it as a key held by the editor. A newer
    // request replaces one not yet taken.
    startRequest_.store(std::clamp(p, 0, kPatterns - 1), std::memory_order_release);
}

void ChordProcessor::requestRelease() {
    releaseRequest_.store(1, std::memory_order_release);
}

// Writes the edited pattern as a MIDI file, using the chord last published by process. Failure
// gives null and length 0. The writer works in the shared export buffer, so the next export
// overwrites the result of this one.
const uint8_t* ChordProcessor::exportMidiFile(int p, int* length) {
    int dummy = 0;
    int& n = length ? *length : dummy;
    n = 0;
    if (p < 0 || p >= kPatterns)
        return nullptr;
    chords::ExportChord chord;
    chord.count = std::clamp(int(shownNoteCount_.load(std::memory_order_relaxed)), 0, kMaxChordNotes);
    for (int i = 0; i < chord.count; ++i)
        chord.notes[i] = shownNotes_[i].load(std::memory_order_relaxed);
    chord.root = shownRoot_.load(std::memory_order_relaxed);
    chord.loudest = shownLoudest_.load(std::memory_order_relaxed);
    chord.transposeBase = shownTranspose_.load(std::memory_order_relaxed);
    chord.humanizeVelocity = shownHumanize_.load(std::memory_order_relaxed);
    chord.strumSeconds = shownStrum_.load(std::memory_order_relaxed);
    chord.sampleRate = shownRate_.load(std::memory_order_relaxed);
    chord.samplesPerBeat = shownSamplesPerBeat_.load(std::memory_order_relaxed);
    chord.tempo = shownTempo_.load(std::memory_order_relaxed);
    const ChordPattern& pattern = shared_[p];
    MidiFileWriter writer;
    writer.buffer = exportBuffer_.get();
    writer.limit = kExportBytes;
    int32_t size = 0;
    const uint8_t* bytes = chords::exportChordPattern(pattern, chord, writer, &size, &platform::rand);
    n = bytes ? size : 0;
    return bytes;
}

void ChordProcessor::setParameter(int index, float value) {
    ZxModule::setParameter(index, value);
    // A scale that arrived by message must not be sent back to where it came from, so
    // scaleFromMessage_ holds back the report.
    if ((index != kScale && index != kRoot) || scaleFromMessage_ || !grandparent_)
        return;
    const int mode = kParameters[kChordMode].type->toIndex(getParameter(kChordMode));
    // Only Create and Detect/Correct use the scale, so in plain Detect mode a change stays local.
    if (mode != 1 && mode != 2)
        return;
    const int32_t scale[2] = {std::clamp(kParameters[kScale].type->toIndex(getParameter(kScale)), 0, 1),
                              std::clamp(kParameters[kRoot].type->toIndex(getParameter(kRoot)), 0, 11)};
    grandparent_->setData(kCodeScale, scale, int(sizeof scale));
}

void ChordProcessor::idle() {
    // Each flag is cleared before its observers are told, so a change made during the notification
    // raises it again and is reported the next time.
    if (transportChanged_.exchange(false, std::memory_order_acq_rel))
        notifyObservers(kxEventNotify, int(kCodeTran), 0.0f);
    if (chordNameChanged_.exchange(false, std::memory_order_acq_rel))
        notifyObservers(kxEventNotify, kCodeChordName, 0.0f);
    if (patternChanged_.exchange(false, std::memory_order_acq_rel)) {
        notifyObservers(kxEventNotify, kCodePatternName, 0.0f);
        patternModel_->notifyContentChanged();
        multiModel_->notifyListChanged();
    }
    if (playStateChanged_.exchange(false, std::memory_order_acq_rel))
        patternModel_->notifyPlayStateChanged();
    for (auto& record : playing_)
        record.collect();
    ZxModule::idle();
}

bool ChordProcessor::setData(uint32_t code, const void* data, int size) {
    if (code >= uint32_t(kCodePattern1) && code < uint32_t(kCodePattern1 + kPatterns)) {
        const int p = int(code) - kCodePattern1;
        // Reads into a copy of the committed pattern, so data that cannot be read leaves the
        // stored patterns untouched.
        ChordPattern read = committed_[p];
        if (!readChordPattern(data, size, read))
            return false;
        shared_[p] = read;
        loaded_[p] = read;
        commitPattern(p);
        return true;
    }
    switch (code) {
    case kCodeEditorState:
        return data && size >= 64; // the editor's state: accepted, not used
    case kCodeImport: {
        // A file that does not parse, or holds no note, is refused and leaves the pattern as it was.
        if (!data || size <= 0)
            return false;
        MidiFileReader reader;
        if (!reader.parse(static_cast<const uint8_t*>(data), size))
            return false;
        reader.mergeTracks();
        const int p = std::clamp(int(shownPattern_.load(std::memory_order_relaxed)), 0, kPatterns - 1);
        ChordPattern imported;
        importChordPattern(imported, reader, shownBarLength_.load(std::memory_order_relaxed));
        if (imported.count <= 0)
            return false;
        shared_[p] = imported;
        commitPattern(p);
        return true;
    }
    case uint32_t(kCodeStart):
    case kCodePlay:
        // Starts the pattern last shown by playback, marked as a command start so that it plays on
        // without a held key.
        startRequest_.store(std::clamp(int(shownPattern_.load(std::memory_order_relaxed)), 0, kPatterns - 1) |
                                kRequestByCommand,
                            std::memory_order_release);
        return true;
    case uint32_t(kCodeStop):
    case kCodeStopText:
    case kCodeReset:
        stopRequest_.store(true, std::memory_order_release);
        return true;
    case kCodeRequests:
        // Requests are taken at the start of the next block; a stop request also stops.
        if (data && size == 1 && *static_cast<const uint8_t*>(data) != 0)
            stopRequest_.store(true, std::memory_order_release);
        return true;
    case kCodeScale: {
        // A scale message of the wrong size or with an unknown scale is answered as handled but
        // changes nothing.
        if (!data || size != 8)
            return true;
        int32_t scale[2];
        std::memcpy(scale, data, 8);
        if (scale[0] < 0 || scale[0] > 1)
            return true;
        // Brings any root into 0 to 11, negative ones included: -1 becomes 11.
        const int root = ((scale[1] % 12) + 12) % 12;
        // Receiving a scale also switches the chord mode to Create, which is index 1.
        const float values[3] = {kParameters[kChordMode].type->fromIndex(1),
                                 kParameters[kScale].type->fromIndex(scale[0]),
                                 kParameters[kRoot].type->fromIndex(root)};
        const int indices[3] = {kChordMode, kScale, kRoot};
        scaleFromMessage_ = true;
        for (int i = 0; i < 3; ++i) {
            // The parent is asked first to set the parameter on this child. If the value has not
            // arrived afterwards, or there is no parent, it is set directly.
            if (dspParent)
                dspParent->setChildParameter(this, indices[i], values[i]);
            if (getParameter(indices[i]) != values[i])
                setParameter(indices[i], values[i]);
        }
        scaleFromMessage_ = false;
        return true;
    }
    default:
        break;
    }
    return ZxModule::setData(code, data, size);
}

const void* ChordProcessor::getData(uint32_t code, int* size) {
    int dummy = 0;
    int& n = size ? *size : dummy;
    if (code >= uint32_t(kCodePattern1) && code < uint32_t(kCodePattern1 + kPatterns)) {
        const int p = int(code) - kCodePattern1;
        const ChordPattern& pat = committed_[p];
        // The length covers one record more than there are events: 3 events give the size of 4.
        n = (std::clamp(pat.count, 0, ChordPattern::kMaxEvents) + 1) * int(sizeof(ChordEvent));
        return &pat;
    }
    static const int32_t kCadInfo[5] = {0, 1, 2, 1, 4};
    const bool cursor = shownCursorValid_.load(std::memory_order_acquire);
    const bool running = shownRunning_.load(std::memory_order_relaxed);
    // A float published by the audio thread; no data (length 0) when it has none.
    const auto floatAnswer = [&](const std::atomic<float>& value) -> const void* {
        // The answer points to one shared variable, so the caller has to read it before asking for
        // another value.
        shownValue_.f = value.load(std::memory_order_relaxed);
        n = 4;
        return &shownValue_.f;
    };
    n = 0;
    switch (code) {
    case kCodeChordName:
        n = int(sizeof chordName_);
        return chordName_;
    case kCodeKeySpread: {
        // Converts samples to milliseconds: 2205 samples at a rate of 44100 are shown as 50 ms.
        const double ms = double(shownKeySpread_.load(std::memory_order_relaxed)) /
                          double(shownRate_.load(std::memory_order_relaxed)) * 1000.0;
        std::snprintf(keySpreadText_, sizeof keySpreadText_, "%d ms", int(ms));
        n = int(sizeof keySpreadText_);
        return keySpreadText_;
    }
    case kCodePatternName:
        n = int(sizeof patternName_);
        return patternName_;
    case kCodeTransport:
    case kCodeTran:
        n = int(sizeof transport_);
        return transport_;
    case kCodePosition:
        return running ? floatAnswer(shownPosition_) : nullptr;
    case kCodePatt:
        n = 4;
        return &currentPattern_;
    case kCodePatternModel:
        n = int(sizeof(ChordSeqPatternModel));
        return patternModel_.get();
    case kCodeMultiPatternModel:
        n = int(sizeof(ChordSeqMultiPatternModel));
        return multiModel_.get();
    case kCodeCADi:
        n = int(sizeof kCadInfo);
        return kCadInfo;
    case kCodeCADs:
        shownChordValue_[0] = shownChord_[0].load(std::memory_order_relaxed);
        shownChordValue_[1] = shownChord_[1].load(std::memory_order_relaxed);
        n = int(sizeof shownChordValue_);
        return shownChordValue_;
    case kCodeCursor:
        return cursor ? floatAnswer(shownCursor_) : nullptr;
    case kCodeLoopFrames:
        // Needs both a running pattern and a valid cursor; otherwise it leaves the switch and
        // answers null with length 0.
        if (!running || !cursor)
            break;
        shownValue_.i = shownLoopFrames_.load(std::memory_order_relaxed);
        n = 4;
        return &shownValue_.i;
    default:
        return ZxModule::getData(code, size);
    }
    n = 0;
    return nullptr;
}

} // namespace Orb::Zx
