// The slice sequencer's main-thread side: messages, editor commands, imports and export, the
// randomiser, undo, recording's hand-back and the view block.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/content/BeatAnalysis.h"
#include "engine/content/MidiFile.h"
#include "engine/content/Sample.h"
#include "engine/content/ZxContent.h"
#include "engine/core/ZxBytes.h"
#include "engine/core/ZxPatch.h"
#include "engine/sequencers/SliceSequencer.h"
#include "engine/sequencers/shared/ListItem.h"
#include "framework/Observer.h"
#include "framework/kxStreamInfo.h"

namespace Orb::Zx {

using namespace slices;

namespace {

// Edit grid steps in beats, picked by kAutoGrid: 0.25 is four steps to a beat, 0.0833333 twelve.
// The first entry is tiny rather than zero, so snapping to it leaves a start practically where it
// is.
constexpr float kEditGrids[7] = {0.00001f, 0.0625f, 0.125f, 0.25f, 0.0833333f, 0.1666667f, 0.3333333f};
// An editor command holds four 4-byte fields (command, a, x, y) at offsets 0, 4, 8 and 12 and a
// flag byte at 16. Bytes 17 to 19 are not read, but the full 20 must be present.
constexpr int kCommandBytes = 20;
constexpr float kLatestStart = 15.95f;
// One less than the 128 bytes of a names_ entry, which leaves room for the closing zero.
constexpr int kNameLimit = 127;


// The text of a path message: up to its size and its first zero.
std::string pathText(const void* data, int size) {
    const char* text = static_cast<const char*>(data);
    // A null pointer or a size of zero or less gives an empty path, which the importers treat as a
    // failed request.
    if (!text || size <= 0)
        return {};
    return std::string(text, strnlen(text, size_t(size)));
}

} // namespace

// Level for new or reset events, asked of the patch's own parent as an integer velocity and scaled
// to 0..1: an answer of 100 gives about 0.787. Without a patch, a parent or a 4-byte answer the
// level is 1.
float SliceSequencer::defaultLevel() const {
    if (patch_) {
        if (kxDSP_Parent* grandparent = patch_->getDSPParent()) {
            int size = 0;
            const void* answer = grandparent->getData(kCodeDefaultVelocity, &size);
            if (answer && size == 4)
                return float(std::clamp(loadField<int32_t>(static_cast<const uint8_t*>(answer)), 0, 127)) / 127.0f;
        }
    }
    return 1.0f;
}

float SliceSequencer::editGrid() const { return kEditGrids[listItem(values[kAutoGrid], 7)]; }

// Hands the audio thread a complete copy of one variation and marks the view as changed. Call it
// after changing vars_, once the change is finished: the audio thread plays the published copy, so
// an edit without this call is neither heard nor announced to the editor.
void SliceSequencer::edited(int variation) {
    published_[variation].collect();
    published_[variation].publish(std::make_unique<SliceSeqVariation>(vars_[variation]));
    refreshView();
}

void SliceSequencer::editedAll() {
    for (int i = 0; i < kVariations; ++i)
        edited(i);
}

// Puts the state before the first edit into the variation's undo history, so there is something to
// step back to. It does so once per variation, guarded by baseline_, and must run before vars_ is
// changed; called afterwards, it would store the edited state as the starting point.
void SliceSequencer::beginEdit(int variation) {
    if (baseline_[variation])
        return;
    baseline_[variation] = true;
    undo_[variation]->push(&vars_[variation], -2, variation, true);
}

void SliceSequencer::recordEdit(int variation) {
    undo_[variation]->push(&vars_[viewVariation()], int(editSerial_), variation, false);
}

// Sets the zoom that suits the viewed variation's loop end. fitting_ is raised around setParameter
// so that a kCodeAush message arriving during the call does not shift the view, and previousZoom_
// is updated here because that handler is then skipped.
void SliceSequencer::zoomFit() {
    fitting_ = true;
    const float z = zoomToFit(vars_[viewVariation()].loopEnd);
    setParameter(kViewZoom, z);
    previousZoom_ = z;
    fitting_ = false;
}

// ---- undo model

bool SliceSequencer::canUndo() { return undo_[viewVariation()]->canStepBack(); }
bool SliceSequencer::canRedo() { return undo_[viewVariation()]->canStepForward(); }

// Steps the viewed variation back in its own history; the other variations keep theirs. Closing
// the randomise session makes the next randomise start from the restored state. Nothing is
// published when the history has no earlier step.
void SliceSequencer::undo() {
    const int v = viewVariation();
    closeSession();
    if (undo_[v]->stepBack(&vars_[v]))
        edited(v);
}

void SliceSequencer::redo() {
    const int v = viewVariation();
    closeSession();
    if (undo_[v]->stepForward(&vars_[v]))
        edited(v);
}

void SliceSequencer::setUndoClock(const UndoHistory::Clock& clock) {
    for (auto& u : undo_)
        u->setClock(clock);
}

// ---- messages

bool SliceSequencer::setData(uint32_t code, const void* data, int size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    const int view = viewVariation();
    if (code >= uint32_t(kVariation1) && code < uint32_t(kVariation1 + kVariations)) {
        const int k = int(code) - kVariation1;
        // Decoded into a local first, so a malformed block leaves the variation as it was. On
        // success the result also becomes the stored state that kCodeRevert and editor command 9
        // with a = 0 bring back.
        SliceSeqVariation v;
        if (!decodeVariation(bytes, size, v))
            return false;
        vars_[k] = v;
        stored_[k] = v;
        edited(k);
        return true;
    }
    if (code >= uint32_t(kVariationName1) && code < uint32_t(kVariationName1 + kVariations)) {
        if (!data || size < 0 || size > kNameLimit)
            return true; // known code, data ignored
        char* name = names_[code - uint32_t(kVariationName1)];
        // The text ends at its first zero or at the given size, so a sender need not terminate it.
        // Since size is at most 127 here, the zero written at name[n] stays inside the array.
        const size_t n = strnlen(static_cast<const char*>(data), size_t(size));
        std::memcpy(name, data, n);
        name[n] = 0;
        return true;
    }
    switch (code) {
    // Goes back to the last loaded or imported state, not to the previous edit. It adds no step to
    // the undo history.
    case kCodeRevert:
        vars_[view] = stored_[view];
        closeSession();
        edited(view);
        return true;
    case kCodeTags:
        if (bytes && size == kMaxEvents)
            std::memcpy(tags_, bytes, kMaxEvents);
        return true;
    case kCodeImportSample:
        closeSession();
        return importSample(static_cast<const char*>(data), size);
    case kCodeResend:
        resendDue_ = true;
        return true;
    case kCodeImportMidi:
    case kCodeImportMidiFill: {
        if (!importMidiInto(view, bytes, size, false))
            return false;
        stored_[view] = vars_[view];
        if (code == kCodeImportMidiFill)
            fillAll();
        zoomFit();
        return true;
    }
    case kCodeImportMidiFirst:
    case kCodeImai:
        // Always lands in variation 0, whichever one is viewed, because fillAll copies variation 0
        // over the others and into the stored states.
        if (!importMidiInto(0, bytes, size, true))
            return false;
        fillAll();
        zoomFit();
        return true;
    case kCodeImportPath:
    case kCodeImportPathFill: {
        const std::string path = pathText(data, size);
        std::error_code error;
        if (path.empty() || !std::filesystem::is_regular_file(path, error))
            return false;
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f)
            return false;
        std::vector<uint8_t> file;
        uint8_t chunk[4096];
        size_t n = 0;
        // Reading stops once 16 MiB have been collected and the remainder of the file is ignored,
        // which also keeps the size within the int passed on below.
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && file.size() < (16u << 20))
            file.insert(file.end(), chunk, chunk + n);
        std::fclose(f);
        if (!importMidiInto(view, file.data(), int(file.size()), false))
            return false;
        stored_[view] = vars_[view];
        if (code == kCodeImportPathFill)
            fillAll();
        zoomFit();
        return true;
    }
    // Keeps the records for the next MIDI import, which receives them and then empties the list. A
    // trailing partial record is dropped and at most kMaxEvents are kept.
    case kCodeExchange: {
        exchange_.clear();
        const int n = bytes && size > 0 ? size / int(sizeof(ExchangeEvent)) : 0;
        for (int i = 0; i < std::min(n, kMaxEvents); ++i) {
            ExchangeEvent x;
            std::memcpy(&x, bytes + i * int(sizeof x), sizeof x);
            exchange_.push_back(x);
        }
        return true;
    }
    case kCodeRecord:
    case kCodeReco:
        if (bytes && size >= 1)
            setRecording(bytes[0] != 0);
        return true;
    case kCodePlay:
    case kCodePlayCC:
        requests_.commandStart(view);
        return true;
    case kCodeStop:
    case kCodeStopCC:
        // Recording is ended before the stop request, so keys still in the ring are drained into
        // the variation and the take gets its undo step.
        if (recordingMain_)
            setRecording(false);
        requests_.commandStop();
        return true;
    case kCodeStartValue:
        if (bytes && size == 4) {
            const float x = loadField<float>(bytes);
            if (std::isfinite(x))
                requests_.start(listItem(x, kVariations));
        }
        return true;
    case kCodeRelease:
    case kCodeUntr:
        requests_.releaseLast();
        return true;
    case kCodeRandomize:
        randomize();
        return true;
    case kCodeRandomBack:
    case kCodeRandomForward: {
        const bool back = code == kCodeRandomBack;
        // Steps through the randomise history, which is separate from undo. The loop bounds are
        // put in order before the result is taken over, and the session stays open, so a further
        // randomise still uses the same starting state.
        if (back ? randomHistory_.backCount() > 0 : randomHistory_.forwardCount() > 0) {
            SliceSeqVariation v;
            if (back ? randomHistory_.stepBack(&v) : randomHistory_.stepForward(&v)) {
                sanitizeLoop(v);
                vars_[view] = v;
                edited(view);
            }
        }
        return true;
    }
    case kCodeCopy:
        clipboard_ = vars_[view];
        return true;
    case kCodePaste:
        // An empty clipboard is ignored, so pasting before any copy cannot wipe the variation.
        if (clipboard_.count > 0) {
            vars_[view] = clipboard_;
            closeSession();
            edited(view);
        }
        return true;
    case kCodeClear:
        vars_[view].clear();
        edited(view);
        return true;
    case kCodeCommand:
        closeSession();
        if (bytes && size >= kCommandBytes)
            editorCommand(bytes);
        return true;
    case kCodeZoomFit:
        zoomFit();
        return true;
    case kCodeRemoved:
        requests_.removed();
        return true;
    case kCodeAdds:
    case kCodeMovs:
        if (bytes && size == 8) {
            const float a = loadField<float>(bytes + 4);
            // A slice added to the loop affects all twelve variations, since their events refer to
            // the same slices by number; the viewed one alone would leave the others numbered for
            // the old loop.
            for (auto& v : vars_) {
                if (code == kCodeAdds) {
                    const float s = loadField<float>(bytes);
                    // Any index above the count appends; far-off values must not overflow int.
                    if (std::isfinite(s) && std::isfinite(a))
                        insertSlice(v, int(std::clamp(s, -1.0e6f, 1.0e6f)), a);
                } else {
                    moveSlice(v, loadField<int32_t>(bytes), a);
                }
            }
            editedAll();
        }
        return true;
    case kCodeDels:
        if (bytes && size == 4) {
            for (auto& v : vars_)
                removeSlice(v, loadField<int32_t>(bytes));
            editedAll();
        }
        return true;
    case kCodeAush:
        // Keeps the middle of the view in place when the zoom changes. The shift is a fraction of
        // the beats that lie outside the view, so the same fraction means another position at
        // another zoom. With the left edge at beat 2 and 8 beats visible the middle is 6; zooming
        // to 4 visible beats moves the left edge to 4, which is divided by span to give the new
        // shift. When everything is visible, span is 0 and the shift is left alone.
        if (!fitting_) {
            const float zoom = float(values[kViewZoom]);
            const float z0 = previousZoom_, z1 = zoom == 0.0f ? 0.00001f : zoom;
            const float v0 = visibleBeats(z0), v1 = visibleBeats(z1);
            const float shift = float(values[kViewShift]);
            const float span = kMaxBeats - v1;
            if (span > 0.0f)
                setParameter(kViewShift, std::clamp(((kMaxBeats - v0) * shift + v0 / 2 - v1 / 2) / span, 0.0f, 1.0f));
            previousZoom_ = z1;
        }
        return true;
    case kCodeNewGroove:
        return true;
    case kCodePatt:
        if (bytes && size == 4) {
            requests_.start(loadField<int32_t>(bytes));
            requests_.clearHeld();
            if (recordingMain_) {
                setRecording(false);
            }
        }
        return true;
    case kCodeRequests:
        if (bytes && size == 1)
            requests_.reset(bytes[0]);
        return true;
    default:
        return ZxModule::setData(code, data, size);
    }
}

