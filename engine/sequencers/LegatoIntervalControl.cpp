/*
 * Sends each pitched note event to a single child part, picked by the step from the note that
 * sounded before it. handleMidi keeps the held keys on noteStack_ and hands the note that should
 * sound to route, which asks intervalChild for the part and queues the predecessor's note-off.
 * process works through that queue and cuts the block where a note-off falls due. The two sides
 * meet in chokes_, pendingPitches_ and routedChild_, which prepare has to reset before the first
 * note. The interval mapping works only while the number of children equals partsNeeded.
 */
#include "engine/sequencers/LegatoIntervalControl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/sequencers/shared/MidiPartEvents.h"
#include "framework/kxParameterType.h"

namespace Orb::Zx {

namespace {
const kxParameterTypeInt kWaitType("%d", "ms", 0, 1000);
const kxParameterTypeOnOff kSwitchType;
const kxParameterTypeInt kDownType("%+d", nullptr, -12, 12);
const kxParameterTypeInt kUpType("%d", nullptr, 0, 12);
} // namespace

// applyParameter reads this table by parameter index, so the rows must stay in the order of the
// Parameter enum.
const kxParameterInfo LegatoIntervalControl::kParameters[kParameterCount] = {
    {.index = kNoteChokeTime, .id = "NoteChokeTime", .defaultValue = 0.0f, .name = "Note-Off Wait Time",
     .type = &kWaitType, .description = "Time to wait until previous note gets turned off"},
    {.index = kHasExtraLowPart, .id = "HasExtraLowPart", .defaultValue = 1.0f, .name = "Has Extra Down Part",
     .type = &kSwitchType, .description = "Has a part for bigger downwards intervals"},
    {.index = kHasExtraHighPart, .id = "HasExtraHighPart", .defaultValue = 1.0f, .name = "Has Extra High Part",
     .type = &kSwitchType, .description = "Has a part for bigger upwards intervals"},
    {.index = kDownIntervals, .id = "DownIntervals", .defaultValue = 0.58f, .name = "Down Intervals",
     .type = &kDownType, .description = "Biggest downward interval step available"},
    {.index = kUpIntervals, .id = "UpIntervals", .defaultValue = 0.42f, .name = "Up Intervals", .type = &kUpType,
     .description = "Biggest upward interval step available"},
};

kxDSP* createLegatoIntervalControl(kxDSP_Parent* parent, kxStreamInfo* streamInfo) {
    return LegatoIntervalControl::create(parent, streamInfo);
}

bool LegatoIntervalControl::prepare(kxStreamInfo* info) {
    ZxMidiPart::prepare(info);
    applyAllParameters();
    lastPitch_ = -1;
    currentChild_ = -1;
    noteStack_.clear();
    // -1 means the pitch sounds on no child. The zeros from the member initialiser would instead
    // name child 0, a valid part.
    std::fill(std::begin(routedChild_), std::end(routedChild_), -1);
    std::fill(std::begin(chokes_), std::end(chokes_), Choke{});
    pendingCount_ = 0;
    if (streamInfo && streamInfo->getSampleRate() > 0.0f)
        sampleRate_ = streamInfo->getSampleRate();
    return true;
}

// The added 1 is child 0, "Normal". With intervals from -5 to +5 and both extra parts this gives 5
// + 5 + 1 + 2 = 13.
int LegatoIntervalControl::partsNeeded() const {
    return upIntervals_ - downIntervals_ + 1 + int(hasExtraDown_) + int(hasExtraUp_);
}

// The count must match exactly: where 13 parts are needed, 12 or 14 children make intervalChild
// answer 0 for every step.
void LegatoIntervalControl::recount() {
    childCount_ = childCount();
    layoutOk_ = childCount_ == partsNeeded();
}

void LegatoIntervalControl::applyParameter(int index, float value) {
    const int item = kParameters[index].type->toIndex(value);
    switch (index) {
    case kNoteChokeTime:
        // The wait does not affect the layout, so this case skips the check at the end. Note-offs
        // already queued keep the time they were given.
        chokeMs_ = float(item);
        return;
    case kHasExtraLowPart:
        hasExtraDown_ = item != 0;
        break;
    case kHasExtraHighPart:
        hasExtraUp_ = item != 0;
        break;
    case kDownIntervals:
        downIntervals_ = std::clamp(item, -12, 0);
        break;
    case kUpIntervals:
        upIntervals_ = std::clamp(item, 0, 12);
        break;
    }
    layoutOk_ = childCount_ == partsNeeded();
}

// Child order is Normal, the extra down part if present, the down steps from largest to smallest,
// the up steps from smallest to largest, then the extra up part. With -5 to +5 and both extras, a
// step of -7 gives child 1, -5 gives 2, -1 gives 6, +1 gives 7, +5 gives 11 and +8 gives 12.
int LegatoIntervalControl::intervalChild(int newPitch, int oldPitch) const {
    if (!layoutOk_ || newPitch == oldPitch)
        return 0;
    const int d = newPitch - oldPitch, lower = int(hasExtraDown_);
    if (d < downIntervals_)
        return hasExtraDown_ ? 1 : 0;
    if (d < 0)
        return d - downIntervals_ + 1 + lower;
    // There is no child for a step of 0, so upward steps follow directly after -1 and the formula
    // lacks the + 1 of the downward one.
    if (d <= upIntervals_)
        return d - downIntervals_ + lower;
    return hasExtraUp_ ? upIntervals_ - downIntervals_ + 1 + lower : 0;
}

void LegatoIntervalControl::scheduleChoke(int child, int pitch) {
    Choke& c = chokes_[pitch];
    if (!c.active) {
        c.active = true;
        c.child = child;
        // 50 ms at 44100 Hz become 2205 samples. A wait of 0 still goes through the queue and ends
        // the note at the start of the next process call.
        c.samplesLeft = int32_t(chokeMs_ * sampleRate_ * 0.001f);
    }
    // A pitch is listed at most once, so 128 entries are enough.
    if (std::find(pendingPitches_, pendingPitches_ + pendingCount_, pitch) == pendingPitches_ + pendingCount_)
        pendingPitches_[pendingCount_++] = pitch;
}

void LegatoIntervalControl::cancelChoke(int pitch) {
    chokes_[pitch].active = false;
    pendingCount_ = int32_t(std::remove(pendingPitches_, pendingPitches_ + pendingCount_, pitch) - pendingPitches_);
}

// Addresses one child only, because the same pitch may be sounding on another child at that
// moment.
void LegatoIntervalControl::sendNoteOff(int child, int pitch) {
    const uint8_t off[3] = {0x80, uint8_t(pitch), 0};
    sendToNthChild(child, off);
}

// The held note of pitch p becomes the sounding one: the previous one ends after the wait, and
// p plays on the part of its interval (or keeps sounding when its own note-off was pending there).
void LegatoIntervalControl::route(const uint8_t* noteOn, int p) {
    if (lastPitch_ >= 0 && lastPitch_ != p && routedChild_[lastPitch_] >= 0) {
        const int child = routedChild_[lastPitch_];
        routedChild_[lastPitch_] = -1;
        scheduleChoke(child, lastPitch_);
    }
    // Must run before lastPitch_ is overwritten, since the interval is measured from it. Without a
    // predecessor the note goes to child 0.
    const int k = lastPitch_ >= 0 ? intervalChild(p, lastPitch_) : 0;
    currentChild_ = k;
    lastPitch_ = p;
    routedChild_[p] = k;
    // In a quick trill D-C-D-C the second C can find its own note-off still waiting on the child
    // for -2. Dropping that note-off lets the note ring on without a new attack.
    if (chokes_[p].active && chokes_[p].child == k)
        cancelChoke(p);
    else
        sendToNthChild(k, noteOn);
}

bool LegatoIntervalControl::handleMidi(const uint8_t* message) {
    takeParameters();
    if (!message)
        return true;
    // Without children the count is taken again at each message, and the message is dropped if
    // there are still none.
    if (childCount_ == 0)
        recount();
    if (childCount_ == 0)
        return true;
    const uint8_t type = message[0] & 0xF0;
    if (message[0] == kEventNote) {
        const int p = midievents::pitchOf(message);
        if (p < 0) {
            ZxMidiPart::handleMidi(message);
            return true;
        }
        if (noteStack_.push(message))
            route(message, p);
        return true;
    }
    // Both statuses release the key, whatever the velocity; notes start only through kEventNote.
    if (type == 0x80 || type == 0x90) {
        // Each note this part sent ends once, on the child that plays it: the sounding note at its
        // release (or after the wait when a held note takes over), a replaced note by its delayed
        // note-off. Only a key the part knows nothing of (it went down while the part was off)
        // passes its note-off to all children.
        const int n = message[1] & 0x7F;
        // Has to be worked out before release changes the stack. A key whose delayed note-off is
        // still queued counts as known, so its release is not passed on.
        bool known = n == lastPitch_ || chokes_[n].active;
        for (int i = 0; i < noteStack_.count && !known; ++i)
            known = noteStack_.entries[i][1] == n;
        if (const uint8_t* s = noteStack_.release(n)) {
            const int p = midievents::pitchOf(s);
            // With 60 and 64 held and 64 sounding, releasing 64 brings back 60 as a step of -4,
            // child 3 in the 13-part layout. If the returned note is the one already sounding,
            // nothing is sent.
            if (p >= 0 && p != lastPitch_) {
                uint8_t stored[sizeof(ZxNoteEvent)];
                std::memcpy(stored, s, sizeof stored);
                route(stored, p);
            }
        } else if (n == lastPitch_) {
            // No other key takes over, so the note-off goes out at once instead of after the wait.
            // Resetting lastPitch_ makes the next note start on child 0.
            const int k = routedChild_[n];
            routedChild_[n] = -1;
            lastPitch_ = currentChild_ = -1;
            cancelChoke(n);
            if (k >= 0)
                sendNoteOff(k, n);
        }
        if (!known)
            ZxMidiPart::handleMidi(message);
        return true;
    }
    if (type == 0xB0 && (message[1] == 120 || message[1] == 123)) {
        // The controller ends every note on the children: nothing is left to end later.
        for (int p = 0; p < 128; ++p)
            routedChild_[p] = -1;
        // cancelChoke closes the gap in the list, so the first entry is a new one each time until
        // none is left.
        while (pendingCount_ > 0)
            cancelChoke(pendingPitches_[0]);
        lastPitch_ = currentChild_ = -1;
        noteStack_.clear();
    }
    ZxMidiPart::handleMidi(message);
    return true;
}

void LegatoIntervalControl::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    takeParameters();
    int done = 0;
    while (pendingCount_ > 0) {
        // The list is in order of arrival, not of time, so the earliest note-off is searched for
        // on every pass.
        int soonest = 0;
        for (int i = 1; i < pendingCount_; ++i)
            if (chokes_[pendingPitches_[i]].samplesLeft < chokes_[pendingPitches_[soonest]].samplesLeft)
                soonest = i;
        const int pitch = pendingPitches_[soonest];
        const int at = std::max(chokes_[pitch].samplesLeft, done);
        if (at >= frames)
            break;
        // With 256 frames and a note-off due at 100, the children render 100 frames, get the
        // note-off, then render the other 156 at offset + 100.
        if (at > done)
            processChildren(inputs, outputs, at - done, status, offset + done);
        done = at;
        const int child = layoutOk_ ? chokes_[pitch].child : 0;
        // Taking the pitch off the list is what lets the loop end.
        cancelChoke(pitch);
        sendNoteOff(child, pitch);
    }
    if (frames > done)
        processChildren(inputs, outputs, frames - done, status, offset + done);
    // Entries still queued are due at or after the block's end, so the count cannot go below zero:
    // 2205 becomes 1949 after 256 frames.
    for (int i = 0; i < pendingCount_; ++i)
        chokes_[pendingPitches_[i]].samplesLeft -= frames;
}

