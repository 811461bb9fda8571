// The host program's MIDI path: (a) memory held per MIDI event when a file of notes is loaded
// (counter "bytes_per_event", beside the file's own "file_bytes_per_event"; the reader's event
// lists, which the host used to hold, as "reader_bytes_per_event"), (b) rendering a file with
// 100,000 tempo changes through the test plug-in (the tick-to-sample conversion must stay linear).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "engine/content/MidiFile.h"
#include "tools/host/PluginHost.h"
#include "tools/host/RenderDriver.h"

namespace {

using namespace lumora::host;

// A format-0 file, division 480, whose track body is made by `body`.
template <class Body> std::vector<uint8_t> smfFile(Body body) {
    std::vector<uint8_t> f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k', 0, 0, 0, 0};
    body(f);
    f.insert(f.end(), {0x00, 0xFF, 0x2F, 0x00});
    const uint32_t size = uint32_t(f.size() - 22);
    for (int i = 0; i < 4; ++i)
        f[18 + size_t(i)] = uint8_t(size >> (24 - 8 * i));
    return f;
}

// Notes as the densest files hold them: one-byte deltas and running status, 3 bytes an event.
std::vector<uint8_t> noteFile(int64_t events) {
    return smfFile([&](std::vector<uint8_t>& f) {
        f.insert(f.end(), {0x00, 0x90, 60, 100});
        for (int64_t i = 1; i < events; ++i)
            f.insert(f.end(), {0x01, uint8_t(48 + i % 24), uint8_t(i % 2 ? 0 : 90)});
    });
}

// Heap in use, the large blocks that malloc maps on their own included.
size_t heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

void BM_MidiMemoryPerEvent(benchmark::State& state) {
    const int64_t events = state.range(0);
    const std::vector<uint8_t> file = noteFile(events);
    double held = 0.0, reader = 0.0;
    for (auto _ : state) {
        {
            std::vector<uint8_t> bytes = file;
            const size_t before = heapInUse() - bytes.size();
            MidiSequence sequence;
            std::string error, warning;
            if (!sequenceFromFile(std::move(bytes), &sequence, &error, &warning)) {
                state.SkipWithError(error.c_str());
                return;
            }
            MidiSequence::Cursor cursor(sequence); // what the render walk adds
            held = double(heapInUse() - before);
            benchmark::DoNotOptimize(&cursor);
        }
        {
            const size_t before = heapInUse();
            Orb::Zx::MidiFileReader r;
            r.parse(file.data(), int32_t(file.size()));
            r.mergeTracks();
            reader = double(heapInUse() - before);
        }
    }
    state.counters["bytes_per_event"] = held / double(events);
    state.counters["file_bytes_per_event"] = double(file.size()) / double(events);
    state.counters["reader_bytes_per_event"] = reader / double(events);
}

std::string testPluginPath() {
    char self[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string dir = n > 0 ? std::string(self, size_t(n)) : std::string("./x");
    dir = dir.substr(0, dir.find_last_of('/') + 1);
    return dir + "../lumora_test_plugin.so";
}

// 100,000 tempo changes one tick apart (104 s) with a note-on or note-off at each, at 8 kHz.
void BM_Render100kTempoChanges(benchmark::State& state) {
    const std::vector<uint8_t> file = smfFile([](std::vector<uint8_t>& f) {
        for (int i = 0; i < 100000; ++i) {
            f.push_back(i ? 0x01 : 0x00);
            const uint32_t micros = 400000 + uint32_t(i % 200) * 1000;
            f.insert(f.end(), {0xFF, 0x51, 0x03, uint8_t(micros >> 16), uint8_t(micros >> 8), uint8_t(micros)});
            f.insert(f.end(), {0x00, 0x90, uint8_t(48 + i % 24), uint8_t(i % 2 ? 0 : 90)});
        }
    });
    std::string error, warning;
    MidiSequence sequence;
    if (!sequenceFromFile(file, &sequence, &error, &warning)) {
        state.SkipWithError(error.c_str());
        return;
    }
    static std::unique_ptr<PluginLibrary> library = PluginLibrary::load(testPluginPath(), &error);
    if (!library) {
        state.SkipWithError(error.c_str());
        return;
    }
    RenderOptions options;
    options.sampleRate = 8000.0;
    options.tailSeconds = 0.0;
    std::vector<float> out;
    for (auto _ : state) {
        auto instance = PluginInstance::create(*library, AAX_eStemFormat_Stereo, options.sampleRate, &error);
        RenderStats stats;
        if (!instance || !renderToBuffer(*instance, sequence, options, &out, &stats)) {
            state.SkipWithError("the render failed");
            return;
        }
        state.counters["audio_seconds"] = stats.seconds;
    }
}

BENCHMARK(BM_MidiMemoryPerEvent)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Render100kTempoChanges)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