// Starting takes the undo baseline of the viewed variation. Stopping drains the ring first, so the
// snapshot that follows contains the last keys, and only then moves the view to the variation
// being played; in the other order the drained keys would land in the wrong variation. Without
// latch, playback is asked to stop as well. Switching off when not recording skips all of this and
// just clears the flags.
void SliceSequencer::setRecording(bool on) {
    ++editSerial_;
    const int view = viewVariation();
    if (on) {
        beginEdit(view);
    } else if (recordingMain_) {
        drainRecorded();
        recordEdit(view); // into the history of the variation that was recorded
        const int play = shownPlay_.load(std::memory_order_relaxed);
        // The parameter runs from 0 to 1 over the variations, so variation 3 is set as 3/11.
        if (play != view)
            setParameter(kViewVari, float(play) / float(kVariations - 1));
        eraseMode_.store(false, std::memory_order_relaxed);
        if (values[kLatch] <= 0.5f)
            requests_.commandStop();
    }
    recordingMain_ = on;
    recording_.store(on, std::memory_order_release);
    notifyObservers(kxEventNotify, int(kCodeTran), 0.0f);
}

// Applies what the audio thread recorded or erased to the viewed variation. This is the reading
// side of the ring: the acquire load of ringWrite_ makes the records up to w visible, and
// ringRead_ is released only after they have been copied out. The counters run freely and are
// reduced modulo 256 on access. The variation is published once at the end, and only if something
// changed.
void SliceSequencer::drainRecorded() {
    const int view = viewVariation();
    SliceSeqVariation& v = vars_[view];
    bool changed = false;
    uint32_t r = ringRead_.load(std::memory_order_relaxed);
    const uint32_t w = ringWrite_.load(std::memory_order_acquire);
    for (; r != w; ++r) {
        const Recorded x = ring_[r % kRingSize];
        if (x.kind == 0) {
            if (v.count >= kMaxEvents)
                continue; // a 209th event is refused
            SliceSeqEvent e{};
            const float g = editGrid();
            // A key played near the end may snap onto the loop end, so the start is held at least
            // 0.05 beats before it: with a loop end of 4 the latest start is 3.95. The floor of 0
            // covers very short loops.
            e.start = std::clamp(snapToGrid(x.start, g), 0.0f, std::max(v.loopEnd - 0.05f, 0.0f));
            e.slice = x.slice;
            e.tag = x.slice < kMaxEvents ? tags_[x.slice] : 0;
            e.level = defaultLevel();
            v.events[v.count++] = e;
            sortEvents(v);
            changed = true;
        } else {
            for (int i = 0; i < v.count; ++i)
                if (v.events[i].start == x.start && v.events[i].slice == x.slice) {
                    deleteEvent(v, i);
                    changed = true;
                    break;
                }
        }
    }
    ringRead_.store(r, std::memory_order_release);
    if (changed)
        edited(view);
}

