// The DrumSynth's kit reader: any bytes as the kit's ".odss" (parameter lines) and ".odsm" (offset,
// macro and pitch lines) are read line by line within their length. Whatever the lines, every
// parameter stays finite within 0..1, a macro name stays within 31 characters, the pitch text is
// terminated, and a hit on the loaded kit renders finite samples.
//
// Input: the ".odss" text, a zero byte, then the ".odsm" text (no zero byte: ".odss" alone). The
// two files are written into a content folder of this process under the temporary folder.
#include "engine/instruments/DrumSynth.h"
#include "framework/kxParameterType.h"
#include "tests/fuzz/FuzzModule.h"

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Orb::Zx::DrumSynth;
    namespace fs = std::filesystem;
    if (size > 65536)
        return 0;
    static const fs::path root = fs::temp_directory_path() / ("drumkit_fuzz_" + std::to_string(::getpid()));
    FuzzModule<DrumSynth> rig("DrumSynth");
    DrumSynth* drum = rig.module;
    char instrument[kxParameterTextSize] = {}, model[kxParameterTextSize] = {};
    drum->getParameterInfo(DrumSynth::kInstrument)->type->toText(instrument, int(sizeof instrument),
                                                                  drum->getParameter(DrumSynth::kInstrument));
    drum->getParameterInfo(DrumSynth::kModel)->type->toText(model, int(sizeof model),
                                                             drum->getParameter(DrumSynth::kModel));
    const fs::path base = root / "Content" / instrument / model;
    fs::create_directories(base.parent_path());
    const auto* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t settings = zero ? size_t(zero - data) : size;
    std::ofstream(base.string() + ".odss", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(settings));
    std::ofstream map(base.string() + ".odsm", std::ios::binary | std::ios::trunc);
    if (zero)
        map.write(reinterpret_cast<const char*>(zero + 1), std::streamsize(size - settings - 1));
    map.close();
    const std::string folder = root.string() + "/";
    drum->setData(DrumSynth::kContentFolderCode, folder.c_str(), int(folder.size()) + 1);
    drum->loadKit();
    for (int p = 0; p < DrumSynth::kParameterCount; ++p) {
        const float v = drum->getParameter(p);
        if (!(v >= 0.0f && v <= 1.0f))
            std::abort();
    }
    int answered = 0;
    for (int k = 0; k < DrumSynth::kMacros; ++k) {
        const auto* name = static_cast<const char*>(drum->getData(DrumSynth::kMacroNameCode + uint32_t(k), &answered));
        if (!name || answered < 1 || answered > 32 || std::strlen(name) + 1 != size_t(answered))
            std::abort();
    }
    const auto* pitch = static_cast<const char*>(drum->getData(DrumSynth::kPitchTextCode, &answered));
    if (!pitch || answered < 1 || std::strlen(pitch) + 1 != size_t(answered))
        std::abort();
    // A short hit on the loaded kit.
    const uint8_t on[3] = {0x90, 48, 127};
    drum->handleMidi(on);
    float left[64] = {}, right[64] = {};
    for (int block = 0; block < 16; ++block) {
        float* out[2] = {left, right};
        const float* in[2] = {left, right};
        unsigned status = 0;
        drum->process(in, out, 64, &status, 0);
        for (int i = 0; i < 64; ++i)
            if (!std::isfinite(left[i]) || !std::isfinite(right[i]))
                std::abort();
    }
    return 0;
}
