// MIDI import into a phrase: the bytes go through the editor's import (getData 81) into a
// phrase of the phrase sequencer. Whatever the file (tracks, ties, notes past 16 beats, more
// than 1024 notes, running status, truncation), the import answers without reading past the
// bytes, and the phrase afterwards is one our reader takes back: at most 1024 events, notes
// 0..79, starts inside the loop, the loop within 0..16 beats, nothing ending after beat 16.
// A refused import leaves the phrase byte for byte as it was. Then the part plays it.
#include "engine/sequencers/PhraseRecord.h"
#include "engine/sequencers/PolyPhraseSeq.h"
#include "tests/fuzz/PhraseSeqFuzzPart.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Orb::Zx;
    if (size > (1u << 18))
        return 0;
    PhraseSeqFuzzPart fuzz;
    kxDSP* part = fuzz.part;
    auto* multi = fuzz.multi;
    int length = 0;
    const std::vector<uint8_t> file(data, data + size); // exact length: reads past it are caught
    auto phrase = [&](int k) {
        const auto* p = static_cast<const uint8_t*>(part->getData(uint32_t(PolyPhraseSeq::kPhrase1 + k), &length));
        return std::vector<uint8_t>(p, p + length);
    };
    const std::vector<uint8_t> before = phrase(4);
    const bool taken = multi->importMidiData(4, file.data(), int(file.size()));
    const std::vector<uint8_t> after = phrase(4);
    if (!taken && after != before)
        std::abort(); // a refused import changed the phrase
    PhraseRecord r;
    if (!PhraseRecord::read(after.data(), int(after.size()), r) || r.byteSize() != int(after.size()))
        std::abort(); // the import left a phrase our own reader refuses
    if (r.eventCount > PhraseRecord::kMaxEvents || r.loopStart != 0.0f || r.loopEnd > 16.0f ||
        (taken && r.eventCount == 0))
        std::abort();
    for (int i = 0; i < r.eventCount; ++i) {
        const PhraseEvent& e = r.events[i];
        if (e.note < 0 || e.note > 79 || e.start < 0.0f || e.start >= r.loopEnd || e.start + e.length > 16.0f ||
            e.level <= 0.0f || e.level > 1.0f)
            std::abort();
    }
    const uint8_t on[3] = {0x90, uint8_t(PolyPhraseSeq::kBaseKey + 4), 100};
    part->handleMidi(on);
    unsigned status = 0;
    for (int b = 0; b < 16; ++b)
        part->process(nullptr, nullptr, 1536, &status, 0);
    return 0;
}