// Carries out one editor command on the viewed variation. Most edits follow one order: take the
// undo baseline, change the events, record the result, publish it. editSerial_ is the tag undo
// snapshots carry, so those taken without raising it share one tag. A false result means the
// command was refused or unknown; setData ignores it.
bool SliceSequencer::editorCommand(const uint8_t* d) {
    const int command = loadField<int32_t>(d), a = loadField<int32_t>(d + 4);
    const float x = loadField<float>(d + 8), y = loadField<float>(d + 12);
    const int flags = d[16];
    const int view = viewVariation();
    SliceSeqVariation& v = vars_[view];
    const float g = editGrid();
    switch (command) {
    case 0:
        // Press on an event: remembers where it was, because the drag in command 1 sends its
        // distance from this origin and not from the last position. The new serial is shared by
        // all snapshots of that drag.
        ++editSerial_;
        if (a >= 0 && a < v.count) {
            selected_ = a;
            selectedStart_ = v.events[a].start;
            selectedSlice_ = v.events[a].slice;
        }
        return true;
    case 1: {
        if (a < 0 || a >= v.count || !std::isfinite(x) || !std::isfinite(y) || y < 0.0f || y >= float(kMaxEvents))
            return false;
        gesture_ = true;
        beginEdit(view);
        SliceSeqEvent& e = v.events[a];
        // y is the target slice with its fraction cut off, so 12.7 means slice 12; the range was
        // checked above, before the conversion.
        e.slice = int(y);
        float start = std::clamp(selectedStart_ + x, 0.0f, kLatestStart);
        // Flag 2 turns snapping off for this move.
        if (!(flags & 2))
            start = snapToGrid(start, g);
        // Holds the original start while the event is dragged to another slice, so small sideways
        // movement does not shift it in time. With a grid of 0.25 the tolerance is 0.125 beats: an
        // event from 1.06 that snapped to 1.0 goes back to 1.06. Finer grids use 0.1.
        if (e.slice != selectedSlice_ && std::fabs(start - selectedStart_) <= std::max(g / 2.0f, 0.1f))
            start = selectedStart_;
        e.start = start;
        // Sorting may change the event's index, so the sort tracks it and selected_ is updated.
        // The editor reads the new index through kCodeSelected and needs it for its next move.
        int follow = a;
        sortEvents(v, &follow);
        selected_ = follow;
        recordEdit(view);
        edited(view);
        return true;
    }
    case 3:
        // With flag 1 the edit covers all events, so a is not required to name an existing one.
        if (!std::isfinite(x) || (!(flags & 1) && (a < 0 || a >= v.count)))
            return false;
        // Only the first value change of a gesture raises the serial; command 13 ends the gesture,
        // and the next change then counts as a new edit.
        if (!gesture_) {
            ++editSerial_;
            gesture_ = true;
        }
        beginEdit(view);
        valueEdit(v, a, x, flags);
        recordEdit(view);
        edited(view);
        return true;
    case 4:
        ++editSerial_;
        if (!std::isfinite(x) || !std::isfinite(y) || y < 0.0f || y >= float(kMaxEvents))
            return false;
        beginEdit(view);
        if (!addEventAt(v, x, int(y), g, defaultLevel()))
            return false;
        recordEdit(view);
        edited(view);
        return true;
    case 5:
        ++editSerial_;
        if (a < 0 || a >= v.count)
            return false;
        beginEdit(view);
        deleteEvent(v, a);
        recordEdit(view);
        edited(view);
        return true;
    case 6:
    case 7: {
        const int slice = command == 6 ? (a >= 0 && a < v.count ? v.events[a].slice : -1) : a;
        // One audition can wait at a time. While auditionPending_ is set the audio thread may be
        // reading audition_, so a further request is refused instead of overwriting it. The
        // release store comes after the event is filled in, so the reader never sees half of it.
        if (slice < 0 || slice >= kMaxEvents || auditionPending_.load(std::memory_order_acquire))
            return false;
        audition_ = SliceSeqEvent{};
        audition_.slice = slice;
        auditionPending_.store(true, std::memory_order_release);
        return true;
    }
    case 9: {
        ++editSerial_;
        // Macros by number: 0 restores the stored state without an undo step, 1 and 3 to 8 reset
        // values through the table below, 9 doubles the loop. 2 is refused.
        if (a == 0) {
            v = stored_[view];
            edited(view);
            return true;
        }
        if (a < 1 || a == 2 || a > 9)
            return false;
        beginEdit(view);
        if (a == 9) {
            if (!doubleLoop(v))
                return false;
        } else {
            static constexpr int kMacroValue[9] = {-1, -1, -1, kShowLevel, kShowDecay, kShowFilter, kShowPitch, kShowPan, kShowReverse};
            resetValues(v, kMacroValue[a], defaultLevel());
        }
        recordEdit(view);
        edited(view);
        // Doubling changes the loop end, so the zoom is fitted again to show the new length.
        if (a == 9)
            zoomFit();
        return true;
    }
    case 10:
        if (a < 0 || a >= v.count)
            return false;
        beginEdit(view);
        v.events[a].flags ^= SliceSeqEvent::kMuted;
        recordEdit(view);
        edited(view);
        return true;
    case 11:
    case 12: {
        if (!std::isfinite(x))
            return false;
        // x is a fraction of the whole kMaxBeats range, the same scale kCodeLoopRange answers in.
        // The bound being moved stops kMinLoopLength short of the other one, so a marker dragged
        // past its partner does not push it along. Loop bounds are published but not put into the
        // undo history.
        const float beats = std::clamp(x * kMaxBeats, 0.0f, kMaxBeats);
        if (command == 11)
            v.loopStart = std::min(beats, v.loopEnd - kMinLoopLength);
        else
            v.loopEnd = std::max(beats, v.loopStart + kMinLoopLength);
        sanitizeLoop(v);
        edited(view);
        return true;
    }
    case 13:
        gesture_ = false;
        return true;
    default:
        return false;
    }
}

