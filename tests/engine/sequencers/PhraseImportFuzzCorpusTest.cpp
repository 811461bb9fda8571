// Pulls two fuzz targets in as source, renaming the entry point they share so that both can be
// linked into one test program. Each test builds its seeds, runs them through its target, passes
// them to offerSeed and then replays the corpus. The corpus name has to be the same in both calls.
// Phrases are set on a real part and read back through its multi-pattern model, so the target sees
// bytes the engine itself produced.
#define LLVMFuzzerTestOneInput fuzzPhraseImport
#include "tests/fuzz/PhraseImportFuzz.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput fuzzExchangeRecords
#include "tests/fuzz/ExchangeRecordsFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "tests/conformance/FuzzCorpus.h"
#include "tests/engine/sequencers/PhraseSeqSupport.h"

#include <cstring>

namespace {

std::vector<uint8_t> exportOf(kxDSP* part, int k) {
    int size = 0;
    auto* multi = static_cast<Orb::Zx::PolyPhraseSeqMultiPatternModel*>(
        const_cast<void*>(part->getData(Orb::Zx::PolyPhraseSeq::kCodeMultiPatternModel, &size)));
    // Reuses size: the model's size is dropped and the file length takes its place. A null result
    // becomes an empty vector, which the caller's ASSERT reports by seed name.
    const uint8_t* bytes = multi->exportMidiFile(k, &size);
    return bytes ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>{};
}

} // namespace

// The seeds are files our export writes (phrase 1, a dense phrase of 1024 notes, notes past the
// loop) and a course-like file of two tracks with ties; every corpus file replays.
TEST(FuzzCorpus, PhraseImport) {
    using namespace lumora::test;
    seqtest::PartOnTestParents t;
    std::vector<std::pair<const char*, std::vector<uint8_t>>> seeds;
    seeds.push_back({"phrase-1", exportOf(t.part, 0)});
    Orb::Zx::PhraseRecord dense;
    dense.loopStart = 0;
    dense.loopEnd = 16;
    dense.eventCount = 1024;
    // The last start is 1023 / 64 = 15.984, just inside the loop. Notes repeat every 16 events, or
    // 0.25 beats, yet last 0.5, so equal notes overlap.
    for (int i = 0; i < 1024; ++i)
        dense.events[i] = Orb::Zx::PhraseEvent{float(i) / 64.0f, 0.5f, (i * 5) % 80, 0.9f};
    std::vector<uint8_t> record(size_t(dense.byteSize()));
    dense.write(record.data());
    ASSERT_TRUE(seqtest::setPhrase(t.part, 1, record));
    seeds.push_back({"dense", exportOf(t.part, 1)});
    // The ends fall at 21 and 19.9 beats, beyond the loop end of 16, and the starts are
    // deliberately out of order.
    ASSERT_TRUE(seqtest::setPhrase(t.part, 2, seqtest::phraseBytes({{1, 20, 12}, {15.9f, 4, 13}, {3, 1, 2}}, 0, 16)));
    seeds.push_back({"past-16", exportOf(t.part, 2)});
    // Format 1, division 96, two tracks that both start a note on beat 1.
    const std::vector<uint8_t> ties = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 96,
                                       'M', 'T', 'r', 'k', 0, 0, 0, 13, 0x60, 0x90, 60, 90, 0x60, 0x80, 60, 0,
                                       0, 0xFF, 0x2F, 0,
                                       'M', 'T', 'r', 'k', 0, 0, 0, 13, 0x60, 0x91, 64, 70, 0x60, 0x81, 64, 0,
                                       0, 0xFF, 0x2F, 0};
    seeds.push_back({"ties", ties});
    for (const auto& [name, bytes] : seeds) {
        ASSERT_FALSE(bytes.empty()) << name;
        fuzzPhraseImport(bytes.data(), bytes.size());
        offerSeed("PhraseImport", name, bytes);
    }
    EXPECT_GT(replayCorpus("PhraseImport", fuzzPhraseImport), 0);
}

// Seeds: records our export builds for 8 notes, records with NaN and huge values, a cut record.
TEST(FuzzCorpus, ExchangeRecords) {
    using namespace lumora::test;
    seqtest::PartOnTestParents t;
    int size = 0;
    auto* multi = static_cast<Orb::Zx::PolyPhraseSeqMultiPatternModel*>(
        const_cast<void*>(t.part->getData(Orb::Zx::PolyPhraseSeq::kCodeMultiPatternModel, &size)));
    const auto* records = static_cast<const uint8_t*>(multi->getExchangeEvents(0, &size));
    // The braces make one byte holding 8, not eight zero bytes, so the records begin at offset 1.
    std::vector<uint8_t> own{8};
    own.insert(own.end(), records, records + size);
    std::vector<uint8_t> wild = own;
    const float odd[4] = {std::nanf(""), 1e30f, -5.0f, -INFINITY};
    // Skips the leading byte and steps by 44-byte records, replacing the four bytes at offset 4 in
    // each: record 2 is patched at 1 + 88 + 4 = 93. Each odd value lands in two records.
    for (int r = 0; r < 8; ++r)
        std::memcpy(wild.data() + 1 + 44 * r + 4, &odd[r % 4], 4);
    // The leading 8 stays while the last record loses three bytes, so count and data disagree.
    std::vector<uint8_t> cut(own.begin(), own.end() - 3);
    for (const auto& [name, bytes] : std::vector<std::pair<const char*, std::vector<uint8_t>>>{
             {"own-8", own}, {"wild-values", wild}, {"cut-record", cut}}) {
        fuzzExchangeRecords(bytes.data(), bytes.size());
        offerSeed("ExchangeRecords", name, bytes);
    }
    EXPECT_GT(replayCorpus("ExchangeRecords", fuzzExchangeRecords), 0);
}
