// Loading a Standard MIDI File into a phrase slot of a MIDI-file player while another slot, or
// the same one, plays: the first byte picks the slot loaded (0..11) and whether it is the one
// playing, the rest is the file. The slot build, its length and the hand-over to the playing
// part take or refuse any bytes without reading past them, and playback goes on without fault.
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPartEntry.h"
#include "engine/sequencers/ChordDetection.h"
#include "framework/kxStreamInfo.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// A one-bar phrase: note 64 on at 0 and off at 1 beat (division 480).
const uint8_t kPlaying[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k', 0, 0, 0, 13,
                            0x00, 0x90, 64, 100, 0x83, 0x60, 0x80, 64, 0, 0x00, 0xFF, 0x2F, 0x00};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Orb::Zx::ChordDetection;
    if (size < 1 || size > (1u << 16))
        return 0;
    static const bool registered = (registerBuiltinModuleTypes(), true);
    (void)registered;
    static kxStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setBlockSize(512);
    info.setTempo(120.0);
    Orb::Zx::ZxPartEntry entry;
    kxDSP* part = createModule(&entry, "ChordDetection", nullptr, &info);
    if (!part)
        std::abort();
    const int slot = data[0] % ChordDetection::kSlots;
    const int playing = data[0] & 0x80 ? slot : (slot + 1) % ChordDetection::kSlots;
    if (!part->setData(ChordDetection::kCodePhrase1 + uint32_t(playing), kPlaying, int(sizeof kPlaying)))
        std::abort();
    part->setParameter(ChordDetection::kCurPhrase, float(playing) / 12.0f);
    part->prepare(&info);
    std::vector<float> l(512), r(512);
    float* out[2] = {l.data(), r.data()};
    unsigned status = 0;
    for (uint8_t key : {57, 60, 64}) {
        const uint8_t on[3] = {0x90, key, 100};
        part->handleMidi(on);
    }
    for (int i = 0; i < 20; ++i)
        part->process(nullptr, out, 512, &status, 0);
    std::vector<uint8_t> file(data + 1, data + size); // exact length: reads past it are caught
    part->setData(ChordDetection::kCodePhrase1 + uint32_t(slot), file.data(), int(file.size()));
    for (int i = 0; i < 200; ++i) {
        part->process(nullptr, out, 512, &status, 0);
        if (i == 100)
            part->idle();
    }
    part->setParameter(ChordDetection::kCurPhrase, float(slot) / 12.0f);
    for (int i = 0; i < 200; ++i)
        part->process(nullptr, out, 512, &status, 0);
    part->idle();
    delete part;
    return 0;
}
