#include "engine/sequencers/player/PlayerPhrase.h"

#include <cmath>
#include <cstring>

#include "engine/content/MidiFile.h"

namespace Orb::Zx {

std::unique_ptr<PlayerPhrase> buildPlayerPhrase(const uint8_t* data, int32_t size, double barLength) {
    if (!data || size <= 0)
        return nullptr;
    MidiFileReader reader;
    if (!reader.parse(data, size))
        return nullptr;
    reader.mergeTracks();
    auto phrase = std::make_unique<PlayerPhrase>();
    const std::vector<MidiFileEvent>& list = reader.tracks[0];
    size_t notes = 0;
    for (const MidiFileEvent& e : list)
        if (e.isChannelMessage() && ((e.status & 0xF0) == 0x80 || (e.status & 0xF0) == 0x90))
            ++notes;
    phrase->events.reserve(notes);
    double last = 0.0;
    for (const MidiFileEvent& e : list) {
        const int high = e.status & 0xF0;
        if (!e.isChannelMessage() || (high != 0x80 && high != 0x90) || !std::isfinite(e.time))
            continue;
        PlayerEvent p;
        const bool on = high == 0x90 && e.data2 > 0;
        p.record[0] = on ? 0x10 : 0x80;
        p.record[1] = e.data1 & 0x7F;
        p.record[2] = e.data2 & 0x7F;
        if (on) {
            const float gain = 1.0f;
            std::memcpy(p.record + 12, &gain, 4);
        }
        p.time = float(e.time);
        last = e.time > last ? e.time : last;
        phrase->events.push_back(p);
    }
    if (!(barLength > 0.0))
        barLength = 4.0;
    if (!phrase->events.empty())
        phrase->length = (std::trunc(last / barLength) + 1.0) * barLength;
    return phrase;
}

} // namespace Orb::Zx
