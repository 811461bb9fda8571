#include "engine/content/MidiFile.h"

#include <cstring>
#include <memory>

#include "engine/content/ZxFile.h"

namespace Orb::Zx {

// ---------------------------------------------------------------------------------------------
// Writer

namespace {
constexpr uint32_t kMaxVarLen = 0x0FFFFFFF; // four 7-bit groups
constexpr int kMaxMetaText = 127;           // its length is written as one byte

void putBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
} // namespace

void MidiFileWriter::putVarLen(uint32_t v) {
    if (v > kMaxVarLen)
        v = kMaxVarLen;
    uint8_t groups[4];
    int n = 0;
    do {
        groups[n++] = uint8_t(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    while (n > 1)
        put(uint8_t(groups[--n] | 0x80));
    put(groups[0]);
}

void MidiFileWriter::begin(const char* name, const char* notice) {
    if (limit < 0 || !buffer)
        return;
    static const uint8_t header[kHeaderBytes] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0,
                                                 1,   0x01, 0xE0, 'M', 'T', 'r', 'k', 0, 0, 0, 0};
    std::memcpy(buffer, header, kHeaderBytes);
    length = kHeaderBytes;
    trackStart = kHeaderBytes;
    runningStatus = 0;
    pendingTicks = 0;
    fractionalTime = 0.5;
    ticksPerQuarter = kDivision;
    writeMetaText(notice, 2);
    writeMetaText(name, 3);
}

void MidiFileWriter::writeDelta() {
    uint32_t whole = 0;
    if (fractionalTime >= 1.0) {
        double w = fractionalTime >= double(kMaxVarLen) ? double(kMaxVarLen)
                                                        : double(uint32_t(fractionalTime));
        whole = uint32_t(w);
        fractionalTime -= w;
    }
    uint64_t v = uint64_t(whole) + pendingTicks;
    pendingTicks = 0;
    putVarLen(v > kMaxVarLen ? kMaxVarLen : uint32_t(v));
}

void MidiFileWriter::writeMetaText(const char* text, int type) {
    if (!text || full())
        return;
    size_t n = std::strlen(text);
    if (n > size_t(kMaxMetaText))
        n = kMaxMetaText;
    if (int64_t(length) + int64_t(n) > int64_t(limit))
        return;
    runningStatus = 0;
    writeDelta();
    put(0xFF);
    put(uint8_t(type));
    put(uint8_t(n));
    std::memcpy(buffer + length, text, n);
    length += int32_t(n);
}

void MidiFileWriter::writeEvent(int status, int data1, int data2) {
    if (status < 0x80 || status >= 0xF0 || full())
        return;
    writeDelta();
    if (uint32_t(status) != runningStatus) {
        put(uint8_t(status));
        runningStatus = uint32_t(status);
    }
    put(uint8_t(data1 & 0x7F));
    if ((status & 0x60) != 0x40)
        put(uint8_t(data2 & 0x7F));
}

void MidiFileWriter::writeTempo(double bpm) {
    if (!(bpm > 0.0) || full())
        return;
    double micros = 60000000.0 / bpm;
    uint32_t v = micros >= double(0xFFFFFF) ? 0xFFFFFFu : (micros < 1.0 ? 1u : uint32_t(micros));
    runningStatus = 0;
    writeDelta();
    put(0xFF);
    put(0x51);
    put(0x03);
    put(uint8_t(v >> 16));
    put(uint8_t(v >> 8));
    put(uint8_t(v));
}

void MidiFileWriter::endTrack() {
    put(0x00);
    put(0xFF);
    put(0x2F);
    put(0x00);
    putBe32(buffer + trackStart - 4, uint32_t(length - trackStart));
}

void MidiFileWriter::beginTrack(const char* name) {
    if (full() || length < kHeaderBytes)
        return;
    endTrack();
    buffer[9] = 1; // format 1
    uint32_t tracks = (uint32_t(buffer[10]) << 8 | buffer[11]) + 1;
    buffer[10] = uint8_t(tracks >> 8);
    buffer[11] = uint8_t(tracks);
    std::memcpy(buffer + length, "MTrk\0\0\0\0", 8);
    length += 8;
    trackStart = length;
    runningStatus = 0;
    pendingTicks = 0;
    fractionalTime = 0.5;
    writeMetaText(name, 3);
}

uint8_t* MidiFileWriter::finish(int32_t* size) {
    if (limit < 0 || !buffer || length <= kHeaderBytes)
        return nullptr;
    endTrack();
    if (size)
        *size = length;
    return buffer;
}

// ---------------------------------------------------------------------------------------------
// Reader

namespace {

// Reads a variable-length quantity of at most four bytes from [p, end); false when it runs past
// the end or does not finish within four bytes.
bool readVarLen(const uint8_t*& p, const uint8_t* end, uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
        if (p >= end)
            return false;
        uint8_t b = *p++;
        out = (out << 7) | (b & 0x7F);
        if (!(b & 0x80))
            return true;
    }
    return false;
}

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

} // namespace

void MidiFileReader::clear() {
    format = 0;
    trackCount = 0;
    trackName = nullptr;
    division = 0;
    tempo = 0.0f;
    beatsPerBar = 0.0f;
    for (auto& t : tracks)
        t.clear();
    copy_.clear();
    error_.clear();
}

bool MidiFileReader::readFile(const char* path) {
    clear();
    std::unique_ptr<ZxFile_stdio> file(openStdioFile(path, false));
    if (!file) {
        error_ = "cannot open the file";
        return false;
    }
    std::vector<uint8_t> bytes(size_t(file->size()));
    if (file->read(bytes.data(), file->size()) != file->size()) {
        error_ = "cannot read the file";
        return false;
    }
    return parseInto(bytes.data(), int32_t(bytes.size()));
}

bool MidiFileReader::parse(const uint8_t* data, int32_t size) {
    clear();
    if (parseInto(data, size))
        return true;
    std::string why = error_;
    clear();
    error_ = why;
    return false;
}

bool MidiFileReader::parseInto(const uint8_t* data, int32_t size) {
    if (!data || size <= 21 || std::memcmp(data, "MThd", 4) != 0) {
        error_ = "not a Standard MIDI File";
        return false;
    }
    copy_.assign(data, data + size);
    copy_.push_back(0); // a text that ends the file still gets its terminator
    format = data[9];
    int declared = int(data[10]) << 8 | data[11];
    int wanted = declared > kMaxTracks ? kMaxTracks : declared;
    if (data[12] & 0x80)
        division = int(data[13]) * 15;
    else
        division = int(data[12]) << 8 | data[13];
    if (division == 0) {
        error_ = "division of 0";
        return false;
    }
    int64_t pos = 8 + (int64_t(data[6]) << 8 | data[7]);
    for (int t = 0; t < wanted; ++t) {
        if (pos + 8 > size || std::memcmp(data + pos, "MTrk", 4) != 0) {
            error_ = "track " + std::to_string(t + 1) + " missing or not an MTrk chunk";
            return false;
        }
        uint32_t len = be32(data + pos + 4);
        if (int64_t(len) > int64_t(size) - (pos + 8)) {
            error_ = "track " + std::to_string(t + 1) + " runs past the end of the file";
            return false;
        }
        if (!parseTrack(data + pos + 8, int32_t(len), int32_t(pos + 8), t)) {
            error_ = "track " + std::to_string(t + 1) + " holds an invalid event";
            return false;
        }
        trackCount = t + 1;
        pos += 8 + int64_t(len);
    }
    return true;
}

bool MidiFileReader::parseTrack(const uint8_t* track, int32_t size, int32_t copyOffset, int index) {
    std::vector<MidiFileEvent>& list = tracks[index];
    list.clear();
    const uint8_t* p = track;
    const uint8_t* end = track + size;
    uint8_t* copy = copy_.data() + copyOffset;
    auto inCopy = [&](const uint8_t* q) { return copy + (q - track); };
    uint8_t running = 0;
    uint64_t ticks = 0;
    uint8_t* pendingTextEnd = nullptr; // where the last text's terminator goes
    auto terminateText = [&]() {
        if (pendingTextEnd)
            *pendingTextEnd = 0;
        pendingTextEnd = nullptr;
    };

    while (p < end) {
        uint32_t delta;
        if (!readVarLen(p, end, delta) || p >= end)
            break;
        ticks += delta;
        MidiFileEvent ev;
        ev.time = double(ticks) / double(division);
        uint8_t b = *p++;
        if (b == 0xF0) {
            uint32_t count;
            if (!readVarLen(p, end, count) || count > uint32_t(end - p))
                break;
            uint8_t* bytes = inCopy(p - 1); // the count's last byte becomes the 0xF0
            *bytes = 0xF0;
            ev.status = 0xF0;
            ev.bytes = bytes;
            ev.byteCount = int32_t(count) + 1;
            p += count;
        } else if (b == 0xFF) {
            if (p >= end)
                break;
            uint8_t type = *p++;
            uint32_t count;
            if (!readVarLen(p, end, count) || count > uint32_t(end - p))
                break;
            const uint8_t* d = p;
            ev.status = type;
            ev.bytes = inCopy(d);
            ev.byteCount = int32_t(count);
            if (type == 0x00 && count >= 2)
                ev.data1 = d[1];
            else if (type >= 1 && type <= 7) {
                terminateText();
                pendingTextEnd = inCopy(d + count);
                if (type == 3 && !trackName)
                    trackName = reinterpret_cast<const char*>(ev.bytes);
            } else if ((type == 0x20 || type == 0x21) && count >= 1)
                ev.data1 = d[0];
            else if (type == 0x51 && count >= 3) {
                uint32_t micros = uint32_t(d[0]) << 16 | uint32_t(d[1]) << 8 | d[2];
                if (tempo == 0.0f && micros > 0)
                    tempo = float(60000000.0 / double(micros));
                ev.value = tempo;
            } else if (type == 0x58 && count >= 2) {
                if (beatsPerBar == 0.0f)
                    beatsPerBar = float(d[0]) * 4.0f / float(uint32_t(1) << (d[1] & 31));
                ev.value = beatsPerBar;
            }
            p += count;
        } else {
            if (b >= 0x80) {
                running = b;
            } else {
                --p; // a data byte under running status
            }
            if (running < 0x80 || running >= 0xF0)
                return false;
            int dataBytes = (running >= 0xC0 && running < 0xE0) ? 1 : 2;
            if (end - p < dataBytes)
                break;
            ev.status = running;
            ev.data1 = p[0];
            ev.data2 = dataBytes == 2 ? p[1] : 0;
            p += dataBytes;
        }
        list.push_back(ev);
    }
    terminateText();
    return true;
}

void MidiFileReader::mergeTracks() {
    if (trackCount < 2)
        return;
    constexpr double kNever = 99999999.9;
    std::vector<MidiFileEvent> merged;
    size_t total = 0;
    for (int t = 0; t < trackCount; ++t)
        total += tracks[t].size();
    merged.reserve(total);
    size_t cursor[kMaxTracks] = {};
    for (;;) {
        int best = -1;
        double bestTime = kNever;
        for (int t = 0; t < trackCount; ++t) {
            if (cursor[t] >= tracks[t].size())
                continue;
            const MidiFileEvent& ev = tracks[t][cursor[t]];
            if (ev.bytes && ev.status == 0x2F)
                continue; // end of track
            if (ev.time < bestTime) {
                bestTime = ev.time;
                best = t;
            }
        }
        if (best < 0) {
            if (cursor[0] < tracks[0].size())
                merged.push_back(tracks[0][cursor[0]]);
            break;
        }
        merged.push_back(tracks[best][cursor[best]++]);
    }
    for (int t = 0; t < trackCount; ++t)
        tracks[t].clear();
    tracks[0] = std::move(merged);
    trackCount = 1;
}

} // namespace Orb::Zx
