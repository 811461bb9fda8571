#pragma once
// MonoStepSequencer: twelve patterns of eight free-running lanes of 64 steps. A pattern key
// (36..47) selects and starts a pattern, keys from 60 up transpose it. Every lane runs on its
// own clock with its own step length, loop range and direction, so lanes of different lengths
// drift against each other; a note lane plays a note or a chord per step, with scale
// correction, groove and humanize; an automation lane holds a value per step (stored and
// shown, driving nothing).
//
// Timing: a lane's clock is an anchor (beat, absolute sample) and a direction; the clock at a
// sample is derived from the anchor, never summed per block, and every step is scheduled from
// the anchor, so steps land on the same samples at any block size.
//
// Threads: the main thread owns the editable patterns, names, selections and target list; every
// change publishes a whole copy of the patterns that the audio thread adopts at its next block
// (PublishedRecord). Parameters reach the audio thread through the module hand-off; requests
// that stop or silence ('Zxzz', the selection messages) are atomics the next block carries out.
// MIDI, blocks, host changes and firing run on the audio thread.
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/core/ZxMidiPart.h"
#include "engine/core/ZxMidiPartNotes.h"
#include "engine/core/ZxModule.h"
#include "engine/sequencers/shared/PublishedRecord.h"
#include "engine/sequencers/shared/SequencerClock.h"
#include "framework/FourCC.h"

namespace Orb::Zx {

#pragma pack(push, 4)
struct StepSeqStep {
    int32_t flags = 0; // bit 0: on
    int32_t noteOffset = 0;
    int32_t velocity = 100;
    int32_t chord = 0;
    int32_t gate = 6;
    float value = 0.0f;
};
struct StepSeqLane {
    static constexpr int kSteps = 64;
    int32_t hasActiveSteps = 0;
    int32_t type = 0; // 0 notes, 1 automation
    int32_t rate = 2;
    int32_t pingPong = 0;
    int32_t loopStart = 0;
    int32_t loopEnd = 16;
    StepSeqStep steps[kSteps];
};
struct StepSeqPattern {
    static constexpr int kLanes = 8;
    StepSeqLane lanes[kLanes];
};
// The target list an editor offers for automation lanes (given whole by setData 61).
struct StepSeqTargetList {
    static constexpr int kTargets = 128, kNameBytes = 32;
    int32_t count = 0;
    char names[kTargets][kNameBytes] = {};
    int32_t parameterCounts[kTargets] = {};
    char parameterNames[kTargets][kTargets][kNameBytes] = {};
};
// One picture of the remote step editor: a rectangle of the editor's skin image and where its
// top left corner goes in the editor area. A list ends at the first record whose left is -1; a
// cursor list whose first left is -2 means nothing moved since the last request.
struct StepSeqSprite {
    int32_t left = -1, top = 0, right = 0, bottom = 0;
    int32_t x = 0, y = 0;
};
// A list the editor shows: up to 128 names of 32 bytes ending at the first empty one, the
// selected index (selection lists) and the kind (popup lists).
struct StepSeqListBuffer {
    static constexpr int kNames = 128, kNameBytes = 32;
    char names[kNames][kNameBytes] = {};
    int32_t selected = 0;
    int32_t kind = 0;
};
#pragma pack(pop)
static_assert(sizeof(StepSeqSprite) == 24);
static_assert(sizeof(StepSeqListBuffer) == 4104);
static_assert(sizeof(StepSeqStep) == 24);
static_assert(sizeof(StepSeqLane) == 1560);
static_assert(sizeof(StepSeqPattern) == 12480);
static_assert(sizeof(StepSeqTargetList) == 528900);

class MonoStepSequencer : public ZxModule<MonoStepSequencer, ZxMidiPartArp> {
public:
    static constexpr int kPatterns = 12, kLanes = StepSeqPattern::kLanes, kSteps = StepSeqLane::kSteps;
    static constexpr int kNameBytes = 64, kLongestName = 61;
    static constexpr int kSelectionLanes = 4;
    static constexpr int kChords = 27, kChordNotes = 6, kGates = 25, kRates = 6, kScales = 5;
    static constexpr int kPatternKeyBase = 36, kTransposeSplit = 60;
    static constexpr int kOctaves = 6; // selection B of a note lane: "C0".."C5"
    static constexpr int kHighestNote = 127, kOffsetRange = 24; // notes 0..127, step offsets -24..+24

