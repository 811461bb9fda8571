// The audio-file reader on small files built here: every container and data form, the loop,
// key, tempo and slice chunks, and hostile files (truncated, oversized, wrong counts).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "engine/content/PitchAnalysis.h"
#include "engine/content/SampleFile.h"
#include "engine/content/ZxContent.h"
#include "tests/engine/content/AudioFixtures.h"
#include "tests/engine/content/TempDir.h"

using namespace Orb::Zx;
using namespace zxtest;

namespace {

std::string wav16(int channels, int frames, const std::string& extra = {}) {
    ChunkFile f(Container::Riff);
    f.chunk("fmt ", wavFormat(1, channels, 44100, 16)).chunk("data", ramp16(channels * frames));
    f.body += extra;
    return f.bytes();
}

std::string smplBody(uint32_t unity, uint32_t fraction, uint32_t loops, uint32_t start, uint32_t end) {
    std::string s = le(0, 4) + le(0, 4) + le(22675, 4) + le(unity, 4) + le(fraction, 4) + le(0, 4) + le(0, 4) +
                    le(loops, 4) + le(0, 4);
    if (loops)
        s += le(0, 4) + le(0, 4) + le(start, 4) + le(end, 4) + le(0x80000000u, 4) + le(0, 4);
    return s;
}

std::string acidBody(uint32_t flags, uint32_t root, float fine, float tempo) {
    return le(flags, 4) + le(root, 2) + le(0, 2) + floatBits(fine, false) + le(8, 4) + le(4, 2) + le(4, 2) +
           floatBits(tempo, false);
}

} // namespace

