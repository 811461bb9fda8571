/*
 * Plays twelve short phrases one note at a time in answer to trigger keys, editor commands and
 * host sync, and records keys back into them. The main thread changes its own records and
 * publishes copies; its requests cross in atomics that process picks up at the start of a block.
 * Playback is a chain: resyncPlayCursor chooses an event, scheduleNextEvent queues its note and
 * note-off, fireNote sounds it and advanceCursor schedules the next. Recording works on a private
 * copy that goes back to the main thread through idle, and publishState mirrors the play state for
 * getData.
 */
#include "engine/sequencers/pianoroll/MonoPianoRoll.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/ZxBytes.h"
#include "engine/core/ZxEvent.h"
#include "engine/core/ZxLog.h"
#include "engine/core/ZxMidiPartNotes.h"
#include "engine/sequencers/PolyPhraseRandomize.h"
#include "engine/sequencers/pianoroll/MonoPhraseEditing.h"
#include "engine/sequencers/shared/ListItem.h"
#include "engine/sequencers/shared/TriggerGuard.h"
#include "framework/Observer.h"
#include "framework/kxParameterType.h"
#include "framework/kxStreamInfo.h"

namespace Orb::Zx {

namespace {

constexpr int kKeysPerOctave = 12;
constexpr int kTriggerVelocity = 100;
constexpr double kCursorMargin = 0.02; // an event this close before the position still plays
constexpr int kGlideOffDelay = 10;     // samples a note overlaps the gliding note after it
constexpr int kNoteOffLead = 5;        // samples before the end for the others
constexpr float kNoGlideGap = 100.0f;
constexpr float kLongNoteLength = 3.0f;
constexpr int kLongNoteEvents = 3;
constexpr uint8_t kGlideController = 84, kGlideValue = 128;
constexpr uint8_t kAllSoundOff = 120, kAllNotesOff = 123;
constexpr uint8_t kRetriggerVelocity = 128;
constexpr double kLateKeyOffset = 0.5; // beats of lateness past which the guard key moves by 1000
constexpr int kLateKey = 1000;
constexpr int kMessageBytes = 32;
// At most this many entries fire on one sample, so a pathological phrase cannot hang a block.
constexpr int kFiresPerSample = MonoPhraseRecord::kMaxEvents + 2;

// Ring entry layouts (bytes). Note entry 0x10: 1 note byte, 2 velocity, 3 = 1, int 4 played
// note (MIDI), float 8 lateness, float 12 gain, int 16 owner key, int 32 time, int 36 event
// index, int 40 phrase. MIDI entry 0x80: 1..3 message, int 8 time.
constexpr int kNoteFull = 4, kNoteLateness = 8, kNoteGain = 12, kNoteOwner = 16, kNoteTime = 32,
              kNoteIndex = 36, kNotePhrase = 40;
constexpr int kMidiTime = 8;
constexpr int kRecordHeld = 0x01, kRecordTriggerHeld = 0x02;
constexpr int kViewPages = 5;
constexpr uint8_t kPreviewVelocity = 100;

// Indexed by the item of kSpeedType, so both lists must keep the same order: the middle entry, 1/4
// Note, runs at factor 1.
const double kSpeedFactors[5] = {4.0, 2.0, 1.0, 0.5, 0.25};
// Steps in beats, in the order of kGridType: a 1/16 is a quarter of a beat, a 1/8T a third.
const float kGrids[4] = {0.125f, 1.0f / 6.0f, 0.25f, 1.0f / 3.0f};
// The white key of each pitch class, counting up.
const int kWhiteKey[12] = {0, 1, 1, 2, 2, 3, 4, 4, 5, 5, 6, 6};

int32_t readInt(const uint8_t* p) {
    return loadField<int32_t>(p);
}

// Stored notes go below zero and % keeps the sign of its left side: -1 % 12 is -1, which the added
// 12 turns into 11.
int pitchClass(int n) {
    return ((n % 12) + 12) % 12;
}

// Relies on the events being sorted by start. From position 4.0 an event at 3.99 is still found,
// one at 3.9 is not. The answer is -1 when nothing is left ahead of the loop end, which the
// callers take as the sign to wrap.
int firstEventAfter(const MonoPhraseRecord& p, double position) {
    for (int i = 0; i < p.eventCount; ++i)
        if (p.events[i].start > position - kCursorMargin && p.events[i].start < p.loopEnd)
            return i;
    return -1;
}

const kxParameterTypeString kSpeedType("1/1 Note|1/2 Note|1/4 Note|1/8 Note|1/16 Note");
const kxParameterTypeString kSyncType("Bar|Beat|1/16|Off");
const kxParameterTypePercent kPercentType("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeString kGrooveModeType("Master|1/32 Sw|1/16 Sw|1/8 Sw|1/4 Sw|Laid Back|Ahead|Random");
const kxParameterTypeString kScaleType("Off|C|cm|C#|c#m|D|dm|D#|d#m|E|em|F|fm|F#|f#m|G|gm|G#|g#m|A|am|A#|a#m|B|bm");
const kxParameterTypeString kGridType("1/32|1/16T|1/16|1/8T");
const kxParameterTypeInt kPhraseIndexType("%d", nullptr, 0, 11);
const kxParameterTypeInt kViewKeyType("%d", nullptr, 0, 64);
const kxParameterTypeString kViewBarType("Bar 1+2|Bar 3+4");
const kxParameterTypeString kViewPageType("Velocity|Filter|Decay|Pan|Glide");
const kxParameterTypeString kNoteRangeType("Trigger Phrase|Transpose Phrase|Play Notes");
const kxParameterTypeString kEditToolType("Draw Tool|Smart Tool|Mute Tool|Delete Tool");
const kxParameterTypeString kFillModeType("Off|Auto Fill|While Held");

// These counts go to listItem, and its results index kSpeedFactors and kGrids, so a count, its
// type string and its table have to change together.
constexpr int kSpeedItems = 5, kSyncItems = 4, kScaleItems = 25, kGridItems = 4, kNoteRangeItems = 3;

} // namespace

// The twelve indexes must stay consecutive: setData and getData find the phrase as code -
// kPhrase1, and the names in the same way from kPhraseName1.
#define PHRASE_RECORDS(P)                                                                                    \
    {P + 0, "Phrase1", 0, 0.0f, "Phrase 1", nullptr, nullptr, 0},                                            \
        {P + 1, "Phrase2", 0, 0.0f, "Phrase 2", nullptr, nullptr, 0},                                        \
        {P + 2, "Phrase3", 0, 0.0f, "Phrase 3", nullptr, nullptr, 0},                                        \
        {P + 3, "Phrase4", 0, 0.0f, "Phrase 4", nullptr, nullptr, 0},                                        \
        {P + 4, "Phrase5", 0, 0.0f, "Phrase 5", nullptr, nullptr, 0},                                        \
        {P + 5, "Phrase6", 0, 0.0f, "Phrase 6", nullptr, nullptr, 0},                                        \
        {P + 6, "Phrase7", 0, 0.0f, "Phrase 7", nullptr, nullptr, 0},                                        \
        {P + 7, "Phrase8", 0, 0.0f, "Phrase 8", nullptr, nullptr, 0},                                        \
        {P + 8, "Phrase9", 0, 0.0f, "Phrase 9", nullptr, nullptr, 0},                                        \
        {P + 9, "Phrase10", 0, 0.0f, "Phrase 10", nullptr, nullptr, 0},                                      \
        {P + 10, "Phrase11", 0, 0.0f, "Phrase 11", nullptr, nullptr, 0}, {                                   \
        P + 11, "Phrase12", 0, 0.0f, "Phrase 12", nullptr, nullptr, 0                                        \
    }
#define NAME_RECORDS(P)                                                                                      \
    {P + 0, "PhraseName1", 0, 0.0f, "PhraseName 1", nullptr, nullptr, 0},                                    \
        {P + 1, "PhraseName2", 0, 0.0f, "PhraseName 2", nullptr, nullptr, 0},                                \
        {P + 2, "PhraseName3", 0, 0.0f, "PhraseName 3", nullptr, nullptr, 0},                                \
        {P + 3, "PhraseName4", 0, 0.0f, "PhraseName 4", nullptr, nullptr, 0},                                \
        {P + 4, "PhraseName5", 0, 0.0f, "PhraseName 5", nullptr, nullptr, 0},                                \
        {P + 5, "PhraseName6", 0, 0.0f, "PhraseName 6", nullptr, nullptr, 0},                                \
        {P + 6, "PhraseName7", 0, 0.0f, "PhraseName 7", nullptr, nullptr, 0},                                \
        {P + 7, "PhraseName8", 0, 0.0f, "PhraseName 8", nullptr, nullptr, 0},                                \
        {P + 8, "PhraseName9", 0, 0.0f, "PhraseName 9", nullptr, nullptr, 0},                                \
        {P + 9, "PhraseName10", 0, 0.0f, "PhraseName 10", nullptr, nullptr, 0},                              \
        {P + 10, "PhraseName11", 0, 0.0f, "PhraseName 11", nullptr, nullptr, 0}, {                           \
        P + 11, "PhraseName12", 0, 0.0f, "PhraseName 12", nullptr, nullptr, 0                                \
    }
#define FILL_RECORDS(P)                                                                                      \
    {P + 0, "FillMode1", 0, 0.0f, "Pattern 1 Mode", &kFillModeType, nullptr, 3},                             \
        {P + 1, "FillMode2", 0, 0.5f, "Pattern 2 Mode", &kFillModeType, nullptr, 3},                         \
        {P + 2, "FillMode3", 0, 0.0f, "Pattern 3 Mode", &kFillModeType, nullptr, 3},                         \
        {P + 3, "FillMode4", 0, 0.5f, "Pattern 4 Mode", &kFillModeType, nullptr, 3},                         \
        {P + 4, "FillMode5", 0, 0.0f, "Pattern 5 Mode", &kFillModeType, nullptr, 3},                         \
        {P + 5, "FillMode6", 0, 0.0f, "Pattern 6 Mode", &kFillModeType, nullptr, 3},                         \
        {P + 6, "FillMode7", 0, 0.5f, "Pattern 7 Mode", &kFillModeType, nullptr, 3},                         \
        {P + 7, "FillMode8", 0, 0.0f, "Pattern 8 Mode", &kFillModeType, nullptr, 3},                         \
        {P + 8, "FillMode9", 0, 0.5f, "Pattern 9 Mode", &kFillModeType, nullptr, 3},                         \
        {P + 9, "FillMode10", 0, 0.0f, "Pattern 10 Mode", &kFillModeType, nullptr, 3},                       \
        {P + 10, "FillMode11", 0, 0.5f, "Pattern 11 Mode", &kFillModeType, nullptr, 3}, {                    \
        P + 11, "FillMode12", 0, 0.0f, "Pattern 12 Mode", &kFillModeType, nullptr, 3                         \
    }

using M = MonoPianoRoll;
// List defaults are written as item / (items - 1), the scale that the kCodeScale message uses too:
// 0.67 for Grid is the third of four items, 1/16, which is also what PlayState::grid starts with.
const kxParameterInfo MonoPianoRoll::kParameters[kParameterCount] = {
    {M::kActive, "Active", 0, 1.0f, "Modul Active", &kxOnOffType, nullptr, 3},
    {M::kLatch, "Latch", 0, 0.0f, "Latch On/Off", &kxOnOffType, nullptr, 2},
    {M::kSpeed, "Speed", 0, 0.5f, "Speed", &kSpeedType, nullptr, 2},
    {M::kSync, "Sync", 0, 0.0f, "Sync Mode", &kSyncType, nullptr, 2},
    {M::kGrooveDepth, "GrooveDepth", 0, 1.0f, "Groove", &kPercentType, nullptr, 0},
    {M::kGrooveMode, "GrooveMode", 0, 0.0f, "Groove Mode", &kGrooveModeType, nullptr, 2},
    {M::kHumanizeVelo, "HumanizeVelo", 0, 0.0f, "Humanize Velocity", &kPercentType, nullptr, 0},
    {M::kHumanizeTime, "HumanizeTime", 0, 0.0f, "Humanize Timing", &kPercentType, nullptr, 0},
    {M::kScale, "Scale", 0, 0.0f, "Scale", &kScaleType, nullptr, 2},
    {M::kDummy1, "DUMMY1", 0, 0.0f, " ", nullptr, nullptr, 0},
    {M::kDummy2, "DUMMY2", 0, 0.0f, " ", nullptr, nullptr, 0},
    {M::kGrid, "Grid", 0, 0.67f, "Edit Grid", &kGridType, nullptr, 3},
    {M::kKeyFollow, "KeyFollow", 0, 1.0f, "KeyFollow", &kxOnOffType, nullptr, 3},
    {M::kPosFollow, "PosFollow", 0, 1.0f, "Position Follow", &kxOnOffType, nullptr, 3},
    {M::kViewPhrase, "ViewPhrase", 0, 0.0f, "Edit Phrase Select", &kPhraseIndexType, nullptr, 3},
    {M::kViewKey, "ViewKey", 0, 1.0f, "Keyboard Shift", &kViewKeyType, nullptr, 3},
    {M::kViewBar, "ViewBar", 0, 0.0f, "Edit Bar", &kViewBarType, nullptr, 3},
    {M::kViewPage, "ViewPage", 0, 0.0f, "View Page", &kViewPageType, nullptr, 3},
    {M::kNoteRange, "NoteRange", 0, 0.0f, "Note Range", &kNoteRangeType, nullptr, 2},
    {M::kEditTool, "EditTool", 0, 0.34f, "Edit Tool", &kEditToolType, nullptr, 3},
    {M::kRandDepth, "RandDepth", 0, 0.5f, "Q.U.I.L.T.Depth", &kPercentType, nullptr, 3},
    {M::kRandParamReorder, "RandParamReorder", 0, 1.0f, "Q.U.I.L.T Phrase", &kxOnOffType, nullptr, 3},
    {M::kRandParamLev, "RandParamLev", 0, 0.0f, "Q.U.I.L.T Level", &kxOnOffType, nullptr, 3},
    {M::kRandParamFilter, "RandParamFilter", 0, 0.0f, "Q.U.I.L.T Cutoff", &kxOnOffType, nullptr, 3},
    {M::kRandParamDecay, "RandParamDecay", 0, 0.0f, "Q.U.I.L.T Decay", &kxOnOffType, nullptr, 3},
    {M::kRandParamPan, "RandParamPan", 0, 0.0f, "Q.U.I.L.T Pan", &kxOnOffType, nullptr, 3},
    {M::kRandParamGlide, "RandParamGlide", 0, 0.0f, "Q.U.I.L.T Glide", &kxOnOffType, nullptr, 3},
    PHRASE_RECORDS(M::kPhrase1),
    NAME_RECORDS(M::kPhraseName1),
    FILL_RECORDS(M::kFillMode1),
    {M::kResetView, "RESET_NONSAVEABLE_PARAMS", 0, 0.0f, "", nullptr, nullptr, 0},
};
#undef PHRASE_RECORDS
#undef NAME_RECORDS
#undef FILL_RECORDS

// 27 single records, three groups of twelve and the reset record make 27 + 36 + 1 = 64. The table
// is sized by the constant, so a forgotten record would still compile and leave a zeroed one at
// the end; recount when the constant changes.
static_assert(MonoPianoRoll::kParameterCount == 64);

// Playback state: the audio thread's alone.
struct MonoPianoRoll::PlayState {
    SequencerClock clock;
    SequencerGroove groove;
    TriggerGuard guard;
    platform::RandomStream random{1};
    // Points at a published record or at recorded below. selectPlaying must run after anything
    // that can replace either choice, and playing is dereferenced without a null test.
    const MonoPhraseRecord* playing = nullptr;
    // A cached answer of playing->loopStartEvent(). It is an index, so whoever inserts or deletes
    // events in the playing record has to compute it again before the next re-sync.
    int loopStartEvent = -1;

