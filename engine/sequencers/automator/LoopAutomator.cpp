/*
 * Plays step lanes of automation and sends their values, scaled to 0..1, to the assignments
 * chained to each lane in the patch. startLane finds a lane's place in its loop, scheduleStep
 * posts the event for that step, and fireScheduledEvent takes the event off the queue, applies the
 * value and calls advanceLane, which schedules the following step. That chain carries itself on
 * until stopLane cancels it. Lane positions are kept in beats as of the start of the current block
 * and move on only once the block has run, so an offset inside the block must be added or removed
 * wherever a position is used during an event. Patterns and requests from elsewhere are taken at
 * the start of process, and publishState gives the run state back through atomics.
 */
#include "engine/sequencers/automator/LoopAutomator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/ZxAssignment.h"
#include "engine/core/ZxBytes.h"
#include "engine/core/ZxPatch.h"
#include "engine/sequencers/shared/ListItem.h"
#include "engine/sequencers/shared/SequencerClock.h"
#include "framework/Observer.h"
#include "framework/kxParameterType.h"
#include "framework/kxStreamInfo.h"

namespace Orb::Zx {

namespace {

constexpr int kSteps = AutomationLane::kSteps;
// A position at or below kStartedAbove means the lane has no place in time. process leaves such a
// position alone, and startLane does not let other lanes join it.
constexpr double kNeverStarted = -100.0;
constexpr double kStartedAbove = -99.0;
constexpr double kBoundarySlack = 0.99; // a step boundary passed by less than 1 % still counts
constexpr double kOffsetSlack = 1e-6;   // samples: keeps exact step times exact after rounding
constexpr int kNoSync = 1000000;
// Lies outside the lane numbers, so cancelling a lane by its id leaves a pending sync in the
// queue.
constexpr int kSyncId = 33;
constexpr int kSyncLead = 5;        // samples the followers restart before the parent's wrap
constexpr int kSyncWindow = 20000;  // samples ahead a sync is posted at the latest
constexpr int kSyncBlocks = 5;
constexpr int kActivity = 10, kActivityStep = 2;
constexpr int kValueKind = ZxEventQueue::kCustom, kAdvanceKind = ZxEventQueue::kMidi;
// Single is a set step without glide, First a set step that begins a ramp, Tick a point inside a
// ramp. Single and First move the lane to its next step; Tick does not, so ramps and steps run as
// separate events.
constexpr int kModeSingle = 0, kModeFirst = 1, kModeTick = 2;
// Ring entry layouts (bytes). Value 0xA0: int 4 offset, int 8 id (lane), int 12 mode, int 16
// lane, float 20 value. Advance 0x80: byte 1 sub-kind, int 8 offset, int 12 lane (id).
constexpr int kValueOffset = 4, kValueId = 8, kValueMode = 12, kValueLane = 16, kValueValue = 20;
constexpr int kAdvanceSub = 1, kAdvanceOffset = 8, kAdvanceLane = 12;
constexpr float kTicksPerBeat = 16.0f;
constexpr double kWheelSeconds = 0.1;

// Step lengths in beats, indexed by the lane's stepLength. Entry 2, a quarter of a beat, is the
// fallback for an index out of range.
const double kStepLengths[7] = {0.125, 1.0 / 6.0, 0.25, 1.0 / 3.0, 0.5, 2.0 / 3.0, 1.0};
constexpr int kStepLengthCount = 7;
const double kSpeedFactors[5] = {4.0, 2.0, 1.0, 0.5, 0.25};
constexpr int kSpeedItems = 5, kModeItems = 3, kKeyItems = 12, kViewLanes = 8, kEditToolItems = 3;

// Maps the stored step range -100..100 to 0..1: -100 gives 0, 0 gives 0.5 and 100 gives 1. The
// centre, 0.5, is also what stopLane sends when a running lane ends.
float normalised(float v) {
    return v * 0.005f + 0.5f;
}

const kxParameterTypeString kSpeedType("1/1 Note|1/2 Note|1/4 Note|1/8 Note|1/16 Note");
const kxParameterTypeString kModeType("Constnt|Key Held|Key Trig");
const kxParameterTypeString kKeyType("C-1|C#-1|D-1|D#-1|E-1|F-1|F#-1|G-1|G#-1|A-1|A#-1|B-1");
const kxParameterTypeInt kViewLaneType("%d", nullptr, 0, 8);
const kxParameterTypeString kEditToolType("Smart Tool|Select Tool|Delete Tool");

} // namespace

bool AutomationLane::anySet() const {
    for (const AutomationStep& s : steps)
        if (s.flags & AutomationStep::kSet)
            return true;
    return false;
}

double AutomationLane::stepBeats() const {
    return kStepLengths[stepLength >= 0 && stepLength < kStepLengthCount ? stepLength : 2];
}

// Reads a pattern in either of two layouts, told apart by total size alone. The result is built in
// a local copy and assigned at the end, so out is untouched whenever false is returned.
bool AutomationPattern::read(const void* data, int size, AutomationPattern& out) {
    if (!data || (size != kBytes && size != kOlderBytes))
        return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    AutomationPattern p;
    const int laneBytes = size == kBytes ? int(sizeof(AutomationLane)) : kOlderLaneBytes;
    const int stepBytes = size == kBytes ? int(sizeof(AutomationStep)) : 24;
    // Both layouts share the 28-byte lane header; they differ in lane size, step size and where
    // the value sits within a step.
    const int valueAt = size == kBytes ? 4 : 20;
    for (int l = 0; l < kLanes; ++l) {
        const uint8_t* in = bytes + l * laneBytes;
        AutomationLane& lane = p.lanes[l];
        std::memcpy(static_cast<void*>(&lane), in, 28); // the header
        // The unsigned casts make negative numbers large, so one comparison catches both ends. A
        // bad step length or glide resets these four header fields instead of rejecting the
        // pattern, whereas a bad loop range below rejects it.
        if (uint32_t(lane.stepLength) >= uint32_t(kStepLengthCount) || uint32_t(lane.glide) > 1u) {
            lane.stepLength = 2;
            lane.glide = 0;
            lane.loopStart = 0;
            lane.loopEnd = 16;
        }
        if (lane.loopStart < 0 || lane.loopEnd > kSteps || lane.loopStart >= lane.loopEnd)
            return false;
        for (int s = 0; s < kSteps; ++s) {
            const uint8_t* step = in + 28 + s * stepBytes;
            // Only the set bit is kept; other flag bits in the data are dropped.
            lane.steps[s].flags = loadField<uint32_t>(step) & AutomationStep::kSet;
            lane.steps[s].value = loadField<float>(step + valueAt);
            // Tested before the clamp because std::clamp would let a NaN through.
            if (!std::isfinite(lane.steps[s].value))
                return false;
            lane.steps[s].value = std::clamp(lane.steps[s].value, -100.0f, 100.0f);
        }
        // Worked out from the steps just read, whatever the header said, because the run code
        // skips a lane entirely when this is 0.
        lane.nonEmpty = lane.anySet() ? 1 : 0;
    }
    out = p;
    return true;
}

// Expands to twelve table rows, one per lane, with indices P to P + 11, so the enum values of each
// lane group must be consecutive. def is a macro called with the lane number, which lets KEY
// spread the default keys evenly from 0 for the first lane to 1 for the last.
#define LANE_RECORDS(P, id, pre, post, type, def, flags) \
    {P + 0, id "1", 0, def(0), pre " 1" post, type, nullptr, flags}, \
        {P + 1, id "2", 0, def(1), pre " 2" post, type, nullptr, flags}, \
        {P + 2, id "3", 0, def(2), pre " 3" post, type, nullptr, flags}, \
        {P + 3, id "4", 0, def(3), pre " 4" post, type, nullptr, flags}, \
        {P + 4, id "5", 0, def(4), pre " 5" post, type, nullptr, flags}, \
        {P + 5, id "6", 0, def(5), pre " 6" post, type, nullptr, flags}, \
        {P + 6, id "7", 0, def(6), pre " 7" post, type, nullptr, flags}, \
        {P + 7, id "8", 0, def(7), pre " 8" post, type, nullptr, flags}, \
        {P + 8, id "9", 0, def(8), pre " 9" post, type, nullptr, flags}, \
        {P + 9, id "10", 0, def(9), pre " 10" post, type, nullptr, flags}, \
        {P + 10, id "11", 0, def(10), pre " 11" post, type, nullptr, flags}, \
        {P + 11, id "12", 0, def(11), pre " 12" post, type, nullptr, flags}
#define ONE(i) 1.0f
#define ZERO(i) 0.0f
#define KEY(i) (float(i) / 11.0f)

using A = LoopAutomator;
const kxParameterInfo LoopAutomator::kParameters[kParameterCount] = {
    {A::kActive, "Active", 0, 1.0f, "Modul Active", &kxOnOffType, nullptr, 2},
    LANE_RECORDS(A::kLaneActive1, "LaneActive", "Lane", " Active", &kxOnOffType, ONE, 0),
    {A::kSpeed, "Speed", 0, 0.5f, "Speed", &kSpeedType, nullptr, 2},
    {A::kDummy1, "DUMMY1", 0, 0.0f, " ", nullptr, nullptr, 0},
    {A::kDummy2, "DUMMY2", 0, 0.0f, " ", nullptr, nullptr, 0},
    LANE_RECORDS(A::kLaneMode1, "LaneMode", "Lane", " Run Mode", &kModeType, ZERO, 3),
    LANE_RECORDS(A::kLaneKey1, "LaneKey", "Lane", " Trigger Key", &kKeyType, KEY, 3),
    {A::kPattern, "Patt1", 0, 0.0f, "Patt 1", nullptr, nullptr, 0},
    LANE_RECORDS(A::kLaneName1, "LaneName", "Lane Name", "", nullptr, ZERO, 0),
    {A::kViewLane, "ViewLane", 0, 0.0f, "View Lane", &kViewLaneType, nullptr, 3},
    {A::kEditTool, "EditTool", 0, 0.0f, "Edit Tool", &kEditToolType, nullptr, 3},
    {A::kResetView, "RESET_NONSAVEABLE_PARAMS", 0, 0.0f, "", nullptr, nullptr, 0},
};
#undef LANE_RECORDS
#undef ONE
#undef ZERO
#undef KEY
// One row for Active, four groups of twelve lane rows and seven single rows: 1 + 48 + 7 = 56. This
// checks the enum only, so a new enum entry needs its own table row as well.
static_assert(LoopAutomator::kParameterCount == 56);

// The lanes' run state: the audio thread's alone.
struct LoopAutomator::RunState {
    // A glide in progress, made of equal ticks. tickLength is in samples, increment is the change
    // per tick, and ticksLeft counts the ticks still to be posted; at 0 the glide posts nothing
    // more.
    struct Ramp {
        bool active = false;
        float current = 0.0f, increment = 0.0f;
        int tickLength = 0, ticksLeft = 0;
    };
    SequencerClock clock;
    const AutomationPattern* pattern = nullptr;
    bool active = true;
    bool laneActive[kLanes] = {};
    int laneMode[kLanes] = {};
    int laneKey[kLanes] = {};
    bool running[kLanes] = {};
    double position[kLanes] = {}; // lane time at the start of the current block
    // 0 while the lane plays forwards, 1 while it plays backwards. Backwards, the position counts
    // down and the distance to a step changes sign.
    int direction[kLanes] = {};
    // The step whose event is pending. In a Key Trig lane it is set to loopEnd, one past the last
    // step, while the lane waits for its end.
    int currentStep[kLanes] = {};
    int lastStep[kLanes] = {};
    double loopLength[kLanes] = {}, loopStartBeats[kLanes] = {}, loopEndBeats[kLanes] = {};
    Ramp ramp[kLanes];
    int fireOffset = 0; // samples into the block of the event being fired, 0 outside firing
    // Samples until the posted parent sync, counted from the block start, or kNoSync when none is
    // pending.
    int syncTimer = kNoSync;
    bool parentAnswered = false;
    double referencePosition = 0.0;
};

// ---- construction

LoopAutomator::LoopAutomator(kxDSP_Parent* parent, kxStreamInfo* streamInfo)
    : ZxModule(parent, streamInfo), edited_(std::make_unique<AutomationPattern>()),
      loaded_(std::make_unique<AutomationPattern>()), saved_(std::make_unique<AutomationPattern>()),
      dragStart_(std::make_unique<AutomationPattern>()), snapshot_(std::make_unique<AutomationPattern>()),
      undo_(std::make_unique<UndoHistory>(AutomationPattern::kBytes)),
      capture_(std::make_unique<AutomationPattern>()), run_(new RunState) {
    model_ = std::make_unique<LoopAutomatorPatternModel>(this);
    published_.install(std::make_unique<AutomationPattern>());
    RunState& s = *run_;
    // Must be set before updateLaneTimes and applyAllParameters, which read the lanes through this
    // pointer.
    s.pattern = published_.current();
    for (int i = 0; i < kLanes; ++i) {
        s.position[i] = kNeverStarted;
        s.laneKey[i] = i;
        s.laneActive[i] = true;
        std::snprintf(names_[i], kNameBytes, "Param %d", i + 1);
        updateLaneTimes(i);
    }
    setParameterTable(kParameters, kPublicCount, kParameterCount);
    applyAllParameters();
}

LoopAutomator::~LoopAutomator() = default;

kxDSP* createLoopAutomator(kxDSP_Parent* parent, kxStreamInfo* streamInfo) {
    return LoopAutomator::create(parent, streamInfo);
}

bool LoopAutomator::prepare(kxStreamInfo* info) {
    ZxMidiPartArp::prepare(info);
    published_.adopt();
    RunState& s = *run_;
    s.pattern = published_.current();
    // Comes before applyAllParameters because the lane branches there start a Constnt lane only
    // when it is not already running. It also empties the queue, so no event timed at the old rate
    // survives.
    stopLane(-1);
    refreshRates();
    for (int i = 0; i < kLanes; ++i)
        updateLaneTimes(i);
    applyAllParameters(); // restarts the active Constnt lanes
    publishState();
    return true;
}

// The acquire load pairs with the release store in publishState. A lane number out of range counts
// as not running.
bool LoopAutomator::laneRunning(int lane) const {
    return lane >= 0 && lane < kLanes && (shownRunning_.load(std::memory_order_acquire) >> lane) & 1u;
}

// ---- parameters

void LoopAutomator::setParameter(int index, float value) {
    if (index == kDummy1 || index == kDummy2)
        return;
    ZxModule::setParameter(index, value);
    // The view offset is taken here directly, since applyParameter has no branch for it.
    if (index == kViewLane)
        viewOffset_ = std::min(kViewLanes, listItem(value, kViewLanes + 1));
}

void LoopAutomator::applyParameter(int index, float value) {
    RunState& s = *run_;
    const bool on = value > 0.5f;
    if (index == kActive) {
        const bool was = s.active;
        // Set before the lanes are started, because startLane returns at once while the module is
        // inactive.
        s.active = on;
        if (on && !was) {
            for (int i = 0; i < kLanes; ++i)
                if (s.laneMode[i] == kConstant && s.laneActive[i])
                    startLane(true, i);
        } else if (!on) {
            stopLane(-1);
        }
    } else if (index >= kLaneActive1 && index < kLaneActive1 + kLanes) {
        const int i = index - kLaneActive1;
        s.laneActive[i] = on;
        if (!on && s.running[i])
            stopLane(i);
        if (on && s.laneMode[i] == kConstant && !s.running[i] && s.active) {
            s.position[i] = currentPosition();
            startLane(true, i);
        }
        laneContentChanged_.store(true, std::memory_order_release);
    } else if (index == kSpeed) {
        const double factor = kSpeedFactors[listItem(value, kSpeedItems)];
        // A repeated value must not restart the lanes. When the factor does change, events already
        // queued carry offsets worked out at the old speed, so the Constnt lanes are started
        // again, which cancels and reposts them.
        if (factor != s.clock.speedFactor()) {
            s.clock.setSpeedFactor(factor);
            for (int i = 0; i < kLanes; ++i)
                if (s.laneMode[i] == kConstant && s.laneActive[i])
                    startLane(true, i);
        }
    } else if (index >= kLaneMode1 && index < kLaneMode1 + kLanes) {
        const int i = index - kLaneMode1;
        s.laneMode[i] = listItem(value, kModeItems);
        if (s.laneMode[i] == kConstant && !s.running[i] && s.laneActive[i] && s.active)
            startLane(true, i);
        else if (s.laneMode[i] != kConstant && s.running[i])
            stopLane(i);
        else if (s.laneMode[i] == kConstant && !s.laneActive[i] && s.running[i])
            stopLane(i);
    } else if (index >= kLaneKey1 && index < kLaneKey1 + kLanes) {
        s.laneKey[index - kLaneKey1] = listItem(value, kKeyItems);
    }
}

// ---- rates and positions

void LoopAutomator::refreshRates() {
    run_->clock.refreshRates(streamInfo);
}

// Caches the loop start, end and length in beats; a negative lane means all lanes. It must run
// after each pattern change and before startLane, which wraps positions by these lengths. A loop
// from step 4 to 12 at 0.25 beats gives start 1, end 3 and length 2.
void LoopAutomator::updateLaneTimes(int lane) {
    RunState& s = *run_;
    for (int i = lane < 0 ? 0 : lane; i < (lane < 0 ? kLanes : lane + 1); ++i) {
        const AutomationLane& l = s.pattern->lanes[i];
        const double len = l.stepBeats();
        s.loopLength[i] = double(l.loopEnd - l.loopStart) * len;
        s.loopStartBeats[i] = double(l.loopStart) * len;
        s.loopEndBeats[i] = double(l.loopEnd) * len;
    }
}

// Prefers the position reported by the parent, accepted only as a finite 4-byte float. Otherwise
// the host position is scaled by the speed factor and folded into one bar: position 9 at factor 2
// with a bar length of 4 gives 18 mod 4 = 2. A result that is not finite becomes 0.
double LoopAutomator::currentPosition() {
    RunState& s = *run_;
    if (dspParent) {
        int size = 0;
        const void* answer = dspParent->getData(kCodeCurrentPosition, &size);
        if (answer && size == 4) {
            float c;
            std::memcpy(&c, answer, 4);
            if (std::isfinite(c))
                return c;
        }
    }
    const double host = streamInfo ? streamInfo->getSongPosition() - streamInfo->getPositionOffset() : 0.0;
    const double p = std::fmod(host * s.clock.speedFactor(), s.clock.barLength());
    return std::isfinite(p) ? p : 0.0;
}

void LoopAutomator::hostInfoChanged(unsigned mask, double value) {
    RunState& s = *run_;
    // Refreshed before the early returns, so the rates are current even when nothing has jumped or
    // the module is off.
    refreshRates();
    if (!(value > SequencerClock::kJumpTolerance || value < -SequencerClock::kJumpTolerance ||
          (mask & SequencerClock::kHostStarted)))
        return;
    if (!s.active)
        return;
    // A relocation restarts the lanes that run or would run by themselves; key lanes stay.
    for (int i = 0; i < kLanes; ++i)
        if (s.laneActive[i] && (s.running[i] || s.laneMode[i] == kConstant))
            startLane(true, i);
}

// ---- ring events

void LoopAutomator::postValue(int lane, int offset, int mode, float value) {
    uint8_t e[ZxEventQueue::kEntrySize] = {};
    e[0] = kValueKind;
    storeField<int32_t>(e + kValueOffset, offset);
    storeField<int32_t>(e + kValueId, lane);
    storeField<int32_t>(e + kValueMode, mode);
    storeField<int32_t>(e + kValueLane, lane);
    storeField<float>(e + kValueValue, value);
    queue_.queueEvent(e);
}

void LoopAutomator::postAdvance(int lane, int offset, int subKind) {
    uint8_t e[ZxEventQueue::kEntrySize] = {};
    e[0] = kAdvanceKind;
    e[kAdvanceSub] = uint8_t(subKind);
    storeField<int32_t>(e + kAdvanceOffset, offset);
    storeField<int32_t>(e + kAdvanceLane, lane);
    queue_.queueEvent(e);
}

// A lane can have value events and advance events pending, and each kind is cancelled by its own
// command, so both are needed.
void LoopAutomator::cancelLane(int id) {
    queue_.command(ZxEventQueue::kCancelTag, id);
    queue_.command(ZxEventQueue::kCancelMidiTag, id);
}

// ---- lanes

void LoopAutomator::markAssignments(int lane, bool active) {
    ZxPatch* p = patch();
    if (!p)
        return;
    for (ZxAssignment* a = zxAcquireLink(p->assignmentChain(ZxPatch::kTableLanes, lane)); a;
         a = zxAcquireLink(a->next))
        a->active = active ? 1 : 0;
}

void LoopAutomator::applyValue(int lane, float value) {
    ZxPatch* p = patch();
    if (!p)
        return;
    if (ZxAssignment* chain = zxAcquireLink(p->assignmentChain(ZxPatch::kTableLanes, lane)))
        p->applyKeyswitch(chain, value);
}

// Puts one lane, or all when lane is negative, at its place in the loop and schedules its next
// step. Without force, only lanes that are already running or in Constnt mode go on; a stopped key
// lane just loses its leftover events and ramp. Calling it on a running lane keeps its place and
// reposts its events from the current pattern and speed.
void LoopAutomator::startLane(bool force, int lane) {
    RunState& s = *run_;
    if (!s.active)
        return;
    const double bps = s.clock.effBeatsPerSample();
    for (int i = lane < 0 ? 0 : lane; i < (lane < 0 ? kLanes : lane + 1); ++i) {
        const AutomationLane& l = s.pattern->lanes[i];
        const double len = l.stepBeats();
        // Done before anything is posted; otherwise a restarted lane would have two chains of step
        // events running side by side.
        cancelLane(i);
        s.ramp[i] = RunState::Ramp{};
        if (!l.nonEmpty) {
            s.position[i] = kNeverStarted;
            continue;
        }
        if (!(force || s.running[i] || s.laneMode[i] == kConstant))
            continue;
        // The position now: the lane's own, that of a running lane it joins, or the song's.
        double p;
        if (s.running[i]) {
            p = s.position[i] + (s.direction[i] == 0 ? 1.0 : -1.0) * s.fireOffset * bps;
        } else {
            // Joining the first running lane that has a valid position keeps the lanes in step
            // with each other. The song position is used only when there is none.
            int k = 0;
            while (k < kLanes && !(s.pattern->lanes[k].nonEmpty && s.running[k] && s.position[k] > kStartedAbove))
                ++k;
            p = k < kLanes ? s.position[k] + (s.direction[k] == 0 ? 1.0 : -1.0) * s.fireOffset * bps
                           : currentPosition();
        }
        // Gives the next step to begin, not the one under way. With steps of 0.25 beats, 0.252
        // gives (0.252 + 0.2475) / 0.25 = 1.998, so step 1, just passed, still plays; 0.26 gives
        // 2.03, so step 2 is next.
        auto stepAt = [len](double x) { return int(std::trunc((x + kBoundarySlack * len) / len)); };
        int step = stepAt(p);
        if (step >= l.loopEnd) {
            p -= s.loopLength[i];
            step = stepAt(p);
        }
        if (step < l.loopStart) {
            p += s.loopLength[i];
            step = stepAt(p);
        }
        s.direction[i] = 0;
        // The offset is taken off again because process adds the whole block to the position
        // afterwards; kept in, it would count twice.
        s.position[i] = p - s.fireOffset * bps; // kept as of the block start
        s.currentStep[i] = step;
        if (force || s.laneMode[i] == kConstant) {
            s.running[i] = true;
            markAssignments(i, true);
        }
        if (step < 0) {
            stopLane(-1);
            return;
        }
        s.lastStep[i] = s.currentStep[i];
        scheduleStep(i);
        // Joining a glide between two set steps: the ramp takes up where it would be now.
        if (!l.set(step) && l.glide && s.running[i]) {
            // Walks back round the loop to the set step the glide came from, counting the steps in
            // back. The count limit ends the walk if the loop holds no set step.
            int prev = step, back = 0;
            do {
                prev = prev - 1 < l.loopStart ? l.loopEnd - 1 : prev - 1;
                ++back;
            } while (!l.set(prev) && back <= kSteps);
            if (!l.set(prev))
                continue;
            // From that step, walks forward to the set step the glide leads to. With a single set
            // step in the loop this comes round to the same one, and the ramp is flat.
            int next = prev, n = 0;
            do {
                next = next + 1 >= l.loopEnd ? l.loopStart : next + 1;
                ++n;
            } while (!l.set(next) && n <= kSteps);
            const int ticks = int(len * kTicksPerBeat);
            if (ticks <= 0 || n <= 0)
                continue;
            RunState::Ramp& r = s.ramp[i];
            r.active = true;
            r.tickLength = int(len * s.clock.effSamplesPerBeat() / ticks);
            r.current = normalised(l.steps[prev].value);
            r.ticksLeft = ticks * n;
            r.increment = (normalised(l.steps[next].value) - r.current) / float(ticks * n);
            // Skips the part of the glide already past. From 0.5 to 1.0 over n = 4 steps of 4
            // ticks the increment is 0.03125; joining one step in leaves 12 ticks and starts at
            // 0.625.
            for (int k = 0; k < back; ++k) {
                r.ticksLeft -= ticks;
                r.current += float(ticks) * r.increment;
            }
            postValue(i, s.fireOffset, kModeTick, r.current);
        }
    }
}

// Stops one lane, or all when lane is negative. The centre value and the cleared assignment marks
// are sent only for lanes that were running, so stopping an idle lane does not disturb its
// targets.
void LoopAutomator::stopLane(int lane) {
    RunState& s = *run_;
    if (lane >= 0 && lane < kLanes) {
        s.ramp[lane] = RunState::Ramp{};
        const bool was = s.running[lane];
        s.running[lane] = false;
        cancelLane(lane);
        if (was) {
            applyValue(lane, 0.5f);
            markAssignments(lane, false);
        }
    } else if (lane < 0) {
        for (int i = 0; i < kLanes; ++i) {
            s.ramp[i] = RunState::Ramp{};
            if (!s.running[i])
                continue;
            s.running[i] = false;
            s.position[i] = kNeverStarted;
            applyValue(i, 0.5f);
            markAssignments(i, false);
        }
        queue_.command(ZxEventQueue::kClear, 0);
        // The clear also removed any pending parent sync, so the timer is reset to let process
        // post it again.
        s.syncTimer = kNoSync;
    }
}

// Posts the event for currentStep at its distance from the block start. With the position at 0.7,
// step 3 of 0.25 beats and 22050 samples per beat, the distance is 0.05 beats or 1102.5 samples,
// posted at 1102. A step already passed is posted at offset 0, and a distance too large for an int
// is held at INT32_MAX.
void LoopAutomator::scheduleStep(int i) {
    RunState& s = *run_;
    const AutomationLane& l = s.pattern->lanes[i];
    if (!s.running[i] || !l.nonEmpty)
        return;
    const double len = l.stepBeats();
    const int step = s.currentStep[i];
    const double t = step * len;
    const double d = s.direction[i] == 0 ? t - s.position[i] : s.position[i] - t;
    const double samples = d * s.clock.effSamplesPerBeat() + kOffsetSlack;
    const int offset = samples >= double(INT32_MAX) ? INT32_MAX : int(std::trunc(std::max(samples, 0.0)));
    // An unset step still needs an event, since it is the advance that carries the lane on to the
    // following step.
    if (!l.set(step)) {
        postAdvance(i, offset, 0);
        return;
    }
    const float value = normalised(l.steps[step].value);
    postValue(i, offset, l.glide ? kModeFirst : kModeSingle, value);
}

// Moves the lane on by one step after the event at offset has fired, and schedules the new step.
// Called once per step event; at the loop ends it turns round, wraps or finishes the pass,
// adjusting the position so that the next distance comes out as one step.
void LoopAutomator::advanceLane(int i, int offset) {
    RunState& s = *run_;
    const AutomationLane& l = s.pattern->lanes[i];
    if (!s.running[i] || !s.active || !l.nonEmpty)
        return;
    const double len = l.stepBeats(), bps = s.clock.effBeatsPerSample();
    s.lastStep[i] = s.currentStep[i];
    if (s.direction[i] == 0) {
        const int next = s.currentStep[i] + 1;
        if (next < l.loopEnd) {
            s.currentStep[i] = next;
        } else if (s.laneMode[i] == kKeyTrig) {
            // The pass ends at the loop end, so the last step holds for its whole length.
            if (s.currentStep[i] >= l.loopEnd) {
                stopLane(i);
                return;
            }
            // Marks the pass as finished and posts one more advance at the loop end; when that
            // fires, the test above stops the lane. With a loop of 16 steps of 0.25 beats, the
            // last step fires at 3.75 and the lane stops at 4.0.
            s.currentStep[i] = l.loopEnd;
            const double d = l.loopEnd * len - s.position[i];
            postAdvance(i, int(std::trunc(std::max(0.0, d * s.clock.effSamplesPerBeat() + kOffsetSlack))), 0);
            return;
        } else if (l.flags & AutomationLane::kBackAndForth) {
            // The last step again, one step later, the lane now counting down: as of the block
            // start the lane stood where it would be had it always moved backwards.
            s.direction[i] = 1;
            // Example: step 15 fires at 3.75, 0.05 beats into a block that began at 3.70. The
            // position becomes 3.70 + 0.25 + 0.10 = 4.05, and its distance down to 3.75 is 0.30
            // beats: the 0.05 already run plus one full step.
            s.position[i] += len + 2.0 * offset * bps;
        } else {
            // Shifting the position by a whole loop keeps the timing exact across the wrap: at
            // 3.75 in a loop of 4 beats it becomes -0.25, one step before step 0. Positions just
            // below 0 are therefore normal.
            s.position[i] -= s.loopLength[i];
            s.currentStep[i] = l.loopStart;
        }
    } else {
        const int next = s.currentStep[i] - 1;
        if (next >= l.loopStart) {
            s.currentStep[i] = next;
        } else {
            s.direction[i] = 0;
            s.currentStep[i] = l.loopStart;
            // The mirror of the turn at the loop end: the first step plays again one step later,
            // now counting up.
            s.position[i] -= len + 2.0 * offset * bps;
        }
    }
    scheduleStep(i);
}

// The set step a gliding lane reaches next from step in play order, and the steps walked.
static int nextSetStep(const AutomationLane& l, int step, int direction, int* walked) {
    int s = step, dir = direction, n = 0;
    for (int guard = 0; guard < 2 * AutomationLane::kSteps + 2; ++guard) {
        if (dir == 0) {
            if (s + 1 < l.loopEnd) {
                ++s;
            } else if (l.flags & AutomationLane::kBackAndForth) {
                dir = 1;
            } else {
                s = l.loopStart;
            }
        } else if (s - 1 >= l.loopStart) {
            --s;
        } else {
            dir = 0;
            s = l.loopStart;
        }
        ++n;
        if (l.set(s)) {
            *walked = n;
            return s;
        }
    }
    *walked = 1;
    return step;
}

// Takes the event at the head of the queue and carries it out at offset samples into the block.
// fireOffset holds that offset for startLane while the event is handled and must be 0 again on
// leaving, because starts outside an event count from the block start.
void LoopAutomator::fireScheduledEvent(int32_t offset) {
    RunState& s = *run_;
    uint8_t e[ZxEventQueue::kEntrySize];
    if (!queue_.takeHead(e))
        return;
    s.fireOffset = offset;
    if (e[0] == kAdvanceKind) {
        const int lane = loadField<int32_t>(e + kAdvanceLane);
        if (e[kAdvanceSub] == 1) {
            for (int i = 0; i < kLanes; ++i) {
                const AutomationLane& l = s.pattern->lanes[i];
                if (!l.nonEmpty || !(l.flags & AutomationLane::kFollowParent))
                    continue;
                s.direction[i] = 0;
                // Placed so that the loop start falls exactly on this sample: offset samples
                // before it at the start of the block.
                s.position[i] = s.loopStartBeats[i] - offset * s.clock.effBeatsPerSample();
                s.fireOffset = 0;
                startLane(false, i);
                s.fireOffset = offset;
            }
            s.syncTimer = kNoSync;
        } else if (lane >= 0 && lane < kLanes) {
            advanceLane(lane, offset);
        }
    } else if (e[0] == kValueKind) {
        const int lane = loadField<int32_t>(e + kValueLane);
        const int mode = loadField<int32_t>(e + kValueMode);
        const float value = loadField<float>(e + kValueValue);
        if (lane >= 0 && lane < kLanes) {
            if (mode < kModeTick)
                activity_.store(kActivity, std::memory_order_relaxed);
            RunState::Ramp& r = s.ramp[lane];
            if (mode == kModeFirst) {
                // A set step of a gliding lane: the ramp to the next set step starts here.
                const AutomationLane& l = s.pattern->lanes[lane];
                const double len = l.stepBeats();
                const int ticks = int(len * kTicksPerBeat);
                int n = 1;
                const int target = nextSetStep(l, s.currentStep[lane], s.direction[lane], &n);
                // Drops what is left of the previous ramp, whose last ticks could otherwise land
                // after this step's value. It removes step events of the lane too, so it must come
                // before the tick and the advance posted below.
                cancelLane(lane);
                r = RunState::Ramp{};
                if (ticks > 0) {
                    r.active = true;
                    r.current = value;
                    r.ticksLeft = ticks * n;
                    r.tickLength = int(len * s.clock.effSamplesPerBeat() / ticks);
                    // The ramp spreads over the steps up to the target: from 0.5 to 1.0 in two
                    // steps of 4 ticks is 8 ticks of 0.0625 each.
                    r.increment = (normalised(l.steps[target].value) - value) / float(ticks * n);
                }
            }
            applyValue(lane, value);
            if ((mode == kModeFirst || mode == kModeTick) && r.ticksLeft > 0) {
                --r.ticksLeft;
                r.current += r.increment;
                // Each tick posts just the next one, so a lane has at most one ramp point waiting
                // and cancelling the lane ends the glide.
                postValue(lane, r.tickLength + offset, kModeTick, r.current);
            }
            if (mode != kModeTick)
                advanceLane(lane, offset);
        }
    }
    s.fireOffset = 0;
}

// ---- blocks and MIDI

void LoopAutomator::adoptPattern() {
    RunState& s = *run_;
    const AutomationPattern* before = s.pattern;
    AutomationLane old[kLanes];
    // Copied by value because the lanes are compared after adopt has replaced the pattern, when
    // the old pointer should no longer be relied on.
    std::memcpy(static_cast<void*>(old), before->lanes, sizeof old);
    if (!published_.adopt())
        return;
    s.pattern = published_.current();
    // Read only once a new pattern has been adopted, so a request made ahead of its pattern stays
    // pending until that pattern arrives.
    const bool all = restartAllRequest_.exchange(false, std::memory_order_acquire);
    updateLaneTimes(-1);
    for (int i = 0; i < kLanes; ++i) {
        const AutomationLane& l = s.pattern->lanes[i];
        if (!l.nonEmpty) {
            if (s.running[i])
                stopLane(i);
            s.position[i] = kNeverStarted;
        } else if (!old[i].nonEmpty) {
            if (s.laneActive[i])
                startLane(false, i); // became non-empty: a Constnt lane starts
        } else if (all || std::memcmp(static_cast<const void*>(&old[i]), &l, 28) != 0) {
            startLane(false, i); // a new loop or step length: the lane finds its place again
        }
    }
    if (all)
        startLane(false, -1);
}

void LoopAutomator::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    RunState& s = *run_;
    if (frames < 0)
        return;
    refreshRates();
    // Parameters come before the pattern, so lanes restarted by a new pattern already use the
    // current modes and speed. Stop requests come before start requests, so when both are pending
    // the start is handled last.
    takeParameters();
    adoptPattern();
    if (stopAllRequest_.exchange(false, std::memory_order_acquire))
        stopLane(-1);
    // The flag is taken with acquire before the relaxed read of the position, so a position stored
    // ahead of a release store to the flag is seen here.
    if (startPending_.exchange(false, std::memory_order_acquire)) {
        const float at = startRequest_.load(std::memory_order_relaxed);
        for (int i = 0; i < kLanes; ++i)
            if (s.laneActive[i]) {
                s.position[i] = at;
                startLane(false, i);
            }
    }
    // A parent sequencer's loop: following lanes join it when it starts answering, and restart
    // a few samples before each wrap.
    bool answered = false;
    if (dspParent) {
        int size = 0;
        const void* answer = dspParent->getData(kCodeCurrentPosition, &size);
        float c = 0.0f;
        if (answer && size == 4) {
            std::memcpy(&c, answer, 4);
            answered = std::isfinite(c);
        }
        // Runs only in the block where the parent begins to answer; while it goes on answering,
        // the sync event keeps the lanes aligned.
        if (answered && !s.parentAnswered)
            for (int i = 0; i < kLanes; ++i) {
                const AutomationLane& l = s.pattern->lanes[i];
                if (!(l.flags & AutomationLane::kFollowParent) || !l.nonEmpty || !s.laneActive[i])
                    continue;
                double p = s.loopStartBeats[i] + c;
                // Brings the position back to within one loop length of the loop start. With a
                // loop of 4 beats from 0 and c = 9, ceil(5 / 4) = 2 loops are taken off, giving 1.
                // A result exactly on the loop end is left for startLane to wrap.
                if (s.loopLength[i] > 0.0 && p > s.loopStartBeats[i] + s.loopLength[i])
                    p -= s.loopLength[i] * std::ceil((p - s.loopStartBeats[i] - s.loopLength[i]) / s.loopLength[i]);
                s.position[i] = p;
                s.direction[i] = 0;
                startLane(false, i);
            }
    }
    s.parentAnswered = answered;
    if (!answered) {
        cancelLane(kSyncId);
        s.syncTimer = kNoSync;
    } else {
        int size = 0;
        const void* answer = dspParent->getData(kCodeLoopFrames, &size);
        if (answer && size == 4) {
            const int32_t r = loadField<int32_t>(static_cast<const uint8_t*>(answer));
            const int sync = std::max(0, r - kSyncLead);
            // Posts a sync only if it is near and earlier than the one already waiting. With
            // blocks of 256 and 1000 frames left, 995 is posted; a block later 744 are left,
            // giving 739, which equals the timer after its countdown, so nothing is posted twice.
            if (sync < s.syncTimer && (sync < kSyncBlocks * frames || sync < kSyncWindow)) {
                cancelLane(kSyncId);
                postAdvance(kSyncId, sync, 1);
                s.syncTimer = sync;
            }
        }
    }
    processQueued(inputs, outputs, frames, status, offset);
    if (s.active) {
        // Added after the queue has run, since the events of this block were timed against the
        // position at its start. The position of a stopped lane moves on too, as long as it has
        // been started and is not empty.
        const double step = double(frames) * s.clock.effBeatsPerSample();
        for (int i = 0; i < kLanes; ++i)
            if (s.pattern->lanes[i].nonEmpty && s.position[i] > kStartedAbove)
                s.position[i] += s.direction[i] == 0 ? step : -step;
    }
    if (s.syncTimer != kNoSync)
        s.syncTimer = std::max(0, s.syncTimer - frames);
    renderedFrames_.fetch_add(frames, std::memory_order_relaxed);
    shownSampleRate_.store(s.clock.sampleRate(), std::memory_order_relaxed);
    publishState();
}

