#include "tools/host/RenderDriver.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <ctime>
#include <cerrno>

#include <fcntl.h>

#include "engine/content/WavFileWriter.h"
#include "engine/content/ZxFile.h"
#include "platform/Random.h"
#include "tools/host/OutputFiles.h"

namespace lumora::host {

// ---- sequences ----

namespace {

using Orb::Zx::MidiTrackScanner;

// The tempo map with the seconds at each change, walked forwards by a render (each query starts
// where the last one ended, so a whole render is linear in events plus tempo changes) or
// searched for a single answer.
class TempoWalker {
public:
    explicit TempoWalker(const std::vector<MidiSequence::TempoChange>& tempos) : tempos_(tempos) {
        seconds_.resize(tempos.size());
        double elapsed = 0.0;
        for (size_t i = 0; i < tempos.size(); ++i) {
            if (i > 0)
                elapsed += (tempos[i].beat - tempos[i - 1].beat) * 60.0 / tempos[i - 1].bpm;
            seconds_[i] = elapsed;
        }
    }
    double secondsAt(double beat) {
        if (tempos_.empty() || beat <= tempos_.front().beat)
            return 0.0;
        seek(beatIndex_, [&](size_t i) { return tempos_[i].beat < beat; });
        const size_t i = beatIndex_;
        return seconds_[i] + (beat - tempos_[i].beat) * 60.0 / tempos_[i].bpm;
    }
    double beatAt(double seconds) {
        if (tempos_.empty() || seconds <= 0.0)
            return 0.0;
        seek(secondsIndex_, [&](size_t i) { return seconds_[i] < seconds; });
        const size_t i = secondsIndex_;
        return tempos_[i].beat + (seconds - seconds_[i]) * tempos_[i].bpm / 60.0;
    }
    double tempoAt(double beat) {
        if (tempos_.empty())
            return 120.0;
        seek(tempoIndex_, [&](size_t i) { return tempos_[i].beat <= beat; });
        return tempos_[tempoIndex_].bpm;
    }

private:
    // Moves index to the last change for which before(i) holds (0 when none): forwards in steps
    // while queries rise, by binary search when a query went back.
    template <class Before> void seek(size_t& index, Before before) {
        if (index > 0 && !before(index)) {
            size_t lo = 0, hi = index; // before(lo) or lo == 0; !before(hi)
            while (hi - lo > 1) {
                const size_t mid = lo + (hi - lo) / 2;
                (before(mid) ? lo : hi) = mid;
            }
            index = lo;
        }
        while (index + 1 < tempos_.size() && before(index + 1))
            ++index;
    }

