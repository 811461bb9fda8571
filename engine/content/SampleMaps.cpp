// SFZ and HALion sample maps.
#include "engine/content/SampleMaps.h"

#include "engine/content/ZxContent.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace Orb::Zx {

namespace {

// Turns SFZ text and HALion programs into a sorted list of zones, each owning a sample reference
// that the destructor releases. readSampleMapFile picks the map class, whose constructor does all
// the parsing: SfzScanner hands finished regions to the SFZ constructor, while the HALion
// constructor walks binary records and passes the matching ones to readZone. Both then ask
// loadSample for the sample and give the zone to insertZone only when one came back. The file
// bytes are needed until parsing ends and are freed at the end of each constructor. Two pieces of
// state outlive a single map: mapsBeingBuilt, which refuses nested builds, and lastVariant, which
// remembers where HALion samples were last found.
constexpr int kMaxNote = 127;
constexpr double kMaxMagnitude = 1e9; // numbers saturate here
constexpr float kMaxVolumeDb = 144.0f; // keeps the gain finite

// Raised for the whole run of a map constructor, because the sample loads that could lead back
// into readSampleMapFile happen in there. It is a plain int without a lock, so building maps on a
// second thread would break the check.
int mapsBeingBuilt = 0; // main thread only

int clampNote(int note) { return std::clamp(note, 0, kMaxNote); }

} // namespace

// Keeps the folder part of the path, separator included, so that loadSample can put a sample name
// straight after it. "/kits/a.sfz" gives "/kits/". With no separator, or with a folder that does
// not fit along with its NUL, folder_ stays empty and relative names are passed to the store as
// they are.
ZonedSampleMap::ZonedSampleMap(const char* path, uint8_t* bytes, uint32_t size, ZxContent* store)
    : SampleMap(path, bytes, size, store) {
    const char* p = path ? path : "";
    const char* slash = nullptr;
    for (const char* q = p; *q; ++q)
        if (*q == '/' || *q == '\\')
            slash = q;
    const size_t length = slash ? size_t(slash - p) + 1 : 0;
    if (length < sizeof(folder_))
        std::memcpy(folder_, p, length);
}

ZonedSampleMap::~ZonedSampleMap() {
    while (zones_) {
        SampleZone* zone = zones_;
        // The list head moves on before the zone is deleted, since its next pointer is gone
        // afterwards.
        zones_ = zone->next;
        releaseContentItem(zone->sample);
        delete zone;
    }
}

// Scans from the head, so where ranges overlap the zone with the smaller low key wins, then the
// one with the smaller low velocity. With zones 0..127 and 60..72 over all velocities, key 64 gets
// the first. A zone whose low bound lies above its high bound never matches.
SampleZone* ZonedSampleMap::findZone(int key, int velocity) {
    for (SampleZone* zone = zones_; zone; zone = zone->next)
        if (zone->lowKey <= key && key <= zone->highKey && zone->lowVelocity <= velocity &&
            velocity <= zone->highVelocity)
            return zone;
    return nullptr;
}

int ZonedSampleMap::zoneCount() const {
    int count = 0;
    for (SampleZone* zone = zones_; zone; zone = zone->next)
        ++count;
    return count;
}

void ZonedSampleMap::insertZone(SampleZone* zone) {
    // Low velocities are at most 127, so the factor 128 lets the key decide first: key 60 with
    // velocity 64 gives 7744, and key 61 with velocity 0 gives 7808.
    const int value = zone->lowKey * 128 + zone->lowVelocity;
    SampleZone** link = &zones_;
    // The walk passes equal values too, which puts a new zone behind its equals and so keeps the
    // order of the file. Using a pointer to the link makes insertion at the head the same as
    // anywhere else.
    while (*link && (*link)->lowKey * 128 + (*link)->lowVelocity <= value)
        link = &(*link)->next;
    zone->next = *link;
    *link = zone;
}

