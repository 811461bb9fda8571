/*
 * Plays up to eight step lanes in tempo and sends the resulting notes on to the child parts. An
 * input key picks a pattern and starts the lanes; each running lane then keeps one entry in the
 * queue, and firing it plays the step and schedules the lane's next one. The main thread changes
 * edit_ and publishes whole copies of it, which process() adopts before it runs the queue;
 * requests and selections cross over as atomics. Lane clocks store an anchor beat and sample, so a
 * change of tempo or speed has to re-anchor them before startLanes() rebuilds the queue.
 */
#include "engine/sequencers/arpstep/MonoStepSequencer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "engine/core/ZxBytes.h"
#include "engine/core/ZxEvent.h"
#include "framework/kxParameterType.h"
#include "framework/kxStreamInfo.h"
#include "platform/MainThread.h"
#include "platform/Random.h"

namespace Orb::Zx {

using P = MonoStepSequencer;

// Step lengths in beats by lane rate, a beat being a quarter note: 0.25 is a sixteenth, 0.16667 a
// sixteenth triplet. Loop lengths and step times are both multiples of these rounded values, so 16
// steps of 0.33333 end at 5.33328 in either reckoning and the loop stays closed.
const double MonoStepSequencer::kStepBeats[kRates] = {0.125, 0.16667, 0.25, 0.33333, 0.5, 0.66667};
// A larger index is not always a longer gate: up to 2.66667 the entries come in threes of a
// length, 1.5 times it and 4/3 of it, so index 4 is 0.1875 and index 5 is 0.16667. Patterns store
// the index, hence the order must stay.
const double MonoStepSequencer::kGateBeats[kGates] = {0.0625, 0.09375, 0.083333, 0.125, 0.1875, 0.16667, 0.25,
                                                      0.375,  0.33333, 0.5,      0.75,  0.66667, 1.0,   1.5,
                                                      1.33333, 2.0,    3.0,      2.66667, 4.0, 5.0,   6.0,
                                                      7.0,    8.0,     12.0,     16.0};
// Semitones above the step's own note. Row 0 stands for a single note, so stepNotes reads only its
// first entry; row 1 on note 60 gives 60, 67, 72, 76, 79 and 84.
const int8_t MonoStepSequencer::kChordIntervals[kChords][kChordNotes] = {
    {0, 0, 0, 0, 0, 0},       {0, 7, 12, 16, 19, 24},  {0, 7, 12, 15, 19, 24}, {0, 7, 10, 16, 19, 24},
    {0, 7, 10, 15, 19, 24},   {0, 7, 9, 16, 19, 24},   {0, 7, 9, 15, 19, 24},  {0, 7, 11, 16, 19, 24},
    {0, 7, 11, 15, 19, 24},   {0, 8, 12, 16, 20, 24},  {0, 8, 10, 16, 20, 24}, {0, 6, 12, 16, 18, 24},
    {0, 6, 10, 15, 18, 24},   {0, 6, 11, 16, 18, 24},  {0, 6, 12, 15, 18, 24}, {0, 6, 9, 15, 18, 24},
    {0, 7, 12, 17, 19, 24},   {0, 7, 10, 17, 19, 24},  {0, 7, 12, 14, 19, 24}, {0, 7, 10, 16, 19, 26},
    {0, 7, 10, 15, 19, 26},   {0, 7, 12, 16, 19, 26},  {0, 7, 12, 15, 19, 26}, {0, 7, 9, 16, 19, 26},
    {0, 7, 9, 15, 19, 26},    {0, 7, 11, 16, 19, 26},  {0, 7, 10, 16, 19, 25}};
// Columns count semitones above the scale root, and the entry is what must be added to land on a
// note of the scale. In Major, column 1 holds 1, which lifts C# to D when the root is C; in Blues,
// column 8 holds 2 and leads to the minor seventh.
const int8_t MonoStepSequencer::kScaleCorrection[kScales][12] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},     // Chromatic
    {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0},     // Major
    {0, 1, 0, 0, -1, 0, 1, 0, 0, -1, 0, -1},  // Minor
    {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0, -1},    // Major b7
    {0, 2, 1, 0, -1, 0, 0, 0, 2, 1, 0, -1}};  // Blues

namespace {

constexpr int32_t kSectionText = int32_t(orb::fourCC("text"));
constexpr uint8_t kNoteOffStatus = 0x80, kController = 0xB0, kAllNotesOff = 123;
constexpr int kNoteLimit = P::kHighestNote;
constexpr int kNoteOffsetRange = P::kOffsetRange, kOctaveBaseNote = 24;
constexpr float kHumanizeScale = 2.1362956e-05f; // u in 0..32767 -> up to 0.7 step lengths
constexpr double kStartTolerance = 0.99;          // a step begun less than 1% ago still plays
constexpr double kStopped = -100.0;               // the clock of a lane that does not run
constexpr float kSpeedFactors[] = {0.5f, 1.0f, 2.0f};
constexpr int32_t kLongestDelay = INT32_MAX / 2;

// Queue records: a note step (type 0x10: step at byte 1, lane tag), a lane's rest and an
// automation step (type 0xA0, kind at byte 1, lane tag), a timed note-off (type 0x80, lane -1).
// A rest is an entry of its own kind, never a note-off of note 0.
constexpr int kNoteTime = 32, kNoteTag = 36, kCustomTime = 4, kCustomTag = 8, kMidiTime = 8, kMidiTag = 12;
constexpr uint8_t kRest = 1, kAutomation = 2;

// Pattern 1's lane 1 of a new part: eighth notes over the first bar.
StepSeqPattern defaultPattern(bool first) {
    StepSeqPattern p;
    for (int l = 0; l < StepSeqPattern::kLanes; ++l)
        p.lanes[l].type = l == 0 ? 0 : 1;
    if (first) {
        for (int s = 0; s < 16; s += 2)
            p.lanes[0].steps[s].flags = 1;
        // startLanes() skips a lane without this mark even when steps are set, so it has to go
        // with the flags.
        p.lanes[0].hasActiveSteps = 1;
    }
    return p;
}

void fillBuiltinTargets(StepSeqTargetList& t) {
    struct Builtin {
        const char* name;
        const char* format;
        int count;
    };
    const Builtin builtins[] = {{"Electric Piano", "Param %d", 5}, {"Bass Synth", "Prm %d", 3}, {"Drum Module", "P %d", 4}};
    t.count = 3;
    for (int i = 0; i < 3; ++i) {
        std::snprintf(t.names[i], sizeof t.names[i], "%s", builtins[i].name);
        t.parameterCounts[i] = builtins[i].count;
        for (int k = 0; k < builtins[i].count; ++k)
            std::snprintf(t.parameterNames[i][k], sizeof t.parameterNames[i][k], builtins[i].format, k + 1);
    }
}

int positiveMod(int x, int m) {
    const int r = x % m;
    return r < 0 ? r + m : r;
}

// Samples of a span in beats, truncated, kept inside the queue's time range.
int64_t samplesOf(double beats, double samplesPerBeat) {
    const double x = beats * samplesPerBeat;
    // The negated test also catches NaN and turns it into 0. The cap below is applied before the
    // cast, because converting a double too large for int64_t is undefined.
    if (!(x > 0.0))
        return 0;
    return x >= double(kLongestDelay) ? kLongestDelay : int64_t(x);
}

const kxParameterTypePercent kPercentType("%.0f", "%", 0.0f, 100.0f);
const kxParameterTypeString kGrooveModeType("1/32 Swing|1/16 Swing|1/8 Swing|1/4 Swing|Laid Back|Ahead");
const kxParameterTypeString kPitchType("From Input|A|A#|B|C|C#|D|D#|E|F|F#|G|G#");
const kxParameterTypeString kScaleRootType("From Master|A|A#|B|C|C#|D|D#|E|F|F#|G|G#");
const kxParameterTypeString kScaleTypeType("From Master|Chromatic|Major|Minor|Major b7|Blues");
const kxParameterTypeString kLaneTypeType("Notes|Automation");
const kxParameterTypeString kSpeedType("Half|Normal|Double");
const kxParameterTypeString kViewStepType("1-16|17-32|33-48|49-64");
const kxParameterTypeInt kViewLaneType("%d", nullptr, 0, 4);
const kxParameterTypeInt kViewPatternType("%d", nullptr, 0, 12);

} // namespace

