/*
 * Builds, reads, writes and edits the slice table as plain data, without playing it. A stored text
 * comes in through readText, passes clampRecord record by record and leaves again through
 * writeText, while writeMidi turns the same records into note events. The edits find slices by
 * beat position and fill a table fresh from make or copy; those that compute frames or take
 * settings from outside clamp the result. All of this leans on ascending positions and on the
 * terminating record, which closes the last slice and carries the loop's length.
 */
#include "engine/instruments/sampleplayers/SliceTable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/content/BeatAnalysis.h"
#include "engine/core/ZxXml.h"

namespace Orb::Zx {

// A negative count becomes 0, so the terminating record exists even in an empty table and length()
// has something to read.
std::unique_ptr<SliceTable> SliceTable::make(int count) {
    auto t = std::make_unique<SliceTable>();
    t->count = std::max(count, 0);
    t->records.reset(new SliceRecord[size_t(t->count) + 1]);
    t->records[size_t(t->count)] = SliceRecord{};
    t->records[size_t(t->count)].tag = 0;
    return t;
}

// One record more than count is copied, or the loop length would be lost. Sample pointers are
// copied as they are, so both tables point at the same samples.
std::unique_ptr<SliceTable> SliceTable::copy() const {
    auto t = make(count);
    std::copy(records.get(), records.get() + count + 1, t->records.get());
    return t;
}

namespace SliceTables {

namespace {

constexpr double kMicro = 1000000.0;
constexpr double kMilli = 1000.0;
constexpr int kMaxTail = 350; // thousandths: the mirrored tail is at most 0.35 of the slice
constexpr int kDefaultLength = 8000000; // micro-beats when the header has no length
constexpr int kSliceController = 119;
constexpr int kVelocity = 100;

// The finite test has to come first: std::clamp hands a NaN straight back. An infinity also takes
// the fallback and not the nearer bound, while 9.0 against 0..4 gives 4.
float clampedOr(float x, float lo, float hi, float fallback) {
    return std::isfinite(x) ? std::clamp(x, lo, hi) : fallback;
}

// A cursor over a text that never reads past its end or its first zero.
struct TextCursor {
    const char* at;
    const char* end;

