// End-to-end tests through the host program's code path: the plug-in library is loaded with
// dlopen and driven through its entry points, as `lumora` drives it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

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

// ---- the command line ----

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

CommandResult run(const std::string& args) {
    const auto dir = std::filesystem::temp_directory_path();
    const std::string o = dir / ("lumora_out_" + std::to_string(getpid()));
    const std::string e = dir / ("lumora_err_" + std::to_string(getpid()));
    // Presets are looked up under a folder root of the test's own, never the machine's folders.
    const std::string folders = dir / ("lumora_folders_" + std::to_string(getpid()));
    const std::string cmd =
        "LUMORA_FOLDERS_ROOT='" + folders + "' " + kLumora + " " + args + " >" + o + " 2>" + e;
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

TEST(LumoraCommand, RendersTheDemoAndReportsASummary) {
    const auto dir = std::filesystem::temp_directory_path() / ("lumora_cli_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string wav = (dir / "demo.wav").string();
    CommandResult r = run("render --plugin " + kTestPlugin + " -o " + wav +
                          " --rate 44100 --block 300 --bits 24 --tail 0.5");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("rendered"), std::string::npos);
    EXPECT_NE(r.out.find("real time"), std::string::npos);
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
    struct Case {
        const char* what;
        std::string args;
        const char* message;
    } cases[] = {
        {"malformed MIDI", "render " + bad, "MIDI"},
        {"missing MIDI", "render " + (dir / "none.mid").string(), "MIDI"},
        {"unknown parameter", "params --set Nope=1", "unknown parameter"},
        {"text it cannot take", "params --set \"Master Bypass=maybe\"", "cannot take"},
        {"unwritable output", "render -o /nonexistent-dir/x.wav", "output"},
        {"bad option value", "render --bits 20", "--bits"},
        {"unknown command", "play", "unknown command"},
    };
    for (const Case& c : cases) {
        CommandResult r = run(c.args + " --plugin " + kTestPlugin);
        EXPECT_NE(r.status, 0) << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        if (c.args != "play") { // the unknown command also prints the usage
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
        }
    }
    std::filesystem::remove_all(dir);
}

std::vector<uint8_t> slurpFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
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

} // namespace