const kxParameterInfo MonoStepSequencer::kParameters[kParameterCount] = {
    {.index = P::kActive, .id = "Active", .defaultValue = 1.0f, .name = "Modul Active", .type = &kxOnOffType},
    {.index = P::kLatch, .id = "Latch", .defaultValue = 1.0f, .name = "Latch", .type = &kxOnOffType},
    {.index = P::kMasterGrooveDepth,
     .id = "MasterGrooveDepth",
     .defaultValue = 1.0f,
     .name = "Master Groove",
     .type = &kPercentType},
    {.index = P::kGrooveMode, .id = "GrooveMode", .defaultValue = 0.0f, .name = "Groove Mode", .type = &kGrooveModeType},
    {.index = P::kGrooveDepth, .id = "GrooveDepth", .defaultValue = 0.0f, .name = "Groove", .type = &kPercentType},
    {.index = P::kHumanizeDepth,
     .id = "HumanizeDepth",
     .defaultValue = 0.0f,
     .name = "Humanize Depth",
     .type = &kPercentType},
    {.index = P::kPitch, .id = "Pitch", .defaultValue = 0.0f, .name = "Root Note", .type = &kPitchType},
    {.index = P::kScaleRoot, .id = "ScaleRoot", .defaultValue = 0.0f, .name = "Scale Root", .type = &kScaleRootType},
    {.index = P::kScaleType, .id = "ScaleType", .defaultValue = 0.0f, .name = "Scale Type", .type = &kScaleTypeType},
    {.index = P::kLaneActive1 + 0, .id = "LaneActive1", .defaultValue = 1.0f, .name = "Lane 1 Active", .type = &kxOnOffType},
    {.index = P::kLaneActive1 + 1, .id = "LaneActive2", .defaultValue = 1.0f, .name = "Lane 2 Active", .type = &kxOnOffType},
    {.index = P::kLaneActive1 + 2, .id = "LaneActive3", .defaultValue = 1.0f, .name = "Lane 3 Active", .type = &kxOnOffType},
    {.index = P::kLaneActive1 + 3, .id = "LaneActive4", .defaultValue = 1.0f, .name = "Lane 4 Active", .type = &kxOnOffType},
    {.index = P::kLaneActive1 + 4, .id = "LaneActive5", .defaultValue = 1.0f, .name = "Lane 5 Active", .type = &kxOnOffType},
    {.index = P::kLaneActive1 + 5, .id = "LaneActive6", .defaultValue = 1.0f, .name = "Lane 6 Active", .type = &kxOnOffType},
    {.index = P::kLaneActive1 + 6, .id = "LaneActive7", .defaultValue = 1.0f, .name = "Lane 7 Active", .type = &kxOnOffType},
    {.index = P::kLaneActive1 + 7, .id = "LaneActive8", .defaultValue = 1.0f, .name = "Lane 8 Active", .type = &kxOnOffType},
    {.index = P::kLaneType1 + 0, .id = "LaneType1", .defaultValue = 0.0f, .name = "Lane 1 Type", .type = &kLaneTypeType},
    {.index = P::kLaneType1 + 1, .id = "LaneType2", .defaultValue = 1.0f, .name = "Lane 2 Type", .type = &kLaneTypeType},
    {.index = P::kLaneType1 + 2, .id = "LaneType3", .defaultValue = 1.0f, .name = "Lane 3 Type", .type = &kLaneTypeType},
    {.index = P::kLaneType1 + 3, .id = "LaneType4", .defaultValue = 1.0f, .name = "Lane 4 Type", .type = &kLaneTypeType},
    {.index = P::kLaneType1 + 4, .id = "LaneType5", .defaultValue = 1.0f, .name = "Lane 5 Type", .type = &kLaneTypeType},
    {.index = P::kLaneType1 + 5, .id = "LaneType6", .defaultValue = 1.0f, .name = "Lane 6 Type", .type = &kLaneTypeType},
    {.index = P::kLaneType1 + 6, .id = "LaneType7", .defaultValue = 1.0f, .name = "Lane 7 Type", .type = &kLaneTypeType},
    {.index = P::kLaneType1 + 7, .id = "LaneType8", .defaultValue = 1.0f, .name = "Lane 8 Type", .type = &kLaneTypeType},
    {.index = P::kSpeed, .id = "Speed", .defaultValue = 0.5f, .name = "Speed", .type = &kSpeedType},
    {.index = P::kPattern1 + 0, .id = "Patt1", .name = "Patt 1"},
    {.index = P::kPattern1 + 1, .id = "Patt2", .name = "Patt 2"},
    {.index = P::kPattern1 + 2, .id = "Patt3", .name = "Patt 3"},
    {.index = P::kPattern1 + 3, .id = "Patt4", .name = "Patt 4"},
    {.index = P::kPattern1 + 4, .id = "Patt5", .name = "Patt 5"},
    {.index = P::kPattern1 + 5, .id = "Patt6", .name = "Patt 6"},
    {.index = P::kPattern1 + 6, .id = "Patt7", .name = "Patt 7"},
    {.index = P::kPattern1 + 7, .id = "Patt8", .name = "Patt 8"},
    {.index = P::kPattern1 + 8, .id = "Patt9", .name = "Patt 9"},
    {.index = P::kPattern1 + 9, .id = "Patt10", .name = "Patt 10"},
    {.index = P::kPattern1 + 10, .id = "Patt11", .name = "Patt 11"},
    {.index = P::kPattern1 + 11, .id = "Patt12", .name = "Patt 12"},
    {.index = P::kPatternName1 + 0, .id = "PattName1", .section = kSectionText, .name = "PattName 1"},
    {.index = P::kPatternName1 + 1, .id = "PattName2", .section = kSectionText, .name = "PattName 2"},
    {.index = P::kPatternName1 + 2, .id = "PattName3", .section = kSectionText, .name = "PattName 3"},
    {.index = P::kPatternName1 + 3, .id = "PattName4", .section = kSectionText, .name = "PattName 4"},
    {.index = P::kPatternName1 + 4, .id = "PattName5", .section = kSectionText, .name = "PattName 5"},
    {.index = P::kPatternName1 + 5, .id = "PattName6", .section = kSectionText, .name = "PattName 6"},
    {.index = P::kPatternName1 + 6, .id = "PattName7", .section = kSectionText, .name = "PattName 7"},
    {.index = P::kPatternName1 + 7, .id = "PattName8", .section = kSectionText, .name = "PattName 8"},
    {.index = P::kPatternName1 + 8, .id = "PattName9", .section = kSectionText, .name = "PattName 9"},
    {.index = P::kPatternName1 + 9, .id = "PattName10", .section = kSectionText, .name = "PattName 10"},
    {.index = P::kPatternName1 + 10, .id = "PattName11", .section = kSectionText, .name = "PattName 11"},
    {.index = P::kPatternName1 + 11, .id = "PattName12", .section = kSectionText, .name = "PattName 12"},
    {.index = P::kViewStep, .id = "ViewStep", .defaultValue = 0.0f, .name = "Edit Steps Select", .type = &kViewStepType},
    {.index = P::kViewLane, .id = "ViewLane", .defaultValue = 0.0f, .name = "View Lane", .type = &kViewLaneType},
    {.index = P::kViewPattern,
     .id = "ViewPattern",
     .defaultValue = 0.0f,
     .name = "Edit Pattern Select",
     .type = &kViewPatternType},
    {.index = P::kCurOutputs, .id = "CurOutputs", .name = "Current Outputs"},
    {.index = P::kResetNonSaveable, .id = "RESET_NONSAVEABLE_PARAMS", .name = ""},
};

