#include "engine/content/WavFileWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/content/Sample.h"
#include "platform/Random.h"

namespace Orb::Zx {

namespace {

// rand() / 32767 as the format's dither source: a uniform value in 0..1.
constexpr float kRandScale = 3.0518509e-05f;

void putLe16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void putLe32(uint8_t* p, uint32_t v) {
    putLe16(p, v);
    putLe16(p + 2, v >> 16);
}
void putFloat(uint8_t* p, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    putLe32(p, bits);
}

// "smpl" with the root key and fine tune as unity note and pitch fraction, and the loop as one
// forward loop when the sample has one (else no loop record).
bool writeSmplChunk(ZxFile* file, const Sample& sample) {
    const bool loop = sample.hasLoop();
    const uint32_t bodySize = loop ? 36 + 24 : 36;
    uint8_t b[36 + 24] = {};
    // The fraction is in [-0.5, 0.5): whole semitones of the fine tune move into the root key,
    // and a negative fraction belongs to the key below (a reader raises it again).
    const float fine = std::isfinite(sample.fineTune) ? sample.fineTune : 0.0f;
    const double whole = std::floor(double(fine) + 0.5);
    const double fraction = double(fine) - whole;
    int unity = sample.rootKey + int(std::clamp(whole, -256.0, 256.0)) - (fraction < 0.0 ? 1 : 0);
    unity = std::clamp(unity, 0, 127);
    putLe32(b + 8, uint32_t(1e9 / double(sample.rate > 0.0f ? sample.rate : 44100.0f)));
    putLe32(b + 12, uint32_t(unity));
    putLe32(b + 16, uint32_t(int32_t(std::ldexp(fraction, 32))));
    if (loop) {
        putLe32(b + 28, 1);
        putLe32(b + 44, uint32_t(sample.loopStart()));
        putLe32(b + 48, uint32_t(sample.loopEnd - 1));
        const double loopFraction = std::clamp(double(sample.loopFraction), 0.0, 0.99999999);
        putLe32(b + 52, uint32_t(std::ldexp(loopFraction, 32)));
    }
    return writeWavChunkHeader(file, "smpl", bodySize) && file->write(b, bodySize);
}

// "acid" flags: a one-shot, the root note is set, stretching follows the tempo.
constexpr uint32_t kAcidOneShot = 1, kAcidStretch = 4;

// "acid": a sample that loops (its own loop, or slices, which make a reader loop it whole) is a
// loop, any other a one-shot; with a tempo it stretches, and its length in beats goes along.
// Root note 0 and flag 2 clear: the root key is the "smpl" chunk's.
bool writeAcidChunk(ZxFile* file, const Sample& sample) {
    constexpr uint32_t kBodySize = 24;
    uint8_t b[kBodySize] = {};
    const bool loops = sample.hasLoop() || sample.sliceCount() > 0;
    const bool tempo = sample.tempo > 0.0f && std::isfinite(sample.tempo);
    putLe32(b, (loops ? 0 : kAcidOneShot) | (tempo ? kAcidStretch : 0));
    if (tempo && sample.rate > 0.0f) {
        const double beats = double(sample.tempo) * double(sample.frames) / double(sample.rate) / 60.0;
        putLe32(b + 12, uint32_t(std::clamp(std::lround(beats), 0L, long(INT32_MAX))));
    }
    putLe16(b + 16, 4);
    putLe16(b + 18, 4);
    putFloat(b + 20, tempo ? sample.tempo : 0.0f);
    return writeWavChunkHeader(file, "acid", kBodySize) && file->write(b, kBodySize);
}

// The maker's chunk with the slice table as its one record: the count, then count + 1 pairs of
// {frame int32, beat float}, the last giving the end.
bool writeSliceChunk(ZxFile* file, const Sample& sample) {
    const int count = sample.sliceCount();
    const uint32_t payload = 4 + 8 * uint32_t(count + 1);
    std::vector<uint8_t> b(8 + payload);
    std::memcpy(b.data(), kSliceRecordTag, 4);
    putLe32(b.data() + 4, payload);
    putLe32(b.data() + 8, uint32_t(count));
    for (int i = 0; i <= count; ++i) {
        putLe32(b.data() + 12 + 8 * i, uint32_t(sample.slices[size_t(i)].frame));
        putFloat(b.data() + 16 + 8 * i, sample.slices[size_t(i)].beat);
    }
    return writeWavChunkHeader(file, "Kqro", uint32_t(b.size())) && file->write(b.data(), int64_t(b.size()));
}

} // namespace

namespace {

constexpr uint32_t kFormatPcm = 1, kFormatFloat = 3;
constexpr uint32_t kDs64Bytes = 28;       // RIFF size, data size, frame count, table length 0
constexpr uint64_t kRiffLimit = 0xFFFFFFFFu; // the largest size a 32-bit RIFF field holds

void putLe64(uint8_t* p, uint64_t v) {
    putLe32(p, uint32_t(v));
    putLe32(p + 4, uint32_t(v >> 32));
}

void putChunkHeader(std::vector<uint8_t>& out, const char id[4], uint32_t size) {
    const size_t at = out.size();
    out.resize(at + kWavChunkHeaderBytes);
    std::memcpy(out.data() + at, id, 4);
    putLe32(out.data() + at + 4, size);
}

} // namespace

std::vector<uint8_t> wavHeaderBytes(int rate, int bits, int channels, const WavLayout& layout,
                                    uint64_t dataBytes) {
    if ((bits != 16 && bits != 24 && bits != 32) || channels < 1 || channels > 255 || rate <= 0)
        return {};
    const bool isFloat = bits == 32;
    const uint32_t blockAlign = uint32_t(bits * channels / 8);
    const uint64_t frames = dataBytes / blockAlign;
    const bool factChunk = layout.extended && isFloat;
    const uint32_t fmtBytes = factChunk ? 18 : 16; // float: cbSize 0, no extension follows

    std::vector<uint8_t> h(12);
    std::memcpy(h.data(), "RIFF\0\0\0\0WAVE", 12);
    const size_t ds64At = h.size();
    if (layout.extended) {
        putChunkHeader(h, "JUNK", kDs64Bytes);
        h.resize(h.size() + kDs64Bytes, 0);
    }
    putChunkHeader(h, "fmt ", fmtBytes);
    const size_t fmt = h.size();
    h.resize(fmt + fmtBytes, 0);
    putLe16(h.data() + fmt, isFloat ? kFormatFloat : kFormatPcm);
    putLe16(h.data() + fmt + 2, uint32_t(channels));
    putLe32(h.data() + fmt + 4, uint32_t(rate));
    putLe32(h.data() + fmt + 8, uint32_t(uint64_t(rate) * blockAlign));
    putLe16(h.data() + fmt + 12, blockAlign);
    putLe16(h.data() + fmt + 14, uint32_t(bits));
    if (factChunk) {
        putChunkHeader(h, "fact", 4);
        h.resize(h.size() + 4);
        putLe32(h.data() + h.size() - 4, uint32_t(std::min<uint64_t>(frames, kRiffLimit)));
    }
    putChunkHeader(h, "data", 0);
    const uint64_t riffBytes = h.size() - 8 + dataBytes + (dataBytes & 1);
    const bool rf64 = layout.extended && (riffBytes > kRiffLimit || dataBytes > kRiffLimit);
    putLe32(h.data() + 4, uint32_t(rf64 ? kRiffLimit : riffBytes));
    putLe32(h.data() + h.size() - 4, uint32_t(rf64 ? kRiffLimit : dataBytes));
    if (rf64) {
        std::memcpy(h.data(), "RF64", 4);
        std::memcpy(h.data() + ds64At, "ds64", 4);
        uint8_t* d = h.data() + ds64At + kWavChunkHeaderBytes;
        putLe64(d, riffBytes);
        putLe64(d + 8, dataBytes);
        putLe64(d + 16, frames);
        putLe32(d + 24, 0);
    }
    return h;
}

bool writeWavHeader(ZxFile** file, const char* path, int rate, int bits, int channels) {
    if (!file)
        return false;
    *file = nullptr;
    std::vector<uint8_t> h = wavHeaderBytes(rate, bits, channels, WavLayout{}, 0);
    if (h.empty())
        return false;
    *file = openStdioFile(path, true);
    if (!*file)
        return false;
    std::memcpy(h.data() + 4, "____", 4); // until finishWavFile
    return (*file)->write(h.data(), kWavHeaderBytes);
}

bool writeWavChunkHeader(ZxFile* file, const char id[4], uint32_t size) {
    if (!file)
        return false;
    uint8_t h[kWavChunkHeaderBytes];
    std::memcpy(h, id, 4);
    putLe32(h + 4, size);
    return file->write(h, kWavChunkHeaderBytes);
}

int32_t ditherToInt(float x, int bits, float r, float rPrev) {
    const double full = bits == 16 ? 32768.0 : 8388608.0;
    if (std::isnan(x))
        x = 0.0f;
    double v = double(x) * full + double(r) - double(rPrev);
    if (v >= 0.0)
        return v >= full - 1.0 ? int32_t(full - 1.0) : int32_t(v);
    // Truncation toward zero minus one, as the format has always done it.
    double t = std::trunc(v) - 1.0;
    return t <= -full ? int32_t(-full) : int32_t(t);
}

bool writeWavData(ZxFile* file, const float* samples, int count) {
    if (!file || count < 0 || (count > 0 && !samples))
        return false;
    const int64_t bytes = int64_t(count) * 3;
    if (bytes > int64_t(INT32_MAX) - 1)
        return false;
    if (!writeWavChunkHeader(file, "data", uint32_t(bytes)))
        return false;
    std::vector<uint8_t> block(size_t(bytes) + (count & 1), 0);
    float rPrev = 0.0f;
    for (int i = 0; i < count; ++i) {
        float r = float(platform::rand()) * kRandScale;
        uint32_t v = uint32_t(ditherToInt(samples[i], 24, r, rPrev));
        rPrev = r;
        block[size_t(i) * 3] = uint8_t(v);
        block[size_t(i) * 3 + 1] = uint8_t(v >> 8);
        block[size_t(i) * 3 + 2] = uint8_t(v >> 16);
    }
    return file->write(block.data(), int32_t(block.size()));
}

bool finishWavFile(ZxFile** file) {
    if (!file || !*file)
        return false;
    ZxFile* f = *file;
    *file = nullptr;
    // A RIFF size field holds 32 bits: a longer file is not a WAV file.
    bool ok = f->position() >= 8 && f->position() - 8 <= int64_t(UINT32_MAX);
    if (ok) {
        uint8_t size[4];
        putLe32(size, uint32_t(f->position() - 8));
        ok = f->seek(4) && f->write(size, 4);
    }
    if (auto* stdio = dynamic_cast<ZxFile_stdio*>(f))
        ok = stdio->close() && ok;
    delete f;
    return ok;
}

bool writeSampleAsWav(Sample* sample, const char* path, bool as24Bit) {
    if (!sample || !path)
        return false;
    sample->rename(path);
    const int depth = sample->depth;
    if ((depth != Sample::kDepth16 && depth != Sample::kDepth24 && depth != Sample::kDepthFloat) || !sample->data ||
        sample->frames < 0)
        return false;
    const int bits = depth == Sample::kDepthFloat && as24Bit ? 24 : depth;
    const int64_t values = int64_t(sample->frames) * sample->channels;
    const int64_t dataBytes = values * (depth / 8);
    if (dataBytes > int64_t(INT32_MAX) - 1 || values * (bits / 8) > int64_t(INT32_MAX) - 1)
        return false;
    ZxFile* file = nullptr;
    bool ok = writeWavHeader(&file, path, int(sample->rate + 0.5f), bits, sample->channels);
    if (ok) {
        if (bits == 24 && depth == Sample::kDepthFloat) {
            ok = writeWavData(file, sample->floatData(), int(values));
        } else {
            static const uint8_t pad = 0;
            ok = writeWavChunkHeader(file, "data", uint32_t(dataBytes)) &&
                 file->write(sample->data, int32_t(dataBytes)) && ((dataBytes & 1) == 0 || file->write(&pad, 1));
        }
    }
    // Root key and fine tune always, then the slices, then what the sample is and its tempo.
    ok = ok && writeSmplChunk(file, *sample);
    if (ok && sample->sliceCount() > 0 && sample->sliceCount() <= kMaxStoredSlices)
        ok = writeSliceChunk(file, *sample);
    if (ok && (sample->sliceCount() > 0 || sample->tempo > 0.0f))
        ok = writeAcidChunk(file, *sample);
    const bool finished = finishWavFile(&file);
    return ok && finished;
}

} // namespace Orb::Zx