    const std::vector<MidiSequence::TempoChange>& tempos_;
    std::vector<double> seconds_;
    size_t beatIndex_ = 0, secondsIndex_ = 0, tempoIndex_ = 0;
};

// The meter in force, walked forwards like the tempo map.
class MeterWalker {
public:
    explicit MeterWalker(const std::vector<MidiSequence::MeterChange>& meters) : meters_(meters) {}
    const MidiSequence::MeterChange& at(double beat) {
        if (index_ > 0 && meters_[index_].beat > beat)
            index_ = 0;
        while (index_ + 1 < meters_.size() && meters_[index_ + 1].beat <= beat)
            ++index_;
        return meters_[index_];
    }

private:
    const std::vector<MidiSequence::MeterChange>& meters_;
    size_t index_ = 0;
};

bool isEndOfTrack(const MidiTrackScanner::Event& e) {
    return e.kind == MidiTrackScanner::Kind::Meta && e.status == 0x2F;
}

} // namespace

double MidiSequence::secondsAt(double beat) const {
    return TempoWalker(tempos).secondsAt(beat);
}

double MidiSequence::beatAt(double seconds) const {
    return TempoWalker(tempos).beatAt(seconds);
}

double MidiSequence::tempoAt(double beat) const {
    return TempoWalker(tempos).tempoAt(beat);
}

const MidiSequence::MeterChange& MidiSequence::meterAt(double beat) const {
    return MeterWalker(meters).at(beat);
}

// The heap order of the cursor's tracks: true when track a's event comes after track b's.
struct MidiSequence::Cursor::Later {
    const std::vector<Track>* tracks;
    bool operator()(uint32_t a, uint32_t b) const {
        const uint64_t ta = (*tracks)[a].event.ticks, tb = (*tracks)[b].event.ticks;
        return ta != tb ? ta > tb : a > b;
    }
};

MidiSequence::Cursor::Cursor(const MidiSequence& sequence) : sequence_(sequence) {
    if (!sequence.file)
        return;
    const File& f = *sequence.file;
    tracks_.resize(f.tracks.size());
    for (size_t t = 0; t < tracks_.size(); ++t) {
        tracks_[t].scanner = MidiTrackScanner(f.bytes.data() + f.tracks[t].offset, f.tracks[t].size);
        tracks_[t].advance();
        if (!tracks_[t].done)
            waiting_.push_back(uint32_t(t));
    }
    std::make_heap(waiting_.begin(), waiting_.end(), Later{&tracks_});
}

void MidiSequence::Cursor::Track::advance() {
    while (scanner.next(&event) == MidiTrackScanner::Step::Event) {
        if (event.kind == MidiTrackScanner::Kind::Channel)
            return;
        if (isEndOfTrack(event))
            break;
    }
    done = true;
}

bool MidiSequence::Cursor::next(double* beat, uint8_t bytes[3], int* length) {
    if (!sequence_.file) {
        if (index_ >= sequence_.events.size())
            return false;
        const Event& e = sequence_.events[index_++];
        *beat = e.beat;
        std::memcpy(bytes, e.bytes, 3);
        *length = e.length;
        return true;
    }
    if (waiting_.empty())
        return false;
    const Later later{&tracks_};
    std::pop_heap(waiting_.begin(), waiting_.end(), later);
    Track* best = &tracks_[waiting_.back()];
    *beat = double(best->event.ticks) / sequence_.file->division;
    bytes[0] = best->event.status;
    bytes[1] = best->event.data1;
    bytes[2] = best->event.data2;
    *length = best->event.length;
    best->advance();
    if (best->done)
        waiting_.pop_back();
    else
        std::push_heap(waiting_.begin(), waiting_.end(), later);
    return true;
}

bool sequenceFromFile(std::vector<uint8_t> bytes, MidiSequence* sequence, std::string* error,
                      std::string* warning) {
    auto fail = [&](std::string why) {
        if (error)
            *error = std::move(why);
        return false;
    };
    if (warning)
        warning->clear();
    if (bytes.size() > size_t(INT32_MAX))
        return fail("the file is 2 GiB or larger");
    Orb::Zx::MidiFileLayout layout;
    std::string why;
    if (!Orb::Zx::readMidiFileLayout(bytes.data(), int32_t(bytes.size()), &layout, &why))
        return fail(why);

    struct Timed {
        uint64_t ticks;
        double bpm;
        int numerator, denominator;
    };
    std::vector<Timed> tempos, meters;
    MidiSequence s;
    s.tempos.clear();
    s.meters.clear();
    uint64_t lastTick = 0;
    for (size_t t = 0; t < layout.tracks.size(); ++t) {
        MidiTrackScanner scanner(bytes.data() + layout.tracks[t].offset, layout.tracks[t].size);
        MidiTrackScanner::Event e;
        auto where = [&]() {
            return "track " + std::to_string(t + 1) + " at byte " +
                   std::to_string(int64_t(layout.tracks[t].offset) + scanner.eventOffset()) + ": " +
                   scanner.problem();
        };
        for (bool more = true; more;) {
            switch (scanner.next(&e)) {
            case MidiTrackScanner::Step::End:
                more = false;
                break;
            case MidiTrackScanner::Step::Truncated:
                if (warning && warning->empty())
                    *warning = where() + "; the track ends there";
                more = false;
                break;
            case MidiTrackScanner::Step::Invalid:
                return fail(where());
            case MidiTrackScanner::Step::Event:
                if (e.kind == MidiTrackScanner::Kind::Channel) {
                    ++s.channelMessages;
                    lastTick = std::max(lastTick, e.ticks);
                } else if (e.kind == MidiTrackScanner::Kind::Meta) {
                    if (e.status == 0x51 && e.count >= 3 && !layout.timeCode) {
                        const uint32_t micros = uint32_t(e.bytes[0]) << 16 | uint32_t(e.bytes[1]) << 8 | e.bytes[2];
                        if (micros > 0)
                            tempos.push_back({e.ticks, 60000000.0 / micros, 0, 0});
                    } else if (e.status == 0x58 && e.count >= 2 && e.bytes[0] > 0 && (e.bytes[1] & 31) < 8) {
                        meters.push_back({e.ticks, 0.0, e.bytes[0], 1 << (e.bytes[1] & 31)});
                    } else if (e.status == 0x2F) {
                        if (t == 0) // the first track's end marks the end of the piece
                            lastTick = std::max(lastTick, e.ticks);
                        more = false; // what follows the end of a track is not played
                    }
                }
                break;
            }
        }
    }
    if (s.channelMessages == 0)
        return fail("the MIDI file holds no notes or other channel messages" +
                    (warning && !warning->empty() ? " before " + *warning : std::string()));

    // Changes of every track in time order (the later track's on equal times).
    auto byTicks = [](const Timed& a, const Timed& b) { return a.ticks < b.ticks; };
    std::stable_sort(tempos.begin(), tempos.end(), byTicks);
    std::stable_sort(meters.begin(), meters.end(), byTicks);
    const double division = layout.division;
    for (const Timed& c : tempos) {
        if (!s.tempos.empty() && s.tempos.back().beat == double(c.ticks) / division)
            s.tempos.pop_back();
        s.tempos.push_back({double(c.ticks) / division, c.bpm});
    }
    for (const Timed& c : meters)
        s.meters.push_back({double(c.ticks) / division, c.numerator, c.denominator});
    if (s.tempos.empty() || s.tempos.front().beat > 0.0)
        s.tempos.insert(s.tempos.begin(), {0.0, s.tempos.empty() ? 120.0 : s.tempos.front().bpm});
    if (s.meters.empty() || s.meters.front().beat > 0.0)
        s.meters.insert(s.meters.begin(), {0.0, 4, 4});
    s.lengthBeats = double(lastTick) / division;

    auto file = std::make_shared<MidiSequence::File>();
    file->division = layout.division;
    for (const auto& t : layout.tracks)
        file->tracks.push_back({t.offset, t.size});
    file->bytes = std::move(bytes);
    s.file = std::move(file);
    *sequence = std::move(s);
    return true;
}

bool loadMidiFile(const std::string& path, MidiSequence* sequence, std::string* error, std::string* warning) {
    std::unique_ptr<Orb::Zx::ZxFile_stdio> in(Orb::Zx::openStdioFile(path.c_str(), false));
    std::vector<uint8_t> bytes(in ? size_t(in->size()) : 0);
    if (!in || in->read(bytes.data(), int32_t(bytes.size())) != int32_t(bytes.size())) {
        if (error)
            *error = "cannot read MIDI file " + path + ": " + Orb::Zx::lastOpenFailure();
        return false;
    }
    in.reset();
    std::string why;
    if (!sequenceFromFile(std::move(bytes), sequence, &why, warning)) {
        if (error)
            *error = "MIDI file " + path + ": " + why;
        return false;
    }
    if (warning && !warning->empty())
        *warning = "MIDI file " + path + ": " + *warning;
    return true;
}

std::vector<uint8_t> demoPhraseFile() {
    constexpr int32_t kLimit = 16384;
    std::vector<uint8_t> buffer(size_t(kLimit) + Orb::Zx::MidiFileWriter::kSlack);
    Orb::Zx::MidiFileWriter w;
    w.buffer = buffer.data();
    w.limit = kLimit;
    w.begin("LumoraMax demo", "Orbisonic");
    w.writeTempo(120.0);
    static const uint8_t chords[4][4] = {
        {48, 55, 64, 71}, {45, 52, 60, 67}, {41, 53, 57, 64}, {43, 50, 59, 65}};
    static const uint8_t arps[4][4] = {
        {72, 76, 79, 83}, {69, 72, 76, 79}, {65, 69, 72, 76}, {67, 71, 74, 77}};
    constexpr double kChordBeats = 8.0;
    // Track 1: the chords, each held for two bars, then a closing C major.
    for (const auto& chord : chords) {
        for (uint8_t n : chord)
            w.writeEvent(0x90, n, 84);
        w.advanceBeats(kChordBeats - 0.25);
        for (uint8_t n : chord)
            w.writeEvent(0x80, n, 0);
        w.advanceBeats(0.25);
    }
    static const uint8_t last[] = {36, 48, 55, 64, 72};
    for (uint8_t n : last)
        w.writeEvent(0x90, n, 90);
    w.advanceBeats(8.0);
    for (uint8_t n : last)
        w.writeEvent(0x80, n, 0);
    // Track 2: a sixteenth-note arpeggio up and down over the chords.
    w.beginTrack("Arpeggio");
    static const int pattern[8] = {0, 1, 2, 3, 2, 1, 0, 1};
    for (const auto& tones : arps)
        for (int step = 0; step < int(kChordBeats * 4); ++step) {
            const uint8_t note = tones[pattern[step % 8]];
            w.writeEvent(0x90, note, step % 4 == 0 ? 96 : 72);
            w.advanceBeats(0.2);
            w.writeEvent(0x80, note, 0);
            w.advanceBeats(0.05);
        }
    int32_t size = 0;
    uint8_t* file = w.finish(&size);
    return file ? std::vector<uint8_t>(file, file + size) : std::vector<uint8_t>{};
}

// ---- rendering ----

int64_t renderFrames(const MidiSequence& sequence, double sampleRate, double tailSeconds) {
    const double seconds = sequence.secondsAt(sequence.lengthBeats) + std::max(0.0, tailSeconds);
    const double frames = std::ceil(seconds * sampleRate);
    return frames >= 9.0e18 ? INT64_MAX : int64_t(frames);
}

int64_t longestRenderFrames(const MidiSequence& sequence, const RenderOptions& options) {
    return renderFrames(sequence, options.sampleRate,
                        options.automaticTail ? options.maxTailSeconds : options.tailSeconds);
}

SequenceSurvey surveySequence(const MidiSequence& sequence, const RenderOptions& options) {
    SequenceSurvey survey;
    TempoWalker times(sequence.tempos);
    MidiSequence::Cursor cursor(sequence);
    const double rate = options.sampleRate;
    const int64_t block = std::max(1, options.blockFrames);
    double last = 0.0, beat = 0.0;
    int64_t blockIndex = -1, inBlock = 0;
    uint8_t bytes[3];
    int length = 0;
    auto reach = [&](double seconds) {
        if (seconds - last > survey.longestQuietSeconds) {
            survey.longestQuietSeconds = seconds - last;
            survey.quietFrom = last;
        }
        last = std::max(last, seconds);
    };
    while (cursor.next(&beat, bytes, &length)) {
        if (!(options.channelMask & (1u << (bytes[0] & 0x0F))))
            continue;
        const double seconds = times.secondsAt(beat);
        reach(seconds);
        const int64_t index = std::max<int64_t>(0, std::llround(seconds * rate)) / block;
        inBlock = index == blockIndex ? inBlock + 1 : 1;
        blockIndex = index;
        if (inBlock > survey.busiestBlockEvents) {
            survey.busiestBlockEvents = inBlock;
            survey.busiestBlockSeconds = double(index * block) / rate;
        }
    }
    reach(sequence.secondsAt(sequence.lengthBeats) + (options.automaticTail ? 0.0 : std::max(0.0, options.tailSeconds)));
    return survey;
}

namespace {

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Streams interleaved frames into a WAV file in the extended layout (RF64 beyond 4 GiB): a
// temporary file beside the target, whose header is rewritten with the final sizes and which is
// renamed into place when everything was written. The samples are gathered into writes of
// kWriteBytes, so that a render makes a few large writes rather than one per block; a write
// that fails is reported by the call that hands it over (or by finish).
class WavSink {
public:
    WavSink(int bits, uint32_t seed) : bits_(bits), random_(seed) {}