// ---- pure helpers

int MonoStepSequencer::stepNotes(const StepSeqStep& step, int transposition, int octaveBase, int scaleType,
                                 int scaleRoot, int* out) {
    // Adds step offset, base note 24, transposition, chord interval and octave base, then corrects
    // to the scale. Offset 0, octave base 36, no transposition and chord 1 in Chromatic give 60,
    // 67, 72, 76, 79 and 84. out must have room for kChordNotes entries; the count returned can be
    // smaller, even 0, as notes out of range are dropped.
    const int chord = std::clamp(step.chord, 0, kChords - 1);
    const int count = chord == 0 ? 1 : kChordNotes;
    const int8_t* correction = kScaleCorrection[std::clamp(scaleType, 0, kScales - 1)];
    int written = 0;
    for (int i = 0; i < count; ++i) {
        // Wide arithmetic: a hostile octave base or offset cannot overflow.
        int64_t n = int64_t(std::clamp(step.noteOffset, -kNoteOffsetRange, kNoteOffsetRange)) + kOctaveBaseNote +
                    transposition + kChordIntervals[chord][i] + int64_t(octaveBase);
        // The margin of 24 at both ends keeps notes that the correction could still bring into
        // range, and bounds the value before the cast to int.
        if (n < -24 || n > kNoteLimit + 24)
            continue;
        int note = int(n);
        // Octaves of the transposed root are left alone even if the scale lacks them. Others are
        // looked up by their distance from the scale root: root 0 is A, and adding 3 accounts for
        // note 0 being a C. With scale root 3 (C), note 61 lands in column 1.
        if (positiveMod(note - transposition, 12) != 0)
            note += correction[positiveMod(note - scaleRoot + 3, 12)];
        if (note < 0 || note > kNoteLimit)
            continue; // a note outside 0..127 is not sent
        out[written++] = note;
    }
    return written;
}

// The audio code relies on these limits: rate indexes kStepBeats without a clamp, and loopStart <
// loopEnd gives each loop at least one step. loopEnd is exclusive and may equal kSteps. Velocity
// starts at 1, as a MIDI note-on of velocity 0 means a note-off.
bool MonoStepSequencer::validPattern(const StepSeqPattern& p) {
    for (const StepSeqLane& l : p.lanes) {
        if ((l.hasActiveSteps != 0 && l.hasActiveSteps != 1) || (l.type != 0 && l.type != 1) || l.rate < 0 ||
            l.rate >= kRates || (l.pingPong != 0 && l.pingPong != 1) || l.loopStart < 0 ||
            l.loopStart >= l.loopEnd || l.loopEnd > kSteps)
            return false;
        for (const StepSeqStep& s : l.steps)
            if (s.noteOffset < -kNoteOffsetRange || s.noteOffset > kNoteOffsetRange || s.velocity < 1 ||
                s.velocity > kNoteLimit || s.chord < 0 || s.chord >= kChords || s.gate < 0 || s.gate >= kGates ||
                !std::isfinite(s.value) || s.value < -1.0f || s.value > 1.0f)
                return false;
    }
    return true;
}

// ---- construction and main-thread messages

