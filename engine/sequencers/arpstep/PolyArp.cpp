/*
 * Turns incoming notes into arpeggios and plays them into the child modules. handleMidi tracks
 * keys and pedal and arms or starts arpeggios; process cuts the block at each nextEvent, renders
 * the children up to it and lets fire send the event, prepare the following one and schedule it.
 * In mono mode arps_[0] plays the held keys; in poly mode a key gets an arpeggio of its own, with
 * a chord folded into the scale. The arpeggios share blockStart_, an absolute sample count, as
 * their clock, and noteSounding_, which keeps shared notes from being ended twice.
 */
#include "engine/sequencers/arpstep/PolyArp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/ZxEvent.h"
#include "framework/kxParameterType.h"
#include "framework/kxStreamInfo.h"
#include "platform/Random.h"

namespace Orb::Zx {

namespace {

constexpr uint8_t kNoteOff = 0x80, kNoteOnMidi = 0x90, kController = 0xB0;
constexpr uint8_t kSustainPedal = 64, kAllSoundOff = 120, kAllNotesOff = 123;

// Step length in beats, by Rate entry.
constexpr double kStepBeats[] = {1.0, 0.75, 0.6666667, 0.5, 0.375, 0.3333333, 0.25, 0.1875, 0.1666667, 0.125};
// Semitones of the root and the degrees 2nd .. 7th.
constexpr int kDegreeSemitones[1 + PolyArp::kDegrees] = {0, 2, 4, 5, 7, 9, 11};
// Scale fold by semitone above the key's root: major, minor.
constexpr int kFold[2][12] = {{0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0}, {0, 1, 0, 0, -1, 0, 1, 0, 0, -1, 0, -1}};
constexpr int32_t kOff = PolyArp::kCounterOff;
// BreakEvery / CombineEvery counts by entry (first, second); the first entry switches off.
constexpr int32_t kStepFirst[] = {kOff, 3, 4, 5, 6, 7, 8, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 6, 6, 7};
// A pair such as 3/4 alternates its counts: 3 steps, then 4, then 3 again. Entries with a single
// number hold it in both tables.
constexpr int32_t kStepSecond[] = {kOff, 3, 4, 5, 6, 7, 8, 4, 5, 6, 7, 8, 5, 6, 7, 8, 6, 7, 8, 7, 8, 8};
constexpr int32_t kAccentFirst[] = {kOff, 2, 3, 4, 5, 6, 7, 8, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 6, 6, 7};
constexpr int32_t kAccentSecond[] = {kOff, 2, 3, 4, 5, 6, 7, 8, 4, 5, 6, 7, 8, 5, 6, 7, 8, 6, 7, 8, 7, 8, 8};
constexpr int32_t kResetCounts[] = {2, 3, 4, 5, 6, 7, 8, 12, 16, 24, 32, 64, PolyArp::kResetNever};
// A counter above this was switched off and is loaded when a pattern setting turns it on.
constexpr int32_t kCounterIdle = 10000;
// The longest run time taken for an arpeggio that has not run yet (it is the one to reuse last).
constexpr double kShortestRun = 0.00001;
// Tempi giving fewer samples per beat than this are ignored (the events of a block stay finite).
constexpr double kLeastSamplesPerBeat = 1.0;

template <class T, size_t N> T entry(const T (&table)[N], int index) {
    return table[std::clamp(index, 0, int(N) - 1)];
}

// These lists pair by position with the tables above, so a list and its tables have to change
// together. In kKeyType even positions are major and odd ones minor, which quantizeToScale relies
// on.
const kxParameterTypeString kRateType("1/4 note|1/8 dotted|1/4 triplet|1/8 note|1/16 dotted|1/8 triplet|1/16 "
                                      "note|1/32 dotted|1/16 triplet|1/32 note");
const kxParameterTypeString kModeType("Up|Down|Up/Down|Up Alt|Down Alt|Random");
const kxParameterTypeString kKeyType("A|Am|A#|A#m|B|Bm|C|Cm|C#|C#m|D|Dm|D#|D#m|E|Em|F|Fm|F#|F#m|G|Gm|G#|G#m");
const kxParameterTypeString kAccentType("--|2|3|4|5|6|7|8|3/4|3/5|3/6|3/7|3/8|4/5|4/6|4/7|4/8|5/6|5/7|5/8|6/7|"
                                        "6/8|7/8");
const kxParameterTypeString kStepType("--|3|4|5|6|7|8|3/4|3/5|3/6|3/7|3/8|4/5|4/6|4/7|4/8|5/6|5/7|5/8|6/7|6/8|7/8");
const kxParameterTypeString kResetType("2|3|4|5|6|7|8|12|16|24|32|64|Never");
const kxParameterTypePercent kPercentType("%.0f", "%", 0.0f, 100.0f);

} // namespace

using P = PolyArp;
const kxParameterInfo PolyArp::kParameters[kParameterCount] = {
    {.index = P::kActive, .id = "Active", .defaultValue = 1.0f, .name = "On", .type = &kxOnOffType},
    {.index = P::kRate, .id = "Rate", .defaultValue = 0.67f, .name = "Rate", .type = &kRateType},
    {.index = P::kMode, .id = "Mode", .defaultValue = 0.0f, .name = "Mode", .type = &kModeType},
    {.index = P::kPolyMode, .id = "PolyMode", .defaultValue = 1.0f, .name = "Mode", .type = &kxOnOffType},
    {.index = P::kScale, .id = "Scale", .defaultValue = 0.0f, .name = "Scale", .type = &kKeyType},
    {.index = P::kSwing, .id = "Swing", .defaultValue = 0.0f, .name = "Swing", .type = &kPercentType},
    {.index = P::kGate, .id = "Gate", .defaultValue = 0.5f, .name = "Gate", .type = &kPercentType},
    {.index = P::kAdd2, .id = "Add2", .defaultValue = 0.0f, .name = "Add 2nd", .type = &kxOnOffType},
    {.index = P::kAdd3, .id = "Add3", .defaultValue = 1.0f, .name = "Add 3rd", .type = &kxOnOffType},
    {.index = P::kAdd4, .id = "Add4", .defaultValue = 0.0f, .name = "Add 4th", .type = &kxOnOffType},
    {.index = P::kAdd5, .id = "Add5", .defaultValue = 1.0f, .name = "Add Fifth", .type = &kxOnOffType},
    {.index = P::kAdd6, .id = "Add6", .defaultValue = 0.0f, .name = "Add Sixth", .type = &kxOnOffType},
    {.index = P::kAdd7, .id = "Add7", .defaultValue = 0.0f, .name = "Add Seventh", .type = &kxOnOffType},
    {.index = P::kAddOctave1, .id = "AddOctave1", .defaultValue = 1.0f, .name = "Add Octave 1", .type = &kxOnOffType},
    {.index = P::kAddOctave2, .id = "AddOctave2", .defaultValue = 0.0f, .name = "Add Octave 2", .type = &kxOnOffType},
    {.index = P::kAddOctave3, .id = "AddOctave3", .defaultValue = 0.0f, .name = "Add Octave 3", .type = &kxOnOffType},
    {.index = P::kAccentEvery,
     .id = "AccentEvery",
     .defaultValue = 0.0f,
     .name = "Accent Every x Steps",
     .type = &kAccentType},
    {.index = P::kBreakEvery, .id = "BreakEvery", .defaultValue = 0.0f, .name = "Break Every x Steps", .type = &kStepType},
    {.index = P::kCombineEvery,
     .id = "CombineEvery",
     .defaultValue = 0.0f,
     .name = "Combine Every x Steps",
     .type = &kStepType},
    {.index = P::kResetEvery, .id = "ResetEvery", .defaultValue = 0.0f, .name = "Reset Every x Steps", .type = &kResetType},
};

// ---- one arpeggio

void PolyArp::ComplexArp::loadCounters() {
    // With counts of 3, the break falls on the third step, the accent on the first and fourth, and
    // a combined pair starts on the first and fourth. A phase of 1 means that the next reload
    // takes the second count.
    breakOffset = 0;
    breakCounter = breakFirst - 1;
    breakPhase = 1;
    accentCounter = accentFirst < kCounterOff ? 0 : kCounterOff; // the first step is accented
    accentPhase = 0;
    combineCounter = combineFirst;
    combinePhase = 1;
    tieCount = combineFirst < 100 ? 3 : 0;
}

// Needs the steps to be filled already, because advance picks the first note here; fire then plays
// it at the given sample. Phase, swing and gate come from the caller so that an arpeggio joining a
// running one can fall in with its rhythm.
void PolyArp::ComplexArp::start(int phase, int64_t at, float swing, float gate) {
    curGate = gate;
    curSwing = swing;
    swingPhase = phase;
    stopPending = false;
    resetPending = false;
    loadCounters();
    runBeats = 0.0;
    state = kRunning;
    halfStep = 0;
    advance();
    sampleRemainder = 0.0;
    nextEvent = at;
}

// Ends the sounding note and returns to step 0, but leaves nextEvent, swingPhase and
// sampleRemainder alone, so the beat grid runs on across the restart.
void PolyArp::ComplexArp::restartPattern() {
    resetPending = false;
    owner->sendNoteOff(soundingNote);
    soundingNote = -1;
    halfStep = 0;
    loadCounters();
}

void PolyArp::ComplexArp::stop() {
    steps.clear();
    state = kIdle;
    sustained = 0;
    stopPending = false;
    owner->sendNoteOff(soundingNote);
    soundingNote = -1;
    nextEvent = kNoEvent;
}

// Maps the step number p to one of n notes; n must be at least 1, which advance ensures. With 4
// notes, Up/Down repeats 0 1 2 3 2 1, and Up Alt gives 0 2 1 3. For an odd n doubling p already
// reaches every note, so the added 1 serves only even counts.
int PolyArp::ComplexArp::stepIndex(int mode, int p, int n) {
    p = std::max(p, 0);
    const auto upAlt = [&] {
        const int c = n % 2 ? 0 : (2 * p / n) % 2;
        return int((2 * int64_t(p) + c) % n);
    };
    switch (mode) {
    case kDown:
        return n - 1 - p % n;
    case kUpDown: {
        if (n == 1)
            return 0;
        const int r = p % std::max(2 * n - 2, 1);
        return r <= n - 1 ? r : 2 * n - 2 - r;
    }
    case kUpAlt:
        return upAlt();
    case kDownAlt:
        return n - 1 - upAlt();
    case kRandom:
        return platform::rand() % n;
    default:
        return p % n;
    }
}

namespace {
// Runs one step counter: fires when it reaches 0 and reloads from the count its phase names.
bool runCounter(int32_t& counter, int32_t& phase, int32_t first, int32_t second) {
    // The reload is one less than the count because the firing step opens the next group: after a
    // reload for 4, three calls pass and the fourth fires.
    if (counter != 0) {
        --counter;
        return false;
    }
    counter = (phase == 0 ? first : second) - 1;
    phase = phase == 0 ? 1 : 0;
    return true;
}
} // namespace

// Prepares the event that the next fire will play. An even halfStep is the start of a step, an odd
// one its note-off point; the pattern counters run at step starts only.
void PolyArp::ComplexArp::advance() {
    int kind = halfStep % 2;
    int step = halfStep / 2;
    bool accented = false;
    if (kind == 0) {
        if (step == resetEvery || resetPending) {
            restartPattern();
            kind = 0;
            step = 0;
        }
        // All three counters run on each step, even when a rest wins, so the patterns keep their
        // own periods. A rest overrides a tie that falls on the same step.
        const bool rest = runCounter(breakCounter, breakPhase, breakFirst, breakSecond);
        const bool tie = runCounter(combineCounter, combinePhase, combineFirst, combineSecond);
        accented = runCounter(accentCounter, accentPhase, accentFirst, accentSecond);
        if (rest)
            kind = kBreak;
        else if (tie)
            tieCount = 3;
    }
    stepKind = kind;
    const int n = steps.count;
    // Rests are subtracted from the step number, so the step after a rest plays the note that the
    // rest delayed instead of skipping it.
    stepNote = n > 0 ? steps.notes[stepIndex(owner->mode_, step - breakOffset, n)] : -1;
    stepVelocity = accented ? kVelocityAccent : kVelocityPlain;
}

void PolyArp::ComplexArp::fire(int64_t now) {
    if (state == kRunning && stopPending) {
        stop();
        return;
    }
    switch (stepKind) {
    case kNoteStep:
        // A tie joins two steps and is counted in half steps: at 3 the note is struck, at 2 its
        // note-off is passed over, at 1 the second step is not struck, and at 0 the note-off point
        // ends the note.
        if (tieCount == 0 || tieCount == 3) {
            soundingNote = stepNote;
            if (soundingNote >= 0) {
                owner->playedSinceQuery_ = true;
                if (owner->noteSounding_[soundingNote])
                    owner->sendNoteOff(soundingNote);
                owner->sendNoteOn(soundingNote, stepVelocity);
            }
        }
        break;
    case kNoteOffPoint:
        if (soundingNote >= 0 && tieCount == 0) {
            owner->sendNoteOff(soundingNote);
            soundingNote = -1;
        }
        break;
    default:
        ++breakOffset;
        break;
    }
    // The tie is counted down before advance runs, since advance may load a new tie of 3 that has
    // to reach the next event whole.
    if (tieCount != 0)
        --tieCount;
    ++halfStep;
    advance();

    double beats;
    if (stepKind == kNoteOffPoint) {
        // Swing lengthens one step and shortens the next by the same part: at 0.25 beats and full
        // swing they last 0.2917 and 0.2083. The gate's share of the step runs up to the note-off
        // point, the remainder up to the next step.
        stepLength = owner->stepBeats_ * (swingPhase == 0 ? 1.0 + curSwing : 1.0 - curSwing);
        beats = curGate * stepLength;
    } else {
        beats = stepLength - curGate * stepLength;
    }
    // Counted from this event's own absolute sample, so the sum is the same at any block size.
    const double t = beats * owner->samplesPerBeat_ + sampleRemainder;
    int64_t delay = int64_t(t + 0.5);
    if (delay < 1)
        delay = 1; // the remainder goes negative and keeps the average
    // The fraction lost in rounding carries over. With 2756.25 samples due each time the delays
    // are 2756, 2757, 2756 and 2756, together 11025, which is exactly four times 2756.25.
    sampleRemainder = t - double(delay);
    nextEvent = now + delay;

    if (stepKind != kNoteOffPoint) {
        swingPhase = swingPhase == 0 ? 1 : 0;
        // Gate and swing are taken over only between pairs; a new swing inside a pair would keep
        // its two lengths from adding up.
        if (swingPhase == 0) {
            curGate = owner->gate_;
            curSwing = owner->swing_;
        }
    }
}

// ---- the module

PolyArp::PolyArp(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : ZxModule(parent, streamInfo) {
    ZxNoteEvent on;
    on.velocity = 100;
    std::memcpy(noteOnEvent_, &on, sizeof noteOnEvent_);
    for (ComplexArp& a : arps_)
        a.owner = this;
}

void PolyArp::refreshRates() {
    if (!streamInfo)
        return;
    const double spb = streamInfo->getSamplesPerBeat();
    // A tempo of 0, negative or not finite leaves the last valid rates in force.
    if (std::isfinite(spb) && spb >= kLeastSamplesPerBeat) {
        samplesPerBeat_ = spb;
        beatsPerSample_ = 1.0 / spb;
    }
}

bool PolyArp::prepare(kxStreamInfo* info) {
    if (info)
        streamInfo = info;
    ZxMidiPart::prepare(streamInfo);
    refreshRates();
    for (ComplexArp& a : arps_) {
        a.nextEvent = ComplexArp::kNoEvent;
        a.state = ComplexArp::kIdle;
    }
    applyAllParameters();
    noteList_.count = 0;
    pedalPoly_ = false;
    return true;
}

void PolyArp::hostInfoChanged(unsigned mask, double value) {
    refreshRates();
    ZxMidiPart::hostInfoChanged(mask, value);
}

// Settings that affect notes already playing only raise a flag here. process acts on the flags at
// the start of a block, in a fixed order: full reset, newly enabled counters, then pattern
// restart.
void PolyArp::applyParameter(int index, float value) {
    const int n = kParameters[index].type->toIndex(value);
    switch (index) {
    case kActive:
        if (active_ != (n > 0))
            resetRequest_ = true;
        active_ = n > 0;
        break;
    case kRate:
        stepBeats_ = entry(kStepBeats, n);
        break;
    case kMode:
        mode_ = std::clamp(n, 0, int(kRandom));
        break;
    case kPolyMode:
        if (polyMode_ != (value > 0.5f))
            resetRequest_ = true;
        polyMode_ = value > 0.5f;
        break;
    case kScale:
        scale_ = std::clamp(n, 0, 23);
        break;
    case kSwing:
        swing_ = value * 0.16666667f;
        break;
    case kGate:
        // Maps 0..1 to 0.05..0.99, so the note-off point stays inside its step.
        gate_ = value * 0.94f + 0.05f;
        break;
    case kAdd2:
    case kAdd3:
    case kAdd4:
    case kAdd5:
    case kAdd6:
    case kAdd7:
        addDegree_[index - kAdd2] = value > 0.5f;
        break;
    case kAddOctave1:
    case kAddOctave2:
    case kAddOctave3:
        addOctave_[index - kAddOctave1] = value > 0.5f;
        break;
    case kAccentEvery:
        for (ComplexArp& a : arps_)
            a.accentFirst = entry(kAccentFirst, n), a.accentSecond = entry(kAccentSecond, n);
        patternChanged_ = true;
        break;
    case kBreakEvery:
        for (ComplexArp& a : arps_)
            a.breakFirst = entry(kStepFirst, n), a.breakSecond = entry(kStepSecond, n);
        patternChanged_ = true;
        break;
    case kCombineEvery:
        for (ComplexArp& a : arps_)
            a.combineFirst = entry(kStepFirst, n), a.combineSecond = entry(kStepSecond, n);
        patternChanged_ = true;
        break;
    case kResetEvery:
        if (entry(kResetCounts, n) != arps_[0].resetEvery) {
            for (ComplexArp& a : arps_)
                a.resetEvery = entry(kResetCounts, n);
            resetChanged_ = true;
        }
        break;
    default:
        break;
    }
}

// Half of scale_ is the root in semitones above A, and its lowest bit picks the minor row. In A
// minor the root is 9: note 61 has i = (1 - 9 + 12) % 12 = 4, folds by -1 and becomes 60. Results
// above 127 become 126, and those below 0 become 1.
int PolyArp::quantizeToScale(int note) const {
    const int root = (scale_ / 2 + 9) % 12;
    const int i = ((note % 12) - root + 12) % 12;
    const int folded = note + kFold[scale_ % 2][i];
    return folded < 0 ? 1 : folded > 127 ? 126 : folded;
}

// Adds the folded key first, then its chosen degrees, octave by octave. In C major with third,
// fifth and first octave on, key 60 gives 60, 64, 67, 72, 76 and 79. With arm false the timing
// state is kept, as an arpeggio just copied from its twin needs.
void PolyArp::buildChordSteps(ComplexArp& a, int note, bool arm) {
    a.baseNote = note;
    a.sustained = 0;
    a.steps.clear();
    if (arm) {
        a.stopPending = false;
        a.state = ComplexArp::kArmed;
        a.runBeats = 0.0;
    }
    for (int o = 0; o <= kOctaves; ++o) {
        if (o > 0 && !addOctave_[o - 1])
            continue;
        for (int d = 0; d <= kDegrees; ++d)
            if (d == 0 || addDegree_[d - 1])
                a.steps.add(quantizeToScale(note + 12 * o + kDegreeSemitones[d]));
    }
}

void PolyArp::buildHeldSteps(ComplexArp& a) {
    if (noteList_.count < 1)
        return;
    a.steps.clear();
    for (int i = 0; i < noteList_.count; ++i)
        a.steps.add(noteList_.byPitch(i).note());
}

// The lowest score wins. Idle arpeggios score 0 and the others 1 / runBeats, so with none idle,
// one at 8 beats (0.125) is reused before one at 2 beats (0.5).
int PolyArp::chooseArp() const {
    int best = 0;
    double bestScore = 0.0;
    for (int i = 0; i < kArps; ++i) {
        const ComplexArp& a = arps_[i];
        const double score = a.state == ComplexArp::kIdle ? 0.0 : 1.0 / (a.runBeats > 0.0 ? a.runBeats : kShortestRun);
        if (i == 0 || score < bestScore)
            best = i, bestScore = score;
    }
    return best;
}

// halfStep 1 means that the first step has fired and its note-off point is still ahead. A key
// arriving in that time joins the arpeggio in step.
int PolyArp::runningTwin() const {
    for (int i = 0; i < kArps; ++i)
        if (arps_[i].state == ComplexArp::kRunning && arps_[i].halfStep == 1)
            return i;
    return -1;
}

bool PolyArp::anyRunning() const {
    for (const ComplexArp& a : arps_)
        if (a.state == ComplexArp::kRunning)
            return true;
    return false;
}

int PolyArp::nextDue(int64_t& at) const {
    int due = -1;
    at = ComplexArp::kNoEvent;
    for (int i = 0; i < kArps; ++i)
        if (arps_[i].state == ComplexArp::kRunning && arps_[i].nextEvent < at)
            at = arps_[i].nextEvent, due = i;
    return due;
}

void PolyArp::sendNoteOn(int note, int velocity) {
    if (note < 0 || note > 127)
        return;
    uint8_t e[arpeggio::kNoteEventSize];
    std::memcpy(e, noteOnEvent_, sizeof e);
    e[1] = uint8_t(note);
    e[2] = uint8_t(velocity);
    passOn(e);
    noteSounding_[note] = 1;
}

// A note two arpeggios share is ended once: the second arpeggio's note-on re-struck it after a
// note-off, so the first one to reach its note-off point ends it and the other finds it ended.
void PolyArp::sendNoteOff(int note) {
    if (note < 0 || note > 127 || !noteSounding_[note])
        return;
    const uint8_t e[3] = {kNoteOff, uint8_t(note), 0};
    passOn(e);
    noteSounding_[note] = 0;
}

void PolyArp::noteOn(const uint8_t* event) {
    if (!active_) {
        noteList_.addNote(event, false);
        passOn(event);
        return;
    }
    const int key = event[1];
    if (!polyMode_) {
        noteList_.addNote(event, true);
        ComplexArp& a = arps_[0];
        // A running arpeggio takes the new notes without a restart, so the rhythm goes on and only
        // the choice of notes changes.
        if (a.state == ComplexArp::kRunning) {
            buildHeldSteps(a);
            return;
        }
        a.baseNote = noteList_.byPitch(0).note();
        a.sustained = 0;
        buildHeldSteps(a);
        a.state = ComplexArp::kArmed;
        a.start(0, blockStart_, swing_, gate_);
        return;
    }
    ComplexArp& a = arps_[chooseArp()];
    if (a.state == ComplexArp::kRunning)
        a.stop();
    // Looked for after the reused arpeggio stopped: it can be neither its own twin nor the
    // running arpeggio an armed one would wait for.
    const int twin = runningTwin();
    if (twin >= 0) {
        // The copy brings the twin's counters, swing and next event time, so both keep to the same
        // samples. The new key is not heard before the following step.
        a = arps_[twin];
        a.soundingNote = -1; // the twin's note stays the twin's to end
        buildChordSteps(a, key, false);
    } else {
        buildChordSteps(a, key, true);
        // While another arpeggio runs, this one stays armed, and process starts it on one of the
        // running arpeggio's steps.
        if (!anyRunning())
            a.start(0, blockStart_, swing_, gate_);
    }
}

void PolyArp::noteOff(const uint8_t* message, int note) {
    if (!active_) {
        noteList_.releaseNote(note, pedalPoly_);
        passOn(message);
        return;
    }
    if (!polyMode_) {
        ComplexArp& a = arps_[0];
        if (noteList_.releaseNote(note, pedalMono_)) {
            if (a.state == ComplexArp::kRunning)
                a.stop();
        } else {
            buildHeldSteps(a);
        }
        return;
    }
    // The loop goes on after a match, since a key struck again under the pedal can own more than
    // one arpeggio.
    for (ComplexArp& a : arps_) {
        if (a.state == ComplexArp::kArmed && a.baseNote == note) {
            // Released before its first step: it never starts (else it would run with no key).
            if (pedalPoly_)
                a.sustained = 1;
            else
                a.stop();
            continue;
        }
        if (a.state != ComplexArp::kRunning || a.baseNote != note)
            continue;
        if (pedalPoly_) {
            a.sustained = 1;
            continue;
        }
        bool otherRunning = false, otherArmed = false;
        for (const ComplexArp& b : arps_) {
            if (&b == &a)
                continue;
            otherRunning |= b.state == ComplexArp::kRunning;
            otherArmed |= b.state == ComplexArp::kArmed;
        }
        if (!otherRunning && otherArmed)
            a.stopPending = true; // its next event starts the waiting arpeggio, then it stops
        else
            a.stop();
    }
}

bool PolyArp::handleMidi(const uint8_t* message) {
    takeParameters(); // the events of a block see the values set before it
    if (!message)
        return false;
    const uint8_t type = message[0] & 0xF0;
    uint8_t converted[arpeggio::kNoteEventSize];
    switch (type) {
    case kEventNote:
    case kEventExtendedNote: {
        // The held list keeps 32 bytes: an extended note is kept as the plain note it begins with.
        uint8_t key[arpeggio::kNoteEventSize];
        std::memcpy(key, message, sizeof key);
        if (type == kEventExtendedNote)
            key[0] = uint8_t(kEventNote | (key[0] & 0x0F));
        if (!active_) {
            noteList_.addNote(key, false);
            return passOn(message), true;
        }
        noteOn(key);
        return true;
    }
    case kNoteOnMidi:
        // In MIDI a note-on with velocity 0 is a release; a message for which engineNoteOn returns
        // false is handled as a note-off.
        if (arpeggio::engineNoteOn(message, converted)) {
            noteOn(converted);
            return true;
        }
        [[fallthrough]];
    case kNoteOff:
        noteOff(message, message[1] & 0x7F);
        return true;
    case kController:
        if (message[1] == kSustainPedal) {
            pedalMono_ = pedalPoly_ = message[2] > 63;
            // Pedal up stops the arpeggios whose key was released while it was down; held keys
            // keep theirs. The pedal message reaches the children only while the module is
            // switched off.
            if (!pedalPoly_)
                for (ComplexArp& a : arps_)
                    if (a.sustained)
                        a.stop();
            if (active_)
                return true;
        } else if (message[1] == kAllSoundOff || message[1] == kAllNotesOff) {
            // With the sounding flags cleared, the stops in process send no single note-offs. This
            // message itself is passed on below, and process adds its own all-notes-off.
            resetRequest_ = true;
            std::memset(noteSounding_, 0, sizeof noteSounding_);
            noteList_.count = 0;
        }
        break;
    default:
        break;
    }
    passOn(message);
    return true;
}

void PolyArp::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    refreshRates();
    if (resetRequest_) {
        for (ComplexArp& a : arps_)
            a.stop();
        const uint8_t allOff[3] = {kController, kAllNotesOff, 0};
        passOn(allOff);
        resetRequest_ = false;
    }
    if (patternChanged_) {
        // Only counters that were off are loaded; one already counting finishes its count and
        // takes the new values at its next reload. Arpeggios that are not running need nothing, as
        // start loads theirs.
        for (ComplexArp& a : arps_) {
            if (a.state != ComplexArp::kRunning)
                continue;
            if (a.breakCounter > kCounterIdle)
                a.breakCounter = a.breakFirst - 1;
            if (a.accentCounter > kCounterIdle)
                a.accentCounter = a.accentFirst >= kCounterOff ? kCounterOff : 0;
            if (a.combineCounter > kCounterIdle)
                a.combineCounter = a.combineFirst;
        }
        patternChanged_ = false;
    }
    if (resetChanged_) {
        for (ComplexArp& a : arps_)
            if (a.state == ComplexArp::kRunning)
                a.resetPending = true;
        resetChanged_ = false;
    }

    const double blockPosition = streamInfo ? streamInfo->getSongPosition() : 0.0;
    const int64_t end = blockStart_ + frames;
    int done = 0;
    // Renders the children in pieces so that events fall on their exact sample: with 512 frames
    // and events at 100 and 300 the pieces are 100, 200 and 212 frames long. An event at or past
    // the end stays for a later block.
    for (;;) {
        int64_t at;
        const int due = nextDue(at);
        const int m = int(std::clamp<int64_t>(at - blockStart_, done, frames));
        if (done < m) {
            // Each piece of the children sees its own start as the song position.
            if (streamInfo)
                streamInfo->setSongPosition(blockPosition + done * beatsPerSample_);
            processChildren(inputs, outputs, m - done, status, offset + done);
            done = m;
        }
        if (due < 0 || at >= end)
            break;
        ComplexArp& a = arps_[due];
        const int64_t now = blockStart_ + done;
        if (a.stepKind != ComplexArp::kNoteOffPoint) {
            // Armed arpeggios join at a step start and take over swing phase, swing and gate. This
            // comes before a.fire, which moves sampleRemainder on. They are then due at the same
            // sample and fire in the next passes of the loop.
            for (ComplexArp& b : arps_) {
                if (b.state != ComplexArp::kArmed)
                    continue;
                b.start(a.swingPhase, now, a.curSwing, a.curGate);
                // The carried fraction too: both then round every later event alike.
                b.sampleRemainder = a.sampleRemainder;
            }
        }
        a.fire(now);
    }
    for (ComplexArp& a : arps_)
        if (a.state != ComplexArp::kIdle)
            a.runBeats += frames * beatsPerSample_;
    blockStart_ = end;
    if (streamInfo)
        streamInfo->setSongPosition(blockPosition);
}

const void* PolyArp::getData(uint32_t code, int* size) {
    if (code != kCodeLevel) {
        if (size)
            *size = 0;
        return nullptr;
    }
    // playedSinceQuery_ catches notes that began and ended between two queries. Each query also
    // advances the fade, 1, 0.7, 0.4, 0.1, 0, so asking more often makes it faster. The result
    // points to a member that the next query overwrites.
    bool sounding = playedSinceQuery_;
    for (const ComplexArp& a : arps_)
        sounding |= a.soundingNote >= 0;
    ledLevel_ = sounding ? 1.0f : std::max(0.0f, ledLevel_ - 0.3f);
    playedSinceQuery_ = false;
    if (size)
        *size = sizeof ledLevel_;
    return &ledLevel_;
}

} // namespace Orb::Zx
