/*
 * Writes Standard MIDI Files into a memory buffer and reads them back into event lists. On the
 * writing side begin lays down the header, each event takes the time gathered since the last one,
 * and beginTrack or finish closes the open track by filling in its length. On the reading side
 * readMidiFileLayout finds the track chunks, MidiTrackScanner steps through one track's bytes, and
 * parseTrack turns its steps into events. Those events point into the reader's own copy of the
 * file, so they last only until the next clear or read.
 */
#include "engine/content/MidiFile.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <queue>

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
    // A larger value would need a fifth group, more than the array holds.
    if (v > kMaxVarLen)
        v = kMaxVarLen;
    uint8_t groups[4];
    int n = 0;
    do {
        // The low group comes out first but the file wants the high one first, so the groups are
        // written in reverse, with the top bit set on all but the last: 480 becomes 0x83 0x60.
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
    // Half a tick in advance makes the truncation in writeDelta round to the nearest tick: 0.6
    // added gives 1.1 and so 1 tick, 0.4 added gives 0.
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
        // The part below one tick stays for the next event, so rounding errors do not add up over
        // a track.
        fractionalTime -= w;
    }
    // Summed in 64 bits, since two 32-bit counts could wrap before the cap is applied.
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
    // A text that does not fit is dropped before its delta is written, so the time gathered so far
    // goes to the next event instead.
    if (int64_t(length) + int64_t(n) > int64_t(limit))
        return;
    // A meta event ends running status, so the next channel event has to write its status byte
    // again.
    runningStatus = 0;
    writeDelta();
    put(0xFF);
    put(uint8_t(type));
    put(uint8_t(n));
    std::memcpy(buffer + length, text, n);
    length += int32_t(n);
}

void MidiFileWriter::writeEvent(int status, int data1, int data2) {
    // Only channel messages pass. A refused event leaves the gathered time untouched, so the
    // events after it keep their place.
    if (status < 0x80 || status >= 0xF0 || full())
        return;
    writeDelta();
    if (uint32_t(status) != runningStatus) {
        put(uint8_t(status));
        runningStatus = uint32_t(status);
    }
    put(uint8_t(data1 & 0x7F));
    // Program change (0xC0) and channel pressure (0xD0) carry one data byte; they are the two
    // channel statuses for which this mask gives 0x40.
    if ((status & 0x60) != 0x40)
        put(uint8_t(data2 & 0x7F));
}

void MidiFileWriter::writeTempo(double bpm) {
    // Written as a negated test so that NaN is refused along with zero and negative tempos.
    if (!(bpm > 0.0) || full())
        return;
    double micros = 60000000.0 / bpm;
    // The event has three bytes for the microseconds per quarter note: 120 bpm gives 500000, while
    // tempos under about 3.6 bpm are held at 0xFFFFFF.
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
    // The length field lies in the four bytes before the track's data and can be filled in only
    // now; it counts the end event just written.
    putBe32(buffer + trackStart - 4, uint32_t(length - trackStart));
}

void MidiFileWriter::beginTrack(const char* name) {
    if (full() || length < kHeaderBytes)
        return;
    endTrack();
    // begin wrote format 0, which allows a single track.
    buffer[9] = 1; // format 1
    uint32_t tracks = (uint32_t(buffer[10]) << 8 | buffer[11]) + 1;
    buffer[10] = uint8_t(tracks >> 8);
    buffer[11] = uint8_t(tracks);
    std::memcpy(buffer + length, "MTrk\0\0\0\0", 8);
    length += 8;
    trackStart = length;
    runningStatus = 0;
    // Each track of a format 1 file counts its time from the start of the piece, so nothing
    // carries over from the track before.
    pendingTicks = 0;
    fractionalTime = 0.5;
    writeMetaText(name, 3);
}

uint8_t* MidiFileWriter::finish(int32_t* size) {
    if (limit < 0 || !buffer || length <= kHeaderBytes)
        return nullptr;
    // This appends an end event, so finish belongs once at the end of a file. The pointer returned
    // is the writer's own buffer, not a copy.
    endTrack();
    if (size)
        *size = length;
    return buffer;
}

// ---------------------------------------------------------------------------------------------
// Reader

namespace {

enum class VarLen { Ok, CutOff, TooLong };

// Reads a variable-length quantity of at most four bytes from [p, end): CutOff when it runs past
// the end, TooLong when its fourth byte still says that more follow.
VarLen readVarLen(const uint8_t*& p, const uint8_t* end, uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
        if (p >= end)
            return VarLen::CutOff;
        uint8_t b = *p++;
        // Each byte adds seven bits below those read so far: 0x83 0x60 gives 3 * 128 + 96 = 480.
        out = (out << 7) | (b & 0x7F);
        if (!(b & 0x80))
            return VarLen::Ok;
    }
    return VarLen::TooLong;
}

