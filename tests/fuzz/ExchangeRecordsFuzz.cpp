// The exchange records an editor hands back before an import (setExchangeEvents, 44-byte
// records of eleven floats). The first byte is the number of notes of the file the records go
// with (a phrase of that many notes is exported first), the rest is the records. Only whole
// records are taken; any float (NaN, infinities, huge) leaves pan, cutoff and decay inside
// 0..1 after the import, and the import's notes are the export's (those inside the loop it
// chooses) whatever the records hold.
#include "engine/sequencers/PhraseRecord.h"
#include "engine/sequencers/PolyPhraseSeq.h"
#include "tests/fuzz/PhraseSeqFuzzPart.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Orb::Zx;
    if (size < 1 || size > (1u << 16))
        return 0;
    PhraseSeqFuzzPart fuzz;
    kxDSP* part = fuzz.part;
    auto* multi = fuzz.multi;
    int length = 0;
    PhraseRecord notes;
    notes.loopStart = 0.0f;
    notes.loopEnd = 16.0f;
    notes.eventCount = 1 + data[0] % 64;
    for (int i = 0; i < notes.eventCount; ++i)
        notes.events[i] = PhraseEvent{float(i) * 0.25f, 0.2f, i % 80, 0.5f};
    std::vector<uint8_t> bytes(size_t(notes.byteSize()));
    notes.write(bytes.data());
    if (!part->setData(uint32_t(PolyPhraseSeq::kPhrase1), bytes.data(), int(bytes.size())))
        std::abort();
    const uint8_t* exported = multi->exportMidiFile(0, &length);
    if (!exported)
        std::abort();
    const std::vector<uint8_t> file(exported, exported + length);
    const std::vector<uint8_t> records(data + 1, data + size); // exact length
    multi->setExchangeEvents(records.data(), int(records.size()));
    if (!multi->importMidiData(1, file.data(), int(file.size())))
        std::abort();
    const auto* p = static_cast<const uint8_t*>(part->getData(uint32_t(PolyPhraseSeq::kPhrase1 + 1), &length));
    PhraseRecord back;
    if (!PhraseRecord::read(p, length, back))
        std::abort();
    int before = 0; // the notes that start before the loop end the import chose
    while (before < notes.eventCount && notes.events[before].start < back.loopEnd)
        ++before;
    if (back.eventCount != before)
        std::abort();
    for (int i = 0; i < back.eventCount; ++i) {
        const PhraseEvent& e = back.events[i];
        for (float v : {e.pan, e.cutoff, e.decay})
            if (!(v >= 0.0f && v <= 1.0f))
                std::abort();
        if (e.note != notes.events[i].note || e.start != notes.events[i].start)
            std::abort();
    }
    return 0;
}
