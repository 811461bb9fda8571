// End-to-end tests of the product plug-in library through the host program's code path. Most
// blocks are rendered directly without idle ticks; the program-change tests deliver the ticks as
// the host program does, every 50 ms of rendered audio.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>

#include "framework/FourCC.h"
#include "shell/orbQvsData.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/PresetFiles.h"
#include "tests/support/Signal.h"
#include "tools/host/PluginHost.h"
#include "tools/host/RenderDriver.h"

using namespace lumora::host;

namespace {

const std::string kProduct = std::string(LUMORA_BINARY_DIR) + "/LumoraMax.so";
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

// The product's folders below a temporary root (the library's folder override), so that an
// instance neither reads the user's presets nor creates folders outside the test's own.
struct ProductFolders {
    QTemporaryDir root;
    QString presets; // the preset root the instance scans, with a trailing '/'

    ProductFolders() {
        qputenv("LUMORA_FOLDERS_ROOT", root.path().toUtf8());
        for (const char* kind : {"Programs", "CommonData", "LocalData"})
            QDir().mkpath(root.path() + '/' + kind + "/Orbisonic/LumoraMax/Presets");
        presets = root.path() + "/Programs/Orbisonic/LumoraMax/Presets/";
    }
    ~ProductFolders() { qunsetenv("LUMORA_FOLDERS_ROOT"); }
};

struct ProductRig {
    ProductFolders folders;
    std::unique_ptr<PluginLibrary> library;
    std::unique_ptr<PluginInstance> instance;
    std::string error;

    // `presets` may fill the preset folder before the instance starts (it scans it then).
    explicit ProductRig(AAX_EStemFormat format = AAX_eStemFormat_Stereo, uint32_t seed = 5,
                        const std::function<void(const QString& folder)>& presets = {}) {
        if (presets)
            presets(folders.presets);
        library = PluginLibrary::load(kProduct, &error);
        if (!library)
            return;
        library->seedRandom(seed);
        instance = PluginInstance::create(*library, format, kRate, &error);
        if (instance)
            library->seedRandom(seed);
    }
    ~ProductRig() { instance.reset(); }

