/*
 * Implements the in-memory sample: its single zone, its chain of analysis entries, a one-line
 * description and a mono mix-down. The sample owns the chain through its head entry, and lookups
 * walk it from there. The mix-down stands apart and works on raw interleaved data in any of the
 * three in-memory forms.
 */
#include "engine/content/Sample.h"

#include <cstdio>
#include <cstring>

namespace Orb::Zx {

SampleZone* SampleMap::findZone(int, int) {
    return nullptr;
}

Sample::Metadata::~Metadata() {
    // Unlinked one by one so that a long chain does not recurse.
    Metadata* rest = next;
    next = nullptr;
    while (rest) {
        Metadata* after = rest->next;
        // Cut before the delete, so the entry's own destructor finds no chain to walk and nothing
        // is freed twice.
        rest->next = nullptr;
        delete rest;
        rest = after;
    }
}

const void* Sample::Metadata::storedData(uint32_t* outTag, int32_t* outSize) const {
    if (outTag)
        *outTag = tag;
    if (outSize)
        *outSize = 0;
    return nullptr;
}

Sample::Sample(const char* itemName, uint8_t* itemData, uint32_t itemSize, ZxContent* owner)
    : SampleMap(itemName, itemData, itemSize, owner) {
    sampleFlag = 1;
    // The zone points back at its own sample without holding a reference, which would keep the
    // sample alive forever.
    zone.sample = this;
}

Sample::~Sample() {
    delete metadata;
}

SampleZone* Sample::findZone(int, int) {
    return &zone;
}

std::string Sample::describe() const {
    char text[160];
    // Seconds cover the whole file while the printed frame count covers only what was kept: at
    // 44100 Hz, 441000 kept and 441000 cut frames read "20.0 sec (441000 frames)".
    const double seconds = rate > 0.0f ? (double(frames) + double(framesCut)) / double(rate) : 0.0;
    // Depth codes 48 and 64 are 32- and 64-bit floating-point data.
    char depthText[16];
    if (fileDepth == 48 || fileDepth == 64)
        std::snprintf(depthText, sizeof depthText, "%d-bit float", fileDepth == 48 ? 32 : 64);
    else
        std::snprintf(depthText, sizeof depthText, "%d bit", int(fileDepth));
    int n = std::snprintf(text, sizeof text, "%s, %d channel, %d Hz, %.1f sec (%d frames)", depthText, int(channels),
                          int(rate + 0.5f), seconds, int(frames));
    // snprintf answers the length it wanted to write, so n is checked against the buffer before
    // the tempo is appended there.
    if (tempo > 0.0f && n > 0 && size_t(n) < sizeof text)
        std::snprintf(text + n, sizeof text - size_t(n), ", %.1f bpm", double(tempo));
    return text;
}

Sample::Metadata* Sample::findMetadata(uint32_t wanted) const {
    // New entries become the head, so the most recently attached one with the tag wins.
    for (Metadata* m = metadata; m; m = m->next)
        if (m->tag == wanted)
            return m;
    return nullptr;
}

std::vector<float> mixDownToMono(const void* data, int bits, int channels, int frames) {
    // Null data or no channels give silence of the requested length; a negative frame count gives
    // an empty vector.
    std::vector<float> mono(size_t(frames > 0 ? frames : 0), 0.0f);
    if (!data || channels < 1 || frames < 1)
        return mono;
    const size_t ch = size_t(channels);
    if (bits == 32) {
        const auto* in = static_cast<const float*>(data);
        for (size_t f = 0; f < mono.size(); ++f) {
            float sum = 0.0f;
            for (size_t c = 0; c < ch; ++c)
                sum += in[f * ch + c];
            mono[f] = sum;
        }
    } else if (bits == 24) {
        const auto* in = static_cast<const uint8_t*>(data);
        constexpr float kScale = 1.0f / 8388608.0f;
        for (size_t f = 0; f < mono.size(); ++f) {
            int64_t sum = 0;
            for (size_t c = 0; c < ch; ++c) {
                sum += readInt24(in + (f * ch + c) * 3);
            }
            mono[f] = float(sum) * kScale;
        }
    } else {
        const auto* in = static_cast<const int16_t*>(data);
        constexpr float kScale = 1.0f / 32768.0f;
        for (size_t f = 0; f < mono.size(); ++f) {
            // Integers are summed exactly in 64 bits and scaled once: 16384 and 8192 give 24576,
            // or 0.75. Loud channels can sum beyond 1.0, as nothing is clamped.
            int64_t sum = 0;
            for (size_t c = 0; c < ch; ++c)
                sum += in[f * ch + c];
            mono[f] = float(sum) * kScale;
        }
    }
    return mono;
}

} // namespace Orb::Zx