MonoStepSequencer::MonoStepSequencer(kxDSP_Parent* parent, kxStreamInfo* streamInfo)
    : ZxModule(parent, streamInfo), edit_(std::make_unique<Bank>()), loaded_(std::make_unique<Bank>()),
      answer_(std::make_unique<Bank>()), targets_(std::make_unique<StepSeqTargetList>()) {
    for (int i = 0; i < kPatterns; ++i) {
        edit_->patterns[i] = defaultPattern(i == 0);
        std::snprintf(names_[i], kNameBytes, "Pattern %d", i + 1);
    }
    *loaded_ = *edit_;
    fillBuiltinTargets(*targets_);
    published_.install(std::make_unique<Bank>(*edit_));
    bank_ = published_.current();
    buildDisplayList();
}

// Hands the audio thread a full copy, so edit_ can go on changing here without a half-written
// pattern being played. A change to edit_ has to be followed by this call, or it stays unheard.
void MonoStepSequencer::publish() {
    published_.publish(std::make_unique<Bank>(*edit_));
    displayStale_.store(true, std::memory_order_relaxed);
}

// A null info keeps the stream info already held. The bank is adopted without the startLanes()
// that process() adds for a running sequence, because stopSequencer() ends whatever was playing; a
// new key has to start the lanes again.
bool MonoStepSequencer::prepare(kxStreamInfo* info) {
    if (info)
        streamInfo = info;
    ZxMidiPartArp::prepare(streamInfo);
    applyAllParameters();
    clock_.refreshRates(streamInfo, &queue_);
    editorSampleRate_ = clock_.sampleRate();
    published_.adopt();
    bank_ = published_.current();
    stopSequencer();
    return true;
}

// Can be called on either thread. A lane type is also part of the edited pattern, which belongs to
// the main thread, so another thread only sets a bit, such as bit 2 for lane 3, and idle() does
// the edit. The range test relies on the lane switches and lane types lying between kLaneActive1
// and kSpeed in the enum.
void MonoStepSequencer::setParameter(int index, float value) {
    ZxModule::setParameter(index, value);
    const bool shown = (index >= kLaneActive1 && index < kSpeed) || (index >= kViewStep && index <= kViewPattern);
    if (!shown || std::isnan(value))
        return;
    const bool main = platform::isMainThread();
    if (index >= kLaneType1 && index < kLaneType1 + kLanes) {
        if (main)
            applyLaneType(index - kLaneType1, values[index]);
        else
            pendingLaneTypes_.fetch_or(1u << (index - kLaneType1), std::memory_order_release);
    }
    displayStale_.store(true, std::memory_order_relaxed);
    if (main)
        buildDisplayList();
}

void MonoStepSequencer::applyLaneType(int l, float value) {
    StepSeqLane& lane = edit_->patterns[currentPattern()].lanes[l];
    const int type = kParameters[kLaneType1 + l].type->toIndex(value) > 0 ? 1 : 0;
    if (lane.type == type)
        return;
    lane.type = type;
    publish();
}

void MonoStepSequencer::idle() {
    // Taking all bits at once leaves one set later for the next call. The type is read from values
    // afterwards, so several changes between two calls end in the latest one.
    uint32_t lanes = pendingLaneTypes_.exchange(0, std::memory_order_acquire);
    for (int l = 0; lanes; ++l, lanes >>= 1)
        if (lanes & 1)
            applyLaneType(l, values[kLaneType1 + l]);
    published_.collect();
    // The audio thread switches patterns by key without marking the display stale, so the drawn
    // pattern is compared as well.
    if (displayStale_.load(std::memory_order_relaxed) || drawnPattern_ != currentPattern())
        buildDisplayList();
    resetMark_ = 0;
    ZxModule::idle();
}

// Works on a local pattern and stores it only if valid, so a refused chunk changes nothing.
// loaded_ receives the pattern as it arrived, while applyLaneType() changes edit_ alone.
bool MonoStepSequencer::setPatternChunk(int index, const void* data, int size) {
    if (!data || size <= 0 || size > int(sizeof(StepSeqPattern)))
        return false;
    // A shorter chunk overwrites the head of the pattern; the result is checked whole.
    StepSeqPattern next = edit_->patterns[index];
    std::memcpy(&next, data, size_t(size));
    if (!validPattern(next))
        return false;
    edit_->patterns[index] = next;
    loaded_->patterns[index] = next;
    publish();
    buildDisplayList();
    return true;
}

bool MonoStepSequencer::setSelection(uint32_t code, const void* data, int size) {
    if (!data || size < int(sizeof(int32_t)))
        return false;
    int32_t value;
    std::memcpy(&value, data, sizeof value);
    const bool isA = code - kCodeSelectA1 < uint32_t(kSelectionLanes);
    const int l = int(code - (isA ? kCodeSelectA1 : kCodeSelectB1));
    // Selection A names a target of the list; B an octave of a note lane or a parameter of the
    // target an automation lane names.
    int limit;
    if (isA) {
        limit = targets_->count;
    } else if (edit_->patterns[currentPattern()].lanes[l].type == 0) {
        limit = kOctaves;
    } else {
        // laneSelection_ holds pairs: entry 2 * l is selection A of lane l, the next one B. A
        // target outside the list gives a limit of 0, which refuses any B.
        const int target = laneSelection_[2 * l].load(std::memory_order_relaxed);
        limit = target >= 0 && target < targets_->count ? targets_->parameterCounts[target] : 0;
    }
    if (value < 0 || value >= limit)
        return false;
    // Notes sounding under the old selection are ended by the next process(), while the lanes run
    // on.
    silenceRequest_.store(true, std::memory_order_release);
    laneSelection_[2 * l + (isA ? 0 : 1)].store(value, std::memory_order_relaxed);
    return true;
}