    // Renders `blocks` blocks; `at(block)` may change the instance before a block.
    std::vector<std::vector<float>> render(int blocks, const std::function<void(int)>& at = {}) {
        const int channels = instance->outputChannels();
        auto out = std::vector<std::vector<float>>(size_t(channels));
        auto buffers = std::vector<std::vector<float>>(size_t(channels), std::vector<float>(kBlock));
        std::vector<float*> ptrs;
        for (auto& b : buffers)
            ptrs.push_back(b.data());
        for (int k = 0; k < blocks; ++k) {
            if (at)
                at(k);
            instance->render(ptrs.data(), kBlock);
            instance->midi().packets.clear();
            for (int c = 0; c < channels; ++c)
                out[size_t(c)].insert(out[size_t(c)].end(), buffers[size_t(c)].begin(),
                                      buffers[size_t(c)].end());
        }
        return out;
    }
    void chord(std::initializer_list<uint8_t> notes, uint32_t frame = 0) {
        for (uint8_t n : notes)
            instance->midi().packets.push_back(AAX_CMidiPacket{frame, 3, {0x90, n, 100, 0}, false});
    }
};

TEST(ProductEndToEnd, AChordHasItsFundamentalsAndOnlyFiniteSamples) {
    ProductRig rig;
    ASSERT_TRUE(rig.instance) << rig.error;
    auto out = rig.render(720, [&](int k) {
        if (k == 0)
            rig.chord({57, 61, 64}); // A3 C#4 E4
    });
    ASSERT_TRUE(lumora::test::isClean(out[0]));
    // Each note's oscillators and its doubled copy beat slowly against each other (a few cents
    // apart, with random start phases), so the window spans several beats, not one null.
    const std::vector<float> part(out[0].begin() + 16384, out[0].begin() + 16384 + 163840);
    ASSERT_GT(lumora::test::rms(part), 1e-3);
    const double between = lumora::test::toneMagnitude(part.data(), part.size(), 236.0, kRate);
    for (double f : {220.0, 277.18, 329.63})
        EXPECT_GT(lumora::test::toneMagnitude(part.data(), part.size(), f, kRate), 4.0 * between) << f;
}

TEST(ProductEndToEnd, MovingANoteBy200FramesMovesItsSoundBy200Samples) {
    std::vector<float> out[2];
    const uint32_t at[2] = {100, 300};
    for (int k = 0; k < 2; ++k) {
        ProductRig rig(AAX_eStemFormat_Stereo, 17);
        ASSERT_TRUE(rig.instance) << rig.error;
        // One 2048-frame host block: the DSP gets 1024 + 1024 with the note inside the first.
        std::vector<float> l(2048), r(2048);
        float* outs[2] = {l.data(), r.data()};
        rig.chord({64}, at[k]);
        rig.instance->render(outs, 2048);
        out[k] = l;
    }
    int onset[2] = {-1, -1};
    for (int k = 0; k < 2; ++k)
        for (size_t i = 0; i < out[k].size() && onset[k] < 0; ++i)
            if (out[k][i] != 0.0f)
                onset[k] = int(i);
    ASSERT_GE(onset[0], 100);
    EXPECT_EQ(onset[1] - onset[0], 200);
    // The voice's control work runs on a fixed millisecond grid, so the shifted note is not
    // sample-identical, only equally loud.
    const double a = lumora::test::rms(out[0].data() + onset[0], 1024);
    const double b = lumora::test::rms(out[1].data() + onset[1], 1024);
    EXPECT_NEAR(lumora::test::toDb(a / b), 0.0, 0.5);
}

TEST(ProductEndToEnd, MonoIsTheFoldOfTheStereoRenderAndBypassPassesTheInput) {
    ProductRig stereo(AAX_eStemFormat_Stereo, 9), mono(AAX_eStemFormat_Mono, 9);
    ASSERT_TRUE(stereo.instance && mono.instance) << stereo.error << mono.error;
    auto s = stereo.render(40, [&](int k) {
        if (k == 0)
            stereo.chord({60, 67});
    });
    auto m = mono.render(40, [&](int k) {
        if (k == 0)
            mono.chord({60, 67});
    });
    ASSERT_EQ(m.size(), 1u);
    double worst = 0.0;
    for (size_t i = 0; i < m[0].size(); ++i)
        worst = std::max(worst, std::fabs(double(m[0][i]) - 0.7017 * (double(s[0][i]) + s[1][i])));
    EXPECT_LT(worst, 1e-5);
    EXPECT_GT(lumora::test::peak(m[0]), 1e-3);

    std::string error;
    ASSERT_TRUE(stereo.instance->setParameterText("Master Bypass", "on", &error)) << error;
    auto b = stereo.render(4, [&](int) { stereo.chord({72}); });
    EXPECT_EQ(lumora::test::peak(b[0]), 0.0); // the host's silent inputs, not the synthesizer
}

TEST(ProductEndToEnd, StateRestoredIntoAFreshInstanceRendersTheSameSamples) {
    std::vector<PluginInstance::Chunk> chunks;
    std::vector<std::vector<float>> first;
    std::string error;
    {
        ProductRig a(AAX_eStemFormat_Stereo, 21);
        ASSERT_TRUE(a.instance) << a.error;
        ASSERT_TRUE(a.instance->setParameterText("Master Width", "20", &error)) << error;
        ASSERT_TRUE(a.instance->saveChunks(&chunks, &error)) << error;
        a.library->seedRandom(33);
        first = a.render(60, [&](int k) {
            if (k == 0)
                a.chord({50, 57, 62});
        });
    }
    ProductRig b(AAX_eStemFormat_Stereo, 21);
    ASSERT_TRUE(b.instance) << b.error;
    ASSERT_TRUE(b.instance->restoreChunks(chunks, &error)) << error;
    b.library->seedRandom(33);
    auto second = b.render(60, [&](int k) {
        if (k == 0)
            b.chord({50, 57, 62});
    });
    size_t firstDiff = first[0].size();
    for (size_t i = 0; i < first[0].size(); ++i)
        if (first[0][i] != second[0][i]) {
            firstDiff = i;
            break;
        }
    EXPECT_EQ(firstDiff, first[0].size())
        << (firstDiff < first[0].size() ? first[0][firstDiff] - second[0][firstDiff] : 0.0f);
    EXPECT_GT(lumora::test::peak(first[0]), 1e-3);
}

TEST(ProductEndToEnd, HostAutomationChangesTheSoundFromItsBlock) {
    ProductRig rig;
    ASSERT_TRUE(rig.instance) << rig.error;
    std::string error;
    auto out = rig.render(120, [&](int k) {
        if (k == 0)
            rig.chord({60, 64, 67});
        if (k == 80) {
            ASSERT_TRUE(rig.instance->setParameterText("Part A On", "Off", &error)) << error;
        }
    });
    const double before = lumora::test::rms(out[0].data() + 70 * kBlock, 10 * kBlock);
    const double unchanged = lumora::test::rms(out[0].data() + 79 * kBlock, kBlock);
    const double after = lumora::test::rms(out[0].data() + 100 * kBlock, 20 * kBlock);
    EXPECT_GT(before, 1e-3);
    EXPECT_GT(unchanged, 0.5 * before); // nothing changes before the block the host wrote at
    EXPECT_LT(after, 0.1 * before);
}

// Three presets A, B, C that differ only in the volume trim, the first value of the instrument's
// list. The instance starts on its defaults (trim 0.5) with no preset current: the host program
// runs no post-initialisation step that would load one. A first step forwards from there lands on
// the second preset, as if the first were current.
constexpr float kDefaultTrim = 0.5f;
constexpr float kPresetTrims[3] = {0.45f, 0.25f, 0.65f};
void writeTrimPresets(const QString& folder) {
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(test::writePreset(folder + QChar('A' + i) + ".qvs", {}, {kPresetTrims[i]}));
}

ParameterView trimView(const PluginInstance& instance) {
    for (const ParameterView& v : instance.listParameters())
        if (v.name == "Volume Trim")
            return v;
    ADD_FAILURE() << "no parameter Volume Trim";
    return {};
}

// The trim's decibels as the host shows them for a value, relative to the default's; leaves the
// trim at that value.
double trimDbAt(PluginInstance& instance, double value) {
    auto db = [&](double v) {
        instance.parameters().SetParameterNormalizedValue(trimView(instance).id.c_str(), v);
        return std::strtod(trimView(instance).text.c_str(), nullptr);
    };
    const double reference = db(kDefaultTrim);
    return db(value) - reference;
}

// The level of one render over another across a stretch of samples, in dB.
double levelDb(const std::vector<float>& out, const std::vector<float>& reference, size_t at, size_t n) {
    return lumora::test::toDb(lumora::test::rms(out.data() + at, n) /
                              lumora::test::rms(reference.data() + at, n));
}

TEST(ProductEndToEnd, AProgramChangeLoadsTheNextPresetAtTheIdleTickAndNotBefore) {
    // Idle ticks before every tenth block (about 50 ms of 256-frame blocks at 48 kHz). The
    // change in block 43 is taken at the tick before block 50, the one in block 93 at the tick
    // before block 100. The trim glides to a new value within about 30 blocks.
    constexpr int kBlocks = 160, kTickBlocks = 10, kChangeBlock = 43, kBackBlock = 93;
    auto play = [](ProductRig& rig, bool programChanges, const std::function<void()>& beforeTick) {
        rig.library->seedRandom(33);
        return rig.render(kBlocks, [&](int k) {
            if (k == 0)
                rig.chord({57, 64, 69});
            if (programChanges && k == kChangeBlock) // a higher number: one step forwards
                rig.instance->midi().packets.push_back(AAX_CMidiPacket{100, 2, {0xC0, 5, 0, 0}, false});
            if (programChanges && k == kBackBlock) // a lower number: one step backwards
                rig.instance->midi().packets.push_back(AAX_CMidiPacket{7, 2, {0xC1, 2, 0, 0}, false});
            if (k > 0 && k % kTickBlocks == 0) {
                if (beforeTick)
                    beforeTick();
                rig.instance->tick(50);
            }
        });
    };
    std::vector<std::vector<float>> reference;
    {
        ProductRig rig(AAX_eStemFormat_Stereo, 5, writeTrimPresets);
        ASSERT_TRUE(rig.instance) << rig.error;
        reference = play(rig, false, {});
    }
    ProductRig rig(AAX_eStemFormat_Stereo, 5, writeTrimPresets);
    ASSERT_TRUE(rig.instance) << rig.error;
    std::vector<double> seen; // the trim before each tick: ticks 0..14 before blocks 10..150
    auto out = play(rig, true, [&] { seen.push_back(trimView(*rig.instance).value); });
    ASSERT_EQ(seen.size(), 15u);
    for (size_t t = 0; t < seen.size(); ++t)
        EXPECT_NEAR(seen[t],
                    t < 5    ? kDefaultTrim
                    : t < 10 ? kPresetTrims[1]
                             : kPresetTrims[0],
                    1e-6)
            << "before tick " << t;

    // Until the tick the sound is the reference's to the sample; then it is as much quieter as
    // the host's texts of the trims say.
    const size_t tickFrame = size_t(5 * kTickBlocks * kBlock);
    size_t firstDiff = 0;
    while (firstDiff < out[0].size() && out[0][firstDiff] == reference[0][firstDiff])
        ++firstDiff;
    EXPECT_GE(firstDiff, tickFrame);
    EXPECT_GT(lumora::test::rms(reference[0].data() + tickFrame, size_t(50 * kBlock)), 1e-3);
    const double dbA = trimDbAt(*rig.instance, kPresetTrims[0]),
                 dbB = trimDbAt(*rig.instance, kPresetTrims[1]);
    ASSERT_LT(dbB, -6.0);
    EXPECT_NEAR(levelDb(out[0], reference[0], size_t(84 * kBlock), size_t(9 * kBlock)), dbB, 0.25);
    EXPECT_NEAR(levelDb(out[0], reference[0], size_t(140 * kBlock), size_t(20 * kBlock)), dbA, 0.25);
}

TEST(ProductEndToEnd, ARenderedMidiSequenceStepsOnePresetPerProgramChange) {
    // A held chord with program changes 5, 6 and 1 at 1, 2 and 3 s: B, C, then B again. The
    // render driver delivers the idle ticks.
    MidiSequence plain;
    for (uint8_t n : {57, 64, 69})
        plain.events.push_back({0.0, {0x90, n, 100}, 3});
    for (uint8_t n : {57, 64, 69})
        plain.events.push_back({8.0, {0x80, n, 0}, 3});
    plain.lengthBeats = 8.0; // 4 s at 120 bpm
    MidiSequence changes = plain;
    const uint8_t programs[3] = {5, 6, 1};
    for (int i = 0; i < 3; ++i)
        changes.events.insert(changes.events.begin() + 3 + i, {2.0 * (i + 1), {0xC0, programs[i], 0}, 2});
    RenderOptions options;
    options.tailSeconds = 0.0;
    std::vector<float> reference, out;
    {
        ProductRig rig(AAX_eStemFormat_Stereo, 5, writeTrimPresets);
        ASSERT_TRUE(rig.instance) << rig.error;
        ASSERT_TRUE(renderToBuffer(*rig.instance, plain, options, &reference, nullptr));
    }
    ProductRig rig(AAX_eStemFormat_Stereo, 5, writeTrimPresets);
    ASSERT_TRUE(rig.instance) << rig.error;
    ASSERT_TRUE(renderToBuffer(*rig.instance, changes, options, &out, nullptr));
    ASSERT_EQ(out.size(), reference.size());
    EXPECT_NEAR(trimView(*rig.instance).value, kPresetTrims[1], 1e-6);

    const double dbB = trimDbAt(*rig.instance, kPresetTrims[1]),
                 dbC = trimDbAt(*rig.instance, kPresetTrims[2]);
    // The second half of each second, long after its change and the tick that took it.
    const size_t half = size_t(options.sampleRate / 2) * 2; // interleaved stereo
    auto level = [&](int second) { return levelDb(out, reference, size_t(2 * second + 1) * half, half); };
    EXPECT_NEAR(level(0), 0.0, 0.01);
    EXPECT_NEAR(level(1), dbB, 0.25);
    EXPECT_NEAR(level(2), dbC, 0.25);
    EXPECT_NEAR(level(3), dbB, 0.25);
}

} // namespace