Sample* ZonedSampleMap::loadSample(const char* name) const {
    if (!store || !name[0])
        return nullptr;
    // A leading separator or a drive form such as "C:" counts as absolute. Reading name[1] is
    // within bounds because name[0] is known not to be the NUL by then.
    const bool absolute = name[0] == '/' || name[0] == '\\' || (name[0] >= 'A' && name[1] == ':');
    char path[ZxContent::kPathBufferSize];
    const size_t folderLength = absolute ? 0 : std::strlen(folder_);
    const size_t nameLength = std::strlen(name);
    // Equality is refused as well, because the NUL needs one more byte.
    if (folderLength + nameLength >= sizeof(path))
        return nullptr;
    std::memcpy(path, folder_, folderLength);
    std::memcpy(path + folderLength, name, nameLength + 1);
    ZxContentItem* item = store->load(path, true, false);
    // The store can answer with an item of another kind, so the flag must be tested before the
    // cast to Sample below. The reference obtained from the load has to be given back here, as the
    // caller sees only null.
    if (item && !item->sampleFlag) {
        releaseContentItem(item);
        item = nullptr;
    }
    return static_cast<Sample*>(item);
}

// ---------------------------------------------------------------------------------------------
// SFZ

namespace {

// The opcodes gathered for one region or group. The defaults cover the whole keyboard at every
// velocity. The name is only a position in the text, so copying a group into a region is cheap,
// but it means nothing once the text is freed.
struct SfzRegion {
    uint32_t nameStart = 0, nameLength = 0; // a span of the text
    int lowKey = 0, highKey = kMaxNote, lowVelocity = 0, highVelocity = kMaxNote;
    int keyCenter = 60, transpose = 0;
    float keyTracking = 100.0f, tune = 0.0f, volume = 0.0f;
};

bool isBlank(char c) { return c == ' '; }
// The cast to unsigned keeps bytes from 0x80 up, as in UTF-8 text, from turning negative and
// passing for separators.
bool isSeparator(char c) { return uint8_t(c) < uint8_t('!'); }
bool endsName(char c) { return c == '\t' || c == '\n' || c == '\r' || c == 0; }
bool endsComment(char c) { return uint8_t(c) < uint8_t(' ') && c != '\t'; }

// A single cursor, pos_, is shared by all the methods. run leaves it just behind an opcode's '=',
// and the value readers advance it to the first byte they do not take. The text need not end in a
// NUL, so each read is checked against size_ first.
class SfzScanner {
public:
    SfzScanner(const char* text, uint32_t size) : text_(text), size_(size) {}

    // A note: an optional letter, '#' or 'b', then digits; each '-' flips the sign. The
    // accidental moves the note a semitone across the octave too: "cb4" is B3 (59), "b#3" is C4.
    int note() {
        static constexpr int kPitchClass[7] = {9, 11, 0, 2, 4, 5, 7}; // a..g
        bool named = false;
        int pitchClass = 0; // -1 .. 12 with the accidental
        if (pos_ < size_) {
            const char c = text_[pos_];
            if ((c >= 'a' && c <= 'g') || (c >= 'A' && c <= 'G')) {
                named = true;
                pitchClass = kPitchClass[(c | 0x20) - 'a'];
                ++pos_;
                if (pos_ < size_ && (text_[pos_] == '#' || text_[pos_] == 'b')) {
                    pitchClass += text_[pos_] == '#' ? 1 : -1;
                    ++pos_;
                }
            }
        }
        double number = 0.0;
        bool negative = false;
        for (; pos_ < size_; ++pos_) {
            const char c = text_[pos_];
            if (c == '-')
                negative = !negative;
            else if (c >= '0' && c <= '9')
                number = std::min(number * 10 + (c - '0'), kMaxMagnitude);
            else
                break;
        }
        if (negative)
            number = -number;
        // A letter makes the digits an octave number, with c4 as 60: 12 * (4 + 1) + 0. "c-1" gives
        // 0, and "f#3" gives 12 * 4 + 6 = 54. Without a letter the number is the note itself.
        if (named)
            number = std::clamp(12.0 * (number + 1) + pitchClass, -kMaxMagnitude, kMaxMagnitude);
        // Both branches stay within plus or minus 1e9, so the value fits an int. The limit matters
        // for transpose, which run stores without clamping it to a note.
        return int(number);
    }