// One table over the containers and data forms: frames, form and values.
TEST(SampleFile, DecodesEveryContainerAndDataForm) {
    struct Case {
        const char* name;
        std::string bytes;
        int channels, frames, depth, fileDepth;
        float rate;
        std::vector<float> firstValues;
    };
    const float s16 = 1.0f / 32768.0f;
    std::vector<Case> cases;
    // 16-bit stereo WAV of 1,000 bytes: 250 frames.
    cases.push_back({"wav16", wav16(2, 250), 2, 250, 16, 16, 44100, {0, 7 * s16, 14 * s16}});
    {
        // Float stereo WAV of 1,000 bytes: 125 frames.
        std::string data;
        for (int i = 0; i < 250; ++i)
            data += floatBits(float(i) / 256.0f, false);
        ChunkFile f(Container::Riff);
        f.chunk("fmt ", wavFormat(3, 2, 48000, 32)).chunk("data", data);
        cases.push_back({"wavFloat", f.bytes(), 2, 125, 32, 48, 48000, {0, 1.0f / 256, 2.0f / 256}});
    }
    {
        // 12 bits per sample count as 16; 8-bit WAV data are offset binary.
        ChunkFile f(Container::Riff);
        f.chunk("fmt ", wavFormat(1, 1, 8000, 12, 2)).chunk("data", ramp16(4));
        cases.push_back({"wav12", f.bytes(), 1, 4, 16, 16, 8000, {0, 7 * s16}});
        ChunkFile g(Container::Riff);
        g.chunk("fmt ", wavFormat(1, 1, 8000, 8)).chunk("data", std::string("\x80\x00\xff", 3));
        cases.push_back({"wav8", g.bytes(), 1, 3, 16, 8, 8000, {0, -1.0f, 127.0f / 128}});
    }
    {
        // 24-bit and 32-bit integers, and 64-bit floats.
        ChunkFile f(Container::Riff);
        f.chunk("fmt ", wavFormat(1, 1, 96000, 24)).chunk("data", le(0x800000, 3) + le(0x400000, 3));
        cases.push_back({"wav24", f.bytes(), 1, 2, 24, 24, 96000, {-1.0f, 0.5f}});
        ChunkFile g(Container::Riff);
        g.chunk("fmt ", wavFormat(1, 1, 96000, 32)).chunk("data", le(0x80000000u, 4) + le(0x40000000, 4));
        cases.push_back({"wav32", g.bytes(), 1, 2, 32, 32, 96000, {-1.0f, 0.5f}});
        ChunkFile h(Container::Riff);
        h.chunk("fmt ", wavFormat(3, 1, 96000, 64)).chunk("data", doubleBits(0.25, false) + doubleBits(-0.75, false));
        cases.push_back({"wav64", h.bytes(), 1, 2, 32, 64, 96000, {0.25f, -0.75f}});
    }
    {
        // The extensible format takes its real format from the sub-format: float and integer.
        ChunkFile f(Container::Riff);
        f.chunk("fmt ", wavExtensible(3, 1, 48000, 32)).chunk("data", floatBits(0.5f, false) + floatBits(-0.25f, false));
        cases.push_back({"extFloat", f.bytes(), 1, 2, 32, 48, 48000, {0.5f, -0.25f}});
        ChunkFile g(Container::Riff);
        g.chunk("fmt ", wavExtensible(1, 1, 48000, 32)).chunk("data", le(0x40000000, 4) + le(0xC0000000u, 4));
        cases.push_back({"extInt32", g.bytes(), 1, 2, 32, 32, 48000, {0.5f, -0.5f}});
    }
    {
        // RF64 with its sizes in "ds64", and Wave64.
        const std::string data = ramp16(6);
        ChunkFile f(Container::Rf64);
        f.chunk("ds64", le(0, 8) + le(data.size(), 8) + le(6, 8) + le(0, 4));
        f.chunk("fmt ", wavFormat(1, 2, 44100, 16)).chunk("data", data, 0xFFFFFFFF);
        std::string bytes = f.bytes();
        const uint64_t riffSize = bytes.size() - 8;
        bytes.replace(4, 4, le(0xFFFFFFFF, 4));
        bytes.replace(20, 8, le(riffSize, 8));
        cases.push_back({"rf64", bytes, 2, 3, 16, 16, 44100, {0, 7 * s16}});
        ChunkFile g(Container::Wave64);
        g.chunk("fmt ", wavFormat(1, 1, 22050, 16)).chunk("data", ramp16(5));
        cases.push_back({"w64", g.bytes(), 1, 5, 16, 16, 22050, {0, 7 * s16, 14 * s16}});
    }
    {
        // AIFF: big-endian integers, signed 8-bit data; AIFC variants.
        ChunkFile f(Container::Aiff);
        f.chunk("COMM", aiffCommon(2, 3, 16, 44100)).chunk("SSND", le(0, 8) + ramp16(6, 7, true));
        cases.push_back({"aiff16", f.bytes(), 2, 3, 16, 16, 44100, {0, 7 * s16}});
        ChunkFile g(Container::Aiff);
        g.chunk("COMM", aiffCommon(1, 2, 8, 11025)).chunk("SSND", le(0, 8) + std::string("\x80\x7f", 2));
        cases.push_back({"aiff8", g.bytes(), 1, 2, 16, 8, 11025, {-1.0f, 127.0f / 128}});
        ChunkFile h(Container::Aifc);
        h.chunk("COMM", aiffCommon(1, 2, 16, 44100, "sowt")).chunk("SSND", le(0, 8) + ramp16(2, 7));
        cases.push_back({"sowt", h.bytes(), 1, 2, 16, 16, 44100, {0, 7 * s16}});
        ChunkFile i(Container::Aifc);
        i.chunk("COMM", aiffCommon(1, 2, 32, 44100, "fl32"))
            .chunk("SSND", le(0, 8) + floatBits(0.5f, true) + floatBits(-0.5f, true));
        cases.push_back({"fl32", i.bytes(), 1, 2, 32, 48, 44100, {0.5f, -0.5f}});
        ChunkFile j(Container::Aifc);
        j.chunk("COMM", aiffCommon(1, 1, 64, 44100, "FL64")).chunk("SSND", le(0, 8) + doubleBits(0.125, true));
        cases.push_back({"FL64", j.bytes(), 1, 1, 32, 64, 44100, {0.125f}});
        ChunkFile k(Container::Aifc);
        k.chunk("COMM", aiffCommon(1, 2, 24, 44100, "in24")).chunk("SSND", le(0, 8) + be(0x800000, 3) + be(0x400000, 3));
        cases.push_back({"in24", k.bytes(), 1, 2, 24, 24, 44100, {-1.0f, 0.5f}});
        ChunkFile l(Container::Aifc);
        l.chunk("COMM", aiffCommon(1, 2, 8, 44100, "raw ")).chunk("SSND", le(0, 8) + std::string("\x00\xc0", 2));
        cases.push_back({"raw8", l.bytes(), 1, 2, 16, 8, 44100, {-1.0f, 0.5f}});
        // 8-bit AIFC "NONE" holds signed bytes, like plain AIFF.
        ChunkFile n(Container::Aifc);
        n.chunk("COMM", aiffCommon(1, 2, 8, 44100, "NONE")).chunk("SSND", le(0, 8) + std::string("\x80\x40", 2));
        cases.push_back({"none8", n.bytes(), 1, 2, 16, 8, 44100, {-1.0f, 0.5f}});
        // An SSND offset skips bytes before the data.
        ChunkFile m(Container::Aiff);
        m.chunk("COMM", aiffCommon(1, 2, 16, 44100)).chunk("SSND", be(4, 4) + be(0, 4) + "skip" + ramp16(2, 9, true));
        cases.push_back({"ssndOffset", m.bytes(), 1, 2, 16, 16, 44100, {0, 9 * s16}});
    }
    {
        // CAF linear PCM, big- and little-endian; the data chunk starts with its edit count.
        ChunkFile f(Container::Caf);
        f.chunk("desc", cafDescription(48000, 2, 16, false)).chunk("data", le(0, 4) + ramp16(4, 7, true));
        cases.push_back({"caf16be", f.bytes(), 2, 2, 16, 16, 48000, {0, 7 * s16}});
        ChunkFile g(Container::Caf);
        g.chunk("desc", cafDescription(48000, 1, 24, true)).chunk("data", le(0, 4) + le(0x400000, 3));
        cases.push_back({"caf24le", g.bytes(), 1, 1, 24, 24, 48000, {0.5f}});
        // 32-bit integers, 32- and 64-bit floats in either byte order.
        ChunkFile i(Container::Caf);
        i.chunk("desc", cafDescription(48000, 1, 32, false)).chunk("data", le(0, 4) + be(0x40000000, 4) + be(0xC0000000u, 4));
        cases.push_back({"caf32be", i.bytes(), 1, 2, 32, 32, 48000, {0.5f, -0.5f}});
        ChunkFile j(Container::Caf);
        j.chunk("desc", cafDescription(48000, 2, 32, true, true))
            .chunk("data", le(0, 4) + floatBits(0.25f, false) + floatBits(-0.75f, false));
        cases.push_back({"cafFloatLe", j.bytes(), 2, 1, 32, 48, 48000, {0.25f, -0.75f}});
        ChunkFile k(Container::Caf);
        k.chunk("desc", cafDescription(48000, 1, 64, false, true)).chunk("data", le(0, 4) + doubleBits(-0.125, true));
        cases.push_back({"cafDoubleBe", k.bytes(), 1, 1, 32, 64, 48000, {-0.125f}});
        // A data chunk of unknown size runs to the end of the file.
        ChunkFile h(Container::Caf);
        h.chunk("desc", cafDescription(8000, 1, 16, false)).chunk("data", le(0, 4) + ramp16(3, 7, true), -1);
        std::string bytes = h.bytes();
        bytes.replace(bytes.size() - 10 - 8, 8, std::string(8, '\xff'));
        cases.push_back({"cafOpenEnded", bytes, 1, 3, 16, 16, 8000, {0, 7 * s16, 14 * s16}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadResult r = readBytes(c.bytes);
        ASSERT_TRUE(r.sample) << r.message;
        EXPECT_EQ(r.message, "");
        const Sample& s = *r.sample;
        EXPECT_EQ(s.channels, c.channels);
        EXPECT_EQ(s.frames, c.frames);
        EXPECT_EQ(s.depth, c.depth);
        EXPECT_EQ(s.fileDepth, c.fileDepth);
        EXPECT_EQ(s.rate, c.rate);
        EXPECT_GE(s.size, uint32_t(c.frames * c.channels * s.bytesPerValue()));
        for (size_t i = 0; i < c.firstValues.size(); ++i)
            EXPECT_EQ(valueAt(s, int64_t(i)), c.firstValues[i]) << "value " << i;
    }
}

TEST(SampleFile, RefusedVariantsGiveTheirMessage) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
        bool wide = true;
    };
    auto wav = [](const std::string& fmt) {
        ChunkFile f(Container::Riff);
        f.chunk("fmt ", fmt).chunk("data", ramp16(8));
        return f.bytes();
    };
    auto aifc = [](const std::string& comm) {
        ChunkFile f(Container::Aifc);
        f.chunk("COMM", comm).chunk("SSND", le(0, 8) + ramp16(8));
        return f.bytes();
    };
    auto caf = [](const std::string& desc) {
        ChunkFile f(Container::Caf);
        f.chunk("desc", desc).chunk("data", le(0, 4) + ramp16(8));
        return f.bytes();
    };
    std::string aac = cafDescription(44100, 1, 16, false);
    aac.replace(8, 4, "aac ");
    std::string nanRate = cafDescription(std::nan(""), 1, 16, false);
    const std::vector<Case> cases = {
        {"adpcm", wav(wavFormat(2, 1, 44100, 4)), "Unsupported data format (2)"},
        {"extensibleAlaw", wav(wavExtensible(6, 1, 44100, 8)), "Unsupported data format (6)"},
        {"int64", wav(wavFormat(1, 1, 44100, 64)), "Unsupported bit depth (64)"},
        {"floatNarrow", wav(wavFormat(3, 1, 44100, 32)), "Unsupported bit depth (48)", false},
        {"int32Narrow", wav(wavFormat(1, 1, 44100, 32)), "Unsupported bit depth (32)", false},
        {"rateZero", wav(wavFormat(1, 1, 0, 16)), "Unsupported sample rate"},
        {"rateTooHigh", wav(wavFormat(1, 1, 2000000, 16)), "Unsupported sample rate"},
        {"noChannels", wav(wavFormat(1, 0, 44100, 16, 2)), "Unknown data format"},
        {"tooManyChannels", wav(wavFormat(1, 256, 44100, 16, 2)), "Unsupported channel count (256)"},
        {"ulaw", aifc(aiffCommon(1, 8, 16, 44100, "ulaw")), "Unsupported data format (ulaw)"},
        {"sowt32", aifc(aiffCommon(1, 8, 32, 44100, "sowt")), "Unsupported bit depth (32)"},
        {"raw16", aifc(aiffCommon(1, 8, 16, 44100, "raw ")), "Unsupported bit depth (16)"},
        {"aiff40", [] {
             ChunkFile f(Container::Aiff);
             f.chunk("COMM", aiffCommon(1, 1, 40, 44100)).chunk("SSND", le(0, 8) + std::string(5, '\0'));
             return f.bytes();
         }(),
         "Unsupported bit depth (40)"},
        {"cafAac", caf(aac), "Unsupported data format (aac )"},
        {"cafFloat16", caf(cafDescription(44100, 1, 16, false, true)), "Unsupported bit depth (16)"},
        {"cafFloatNarrow", caf(cafDescription(44100, 1, 32, false, true)), "Unsupported bit depth (48)", false},
        {"caf8", caf(cafDescription(44100, 1, 8, false)), "Unsupported bit depth (8)"},
        {"cafNanRate", caf(nanRate), "Unsupported sample rate"},
        {"orbx", wav16(1, 4, "orbx" + le(4, 4) + "juni"), "Unsupported Juniper file"},
        {"noData", [] {
             ChunkFile f(Container::Riff);
             f.chunk("fmt ", wavFormat(1, 1, 44100, 16));
             return f.bytes();
         }(),
         "No sample data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadResult r = readBytes(c.bytes, c.wide);
        EXPECT_FALSE(r.sample);
        EXPECT_EQ(r.message, c.message);
        EXPECT_LT(r.message.size(), size_t(ChunkParser::kMessageSize));
    }
    // Not a container at all: no message, so the store keeps looking.
    for (const std::string& other : {std::string("OggS\0\0\0\0\0\0\0\0", 12), std::string("RIFF\4\0\0\0AVI ", 12),
                                     std::string("RIF")}) {
        ReadResult r = readBytes(other);
        EXPECT_FALSE(r.sample);
        EXPECT_EQ(r.message, "");
    }
}

TEST(SampleFile, LoopKeyTuneAndTempoChunks) {
    // "smpl": loop 100..199 is end 200, length 100; a fraction of 0x80000000 is -0.5 on key 61.
    {
        ReadResult r = readBytes(wav16(1, 400, "smpl" + le(60, 4) + smplBody(60, 0x80000000u, 1, 100, 199)));
        ASSERT_TRUE(r.sample) << r.message;
        EXPECT_EQ(r.sample->loopEnd, 200);
        EXPECT_EQ(r.sample->loopLength, 100);
        EXPECT_EQ(r.sample->loopFraction, 0.5f);
        EXPECT_EQ(r.sample->rootKey, 61);
        EXPECT_EQ(r.sample->fineTune, -0.5f);
        EXPECT_EQ(r.message, "");
    }
    // A loop must lie inside the frames with a positive length; else there is none, with a
    // warning.
    struct LoopCase {
        uint32_t start, end;
        int loopEnd, loopLength;
        const char* message;
    };
    for (LoopCase c : {LoopCase{100, 999, 0, 0, "Invalid loop end"}, LoopCase{300, 100, 0, 0, "Invalid loop length"},
                       LoopCase{500, 600, 0, 0, "Invalid loop end"}, LoopCase{0, 399, 400, 400, ""},
                       LoopCase{0xFFFFFFF0u, 0xFFFFFFFFu, 0, 0, "Invalid loop end"}}) {
        ReadResult r = readBytes(wav16(1, 400, "smpl" + le(60, 4) + smplBody(60, 0, 1, c.start, c.end)));
        ASSERT_TRUE(r.sample) << c.start;
        EXPECT_EQ(r.sample->loopEnd, c.loopEnd) << c.start;
        EXPECT_EQ(r.sample->loopLength, c.loopLength) << c.start;
        EXPECT_EQ(r.message, c.message) << c.start;
        EXPECT_GE(r.sample->loopStart(), 0);
        EXPECT_LE(r.sample->loopEnd, r.sample->frames);
    }
    // "acid": a tempo of 120 is taken, 1000 is not; flag 2 sets the root key and tune.
    for (float tempo : {120.0f, 1000.0f, std::nanf("")}) {
        ReadResult r = readBytes(wav16(1, 10, "acid" + le(24, 4) + acidBody(4 | 2, 0x1C5, 0.25f, tempo)));
        ASSERT_TRUE(r.sample);
        EXPECT_EQ(r.sample->tempo, tempo == 120.0f ? 120.0f : 0.0f);
        EXPECT_EQ(r.sample->rootKey, 0x45);
        EXPECT_EQ(r.sample->fineTune, 0.25f);
    }
    // Short chunks are skipped with a warning and the file still reads.
    for (const char* id : {"smpl", "acid"}) {
        ReadResult r = readBytes(wav16(1, 10, std::string(id) + le(20, 4) + std::string(20, '\x7f')));
        ASSERT_TRUE(r.sample) << id;
        EXPECT_EQ(r.message, std::string("Short '") + id + "' chunk");
        EXPECT_EQ(r.sample->rootKey, 60);
        EXPECT_FALSE(r.sample->hasLoop());
    }
    // A loop with a zero-length smpl loop record (count 1, no record) is skipped too.
    ReadResult r = readBytes(wav16(1, 10, "smpl" + le(36, 4) + smplBody(72, 0, 1, 0, 0).substr(0, 36)));
    ASSERT_TRUE(r.sample);
    EXPECT_EQ(r.sample->rootKey, 72);
    EXPECT_FALSE(r.sample->hasLoop());
}

TEST(SampleFile, AppleLoopAndMarkerChunks) {
    // AIFF: INST names a forward sustain loop between two markers of MARK; basc gives the beats,
    // trns the slices.
    const int frames = 44100;
    std::string mark = be(3, 2);
    mark += be(1, 2) + be(1000, 4) + std::string("\x05start", 6);  // odd name: no pad
    mark += be(7, 2) + be(9999, 4) + std::string("\x00\x00", 2);    // empty name: padded
    mark += be(2, 2) + be(30000, 4) + std::string("\x03""end", 4);
    std::string inst = std::string("\x3c\xf6", 2) + std::string(6, '\0') + be(1, 2) + be(1, 2) + be(2, 2) +
                       std::string(6, '\0');
    std::string basc = be(1, 4) + be(8, 4) + be(0, 2) + be(0, 2) + be(4, 2) + be(4, 2) + std::string(68, '\0');
    std::string trns(80 + 24 * 3, '\0');
    trns.replace(74, 2, be(3, 2));
    for (int i = 0; i < 3; ++i)
        trns.replace(size_t(80 + 24 * i), 4, be(uint64_t(i * 11025), 4));
    ChunkFile f(Container::Aiff);
    f.chunk("COMM", aiffCommon(1, frames, 16, 44100)).chunk("MARK", mark).chunk("INST", inst + std::string(6, '\0'));
    f.chunk("basc", basc).chunk("trns", trns).chunk("SSND", le(0, 8) + std::string(size_t(frames) * 2, '\0'));
    ReadResult r = readBytes(f.bytes());
    ASSERT_TRUE(r.sample) << r.message;
    const Sample& s = *r.sample;
    EXPECT_EQ(s.rootKey, 60);
    EXPECT_FLOAT_EQ(s.fineTune, -0.1f);
    EXPECT_EQ(s.loopEnd, 30000);
    EXPECT_EQ(s.loopLength, 29000);
    // 8 beats in one second: 480 bpm; slices at quarter seconds are 2 beats apart.
    EXPECT_FLOAT_EQ(s.tempo, 480.0f);
    ASSERT_EQ(s.sliceCount(), 3);
    EXPECT_EQ(s.slices[1].frame, 11025);
    EXPECT_FLOAT_EQ(s.slices[1].beat, 2.0f);
    EXPECT_EQ(s.slices[3].frame, frames);
    EXPECT_FLOAT_EQ(s.slices[3].beat, 8.0f);

    // Counts that overrun their chunks and a zero divisor are ignored; a sliced sample without
    // a loop then loops whole.
    std::string badTrns = trns;
    badTrns.replace(74, 2, be(4, 2));
    std::string zeroDivisor = basc;
    zeroDivisor.replace(14, 2, be(0, 2));
    ChunkFile g(Container::Aiff);
    g.chunk("COMM", aiffCommon(1, 100, 16, 44100)).chunk("basc", zeroDivisor).chunk("trns", badTrns);
    g.chunk("SSND", le(0, 8) + std::string(200, '\0'));
    ReadResult bad = readBytes(g.bytes());
    ASSERT_TRUE(bad.sample);
    EXPECT_EQ(bad.message, "Short 'trns' chunk");
    EXPECT_EQ(bad.sample->sliceCount(), 0);
    EXPECT_EQ(bad.sample->tempo, 0.0f);

    // Slices past the end are kept inside the frames; they make the sample loop whole.
    trns.replace(80 + 48, 4, be(0x7FFFFFF0, 4));
    ChunkFile h(Container::Aiff);
    h.chunk("COMM", aiffCommon(1, 100, 16, 44100)).chunk("trns", trns).chunk("SSND", le(0, 8) + std::string(200, '\0'));
    ReadResult clamped = readBytes(h.bytes());
    ASSERT_TRUE(clamped.sample);
    ASSERT_EQ(clamped.sample->sliceCount(), 3);
    for (const SampleSlice& slice : clamped.sample->slices)
        EXPECT_LE(slice.frame, 100);
    EXPECT_EQ(clamped.sample->loopEnd, 100);
    EXPECT_EQ(clamped.sample->loopLength, 100);

    // CAF: "inst" root and tune (a rest above 0.5 rounds the key up), "mark" loop markers.
    std::string cafMarks = be(0, 4) + be(2, 4);
    cafMarks += "slbg" + doubleBits(250.0, true) + std::string(16, '\0');
    cafMarks += "slen" + doubleBits(750.0, true) + std::string(16, '\0');
    ChunkFile c(Container::Caf);
    c.chunk("desc", cafDescription(44100, 1, 16, false)).chunk("inst", floatBits(61.75f, true) + std::string(44, '\0'));
    c.chunk("mark", cafMarks).chunk("data", le(0, 4) + std::string(2000, '\0'));
    ReadResult caf = readBytes(c.bytes());
    ASSERT_TRUE(caf.sample) << caf.message;
    EXPECT_EQ(caf.sample->rootKey, 62);
    EXPECT_FLOAT_EQ(caf.sample->fineTune, -0.25f);
    EXPECT_EQ(caf.sample->loopEnd, 750);
    EXPECT_EQ(caf.sample->loopLength, 500);
    // A marker count that does not fit its chunk is ignored.
    std::string tooMany = cafMarks;
    tooMany.replace(4, 4, be(3, 4));
    ChunkFile d(Container::Caf);
    d.chunk("desc", cafDescription(44100, 1, 16, false)).chunk("mark", tooMany).chunk("data", le(0, 4) + ramp16(10));
    ReadResult noMarks = readBytes(d.bytes());
    ASSERT_TRUE(noMarks.sample);
    EXPECT_FALSE(noMarks.sample->hasLoop());
    EXPECT_EQ(noMarks.message, "Short 'mark' chunk");
}

TEST(SampleFile, MakerChunkKeepsRecordsAndRestoresThePitchCurve) {
    const int frames = 1000; // 1000 / 256 + 2 = 5 points
    std::string points;
    for (int i = 0; i < 5; ++i)
        points += floatBits(100.0f + float(i), false) + floatBits(i == 2 ? -0.9f : 0.9f, false);
    auto withMaker = [&](const std::string& records) {
        ChunkFile f(Container::Riff);
        f.chunk("Kqro", records).chunk("fmt ", wavFormat(1, 1, 44100, 16)).chunk("data", ramp16(frames));
        return f.bytes();
    };
    const std::string stpi = "StPi" + le(16, 4) + std::string(16, '\x01');
    {
        ReadResult r = readBytes(withMaker(stpi + "PitA" + le(points.size(), 4) + points));
        ASSERT_TRUE(r.sample);
        auto* curve = static_cast<PitchAnalysis*>(r.sample->findMetadata(PitchAnalysis::kTag));
        ASSERT_TRUE(curve);
        EXPECT_EQ(curve->pointCount(), 4);
        EXPECT_EQ(curve->point(4).period, 104.0f);
        EXPECT_EQ(curve->pitchAt(128.0), 100.5f);
        EXPECT_EQ(curve->pitchAt(600.0), 102.0f); // point 2 marks a jump
        EXPECT_TRUE(r.sample->makerChunk.empty());
    }
    struct Case {
        const char* name;
        std::string records;
        bool curve;
        size_t keptBytes;
    };
    std::string nanPoints = points;
    nanPoints.replace(8, 4, floatBits(std::nanf(""), false));
    const std::vector<Case> cases = {
        {"records kept", stpi + std::string(8, '\0'), false, stpi.size() + 8},
        {"wrong size", "PitA" + le(32, 4) + points.substr(0, 32), false, 0},
        {"not a number", "PitA" + le(40, 4) + nanPoints, false, 0},
        {"overrunning header", stpi + "PitA" + le(1000, 4) + points, false, stpi.size() + 8 + points.size()},
        {"overrunning length", "StPi" + le(0xFFFFFFF8u, 4) + std::string(8, '\0'), false, 16},
        {"cut header", stpi + "Pi", false, stpi.size() + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadResult r = readBytes(withMaker(c.records));
        ASSERT_TRUE(r.sample);
        EXPECT_EQ(r.sample->findMetadata(PitchAnalysis::kTag) != nullptr, c.curve);
        EXPECT_EQ(r.sample->makerChunk.size(), c.keptBytes);
    }
    // The "minf" chunk sets its flag.
    ReadResult m = readBytes(wav16(1, 4, "minf" + le(4, 4) + "flag"));
    ASSERT_TRUE(m.sample);
    EXPECT_EQ(m.sample->minfFlag, 1);
}

TEST(SampleFile, FrameCountIsTheSmallerOfHeaderAndData) {
    // AIFF: the COMM count against the SSND bytes, both ways.
    for (uint32_t declared : {2u, 5u, 1000000u}) {
        ChunkFile f(Container::Aiff);
        f.chunk("COMM", aiffCommon(1, declared, 16, 44100)).chunk("SSND", le(0, 8) + ramp16(5, 7, true));
        ReadResult r = readBytes(f.bytes());
        ASSERT_TRUE(r.sample) << declared;
        EXPECT_EQ(r.sample->frames, int(std::min(declared, 5u)));
    }
    // A data chunk that runs past the end of the file: what is there is read, with a warning.
    for (Container kind : {Container::Riff, Container::Wave64, Container::Caf}) {
        ChunkFile f(kind);
        if (kind == Container::Caf)
            f.chunk("desc", cafDescription(44100, 2, 16, false)).chunk("data", le(0, 4) + ramp16(20), 4 + 4000);
        else
            f.chunk("fmt ", wavFormat(1, 2, 44100, 16)).chunk("data", ramp16(20), 4000);
        std::string bytes = f.bytes();
        bytes.resize(bytes.size() - 1); // half a frame less
        ReadResult r = readBytes(bytes);
        ASSERT_TRUE(r.sample) << int(kind);
        EXPECT_EQ(r.sample->frames, 9) << int(kind);
        EXPECT_EQ(r.message, "File is corrupt");
    }
    // An AIFF whose FORM size is 4 bytes short still parses completely.
    ChunkFile g(Container::Aiff);
    g.chunk("COMM", aiffCommon(1, 4, 16, 44100)).chunk("INST", std::string("\x48\x00", 2) + std::string(18, '\0'));
    g.chunk("SSND", le(0, 8) + ramp16(4, 7, true));
    std::string shortForm = g.bytes();
    shortForm.replace(4, 4, be(shortForm.size() - 12, 4));
    ReadResult r = readBytes(shortForm);
    ASSERT_TRUE(r.sample);
    EXPECT_EQ(r.sample->rootKey, 0x48);
    EXPECT_EQ(r.sample->frames, 4);
}

TEST(SampleFile, HostileStructuresAreRefusedOrBounded) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
        bool reads;
    };
    ChunkFile offset(Container::Aiff);
    offset.chunk("COMM", aiffCommon(1, 4, 16, 44100)).chunk("SSND", be(9, 4) + be(0, 4) + ramp16(4));
    ChunkFile shortCafData(Container::Caf);
    shortCafData.chunk("desc", cafDescription(44100, 1, 16, false)).chunk("data", "ab");
    std::string negativeW64 = ChunkFile(Container::Wave64).chunk("fmt ", wavFormat(1, 1, 44100, 16)).bytes();
    negativeW64.replace(40 + 16, 8, le(10, 8)); // a size below the chunk header
    std::string lists;
    for (int i = 0; i < 100; ++i)
        lists += "LIST" + le(4, 4) + "INFO";
    ChunkFile shortFmt(Container::Riff);
    shortFmt.chunk("fmt ", wavFormat(1, 1, 44100, 16).substr(0, 14)).chunk("data", ramp16(4));
    ChunkFile bigCount(Container::Riff);
    bigCount.chunk("fmt ", wavFormat(1, 1, 44100, 16)).chunk("data", ramp16(4));
    std::string hugeRiff = bigCount.bytes();
    hugeRiff.replace(4, 4, le(0xFFFFFFF0u, 4)); // a container size far beyond the file
    const std::vector<Case> cases = {
        {"ssnd offset past its chunk", offset.bytes(), "File is corrupt", false},
        {"caf data without edit count", shortCafData.bytes(), "Short 'data' chunk", false},
        {"wave64 negative size", negativeW64, "File is corrupt", false},
        {"lists after the data", wav16(1, 4, lists), "", true},
        {"short fmt", shortFmt.bytes(), "Short 'fmt ' chunk", false},
        {"container size beyond the file", hugeRiff, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadResult r = readBytes(c.bytes);
        EXPECT_EQ(bool(r.sample), c.reads);
        EXPECT_EQ(r.message, c.message);
    }
}

// Every prefix of a file rich in chunks, and every single-byte corruption of its header area,
// reads or is refused without a fault (the sanitizers watch the reads).
TEST(SampleFile, EveryTruncationAndByteFlipIsSafe) {
    std::string points;
    for (int i = 0; i < 3; ++i)
        points += floatBits(50.0f, false) + floatBits(0.5f, false);
    std::vector<std::string> files;
    files.push_back(wav16(2, 100, "smpl" + le(60, 4) + smplBody(60, 0, 1, 10, 50) + "acid" + le(24, 4) +
                                      acidBody(6, 60, 0, 120) + "Kqro" + le(8 + points.size(), 4) + "PitA" +
                                      le(points.size(), 4) + points));
    ChunkFile a(Container::Aifc);
    a.chunk("COMM", aiffCommon(2, 50, 16, 44100, "sowt")).chunk("MARK", be(1, 2) + be(1, 2) + be(5, 4) + "\x01x");
    a.chunk("INST", std::string(20, '\x01')).chunk("SSND", le(0, 8) + ramp16(100));
    files.push_back(a.bytes());
    ChunkFile c(Container::Caf);
    c.chunk("desc", cafDescription(44100, 2, 24, true)).chunk("mark", be(0, 4) + be(1, 4) + "slen" + std::string(24, '\0'));
    c.chunk("data", le(0, 4) + std::string(300, '\x11'));
    files.push_back(c.bytes());
    for (const std::string& file : files) {
        for (size_t n = 0; n <= file.size(); ++n) {
            ReadResult r = readBytes(file.substr(0, n));
            if (r.sample) {
                EXPECT_LE(int64_t(r.sample->frames) * r.sample->channels * r.sample->bytesPerValue(),
                          int64_t(r.sample->size));
                EXPECT_LE(r.sample->loopEnd, r.sample->frames);
            }
        }
        for (size_t at = 0; at < std::min<size_t>(file.size(), 160); ++at) {
            for (uint8_t flip : {0x01, 0x80, 0xFF}) {
                std::string bad = file;
                bad[at] = char(uint8_t(bad[at]) ^ flip);
                ReadResult r = readBytes(bad);
                if (r.sample) {
                    EXPECT_LE(r.sample->loopEnd, r.sample->frames);
                }
            }
        }
    }
}

TEST(SampleFile, PreviewLimitKeepsTheStartAndCountsTheRest) {
    // A 40-second WAV with a 20-second limit at 44,100 Hz keeps 882,000 frames.
    ChunkFile f(Container::Riff);
    f.chunk("fmt ", wavFormat(1, 1, 44100, 16)).chunk("data", std::string(size_t(44100) * 40 * 2, '\0'));
    ReadResult r = readBytes(f.bytes(), true, 20.0f);
    ASSERT_TRUE(r.sample);
    EXPECT_EQ(r.sample->frames, 882000);
    EXPECT_EQ(r.sample->framesCut, 882000);
    EXPECT_EQ(r.sample->describe(), "16 bit, 1 channel, 44100 Hz, 40.0 sec (882000 frames)");
}

TEST(SampleFile, ReadsOnlyIntoAFreshSample) {
    MemoryFile file(wav16(1, 4));
    Sample sample("x", new uint8_t[4](), 4, nullptr);
    SampleFile reader;
    EXPECT_FALSE(reader.read(&sample, &file, 0, true, 0));
    EXPECT_EQ(sample.size, 4u); // the sample's own data stay
    EXPECT_EQ(std::string(reader.message()), "Sample already filled");
}

// Through the content store: an audio file becomes a sample, a refused one no item at all.
TEST(SampleFile, ContentStoreLoadsAudioAsSamples) {
    setContentFormats(builtinContentFormats());
    zxtest::TempDir dir;
    struct Listener : ZxContentListener {
        std::vector<int> codes;
        void notify(int code, const char*) override { codes.push_back(code); }
    } listener;
    ZxContent store;
    store.setListener(&listener);
    const std::string good = dir.write("tone.wav", wav16(2, 250));
    ZxContentItem* item = store.load(good.c_str());
    ASSERT_TRUE(item);
    ASSERT_EQ(item->sampleFlag, 1);
    auto* sample = static_cast<Sample*>(item);
    EXPECT_EQ(sample->frames, 250);
    EXPECT_EQ(sample->findZone(0, 0), &sample->zone);
    EXPECT_EQ(store.totalBytes(), 1000);
    ChunkFile f(Container::Riff);
    f.chunk("fmt ", wavFormat(2, 1, 44100, 4)).chunk("data", ramp16(8));
    const std::string refused = dir.write("adpcm.wav", f.bytes());
    EXPECT_EQ(store.load(refused.c_str()), nullptr);
    EXPECT_EQ(listener.codes, (std::vector<int>{kContentLoaded, kContentLoadFailed}));
    EXPECT_EQ(store.items(), item);
    EXPECT_EQ(item->next, nullptr);
    // A preview load of a long file gives a cut sample that is not registered.
    ChunkFile longFile(Container::Riff);
    longFile.chunk("fmt ", wavFormat(1, 1, 8000, 16)).chunk("data", std::string(8000 * 2 * 60, '\0'));
    const std::string minute = dir.write("minute.wav", longFile.bytes());
    ZxContentItem* preview = store.load(minute.c_str(), true, true);
    ASSERT_TRUE(preview);
    EXPECT_EQ(static_cast<Sample*>(preview)->frames, 160000);
    EXPECT_EQ(preview->store, nullptr);
    releaseContentItem(preview);
    releaseContentItem(item);
    store.setListener(nullptr);
}

// Files from 5 MiB on are read chunk by chunk and converted in steps: the result is the same as
// for a file held whole, across the step boundaries, and a cut large file keeps what it holds.
TEST(SampleFile, LargeFilesAreStreamedWithTheSameResult) {
    const int frames = 1100000; // 24-bit stereo: 6.6 MB
    std::string data;
    data.reserve(size_t(frames) * 6);
    for (int i = 0; i < frames * 2; ++i)
        put(data, uint32_t((i * 2654435761u) >> 8), 3, true);
    ChunkFile f(Container::Aiff);
    f.chunk("COMM", aiffCommon(2, frames, 24, 48000)).chunk("SSND", le(0, 8) + data);
    f.chunk("INST", std::string("\x40\x00", 2) + std::string(18, '\0'));
    const std::string bytes = f.bytes();
    ASSERT_GT(bytes.size(), size_t(5) << 20);
    ReadResult r = readBytes(bytes);
    ASSERT_TRUE(r.sample) << r.message;
    EXPECT_EQ(r.sample->frames, frames);
    EXPECT_EQ(r.sample->rootKey, 0x40); // a chunk after the data
    for (int64_t v : {int64_t(0), int64_t(349524), int64_t(349525), int64_t(349526), int64_t(frames) * 2 - 1}) {
        const uint32_t expect = uint32_t((uint32_t(v) * 2654435761u) >> 8) & 0xFFFFFF;
        const uint8_t* p = r.sample->int24Data() + 3 * v;
        EXPECT_EQ(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16, expect) << v;
    }
    ReadResult cut = readBytes(bytes.substr(0, 6000000));
    ASSERT_TRUE(cut.sample);
    EXPECT_EQ(cut.message, "File is corrupt");
    EXPECT_EQ(cut.sample->frames, (6000000 - 12 - 26 - 16) / 6); // FORM, COMM, SSND headers
    EXPECT_EQ(cut.sample->rootKey, 60);
}

// The base parser walks into "LIST" chunks, to a bounded depth however deep a file nests them.
TEST(ChunkParser, DescendsIntoListsToABoundedDepth) {
    struct Recorder : ChunkParser {
        std::vector<std::pair<uint32_t, uint32_t>> seen; // container type, chunk id
        bool handleChunk(uint32_t type, uint32_t id, int64_t size, int64_t at) override {
            seen.emplace_back(type, id);
            return ChunkParser::handleChunk(type, id, size, at);
        }
    };
    std::string nested = "INAM" + le(4, 4) + "deep";
    for (int i = 0; i < 40; ++i)
        nested = "LIST" + le(4 + nested.size(), 4) + "INFO" + nested;
    ChunkFile f(Container::Riff);
    f.chunk("LIST", "INFO" + std::string("IART") + le(2, 4) + "me").chunk("data", "ab");
    f.body += nested;
    MemoryFile file(f.bytes());
    Recorder parser;
    EXPECT_TRUE(parser.parse(&file, 5, 0));
    ASSERT_GE(parser.seen.size(), 3u);
    EXPECT_EQ(parser.seen[1], std::make_pair(fourCC("INFO"), fourCC("IART")));
    EXPECT_EQ(parser.seen[2], std::make_pair(ChunkParser::kWave, fourCC("data")));
    // One entry per level walked: the top level, then kMaxListDepth levels inside.
    EXPECT_EQ(parser.seen.size(), 4u + ChunkParser::kMaxListDepth);
}

// Floating-point data: NaN and infinities become 0 while converting, with a warning, in every
// float form; finite values are kept as written up to +96 dB over full scale and clamped beyond.
// A stray last value alone (a writer's leftover) is zeroed without a warning.
TEST(SampleFile, NonFiniteFloatValuesAreZeroedWithAWarningAndHugeOnesClamped) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> values = {0.5f, std::nanf(""), -0.25f, inf, -inf, 1e30f, 9.5f, -10.5f, 0.125f};
    const std::vector<float> expect = {0.5f, 0.0f, -0.25f, 0.0f, 0.0f, 65536.0f, 9.5f, -10.5f, 0.125f};
    auto floats = [](const std::vector<float>& v, bool big) {
        std::string s;
        for (float x : v)
            s += floatBits(x, big);
        return s;
    };
    auto doubles = [](const std::vector<float>& v, bool big) {
        std::string s;
        for (float x : v)
            s += doubleBits(x == 1e30f ? 1e300 : double(x), big);
        return s;
    };
    const int n = int(values.size());
    ChunkFile wav(Container::Riff), wav64(Container::Riff), aifc(Container::Aifc), aifc64(Container::Aifc);
    wav.chunk("fmt ", wavFormat(3, 1, 48000, 32)).chunk("data", floats(values, false));
    wav64.chunk("fmt ", wavFormat(3, 1, 48000, 64)).chunk("data", doubles(values, false));
    aifc.chunk("COMM", aiffCommon(1, uint32_t(n), 32, 48000, "fl32")).chunk("SSND", le(0, 8) + floats(values, true));
    aifc64.chunk("COMM", aiffCommon(1, uint32_t(n), 64, 48000, "fl64")).chunk("SSND", le(0, 8) + doubles(values, true));
    for (const auto& [name, bytes] : {std::pair{"wavFloat", wav.bytes()}, std::pair{"wavDouble", wav64.bytes()},
                                      std::pair{"fl32", aifc.bytes()}, std::pair{"fl64", aifc64.bytes()}}) {
        SCOPED_TRACE(name);
        ReadResult r = readBytes(bytes);
        ASSERT_TRUE(r.sample) << r.message;
        EXPECT_EQ(r.message, "Invalid float values zeroed");
        ASSERT_EQ(r.sample->frames, n);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(valueAt(*r.sample, i), expect[size_t(i)]) << i;
    }
    // Only the last value out of range: zeroed silently.
    ChunkFile last(Container::Riff);
    last.chunk("fmt ", wavFormat(3, 1, 48000, 32)).chunk("data", floats({0.5f, -0.5f, 1e30f}, false));
    ReadResult r = readBytes(last.bytes());
    ASSERT_TRUE(r.sample);
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(valueAt(*r.sample, 2), 0.0f);
    // Finite values beyond the bound alone: clamped, with a warning of their own.
    ChunkFile huge(Container::Riff);
    huge.chunk("fmt ", wavFormat(3, 1, 48000, 64)).chunk("data", doubles({-1e30f, 0.5f, 1e30f, 0.25f}, false));
    r = readBytes(huge.bytes());
    ASSERT_TRUE(r.sample);
    EXPECT_EQ(r.message, "Huge float values clamped");
    EXPECT_EQ(valueAt(*r.sample, 0), -65536.0f);
    EXPECT_EQ(valueAt(*r.sample, 2), 65536.0f);
}

