#pragma once
// LoopAutomator: twelve looping step lanes that drive the patch's assignments. A set step holds
// a value -100..100, sent as 0.5 + v / 200 to every assignment whose source is its lane; a lane
// runs on its own clock in beats, forwards or back and forth, jumping or gliding between set
// steps, all the time (Constnt), while its trigger key is held (Key Held) or for one pass per
// key press (Key Trig), and can restart with a parent sequencer's loop. It sends no MIDI of its
// own: every message goes on to its children.
//
// Threads: blocks, MIDI, host changes and firing run on the audio thread and own the run state
// of the lanes. setData (edits), getData and idle run on the main thread: a changed pattern
// reaches the audio thread whole through PublishedRecord and the lanes it touched restart there;
// lane switches cross as atomics taken at the start of the next block.
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/core/ZxMidiPart.h"
#include "engine/core/ZxModule.h"
#include "engine/sequencers/shared/EditHistory.h"
#include "engine/sequencers/shared/PatternModels.h"
#include "engine/sequencers/shared/PublishedRecord.h"
#include "engine/sequencers/shared/UndoablePartModel.h"
#include "framework/FourCC.h"
#include "platform/Random.h"

namespace Orb::Zx {

class ZxPatch;

struct AutomationStep {
    static constexpr uint32_t kSet = 0x01, kMark = 0x02;
    uint32_t flags = 0;
    float value = 0.0f; // -100..100
};
static_assert(sizeof(AutomationStep) == 8);

struct AutomationLane {
    static constexpr int kSteps = 32;
    static constexpr uint32_t kBackAndForth = 0x01, kFollowParent = 0x02;
    int32_t nonEmpty = 0;
    int32_t reserved = 0;
    int32_t stepLength = 2; // index into the step-length table, 0..6
    uint32_t flags = 0;
    int32_t glide = 0;
    int32_t loopStart = 0; // 0..31
    int32_t loopEnd = 16;  // 1..32, after the last step of the loop
    AutomationStep steps[kSteps] = {};

    bool set(int s) const { return s >= 0 && s < kSteps && (steps[s].flags & AutomationStep::kSet); }
    bool anySet() const;
    double stepBeats() const;
};
static_assert(sizeof(AutomationLane) == 284);

struct AutomationPattern {
    static constexpr int kLanes = 12;
    static constexpr int kBytes = 3408;
    static constexpr int kOlderLaneBytes = 796;
    static constexpr int kOlderBytes = kLanes * kOlderLaneBytes; // 9552
    AutomationLane lanes[kLanes];

    // Reads a stored pattern of exactly 3408 bytes, or of exactly 9552 in the older layout (24
    // bytes a step, flags at 0, value at 20). Refused (false, out untouched): other sizes, a
    // loop outside 0 <= start < end <= 32, a value that is not finite. A lane whose step length
    // lies outside 0..6 or whose glide field is above 1 gets the new-lane header. Non-empty
    // flags are recounted.
    static bool read(const void* data, int size, AutomationPattern& out);
};
static_assert(sizeof(AutomationPattern) == AutomationPattern::kBytes);

// A rectangle of cells: steps firstStep..endStep-1 of lanes firstLane..endLane-1.
struct LaneSelectionRect {
    int32_t firstStep = 0, firstLane = 0, endStep = 0, endLane = 0;
};
static_assert(sizeof(LaneSelectionRect) == 16);

// One edit message: operation 1..47, the visible row 0..3, the step 0..31, four arguments.
struct LaneEditRecord {
    int32_t op = 0, row = 0, step = 0, a = 0, b = 0, c = 0, d = 0;
};
static_assert(sizeof(LaneEditRecord) == 28);

class LoopAutomatorPatternModel;

class LoopAutomator : public ZxModule<LoopAutomator, ZxMidiPartArp> {
public:
    enum Parameter {
        kActive,
        kLaneActive1,
        kSpeed = kLaneActive1 + 12,
        kDummy1,
        kDummy2,
        kLaneMode1,
        kLaneKey1 = kLaneMode1 + 12,
        kPattern = kLaneKey1 + 12,
        kLaneName1,
        kViewLane = kLaneName1 + 12,
        kEditTool,
        kResetView,
        kParameterCount
    };
    static constexpr int kPublicCount = 14;
    static constexpr int kLanes = AutomationPattern::kLanes;
    static constexpr int kMaxRects = 16;
    static constexpr int kNameBytes = 64;
    static const kxParameterInfo kParameters[kParameterCount];
    enum LaneMode { kConstant, kKeyHeld, kKeyTrig };

