// The DrumSynth's state block: any bytes as 'chnk' or 'chna' are taken only at 260 bytes with the
// tag 1089 in front, the kit path behind it is read within the block, a refused block changes
// nothing, and the block it answers is 260 bytes with the tag and a terminated path that begins
// the stored one (cut at 255 characters). A later idle (the kit load that follows a restore) must not trip over the path.
#include "engine/instruments/DrumSynth.h"
#include "tests/fuzz/FuzzModule.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string storedPath(Orb::Zx::DrumSynth& drum) {
    int size = 0;
    const auto* path = static_cast<const char*>(drum.getData(Orb::Zx::DrumSynth::kKitPathCode, &size));
    if (!path)
        return {};
    if (size < 1 || std::strlen(path) + 1 != size_t(size))
        std::abort();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Orb::Zx::DrumSynth;
    if (size < 1 || size > 1024)
        return 0;
    FuzzModule<DrumSynth> rig("DrumSynth");
    DrumSynth* drum = rig.module;
    const uint32_t code = data[0] & 1 ? DrumSynth::kStateCodeAlt : DrumSynth::kStateCode;
    // An exact-size copy, so that a read past the block shows; the tag is made right and the
    // size exact some of the time, so that the path behind it is read.
    std::vector<uint8_t> bytes(data + 1, data + size);
    if ((data[0] & 2) && bytes.size() >= 4)
        std::memcpy(bytes.data(), &DrumSynth::kStateTag, 4);
    if (data[0] & 4)
        bytes.resize(DrumSynth::kStateSize, data[size - 1]);
    const std::string before = storedPath(*drum);
    const bool taken = drum->setData(code, bytes.empty() ? nullptr : bytes.data(), int(bytes.size()));
    const std::string after = storedPath(*drum);
    if (!taken && after != before)
        std::abort(); // a refused block changes nothing
    if (taken && (bytes.size() != size_t(DrumSynth::kStateSize) || after.size() > size_t(DrumSynth::kStateSize - 4)))
        std::abort();
    if (data[0] & 8)
        drum->idle();
    int answered = 0;
    const auto* answer = static_cast<const char*>(drum->getData(DrumSynth::kStateCode, &answered));
    if (!answer || answered != DrumSynth::kStateSize)
        std::abort();
    int32_t tag = 0;
    std::memcpy(&tag, answer, 4);
    const bool terminated = std::memchr(answer + 4, 0, DrumSynth::kStateSize - 4) != nullptr;
    const bool matches = terminated && storedPath(*drum).compare(0, std::strlen(answer + 4), answer + 4) == 0;
    delete[] answer;
    if (tag != DrumSynth::kStateTag || !terminated || !matches)
        std::abort();
    return 0;
}