    // Digits with one '.'; each '-' flips the sign.
    float decimal() {
        // scale is 0 until the point is seen, then shrinks tenfold with each digit: "-3.25" adds 2
        // * 0.1 and 5 * 0.01 to 3 and is negated at the end. A second '.' finds scale above 0 and
        // ends the number.
        double number = 0.0, scale = 0.0;
        bool negative = false;
        for (; pos_ < size_; ++pos_) {
            const char c = text_[pos_];
            if (c == '-') {
                negative = !negative;
            } else if (c == '.' && scale == 0.0) {
                scale = 1.0;
            } else if (c >= '0' && c <= '9') {
                if (scale > 0.0)
                    number += (c - '0') * (scale *= 0.1);
                else
                    number = std::min(number * 10 + (c - '0'), kMaxMagnitude);
            } else {
                break;
            }
        }
        return float(negative ? -number : number);
    }

    // A sample name: to a tab or line end, or before a later opcode, header or "//" comment
    // on the same line (the blanks before it dropped).
    void sampleName(SfzRegion& region) {
        const uint32_t start = pos_;
        uint32_t end = start;
        while (end < size_ && !endsName(text_[end]))
            ++end;
        // Blanks are allowed inside a name, so each run of them is judged by the word that
        // follows. In "Grand Piano.wav lokey=60" the word "Piano.wav" is kept, while "lokey=60"
        // contains '=' and cuts the name before its blank. The first word is not tested when the
        // name starts without a blank, so "a=b.wav" stays whole.
        for (uint32_t i = start; i < end; ++i) {
            if (!isBlank(text_[i]))
                continue;
            uint32_t word = i;
            while (word < end && isBlank(text_[word]))
                ++word;
            uint32_t wordEnd = word;
            while (wordEnd < end && !isBlank(text_[wordEnd]))
                ++wordEnd;
            const char* w = text_ + word;
            const uint32_t wordLength = wordEnd - word;
            if (wordLength > 0 && (w[0] == '<' || std::memchr(w, '=', wordLength) ||
                                   (wordLength >= 2 && w[0] == '/' && w[1] == '/'))) {
                end = i;
                break;
            }
            // Jumps to the end of the word just examined, so no word is scanned twice.
            i = wordEnd - 1 > i ? wordEnd - 1 : i;
        }
        while (end > start && isBlank(text_[end - 1]))
            --end;
        region.nameStart = start;
        region.nameLength = end - start;
        // The cursor stops where the name was cut, which lets run read the opcode, header or
        // comment that follows on the same line.
        pos_ = end;
    }

    // Runs over the text, calling addRegion for each finished region with a sample name.
    template <class Add> void run(Add addRegion) {
        SfzRegion group, pending;
        // Opcodes ahead of the first header land in pending, so a sample named there yields a
        // region of its own.
        SfzRegion* target = &pending;
        auto finish = [&] {
            if (pending.nameLength > 0)
                addRegion(pending);
            pending = SfzRegion();
        };
        while (pos_ < size_) {
            const char c = text_[pos_];
            if (isSeparator(c)) {
                ++pos_;
                continue;
            }
            // One slash is enough to start a comment here, and the word scan below stops at a
            // slash as well. Slashes inside a sample path do not get this far, because sampleName
            // consumes them.
            if (c == '/') {
                while (pos_ < size_ && !endsComment(text_[pos_]))
                    ++pos_;
                continue;
            }
            const uint32_t start = pos_;
            while (pos_ < size_ && !isSeparator(text_[pos_]) && text_[pos_] != '/' && text_[pos_] != '=' &&
                   text_[pos_] != '>')
                ++pos_;
            if (pos_ >= size_ || isSeparator(text_[pos_]) || text_[pos_] == '/')
                continue; // a word that is neither header nor opcode
            // Takes the closing '=' or '>' into the token, so a header and an opcode compare in
            // the same way and "<region>key=60" splits into two tokens without a blank.
            ++pos_;
            const char* token = text_ + start;
            const uint32_t length = pos_ - start;
            auto is = [&](const char* name) {
                return length == std::strlen(name) && !std::memcmp(token, name, length);
            };
            if (is("<group>")) {
                finish();
                group = SfzRegion();
                target = &group;
            } else if (is("<region>")) {
                finish();
                // The region starts as a copy of the group, sample name included, and its own
                // opcodes then overwrite single fields. After "<group> lovel=64", a region without
                // lovel starts at velocity 64. Before any <group>, the copy holds the plain
                // defaults.
                pending = group;
                target = &pending;
            } else if (is("sample=")) {
                sampleName(*target);
            } else if (is("key=")) {
                // One note sets both ends of the range and the root. The opcodes apply in text
                // order, so a later pitch_keycenter replaces the root, while one written before
                // key is overwritten.
                target->lowKey = target->highKey = target->keyCenter = clampNote(note());
            } else if (is("lokey=")) {
                target->lowKey = clampNote(note());
            } else if (is("hikey=")) {
                target->highKey = clampNote(note());
            } else if (is("pitch_keycenter=")) {
                target->keyCenter = clampNote(note());
            } else if (is("lovel=")) {
                target->lowVelocity = clampNote(note());
            } else if (is("hivel=")) {
                target->highVelocity = clampNote(note());
            } else if (is("transpose=")) {
                target->transpose = note();
            } else if (is("tune=")) {
                target->tune = decimal();
            } else if (is("volume=")) {
                target->volume = decimal();
            } else if (is("pitch_keytrack=")) {
                target->keyTracking = decimal();
            }
        }
        finish();
    }

private:
    const char* text_;
    uint32_t size_;
    uint32_t pos_ = 0;
};

} // namespace