bool MonoStepSequencer::setData(uint32_t code, const void* data, int size) {
    if (code >= uint32_t(kPattern1) && code < uint32_t(kPattern1 + kPatterns))
        return setPatternChunk(int(code) - kPattern1, data, size);
    if (code >= uint32_t(kPatternName1) && code < uint32_t(kPatternName1 + kPatterns)) {
        if (!data || size < 0)
            return false;
        const char* text = static_cast<const char*>(data);
        // The text may lack a terminator, so its length is bounded by size. A name longer than
        // kLongestName, or one sent with a larger size, leaves the slot unchanged and still counts
        // as handled.
        const size_t length = strnlen(text, size_t(size));
        if (size <= kLongestName && length <= size_t(kLongestName)) {
            char* slot = names_[code - uint32_t(kPatternName1)];
            std::memcpy(slot, text, length);
            slot[length] = '\0';
        }
        return true;
    }
    switch (code) {
    case kCurOutputs: {
        if (!data || size < 0 || size > int(sizeof selectionAnswer_))
            return false;
        // Starts from the current values so that a shorter message replaces only the leading ones,
        // and stores only after all are checked. The bound is kTargets rather than the present
        // list, unlike in setSelection(), and no silence is requested.
        int32_t next[2 * kLanes];
        for (int i = 0; i < 2 * kLanes; ++i)
            next[i] = laneSelection_[i].load(std::memory_order_relaxed);
        std::memcpy(next, data, size_t(size));
        for (int32_t v : next)
            if (v < 0 || v >= StepSeqTargetList::kTargets)
                return false;
        for (int i = 0; i < 2 * kLanes; ++i)
            laneSelection_[i].store(next[i], std::memory_order_relaxed);
        return true;
    }
    case kResetNonSaveable:
        resetMark_ = 1;
        return true;
    case kCodeMasterGroove: {
        if (!data || size < int(sizeof(float) * 16))
            return false;
        // Offsets in beats for 16 sixteenth notes, added to step times by grooveOffset(). They are
        // stored one by one: a step scheduled meanwhile may blend an old and a new entry, but each
        // float is read whole.
        float table[16];
        std::memcpy(table, data, sizeof table);
        for (float v : table)
            if (!std::isfinite(v) || std::fabs(v) > 16.0f)
                return false;
        for (int i = 0; i < 16; ++i)
            masterGroove_[i].store(table[i], std::memory_order_relaxed);
        return true;
    }
    case kCodeTargetList: {
        // The list is copied: the sender's memory is not ours to keep.
        if (!data || size != int(sizeof(StepSeqTargetList)))
            return false;
        auto next = std::make_unique<StepSeqTargetList>();
        std::memcpy(next.get(), data, sizeof(StepSeqTargetList));
        if (next->count < 0 || next->count > StepSeqTargetList::kTargets)
            return false;
        for (int t = 0; t < StepSeqTargetList::kTargets; ++t) {
            if (next->parameterCounts[t] < 0 || next->parameterCounts[t] > StepSeqTargetList::kTargets)
                return false;
            next->names[t][StepSeqTargetList::kNameBytes - 1] = '\0';
            for (auto& name : next->parameterNames[t])
                name[StepSeqTargetList::kNameBytes - 1] = '\0';
        }
        targets_ = std::move(next);
        return true;
    }
    case kCodeStop:
        stopRequest_.store(true, std::memory_order_release);
        return true;
    case kCodeEdit:
    case kCodeEditAction: {
        if (!data || size < int(3 * sizeof(int32_t)))
            return false;
        int32_t a[3];
        std::memcpy(a, data, sizeof a);
        return handleEditAction(a[0], a[1], a[2]);
    }
    case kCodeMidiFileBytes:
    case kCodeMidiFilePath:
        return false; // nothing would fill a pattern from the file
    default:
        break;
    }
    if (code - kCodeSelectA1 < uint32_t(kSelectionLanes) || code - kCodeSelectB1 < uint32_t(kSelectionLanes))
        return setSelection(code, data, size);
    return ZxMidiPartArp::setData(code, data, size);
}

// Answers lie in memory this object keeps, so a pointer is good only until a later query or change
// overwrites it; patterns share one answer slot and must be copied before asking for another. size
// may be null, in which case the length goes to a dummy.
const void* MonoStepSequencer::getData(uint32_t code, int* size) {
    int dummy = 0;
    int& out = size ? *size : dummy;
    if (code >= uint32_t(kPattern1) && code < uint32_t(kPattern1 + kPatterns)) {
        answer_->patterns[0] = edit_->patterns[code - uint32_t(kPattern1)];
        out = int(sizeof(StepSeqPattern));
        return &answer_->patterns[0];
    }
    if (code >= uint32_t(kPatternName1) && code < uint32_t(kPatternName1 + kPatterns)) {
        const char* name = names_[code - uint32_t(kPatternName1)];
        out = int(strnlen(name, kNameBytes - 1)) + 1;
        return name;
    }
    if (code - kCodeSelectA1 < uint32_t(kSelectionLanes) || code - kCodeSelectB1 < uint32_t(kSelectionLanes)) {
        const bool listB = code - kCodeSelectB1 < uint32_t(kSelectionLanes);
        out = int(sizeof(StepSeqListBuffer));
        return selectionList(int(code - (listB ? kCodeSelectB1 : kCodeSelectA1)), listB);
    }
    switch (code) {
    case kCurOutputs:
        for (int i = 0; i < 2 * kLanes; ++i)
            selectionAnswer_[i] = laneSelection_[i].load(std::memory_order_relaxed);
        out = int(sizeof selectionAnswer_);
        return selectionAnswer_;
    case kResetNonSaveable:
        out = 1;
        return &resetAnswer_;
    case kCodeDisplayLayout:
        out = int(sizeof layoutAnswer_);
        return layoutAnswer_;
    case kCodeRedraw:
        out = int(sizeof redrawCounter_);
        return &redrawCounter_;
    case kCodeDisplay:
        out = kDisplaySprites * int(sizeof(StepSeqSprite));
        return displayList();
    case kCodeCursor:
        out = kCursorSprites * int(sizeof(StepSeqSprite));
        return cursorList();
    case kCodeMenu: {
        const StepSeqListBuffer* list = popupList();
        out = list ? int(sizeof(StepSeqListBuffer)) : 0;
        return list;
    }
    default:
        out = 0;
        return nullptr;
    }
}

// ---- parameters and rates

