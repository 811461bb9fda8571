/*
 * Passes audio and MIDI from a module on to the parts below it in the patch's slot array.
 * Construction borrows the patch and its solo byte, and setData later supplies the slot pointer;
 * without both, audio and MIDI go nowhere. Both MIDI routes share deliverToChild for mute and
 * solo, while audio goes back through the patch. ZxMidiPartArp puts an event queue in front and
 * cuts blocks at its event times.
 */
#include "engine/core/ZxMidiPart.h"

#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPartEntry.h"
#include "engine/core/ZxPatch.h"

namespace Orb::Zx {

ZxMidiPart::ZxMidiPart(kxDSP_Parent* parent, kxStreamInfo* info) : kxDSP(parent, info) {
    if (!parent)
        return;
    int size = 0;
    const void* answer = parent->getData(ZxPatch::kCodePatch, &size);
    // Only a patch answers with itself; anything else leaves the part without a patch (inert).
    if (!answer || size != int(sizeof(ZxPatch*)))
        return;
    patch_ = static_cast<ZxPatch*>(const_cast<void*>(answer));
    int soloSize = 0;
    // The address is kept, not the value, so each delivery reads the solo state of that moment.
    soloActive_ = static_cast<const uint8_t*>(patch_->getData(uint32_t(ZxPatch::kDataSoloSeen), &soloSize));
}

bool ZxMidiPart::setData(uint32_t code, const void* data, int size) {
    if (code != ZxPatch::kCodeSlots || !data || size != int(sizeof(ZxPartSlot)))
        return false;
    // Borrowed, not copied: index 0 is this part's own slot and its descendants follow from index
    // 1.
    partSlots_ = static_cast<ZxPartSlot*>(const_cast<void*>(data));
    return true;
}

void ZxMidiPart::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    processChildren(inputs, outputs, frames, status, offset);
}

void ZxMidiPart::processChildren(const float**, float** outputs, int frames, unsigned* status, int offset) {
    if (!patch_ || !partSlots_ || !outputs || !status)
        return;
    const int n = partSlots_->descendants;
    // A child's whole subtree stands right behind it, so adding its descendants plus one lands on
    // the next sibling. With n = 3 and a first child holding one descendant, i goes 1, 3, 4 and
    // the loop ends.
    for (int i = 1; i <= n; i += partSlots_[i].descendants + 1) {
        if (!partSlots_[i].entry || !partSlots_[i].entry->node)
            break;
        patch_->processPartSlot(outputs, frames, status, offset, &partSlots_[i]);
    }
}

bool ZxMidiPart::handleMidi(const uint8_t* message) {
    if (!patch_ || !partSlots_ || !message)
        return false;
    const bool soloActive = soloActive_ && *soloActive_;
    const int n = partSlots_->descendants;
    for (int i = 1; i <= n; i += partSlots_[i].descendants + 1) {
        if (!partSlots_[i].entry)
            break;
        deliverToChild(&partSlots_[i], message, soloActive);
    }
    return true;
}

// A muted part gets nothing, but a muted MIDI processor is bypassed: its children receive the
// message instead. While a solo is active, an unmuted part needs its own solo flag or the player
// kind.
void ZxMidiPart::deliverToChild(ZxPartSlot* c, const uint8_t* message, bool soloActive) {
    ZxPartEntry* e = c->entry;
    if (!e->node || !e->takesMidi)
        return;
    if (!e->muted) {
        if (!soloActive || e->soloed || e->kind == kZxModulePlayer)
            e->node->handleMidi(message);
    } else if (e->kind == kZxModuleMidiProcessor) {
        patch_->sendToChildren(c, message);
    }
}

void ZxMidiPart::sendToNthChild(int index, const uint8_t* message) {
    if (!patch_ || !partSlots_ || !message || index < 0)
        return;
    const int n = partSlots_->descendants;
    for (int i = 1, k = 0; i <= n && partSlots_[i].entry; i += partSlots_[i].descendants + 1, ++k)
        if (k == index) {
            deliverToChild(&partSlots_[i], message, soloActive_ && *soloActive_);
            return;
        }
}

int ZxMidiPart::childCount() const {
    if (!partSlots_)
        return 0;
    int k = 0;
    const int n = partSlots_->descendants;
    for (int i = 1; i <= n && partSlots_[i].entry; i += partSlots_[i].descendants + 1)
        ++k;
    return k;
}

// ---- timed queue

int ZxMidiPartArp::renderSubBlock(const float**, float**, int, unsigned*, int) {
    return 0;
}

bool ZxMidiPartArp::handleEvent(const uint8_t* message) {
    if (!message)
        return false;
    // queueEvent copies the full size of the record type, so for these types message must point to
    // a whole record, not to three MIDI bytes.
    switch (message[0]) {
    case ZxEventQueue::kNote:
    case ZxEventQueue::kTuning:
    case ZxEventQueue::kMidi:
    case ZxEventQueue::kCustom:
        queue_.queueEvent(message);
        return true;
    case 0x70:
        queue_.command(message[1], message[2]);
        return true;
    default:
        return ZxMidiPart::handleMidi(message);
    }
}

int32_t ZxMidiPartArp::processQueued(const float** inputs, float** outputs, int frames, unsigned* status,
                                     int offset) {
    const double songPosition = streamInfo ? streamInfo->getSongPosition() : 0.0;
    const int32_t last = queue_.run(
        frames,
        [&](int start, int count) {
            if (renderHookEnabled_)
                renderSubBlock(inputs, outputs, count, status, offset + start);
            else
                processChildren(inputs, outputs, count, status, offset + start);
            // Moves the shared song position past the stretch just rendered, so the next one
            // starts from its own beat.
            if (streamInfo)
                streamInfo->setSongPosition(streamInfo->getSongPosition() +
                                            double(count) * streamInfo->getBeatsPerSample());
        },
        [&](int at) { fireScheduledEvent(at); });
    // Undoes the steps made per stretch, so the block leaves the position as it found it.
    if (streamInfo)
        streamInfo->setSongPosition(songPosition);
    return last;
}

} // namespace Orb::Zx