bool LegatoIntervalControl::setData(uint32_t code, const void* data, int size) {
    const bool taken = ZxMidiPart::setData(code, data, size);
    if (taken)
        recount();
    return taken;
}

const void* LegatoIntervalControl::getData(uint32_t code, int* size) {
    if (code == kCodeName) {
        nameText_[0] = 0;
        // Undoes the numbering of intervalChild. In the 13-part layout child 7 drops to 6, then to
        // 5 past the extra down part; adding -5 gives 0, shown as "Interval +1". With no note
        // sounding the text stays empty.
        int j = currentChild_;
        if (j == 0) {
            std::snprintf(nameText_, sizeof nameText_, "Normal");
        } else if (j > 0) {
            --j;
            if (hasExtraDown_ && j-- == 0)
                std::snprintf(nameText_, sizeof nameText_, "Extra Down Interv.");
            else if (j >= 0 && j < -downIntervals_)
                std::snprintf(nameText_, sizeof nameText_, "Interval %d", downIntervals_ + j);
            else if (j >= 0 && (j += downIntervals_) < upIntervals_)
                std::snprintf(nameText_, sizeof nameText_, "Interval +%d", j + 1);
            else if (j == upIntervals_ && hasExtraUp_)
                std::snprintf(nameText_, sizeof nameText_, "Extra Up Interv.");
        }
        *size = kNameBytes;
        return nameText_;
    }
    if (code == kCodeLayoutOk) {
        // The answer is kept in a member because the caller receives a pointer to it.
        layoutAnswer_ = layoutOk_;
        *size = 1;
        return &layoutAnswer_;
    }
    return ZxMidiPart::getData(code, size);
}

} // namespace Orb::Zx
