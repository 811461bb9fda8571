// Scala and ".tun" microtuning files into the tuning block.
#include "engine/content/TuningFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace Orb::Zx {

namespace {

constexpr int kMaxNameLength = 127;
constexpr int kMaxTunNameLength = 126;
constexpr int kLineCapacity = 256; // longer lines are cut: nothing read needs more
constexpr int kMaxScalaDegree = kTuningSlots - 1;
constexpr int kTunNameMinLength = 4; // a ';' line shorter than this is no name
constexpr double kSemitonesPerNeper = 12.0 / std::numbers::ln2;
constexpr double kNoteZeroHz = 8.1757989156437; // MIDI note 0 in standard tuning
constexpr double kTunMaxOffset = 100.0;

// Walks the text line by line, copying each line into a bounded, terminated buffer.
class LineReader {
public:
    LineReader(const char* text, uint32_t size) : text_(text), size_(text ? size : 0) {}

    // The next line without its line feed and trailing carriage return; false at the end.
    // length is the line's own length (before cutting to the buffer).
    bool next() {
        if (pos_ >= size_)
            return false;
        const char* start = text_ + pos_;
        const void* feed = std::memchr(start, '\n', size_ - pos_);
        uint32_t length = feed ? uint32_t(static_cast<const char*>(feed) - start) : size_ - pos_;
        pos_ += length + (feed ? 1 : 0);
        if (length > 0 && start[length - 1] == '\r')
            --length;
        this->length = length;
        const uint32_t kept = length < uint32_t(kLineCapacity - 1) ? length : uint32_t(kLineCapacity - 1);
        std::memcpy(line, start, kept);
        line[kept] = 0;
        return true;
    }

    bool blank() const {
        for (const char* p = line; *p; ++p)
            if (*p != ' ' && *p != '\t')
                return false;
        return true;
    }