void MonoStepSequencer::applyParameter(int index, float value) {
    const kxParameterType* type = kParameters[index].type;
    const int n = type ? type->toIndex(value) : 0;
    switch (index) {
    case kActive:
        active_ = n > 0;
        break;
    case kLatch:
        latch_ = n > 0;
        // Switching latch off with no key down stops at once, because no release would come to do
        // it.
        if (!latch_ && running_ && held_.count == 0)
            stopSequencer();
        break;
    case kMasterGrooveDepth:
        masterGrooveDepth_ = value;
        break;
    case kGrooveMode:
        grooveMode_ = std::clamp(n, 0, 5);
        break;
    case kGrooveDepth:
        grooveDepth_ = value;
        break;
    case kHumanizeDepth:
        humanizeDepth_ = value;
        break;
    case kScaleRoot:
        scaleRoot_ = n > 0 ? n - 1 : 0; // "From Master": the master root, which stays A
        break;
    case kScaleType:
        scaleType_ = n > 0 ? std::min(n - 1, kScales - 1) : 0;
        break;
    case kSpeed: {
        const double factor = kSpeedFactors[std::clamp(n, 0, 2)];
        if (factor == clock_.speedFactor())
            break;
        const int64_t now = clock_.blockStart();
        // Re-anchoring must use the rate from before setSpeedFactor(), as it fixes the beat
        // reached so far. Otherwise the whole span since the old anchor would be counted at the
        // new speed. startLanes() then replaces the queue entries timed at the old speed.
        for (LaneClock& c : lanes_)
            c.reanchor(now, clock_.effBeatsPerSample());
        clock_.setSpeedFactor(factor);
        if (running_)
            startLanes(now);
        break;
    }
    default:
        if (index >= kLaneActive1 && index < kLaneActive1 + kLanes)
            laneActive_[index - kLaneActive1] = n > 0;
        break;
    }
}

void MonoStepSequencer::refreshRates() {
    const int64_t now = clock_.blockStart();
    const double before = clock_.effBeatsPerSample();
    if (!clock_.refreshRates(streamInfo, &queue_))
        return;
    // The lanes keep their beat at the change and move on at the new rate.
    for (LaneClock& c : lanes_) {
        // The beat has to be taken before anchorSample moves, and at the old rate. With the anchor
        // at beat 2 and 12000 samples passed at 24000 per beat, a forward lane now stands at beat
        // 2.5.
        c.anchorBeat = c.at(now, before);
        c.anchorSample = now;
    }
    if (running_)
        startLanes(now);
}

void MonoStepSequencer::hostInfoChanged(unsigned mask, double value) {
    refreshRates();
    if (mask & SequencerClock::kHostStopped)
        stopSequencer();
    ZxMidiPartArp::hostInfoChanged(mask, value);
}

// ---- notes and lanes (audio thread)

bool MonoStepSequencer::handleMidi(const uint8_t* message) {
    takeParameters();
    if (!message)
        return false;
    const uint8_t type = message[0] & 0xF0;
    // While the part is active, notes are consumed as control input and not passed on; a note-on
    // with velocity 0 counts as a release. With Active off they go to the base class unchanged.
    if (active_ && (type == kEventNote || type == kEventExtendedNote || type == 0x90)) {
        handleNoteInput(message, message[2] > 0);
        return true;
    }
    if (active_ && type == kNoteOffStatus) {
        handleNoteInput(message, false);
        return true;
    }
    if (type == kController && (message[1] == 120 || message[1] == kAllNotesOff))
        std::fill(std::begin(sounding_), std::end(sounding_), false); // it ends the children's notes
    return ZxMidiPart::handleMidi(message);
}

// Pressed keys from kTransposeSplit up only set the transposition, key 62 giving 2 if it lies
// there. The twelve keys from kPatternKeyBase choose pattern 0 to 11 and are the ones held_
// tracks.
void MonoStepSequencer::handleNoteInput(const uint8_t* message, bool noteOn) {
    const int key = message[1] & 0x7F;
    const int64_t now = clock_.blockStart();
    if (noteOn && key >= kTransposeSplit) {
        transposition_ = key % 12;
        return;
    }
    if (key < kPatternKeyBase || key > kPatternKeyBase + 11)
        return;
    if (noteOn) {
        held_.add(key);
        const int pattern = key - kPatternKeyBase;
        const bool changed = pattern != currentPattern();
        currentPattern_.store(pattern, std::memory_order_relaxed);
        // A fresh start puts each clock at beat 0 on this sample; lastEvent -1 says nothing has
        // been played. When only the pattern changes, the clocks are kept, so the new pattern goes
        // on from the beat reached.
        if (!running_) {
            for (LaneClock& c : lanes_) {
                c.anchorBeat = 0.0;
                c.anchorSample = now;
                c.direction = 0;
                c.running = true;
                c.lastEvent = -1;
                c.lastStep = -1;
            }
        }
        if (!running_ || changed) {
            running_ = true;
            startLanes(now);
        }
        return;
    }
    held_.remove(key);
    if (held_.count == 0 && running_ && (!latch_ || stopOnRelease_))
        stopSequencer();
}

// Beat of the first lane that is running and has steps, for a lane that joins later to line up
// with. With no such lane the sequencer is stopped as a side effect, so the caller must check for
// kStopped.
double MonoStepSequencer::referenceLaneTime(int64_t now) {
    if (!running_)
        return kStopped;
    for (int l = 0; l < kLanes; ++l)
        if (lane(l).hasActiveSteps && lanes_[l].running)
            return lanes_[l].at(now, clock_.effBeatsPerSample());
    stopSequencer();
    return kStopped;
}

// Rebuilds the lanes' queue entries from the given sample on: each lane with steps is re-anchored,
// its next step found and brought into the loop, and one entry queued. Needed after whatever makes
// queued times or steps wrong, such as a new bank, pattern, tempo or speed.
void MonoStepSequencer::startLanes(int64_t now) {
    if (!running_)
        return;
    // Note-offs stay queued, so notes already sounding still end on time.
    queue_.command(ZxEventQueue::kCancelAllButNoteOffs, 0);
    const double bps = clock_.effBeatsPerSample();
    for (int l = 0; l < kLanes && running_; ++l) {
        const StepSeqLane& ln = lane(l);
        LaneClock& c = lanes_[l];
        if (!ln.hasActiveSteps) {
            c.running = false;
            continue;
        }
        const double L = kStepBeats[ln.rate];
        const double loopLength = (ln.loopEnd - ln.loopStart) * L;
        if (!c.running) {
            const double t = referenceLaneTime(now);
            if (t <= kStopped)
                return; // nothing left to follow: stopped
            c.anchorBeat = t;
            c.anchorSample = now;
            c.running = true;
        }
        c.reanchor(now, bps);
        // Forwards, this is the next step unless one began less than 1% of a step ago. With L =
        // 0.25, beat 1.1 gives 1.3475 / 0.25 = 5.39, so step 5, while beat 1.002 gives 4.998, so
        // step 4 is still played. Backwards, plain truncation gives the step below: beat 1.1 leads
        // to step 4.
        const auto stepAt = [&] {
            return int(std::trunc(c.direction == 0 ? (c.anchorBeat + kStartTolerance * L) / L : c.anchorBeat / L));
        };
        int p = stepAt();
        // The anchor moves by a whole loop, so the place within the loop is kept. For loop steps 0
        // to 15 at L = 0.25, beat 4.1 gives step 17; taking off 4 beats leaves beat 0.1 and step
        // 1.
        if (p >= ln.loopEnd) {
            c.anchorBeat -= loopLength;
            p = stepAt();
        }
        if (p < ln.loopStart) {
            c.anchorBeat += loopLength;
            p = stepAt();
        }
        // A clock far outside its loop (a loop shortened under it) comes back inside.
        if (p < ln.loopStart || p >= ln.loopEnd) {
            c.anchorBeat = ln.loopStart * L;
            p = ln.loopStart;
        }
        // The step this lane has just played is not played again by a restart within it (a
        // speed change or an edit right after the step).
        if (p == c.lastStep && c.lastEvent >= 0 && double(now - c.lastEvent) * bps < kStartTolerance * L) {
            if (c.direction == 0 && ++p >= ln.loopEnd) {
                c.anchorBeat -= loopLength;
                p = ln.loopStart;
            } else if (c.direction == 1 && p > ln.loopStart) {
                --p;
            }
        }
        c.position = p;
        scheduleLaneStep(l, now, false);
    }
}