// A float sine above full scale (a mix to be gained down later) is read exactly as written, with
// no warning, in 32- and 64-bit float WAV, AIFC and CAF, at +21.6 and +26 dBFS and at +80 dBFS.
TEST(SampleFile, LoudFloatFilesAreReadAsWritten) {
    for (double peakDb : {21.6, 26.0, 80.0}) {
        const double peak = std::pow(10.0, peakDb / 20.0);
        std::vector<float> sine(4410);
        for (size_t i = 0; i < sine.size(); ++i)
            sine[i] = float(peak * std::sin(2 * M_PI * 440.0 * double(i) / 44100.0));
        std::string le32, be32, le64, be64;
        for (float x : sine)
            le32 += floatBits(x, false), be32 += floatBits(x, true), le64 += doubleBits(x, false),
                be64 += doubleBits(x, true);
        const uint32_t n = uint32_t(sine.size());
        ChunkFile wav(Container::Riff), wav64(Container::Riff), aifc(Container::Aifc), caf(Container::Caf);
        wav.chunk("fmt ", wavFormat(3, 1, 44100, 32)).chunk("data", le32);
        wav64.chunk("fmt ", wavFormat(3, 1, 44100, 64)).chunk("data", le64);
        aifc.chunk("COMM", aiffCommon(1, n, 64, 44100, "fl64")).chunk("SSND", le(0, 8) + be64);
        caf.chunk("desc", cafDescription(44100, 1, 32, false, true)).chunk("data", le(0, 4) + be32);
        for (const auto& [name, bytes] : {std::pair{"wav float", wav.bytes()}, std::pair{"wav double", wav64.bytes()},
                                          std::pair{"fl64", aifc.bytes()}, std::pair{"caf float", caf.bytes()}}) {
            SCOPED_TRACE(::testing::Message() << name << " at +" << peakDb << " dBFS");
            ReadResult r = readBytes(bytes);
            ASSERT_TRUE(r.sample) << r.message;
            EXPECT_EQ(r.message, "");
            ASSERT_EQ(r.sample->frames, int(n));
            int changed = 0;
            for (uint32_t i = 0; i < n; ++i)
                changed += valueAt(*r.sample, i) != sine[i];
            EXPECT_EQ(changed, 0);
        }
    }
}

