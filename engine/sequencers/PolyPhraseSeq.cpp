/*
 * Plays one of twelve phrases against the host's clock, started and transposed by keys or
 * requests, and records keys back into a phrase. Playback is a chain: a key or a resync places the
 * cursor, one event is queued, and firing that event sounds it and queues the next. PlayState
 * belongs to the audio thread; the main thread reaches it through atomic requests and published
 * records, both taken at the start of a block before queued entries run. State flows back through
 * the shown atomics and changed flags, which idle() turns into notifications. A finished recording
 * is handed to the main thread, which publishes it, and the audio thread plays its own copy until
 * then.
 */
#include "engine/sequencers/PolyPhraseSeq.h"

#include "engine/sequencers/PolyPhraseRandomize.h"
#include "engine/sequencers/PolyPhraseSeqModels.h"
#include "engine/sequencers/shared/ListItem.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/ZxBytes.h"
#include "engine/core/ZxEvent.h"
#include "engine/core/ZxLog.h"
#include "engine/core/ZxPatch.h"
#include "framework/Observer.h"
#include "framework/kxParameterType.h"
#include "framework/kxStreamInfo.h"

namespace Orb::Zx {

namespace {

constexpr int kKeysPerOctave = 12;
constexpr int kTriggerVelocity = 100;
constexpr int kPreviewVelocity = 100;
constexpr float kNoLimit = 10000.0f;   // "Off" in the note-length lists
constexpr float kLimitOff = 100.0f;    // lengths from here on count as "Off"
constexpr double kCursorMargin = 0.02; // an event this close before the position still plays
// The margin's edges are decided as exact arithmetic would: a host position that it accumulates
// block by block lies a rounding error off its sample, either way, and a key pressed right at a
// margin's edge would otherwise play its first event or not by how the host split its blocks.
// Far below a sample at any tempo and rate.
constexpr double kPositionTolerance = 1e-9;
constexpr int kLegatoOffDelay = 10;    // samples past the end before a legato note's note-off
constexpr int kNoteOffLead = 5;        // samples before the end for the others
constexpr float kLegatoGap = 1e-4f;    // beats: "no gap" between a note and a legato successor
constexpr double kFillLead = 0.001;    // beats a fill switch comes before its event
constexpr double kFoldLimit = 7.5;     // a fill switch folds positions above this
constexpr float kShortPhraseLength = 3.0f;
constexpr int kShortPhraseEvents = 3;
constexpr uint8_t kLegatoController = 84, kLegatoValue = 128;
constexpr uint8_t kSustain = 64, kAllSoundOff = 120, kAllNotesOff = 123, kModWheel = 1;
constexpr uint8_t kRetriggerVelocity = 128;
// Beats. An event closer than this to a multiple of the accent period counts as lying on the
// accent, so a start of 3.995 still belongs to beat 4.
constexpr float kAccentGrid = 0.01f;
// Floor for the velocity arithmetic in fireNote. 1/126 x 127 is 1.008, which truncates to 1, so a
// sounding note cannot end up with velocity 0, which would read as a note-off.
constexpr float kLowestVelocity = 1.0f / 126.0f;
// At most this many entries fire on one sample; the next one waits a sample (a phrase of 1024
// events on one start still plays whole).
constexpr int kFiresPerSample = PhraseRecord::kMaxEvents + 2;
// Messages are built in zero-filled buffers of this size, so the bytes behind the ones set read as
// 0.
constexpr int kMessageBytes = 32;
// Recording grid: 1/64 beat, or the edit grid halved until it is this fine.
constexpr float kRecordGridFine = 1.0f / 64.0f;
// With the halving in setData a grid of 1 beat becomes 0.25 and 2/3 becomes 1/3, while 1/3 and
// anything finer stay as they are.
constexpr float kRecordGridCoarsest = 0.4f;
constexpr float kRecordStepSlack = 0.01f;
// The recording hand-back: bit 4 of the middle index marks a record idle has not taken.
constexpr int kShownSounding = 16;

// Ring entry layouts (bytes) of this part.
// Note entry 0x10: 1 note byte, 2 velocity, 3 = 1, int 4 full note, float 8 lateness, float 12
// gain, int 16 owner key, int 32 time, int 36 event index, int 40 phrase index.
constexpr int kNoteFull = 4, kNoteLateness = 8, kNoteGain = 12, kNoteOwner = 16, kNoteTime = 32,
              kNoteIndex = 36, kNotePhrase = 40;
// MIDI entry 0x80: 1..3 message, int 8 time, int 12 command.
constexpr int kMidiTime = 8, kMidiCommand = 12;

// Beats for each item of kGridType, a quarter note being 1 beat. Item 0, shown as "Off", still
// gives 1/64 so that the length is never 0. The default value 0.67 gives trunc(0.67 x 12 + 0.5) =
// 8, which is 1/16 or 0.25 beat.
const float kGridBeats[13] = {1.0f / 64, 1.0f / 48, 1.0f / 32, 1.0f / 24, 1.0f / 16, 1.0f / 12, 1.0f / 8,
                              1.0f / 6,  1.0f / 4,  1.0f / 3,  1.0f / 2,  2.0f / 3,  1.0f};
// Beats for each item of kNoteLengthType. The last item is kNoLimit, which lies above kLimitOff,
// and that comparison is how the code recognises "Off".
const float kNoteLengths[9] = {1.0f / 12, 1.0f / 8, 1.0f / 6, 1.0f / 4, 1.0f / 3,
                               1.0f / 2,  1.0f,     2.0f,     kNoLimit};
// Beats between accents for each item of kAccentModeType. The last two items, "2+4" and "OffBeat",
// reuse 1 and 0.5 and are told apart by accentOddOnly, which keeps the odd multiples alone: 1, 3
// or 0.5, 1.5.
const float kAccentPeriods[6] = {4.0f, 2.0f, 1.0f, 0.5f, 1.0f, 0.5f};
const double kSpeedFactors[5] = {4.0, 2.0, 1.0, 0.5, 0.25};
// Scale letter of each pitch class (the note's name without its accidental).
const int kScaleLetters[12] = {0, 1, 1, 2, 2, 3, 4, 4, 5, 5, 6, 6};
const char* const kPitchNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
// The pitch display: the cells lit by each pitch class (first, last).
const int kDisplayCells[12][2] = {{0, 3},   {5, 6},   {8, 11},  {13, 14}, {16, 19}, {24, 27},
                                  {29, 30}, {32, 35}, {37, 38}, {40, 43}, {45, 46}, {48, 51}};
const int32_t kDisplayLayout[5] = {4, 0, 1, 52, 5};

int32_t readInt(const uint8_t* p) {
    return loadField<int32_t>(p);
}

// A list value's item: trunc(v x (items - 1) + 0.5), inside the list whatever v is.
double positiveModulo(double x, double period) {
    // fmod keeps the sign of x, so a negative rest is moved up by one period: -1 with period 4
    // gives 3. The auto fill uses this to get the distance forward to an event that lies behind
    // the cursor.
    double r = std::fmod(x, period);
    return r < 0.0 ? r + period : r;
}

const kxParameterTypeString kSpeedType("1/1 Note|1/2 Note|1/4 Note|1/8 Note|1/16 Note");
const kxParameterTypeString kSyncType("Bar|Beat|1/16|Off");
const kxParameterTypePercent kPercentType("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeBiPercent kBiPercentType("%+.0f", "%", -100.0f, 100.0f);
const kxParameterTypeString kGrooveModeType("Master|1/32 Sw|1/16 Sw|1/8 Sw|1/4 Sw|Laid Back|Ahead|Random");
const kxParameterTypeString
    kScaleType("Off|C|cm|C#|c#m|D|dm|D#|d#m|E|em|F|fm|F#|f#m|G|gm|G#|g#m|A|am|A#|a#m|B|bm");
const kxParameterTypeString kGridType("Off|1/128T|1/128|1/64T|1/64|1/32T|1/32|1/16T|1/16|1/8T|1/8|1/4T|1/4");
const kxParameterTypeString kNoteRangeType("Trigger Phrase|Transpose Phrase|Play Notes");
const kxParameterTypeString kFillModeType("Off|Auto Fill|While Held");
const kxParameterTypeString kNoteLengthType("1/32T|1/32|1/16T|1/16|1/8T|1/8|1/4|2/4|Off");
const kxParameterTypeString kRepeatModeType("Al Equal|Decrease|Increase|Alt On|Alt Off");
const kxParameterTypeString kAccentModeType("Bar|2/4|1/4|1/8|2+4|OffBeat");

// Each count must equal the number of names in its type string and, where a table is indexed by
// the item, the length of that table. Adding an item means changing all of them together, or
// listItem() picks the wrong entry.
constexpr int kSpeedItems = 5, kGridItems = 13, kScaleItems = 25, kNoteLengthItems = 9, kRepeatModes = 5,
              kAccentModes = 6, kFillModes = 3, kNoteRanges = 3, kSyncModes = 4;

} // namespace

// These rows reserve ids and carry no value type. The phrase itself travels as a byte block
// through setData() and getData(), which use the same ids as message codes, so the twelve ids have
// to stay consecutive.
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
// Like the phrase rows: the id is the message code for the name's text, and a phrase's slot is
// found by subtracting kPhraseName1.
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
// One mode for each phrase, found in applyParameter() as index - kFillMode1, so these ids must be
// consecutive as well.
#define FILL_RECORDS(P)                                                                                      \
    {P + 0, "FillMode1", 0, 0.0f, "Pattern 1 Mode", &kFillModeType, nullptr, 3},                             \
        {P + 1, "FillMode2", 0, 0.0f, "Pattern 2 Mode", &kFillModeType, nullptr, 3},                         \
        {P + 2, "FillMode3", 0, 0.0f, "Pattern 3 Mode", &kFillModeType, nullptr, 3},                         \
        {P + 3, "FillMode4", 0, 0.0f, "Pattern 4 Mode", &kFillModeType, nullptr, 3},                         \
        {P + 4, "FillMode5", 0, 0.0f, "Pattern 5 Mode", &kFillModeType, nullptr, 3},                         \
        {P + 5, "FillMode6", 0, 0.0f, "Pattern 6 Mode", &kFillModeType, nullptr, 3},                         \
        {P + 6, "FillMode7", 0, 0.0f, "Pattern 7 Mode", &kFillModeType, nullptr, 3},                         \
        {P + 7, "FillMode8", 0, 0.0f, "Pattern 8 Mode", &kFillModeType, nullptr, 3},                         \
        {P + 8, "FillMode9", 0, 0.0f, "Pattern 9 Mode", &kFillModeType, nullptr, 3},                         \
        {P + 9, "FillMode10", 0, 0.0f, "Pattern 10 Mode", &kFillModeType, nullptr, 3},                       \
        {P + 10, "FillMode11", 0, 0.0f, "Pattern 11 Mode", &kFillModeType, nullptr, 3}, {                    \
        P + 11, "FillMode12", 0, 0.0f, "Pattern 12 Mode", &kFillModeType, nullptr, 3                         \
    }

using P = PolyPhraseSeq;
// The fourth column, put through the conversions in applyParameter(), yields the same settings
// PlayState starts with: Speed 0.5 is item 2 and factor 1, NoteRepeatMode 0.2 is item 1, NoteRange
// 0.5 is the transpose mode, and the two lengths at 1.0 are "Off". A changed value here needs the
// matching initial value there.
const kxParameterInfo PolyPhraseSeq::kParameters[kParameterCount] = {
    {P::kActive, "Active", 0, 1.0f, "Modul Active", &kxOnOffType, nullptr, 3},
    {P::kLatch, "Latch", 0, 0.0f, "Latch On/Off", &kxOnOffType, nullptr, 2},
    {P::kSpeed, "Speed", 0, 0.5f, "Speed", &kSpeedType, nullptr, 2},
    {P::kSync, "Sync", 0, 0.0f, "Sync Mode", &kSyncType, nullptr, 2},
    {P::kGrooveDepth, "GrooveDepth", 0, 1.0f, "Groove", &kPercentType, nullptr, 0},
    {P::kGrooveMode, "GrooveMode", 0, 0.0f, "Groove Mode", &kGrooveModeType, nullptr, 2},
    {P::kHumanizeVelo, "HumanizeVelo", 0, 0.0f, "Humanize Velocity", &kPercentType, nullptr, 0},
    {P::kHumanizeTime, "HumanizeTime", 0, 0.0f, "Humanize Timing", &kPercentType, nullptr, 0},
    {P::kScale, "Scale", 0, 0.0f, "Scale", &kScaleType, nullptr, 2},
    {P::kDummy1, "DUMMY1", 0, 0.0f, " ", nullptr, nullptr, 0},
    {P::kDummy2, "DUMMY2", 0, 0.0f, " ", nullptr, nullptr, 0},
    {P::kGrid, "Grid", 0, 0.67f, "Edit Grid", &kGridType, nullptr, 3},
    {P::kNoteRange, "NoteRange", 0, 0.5f, "Note Range", &kNoteRangeType, nullptr, 2},
    {P::kRandDepth, "RandDepth", 0, 0.5f, "Q.U.I.L.T.Depth", &kPercentType, nullptr, 3},
    {P::kRandParamReorder, "RandParamReorder", 0, 1.0f, "Q.U.I.L.T Phrase", &kxOnOffType, nullptr, 3},
    {P::kRandParamLev, "RandParamLev", 0, 0.0f, "Q.U.I.L.T Level", &kxOnOffType, nullptr, 3},
    {P::kRandParamFilter, "RandParamFilter", 0, 0.0f, "Q.U.I.L.T Cutoff", &kxOnOffType, nullptr, 3},
    {P::kRandParamDecay, "RandParamDecay", 0, 0.0f, "Q.U.I.L.T Decay", &kxOnOffType, nullptr, 3},
    {P::kRandParamPan, "RandParamPan", 0, 0.0f, "Q.U.I.L.T Pan", &kxOnOffType, nullptr, 3},
    PHRASE_RECORDS(P::kPhrase1),
    NAME_RECORDS(P::kPhraseName1),
    FILL_RECORDS(P::kFillMode1),
    {P::kMaxNoteLength, "MaxNoteLength", 0, 1.0f, "Max Note Length", &kNoteLengthType, nullptr, 0},
    {P::kNoteRepeat, "NoteRepeat", 0, 1.0f, "Note Repeat", &kNoteLengthType, nullptr, 0},
    {P::kNoteRepeatMode, "NoteRepeatMode", 0, 0.2f, "Note Repeat Mode", &kRepeatModeType, nullptr, 0},
    {P::kNoteRepeatModeDepth, "NoteRepeatModeDepth", 0, 0.0f, "Note Repeat Depth", &kPercentType, nullptr, 0},
    {P::kVeloOffset, "VeloOffset", 0, 0.5f, "Velocity", &kBiPercentType, nullptr, 0},
    {P::kDynamics, "Dynamics", 0, 0.5f, "Dynamics", &kBiPercentType, nullptr, 0},
    {P::kAccentuate, "Accentuate", 0, 0.0f, "Note Repeat", &kPercentType, nullptr, 0},
    {P::kAccentuateMode, "AccentuateMode", 0, 0.0f, "Note Repeat", &kAccentModeType, nullptr, 0},
};
#undef PHRASE_RECORDS
#undef NAME_RECORDS
#undef FILL_RECORDS

// Nineteen single rows, three blocks of twelve and eight more rows. The assertion catches a count
// changed without its rows being thought through.
static_assert(PolyPhraseSeq::kParameterCount == 63);

// Playback state: the audio thread's alone.
struct PolyPhraseSeq::PlayState {
    SequencerClock clock;
    SequencerGroove groove;
    TriggerGuard guard;
    platform::RandomStream random{1};
    // The current phrase with repeats and the length limit worked in. buildDerivedPhrase()
    // overwrites it, so indices taken from it before a rebuild no longer hold.
    PhraseRecord derived;
    // Points at one of three records: the published phrase, derived, or recorded. selectPlaying()
    // sets it and must run again whenever the published record it may name has been replaced.
    const PhraseRecord* playing = nullptr;
    int loopStartEvent = -1; // of the playing phrase