    bool open(const std::string& path, int rate, int channels, std::string* error) {
        channels_ = channels;
        rate_ = rate;
        path_ = path;
        previous_.assign(size_t(channels), 0.0f);
        std::string why;
        const std::vector<uint8_t> header = Orb::Zx::wavHeaderBytes(rate, bits_, channels, kLayout, 0);
        if (header.empty())
            why = "the format cannot be written";
        else if (openReplacement(file_, path, &why) && !put(header.data(), header.size()))
            why = std::strerror(errno);
        headerBytes_ = header.size();
        if (!why.empty()) {
            if (error)
                *error = "cannot write the output file " + path + ": " + why;
            file_.discard();
            return false;
        }
        return true;
    }

    bool write(const float* const* channels, int frames) {
        const size_t bytesPerSample = size_t(bits_ / 8);
        const size_t need = size_t(frames) * size_t(channels_) * bytesPerSample;
        if (need > pending_.size() - used_) {
            if (!flush())
                return false;
            if (need > pending_.size())
                pending_.resize(need);
        }
        uint8_t* const out = pending_.data() + used_;
        const size_t stride = size_t(channels_) * bytesPerSample;
        if (bits_ == 32) {
            // Floats keep what lies beyond full scale, bit for bit. A stereo pair is interleaved in
            // one pass, which the compiler vectorises.
            if (channels_ == 2) {
                const float* left = channels[0];
                const float* right = channels[1];
                for (int i = 0; i < frames; ++i) {
                    std::memcpy(out + 8 * size_t(i), &left[i], 4);
                    std::memcpy(out + 8 * size_t(i) + 4, &right[i], 4);
                }
            } else {
                for (int c = 0; c < channels_; ++c) {
                    const float* x = channels[c];
                    uint8_t* p = out + size_t(c) * 4;
                    for (int i = 0; i < frames; ++i, p += stride)
                        std::memcpy(p, &x[i], 4);
                }
            }
        } else {
            // Frame by frame, channel by channel: the order the dither stream is drawn in.
            uint8_t* p = out;
            for (int i = 0; i < frames; ++i)
                for (int c = 0; c < channels_; ++c, p += bytesPerSample) {
                    const float x = channels[c][i];
                    if (!(std::fabs(x) <= kLargestWhole))
                        ++clipped_;
                    const float r = random_.nextUnit();
                    const uint32_t v = uint32_t(Orb::Zx::ditherToInt(x, bits_, r, previous_[size_t(c)]));
                    previous_[size_t(c)] = r;
                    for (size_t b = 0; b < bytesPerSample; ++b)
                        p[b] = uint8_t(v >> (8 * b));
                }
        }
        used_ += need;
        dataBytes_ += need;
        return used_ < kWriteBytes || flush();
    }

