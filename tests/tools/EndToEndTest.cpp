// End-to-end tests through the host program's code path: the plug-in library is loaded with
// dlopen and driven through its entry points, as `lumora` drives it.
#include <gtest/gtest.h>

#include <elf.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "framework/FourCC.h"
#include "platform/aax/AAX_ChunkBuffer.h"
#include "shell/orbQvsFile.h"
#include "tests/support/Signal.h"
#include "tools/host/PluginHost.h"
#include "tools/host/RenderDriver.h"

using namespace lumora::host;

namespace {

const std::string kTestPlugin = std::string(LUMORA_BINARY_DIR) + "/lumora_test_plugin.so";
const std::string kLumora = std::string(LUMORA_BINARY_DIR) + "/tools/lumora";

std::unique_ptr<PluginLibrary> loadTestPlugin() {
    std::string error;
    auto lib = PluginLibrary::load(kTestPlugin, &error);
    EXPECT_TRUE(lib) << error;
    return lib;
}

MidiSequence chord(std::initializer_list<uint8_t> notes, double beats) {
    MidiSequence s;
    for (uint8_t n : notes)
        s.events.push_back({0.0, {0x90, n, 100}, 3});
    for (uint8_t n : notes)
        s.events.push_back({beats, {0x80, n, 0}, 3});
    s.lengthBeats = beats;
    return s;
}

std::vector<float> channel(const std::vector<float>& interleaved, int channels, int c) {
    std::vector<float> out;
    for (size_t i = size_t(c); i < interleaved.size(); i += size_t(channels))
        out.push_back(interleaved[i]);
    return out;
}

TEST(EndToEnd, ARenderedChordHasItsFundamentals) {
    auto lib = loadTestPlugin();
    ASSERT_TRUE(lib);
    std::string error;
    auto inst = PluginInstance::create(*lib, AAX_eStemFormat_Stereo, 48000.0, &error);
    ASSERT_TRUE(inst) << error;
    RenderOptions o;
    o.tailSeconds = 0.0;
    std::vector<float> out;
    RenderStats stats;
    ASSERT_TRUE(renderToBuffer(*inst, chord({60, 64, 67}, 2.0), o, &out, &stats));
    EXPECT_NEAR(stats.seconds, 1.0, 1e-3);
    const auto left = channel(out, 2, 0);
    ASSERT_TRUE(lumora::test::isClean(left));
    const std::vector<float> middle(left.begin() + 4800, left.begin() + 4800 + 32768);
    const double off = lumora::test::toneMagnitude(middle.data(), middle.size(), 300.0, 48000.0);
    for (double f : {261.626, 329.628, 391.995})
        EXPECT_GT(
            lumora::test::toDb(lumora::test::toneMagnitude(middle.data(), middle.size(), f, 48000.0) / off),
            30.0)
            << f;
    inst.reset();
}

TEST(EndToEnd, HostAutomationChangesTheSoundAtItsSample) {
    auto lib = loadTestPlugin();
    std::string error;
    auto inst = PluginInstance::create(*lib, AAX_eStemFormat_Stereo, 48000.0, &error);
    ASSERT_TRUE(inst) << error;
    std::vector<float> l(256), r(256);
    float* outs[2] = {l.data(), r.data()};
    inst->midi().packets = {AAX_CMidiPacket{0, 3, {0x90, 69, 100, 0}, false}};
    std::vector<float> all;
    for (int block = 0; block < 8; ++block) {
        if (block == 4) { // the host writes automation between blocks 3 and 4: frame 1024
            ASSERT_EQ(inst->parameters().SetParameterNormalizedValue("Gain", 0.0), AAX_SUCCESS);
        }
        inst->render(outs, 256);
        inst->midi().packets.clear();
        all.insert(all.end(), l.begin(), l.end());
    }
    EXPECT_GT(lumora::test::peak(all.data() + 768, 256), 0.2);
    EXPECT_EQ(lumora::test::peak(all.data() + 1024, 1024), 0.0);
    inst.reset();
}

TEST(EndToEnd, SavedStateRestoredIntoAFreshInstanceRendersTheSameSamples) {
    auto lib = loadTestPlugin();
    std::string error;
    const MidiSequence phrase = chord({57, 64}, 4.0);
    RenderOptions o;
    o.tailSeconds = 0.1;
    const std::string path =
        std::filesystem::temp_directory_path() / ("e2e_state_" + std::to_string(getpid()));

    std::vector<float> first, second;
    {
        auto a = PluginInstance::create(*lib, AAX_eStemFormat_Stereo, 44100.0, &error);
        ASSERT_TRUE(a) << error;
        ASSERT_TRUE(a->setParameterText("Test Pitch", "+5", &error)) << error;
        ASSERT_TRUE(a->setParameterText("Test Gain", "30", &error)) << error;
        std::vector<PluginInstance::Chunk> chunks;
        ASSERT_TRUE(a->saveChunks(&chunks, &error)) << error;
        EXPECT_EQ(chunks.size(), 6u);
        ASSERT_TRUE(writeStateFile(path, chunks, &error)) << error;
        lib->seedRandom(7);
        ASSERT_TRUE(renderToBuffer(*a, phrase, o, &first, nullptr));
    }
    {
        auto b = PluginInstance::create(*lib, AAX_eStemFormat_Stereo, 44100.0, &error);
        ASSERT_TRUE(b) << error;
        std::vector<PluginInstance::Chunk> chunks;
        ASSERT_TRUE(readStateFile(path, &chunks, &error)) << error;
        ASSERT_TRUE(b->restoreChunks(chunks, &error)) << error;
        lib->seedRandom(7);
        ASSERT_TRUE(renderToBuffer(*b, phrase, o, &second, nullptr));
        auto params = b->listParameters();
        EXPECT_EQ(params[5].text, "+5");
    }
    std::filesystem::remove(path);
    ASSERT_EQ(first.size(), second.size());
    EXPECT_TRUE(first == second);
    EXPECT_GT(lumora::test::peak(first), 0.1);
}

TEST(EndToEnd, MonoFoldsWithTheInstrumentGainAndBypassSilencesTheInstrument) {
    auto lib = loadTestPlugin();
    std::string error;
    RenderOptions o;
    o.tailSeconds = 0.0;
    o.blockFrames = 3000; // longer than the fold buffers
    const MidiSequence phrase = chord({69}, 1.0);
    std::vector<float> stereo, mono, bypassed;
    {
        auto s = PluginInstance::create(*lib, AAX_eStemFormat_Stereo, 48000.0, &error);
        ASSERT_TRUE(renderToBuffer(*s, phrase, o, &stereo, nullptr));
    }
    {
        auto m = PluginInstance::create(*lib, AAX_eStemFormat_Mono, 48000.0, &error);
        ASSERT_TRUE(m) << error;
        ASSERT_EQ(m->outputChannels(), 1);
        ASSERT_TRUE(renderToBuffer(*m, phrase, o, &mono, nullptr));
    }
    const auto left = channel(stereo, 2, 0);
    ASSERT_EQ(left.size(), mono.size());
    for (size_t i = 0; i < mono.size(); i += 97)
        ASSERT_NEAR(mono[i], 1.4034f * left[i], 1e-5f) << i;
    {
        auto b = PluginInstance::create(*lib, AAX_eStemFormat_Stereo, 48000.0, &error);
        ASSERT_TRUE(b->setParameterText("Master Bypass", "on", &error)) << error;
        ASSERT_TRUE(renderToBuffer(*b, phrase, o, &bypassed, nullptr));
    }
    EXPECT_EQ(lumora::test::peak(bypassed), 0.0); // the silent inputs pass through
}

TEST(EndToEnd, IdleTicksFollowRenderedTime) {
    auto lib = loadTestPlugin();
    std::string error;
    auto inst = PluginInstance::create(*lib, AAX_eStemFormat_Stereo, 48000.0, &error);
    ASSERT_TRUE(inst);
    // A restore starts the 15-tick shield; 0.75 s of rendered audio ends it.
    std::vector<PluginInstance::Chunk> chunks;
    ASSERT_TRUE(inst->saveChunks(&chunks, &error));
    ASSERT_TRUE(inst->restoreChunks(chunks, &error));
    RenderOptions o;
    o.tailSeconds = 0.7;
    std::vector<float> out;
    ASSERT_TRUE(renderToBuffer(*inst, chord({60}, 0.0), o, &out, nullptr));
    inst->parameters().SetParameterNormalizedValue("Gain", 0.9);
    bool equal = false;
    auto v = chunks[0]; // the values chunk, with Gain at its default
    AAX_ChunkBuffer b(int32_t(v.payload.size()));
    *b.chunk() = AAX_SPlugInChunk{};
    b.chunk()->fChunkID = v.id;
    b.chunk()->fSize = int32_t(v.payload.size());
    std::memcpy(b.chunk()->Data(), v.payload.data(), v.payload.size());
    inst->parameters().CompareActiveChunk(b.chunk(), &equal);
    EXPECT_TRUE(equal); // 14 ticks: still shielded, the shadow keeps the restored value
    ASSERT_TRUE(renderToBuffer(*inst, chord({60}, 0.0), o, &out, nullptr));
    inst->parameters().SetParameterNormalizedValue("Gain", 0.9);
    inst->parameters().CompareActiveChunk(b.chunk(), &equal);
    EXPECT_FALSE(equal);
}

// The render loop as a host drives one block at a time: transport, the block's events, the render
// call, an idle tick after every kIdleTickMs of audio. Interleaved output; a sequence built in
// code at the default tempo.
std::vector<float> renderOneBlockAtATime(PluginInstance& inst, const MidiSequence& seq, double rate,
                                         int block, double tail) {
    const int channels = inst.outputChannels();
    const int64_t total = renderFrames(seq, rate, tail);
    const int64_t tickFrames = int64_t(rate * PluginInstance::kIdleTickMs / 1000.0);
    auto buffers = std::vector<std::vector<float>>(size_t(channels), std::vector<float>(size_t(block)));
    std::vector<float*> outs;
    for (auto& b : buffers)
        outs.push_back(b.data());
    std::vector<float> out;
    size_t next = 0;
    int64_t sinceTick = 0;
    for (int64_t start = 0; start < total; start += block) {
        const int n = int(std::min<int64_t>(block, total - start));
        inst.transport().playing = true;
        inst.transport().sampleLocation = start;
        inst.transport().beatPosition = double(start) / rate * 2.0;
        auto& packets = inst.midi().packets;
        packets.clear();
        for (; next < seq.events.size(); ++next) {
            const auto& e = seq.events[next];
            const int64_t at = std::llround(seq.secondsAt(e.beat) * rate);
            if (at >= start + n)
                break;
            packets.push_back(AAX_CMidiPacket{uint32_t(std::max<int64_t>(0, at - start)), e.length,
                                              {e.bytes[0], e.bytes[1], e.bytes[2], 0}, false});
        }
        inst.render(outs.data(), n);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                out.push_back(buffers[size_t(c)][size_t(i)]);
        for (sinceTick += n; sinceTick >= tickFrames; sinceTick -= tickFrames)
            inst.tick(PluginInstance::kIdleTickMs);
    }
    inst.midi().packets.clear();
    inst.transport().playing = false;
    return out;
}

// The render loop takes its blocks in runs between idle ticks: the samples are those of one block
// at a time, at block sizes below, near and beyond a tick's frames and with bursts of events
// beyond what a run holds; the level figures are those of one running sum and maximum over the
// samples.
TEST(EndToEnd, RenderingInRunsGivesTheSamplesAndLevelsOfOneBlockAtATime) {
    auto lib = loadTestPlugin();
    ASSERT_TRUE(lib);
    MidiSequence phrase;
    const uint8_t notes[] = {57, 60, 64, 69, 72};
    for (int k = 0; k < 40; ++k) // notes starting and ending inside blocks and runs
        phrase.events.push_back({0.0371 * k, {0x90, notes[k % 5], uint8_t(40 + k)}, 3});
    for (int k = 0; k < 5000; ++k) // a burst of controller messages, 10 per frame at 48 kHz
        phrase.events.push_back({0.5 + k * 0.0000042, {0xB0, 1, uint8_t(k & 0x7F)}, 3});
    for (int k = 0; k < 40; ++k)
        phrase.events.push_back({1.6 + 0.0213 * k, {0x80, notes[k % 5], 0}, 3});
    std::stable_sort(phrase.events.begin(), phrase.events.end(),
                     [](const auto& a, const auto& b) { return a.beat < b.beat; });
    phrase.lengthBeats = 2.5;
    struct Case {
        double rate;
        int block;
    } cases[] = {{48000.0, 256}, {44100.0, 17}, {8000.0, 1}, {96000.0, 1536}, {48000.0, 8192}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, block " + std::to_string(c.block));
        std::string error;
        RenderOptions o;
        o.sampleRate = c.rate;
        o.blockFrames = c.block;
        o.tailSeconds = 0.3;
        std::vector<float> runs, blocks;
        RenderStats stats;
        {
            auto inst = PluginInstance::create(*lib, AAX_eStemFormat_Stereo, c.rate, &error);
            ASSERT_TRUE(inst) << error;
            lib->seedRandom(3);
            ASSERT_TRUE(renderToBuffer(*inst, phrase, o, &runs, &stats));
        }
        {
            auto inst = PluginInstance::create(*lib, AAX_eStemFormat_Stereo, c.rate, &error);
            ASSERT_TRUE(inst) << error;
            lib->seedRandom(3);
            blocks = renderOneBlockAtATime(*inst, phrase, c.rate, c.block, o.tailSeconds);
        }
        ASSERT_EQ(runs.size(), blocks.size());
        EXPECT_TRUE(runs == blocks);
        EXPECT_GT(lumora::test::peak(runs), 0.1);
        double peak[2] = {0.0, 0.0}, sumSquares = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (size_t i = size_t(ch); i < runs.size(); i += 2) {
                peak[ch] = std::max(peak[ch], std::fabs(double(runs[i])));
                sumSquares += double(runs[i]) * double(runs[i]);
            }
        ASSERT_EQ(stats.peakDb.size(), 2u);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ(stats.peakDb[size_t(ch)], 20.0 * std::log10(peak[ch]));
        EXPECT_NEAR(stats.rmsDb, 10.0 * std::log10(sumSquares / double(runs.size())), 1e-9);
    }
}

// ---- the command line ----

// A format-0 or format-1 file with one track per body, division 96.
std::vector<uint8_t> smfFile(const std::vector<std::vector<uint8_t>>& bodies) {
    std::vector<uint8_t> f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, uint8_t(bodies.size() > 1),
                              0, uint8_t(bodies.size()), 0, 96};
    for (const auto& b : bodies) {
        f.insert(f.end(), {'M', 'T', 'r', 'k', 0, 0, uint8_t(b.size() >> 8), uint8_t(b.size())});
        f.insert(f.end(), b.begin(), b.end());
    }
    return f;
}