// The last steps are stored first and the running bits last with release, so a reader that loads
// the bits with acquire also sees steps at least as recent.
void LoopAutomator::publishState() {
    RunState& s = *run_;
    uint32_t bits = 0;
    for (int i = 0; i < kLanes; ++i) {
        bits |= s.running[i] ? 1u << i : 0u;
        shownLastStep_[i].store(s.lastStep[i], std::memory_order_relaxed);
    }
    shownRunning_.store(bits, std::memory_order_release);
}

// Starts and stops key lanes, then hands the message on to the children even when it matched a
// lane. A note-on with velocity 0 counts as a note-off.
bool LoopAutomator::handleMidi(const uint8_t* m) {
    if (!m)
        return false;
    RunState& s = *run_;
    if (s.active) {
        const uint8_t type = m[0] & 0xF0;
        const bool noteType = type == 0x90 || type == 0x10;
        const bool on = noteType && m[2] > 0;
        const bool off = type == 0x80 || (noteType && m[2] == 0);
        for (int i = 0; i < kLanes && (on || off); ++i) {
            // Lane keys 0 to 11 stand for notes 12 to 23. Several lanes may share a key, so the
            // loop does not end at the first match.
            if (s.laneMode[i] == kConstant || 12 + s.laneKey[i] != m[1])
                continue;
            // A repeated note-on does not restart a running lane. A started lane joins the running
            // lanes or the song position rather than beginning at its loop start. On release only
            // Key Held lanes stop; Key Trig lanes play to the end of their pass.
            if (on && !s.running[i])
                startLane(true, i);
            else if (off && s.laneMode[i] == kKeyHeld)
                stopLane(i);
        }
    }
    return ZxMidiPart::handleMidi(m);
}

} // namespace Orb::Zx
