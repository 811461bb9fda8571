/*
 * Hands out voices from one preallocated block and decides which voice gives way when a limit is
 * reached. A record sits on either the free or the active list, while a voice in use is also
 * linked into its owner's list and, once allocateVoice finishes, its patch's list. allocateVoice
 * applies the owner's limit, takes from the pool, then applies the mute-group and patch limits.
 * Voices return through the owner's freeVoice, which must unlink them before the pool clears their
 * owner. The note stack at the end works independently of the pool.
 */
#include "engine/core/ZxVoiceManager.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Orb::Zx {

namespace {
size_t gVoiceBlockSize = ZxVoiceManager::kDefaultBlockSize;
constexpr size_t kBlockAlign = 64;
} // namespace

// Rounds up to a multiple of 64 so that consecutive blocks in a pool all start aligned: 100
// becomes (100 + 63) / 64 * 64 = 128. The lower clamp keeps voiceStateCapacity from wrapping below
// zero. A pool already built keeps the size it copied.
void ZxVoiceManager::setVoiceBlockSize(size_t bytes) {
    if (bytes < ZxVoice::kStateOffset)
        bytes = ZxVoice::kStateOffset;
    gVoiceBlockSize = (bytes + kBlockAlign - 1) / kBlockAlign * kBlockAlign;
}

size_t ZxVoiceManager::voiceBlockSize() {
    return gVoiceBlockSize;
}

// ---- pool

ZxVoiceManager::ZxVoiceManager() {
    const size_t blockSize = gVoiceBlockSize;
    blockSize_ = blockSize;
    blocks_ = static_cast<unsigned char*>(::operator new(blockSize* kVoices, std::align_val_t(kBlockAlign)));
    // Zeroed before the voices are constructed: the constructor sets the base fields only, so the
    // instrument state behind them starts out as zeros.
    std::memset(blocks_, 0, blockSize * kVoices);
    for (int i = 0; i < kVoices; ++i) {
        ZxVoice* v = new (blocks_ + size_t(i) * blockSize) ZxVoice;
        v->index = i;
        records_[i].voice = v;
        records_[i].next = i + 1 < kVoices ? &records_[i + 1] : nullptr;
    }
    freeHead_ = &records_[0];
}

ZxVoiceManager::~ZxVoiceManager() {
    for (int i = 0; i < kVoices; ++i)
        records_[i].voice->~ZxVoice();
    ::operator delete(blocks_, std::align_val_t(kBlockAlign));
}

ZxVoice* ZxVoiceManager::voice(int index) const {
    return index >= 0 && index < kVoices ? records_[index].voice : nullptr;
}

ZxVoice* ZxVoiceManager::firstActive() const {
    return activeHead_ ? activeHead_->voice : nullptr;
}

ZxVoice* ZxVoiceManager::nextActive(ZxVoice* v) const {
    const Record* next = v ? records_[v->index].next : nullptr;
    return next ? next->voice : nullptr;
}

void ZxVoiceManager::setMaxPolyphony(int n) {
    maxPolyphony_ = n < 1 ? 1 : (n > kVoices ? kVoices : n);
    updateLimit();
}

ZxVoice* ZxVoiceManager::lowestPriorityActive() const {
    // From the newest; only a strictly lower priority replaces the candidate.
    Record* best = activeHead_;
    for (Record* r = activeHead_; r; r = r->next)
        if (r->voice->priority < best->voice->priority)
            best = r;
    return best ? best->voice : nullptr;
}

ZxVoice* ZxVoiceManager::takeVoice(ZxVoiceUser* owner) {
    Record* r = nullptr;
    if (activeCount_ < limit_ && freeHead_) {
        r = freeHead_;
        freeHead_ = r->next;
        r->previous = nullptr;
        r->next = activeHead_;
        if (activeHead_)
            activeHead_->previous = r;
        activeHead_ = r;
        r->active = true;
        ++activeCount_;
    } else {
        // A takeover leaves the record where it is in the active list and activeCount_ unchanged.
        // If the limit was lowered below the number already active, the count is not brought down
        // here, only kept from growing.
        ZxVoice* victim = lowestPriorityActive();
        if (!victim)
            return nullptr;
        r = &records_[victim->index];
        // Must run before the owner is overwritten, because detachVoice refuses a voice whose
        // owner is someone else.
        if (victim->owner)
            victim->owner->detachVoice(victim);
    }
    r->voice->owner = owner;
    return r->voice;
}

void ZxVoiceManager::freeVoice(ZxVoice* v) {
    // A voice of another pool fails the last comparison even when its index is in range.
    if (!v || v->index < 0 || v->index >= kVoices || records_[v->index].voice != v)
        return;
    Record* r = &records_[v->index];
    if (!r->active)
        return;
    v->owner = nullptr;
    if (r->previous)
        r->previous->next = r->next;
    else
        activeHead_ = r->next;
    if (r->next)
        r->next->previous = r->previous;
    r->active = false;
    r->previous = nullptr;
    r->next = freeHead_;
    freeHead_ = r;
    --activeCount_;
}