// Writes a sparse 16-bit RF64 file at 44.1 kHz with its sizes in "ds64", data of dataBytes that
// start with a ramp of 8 values in steps of 1000, and a "smpl" chunk after the data; answers the
// file's size.
int64_t writeSparseRf64(const std::string& path, int channels, int64_t dataBytes, const std::string& smpl) {
    std::string head = "RF64" + le(0xFFFFFFFFu, 4) + "WAVE" + "ds64" + le(28, 4);
    const int64_t riffSize = 4 + 36 + 24 + 8 + dataBytes + int64_t(smpl.size());
    head += le(uint64_t(riffSize), 8) + le(uint64_t(dataBytes), 8) + le(uint64_t(dataBytes / (2 * channels)), 8) +
            le(0, 4);
    head += "fmt " + le(16, 4) + wavFormat(1, channels, 44100, 16) + "data" + le(0xFFFFFFFFu, 4);
    head += ramp16(8, 1000);
    std::ofstream f(path, std::ios::binary);
    f << head;
    f.seekp(std::streamoff(head.size() - 16 + dataBytes));
    f << smpl;
    return f.good() ? 8 + riffSize : -1;
}

// A sparse RF64 file beyond 4 GiB, with its sizes in "ds64" and a "smpl" chunk after the data:
// the preview reads its start and the chunk past 4 GiB; a whole read is refused by the sample's
// memory bound with a message.
TEST(SampleFile, Rf64BeyondFourGiBIsWalkedWhole) {
    zxtest::TempDir dir;
    const std::string path = (dir.path / "huge.wav").string();
    const int64_t dataBytes = (int64_t(9) << 29) + 4; // 4.5 GiB of 16-bit stereo frames
    const std::string smpl = "smpl" + le(60, 4) + smplBody(64, 0, 1, 100, 44099);
    const int64_t fileSize = writeSparseRf64(path, 2, dataBytes, smpl);
    ASSERT_GT(fileSize, 0);
    ASSERT_EQ(int64_t(std::filesystem::file_size(path)), fileSize);
    std::unique_ptr<ZxFile> file(openStdioFile(path.c_str(), false));
    ASSERT_TRUE(file) << lastOpenFailure();
    EXPECT_EQ(file->size(), fileSize);

    auto preview = std::make_unique<Sample>("huge", nullptr, 0, nullptr);
    SampleFile reader;
    ASSERT_TRUE(reader.read(preview.get(), file.get(), 0, true, 20.0f)) << reader.message();
    EXPECT_EQ(preview->frames, 20 * 44100);
    EXPECT_EQ(int64_t(preview->frames) + preview->framesCut, dataBytes / 4);
    EXPECT_EQ(valueAt(*preview, 7), float(7000) / 32768.0f);
    EXPECT_EQ(preview->rootKey, 64); // from the chunk past 4 GiB
    EXPECT_EQ(preview->loopEnd, 44100);
    EXPECT_EQ(preview->loopLength, 44000);

    auto whole = std::make_unique<Sample>("huge", nullptr, 0, nullptr);
    EXPECT_FALSE(reader.read(whole.get(), file.get(), 0, true, 0.0f));
    EXPECT_STREQ(reader.message(), "File is too big");
}