    bool finish(std::string* error) {
        const uint8_t pad = 0;
        const std::vector<uint8_t> header =
            Orb::Zx::wavHeaderBytes(rate_, bits_, channels_, kLayout, dataBytes_);
        bool ok = flush() && (!(dataBytes_ & 1) || put(&pad, 1)) && fseeko(file_.file(), 0, SEEK_SET) == 0 &&
                  put(header.data(), header.size());
        std::string why = ok ? std::string() : std::strerror(errno);
        ok = ok && file_.commit(&why);
        if (!ok) {
            file_.discard();
            if (error)
                *error = "writing the output file " + path_ + " failed: " + why;
        }
        return ok;
    }

    // Sets aside room for `frames` more frames on the disk (the file's size still grows with the
    // writes): the file system then places the samples as they come instead of holding them back
    // for allocation, which a rename over an existing output would otherwise force, at once,
    // for the whole file. Advice only: a file system that cannot do it writes as before.
    void reserve(int64_t frames) {
        if (!file_.file() || frames <= 0)
            return;
        const off_t bytes = off_t(headerBytes_ + uint64_t(frames) * uint64_t(channels_) * uint64_t(bits_ / 8));
        if (fallocate(fileno(file_.file()), FALLOC_FL_KEEP_SIZE, 0, bytes) != 0) {
            // not supported here, or no room: the writes report a full disk as before
        }
    }