// Changes the value kViewParam shows. Flag 1 takes all events instead of event a, flag 2 steps by
// 0.01 according to the direction of x since the last call, and flag 4 resets. previousX_ is kept
// on each path so that a later step has something to compare with.
void SliceSequencer::valueEdit(SliceSeqVariation& v, int a, float x, int flags) {
    const int shown = listItem(values[kViewParam], 6);
    x = std::clamp(x, 0.0f, 1.0f);
    const int from = (flags & 1) ? 0 : a, to = (flags & 1) ? v.count : a + 1;
    if (flags & 4) {
        // The reset is made on a full copy and only the wanted range is taken back, so one event
        // can be reset with the helper that works on a whole variation.
        SliceSeqVariation one = v;
        resetValues(one, shown, defaultLevel());
        for (int i = from; i < to; ++i)
            v.events[i] = one.events[i];
        previousX_ = x;
        return;
    }
    // Gives null for reverse, which is a flag and not a float; the loop below sets or clears it by
    // whether x is above the middle.
    auto field = [shown](SliceSeqEvent& e) -> float* {
        switch (shown) {
        case kShowLevel: return &e.level;
        case kShowPitch: return &e.pitch;
        case kShowFilter: return &e.filter;
        case kShowDecay: return &e.decay;
        case kShowPan: return &e.pan;
        default: return nullptr;
        }
    };
    // Pitch and pan run from -1 to 1, so x is spread over that range: 0.75 aims at 0.5 and 0.5 at
    // the centre. The other values use x as it is.
    const bool bipolar = shown == kShowPitch || shown == kShowPan;
    for (int i = from; i < to; ++i) {
        SliceSeqEvent& e = v.events[i];
        float* f = field(e);
        if (!f) {
            if (x > 0.5f)
                e.flags |= SliceSeqEvent::kReversed;
            else
                e.flags &= ~SliceSeqEvent::kReversed;
            continue;
        }
        float delta;
        if (flags & 2)
            delta = x > previousX_ ? 0.01f : -0.01f;
        else {
            const SliceSeqEvent& anchor = v.events[std::clamp(a, 0, std::max(v.count - 1, 0))];
            float* af = field(const_cast<SliceSeqEvent&>(anchor));
            delta = (bipolar ? 2.0f * x - 1.0f : x) - *af;
        }
        *f = bipolar ? std::clamp(*f + delta, -1.0f, 1.0f) : std::clamp(*f + delta, 0.0f, 1.0f);
    }
    previousX_ = x;
}

