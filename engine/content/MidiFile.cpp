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
    static const uint8_t header[kHeaderBytes] = {'M', 'T',  'h',  'd', 0,   0,   0,   6, 0, 0, 0,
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
        double w =
            fractionalTime >= double(kMaxVarLen) ? double(kMaxVarLen) : double(uint32_t(fractionalTime));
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

MidiTrackScanner::Step MidiTrackScanner::stop(Step step, const char* why) {
    problem_ = why;
    at = end;
    return step;
}

MidiTrackScanner::Step MidiTrackScanner::next(Event* e) {
    eventStart = at;
    if (at >= end)
        return Step::End;
    uint32_t delta;
    if (!readVarLen(at, end, delta))
        return stop(Step::Truncated, "a delta time that does not end");
    if (at >= end)
        return stop(Step::Truncated, "a delta time without its event");
    ticks += delta;
    *e = Event();
    e->ticks = ticks;
    const uint8_t b = *at++;
    if (b == 0xF0 || b == 0xF7) {
        // A system-exclusive message, or an escape: bytes sent as they are.
        uint32_t count;
        if (!readVarLen(at, end, count))
            return stop(Step::Truncated, "a system-exclusive length that does not end");
        if (count > uint32_t(end - at))
            return stop(Step::Truncated, "a system-exclusive event longer than the track");
        e->kind = b == 0xF0 ? Kind::SysEx : Kind::Escape;
        e->status = b;
        e->bytes = at;
        e->count = count;
        at += count;
        return Step::Event;
    }
    if (b == 0xFF) {
        if (at >= end)
            return stop(Step::Truncated, "a meta event without its type");
        const uint8_t type = *at++;
        uint32_t count;
        if (!readVarLen(at, end, count))
            return stop(Step::Truncated, "a meta event length that does not end");
        if (count > uint32_t(end - at))
            return stop(Step::Truncated, "a meta event longer than the track");
        e->kind = Kind::Meta;
        e->status = type;
        e->bytes = at;
        e->count = count;
        at += count;
        return Step::Event;
    }
    if (b >= 0x80)
        running = b;
    else
        --at; // a data byte under running status
    if (running < 0x80 || running >= 0xF0)
        return stop(Step::Invalid, running ? "a system status byte outside an event" : "a data byte without a status");
    const int dataBytes = (running >= 0xC0 && running < 0xE0) ? 1 : 2;
    if (end - at < dataBytes)
        return stop(Step::Truncated, "a channel message without its data bytes");
    for (int i = 0; i < dataBytes; ++i)
        if (at[i] >= 0x80)
            return stop(Step::Invalid, "a byte of 0x80 or above where a data byte belongs");
    e->kind = Kind::Channel;
    e->status = running;
    e->data1 = at[0];
    e->data2 = dataBytes == 2 ? at[1] : 0;
    e->length = uint8_t(dataBytes + 1);
    at += dataBytes;
    return Step::Event;
}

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
    warning_.clear();
}

bool MidiFileReader::readFile(const char* path) {
    clear();
    std::unique_ptr<ZxFile_stdio> file(openStdioFile(path, false));
    if (!file) {
        error_ = "cannot open the file: " + lastOpenFailure();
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

bool readMidiFileLayout(const uint8_t* data, int32_t size, MidiFileLayout* layout, std::string* error) {
    *layout = MidiFileLayout();
    auto fail = [&](std::string why) {
        if (error)
            *error = std::move(why);
        return false;
    };
    if (!data || size <= 21 || std::memcmp(data, "MThd", 4) != 0)
        return fail("not a Standard MIDI File");
    layout->format = data[9];
    const int declared = int(data[10]) << 8 | data[11];
    const int wanted = declared > MidiFileReader::kMaxTracks ? MidiFileReader::kMaxTracks : declared;
    if (data[12] & 0x80)
        layout->division = int(data[13]) * 15;
    else
        layout->division = int(data[12]) << 8 | data[13];
    if (layout->division == 0)
        return fail("division of 0");
    int64_t pos = 8 + (int64_t(data[6]) << 8 | data[7]);
    for (int t = 0; t < wanted; ++t) {
        if (pos + 8 > size || std::memcmp(data + pos, "MTrk", 4) != 0)
            return fail("track " + std::to_string(t + 1) + " missing or not an MTrk chunk");
        const uint32_t len = be32(data + pos + 4);
        if (int64_t(len) > int64_t(size) - (pos + 8))
            return fail("track " + std::to_string(t + 1) + " runs past the end of the file");
        layout->tracks.push_back({int32_t(pos + 8), int32_t(len)});
        pos += 8 + int64_t(len);
    }
    return true;
}

bool MidiFileReader::parseInto(const uint8_t* data, int32_t size) {
    MidiFileLayout layout;
    std::string why;
    const bool whole = readMidiFileLayout(data, size, &layout, &why);
    if (!whole && layout.division == 0) {
        error_ = why;
        return false;
    }
    copy_.assign(data, data + size);
    copy_.push_back(0); // a text that ends the file still gets its terminator
    format = layout.format;
    division = layout.division;
    for (size_t t = 0; t < layout.tracks.size(); ++t) {
        const auto& chunk = layout.tracks[t];
        if (!parseTrack(data + chunk.offset, chunk.size, chunk.offset, int(t)))
            return false; // parseTrack says where and why
        trackCount = int(t) + 1;
    }
    if (!whole)
        error_ = why;
    return whole;
}

bool MidiFileReader::parseTrack(const uint8_t* track, int32_t size, int32_t copyOffset, int index) {
    std::vector<MidiFileEvent>& list = tracks[index];
    list.clear();
    uint8_t* copy = copy_.data() + copyOffset;
    auto inCopy = [&](const uint8_t* q) { return copy + (q - track); };
    uint8_t* pendingTextEnd = nullptr; // where the last text's terminator goes
    auto terminateText = [&]() {
        if (pendingTextEnd)
            *pendingTextEnd = 0;
        pendingTextEnd = nullptr;
    };
    auto where = [&](const MidiTrackScanner& s) {
        return "track " + std::to_string(index + 1) + " at byte " +
               std::to_string(int64_t(copyOffset) + s.eventOffset()) + ": " + s.problem();
    };

    MidiTrackScanner scanner(track, size);
    MidiTrackScanner::Event e;
    for (;;) {
        const MidiTrackScanner::Step step = scanner.next(&e);
        if (step == MidiTrackScanner::Step::End)
            break;
        if (step == MidiTrackScanner::Step::Truncated) {
            if (warning_.empty())
                warning_ = where(scanner) + " (the track ends there)";
            break;
        }
        if (step == MidiTrackScanner::Step::Invalid) {
            error_ = where(scanner);
            return false;
        }
        MidiFileEvent ev;
        ev.time = double(e.ticks) / double(division);
        ev.status = e.status;
        ev.data1 = e.data1;
        ev.data2 = e.data2;
        const uint8_t* d = e.bytes;
        const uint32_t count = e.count;
        switch (e.kind) {
        case MidiTrackScanner::Kind::Channel:
            break;
        case MidiTrackScanner::Kind::SysEx: {
            uint8_t* bytes = inCopy(d - 1); // the count's last byte becomes the 0xF0
            *bytes = 0xF0;
            ev.bytes = bytes;
            ev.byteCount = int32_t(count) + 1;
            break;
        }
        case MidiTrackScanner::Kind::Escape:
            ev.bytes = inCopy(d);
            ev.byteCount = int32_t(count);
            break;
        case MidiTrackScanner::Kind::Meta: {
            const uint8_t type = e.status;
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
            break;
        }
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
