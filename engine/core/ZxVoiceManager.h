#pragma once
// The instance-wide voice pool that every instrument of every patch draws from, the voice-owner
// base of instruments, the CPU governor's voice shedding and the note-priority stack of mono
// instruments. Everything here runs on the audio thread and allocates nothing after construction.
#include <cstddef>
#include <cstdint>

namespace Orb::Zx {

class ZxVoiceUser;
class ZxPatch;

// Base of every instrument's voice. Each voice lives in a zero-filled block of voiceBlockSize()
// bytes; an instrument keeps its per-voice state after the base fields (see state<T>()).
class ZxVoice {
public:
    virtual ~ZxVoice() = default;
    // [audio thread] The two values written by releaseVoice's info; voice classes may override.
    virtual float reportValue0() const { return reports[0]; }
    virtual float reportValue1() const { return reports[1]; }

    // The per-voice state an instrument keeps in the rest of the block; T must be trivially
    // copyable and fit (checked against the process-wide block size when the pool is built).
    template <class T> T* state() {
        return reinterpret_cast<T*>(reinterpret_cast<char*>(this) + kStateOffset);
    }

    static constexpr float kFresh = 999999.9f; // priority of a voice just allocated
    enum State : int32_t { kKilled = 0, kReleased = 1, kSounding = 4 };

    int32_t voiceState = 0;
    float priority = 0.0f;
    float rank = 0.0f;
    ZxVoice* nextOwn = nullptr;
    ZxVoice* nextInPatch = nullptr;
    ZxVoiceUser* owner = nullptr;
    int32_t index = 0;
    float reports[2] = {0.0f, 0.0f};
    int32_t muteGroup = 0;

    static constexpr size_t kStateOffset = 64;
};
static_assert(sizeof(ZxVoice) <= ZxVoice::kStateOffset);

// The voice bookkeeping a patch shares among all its voice owners.
struct ZxVoiceAccounts {
    static constexpr int kMuteGroups = 8;
    ZxVoice* voices = nullptr; // newest first, linked through nextInPatch
    int32_t count = 0;
    int32_t limit = 0;    // 0 = none
    int32_t priority = 1; // 0 low, 1 normal, 2 high
    int32_t muteGroupLimits[kMuteGroups] = {1, 1, 1, 1, 1, 1, 1, 1};
};

class ZxVoiceManager {
public:
    static constexpr int kVoices = 1024;
    static constexpr int kGovernorFloor = 16;
    static constexpr size_t kDefaultBlockSize = 2048;

    // [main thread] Process-wide voice block size; set before any instance exists (at least
    // ZxVoice::kStateOffset).
    static void setVoiceBlockSize(size_t bytes);
    static size_t voiceBlockSize();
    // [any thread] Bytes of instrument state each voice of this pool holds after its base fields.
    size_t voiceStateCapacity() const { return blockSize_ - ZxVoice::kStateOffset; }

    // [main thread] Builds the 1024 voices, all free, all limits 1024.
    ZxVoiceManager();
    // [main thread]
    ~ZxVoiceManager();
    ZxVoiceManager(const ZxVoiceManager&) = delete;
    ZxVoiceManager& operator=(const ZxVoiceManager&) = delete;

    // [audio thread] Takes a voice for owner: the free list's head while fewer than limit voices
    // are active, else the active voice with the lowest priority (newest on ties) is taken over.
    ZxVoice* takeVoice(ZxVoiceUser* owner);
    // [audio thread] Returns a voice to the pool; a voice that is not active is ignored.
    void freeVoice(ZxVoice* voice);
    // [audio thread] The governor step (see the instance's block).
    void reduceLoad(bool governor, bool withinHardBudget);
    // [audio thread] The budget held: ceiling back to 1024.
    void restoreCeiling();

    // [any thread] MaxPolyphony (clamped to 1..1024); the limit follows.
    void setMaxPolyphony(int n);
    int maxPolyphony() const { return maxPolyphony_; }
    int limit() const { return limit_; }
    int ceiling() const { return ceiling_; }
    int activeCount() const { return activeCount_; }
    ZxVoice* voice(int index) const;
    // [audio thread] Active voices, most recently allocated first.
    ZxVoice* firstActive() const;
    ZxVoice* nextActive(ZxVoice* voice) const;

private:
    struct Record {
        ZxVoice* voice = nullptr;
        Record* next = nullptr;
        Record* previous = nullptr;
        bool active = false;
    };
    void updateLimit() { limit_ = maxPolyphony_ < ceiling_ ? maxPolyphony_ : ceiling_; }
    ZxVoice* lowestPriorityActive() const;