    void abandon() { file_.discard(); }
    // Samples that lay beyond what the integer format holds and were cut off.
    int64_t clipped() const { return clipped_; }
    const std::string& temporaryPath() const { return file_.temporaryPath(); }

private:
    static constexpr Orb::Zx::WavLayout kLayout{true};
    // The size of the writes the samples are gathered into.
    static constexpr size_t kWriteBytes = size_t(256) << 10;
    bool put(const void* data, size_t n) { return std::fwrite(data, 1, n, file_.file()) == n; }
    // Writes what was gathered; false (errno set) when the file did not take it all.
    bool flush() {
        const bool ok = used_ == 0 || put(pending_.data(), used_);
        used_ = 0;
        return ok;
    }

    int bits_;
    platform::RandomStream random_;
    std::vector<float> previous_;
    int channels_ = 0, rate_ = 0;
    Orb::Zx::ZxReplacingFile file_;
    std::string path_;
    std::vector<uint8_t> pending_ = std::vector<uint8_t>(kWriteBytes);
    size_t used_ = 0; // bytes of pending_ not yet written
    uint64_t dataBytes_ = 0;
    uint64_t headerBytes_ = 0;
    int64_t clipped_ = 0;
    // Above this magnitude an integer sample saturates (the positive full scale is one step short
    // of 1.0); NaN counts as clipped too.
    const float kLargestWhole = bits_ == 16 ? 32767.0f / 32768.0f : 8388607.0f / 8388608.0f;
};

using Sink = std::function<bool(const float* const* channels, int frames)>;

// The reason a render stopped that is not the sink's: a block with too many events.
const char* const kFloodError = "more MIDI events fall into one block than an instrument takes";

// The peak of each channel and the sum of squares of every sample of a render.
class LevelMeter {
public:
    explicit LevelMeter(int channels) : peak_(size_t(channels), 0.0f) {}

    void add(const float* const* channels, int64_t frames) {
        for (size_t c = 0; c < peak_.size(); ++c) {
            peak_[c] = std::max(peak_[c], peakOf(channels[c], frames));
            sumSquares_ += sumOfSquares(channels[c], frames);
        }
    }
    double peak(int channel) const { return peak_[size_t(channel)]; }
    double sumSquares() const { return sumSquares_; }

private:
    // Lanes of independent maxima and sums, so that the loops run in vectors or side by side.
    static constexpr int kLanes = 8;