// The reason a variable-length quantity of `what` did not read.
const char* varLenProblem(VarLen r, const char* cutOff, const char* tooLong) {
    return r == VarLen::CutOff ? cutOff : tooLong;
}

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

} // namespace

MidiTrackScanner::Step MidiTrackScanner::stop(Step step, const char* why) {
    problem_ = why;
    // Moving to the end makes the following call of next answer End, so a scan cannot resume in
    // the middle of a damaged event.
    at = end;
    return step;
}

MidiTrackScanner::Step MidiTrackScanner::next(Event* e) {
    // Kept before anything is read, so that a problem is reported at the event's delta time rather
    // than at the byte where reading gave up.
    eventStart = at;
    if (at >= end)
        return Step::End;
    uint32_t delta;
    if (const VarLen r = readVarLen(at, end, delta); r != VarLen::Ok)
        return stop(Step::Truncated, varLenProblem(r, "a delta time that does not end before the track does",
                                                   "a delta time that does not end within four bytes"));
    if (at >= end)
        return stop(Step::Truncated, "a delta time without its event");
    ticks += delta;
    *e = Event();
    e->ticks = ticks;
    const uint8_t b = *at++;
    if (b == 0xF0 || b == 0xF7) {
        // A system-exclusive message, or an escape: bytes sent as they are.
        uint32_t count;
        if (const VarLen r = readVarLen(at, end, count); r != VarLen::Ok)
            return stop(Step::Truncated,
                        varLenProblem(r, "a system-exclusive length that does not end before the track does",
                                      "a system-exclusive length that does not end within four bytes"));
        // Compared with the bytes left rather than by adding count to the pointer, which a large
        // count would carry past the data.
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
        if (const VarLen r = readVarLen(at, end, count); r != VarLen::Ok)
            return stop(Step::Truncated,
                        varLenProblem(r, "a meta event length that does not end before the track does",
                                      "a meta event length that does not end within four bytes"));
        if (count > uint32_t(end - at))
            return stop(Step::Truncated, "a meta event longer than the track");
        e->kind = Kind::Meta;
        // For a meta event status holds the type, not 0xFF; kind tells the two uses of the field
        // apart.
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
    // running is 0 until the track's first status byte. 0xF1 to 0xF6 and 0xF8 to 0xFE end up here
    // too, since they were taken over as running above.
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
    // Counts the status byte even when running status left it out of the file.
    e->length = uint8_t(dataBytes + 1);
    at += dataBytes;
    return Step::Event;
}

void MidiFileReader::clear() {
    format = 0;
    trackCount = 0;
    trackName = nullptr;
    division = 0.0;
    timeCode = false;
    tempo = 0.0f;
    beatsPerBar = 0.0f;
    tracks.assign(1, {});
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
    // Goes to parseInto rather than parse, so a damaged file keeps the tracks read before the
    // problem, next to the error; parse discards them.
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
    // The smallest file accepted holds the 14-byte header and one 8-byte chunk header, 22 bytes.
    if (!data || size <= 21 || std::memcmp(data, "MThd", 4) != 0)
        return fail("not a Standard MIDI File");
    layout->format = data[9];
    const int declared = int(data[10]) << 8 | data[11];
    if (data[12] & 0x80) {
        // Time code: the upper byte is minus the frames per second (-29 stands for the 29.97 of
        // the drop-frame code), the lower one the ticks per frame.
        constexpr double kDropFrameRate = 30000.0 / 1001.0;
        const int frames = -int(int8_t(data[12]));
        const double framesPerSecond = frames == 29 ? kDropFrameRate : double(frames);
        constexpr double kQuarterSeconds = 0.5; // the fixed 120 bpm of time-code files
        // 25 frames per second with 40 ticks each are 1000 ticks a second, so 500 to a quarter
        // note.
        layout->division = framesPerSecond * double(data[13]) * kQuarterSeconds;
        layout->timeCode = true;
    } else {
        layout->division = double(int(data[12]) << 8 | data[13]);
    }
    // parseInto takes a division of 0 as the sign that the header itself was unusable, so the
    // failures further down must leave the division set.
    if (layout->division == 0.0)
        return fail("division of 0");
    // The first chunk starts where the header's own length puts it, at 14 for the usual 6. The
    // position has 64 bits so that a large chunk length cannot overflow it.
    int64_t pos = 8 + (int64_t(data[6]) << 8 | data[7]);
    while (int(layout->tracks.size()) < declared) {
        const std::string track = "track " + std::to_string(layout->tracks.size() + 1);
        if (pos + 8 > size)
            return fail(track + " of " + std::to_string(declared) + " missing: the file ends at byte " +
                        std::to_string(size));
        const bool isTrack = std::memcmp(data + pos, "MTrk", 4) == 0;
        const uint32_t len = be32(data + pos + 4);
        if (int64_t(len) > int64_t(size) - (pos + 8))
            return fail((isTrack ? track : "a chunk of another type before " + track) + " at byte " +
                        std::to_string(pos) + " runs past the end of the file (size " + std::to_string(len) +
                        ")");
        if (isTrack) // a chunk of an unknown type is skipped, as the format asks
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
    // The scanner reads the caller's data, while terminators and 0xF0 bytes go into this copy,
    // where they overwrite delta times and lengths that the scan still needs.
    copy_.assign(data, data + size);
    copy_.push_back(0); // a text that ends the file still gets its terminator
    format = layout.format;
    division = layout.division;
    timeCode = layout.timeCode;
    tracks.resize(std::max<size_t>(1, layout.tracks.size()));
    for (size_t t = 0; t < layout.tracks.size(); ++t) {
        const auto& chunk = layout.tracks[t];
        if (!parseTrack(data + chunk.offset, chunk.size, chunk.offset, int(t)))
            return false; // parseTrack says where and why
        // Raised after a track was accepted, so one that turns out invalid is not counted.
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
            // A cut-off track keeps its events and leaves only a warning; the first warning of the
            // file stands.
            if (warning_.empty())
                warning_ = where(scanner) + " (the track ends there)";
            break;
        }
        if (step == MidiTrackScanner::Step::Invalid) {
            error_ = where(scanner);
            return false;
        }
        MidiFileEvent ev;
        // Time is in quarter notes: tick 720 at a division of 480 is 1.5.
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
                // The terminator falls on the byte after the text: the next event's delta time or,
                // at the track's end, whatever follows the chunk, at the latest the 0 added to the
                // copy.
                pendingTextEnd = inCopy(d + count);
                if (type == 3 && !trackName)
                    trackName = reinterpret_cast<const char*>(ev.bytes);
            } else if ((type == 0x20 || type == 0x21) && count >= 1)
                ev.data1 = d[0];
            else if (type == 0x51 && count >= 3) {
                uint32_t micros = uint32_t(d[0]) << 16 | uint32_t(d[1]) << 8 | d[2];
                // The first usable tempo of the file stands: 500000 microseconds give 120 bpm.
                // Time-code files keep 0 here because their division already assumes a fixed
                // tempo.
                if (tempo == 0.0f && micros > 0 && !timeCode)
                    tempo = float(60000000.0 / double(micros));
                ev.value = tempo;
            } else if (type == 0x58 && count >= 2) {
                // Counted in quarter notes, with the denominator stored as a power of two: 6/8
                // arrives as 6 and 3 and gives 3. The mask keeps the shift below 32.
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
    std::vector<MidiFileEvent> merged;
    size_t total = 0;
    for (int t = 0; t < trackCount; ++t)
        total += tracks[size_t(t)].size();
    merged.reserve(total);
    // Each track waits at its next event, up to its end-of-track event (what follows it is not
    // merged); the earliest comes first, the lower track on equal times.
    std::vector<size_t> cursor(size_t(trackCount), 0);
    auto waiting = [&](int t) {
        const auto& list = tracks[size_t(t)];
        const size_t at = cursor[size_t(t)];
        return at < list.size() && !(list[at].bytes && list[at].status == 0x2F);
    };
    auto later = [&](int a, int b) {
        const double ta = tracks[size_t(a)][cursor[size_t(a)]].time, tb = tracks[size_t(b)][cursor[size_t(b)]].time;
        // The queue puts its greatest element on top, so ordering by "later" brings up the
        // earliest event.
        return ta != tb ? ta > tb : a > b;
    };
    std::priority_queue<int, std::vector<int>, decltype(later)> next(later);
    for (int t = 0; t < trackCount; ++t)
        if (waiting(t))
            next.push(t);
    while (!next.empty()) {
        const int t = next.top();
        next.pop();
        // The queue's order depends on the cursors, so a track's cursor moves only while that
        // track is out of the queue.
        merged.push_back(tracks[size_t(t)][cursor[size_t(t)]++]);
        if (waiting(t))
            next.push(t);
    }
    if (cursor[0] < tracks[0].size())
        merged.push_back(tracks[0][cursor[0]]); // track 0's end of track closes the list
    // The merged events still point into copy_, which merging leaves alone, so their bytes and
    // trackName stay valid.
    tracks.assign(1, std::move(merged));
    trackCount = 1;
}

} // namespace Orb::Zx