// A mono file of more frames than a sample holds (2.4 G frames of 16 bits in a sparse RF64 of
// 4.5 GiB) previews like the same data in stereo: the bound is on the frames read. A preview's
// loop is judged against the file: one the preview ends before is left out without a warning,
// one past the file's own frames is cut with "Invalid loop end".
TEST(SampleFile, PreviewOfAVeryLongMonoFileReadsItsStart) {
    zxtest::TempDir dir;
    const int64_t dataBytes = (int64_t(9) << 29) + 2;
    const int64_t fileFrames = dataBytes / 2;
    const struct {
        const char* name;
        uint32_t loopStart, loopLast; // the "smpl" loop's first and last frame
        int32_t loopEnd, loopLength;  // the preview's loop
        const char* message;
    } cases[] = {
        {"loop inside the preview", 100, 44099, 44100, 44000, ""},
        {"loop beyond the preview", 1000000, 2000000, 0, 0, ""},
        {"loop at the file's end", uint32_t(fileFrames - 44100), uint32_t(fileFrames - 1), 0, 0, ""},
        {"loop past the file's end", 1000000, uint32_t(fileFrames), 0, 0, "Invalid loop end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir.path / "long-mono.wav").string();
        ASSERT_GT(writeSparseRf64(path, 1, dataBytes, "smpl" + le(60, 4) + smplBody(64, 0, 1, c.loopStart, c.loopLast)),
                  0);
        std::unique_ptr<ZxFile> file(openStdioFile(path.c_str(), false));
        ASSERT_TRUE(file) << lastOpenFailure();
        auto preview = std::make_unique<Sample>("long", nullptr, 0, nullptr);
        SampleFile reader;
        ASSERT_TRUE(reader.read(preview.get(), file.get(), 0, true, 20.0f)) << reader.message();
        EXPECT_STREQ(reader.message(), c.message);
        EXPECT_EQ(preview->frames, 20 * 44100);
        EXPECT_EQ(preview->framesCut, fileFrames - 20 * 44100);
        EXPECT_EQ(valueAt(*preview, 7), float(7000) / 32768.0f);
        EXPECT_EQ(preview->rootKey, 64);
        EXPECT_EQ(preview->loopEnd, c.loopEnd);
        EXPECT_EQ(preview->loopLength, c.loopLength);
        EXPECT_EQ(preview->describe(), "16 bit, 1 channel, 44100 Hz, 54782.7 sec (882000 frames)");
        file.reset();
        std::filesystem::remove(path);
    }
}

// Writer faults met in the wild: a RIFF size left 0 by a streaming writer (or one that ends
// inside the first chunk) is read to the end of the file with a warning; an odd-sized data chunk
// without its pad byte keeps the chunk after it.
TEST(SampleFile, StreamedAndUnpaddedWavsKeepTheirChunks) {
    const std::string smpl = "smpl" + le(60, 4) + smplBody(64, 0, 1, 1, 2);
    auto riffWith = [&](uint32_t riffSize) {
        std::string bytes = wav16(1, 4, smpl);
        bytes.replace(4, 4, le(riffSize, 4));
        return bytes;
    };
    ChunkFile odd(Container::Riff);
    odd.chunk("fmt ", wavFormat(1, 1, 44100, 8)).chunk("data", std::string("\x80\x81\x82", 3));
    std::string unpadded = odd.bytes();
    unpadded.pop_back(); // the pad byte
    unpadded += smpl;
    unpadded.replace(4, 4, le(unpadded.size() - 8, 4));
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
        int frames;
    };
    const std::vector<Case> cases = {
        {"riff size 0", riffWith(0), "Invalid RIFF size", 4},
        {"riff size inside fmt", riffWith(4 + 8 + 6), "Invalid RIFF size", 4},
        {"riff size of the header only", riffWith(4), "Invalid RIFF size", 4},
        {"data without its pad byte", unpadded, "", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadResult r = readBytes(c.bytes);
        ASSERT_TRUE(r.sample) << r.message;
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.sample->frames, c.frames);
        EXPECT_EQ(r.sample->rootKey, 64); // the "smpl" after the data
        EXPECT_EQ(r.sample->loopEnd, 3);
    }
}