// Fills the viewed variation from a sample's slices. The loaded item is released at the end
// whether or not it proved usable, so any new exit after the load must release it too. Items that
// are not samples, or have no audio, give false.
bool SliceSequencer::importSample(const char* text, int size) {
    const std::string path = pathText(text, size);
    ZxContent* store = patch_ ? patch_->content() : nullptr;
    if (path.empty() || !store)
        return false;
    store->slicesBackToBack = false;
    ZxContentItem* item = store->load(path.c_str(), true, false);
    if (!item)
        return false;
    auto* sample = item->sampleFlag ? dynamic_cast<Sample*>(item) : nullptr;
    bool ok = false;
    if (sample && sample->frames > 0 && sample->channels > 0 && sample->data) {
        // The analysis is kept on the sample as metadata, so a sample that already has one is not
        // analysed again. Mono float data is passed directly; other formats are mixed down to a
        // temporary copy first.
        auto* analysis = static_cast<BeatAnalysis*>(sample->findMetadata(BeatAnalysis::kTag));
        if (!analysis) {
            std::vector<float> copy;
            const float* mono = nullptr;
            if (sample->channels == 1 && sample->depth == Sample::kDepthFloat) {
                mono = sample->floatData();
            } else {
                copy = mixDownToMono(sample->data, sample->depth, sample->channels, sample->frames);
                mono = copy.data();
            }
            analysis = new BeatAnalysis(mono, sample, sample->metadata);
            sample->attachMetadata(analysis);
        }
        const int n = sample->sliceCount();
        std::vector<float> positions;
        std::vector<uint32_t> words;
        for (int i = 0; i < n; ++i) {
            positions.push_back(sample->slices[size_t(i)].beat);
            // The analysis may hold fewer slices than the sample; the missing ones get zero flags,
            // which keeps both lists equally long.
            words.push_back(i < analysis->sliceCount ? uint32_t(analysis->slice(i).flags) : 0u);
        }
        const int view = viewVariation();
        ok = fillFromSlices(vars_[view], positions, words, tags_);
        if (ok) {
            editedAll();
            zoomFit();
        }
    }
    releaseContentItem(item);
    return ok;
}

