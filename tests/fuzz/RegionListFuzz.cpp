// Region lists: the input up to its first NUL is the text, the bytes after it are the audio file
// every region's path opens. Any text is parsed or refused; a usable one mixes into a sample of
// the parsed length and channels, reading the file only inside its range. Nothing is written:
// the store has no session folder.
#include "engine/content/ProToolsRegion.h"
#include "tests/engine/content/AudioFixtures.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int64_t kMixLimit = int64_t(1) << 22; // values mixed per input

struct MemoryHandler : Orb::Zx::DefaultZxPathHandler {
    std::string file;
    Orb::Zx::ZxFile* openFile(const char*) override { return new zxtest::MemoryFile(file); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Orb::Zx;
    if (size > (1u << 20))
        return 0;
    const auto* chars = reinterpret_cast<const char*>(data);
    const size_t textLength = strnlen(chars, size);
    const std::string text(chars, textLength);
    auto* handler = new MemoryHandler;
    if (textLength < size)
        handler->file.assign(chars + textLength + 1, size - textLength - 1);
    ZxContent store(handler);

    ProToolsRegionList list;
    if (!parseProToolsRegions(text.c_str(), &list))
        return 0;
    if (list.rate < ProToolsRegionList::kMinRate || list.rate > ProToolsRegionList::kMaxRate || list.frames < 1 ||
        list.frames > int64_t(list.rate) * ProToolsRegionList::kMaxSeconds)
        std::abort();
    if (list.frames * (list.stereo ? 2 : 1) > kMixLimit)
        return 0;
    ProToolsRegion region(&store, text.c_str());
    if (region.frames != list.frames || region.channels != (list.stereo ? 2 : 1) ||
        int64_t(region.size) != int64_t(region.frames) * region.channels * 4)
        std::abort();
    if (renderProToolsRegions(&store, text.c_str(), true))
        std::abort(); // no session folder: nothing is rendered
    return 0;
}
