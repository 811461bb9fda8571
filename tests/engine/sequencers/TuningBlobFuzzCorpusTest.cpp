#define LLVMFuzzerTestOneInput fuzzTuningBlob
#include "tests/fuzz/TuningBlobFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "tests/conformance/FuzzCorpus.h"

// The seeds are blobs our own getData answers (both scales, in our byte order and reversed, at a
// few lengths); every corpus file replays through the target.
TEST(FuzzCorpus, TuningBlob) {
    using namespace lumora::test;
    using Orb::Zx::TuningScales;
    FuzzModule<TuningScales> source("TuningScales");
    auto seed = [&](int which, int length, bool reversed) {
        source.module->setParameter(TuningScales::kLength, float(length - 1) / 127.0f);
        source.module->handleMidi(nullptr); // takes the parameter
        int size = 0;
        const auto* blob = static_cast<const uint8_t*>(
            source.module->getData(which ? TuningScales::kCodeScaleB : TuningScales::kCodeScaleA, &size));
        std::vector<uint8_t> bytes{uint8_t(which | ((length - 1) << 1))};
        for (int i = 0; i < size; i += 4)
            for (int b = 0; b < 4; ++b)
                bytes.push_back(blob[i + (reversed ? 3 - b : b)]);
        return bytes;
    };
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> seeds = {
        {"scale-a-12", seed(0, 12, false)},
        {"scale-a-12-reversed", seed(0, 12, true)},
        {"scale-b-128", seed(1, 128, false)},
        {"scale-b-7-reversed", seed(1, 7, true)},
    };
    for (const auto& [name, bytes] : seeds) {
        ASSERT_EQ(bytes.size(), 5u + 4u * ((bytes[0] >> 1) + 1u));
        fuzzTuningBlob(bytes.data(), bytes.size());
        offerSeed("TuningBlob", name, bytes);
    }
    EXPECT_GT(replayCorpus("TuningBlob", fuzzTuningBlob), 0);
}
