// Standard MIDI File reader and the host program's sequence built from it: any bytes parse or
// are refused, and every event of a parsed file can be walked through the tempo map.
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
    if (reader.parse(bytes.data(), int32_t(bytes.size())))
        reader.mergeTracks();
    lumora::host::MidiSequence sequence;
    std::string error, warning;
    if (lumora::host::sequenceFromFile(bytes, &sequence, &error, &warning)) {
        lumora::host::MidiSequence::Cursor cursor(sequence);
        double beat = 0.0;
        uint8_t message[3];
        int length = 0;
        while (cursor.next(&beat, message, &length))
            (void)sequence.beatAt(sequence.secondsAt(beat));
    }
    return 0;
}
