// Each seed is a selector byte followed by the raw bytes of a payload. The test builds them from
// arrays and strings, reverses words for the other byte order, runs each through the renamed fuzz
// target and offers it, then replays the corpus.
#define LLVMFuzzerTestOneInput fuzzStretcherData
#include "tests/fuzz/StretcherDataFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "tests/conformance/FuzzCorpus.h"

namespace {

std::vector<uint8_t> message(uint8_t selector, const void* payload, size_t size) {
    std::vector<uint8_t> bytes{selector};
    const auto* p = static_cast<const uint8_t*>(payload);
    bytes.insert(bytes.end(), p, p + size);
    return bytes;
}

// Reverses each whole word in place from the given offset; a shorter remainder at the end stays as
// it is. Callers pass 1 to leave the selector byte alone, so the view's 105 bytes give 13 swapped
// doubles.
std::vector<uint8_t> swapped(std::vector<uint8_t> bytes, size_t from, size_t word) {
    for (size_t i = from; i + word <= bytes.size(); i += word)
        std::reverse(bytes.begin() + long(i), bytes.begin() + long(i + word));
    return bytes;
}

} // namespace

// Seeds: view blocks in both byte orders and a hostile one, curve tables in both byte orders,
// a path and a description.
TEST(FuzzCorpus, StretcherData) {
    using namespace lumora::test;
    // Only eight values are given; the other five are zero, yet sizeof sends all 104 bytes.
    const double view[13] = {1.0, 0.1, 0.9, 0.5, 1.0, 0.0, 1.0, -1.0};
    const auto viewBytes = message(0, view, sizeof view);
    const double hostile[5] = {1.0, 0.9, 0.1, -4.0, 1e300};
    const int32_t curve[6] = {3, 0x3F000000, 2000, 0x3F800000, 5000, 0x3E800000};
    const auto curveBytes = message(1, curve, sizeof curve);
    const char path[] = "/no/such/file.wav";
    const char text[] = "16 bit, 2 channel, 44100 Hz";
    // The path goes without its terminating NUL and the description with it, so the two text
    // payloads end differently.
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds = {
        {"view-le.bin", viewBytes},
        {"view-be.bin", swapped(viewBytes, 1, 8)},
        {"view-hostile.bin", message(0, hostile, sizeof hostile)},
        {"curve-le.bin", curveBytes},
        {"curve-be.bin", swapped(message(2, curve, sizeof curve), 1, 4)},
        {"content.bin", message(3, path, sizeof path - 1)},
        {"info.bin", message(4, text, sizeof text)},
    };
    for (const auto& [name, bytes] : seeds) {
        fuzzStretcherData(bytes.data(), bytes.size());
        offerSeed("StretcherData", name, bytes);
    }
    EXPECT_GE(replayCorpus("StretcherData", fuzzStretcherData), int(seeds.size()));
}