    // The largest magnitude, exact in floats; a NaN never becomes the peak.
    static float peakOf(const float* x, int64_t frames) {
        float top[kLanes] = {};
        int64_t i = 0;
        for (; i + kLanes <= frames; i += kLanes)
            for (int l = 0; l < kLanes; ++l) {
                const float a = std::fabs(x[i + l]);
                top[l] = top[l] < a ? a : top[l];
            }
        for (int l = 0; i < frames; ++i, ++l) {
            const float a = std::fabs(x[i]);
            top[l] = top[l] < a ? a : top[l];
        }
        float most = 0.0f;
        for (float t : top)
            most = most < t ? t : most;
        return most;
    }

    // A float's square is exact in a double, so the lanes' sum differs from one running sum by
    // the rounding of its additions alone.
    static double sumOfSquares(const float* x, int64_t frames) {
        double sum[kLanes] = {};
        int64_t i = 0;
        for (; i + kLanes <= frames; i += kLanes)
            for (int l = 0; l < kLanes; ++l)
                sum[l] += double(x[i + l]) * double(x[i + l]);
        for (int l = 0; i < frames; ++i, ++l)
            sum[l] += double(x[i]) * double(x[i]);
        double total = 0.0;
        for (double v : sum)
            total += v;
        return total;
    }

