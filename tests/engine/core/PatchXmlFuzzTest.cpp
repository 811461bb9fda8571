#define LLVMFuzzerTestOneInput fuzzPatchXml
#include "tests/fuzz/PatchXmlFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "engine/core/ZxLog.h"
#include "tests/conformance/FuzzCorpus.h"

#include <fstream>
#include <iterator>

TEST(FuzzCorpus, PatchXml) { EXPECT_GT(lumora::test::replayCorpus("PatchXml", fuzzPatchXml), 0); }

// A few thousand deterministic mutations of a real patch document (bytes changed to markup and
// digits, ranges cut out or repeated, the end cut off) through the patch readers: each is
// refused or loaded, and what loaded writes the same text after a second load (the target traps
// otherwise).
TEST(FuzzPatchXml, MutationsOfARealPatchDocument) {
    std::ifstream in(lumora::test::corpusFolder("PatchXml") / "patch.xml", std::ios::binary);
    const std::string seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(seed.size(), 500u);
    const int savedMask = zxLogMask.load();
    static const char kTokens[] = "<>\"=/ \t\r\n0123456789-.AFafCdeuxZ&;";
    uint32_t state = 0x2545F491u;
    auto next = [&state](uint32_t n) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state % n;
    };
    for (int i = 0; i < 2000; ++i) {
        std::string doc = seed;
        const int edits = 1 + int(next(4));
        for (int e = 0; e < edits && !doc.empty(); ++e) {
            const size_t at = next(uint32_t(doc.size()));
            const size_t span = 1 + next(24);
            switch (next(5)) {
            case 0: doc[at] = kTokens[next(sizeof kTokens - 1)]; break;
            case 1: doc[at] = char(next(256)); break;
            case 2: doc.erase(at, span); break;
            case 3: doc.insert(at, doc.substr(at, span)); break;
            default: doc.resize(at); break;
            }
        }
        if (doc.empty())
            continue;
        fuzzPatchXml(reinterpret_cast<const uint8_t*>(doc.data()), doc.size());
    }
    zxLogMask.store(savedMask);
}