// Sum in beats of the master groove and this part's groove mode. Position 1.125 in a 4-beat bar is
// sixteenth 4.5, so entries 4 and 5 of the master table are averaged; after entry 15, entry 0 is
// blended in.
double MonoStepSequencer::grooveOffset(double position, double stepLength) const {
    (void)stepLength;
    double offset = 0.0;
    // The master groove: the 16 entries over the bar's sixteenths, linearly between them.
    double y = std::fmod(std::fmod(position, clock_.barLength()) * 4.0, 16.0);
    // A bar length of 0 makes fmod return NaN, which must not reach the index.
    if (!std::isfinite(y))
        y = 0.0;
    if (y < 0.0)
        y += 16.0;
    // Adding 16 to a tiny negative y can round to exactly 16, hence the limit; f is then 1 and
    // entry 0 counts in full.
    const int k = std::min(int(y), 15);
    const double f = y - k;
    offset += ((1.0 - f) * masterGroove_[k].load(std::memory_order_relaxed) +
               f * masterGroove_[(k + 1) % 16].load(std::memory_order_relaxed)) *
              masterGrooveDepth_;
    // The groove mode at the master-grooved position. This part's "Laid Back" and "Ahead" are
    // the shared groove's "Ahead" and "Laid Back" templates.
    static constexpr int kSharedMode[6] = {SequencerGroove::kSwing32, SequencerGroove::kSwing16,
                                           SequencerGroove::kSwing8,  SequencerGroove::kSwing4,
                                           SequencerGroove::kAhead,   SequencerGroove::kLaidBack};
    if (grooveDepth_ > 0.0f) {
        SequencerGroove groove;
        groove.setMode(kSharedMode[grooveMode_]);
        platform::RandomStream unused{1};
        offset += double(groove.offsetAt(position + offset, clock_.barLength(), nullptr, unused)) * grooveDepth_;
    }
    return offset;
}

// Queues the one entry that carries lane l forward: the step at c.position, at the time its beat
// falls on. Without an entry the lane would stand still, so rests and muted steps are queued too.
void MonoStepSequencer::scheduleLaneStep(int l, int64_t now, bool fromFire) {
    const StepSeqLane& ln = lane(l);
    LaneClock& c = lanes_[l];
    if (!running_ || !ln.hasActiveSteps || !c.running)
        return;
    const double L = kStepBeats[ln.rate];
    const int p = std::clamp(c.position, 0, kSteps - 1);
    double T = p * L;
    T += grooveOffset(T, L);
    if (humanizeDepth_ > 0.0f)
        T += double(platform::rand()) * L * humanizeDepth_ * kHumanizeScale;
    // A lane's beat rises forwards and falls backwards, so the distance changes sign. Forwards
    // from beat 0 to T = 1 at 24000 samples per beat is 24000 samples; backwards from beat 3.75 to
    // T = 3.5 is 6000. A step already passed gives 0 in samplesOf().
    const double span = c.direction == 0 ? T - c.anchorBeat : c.anchorBeat - T;
    int64_t at = c.anchorSample + samplesOf(span, clock_.effSamplesPerBeat());
    // Never in the past, and a lane fires at most once per sample (steps shorter than a sample
    // at absurd tempi cannot stall the block).
    at = std::max(at, fromFire ? now + 1 : now);
    at = std::max(at, c.lastEvent + 1);
    const int32_t time = int32_t(std::min<int64_t>(at - clock_.blockStart(), kLongestDelay));
    const StepSeqStep& s = ln.steps[p];
    // Whether the step sounds is settled here, not when it fires, so a lane switched on or off is
    // heard from the next step scheduled. A silent step becomes a rest, which keeps a muted lane
    // in time with the others.
    if ((s.flags & 1) && laneActive_[l] && ln.type == 0) {
        uint8_t e[44] = {ZxEventQueue::kNote, uint8_t(p)};
        storeField<int32_t>(e + kNoteTime, time);
        storeField<int32_t>(e + kNoteTag, l);
        queue_.queueEvent(e);
    } else {
        uint8_t e[24] = {ZxEventQueue::kCustom, (s.flags & 1) && laneActive_[l] ? kAutomation : kRest};
        storeField<int32_t>(e + kCustomTime, time);
        storeField<int32_t>(e + kCustomTag, l);
        queue_.queueEvent(e);
    }
}