SampleMapSFZ::SampleMapSFZ(const char* path, uint8_t* text, uint32_t size, ZxContent* store)
    : ZonedSampleMap(path, text, size, store) {
    const char* chars = reinterpret_cast<const char*>(data);
    // Each region is turned into a zone while the text is still alive, since its name is a span of
    // that text. A name that is too long or a sample that does not load drops only its own zone.
    SfzScanner(chars, data ? this->size : 0).run([&](const SfzRegion& region) {
        char name[ZxContent::kPathBufferSize];
        if (region.nameLength >= sizeof(name))
            return;
        std::memcpy(name, chars + region.nameStart, region.nameLength);
        name[region.nameLength] = 0;
        Sample* sample = loadSample(name);
        if (!sample)
            return;
        auto* zone = new SampleZone;
        zone->sample = sample;
        // A key tracking of 0 is passed on as root key 0; any other amount keeps the key centre.
        zone->rootKey = region.keyTracking != 0.0f ? region.keyCenter : 0;
        // Semitones plus cents: transpose 2 with tune -50 gives 1.5.
        zone->tune = float(region.transpose) + region.tune * 0.01f;
        // Decibels to a linear factor, 10^(dB / 20): -6 gives about 0.5 and 0 gives 1. Only the
        // upper side needs a cap, as very low volumes just approach 0.
        zone->gain = std::pow(10.0f, std::min(region.volume, kMaxVolumeDb) * 0.05f);
        zone->lowKey = uint8_t(region.lowKey);
        zone->highKey = uint8_t(region.highKey);
        zone->lowVelocity = uint8_t(region.lowVelocity);
        zone->highVelocity = uint8_t(region.highVelocity);
        insertZone(zone);
    });
    delete[] data;
    data = nullptr;
    this->size = 0;
}

// ---------------------------------------------------------------------------------------------
// HALion programs

int SampleMapHalion::lastVariant = 0;

namespace {

constexpr uint32_t kHalionMarkAt = 60;
constexpr uint32_t kHalionHeaderLengthAt = 64;
constexpr uint32_t kHalionRecordsAt = 68;
constexpr int64_t kHalionTailBytes = 1000; // records start below size - 1000
constexpr uint32_t kHalionPathAt = 8;
constexpr int32_t kHalionNewLayoutVersion = 4110;
constexpr int64_t kHalionLayoutBack = 1312;

uint32_t bigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Bounded reads of one record's payload: any field outside it makes the record invalid.
struct Payload {
    const uint8_t* bytes;
    int64_t length;
    bool valid = true;

    const uint8_t* at(int64_t offset, int width) {
        if (offset < 0 || offset + width > length) {
            valid = false;
            return nullptr;
        }
        return bytes + offset;
    }
    int byte(int64_t offset) {
        const uint8_t* p = at(offset, 1);
        return p ? *p : 0;
    }
    int32_t int32(int64_t offset) {
        const uint8_t* p = at(offset, 4);
        return p ? int32_t(bigEndian32(p)) : 0;
    }
    float float32(int64_t offset) {
        const uint8_t* p = at(offset, 4);
        const uint32_t bits = p ? bigEndian32(p) : 0;
        float value;
        // Copying the bits is the defined way to reinterpret them as a float; a pointer cast would
        // break the aliasing rules.
        std::memcpy(&value, &bits, 4);
        return value;
    }
    double float64(int64_t offset) {
        const uint8_t* p = at(offset, 8);
        const uint64_t bits = p ? uint64_t(bigEndian32(p)) << 32 | bigEndian32(p + 4) : 0;
        double value;
        std::memcpy(&value, &bits, 8);
        return value;
    }
    // A NUL-terminated text at offset; its end (after the NUL), or -1 when it has none.
    int64_t text(int64_t offset) {
        // Accepting a negative offset lets the result of one call feed the next: after a first
        // text without an end, the second call answers -1 too.
        if (offset < 0 || offset >= length)
            return -1;
        const void* nul = std::memchr(bytes + offset, 0, size_t(length - offset));
        return nul ? static_cast<const uint8_t*>(nul) - bytes + 1 : -1;
    }
};

} // namespace

