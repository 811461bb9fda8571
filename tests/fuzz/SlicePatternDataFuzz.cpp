// The slice sequencer's outside bytes: variation chunks (setData 29..40, more than 9996 bytes or
// 208 events refused), slice tags, names, MIDI files imported into a variation (57), exchange
// records (62) and editor commands (79). The first byte picks the message: 0..11 a variation,
// 12 a MIDI file, 13 exchange records then an export imported again, 14 the payload as a run of
// 20-byte editor commands, 15 a name, 16 slice-list messages. Whatever is taken, every variation
// the part answers loads back, its loop end lies above its start, and the part plays it.
#include "engine/sequencers/SliceSequencer.h"
#include "tests/fuzz/FuzzModule.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Orb::Zx::SliceSequencer;
    using Orb::Zx::SliceSeqVariation;
    if (size < 1 || size > (1u << 15))
        return 0;
    FuzzModule<SliceSequencer> fuzz("SliceSequencer");
    SliceSequencer& part = *fuzz.module;
    const uint8_t selector = data[0];
    const uint8_t* payload = data + 1;
    const int n = int(size - 1);
    if (selector < 12) {
        part.setData(uint32_t(SliceSequencer::kVariation1 + selector), payload, n);
    } else if (selector == 12) {
        part.setData(SliceSequencer::kCodeImportMidi, payload, n);
    } else if (selector == 13) {
        part.setData(SliceSequencer::kCodeExchange, payload, n);
        int length = 0;
        const auto* file = static_cast<const uint8_t*>(part.getData(SliceSequencer::kCodeExport, &length));
        if (file && length > 0) {
            const std::vector<uint8_t> copy(file, file + length);
            if (!part.setData(SliceSequencer::kCodeImportMidi, copy.data(), length))
                std::abort(); // an export always imports again
        }
    } else if (selector == 14) {
        for (int at = 0; at + 20 <= n; at += 20)
            part.setData(SliceSequencer::kCodeCommand, payload + at, 20);
    } else if (selector == 15) {
        part.setData(uint32_t(SliceSequencer::kVariationName1), payload, n);
    } else {
        for (int at = 0; at + 8 <= n; at += 8)
            part.setData(at % 16 == 0 ? SliceSequencer::kCodeAdds : SliceSequencer::kCodeMovs, payload + at, 8);
        if (n >= 4)
            part.setData(SliceSequencer::kCodeDels, payload, 4);
    }
    for (int k = 0; k < SliceSequencer::kVariations; ++k) {
        int length = 0;
        const auto* answer = static_cast<const uint8_t*>(part.getData(uint32_t(SliceSequencer::kVariation1 + k), &length));
        if (!answer || length < 12 || length > int(sizeof(SliceSeqVariation)))
            std::abort();
        SliceSeqVariation v;
        if (!Orb::Zx::slices::decodeVariation(answer, length, v) || !(v.loopEnd >= v.loopStart + 1.0f) || v.count > 208)
            std::abort();
    }
    unsigned status = 0;
    for (int k = 0; k < 3; ++k) {
        const uint8_t key[3] = {0x90, uint8_t(36 + (selector + k) % 12), 100};
        part.handleMidi(key);
        for (int b = 0; b < 4; ++b)
            part.process(nullptr, nullptr, 1536, &status, 0);
    }
    return 0;
}