    // settings (parameters as applied)
    bool active = true, latch = false;
    int syncMode = SequencerClock::kSyncBar;
    double speedFactor = 1.0;
    float humanize = 0.0f;
    // Modes are 0 none, 1 major, 2 minor. The param pair is the setting; the active pair is what
    // notes are corrected with, and it is copied from the setting, or from the key's own scale,
    // each time triggerKey() runs.
    int paramScaleMode = 0, paramRoot = 0, activeScaleMode = 0, activeRoot = 0;
    float grid = 0.25f;
    int noteRange = kTransposePhrase;
    int fillMode[kPhrases] = {};
    float maxNoteLength = kNoLimit, repeatLength = kNoLimit, repeatDepth = 0.0f;
    int repeatMode = 1;
    // dynamics stretches velocities around one half and 1 leaves them unchanged; velocityOffset is
    // added afterwards in the range -1 to 1.
    float velocityOffset = 0.0f, dynamics = 1.0f, accentAmount = 0.0f, accentPeriod = 4.0f;
    bool accentOddOnly = false;

    // playback
    int current = 0;
    // Indices into the playing record. A nextEvent of -1 means that nothing is left to queue in
    // this pass of the loop, and scheduling then sets wrapPending.
    int nextEvent = -1, lastPlayed = -1;
    // startedByCommand keeps the phrase going without a held key. stopPending is a stop that waits
    // for processRequests(), so that a key pressed before then can still cancel it. forcedStop
    // makes the release of the last held key stop playback even under latch.
    bool running = false, startedByCommand = false, stopPending = false, forcedStop = false;
    // resyncPending asks processRequests() to align the clock and requeue. wrapPending asks
    // process() to do so when the loop end is reached. derivedStale asks adoptPhrases() to rebuild
    // the played phrase.
    bool shortPhrase = false, skipShortSearch = false, suppressHostResync = false, resyncPending = false,
         wrapPending = false, derivedStale = true, everStarted = false;
    int transposition = 0, lastTransposeKey = 0;
    // fillState is 0 without a fill, 1 while the switch to one is queued, and 2 while the fill
    // plays. returnPhrase is what plays after it.
    int fillState = 0, fillPhrase = 0, returnPhrase = 0;
    int triggerVelocity = kTriggerVelocity;
    int ownerKey = -1; // the trigger key that owns the notes fired now
    int previewRow = 0;
    // Here entry 1 is running, entry 2 recording, and entry 3 what keeps the phrase playing: 0
    // held keys, 1 a command, 2 latch. The other entries keep their starting values.
    int transport[7] = {-1, 0, 0, 0, -1, -1, -1};
    HeldNotes triggerKeys;
    HeldNotes sounding;
    // Both tables are indexed by MIDI note and mean something only for notes listed in sounding:
    // the event that started the note, and the trigger key whose release ends it.
    int soundingEvent[128] = {};
    int soundingOwner[128] = {};
    // The sample that fired last and how many entries fired on it, compared with kFiresPerSample
    // when the next event is queued.
    int64_t fireSample = -1;
    int firesAtSample = 0;