    enum Parameter {
        kActive,
        kLatch,
        kMasterGrooveDepth,
        kGrooveMode,
        kGrooveDepth,
        kHumanizeDepth,
        kPitch,
        kScaleRoot,
        kScaleType,
        kLaneActive1,
        kLaneType1 = kLaneActive1 + kLanes,
        kSpeed = kLaneType1 + kLanes,
        kPattern1,
        kPatternName1 = kPattern1 + kPatterns,
        kViewStep = kPatternName1 + kPatterns,
        kViewLane,
        kViewPattern,
        kCurOutputs,
        kResetNonSaveable,
        kParameterCount
    };
    static constexpr int kPublicCount = kPattern1;
    static const kxParameterInfo kParameters[kParameterCount];

    static constexpr uint32_t kCodeMasterGroove = 59, kCodeEdit = 60, kCodeTargetList = 61,
                              kCodeMidiFileBytes = 56, kCodeMidiFilePath = 57;
    static constexpr uint32_t kCodeStop = orb::fourCC("Zxzz"), kCodeDisplayLayout = orb::fourCC("CADi"),
                              kCodeRedraw = orb::fourCC("redr");
    static constexpr uint32_t kCodeSelectA1 = orb::fourCC("slA1"), kCodeSelectB1 = orb::fourCC("slB1");
    static constexpr uint32_t kCodeEditAction = orb::fourCC("edit"), kCodeDisplay = orb::fourCC("ele1"),
                              kCodeCursor = orb::fourCC("ele2"), kCodeMenu = orb::fourCC("menu");

    // ---- the remote step editor's layout (pixels of the editor area)
    static constexpr int kRowHeight = 53, kColumnWidth = 26, kVisibleRows = 4, kVisibleColumns = 16;
    static constexpr int kLaneControlsLeft = 423, kLaneControlsRight = 449;
    static constexpr int kSelectorLeft = 455, kSelectorRight = 467;
    static constexpr int kDisplaySprites = 1200, kCursorSprites = 50;
    // Pointer actions.
    enum EditAction {
        kActionClick = 0,
        kActionMarkerDrag = 1,
        kActionDrag = 2,
        kActionPointerDown = 3,
        kActionClearLane = 10,
        kActionCopyLane,
        kActionPasteLane,
        kActionRevertLane,
        kActionClearPattern,
        kActionCopyPattern,
        kActionPastePattern,
        kActionRevertPattern,
        kActionChoose
    };
    enum PopupList { kListNoteLength = 0, kListNoteOffset = 1, kListChord = 2, kListStepLength = 3 };
    // hitState values besides a step number.
    static constexpr int kHitNone = -3, kHitLoopStart = -1, kHitLoopEnd = -2;

    // Step length of a lane rate, note length of a step gate, in beats; chord voicings.
    static const double kStepBeats[kRates];
    static const double kGateBeats[kGates];
    static const int8_t kChordIntervals[kChords][kChordNotes];
    static const int8_t kScaleCorrection[kScales][12];