// Reads MIDI data into one variation and publishes it on success. The bar length comes from the
// host, or is 4 beats without stream information. The waiting exchange records are used up by this
// attempt even if it fails, so they cannot affect a later import.
bool SliceSequencer::importMidiInto(int variation, const uint8_t* bytes, int size, bool channels) {
    MidiImportOptions o;
    o.channels = channels;
    o.captureTags = channels;
    o.barLength = streamInfo ? SequencerClock::foldBarLength(streamInfo->getBarLength()) : 4.0;
    const bool ok = importMidi(vars_[variation], bytes, size, o, exchange_, importTag_, tags_);
    exchange_.clear();
    if (ok)
        edited(variation);
    return ok;
}

// Copies variation 0 to the other eleven and makes it the stored state of all twelve, so a later
// revert returns to this content whichever variation is viewed.
void SliceSequencer::fillAll() {
    for (int i = 1; i < kVariations; ++i)
        vars_[i] = vars_[0];
    for (auto& s : stored_)
        s = vars_[0];
    randomReference_ = vars_[0];
    editedAll();
}

// Randomises the viewed variation. The first run of a session restarts the history and pushes the
// untouched state, so stepping back can reach it; later runs in the same session pass that same
// starting state on again. An edit that closes the session makes the next run begin from the
// edited state. The result goes into both the undo and the randomise history.
void SliceSequencer::randomize() {
    const int view = viewVariation();
    ++editSerial_;
    beginEdit(view);
    if (!session_) {
        randomHistory_.restart(&vars_[view]);
        randomHistory_.push(&vars_[view]);
        session_ = true;
    }
    RandomizeSettings s;
    s.depth = unitValue(values[kRandDepth]);
    s.reorder = values[kRandReorder] > 0.5f;
    s.level = values[kRandLev] > 0.5f;
    s.pitch = values[kRandPit] > 0.5f;
    s.filter = values[kRandFil] > 0.5f;
    s.decay = values[kRandDec] > 0.5f;
    s.pan = values[kRandPan] > 0.5f;
    s.reverse = values[kRandRev] > 0.5f;
    SliceSeqVariation start;
    const bool hasStart = randomHistory_.hasStart();
    if (hasStart)
        std::memcpy(&start, randomHistory_.start(), sizeof start);
    randomizeVariation(vars_[view], hasStart ? &start : nullptr, cycle_, s, &platform::rand);
    recordEdit(view);
    randomHistory_.push(&vars_[view]);
    edited(view);
}

// Moves the view by at most one step per idle call, and not during an editor gesture. The margin
// of 0.1 beats keeps it from flipping back and forth at an edge. A step moves the view by less
// than its own width: with a quarter of kMaxBeats visible it moves three quarters of a width, so
// the old and new views overlap.
void SliceSequencer::followPosition() {
    if (values[kPosFollow] <= 0.5f || gesture_ || !shownRunning_.load(std::memory_order_relaxed))
        return;
    const SliceSeqVariation& v = vars_[std::clamp(shownPlay_.load(std::memory_order_relaxed), 0, kVariations - 1)];
    // Before the loop proper the position can be negative; adding one loop length brings it to the
    // matching place near the loop end.
    double position = shownPosition_.load(std::memory_order_relaxed);
    if (position < 0.0)
        position += v.loopLength();
    const float p = float(std::fmod(position, double(kMaxBeats)));
    const float vis = visibleBeats(float(values[kViewZoom]));
    const float shift = float(values[kViewShift]);
    const float left = (kMaxBeats - vis) * shift;
    if (p > left + vis + 0.1f)
        setParameter(kViewShift, std::min(shift + vis / kMaxBeats, 1.0f));
    else if (p < left - 0.1f)
        setParameter(kViewShift, std::max(shift - vis / kMaxBeats, 0.0f));
}

// ---- answers

