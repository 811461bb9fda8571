// The chord sequencer's pattern data: byte 0 chooses the reader. Even: the bytes after it are a
// pattern message (12 + 12 x count bytes, commands above 101 included). Odd: they are a Standard
// MIDI File imported into a pattern. A refused message leaves the pattern byte for byte as it
// was; a taken one holds at most 512 events with finite times and loop; an import holds at most
// 512 events in time order, loop start 0 and a finite loop end above 0.
#include "engine/content/MidiFile.h"
#include "engine/sequencers/chord/ChordPattern.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Orb::Zx;
    if (size < 1 || size > (1u << 18))
        return 0;
    auto pattern = std::make_unique<ChordPattern>();
    pattern->count = 2;
    pattern->events[0] = {0x90, 8, 100, 0, 0.0f, 0};
    pattern->events[1] = {0x80, 8, 0, 0, 1.0f, 0};
    const std::vector<uint8_t> bytes(data + 1, data + size); // exact length: reads past it are caught
    if (data[0] % 2 == 0) {
        const ChordPattern before = *pattern;
        const bool taken = readChordPattern(bytes.data(), int(bytes.size()), *pattern);
        if (!taken && std::memcmp(&before, pattern.get(), sizeof before) != 0)
            std::abort(); // a refused message changed the pattern
        if (pattern->count < 0 || pattern->count > ChordPattern::kMaxEvents || !std::isfinite(pattern->loopStart) ||
            !std::isfinite(pattern->loopEnd))
            std::abort();
        for (int i = 0; i < pattern->count; ++i)
            if (!std::isfinite(pattern->events[i].time))
                std::abort();
        sortChordEvents(*pattern, pattern->count - 1);
        for (int i = 0; i < pattern->count; ++i)
            if (pattern->events[i].status == 0x90)
                findChordNoteOff(*pattern, i);
        firstPlayableChordEvent(*pattern);
        return 0;
    }
    MidiFileReader reader;
    if (!reader.parse(bytes.data(), int32_t(bytes.size())))
        return 0;
    reader.mergeTracks();
    importChordPattern(*pattern, reader, 4.0f);
    if (pattern->count < 0 || pattern->count > ChordPattern::kMaxEvents || pattern->loopStart != 0.0f ||
        !(pattern->loopEnd > 0.0f) || !std::isfinite(pattern->loopEnd))
        std::abort();
    for (int i = 0; i < pattern->count; ++i) {
        const ChordEvent& e = pattern->events[i];
        if ((e.status != 0x90 && e.status != 0x80) || e.command > 127 || !std::isfinite(e.time) ||
            (e.status == 0x90 && e.velocity == 0) || (i > 0 && e.time < pattern->events[i - 1].time))
            std::abort();
    }
    return 0;
}
