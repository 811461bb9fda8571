#define LLVMFuzzerTestOneInput fuzzPluginChunk
#include "tests/fuzz/PluginChunkFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "tests/conformance/FuzzCorpus.h"

// Seeds: every chunk the instance hands out, behind the byte that picks it, and its assignment
// list behind the loader's byte.
TEST(FuzzCorpus, PluginChunk) {
    using namespace lumora::test;
    Instance& in = instance();
    ASSERT_FALSE(in.ids.empty());
    for (size_t i = 0; i < in.ids.size(); ++i) {
        uint32_t size = 0;
        ASSERT_EQ(in.params->GetChunkSize(in.ids[i], &size), AAX_SUCCESS);
        std::vector<uint8_t> storage(sizeof(AAX_SPlugInChunkHeader) + size);
        auto* chunk = reinterpret_cast<AAX_SPlugInChunk*>(storage.data());
        chunk->fSize = int32_t(size);
        ASSERT_EQ(in.params->GetChunk(in.ids[i], chunk), AAX_SUCCESS);
        std::vector<uint8_t> seed{uint8_t(i)};
        seed.insert(seed.end(), chunk->Data(), chunk->Data() + chunk->fSize);
        in.params->SetChunk(in.ids[i], chunk); // handed back: must not crash (answer is the DSP's)
        offerSeed("PluginChunk", "chunk-" + std::to_string(i), seed);
    }
    auto* assignments = dynamic_cast<InstanceAssignments*>(
        in.params->plugin()->queryInterface(InstanceAssignments::kInterfaceId));
    ASSERT_NE(assignments, nullptr);
    const QByteArray list = assignments->saveAssignments();
    EXPECT_TRUE(assignments->loadAssignments(list));
    std::vector<uint8_t> seed{uint8_t(in.ids.size())};
    seed.insert(seed.end(), list.begin(), list.end());
    offerSeed("PluginChunk", "assignments", seed);
    EXPECT_GT(replayCorpus("PluginChunk", fuzzPluginChunk), 0);
}
