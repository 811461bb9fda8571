// Real-time factor of the product through the host path: the plug-in library loaded by our host
// code, 48 kHz, 256-frame blocks, (a) the default sound with a held 6-note chord, (b) both parts
// with doubling, 6 voices each. Counter "rtf": seconds of audio per second of rendering.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "tools/host/PluginHost.h"

namespace {

using namespace lumora::host;

std::string pluginPath() {
    char self[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string dir = n > 0 ? std::string(self, size_t(n)) : std::string("./x");
    dir = dir.substr(0, dir.find_last_of('/') + 1);
    return dir + "../LumoraMax.so";
}

void renderChord(benchmark::State& state, const std::vector<std::pair<std::string, std::string>>& settings) {
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 256;
    std::string error;
    static std::unique_ptr<PluginLibrary> library = PluginLibrary::load(pluginPath(), &error);
    if (!library) {
        state.SkipWithError(error.c_str());
        return;
    }
    auto instance = PluginInstance::create(*library, AAX_eStemFormat_Stereo, kRate, &error);
    if (!instance) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (const auto& [name, text] : settings)
        if (!instance->setParameterText(name, text, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    std::vector<float> l(kBlock), r(kBlock);
    float* outs[2] = {l.data(), r.data()};
    static const uint8_t chord[6] = {48, 55, 60, 64, 67, 71};
    for (int i = 0; i < 6; ++i)
        instance->midi().packets.push_back(AAX_CMidiPacket{uint32_t(i), 3, {0x90, chord[i], 100, 0}, false});
    instance->render(outs, kBlock);
    instance->midi().packets.clear();
    for (int i = 0; i < 200; ++i) // past the attacks
        instance->render(outs, kBlock);
    int64_t blocks = 0;
    for (auto _ : state) {
        instance->render(outs, kBlock);
        benchmark::DoNotOptimize(l.data());
        ++blocks;
    }
    const double audioSeconds = double(blocks) * kBlock / kRate;
    state.counters["rtf"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(blocks * kBlock);
}

void BM_HostRender_DefaultChord(benchmark::State& state) {
    renderChord(state, {});
}
void BM_HostRender_BothPartsDoubled(benchmark::State& state) {
    renderChord(state, {{"Part B On", "On"}, {"Doubling", "On"}});
}

BENCHMARK(BM_HostRender_DefaultChord)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_HostRender_BothPartsDoubled)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
