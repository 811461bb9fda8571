// Loading a Standard MIDI File into a phrase slot of a MIDI-file player while another slot, or
// the same one, plays: the first byte picks the player ("ChordDetection", "PhrasePlayer",
// "DrumPlayer" by bits 4-5), the slot loaded (0..11) and whether it is the one playing; the rest
// is the file. The slot build, its length and the hand-over to the playing part take or refuse
// any bytes without reading past them, and playback goes on without fault.
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPartEntry.h"
#include "engine/sequencers/ChordDetection.h"
#include "engine/sequencers/DrumPlayer.h"
#include "engine/sequencers/PhrasePlayer.h"
#include "framework/kxStreamInfo.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// A one-bar phrase: note 64 on at 0 and off at 1 beat (division 480).
const uint8_t kPlaying[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k', 0, 0, 0, 13,
                            0x00, 0x90, 64, 100, 0x83, 0x60, 0x80, 64, 0, 0x00, 0xFF, 0x2F, 0x00};

// A player, the code of its first phrase slot and its "Current Phrase" parameter (-1: a drum
// player, whose slots are played by the keys of its trigger octave from 36 up).
struct Player {
    const char* type;
    uint32_t firstSlot;
    int currentPhrase;
};
const Player kPlayers[3] = {
    {"ChordDetection", Orb::Zx::ChordDetection::kCodePhrase1, Orb::Zx::ChordDetection::kCurPhrase},
    {"PhrasePlayer", Orb::Zx::PhrasePlayer::kCodePhrase1, Orb::Zx::PhrasePlayer::kCurPhrase},
    {"DrumPlayer", Orb::Zx::DrumPlayer::kCodePhrase1, -1},
};

// Makes slot the playing one: the current phrase, or its trigger key held.
void play(kxDSP* part, const Player& player, int slot) {
    if (player.currentPhrase >= 0) {
        part->setParameter(player.currentPhrase, float(slot) / 12.0f);
        return;
    }
    const uint8_t on[3] = {0x90, uint8_t(36 + slot), 100};
    part->handleMidi(on);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 16))
        return 0;
    static const bool registered = (registerBuiltinModuleTypes(), true);
    (void)registered;
    static kxStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setBlockSize(512);
    info.setTempo(120.0);
    const Player& player = kPlayers[(data[0] >> 4 & 3) % 3];
    Orb::Zx::ZxPartEntry entry;
    kxDSP* part = createModule(&entry, player.type, nullptr, &info);
    if (!part)
        std::abort();
    const int slot = data[0] % 12;
    const int playing = data[0] & 0x80 ? slot : (slot + 1) % 12;
    if (!part->setData(player.firstSlot + uint32_t(playing), kPlaying, int(sizeof kPlaying)))
        std::abort();
    if (player.currentPhrase >= 0)
        play(part, player, playing);
    part->prepare(&info);
    std::vector<float> l(512), r(512);
    float* out[2] = {l.data(), r.data()};
    unsigned status = 0;
    for (uint8_t key : {57, 60, 64}) {
        const uint8_t on[3] = {0x90, key, 100};
        part->handleMidi(on);
    }
    if (player.currentPhrase < 0)
        play(part, player, playing);
    for (int i = 0; i < 20; ++i)
        part->process(nullptr, out, 512, &status, 0);
    std::vector<uint8_t> file(data + 1, data + size); // exact length: reads past it are caught
    part->setData(player.firstSlot + uint32_t(slot), file.data(), int(file.size()));
    for (int i = 0; i < 200; ++i) {
        part->process(nullptr, out, 512, &status, 0);
        if (i == 100)
            part->idle();
    }
    play(part, player, slot);
    for (int i = 0; i < 200; ++i)
        part->process(nullptr, out, 512, &status, 0);
    part->idle();
    delete part;
    return 0;
}
