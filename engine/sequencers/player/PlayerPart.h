#pragma once
#include "engine/core/ZxLog.h"
// The base of the MIDI-file players: twelve phrase slots, loaded and named through setData from
// Module::kCodePhrase1 and Module::kCodePhraseName1 on, answered by getData (the bytes a slot
// was loaded from, its 128-byte name), the phrases the audio thread let go freed at idle; and
// the 24 table records that name those codes.
#include <cstdint>

#include "engine/core/ZxMidiPart.h"
#include "engine/core/ZxModule.h"
#include "engine/sequencers/player/PlayerPhrase.h"
#include "engine/sequencers/player/PlayerSupport.h"

namespace Orb::Zx {

template <class Module> class PlayerPart : public ZxModule<Module, ZxMidiPartArp> {
    using Base = ZxModule<Module, ZxMidiPartArp>;

public:
    static constexpr int kSlots = PlayerSlots::kSlots;

    // withControls: the phrases keep the files' controllers and pitch bends.
    PlayerPart(kxDSP_Parent* parent, kxStreamInfo* streamInfo, bool withControls)
        : Base(parent, streamInfo), slots_(withControls) {}

    // [main thread] Phrase files and names; 'Zxpc' as every MIDI part. A file that does not
    // parse keeps the slot and answers false.
    bool setData(uint32_t code, const void* data, int size) override {
        if (code >= Module::kCodePhrase1 && code < Module::kCodePhrase1 + kSlots) {
            const int slot = int(code - Module::kCodePhrase1);
            if (!slots_.load(slot, data, size, player::barLength(this->streamInfo)))
                return false;
            if (Module::kLogsEventCount)
                zxLogDeferred(kZxLogSequencer, "eveNum = %d", slots_.loadedEvents(slot));
            return true;
        }
        if (code >= Module::kCodePhraseName1 && code < Module::kCodePhraseName1 + kSlots)
            return slots_.setName(int(code - Module::kCodePhraseName1), data, size);
        return Base::setData(code, data, size);
    }
    // [main thread] The bytes a slot was loaded from, and the slot names.
    const void* getData(uint32_t code, int* size) override {
        return player::slotData(slots_, code, Module::kCodePhrase1, Module::kCodePhraseName1, size);
    }
    // [main thread] Frees the phrases the audio thread let go.
    void idle() override {
        slots_.collect();
        Base::idle();
    }

protected:
    PlayerSlots slots_;
};

} // namespace Orb::Zx

// The records of the phrase slots and their names of class C (C::kPhrase1, C::kPhraseName1).
#define ZX_PLAYER_PHRASE(C, n) {C::kPhrase1 + n - 1, "Phrase" #n, 0, 0.0f, "Phrase " #n, nullptr, nullptr, 0}
#define ZX_PLAYER_NAME(C, n)                                                                                      \
    {C::kPhraseName1 + n - 1, "PhraseName" #n, 0, 0.0f, "PhraseName " #n, nullptr, nullptr, 0}
#define ZX_PLAYER_SLOT_RECORDS(C)                                                                                 \
    ZX_PLAYER_PHRASE(C, 1), ZX_PLAYER_PHRASE(C, 2), ZX_PLAYER_PHRASE(C, 3), ZX_PLAYER_PHRASE(C, 4),                \
        ZX_PLAYER_PHRASE(C, 5), ZX_PLAYER_PHRASE(C, 6), ZX_PLAYER_PHRASE(C, 7), ZX_PLAYER_PHRASE(C, 8),            \
        ZX_PLAYER_PHRASE(C, 9), ZX_PLAYER_PHRASE(C, 10), ZX_PLAYER_PHRASE(C, 11), ZX_PLAYER_PHRASE(C, 12),         \
        ZX_PLAYER_NAME(C, 1), ZX_PLAYER_NAME(C, 2), ZX_PLAYER_NAME(C, 3), ZX_PLAYER_NAME(C, 4),                    \
        ZX_PLAYER_NAME(C, 5), ZX_PLAYER_NAME(C, 6), ZX_PLAYER_NAME(C, 7), ZX_PLAYER_NAME(C, 8),                    \
        ZX_PLAYER_NAME(C, 9), ZX_PLAYER_NAME(C, 10), ZX_PLAYER_NAME(C, 11), ZX_PLAYER_NAME(C, 12)