std::vector<uint8_t> slurpFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
}

// The chunks of a RIFF/WAVE file as a reader walks them.
struct WavChunks {
    bool ok = false;
    std::string form; // "RIFF" or "RF64"
    uint64_t fileSize = 0, riffSize = 0, dataOffset = 0, dataSize = 0;
    std::vector<uint8_t> fmt, fact;
    std::vector<std::string> order;
};

WavChunks readWavChunks(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
    WavChunks w;
    w.fileSize = b.size();
    if (b.size() < 12 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return w;
    w.form.assign(b.begin(), b.begin() + 4);
    w.riffSize = le32(b, 4);
    for (size_t at = 12; at + 8 <= b.size();) {
        const std::string id(b.begin() + long(at), b.begin() + long(at) + 4);
        const uint32_t size = le32(b, at + 4);
        w.order.push_back(id);
        if (id == "data") {
            w.dataOffset = at + 8;
            w.dataSize = size;
            w.ok = !w.fmt.empty();
            break;
        }
        if (at + 8 + size > b.size())
            return w;
        const std::vector<uint8_t> body(b.begin() + long(at) + 8, b.begin() + long(at) + 8 + size);
        if (id == "fmt ")
            w.fmt = body;
        else if (id == "fact")
            w.fact = body;
        at += 8 + size + (size & 1);
    }
    return w;
}

struct CommandResult {
    int status;
    std::string out, err;
};

// `prefix` runs before the program in the same shell (limits, traps).
CommandResult run(const std::string& args, const std::string& prefix = "") {
    const auto dir = std::filesystem::temp_directory_path();
    const std::string o = dir / ("lumora_out_" + std::to_string(getpid()));
    const std::string e = dir / ("lumora_err_" + std::to_string(getpid()));
    // Presets are looked up under a folder root of the test's own, never the machine's folders.
    const std::string folders = dir / ("lumora_folders_" + std::to_string(getpid()));
    const std::string cmd = prefix + "LUMORA_FOLDERS_ROOT='" + folders + "' " + kLumora + " " + args + " >" + o +
                            " 2>" + e;
    int s = std::system(cmd.c_str());
    auto slurp = [](const std::string& p) {
        std::ifstream in(p);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    CommandResult r{WIFEXITED(s) ? WEXITSTATUS(s) : -1, slurp(o), slurp(e)};
    std::filesystem::remove(o);
    std::filesystem::remove(e);
    std::filesystem::remove_all(folders);
    return r;
}

// A chord louder than full scale: a float file keeps its peaks, an integer file cuts them off
// and the summary counts them; a quiet note clips nothing.
TEST(EndToEnd, IntegerFilesCountTheSamplesTheyClip) {
    auto lib = loadTestPlugin();
    ASSERT_TRUE(lib);
    const auto dir = std::filesystem::temp_directory_path() / ("lumora_clip_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    struct Case {
        std::initializer_list<uint8_t> notes;
        int bits;
        bool clips;
    } cases[] = {{{48, 55, 60, 64, 67, 72}, 16, true},
                 {{48, 55, 60, 64, 67, 72}, 24, true},
                 {{48, 55, 60, 64, 67, 72}, 32, false},
                 {{60}, 16, false}};
    for (const Case& c : cases) {
        std::string error;
        auto inst = PluginInstance::create(*lib, AAX_eStemFormat_Stereo, 48000.0, &error);
        ASSERT_TRUE(inst) << error;
        RenderOptions o;
        o.tailSeconds = 0.0;
        o.bits = c.bits;
        o.outputPath = (dir / ("clip" + std::to_string(c.bits) + ".wav")).string();
        RenderStats stats;
        ASSERT_TRUE(renderToWav(*inst, chord(c.notes, 1.0), o, &stats, &error)) << error;
        EXPECT_EQ(stats.clippedSamples > 0, c.clips) << c.bits << " bits, " << c.notes.size() << " notes";
        if (c.notes.size() > 1) {
            EXPECT_GT(std::max(stats.peakDb[0], stats.peakDb[1]), 0.0); // the chord is beyond full scale
        }
        if (c.bits == 32) {
            const WavChunks w = readWavChunks(o.outputPath);
            ASSERT_TRUE(w.ok);
            std::ifstream in(o.outputPath, std::ios::binary);
            std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
            float largest = 0.0f;
            for (uint64_t at = w.dataOffset; at + 4 <= w.dataOffset + w.dataSize; at += 4) {
                float x;
                std::memcpy(&x, bytes.data() + at, 4);
                largest = std::max(largest, std::fabs(x));
            }
            EXPECT_GT(largest, 1.0f);
        }
    }
    std::filesystem::remove_all(dir);
}

// The host loads a plug-in library lazily; the libraries we build bind every symbol they use when
// they are loaded, so that a render call never resolves a function on the audio thread and a
// missing symbol fails the load.
TEST(EndToEnd, OurPluginLibrariesBindEverySymbolAtLoad) {
    for (const std::string& path : {kTestPlugin, std::string(LUMORA_BINARY_DIR) + "/LumoraMax.so"}) {
        SCOPED_TRACE(path);
        std::ifstream in(path, std::ios::binary);
        auto readAt = [&](uint64_t at, void* out, size_t n) {
            in.seekg(std::streamoff(at));
            return bool(in.read(static_cast<char*>(out), std::streamsize(n)));
        };
        Elf64_Ehdr eh;
        ASSERT_TRUE(readAt(0, &eh, sizeof eh));
        ASSERT_EQ(std::memcmp(eh.e_ident, ELFMAG, SELFMAG), 0);
        ASSERT_EQ(eh.e_ident[EI_CLASS], ELFCLASS64);
        bool bindNow = false, sawDynamic = false;
        for (int i = 0; i < eh.e_phnum; ++i) {
            Elf64_Phdr ph;
            ASSERT_TRUE(readAt(eh.e_phoff + uint64_t(i) * eh.e_phentsize, &ph, sizeof ph));
            if (ph.p_type != PT_DYNAMIC)
                continue;
            sawDynamic = true;
            for (uint64_t d = 0; d + sizeof(Elf64_Dyn) <= ph.p_filesz; d += sizeof(Elf64_Dyn)) {
                Elf64_Dyn dyn;
                ASSERT_TRUE(readAt(ph.p_offset + d, &dyn, sizeof dyn));
                if (dyn.d_tag == DT_NULL)
                    break;
                bindNow |= (dyn.d_tag == DT_FLAGS && (dyn.d_un.d_val & DF_BIND_NOW)) ||
                           (dyn.d_tag == DT_FLAGS_1 && (dyn.d_un.d_val & DF_1_NOW)) || dyn.d_tag == DT_BIND_NOW;
            }
        }
        EXPECT_TRUE(sawDynamic);
        EXPECT_TRUE(bindNow);
    }
}

// The samples reach the file through writes gathered over many blocks: a float file holds the
// rendered samples bit for bit, an integer file each of them within its dither, across several
// gathered writes and a last partial one.
TEST(EndToEnd, AWavFileHoldsEveryRenderedSample) {
    auto lib = loadTestPlugin();
    ASSERT_TRUE(lib);
    const auto dir = std::filesystem::temp_directory_path() / ("lumora_samples_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const MidiSequence phrase = chord({57, 64}, 10.0); // 5 s
    for (int bits : {32, 24, 16}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        std::string error;
        RenderOptions o;
        o.blockFrames = 1000;
        o.tailSeconds = 0.2;
        o.bits = bits;
        o.outputPath = (dir / ("take" + std::to_string(bits) + ".wav")).string();
        std::vector<float> rendered;
        {
            auto inst = PluginInstance::create(*lib, AAX_eStemFormat_Stereo, 48000.0, &error);
            ASSERT_TRUE(inst) << error;
            lib->seedRandom(5);
            ASSERT_TRUE(renderToBuffer(*inst, phrase, o, &rendered, nullptr));
        }
        {
            auto inst = PluginInstance::create(*lib, AAX_eStemFormat_Stereo, 48000.0, &error);
            ASSERT_TRUE(inst) << error;
            lib->seedRandom(5);
            RenderStats stats;
            ASSERT_TRUE(renderToWav(*inst, phrase, o, &stats, &error)) << error;
        }
        const WavChunks w = readWavChunks(o.outputPath);
        ASSERT_TRUE(w.ok);
        const size_t bytes = size_t(bits / 8);
        ASSERT_EQ(w.dataSize, rendered.size() * bytes);
        ASSERT_GT(w.dataSize, uint64_t(768) << 10); // several of the sink's writes
        const std::vector<uint8_t> file = slurpFile(o.outputPath);
        ASSERT_GE(file.size(), w.dataOffset + w.dataSize);
        // The room reserved for the samples neither lengthens the file nor stays behind it.
        EXPECT_EQ(file.size(), w.dataOffset + w.dataSize + (w.dataSize & 1));
        struct stat st {};
        ASSERT_EQ(stat(o.outputPath.c_str(), &st), 0);
        EXPECT_LE(uint64_t(st.st_blocks) * 512, (uint64_t(file.size()) + 4095) / 4096 * 4096 + 4096);
        const uint8_t* data = file.data() + w.dataOffset;
        size_t wrong = 0;
        for (size_t i = 0; i < rendered.size(); ++i) {
            if (bits == 32) {
                wrong += std::memcmp(data + 4 * i, &rendered[i], 4) != 0;
                continue;
            }
            int32_t v = 0;
            for (size_t b = 0; b < bytes; ++b)
                v |= int32_t(data[bytes * i + b]) << (8 * b);
            v = int32_t(uint32_t(v) << (32 - bits)) >> (32 - bits); // sign-extended
            const double step = std::ldexp(1.0, 1 - bits);
            wrong += !(std::fabs(v * step - rendered[i]) <= 2.0 * step);
        }
        EXPECT_EQ(wrong, 0u) << "of " << rendered.size();
        EXPECT_GT(lumora::test::peak(rendered), 0.1);
    }
    std::filesystem::remove_all(dir);
}

// The lines of a text that are not a render's progress and summary lines.
std::string withoutRenderLines(const std::string& text) {
    std::string kept;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size() - 1);
        const std::string line = text.substr(at, end + 1 - at);
        if (line.rfind("lumora: rendering ", 0) != 0 && line.rfind("lumora: rendered ", 0) != 0)
            kept += line;
        at = end + 1;
    }
    return kept;
}

TEST(LumoraCommand, RendersTheDemoAndReportsASummary) {
    const auto dir = std::filesystem::temp_directory_path() / ("lumora_cli_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string wav = (dir / "demo.wav").string();
    CommandResult r = run("render --plugin " + kTestPlugin + " -o " + wav +
                          " --rate 44100 --block 300 --bits 24 --tail 0.5");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out; // what the program says goes to standard error
    EXPECT_NE(r.err.find("rendered"), std::string::npos);
    EXPECT_NE(r.err.find("real time"), std::string::npos);
    const WavChunks w = readWavChunks(wav);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.riffSize, w.fileSize - 8);
    EXPECT_EQ(le32(w.fmt, 4), 44100u);
    EXPECT_EQ(w.fmt[14], 24);
    EXPECT_EQ(w.dataOffset + w.dataSize + (w.dataSize & 1), w.fileSize);
    EXPECT_NEAR(double(w.dataSize) / 6 / 44100.0, 20.0 + 0.5, 0.1); // the 20 s phrase and the tail
    std::filesystem::remove_all(dir);
}

TEST(LumoraCommand, ErrorsAreOneLineAndNonZero) {
    const auto dir = std::filesystem::temp_directory_path() / ("lumora_cases_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string bad = (dir / "bad.mid").string();
    std::ofstream(bad) << "MThd this is not a MIDI file at all";
    // 37 bytes: one note whose release comes 0x0FFFFFFF ticks later (some 388 hours).
    const std::string huge = (dir / "huge.mid").string();
    writeFile(huge, smfFile({{0x00, 0x90, 60, 100, 0xFF, 0xFF, 0xFF, 0x7F, 0x80, 60, 0}}));
    // A state file whose value list is random bytes.
    const std::string garbage = (dir / "garbage.state").string();
    {
        std::vector<PluginInstance::Chunk> chunks(1);
        chunks[0].id = orb::fourCC("elck");
        chunks[0].payload = {0x13, 0x37, 0xC0, 0xDE, 0x55, 0xAA, 0x01, 0x02, 0x03};
        std::string error;
        ASSERT_TRUE(writeStateFile(garbage, chunks, &error)) << error;
    }
    // A state file without the value chunk: its restore would keep every default.
    const std::string noValues = (dir / "novalues.state").string();
    {
        std::vector<PluginInstance::Chunk> chunks(1);
        chunks[0].id = orb::fourCC("ArUI");
        chunks[0].payload = {0, 0, 0, 0};
        std::string error;
        ASSERT_TRUE(writeStateFile(noValues, chunks, &error)) << error;
    }
    const std::string fifo = (dir / "plugin.fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string args;
        const char* message;
    } cases[] = {
        {"malformed MIDI", "render " + bad, "MIDI"},
        {"missing MIDI", "render " + (dir / "none.mid").string(), "No such file or directory"},
        {"a folder as MIDI", "render " + dir.string(), "it is a folder"},
        {"unknown parameter", "params --set Nope=1", "unknown parameter"},
        {"text it cannot take", "params --set \"Master Bypass=maybe\"", "cannot take"},
        {"not a list text", "params --set \"Test Mode=banana\"", "it takes \"One\", \"Two\", \"Three\""},
        {"nan", "params --set \"Test Gain=nan\"", "cannot take"},
        {"inf", "params --set \"Test Gain=-inf\"", "cannot take"},
        {"beyond a float", "params --set \"Test Gain=1e308\"", "cannot take"},
        {"empty text", "params --set \"Test Gain=\"", "cannot take"},
        {"130,000 digits", "params --set \"Test Gain=" + std::string(130000, '7') + "\"", "cannot take"},
        {"garbage values in a state file", "params --load-state " + garbage, "refused the 'elck' chunk"},
        {"missing output folder", "render -o /nonexistent-dir/x.wav", "No such file or directory"},
        {"empty output name", "render -o ''", "-o needs a file name"},
        {"empty state name", "render --save-state ''", "--save-state needs a file name"},
        {"empty preset name", "params --preset ''", "--preset needs a file name"},
        {"bad option value", "render --bits 20", "--bits"},
        {"bad channel list", "render --channel 0-3", "--channel"},
        {"reversed channel range", "render --channel 9-2", "--channel"},
        {"a render of days", "render " + huge + " -o " + (dir / "huge.wav").string(), "24 hours"},
        {"beyond --max-length", "render --max-length 5 -o " + (dir / "x.wav").string(), "limit of 5 s"},
        {"a state without values", "params --load-state " + noValues, "holds no parameter values"},
        {"a rate of part of a frame", "render --rate 44100.5", "--rate takes a whole number of Hz"},
        {"a length beyond any limit", "render --max-length 1e300", "from 0.001 to 1000000000"},
        {"a FIFO as the plug-in", "info --plugin " + fifo, "it is a FIFO, not a regular file"},
        {"unknown command", "play", "unknown command"},
    };
    for (const Case& c : cases) {
        CommandResult r = run(c.args + (c.args.find("--plugin") == std::string::npos ? " --plugin " + kTestPlugin : ""));
        EXPECT_NE(r.status, 0) << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        if (c.args != "play") { // the unknown command also prints the usage
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
            EXPECT_LT(r.err.size(), 400u) << c.what; // a long text is not echoed whole
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "huge.wav"));
    std::filesystem::remove_all(dir);
}

TEST(LumoraCommand, EveryCommandHasItsHelp) {
    for (const char* command : {"render", "params", "info"}) {
        CommandResult r = run(std::string(command) + " --help");
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_NE(r.out.find(std::string("lumora ") + command), std::string::npos) << r.out;
        EXPECT_TRUE(r.err.empty()) << r.err;
    }
    EXPECT_NE(run("render -h").out.find("--channel"), std::string::npos);
}

TEST(LumoraCommand, HostileMidiFilesAreReportedConsistently) {
    const auto dir = std::filesystem::temp_directory_path() / ("lumora_midi_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::vector<uint8_t> note = {0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0};
    auto with = [&](std::vector<uint8_t> tail) {
        std::vector<uint8_t> body = note;
        body.insert(body.end(), tail.begin(), tail.end());
        return smfFile({body});
    };
    // A truncated track renders what parsed and says where it stopped (one warning line, exit
    // 0); a byte that cannot be there refuses the file; escapes are read.
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        int status;
        const char* message; // in stderr; null: stderr stays empty
    } cases[] = {
        {"sysex without its end", with({0x00, 0xF0, 0x10, 0x7E, 0x01}), 0, "track 1 at byte 30: a system-exclusive"},
        {"meta longer than the track", with({0x00, 0xFF, 0x01, 0x40, 'x'}), 0, "track 1 at byte 30: a meta event"},
        {"unterminated delta", with({0x81, 0x81, 0x81, 0x81}), 0, "track 1 at byte 30: a delta time"},
        {"status byte as data", with({0x00, 61, 0x85}), 1, "track 1 at byte 30: a byte of 0x80"},
        {"escape event", with({0x00, 0xF7, 0x02, 0xF3, 0x01, 0x00, 0x90, 62, 90, 0x60, 62, 0}), 0, nullptr},
        // Nothing plays: the reason is the delta that cut the track, not "no notes" alone.
        {"five-byte delta before the only note", smfFile({{0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 100}}), 1,
         "before track 1 at byte 22: a delta time that does not end within four bytes"},
    };
    const std::string wav = (dir / "out.wav").string();
    for (const Case& c : cases) {
        const std::string mid = (dir / "in.mid").string();
        writeFile(mid, c.file);
        CommandResult r = run("render " + mid + " -o " + wav + " --tail 0 --plugin " + kTestPlugin);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        // Besides the lines of a render ("rendering", "rendered"), one line says what was wrong.
        const std::string said = withoutRenderLines(r.err);
        if (c.message) {
            EXPECT_NE(said.find(c.message), std::string::npos) << c.what << ": " << r.err;
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << c.what << ": " << r.err;
        } else {
            EXPECT_TRUE(said.empty()) << c.what << ": " << r.err;
        }
        EXPECT_EQ(std::filesystem::exists(wav), c.status == 0) << c.what;
        std::filesystem::remove(wav);
    }
    // A FIFO would block a reader forever: it is refused at once.
    const std::string fifo = (dir / "pipe.mid").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& args : {"render " + fifo + " -o " + wav, "params --load-state " + fifo}) {
        CommandResult r = run(args + " --plugin " + kTestPlugin, "timeout 60 env ");
        EXPECT_EQ(r.status, 1) << args << ": " << r.err;
        EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << args << ": " << r.err;
    }
    std::filesystem::remove_all(dir);
}

TEST(LumoraCommand, AFailedRenderKeepsTheOldFileAndLeavesNoTemporary) {
    const auto dir = std::filesystem::temp_directory_path() / ("lumora_keep_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string wav = (dir / "take.wav").string();
    writeFile(wav, {'o', 'l', 'd'});
    // Writes beyond 64 KiB fail (the signal is ignored, so the write reports the error).
    CommandResult r = run("render -o " + wav + " --plugin " + kTestPlugin, "ulimit -f 128; trap '' XFSZ; ");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_EQ(slurpFile(wav), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
    std::filesystem::remove_all(dir);
}

TEST(LumoraCommand, ARenderStoppedBySignalLeavesOnlyTheOldFile) {
    const auto dir = std::filesystem::temp_directory_path() / ("lumora_stop_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string mid = (dir / "long.mid").string(), wav = (dir / "long.wav").string();
    // One note held for half an hour (345,600 ticks at 192 a second).
    writeFile(mid, smfFile({{0x00, 0x90, 60, 100, 0x95, 0x8C, 0x00, 0x80, 60, 0}}));
    writeFile(wav, {'o', 'l', 'd'});
    const std::string err = (dir / "err.txt").string();
    // Every signal that ends the program and can be caught; SIGPIPE is ignored instead.
    for (const char* signal : {"INT", "TERM", "HUP", "QUIT", "USR1", "USR2", "XFSZ", "XCPU", "ALRM", "VTALRM",
                               "PROF", "IO", "PWR", "RTMIN+3"}) {
        // Stopped once it has said what it renders (the temporary file exists by then). A shell
        // starts a background program with SIGINT and SIGQUIT ignored, and a program keeps what
        // it was started ignoring (nohup): here it starts with every signal at its default.
        const std::string cmd = "LUMORA_FOLDERS_ROOT='" + (dir / "f").string() + "' env --default-signal " + kLumora +
                                " render " + mid +
                                " -o " + wav + " --plugin " + kTestPlugin + " 2>" + err +
                                " & p=$!; " + "for i in $(seq 100); do grep -q rendering " + err +
                                " && break; sleep 0.1; done; " + "sleep 0.3; kill -" + signal + " $p; wait $p";
        const int status = std::system(cmd.c_str());
        EXPECT_NE(status, 0) << signal;
        const std::string said = withoutRenderLines(readText(err));
        const std::string given = signal, name = given == "IO" ? "POLL" : given.substr(0, given.find('+'));
        EXPECT_NE(said.find("lumora: stopped by signal "), std::string::npos) << signal << ": " << said;
        EXPECT_NE(said.find("unfinished output was removed"), std::string::npos) << signal << ": " << said;
        if (name != "RTMIN") {
            EXPECT_NE(said.find("(SIG" + name + ")"), std::string::npos) << signal << ": " << said;
        }
        EXPECT_EQ(slurpFile(wav), (std::vector<uint8_t>{'o', 'l', 'd'})) << signal;
        size_t temporary = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            temporary += entry.path().filename().string().find(".tmp-") != std::string::npos;
        EXPECT_EQ(temporary, 0u) << signal;
    }
    std::filesystem::remove_all(dir);
}

// Runs a reader of WAV files over path; false when the tool is not installed. *complaints: its
// lines that speak of the file's format.
bool readWithTool(const std::string& tool, const std::string& path, std::string* complaints) {
    if (std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) != 0)
        return false;
    std::string cmd;
    if (tool == "sox")
        cmd = "sox '" + path + "' -n 2>&1";
    else if (tool == "ffmpeg")
        cmd = "ffmpeg -nostdin -v warning -i '" + path + "' -f null - 2>&1";
    else
        cmd = "sndfile-info '" + path + "' 2>&1";
    std::FILE* p = popen(cmd.c_str(), "r");
    char line[512];
    while (p && std::fgets(line, sizeof(line), p)) {
        const std::string l = line;
        // The tools' own notes about the signal or the speaker layout (a file without a speaker
        // mask, as every plain WAV) are not about the header.
        const bool aboutFormat = (tool == "sox" && l.find("WARN wav") != std::string::npos) ||
                                 (tool == "ffmpeg" && l.find("Guessed Channel Layout") == std::string::npos) ||
                                 (tool == "sndfile-info" && l.find("***") != std::string::npos);
        if (aboutFormat)
            *complaints += l;
    }
    if (p)
        pclose(p);
    return true;
}

TEST(LumoraCommand, FloatWavHasTheHeaderReadersExpect) {
    const auto dir = std::filesystem::temp_directory_path() / ("lumora_float_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string wav = (dir / "f.wav").string();
    CommandResult r = run("render -o " + wav + " --tail 0.1 --bits 32 --plugin " + kTestPlugin);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("lumora: rendering 0:00:20"), std::string::npos) << r.err; // the length, first
    EXPECT_LT(r.err.find("rendering"), r.err.find("rendered"));
    EXPECT_NE(r.err.find("real time (CPU"), std::string::npos) << r.err;
    const WavChunks w = readWavChunks(wav);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.form, "RIFF");
    ASSERT_EQ(w.fmt.size(), 18u); // with cbSize
    EXPECT_EQ(w.fmt[0], 3);
    EXPECT_EQ(w.fmt[16] | w.fmt[17] << 8, 0);
    ASSERT_EQ(w.fact.size(), 4u);
    EXPECT_EQ(le32(w.fact, 0), w.dataSize / 8);
    EXPECT_EQ(w.riffSize, w.fileSize - 8);
    for (const char* tool : {"sox", "ffmpeg", "sndfile-info"}) {
        std::string complaints;
        if (readWithTool(tool, wav, &complaints)) {
            EXPECT_TRUE(complaints.empty()) << tool << ": " << complaints;
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(LumoraCommand, ChannelListSkipsTheOtherChannelsAndCountsTheirNotes) {
    const auto dir = std::filesystem::temp_directory_path() / ("lumora_chan_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string mid = (dir / "drums.mid").string(), wav = (dir / "d.wav").string();
    // Two notes on channel 10 (drums), one on channel 2.
    writeFile(mid, smfFile({{0x00, 0x99, 36, 100, 0x00, 42, 90, 0x60, 0x89, 36, 0, 0x00, 42, 0,
                             0x00, 0x91, 64, 80, 0x60, 0x81, 64, 0}}));
    CommandResult all = run("render " + mid + " -o " + wav + " --tail 0 --plugin " + kTestPlugin);
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.err.find("skipped"), std::string::npos); // every channel by default
    CommandResult some = run("render " + mid + " -o " + wav + " --tail 0 --channel 1-9,11-16 --plugin " + kTestPlugin);
    ASSERT_EQ(some.status, 0) << some.err;
    EXPECT_NE(some.err.find("skipped 2 notes"), std::string::npos) << some.err;
    CommandResult none = run("render " + mid + " -o " + wav + " --tail 0 --channel 1,3-9 --plugin " + kTestPlugin);
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_NE(none.err.find("skipped 3 notes"), std::string::npos) << none.err;
    EXPECT_NE(none.err.find("peak -200.0/-200.0 dBFS"), std::string::npos) << none.err; // silence
    std::filesystem::remove_all(dir);
}

TEST(LumoraCommand, StateFilesAndPresetsCarryTheSettings) {
    const auto dir = std::filesystem::temp_directory_path() / ("lumora_state_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string state = (dir / "s.state").string(), a = (dir / "a.wav").string(),
                      b = (dir / "b.wav").string();
    const std::string common = " --plugin " + kTestPlugin + " --tail 0.2 --bits 16 --seed 11";
    CommandResult first = run("render -o " + a + " --set \"Test Pitch=-7\" --save-state " + state + common);
    ASSERT_EQ(first.status, 0) << first.err;
    CommandResult second = run("render -o " + b + " --load-state " + state + common);
    ASSERT_EQ(second.status, 0) << second.err;
    const auto wa = slurpFile(a), wb = slurpFile(b);
    ASSERT_GT(wa.size(), 1000u);
    EXPECT_TRUE(wa == wb); // the same samples, dither included

    // A preset written as a settings file: the plug-in state and the values.
    auto lib = loadTestPlugin();
    std::string error;
    auto inst = PluginInstance::create(*lib, AAX_eStemFormat_Stereo, 48000.0, &error);
    ASSERT_TRUE(inst->setParameterText("Test Mode", "Five", &error)) << error;
    std::vector<PluginInstance::Chunk> chunks;
    ASSERT_TRUE(inst->saveChunks(&chunks, &error));
    inst.reset();
    orb::RefPtr<orbQvsData> data(new orbQvsData);
    for (const auto& c : chunks)
        if (c.id == orb::fourCC("Kqro"))
            data->chunks[c.id] = c.payload;
    data->values = {0.5f, 0.2f, 0.0f, 0.5f}; // Mode "Two", while the state says "Five"
    const std::string preset = (dir / "p.qvs").string();
    ASSERT_TRUE(orbQvsWriter(orb::fourCC("Lmrp")).write(data.get(), preset.c_str()));
    // A plug-in without presets of its own says so.
    CommandResult params = run("params --preset " + preset + " --plugin " + kTestPlugin);
    EXPECT_NE(params.status, 0);
    EXPECT_NE(params.err.find("loads no preset files"), std::string::npos) << params.err;
    CommandResult badState = run("params --load-state " + preset + " --plugin " + kTestPlugin);
    EXPECT_NE(badState.status, 0);
    EXPECT_NE(badState.err.find("malformed state file"), std::string::npos) << badState.err;
    std::filesystem::remove_all(dir);
}

TEST(LumoraCommand, InfoAndParamsShowTheHostsView) {
    CommandResult info = run("info --plugin " + kTestPlugin);
    ASSERT_EQ(info.status, 0) << info.err;
    for (const char* s :
         {"com.orb.LumoraMax", "LmMx", "'Kqro'", "'Lmrp'", "'mono'", "LumoraMax.dpm.xml", "Transport"})
        EXPECT_NE(info.out.find(s), std::string::npos) << s;
    CommandResult params = run("params --json --set \"Test Mode=Three\" --plugin " + kTestPlugin);
    ASSERT_EQ(params.status, 0) << params.err;
    EXPECT_NE(params.out.find("\"name\": \"Test Mode\""), std::string::npos);
    EXPECT_NE(params.out.find("\"text\": \"Three\""), std::string::npos);
}

// --set takes what it can and says on standard error when the value is not the text's.
TEST(LumoraCommand, SetSaysWhenANumberIsClampedOrNotDecimal) {
    struct Case {
        const char* set;
        const char* warning; // null: none
        const char* value;   // the text params then shows
    } cases[] = {
        {"Test Gain=70", nullptr, "70"},
        {"Test Gain=100", nullptr, "100"},
        {"Test Gain=1000", "\"1000\" is beyond its range (0 to 100); it was set to \"100\"", "100"},
        {"Test Gain=-5", "\"-5\" is beyond its range (0 to 100); it was set to \"0\"", "0"},
        {"Test Pitch=+30", "\"+30\" is beyond its range (-24 to +24)", "+24"},
        {"Test Gain=0x10", "\"0x10\" is not a decimal number; it was read as \"16\"", "16"},
        {"Test Mode=Two", nullptr, "Two"},
    };
    for (const Case& c : cases) {
        CommandResult r = run(std::string("params --set \"") + c.set + "\" --plugin " + kTestPlugin);
        EXPECT_EQ(r.status, 0) << c.set << ": " << r.err;
        if (c.warning) {
            EXPECT_NE(r.err.find(std::string("lumora: warning: parameter \"")), std::string::npos) << c.set;
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << c.set << ": " << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.set << ": " << r.err;
        } else {
            EXPECT_TRUE(r.err.empty()) << c.set << ": " << r.err;
        }
        const std::string name = std::string(c.set).substr(0, std::string(c.set).find('='));
        const size_t row = r.out.find(name);
        ASSERT_NE(row, std::string::npos) << c.set;
        const std::string line = r.out.substr(row, r.out.find('\n', row) - row);
        EXPECT_EQ(line.substr(line.find_last_of(' ') + 1), c.value) << c.set << ": " << line;
    }
}

// Every track the header announces plays (with its tempo events), a chunk of another type
// between tracks is skipped, and a time-code file plays at its frame rate whatever tempo events
// it holds.
TEST(MidiSequence, EveryTrackAndTimeCodePlayAtTheirTimes) {
    const std::vector<uint8_t> note = {0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0};
    auto notesOf = [](const MidiSequence& s) {
        MidiSequence::Cursor cursor(s);
        double beat = 0.0;
        uint8_t bytes[3];
        int length = 0, ons = 0;
        while (cursor.next(&beat, bytes, &length))
            ons += (bytes[0] & 0xF0) == 0x90;
        return ons;
    };
    {
        // Forty tracks: the first 32 hold nothing playable, the last 8 a note each; the last one
        // also sets 60 bpm at beat 0.
        std::vector<std::vector<uint8_t>> bodies(32, std::vector<uint8_t>{0x00, 0xFF, 0x01, 0x01, 'x'});
        for (int t = 0; t < 8; ++t)
            bodies.push_back(note);
        bodies.back().insert(bodies.back().begin(), {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40});
        MidiSequence s;
        std::string error, warning;
        ASSERT_TRUE(sequenceFromFile(smfFile(bodies), &s, &error, &warning)) << error;
        EXPECT_EQ(notesOf(s), 8);
        EXPECT_DOUBLE_EQ(s.secondsAt(1.0), 1.0); // 60 bpm from the 40th track
    }
    {
        std::vector<uint8_t> f = smfFile({note, note});
        const std::vector<uint8_t> other = {'J', 'u', 'n', 'k', 0, 0, 0, 2, 1, 2};
        f.insert(f.begin() + 14 + 8 + long(note.size()), other.begin(), other.end());
        MidiSequence s;
        std::string error, warning;
        ASSERT_TRUE(sequenceFromFile(f, &s, &error, &warning)) << error;
        EXPECT_EQ(notesOf(s), 2);
    }
    struct Case {
        uint8_t code; // minus the frames per second
        double framesPerSecond;
    } cases[] = {{0xE8, 24.0}, {0xE7, 25.0}, {0xE3, 30000.0 / 1001.0}, {0xE2, 30.0}};
    for (const Case& c : cases) {
        // 80 ticks per frame; a 60 bpm tempo event, then a note one second in.
        const uint32_t ticks = uint32_t(std::lround(c.framesPerSecond * 80));
        std::vector<uint8_t> f = smfFile({{0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, uint8_t(0x80 | ticks >> 7),
                                           uint8_t(ticks & 0x7F), 0x90, 60, 100, 0x10, 0x80, 60, 0}});
        f[12] = c.code;
        f[13] = 80;
        MidiSequence s;
        std::string error, warning;
        ASSERT_TRUE(sequenceFromFile(f, &s, &error, &warning)) << error;
        MidiSequence::Cursor cursor(s);
        double beat = 0.0;
        uint8_t bytes[3];
        int length = 0;
        ASSERT_TRUE(cursor.next(&beat, bytes, &length));
        EXPECT_NEAR(s.secondsAt(beat), 1.0, 0.5 / (c.framesPerSecond * 80)) << c.framesPerSecond;
    }
}

// ---- the files the program writes ----

std::string fileMode(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return "missing";
    char b[16];
    std::snprintf(b, sizeof(b), "%o", unsigned(st.st_mode & 07777));
    return (S_ISLNK(st.st_mode) ? "link " : S_ISREG(st.st_mode) ? "" : "other ") + std::string(b);
}

size_t entriesIn(const std::filesystem::path& dir) {
    return size_t(std::distance(std::filesystem::directory_iterator(dir), {}));
}

// An output that is the same file as an input (by device and inode, whatever the name says) or
// as the other output is refused before anything is rendered, and every file stays as it was.
TEST(LumoraCommand, AnOutputThatIsAnInputOrTheOtherOutputIsRefused) {
    const auto dir = std::filesystem::temp_directory_path() / ("lumora_same_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string mid = (dir / "same.mid").string(), state = (dir / "s.state").string(),
                      preset = (dir / "p.qvs").string(), linked = (dir / "linked.mid").string();
    const std::vector<uint8_t> midi = smfFile({{0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0}});
    writeFile(mid, midi);
    ASSERT_EQ(link(mid.c_str(), linked.c_str()), 0); // a second name of the same file
    writeFile(preset, {'q', 'v', 's'});
    {
        std::string error;
        ASSERT_TRUE(writeStateFile(state, {}, &error)) << error;
    }
    const auto stateBytes = slurpFile(state);
    const std::string d = dir.string();
    struct Case {
        const char* what;
        std::string args;
        const char* message;
    } cases[] = {
        {"-o names the MIDI file", "render " + mid + " -o " + mid, "is the MIDI file"},
        {"through ./", "render " + mid + " -o " + d + "/./same.mid", "is the MIDI file"},
        {"through a hard link", "render " + mid + " -o " + linked, "is the MIDI file"},
        {"-o names the preset", "render " + mid + " --preset " + preset + " -o " + preset, "is the preset"},
        {"-o names the loaded state", "render " + mid + " --load-state " + state + " -o " + state,
         "is the --load-state file"},
        {"--save-state names the MIDI file", "render " + mid + " -o " + d + "/x.wav --save-state " + linked,
         "is the MIDI file"},
        {"both outputs one new file", "render " + mid + " -o " + d + "/n.wav --save-state " + d + "/../" +
                                          dir.filename().string() + "/n.wav",
         "two outputs must be different files"},
        {"the default output of a .wav input", "render " + d + "/in.wav", "is the MIDI file"},
    };
    writeFile(d + "/in.wav", midi);
    for (const Case& c : cases) {
        const size_t before = entriesIn(dir);
        CommandResult r = run(c.args + " --plugin " + kTestPlugin);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
        EXPECT_EQ(slurpFile(mid), midi) << c.what;
        EXPECT_EQ(slurpFile(d + "/in.wav"), midi) << c.what;
        EXPECT_EQ(slurpFile(preset), (std::vector<uint8_t>{'q', 'v', 's'})) << c.what;
        EXPECT_EQ(slurpFile(state), stateBytes) << c.what;
        EXPECT_EQ(entriesIn(dir), before) << c.what; // nothing new either
    }
    std::filesystem::remove_all(dir);
}

// A target that is a link, a FIFO or a folder is refused by name and kept; a read-only file is
// kept; a replaced file keeps its permission bits.
TEST(LumoraCommand, OnlyRegularWritableTargetsAreReplacedAndTheyKeepTheirMode) {
    const auto dir = std::filesystem::temp_directory_path() / ("lumora_target_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string d = dir.string(), other = d + "/other.txt";
    writeFile(other, {'k', 'e', 'e', 'p'});
    ASSERT_EQ(symlink(other.c_str(), (d + "/link.wav").c_str()), 0);
    ASSERT_EQ(symlink(other.c_str(), (d + "/link.state").c_str()), 0);
    ASSERT_EQ(mkfifo((d + "/fifo.wav").c_str(), 0600), 0);
    std::filesystem::create_directories(d + "/folder.wav");
    struct Refused {
        std::string option, target;
        const char* message;
        std::string kept; // the target's mode afterwards
    } refused[] = {
        {"-o", d + "/link.wav", "it is a symbolic link", "link 777"},
        {"--save-state", d + "/link.state", "it is a symbolic link", "link 777"},
        {"-o", d + "/fifo.wav", "it is a FIFO", "other 600"},
        {"-o", d + "/folder.wav", "it is a folder", "other 755"},
    };
    std::filesystem::permissions(d + "/folder.wav", std::filesystem::perms(0755));
    const std::string common = " --tail 0 --max-length 1 --plugin " + kTestPlugin;
    for (const Refused& c : refused) {
        CommandResult r = run("render " + c.option + " " + c.target + common, "timeout 60 env ");
        EXPECT_EQ(r.status, 1) << c.target;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.target << ": " << r.err;
        EXPECT_EQ(r.err.find("rendering"), std::string::npos) << c.target << ": refused before the render";
        EXPECT_EQ(fileMode(c.target), c.kept) << c.target;
    }
    EXPECT_EQ(slurpFile(other), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));

    // The demo phrase renders in 20 s; --max-length 1 would refuse it, so a short MIDI file.
    const std::string mid = d + "/short.mid";
    writeFile(mid, smfFile({{0x00, 0x90, 60, 100, 0x30, 0x80, 60, 0}}));
    for (unsigned mode : {0600u, 0640u, 0755u}) {
        const std::string wav = d + "/mode.wav", saved = d + "/mode.state";
        writeFile(wav, {'o', 'l', 'd'});
        writeFile(saved, {'o', 'l', 'd'});
        ASSERT_EQ(chmod(wav.c_str(), mode), 0);
        ASSERT_EQ(chmod(saved.c_str(), mode), 0);
        CommandResult r = run("render " + mid + " -o " + wav + " --save-state " + saved + common);
        ASSERT_EQ(r.status, 0) << r.err;
        char expected[8];
        std::snprintf(expected, sizeof(expected), "%o", mode);
        EXPECT_EQ(fileMode(wav), expected);
        EXPECT_EQ(fileMode(saved), expected);
        EXPECT_GT(slurpFile(wav).size(), 100u);
    }
    // Read-only: the user cannot write it in place, so it is not replaced either. Root may write
    // any file: run as root, the program runs as the user nobody, whose file it is.
    {
        const std::string locked = d + "/locked.wav";
        writeFile(locked, {'o', 'l', 'd'});
        ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
        const bool root = geteuid() == 0;
        constexpr uid_t kNobody = 65534;
        if (root) {
            ASSERT_EQ(chown(locked.c_str(), kNobody, kNobody), 0);
        }
        CommandResult r = run("render " + mid + " -o " + locked + common,
                              root ? "setpriv --reuid=65534 --regid=65534 --clear-groups env " : "");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("it is read-only"), std::string::npos) << r.err;
        EXPECT_EQ(slurpFile(locked), (std::vector<uint8_t>{'o', 'l', 'd'}));
        EXPECT_EQ(fileMode(locked), "444");
    }
    std::filesystem::remove_all(dir);
}

// Standard output stays free for what was asked for, and a reader that closes it early never
// stops a render.
TEST(LumoraCommand, AClosedPipeNeverStopsARender) {
    const auto dir = std::filesystem::temp_directory_path() / ("lumora_pipe_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string wav = (dir / "p.wav").string();
    const std::string cmd = "bash -c 'set -o pipefail; LUMORA_FOLDERS_ROOT=" + (dir / "f").string() + " " + kLumora +
                            " render -o " + wav + " --tail 0 --plugin " + kTestPlugin + " 2>&1 | true'";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(readWavChunks(wav).ok);
    std::filesystem::remove_all(dir);
}

// Stretches of more than an hour without any MIDI event are refused unless --max-length says
// the length is wanted; the survey finds the longest and the busiest block.
TEST(LumoraCommand, HoursOfSilenceAreRefusedUnlessAskedFor) {
    const auto dir = std::filesystem::temp_directory_path() / ("lumora_quiet_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // At division 96 and 120 bpm a tick is 1/192 s; deltas as four-byte quantities.
    auto delta = [](double seconds) {
        const uint32_t t = uint32_t(seconds * 192.0);
        return std::vector<uint8_t>{uint8_t(0x80 | (t >> 21 & 0x7F)), uint8_t(0x80 | (t >> 14 & 0x7F)),
                                    uint8_t(0x80 | (t >> 7 & 0x7F)), uint8_t(t & 0x7F)};
    };
    auto track = [&](std::initializer_list<std::pair<double, std::vector<uint8_t>>> events) {
        std::vector<uint8_t> body;
        for (const auto& [gap, bytes] : events) {
            const auto d = delta(gap);
            body.insert(body.end(), d.begin(), d.end());
            body.insert(body.end(), bytes.begin(), bytes.end());
        }
        return smfFile({body});
    };
    const std::vector<uint8_t> on = {0x90, 60, 100}, off = {0x80, 60, 0}, end = {0xFF, 0x2F, 0};
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        double longest, from; // seconds
    } cases[] = {
        {"a note 2 hours away", track({{7200, on}, {1, off}}), 7200, 0},
        {"an end 90 minutes after the last note", track({{0, on}, {1, off}, {5400, end}}), 5402, 1}, // and the tail
        {"notes 61 minutes apart", track({{0, on}, {1, off}, {3660, on}, {1, off}}), 3660, 1},
        {"notes 59 minutes apart", track({{0, on}, {1, off}, {3540, on}, {1, off}}), 3540, 1},
    };
    for (const Case& c : cases) {
        MidiSequence s;
        std::string error, warning;
        ASSERT_TRUE(sequenceFromFile(c.file, &s, &error, &warning)) << c.what << ": " << error;
        RenderOptions o;
        o.tailSeconds = 2.0;
        const SequenceSurvey survey = surveySequence(s, o);
        EXPECT_NEAR(survey.longestQuietSeconds, c.longest, 0.02) << c.what;
        EXPECT_NEAR(survey.quietFrom, c.from, 0.02) << c.what;
        EXPECT_EQ(survey.busiestBlockEvents, 1) << c.what;
        const std::string mid = (dir / "q.mid").string(), wav = (dir / "q.wav").string();
        writeFile(mid, c.file);
        if (c.longest > 3600) {
            CommandResult r = run("render " + mid + " -o " + wav + " --plugin " + kTestPlugin);
            EXPECT_EQ(r.status, 1) << c.what;
            EXPECT_NE(r.err.find("more than an hour of silence; --max-length SECONDS allows it"), std::string::npos)
                << c.what << ": " << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            // With --max-length the only limit is the length.
            r = run("render " + mid + " -o " + wav + " --max-length 60 --plugin " + kTestPlugin);
            EXPECT_NE(r.err.find("beyond the limit of 60 s"), std::string::npos) << c.what << ": " << r.err;
            EXPECT_FALSE(std::filesystem::exists(wav));
        }
    }
    std::filesystem::remove_all(dir);
}

int64_t childPeakKilobytes(const std::string& command) {
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return -1;
    return int64_t(usage.ru_maxrss);
}

// Zero-length events under running status pile into one block: refused before the render, with
// the memory of the run near that of an ordinary render plus the file.
TEST(LumoraCommand, AnEventFloodIsRefusedWithinABoundedMemory) {
    const auto dir = std::filesystem::temp_directory_path() / ("lumora_flood_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    constexpr size_t kEvents = 10'000'000; // 30 MB of three-byte events at one instant
    std::vector<uint8_t> body = {0x00, 0x90, 60, 100};
    body.reserve(4 + 3 * kEvents + 4);
    for (size_t i = 0; i < kEvents; ++i)
        body.insert(body.end(), {0x00, 60, 100});
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k',
                                 uint8_t(body.size() >> 24), uint8_t(body.size() >> 16), uint8_t(body.size() >> 8),
                                 uint8_t(body.size())};
    file.insert(file.end(), body.begin(), body.end());
    const std::string flood = (dir / "flood.mid").string(), small = (dir / "small.mid").string();
    writeFile(flood, file);
    writeFile(small, smfFile({{0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0}}));
    body.clear();
    body.shrink_to_fit();
    const std::string run = "LUMORA_FOLDERS_ROOT='" + (dir / "f").string() + "' " + kLumora + " render ";
    const std::string tail = " --tail 0.1 --plugin " + kTestPlugin + " 2>" + (dir / "err.txt").string();
    const int64_t ordinary = childPeakKilobytes(run + small + " -o " + (dir / "s.wav").string() + tail);
    const int64_t flooded = childPeakKilobytes(run + flood + " -o " + (dir / "f.wav").string() + tail);
    const std::string err = readText((dir / "err.txt").string());
    EXPECT_NE(err.find("10000001 MIDI events fall into the block at 0:00:00"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(dir / "f.wav"));
    ASSERT_GT(ordinary, 0);
    const int64_t fileKilobytes = int64_t(file.size() / 1024);
    EXPECT_LT(flooded, ordinary + 2 * fileKilobytes) << "ordinary " << ordinary << " kB, flooded " << flooded << " kB";
    std::filesystem::remove_all(dir);
}

} // namespace

namespace {

std::string lineOf(const std::string& text, const std::string& key) {
    const size_t at = text.find(key);
    if (at == std::string::npos)
        return "";
    const size_t begin = text.rfind('\n', at) + 1, end = text.find('\n', at);
    return text.substr(begin, end - begin);
}

TEST(LumoraCommand, TheProductRunPrintsOnlyOurLinesAndLoadsPresetsAsItsMenuDoes) {
    const std::string product = std::string(LUMORA_BINARY_DIR) + "/LumoraMax.so";
    const auto dir = std::filesystem::temp_directory_path() / ("lumora_product_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    CommandResult plain = run("params --plugin " + product, "env -u XDG_RUNTIME_DIR ");
    ASSERT_EQ(plain.status, 0) << plain.err;
    // No notes of the GUI toolkit about its runtime folder (sanitizer builds add their own report).
    EXPECT_EQ(plain.err.find("QStandardPaths"), std::string::npos) << plain.err;
    // The bend range stays as it is; the volume trim takes the preset's value.
    orb::RefPtr<orbQvsData> data(new orbQvsData);
    data->values = {0.9f, 0.9f};
    const std::string preset = (dir / "p.qvs").string();
    ASSERT_TRUE(orbQvsWriter(orb::fourCC("Lmrp")).write(data.get(), preset.c_str()));
    CommandResult loaded = run("params --preset " + preset + " --plugin " + product, "env -u XDG_RUNTIME_DIR ");
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(loaded.err.find("lumora:"), std::string::npos) << loaded.err;
    EXPECT_EQ(lineOf(loaded.out, "Bend Range"), lineOf(plain.out, "Bend Range"));
    EXPECT_NE(lineOf(loaded.out, "Volume Trim"), lineOf(plain.out, "Volume Trim"));
    std::filesystem::remove_all(dir);
}

// A render starts no GUI toolkit; the pause after a program change must not ask the toolkit for
// a timer it cannot run (which it answers with a note on standard error at every change).
TEST(LumoraCommand, ProgramChangesInARenderPrintOnlyOurLines) {
    const std::string product = std::string(LUMORA_BINARY_DIR) + "/LumoraMax.so";
    const auto dir = std::filesystem::temp_directory_path() / ("lumora_programs_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string mid = (dir / "programs.mid").string(), wav = (dir / "programs.wav").string();
    writeFile(mid, smfFile({{0x00, 0xC0, 0x03, 0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x00, 0x00, 0xC0, 0x05,
                             0x00, 0x90, 0x40, 0x64, 0x60, 0x80, 0x40, 0x00, 0x00, 0xFF, 0x2F, 0x00}}));
    CommandResult r = run("render " + mid + " -o " + wav + " --tail 0.5 --plugin " + product);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(withoutRenderLines(r.err).find("QObject"), std::string::npos) << r.err;
    std::filesystem::remove_all(dir);
}

// After a program change the assigned controllers are swallowed for half a second of the host's
// time, then they work again; a render has no event loop, so nothing else may end the pause.
TEST(LumoraCommand, AssignedControllersWorkAgainHalfASecondAfterAProgramChange) {
    const std::string product = std::string(LUMORA_BINARY_DIR) + "/LumoraMax.so";
    const auto dir = std::filesystem::temp_directory_path() / ("lumora_pause_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const struct {
        uint8_t delay[2]; // ticks from the note-on to the volume controller (96 ticks: 0.5 s)
        bool silenced;     // the level after it is gone
    } cases[] = {{{0x80, 0x30}, false}, {{0x81, 0x40}, true}};
    for (const auto& c : cases) {
        const std::string mid = (dir / "pause.mid").string(), wav = (dir / "pause.wav").string();
        writeFile(mid, smfFile({{0x00, 0xC0, 0x03, 0x00, 0x90, 60, 100, c.delay[0], c.delay[1], 0xB0, 7, 0,
                                 0x82, 0x00, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00}}));
        CommandResult r = run("render " + mid + " -o " + wav + " --tail 0 --plugin " + product);
        ASSERT_EQ(r.status, 0) << r.err;
        const WavChunks w = readWavChunks(wav);
        ASSERT_TRUE(w.ok);
        ASSERT_EQ(w.fmt[0] | w.fmt[1] << 8, 3); // float samples
        const std::vector<uint8_t> bytes = slurpFile(wav);
        // The last quarter second of the held note, well after the controller.
        const size_t frames = size_t(w.dataSize / 8), from = frames - 12000;
        double sum = 0.0;
        for (size_t i = from * 2; i < frames * 2; ++i) {
            float v;
            std::memcpy(&v, bytes.data() + w.dataOffset + 4 * i, 4);
            sum += double(v) * v;
        }
        const double rms = std::sqrt(sum / double((frames - from) * 2));
        if (c.silenced)
            EXPECT_LT(rms, 1e-4) << "the controller after the pause was swallowed";
        else
            EXPECT_GT(rms, 0.01) << "the controller within the pause was applied";
    }
    std::filesystem::remove_all(dir);
}

// The preset menu keeps what it can of a damaged preset; `lumora` renders a preset whole or
// fails with what could not be applied. A file name that is not UTF-8 opens as it is.
TEST(LumoraCommand, APresetIsAppliedWholeOrTheCommandFails) {
    const std::string product = std::string(LUMORA_BINARY_DIR) + "/LumoraMax.so";
    const auto dir = std::filesystem::temp_directory_path() / ("lumora_presets_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string good = (dir / "good.qvs").string();
    orb::RefPtr<orbQvsData> data(new orbQvsData);
    data->values = {0.9f, 0.9f};
    data->chunks[orb::fourCC("Kqro")].assign(3072, 0); // an instrument state without settings or paths
    ASSERT_TRUE(orbQvsWriter(orb::fourCC("Lmrp")).write(data.get(), good.c_str()));
    const std::vector<uint8_t> bytes = slurpFile(good);

    // One byte more in the value chunk ('elck', the id in the sixth header word).
    std::vector<uint8_t> longerValues = bytes;
    for (size_t at = 0; at + 24 <= longerValues.size();) {
        const uint8_t* h = longerValues.data() + at;
        const uint32_t size = uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3];
        if (size < 24)
            break;
        if (std::memcmp(h + 20, "elck", 4) == 0) {
            longerValues.insert(longerValues.begin() + long(at + size), 0x42);
            const uint32_t grown = size + 1;
            for (int i = 0; i < 4; ++i)
                longerValues[at + size_t(i)] = uint8_t(grown >> (24 - 8 * i));
            break;
        }
        at += size;
    }
    ASSERT_NE(longerValues.size(), bytes.size());
    // A state blob of random bytes beside good values.
    orb::RefPtr<orbQvsData> randomState(new orbQvsData);
    randomState->values = {0.9f, 0.9f};
    uint32_t x = 99;
    auto& blob = randomState->chunks[orb::fourCC("Kqro")];
    for (int i = 0; i < 3178; ++i)
        blob.push_back(uint8_t((x = x * 1664525u + 1013904223u) >> 24));
    const std::string randomPath = (dir / "random.qvs").string();
    ASSERT_TRUE(orbQvsWriter(orb::fourCC("Lmrp")).write(randomState.get(), randomPath.c_str()));
    // The value chunk under another manufacturer, under another id, and left out: the plug-in
    // skips what is not its own without a word, so the file carries no values.
    std::vector<uint8_t> otherVendor = bytes, renamed = bytes, noValues = bytes;
    for (size_t at = 0; at + 24 <= bytes.size();) {
        const uint8_t* h = bytes.data() + at;
        const uint32_t size = uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3];
        if (size < 24)
            break;
        if (std::memcmp(h + 20, "elck", 4) == 0) {
            std::memcpy(otherVendor.data() + at + 8, "Xyzw", 4);
            std::memcpy(renamed.data() + at + 20, "elcx", 4);
            noValues.erase(noValues.begin() + long(at), noValues.begin() + long(at + size));
            break;
        }
        at += size;
    }
    ASSERT_NE(noValues.size(), bytes.size());
    // A first chunk that claims 4 GiB.
    std::vector<uint8_t> hugeChunk = bytes;
    std::fill(hugeChunk.begin(), hugeChunk.begin() + 4, 0xFF);

    struct Case {
        const char* what;
        std::string file;
        std::vector<uint8_t> bytes; // empty: the file is there already
        int status;
        const char* message; // in stderr
    } cases[] = {
        {"the value list one byte longer", "values.qvs", longerValues, 1, "skipped its value list ('elck')"},
        {"a random state blob", "random.qvs", {}, 1, "the instrument refused its state blob"},
        {"a first chunk of 4 GiB", "huge.qvs", hugeChunk, 1,
         "holds no settings of this product (read stopped at byte 0: a chunk larger than the rest of the file)"},
        {"values of another manufacturer", "vendor.qvs", otherVendor, 1, "holds no values of this plug-in"},
        {"the value chunk renamed", "renamed.qvs", renamed, 1, "holds no values of this plug-in"},
        {"no value chunk", "novalues.qvs", noValues, 1, "holds no values of this plug-in"},
        {"a name that is not UTF-8", "caf\xE9.qvs", bytes, 0, nullptr},
    };
    for (const Case& c : cases) {
        const std::string path = (dir / c.file).string();
        if (!c.bytes.empty())
            writeFile(path, c.bytes);
        CommandResult r = run("params --preset '" + path + "' --plugin " + product, "env -u XDG_RUNTIME_DIR ");
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        if (c.message) {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
            // One line of ours (a sanitizer build adds its report after it).
            EXPECT_EQ(r.err.find("lumora:", r.err.find("lumora:") + 1), std::string::npos) << c.what << ": " << r.err;
        } else {
            EXPECT_EQ(r.err.find("lumora:"), std::string::npos) << c.what << ": " << r.err;
            EXPECT_NE(r.out.find("Volume Trim"), std::string::npos) << c.what;
        }
    }
    std::filesystem::remove_all(dir);
}

} // namespace

// ---- how a render ends, and what it reads ----

namespace {

const std::string kProduct = std::string(LUMORA_BINARY_DIR) + "/LumoraMax.so";

// The samples of a float WAV file, interleaved.
std::vector<float> floatSamples(const std::string& path) {
    const WavChunks w = readWavChunks(path);
    const std::vector<uint8_t> b = slurpFile(path);
    std::vector<float> x;
    if (!w.ok || w.fmt.size() < 16 || w.fmt[14] != 32 || w.dataOffset + w.dataSize > b.size())
        return x;
    x.resize(size_t(w.dataSize / 4));
    std::memcpy(x.data(), b.data() + w.dataOffset, x.size() * 4);
    return x;
}

float peakOf(const std::vector<float>& x, size_t from, size_t to) {
    float p = 0.0f;
    for (size_t i = from; i < std::min(to, x.size()); ++i)
        p = std::max(p, std::fabs(x[i]));
    return p;
}

// Without --tail the render goes on until the output has stayed below -90 dBFS for half a
// second, so an echo is heard to its end; one that never ends is faded out at the bound (60 s,
// or what --max-length leaves); --tail keeps its fixed length.
TEST(LumoraCommand, TheTailRunsUntilTheSoundHasDiedAwayOrFadesAtItsBound) {
    const auto dir = std::filesystem::temp_directory_path() / ("lumora_tail_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string mid = (dir / "note.mid").string(), wav = (dir / "note.wav").string();
    writeFile(mid, smfFile({{0x00, 0x90, 60, 110, 0x30, 0x80, 60, 0}})); // 0.25 s at 120 bpm
    constexpr double kRate = 48000.0, kMusic = 0.25;
    const float quiet = float(std::pow(10.0, -90.0 / 20.0));
    const size_t quietFrames = size_t(0.5 * kRate);
    struct Case {
        const char* what;
        std::string args;
        const char* said;
        double shortest, longest; // tail seconds
    } cases[] = {
        {"an echo that dies away", "--set \"Delay Mix=60\"", "(until the sound had died away)", 1.0, 30.0},
        {"an echo that never ends", "--set \"Delay Mix=100\" --set \"Delay Feedback=100\" --max-length 2",
         "(cut at its bound with a fade, the sound still on)", 1.75, 1.75},
        {"a fixed tail", "--set \"Delay Mix=60\" --tail 0.5", "(--tail)", 0.5, 0.5},
    };
    for (const Case& c : cases) {
        CommandResult r = run("render " + mid + " -o " + wav + " " + c.args + " --plugin " + kProduct);
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.what << ": " << r.err;
        const std::vector<float> x = floatSamples(wav);
        const size_t frames = x.size() / 2;
        const double tail = double(frames) / kRate - kMusic;
        EXPECT_GE(tail, c.shortest - 1e-3) << c.what;
        EXPECT_LE(tail, c.longest + 1e-3) << c.what;
        char shown[32];
        std::snprintf(shown, sizeof(shown), "tail %.2f s", tail);
        EXPECT_NE(r.err.find(shown), std::string::npos) << c.what << ": " << r.err;
        if (std::string(c.said) == "(until the sound had died away)") {
            // It ends with the first half second that stayed quiet: the frame before was not.
            EXPECT_LT(peakOf(x, 2 * (frames - quietFrames), x.size()), quiet) << c.what;
            EXPECT_GE(peakOf(x, 2 * (frames - quietFrames - 1), 2 * (frames - quietFrames)), quiet) << c.what;
        } else if (std::string(c.said) != "(--tail)") {
            // Faded to nothing over the last 50 ms instead of cut.
            const size_t fade = size_t(0.05 * kRate);
            const float before = peakOf(x, 2 * (frames - 2 * fade), 2 * (frames - fade));
            EXPECT_GT(before, 0.01f) << c.what;
            EXPECT_LT(peakOf(x, 2 * (frames - fade / 20), x.size()), 0.1f * before) << c.what;
        }
    }
    std::filesystem::remove_all(dir);
}

// A controller at every tick, spread over the blocks (one that moves a parameter through the
// default assignments): the render's memory stays within a few times the file's size.
TEST(LumoraCommand, ASpreadControllerFloodRendersWithinAFewTimesTheFileSize) {
    const auto dir = std::filesystem::temp_directory_path() / ("lumora_spread_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    constexpr size_t kEvents = 700'000; // 2.1 MB, 5.3 s at 131,068 ticks a second
    std::vector<uint8_t> body = {0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90, // 240 bpm
                                 0x00, 0x90, 60,   100,  0x01, 0xB0, 93,   64};
    body.reserve(body.size() + 3 * kEvents + 8);
    for (size_t i = 0; i < kEvents; ++i)
        body.insert(body.end(), {0x01, 93, uint8_t(i & 0x7F)});
    body.insert(body.end(), {0x00, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x7F, 0xFF, 'M', 'T', 'r', 'k',
                                 uint8_t(body.size() >> 24), uint8_t(body.size() >> 16), uint8_t(body.size() >> 8),
                                 uint8_t(body.size())};
    file.insert(file.end(), body.begin(), body.end());
    const std::string spread = (dir / "spread.mid").string(), small = (dir / "small.mid").string();
    writeFile(spread, file);
    writeFile(small, smfFile({{0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0}}));
    const std::string run = "LUMORA_FOLDERS_ROOT='" + (dir / "f").string() + "' " + kLumora + " render ";
    const std::string tail = " --tail 0.1 --plugin " + kProduct + " 2>" + (dir / "err.txt").string();
    const int64_t ordinary = childPeakKilobytes(run + small + " -o " + (dir / "s.wav").string() + tail);
    const int64_t flooded = childPeakKilobytes(run + spread + " -o " + (dir / "f.wav").string() + tail);
    EXPECT_NE(readText((dir / "err.txt").string()).find("lumora: rendered 5."), std::string::npos)
        << readText((dir / "err.txt").string());
    ASSERT_GT(ordinary, 0);
    const int64_t fileKilobytes = int64_t(file.size() / 1024);
    EXPECT_LT(flooded, ordinary + 3 * fileKilobytes) << "ordinary " << ordinary << " kB, spread " << flooded << " kB";
    std::filesystem::remove_all(dir);
}

// --set reads a text whole, by the parameter's display type: a list takes its texts, a number
// takes a unit after it and nothing else; anything else is refused with what it takes.
TEST(LumoraCommand, SetReadsATextWholeOrRefusesIt) {
    struct Case {
        const char* set;
        const char* expected; // the text params shows, or the message (status 1)
        bool taken;
    } cases[] = {
        {"Polyphony=24", "it takes \"Monophon\", \"2 Voices\"", false},
        {"Polyphony=2 voices", "2 Voices", true},
        {"Master Level=50=3", "it takes a number from -Inf to +6.0", false},
        {"Master Level=6 voices", "it takes a number from -Inf to +6.0", false},
        {"Master Level=3 d", "cannot take the text \"3 d\"", false},
        {"Master Level=-3 dB", "-3.0", true},
        {"Master Level=-3", "-3.0", true},
        {"Master Level=-Inf dB", "-Inf", true},
        {"Part B On=on", "On", true},
    };
    for (const Case& c : cases) {
        CommandResult r = run(std::string("params --set \"") + c.set + "\" --plugin " + kProduct);
        EXPECT_EQ(r.status, c.taken ? 0 : 1) << c.set << ": " << r.err;
        if (!c.taken) {
            EXPECT_NE(r.err.find(c.expected), std::string::npos) << c.set << ": " << r.err;
            continue;
        }
        const std::string name = std::string(c.set).substr(0, std::string(c.set).find('='));
        const size_t row = r.out.find("  " + name + " ");
        ASSERT_NE(row, std::string::npos) << c.set;
        const std::string line = r.out.substr(row, r.out.find('\n', row) - row);
        const std::string shown = c.expected;
        EXPECT_EQ(line.substr(line.size() - std::min(line.size(), shown.size())), shown) << c.set << ": " << line;
    }
}

// A target whose name is near the file system's limit still gets its temporary file, and one
// that the rename could not replace (another user's file in a sticky folder) is refused before
// the render.
TEST(LumoraCommand, TargetsNearTheNameLimitAndInStickyFoldersAreCheckedFirst) {
    const auto dir = std::filesystem::temp_directory_path() / ("lumora_names_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    for (size_t length : {245u, 251u}) {
        const std::string wav = (dir / (std::string(length, 'n') + ".wav")).string();
        CommandResult r = run("render -o " + wav + " --tail 0 --plugin " + kTestPlugin);
        EXPECT_EQ(r.status, 0) << length << ": " << r.err;
        EXPECT_TRUE(readWavChunks(wav).ok) << length;
    }
    EXPECT_EQ(entriesIn(dir), 2u); // no temporary file left
    if (geteuid() == 0) {
        // Root may replace anything: the program runs as nobody, the file belongs to another user.
        const auto sticky = dir / "shared";
        std::filesystem::create_directories(sticky);
        ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
        const std::string theirs = (sticky / "theirs.wav").string();
        writeFile(theirs, {'o', 'l', 'd'});
        ASSERT_EQ(chown(theirs.c_str(), 65533, 65533), 0);
        ASSERT_EQ(chmod(theirs.c_str(), 0666), 0);
        CommandResult r = run("render -o " + theirs + " --tail 0 --plugin " + kTestPlugin,
                              "setpriv --reuid=65534 --regid=65534 --clear-groups env ");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("belongs to another user in the sticky folder"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("rendering"), std::string::npos) << r.err; // refused before the render
        EXPECT_EQ(slurpFile(theirs), (std::vector<uint8_t>{'o', 'l', 'd'}));
    }
    std::filesystem::remove_all(dir);
}

} // namespace