// Slices from a hostile "trns" come out in order, and a "basc" tempo obeys the "acid" bounds.
TEST(SampleFile, AppleLoopSlicesAreOrderedAndItsTempoBounded) {
    auto aiff = [](const std::vector<uint32_t>& slices, int beats, int frames) {
        std::string trns(80 + 24 * slices.size(), '\0');
        trns.replace(74, 2, be(slices.size(), 2));
        for (size_t i = 0; i < slices.size(); ++i)
            trns.replace(80 + 24 * i, 4, be(slices[i], 4));
        const std::string basc =
            be(1, 4) + be(uint64_t(beats), 4) + be(0, 2) + be(0, 2) + be(4, 2) + be(4, 2) + std::string(68, '\0');
        ChunkFile f(Container::Aiff);
        f.chunk("COMM", aiffCommon(1, uint32_t(frames), 16, 44100)).chunk("basc", basc).chunk("trns", trns);
        f.chunk("SSND", le(0, 8) + std::string(size_t(frames) * 2, '\0'));
        return f.bytes();
    };
    ReadResult r = readBytes(aiff({0, 0, 1000, 750}, 8, 1000));
    ASSERT_TRUE(r.sample) << r.message;
    ASSERT_EQ(r.sample->sliceCount(), 4);
    EXPECT_EQ(r.sample->slices[2].frame, 750);
    EXPECT_EQ(r.sample->slices[3].frame, 1000);
    for (int i = 0; i < r.sample->sliceCount(); ++i)
        EXPECT_LE(r.sample->slices[size_t(i)].frame, r.sample->slices[size_t(i) + 1].frame) << i;
    struct TempoCase {
        int beats, frames;
        float tempo;
    };
    // 8 beats in 1000 frames would be 21168 bpm; 1 beat in 3 s is 20 bpm: neither is taken, like
    // "acid" tempos outside (20, 1000).
    for (TempoCase c : {TempoCase{8, 1000, 0.0f}, TempoCase{1, 3 * 44100, 0.0f}, TempoCase{2, 44100, 120.0f},
                        TempoCase{16, 44100, 960.0f}}) {
        ReadResult t = readBytes(aiff({0, 100}, c.beats, c.frames));
        ASSERT_TRUE(t.sample);
        EXPECT_FLOAT_EQ(t.sample->tempo, c.tempo) << c.beats << " beats in " << c.frames;
    }
}