// Picks at most one victim per call, then pins the ceiling to what is still active so that
// takeVoice steals instead of adding. With 40 active, a hard cut leaves 39 and limit_ becomes
// min(maxPolyphony_, 39). An override of releaseVoice that only starts a fade leaves the count,
// and so the ceiling, at 40. With 16 or fewer active nothing is cut and the ceiling becomes 16.
void ZxVoiceManager::reduceLoad(bool governor, bool withinHardBudget) {
    if (!governor) {
        ceiling_ = kVoices;
    } else if (activeCount_ > kGovernorFloor) {
        ZxVoice* victim = lowestPriorityActive();
        ZxVoiceUser* owner = victim->owner;
        if (withinHardBudget && owner) {
            owner->releaseVoice(victim, nullptr);
        } else {
            // Cut at once: the owner gives it up (leaving its render list and the patch's) and
            // the pool takes it back.
            if (owner)
                owner->detachVoice(victim);
            victim->voiceState = ZxVoice::kKilled;
            freeVoice(victim);
        }
        ceiling_ = activeCount_;
    } else {
        ceiling_ = kGovernorFloor;
    }
    updateLimit();
}

void ZxVoiceManager::restoreCeiling() {
    ceiling_ = kVoices;
    updateLimit();
}

// ---- owners

ZxVoiceUser::~ZxVoiceUser() {
    // Hands remaining voices back so that the pool keeps no pointer to a destroyed owner; the
    // manager must therefore outlive an owner that still holds voices.
    ZxVoiceUser::releaseAllVoices();
}

// Resets the own list without freeing anything, so the owner should hold no voices when it is
// bound.
void ZxVoiceUser::attachAccounts(ZxVoiceAccounts* accounts, ZxVoiceManager* manager) {
    accounts_ = accounts;
    manager_ = manager;
    ownVoices_ = nullptr;
    ownCount_ = 0;
}

bool ZxVoiceUser::unlinkOwn(ZxVoice* v) {
    // Walking the address of each link lets the head and later entries be removed by the same
    // assignment.
    for (ZxVoice** link = &ownVoices_; *link; link = &(*link)->nextOwn) {
        if (*link == v) {
            *link = v->nextOwn;
            v->nextOwn = nullptr;
            --ownCount_;
            return true;
        }
    }
    return false;
}

void ZxVoiceUser::unlinkFromPatch(ZxVoice* v) {
    if (!accounts_)
        return;
    for (ZxVoice** link = &accounts_->voices; *link; link = &(*link)->nextInPatch) {
        if (*link == v) {
            *link = v->nextInPatch;
            v->nextInPatch = nullptr;
            --accounts_->count;
            return;
        }
    }
}

// Leaves v->owner set: takeVoice then overwrites it, and reduceLoad clears it through the pool's
// freeVoice.
ZxVoice* ZxVoiceUser::detachVoice(ZxVoice* v) {
    if (!v || v->owner != this)
        return nullptr;
    unlinkFromPatch(v);
    if (!unlinkOwn(v))
        return nullptr;
    return v;
}

void ZxVoiceUser::releaseVoice(ZxVoice* v, int32_t* info) {
    if (!v)
        return;
    if (info) {
        // Copies the raw float bits, not converted integers, and does so before the voice can
        // return to the pool. info needs room for two entries.
        float a = v->reportValue0(), b = v->reportValue1();
        std::memcpy(&info[0], &a, 4);
        std::memcpy(&info[1], &b, 4);
    }
    if (v->owner == this)
        freeVoice(v);
}

void ZxVoiceUser::freeVoice(ZxVoice* v) {
    if (!v || v->owner != this)
        return;
    unlinkFromPatch(v);
    unlinkOwn(v);
    if (manager_)
        manager_->freeVoice(v);
}

void ZxVoiceUser::releaseAllVoices() {
    while (ownVoices_) {
        ZxVoice* v = ownVoices_;
        // The qualified call bypasses overrides, so a derived freeVoice cannot postpone the
        // unlinking this loop depends on to finish.
        ZxVoiceUser::freeVoice(v);
        if (ownVoices_ == v) { // not ours after all: drop it from the list
            ownVoices_ = v->nextOwn;
            --ownCount_;
        }
    }
}