    bool active = true, latch = false;
    int syncMode = SequencerClock::kSyncBar;
    double speedFactor = 1.0;
    float humanize = 0.0f;
    int scaleMode = 0, root = 0;
    int noteRange = kTriggerPhrase;

    int current = 0;
    // cursor is the event to be queued next or already queued, -1 when there is none. lastFired
    // survives a stop; getData hides it while no note sounds.
    int cursor = -1, lastFired = -1;
    // startedByCommand keeps the phrase running without a held key. stopPending is set when the
    // last key goes up and is acted on at the start of a later block, so a key pressed before that
    // can still call the stop off.
    bool running = false, startedByCommand = false, stopPending = false, forcedStop = false;
    // longNote marks a phrase of fewer than three events whose first lasts more than 3 beats.
    // transposed says that such a note was just moved while it sounded, and lasts until the next
    // re-sync. wrapPending says that no event is left before the loop end, so process has to fold
    // the position itself.
    bool longNote = false, transposed = false, suppressHostResync = false, resyncPending = false,
         wrapPending = false;
    int transposition = 0;
    int triggerVelocity = kTriggerVelocity;
    int ownerKey = -1; // the trigger key that owns the notes fired now
    // Entry 1 is 1 while playing, entry 2 is 1 while recording and entry 3 holds the play mode
    // from updatePlayMode. A change to these also sets transportChanged_, so that idle tells the
    // observers.
    int transport[7] = {-1, 0, 0, 0, -1, -1, -1};
    HeldNotes heldKeys;
    HeldNotes sounding;
    // Indexed by the played MIDI note: the trigger key that was the owner when the note was
    // scheduled. keyOff uses it to end just the notes of the released key.
    int soundingOwner[128] = {};
    // An absolute sample, counted with firesAtSample over the queue entries fired on it.
    // scheduleNextEvent reads both to enforce kFiresPerSample.
    int64_t fireSample = -1;
    int firesAtSample = 0;
    bool feedingRequest = false; // a start or release request is being played
    ZxExtendedNoteEvent lastNote; // the last note fired: a preview takes its sound settings
    int previewRow = -1;

