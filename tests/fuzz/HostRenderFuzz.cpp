// The host program's whole render path for small files: the bytes are read as a Standard MIDI
// File, scheduled through the tempo map and rendered through the host binding over the test
// instrument, for at most two seconds at 8 kHz. Whatever the bytes, the render ends and every
// sample is finite.
#include "kxRTAS/orbAAXWrapper/src/ORBAAX_Parameters.h"
#include "platform/aax/AAX_Timer.h"
#include "tests/kxRTAS/orbAAXWrapper/fixtures/TestPlugin.h"
#include "tools/host/PluginHost.h"
#include "tools/host/RenderDriver.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 8000.0;
constexpr int64_t kMaxFrames = 16000; // longer sequences are refused, as lumora refuses long renders

// One instance for the whole run. It is never destroyed: the process's timers, which it would
// unregister from, may be gone before it at exit.
lumora::host::PluginInstance& instrument() {
    static lumora::host::PluginInstance* instance = nullptr;
    if (!instance) {
        ORBAAX_SetObjectFactory(lumora::test::testObjectFactory());
        static lumora::host::PluginLibrary* library =
            lumora::host::PluginLibrary::fromEntryPoints(&ORBAAXDescribe, &AAX_Timers::Tick, nullptr).release();
        std::string error;
        instance = lumora::host::PluginInstance::create(*library, AAX_eStemFormat_Stereo, kRate, &error).release();
        if (!instance)
            std::abort();
    }
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096)
        return 0;
    lumora::host::MidiSequence sequence;
    std::string error, warning;
    if (!lumora::host::sequenceFromFile(std::vector<uint8_t>(data, data + size), &sequence, &error, &warning))
        return 0;
    lumora::host::RenderOptions options;
    options.sampleRate = kRate;
    options.blockFrames = 64;
    options.tailSeconds = 0.0;
    options.channelMask = size > 0 ? uint16_t(0xFFFF ^ (1u << (data[size - 1] & 15))) : 0xFFFF;
    if (lumora::host::renderFrames(sequence, kRate, 0.0) > kMaxFrames)
        return 0;
    std::vector<float> out;
    lumora::host::RenderStats stats;
    if (!lumora::host::renderToBuffer(instrument(), sequence, options, &out, &stats))
        std::abort();
    for (float x : out)
        if (!std::isfinite(x))
            std::abort();
    return 0;
}