    // The end of the range and a zero byte both read as 0, so one test stops every loop here.
    // Going through unsigned char keeps bytes from 0x80 up positive, so the scans for 0x20 and
    // above take them as path text.
    unsigned peek() const { return at < end ? unsigned(static_cast<unsigned char>(*at)) : 0u; }
    bool done() const { return peek() == 0; }
    // Blanks are spaces and nothing else. A tab stops readInt, which keeps a path that begins with
    // digits from being read as a column.
    void skipBlanks() {
        while (peek() == ' ')
            ++at;
    }
    // An integer as the C library reads one (leading blanks, a sign, digits), saturated at the
    // int32 range; false, with the cursor where it was, when there is none.
    bool readInt(int32_t* out) {
        const char* from = at;
        skipBlanks();
        bool negative = false;
        if (peek() == '-' || peek() == '+')
            negative = *at++ == '-';
        if (peek() < '0' || peek() > '9') {
            at = from;
            return false;
        }
        // Capping at 2^32 after each digit keeps v * 10 + 9 far inside 64 bits however long the
        // number is, yet leaves it above the int32 range: "99999999999" ends at 4294967296 and
        // toInt makes 2147483647 of it.
        int64_t v = 0;
        for (; peek() >= '0' && peek() <= '9'; ++at)
            v = std::min<int64_t>(v * 10 + (*at - '0'), int64_t(1) << 32);
        *out = toInt(double(negative ? -v : v));
        return true;
    }
    // "%*s": a word of characters above the blank.
    void skipWord() {
        skipBlanks();
        while (peek() > ' ')
            ++at;
    }
    // Passes over everything from 1 to the blank, so CR LF and empty lines between rows vanish
    // together.
    void skipWhite() {
        while (peek() != 0 && peek() <= ' ')
            ++at;
    }
};

int framesOf(const Sample* s) {
    return s && s->frames > 0 ? s->frames : 0;
}

// The text's fixed-point columns round to the nearest unit, so that a value read back from a
// text is written again as the same number.
int32_t nearestInt(double x) {
    // For example a tail of 0.35f times 1000 is slightly below 350; cutting it off would store 349
    // and the value would shrink with each save.
    return toInt(std::round(x));
}

} // namespace

// NaN is the one value unequal to itself and must be caught before the cast, where it would be
// undefined. The cast drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2.
int32_t toInt(double x) {
    if (!(x == x))
        return 0;
    return int32_t(std::clamp(x, -2147483647.0, 2147483647.0));
}

void clampRecord(SliceRecord& r) {
    r.tag = std::clamp(r.tag, 0, 2);
    r.mute = r.mute != 0;
    r.reserved = 0;
    r.tail = clampedOr(r.tail, 0.0f, 0.35f, 0.0f);
    r.lev = clampedOr(r.lev, 0.0f, 1.0f, 0.5f);
    r.pitch = clampedOr(r.pitch, 0.0f, 1.0f, 0.5f);
    r.pan = clampedOr(r.pan, 0.0f, 1.0f, 0.5f);
    r.resonance = clampedOr(r.resonance, 0.0f, 1.0f, 0.0f);
    r.cutoff = clampedOr(r.cutoff, 0.0f, 4.0f, 1.0f);
    r.decay = clampedOr(r.decay, 0.0f, 4.0f, 1.0f);
    if (!std::isfinite(r.position))
        r.position = 0.0f;
    // Without a sample there is no file to keep the frames in: only their order.
    const int frames = r.sample ? framesOf(r.sample) : std::numeric_limits<int32_t>::max();
    // The order matters, since end is bounded by the settled start and rev by both. With 1000
    // frames, start 1500, end 1200 and rev 0 become 999, 1000 and 999. A sample without frames
    // gives 0 for all of them, and end may equal start, which is an empty slice.
    r.start = std::clamp(r.start, 0, std::max(frames - 1, 0));
    r.cue = std::clamp(r.cue, 0, frames);
    r.end = std::clamp(r.end, r.start, std::max(frames, r.start));
    r.rev = std::clamp(r.rev, r.start, r.end);
}

// ---- text ----

void writeText(const SliceTable& t, ZxTextBuffer& out) {
    out.resize(0);
    // Large enough for the header or for nine numbers of eleven characters. Paths have no such
    // bound and are appended without passing through it.
    char line[192];
    int n = std::snprintf(line, sizeof line, "v%d %d slices %d uBeats: uBeat cue start end rev tail tag lev mute path",
                          kFirstVersion, t.count, nearestInt(double(t.length()) * kMicro));
    out.append(line, n);
    for (int i = 0; i < t.count; ++i) {
        const SliceRecord& r = t.records[size_t(i)];
        // Pitch, cutoff, resonance, decay and pan have no column, so a table read back from this
        // text has their defaults. The tab is written even without a path, because it ends the
        // columns for the reader.
        n = std::snprintf(line, sizeof line, "\r\n%8d %6d %6d %6d %6d %d %d %d %d\t", nearestInt(double(r.position) * kMicro),
                          r.cue, r.start, r.end, r.rev, nearestInt(double(r.tail) * kMilli), r.tag,
                          nearestInt(double(r.lev) * kMilli), r.mute ? 1 : 0);
        out.append(line, n);
        const char* path = r.sample && r.sample->name ? r.sample->name : "";
        if (*path)
            out.append(path, int(std::strlen(path)));
    }
    out.terminate();
}

std::unique_ptr<SliceTable> readText(const char* text, int size, Sample* sample) {
    if (!text || size < 8)
        return nullptr;
    TextCursor c{text, text + strnlen(text, size_t(size))};
    // Two characters are needed because the first is stepped over without being looked at.
    if (c.end - c.at < 2)
        return nullptr;
    // "v30 <n> slices <length> uBeats: ..." read from the second character on.
    ++c.at;
    int32_t version = 0, count = 0, length = kDefaultLength;
    if (!c.readInt(&version) || !c.readInt(&count))
        return nullptr;
    // The count is checked before make, so a damaged header cannot ask for a huge allocation.
    if (version < kFirstVersion || version > kLastVersion || count < 1 || count > kMaxTextSlices)
        return nullptr;
    c.skipWord();
    // A header without a number after the word gets 8 beats, from 8000000 micro-beats.
    if (!c.readInt(&length))
        length = kDefaultLength;
    // The header line ends at the first control character.
    c.at = text;
    while (c.peek() >= 0x20)
        ++c.at;

    auto t = SliceTable::make(count);
    // Declared outside the loop so that a short row inherits from the row before it. The first row
    // has only these zeros to inherit, so without a level column its level is 0.
    int32_t v[9] = {}; // uBeat cue start end rev tail tag lev mute
    // The header's count decides, not the number of lines. Once the text has run out nothing more
    // is read, and the remaining records repeat the last position with all frames at 0.
    for (int i = 0; i < count; ++i) {
        c.skipWhite();
        v[1] = v[2] = v[3] = v[4] = 0;
        // Stops at the first column that does not parse; k < 9 is tested first, which keeps the
        // write inside v.
        for (int k = 0; k < 9 && c.readInt(&v[k]); ++k) {
        }
        // The columns end at the tab before the path, the path at the line's end.
        while (c.peek() >= 0x20)
            ++c.at;
        // The path is passed over without being used.
        if (c.peek() == '\t') {
            ++c.at;
            while (c.peek() >= 0x20)
                ++c.at;
        }
        SliceRecord& r = t->records[size_t(i)];
        r = SliceRecord{};
        r.position = float(v[0] / kMicro);
        r.cue = v[1];
        r.start = v[2];
        r.end = v[3];
        r.rev = v[4];
        r.tail = float(std::clamp(v[5], 0, kMaxTail) / kMilli);
        r.tag = v[6];
        r.lev = float(v[7] / kMilli);
        r.mute = v[8] != 0;
        r.sample = sample;
        clampRecord(r);
    }
    // Its rev stays at the 0 that make gave it.
    SliceRecord& last = t->records[size_t(count)];
    last.position = float(length / kMicro);
    last.cue = last.start = last.end = framesOf(sample);
    return t;
}

// ---- MIDI ----

const uint8_t* writeMidi(const SliceTable& t, const BeatAnalysis* beats, int lastKey, MidiExport& out, int* size) {
    *size = 0;
    if (t.count <= 0)
        return nullptr;
    // The writer holds a plain pointer into this buffer, so another export into the same
    // MidiExport frees the bytes of the previous one.
    out.buffer.reset(new uint8_t[kMidiCapacity]);
    out.writer = MidiFileWriter{};
    out.writer.buffer = out.buffer.get();
    out.writer.limit = kMidiCapacity - MidiFileWriter::kSlack;
    out.writer.begin("Slice Sequence", nullptr);
    MidiFileWriter& w = out.writer;
    // A slice count larger than the row array is cut to the array's size.
    const int rows = beats ? std::clamp(beats->sliceCount, 0, int(beats->slices.size())) : 0;
    const int rowLimit = beats ? int(beats->slices.size()) : 0; // the terminating row included
    int r = 0;
    int key = 48;
    for (int j = 0; j < t.count; ++j) {
        const SliceRecord& s = t.records[size_t(j)];
        // Slices and analysis rows are walked side by side. As r only moves forward, both need
        // ascending frames; a slice starting before its predecessor would miss its row.
        while (r < rows && beats->slice(r).onset < s.start)
            ++r;
        int b = 0;
        // Three outcomes: 0 when no row begins exactly at the slice, the row's flags when they are
        // not zero, and -1 for a row with zero flags, which leaves the controller value at 0.
        if (rows > 0 && r < rowLimit && beats->slice(r).onset == s.start)
            b = beats->slice(r).flags != 0 ? beats->slice(r).flags : -1;
        int value = 0;
        if (b != -1) {
            // The flags are passed on when their low two bits suit the tag, otherwise the tag's
            // own number 1, 2 or 4 is sent. Flags of 5 have low bits 01: a low slice sends 5, a
            // mid slice 2 and a high slice 4.
            switch (std::clamp(s.tag, 0, 2)) {
            case 0: value = (b & 3) == 1 ? b : 1; break;
            case 1: value = (b & 2) == 0 ? 2 : b; break;
            default: value = (b & 3) != 0 ? 4 : b; break;
            }
        }
        // Slice 80 has key 128, which becomes note 0 on the second channel.
        const int channel = (key >> 7) & 0x0F;
        w.writeEvent(0xB0 + channel, kSliceController, value & 0x7F);
        w.writeEvent(0x90 + channel, key & 0x7F, kVelocity);
        const double here = t.records[size_t(j)].position;
        // With lastKey 127 this is slice 79. The time up to the loop's end is written and the loop
        // is left before the note-off.
        if ((key & 0x7F) == lastKey) {
            w.advanceBeats(std::max(double(t.length()) - here, 0.0));
            break;
        }
        const double step = double(t.records[size_t(j) + 1].position) - here;
        // Slices sharing a position give a step of 0. Positions out of order would give a negative
        // one, which also becomes 0.
        w.advanceBeats(std::isfinite(step) ? std::clamp(step, 0.0, 1e6) : 0.0);
        w.writeEvent(0x90 + channel, key & 0x7F, 0);
        ++key;
    }
    return w.finish(size);
}

// ---- edits ----

void refineSplice(SliceRecord& r, int fade) {
    const Sample* s = r.sample;
    if (!s || s->frames <= 0)
        return;
    // The search moves rev in place through the pointer, so it has to begin at the slice's end.
    r.rev = r.end;
    const float tail = BeatAnalysis::refineSliceEnd(nullptr, s, s->rate, r.start, &r.rev, fade);
    r.tail = std::clamp(tail, 0.0f, 0.35f);
    r.rev = std::clamp(r.rev, r.start, std::max(r.end, r.start));
}

namespace {

// The beat at fraction x of a table with slices; false at or beyond the loop's end (or for a
// fraction that is not a number).
bool beatInside(const SliceTable& t, double x, double* p) {
    *p = double(t.length()) * x;
    // A NaN fraction fails the comparison. A negative one passes, and the callers deal with it.
    return t.count > 0 && *p < double(t.length());
}

} // namespace

std::unique_ptr<SliceTable> insertBoundary(const SliceTable& t, double x, int* split) {
    double p = 0.0;
    if (!beatInside(t, x, &p))
        return nullptr;
    int f = 0;
    // Ends at the first slice at or behind p, or at count when p lies in the last slice. With
    // slices at 0, 1, 2 and 3, a length of 4 and x = 0.375, p is 1.5 and f is 2.
    while (f < t.count && double(t.records[size_t(f)].position) < p)
        ++f;
    if (f == 0)
        return nullptr; // at or before the first slice: nothing to split
    // Everything from f on moves up one place, the terminating record included.
    auto n = SliceTable::make(t.count + 1);
    std::copy(t.records.get(), t.records.get() + f, n->records.get());
    std::copy(t.records.get() + f, t.records.get() + t.count + 1, n->records.get() + f + 1);
    const double first = t.records[0].start, last = t.records[size_t(t.count) - 1].end;
    SliceRecord& added = n->records[size_t(f)];
    // The second half starts as a copy of the slice it is cut from and so keeps its settings, end,
    // splice and sample.
    added = t.records[size_t(f) - 1];
    added.position = float(p);
    // The frame comes from the fraction alone, spread evenly from the first start to the last end:
    // 0.375 of 0..88200 is 33075.
    added.cue = added.start = toInt(first + (last - first) * x);
    clampRecord(added);
    SliceRecord& before = n->records[size_t(f) - 1];
    // Uses the clamped start, so that the halves meet at the same frame. The tail still belongs to
    // the old end until the splice search is run.
    before.end = before.rev = added.start;
    clampRecord(before);
    *split = f - 1;
    return n;
}

std::unique_ptr<SliceTable> deleteSlice(const SliceTable& t, double x, int* deleted) {
    double p = 0.0;
    if (!beatInside(t, x, &p))
        return nullptr;
    int d = 0;
    // Each slice owns the beats after its position up to and including the next one, so a p
    // exactly on a boundary deletes the earlier slice. Whatever matches nothing falls to slice 0.
    if (p > t.records[1].position)
        for (int k = 1; k < t.count; ++k)
            if (t.records[size_t(k)].position < p && p <= t.records[size_t(k) + 1].position) {
                d = k;
                break;
            }
    auto n = SliceTable::make(t.count - 1);
    std::copy(t.records.get(), t.records.get() + d, n->records.get());
    std::copy(t.records.get() + d + 1, t.records.get() + t.count + 1, n->records.get() + d);
    // Frame numbers mean something only within one sample, hence the comparison.
    if (d >= 1 && t.records[size_t(d)].sample == t.records[size_t(d) - 1].sample) {
        n->records[size_t(d) - 1].end = t.records[size_t(d)].end;
        n->records[size_t(d) - 1].rev = t.records[size_t(d)].rev;
    }
    *deleted = d;
    return n;
}

std::unique_ptr<SliceTable> replaceSlice(const SliceTable& t, int slice, const SliceRecord& r) {
    if (slice < 0 || slice >= t.count)
        return nullptr;
    const float q = t.records[size_t(slice)].position;
    const int32_t cue = t.records[size_t(slice)].cue;
    auto n = t.copy();
    for (int i = 0; i < t.count; ++i) {
        SliceRecord& m = n->records[size_t(i)];
        // Layered slices within a thousandth of a beat change together, and all of them take the
        // position and onset of the named slice.
        if (std::fabs(m.position - q) > 0.001f)
            continue;
        Sample* own = m.sample; // the editor's pointer never enters the table
        m = r;
        m.position = q;
        m.cue = m.start = cue;
        m.sample = own;
        clampRecord(m);
    }
    return n;
}

std::unique_ptr<SliceTable> crop(const SliceTable& t, double x0, double x1) {
    if (t.count <= 0 || !(x0 < x1))
        return nullptr; // an empty or reversed range would leave a loop of no or negative length
    const double length = t.length();
    const double frames = t.records[size_t(t.count)].end;
    const Sample* s0 = t.records[0].sample;
    // Pulls both range ends inwards, so that an end a rounding error outside a boundary does not
    // keep the neighbouring slice. At 44100 Hz and 441000 frames it is 0.0005. With no frames it
    // is infinite or NaN, no slice passes keeps, and the crop answers null.
    const double margin = 0.005 * (s0 ? s0->rate : 0.0f) / frames;
    double a = length * x0 + margin, b = length * x1 - margin;
    // A slice stays when a range end falls into it or it lies wholly inside the range.
    const auto keeps = [&](int j) {
        const double from = t.records[size_t(j)].position, to = t.records[size_t(j) + 1].position;
        return (a >= from && a < to) || (b > from && b <= to) || (a <= from && b >= to);
    };
    int first = -1, lastKept = -1, kept = 0;
    for (int j = 0; j < t.count; ++j) {
        if (keeps(j)) {
            if (first < 0)
                first = j;
            lastKept = j;
            ++kept;
        } else if (t.records[size_t(j)].position > b) {
            // Positions ascend, so nothing behind this one can be kept.
            break;
        }
    }
    if (kept == 0)
        return nullptr;
    auto n = SliceTable::make(kept);
    int k = 0;
    for (int j = first; j <= lastKept; ++j)
        if (keeps(j))
            n->records[size_t(k++)] = t.records[size_t(j)];
    n->records[size_t(kept)] = t.records[size_t(lastKept) + 1];
    // The margin was for choosing slices; the cuts themselves fall on the exact range ends.
    a = length * x0;
    b = length * x1;
    SliceRecord& head = n->records[0];
    head.position = float(a);
    // The fraction is taken of the whole file: a crop from 0.25 in 88200 frames starts at 22050.
    // When one slice is kept, it is both head and tailSlice.
    head.cue = head.start = toInt(a / length * framesOf(head.sample));
    SliceRecord& tailSlice = n->records[size_t(kept) - 1];
    tailSlice.end = toInt(b / length * framesOf(tailSlice.sample));
    SliceRecord& terminator = n->records[size_t(kept)];
    terminator.position = float(b);
    terminator.start = tailSlice.end;
    // The terminating record is shifted too, which turns its b into the new length: 0.25 to 0.75
    // of 4 beats leaves 2.
    for (int i = 0; i <= kept; ++i)
        n->records[size_t(i)].position -= float(a);
    // The cuts moved start and end without looking at rev, and this brings it back between them.
    for (int i = 0; i < kept; ++i)
        clampRecord(n->records[size_t(i)]);
    return n;
}

std::unique_ptr<SliceTable> rebase(const SliceTable& t, double factor) {
    auto n = t.copy();
    // The terminating record is scaled with the rest: factor 2 turns a 4-beat loop into 8 beats,
    // with the frames unchanged.
    for (int i = 0; i <= n->count; ++i)
        n->records[size_t(i)].position = float(n->records[size_t(i)].position * factor);
    return n;
}

} // namespace SliceTables

} // namespace Orb::Zx
