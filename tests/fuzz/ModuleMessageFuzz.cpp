// Messages to engine modules: the bytes pick a registered module type, then a run of messages
// (setData and getData with a code and a payload, parameter values, blocks of audio). Whatever
// the messages, the module neither crashes nor reads or writes outside what it owns, and an
// answer of getData is as long as it says.
//
// Input: byte 0 picks the type (modulo the creatable types); then records of
//   op (1 byte: 0 setData, 1 getData, 2 setParameter, 3 a block of audio),
//   code (4 bytes, little-endian), length (1 byte), payload (length bytes, cut at the end).
// 'Zxpc' is left out: it carries the patch's own pointer to its part slots, which only the patch
// sends. A 16-byte setData 0 (the oscilloscope's display request: a count, then a pointer to the
// caller's display array) gets the fuzzer's own array in place of the pointer. A setData 8 (the
// recorder's export path) is put under a folder that does not exist, its slashes made plain
// characters, so that a mutated path never writes a file; the checks on its bytes still run.
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPartEntry.h"
#include "framework/FourCC.h"
#include "framework/kxDSP.h"
#include "framework/kxStreamInfo.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The answers a caller owns and frees: the drum instrument's state blocks.
bool callerOwnsAnswer(const char* type, uint32_t code) {
    return std::strcmp(type, "DrumSynth") == 0 && (code == orb::fourCC("chnk") || code == orb::fourCC("chna"));
}

std::vector<const ZxModuleTypeEntry*> creatableTypes() {
    if (moduleTypes().empty())
        registerBuiltinModuleTypes();
    std::vector<const ZxModuleTypeEntry*> types;
    for (const ZxModuleTypeEntry& entry : moduleTypes())
        if (entry.create)
            types.push_back(&entry);
    return types;
}

constexpr int kBlock = 64;
constexpr size_t kRequestBytes = 16;  // int32 count, padding, pointer
constexpr size_t kRequestPointer = 8; // where the pointer sits
constexpr uint32_t kExportCode = 8;
constexpr char kNowhere[] = "/nonexistent-lumora-fuzz-folder/";
int16_t displayArray[2 * 1000];       // the largest display a request may ask for

// Appends one record of the input format above (the corpus tests build their seeds with it).
[[maybe_unused]] void appendMessage(std::vector<uint8_t>& bytes, uint8_t op, uint32_t code,
                                    const std::vector<uint8_t>& payload = {}) {
    bytes.push_back(op);
    for (int i = 0; i < 4; ++i)
        bytes.push_back(uint8_t(code >> (8 * i)));
    bytes.push_back(uint8_t(payload.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<const ZxModuleTypeEntry*> types = creatableTypes();
    if (size < 1 || types.empty())
        return 0;
    kxStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setBlockSize(kBlock);
    kxDSP_Parent patch;
    Orb::Zx::ZxPartEntry entry;
    const char* typeName = types[data[0] % types.size()]->name;
    std::unique_ptr<kxDSP> module(createModule(&entry, typeName, &patch, &info));
    if (!module)
        std::abort(); // a creatable type creates its module
    float left[kBlock] = {}, right[kBlock] = {};
    unsigned checksum = 0;
    for (size_t at = 1; at + 6 <= size;) {
        const uint8_t op = data[at] % 4;
        uint32_t code = 0;
        std::memcpy(&code, data + at + 1, 4);
        const size_t length = std::min<size_t>(data[at + 5], size - (at + 6));
        const uint8_t* payload = data + at + 6;
        at += 6 + length;
        // A copy of exactly the payload: a module that reads past its length reads past a block.
        std::vector<uint8_t> bytes(payload, payload + length);
        if (op == 0 && code == 0 && bytes.size() == kRequestBytes) {
            int16_t* display = displayArray;
            std::memcpy(bytes.data() + kRequestPointer, &display, sizeof display);
        }
        if (op == 0 && code == kExportCode && !bytes.empty()) {
            std::replace(bytes.begin(), bytes.end(), uint8_t('/'), uint8_t('_'));
            bytes.insert(bytes.begin(), kNowhere, kNowhere + sizeof kNowhere - 1);
        }
        switch (op) {
        case 0:
            if (code != orb::fourCC("Zxpc"))
                module->setData(code, bytes.empty() ? nullptr : bytes.data(), int(bytes.size()));
            break;
        case 1: {
            int answered = -1;
            const void* answer = module->getData(code, &answered);
            if (answer) {
                if (answered < 0)
                    std::abort();
                const auto* b = static_cast<const uint8_t*>(answer);
                for (int i = 0; i < answered; ++i)
                    checksum += b[i];
                if (callerOwnsAnswer(typeName, code))
                    delete[] static_cast<const char*>(answer);
            }
            break;
        }
        case 2: {
            float value = 0.0f;
            if (!bytes.empty()) // an empty payload has no data pointer to copy from
                std::memcpy(&value, bytes.data(), std::min<size_t>(bytes.size(), 4));
            module->setParameter(int(code % 256) - 8, value);
            break;
        }
        case 3: {
            for (int i = 0; i < kBlock; ++i)
                left[i] = right[i] = float(int(i * 37 + checksum) % 64 - 32) / 64.0f;
            float* out[2] = {left, right};
            const float* in[2] = {left, right};
            unsigned status = code & 1u ? orbPlugin::kStatusInputSilent : 0u;
            module->process(in, out, kBlock, &status, 0);
            break;
        }
        }
    }
    return checksum == 0xFFFFFFFFu; // keeps the answers' bytes read
}