namespace {
// The test program's counting operator new serves the loaded library too (it imports it).
TEST(ProductEndToEnd, RenderingAllocatesNothingOnTheAudioThread) {
    ProductRig rig;
    ASSERT_TRUE(rig.instance);
    rig.chord({60, 64, 67});
    std::vector<float> l(2048), r(2048);
    float* outs[2] = {l.data(), r.data()};
    rig.instance->render(outs, 2048);
    rig.instance->midi().packets.clear();
    rig.instance->midi().packets.reserve(8);
    rig.chord({72});
    lumora::test::AudioThreadScope scope;
    rig.instance->render(outs, 2048);
    EXPECT_EQ(scope.allocations(), 0u);
}
} // namespace

namespace {

// A ".qvs" file of the given chunks as they stand (the writer would re-encode 'elck').
void writeRawPreset(const QString& path, const std::map<uint32_t, std::vector<uint8_t>>& chunks) {
    orbQvsData data;
    data.chunks = chunks;
    std::ofstream out(path.toStdString(), std::ios::binary);
    for (const auto& entry : chunks) {
        std::vector<uint8_t> bytes;
        data.encodeChunk(entry.first, bytes, kQvsVendorId, orb::fourCC("Lmrp"), true);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
}

std::string parameterText(PluginInstance& instance, const std::string& name) {
    for (const auto& p : instance.listParameters())
        if (p.name == name)
            return p.text;
    return "?";
}

} // namespace

TEST(ProductEndToEnd, APresetFileLoadsAsThePresetMenuLoadsOneAndKeepsTheBendRange) {
    ProductRig rig;
    ASSERT_TRUE(rig.instance) << rig.error;
    PluginInstance& inst = *rig.instance;
    std::string warning, error;
    const std::string bendBefore = parameterText(inst, "Bend Range");
    const std::string trimBefore = parameterText(inst, "Volume Trim");
    std::vector<PluginInstance::Chunk> chunks;
    ASSERT_TRUE(inst.saveChunks(&chunks, &error)) << error;
    std::vector<uint8_t> blob;
    for (const auto& c : chunks)
        if (c.id == orb::fourCC("Kqro"))
            blob = c.payload;
    ASSERT_FALSE(blob.empty());

    // Values only: the first two DSP values are the volume trim and the bend range.
    const QString values = rig.folders.presets + "Values.qvs";
    ASSERT_TRUE(test::writePreset(values, QByteArray(), {0.9f, 0.9f}));
    ASSERT_TRUE(inst.loadPresetFile(values.toStdString(), &warning, &error)) << error;
    EXPECT_EQ(warning, "");
    EXPECT_NE(parameterText(inst, "Volume Trim"), trimBefore);
    EXPECT_EQ(parameterText(inst, "Bend Range"), bendBefore);

    // A value list of garbage beside a good state blob: the blob loads, the list is skipped and
    // the warning says so; without the blob nothing is loaded.
    const std::vector<uint8_t> garbage = {0xDE, 0xAD, 0xBE, 0xEF, 0x64, 0x5F, 0x00, 0x00, 0x7F, 0xF0,
                                          0, 0, 0, 0, 0, 0}; // marker wrong, then an infinity
    const QString mixed = rig.folders.presets + "Mixed.qvs";
    writeRawPreset(mixed, {{orb::fourCC("Kqro"), blob}, {orb::fourCC("elck"), garbage}});
    ASSERT_TRUE(inst.loadPresetFile(mixed.toStdString(), &warning, &error)) << error;
    EXPECT_NE(warning.find("skipped its value list ('elck')"), std::string::npos) << warning;
    const QString bad = rig.folders.presets + "Bad.qvs";
    writeRawPreset(bad, {{orb::fourCC("elck"), garbage}});
    EXPECT_FALSE(inst.loadPresetFile(bad.toStdString(), &warning, &error));
    EXPECT_NE(error.find("no usable settings"), std::string::npos) << error;
    EXPECT_FALSE(inst.loadPresetFile((rig.folders.presets + "None.qvs").toStdString(), &warning, &error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}
