// The patch's MIDI path and its controller matrix.
#include <algorithm>
#include <cstring>

#include "engine/core/ZxEvent.h"
#include "engine/core/ZxInstance.h"
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPatch.h"

namespace Orb::Zx {

namespace {
constexpr int kKnobDefaultControllers[ZxPatch::kKnobs] = {91, 93, 74, 71, 73, 72};
constexpr float kGainFloor = 0.001f;
// Full upward travel ends at 127 * 128 - 8192 = 8064, so a wheel that sends only the coarse byte
// still reaches 1.0.
constexpr int kWheelPositiveRange = 8064;
constexpr int kWheelNegativeRange = 8192;
} // namespace

// Gain of a note or velocity x inside [low, high], 0 outside. Each fade is the gain added per step
// from its edge: with low = 40 and fadeLow = 0.25, x = 40 gives 0.25, 42 gives 0.75, and from 43
// on the upper fade decides. The two fades are not multiplied; the lower one wins while it is
// below 1. A fade of 0 therefore silences the range, and 1 or more means a hard edge.
float zxRangeGain(int x, int low, int high, float fadeLow, float fadeHigh) {
    if (x < low || x > high)
        return 0.0f;
    const float a = float(x - low + 1) * fadeLow;
    if (a < 1.0f)
        return a;
    const float b = float(high - x + 1) * fadeHigh;
    return b < 1.0f ? b : 1.0f;
}

float ZxPatch::rangeGain(int x, int low, int high, float fadeLow, float fadeHigh) const {
    return zxRangeGain(x, low, high, fadeLow, fadeHigh);
}

ZxAssignment* ZxPatch::newDefault(ZxPartEntry* destination, uint32_t id, int mode, float min) {
    auto* a = new ZxAssignment;
    a->destination = destination;
    a->destinationId = id;
    a->mode = mode;
    a->min = min;
    a->isDefault.store(1, std::memory_order_relaxed); // published with the assignment's link
    return a;
}

void ZxPatch::makeDefaultAssignments() {
    addAssignment(kTableControllers, 5, newDefault(&ownEntry_, kPatchGlideTime, ZxAssignment::kLinear, 0.0f));
    addAssignment(kTableControllers, 7, newDefault(&ownEntry_, kPatchLevel, ZxAssignment::kLinear, 0.0f));
    addAssignment(kTableControllers, 10, newDefault(&ownEntry_, kPatchPan, ZxAssignment::kLinear, 0.0f));
    addAssignment(kTableControllers, 65,
                  newDefault(&ownEntry_, kPatchGlideMode, ZxAssignment::kSwitch, 0.33333334f));
    for (int k = 0; k < kKnobs; ++k) {
        // Without an instance to ask, the knobs fall back to the fixed controller list.
        const int cc = instance_ ? instance_->knobController(k) : kKnobDefaultControllers[k];
        addAssignment(kTableControllers, cc,
                      newDefault(&ownEntry_, uint32_t(kPatchEdit1 + k), ZxAssignment::kLinear, 0.0f));
    }
}

ZxAssignment* ZxPatch::assignmentChain(int table, int slot) const {
    switch (table) {
    case kTableControllers:
        return slot >= 0 && slot < kControllerSources ? controllers_[slot] : nullptr;
    case kTableKnobs:
        return slot >= 0 && slot < kKnobs ? knobs_[slot] : nullptr;
    case kTableKeyswitches:
        return slot >= 0 && slot < kKeyswitches ? keyswitches_[slot] : nullptr;
    case kTableDrumPads:
        return slot >= 0 && slot < kDrumPads ? drumPads_[slot] : nullptr;
    case kTableLanes:
        return slot >= 0 && slot < kLanes ? lanes_[slot] : nullptr;
    default:
        return nullptr;
    }
}

// Puts an assignment at the end of its source's chain, or in place of a chain that is still an
// untouched default. On success the chain owns it; on false nothing was linked and the caller
// still does.
bool ZxPatch::addAssignment(int table, int slot, ZxAssignment* a) {
    ZxAssignment** tables[kTables] = {controllers_, knobs_, keyswitches_, drumPads_, lanes_};
    const int sizes[kTables] = {kControllerSources, kKnobs, kKeyswitches, kDrumPads, kLanes};
    if (!a || table < 0 || table >= kTables || slot < 0 || slot >= sizes[table])
        return false;
    // Its relative link is set before the assignment becomes reachable through its source chain.
    if (a->mode == ZxAssignment::kRelative)
        linkRelative(a);
    ZxAssignment*& head = tables[table][slot];
    if (!head) {
        zxPublishLink(head, a);
    } else if (head->isUntouchedDefault()) {
        // The old defaults may still be walked by the audio thread, so they are retired rather
        // than deleted. Retiring must follow the publish: it stamps them with the current audio
        // call count, and that stamp is only meaningful once no new walk can find them.
        ZxAssignment* defaults = head;
        zxPublishLink(head, a);
        retireChain(defaults);
    } else {
        head->append(a);
    }
    return true;
}

// Adds a relative assignment to the front of its target parameter's list, then sets the parameter
// again with its unchanged base so that the value is worked out with the new member. Mute and solo
// have special ids and are translated to their indices; soloIndex() is the highest valid one.
void ZxPatch::linkRelative(ZxAssignment* a) {
    ZxPartEntry* e = a ? a->destination : nullptr;
    if (!e || !e->values)
        return;
    const uint32_t id = a->destinationId;
    const int c = id == kMuteId ? e->muteIndex() : id == kSoloId ? e->soloIndex() : int(id);
    if (c < 0 || c > e->soloIndex())
        return;
    a->nextRelative = e->values[c].relatives; // not yet in a list the audio thread walks
    zxPublishLink(e->values[c].relatives, a);
    if (e == &ownEntry_)
        setParameter(c, e->values[c].base);
    else
        setPartEntryParameter(e, id, e->values[c].base);
}

// Runs a source value through each assignment of a chain. Despite the name it serves controllers,
// pressure and the pitch wheel as well as keyswitches.
void ZxPatch::applyKeyswitch(ZxAssignment* chain, float v) {
    for (ZxAssignment* a = chain; a; a = zxAcquireLink(a->next)) {
        ZxPartEntry* e = a->destination;
        if (!e)
            continue;
        const uint32_t id = a->destinationId;
        float y;
        if (a->mode == ZxAssignment::kRelative) {
            // The mapped result is not used here: a relative assignment leaves the base alone, and
            // setting the parameter to that same base makes it take up the new source value.
            a->mapValue(v);
            const int c = id == kMuteId ? e->muteIndex() : id == kSoloId ? e->soloIndex() : int(id);
            if (!e->values || c < 0 || c > e->soloIndex())
                continue;
            y = e->values[c].base;
        } else {
            y = a->mapValue(v);
            if (y == ZxAssignment::kNoChange)
                continue;
        }
        if (e == &ownEntry_)
            setParameter(int(id), y);
        else
            setPartEntryParameter(e, id, y);
    }
    // Sent once after the whole chain, with index -1 instead of a particular parameter.
    if (dspParent)
        dspParent->setChildParameter(this, -1, 0.0f);
}

// Returns true when the event stops here, which takes both an assignment and sendAllCCsToParts_
// being off. The last source and its value are recorded even if nothing is assigned.
bool ZxPatch::applyControllerSource(int source, float v) {
    bool consumed = false;
    if (source >= 0 && source < kControllerSources) {
        if (ZxAssignment* chain = zxAcquireLink(controllers_[source])) {
            applyKeyswitch(chain, v);
            consumed = !sendAllCCsToParts_;
        }
    }
    ++sourceEventCounter_;
    lastSource_ = source;
    lastSourceValue_ = v;
    return consumed;
}

bool ZxPatch::setKeyName(int key, const char* name) {
    if (key < 0 || key >= kKeyswitches)
        return false;
    return keyNames_[key].assign(name, 0);
}

// Handles a note as a keyswitch and returns true if it must not sound. A key with a name but no
// assignment still swallows its note; a key with neither lets it through to the parts.
bool ZxPatch::keyswitchNote(int note, int velocity) {
    const int k = note - keyswitchStartNote_;
    if (k < 0 || k >= kKeyswitches)
        return false;
    // Counted from one, so the first key gives 1/32 and not 0.
    const float x = float(k + 1) / 32.0f;
    if (ZxAssignment* chain = zxAcquireLink(keyswitches_[k])) {
        if (velocity > 0)
            setParameter(kPatchCurrentKeyswitch, x);
        // Velocity 1 maps to 0 and 127 to 1.
        applyKeyswitch(chain, float(velocity - 1) / 126.0f);
        return true;
    }
    if (!keyNames_[k].data())
        return false;
    if (velocity > 0)
        setParameter(kPatchCurrentKeyswitch, x);
    return true;
}

// State 0 means no assignment, 3 a source value of exactly 1, and 1 anything else. Only the first
// assignment of each chain is looked at.
void ZxPatch::updateKeyswitchStates() {
    for (int k = 0; k < kKeyswitches; ++k)
        keyswitchStates_[k] = !keyswitches_[k] ? 0 : (keyswitches_[k]->sourceValue == 1.0f ? 3 : 1);
}

// A real change goes through the parent; an unchanged value, or a patch without a parent, is set
// directly.
void ZxPatch::setParameterFromMidi(int index, float value) {
    if (value == getParameter(index) || !dspParent)
        setParameter(index, value);
    else
        dspParent->setChildParameter(this, index, value);
}

// Applies a registered parameter: 0 is the bend range in semitones, 1 the fine tuning. The range
// is capped at 24 and set for both directions, so 12 gives 0.5. For fine tuning 64 gives 0.5, the
// centre. Other numbers, including the null number 0x3FFF, return false.
bool ZxPatch::applyRpn(int number, int value) {
    if (number == 0) {
        const float x = value > 24 ? 1.0f : float(value) / 24.0f;
        setParameterFromMidi(kPatchBendRangeUp, x);
        setParameterFromMidi(kPatchBendRangeDown, x);
        return true;
    }
    if (number == 1) {
        setParameterFromMidi(kPatchFineTune, float(value) / 128.0f);
        return true;
    }
    return false;
}

bool ZxPatch::receiveMidi(const uint8_t* message, int port, bool) {
    return port == midiBus_ ? handleMidi(message) : false;
}

// Channel 0 accepts everything, and system messages pass on any setting. With midiChannel_ = 3,
// status 0x92 passes and 0x90 is filtered.
bool ZxPatch::filtersChannel(const uint8_t* m) const {
    return midiChannel_ != 0 && m[0] < 0xF0 && (m[0] & 0x0F) != midiChannel_ - 1;
}

// Fills the caller's buffer, which must hold sizeof(ZxNoteEvent) bytes. It is a plain byte array
// with no alignment guarantee, hence the memcpy instead of a cast.
void ZxPatch::buildNoteEvent(uint8_t* event, int note, int velocity, float gain) const {
    ZxNoteEvent ev;
    ev.note = uint8_t(note);
    ev.velocity = uint8_t(velocity);
    ev.transpose = totalTranspose_;
    ev.gain = gain;
    std::memcpy(event, &ev, sizeof ev);
}

void ZxPatch::deliverToTopLevel(const uint8_t* message, bool soloRule) {
    ZxPartSlot* a = slots_.current();
    if (!a)
        return;
    // Steps over each part's whole subtree: a part at index 0 with two descendants is followed by
    // index 3. The walk ends at the first slot without an entry or node.
    for (ZxPartSlot* s = a; s->entry && s->entry->node; s += s->descendants + 1) {
        ZxPartEntry* e = s->entry;
        if (!e->takesMidi)
            continue;
        if (!e->muted) {
            // The solo rule is used for note starts only. Releases and controllers still reach
            // unsoloed parts, so a note begun before the solo can end.
            if (!soloRule || !soloSeen || e->soloed || e->kind == kZxModulePlayer)
                e->node->handleMidi(message);
        } else if (e->kind == kZxModuleMidiProcessor) {
            // Muting a MIDI processor bypasses it: its children get the message directly.
            sendToChildren(s, message);
        }
    }
}

void ZxPatch::deliverNote(const uint8_t* event) {
    deliverToTopLevel(event, true);
}

// Reads three bytes whatever the type, so two-byte messages such as pressure must also come in a
// three-byte buffer.
void ZxPatch::deliver(const uint8_t* message) {
    // Parts always see channel 1.
    const uint8_t m[3] = {uint8_t(message[0] < 0xF0 ? message[0] & 0xF0 : message[0]), message[1],
                          message[2]};
    deliverToTopLevel(m, false);
}

// Visits the direct children of a slot, descending further only through MIDI processors that are
// muted themselves.
void ZxPatch::sendToChildren(ZxPartSlot* slot, const uint8_t* message) {
    if (!slot)
        return;
    const int end = slot->descendants;
    for (int i = 1; i <= end; i += slot[i].descendants + 1) {
        ZxPartEntry* e = slot[i].entry;
        if (!e || !e->node)
            break;
        if (!e->takesMidi)
            continue;
        if (!e->muted)
            e->node->handleMidi(message);
        else if (e->kind == kZxModuleMidiProcessor)
            sendToChildren(&slot[i], message);
    }
}

// Entry point for one message on the audio thread; returns true if the patch used it. It calls
// itself for controller resets and mode changes.
bool ZxPatch::handleMidi(const uint8_t* m) {
    if (!m)
        return false;
    // Must come before the slot array or any chain is read, because the main thread frees retired
    // objects according to the audio calls still running.
    AudioCall call(*this);
    adoptPartSlots();
    if (filtersChannel(m))
        return false;
    ++eventCounter_;
    const uint8_t status = m[0];
    const uint8_t type = status & 0xF0;
    // Used for messages the patch sends to itself, which have to pass its own channel filter.
    const uint8_t channelBits = uint8_t(midiChannel_ > 0 ? midiChannel_ - 1 : 0);

    if (status >= 0xF0)
        return false;
    if (type == 0x90 && m[2] > 0) {
        // Recorded ahead of the other tests, so keyswitches and notes that stay silent count as
        // held too. Keyswitches also work while the patch is disabled.
        heldNotes_.add(m[1]);
        if (keyswitchMidiEnable_ && keyswitchNote(m[1], m[2]))
            return true;
        if (disabled_ || silenced_)
            return false;
        const float gain = rangeGain(m[2], velLow_, velHigh_, velFadeLow_, velFadeHigh_) *
                           rangeGain(m[1], keyLow_, keyHigh_, keyFadeLow_, keyFadeHigh_);
        // Outside the ranges or faded below 0.001, the note is used up without reaching a part.
        if (gain < kGainFloor)
            return true;
        uint8_t event[sizeof(ZxNoteEvent)];
        buildNoteEvent(event, m[1], m[2], gain);
        deliverNote(event);
        return true;
    }
    // A note-on with velocity 0 is a release. Releases skip the disabled and range tests, so a
    // setting changed while a key is down can't leave its note hanging.
    if (type == 0x80 || type == 0x90) {
        heldNotes_.remove(m[1]);
        const int k = m[1] - keyswitchStartNote_;
        if (keyswitchMidiEnable_ && k >= 0 && k < kKeyswitches) {
            if (ZxAssignment* chain = zxAcquireLink(keyswitches_[k])) {
                // Equals (0 - 1) / 126, the press formula at velocity 0. Being negative, it
                // differs from the softest press, which gives 0.
                applyKeyswitch(chain, -1.0f / 126.0f);
                return true;
            }
            if (keyNames_[k].data())
                return true;
        }
        deliver(m);
        return true;
    }
    if (type == 0xB0) {
        const int controller = m[1];
        const int value = m[2];
        switch (controller) {
        case 6:
            dataEntry_ = value;
            applyRpn(rpnNumber_, value);
            deliver(m);
            return true;
        case 38:
            return true;
        case 96:
        case 97:
            // Steps from the last data entry value, not from the parameter's present one, and
            // stays within 0 to 127.
            dataEntry_ = controller == 96 ? std::min(dataEntry_ + 1, 127) : std::max(dataEntry_ - 1, 0);
            return applyRpn(rpnNumber_, dataEntry_);
        case 98:
        case 99:
            // Selecting a non-registered parameter deselects the registered one; otherwise the
            // data entry that follows would change bend range or tuning.
            rpnNumber_ = 0x3FFF;
            deliver(m);
            return true;
        case 100:
            // Controllers 100 and 101 each replace their own seven bits, so they may come in
            // either order: from 0x3FFF, 100 with value 1 gives 0x3F81, then 101 with value 0
            // gives 1.
            rpnNumber_ = (rpnNumber_ & ~0x7F) | (value & 0x7F);
            return true;
        case 101:
            rpnNumber_ = (rpnNumber_ & 0x7F) | ((value & 0x7F) << 7);
            return true;
        case 120:
        case 123:
            heldNotes_.clear();
            deliver(m);
            return true;
        case 121: {
            const uint8_t cc = uint8_t(0xB0 | channelBits);
            // The resets go back through handleMidi so that assignments on these controllers
            // follow as well. Expression returns to full, and the wheel bytes 0, 0x40 make 8192,
            // the centre. Level and pan are not reset.
            const uint8_t resets[][3] = {{cc, 1, 0},
                                         {cc, 64, 0},
                                         {cc, 66, 0},
                                         {cc, 67, 0},
                                         {cc, 11, 127},
                                         {uint8_t(0xD0 | channelBits), 0, 0},
                                         {uint8_t(0xE0 | channelBits), 0, 0x40}};
            for (const auto& r : resets)
                handleMidi(r);
            rpnNumber_ = 0x3FFF;
            return true;
        }
        case 126:
        case 127:
            setParameterFromMidi(kPatchMonoMode, controller == 126 ? 1.0f : 0.5f);
            // Mono, poly and omni changes also end all notes, as MIDI requires. Going through
            // controller 123 clears the held notes as well as telling the parts.
            [[fallthrough]];
        case 124:
        case 125: {
            const uint8_t allNotesOff[3] = {uint8_t(0xB0 | channelBits), 123, 0};
            handleMidi(allNotesOff);
            return true;
        }
        default:
            if (applyControllerSource(controller, float(value) / 127.0f))
                return true;
            deliver(m);
            return true;
        }
    }
    if (type == 0xD0) {
        if (applyControllerSource(kSourcePressure, float(m[1]) / 127.0f))
            return true;
        deliver(m);
        return true;
    }
    if (type == 0xE0) {
        // Joins the two 7-bit halves and centres them: bytes 0, 0x40 give 0, and 0, 0 give -8192,
        // which becomes -1.0.
        const int v = m[1] + 128 * m[2] - 8192;
        wheel_ = v > kWheelPositiveRange ? 1.0f
                                         : (v > 0 ? float(v) / float(kWheelPositiveRange)
                                                  : float(v) / float(kWheelNegativeRange));
        if (ZxAssignment* chain = zxAcquireLink(controllers_[kSourceWheel]))
            applyKeyswitch(chain, wheel_);
        // Up and down each see only their half of the travel. The idle side still gets 0, so a
        // wheel that jumps across the centre doesn't leave the other side at its last value.
        if (ZxAssignment* chain = zxAcquireLink(controllers_[kSourceWheelUp]))
            applyKeyswitch(chain, std::max(wheel_, 0.0f));
        if (ZxAssignment* chain = zxAcquireLink(controllers_[kSourceWheelDown]))
            applyKeyswitch(chain, std::max(-wheel_, 0.0f));
        // The parts get the bend as tuning; the wheel message itself is not forwarded.
        broadcastTuning();
        return true;
    }
    deliver(m);
    return true;
}

// Plays notes on one slot alone, bypassing keyswitches and the solo rule. Messages other than
// notes are counted but go nowhere.
void ZxPatch::sendMidiToPart(const uint8_t* m, int slot) {
    AudioCall call(*this);
    adoptPartSlots();
    ZxPartSlot* a = slots_.current();
    if (!a || !m || slot < 0 || slot >= slotArrayParts(a) || midiBus_ == 8)
        return;
    if (filtersChannel(m))
        return;
    ++eventCounter_;
    ZxPartEntry* e = a[slot].entry;
    const uint8_t type = m[0] & 0xF0;
    if (type == 0x90 && m[2] > 0) {
        heldNotes_.add(m[1]);
        if (disabled_ || silenced_)
            return;
        const float gain = rangeGain(m[2], velLow_, velHigh_, velFadeLow_, velFadeHigh_) *
                           rangeGain(m[1], keyLow_, keyHigh_, keyFadeLow_, keyFadeHigh_);
        if (gain < kGainFloor)
            return;
        uint8_t event[sizeof(ZxNoteEvent)];
        buildNoteEvent(event, m[1], m[2], gain);
        if (e && e->node && e->takesMidi && !e->muted)
            e->node->handleMidi(event);
    } else if (type == 0x80 || type == 0x90) {
        heldNotes_.remove(m[1]);
        // Muting is not tested here, unlike for the note start, so a part muted while a note
        // sounds still receives its release.
        if (e && e->node && e->takesMidi)
            e->node->handleMidi(m);
    }
}

} // namespace Orb::Zx
