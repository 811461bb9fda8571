// Seeds of the module message fuzz target for the recorder's export (8) and point count (9)
// and the oscilloscope's display request; each is run through the target here, and written into
// its corpus with LUMORA_WRITE_FUZZ_SEEDS=1.
#define LLVMFuzzerTestOneInput fuzzModuleMessage
#include "tests/fuzz/ModuleMessageFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "tests/conformance/FuzzCorpus.h"

#include <cstring>
#include <filesystem>
#include <string>

namespace {

uint8_t typeByte(const char* name) {
    const auto types = creatableTypes();
    for (size_t t = 0; t < types.size(); ++t)
        if (std::strcmp(types[t]->name, name) == 0)
            return uint8_t(t);
    ADD_FAILURE() << name << " is not creatable";
    return 0;
}


std::vector<uint8_t> le32(int32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

TEST(MessageFuzzSeeds, RecorderAndOscilloscopeMessages) {
    const std::string missing = "/nonexistent-lumora-folder/loop.wav";
    std::vector<uint8_t> recorder = {typeByte("AudioRecorder")};
    appendMessage(recorder, 3, 0);
    appendMessage(recorder, 0, 9, le32(160));
    appendMessage(recorder, 0, 9, le32(321));
    appendMessage(recorder, 0, 9, le32(0));
    appendMessage(recorder, 0, 9, {1, 2, 3});
    appendMessage(recorder, 1, 5);
    appendMessage(recorder, 1, 6);
    appendMessage(recorder, 1, 7);
    appendMessage(recorder, 2, 9, {0, 0, 0x80, 0x3F}); // Mode: Play
    appendMessage(recorder, 3, 0);
    appendMessage(recorder, 1, 7);
    appendMessage(recorder, 0, 8, std::vector<uint8_t>(missing.begin(), missing.end() + 1));
    appendMessage(recorder, 0, 8, {'x', 'y'}); // unterminated
    EXPECT_EQ(fuzzModuleMessage(recorder.data(), recorder.size()), 0);
    EXPECT_FALSE(std::filesystem::exists(missing));
    lumora::test::offerSeed("ModuleMessage", "AudioRecorder-messages", recorder);

    std::vector<uint8_t> scope = {typeByte("Oscilloscope")};
    appendMessage(scope, 3, 0);
    std::vector<uint8_t> request = le32(441);
    request.resize(16, 0); // the fuzzer puts its own display array in the pointer's place
    appendMessage(scope, 0, 0, request);
    std::vector<uint8_t> tooMany = le32(1001);
    tooMany.resize(16, 0);
    appendMessage(scope, 0, 0, tooMany);
    appendMessage(scope, 0, 0, std::vector<uint8_t>(request.begin(), request.begin() + 15));
    appendMessage(scope, 3, 1);
    appendMessage(scope, 0, 0, request);
    EXPECT_EQ(fuzzModuleMessage(scope.data(), scope.size()), 0);
    lumora::test::offerSeed("ModuleMessage", "Oscilloscope-request", scope);
}

} // namespace