    std::vector<float> peak_;
    double sumSquares_ = 0.0;
};

// The frames of a run that an automatic tail keeps: all of them, or those up to the first frame
// after musicEnd that ends quietFrames in which no channel rose above quietLevel. *lastLoud
// follows the last frame that did. The run starts at frame runStart of the render.
int64_t automaticTailFrames(const float* const* channels, int count, int64_t runStart, int64_t frames,
                            int64_t musicEnd, float quietLevel, int64_t quietFrames, int64_t* lastLoud) {
    for (int64_t i = 0; i < frames; ++i) {
        bool loud = false;
        for (int c = 0; c < count; ++c)
            loud = loud || !(std::fabs(channels[c][i]) < quietLevel); // a NaN counts as sound
        const int64_t at = runStart + i;
        if (loud)
            *lastLoud = at;
        else if (at + 1 >= musicEnd && at - *lastLoud >= quietFrames)
            return i + 1;
    }
    return frames;
}

// Fades the frames of a run that lie in the last fadeFrames before the render's bound, linearly
// to zero at the bound.
void fadeOut(float* const* channels, int count, int64_t runStart, int64_t frames, int64_t bound,
             int64_t fadeFrames) {
    for (int64_t i = std::max<int64_t>(0, bound - fadeFrames - runStart); i < frames; ++i) {
        const float gain = float(double(bound - (runStart + i) - 1) / double(fadeFrames));
        for (int c = 0; c < count; ++c)
            channels[c][i] *= std::max(0.0f, gain);
    }
}

// Renders block by block. The blocks are taken in runs that end where an idle tick is due (so
// the ticks fall between the same blocks as one block at a time would put them), after a run's
// worth of events, at a flood or at the end. Each block's transport and events are made ready
// before the run, the clocks are read around the run's render calls alone, and the run's output
// is measured and handed to the sink as a whole.
bool renderLoop(PluginInstance& instance, const MidiSequence& seq, const RenderOptions& options,
                RenderStats* stats, const Sink& sink, const char** stopped) {
    const double rate = options.sampleRate;
    const int block = std::max(1, options.blockFrames);
    const int channels = instance.outputChannels();
    const int64_t total = longestRenderFrames(seq, options);
    // An automatic tail ends once every channel has stayed below the quiet level for quietFrames
    // after the sequence's end (musicEnd), or fades out over its last fadeFrames at the bound.
    const int64_t musicEnd = renderFrames(seq, rate, 0.0);
    const bool automatic = options.automaticTail;
    const float quietLevel = float(std::pow(10.0, RenderOptions::kQuietDb / 20.0));
    const int64_t quietFrames = std::max<int64_t>(1, std::llround(RenderOptions::kQuietSeconds * rate));
    const int64_t fadeFrames =
        std::max<int64_t>(1, std::min<int64_t>(total - musicEnd, std::llround(RenderOptions::kTailFadeSeconds * rate)));
    int64_t lastLoud = -1; // the last frame any channel rose above the quiet level
    int64_t end = total;   // where the render ends (an automatic tail may end it sooner)
    // The progress is told against the render's likely length: an automatic tail mostly ends within
    // a few seconds of the sequence.
    const int64_t expected = automatic ? std::min<int64_t>(total, musicEnd + std::llround(2.0 * rate)) : total;

    // The events are decoded on the way, in time order: one event waits for its block.
    struct Pending {
        int64_t position = 0;
        uint8_t bytes[3] = {};
        int length = 0;
    };
    MidiSequence::Cursor cursor(seq);
    TempoWalker eventTimes(seq.tempos), blockTimes(seq.tempos);
    MeterWalker meters(seq.meters);
    int64_t skippedNotes = 0;
    Pending next;
    auto fetch = [&]() {
        double beat = 0.0;
        while (cursor.next(&beat, next.bytes, &next.length)) {
            if (options.channelMask & (1u << (next.bytes[0] & 0x0F))) {
                next.position = std::llround(eventTimes.secondsAt(beat) * rate);
                return true;
            }
            if ((next.bytes[0] & 0xF0) == 0x90 && next.bytes[2] > 0)
                ++skippedNotes;
        }
        return false;
    };
    bool haveNext = fetch();

    const int64_t tickFrames = std::max<int64_t>(1, int64_t(rate * PluginInstance::kIdleTickMs / 1000.0));
    // A run starts less than a tick's frames before the next tick and ends with the block that
    // reaches it, so it holds at most this many blocks and frames.
    const int64_t runBlocks = (tickFrames - 1) / block + 1;
    const int64_t runFrames = tickFrames - 1 + block;
    // A run that holds this many events ends with the block that brought them: the events made
    // ready at a time stay near what one block may hold.
    constexpr size_t kRunEvents = 4096;
    struct BlockPlan {
        int64_t start = 0;
        int frames = 0;
        double beat = 0.0, tempo = 120.0;
        int32_t numerator = 4, denominator = 4;
        std::vector<AAX_CMidiPacket> packets;
    };
    std::vector<BlockPlan> plans(static_cast<size_t>(runBlocks));

    auto buffers = std::vector<std::vector<float>>(size_t(channels), std::vector<float>(size_t(runFrames)));
    auto outs = std::vector<float*>(size_t(channels));
    LevelMeter levels(channels);
    double renderSeconds = 0.0, cpuSeconds = 0.0;
    int64_t sinceTick = 0;
    auto& transport = instance.transport();
    auto& packets = instance.midi().packets;
    packets.clear();
    bool ok = true, flooded = false;

    for (int64_t start = 0; start < total && ok && !flooded && end == total;) {
        size_t blocks = 0, events = 0;
        int64_t frames = 0;
        while (start < total && blocks < plans.size()) {
            BlockPlan& plan = plans[blocks];
            const int n = int(std::min<int64_t>(block, total - start));
            plan.start = start;
            plan.frames = n;
            plan.beat = blockTimes.beatAt(double(start) / rate);
            plan.tempo = blockTimes.tempoAt(plan.beat);
            const auto& meter = meters.at(plan.beat);
            plan.numerator = meter.numerator;
            plan.denominator = meter.denominator;
            plan.packets.clear();
            while (haveNext && next.position < start + n) {
                if (int64_t(plan.packets.size()) >= kMaxEventsPerBlock) {
                    *stopped = kFloodError;
                    flooded = true;
                    break;
                }
                AAX_CMidiPacket packet;
                packet.mTimestamp = uint32_t(std::max<int64_t>(0, next.position - start));
                packet.mLength = uint32_t(next.length);
                std::memcpy(packet.mData, next.bytes, 3);
                plan.packets.push_back(packet);
                haveNext = fetch();
            }
            if (flooded)
                break; // the blocks before it are rendered; this one is not
            ++blocks;
            events += plan.packets.size();
            frames += n;
            start += n;
            sinceTick += n;
            if (sinceTick >= tickFrames || events >= kRunEvents)
                break;
        }
        if (blocks == 0)
            break;

        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = processCpuSeconds();
        int64_t at = 0;
        for (size_t b = 0; b < blocks; ++b) {
            BlockPlan& plan = plans[b];
            transport.playing = true;
            transport.tempo = plan.tempo;
            transport.numerator = plan.numerator;
            transport.denominator = plan.denominator;
            transport.sampleLocation = plan.start;
            transport.beatPosition = plan.beat;
            packets.swap(plan.packets);
            for (int c = 0; c < channels; ++c)
                outs[size_t(c)] = buffers[size_t(c)].data() + at;
            instance.render(outs.data(), plan.frames);
            packets.swap(plan.packets);
            at += plan.frames;
        }
        cpuSeconds += processCpuSeconds() - c0;
        renderSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

        for (int c = 0; c < channels; ++c)
            outs[size_t(c)] = buffers[size_t(c)].data();
        if (automatic) {
            const int64_t runStart = start - frames;
            frames = automaticTailFrames(outs.data(), channels, runStart, frames, musicEnd, quietLevel,
                                         quietFrames, &lastLoud);
            if (runStart + frames < start)
                end = runStart + frames; // quiet for long enough: the render ends here
            else if (start > total - fadeFrames)
                fadeOut(outs.data(), channels, runStart, frames, total, fadeFrames);
        }
        levels.add(outs.data(), frames);
        ok = sink(outs.data(), int(frames));
        while (sinceTick >= tickFrames) {
            sinceTick -= tickFrames;
            instance.tick(PluginInstance::kIdleTickMs);
        }
        if (options.progress)
            options.progress(std::min(1.0, double(start) / double(std::max<int64_t>(1, expected))));
        if (end < total)
            break;
    }
    transport.playing = false;
    if (options.channelMask != 0xFFFF)
        while (fetch()) {
        } // the notes of left-out channels after the end are counted too
    if (stats) {
        stats->frames = end;
        stats->seconds = double(end) / rate;
        stats->tailSeconds = double(std::max<int64_t>(0, end - musicEnd)) / rate;
        stats->tailCut = automatic && end == total && lastLoud > total - quietFrames;
        stats->peakDb.assign(size_t(channels), -200.0);
        for (int c = 0; c < channels; ++c)
            stats->peakDb[size_t(c)] = levels.peak(c) > 0.0 ? 20.0 * std::log10(levels.peak(c)) : -200.0;
        const double meanSquare = end > 0 ? levels.sumSquares() / (double(end) * channels) : 0.0;
        stats->rmsDb = meanSquare > 0.0 ? 10.0 * std::log10(meanSquare) : -200.0;
        stats->realTimeFactor = renderSeconds > 0.0 ? stats->seconds / renderSeconds : 0.0;
        stats->cpuSeconds = cpuSeconds;
        stats->cpuRealTimeFactor = cpuSeconds > 0.0 ? stats->seconds / cpuSeconds : 0.0;
        stats->skippedNotes = skippedNotes;
    }
    return ok && !flooded;
}

} // namespace

struct WavStream::Impl {
    Impl(int bits, uint32_t seed) : sink(bits, seed) {}
    WavSink sink;
    bool open = false;
};

WavStream::WavStream(int bits, uint32_t seed) : impl_(std::make_unique<Impl>(bits, seed)) {}

WavStream::~WavStream() {
    if (impl_->open)
        impl_->sink.abandon();
}

bool WavStream::open(const std::string& path, int rate, int channels, std::string* error) {
    impl_->open = impl_->sink.open(path, rate, channels, error);
    return impl_->open;
}

bool WavStream::write(const float* const* channels, int frames) {
    return impl_->open && impl_->sink.write(channels, frames);
}

bool WavStream::finish(std::string* error) {
    if (!impl_->open)
        return false;
    impl_->open = false;
    return impl_->sink.finish(error);
}

bool renderToWav(PluginInstance& instance, const MidiSequence& sequence, const RenderOptions& options,
                 RenderStats* stats, std::string* error) {
    if (options.bits != 16 && options.bits != 24 && options.bits != 32) {
        if (error)
            *error = "--bits must be 16, 24 or 32";
        return false;
    }
    auto sink = std::make_unique<WavSink>(options.bits, options.seed);
    if (!sink->open(options.outputPath, int(std::lround(options.sampleRate)), instance.outputChannels(),
                    error))
        return false;
    if (options.temporaryFile)
        options.temporaryFile(sink->temporaryPath());
    // An automatic tail mostly ends within a few seconds; a longer one grows the file as it goes.
    sink->reserve(renderFrames(sequence, options.sampleRate,
                               options.automaticTail ? std::min(options.maxTailSeconds, 2.0) : options.tailSeconds));
    const char* stopped = nullptr;
    const bool rendered = renderLoop(
        instance, sequence, options, stats, [&](const float* const* ch, int n) { return sink->write(ch, n); },
        &stopped);
    bool ok = rendered;
    if (!rendered) {
        const int e = errno;
        sink->abandon();
        if (error)
            *error = stopped ? std::string(stopped)
                             : "writing the output file " + options.outputPath + " failed: " + std::strerror(e);
    } else {
        ok = sink->finish(error);
    }
    if (stats)
        stats->clippedSamples = sink->clipped();
    if (options.temporaryFile)
        options.temporaryFile("");
    return ok;
}

bool renderToBuffer(PluginInstance& instance, const MidiSequence& sequence, const RenderOptions& options,
                    std::vector<float>* interleaved, RenderStats* stats) {
    interleaved->clear();
    const int channels = instance.outputChannels();
    const char* stopped = nullptr;
    return renderLoop(
        instance, sequence, options, stats,
        [&](const float* const* ch, int n) {
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c)
                    interleaved->push_back(ch[c][i]);
            return true;
        },
        &stopped);
}

} // namespace lumora::host