ZxVoice* ZxVoiceUser::allocateVoice(int group, int32_t* stolenInfo) {
    if (!manager_ || !accounts_ || manager_->voiceStateCapacity() < stateBytes_)
        return nullptr;
    if (group < 0 || group > ZxVoiceAccounts::kMuteGroups)
        group = 0; // out-of-range mute groups are refused: the note plays without one

    // 1. Own limit: release the own voice with the lowest priority (older wins ties).
    ++ownCount_;
    // ownCount_ already includes the coming voice: with a limit of 4 and 4 held, 5 > 4 forces a
    // release. Releasing before the pool is asked lets an immediate release free a record for this
    // very note.
    if (ownLimit_ > 0 && ownCount_ > ownLimit_ && ownVoices_) {
        ZxVoice* victim = ownVoices_;
        for (ZxVoice* v = ownVoices_->nextOwn; v; v = v->nextOwn)
            if (v->priority <= victim->priority && v->voiceState > 0)
                victim = v;
        releaseVoice(victim, stolenInfo);
    }

    // 2. Pool.
    ZxVoice* voice = manager_->takeVoice(this);
    // Only the early increment needs undoing, since the voice has not been linked anywhere yet.
    if (!voice) {
        --ownCount_;
        return nullptr;
    }

    // 3. Fresh voice at the head of the own list.
    voice->priority = ZxVoice::kFresh;
    voice->nextOwn = ownVoices_;
    ownVoices_ = voice;
    voice->voiceState = ZxVoice::kSounding;

    // 4. Mute group: the L - 1 newest earlier voices of the group stay.
    if (group != 0) {
        // With a limit of 3 the countdown reads 2, 1, 0 over matching voices, so the two newest
        // stay and the third and older are released. Voices still at kFresh are skipped without
        // being counted.
        int countdown = accounts_->muteGroupLimits[group - 1];
        for (ZxVoice* v = accounts_->voices; v;) {
            // Saved first because releasing v may unlink it and clear its nextInPatch.
            ZxVoice* next = v->nextInPatch;
            if (v->muteGroup == group && v->priority < ZxVoice::kFresh && --countdown <= 0 && v->owner)
                v->owner->releaseVoice(v, nullptr);
            v = next;
        }
    }
    // 5.
    voice->muteGroup = group;

    // 6. Patch limit: the newest voice against older ones weighted by age.
    ++accounts_->count;
    // The new voice is counted but not yet linked, so it cannot be chosen as its own victim.
    if (accounts_->limit > 0 && accounts_->count > accounts_->limit && accounts_->voices) {
        ZxVoice* victim = accounts_->voices;
        float best = victim->priority;
        float weight = 1.0f;
        // The newest voice competes with its bare priority, older ones with 1.0, 0.9, 0.81 and so
        // on added. For priorities 3.0, 2.5, 2.0 the scores are 3.0, 3.5 and 2.9, so the third is
        // released.
        for (ZxVoice* v = victim->nextInPatch; v; v = v->nextInPatch, weight *= 0.9f) {
            float score = v->priority + weight;
            if (v->voiceState > 0 && score <= best) {
                victim = v;
                best = score;
            }
        }
        if (victim->owner)
            victim->owner->releaseVoice(victim, nullptr);
    }

    // 7. Head of the patch's list.
    voice->nextInPatch = accounts_->voices;
    accounts_->voices = voice;
    voice->rank = float(accounts_->priority + voiceIdBase_);
    return voice;
}

// ---- note stack

void ZxNoteStack::removeAt(int i) {
    for (int k = i; k + 1 < count; ++k)
        std::memcpy(entries[k], entries[k + 1], kEventSize);
    --count;
}

void ZxNoteStack::remove(int note) {
    for (int i = 0; i < count; ++i)
        if (entries[i][1] == note) {
            removeAt(i);
            return;
        }
}

// Removing the note first keeps one entry per note and makes a repeated note the newest. In a full
// stack the oldest entry is dropped. kFirst sounds a note only when it is alone; kLowest and
// kHighest refuse it while a lower or higher one is held.
bool ZxNoteStack::push(const uint8_t* event) {
    if (!event)
        return false;
    const int note = event[1];
    remove(note);
    if (count == kEntries)
        removeAt(0);
    std::memcpy(entries[count++], event, kEventSize);
    switch (mode) {
    case kFirst:
        return count == 1;
    case kLowest:
        for (int i = 0; i + 1 < count; ++i)
            if (entries[i][1] < note)
                return false;
        return true;
    case kHighest:
        for (int i = 0; i + 1 < count; ++i)
            if (entries[i][1] > note)
                return false;
        return true;
    default:
        return true;
    }
}

// The answer points into entries and holds only until the stack next changes. With 60, 64 and 55
// held in kLowest mode, releasing 55 answers 60; kFirst answers the oldest entry and the default
// mode the newest.
const uint8_t* ZxNoteStack::release(int note) {
    remove(note);
    if (count == 0)
        return nullptr;
    int pick = count - 1;
    if (mode == kFirst) {
        pick = 0;
    } else if (mode == kLowest || mode == kHighest) {
        pick = 0;
        for (int i = 1; i < count; ++i)
            if (mode == kLowest ? entries[i][1] < entries[pick][1] : entries[i][1] > entries[pick][1])
                pick = i;
    }
    return entries[pick];
}

} // namespace Orb::Zx
