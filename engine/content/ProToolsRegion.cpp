/*
 * Turns a text list of audio file ranges into one mixed float sample and saves it as a WAV file.
 * The text is parsed into a list whose length and channel count size a zeroed buffer; each range's
 * file is then opened, probed for where its data lie, and added into that buffer. Rendering mixes
 * first, then picks an unused file name, writes the file and hands the sample to the store. A
 * failure before that hand-over frees the sample and returns null.
 */
#include "engine/content/ProToolsRegion.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "engine/content/WavFileWriter.h"

namespace Orb::Zx {

namespace {

constexpr int kLogAlways = 0;
constexpr size_t kMaxPathLength = 1023;
constexpr size_t kMaxNameLength = 200;
constexpr int kMaxNameNumber = 999;
constexpr int8_t kFileDepthFloat = 48; // the depth code of 32-bit float data

// Reads "%d" from [p, end): optional blanks, a sign and digits; the value saturates at the
// int32 range. Null when there are no digits, else the character after them.
const char* readInt(const char* p, const char* end, int64_t* value) {
    // A line feed is not skipped and callers pass the end of the line, so a number is not taken
    // from the next line.
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\v' || *p == '\f'))
        ++p;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+'))
        negative = *p++ == '-';
    if (p >= end || *p < '0' || *p > '9')
        return nullptr;
    int64_t v = 0;
    // Capping at 2147483648, one above the int32 maximum, after each digit keeps v * 10 far from
    // overflow and still lets a negated value reach INT32_MIN.
    for (; p < end && *p >= '0' && *p <= '9'; ++p)
        v = std::min<int64_t>(v * 10 + (*p - '0'), int64_t(INT32_MAX) + 1);
    *value = negative ? -v : std::min<int64_t>(v, INT32_MAX);
    *value = std::max<int64_t>(*value, INT32_MIN);
    return p;
}

bool endsWith(const std::string& text, const char* tail) {
    const size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// 0 for a left mark (".L." or ".Ls." before a three-letter extension), 1 for a right one, -1
// for none.
int channelMark(const std::string& path) {
    const size_t n = path.size();
    // "Kick.L.wav" has its dot four from the end, leaving the stem "Kick.L" and mark 0;
    // "Kick.L.aiff" has an 'a' there and gets -1.
    if (n < 4 || path[n - 4] != '.')
        return -1;
    const std::string stem = path.substr(0, n - 4);
    if (endsWith(stem, ".L") || endsWith(stem, ".Ls"))
        return 0;
    if (endsWith(stem, ".R") || endsWith(stem, ".Rs"))
        return 1;
    return -1;
}

bool entryExists(const std::string& path) {
    struct stat s {};
    // lstat does not follow links, so a symbolic link whose target is gone still counts as an
    // existing entry.
    return ::lstat(path.c_str(), &s) == 0;
}

} // namespace

bool parseProToolsRegions(const char* text, ProToolsRegionList* list) {
    *list = ProToolsRegionList();
    if (!text || text[0] != 1)
        return false;
    const char* const end = text + std::strlen(text);
    const char* p = text + 1;
    const char* lineEnd = std::find(p, end, '\n');
    int64_t rate = 0;
    p = readInt(p, lineEnd, &rate);
    if (!p || rate < ProToolsRegionList::kMinRate || rate > ProToolsRegionList::kMaxRate)
        return false;
    list->rate = int32_t(rate);
    if (p < lineEnd && uint8_t(*p) <= 32)
        ++p;
    const char* nameEnd = p;
    while (nameEnd < lineEnd && uint8_t(*nameEnd) >= 32)
        ++nameEnd;
    list->name.assign(p, nameEnd);

    bool seenLeft = false, seenRight = false;
    // p stands on the line feed before the next region and moves to the following one before any
    // check, so skipping a line cannot stall the loop.
    for (p = lineEnd; p < end;) {
        const char* line = p + 1;
        lineEnd = std::find(line, end, '\n');
        p = lineEnd;
        ProToolsRegionLine region;
        const char* q = readInt(line, lineEnd, &region.offset);
        q = q ? readInt(q, lineEnd, &region.start) : nullptr;
        q = q ? readInt(q, lineEnd, &region.end) : nullptr;
        // A failed number leaves q null, which sets tab to the line's end and drops the line.
        const char* tab = q ? std::find(q, lineEnd, '\t') : lineEnd;
        if (tab >= lineEnd || region.start < 0 || region.end <= region.start)
            continue; // not a region line, or nothing to add
        const char* pathEnd = tab + 1;
        while (pathEnd < lineEnd && uint8_t(*pathEnd) > 10)
            ++pathEnd;
        region.path.assign(tab + 1, pathEnd);
        const ProToolsRegionLine* previous = list->regions.empty() ? nullptr : &list->regions.back();
        // Offsets are still as the text gives them here; they are shifted only after the loop. The
        // previous pointer must not be used after push_back, which may move the vector's elements.
        if (previous && previous->offset == region.offset && previous->start == region.start &&
            previous->end == region.end && !(seenLeft && seenRight)) {
            region.channel = 1 - previous->channel;
            seenLeft = seenRight = true;
        } else {
            const int mark = channelMark(region.path);
            // An unmarked path goes to channel 0 but sets neither seen flag, so a list without
            // marks or repeated ranges stays mono.
            region.channel = std::max(mark, 0);
            seenLeft |= mark == 0;
            seenRight |= mark == 1;
        }
        list->regions.push_back(std::move(region));
    }
    if (list->regions.empty())
        return false;
    list->stereo = seenLeft && seenRight;
    int64_t lowest = INT64_MAX;
    for (const ProToolsRegionLine& region : list->regions)
        lowest = std::min(lowest, region.offset);
    // Offsets 1000 and 1500 with ranges 0..400 and 0..300 become 0 and 500, so the mix is max(400,
    // 800) = 800 frames long.
    for (ProToolsRegionLine& region : list->regions) {
        region.offset -= lowest;
        list->frames = std::max(list->frames, region.offset + region.end - region.start);
    }
    // The list stays filled even when the result is false. At 48000 Hz the limit is 48,000,000
    // frames.
    return list->frames <= int64_t(list->rate) * ProToolsRegionList::kMaxSeconds;
}

std::string regionFileName(const std::string& name) {
    std::string safe;
    for (char c : name) {
        // Dots are dropped only while nothing has been kept: "..a/b.c" becomes "a_b.c", and "..."
        // ends up empty and takes the default name.
        if (safe.empty() && c == '.')
            continue;
        safe.push_back(c == '/' || c == '\\' ? '_' : c);
        if (safe.size() == kMaxNameLength)
            break;
    }
    return safe.empty() ? "Regions" : safe;
}

// ---- reading one region

bool SampleFileReadDataLater::readSampleData(int64_t position, int64_t size) {
    dataPosition = position;
    dataLength = size;
    dataBits = dataDepth();
    swap = dataBigEndian();
    return true;
}

void convert24BitBigEndian(float* destination, const uint8_t* bytes, int64_t frames, bool bigEndian, int step) {
    constexpr float kScale = 1.0f / 8388608.0f;
    for (int64_t k = 0; k < frames; ++k) {
        const uint8_t* b = bytes + 3 * k;
        // The three bytes fill the top of a 32-bit word, so the shift right by 8 carries the sign
        // down: FF FF FF becomes -1, and big-endian 40 00 00 becomes 4194304, or 0.5 after
        // scaling.
        const uint32_t u = bigEndian ? uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8
                                     : uint32_t(b[2]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[0]) << 8;
        destination[k * step] += float(int32_t(u) >> 8) * kScale;
    }
}

void readRegionFile(ZxContent* store, const char* path, int64_t start, int64_t end, float* destination, int step,
                    int64_t maxFrames) {
    if (!path || !path[0] || std::strlen(path) > kMaxPathLength || start < 0 || end <= start)
        return;
    std::unique_ptr<ZxFile> file(store ? store->pathHandler()->openFile(path) : openStdioFile(path, false));
    if (!file)
        return;
    const int64_t fileSize = file->size();
    SampleFileReadDataLater parser;
    {
        // The scratch sample must start without data, as read() refuses a filled one. It is gone
        // after this block; only the positions the parser recorded are used later.
        Sample scratch(nullptr, nullptr, 0, nullptr);
        parser.read(&scratch, file.get(), 0, true, 0.0f);
    }
    int bits;
    int64_t position, available;
    bool bigEndian;
    if (parser.dataPosition >= 1 && (parser.dataBits == 16 || parser.dataBits == 24)) {
        bits = parser.dataBits;
        // Start frame 100 of 24-bit data skips 300 bytes, which also come off the length still
        // available.
        const int64_t skip = start * (bits / 8);
        position = parser.dataPosition + skip;
        available = parser.dataLength - skip;
        bigEndian = parser.swap;
    } else {
        // Headerless data: the width follows from how long the file is.
        bits = fileSize < end * 3 ? 16 : 24;
        position = start * (bits / 8);
        available = fileSize - position - std::max<int64_t>(parser.dataPosition, 0);
        bigEndian = true;
    }
    const int width = bits / 8;
    // maxFrames keeps the additions inside the caller's buffer when the range is longer than the
    // room left there.
    int64_t frames = std::min(end - start, maxFrames);
    int64_t bytes = frames * width;
    if (available < bytes) {
        std::fputs("The number of frames given to us by ProTools exceeds the length of the file\n"
                   "Reading as much as possible\n",
                   stderr);
        // A start beyond the data makes available negative; it counts as 0 frames, and the check
        // below returns before any read.
        frames = std::max<int64_t>(available, 0) / width;
        bytes = frames * width;
    }
    if (bytes < 1 || bytes > INT32_MAX || !file->seek(position))
        return;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size_t(bytes)]);
    if (!buffer || file->read(buffer.get(), bytes) != bytes)
        return;
    if (bits == 24) {
        convert24BitBigEndian(destination, buffer.get(), frames, bigEndian, step);
        return;
    }
    constexpr float kScale = 1.0f / 32768.0f;
    for (int64_t k = 0; k < frames; ++k) {
        const uint8_t* b = buffer.get() + 2 * k;
        // The cast to int16_t restores the sign: bytes C0 00 in big-endian order give -16384, or
        // -0.5 after scaling.
        const auto value = int16_t(bigEndian ? b[0] << 8 | b[1] : b[1] << 8 | b[0]);
        destination[k * step] += float(value) * kScale;
    }
}

