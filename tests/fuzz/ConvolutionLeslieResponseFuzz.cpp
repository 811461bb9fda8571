// The convolution rotary speaker's response file: any bytes served as the file load through the
// content store into the module, which either takes them as responses that fit the layout (every
// read within the sample's data) or treats the file as missing and adds nothing.
#include "engine/content/ContentFolder.h"
#include "engine/content/Sample.h"
#include "engine/content/ZxContent.h"
#include "engine/core/ZxBusManager.h"
#include "engine/core/ZxPatch.h"
#include "engine/core/ZxVoiceManager.h"
#include "engine/effects/rotary/ConvolutionLeslie.h"
#include "framework/kxStreamInfo.h"
#include "tests/engine/content/AudioFixtures.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {
// Serves the fuzzer's bytes whatever path is opened.
class BytesHandler : public Orb::Zx::ZxPathHandler {
public:
    explicit BytesHandler(std::string bytes) : bytes_(std::move(bytes)) {}
    void resolvePath(char*, int) override {}
    Orb::Zx::ZxFile* openFile(const char*) override { return new zxtest::MemoryFile(bytes_); }
    const char* lookupFolder(const char*) override { return nullptr; }

private:
    std::string bytes_;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Orb::Zx;
    if (size > (1u << 20))
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        ZxContent store(new BytesHandler(bytes));
        ZxContentItem* item = store.load(contentPath(ConvolutionLeslie::kResponseFile).c_str());
        const LeslieResponse r = leslieResponseOf(item);
        if (!r.empty()) {
            const Sample* s = static_cast<SampleMap*>(item)->findZone(60, 64)->sample;
            if (r.length < 1 || r.length > LeslieResponse::kMaxLength || r.angles < 1 ||
                int64_t(r.angles) * r.length > s->frames || int64_t(r.angles) * r.length * 4 > int64_t(s->size))
                std::abort();
        }
        if (item)
            releaseContentItem(item);
    }
    kxStreamInfo info;
    info.setSampleRate(44100.0f);
    info.setBlockSize(64);
    ZxContent content(new BytesHandler(bytes));
    ZxVoiceManager voices;
    ZxStreamManager streams;
    streams.configure(64, 2, 2);
    ZxPatch patch(nullptr, &info, &content, &voices, &streams);
    if (!patch.insertModule(0, "ConvolutionLeslie"))
        std::abort();
    patch.prepare(&info);
    float l[64] = {}, r[64] = {};
    for (int i = 0; i < 64; ++i)
        l[i] = r[i] = (i % 16) < 8 ? 0.5f : -0.5f;
    float* out[2] = {l, r};
    const float* in[2] = {l, r};
    for (int block = 0; block < 4; ++block) {
        unsigned status = 0;
        patch.process(in, out, 64, &status, 0);
    }
    return 0;
}
