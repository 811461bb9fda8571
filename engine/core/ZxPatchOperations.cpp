// Structural edits of a running patch: every edit builds a new part-slot array on the main
// thread and publishes it; the audio thread switches to it at its next block, and the array it
// left (with any removed part) is freed by the main thread once no audio-thread call that could
// still reach it is running.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/ZxLog.h"
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPatch.h"
#include "engine/core/ZxPatchXmlText.h"
#include "engine/core/ZxXml.h"
#include "framework/Observer.h"

namespace Orb::Zx {

namespace {
constexpr int kNotifyPartName = 131;
using XmlTree = std::unique_ptr<ZxXmlNode>;

// An edit that started from a pending array (never adopted) frees that array at once. A part
// leaving with it may still be in the array the audio thread walks now: its ownership then moves
// to that array, which is freed only once the audio thread has left it.
void handOverLiveEntry(ZxPartSlot* pending, ZxPartSlot* current, int slot) {
    ZxPartEntry* leaving = pending[slot].entry;
    const int parts = slotArrayParts(current);
    for (int i = 0; current && i < parts; ++i)
        if (current[i].entry == leaving) {
            current[i].owns = 1;
            pending[slot].owns = 0;
            return;
        }
}
} // namespace

void zxClampDescendants(ZxPartSlot* array, int parts) {
    std::vector<int> ends{parts};
    for (int i = 0; i < parts; ++i) {
        while (ends.size() > 1 && i >= ends.back())
            ends.pop_back();
        const int room = ends.back() - i - 1;
        array[i].descendants = std::clamp(array[i].descendants, 0, room);
        if (array[i].descendants > 0)
            ends.push_back(i + array[i].descendants + 1);
    }
}

uint32_t ZxPatch::audioCallsNow() {
    // A read-modify-write, so the unlinking before it is ordered before the call that next ends.
    return audioCalls_.fetch_add(0, std::memory_order_acq_rel);
}

void ZxPatch::retireAssignment(ZxAssignment* a) {
    if (a)
        retiredAssignments_.push_back({a, audioCallsNow()});
}

void ZxPatch::retireChain(ZxAssignment* head) {
    for (ZxAssignment* a = head; a; a = a->next)
        retireAssignment(a);
}

void ZxPatch::retireSlotArray(void* patch, ZxPartSlot* array) {
    auto* self = static_cast<ZxPatch*>(patch);
    self->retiredArrays_.push_back({array, self->audioCallsNow()});
}

void ZxPatch::freeRetired(bool now) {
    if (retiredAssignments_.empty() && retiredArrays_.empty())
        return;
    // The read-modify-write orders the unlinking before any call that starts after it.
    const bool idleAudio = audioDepth_.fetch_add(0, std::memory_order_acq_rel) == 0;
    const uint32_t calls = audioCalls_.load(std::memory_order_acquire);
    auto unreachable = [&](uint32_t atCall) { return now || idleAudio || atCall != calls; };
    std::erase_if(retiredArrays_, [&](const Retired<ZxPartSlot>& r) {
        if (!unreachable(r.atCall))
            return false;
        freeSlotArray(r.object, &ZxPatch::deleteEntry);
        return true;
    });
    std::erase_if(retiredAssignments_, [&](const Retired<ZxAssignment>& r) {
        if (!unreachable(r.atCall))
            return false;
        r.object->next = nullptr; // deleting an assignment deletes the rest of its chain
        delete r.object;
        return true;
    });
}

ZxPartSlot* ZxPatch::takeNewest(bool* wasPending) {
    slots_.freeRetired();
    freeRetired(false);
    ZxPartSlot* old = slots_.takePending();
    *wasPending = old != nullptr;
    return old ? old : slots_.current();
}

bool ZxPatch::insertEntry(int position, ZxPartEntry* entry) {
    if (position < 0 || position > partCount_ || !entry)
        return false;
    bool oldWasPending = false;
    ZxPartSlot* old = takeNewest(&oldWasPending);
    const int parts = partCount_ + 1;
    ZxPartSlot* fresh = allocateSlotArray(parts);
    for (int i = 0, j = 0; i < parts; ++i) {
        if (i == position) {
            fresh[i].entry = entry;
            fresh[i].descendants = 0;
            continue;
        }
        fresh[i].entry = old[j].entry;
        fresh[i].descendants = old[j].descendants;
        if (j < position && position <= j + old[j].descendants)
            ++fresh[i].descendants;
        ++j;
    }
    fixDescendants(fresh, parts);
    for (int i = 0; old && i < partCount_; ++i)
        old[i].owns = 0;
    partCount_ = parts;
    publishSlots(fresh);
    tuningChanged();
    if (oldWasPending)
        slots_.discard(old);
    return true;
}

bool ZxPatch::insertModule(int position, const char* typeName) {
    if (position < 0 || position > partCount_)
        return false;
    ZxPartEntry* entry = newEntry(typeName);
    if (!entry)
        return false;
    entry->node->prepare(streamInfo);
    entry->node->setData(kCodeSettings, &settings_, int(sizeof settings_));
    return insertEntry(position, entry);
}

ZxPartEntry* ZxPatch::createPartFromXml(const ZxXmlNode* root, bool keepActive, bool applyId) {
    const char *type = nullptr, *name = nullptr;
    for (const ZxXmlNode* a = root->firstChild; a && a->isAttribute && a->value; a = a->nextSibling)
        if (!type && zxSameName(a->name, "Type"))
            type = a->value;
    (void)name;
    if (!type)
        return nullptr;
    ZxPartEntry* entry = newEntry(type);
    if (!entry) {
        zxLog(kZxLogAlways, "  failed to create %s", type);
        return nullptr;
    }
    applyPartXml(entry, root, applyId, true, !keepActive);
    entry->node->prepare(streamInfo);
    entry->node->setData(kCodeSettings, &settings_, int(sizeof settings_));
    return entry;
}

bool ZxPatch::insertPart(int position, const char* xml, int length, bool keepActive) {
    if (position < 0 || position > partCount_)
        return false;
    const char *type, *name;
    XmlTree root(zxParsePartDocument(xml, length, &type, &name));
    if (!root || !type)
        return false;
    ZxPartEntry* entry = createPartFromXml(root.get(), keepActive, true);
    if (!entry || !insertEntry(position, entry))
        return false;
    if (name)
        setPartName(position, name);
    return true;
}

bool ZxPatch::replacePart(int slot, const char* xml, int length, bool keepActive, bool applyId) {
    if (slot < 0 || slot >= partCount_)
        return false;
    std::lock_guard<std::mutex> lock(replaceMutex_);
    ZxPartSlot* s = slotFor(slot);
    if (!s)
        return false;
    // The old part keeps its assignments until the new one exists: a document that is refused
    // changes nothing.
    const char *type, *name;
    XmlTree root(zxParsePartDocument(xml, length, &type, &name));
    if (!root || !type)
        return false;
    ZxPartEntry* entry = createPartFromXml(root.get(), keepActive, applyId);
    if (!entry)
        return false;
    detachPartAssignments(s->entry);

    bool oldWasPending = false;
    ZxPartSlot* old = takeNewest(&oldWasPending);
    ZxPartSlot* fresh = allocateSlotArray(partCount_);
    for (int i = 0; i < partCount_; ++i) {
        fresh[i].entry = i == slot ? entry : old[i].entry;
        fresh[i].descendants = old[i].descendants;
        old[i].owns = i == slot ? 1 : 0;
    }
    if (oldWasPending)
        handOverLiveEntry(old, slots_.current(), slot);
    publishSlots(fresh);
    if (name)
        setPartName(slot, name);
    tuningChanged();
    if (oldWasPending)
        slots_.discard(old);
    return true;
}

bool ZxPatch::removePart(int slot) {
    if (slot < 0 || slot >= partCount_ || !slotFor(slot))
        return false;
    detachPartAssignments(slotFor(slot)->entry);
    bool oldWasPending = false;
    ZxPartSlot* old = takeNewest(&oldWasPending);
    const int parts = partCount_ - 1;
    ZxPartSlot* fresh = allocateSlotArray(parts);
    for (int i = 0, j = 0; i < partCount_; ++i) {
        old[i].owns = i == slot ? 1 : 0;
        if (i == slot)
            continue;
        fresh[j].entry = old[i].entry;
        fresh[j].descendants = old[i].descendants;
        if (i < slot && slot <= i + old[i].descendants)
            --fresh[j].descendants;
        ++j;
    }
    fixDescendants(fresh, parts);
    if (oldWasPending)
        handOverLiveEntry(old, slots_.current(), slot);
    partCount_ = parts;
    publishSlots(fresh); // also when empty: the audio thread must leave the old array
    if (oldWasPending)
        slots_.discard(old);
    return true;
}

void ZxPatch::setPartName(int slot, const char* text) {
    ZxPartSlot* s = slotFor(slot);
    if (!s || !text)
        return;
    char* copy = new char[std::strlen(text) + 1];
    std::strcpy(copy, text);
    char* old = s->entry->name;
    s->entry->name = copy;
    notifyObservers(kxEventNotify, kNotifyPartName, float(slot));
    delete[] old;
}

void ZxPatch::detachPartAssignments(ZxPartEntry* entry) {
    if (!entry)
        return;
    if (entry->values)
        for (int i = 0; i < entry->partParameterCount + 2; ++i)
            zxPublishLink(entry->values[i].relatives, nullptr);
    ZxAssignment** tables[kTables] = {controllers_, knobs_, keyswitches_, drumPads_, lanes_};
    const int sizes[kTables] = {kControllerSources, kKnobs, kKeyswitches, kDrumPads, kLanes};
    for (int t = 0; t < kTables; ++t) {
        for (int s = 0; s < sizes[t]; ++s) {
            ZxAssignment** link = &tables[t][s];
            while (*link) {
                ZxAssignment* a = *link;
                if (a->destination != entry) {
                    link = &a->next;
                    continue;
                }
                zxPublishLink(*link, a->next); // a walk standing on `a` still finds the rest of the chain
                retireAssignment(a);
            }
        }
    }
    for (int k = 0; k < kKnobs; ++k) {
        if (knobDisplays_[k])
            knobDisplays_[k]->clear();
        infoCopies_[k].type = zxPatchParameterTable()[kPatchEdit1].type; // percent
    }
    clearKeyswitchWithoutName();
}

} // namespace Orb::Zx