SampleMapHalion::SampleMapHalion(const char* path, uint8_t* bytes, uint32_t size, ZxContent* store)
    : ZonedSampleMap(path, bytes, size, store) {
    const uint32_t total = data ? this->size : 0;
    // The size test comes first because the mark and the header length take up the bytes just
    // below offset 68.
    if (total >= kHalionRecordsAt && !std::memcmp(data + kHalionMarkAt, "HaPa", 4)) {
        const int32_t header = int32_t(bigEndian32(data + kHalionHeaderLengthAt));
        // A negative header length becomes an offset that no file reaches, so the loop does not
        // start.
        int64_t offset = header >= 0 ? int64_t(kHalionRecordsAt) + header : INT64_MAX;
        // The arithmetic is signed and 64 bits wide: a file under 1000 bytes gives a negative
        // limit and no records, and a huge record length cannot wrap around.
        while (offset < int64_t(total) - kHalionTailBytes) {
            if (offset + 8 > int64_t(total))
                break;
            const uint32_t length = bigEndian32(data + offset + 4);
            if (offset + 8 + int64_t(length) > int64_t(total))
                break;
            if (!std::memcmp(data + offset, "HaSm", 4))
                readZone(data + offset + 8, length);
            // Tag and length take 8 bytes ahead of the payload, so a record at 68 with length 2000
            // is followed by one at 2076. Records with other tags are stepped over the same way,
            // and even an empty one moves the offset on.
            offset += 8 + int64_t(length);
        }
    }
    delete[] data;
    data = nullptr;
    this->size = 0;
}