    // recording
    bool recording = false, recordReplace = false;
    float recordGrid = kRecordGridFine;
    // While recording (and until the main thread has taken the result), the recorded phrase
    // plays from this copy, which the recording edits.
    PhraseRecord recorded;
    // The phrase that recorded was copied from, or -1 before the first recording. It can differ
    // from current for a moment after a phrase change, which selectPlaying() settles.
    int recordedPhrase = -1;
    // ownsRecorded: the copy is what plays. recordedDirty: it has changes not yet handed back.
    // repointPlaying: choose the played record again without moving the cursor. feedingRequest:
    // the note being handled comes from a request.
    bool ownsRecorded = false, recordedDirty = false, repointPlaying = false, feedingRequest = false;
    // Numbers the hand-backs. The main thread acknowledges the number of the final one, which
    // tells the audio thread that exactly this state of the copy has been published.
    uint32_t recordSerial = 0;
    int blockFrames = 0;
    uint8_t silencedEntry[ZxEventQueue::kEntrySize] = {};
};

namespace {
// A copy of a queued note entry with velocity 0: it advances the phrase and sounds nothing.
const uint8_t* silenced(const uint8_t* entry, uint8_t* copy) {
    std::memcpy(copy, entry, ZxEventQueue::kEntrySize);
    copy[2] = 0;
    return copy;
}
} // namespace

// ---- construction

PolyPhraseSeq::PolyPhraseSeq(kxDSP_Parent* parent, kxStreamInfo* streamInfo)
    : ZxModule(parent, streamInfo), answer_(new uint8_t[sizeof(PhraseRecord)]), play_(new PlayState) {
    // Stays null when there is no parent above the parent or it is of another type, so every use
    // of grandparent_ is guarded.
    if (parent)
        grandparent_ = dynamic_cast<kxDSP_Parent*>(parent->getParent());
    for (auto& t : shownTransport_)
        t.store(-1, std::memory_order_relaxed);
    // -1 is the shown form of "no scale": the shown mode is the internal mode less one, matching
    // the 0 major and 1 minor of the scale message.
    shownScale_[0].store(-1, std::memory_order_relaxed);
    shownScale_[1].store(0, std::memory_order_relaxed);
    // Each entry holds its note, semitone, octave and own scale, 0 meaning none. triggerKey()
    // computes the transposition as semitone + 12 x octave - 24, so entry 0 gives -12, entry 12
    // gives 0 and entry 24 gives +12.
    for (int i = 0; i < kKeyMapEntries; ++i) {
        keyMap_[i][0] = PhraseEvent::kNoteBase + i;
        keyMap_[i][1] = i % kKeysPerOctave;
        keyMap_[i][2] = i / kKeysPerOctave + 1;
        keyMap_[i][3] = 0;
    }
    // Every phrase exists separately for editing and for playback, so the audio thread never reads
    // a record the main thread is changing. The first phrase gets eight events one beat apart,
    // each three semitones above the last and two beats long, so neighbours overlap; the others
    // keep the default record.
    for (int k = 0; k < kPhrases; ++k) {
        auto record = std::make_unique<PhraseRecord>();
        if (k == 0) {
            record->eventCount = 8;
            for (int i = 0; i < 8; ++i) {
                PhraseEvent& e = record->events[i];
                e = PhraseEvent{};
                e.start = float(i);
                e.length = 2.0f;
                e.note = 3 * i;
                e.level = 0.7f;
            }
        }
        edited_[k] = std::make_unique<PhraseRecord>(*record);
        loaded_[k] = std::make_unique<PhraseRecord>(*record);
        published_[k].install(std::move(record));
    }
    for (auto& e : shownSoundingEvents_)
        e.store(-1, std::memory_order_relaxed);
    exportBuffer_.reset(new uint8_t[size_t(kExportBytes + MidiFileWriter::kSlack)]);
    generator_ = std::make_unique<PolyPhraseRandomize>();
    patternModel_ = std::make_unique<PolyPhraseSeqPatternModel>(this);
    multiModel_ = std::make_unique<PolyPhraseSeqMultiPatternModel>(this);
    setParameterTable(kParameters, kPublicCount, kParameterCount); // nine of them for the host
    applyAllParameters();
    // applyParameter() has no case for the randomizer's parameters, so they are passed on
    // separately. Without this loop the generator would keep its own defaults until a control
    // moved.
    for (int i = kRandDepth; i <= kRandParamPan; ++i)
        applyRandomizeParameter(i, getParameter(i));
    updatePatternLabel();
    updateKeyLabel(0);
    // Gives playing its first record. It needs the published records installed and the length
    // settings applied, and publishState() reads through the pointer without a check.
    selectPlaying();
}

// PlayState is a complete type only here, so the destructor has to be generated at this point and
// not in the header.
PolyPhraseSeq::~PolyPhraseSeq() = default;

kxDSP* createPolyPhraseSeq(kxDSP_Parent* parent, kxStreamInfo* streamInfo) {
    return PolyPhraseSeq::create(parent, streamInfo);
}

bool PolyPhraseSeq::prepare(kxStreamInfo* info) {
    ZxMidiPartArp::prepare(info);
    applyAllParameters();
    // Takes over records stored before playback was prepared, so that selectPlaying() below
    // already sees the newest ones.
    for (auto& p : published_)
        p.adopt();
    PlayState& s = *play_;
    // The low bit is set so that the seed cannot be 0 whatever rand() returns.
    s.random.seed(uint32_t(platform::rand()) | 1u);
    refreshRates();
    s.clock.setSpeedFactor(s.speedFactor);
    selectPlaying();
    resetPlayState();
    publishState();
    return true;
}

// The main thread's copy, or null for an index outside the twelve. stored() clamps the index
// instead and gives the record that playback has adopted.
const PhraseRecord* PolyPhraseSeq::phrase(int k) const {
    return k >= 0 && k < kPhrases ? edited_[k].get() : nullptr;
}

const PhraseRecord* PolyPhraseSeq::stored(int k) const {
    return published_[std::clamp(k, 0, kPhrases - 1)].current();
}

// ---- parameters

void PolyPhraseSeq::setParameter(int index, float value) {
    if (index == kDummy1 || index == kDummy2)
        return; // placeholders: they hold no value and are not saved
    ZxModule::setParameter(index, value);
    if (index < 0 || index >= kParameterCount)
        return;
    // Only marks the table: it is rebuilt when getData() is next asked for it, so turning the knob
    // costs nothing.
    if (index == kGrooveDepth || index == kGrooveMode)
        grooveStale_.store(true, std::memory_order_relaxed);
    // The depth may change in the middle of a randomize session; switching one of the lanes ends
    // it.
    if (index >= kRandDepth && index <= kRandParamPan) {
        applyRandomizeParameter(index, value);
        if (index >= kRandParamReorder)
            patternModel_->endRandomizeSession();
    }
    // Turns the list item into the message form, minor flag and root: item 8, "d#m", gives {1, 3}.
    // "Off" is not sent. scaleFromMessage_ is set while setData() applies a received scale, which
    // keeps that scale from being sent straight back.
    if (index == kScale) {
        const int item = listItem(value, kScaleItems);
        if (item > 0 && !scaleFromMessage_ && grandparent_) {
            const int32_t scale[2] = {item % 2 == 0 ? 1 : 0, (item - 1) / 2};
            grandparent_->setData(kCodeScale, scale, int(sizeof scale));
        }
    }
}

void PolyPhraseSeq::applyParameter(int index, float value) {
    PlayState& s = *play_;
    const float v = unitValue(value);
    switch (index) {
    case kActive: {
        const bool on = v > 0.5f;
        // Marks the stop and leaves the work to processRequests(), which checks stopPending after
        // taking the parameters. Once active is false, handleMidi() passes keys through without
        // triggering.
        if (!on && s.active && s.running)
            s.stopPending = true;
        s.active = on;
        break;
    }
    case kLatch: {
        const bool on = v > 0.5f;
        const bool was = s.latch;
        s.latch = on;
        // With no key held nothing would ever end the phrase once latch is off, so it stops here.
        // With keys held it plays on until they are released, and an earlier play command no
        // longer keeps it alive.
        if (was && !on && s.running) {
            if (s.triggerKeys.count == 0)
                resetPlayState();
            s.startedByCommand = false;
        }
        updatePlayMode();
        break;
    }
    case kSpeed:
        // While running, the new factor goes in together with a fresh position through the pending
        // resync, since the same host time falls on another phrase position at another speed. When
        // stopped there is no position to keep and it is set directly.
        s.speedFactor = kSpeedFactors[listItem(v, kSpeedItems)];
        if (s.running)
            s.resyncPending = true;
        else
            s.clock.setSpeedFactor(s.speedFactor);
        break;
    case kSync:
        s.syncMode = listItem(v, kSyncModes);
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
    case kScale: {
        const int item = listItem(v, kScaleItems);
        // Odd items are major and even ones minor, two per root: item 8 gives mode 2 and root 3.
        // Notes are corrected with the active pair, so a change here is heard from the next
        // trigger or transpose key on.
        s.paramScaleMode = item == 0 ? 0 : (item % 2 == 1 ? 1 : 2);
        s.paramRoot = item == 0 ? 0 : (item - 1) / 2;
        modelChanged_.store(true, std::memory_order_release);
        break;
    }
    case kGrid:
        s.grid = kGridBeats[listItem(v, kGridItems)];
        break;
    case kNoteRange: {
        const int mode = listItem(v, kNoteRanges);
        const bool changedToPlay = mode == kPlayNotes && s.noteRange != kPlayNotes;
        s.noteRange = mode;
        if (mode != kTransposePhrase)
            s.transposition = 0;
        // In Play Notes the keys above the lowest octave go straight to the sound, and so do their
        // releases. A phrase held by such keys alone would miss its last release and play on, so
        // it is stopped here unless a trigger key is also down.
        if (changedToPlay && s.running && !s.latch && !s.startedByCommand && s.triggerKeys.count > 0) {
            bool triggerHeld = false;
            for (int i = 0; i < s.triggerKeys.count; ++i)
                triggerHeld |= s.triggerKeys.notes[i] < kBaseKey + kKeysPerOctave;
            if (!triggerHeld) {
                s.triggerKeys.clear();
                resetPlayState();
            }
        }
        keyLabelChanged_.store(true, std::memory_order_release);
        modelChanged_.store(true, std::memory_order_release);
        break;
    }
    case kMaxNoteLength:
        s.maxNoteLength = kNoteLengths[listItem(v, kNoteLengthItems)];
        // Leads adoptPhrases() to choose and, if needed, rebuild the played phrase, and to requeue
        // when running, because the event indices can change with the number of repeats.
        s.derivedStale = true;
        break;
    case kNoteRepeat:
        s.repeatLength = kNoteLengths[listItem(v, kNoteLengthItems)];
        s.derivedStale = true;
        break;
    case kNoteRepeatMode:
        s.repeatMode = listItem(v, kRepeatModes);
        s.derivedStale = true;
        break;
    case kNoteRepeatModeDepth:
        s.repeatDepth = v;
        s.derivedStale = true;
        break;
    case kVeloOffset:
        // Maps 0..1 to -1..1, with 0.5 as no offset.
        s.velocityOffset = 2.0f * v - 1.0f;
        break;
    case kDynamics:
        s.dynamics = v <= 0.5f ? 2.0f * v : 2.0f * v + 1.0f;
        break;
    case kAccentuate:
        s.accentAmount = v;
        break;
    case kAccentuateMode: {
        const int item = listItem(v, kAccentModes);
        s.accentPeriod = kAccentPeriods[item];
        s.accentOddOnly = item > 3;
        break;
    }
    default:
        if (index >= kFillMode1 && index < kFillMode1 + kPhrases)
            s.fillMode[index - kFillMode1] = listItem(v, kFillModes);
        break;
    }
}

// ---- messages

bool PolyPhraseSeq::setData(uint32_t code, const void* data, int size) {
    if (code >= uint32_t(kPhrase1) && code < uint32_t(kPhrase1 + kPhrases)) {
        // Parsed into a new record first, so data that fails to read leaves the stored phrase as
        // it was.
        auto record = std::make_unique<PhraseRecord>();
        if (!PhraseRecord::read(data, size, *record))
            return false;
        storePhrase(int(code) - kPhrase1, *record);
        takeLoadedCopy(int(code) - kPhrase1);
        return true;
    }
    if (code >= uint32_t(kPhraseName1) && code < uint32_t(kPhraseName1 + kPhrases)) {
        // The text may lack a terminator, so its length is measured within size. An over-long name
        // is refused and not cut, and the slot is cleared first because getData() hands out all
        // its bytes, which would show the rest of a longer earlier name.
        if (!data || size < 0 || size > kNameBytes)
            return false;
        const auto* text = static_cast<const char*>(data);
        const size_t length = strnlen(text, size_t(size));
        if (length > size_t(kLongestName))
            return false;
        char* slot = names_[code - uint32_t(kPhraseName1)];
        std::memset(slot, 0, kNameBytes);
        std::memcpy(slot, text, length);
        updatePatternLabel();
        return true;
    }
    switch (code) {
    case kCodeRecord:
    case kCodeRecordCC: {
        if (!data || size < 1)
            return false;
        const bool on = *static_cast<const uint8_t*>(data) != 0;
        float grid = kRecordGridFine;
        // The edit grid is used only if the grandparent answers with a single non-zero byte;
        // otherwise the fine grid stays. When recording is switched off the grid does not matter
        // and is not asked for.
        if (on && grandparent_) {
            int answer = 0;
            const void* quantise = grandparent_->getData(kCodeRecordQuantise, &answer);
            if (quantise && answer == 1 && *static_cast<const uint8_t*>(quantise) != 0) {
                grid = gridLength();
                while (grid > kRecordGridCoarsest)
                    grid *= 0.5f;
            }
        }
        // Stored before the request, whose release pairs with the acquire in takeRecordRequest():
        // an audio thread that sees the request also sees its grid.
        recordGridRequest_.store(grid, std::memory_order_relaxed);
        recordRequest_.store(on ? 1 : 0, std::memory_order_release);
        shownTransport_[2].store(on ? 1 : 0, std::memory_order_relaxed);
        notifyObservers(kxEventNotify, int(kCodeTransportCC), 0.0f);
        return true;
    }
    case kCodeImport:
        return importMidiFile(editPhrase_, static_cast<const uint8_t*>(data), size);
    case kCodePlay:
    case kCodePlayCC:
        // commandStartRequest_ has to be set before startRequest_, because processRequests() looks
        // at it once it has found a start. Set afterwards, the phrase could start as if from a key
        // and stop with the next release.
        clearKeysRequest_.store(true, std::memory_order_relaxed);
        commandStartRequest_.store(true, std::memory_order_relaxed);
        startRequest_.store(currentPhrase(), std::memory_order_release);
        return true;
    case kCodeStop:
    case kCodeStopCC:
        // Stopping also ends a recording. The shown flag is changed here at once, so a display
        // need not wait for the next audio block.
        if (recording()) {
            recordRequest_.store(0, std::memory_order_release);
            shownTransport_[2].store(0, std::memory_order_relaxed);
        }
        stopRequest_.store(true, std::memory_order_release);
        return true;
    case ZxPatch::kCodeDisable:
        forcedStopRequest_.store(true, std::memory_order_release);
        return true;
    case kCodeRequests:
        if (!data || size != 1)
            return true;
        resetRequest_.store(*static_cast<const uint8_t*>(data), std::memory_order_release);
        return true;
    case kCodeNewGroove:
        grooveStale_.store(true, std::memory_order_relaxed);
        return true;
    case kCodePattern: {
        if (!data || size != 4)
            return true;
        int32_t k;
        std::memcpy(&k, data, 4);
        if (k < 0 || k >= kPhrases)
            return true;
        requestStart(k);
        return true;
    }
    case kCodeKeyRange: {
        // Without a usable value the range is left open up to key 127.
        int32_t key = 127;
        if (data && size == 4)
            std::memcpy(&key, data, 4);
        highestKey_.store(std::clamp(key, 0, 127), std::memory_order_relaxed);
        return true;
    }
    case kCodeScale: {
        if (!data || size != 8)
            return false;
        int32_t scale[2];
        std::memcpy(scale, data, 8);
        if (scale[0] < 0 || scale[0] > 1 || scale[1] < 0 || scale[1] > 11)
            return false;
        // The inverse of the conversion in setParameter(): {1, 3} becomes item 8 and the value
        // 8/24, which listItem() turns back into 8.
        const float value = float(2 * scale[1] + 1 + scale[0]) / float(kScaleItems - 1);
        // Set around the change so that setParameter() does not return the scale to the sender.
        // The parent is asked first; the direct call covers the case that there is none or that
        // the value did not arrive.
        scaleFromMessage_ = true;
        if (dspParent)
            dspParent->setChildParameter(this, kScale, value);
        if (getParameter(kScale) != value)
            setParameter(kScale, value);
        scaleFromMessage_ = false;
        return true;
    }
    default:
        return ZxModule::setData(code, data, size);
    }
}

void PolyPhraseSeq::storePhrase(int k, const PhraseRecord& record) {
    *edited_[k] = record;
    // Playback gets a copy of its own, so later edits to edited_ cannot reach a record that is
    // being played.
    published_[k].publish(std::make_unique<PhraseRecord>(record));
    modelChanged_.store(true, std::memory_order_release);
}

const void* PolyPhraseSeq::getData(uint32_t code, int* size) {
    if (!size)
        return nullptr;
    *size = 0;
    const bool running = this->running();
    const double position = playPosition();
    const double loopStart = shownLoopStart_.load(std::memory_order_relaxed);
    const double loopEnd = shownLoopEnd_.load(std::memory_order_relaxed);
    const double loopLength = loopEnd - loopStart;
    // After the last event of a loop the clock is already set back by one loop, so the position
    // can lie before the loop start. Displays want it inside the loop: with a loop of 0 to 4, -0.5
    // is shown as 3.5.
    const double inLoop = position < loopStart ? position + loopLength : position;
    auto answerInt = [&](int32_t v) -> const void* {
        // The answer lives in a member, so the pointer stays valid after the call but the next
        // integer answer overwrites the value.
        intAnswer_ = v;
        *size = 4;
        return &intAnswer_;
    };
    auto answerFloat = [&](float v) -> const void* {
        floatAnswer_ = v;
        *size = 4;
        return &floatAnswer_;
    };
    if (code >= uint32_t(kPhrase1) && code < uint32_t(kPhrase1 + kPhrases)) {
        const PhraseRecord& r = *edited_[code - uint32_t(kPhrase1)];
        r.write(answer_.get());
        *size = r.byteSize();
        return answer_.get();
    }
    if (code >= uint32_t(kPhraseName1) && code < uint32_t(kPhraseName1 + kPhrases)) {
        *size = kNameBytes;
        return names_[code - uint32_t(kPhraseName1)];
    }
    switch (code) {
    case kCodeTransport:
    case kCodeTransportCC:
        for (int i = 0; i < 7; ++i)
            transportAnswer_[i] = shownTransport_[i].load(std::memory_order_relaxed);
        *size = int(sizeof transportAnswer_);
        return transportAnswer_;
    case kCodeBeat:
        return answerInt(shownBeat_.load(std::memory_order_relaxed));
    case kCodeCurrentPosition:
        return running ? answerFloat(float(position - loopStart)) : nullptr;
    case kCodeLoopFrames:
        return running ? answerInt(int32_t((loopEnd - inLoop) *
                                           shownSamplesPerBeat_.load(std::memory_order_relaxed)))
                       : nullptr;
    case kCodeLoopPosition:
        return answerFloat(running ? float(inLoop) : -1.0f);
    case kCodeLoopFraction:
        return answerFloat(running && loopLength > 0.0 ? float((inLoop - loopStart) / loopLength) : -1.0f);
    case kCodeGroove:
        // Built again only when marked stale, so repeated requests return the same table even if
        // the groove mode draws random offsets. It uses mainRandom_ because the stream in
        // PlayState is the audio thread's.
        if (grooveStale_.exchange(false, std::memory_order_relaxed)) {
            SequencerGroove groove;
            groove.setMode(listItem(values[kGrooveMode], SequencerGroove::kModeCount));
            groove.setDepth(unitValue(values[kGrooveDepth]));
            groove.buildTable(grooveTable_, shownBarLength_.load(std::memory_order_relaxed), dspParent,
                              mainRandom_);
        }
        *size = int(sizeof grooveTable_);
        return grooveTable_;
    case kCodeSounding:
        soundingAnswer_[0] = shownLastPlayed_.load(std::memory_order_relaxed);
        soundingAnswer_[1] = shownFirstSounding_.load(std::memory_order_relaxed);
        *size = int(sizeof soundingAnswer_);
        return soundingAnswer_;
    case kCodePatternLabel:
        *size = kLabelBytes;
        return patternLabel_;
    case kCodeKeyLabel:
        *size = kLabelBytes;
        return keyLabel_;
    case kCodeKeyMap:
        *size = int(sizeof keyMap_);
        return keyMap_;
    case kCodeTransposeKey:
        return answerInt(shownTransposeKey_.load(std::memory_order_relaxed));
    case kCodeTotalSize: {
        int32_t total = 0;
        for (const auto& r : edited_)
            total += r->byteSize();
        return answerInt(total);
    }
    case kCodePattern:
        return answerInt(editPhrase_);
    case kCodePatternModel:
        *size = int(sizeof(PolyPhraseSeqPatternModel));
        return patternModel_.get();
    case kCodeMultiPatternModel:
        *size = int(sizeof(PolyPhraseSeqMultiPatternModel));
        return multiModel_.get();
    case kCodeDisplayLayout:
        *size = int(sizeof kDisplayLayout);
        return kDisplayLayout;
    case kCodeDisplayCells: {
        // One bit for each pitch class that sounds, so notes an octave apart light the same cells.
        const uint32_t classes = shownPitchClasses_.load(std::memory_order_relaxed);
        std::memset(cellAnswer_, 0, sizeof cellAnswer_);
        for (int pc = 0; pc < 12; ++pc)
            if (classes & (1u << pc))
                for (int c = kDisplayCells[pc][0]; c <= kDisplayCells[pc][1]; ++c)
                    cellAnswer_[c] = 1;
        *size = int(sizeof cellAnswer_);
        return cellAnswer_;
    }
    default:
        return ZxModule::getData(code, size);
    }
}

void PolyPhraseSeq::updatePatternLabel() {
    const int k = std::clamp(currentPhrase(), 0, kPhrases - 1);
    std::memset(patternLabel_, 0, sizeof patternLabel_);
    // The copy stops one byte short of the label's size, which leaves the terminator written by
    // memset in place. An unnamed phrase is shown by its number counted from 1.
    if (names_[k][0])
        std::memcpy(patternLabel_, names_[k], strnlen(names_[k], kLabelBytes - 1));
    else
        std::snprintf(patternLabel_, sizeof patternLabel_, "Pattern %d", k + 1);
}

void PolyPhraseSeq::updateKeyLabel(int transposeKey) {
    std::memset(keyLabel_, 0, sizeof keyLabel_);
    const int t = std::clamp(transposeKey, 0, kKeyMapEntries - 1);
    std::snprintf(keyLabel_, sizeof keyLabel_, "%s", kPitchNames[((keyMap_[t][1] % 12) + 12) % 12]);
}

void PolyPhraseSeq::idle() {
    for (auto& p : published_)
        p.collect();
    takeRecordedPhrase();
    // The edited phrase follows the phrase that plays, but only when that changes. A phrase chosen
    // in the editor therefore stays chosen until playback moves to another one.
    const int shown = currentPhrase();
    if (shown != lastShownPhrase_) {
        lastShownPhrase_ = shown;
        editPhrase_ = shown;
    }
    // Each flag is cleared as it is read and before its work is done, so a change that arrives
    // meanwhile sets it again and is handled by the next call.
    if (modelChanged_.exchange(false, std::memory_order_acq_rel))
        patternModel_->notifyContentChanged();
    if (listChanged_.exchange(false, std::memory_order_acq_rel))
        multiModel_->notifyListChanged();
    // The sounding events changed: the editor's play view is stale.
    int32_t soundingNow[PolyPhraseSeqPatternModel::kMaxPlaying] = {};
    const int soundingCount = sounding(soundingNow, PolyPhraseSeqPatternModel::kMaxPlaying);
    // The count is compared first because the old and new lists are comparable only over the same
    // length. Equal lists send no notification, which spares the editor a redraw on every idle
    // call.
    if (soundingCount != lastSoundingCount_ ||
        std::memcmp(soundingNow, lastSounding_, sizeof(int32_t) * size_t(soundingCount)) != 0) {
        lastSoundingCount_ = soundingCount;
        std::memcpy(lastSounding_, soundingNow, sizeof soundingNow);
        patternModel_->notifyPlayStateChanged();
    }
    // triggerKey() runs on the audio thread and just sets the flag; the message to the grandparent
    // is sent from here.
    if (scaleChanged_.exchange(false, std::memory_order_acquire) && grandparent_) {
        const int32_t scale[2] = {shownScale_[0].load(std::memory_order_relaxed),
                                  shownScale_[1].load(std::memory_order_relaxed)};
        grandparent_->setData(kCodeScale, scale, int(sizeof scale));
    }
    if (labelChanged_.exchange(false, std::memory_order_acquire)) {
        updatePatternLabel();
        notifyObservers(kxEventNotify, int(kCodePatternLabel), 0.0f);
    }
    if (keyLabelChanged_.exchange(false, std::memory_order_acquire)) {
        updateKeyLabel(shownTransposeKey_.load(std::memory_order_relaxed));
        notifyObservers(kxEventNotify, int(kCodeKeyLabel), 0.0f);
    }
    if (transportChanged_.exchange(false, std::memory_order_acquire))
        notifyObservers(kxEventNotify, int(kCodeTransportCC), 0.0f);
    ZxModule::idle();
}

// ---- clock and transport

void PolyPhraseSeq::refreshRates() {
    PlayState& s = *play_;
    s.clock.refreshRates(streamInfo, &queue_);
    s.clock.setSpeedFactor(s.speedFactor);
}

double PolyPhraseSeq::hostBeats() const {
    // Host position in beats less the stream's offset; 0 when there is no stream information.
    return streamInfo ? streamInfo->getSongPosition() - streamInfo->getPositionOffset() : 0.0;
}

void PolyPhraseSeq::hostInfoChanged(unsigned mask, double value) {
    PlayState& s = *play_;
    refreshRates();
    // A host stop ends playback whatever started it. Held trigger keys stay listed, because
    // resetPlayState() does not clear them.
    if (mask & SequencerClock::kHostStopped)
        resetPlayState();
    // suppressHostResync is set while this part starts the host itself: a call back into this
    // method would otherwise move the clock before the caller has set its first position.
    if (!s.suppressHostResync && s.running && SequencerClock::wantsResync(mask, value)) {
        const PhraseRecord* p = s.playing;
        s.clock.setPosition(s.clock.syncPosition(s.syncMode, false, false, hostBeats(), p->loopStart,
                                                 p->loopEnd, s.clock.position()));
        resyncPlayCursor();
    }
}

void PolyPhraseSeq::adoptPhrases() {
    PlayState& s = *play_;
    // Two degrees of change: repoint chooses the record again and leaves the cursor alone,
    // currentChanged also asks for a resync because event indices and times may differ.
    bool currentChanged = false, repoint = s.repointPlaying;
    s.repointPlaying = false;
    for (int k = 0; k < kPhrases; ++k)
        if (published_[k].adopt()) {
            const PhraseRecord& adopted = *published_[k].current();
            // The recording's own result coming back plays on without a re-sync.
            const bool echo = k == s.recordedPhrase && adopted.byteSize() == s.recorded.byteSize() &&
                              std::memcmp(&adopted, &s.recorded, size_t(adopted.byteSize())) == 0;
            // While a fill is queued or playing, the phrases on both sides of the switch matter
            // too, not just the current one.
            const bool affects =
                k == s.current || (s.fillState != 0 && (k == s.fillPhrase || k == s.returnPhrase));
            repoint |= affects;
            if (!echo)
                currentChanged |= affects;
            if (s.ownsRecorded && k == s.recordedPhrase && s.recording && !echo)
                adoptRecordBase(); // an editor's edit of the phrase being recorded
        }
    if (currentChanged || s.derivedStale || repoint) {
        // The playing pointer may name a record just retired: point it at the new one at once.
        const bool changed = currentChanged || s.derivedStale;
        selectPlaying();
        // A rebuilt derived phrase also needs a resync when only the pointer was to be renewed:
        // its events were rewritten in place, so the queued entry's index may now mean another
        // event.
        if ((changed || s.playing == &s.derived) && s.running && !s.stopPending)
            s.resyncPending = true;
    }
}

void PolyPhraseSeq::processRequests(int resetByte) {
    PlayState& s = *play_;
    // Parameters come first, since the steps below read latch, note range and lengths. A stop is
    // handled before a start, so a stop and a play that arrive together leave the phrase playing.
    takeParameters();
    takeRecordRequest();
    // The copy is given up when recording has ended, nothing is left to hand back, the
    // acknowledged number is the latest one, and the published record has been adopted. Dropping
    // it earlier would let the phrase from before the recording be heard.
    if (s.ownsRecorded && !s.recording && !s.recordedDirty &&
        recordAck_.load(std::memory_order_acquire) == s.recordSerial && !published_[s.recordedPhrase].pending()) {
        s.ownsRecorded = false; // the main thread has the recording and has published it
        s.repointPlaying = true;
    }
    adoptPhrases();
    // The queued entry carries a note that was transposed when it was scheduled, so it has to be
    // queued again for the change to apply to it.
    if (zeroTranspositionRequest_.exchange(false, std::memory_order_acquire) && s.transposition != 0) {
        s.transposition = 0;
        if (s.running)
            s.resyncPending = true;
    }
    if (s.running && s.resyncPending) {
        s.resyncPending = false;
        // Calls the host-start path directly, which refreshes rate and speed, computes the
        // position by the sync mode and requeues the next event.
        hostInfoChanged(SequencerClock::kHostStarted, 0.0);
    }
    if (s.stopPending)
        resetPlayState();
    if (stopRequest_.exchange(false, std::memory_order_acquire)) {
        s.startedByCommand = false;
        updatePlayMode();
        resetPlayState();
    }
    if (forcedStopRequest_.exchange(false, std::memory_order_acquire)) {
        // The keys remain held after the reset. The flag makes releaseKey() treat the release of
        // the last one as a stop even when latch would keep playback going.
        if (s.triggerKeys.count > 0)
            s.forcedStop = true;
        resetPlayState();
    }
    if (clearKeysRequest_.exchange(false, std::memory_order_acquire))
        s.triggerKeys.clear();
    const int32_t start = startRequest_.exchange(-1, std::memory_order_acquire);
    if (start >= 0 && start < kPhrases) {
        if (commandStartRequest_.exchange(false, std::memory_order_acquire)) {
            s.startedByCommand = true;
            updatePlayMode();
        }
        // A request is turned into a press of the matching key in the lowest octave and so takes
        // the same path as a played key, with the velocity of the last trigger.
        const uint8_t on[kMessageBytes] = {kEventNote, uint8_t(kBaseKey + start), uint8_t(s.triggerVelocity)};
        s.feedingRequest = true; // a request plays, it is not recorded
        handleActive(on);
        s.feedingRequest = false;
    }
    const int32_t release = releaseRequest_.exchange(-1, std::memory_order_acquire);
    // Handled after the start. A press and release that arrive together still play at least this
    // block: the release only sets stopPending, whose check lies above and so acts in the next
    // call.
    if (release >= 0 && release < kPhrases) {
        const uint8_t off[kMessageBytes] = {0x80, uint8_t(kBaseKey + release), 0};
        s.feedingRequest = true;
        handleActive(off);
        s.feedingRequest = false;
    }
    const int32_t previewOn = previewOnRequest_.exchange(-1, std::memory_order_acquire);
    // A preview goes straight to the sound and leaves the phrase alone. The row is remembered
    // because the note-off below uses it and not the row in the request.
    if (previewOn >= 0 && previewOn < kKeyMapEntries) {
        ZxExtendedNoteEvent m;
        m.note = uint8_t(PhraseEvent::kNoteBase + previewOn);
        m.velocity = kPreviewVelocity;
        uint8_t bytes[sizeof m];
        std::memcpy(bytes, &m, sizeof m);
        ZxMidiPart::handleMidi(bytes);
        s.previewRow = previewOn;
    }
    if (previewOffRequest_.exchange(-1, std::memory_order_acquire) >= 0)
        sendShort(0x80, uint8_t(PhraseEvent::kNoteBase + s.previewRow), kPreviewVelocity);
    // A resetByte of 0 or more takes the place of the stored request, which then stays waiting; 0
    // itself resets nothing.
    const int32_t reset = resetByte >= 0 ? resetByte : resetRequest_.exchange(-1, std::memory_order_acquire);
    if (reset > 0) {
        if (s.running || s.stopPending)
            resetPlayState();
        s.resyncPending = false;
        if (s.startedByCommand) {
            s.startedByCommand = false;
            updatePlayMode();
        }
    }
}

void PolyPhraseSeq::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    PlayState& s = *play_;
    if (frames < 0)
        return;
    // Rates come first because requests compute positions and sample delays from them, and the
    // clock is set to sample 0 before queued entries run since requests take effect at the block's
    // start.
    refreshRates();
    processRequests(-1);
    s.clock.setNow(0);
    processQueued(inputs, outputs, frames, status, offset);
    // Runs after the block's queued entries and before the clock moves on by frames, so a held
    // note is measured with the same block start as the events above.
    if (s.recording)
        growRecordedNotes(frames);
    s.clock.endBlock(frames);
    if (s.running) {
        if (s.transport[1] != 1) {
            s.transport[1] = 1;
            transportChanged_.store(true, std::memory_order_release);
        }
        const PhraseRecord* p = s.playing;
        const double length = double(p->loopEnd) - double(p->loopStart);
        // Nothing is queued for the rest of the loop, so the wrap is done here. The small addend
        // makes a position exactly on the loop end count as past it: with a loop of 0 to 4,
        // position 4 goes to 0 and position 9 goes to 1. An empty phrase only has its position
        // folded.
        if ((s.wrapPending || p->empty()) && s.clock.position() >= p->loopEnd) {
            s.clock.shiftPosition(-length * std::ceil((s.clock.position() - p->loopEnd) / length + 1e-9));
            if (s.wrapPending)
                resyncPlayCursor();
        }
    } else if (s.transport[1] != 0) {
        s.transport[1] = 0;
        transportChanged_.store(true, std::memory_order_release);
    }
    // The guard counts in seconds and is moved on by one block, while fireNote() gives it offsets
    // within the block.
    s.guard.advance(float(double(frames) / s.clock.sampleRate()));
    // At most one hand-back per block, however many notes changed. It is marked final once
    // recording has been switched off.
    if (s.recordedDirty)
        handBackRecording(!s.recording);
    publishState();
}

void PolyPhraseSeq::publishState() {
    PlayState& s = *play_;
    const double position = s.clock.position();
    shownPosition_.store(position, std::memory_order_relaxed);
    shownPhrase_.store(s.current, std::memory_order_relaxed);
    shownLoopStart_.store(s.playing->loopStart, std::memory_order_relaxed);
    shownLoopEnd_.store(s.playing->loopEnd, std::memory_order_relaxed);
    shownSamplesPerBeat_.store(s.clock.effSamplesPerBeat(), std::memory_order_relaxed);
    shownBarLength_.store(s.clock.barLength(), std::memory_order_relaxed);
    // Beat 0 to 3 within four beats. The added 4 covers the negative positions that follow an
    // early wrap: -0.5 is shown as beat 3.
    if (s.running)
        shownBeat_.store(int32_t(std::fmod(position + 4.0, 4.0)), std::memory_order_relaxed);
    for (int i = 0; i < 7; ++i)
        shownTransport_[i].store(s.transport[i], std::memory_order_relaxed);
    // The last event remains stored after its note has ended, so -1 is shown when nothing sounds.
    shownLastPlayed_.store(s.sounding.count ? s.lastPlayed : -1, std::memory_order_relaxed);
    shownFirstSounding_.store(s.sounding.count ? s.sounding.notes[0] : -1, std::memory_order_relaxed);
    uint32_t classes = 0;
    for (int i = 0; i < s.sounding.count; ++i)
        classes |= 1u << (s.sounding.notes[i] % 12);
    shownPitchClasses_.store(classes, std::memory_order_relaxed);
    shownTransposeKey_.store(s.lastTransposeKey, std::memory_order_relaxed);
    shownTransposition_.store(s.transposition, std::memory_order_relaxed);
    shownTempo_.store(s.clock.tempo(), std::memory_order_relaxed);
    int shownCount = 0;
    // More notes than kShownSounding can sound; the rest are left out of the display list.
    for (int i = 0; i < s.sounding.count && shownCount < kShownSounding; ++i)
        shownSoundingEvents_[shownCount++].store(s.soundingEvent[s.sounding.notes[i]], std::memory_order_relaxed);
    shownSoundingCount_.store(shownCount, std::memory_order_relaxed);
    // Less one, so that none, major and minor appear as -1, 0 and 1; soundingNote() adds the one
    // back.
    shownScale_[0].store(s.activeScaleMode - 1, std::memory_order_relaxed);
    shownScale_[1].store(s.activeRoot, std::memory_order_relaxed);
    // Stored last and with release, so a reader that acquires it sees values at least as new as
    // the ones above.
    shownRunning_.store(s.running, std::memory_order_release);
}

void PolyPhraseSeq::tellGrandparentPlay(bool started) {
    if (!grandparent_)
        return;
    const uint8_t byte = started ? 1 : 0;
    grandparent_->setData(kCodePlayCC, &byte, 1);
}

void PolyPhraseSeq::updatePlayMode() {
    PlayState& s = *play_;
    // Latch hides a command start, and both hide held keys. Observers are told only when the mode
    // really changes.
    const int mode = s.latch ? 2 : s.startedByCommand ? 1 : 0;
    if (s.transport[3] != mode) {
        s.transport[3] = mode;
        transportChanged_.store(true, std::memory_order_release);
    }
}

// ---- MIDI

bool PolyPhraseSeq::handleMidi(const uint8_t* message) {
    if (!message)
        return false;
    // An inactive sequencer is transparent: keys reach the sound as they are, including those in
    // the trigger octave.
    if (!play_->active)
        return ZxMidiPart::handleMidi(message);
    return handleActive(message);
}

bool PolyPhraseSeq::handleActive(const uint8_t* m) {
    PlayState& s = *play_;
    const uint8_t type = m[0] & 0xF0;
    // Both note types follow the convention that velocity 0 is a note-off.
    const bool noteType = type == 0x10 || type == 0x90;
    const bool noteOn = noteType && m[2] > 0;
    const bool noteOff = type == 0x80 || (noteType && m[2] == 0);
    if (noteOn || noteOff) {
        const int note = m[1];
        // Keys below the trigger octave are swallowed and do not reach the sound.
        if (note < kBaseKey)
            return true;
        // While recording, played keys go into the phrase. A note that comes from a request, or
        // arrives while a start or release request is waiting, is treated as a trigger instead.
        // Keys above the trigger octave also pass on, so the player hears what is recorded.
        if (s.recording && !s.feedingRequest && (noteOn ? startRequest_.load(std::memory_order_relaxed) < 0
                                   : releaseRequest_.load(std::memory_order_relaxed) < 0)) {
            recordNote(note, noteOn ? m[2] : 0);
            return note < kBaseKey + kKeysPerOctave ? true : ZxMidiPart::handleMidi(m);
        }
        // The lowest octave chooses phrases in all modes. The keys above it trigger or transpose
        // too, except in Play Notes, where they fall through to the sound.
        const bool inTriggerRange = note < kBaseKey + kKeysPerOctave || s.noteRange != kPlayNotes;
        if (noteOn && inTriggerRange) {
            triggerKey(m, note, m[2]);
            return true;
        }
        if (noteOff && inTriggerRange) {
            releaseKey(note);
            return true;
        }
        return ZxMidiPart::handleMidi(m);
    }
    if (type == 0xB0) {
        const int controller = m[1], value = m[2];
        // The sustain pedal acts as a play command: above 100 it holds the phrase without keys.
        // Letting it up stops playback unless latch is on or a trigger key is still held.
        if (controller == kSustain) {
            s.startedByCommand = value > 100;
            if (value <= 100 && s.running && !s.latch && s.triggerKeys.count == 0)
                resetPlayState();
            updatePlayMode();
            return true;
        }
        // Stops the phrase and still passes the message on, so notes played directly end as well.
        if (controller == kAllSoundOff || controller == kAllNotesOff)
            resetPlayState();
    }
    return ZxMidiPart::handleMidi(m);
}

void PolyPhraseSeq::triggerKey(const uint8_t* m, int note, int velocity) {
    PlayState& s = *play_;
    // A trigger key keeps the last transposition key, so that key's own scale still counts. A key
    // above the octave is numbered from 0 at the start of the second octave.
    const bool trigger = note < kBaseKey + kKeysPerOctave;
    const int transposeKey = trigger ? s.lastTransposeKey : note - kBaseKey - kKeysPerOctave;

    s.activeScaleMode = s.paramScaleMode;
    s.activeRoot = s.paramRoot;
    if (transposeKey >= 0 && transposeKey < kKeyMapEntries) {
        // A key can carry its own scale, coded like the items of the scale list: odd is major,
        // even minor, root (scale - 1) / 2. The value 0 leaves the parameter's scale in force.
        const int scale = keyMap_[transposeKey][3];
        if (scale > 0) {
            s.activeScaleMode = scale % 2 == 1 ? 1 : 2;
            s.activeRoot = ((scale - 1) / 2) % 12;
        }
    }
    scaleChanged_.store(true, std::memory_order_release);

    const int previous = s.current;
    bool autoFillStart = false;
    if (trigger) {
        const int k = note - kBaseKey;
        if (s.fillMode[k] == kAutoFill) {
            const PhraseRecord* fill = stored(k);
            // An empty fill has nothing to play, and a fill that already plays is left to finish,
            // so the key is ignored in both cases.
            if (fill->empty() || s.fillState == 2)
                return;
            const int ls = fill->loopStartEvent();
            const double lsStart = ls >= 0 ? fill->events[ls].start : fill->loopStart;
            const double length = double(fill->loopEnd) - fill->loopStart;
            if (s.running) {
                // A second fill key before the switch replaces the first: the queued commands are
                // dropped, but returnPhrase stays the phrase from before the first one.
                if (s.fillState == 1) {
                    queue_.command(ZxEventQueue::kCancelMidiTag, kCommandFill);
                    queue_.command(ZxEventQueue::kCancelMidiTag, kCommandReturn);
                } else {
                    s.returnPhrase = s.current;
                }
                // The fill begins when the cursor reaches its first event's position and lasts to
                // the end of its loop. With a loop of 0 to 4, a first event at 0 and the cursor at
                // 2.5, d is 1.5 less 0.001: the switch comes at 3.999 and the return at 7.999.
                // Both become sample delays now, so the clock's later shifts do not move them.
                double d = positiveModulo(lsStart - s.clock.position(), length);
                if (d > 0.0)
                    d -= kFillLead;
                queueCommand(kCommandFill, s.clock.delayTo(s.clock.position() + d));
                queueCommand(kCommandReturn, s.clock.delayTo(s.clock.position() + length - lsStart + d));
                s.fillState = 1;
                s.fillPhrase = k;
                return;
            }
            // From a standstill the fill plays at once and counts as playing, with the phrase
            // chosen before as the one to return to.
            s.fillState = 2;
            s.fillPhrase = k;
            s.returnPhrase = s.current;
            s.current = k;
            autoFillStart = true;
        } else if (s.fillState != 0) {
            // During a fill, or while one waits, a phrase key picks what follows and does not
            // interrupt.
            s.returnPhrase = k;
            return;
        } else {
            s.current = k;
        }
        selectPlaying();
        labelChanged_.store(true, std::memory_order_release);
        modelChanged_.store(true, std::memory_order_release);
        listChanged_.store(true, std::memory_order_release);
        s.ownerKey = note;
    } else if (s.noteRange == kTransposePhrase) {
        if (transposeKey < kKeyMapEntries) {
            const int before = s.transposition;
            s.transposition =
                keyMap_[transposeKey][1] + kKeysPerOctave * keyMap_[transposeKey][2] - 2 * kKeysPerOctave;
            s.lastTransposeKey = transposeKey;
            keyLabelChanged_.store(true, std::memory_order_release);
            if (s.running) {
                // An unchanged transposition leaves running playback alone, so a repeated key does
                // not restart the cursor.
                if (s.transposition == before)
                    return;
                if (!s.shortPhrase) {
                    queue_.command(ZxEventQueue::kCancelNotesAndControls, 0);
                } else {
                    // A phrase of one or two events whose first lasts over three beats would lose
                    // its long note if it were queued afresh. The difference in semitones is sent
                    // down in a message instead, and skipShortSearch keeps resyncPlayCursor() from
                    // choosing the event that is already sounding.
                    uint8_t t[kMessageBytes] = {0x20};
                    storeField<float>(t + 4, float(s.transposition - before));
                    const uint16_t one = 1;
                    std::memcpy(t + 8, &one, 2);
                    ZxMidiPart::handleMidi(t);
                    s.skipShortSearch = true;
                }
            }
        }
        modelChanged_.store(true, std::memory_order_release);
    } else {
        modelChanged_.store(true, std::memory_order_release);
    }
    // After a command start the keys do not hold the phrase, so they are not listed and releasing
    // them does not end it by count.
    if (!s.startedByCommand)
        s.triggerKeys.add(note);
    s.triggerVelocity = velocity;
    // The first key owns the fired notes until it is released; releaseKey() then looks for a
    // successor.
    if (s.ownerKey < 0)
        s.ownerKey = note;

    if (!s.running) {
        setRunning(true);
        if (autoFillStart) {
            const PhraseRecord* fill = s.playing;
            const int ls = s.loopStartEvent;
            const float lsStart = ls >= 0 ? fill->events[ls].start : fill->loopStart;
            if (grandparent_)
                grandparent_->setData(kCodeWish, &lsStart, 4);
            const double length = double(fill->loopEnd) - fill->loopStart;
            const bool atEvent = std::fabs(hostBeats() - lsStart) <= kFillLead;
            queueCommand(kCommandReturn,
                         s.clock.delayTo(s.clock.position() +
                                         (atEvent ? length - kFillLead - lsStart : length - kFillLead)));
        }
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
    // Releasing the last key and pressing another before the next processRequests() leaves a stop
    // waiting. Clearing it here lets the phrase carry on without a break.
    s.stopPending = false;
}

void PolyPhraseSeq::releaseKey(int note) {
    PlayState& s = *play_;
    s.triggerKeys.remove(note);
    // The stop is only marked, which leaves the rest of the block for a new key to take over.
    if (s.triggerKeys.count == 0 && ((!s.latch && !s.startedByCommand) || s.forcedStop)) {
        s.stopPending = true;
        s.forcedStop = false;
        return;
    }
    if (s.latch)
        return;
    // The notes this key started end; the phrase plays on under the keys still held.
    for (int i = s.sounding.count - 1; i >= 0; --i) {
        const int n = s.sounding.notes[i];
        if (s.soundingOwner[n] != note)
            continue;
        // The queued note-off is removed as the note is ended by hand; left in the queue, it could
        // cut a later note of the same pitch. The list is walked from its end because entries are
        // removed on the way.
        queue_.command(ZxEventQueue::kCancelNoteOffsOfKey, n);
        sendShort(0x80, uint8_t(n), 0);
        s.sounding.remove(n);
    }
    // Ownership passes to the last listed trigger-octave key still held. If there is none it
    // becomes -1 and the next key pressed takes it.
    if (s.ownerKey == note) {
        s.ownerKey = -1;
        for (int i = s.triggerKeys.count - 1; i >= 0 && s.ownerKey < 0; --i)
            if (s.triggerKeys.notes[i] < kBaseKey + kKeysPerOctave)
                s.ownerKey = s.triggerKeys.notes[i];
    }
}

void PolyPhraseSeq::setRunning(bool running) {
    PlayState& s = *play_;
    s.running = running;
    if (running)
        s.everStarted = true;
}

// ---- phrases

void PolyPhraseSeq::selectPlaying() {
    PlayState& s = *play_;
    // The phrase changed during recording. Changes to the old phrase go out as a final hand-back
    // before the buffer is overwritten with the new phrase, or they would be lost.
    if (s.recording && s.current != s.recordedPhrase) {
        if (s.recordedDirty)
            handBackRecording(true); // that phrase's recording is done
        adoptRecordBase();
    }
    const PhraseRecord* stored = this->stored(s.current);
    // The recorded copy goes first, so repeats and the length limit do not apply while it plays.
    // With both limits off the published record is played directly; otherwise a derived phrase is
    // built.
    if (s.ownsRecorded && s.recordedPhrase == s.current) {
        s.playing = &s.recorded;
    } else if (s.maxNoteLength >= kLimitOff && s.repeatLength >= kLimitOff) {
        s.playing = stored;
    } else {
        buildDerivedPhrase();
        s.playing = &s.derived;
    }
    // The index belongs to the record chosen above, so the two must change together.
    s.loopStartEvent = s.playing->loopStartEvent();
    s.derivedStale = false;
}

void PolyPhraseSeq::buildDerivedPhrase() {
    PlayState& s = *play_;
    const PhraseRecord& src = *stored(s.current);
    PhraseRecord& out = s.derived;
    out.loopStart = src.loopStart;
    out.loopEnd = src.loopEnd;
    const float r = s.repeatLength;
    const float depth = s.repeatDepth;
    int n = 0;
    bool repeated = false;
    for (int i = 0; i < src.eventCount && n < PhraseRecord::kMaxEvents; ++i) {
        const PhraseEvent& e = src.events[i];
        const float end = e.start + e.length;
        // Both ends are rounded to the repeat grid to count the pieces, and the 0.1 absorbs
        // rounding in the division. With r = 0.25, an event from 0.1 to 1.1 is rounded to 0 and 1
        // and gives four repeats. Control events and notes no longer than r are not split.
        const float qs = std::trunc(e.start / r + 0.5f) * r;
        const float qe = std::trunc(end / r + 0.5f) * r;
        const int repeats = r >= kLimitOff || e.note >= PhraseEvent::kModWheel || e.length <= r
                                ? 0
                                : int(std::trunc((qe - qs) / r + 0.1f));
        // One piece is the event itself. Passing it through here also keeps repeats - 1 at 1 or
        // more in the divisions below.
        if (repeats < 2) {
            out.events[n++] = e;
            continue;
        }
        repeated = true;
        const float l0 = e.level;
        for (int j = 0; j < repeats && n < PhraseRecord::kMaxEvents; ++j) {
            PhraseEvent c = e;
            // Inner edges lie on the grid while the outer ones stay the event's own: 0.1 to 1.1
            // becomes 0.1-0.25, 0.25-0.5, 0.5-0.75 and 0.75-1.1.
            const float from = j == 0 ? e.start : qs + float(j) * r;
            const float to = j == repeats - 1 ? end : qs + float(j + 1) * r;
            c.start = from;
            c.length = to - from;
            float v = l0;
            switch (s.repeatMode) {
            case 1:
                // With level 0.8 and four repeats this gives 0.8, 0.53, 0.27 and 0; the next case
                // runs the same steps upwards.
                v = l0 - float(j) * l0 / float(repeats - 1);
                break;
            case 2:
                v = l0 - float(repeats - 1 - j) * l0 / float(repeats - 1);
                break;
            case 3:
                v = j % 2 == 0 ? 0.2f * l0 : l0;
                break;
            case 4:
                v = j % 2 == 1 ? 0.2f * l0 : l0;
                break;
            default:
                break;
            }
            // Depth blends from the plain level to the shaped one: a piece at 0.2 of the level
            // comes out at 0.6 of it for depth 0.5. A piece that reaches 0 stays in the phrase and
            // fires silently.
            c.level = l0 + (v - l0) * depth;
            out.events[n++] = c;
        }
    }
    out.eventCount = n;
    // The limit is applied after splitting, so it shortens the single repeats too. Control events
    // keep their lengths.
    for (int i = 0; i < n; ++i)
        if (out.events[i].note < PhraseEvent::kModWheel && out.events[i].length > s.maxNoteLength)
            out.events[i].length = s.maxNoteLength;
    // The pieces of one event may start after the event that follows it, while scheduling walks
    // the events by index and needs them ordered by start.
    if (repeated)
        out.sortByStart();
}

namespace {
// Note n moved by transposition and corrected into the scale (mode 0 none, 1 major, 2 minor).
int transposeInScale(int n, int transposition, int mode, int root) {
    const int x = n + transposition;
    if (mode == 0)
        return x;
    // Degree of the transposed note above the root, 0 to 11. Every degree outside the scale has
    // scale notes on both sides, so one semitone either way always corrects it.
    const int r = ((x - root + 60) % 12 + 12) % 12;
    auto letter = [](int note) { return kScaleLetters[((note % 12) + 12) % 12]; };
    auto up = [&]() {
        // Goes up if one semitone above the untransposed note still has that note's letter,
        // otherwise down. In C major E (64) moved by -1 lands on 63; F has another letter, so the
        // result is D (62). C# (61) without transposition shares its letter with D and becomes 62.
        const int y = x + 1;
        return letter(y - transposition) != letter(n) ? x - 1 : y;
    };
    auto down = [&]() {
        const int y = x - 1;
        return letter(y - transposition) != letter(n) ? x + 1 : y;
    };
    if (mode == 1)
        return (r == 1 || r == 3 || r == 6 || r == 8 || r == 10) ? up() : x;
    if (r == 1 || r == 6)
        return up();
    if (r == 4 || r == 9 || r == 11)
        return down();
    return x;
}
} // namespace

int PolyPhraseSeq::transposeNoteInScale(int n) const {
    // For the audio thread, from its own state. soundingNote() answers the same question for other
    // threads from the shown values.
    const PlayState& s = *play_;
    return transposeInScale(n, s.transposition, s.activeScaleMode, s.activeRoot);
}

int PolyPhraseSeq::soundingNote(int n) const {
    return transposeInScale(n, shownTransposition_.load(std::memory_order_relaxed),
                            shownScale_[0].load(std::memory_order_relaxed) + 1,
                            shownScale_[1].load(std::memory_order_relaxed));
}

float PolyPhraseSeq::gridLength() {
    // Reads the parameter and not PlayState, since setData() needs the length on the main thread.
    return kGridBeats[listItem(getParameter(kGrid), kGridItems)];
}

// ---- scheduling

namespace {
// The first event that starts after position (less the margin) and before the loop end, or -1.
int firstEventAfter(const PhraseRecord& p, double position) {
    // Returns the lowest index that qualifies, which is the earliest event as long as the phrase
    // is sorted. At position 1.0 an event at 0.985 still plays and one at 0.98 does not.
    for (int i = 0; i < p.eventCount; ++i)
        if (p.events[i].start > position - kCursorMargin + kPositionTolerance && p.events[i].start < p.loopEnd)
            return i;
    return -1;
}
} // namespace

void PolyPhraseSeq::resyncPlayCursor() {
    PlayState& s = *play_;
    const PhraseRecord& p = *s.playing;
    // An empty phrase has nothing to schedule and stops, except during recording, where it has to
    // run on for notes to be added.
    if (p.empty()) {
        if (!s.recording)
            resetPlayState();
        return;
    }
    // Queued entries hold indices and delays worked out from the old cursor. Left in place, the
    // old chain would run beside the new one.
    queue_.command(ZxEventQueue::kCancelNotesAndControls, 0);
    s.shortPhrase = p.eventCount < kShortPhraseEvents && p.events[0].length > kShortPhraseLength;
    const double start = p.loopStart, end = p.loopEnd, length = end - start;
    const double position = s.clock.position();
    // Brings the position into the loop by whole loop lengths: with a loop of 4 to 8, position 1
    // goes to 5, and with 0 to 4, position 9 goes to 1. A position within the margin before the
    // start is kept, as is one exactly on the end.
    if (position < start - kCursorMargin - kPositionTolerance)
        s.clock.shiftPosition(length * std::ceil((start - kCursorMargin - position) / length));
    else if (position > end)
        s.clock.shiftPosition(-length * std::ceil((position - end) / length));
    const double now = s.clock.position();
    int next = firstEventAfter(p, now);
    if (next < 0) {
        // The held event of such a phrase began before the cursor, so the latest one that starts
        // inside the loop is picked and fired now, late. Otherwise a key pressed in mid-loop would
        // be silent until the next pass.
        if (s.shortPhrase && !s.skipShortSearch) {
            const int lowest = s.loopStartEvent >= 0 ? s.loopStartEvent : 0;
            for (int i = p.eventCount - 1; i >= lowest && next < 0; --i)
                if (p.events[i].start < end)
                    next = i;
        } else if (s.loopStartEvent >= 0 && now >= 0.0) {
            // Nothing is left in this pass, so the clock goes back one loop and the first event
            // lies ahead: with a loop of 0 to 4 and the cursor at 3.5, the clock reads -0.5 and
            // the event at 0 is half a beat away.
            s.clock.shiftPosition(-length);
            next = s.loopStartEvent;
        }
    }
    s.nextEvent = next;
    if (s.running)
        scheduleNextEvent();
    s.skipShortSearch = false;
}

void PolyPhraseSeq::scheduleNextEvent() {
    PlayState& s = *play_;
    const PhraseRecord& p = *s.playing;
    if (p.empty()) {
        if (!s.recording)
            resetPlayState();
        return;
    }
    if (s.nextEvent < 0 || s.nextEvent >= p.eventCount) {
        // The chain pauses here; process() takes it up again when the position reaches the loop
        // end.
        s.wrapPending = true;
        return;
    }
    s.wrapPending = false;
    const int index = s.nextEvent;
    const PhraseEvent& e = p.events[index];
    const bool realNote = e.note < PhraseEvent::kModWheel;
    const double barLength = s.clock.barLength();
    const float depth = s.groove.depth();
    double t = e.start;
    if (realNote)
        t += double(s.groove.offsetAt(e.start, barLength, dspParent, s.random)) * depth;
    const double now = s.clock.position();
    float lateness = 0.0f;
    // Zero or negative, in beats: an event at 0.98 with the cursor at 1.0 gives -0.02. fireNote()
    // passes it on with the note, and the event itself fires at the present moment.
    if (t < now) {
        lateness = float(t - now);
        t = now;
    }
    int32_t delay = s.clock.delayTo(t);
    // A pathological phrase must not fire without end on one sample.
    const int64_t at = s.clock.blockStart() + delay;
    if (at == s.fireSample && s.firesAtSample >= kFiresPerSample)
        ++delay;
    // Transposed now and not when fired, so a later transposition has to requeue the entry.
    const int note = realNote ? transposeNoteInScale(e.note + PhraseEvent::kNoteBase) : e.note;
    int velocity = 0;
    // Muted events and notes still being recorded keep velocity 0 but are queued all the same,
    // because firing an entry is what schedules the next one.
    if (!(e.flags & (PhraseEvent::kMuted | PhraseEvent::kRecording))) {
        const float level = std::clamp(e.level, 0.0f, 1.0f);
        if (s.humanize > 0.0f && realNote) {
            const int r1 = s.random.next(), r2 = s.random.next();
            // The weight is drawn between 0 and the humanize amount, and the level is mixed with a
            // random level by it. At 0.5 at least half of the result is still the event's own
            // level.
            const float w = float(r2) * s.humanize / float(platform::kRandMax);
            velocity = int(((1.0f - w) * level + w * float(r1) / float(platform::kRandMax)) * 127.0f);
        } else {
            velocity = int(level * 127.0f);
        }
    }
    uint8_t entry[ZxEventQueue::kEntrySize] = {};
    entry[0] = ZxEventQueue::kNote;
    entry[1] = uint8_t(note & 0x7F);
    entry[2] = uint8_t(std::clamp(velocity, 0, 127));
    entry[3] = 1;
    // Byte 1 holds seven bits only. The full value is carried as well, so that fireNote() can tell
    // a note outside 0..127 and leave it silent and not play it in a wrong octave.
    storeField<int32_t>(entry + kNoteFull, note);
    storeField<float>(entry + kNoteLateness, lateness);
    storeField<float>(entry + kNoteGain, 1.0f);
    storeField<int32_t>(entry + kNoteOwner, s.ownerKey);
    storeField<int32_t>(entry + kNoteTime, delay);
    storeField<int32_t>(entry + kNoteIndex, index);
    storeField<int32_t>(entry + kNotePhrase, s.current);
    queue_.queueEvent(entry);

    // Silent events and controls need no note-off. For a sounding note it is queued together with
    // the note, and the next event is not scheduled before this one fires.
    if (velocity <= 0 || !realNote || note < 0 || note > 127)
        return;
    const double start = p.loopStart, end = p.loopEnd, length = end - start;
    double noteEnd = double(e.start) + double(e.length);
    // A note that runs past the loop end is cut there if the first event of the next pass would
    // start under it. With a loop of 0 to 4, a note from 3 to 5 ends at 4 when that event lies at
    // 0, but rings on when it lies at 1.5.
    if (noteEnd > end && s.loopStartEvent >= 0 && p.events[s.loopStartEvent].start - start < noteEnd - end)
        noteEnd = end;
    // Kept for the legato test, which compares written times; groove moves the end and the next
    // start by different amounts.
    const double ungroovedEnd = noteEnd;
    noteEnd += double(s.groove.offsetAt(noteEnd, barLength, dspParent, s.random)) * depth;
    int nextIndex = index + 1;
    double nextStart;
    if (nextIndex >= p.eventCount) {
        // The last event is followed by the first one of the next pass, one loop length later.
        nextIndex = 0;
        nextStart = double(p.events[0].start) + length;
    } else {
        nextStart = p.events[nextIndex].start;
    }
    const PhraseEvent& n = p.events[nextIndex];
    // Legato needs the next event's flag, a real note of another pitch after transposition, and no
    // written gap. The note-off then comes after the next note's start so the two overlap;
    // otherwise it comes just before the end, which leaves room to strike the same note again.
    const bool legato = (n.flags & PhraseEvent::kLegato) && n.note < PhraseEvent::kModWheel &&
                        transposeNoteInScale(n.note + PhraseEvent::kNoteBase) != note &&
                        std::fabs(nextStart - ungroovedEnd) < kLegatoGap;
    const int32_t nowOffset = int32_t(s.clock.now() - s.clock.blockStart());
    const int32_t endDelay = s.clock.delayTo(noteEnd);
    int32_t off = legato ? (endDelay > INT32_MAX - kLegatoOffDelay ? INT32_MAX : endDelay + kLegatoOffDelay)
                         : endDelay - kNoteOffLead;
    // A very short or late note could ask for an end in the past, so it is moved to the present
    // sample.
    if (off < nowOffset)
        off = nowOffset;
    queue_.command(ZxEventQueue::kCancelLaterNoteOffsOfKey, note);
    queueNoteOff(note, off);
}

void PolyPhraseSeq::queueNoteOff(int note, int32_t delay) {
    uint8_t entry[ZxEventQueue::kEntrySize] = {};
    entry[0] = ZxEventQueue::kMidi;
    entry[1] = 0x80;
    entry[2] = uint8_t(note);
    entry[3] = 0;
    storeField<int32_t>(entry + kMidiTime, delay);
    // Command 0 marks a real message; any other value makes fireScheduledEvent() act on the
    // command and ignore the message bytes.
    storeField<int32_t>(entry + kMidiCommand, 0);
    queue_.queueEvent(entry);
}

void PolyPhraseSeq::queueCommand(int32_t command, int32_t delay) {
    uint8_t entry[ZxEventQueue::kEntrySize] = {};
    entry[0] = ZxEventQueue::kMidi;
    storeField<int32_t>(entry + kMidiTime, delay);
    storeField<int32_t>(entry + kMidiCommand, command);
    queue_.queueEvent(entry);
}

void PolyPhraseSeq::sendShort(uint8_t status, uint8_t d1, uint8_t d2) {
    const uint8_t m[kMessageBytes] = {status, d1, d2};
    // Calls the base class directly. Through handleMidi() the sequencer's own notes would be taken
    // for trigger keys.
    ZxMidiPart::handleMidi(m);
}

// ---- firing

void PolyPhraseSeq::fireScheduledEvent(int32_t offset) {
    PlayState& s = *play_;
    uint8_t* head = queue_.head();
    if (!head)
        return;
    s.clock.setNow(offset);
    const int64_t sample = s.clock.now();
    if (sample != s.fireSample) {
        s.fireSample = sample;
        s.firesAtSample = 0;
    }
    ++s.firesAtSample;
    uint8_t entry[ZxEventQueue::kEntrySize];
    // Copied and removed before it is handled, because handling an entry can queue new ones or
    // clear the queue.
    std::memcpy(entry, head, sizeof entry);
    queue_.popHead();
    switch (entry[0]) {
    case ZxEventQueue::kNote:
        fireNote(entry, offset);
        break;
    case ZxEventQueue::kMidi: {
        const int32_t command = readInt(entry + kMidiCommand);
        if (command == 0) {
            const uint8_t m[kMessageBytes] = {entry[1], entry[2], entry[3]};
            ZxMidiPart::handleMidi(m);
            // The note leaves the sounding list here, when its queued end is played, so
            // releaseKey() and the displays no longer count it.
            if ((entry[1] & 0xF0) == 0x80)
                s.sounding.remove(entry[2]);
        } else if (s.running && (command == kCommandFill || command == kCommandReturn)) {
            if (command == kCommandFill) {
                queue_.command(ZxEventQueue::kFlushAllNoteOffs, 0);
                // The fill counts as playing from here on, so triggerKey() ignores further fill
                // keys until the return command has run.
                s.current = s.fillPhrase;
                s.fillState = 2;
            } else {
                s.current = s.returnPhrase;
                s.fillState = 0;
            }
            selectPlaying();
            labelChanged_.store(true, std::memory_order_release);
            modelChanged_.store(true, std::memory_order_release);
            listChanged_.store(true, std::memory_order_release);
            if (command == kCommandFill) {
                // Brings a far position back to 7.5 or less by whole loops. With a loop of 0 to 4,
                // 7.999 becomes 3.999. If no event lies after that, resyncPlayCursor() moves the
                // clock to -0.001, so an event at 0 fires 0.001 beat later, the lead given to the
                // switch.
                const double length = double(s.playing->loopEnd) - s.playing->loopStart;
                const double position = s.clock.position();
                if (position > kFoldLimit)
                    s.clock.shiftPosition(-length * std::ceil((position - kFoldLimit) / length));
            }
            resyncPlayCursor();
            s.stopPending = false;
        }
        break;
    }
    default:
        break;
    }
}

void PolyPhraseSeq::fireNote(const uint8_t* entry, int32_t offset) {
    PlayState& s = *play_;
    const PhraseRecord& p = *s.playing;
    const int index = readInt(entry + kNoteIndex);
    if (readInt(entry + kNotePhrase) != s.current || index < 0 || index >= p.eventCount)
        return; // scheduled from a phrase that has since been replaced
    if (s.recording && s.recordReplace && s.playing == &s.recorded) {
        if (!(p.events[index].flags & PhraseEvent::kRecording)) {
            // A trigger key held while recording: what plays is replaced by what is played.
            PhraseEditing::eraseEvent(s.recorded, index);
            // Erasing shifts the events behind it, so the loop start index and the queued entry
            // are both renewed.
            s.loopStartEvent = s.recorded.loopStartEvent();
            s.recordedDirty = true;
            modelChanged_.store(true, std::memory_order_release);
            resyncPlayCursor();
            return;
        }
        entry = silenced(entry, s.silencedEntry); // a note being recorded: passed over silently
    }
    const PhraseEvent& e = p.events[index];
    const int note = readInt(entry + kNoteFull);
    const int velocity = entry[2];
    // For control events level is already a controller value of 0 to 127 and is not scaled. For
    // pitch bend, level is the first data byte and pan the second.
    if (e.note == PhraseEvent::kModWheel || e.note == PhraseEvent::kSustain) {
        sendShort(0xB0, e.note == PhraseEvent::kModWheel ? kModWheel : kSustain,
                  uint8_t(std::clamp(int(e.level), 0, 127)));
    } else if (e.note == PhraseEvent::kPitchBend) {
        sendShort(0xE0, uint8_t(std::clamp(int(e.level), 0, 127)), uint8_t(std::clamp(int(e.pan), 0, 127)));
    } else if (velocity > 0 && note >= 0 && note <= 127) {
        // Dynamics work around one half: with 0 every velocity ends at 63, with 1 nothing changes,
        // and larger values push loud and soft apart. The floor is applied after each step so the
        // note stays audible as a note-on.
        float v = float(velocity) / 127.0f;
        v = std::clamp((v - 0.5f) * s.dynamics + 0.5f, kLowestVelocity, 1.0f);
        v = std::clamp(v + s.velocityOffset, kLowestVelocity, 1.0f);
        if (s.accentAmount > 0.0f) {
            const float period = s.accentPeriod;
            // x becomes the distance to the nearest multiple of the period. A start of 3.995 with
            // period 1 gives 0.005 and counts as multiple 4, which is even, so "2+4" does not
            // accent it while "1/4" does.
            float x = std::fmod(e.start, period);
            if (x > period * 0.5f)
                x = std::fabs(x - period);
            const bool odd = int(std::trunc(e.start / period + 0.5f)) % 2 == 1;
            // Full amount gives 1.9: events on the accent are multiplied by it and all others
            // divided by it, so the contrast grows in both directions.
            const float boost = 0.9f * s.accentAmount + 1.0f;
            if (x < kAccentGrid && (odd || !s.accentOddOnly))
                v = std::min(1.0f, v * boost);
            else
                v = std::max(1.0f / 127.0f, v / boost);
        }
        // The small addend makes up for float rounding, so an unshaped 100/127 comes back as 100
        // and not 99.
        const int byte = std::clamp(int(v * 127.0f + 0.01f), 1, 127);
        const int verdict = s.guard.check(index, note, float(double(offset) / s.clock.sampleRate()));
        if (verdict == TriggerGuard::kBlocked) {
            zxLogDeferred(kZxLogSequencer, kDoubleTriggerText, s.current, index);
        } else {
            // A note-off comes before every note-on, so a pitch that still sounds is ended before
            // it starts again. Its velocity marks the guard's retrigger verdict.
            sendShort(0x80, uint8_t(note), verdict == TriggerGuard::kRetrigger ? kRetriggerVelocity : 0);
            if (e.flags & PhraseEvent::kLegato)
                sendShort(0xB0, kLegatoController, kLegatoValue);
            ZxExtendedNoteEvent m;
            m.note = uint8_t(note);
            m.velocity = uint8_t(byte);
            m.pan = e.pan;
            m.cutoff = e.cutoff;
            m.decay = e.decay;
            m.beats = loadField<float>(entry + kNoteLateness);
            uint8_t bytes[sizeof m];
            std::memcpy(bytes, &m, sizeof m);
            ZxMidiPart::handleMidi(bytes);
            // Recorded after the note has started, so that releaseKey() can end the notes of one
            // key and the editor can mark the events that sound.
            s.sounding.add(note);
            s.soundingEvent[note] = index;
            s.soundingOwner[note] = readInt(entry + kNoteOwner);
        }
    }
    // Once playback has stopped nothing further may be queued. A blocked or silent note does reach
    // this point, so it does not break the chain.
    if (!s.running)
        return;
    s.lastPlayed = index;
    int next = index + 1;
    if (next >= p.eventCount || p.events[next].start >= p.loopEnd) {
        // The clock wraps as soon as the last event has fired, not at the loop end. With a loop of
        // 0 to 4 and a last event at 3, it now reads -1 and the event at 0 is one beat ahead.
        // Scheduling can thus treat the next pass like any later event.
        s.clock.shiftPosition(-(double(p.loopEnd) - p.loopStart));
        next = s.loopStartEvent >= 0 ? s.loopStartEvent : firstEventAfter(p, s.clock.position());
    }
    s.nextEvent = next;
    scheduleNextEvent();
}

// ---- recording

void PolyPhraseSeq::adoptRecordBase() {
    PlayState& s = *play_;
    const PhraseRecord& base = *stored(s.current);
    // Copies the bytes the record actually uses, not the room for all its events, which keeps the
    // work on the audio thread small.
    std::memcpy(static_cast<void*>(&s.recorded), &base, size_t(base.byteSize()));
    s.recordedPhrase = s.current;
    s.ownsRecorded = true;
    s.recordedDirty = false;
    if (s.playing == &s.recorded)
        s.loopStartEvent = s.recorded.loopStartEvent();
}

void PolyPhraseSeq::takeRecordRequest() {
    PlayState& s = *play_;
    const int32_t request = recordRequest_.exchange(-1, std::memory_order_acquire);
    if (request < 0)
        return;
    const bool on = request == 1;
    if (on && !s.recording) {
        // The flag and the base copy come before selectPlaying(), which then finds the copy owned
        // for the current phrase and plays it.
        s.recording = true;
        adoptRecordBase();
        selectPlaying();
    } else if (!on && s.recording) {
        s.recording = false;
        s.recordedDirty = true; // the final hand-back, whether or not a note came
    }
    s.recordGrid = recordGridRequest_.load(std::memory_order_relaxed);
    s.recordReplace = false;
    // Keys still held when the request arrives lose their mark and keep the length reached so far.
    // Left marked, those events would stay silent, because scheduling gives them velocity 0.
    if (s.ownsRecorded)
        for (int i = 0; i < s.recorded.eventCount; ++i)
            s.recorded.events[i].flags &= ~PhraseEvent::kRecording;
    s.transport[2] = on ? 1 : 0;
    transportChanged_.store(true, std::memory_order_release);
    // The recording may have run without held keys. When neither latch nor a command keeps it
    // going, playback ends with it.
    if (!on && s.running && !s.latch && !s.startedByCommand)
        resetPlayState();
}

double PolyPhraseSeq::recordPosition() {
    PlayState& s = *play_;
    return s.clock.recordPosition(s.running, s.syncMode, hostBeats(), s.recorded.loopStart, s.recorded.loopEnd);
}

void PolyPhraseSeq::recordNote(int note, int velocity) {
    PlayState& s = *play_;
    PhraseRecord& r = s.recorded;
    if (note < kBaseKey + kKeysPerOctave) {
        // Keys of the trigger octave are not recorded. While one is held, events that come up are
        // erased, and what still sounds is silenced when it goes down.
        s.recordReplace = velocity > 0;
        if (velocity > 0)
            sendShort(0xB0, kAllNotesOff, 0);
        return;
    }
    const double grid = s.recordGrid;
    const double start = r.loopStart, end = r.loopEnd;
    const bool wasStopped = !s.running;
    // The first note played into a stopped sequencer starts the host, before the position is read
    // below. A full phrase takes no more notes and therefore starts nothing.
    if (wasStopped && velocity > 0 && r.eventCount < PhraseRecord::kMaxEvents) {
        s.suppressHostResync = true;
        tellGrandparentPlay(true);
        s.suppressHostResync = false;
    }
    const double position = recordPosition();
    // Rounds to the nearest grid step: with a grid of 0.25, 1.10 becomes 1.0 and 1.13 becomes
    // 1.25.
    const double q = std::floor((position + grid * 0.5) / grid) * grid;
    const int stored = note - PhraseEvent::kNoteBase;
    int index = -1;
    if (velocity > 0) {
        if (r.eventCount >= PhraseRecord::kMaxEvents)
            return;
        // A key pressed so late that less than one step remains belongs to the next pass: with a
        // loop of 0 to 4 and that grid, 4.0 goes to 0 while 3.75 stays.
        const double at = q > end - grid ? start : q;
        index = PhraseEditing::appendEvent(r, float(at), stored, float(velocity) / 127.0f, float(grid));
        r.events[index].flags = PhraseEvent::kRecording;
    } else {
        // Finds the open event of this key. There is none if growRecordedNotes() closed it at the
        // loop end, and then the release has nothing left to do.
        for (int i = 0; i < r.eventCount && index < 0; ++i)
            if (r.events[i].note == stored && (r.events[i].flags & PhraseEvent::kRecording))
                index = i;
        if (index < 0)
            return;
        PhraseEvent& e = r.events[index];
        e.flags = 0;
        // The end is limited to the loop end. A length below one step, or a jump beyond the step
        // limit, is not taken, and the event keeps the length it has grown to.
        const double newLength = std::min(q, end) - e.start;
        if (newLength > 0.0 && newLength >= grid && newLength <= e.length + recordStepLimit())
            e.length = float(newLength);
    }
    // Only the pairs of this event can have changed: linear work, whatever the phrase holds.
    index = PhraseEditing::placeSorted(r, index);
    index = PhraseEditing::resolveOverlapsAround(r, index);
    s.loopStartEvent = r.loopStartEvent();
    s.recordedDirty = true;
    modelChanged_.store(true, std::memory_order_release);
    if (wasStopped && velocity > 0) {
        setRunning(true);
        // Makes the phrase run on when the key is released, as no trigger key is holding it. The
        // clock starts on the recorded note's own grid position.
        s.startedByCommand = true;
        updatePlayMode();
        s.clock.setPosition(q > end - grid ? start : q);
    }
    if (s.running)
        resyncPlayCursor();
}

double PolyPhraseSeq::recordStepLimit() const {
    const PlayState& s = *play_;
    // How much a held note may grow at once: two blocks in beats, but at least one grid step,
    // because the rounded position moves by whole steps. At 24000 samples per beat 512 frames give
    // 0.043, which suits a grid of 1/64; with 0.25 the limit is 0.26. A larger jump means the
    // position itself was moved.
    const double step = 2.0 * double(s.blockFrames) / s.clock.effSamplesPerBeat();
    return step < s.recordGrid ? s.recordGrid + kRecordStepSlack : step;
}

void PolyPhraseSeq::growRecordedNotes(int frames) {
    PlayState& s = *play_;
    PhraseRecord& r = s.recorded;
    // Has to be set before recordStepLimit() is called, which reads it.
    s.blockFrames = frames;
    const double grid = s.recordGrid;
    const double q = std::floor((recordPosition() + grid * 0.5) / grid) * grid;
    const double limit = recordStepLimit();
    bool changed = false;
    for (int i = 0; i < r.eventCount; ++i) {
        PhraseEvent& e = r.events[i];
        if (!(e.flags & PhraseEvent::kRecording))
            continue;
        // The position has fallen behind the note's start. The note is closed at the loop end and
        // loses its mark, so the key's release no longer changes it.
        if (q < e.start) {
            e.length = r.loopEnd - e.start; // the loop wrapped while the key was held
            e.flags &= ~PhraseEvent::kRecording;
            changed = true;
            continue;
        }
        const double newLength = std::min(q, double(r.loopEnd)) - e.start;
        if (newLength > 0.0 && newLength >= grid && newLength <= e.length + limit && float(newLength) != e.length) {
            e.length = float(newLength);
            changed = true;
        }
    }
    if (!changed)
        return;
    for (int i = 0; i < r.eventCount; ++i)
        if (r.events[i].flags & PhraseEvent::kRecording)
            i = PhraseEditing::resolveOverlapsAround(r, i); // events it now covers go
    s.loopStartEvent = r.loopStartEvent();
    s.recordedDirty = true;
    modelChanged_.store(true, std::memory_order_release);
}

void PolyPhraseSeq::handBackRecording(bool final) {
    PlayState& s = *play_;
    s.recordedDirty = false;
    // There is no phrase to give back before the first recording.
    if (s.recordedPhrase < 0)
        return;
    handBackPhrase(recordHandBack_, s.recordedPhrase, ++s.recordSerial, final, s.recorded,
                   size_t(s.recorded.byteSize()));
}

void PolyPhraseSeq::takeRecordedPhrase() {
    const RecordedPhrase<PhraseRecord>* taken = recordHandBack_.take();
    // Nothing new has been handed over since the last call.
    if (!taken)
        return;
    const RecordedPhrase<PhraseRecord>& front = *taken;
    const int k = front.phrase;
    if (k < 0 || k >= kPhrases)
        return;
    // Every hand-back updates the edited copy, so the editor shows notes while they are recorded.
    // Only the final one is published for playback.
    std::memcpy(static_cast<void*>(edited_[k].get()), &front.record, size_t(front.record.byteSize()));
    if (front.final) {
        // The audio thread plays its own copy until it sees this record published.
        published_[k].publish(std::make_unique<PhraseRecord>(*edited_[k]));
        // Stored after the publish. The audio thread gives up its copy on seeing this number, and
        // by then the new record must already be there to adopt.
        recordAck_.store(front.serial, std::memory_order_release);
    }
    patternModel_->notifyContentChanged();
}

// ---- stopping

void PolyPhraseSeq::resetPlayState() {
    PlayState& s = *play_;
    // A queued fill is forgotten too, since its commands go with the queue below. Held keys and
    // the command flag are left alone, because the callers decide about those.
    s.fillState = 0;
    s.stopPending = false;
    if (s.running) {
        // Running is cleared before the grandparent hears of the stop, so a stop that comes back
        // from the host does not announce it again.
        setRunning(false);
        tellGrandparentPlay(false);
    }
    queue_.command(ZxEventQueue::kClear, 0);
    s.sounding.clear();
    s.guard.clear();
    s.nextEvent = -1;
    s.wrapPending = false;
    // Clearing the queue also drops the waiting note-offs, so the notes still sounding are ended
    // by this message.
    sendShort(0xB0, kAllNotesOff, 0);
    s.transport[1] = 0;
    s.transport[3] = s.latch ? 2 : s.startedByCommand ? 1 : 0;
    transportChanged_.store(true, std::memory_order_release);
    modelChanged_.store(true, std::memory_order_release);
}

} // namespace Orb::Zx