// The slice table this system stores in its maker's chunk: taken when it fits, bounded and
// ordered like every slice source, ignored when its count overruns the record.
TEST(SampleFile, MakerChunkSliceTableIsBoundedAndOrdered) {
    auto withSlices = [](uint32_t count, const std::vector<std::pair<uint32_t, float>>& pairs) {
        std::string payload = le(count, 4);
        for (auto [frame, beat] : pairs)
            payload += le(frame, 4) + floatBits(beat, false);
        const std::string record = std::string(kSliceRecordTag) + le(payload.size(), 4) + payload;
        return wav16(1, 400, "Kqro" + le(record.size(), 4) + record);
    };
    ReadResult r = readBytes(withSlices(3, {{0, 0.0f}, {300, 3.0f}, {0x7FFFFFF0u, std::nanf("")}, {400, 4.0f}}));
    ASSERT_TRUE(r.sample) << r.message;
    ASSERT_EQ(r.sample->sliceCount(), 3);
    EXPECT_EQ(r.sample->slices[1].frame, 300);
    EXPECT_EQ(r.sample->slices[2].frame, 400);
    EXPECT_EQ(r.sample->slices[2].beat, 0.0f);
    EXPECT_EQ(r.sample->slices[3].frame, 400);
    for (uint32_t count : {0u, 4u, 0xFFFFFFFFu}) {
        ReadResult bad = readBytes(withSlices(count, {{0, 0.0f}, {100, 1.0f}, {200, 2.0f}, {400, 4.0f}}));
        ASSERT_TRUE(bad.sample);
        EXPECT_EQ(bad.sample->sliceCount(), 0) << count;
    }
}