    // [main thread] The default patterns, names and built-in target list; every parameter at its
    // default.
    MonoStepSequencer(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

    // [main thread, nothing rendering] Applies every parameter, takes the rates and stops.
    bool prepare(kxStreamInfo* streamInfo) override;
    // [any thread] Stores and hands over; a lane type also changes the current pattern (on the
    // main thread at once, else at the next idle).
    void setParameter(int index, float value) override;
    // [audio thread; main thread in prepare] One parameter's effect.
    void applyParameter(int index, float value);
    // [main thread] Patterns, names, selections, groove, target list and requests. Hostile
    // input is refused with false and changes nothing.
    bool setData(uint32_t code, const void* data, int size) override;
    // [main thread] Answers in buffers owned by the part.
    const void* getData(uint32_t code, int* size) override;
    // [audio thread] Rates on any change; a host stop stops; positions are not followed.
    void hostInfoChanged(unsigned mask, double value) override;
    // [audio thread] Requests, the adopted patterns, then the children split at the events.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    // [audio thread] Pattern and transposition keys while Active; the rest passes on.
    bool handleMidi(const uint8_t* message) override;
    // [audio thread] Plays, rests or ends notes, and moves the event's lane on.
    void fireScheduledEvent(int32_t offset) override;
    // [main thread] Lane types set off the main thread, freed pattern copies, then observers.
    void idle() override;

    // [audio thread] State for tests and displays.
    bool isRunning() const { return running_; }
    int currentPattern() const { return currentPattern_.load(std::memory_order_relaxed); }
    int lanePosition(int lane) const { return lanes_[lane].position; }
    int transposition() const { return transposition_; }
    // [main thread] The editable pattern (what getData answers).
    const StepSeqPattern& pattern(int index) const { return edit_->patterns[index]; }
    // [main thread] The editor: one pointer action (refused when out of every zone or range)
    // and the lists it shows.
    bool handleEditAction(int action, int x, int y);
    int hitState() const { return hitState_; }
    int firstVisibleStep() const;
    int firstVisibleLane() const;
    const StepSeqSprite* displayList();
    const StepSeqSprite* cursorList();
    const StepSeqListBuffer* popupList() const { return popupPending_ ? popup_.get() : nullptr; }
    const StepSeqListBuffer* selectionList(int slot, bool listB);

    // The sprite sheet of the remote editor's skin. One row per sprite kind: the rectangle of
    // its first state, states side by side to the right. The second shade of every picture sits
    // kShadeOffset pixels below the first block. Value digits have their own widths.
    enum SpriteKind {
        kSpriteLoopBar,
        kSpriteLoopStart,
        kSpriteLoopEnd,
        kSpriteStepLength, // states: rate 0..5
        kSpritePingPong,   // states: off, on
        kSpriteLaneWindow,
        kSpriteEmptyNote,
        kSpriteNoteLength, // states: gate 0..24
        kSpriteVelocity,   // states: (velocity + 6) / 7 - 1, 0..18
        kSpriteOffsetSign, // states: plus, minus
        kSpriteOffsetDigit, // states: 0..9
        kSpriteChord,      // states: chord 0..26
        kSpriteAutomation, // states: off, on
        kSpriteValueBarUp,
        kSpriteValueBarDown,
        kSpriteValueSign, // states: plus, minus
        kSpriteValueDigit, // states: 0..9, widths kValueDigitWidths
        kSpriteValueSuffix,
        kSpriteCursorNote,
        kSpriteCursorAutomation,
        kSpriteKinds
    };
    struct SpriteSheetRow {
        int left, top, width, height, states;
    };
    static const SpriteSheetRow kSpriteSheet[kSpriteKinds];
    static constexpr int kShadeOffset = 512;
    static const int kValueDigitWidths[10];
    // The source rectangle of a sprite kind in a state and shade, placed at (x, y).
    static StepSeqSprite sprite(int kind, int state, bool secondShade, int x, int y);

    // The notes a step sounds with transposition, octave base and scale (type 0..4, root 0 = A):
    // count written into out (at most kChordNotes); notes outside 0..127 are left out.
    static int stepNotes(const StepSeqStep& step, int transposition, int octaveBase, int scaleType, int scaleRoot,
                         int* out);
    // Whether a pattern is sound: every field in its range and each loop inside 0..64.
    static bool validPattern(const StepSeqPattern& pattern);

private:
    struct Bank {
        StepSeqPattern patterns[kPatterns];
    };
    // A lane's clock: beat = anchorBeat +/- (sample - anchorSample) x beats per sample.
    struct LaneClock {
        bool running = false;
        double anchorBeat = 0.0;
        int64_t anchorSample = 0;
        int direction = 0; // 0 forwards, 1 backwards
        int position = 0;
        int64_t lastEvent = -1; // absolute sample of the lane's last event
        int lastStep = -1;      // the step that event played
        double at(int64_t sample, double beatsPerSample) const {
            const double moved = double(sample - anchorSample) * beatsPerSample;
            return direction == 0 ? anchorBeat + moved : anchorBeat - moved;
        }
        void reanchor(int64_t sample, double beatsPerSample) {
            anchorBeat = at(sample, beatsPerSample);
            anchorSample = sample;
        }
    };

    void publish();
    void applyLaneType(int lane, float value);
    bool setPatternChunk(int index, const void* data, int size);
    bool setSelection(uint32_t code, const void* data, int size);
    void refreshRates();
    void handleNoteInput(const uint8_t* message, bool noteOn);
    void startLanes(int64_t now);
    double referenceLaneTime(int64_t now);
    void stopSequencer();
    void scheduleLaneStep(int lane, int64_t now, bool fromFire);
    void advanceLane(int lane, int64_t now);
    void playStep(const StepSeqStep& step, int octaveBase, int64_t now);
    void allNotesOff();
    double grooveOffset(double position, double stepLength) const;
    const StepSeqLane& lane(int l) const { return bank_->patterns[currentPattern()].lanes[l]; }

    // ---- editor (main thread)
    StepSeqPattern& editPattern() { return edit_->patterns[currentPattern()]; }
    void editChanged();
    void hitTest(int x, int y);
    void openPopup(int list);
    void setFirstVisibleLane(int lane);
    void buildDisplayList();
    void addLaneSprites(int row, int lane, int& n);
    void addNumberSprites(int value, int x, int y, bool shade, int& n);
    void fillSelectionLists(int slot);

    // ---- main thread
    std::unique_ptr<Bank> edit_;   // the live patterns
    std::unique_ptr<Bank> loaded_; // as last loaded by setData 26..37
    std::unique_ptr<Bank> answer_; // getData buffer
    char names_[kPatterns][kNameBytes] = {};
    std::unique_ptr<StepSeqTargetList> targets_;
    int32_t redrawCounter_ = 0;
    int32_t layoutAnswer_[5] = {0, 0, 1, 1, 2};
    uint8_t resetMark_ = 0;
    uint8_t resetAnswer_ = 1;
    int32_t selectionAnswer_[2 * kLanes] = {};
    std::atomic<uint32_t> pendingLaneTypes_{0};
    // editor
    int hitState_ = kHitNone;
    int downRow_ = 0, downY_ = 0, downVelocity_ = 0;
    float downValue_ = 0.0f;
    bool dragFlag_ = false;
    std::unique_ptr<StepSeqListBuffer> popup_;
    bool popupPending_ = false;
    StepSeqLane laneClipboard_;
    StepSeqPattern patternClipboard_;
    std::unique_ptr<StepSeqSprite[]> display_;
    StepSeqSprite cursor_[kCursorSprites];
    int cursorShown_[kLanes] = {-1000, -1000, -1000, -1000, -1000, -1000, -1000, -1000};
    bool displayDrawn_ = false;
    int drawnPattern_ = -1;
    std::atomic<bool> displayStale_{true};
    StepSeqListBuffer selectionLists_[2];
    int64_t markerPauseUntil_ = 0; // audio sample before which marker drags are ignored
    double editorSampleRate_ = SequencerClock::kDefaultSampleRate;

    // ---- crossing
    PublishedRecord<Bank> published_;
    std::atomic<int32_t> laneSelection_[2 * kLanes] = {}; // per lane: selection A, selection B
    std::atomic<float> masterGroove_[16] = {};
    std::atomic<bool> stopRequest_{false}, silenceRequest_{false};
    std::atomic<int32_t> currentPattern_{0};
    std::atomic<bool> runningShown_{false};
    std::atomic<int32_t> positionShown_[kLanes] = {};
    std::atomic<int64_t> samplesRendered_{0};

    // ---- audio thread
    const Bank* bank_ = nullptr;
    SequencerClock clock_;
    bool active_ = true, latch_ = true;
    bool running_ = false;
    bool stopOnRelease_ = false;
    HeldNotes held_;
    int transposition_ = 0;
    // Step notes sent and not yet ended: a step re-striking a sounding note ends it first, and a
    // timed note-off whose note has already ended sends nothing, so each note-on gets one note-off.
    bool sounding_[128] = {};
    LaneClock lanes_[kLanes];
    bool laneActive_[kLanes] = {true, true, true, true, true, true, true, true};
    int scaleType_ = 0, scaleRoot_ = 0;
    int grooveMode_ = 0;
    float grooveDepth_ = 0.0f, masterGrooveDepth_ = 1.0f, humanizeDepth_ = 0.0f;
};

} // namespace Orb::Zx
