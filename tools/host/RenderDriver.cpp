#include "tools/host/RenderDriver.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

#include "engine/content/WavFileWriter.h"
#include "platform/Random.h"

namespace lumora::host {

// ---- sequences ----

double MidiSequence::secondsAt(double beat) const {
    double seconds = 0.0;
    for (size_t i = 0; i < tempos.size(); ++i) {
        const double start = tempos[i].beat;
        const double end = i + 1 < tempos.size() ? tempos[i + 1].beat : beat;
        if (beat <= start)
            break;
        seconds += (std::min(beat, end) - start) * 60.0 / tempos[i].bpm;
    }
    return seconds;
}

double MidiSequence::beatAt(double seconds) const {
    double elapsed = 0.0;
    for (size_t i = 0; i < tempos.size(); ++i) {
        const double span = i + 1 < tempos.size() ? (tempos[i + 1].beat - tempos[i].beat) * 60.0 / tempos[i].bpm : 1e300;
        if (seconds <= elapsed + span)
            return tempos[i].beat + (seconds - elapsed) * tempos[i].bpm / 60.0;
        elapsed += span;
    }
    return 0.0;
}

double MidiSequence::tempoAt(double beat) const {
    double bpm = tempos.front().bpm;
    for (const auto& t : tempos)
        if (t.beat <= beat)
            bpm = t.bpm;
    return bpm;
}

const MidiSequence::MeterChange& MidiSequence::meterAt(double beat) const {
    const MeterChange* m = &meters.front();
    for (const auto& c : meters)
        if (c.beat <= beat)
            m = &c;
    return *m;
}

bool sequenceFromReader(Orb::Zx::MidiFileReader& reader, MidiSequence* sequence, std::string* error) {
    reader.mergeTracks();
    MidiSequence s;
    s.tempos.clear();
    s.meters.clear();
    for (const Orb::Zx::MidiFileEvent& e : reader.tracks[0]) {
        if (e.isChannelMessage()) {
            MidiSequence::Event ev;
            ev.beat = e.time;
            ev.bytes[0] = e.status;
            ev.bytes[1] = e.data1;
            ev.bytes[2] = e.data2;
            ev.length = (e.status >= 0xC0 && e.status < 0xE0) ? 2 : 3;
            s.events.push_back(ev);
            s.lengthBeats = std::max(s.lengthBeats, e.time);
        } else if (e.bytes && e.status == 0x51 && e.byteCount >= 3) {
            // Each tempo event's own value (the reader reports the first tempo for all).
            const uint32_t micros = uint32_t(e.bytes[0]) << 16 | uint32_t(e.bytes[1]) << 8 | e.bytes[2];
            if (micros > 0)
                s.tempos.push_back({e.time, 60000000.0 / micros});
        } else if (e.bytes && e.status == 0x58 && e.byteCount >= 2 && e.bytes[0] > 0 && (e.bytes[1] & 31) < 8) {
            s.meters.push_back({e.time, e.bytes[0], 1 << (e.bytes[1] & 31)});
        } else if (e.bytes && e.status == 0x2F) {
            s.lengthBeats = std::max(s.lengthBeats, e.time);
        }
    }
    if (s.tempos.empty() || s.tempos.front().beat > 0.0)
        s.tempos.insert(s.tempos.begin(), {0.0, s.tempos.empty() ? 120.0 : s.tempos.front().bpm});
    if (s.meters.empty() || s.meters.front().beat > 0.0)
        s.meters.insert(s.meters.begin(), {0.0, 4, 4});
    if (s.events.empty()) {
        if (error)
            *error = "the MIDI file holds no notes or other channel messages";
        return false;
    }
    *sequence = std::move(s);
    return true;
}

bool loadMidiFile(const std::string& path, MidiSequence* sequence, std::string* error) {
    Orb::Zx::MidiFileReader reader;
    if (!reader.readFile(path.c_str())) {
        if (error)
            *error = "cannot read MIDI file " + path + ": " + reader.error();
        return false;
    }
    std::string why;
    if (!sequenceFromReader(reader, sequence, &why)) {
        if (error)
            *error = "MIDI file " + path + ": " + why;
        return false;
    }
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
    static const uint8_t chords[4][4] = {{48, 55, 64, 71}, {45, 52, 60, 67}, {41, 53, 57, 64}, {43, 50, 59, 65}};
    static const uint8_t arps[4][4] = {{72, 76, 79, 83}, {69, 72, 76, 79}, {65, 69, 72, 76}, {67, 71, 74, 77}};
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
    w.advanceBeats(6.0);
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

namespace {

constexpr uint32_t kIdleTickMs = 50;

// Streams interleaved frames into a WAV file: header, one data chunk patched at the end.
class WavSink {
public:
    WavSink(int bits, uint32_t seed) : bits_(bits), random_(seed) {}
    ~WavSink() { Orb::Zx::finishWavFile(&file_); }

    bool open(const std::string& path, int rate, int channels, std::string* error) {
        channels_ = channels;
        previous_.assign(size_t(channels), 0.0f);
        if (!Orb::Zx::writeWavHeader(&file_, path.c_str(), rate, bits_, channels) ||
            !Orb::Zx::writeWavChunkHeader(file_, "data", 0)) {
            if (error)
                *error = "cannot write the output file " + path;
            return false;
        }
        path_ = path;
        return true;
    }

    bool write(const float* const* channels, int frames) {
        const int bytesPerSample = bits_ / 8;
        bytes_.resize(size_t(frames) * size_t(channels_) * size_t(bytesPerSample));
        uint8_t* p = bytes_.data();
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels_; ++c) {
                const float x = channels[c][i];
                if (bits_ == 32) {
                    std::memcpy(p, &x, 4);
                } else {
                    const float r = random_.nextUnit();
                    const uint32_t v = uint32_t(Orb::Zx::ditherToInt(x, bits_, r, previous_[size_t(c)]));
                    previous_[size_t(c)] = r;
                    for (int b = 0; b < bytesPerSample; ++b)
                        p[b] = uint8_t(v >> (8 * b));
                }
                p += bytesPerSample;
            }
        dataBytes_ += int64_t(bytes_.size());
        if (dataBytes_ > int64_t(INT32_MAX) - 64)
            return false; // beyond what a RIFF file of this writer can hold
        return file_->write(bytes_.data(), int32_t(bytes_.size()));
    }

    bool finish(std::string* error) {
        bool ok = true;
        if (dataBytes_ & 1) {
            const uint8_t pad = 0;
            ok = file_->write(&pad, 1);
        }
        const int32_t end = file_->position();
        uint8_t size[4];
        for (int b = 0; b < 4; ++b)
            size[b] = uint8_t(uint32_t(dataBytes_) >> (8 * b));
        ok = ok && file_->seek(Orb::Zx::kWavHeaderBytes + 4) && file_->write(size, 4) && file_->seek(end);
        ok = Orb::Zx::finishWavFile(&file_) && ok;
        if (!ok && error)
            *error = "writing the output file " + path_ + " failed";
        return ok;
    }

private:
    int bits_;
    platform::RandomStream random_;
    std::vector<float> previous_;
    int channels_ = 0;
    Orb::Zx::ZxFile* file_ = nullptr;
    std::string path_;
    std::vector<uint8_t> bytes_;
    int64_t dataBytes_ = 0;
};

using Sink = std::function<bool(const float* const* channels, int frames)>;

bool renderLoop(PluginInstance& instance, const MidiSequence& seq, const RenderOptions& options, RenderStats* stats,
                const Sink& sink) {
    const double rate = options.sampleRate;
    const int block = std::max(1, options.blockFrames);
    const int channels = instance.outputChannels();
    const int64_t total = int64_t(std::ceil((seq.secondsAt(seq.lengthBeats) + std::max(0.0, options.tailSeconds)) * rate));
    std::vector<int64_t> positions(seq.events.size());
    for (size_t i = 0; i < seq.events.size(); ++i)
        positions[i] = std::llround(seq.secondsAt(seq.events[i].beat) * rate);

    auto buffers = std::vector<std::vector<float>>(size_t(channels), std::vector<float>(size_t(block)));
    auto outs = std::vector<float*>(size_t(channels));
    for (int c = 0; c < channels; ++c)
        outs[size_t(c)] = buffers[size_t(c)].data();
    auto peak = std::vector<double>(size_t(channels), 0.0);
    double sumSquares = 0.0;
    double renderSeconds = 0.0;
    const int64_t tickFrames = std::max<int64_t>(1, int64_t(rate * kIdleTickMs / 1000.0));
    int64_t sinceTick = 0;
    size_t next = 0;
    auto& transport = instance.transport();
    auto& packets = instance.midi().packets;
    packets.reserve(seq.events.size());
    bool ok = true;

    for (int64_t start = 0; start < total && ok; start += block) {
        const int n = int(std::min<int64_t>(block, total - start));
        const double beat = seq.beatAt(double(start) / rate);
        const auto& meter = seq.meterAt(beat);
        transport.playing = true;
        transport.tempo = seq.tempoAt(beat);
        transport.numerator = meter.numerator;
        transport.denominator = meter.denominator;
        transport.sampleLocation = start;
        transport.beatPosition = beat;
        packets.clear();
        while (next < seq.events.size() && positions[next] < start + n) {
            AAX_CMidiPacket p;
            p.mTimestamp = uint32_t(std::max<int64_t>(0, positions[next] - start));
            p.mLength = seq.events[next].length;
            std::memcpy(p.mData, seq.events[next].bytes, 3);
            packets.push_back(p);
            ++next;
        }
        const auto t0 = std::chrono::steady_clock::now();
        instance.render(outs.data(), n);
        renderSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i) {
                const double x = outs[size_t(c)][i];
                peak[size_t(c)] = std::max(peak[size_t(c)], std::fabs(x));
                sumSquares += x * x;
            }
        ok = sink(outs.data(), n);
        sinceTick += n;
        while (sinceTick >= tickFrames) {
            sinceTick -= tickFrames;
            instance.tick(kIdleTickMs);
        }
        if (options.progress)
            options.progress(double(start + n) / double(std::max<int64_t>(1, total)));
    }
    packets.clear();
    transport.playing = false;
    if (stats) {
        stats->frames = total;
        stats->seconds = double(total) / rate;
        stats->peakDb.assign(size_t(channels), -200.0);
        for (int c = 0; c < channels; ++c)
            stats->peakDb[size_t(c)] = peak[size_t(c)] > 0.0 ? 20.0 * std::log10(peak[size_t(c)]) : -200.0;
        const double meanSquare = total > 0 ? sumSquares / (double(total) * channels) : 0.0;
        stats->rmsDb = meanSquare > 0.0 ? 10.0 * std::log10(meanSquare) : -200.0;
        stats->realTimeFactor = renderSeconds > 0.0 ? stats->seconds / renderSeconds : 0.0;
    }
    return ok;
}

} // namespace

bool renderToWav(PluginInstance& instance, const MidiSequence& sequence, const RenderOptions& options,
                 RenderStats* stats, std::string* error) {
    if (options.bits != 16 && options.bits != 24 && options.bits != 32) {
        if (error)
            *error = "--bits must be 16, 24 or 32";
        return false;
    }
    auto sink = std::make_unique<WavSink>(options.bits, options.seed);
    if (!sink->open(options.outputPath, int(std::lround(options.sampleRate)), instance.outputChannels(), error))
        return false;
    bool ok = renderLoop(instance, sequence, options, stats,
                         [&](const float* const* ch, int n) { return sink->write(ch, n); });
    if (!sink->finish(error) || !ok) {
        if (error && error->empty())
            *error = "writing the output file " + options.outputPath + " failed";
        return false;
    }
    return true;
}

bool renderToBuffer(PluginInstance& instance, const MidiSequence& sequence, const RenderOptions& options,
                    std::vector<float>* interleaved, RenderStats* stats) {
    interleaved->clear();
    const int channels = instance.outputChannels();
    return renderLoop(instance, sequence, options, stats, [&](const float* const* ch, int n) {
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                interleaved->push_back(ch[c][i]);
        return true;
    });
}

} // namespace lumora::host
