// The vocal synth's phoneme text, as users' patches store it: the parser ends every text within
// its entry table with finite delays and transitions, and a part given the text and then a note
// schedules into its ring without overrunning it and renders a block.
#include "engine/effects/vocal/VocalSynth.h"
#include "framework/kxStreamInfo.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Orb::Zx;
    if (size > (1u << 16))
        return 0;
    const std::vector<char> text(data, data + size); // exact length: reads past it are caught
    auto parsed = std::make_unique<VocalSynth::Text>();
    VocalSynth::parseText(text.data(), int(text.size()), parsed.get());
    bool ended = false;
    for (const auto& e : parsed->entries) {
        if (e.delay < 0 || e.transition < 0 || e.phoneme < -1)
            std::abort();
        if (e.phoneme == -1) {
            ended = true;
            break;
        }
    }
    if (!ended)
        std::abort();

    kxStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setBlockSize(256);
    VocalSynth part(nullptr, &info);
    part.prepare(&info);
    part.setData(VocalSynth::kDataText, text.data(), int(text.size()));
    const uint8_t on[3] = {0x90, 60, 100};
    part.handleMidi(on);
    if (part.queued() >= VocalSynth::kRingEntries)
        std::abort();
    std::vector<float> l(256), r(256);
    float* out[2] = {l.data(), r.data()};
    unsigned status = 0;
    part.process(nullptr, out, 256, &status, 0);
    return 0;
}