// ---- the mixed sample

ProToolsRegion::ProToolsRegion(ZxContent* owner, const char* text) : Sample(nullptr, nullptr, 0, owner) {
    ProToolsRegionList list;
    const bool usable = parseProToolsRegions(text, &list);
    // The rate is taken over even from a text that fails later in the parse; the frame count then
    // stays 0, which callers test.
    if (list.rate > 0)
        rate = float(list.rate);
    if (!usable || list.frames < 1)
        return;
    const int width = list.stereo ? 2 : 1;
    const int64_t values = list.frames * width;
    // The trailing parentheses zero the buffer. This is required because each region is added to
    // what is already there, which is also how overlapping regions mix.
    auto* mix = new (std::nothrow) float[size_t(values)]();
    if (!mix)
        return;
    for (auto region = list.regions.rbegin(); region != list.regions.rend(); ++region) {
        // Stereo values are interleaved, so offset 10 on channel 1 starts at value 21 and then
        // advances by 2.
        const int64_t at = list.stereo ? region->offset * 2 + region->channel : region->offset;
        readRegionFile(owner, region->path.c_str(), region->start, region->end, mix + at, width,
                       list.frames - region->offset);
    }
    data = reinterpret_cast<uint8_t*>(mix);
    // Fits 32 bits: the longest mix, 384,000,000 stereo frames, takes 3,072,000,000 bytes.
    size = uint32_t(values * int64_t(sizeof(float)));
    channels = width;
    frames = int32_t(list.frames);
    depth = kDepthFloat;
    fileDepth = kFileDepthFloat;
}