void SliceSequencer::buildViewBlock() {
    // Fills the fixed block the editor draws from: a header up to offset 20, then five arrays of
    // 208 four-byte entries, at 20, 852, 1684, 2516 and 3348. Event 3's start is thus at 32 and
    // its slice at 1696. Unused entries stay zero from the memset. The put helper copies exactly
    // four bytes, hence the int32_t casts.
    const SliceSeqVariation& v = vars_[viewVariation()];
    const int shown = listItem(values[kViewParam], 6);
    std::memset(viewBlock_, 0, sizeof viewBlock_);
    int highest = 0;
    for (int i = 0; i < v.count; ++i)
        highest = std::max(highest, v.events[i].slice + 1);
    auto put = [&](int offset, auto value) { std::memcpy(viewBlock_ + offset, &value, 4); };
    put(4, int32_t(v.count));
    put(8, int32_t(highest));
    put(12, v.loopEnd);
    put(16, v.loopStart);
    for (int i = 0; i < v.count; ++i) {
        put(20 + 4 * i, v.events[i].start);
        put(852 + 4 * i, 0.25f);
        put(1684 + 4 * i, int32_t(v.events[i].slice));
        put(2516 + 4 * i, int32_t(shownValue(v.events[i], shown)));
        put(3348 + 4 * i, int32_t(v.events[i].muted() ? 1 : 0));
    }
}

// Answers point into members that later calls reuse, so a caller must copy what it needs before
// asking again. size may be null, and is 0 whenever there is no answer. Play state is read from
// the shown atomics, never from the audio thread's own fields.
const void* SliceSequencer::getData(uint32_t code, int* size) {
    int dummy = 0;
    if (!size)
        size = &dummy;
    *size = 0;
    const int view = viewVariation();
    const bool running = shownRunning_.load(std::memory_order_relaxed);
    const int play = shownPlay_.load(std::memory_order_relaxed);
    const double position = shownPosition_.load(std::memory_order_relaxed);
    auto answerInt = [&](int32_t v) {
        answerWords_[0] = v;
        *size = 4;
        return static_cast<const void*>(answerWords_);
    };
    auto answerFloat = [&](float v) {
        answerFloats_[0] = v;
        *size = 4;
        return static_cast<const void*>(answerFloats_);
    };
    if (code >= uint32_t(kVariation1) && code < uint32_t(kVariation1 + kVariations)) {
        answer_ = encodeVariation(vars_[code - uint32_t(kVariation1)]);
        *size = int(answer_.size());
        return answer_.data();
    }
    if (code >= uint32_t(kVariationName1) && code < uint32_t(kVariationName1 + kVariations)) {
        const char* name = names_[code - uint32_t(kVariationName1)];
        *size = int(std::strlen(name)) + 1;
        return name;
    }
    const SliceSeqVariation& pv = vars_[std::clamp(play, 0, kVariations - 1)];
    const double length = double(pv.loopEnd) - double(pv.loopStart);
    // Raises a position before the loop start by whole loop lengths until it lies inside. With a
    // loop from 4 to 8 and position -1, ceil(5 / 4) is 2, so 8 is added and the result is 7, a
    // loop fraction of 0.75.
    double inLoop = position;
    if (length > 0.0 && inLoop < pv.loopStart)
        inLoop += length * std::ceil((pv.loopStart - inLoop) / length);
    switch (code) {
    case kCodeTags:
        *size = kMaxEvents;
        return tags_;
    case kCodeResend:
        answerWords_[0] = 1;
        *size = 1;
        return answerWords_;
    case kCodeExchange: {
        exchange_ = exchangeRecords(vars_[view], editGrid());
        *size = int(exchange_.size() * sizeof(ExchangeEvent));
        return exchange_.empty() ? nullptr : exchange_.data();
    }
    case kCodeTransport:
    case kCodeTran:
        for (int i = 0; i < 7; ++i)
            answerWords_[i] = shownTransport_[i].load(std::memory_order_relaxed);
        *size = 28;
        return answerWords_;
    case kCodeRandomState:
        // Bit 0 says a step back is possible, bit 1 a step forward.
        return answerInt((randomHistory_.backCount() > 0 ? 1 : 0) | (randomHistory_.forwardCount() > 0 ? 2 : 0));
    case kCodeView:
        buildViewBlock();
        *size = kViewBlockBytes;
        return viewBlock_;
    case kCodePosition:
        // The added 8 keeps positions down to -8 at or above zero, so they cannot be confused with
        // the -1 that means stopped.
        return answerFloat(running ? float(position + 8.0) : -1.0f);
    case kCodeLoopFraction:
        return answerFloat(running && length > 0.0 ? float((inLoop - pv.loopStart) / length) : -1.0f);
    case kCodePlayingEvent:
        // The index belongs to the variation being played, so it is given only while that one is
        // also viewed.
        return answerInt(running && play == view ? shownPlaying_.load(std::memory_order_relaxed) : -1);
    case kCodeLoopRange:
        answerFloats_[0] = vars_[view].loopStart / kMaxBeats;
        answerFloats_[1] = vars_[view].loopEnd / kMaxBeats;
        *size = 8;
        return answerFloats_;
    case kCodeModel:
        *size = 16;
        return model_.get();
    // Exports the variation being played, not the viewed one. If the parent supplies its loop as
    // MIDI, the tag controllers found there replace tags_ from the front, up to kMaxEvents;
    // otherwise the present tags are used.
    case kCodeExport: {
        if (dspParent) {
            int n = 0;
            const void* loop = dspParent->getData(kCodeLoopMidi, &n);
            MidiFileReader reader;
            if (loop && n > 0 && reader.parse(static_cast<const uint8_t*>(loop), n)) {
                reader.mergeTracks();
                int t = 0;
                for (const MidiFileEvent& e : reader.tracks[0])
                    if (t < kMaxEvents && e.isChannelMessage() && (e.status & 0xF0) == 0xB0 && e.data1 == kTagController)
                        tags_[t++] = e.data2;
            }
        }
        answer_ = exportMidi(vars_[std::clamp(play, 0, kVariations - 1)], tags_, streamInfo ? streamInfo->getTempo() : 120.0);
        *size = int(answer_.size());
        return answer_.empty() ? nullptr : answer_.data();
    }
    case kCodeDisplayLayout: {
        static constexpr int32_t kLayout[5] = {5, 4, 1, 3, 1};
        std::memcpy(answerWords_, kLayout, sizeof kLayout);
        *size = 20;
        return answerWords_;
    }
    case kCodeDisplayCells: {
        std::memset(answerWords_, 0, 12);
        if (running && pv.loopEnd > 0.0f) {
            // Wraps the position into 0..loopEnd, also when it is negative, and counts
            // quarter-beat steps. The mask keeps the count below 64, so the first cell stays
            // within 1 to 4. Loop end 4 and position 2.75 give step 11, shown as 1, 3, 4.
            const int s = int(std::fmod(std::fmod(pv.loopEnd + position, pv.loopEnd) + pv.loopEnd, pv.loopEnd) * 4.0) & 63;
            answerWords_[0] = s / 16 + 1;
            answerWords_[1] = (s / 4) % 4 + 1;
            answerWords_[2] = s % 4 + 1;
        }
        *size = 12;
        return answerWords_;
    }
    case kCodeBeat:
        return answerInt(running ? int32_t(std::fmod(position + 4.0, 4.0)) : -1);
    case kCodeCurp:
        return running ? answerFloat(float(inLoop - pv.loopStart)) : nullptr;
    case kCodeLpfr:
        // Samples left until the loop end: one beat left at 24000 samples per beat answers 24000.
        return running ? answerInt(int32_t((pv.loopEnd - inLoop) * shownSamplesPerBeat_.load(std::memory_order_relaxed)))
                       : nullptr;
    case kCodeGroove: {
        // A local groove is built from the current parameters, because groove_ belongs to the
        // audio thread and must not be touched here.
        SequencerGroove groove;
        groove.setMode(listItem(values[kGrooveMode], SequencerGroove::kModeCount));
        groove.setDepth(unitValue(values[kGrooveDepth]));
        groove.buildTable(grooveTable_, streamInfo ? SequencerClock::foldBarLength(streamInfo->getBarLength()) : 4.0,
                          dspParent, mainRandom_);
        *size = int(sizeof grooveTable_);
        return grooveTable_;
    }
    case kCodeKeyRange: {
        int n = 0;
        const void* range = dspParent ? dspParent->getData(kCodeKeyRange, &n) : nullptr;
        return answerInt(range && n == 4 ? loadField<int32_t>(static_cast<const uint8_t*>(range)) : 127);
    }
    case kCodePatt:
        return answerInt(play);
    case kCodeSelected:
        return answerInt(selected_);
    case kCodeTrig:
        return answerInt(0);
    default:
        return nullptr;
    }
}