    unsigned char* blocks_ = nullptr;
    size_t blockSize_ = 0; // the process-wide size when this pool was built
    Record records_[kVoices];
    Record* freeHead_ = nullptr;
    Record* activeHead_ = nullptr;
    int32_t activeCount_ = 0;
    int32_t limit_ = kVoices;
    int32_t maxPolyphony_ = kVoices;
    int32_t ceiling_ = kVoices;
};

// Voice-owner base of instruments.
class ZxVoiceUser {
public:
    // [audio thread] Gives up a voice without returning it to the pool (another owner takes it
    // over or the governor cuts it); null when it is not one of this owner's. Overrides must
    // call the base so the voice leaves the owner's and the patch's lists.
    virtual ZxVoice* detachVoice(ZxVoice* voice);
    // [audio thread] Ends a voice: writes its two report values into info[0..1] when info is
    // given, and returns it to the pool. Instruments override it to fade the voice first.
    virtual void releaseVoice(ZxVoice* voice, int32_t* info);
    // [main thread] Frees every own voice.
    virtual ~ZxVoiceUser();
    // [main thread] Shares the voice bookkeeping of a patch (implemented with the patch).
    virtual int attach(ZxPatch* patch);
    // [audio thread] freeVoice for every own voice, newest first.
    virtual void releaseAllVoices();
    // [audio thread] Takes a voice for a note of mute group (1..8, 0 = none); a stolen voice's
    // report values go to stolenInfo when the owner's own limit forced the steal.
    virtual ZxVoice* allocateVoice(int group, int32_t* stolenInfo);
    // [audio thread] Leaves the patch's list, returns the voice to the pool.
    virtual void freeVoice(ZxVoice* voice);
    // [any thread] Own limit (0 = none).
    virtual void setMaxVoices(int n) { ownLimit_ = n < 0 ? 0 : n; }
    // [any thread] The owner's priority added to each new voice's rank.
    virtual void setVoiceIdBase(int n) { voiceIdBase_ = n; }

    // [main thread] Binds the owner to a patch's bookkeeping and the pool directly.
    void attachAccounts(ZxVoiceAccounts* accounts, ZxVoiceManager* manager);

    ZxVoice* ownVoices() const { return ownVoices_; }
    int ownCount() const { return ownCount_; }
    ZxVoiceManager* voiceManager() const { return manager_; }
    ZxVoiceAccounts* accounts() const { return accounts_; }
    // [main thread] The per-voice state the owner keeps in each voice block (ZxVoice::state);
    // a pool whose blocks are smaller gives this owner no voice rather than one it would overrun.
    void setVoiceStateBytes(size_t bytes) { stateBytes_ = bytes; }

protected:
    bool unlinkOwn(ZxVoice* voice);
    void unlinkFromPatch(ZxVoice* voice);

    ZxPatch* ownerPatch_ = nullptr;
    ZxVoiceAccounts* accounts_ = nullptr;
    ZxVoiceManager* manager_ = nullptr;
    ZxVoice* ownVoices_ = nullptr;
    int32_t ownCount_ = 0;
    int32_t ownLimit_ = 0;
    int32_t voiceIdBase_ = 0;
    size_t stateBytes_ = 0;
};

// Note-priority stack of instruments that play one note at a time: up to 16 held note events
// (the engine's 32-byte note event, byte 1 the note), oldest first.
class ZxNoteStack {
public:
    static constexpr int kEntries = 16;
    static constexpr int kEventSize = 32;
    enum Mode : int32_t { kFirst = 1, kLowest = 2, kHighest = 3, kLast = 0 };

    // [audio thread] Holds the note; true when it is to sound now.
    bool push(const uint8_t* event);
    // [audio thread] Lets the note go; answers the entry that should sound now, or null.
    const uint8_t* release(int note);
    // [audio thread] Removes the note's entry, keeping the order of the others.
    void remove(int note);
    void clear() { count = 0; }

    int32_t mode = kLast;
    int32_t count = 0;
    uint8_t entries[kEntries][kEventSize] = {};

private:
    void removeAt(int i);
};

} // namespace Orb::Zx
