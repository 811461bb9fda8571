// The BasslineMKII's state chunk and texts: any bytes as 'chnk', 'chna', a path or a name are
// taken within their size or refused, and the answers keep their promises (a 260-byte chunk with
// the version word and a terminated path, a name and path that match what was stored).
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPartEntry.h"
#include "engine/instruments/bass/BasslineMKII.h"
#include "framework/kxDSP.h"
#include "framework/kxStreamInfo.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Orb::Zx::BasslineMKII;
    if (size < 1 || size > 4096)
        return 0;
    if (moduleTypes().empty())
        registerBuiltinModuleTypes();
    kxStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setBlockSize(64);
    kxDSP_Parent patch;
    Orb::Zx::ZxPartEntry entry;
    std::unique_ptr<kxDSP> module(createModule(&entry, "BasslineMKII", &patch, &info));
    auto* bass = dynamic_cast<BasslineMKII*>(module.get());
    if (!bass)
        std::abort();
    static const uint32_t codes[] = {BasslineMKII::kChunkCode, BasslineMKII::kChunkAliasCode,
                                     BasslineMKII::kPresetPathCode, BasslineMKII::kPresetNameCode};
    const uint32_t code = codes[data[0] % 4];
    // An exact-size copy: the reader must not look for a terminator past the end. The chunk's
    // version word is made right half the time, so the path behind it is read.
    std::vector<uint8_t> bytes(data + 1, data + size);
    if ((data[0] & 4) && bytes.size() >= 4) {
        const int32_t version = BasslineMKII::kChunkVersion;
        std::memcpy(bytes.data(), &version, 4);
    }
    if ((data[0] & 8) && code <= BasslineMKII::kChunkCode)
        bytes.resize(BasslineMKII::kChunkSize, data[size - 1]);
    const std::string pathBefore = bass->presetPath();
    const bool taken = bass->setData(code, bytes.empty() ? nullptr : bytes.data(), int(bytes.size()));
    const bool chunk = code == BasslineMKII::kChunkCode || code == BasslineMKII::kChunkAliasCode;
    if (chunk && !taken && bass->presetPath() != pathBefore)
        std::abort(); // a refused chunk changes nothing
    // A chunk's path is cut at 255 characters, a path message's at its own size; a name message
    // leaves the path alone and its name is cut at its size and at 511 characters.
    const bool pathMessage = code == BasslineMKII::kPresetPathCode;
    if ((chunk && bass->presetPath().size() > 255u) || (pathMessage && bass->presetPath().size() > bytes.size()) ||
        (!chunk && !pathMessage && bass->presetPath() != pathBefore))
        std::abort();
    if (bass->presetName().size() > 511 || (code == BasslineMKII::kPresetNameCode && bass->presetName().size() > bytes.size()))
        std::abort();
    int answered = 0;
    const auto* answer = static_cast<const uint8_t*>(bass->getData(BasslineMKII::kChunkCode, &answered));
    int32_t version = 0;
    if (!answer || answered != BasslineMKII::kChunkSize)
        std::abort();
    std::memcpy(&version, answer, 4);
    if (version != BasslineMKII::kChunkVersion || !std::memchr(answer + 4, 0, 256))
        std::abort();
    const auto* name = static_cast<const char*>(bass->getData(BasslineMKII::kPresetNameCode, &answered));
    if (!name || answered < 1 || std::strlen(name) + 1 != size_t(answered))
        std::abort();
    return 0;
}