// Delivers what the audio thread left for the main thread. Recorded keys are drained before the
// view follows to another variation, since draining writes into whichever one is viewed. Each
// request is taken with exchange, so it is acted on once even if another arrives meanwhile.
void SliceSequencer::idle() {
    for (auto& p : published_)
        p.collect();
    drainRecorded();
    const int follow = followView_.exchange(-1, std::memory_order_relaxed);
    if (follow >= 0 && follow < kVariations && follow != viewVariation())
        setParameter(kViewVari, float(follow) / float(kVariations - 1));
    if (sessionClose_.exchange(false, std::memory_order_relaxed))
        closeSession();
    followPosition();
    if (resendDue_) {
        resendDue_ = false;
        // Sets each parameter to the value it already has, so that the editor is told of it again.
        for (int index : {int(kViewShift), int(kEditTool), int(kViewKey), int(kViewParam)})
            setParameter(index, values[index]);
        zoomFit();
    }
    // Without an observer the flags are left set, so a change made while no editor is open is
    // announced at the first idle after one attaches.
    if (getObserverChain()) {
        if (viewChanged_.exchange(false, std::memory_order_acq_rel)) {
            notifyObservers(kxEventNotify, int(orb::fourCC("vwpt")), 0.0f);
            notifyObservers(kxEventNotify, int(orb::fourCC("rand")), 0.0f);
        }
        if (crev_.exchange(false, std::memory_order_relaxed))
            notifyObservers(kxEventNotify, int(orb::fourCC("crev")), 0.0f);
        if (tranDue_.exchange(false, std::memory_order_relaxed))
            notifyObservers(kxEventNotify, int(kCodeTran), 0.0f);
        if (pattDue_.exchange(false, std::memory_order_relaxed))
            notifyObservers(kxEventNotify, int(kCodePatt), 0.0f);
    }
    ZxModule::idle();
}

} // namespace Orb::Zx