// Called once the step at c.position has fired: picks the following step and queues it. The played
// step and its sample are noted first, for startLanes() to avoid repeating it and for the limit of
// one event per sample.
void MonoStepSequencer::advanceLane(int l, int64_t now) {
    const StepSeqLane& ln = lane(l);
    LaneClock& c = lanes_[l];
    if (!running_ || !ln.hasActiveSteps || !c.running)
        return;
    c.lastEvent = now;
    c.lastStep = c.position;
    const double L = kStepBeats[ln.rate];
    const double bps = clock_.effBeatsPerSample();
    int p = c.position;
    if (c.direction == 0) {
        if (++p >= ln.loopEnd) {
            if (ln.pingPong) {
                // Turn: the last step of the loop sounds again on the way back.
                c.reanchor(now, bps);
                // Adding L puts the repeat one step later. With L = 0.25, step 3 fired at beat
                // 0.75 moves the anchor to 1.0, and counting down to 0.75 takes 0.25 beats.
                c.anchorBeat += L;
                c.direction = 1;
                p = std::max(p - 1, ln.loopStart);
            } else {
                // Take loop steps 0 to 3 at L = 0.25 with the anchor at beat 0: after step 3 the
                // anchor becomes -1, so step 0 at beat 0 lies 1 beat after the anchor sample,
                // where step 4 would have been.
                c.anchorBeat -= (ln.loopEnd - ln.loopStart) * L;
                p = ln.loopStart;
            }
        }
    } else if (--p < ln.loopStart) {
        // Turn: the first step sounds again on the way forwards.
        c.reanchor(now, bps);
        c.anchorBeat -= L;
        c.direction = 0;
        p = ln.loopStart;
    } else if (p >= ln.loopEnd) {
        p = ln.loopEnd - 1; // a loop shortened while running backwards
    }
    c.position = p;
    scheduleLaneStep(l, now, true);
}

// Sends the step's notes and queues their ends. A key that still sounds is ended first, and its
// queued note-off is cancelled; left in the queue, it would cut the new note short. Chord notes
// corrected onto one key queue two note-offs, of which the second finds the flag cleared and is
// dropped.
void MonoStepSequencer::playStep(const StepSeqStep& step, int octaveBase, int64_t now) {
    int notes[kChordNotes];
    const int count = stepNotes(step, transposition_, octaveBase, scaleType_, scaleRoot_, notes);
    const int32_t gate =
        int32_t(std::max<int64_t>(samplesOf(kGateBeats[std::clamp(step.gate, 0, kGates - 1)], clock_.effSamplesPerBeat()), 1));
    const int32_t due = int32_t(std::min<int64_t>(now - clock_.blockStart() + gate, kLongestDelay));
    for (int i = 0; i < count; ++i) {
        if (sounding_[notes[i]]) {
            const uint8_t off[3] = {kNoteOffStatus, uint8_t(notes[i]), 0};
            ZxMidiPart::handleMidi(off);
        }
        sounding_[notes[i]] = true;
        ZxNoteEvent on;
        on.note = uint8_t(notes[i]);
        on.velocity = uint8_t(std::clamp(step.velocity, 1, kNoteLimit));
        ZxMidiPart::handleMidi(reinterpret_cast<const uint8_t*>(&on));
        queue_.command(ZxEventQueue::kCancelNoteOffsOfKey, notes[i]);
    }
    for (int i = 0; i < count; ++i) {
        uint8_t e[16] = {ZxEventQueue::kMidi, kNoteOffStatus, uint8_t(notes[i]), 0};
        storeField<int32_t>(e + kMidiTime, due);
        storeField<int32_t>(e + kMidiTag, -1);
        queue_.queueEvent(e);
    }
}

// Handles the entry at the head of the queue. A note step plays and then advances its lane, a rest
// only advances it, and a note-off touches no lane. offset counts samples from the block start, so
// the sum below is the absolute time.
void MonoStepSequencer::fireScheduledEvent(int32_t offset) {
    uint8_t e[ZxEventQueue::kEntrySize];
    if (!queue_.takeHead(e))
        return;
    const int64_t now = clock_.blockStart() + offset;
    int l = -1;
    switch (e[0]) {
    case ZxEventQueue::kNote: {
        l = loadField<int32_t>(e + kNoteTag);
        if (l < 0 || l >= kLanes)
            return;
        const int b = laneSelection_[2 * l + 1].load(std::memory_order_relaxed);
        playStep(lane(l).steps[std::min<int>(e[1], kSteps - 1)], 12 * b, now);
        break;
    }
    case ZxEventQueue::kMidi:
        // The flag is clear when the note was already ended, by an all-notes-off or by another
        // note-off for the same key, and nothing is sent then. e + 1 is the bare MIDI message
        // behind the entry type.
        if (e[1] == kNoteOffStatus && sounding_[e[2] & 0x7F]) {
            sounding_[e[2] & 0x7F] = false;
            ZxMidiPart::handleMidi(e + 1);
        }
        return;
    case ZxEventQueue::kCustom:
        l = loadField<int32_t>(e + kCustomTag);
        break;
    default:
        return; // cancelled
    }
    if (l >= 0 && l < kLanes)
        advanceLane(l, now);
}

// Leaves the lanes and the queue as they are; note-offs still queued for these notes are ignored
// later because the flags are clear.
void MonoStepSequencer::allNotesOff() {
    std::fill(std::begin(sounding_), std::end(sounding_), false);
    const uint8_t off[3] = {kController, kAllNotesOff, 0};
    ZxMidiPart::handleMidi(off);
}

// Clearing the queue also throws away pending note-offs, so allNotesOff() must follow to end what
// sounds. held_, pattern and transposition stay: keys still down do not restart the lanes, a new
// note-on does.
void MonoStepSequencer::stopSequencer() {
    running_ = false;
    runningShown_.store(false, std::memory_order_release);
    for (LaneClock& c : lanes_)
        c.running = false;
    queue_.command(ZxEventQueue::kClear, 0);
    allNotesOff();
}

void MonoStepSequencer::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    refreshRates();
    // The exchange takes the request once. With keys down the stop waits for the last release in
    // handleNoteInput(), which then stops even a latched sequence.
    if (stopRequest_.exchange(false, std::memory_order_acquire)) {
        if (held_.count > 0)
            stopOnRelease_ = true;
        else if (running_)
            stopSequencer();
    }
    if (silenceRequest_.exchange(false, std::memory_order_acquire))
        allNotesOff();
    if (published_.adopt()) {
        // Queued steps were timed by the old bank's rates and loops, so a running sequence is
        // scheduled anew from the clocks it has.
        bank_ = published_.current();
        if (running_)
            startLanes(clock_.blockStart());
    }
    processQueued(inputs, outputs, frames, status, offset);
    clock_.endBlock(frames);
    // What the editor's cursor list reads.
    for (int l = 0; l < kLanes; ++l)
        positionShown_[l].store(lanes_[l].position, std::memory_order_relaxed);
    // Stored after the positions with release order: a reader that acquires this value also sees
    // the positions written before it.
    runningShown_.store(running_, std::memory_order_release);
    samplesRendered_.store(clock_.blockStart(), std::memory_order_relaxed);
}

} // namespace Orb::Zx
