// The mono piano roll's data messages: phrase records (setData 27..38, 12 + 36 x count bytes,
// count 0..64), phrase names (39..50), the loop messages (88, 89), MIDI files to import (65),
// exchange records (71) and edit commands (78). The first byte picks the message (0..11 a
// phrase, 12..23 a name, 24 the loop end, 25 the loop start, 26 a MIDI file, 27 the payload as
// a run of 16-byte edit commands, 28 exchange records then the phrase exported and imported
// again), the rest is its payload. Any payload is taken or refused without reading past it; every phrase the part
// answers afterwards is sound and loads back byte for byte, every name is at most 125
// characters, and the part plays every phrase without fault.
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPartEntry.h"
#include "engine/sequencers/pianoroll/MonoPianoRoll.h"
#include "framework/kxStreamInfo.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Orb::Zx::MonoPhraseRecord;
    using Orb::Zx::MonoPianoRoll;
    if (size < 1 || size > (1u << 14))
        return 0;
    static kxStreamInfo info;
    Orb::Zx::ZxPartEntry entry;
    kxDSP* part = createModule(&entry, "MonoPianoRoll", nullptr, &info);
    if (!part)
        std::abort();
    part->prepare(&info);
    std::vector<uint8_t> payload(data + 1, data + size); // exact length: reads past it are caught
    const int selector = data[0];
    if (selector < 12)
        part->setData(uint32_t(MonoPianoRoll::kPhrase1 + selector), payload.data(), int(payload.size()));
    else if (selector < 24)
        part->setData(uint32_t(MonoPianoRoll::kPhraseName1 + selector - 12), payload.data(), int(payload.size()));
    else if (selector < 26)
        part->setData(selector == 24 ? MonoPianoRoll::kCodeLoopEnd : MonoPianoRoll::kCodeLoopStart, payload.data(),
                      int(payload.size()));
    else if (selector == 26)
        part->setData(MonoPianoRoll::kCodeImportData, payload.data(), int(payload.size()));
    else if (selector == 27)
        for (size_t at = 0; at + 16 <= payload.size(); at += 16) {
            const std::vector<uint8_t> command(payload.begin() + long(at), payload.begin() + long(at) + 16);
            part->setData(MonoPianoRoll::kCodeEdit, command.data(), 16);
        }
    else if (selector == 28) {
        part->setData(MonoPianoRoll::kCodeExchange, payload.data(), int(payload.size()));
        int length = 0;
        const auto* file = static_cast<const uint8_t*>(part->getData(MonoPianoRoll::kCodeExport, &length));
        if (file) {
            const std::vector<uint8_t> copy(file, file + length);
            if (!part->setData(MonoPianoRoll::kCodeImportData, copy.data(), length))
                std::abort(); // our own export refused
        }
    }
    part->idle();

    for (int k = 0; k < MonoPianoRoll::kPhrases; ++k) {
        int length = 0;
        const auto* answer = static_cast<const uint8_t*>(part->getData(uint32_t(MonoPianoRoll::kPhrase1 + k), &length));
        if (!answer || length < MonoPhraseRecord::kHeaderBytes || length > MonoPhraseRecord::kFullBytes)
            std::abort();
        {
            // No two events overlap once an import or an edit has made the phrase.
            const auto* r = reinterpret_cast<const MonoPhraseRecord*>(answer);
            if (selector >= 26)
                for (int i = 0; i + 1 < r->eventCount; ++i)
                    if (r->events[i].start + r->events[i].length > r->events[i + 1].start + 0.002f)
                        std::abort();
        }
        const std::vector<uint8_t> saved(answer, answer + length);
        MonoPhraseRecord check;
        if (!MonoPhraseRecord::read(saved.data(), length, check))
            std::abort(); // an unsound phrase was taken
        for (int i = 1; i < check.eventCount; ++i)
            if (check.events[i].start < check.events[i - 1].start)
                std::abort();
        if (!part->setData(uint32_t(MonoPianoRoll::kPhrase1 + k), saved.data(), length))
            std::abort(); // our own phrase refused
        answer = static_cast<const uint8_t*>(part->getData(uint32_t(MonoPianoRoll::kPhrase1 + k), &length));
        if (length != int(saved.size()) || std::memcmp(answer, saved.data(), saved.size()) != 0)
            std::abort(); // save -> load -> save changed the bytes
        const auto* name = static_cast<const char*>(part->getData(uint32_t(MonoPianoRoll::kPhraseName1 + k), &length));
        if (!name || length != MonoPianoRoll::kNameBytes || strnlen(name, size_t(length)) > size_t(MonoPianoRoll::kLongestName))
            std::abort();
    }
    // Play what was taken: every phrase in turn, a few blocks each, then transposed.
    unsigned status = 0;
    for (int k = 0; k < MonoPianoRoll::kPhrases; ++k) {
        const uint8_t on[3] = {0x90, uint8_t(MonoPianoRoll::kBaseKey + k), 100};
        part->handleMidi(on);
        for (int b = 0; b < 4; ++b)
            part->process(nullptr, nullptr, 1536, &status, 0);
    }
    part->setParameter(MonoPianoRoll::kNoteRange, 0.5f);
    part->setParameter(MonoPianoRoll::kScale, float(size % 25) / 24.0f);
    const uint8_t transpose[3] = {0x90, uint8_t(60 + size % 68), 100};
    part->handleMidi(transpose);
    for (int b = 0; b < 4; ++b)
        part->process(nullptr, nullptr, 1536, &status, 0);
    delete part;
    return 0;
}