    // Recording: the recorded phrase plays from this copy, which the recording edits, until
    // the main thread has taken the result and published it.
    float grid = 0.25f;
    bool recording = false;
    int recordFlags = 0; // kRecordHeld, kRecordTriggerHeld
    int recordKey = -1;
    float recordStart = 0.0f;
    // The upper key that sounds straight from the keyboard while recording, or -1; a new one ends
    // the one before it.
    int liveNote = -1;
    MonoPhraseRecord recorded;
    int recordedPhrase = -1;
    // While ownsRecorded holds, selectPlaying prefers recorded for the phrase recordedPhrase. It
    // outlasts recording itself, until the main thread has acknowledged the last hand-back.
    // recordedDirty asks process for another hand-back.
    bool ownsRecorded = false, recordedDirty = false;
    // Grows by one with each hand-back; the copy is given up when recordAck_ equals it, so an
    // acknowledgement of an older hand-back does not count.
    uint32_t recordSerial = 0;
};

// ---- construction

MonoPianoRoll::MonoPianoRoll(kxDSP_Parent* parent, kxStreamInfo* streamInfo)
    : ZxModule(parent, streamInfo), answer_(std::make_unique<MonoPhraseRecord>()), play_(new PlayState) {
    // Stays null when there is no parent or its parent is of another type; the uses of
    // grandparent_ test for that.
    if (parent)
        grandparent_ = dynamic_cast<kxDSP_Parent*>(parent->getParent());
    for (auto& t : shownTransport_)
        t.store(-1, std::memory_order_relaxed);
    // Each phrase has three records: edited_ is what the main thread changes, loaded_ keeps what
    // setData last loaded, and published_ carries copies to the audio thread.
    for (int k = 0; k < kPhrases; ++k) {
        edited_[k] = std::make_unique<MonoPhraseRecord>();
        loaded_[k] = std::make_unique<MonoPhraseRecord>();
        published_[k].install(std::make_unique<MonoPhraseRecord>());
    }
    // process, resyncPlayCursor and publishState dereference playing unchecked, so it gets a
    // record here, before the parameters are applied.
    play_->playing = published_[0].current();
    gestureCopy_ = std::make_unique<MonoPhraseRecord>();
    clipboard_ = std::make_unique<MonoPhraseRecord>();
    snapshot_ = std::make_unique<MonoPhraseRecord>();
    clipboard_->eventCount = 0;
    for (auto& h : undo_)
        h = std::make_unique<UndoHistory>(MonoPhraseRecord::kFullBytes);
    model_ = std::make_unique<MonoPianoRollPatternModel>(this);
    generator_ = std::make_unique<PolyPhraseRandomize>();
    randomLine_ = std::make_unique<PhraseRecord>();
    randomHistory_ = std::make_unique<RandomizeHistory>(kRandomHistoryEntries, MonoPhraseRecord::kFullBytes);
    view_.reset(new uint8_t[size_t(kViewBytes)]());
    setParameterTable(kParameters, kPublicCount, kParameterCount);
    applyAllParameters();
}

MonoPianoRoll::~MonoPianoRoll() = default;

kxDSP* createMonoPianoRoll(kxDSP_Parent* parent, kxStreamInfo* streamInfo) {
    return MonoPianoRoll::create(parent, streamInfo);
}

bool MonoPianoRoll::prepare(kxStreamInfo* info) {
    ZxMidiPartArp::prepare(info);
    applyAllParameters();
    // Takes phrases published so far, so the first block plays them. selectPlaying has to follow,
    // as the record that playing names may have been replaced here.
    for (auto& p : published_)
        p.adopt();
    PlayState& s = *play_;
    // The lowest bit is forced on, so the seed is never zero.
    s.random.seed(uint32_t(platform::rand()) | 1u);
    refreshRates();
    selectPlaying();
    resetPlayState();
    publishState();
    return true;
}

const MonoPhraseRecord* MonoPianoRoll::phrase(int k) const {
    return k >= 0 && k < kPhrases ? edited_[k].get() : nullptr;
}

// ---- parameters

void MonoPianoRoll::setParameter(int index, float value) {
    // The placeholders are dropped before the base class sees them, so a value sent to them
    // changes nothing.
    if (index == kDummy1 || index == kDummy2)
        return;
    ZxModule::setParameter(index, value);
    if (index < 0 || index >= kParameterCount)
        return;
    if (index == kGrooveDepth || index == kGrooveMode)
        grooveStale_.store(true, std::memory_order_relaxed);
    if (index == kViewPhrase)
        editPhrase_ = listItem(unitValue(value), kPhrases);
    // These values change what the editor's view shows. The flag leaves the rebuild to idle, where
    // several changes in a row cost one publishView.
    if (index == kViewPhrase || index == kViewBar || index == kViewPage || index == kScale || index == kNoteRange)
        viewStale_.store(true, std::memory_order_release);
    // Passes a chosen scale on as {minor, root}: item 4, c#m, is even and gives minor 1 and root
    // (4 - 1) / 2 = 1. Off is not passed on. scaleFromMessage_ is set while a kCodeScale message
    // is being applied, which keeps the same scale from being sent back up.
    if (index == kScale) {
        const int item = listItem(value, kScaleItems);
        if (item > 0 && !scaleFromMessage_ && grandparent_) {
            const int32_t scale[2] = {item % 2 == 0 ? 1 : 0, (item - 1) / 2};
            grandparent_->setData(kCodeScale, scale, int(sizeof scale));
        }
    }
}

// Writes PlayState, so it must run where the audio thread's state may be touched, not straight
// from an editor call.
void MonoPianoRoll::applyParameter(int index, float value) {
    PlayState& s = *play_;
    const float v = unitValue(value);
    switch (index) {
    case kActive:
        s.active = v > 0.5f;
        break;
    // Turning latch off with no key held stops at once, as no key release would come to do it.
    // With keys held the phrase plays on until they go up, and clearing startedByCommand is what
    // lets keyOff stop it then. updatePlayMode comes last because resetPlayState still saw the old
    // flag.
    case kLatch: {
        const bool was = s.latch;
        s.latch = v > 0.5f;
        if (was && !s.latch && s.running) {
            if (s.heldKeys.count == 0)
                resetPlayState();
            s.startedByCommand = false;
        }
        updatePlayMode();
        break;
    }
    case kSpeed: {
        const int item = listItem(v, kSpeedItems);
        const double factor = kSpeedFactors[item];
        // The pending re-sync makes processRequests call hostInfoChanged, which hands the factor
        // to the clock and then places the position again, as the same host time now falls on
        // another beat.
        if (factor != s.speedFactor && s.running)
            s.resyncPending = true;
        s.speedFactor = factor; // takes effect at the next host change
        break;
    }
    case kSync:
        s.syncMode = listItem(v, kSyncItems);
        break;
    case kGrooveDepth:
        s.groove.setDepth(v);
        break;
    case kGrooveMode:
        s.groove.setMode(listItem(v, SequencerGroove::kModeCount));
        break;
    case kHumanizeVelo:
        s.humanize = v;
        break;
    case kGrid:
        s.grid = kGrids[listItem(v, kGridItems)];
        break;
    // Odd items are major and even ones minor, each pair sharing a root: item 20, am, gives mode 2
    // and root 19 / 2 = 9, the A. mapNote reads both values.
    case kScale: {
        const int item = listItem(v, kScaleItems);
        s.scaleMode = item == 0 ? 0 : item % 2 == 1 ? 1 : 2;
        s.root = item == 0 ? 0 : (item - 1) / 2;
        break;
    }
    case kViewPhrase:
        if (!s.running) { // while stopped the edited phrase is the one a start plays
            s.current = listItem(v, kPhrases);
            selectPlaying();
        }
        break;
    case kNoteRange: {
        s.noteRange = listItem(v, kNoteRangeItems);
        // A transposition is kept while keys can change it; in the other ranges no key could bring
        // it back to zero.
        if (s.noteRange != kTransposePhrase)
            s.transposition = 0;
        // In the Play Notes range handleActive passes upper keys through without calling keyOff.
        // If such keys alone hold the phrase, their release would never stop it, so the held list
        // is emptied and playback ends here. A held key of the trigger octave still gets its
        // release and keeps the phrase going.
        if (s.noteRange == kPlayNotes && s.running && !s.latch && !s.startedByCommand && s.heldKeys.count > 0) {
            bool anyTrigger = false;
            for (int i = 0; i < s.heldKeys.count; ++i)
                anyTrigger |= s.heldKeys.notes[i] < kBaseKey + kKeysPerOctave;
            if (!anyTrigger) {
                s.heldKeys.clear();
                resetPlayState();
            }
        }
        break;
    }
    default:
        break;
    }
}

// ---- messages

void MonoPianoRoll::storePhrase(int k, const MonoPhraseRecord& record) {
    std::memcpy(static_cast<void*>(edited_[k].get()), &record, sizeof record);
    publishPhrase(k);
}

// The audio thread gets a fresh copy and never a pointer to edited_, so the main thread can go on
// changing its record. Any change to edited_ is silent in playback until this has run.
void MonoPianoRoll::publishPhrase(int k) {
    published_[k].publish(std::make_unique<MonoPhraseRecord>(*edited_[k]));
    if (k == editPhrase_)
        publishView();
}

float MonoPianoRoll::gridLength() const {
    return kGrids[item(kGrid, kGridItems)];
}

int MonoPianoRoll::viewPage() const {
    return item(kViewPage, kViewPages);
}

int MonoPianoRoll::item(int parameter, int items) const {
    return listItem(unitValue(values[parameter]), items);
}

void MonoPianoRoll::moveLoop(bool end, float value) {
    // std::clamp would let a NaN through, and it would end up in the published record.
    if (!std::isfinite(value))
        return;
    MonoPhraseRecord r = *edited_[editPhrase_];
    // The 0..1 value spans 16 beats and snaps to whole ones: 0.3 gives 4.8 and becomes 5.
    const float beats = std::floor(std::clamp(value, 0.0f, 1.0f) * MonoPhraseRecord::kLongestLoop + 0.5f);
    if (end) {
        // The end is kept a beat or more behind the start. With a start of 15.5 that would be
        // 16.5, past the longest loop, so the move is dropped and the phrase stays as it was.
        r.loopEnd = std::max(beats, r.loopStart + MonoPhraseRecord::kShortestLoop);
        if (r.loopEnd > MonoPhraseRecord::kLongestLoop)
            return;
    } else {
        r.loopStart = std::max(0.0f, std::min(beats, r.loopEnd - MonoPhraseRecord::kShortestLoop));
    }
    storePhrase(editPhrase_, r);
}

bool MonoPianoRoll::setData(uint32_t code, const void* data, int size) {
    if (code >= kPhrase1 && code < uint32_t(kPhrase1 + kPhrases)) {
        // Read into a local first: a refused block leaves the phrase, its loaded_ copy and the
        // playing record as they were.
        MonoPhraseRecord record;
        if (!MonoPhraseRecord::read(data, size, record))
            return false;
        const int k = int(code) - kPhrase1;
        storePhrase(k, record);
        std::memcpy(static_cast<void*>(loaded_[k].get()), &record, sizeof record);
        return true;
    }
    if (code >= kPhraseName1 && code < uint32_t(kPhraseName1 + kPhrases)) {
        if (!data || size < 0 || size > kLongestName)
            return false;
        const char* text = static_cast<const char*>(data);
        // The text may come without a terminator, so the search for one ends at size.
        const size_t length = strnlen(text, size_t(size));
        if (length > size_t(kLongestName))
            return false;
        char* slot = names_[code - kPhraseName1];
        // The whole slot is cleared because getData hands out all kNameBytes, and the tail of a
        // longer old name would remain.
        std::memset(slot, 0, kNameBytes);
        std::memcpy(slot, text, length);
        return true;
    }
    switch (code) {
    case kCodeResetView:
        viewResetRequest_.store(true, std::memory_order_release);
        return true;
    case kCodeStartPhrase: {
        if (!data || size != 4)
            return false;
        float v;
        std::memcpy(&v, data, 4);
        if (!std::isfinite(v))
            return false;
        startRequest_.store(listItem(unitValue(v), kPhrases), std::memory_order_release);
        return true;
    }
    case kCodeEdit: {
        if (!data || size != 16)
            return false;
        int32_t command[4];
        std::memcpy(command, data, sizeof command);
        return editCommand(command);
    }
    case kCodeImportData:
    case kCodeImportDataAll:
    case kCodeImportDataAll2:
    case kCodeImportCC:
        return importMidiBytes(static_cast<const uint8_t*>(data), size, code != kCodeImportData);
    case kCodeImportFile:
    case kCodeImportFileAll:
        return importMidiPath(data, size, code == kCodeImportFileAll);
    case kCodeExchange:
        return setExchangeEvents(data, size);
    case kCodeLoopLength:
        return setLoopLength(data, size);
    case kCodeRecord:
    case kCodeRecordCC: {
        if (!data || size != 1)
            return false;
        const bool on = *static_cast<const uint8_t*>(data) != 0;
        // Recording changes the phrase by itself, so the selected event index is dropped. The undo
        // step opened here is closed by takeRecordedPhrase when the final result arrives. The
        // request is 1 for on and 0 for off, as -1 means that none is waiting.
        ++editSerial_;
        selected_ = -1;
        if (on)
            beginUndo(currentPhrase());
        recordRequest_.store(on ? 1 : 0, std::memory_order_release);
        notifyObservers(kxEventNotify, int(orb::fourCC("crev")), 0.0f);
        return true;
    }
    case kCodePlay:
    case kCodePlayCC:
        // startRequest_ is stored last, with release: processRequests looks at
        // commandStartRequest_ after it has seen a start, and by then the flag is in place.
        clearKeysRequest_.store(true, std::memory_order_release);
        commandStartRequest_.store(true, std::memory_order_release);
        startRequest_.store(editPhrase_, std::memory_order_release);
        return true;
    case kCodeStop:
    case kCodeStopCC:
        stopRequest_.store(true, std::memory_order_release);
        return true;
    case kCodeRelease:
    case kCodeReleaseCC:
        // Releases the phrase that the last start request played. processRequests ignores it while
        // the phrase runs by command, which ends by a stop request instead.
        releaseRequest_.store(lastStarted_.load(std::memory_order_relaxed), std::memory_order_release);
        return true;
    case kCodePattern: {
        if (!data || size != 4)
            return true;
        int32_t k;
        std::memcpy(&k, data, 4);
        // An index out of range is accepted without effect. A valid one starts like a held key,
        // not like a command, so a release request can end it.
        if (k < 0 || k >= kPhrases)
            return true;
        clearKeysRequest_.store(true, std::memory_order_release);
        startRequest_.store(k, std::memory_order_release);
        return true;
    }
    case kCodeLoopEnd:
    case kCodeLoopStart: {
        if (!data || size < 4)
            return false;
        float v;
        std::memcpy(&v, data, 4);
        moveLoop(code == kCodeLoopEnd, v);
        return true;
    }
    case kCodeForcedStop:
        forcedStopRequest_.store(true, std::memory_order_release);
        return true;
    case kCodeNewGroove:
        grooveStale_.store(true, std::memory_order_relaxed);
        return true;
    case kCodeScale: {
        if (!data || size != 8)
            return false;
        int32_t v[2];
        std::memcpy(v, data, 8);
        if (v[0] < 0 || v[0] > 1 || v[1] < 0 || v[1] > 11)
            return false;
        // The inverse of the split in setParameter: {1, 9} gives item 2 * 9 + 1 + 1 = 20, am, and
        // the value 20 / 24.
        const float value = float(2 * v[1] + 1 + v[0]) / float(kScaleItems - 1);
        scaleFromMessage_ = true;
        if (dspParent)
            dspParent->setChildParameter(this, kScale, value);
        // Covers a missing parent and one that did not pass the value back down. The comparison
        // avoids setting it twice.
        if (getParameter(kScale) != value)
            setParameter(kScale, value);
        scaleFromMessage_ = false;
        return true;
    }
    default:
        return ZxModule::setData(code, data, size);
    }
}

const void* MonoPianoRoll::getData(uint32_t code, int* size) {
    int dummy = 0;
    if (!size)
        size = &dummy;
    *size = 0;
    auto answerInt = [&](int32_t v) -> const void* {
        // The answer lives in a member, so the pointer is good until the next int answer
        // overwrites it. Callers have to copy the value before asking again; the float, sounding
        // and transport answers work alike.
        intAnswer_ = v;
        *size = 4;
        return &intAnswer_;
    };
    auto answerFloat = [&](float v) -> const void* {
        floatAnswer_ = v;
        *size = 4;
        return &floatAnswer_;
    };
    if (code >= kPhrase1 && code < uint32_t(kPhrase1 + kPhrases)) {
        const MonoPhraseRecord& r = *edited_[code - kPhrase1];
        // The whole record is copied, but the reported size covers just the header and the events
        // in use, which is the size read insists on.
        std::memcpy(static_cast<void*>(answer_.get()), &r, sizeof r);
        *size = r.byteSize();
        return answer_.get();
    }
    if (code >= kPhraseName1 && code < uint32_t(kPhraseName1 + kPhrases)) {
        *size = kNameBytes;
        return names_[code - kPhraseName1];
    }
    // Read first, with acquire, to match publishState, which stores it last. The position and loop
    // values read after it are then no older than the running flag.
    const bool running = shownRunning_.load(std::memory_order_acquire);
    const double position = shownPosition_.load(std::memory_order_relaxed);
    const double loopStart = shownLoopStart_.load(std::memory_order_relaxed);
    const double loopEnd = shownLoopEnd_.load(std::memory_order_relaxed);
    const double loopLength = loopEnd - loopStart;
    // The playing position may lie before the loop start, because wrapping moves it back one
    // length while waiting for the first event. For loop 0..8, position -2 is shown as 6.
    const double inLoop = position < loopStart ? position + loopLength : position;
    switch (code) {
    case kCodeExchange:
        return exchangeEvents(size);
    case kCodeExport:
        return exportMidi(size);
    case kCodeView:
        buildView();
        *size = kViewBytes;
        return view_.get();
    case kCodeSelected:
        return answerInt(selected_);
    case kCodeRandomSteps:
        // Two bits: 1 when a step back exists, 2 when a step forward exists, so 3 means both.
        return answerInt((randomHistory_->backCount() > 0 ? 1 : 0) + (randomHistory_->forwardCount() > 0 ? 2 : 0));
    case kCodeDisplayLayout: {
        static const int32_t kLayout[5] = {0, 0, 1, 1, 2};
        *size = int(sizeof kLayout);
        return kLayout;
    }
    case kCodeLastAdded:
        return lastAdded_ >= 0 ? answerInt(lastAdded_) : nullptr;
    case kCodePatternModel:
        *size = int(sizeof(MonoPianoRollPatternModel));
        return model_.get();
    case kCodeTransport:
    case kCodeTransportCC:
        for (int i = 0; i < 7; ++i)
            transportAnswer_[i] = shownTransport_[i].load(std::memory_order_relaxed);
        *size = int(sizeof transportAnswer_);
        return transportAnswer_;
    case kCodePosition:
        return answerFloat(running ? float(inLoop) : -1.0f);
    case kCodeLoopFraction:
        return answerFloat(running && loopLength > 0.0 ? float((inLoop - loopStart) / loopLength) : -1.0f);
    case kCodeBeat:
        // The beat within four, 0..3. The inner fmod keeps a negative sign, so -0.5 becomes 3.5
        // and shows beat 3.
        return answerInt(running ? int32_t(std::fmod(std::fmod(position, 4.0) + 4.0, 4.0)) : -1);
    case kCodeCurrentPosition:
        return running ? answerFloat(float(inLoop - loopStart)) : nullptr;
    case kCodeLoopFrames:
        return running ? answerInt(int32_t((loopEnd - inLoop) *
                                           shownSamplesPerBeat_.load(std::memory_order_relaxed)))
                       : nullptr;
    case kCodeGroove:
        if (grooveStale_.load(std::memory_order_relaxed)) {
            // Once stale the table is rebuilt on every request (Random gives new values each time).
            SequencerGroove groove;
            groove.setMode(listItem(values[kGrooveMode], SequencerGroove::kModeCount));
            groove.setDepth(unitValue(values[kGrooveDepth]));
            groove.buildTable(grooveTable_, shownBarLength_.load(std::memory_order_relaxed), dspParent,
                              mainRandom_);
        }
        *size = int(sizeof grooveTable_);
        return grooveTable_;
    case kCodeSounding:
        soundingAnswer_[0] = shownLastFired_.load(std::memory_order_relaxed);
        soundingAnswer_[1] = shownFirstSounding_.load(std::memory_order_relaxed);
        // Without a sounding note the last fired index is withheld too, so the two entries are
        // never half valid.
        if (soundingAnswer_[1] < 0)
            soundingAnswer_[0] = -1;
        *size = int(sizeof soundingAnswer_);
        return soundingAnswer_;
    case kCodePattern:
        return answerInt(shownPhrase_.load(std::memory_order_relaxed));
    case kCodeDisplayCells: {
        const int32_t first = shownFirstSounding_.load(std::memory_order_relaxed);
        // 0 says silence, so pitch classes are shifted up by one: note 48 gives 1 and note 50
        // gives 3.
        return answerInt(first >= 0 ? first % 12 + 1 : 0);
    }
    default:
        return ZxModule::getData(code, size);
    }
}

void MonoPianoRoll::idle() {
    // Each flag below is exchanged before its work is done, so a change that arrives during the
    // work sets it again and is handled in the next round.
    for (auto& p : published_)
        p.collect();
    takeRecordedPhrase();
    if (viewStale_.exchange(false, std::memory_order_acquire))
        publishView();
    if (viewResetRequest_.exchange(false, std::memory_order_acquire))
        resetView();
    if (transportChanged_.exchange(false, std::memory_order_acquire))
        notifyObservers(kxEventNotify, int(kCodeTransportCC), 0.0f);
    if (eventChanged_.exchange(false, std::memory_order_acquire))
        notifyObservers(kxEventNotify, int(orb::fourCC("crev")), 0.0f);
    ZxModule::idle();
}

// ---- clock and transport

void MonoPianoRoll::refreshRates() {
    PlayState& s = *play_;
    s.clock.refreshRates(streamInfo, &queue_);
    s.clock.setSpeedFactor(s.speedFactor);
}

double MonoPianoRoll::hostBeats() const {
    return streamInfo ? streamInfo->getSongPosition() - streamInfo->getPositionOffset() : 0.0;
}

void MonoPianoRoll::hostInfoChanged(unsigned mask, double value) {
    PlayState& s = *play_;
    refreshRates();
    if (mask & SequencerClock::kHostStopped) {
        // A stopped host also ends a phrase started by command. The flag goes first, as
        // resetPlayState works out the play mode from it.
        s.startedByCommand = false;
        resetPlayState();
    }
    // The suppress flag is up while keyOn or recordNote tells the grandparent that play begins. A
    // host change caused by that call must not move the position, which the caller sets itself
    // right afterwards.
    if (!s.suppressHostResync && s.running && SequencerClock::wantsResync(mask, value)) {
        const MonoPhraseRecord* p = s.playing;
        s.clock.setPosition(s.clock.syncPosition(s.syncMode, false, false, hostBeats(), p->loopStart,
                                                 p->loopEnd, s.clock.position()));
        resyncPlayCursor();
    }
}

// Takes over newly published records and re-syncs if the current phrase changed under the
// playback. The cursor is an index into the old record and the queue may hold its note, so both
// have to be renewed.
void MonoPianoRoll::adoptPhrases() {
    PlayState& s = *play_;
    bool currentChanged = false;
    for (int k = 0; k < kPhrases; ++k) {
        if (!published_[k].adopt())
            continue;
        const MonoPhraseRecord& adopted = *published_[k].current();
        // The recording's own result coming back plays on without a re-sync.
        const bool echo = s.ownsRecorded && k == s.recordedPhrase &&
                          std::memcmp(&adopted, &s.recorded, sizeof adopted) == 0;
        if (k == s.current && !echo)
            currentChanged = true;
        if (s.ownsRecorded && k == s.recordedPhrase && s.recording && !echo)
            adoptRecordBase(); // an editor's edit of the phrase being recorded
    }
    // The playing pointer may name a record just retired: point it at the new one at once.
    selectPlaying();
    // Reached after selectPlaying, so the re-sync already works on the new record.
    if (currentChanged) {
        eventChanged_.store(true, std::memory_order_release);
        if (s.running)
            resyncPlayCursor();
    }
}

// Runs once at the start of a block. The order matters: parameters and recording settle which
// record plays, phrases are adopted, then stops are handled before starts, so a stop and a start
// that arrive together leave the phrase playing.
void MonoPianoRoll::processRequests() {
    PlayState& s = *play_;
    takeParameters();
    takeRecordRequest();
    // The private copy is given up when recording is over, nothing waits to be handed back, the
    // last serial is acknowledged and the published record has been adopted. This precedes
    // adoptPhrases, whose selectPlaying then moves playing to the published record.
    if (s.ownsRecorded && !s.recording && !s.recordedDirty &&
        recordAck_.load(std::memory_order_acquire) == s.recordSerial && !published_[s.recordedPhrase].pending())
        s.ownsRecorded = false; // the main thread has the recording and has published it
    adoptPhrases();
    if (zeroTranspositionRequest_.exchange(false, std::memory_order_acquire) && s.transposition != 0) {
        s.transposition = 0;
        if (s.running)
            s.resyncPending = true;
    }
    // Treated as a host start, which refreshes the rates and then sets position and cursor by the
    // sync mode.
    if (s.running && s.resyncPending) {
        s.resyncPending = false;
        hostInfoChanged(SequencerClock::kHostStarted, 0.0);
    }
    // The stop that keyOff left for later. A keyOn since then has cleared the flag.
    if (s.stopPending)
        resetPlayState();
    if (stopRequest_.exchange(false, std::memory_order_acquire)) {
        s.startedByCommand = false;
        updatePlayMode();
        resetPlayState();
    }
    if (forcedStopRequest_.exchange(false, std::memory_order_acquire)) {
        if (s.heldKeys.count > 0)
            s.forcedStop = true;
        resetPlayState();
    }
    // Done before the start below, so that the key fed for the start is the one left holding the
    // phrase.
    if (clearKeysRequest_.exchange(false, std::memory_order_acquire))
        s.heldKeys.clear();
    // The exchange takes a request once and leaves -1. Two starts within one block collapse into
    // the later one.
    const int32_t start = startRequest_.exchange(-1, std::memory_order_acquire);
    if (start >= 0 && start < kPhrases) {
        if (commandStartRequest_.exchange(false, std::memory_order_acquire)) {
            s.startedByCommand = true;
            updatePlayMode();
        }
        // A start is played as a note-on of the phrase's trigger key, so it takes the same path as
        // the keyboard. feedingRequest keeps handleActive from treating it as a key to record.
        // Calling handleActive directly also makes it work while the module is inactive.
        const uint8_t on[kMessageBytes] = {0x90, uint8_t(kBaseKey + start), uint8_t(s.triggerVelocity)};
        s.feedingRequest = true;
        handleActive(on);
        s.feedingRequest = false;
        lastStarted_.store(start, std::memory_order_relaxed);
    }
    const int32_t release = releaseRequest_.exchange(-1, std::memory_order_acquire);
    if (release >= 0 && release < kPhrases && !s.startedByCommand) {
        const uint8_t off[kMessageBytes] = {0x80, uint8_t(kBaseKey + release), 0};
        s.feedingRequest = true;
        handleActive(off);
        s.feedingRequest = false;
    }
    // The editor's key preview: row r sounds note 48 + r with the last fired note's settings.
    const int32_t previewOn = previewOnRequest_.exchange(-1, std::memory_order_acquire);
    // Row 79 is the highest that fits, as 79 + 48 = 127.
    if (previewOn >= 0 && previewOn + MonoPhraseEvent::kNoteBase <= 127) {
        ZxExtendedNoteEvent m = s.lastNote;
        m.note = uint8_t(previewOn + MonoPhraseEvent::kNoteBase);
        m.velocity = kPreviewVelocity;
        uint8_t bytes[sizeof m];
        std::memcpy(bytes, &m, sizeof m);
        ZxMidiPart::handleMidi(bytes);
        s.previewRow = previewOn;
    }
    if (previewOffRequest_.exchange(false, std::memory_order_acquire) && s.previewRow >= 0)
        sendShort(0x80, uint8_t(s.previewRow + MonoPhraseEvent::kNoteBase), kPreviewVelocity);
}

void MonoPianoRoll::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    PlayState& s = *play_;
    if (frames < 0)
        return;
    refreshRates();
    // Has to come before the queue is played, since it can clear the queue, replace the record or
    // start a phrase in this very block.
    processRequests();
    s.clock.setNow(0);
    processQueued(inputs, outputs, frames, status, offset);
    s.clock.endBlock(frames);
    if (s.running) {
        if (s.transport[1] != 1) {
            s.transport[1] = 1;
            transportChanged_.store(true, std::memory_order_release);
        }
        if (s.recording && (s.recordFlags & kRecordHeld))
            growRecordedNote();
        const MonoPhraseRecord* p = s.playing;
        const double length = double(p->loopEnd) - double(p->loopStart);
        // advanceCursor moves the position back when it passes the last event. With no event left,
        // or none at all, that never happens and the position is folded here. For loop 0..8,
        // position 17 gives ceil(1.125) = 2 lengths and lands on 1. The 1e-9 makes a position
        // exactly on the end count as one length, so 8 becomes 0.
        if ((s.wrapPending || p->empty()) && s.clock.position() >= p->loopEnd) {
            s.clock.shiftPosition(-length * std::ceil((s.clock.position() - p->loopEnd) / length + 1e-9));
            if (s.wrapPending)
                resyncPlayCursor();
        }
    } else if (s.transport[1] != 0) {
        s.transport[1] = 0;
        transportChanged_.store(true, std::memory_order_release);
    }
    s.guard.advance(float(double(frames) / s.clock.sampleRate()));
    // Sends the recorded copy at most once per block, however many notes changed in it. It is
    // final when recording has ended in the meantime.
    if (s.recordedDirty)
        handBackRecording(!s.recording);
    publishState();
}

void MonoPianoRoll::publishState() {
    PlayState& s = *play_;
    // The values below go out relaxed; the release store of shownRunning_ at the end is what
    // orders them for getData, so it has to stay last.
    shownPosition_.store(s.clock.position(), std::memory_order_relaxed);
    shownPhrase_.store(s.current, std::memory_order_relaxed);
    shownLoopStart_.store(s.playing->loopStart, std::memory_order_relaxed);
    shownLoopEnd_.store(s.playing->loopEnd, std::memory_order_relaxed);
    shownSamplesPerBeat_.store(s.clock.effSamplesPerBeat(), std::memory_order_relaxed);
    shownBarLength_.store(s.clock.barLength(), std::memory_order_relaxed);
    shownTempo_.store(s.clock.tempo(), std::memory_order_relaxed);
    // The view shows the notes as they play: a new transposition makes it stale.
    if (shownTransposition_.exchange(s.transposition, std::memory_order_relaxed) != s.transposition)
        viewStale_.store(true, std::memory_order_release);
    for (int i = 0; i < 7; ++i)
        shownTransport_[i].store(s.transport[i], std::memory_order_relaxed);
    shownLastFired_.store(s.lastFired, std::memory_order_relaxed);
    shownFirstSounding_.store(s.sounding.count ? s.sounding.notes[0] : -1, std::memory_order_relaxed);
    shownRunning_.store(s.running, std::memory_order_release);
}

void MonoPianoRoll::tellGrandparentPlay(bool started) {
    if (!grandparent_)
        return;
    // Callers set running to its new state before or right after this call, and raise
    // suppressHostResync around a start, because the grandparent may answer with host changes.
    const uint8_t byte = started ? 1 : 0;
    grandparent_->setData(kCodePlayCC, &byte, 1);
}

void MonoPianoRoll::updatePlayMode() {
    PlayState& s = *play_;
    // Latch outranks a command start, which outranks plain held keys. Both inputs can change apart
    // from each other, so this is called after a change to either one.
    const int mode = s.latch ? 2 : s.startedByCommand ? 1 : 0;
    if (s.transport[3] != mode) {
        s.transport[3] = mode;
        transportChanged_.store(true, std::memory_order_release);
    }
}

// ---- MIDI

bool MonoPianoRoll::handleMidi(const uint8_t* message) {
    if (!message)
        return false;
    // An inactive module hands all messages on untouched, so the keyboard plays the part directly.
    if (!play_->active)
        return ZxMidiPart::handleMidi(message);
    return handleActive(message);
}

// Splits the keyboard: keys below kBaseKey are swallowed, the octave from kBaseKey selects phrases
// 1 to 12, and the keys above transpose, trigger or sound according to noteRange. Messages other
// than notes pass through.
bool MonoPianoRoll::handleActive(const uint8_t* m) {
    PlayState& s = *play_;
    const uint8_t type = m[0] & 0xF0;
    // The extended note 0x10 has its key and velocity in the same bytes as 0x90, and velocity 0
    // counts as a release for both.
    const bool noteType = type == 0x10 || type == 0x90;
    const bool noteOn = noteType && m[2] > 0;
    const bool noteOff = type == 0x80 || (noteType && m[2] == 0);
    if (noteOn || noteOff) {
        const int key = m[1];
        if (key < kBaseKey || key > 127)
            return true;
        const bool upper = key >= kBaseKey + kKeysPerOctave;
        // While recording, keys are written to the phrase. Those of the trigger octave end here,
        // and the upper ones are also sounded live, since fireNote stays silent for the event
        // being recorded. A new key first ends the live one, which keeps the line at one voice.
        if (s.recording && !s.feedingRequest) {
            recordNote(key, noteOn ? m[2] : 0);
            if (!upper)
                return true;
            if (noteOn) {
                if (s.liveNote >= 0)
                    sendShort(0x80, uint8_t(s.liveNote), 0);
                s.liveNote = key;
            } else if (key == s.liveNote) {
                s.liveNote = -1;
            }
            return ZxMidiPart::handleMidi(m);
        }
        if (upper && s.noteRange == kPlayNotes)
            return ZxMidiPart::handleMidi(m);
        if (noteOn)
            keyOn(m, key, m[2]);
        else
            keyOff(key);
        return true;
    }
    // The phrase is stopped as well, or its next queued event would sound right after the message;
    // the message itself still travels on.
    if (type == 0xB0 && (m[1] == kAllSoundOff || m[1] == kAllNotesOff))
        resetPlayState();
    return ZxMidiPart::handleMidi(m);
}

void MonoPianoRoll::keyOn(const uint8_t* m, int key, int velocity) {
    PlayState& s = *play_;
    adoptPhrases(); // a phrase loaded just before the key plays at once
    const int previous = s.current;
    if (key < kBaseKey + kKeysPerOctave) {
        s.current = key - kBaseKey;
        // Recording follows the selected phrase. The old phrase's changes must be handed back
        // before adoptRecordBase overwrites the shared copy.
        if (s.recording && s.ownsRecorded && s.recordedPhrase != s.current) {
            if (s.recordedDirty)
                handBackRecording(true); // that phrase's recording is done
            adoptRecordBase();
        }
        selectPlaying();
        s.ownerKey = key;
        eventChanged_.store(true, std::memory_order_release);
    } else if (s.noteRange == kTransposePhrase) {
        const int before = s.transposition;
        // The key two octaves above kBaseKey is zero, so the lowest upper key gives -12.
        s.transposition = key - kBaseKey - 2 * kKeysPerOctave;
        if (s.running) {
            // The same key again changes nothing to hear, so the phrase plays on without a
            // re-sync; it just takes back a pending stop.
            if (s.transposition == before) {
                s.stopPending = false;
                return;
            }
            // A long note would be silent until its next loop pass if its event were simply queued
            // again in the new key. Instead a 0x20 message carries the difference in semitones, +2
            // when going from 3 to 5, and transposed tells resyncPlayCursor not to strike the note
            // again.
            if (s.longNote) {
                uint8_t t[kMessageBytes] = {0x20};
                storeField<float>(t + 4, float(s.transposition - before));
                const uint16_t one = 1;
                std::memcpy(t + 8, &one, 2);
                ZxMidiPart::handleMidi(t);
                s.transposed = true;
            } else {
                queue_.command(ZxEventQueue::kCancelAllButNoteOffs, 0);
            }
        }
    }
    // A phrase started by command does not depend on keys, so they are not counted as holding it.
    if (!s.startedByCommand)
        s.heldKeys.add(key);
    s.triggerVelocity = velocity;
    // An upper key becomes the owner when no trigger key is, so that its notes can be ended on its
    // release.
    if (s.ownerKey < 0)
        s.ownerKey = key;
    if (!s.running) {
        // Set before the grandparent is told, so a call back into this module already finds it
        // playing. The position is set after that call.
        s.running = true;
        s.suppressHostResync = true;
        tellGrandparentPlay(true);
        s.suppressHostResync = false;
        s.clock.setPosition(s.clock.syncPosition(s.syncMode, true, false, hostBeats(), s.playing->loopStart,
                                                 s.playing->loopEnd, s.clock.position()));
        if (dspParent) {
            const float at = float(s.clock.position());
            dspParent->setData(kCodeStart, &at, 4);
        }
    } else if (s.current != previous) {
        s.clock.setPosition(s.clock.syncPosition(s.syncMode, false, m[0] == 0x91, hostBeats(),
                                                 s.playing->loopStart, s.playing->loopEnd,
                                                 s.clock.position()));
    }
    resyncPlayCursor();
    // The re-sync may have stopped playback, as it does for an empty phrase outside recording. If
    // it still runs, this key cancels an earlier stop.
    if (s.running)
        s.stopPending = false;
}

void MonoPianoRoll::keyOff(int key) {
    PlayState& s = *play_;
    s.heldKeys.remove(key);
    // The last key does not stop playback here but marks it for the start of a later block.
    // Without that delay, a release followed at once by another key would restart the phrase
    // instead of letting it run on.
    if (s.heldKeys.count == 0 && ((!s.latch && !s.startedByCommand) || s.forcedStop)) {
        s.stopPending = true;
        return;
    }
    if (s.latch)
        return;
    // The notes this key started end; the phrase plays on under the keys still held.
    for (int i = s.sounding.count - 1; i >= 0; --i) {
        const int n = s.sounding.notes[i];
        if (s.soundingOwner[n] != key)
            continue;
        // The queued note-off goes first. Left in the queue, it could cut a later note of the same
        // pitch, now that the release is sent at once.
        queue_.command(ZxEventQueue::kCancelNoteOffsOfKey, n);
        sendShort(0x80, uint8_t(n), 0);
        s.sounding.remove(n);
    }
    // Ownership passes to a trigger key still held, searched from the end of the list. Without one
    // it is -1, and the next keyOn fills it.
    if (s.ownerKey == key) {
        s.ownerKey = -1;
        for (int i = s.heldKeys.count - 1; i >= 0 && s.ownerKey < 0; --i)
            if (s.heldKeys.notes[i] < kBaseKey + kKeysPerOctave)
                s.ownerKey = s.heldKeys.notes[i];
    }
}

void MonoPianoRoll::sendShort(uint8_t status, uint8_t d1, uint8_t d2) {
    // Sent in a zero-filled buffer of kMessageBytes, because handleMidi gets a bare pointer with
    // no length.
    const uint8_t m[kMessageBytes] = {status, d1, d2};
    ZxMidiPart::handleMidi(m);
}

// ---- playback

int MonoPianoRoll::mapNote(int n, int transposition, int scaleMode, int root) {
    // Shifts the note, then moves one that falls outside the scale to a neighbour that lies in it.
    // The direction depends on the stored note, not the shifted one, so a phrase keeps its shape
    // as it is transposed.
    const int m = n + transposition;
    const int c = pitchClass(m - root);
    // Two neighbouring notes share a white key number when the lower is a black key: C# and D are
    // both 1, while E and F are 2 and 3.
    const bool black = kWhiteKey[pitchClass(n)] == kWhiteKey[pitchClass(n + 1)];
    // The five steps outside a major scale. Black keys go up and white ones down: in C major a
    // stored 1 becomes 2; in D major a stored 0 is step 10 and becomes -1, a B.
    if (scaleMode == 1 && (c == 1 || c == 3 || c == 6 || c == 8 || c == 10))
        return black ? m + 1 : m - 1;
    if (scaleMode == 2) {
        if (c == 1 || c == 6)
            return black ? m + 1 : m - 1;
        // The other three steps outside natural minor. A white key with a black key just below it
        // goes down, the rest go up: in C minor a stored 4, E, becomes 3.
        if (c == 4 || c == 9 || c == 11)
            return kWhiteKey[pitchClass(n)] == kWhiteKey[pitchClass(n - 1)] ? m - 1 : m + 1;
    }
    return m;
}

int MonoPianoRoll::playedNote(int storedNote) const {
    const PlayState& s = *play_;
    // The result may leave 0..127 once transposed, so callers must test it before using it as a
    // MIDI note.
    return mapNote(storedNote, s.transposition, s.scaleMode, s.root) + MonoPhraseEvent::kNoteBase;
}

// Finds the event to play from the current position and puts it in the queue, dropping what was
// scheduled before. It must follow any jump of the clock, change of record or insertion or
// deletion of events, because the cursor is a bare index.
void MonoPianoRoll::resyncPlayCursor() {
    PlayState& s = *play_;
    const MonoPhraseRecord& p = *s.playing;
    if (p.empty()) {
        // An empty phrase stops playback, except while recording, when the clock has to run on so
        // that the first notes get a position.
        if (!s.recording)
            resetPlayState();
        return;
    }
    // Scheduled notes are dropped but note-offs stay, so whatever sounds now still ends.
    queue_.command(ZxEventQueue::kCancelAllButNoteOffs, 0);
    s.longNote = p.eventCount < kLongNoteEvents && p.events[0].length > kLongNoteLength;
    const double start = p.loopStart, end = p.loopEnd, length = end - start;
    const double position = s.clock.position();
    // Brings the position into the loop by whole lengths, which keeps its phase. For loop 4..8,
    // position 1 needs ceil(2.98 / 4) = 1 length and becomes 5, and 9 becomes 5 as well. The
    // margin leaves a position a hair before the start where it is.
    if (position < start - kCursorMargin)
        s.clock.shiftPosition(length * std::ceil((start - kCursorMargin - position) / length));
    else if (position > end)
        s.clock.shiftPosition(-length * std::ceil((position - end) / length));
    const double now = s.clock.position();
    int next = firstEventAfter(p, now);
    if (next < 0) {
        // With a long note the last event begun in the loop is taken although it lies in the past.
        // scheduleNextEvent then plays it at once as late, so a key pressed in the middle of a
        // held chord tone is heard without waiting for the loop.
        if (s.longNote && !s.transposed) {
            const int lowest = s.loopStartEvent >= 0 ? s.loopStartEvent : 0;
            for (int i = p.eventCount - 1; i >= lowest && next < 0; --i)
                if (p.events[i].start < end)
                    next = i;
        } else if (s.loopStartEvent >= 0 && now >= 0.0) {
            // Nothing is left in this pass, so the loop is wrapped early. At 7.5 in loop 0..8 the
            // position becomes -0.5, and an event at 0 is due in half a beat.
            s.clock.shiftPosition(-length);
            next = s.loopStartEvent;
        }
    }
    s.cursor = next;
    if (s.running)
        scheduleNextEvent();
    s.transposed = false;
}

// Queues the event under the cursor with its note-off and leaves the cursor where it is. When the
// note fires, advanceCursor moves on and calls this again, so a missing note entry would break the
// chain.
void MonoPianoRoll::scheduleNextEvent() {
    PlayState& s = *play_;
    const MonoPhraseRecord& p = *s.playing;
    if (p.empty()) {
        if (!s.recording)
            resetPlayState();
        return;
    }
    if (s.cursor < 0 || s.cursor >= p.eventCount) {
        // No event to wait for: process folds the position at the loop end and re-syncs from
        // there.
        s.wrapPending = true;
        return;
    }
    s.wrapPending = false;
    const int index = s.cursor;
    const MonoPhraseEvent& e = p.events[index];
    const double barLength = s.clock.barLength();
    const float depth = s.groove.depth();
    double t = double(e.start) + double(s.groove.offsetAt(e.start, barLength, dspParent, s.random)) * depth;
    const double now = s.clock.position();
    float lateness = 0.0f;
    // An event already past is played now, and lateness keeps how far back it was due, in beats
    // and negative: due at 1.0 with the position at 3.5 gives -2.5.
    if (t < now) {
        lateness = float(t - now);
        t = now;
    }
    int32_t delay = s.clock.delayTo(t);
    const int64_t at = s.clock.blockStart() + delay;
    // Too many entries on this sample push the next one a sample on, which ends a run of
    // zero-length steps.
    if (at == s.fireSample && s.firesAtSample >= kFiresPerSample)
        ++delay;
    const int note = playedNote(e.note);
    const double start = p.loopStart, end = p.loopEnd, length = end - start;
    int nextIndex = index + 1;
    double nextStart;
    // After the last event the follower is the first one, a loop length later. It is needed to
    // know whether this note must reach into a glide.
    if (nextIndex >= p.eventCount) {
        nextIndex = 0;
        nextStart = double(p.events[0].start) + length;
    } else {
        nextStart = p.events[nextIndex].start;
    }
    const MonoPhraseEvent& following = p.events[nextIndex];
    const bool glideNext = following.flags & MonoPhraseEvent::kGlide;
    const double gap = glideNext ? nextStart - (double(e.start) + double(e.length)) : double(kNoGlideGap);
    int velocity = 0;
    if (!(e.flags & MonoPhraseEvent::kMuted)) {
        const float level = std::clamp(e.level, 0.0f, 1.0f);
        // Blends the level with a random one by a random weight of up to humanize. With humanize
        // 0.5, h at half its range and r at 0, the weight is 0.25 and level 1 gives 0.75 * 127 =
        // 95.
        if (s.humanize > 0.0f) {
            const int r = s.random.next(), h = s.random.next();
            const float w = float(h) * s.humanize / float(platform::kRandMax);
            velocity = int(((1.0f - w) * level + w * float(r) / float(platform::kRandMax)) * 127.0f);
        } else {
            velocity = int(level * 127.0f);
        }
    }
    uint8_t entry[ZxEventQueue::kEntrySize] = {};
    // Muted events are queued as well, with velocity 0: fireNote makes no sound for them but still
    // moves the cursor. The full note goes along as an int because byte 1 is masked to 7 bits,
    // which would hide a note out of range.
    entry[0] = ZxEventQueue::kNote;
    entry[1] = uint8_t(note & 0x7F);
    entry[2] = uint8_t(std::clamp(velocity, 0, 127));
    entry[3] = 1;
    storeField<int32_t>(entry + kNoteFull, note);
    storeField<float>(entry + kNoteLateness, lateness);
    storeField<float>(entry + kNoteGain, 1.0f);
    storeField<int32_t>(entry + kNoteOwner, s.ownerKey);
    storeField<int32_t>(entry + kNoteTime, delay);
    storeField<int32_t>(entry + kNoteIndex, index);
    storeField<int32_t>(entry + kNotePhrase, s.current);
    queue_.queueEvent(entry);
    // No note-on will be sent, so there is nothing to end.
    if (velocity <= 0 || note < 0 || note > 127)
        return;
    double noteEnd = double(e.start) + double(e.length);
    // A note may ring over the loop end, but not past the first event of the loop. In loop 0..8 a
    // note from 7 to 9 hangs over by 1: with the first event at 0.5 it is cut at 8, with one at
    // 1.5 it keeps its length.
    if (noteEnd > end && s.loopStartEvent >= 0 && noteEnd - end > p.events[s.loopStartEvent].start - start)
        noteEnd = end;
    noteEnd += double(s.groove.offsetAt(noteEnd, barLength, dspParent, s.random)) * depth;
    // Just for a note that ends exactly where a gliding note of another pitch begins. It lasts 10
    // samples into that note, so the two overlap; other notes end 5 samples early. The test
    // against INT32_MAX keeps the addition from overflowing.
    const bool overlap = glideNext && playedNote(following.note) != note && gap == 0.0;
    const int32_t nowOffset = int32_t(s.clock.now() - s.clock.blockStart());
    const int32_t endDelay = s.clock.delayTo(noteEnd);
    int32_t off = overlap ? (endDelay > INT32_MAX - kGlideOffDelay ? INT32_MAX : endDelay + kGlideOffDelay)
                          : endDelay - kNoteOffLead;
    // A very short or late note could end before the present sample; its end is then moved up to
    // now.
    if (off < nowOffset)
        off = nowOffset;
    queue_.command(ZxEventQueue::kCancelLaterNoteOffsOfKey, note);
    uint8_t offEntry[ZxEventQueue::kEntrySize] = {};
    offEntry[0] = ZxEventQueue::kMidi;
    offEntry[1] = 0x80;
    offEntry[2] = uint8_t(note);
    storeField<int32_t>(offEntry + kMidiTime, off);
    queue_.queueEvent(offEntry);
}

void MonoPianoRoll::fireScheduledEvent(int32_t offset) {
    PlayState& s = *play_;
    uint8_t* head = queue_.head();
    if (!head)
        return;
    // The clock is set to the entry's sample before it is handled, as firing schedules the next
    // event from the clock's position.
    s.clock.setNow(offset);
    const int64_t sample = s.clock.now();
    if (sample != s.fireSample) {
        s.fireSample = sample;
        s.firesAtSample = 0;
    }
    ++s.firesAtSample;
    uint8_t entry[ZxEventQueue::kEntrySize];
    // Copied before the pop, because handling the entry queues new ones, which may reuse its
    // place.
    std::memcpy(entry, head, sizeof entry);
    queue_.popHead();
    if (entry[0] == ZxEventQueue::kNote) {
        fireNote(entry, offset);
    } else if (entry[0] == ZxEventQueue::kMidi) {
        if (s.recordFlags != 0 && entry[2] == s.recordKey)
            return; // the key being recorded sounds from the keyboard: the phrase leaves it alone
        const uint8_t m[kMessageBytes] = {entry[1], entry[2], entry[3]};
        ZxMidiPart::handleMidi(m);
        if ((entry[1] & 0xF0) == 0x80) {
            s.sounding.remove(entry[2]);
            eventChanged_.store(true, std::memory_order_release);
        }
    }
}

void MonoPianoRoll::fireNote(const uint8_t* entry, int32_t offset) {
    PlayState& s = *play_;
    const MonoPhraseRecord& p = *s.playing;
    const int index = readInt(entry + kNoteIndex);
    if (readInt(entry + kNotePhrase) != s.current || index < 0 || index >= p.eventCount)
        return; // scheduled from a phrase that has since been replaced
    // A held key overwrites what the loop passes. Other events are deleted, after which the cached
    // loop start and the cursor are renewed, since the indexes behind the deleted one have moved.
    // The event being recorded is skipped in silence, as its key already sounds live.
    if (s.recording && s.recordFlags != 0 && s.playing == &s.recorded) {
        if (!(s.recorded.events[index].flags & MonoPhraseEvent::kRecording)) {
            // The recording overwrites what it passes.
            MonoPhraseEditing::deleteEvent(s.recorded, index);
            s.loopStartEvent = s.recorded.loopStartEvent();
            s.recordedDirty = true;
            eventChanged_.store(true, std::memory_order_release);
            resyncPlayCursor();
            return;
        }
        advanceCursor(index);
        return;
    }
    const MonoPhraseEvent& e = p.events[index];
    const int note = readInt(entry + kNoteFull);
    const int velocity = entry[2];
    const float lateness = loadField<float>(entry + kNoteLateness);
    if (velocity > 0 && note >= 0 && note <= 127) {
        // Event 3 played 0.7 beat late is checked as 1003, so the guard does not take it for the
        // regular firing of event 3.
        const int key = lateness < -kLateKeyOffset ? index + kLateKey : index;
        const int verdict = s.guard.check(key, note, float(double(offset) / s.clock.sampleRate()));
        // A blocked note is left out, but the cursor still advances below, so the phrase goes on.
        if (verdict == TriggerGuard::kBlocked) {
            zxLogDeferred(kZxLogSequencer, kDoubleTriggerText, s.current, index);
        } else {
            // The order is fixed: glide controller, note-off for the pitch, then the note, so the
            // note finds the glide set and no older note of its own pitch.
            if (e.flags & MonoPhraseEvent::kGlide)
                sendShort(0xB0, kGlideController, kGlideValue);
            sendShort(0x80, uint8_t(note), verdict == TriggerGuard::kRetrigger ? kRetriggerVelocity : 0);
            // Filled in place, so the settings remain for the next key preview, which replaces
            // just note and velocity.
            ZxExtendedNoteEvent& m = s.lastNote;
            m.note = uint8_t(note);
            m.velocity = uint8_t(velocity);
            // Maps -1..1 to 0..1, with the centre at 0.5.
            m.pan = (std::clamp(e.pan, -1.0f, 1.0f) + 1.0f) * 0.5f;
            m.cutoff = std::clamp(e.cutoff, 0.0f, 1.0f);
            m.decay = std::clamp(e.decay, 0.0f, 1.0f);
            m.beats = lateness;
            uint8_t bytes[sizeof m];
            std::memcpy(bytes, &m, sizeof m);
            ZxMidiPart::handleMidi(bytes);
            s.sounding.add(note);
            s.soundingOwner[note] = readInt(entry + kNoteOwner);
        }
    }
    eventChanged_.store(true, std::memory_order_release);
    advanceCursor(index);
}

void MonoPianoRoll::advanceCursor(int index) {
    PlayState& s = *play_;
    const MonoPhraseRecord& p = *s.playing;
    // A message sent while firing may have led to a stop; nothing more is queued then.
    if (!s.running)
        return;
    s.lastFired = index;
    int next = index + 1;
    // The last event of a pass moves the position back one length at once, not at the loop end. In
    // loop 0..8 an event fired at 6 leaves the position at -2, and an event at 0 is two beats
    // ahead. resyncPlayCursor wraps in the same way.
    if (next >= p.eventCount || p.events[next].start >= p.loopEnd) {
        s.clock.shiftPosition(-(double(p.loopEnd) - p.loopStart));
        next = s.loopStartEvent >= 0 ? s.loopStartEvent : firstEventAfter(p, s.clock.position());
        // The flag marks the held note of the pass just ended. Without it, that note stops growing
        // at the loop end.
        if (s.recording)
            clearRecordingFlags();
    }
    s.cursor = next;
    scheduleNextEvent();
}

// Stops playback and silences the part. It leaves the held keys and startedByCommand alone, so
// callers that want those gone clear them as well. It also does its work when nothing is running.
void MonoPianoRoll::resetPlayState() {
    PlayState& s = *play_;
    s.stopPending = false;
    if (s.running) {
        // Cleared before the grandparent is told, so a call back from there finds playback stopped
        // and does not stop it twice.
        s.running = false;
        tellGrandparentPlay(false);
    }
    // This drops the queued note-offs too, so the all-notes-off message below has to end whatever
    // still sounds.
    queue_.command(ZxEventQueue::kClear, 0);
    s.sounding.clear();
    s.guard.clear();
    s.cursor = -1;
    s.wrapPending = false;
    sendShort(0xB0, kAllNotesOff, 0);
    s.transport[1] = 0;
    updatePlayMode();
    transportChanged_.store(true, std::memory_order_release);
}

// ---- recording

void MonoPianoRoll::selectPlaying() {
    PlayState& s = *play_;
    // The recorded copy wins for its own phrase while it is owned. The pointer and the loop start
    // index are renewed together, as the index is meaningless in another record.
    s.playing = s.ownsRecorded && s.recordedPhrase == s.current ? &s.recorded : published_[s.current].current();
    s.loopStartEvent = s.playing->loopStartEvent();
}

void MonoPianoRoll::adoptRecordBase() {
    PlayState& s = *play_;
    // Overwrites the copy, so changes still marked dirty must be handed back or given up
    // beforehand.
    std::memcpy(static_cast<void*>(&s.recorded), published_[s.current].current(), sizeof s.recorded);
    s.recordedPhrase = s.current;
    s.ownsRecorded = true;
    s.recordedDirty = false;
    selectPlaying();
}

void MonoPianoRoll::takeRecordRequest() {
    PlayState& s = *play_;
    const int32_t request = recordRequest_.exchange(-1, std::memory_order_acquire);
    if (request < 0)
        return;
    const bool on = request == 1;
    if (on && !s.recording) {
        s.recording = true;
        adoptRecordBase();
    } else if (!on && s.recording) {
        // With recording off and the dirty flag set, process makes its next hand-back the final
        // one.
        s.recording = false;
        s.recordedDirty = true; // the final hand-back, whether or not a note came
    }
    // Also done for a repeated request: a key still held from before no longer counts, so nothing
    // is overwritten or lengthened on its behalf.
    s.recordFlags = 0;
    s.recordKey = -1;
    clearRecordingFlags();
    s.transport[2] = on ? 1 : 0;
    transportChanged_.store(true, std::memory_order_release);
    // Ending the recording ends playback too, unless latch or a command keeps it running.
    if (!on && s.running && !s.latch && !s.startedByCommand)
        resetPlayState();
}

void MonoPianoRoll::clearRecordingFlags() {
    PlayState& s = *play_;
    if (!s.ownsRecorded)
        return;
    for (int i = 0; i < s.recorded.eventCount; ++i)
        if (s.recorded.events[i].flags & MonoPhraseEvent::kRecording) {
            s.recorded.events[i].flags &= ~MonoPhraseEvent::kRecording;
            s.recordedDirty = true;
        }
}

double MonoPianoRoll::recordPosition() const {
    const PlayState& s = *play_;
    return s.clock.recordPosition(s.running, s.syncMode, hostBeats(), s.recorded.loopStart, s.recorded.loopEnd);
}

// Velocity above 0 begins a note, 0 ends it. A note gets one grid step on the press, grows in
// growRecordedNote while it is held and gets its final length on release.
void MonoPianoRoll::recordNote(int key, int velocity) {
    PlayState& s = *play_;
    MonoPhraseRecord& r = s.recorded;
    if (!s.ownsRecorded)
        return;
    // Keys of the trigger octave write no notes. Holding one leaves recordFlags non-zero, which
    // makes fireNote erase the events it passes.
    if (key < kBaseKey + kKeysPerOctave) {
        if (velocity > 0)
            s.recordFlags |= kRecordTriggerHeld;
        else
            s.recordFlags &= ~kRecordTriggerHeld;
        return;
    }
    const double grid = s.grid;
    const bool wasStopped = !s.running;
    int index = -1;
    if (velocity > 0) {
        if (r.eventCount >= MonoPhraseRecord::kMaxEvents || key - MonoPhraseEvent::kNoteBase < MonoPhraseEditing::kLowestNote)
            return; // a full phrase takes no more notes
        if (wasStopped) {
            s.suppressHostResync = true;
            tellGrandparentPlay(true);
            s.suppressHostResync = false;
        }
        // A key pressed while another recorded key is still down is taken as legato and glides.
        const bool glide = (s.recordFlags & kRecordHeld) && key != s.recordKey;
        const double position = recordPosition();
        // Rounds down to the grid: 1.37 with a step of 0.25 becomes 1.25.
        const float start = float(std::floor(position / grid) * grid);
        // The note still held is cut at the new start; it is no longer the one recorded.
        for (int i = 0; i < r.eventCount; ++i)
            r.events[i].flags &= ~MonoPhraseEvent::kRecording;
        index = MonoPhraseEditing::addEvent(r, start, key - MonoPhraseEvent::kNoteBase, float(velocity) / 127.0f,
                                            float(grid));
        if (index < 0)
            return;
        r.events[index].flags |= MonoPhraseEvent::kRecording | (glide ? MonoPhraseEvent::kGlide : 0u);
        s.recordKey = key;
        s.recordStart = start;
        s.recordFlags |= kRecordHeld;
        // The first key starts the clock at its own note. Marking it as a command start keeps
        // playback going after the key is released.
        if (wasStopped) {
            s.clock.setPosition(start);
            s.running = true;
            s.startedByCommand = true;
            updatePlayMode();
        }
    } else {
        // The release of a key that was already replaced by a newer one changes nothing.
        if (!(s.recordFlags & kRecordHeld) || key != s.recordKey)
            return;
        // The event is found by its flag, because deletions during the hold may have changed its
        // index.
        for (int i = 0; i < r.eventCount && index < 0; ++i)
            if (r.events[i].flags & MonoPhraseEvent::kRecording)
                index = i;
        s.recordKey = -1;
        s.recordFlags &= ~kRecordHeld;
        if (index >= 0) {
            MonoPhraseEvent& e = r.events[index];
            const double position = recordPosition();
            // The end is rounded to the nearest grid step, with one step as the least length.
            // Start 1.0, release at 1.6 and grid 0.25 give floor(6.9) = 6 steps, an end at 1.5 and
            // a length of 0.5.
            e.length = float(std::max(grid, std::floor((grid / 2.0 + position) / grid) * grid - e.start));
            e.flags &= ~MonoPhraseEvent::kRecording;
            MonoPhraseEditing::applyMonoRule(r, index, float(grid));
        }
        if (wasStopped) {
            s.suppressHostResync = true;
            tellGrandparentPlay(true);
            s.suppressHostResync = false;
            s.clock.setPosition(recordPosition());
            s.running = true;
            s.startedByCommand = true;
            updatePlayMode();
        }
    }
    // Adding a note or changing lengths can alter which event opens the loop, so the index is
    // renewed before the re-sync uses it.
    s.loopStartEvent = r.loopStartEvent();
    s.recordedDirty = true;
    eventChanged_.store(true, std::memory_order_release);
    resyncPlayCursor();
}

void MonoPianoRoll::growRecordedNote() {
    PlayState& s = *play_;
    MonoPhraseRecord& r = s.recorded;
    const double grid = s.grid;
    // The longest loop is the modulus, as no event starts at 16 beats or later.
    const double position = std::fmod(recordPosition(), double(MonoPhraseRecord::kLongestLoop));
    for (int i = 0; i < r.eventCount; ++i) {
        MonoPhraseEvent& e = r.events[i];
        if (!(e.flags & MonoPhraseEvent::kRecording))
            continue;
        const float length = float(std::max(grid, std::floor((grid / 2.0 + position) / grid) * grid - e.start));
        // The length moves in grid steps, so the copy is marked dirty once per step and not in
        // each block.
        if (length != e.length) {
            e.length = length;
            s.recordedDirty = true;
            eventChanged_.store(true, std::memory_order_release);
        }
        return;
    }
}

void MonoPianoRoll::handBackRecording(bool final) {
    PlayState& s = *play_;
    // Cleared first; changes made after this hand-back raise the flag again and lead to another
    // one.
    s.recordedDirty = false;
    if (s.recordedPhrase < 0)
        return;
    // The serial goes up for interim results too, so the acknowledgement of an earlier final
    // result cannot release a copy that has changed since.
    handBackPhrase(recordHandBack_, s.recordedPhrase, ++s.recordSerial, final, s.recorded, sizeof s.recorded);
}

void MonoPianoRoll::takeRecordedPhrase() {
    // Null when nothing new has been handed back since the last call.
    const RecordedPhrase<MonoPhraseRecord>* taken = recordHandBack_.take();
    if (!taken)
        return;
    const int k = taken->phrase;
    if (k < 0 || k >= kPhrases)
        return;
    *edited_[k] = taken->record;
    if (taken->final) {
        // The audio thread plays its own copy until it sees this record published.
        publishPhrase(k);
        // Acknowledged after publishing: an audio thread that sees the serial also finds the
        // record waiting, and does not fall back to an older one.
        recordAck_.store(taken->serial, std::memory_order_release);
        commitUndo(k);
    } else if (k == editPhrase_) {
        // Interim results are shown in the editor but not published, as the audio thread already
        // plays them from its own copy.
        publishView();
    }
    notifyObservers(kxEventNotify, int(orb::fourCC("crev")), 0.0f);
}

} // namespace Orb::Zx