    static constexpr uint32_t kCodePattern = 40, kCodeName1 = 41, kCodeResetView = 55, kCodeEditorBlock = 57,
                              kCodeEdit = 58, kCodeSelection = 60, kCodeSelectionCount = 61, kCodeRunning = 65,
                              kCodeToggle = 63, kCodeNoEffect = 64, kCodePatternModel = 66, kCodeView = 59,
                              kCodeCursors = 62;
    static constexpr int kVisibleLanes = 4;
    static constexpr int kViewRecordBytes = 860, kViewBytes = kVisibleLanes * kViewRecordBytes;
    static constexpr uint32_t kCodeEditCC = orb::fourCC("edit"), kCodeDisable = orb::fourCC("Zxzz"),
                              kCodeStart = orb::fourCC("strt"), kCodeCurrentPosition = orb::fourCC("curp"),
                              kCodeLoopFrames = orb::fourCC("lpfr"), kCodeGroove = orb::fourCC("grve"),
                              kCodeRequests = orb::fourCC("prer"), kCodeDisplayInfo = orb::fourCC("CADi"),
                              kCodeDisplayCells = orb::fourCC("CADs");
    enum Operation {
        kOpValue = 1,
        kOpDraw,
        kOpErase,
        kOpGestureEnd,
        kOpBackAndForth,
        kOpFollowParent,
        kOpGlide,
        kOpScrollUp,
        kOpScrollDown,
        kOpScrollTo,
        kOpDragValue,
        kOpDragPress,
        kOpSetValue,
        kOpLoopStart,
        kOpLoopEnd,
        kOpStepLength = 17,
        kOpSelect,
        kOpWheel,
        kOpMove,
        kOpMoveStart,
        kOpRevert,
        kOpMacro0,
        kOpSelectAll = 30,
        kOpInvertSelection,
        kOpClearSelection,
        kOpSelectLane1,
        kOpCapture = 45,
        kOpPaste,
        kOpDelete
    };
    enum Macro { kMacroZero, kMacroRandom, kMacroFlatten, kMacroExpand, kMacroCompress, kMacroRampUp, kMacroRampDown };

