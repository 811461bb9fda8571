// The phrase sequencer's data messages: phrase records (setData 19..30, 12 + 32 x count bytes),
// phrase names (31..42) and 'scal'. The first byte picks the message (0..11 a phrase, 12..23 a
// name, anything else 'scal'), the rest is its payload. Any payload is taken or refused without
// reading past it; what the part answers afterwards is a record our reader takes back unchanged
// and a name of at most 125 characters; and the part plays whatever it took.
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPartEntry.h"
#include "engine/sequencers/PhraseRecord.h"
#include "engine/sequencers/PolyPhraseSeq.h"
#include "framework/kxStreamInfo.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Orb::Zx::PolyPhraseSeq;
    if (size < 1 || size > (1u << 16))
        return 0;
    static kxStreamInfo info;
    Orb::Zx::ZxPartEntry entry;
    kxDSP* part = createModule(&entry, "PolyPhraseSeq", nullptr, &info);
    if (!part)
        std::abort();
    part->prepare(&info);
    const std::vector<uint8_t> payload(data + 1, data + size); // exact length: reads past it are caught
    const int selector = data[0];
    uint32_t code;
    if (selector < 12)
        code = uint32_t(PolyPhraseSeq::kPhrase1 + selector);
    else if (selector < 24)
        code = uint32_t(PolyPhraseSeq::kPhraseName1 + selector - 12);
    else
        code = PolyPhraseSeq::kCodeScale;
    part->setData(code, payload.data(), int(payload.size()));

    for (int k = 0; k < PolyPhraseSeq::kPhrases; ++k) {
        int length = 0;
        const auto* answer =
            static_cast<const uint8_t*>(part->getData(uint32_t(PolyPhraseSeq::kPhrase1 + k), &length));
        if (!answer || length < Orb::Zx::PhraseRecord::kHeaderBytes)
            std::abort();
        const std::vector<uint8_t> saved(answer, answer + length);
        Orb::Zx::PhraseRecord back;
        if (!Orb::Zx::PhraseRecord::read(saved.data(), length, back) || back.byteSize() != length)
            std::abort(); // our own record refused
        if (!part->setData(uint32_t(PolyPhraseSeq::kPhrase1 + k), saved.data(), length))
            std::abort();
        answer = static_cast<const uint8_t*>(part->getData(uint32_t(PolyPhraseSeq::kPhrase1 + k), &length));
        if (length != int(saved.size()) || std::memcmp(answer, saved.data(), saved.size()) != 0)
            std::abort(); // save -> load -> save changed the bytes
        const auto* name =
            static_cast<const char*>(part->getData(uint32_t(PolyPhraseSeq::kPhraseName1 + k), &length));
        if (!name || length != PolyPhraseSeq::kNameBytes ||
            strnlen(name, size_t(length)) > PolyPhraseSeq::kLongestName)
            std::abort();
    }
    // Play what was taken: every phrase in turn, a few blocks each.
    unsigned status = 0;
    for (int k = 0; k < PolyPhraseSeq::kPhrases; ++k) {
        const uint8_t on[3] = {0x90, uint8_t(PolyPhraseSeq::kBaseKey + k), 100};
        part->handleMidi(on);
        for (int b = 0; b < 8; ++b)
            part->process(nullptr, nullptr, 1536, &status, 0);
    }
    delete part;
    return 0;
}
