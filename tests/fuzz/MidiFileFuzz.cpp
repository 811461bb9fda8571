// Standard MIDI File reader and the host program's sequence built from it: any bytes parse or
// are refused, and every event of a parsed file can be walked.
#include "engine/content/MidiFile.h"
#include "tools/host/RenderDriver.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    std::vector<uint8_t> bytes(data, data + size);
    Orb::Zx::MidiFileReader reader;
    if (!reader.parse(bytes.data(), int32_t(bytes.size())))
        return 0;
    lumora::host::MidiSequence sequence;
    std::string error;
    if (lumora::host::sequenceFromReader(reader, &sequence, &error)) {
        // The tempo map must answer for every event position.
        for (const auto& e : sequence.events)
            (void)sequence.beatAt(sequence.secondsAt(e.beat));
    }
    return 0;
}