// Reads one record into a zone on the stack and tries the sample names last, so a record with bad
// fields loads nothing. Two NUL-terminated texts start at offset 8; p is the position behind the
// second, and many fields are counted from there.
void SampleMapHalion::readZone(const uint8_t* bytes, uint32_t length) {
    Payload payload{bytes, length};
    const int32_t version = payload.int32(0);
    const int64_t pathEnd = payload.text(kHalionPathAt);
    const int64_t p = payload.text(pathEnd);
    if (!payload.valid || pathEnd < 0 || p < 0)
        return;

    // The path's components, '\' and '/' alike; empty, "." and ".." ones are dropped.
    const char* text = reinterpret_cast<const char*>(bytes + kHalionPathAt);
    const char* last[2] = {nullptr, nullptr};
    size_t lastLength[2] = {0, 0};
    for (const char* c = text; *c;) {
        const char* start = c;
        while (*c && *c != '/' && *c != '\\')
            ++c;
        const size_t n = size_t(c - start);
        if (*c)
            ++c;
        if (n == 0 || (n == 1 && start[0] == '.') || (n == 2 && start[0] == '.' && start[1] == '.'))
            continue;
        // Shifts the window so that last[1] is the newest component and last[0] the one before it.
        // "D:\Lib\Piano\C4.wav" ends with "Piano" and "C4.wav".
        last[0] = last[1];
        lastLength[0] = lastLength[1];
        last[1] = start;
        lastLength[1] = n;
    }
    if (!last[1])
        return;
    char file[ZxContent::kPathBufferSize], lastTwo[ZxContent::kPathBufferSize];
    if (lastLength[1] >= sizeof(file) || lastLength[0] + lastLength[1] + 1 >= sizeof(lastTwo))
        return;
    std::memcpy(file, last[1], lastLength[1]);
    file[lastLength[1]] = 0;
    // A parent folder already called "samples" is left out, because the odd variants below add
    // that prefix themselves; "samples/C4.wav" would otherwise also be tried as
    // "samples/samples/C4.wav".
    if (last[0] && !((lastLength[0] == 7) && (!std::memcmp(last[0], "samples", 7) || !std::memcmp(last[0], "Samples", 7)))) {
        std::memcpy(lastTwo, last[0], lastLength[0]);
        lastTwo[lastLength[0]] = '/';
        std::memcpy(lastTwo + lastLength[0] + 1, file, lastLength[1] + 1);
    } else {
        std::memcpy(lastTwo, file, lastLength[1] + 1);
    }

    const bool newLayout = version > kHalionNewLayoutVersion;
    // In the newer layout the ranges are placed from the end of the record. For length 2000, e is
    // 688 and the low key is read at 1845, which is 155 bytes before the end. A short record makes
    // the offset negative, which Payload::at rejects.
    const int64_t e = int64_t(length & 0xFFFF) - kHalionLayoutBack;
    SampleZone zone;
    zone.lowKey = uint8_t(clampNote(payload.byte(newLayout ? e + 1157 : p + 687)));
    zone.highKey = uint8_t(clampNote(payload.byte(newLayout ? e + 1161 : p + 691)));
    zone.lowVelocity = uint8_t(clampNote(payload.byte(newLayout ? e + 1165 : p + 695)));
    zone.highVelocity = uint8_t(clampNote(payload.byte(newLayout ? e + 1169 : p + 699)));
    const int rootKey = clampNote(payload.byte(newLayout ? p + 39 : p + 715));
    const bool trackingOff = payload.int32(newLayout ? p + 52 : p + 764) != 0;
    const double octave = payload.int32(newLayout ? p + 40 : p + 700);
    const double semitone = payload.int32(newLayout ? p + 44 : p + 772);
    const float fine = payload.float32(newLayout ? p + 48 : p + 616);
    const float gain = float(payload.float64(newLayout ? p + 0 : p + 584));
    zone.rootKey = trackingOff ? 0 : rootKey;
    // Octave 5, semitone 0 and fine 0.5 mean no change. Octave 6, semitone -2 and fine 0.75 give
    // 12 - 2 + 0.5 = 10.5 semitones.
    zone.tune = float((octave - 5) * 12 + semitone + double(fine) * 2 - 1);
    zone.gain = gain;
    // The one check for all the reads above. The negated comparison also turns away a gain that is
    // not a number, which "gain <= 0" would let through.
    if (!payload.valid || zone.highVelocity == 0 || !(gain > 0.0f) || !std::isfinite(gain) ||
        !std::isfinite(zone.tune))
        return;

    for (int i = 0; i < 4; ++i) {
        // Begins with the variant that worked last and wraps around: after 2 the order is 2, 3, 0,
        // 1. Bit 0 selects the "samples/" prefix, and values below 2 use the last two components.
        // Programs from one library tend to share a layout, so the first try often succeeds.
        const int variant = (lastVariant + i) % 4;
        char name[ZxContent::kPathBufferSize];
        const char* prefix = variant & 1 ? "samples/" : "";
        const char* rest = variant < 2 ? lastTwo : file;
        if (std::strlen(prefix) + std::strlen(rest) >= sizeof(name))
            continue;
        std::strcpy(name, prefix);
        std::strcat(name, rest);
        if (Sample* sample = loadSample(name)) {
            lastVariant = variant;
            // The zone moves to the heap only once a sample is in hand, so the failing paths have
            // nothing to free.
            auto* kept = new SampleZone(zone);
            kept->sample = sample;
            insertZone(kept);
            return;
        }
    }
}

ZxContentItem* readSampleMapFile(int kind, const char* path, uint8_t* bytes, uint32_t size, ZxContent* store) {
    if (mapsBeingBuilt > 0) {
        // The reader owns the bytes from the moment it is called, so it must free them even when
        // it refuses.
        delete[] bytes;
        return nullptr;
    }
    ++mapsBeingBuilt;
    ZonedSampleMap* map = kind == 0 ? static_cast<ZonedSampleMap*>(new SampleMapSFZ(path, bytes, size, store))
                                    : new SampleMapHalion(path, bytes, size, store);
    --mapsBeingBuilt;
    if (!map->zones()) {
        // The constructors have already freed the file bytes and cleared data, so only the empty
        // map itself remains to be deleted.
        delete map;
        return nullptr;
    }
    return map;
}

} // namespace Orb::Zx
