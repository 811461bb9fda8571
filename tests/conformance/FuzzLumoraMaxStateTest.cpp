// Takes the state blob of a new synth, makes a second one with paths filled in, checks that both
// parse, offers them as seeds and replays the corpus through the renamed fuzz entry point.
#define LLVMFuzzerTestOneInput fuzzLumoraMaxState
#include "tests/fuzz/LumoraMaxStateFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "product/dsp/LumoraMax.h"
#include "product/dsp/LumoraMaxImport.h"
#include "framework/FourCC.h"
#include "tests/conformance/FuzzCorpus.h"

TEST(FuzzCorpus, LumoraMaxState) {
    using namespace lumora::test;
    // A fresh instance's blob and one with every path set.
    LumoraMaxImport::setLegacyFolderOverride("/nonexistent/");
    kxStreamInfo stream;
    stream.setSampleRate(48000.0f);
    LumoraMax synth(nullptr, &stream);
    int size = 0;
    const auto* p = static_cast<const uint8_t*>(synth.getData(orb::fourCC("chnk"), &size));
    ASSERT_NE(p, nullptr);
    // The bytes are copied, so the checks below do not depend on the pointer that getData handed
    // out.
    const std::vector<uint8_t> fresh(p, p + size);
    // Parsed from the fresh blob, so the second seed starts from the same state and has only its
    // paths changed.
    LumoraMaxState withPaths;
    ASSERT_TRUE(LumoraMaxState::parse(fresh.data(), fresh.size(), withPaths));
    withPaths.paths[LumoraMaxState::kPartAPath] = "Presets/Part A/Warm Lead.lmp";
    withPaths.paths[LumoraMaxState::kPartBPath] = "Presets/Part B/Bass.lmp";
    withPaths.paths[LumoraMaxState::kPatchPath] = "Presets/Glass Pad.lmx";
    for (const auto& [name, bytes] : {std::pair{"fresh", fresh}, std::pair{"paths", withPaths.write()}}) {
        LumoraMaxState back;
        EXPECT_TRUE(LumoraMaxState::parse(bytes.data(), bytes.size(), back)) << name;
        offerSeed("LumoraMaxState", name, bytes);
    }
    EXPECT_GT(replayCorpus("LumoraMaxState", fuzzLumoraMaxState), 0);
}