    // [main thread] Twelve empty lanes, every parameter at its default.
    LoopAutomator(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    ~LoopAutomator() override;

    bool prepare(kxStreamInfo* streamInfo) override;
    void setParameter(int index, float value) override;
    // [audio thread; main thread in construction and prepare] One parameter's effect.
    void applyParameter(int index, float value);
    bool setData(uint32_t code, const void* data, int size) override;
    const void* getData(uint32_t code, int* size) override;
    void hostInfoChanged(unsigned mask, double value) override;
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    bool handleMidi(const uint8_t* message) override;
    void fireScheduledEvent(int32_t offset) override;
    void idle() override;

    // [main thread] The editor's pattern and selection.
    const AutomationPattern& pattern() const { return *edited_; }
    int selectionCount() const { return rectCount_; }
    const LaneSelectionRect* selection() const { return rects_; }
    // [any thread] As of the end of the last block.
    bool laneRunning(int lane) const;

    // [main thread] The model's operations.
    bool canUndo() const { return undo_->canStepBack(); }
    bool canRedo() const { return undo_->canStepForward(); }
    void undo();
    void redo();
    void setUndoClock(const UndoHistory::Clock& clock) { undo_->setClock(clock); }

private:
    struct RunState;

    // editing [main thread]
    void applyEdit(const LaneEditRecord& e);
    void applyMacro(int k);
    void invertSelection();
    void firstSelected(int* lane, int* step) const;
    void moveSelection(int a, bool copy);
    bool selected(int lane, int step) const;
    void setSelection(const LaneSelectionRect& r);
    void beginUndo();
    void commitUndo();
    void publishPattern(bool restartAll);
    void recount(int lane);
    void setViewLane(int offset);
    void buildLaneView();
    double sampleRateShown() const { return shownSampleRate_.load(std::memory_order_relaxed); }

    // playback [audio thread]
    void adoptPattern();
    void startLane(bool force, int lane);
    void stopLane(int lane);
    void scheduleStep(int lane);
    void advanceLane(int lane, int offset);
    void applyValue(int lane, float value);
    void markAssignments(int lane, bool active);
    void postValue(int lane, int offset, int mode, float value);
    void postAdvance(int lane, int offset, int subKind);
    void cancelLane(int id);
    double currentPosition();
    void updateLaneTimes(int lane);
    void refreshRates();
    void publishState();

    // ---- main thread ----
    std::unique_ptr<AutomationPattern> edited_, loaded_, saved_, dragStart_, snapshot_;
    std::unique_ptr<UndoHistory> undo_;
    std::unique_ptr<LoopAutomatorPatternModel> model_;
    bool baselined_ = false;
    int gestureSerial_ = 0;
    int lastToggled_ = -1;
    int viewOffset_ = 0;
    int64_t wheelUntil_ = 0; // the wheel scrolls again once this many frames are rendered
    bool resetViewRequest_ = false;
    LaneSelectionRect rects_[kMaxRects] = {};
    int rectCount_ = 0;
    LaneSelectionRect savedRects_[kMaxRects] = {}; // the selection a move started from
    int savedCount_ = 0;
    bool dragMode_ = false;    // a value drag moves every selected step
    float dragStartValue_ = 0.0f;
    std::unique_ptr<AutomationPattern> capture_;
    int captureLane_ = 0, captureStep_ = 0;
    char names_[kLanes][kNameBytes] = {};
    uint8_t editorBlock_[64] = {};
    int32_t intAnswer_ = 0;
    uint8_t view_[kViewBytes] = {};
    int32_t cursors_[12] = {};
    uint8_t runningAnswer_[kLanes] = {};
    int32_t displayInfo_[5] = {0, 0, 1, 1, 2};
    platform::RandomStream mainRandom_{1};

    // ---- crossing ----
    PublishedRecord<AutomationPattern> published_;
    std::atomic<bool> restartAllRequest_{false};
    std::atomic<bool> stopAllRequest_{false};
    std::atomic<float> startRequest_{-1.0f};
    std::atomic<bool> startPending_{false};
    std::atomic<uint32_t> shownRunning_{0};
    std::atomic<int32_t> activity_{0};
    std::atomic<int64_t> renderedFrames_{0};
    std::atomic<bool> laneContentChanged_{false};
    std::atomic<double> shownSampleRate_{44100.0};
    std::atomic<int32_t> shownLastStep_[kLanes] = {};

    // ---- audio thread ----
    std::unique_ptr<RunState> run_;
};

// The undo and redo of the automator's pattern, handed out by getData kCodePatternModel.
class LoopAutomatorPatternModel final : public UndoablePartModel<LoopAutomator> {
    using UndoablePartModel::UndoablePartModel;
};

// [main thread] Create function of the registry type "LoopAutomator".
kxDSP* createLoopAutomator(kxDSP_Parent* parent, kxStreamInfo* streamInfo);

} // namespace Orb::Zx