ZxContentItem* renderProToolsRegions(ZxContent* store, const char* text, bool registerItem) {
    if (!store)
        return nullptr;
    auto region = std::make_unique<ProToolsRegion>(store, text);
    if (region->frames < 1)
        return nullptr;
    const char* folder = store->pathHandler()->lookupFolder("%Session");
    if (!folder || !folder[0]) {
        store->log(kLogAlways, "Render PT regions: No session path");
        return nullptr;
    }
    ProToolsRegionList list;
    // Parsed again only for the name, since the sample does not keep the list. The result needs no
    // check: the same text already gave frames above.
    parseProToolsRegions(text, &list);
    std::string stem = folder;
    if (stem.back() != '/')
        stem += '/';
    stem += regionFileName(list.name);
    // An existing file (or anything else of that name) is never replaced: "<name>.N.wav" with
    // the first free N is taken instead.
    std::string path = stem + ".wav";
    // If "Drums.wav" and "Drums.1.wav" exist, "Drums.2.wav" is taken. After 999 is found in use
    // too, the render gives up.
    for (int number = 1; entryExists(path); ++number) {
        if (number > kMaxNameNumber) {
            store->log(kLogAlways, "Render PT regions: Could not create %s", path.c_str());
            return nullptr;
        }
        path = stem + "." + std::to_string(number) + ".wav";
    }
    if (path.size() > kMaxPathLength ||
        !writeSampleAsWav(region.get(), path.c_str(), !store->wideFormats)) {
        store->log(kLogAlways, "Render PT regions: Could not create %s", path.c_str());
        return nullptr;
    }
    char resolved[ZxContent::kPathBufferSize];
    std::snprintf(resolved, sizeof resolved, "%s", path.c_str());
    store->pathHandler()->resolvePath(resolved, int(sizeof resolved));
    resolved[sizeof resolved - 1] = 0;
    region->rename(resolved);
    // release() ends the local ownership, so the sample must not be touched here after this call.
    return store->addItem(region.release(), registerItem, false);
}

} // namespace Orb::Zx