    char line[kLineCapacity] = {};
    uint32_t length = 0;

private:
    const char* text_;
    uint32_t size_;
    uint32_t pos_ = 0;
};

const char* skipSpace(const char* p) {
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

// A decimal number in the C locale at p (an optional sign, digits, fraction, exponent). Finite
// values only; p moves past it.
bool readNumber(const char*& p, double& value) {
    const char* start = *p == '+' ? p + 1 : p;
    const char* end = start + std::strlen(start);
    auto [stop, error] = std::from_chars(start, end, value);
    if (error != std::errc() || !std::isfinite(value) || (start != p && *start == '-'))
        return false;
    p = stop;
    return true;
}

// An integer at p (optional sign), saturating at the int range; p moves past it.
bool readInteger(const char*& p, int& value) {
    const char* q = p;
    const bool negative = *q == '-';
    if (*q == '-' || *q == '+')
        ++q;
    if (*q < '0' || *q > '9')
        return false;
    int64_t magnitude = 0;
    for (; *q >= '0' && *q <= '9'; ++q)
        if (magnitude <= std::numeric_limits<int>::max())
            magnitude = magnitude * 10 + (*q - '0');
    magnitude = std::min<int64_t>(magnitude, std::numeric_limits<int>::max());
    value = int(negative ? -magnitude : magnitude);
    p = q;
    return true;
}

// A Scala pitch in semitones above the root: cents when the value holds a '.', else a ratio
// "n/d" or "n" (n/1). False when the line yields no number.
bool scalaPitch(const char* line, double& semitones) {
    const char* p = skipSpace(line);
    const char* tokenEnd = p;
    while (*tokenEnd && *tokenEnd != ' ' && *tokenEnd != '\t')
        ++tokenEnd;
    if (std::memchr(p, '.', size_t(tokenEnd - p))) {
        double cents = 0.0;
        if (!readNumber(p, cents))
            return false;
        semitones = cents * 0.01;
        return true;
    }
    double numerator = 0.0, denominator = 1.0;
    if (!readNumber(p, numerator))
        return false;
    if (*p == '/') {
        ++p;
        if (!readNumber(p, denominator))
            return false;
    }
    if (!(numerator > 0.0) || !(denominator > 0.0))
        return false;
    semitones = kSemitonesPerNeper * std::log(numerator / denominator);
    return std::isfinite(semitones);
}

struct TuningBlock {
    int32_t count = 0;
    float offsets[kTuningSlots] = {};
    char name[kMaxNameLength + 1] = {};

    void setName(const char* text, int maxLength) {
        std::memset(name, 0, sizeof(name));
        const size_t length = strnlen(text, size_t(std::clamp(maxLength, 0, kMaxNameLength)));
        std::memcpy(name, text, length);
    }

    void store(uint8_t* block) const {
        std::memset(block, 0, kTuningBlockBytes);
        std::memcpy(block, &count, sizeof(count));
        std::memcpy(block + kTuningOffsetsAt, offsets, sizeof(offsets));
        std::memcpy(block + kTuningNameAt, name, sizeof(name));
    }
};

} // namespace

bool scalaToTuningBlock(const char* text, uint32_t size, uint8_t* block) {
    TuningBlock tuning;
    LineReader lines(text, size);
    enum { Description, Count, Pitches } state = Description;
    int degree = 0;
    while (lines.next()) {
        if (lines.line[0] == '!')
            continue;
        if (state == Description) {
            tuning.setName(lines.line, kMaxNameLength);
            state = Count;
            continue;
        }
        if (lines.blank())
            continue;
        if (state == Count) {
            const char* p = skipSpace(lines.line);
            int count = 0;
            if (!readInteger(p, count) || count < 0)
                return false;
            tuning.count = std::min(count, kMaxScalaDegree);
            state = Pitches;
        } else {
            ++degree;
            double semitones = 0.0;
            // An offset beyond the float range is no number either.
            if (scalaPitch(lines.line, semitones) && std::isfinite(float(semitones - degree)))
                tuning.offsets[degree] = float(semitones - degree);
        }
        if (state == Pitches && degree >= tuning.count)
            break;
    }
    if (state != Pitches)
        return false;
    tuning.store(block);
    return true;
}

bool tunToTuningBlock(const char* text, uint32_t size, uint8_t* block) {
    TuningBlock tuning;
    LineReader lines(text, size);
    bool named = false, renameArmed = false, renamed = false;
    double baseShift = 0.0;
    int highest = 0;
    while (lines.next()) {
        const char* line = lines.line;
        if (line[0] == ';') {
            if (lines.length < uint32_t(kTunNameMinLength)) {
                renameArmed = named && !renamed;
            } else if (!named || renameArmed) {
                tuning.setName(line + 1, kMaxTunNameLength);
                renamed = named;
                named = true;
                renameArmed = false;
            }
            continue;
        }
        if (!std::strncmp(line, "basefreq", 8)) {
            const char* p = line + 8;
            double hz = 0.0;
            if (*p == '=' && readNumber(p = skipSpace(p + 1), hz) && hz > 0.0)
                baseShift = kSemitonesPerNeper * std::log(hz / kNoteZeroHz);
            continue;
        }
        if (std::strncmp(line, "note", 4))
            continue;
        const char* p = skipSpace(line + 4);
        int note = 0;
        double cents = 0.0;
        if (!readInteger(p, note) || *p != '=' || !readNumber(p = skipSpace(p + 1), cents))
            continue;
        const double offset = cents * 0.01 - note;
        if (note < 0 || note >= kTuningSlots || !(offset > -kTunMaxOffset && offset < kTunMaxOffset))
            continue;
        tuning.offsets[note] = float(offset + baseShift);
        highest = std::max(highest, note);
    }
    if (highest > 0 && highest < kTuningSlots - 1)
        for (int i = highest; i < kTuningSlots; ++i)
            tuning.offsets[i] = tuning.offsets[i - highest];
    tuning.count = highest;
    tuning.store(block);
    return true;
}

bool convertTuningFile(int kind, const uint8_t* bytes, uint32_t size, uint8_t* block) {
    const char* text = reinterpret_cast<const char*>(bytes);
    return kind == 0 ? scalaToTuningBlock(text, size, block) : tunToTuningBlock(text, size, block);
}

} // namespace Orb::Zx
