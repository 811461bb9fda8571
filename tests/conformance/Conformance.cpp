/*
 * Runs plug-in instances block by block and checks the samples they put out and the allocations
 * and frees they make. A Host is opened on a library from a program-wide cache; its render passes
 * the block to renderChecked, which measures the call, scans the buffers and adds to the shared
 * totals, and isGood turns the report into a test result. The closing line prints those totals at
 * the end of the program.
 */
#include "tests/conformance/Conformance.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <QCoreApplication>

#include "platform/Realtime.h"
#include "tests/support/AllocCounter.h"

namespace lumora::conformance {

namespace {

// The audio thread's call into the plug-in: under the real-time sanitizer everything below it is
// checked.
void renderBlock(const Renderer& render, float* const* outputs, int frames) LUMORA_NONBLOCKING {
    render(outputs, frames);
}

// The plug-in libraries, each loaded once for the whole program.
std::map<std::string, std::unique_ptr<host::PluginLibrary>>& loadedLibraries() {
    static std::map<std::string, std::unique_ptr<host::PluginLibrary>> loaded;
    return loaded;
}

// A failed load is stored as a null entry too, so a path is tried once per program and only that
// first call can fill in the error. The pointer answered belongs to the cache and is valid until
// the teardown clears it.
const host::PluginLibrary* library(const std::string& path, std::string* error) {
    auto& loaded = loadedLibraries();
    auto it = loaded.find(path);
    if (it == loaded.end())
        it = loaded.emplace(path, host::PluginLibrary::load(path, error)).first;
    return it->second.get();
}

struct ClosingLine : ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(const ::testing::UnitTest&) override {
        const Totals& t = totals();
        // Without counted blocks there is nothing to report, as when only the canaries ran: they
        // put the totals back after each block.
        if (t.blocks)
            std::printf("conformance: %llu scenarios, %llu blocks, %llu frames, %llu allocations and %llu frees "
                        "on the audio thread, seed %u\n",
                        (unsigned long long)t.scenarios, (unsigned long long)t.blocks,
                        (unsigned long long)t.frames, (unsigned long long)t.allocations,
                        (unsigned long long)t.frees, seed());
    }
};

// The program ends in a fixed order before main returns: the GUI application object that the
// editor tests created goes first, while the libraries whose code made it or its widgets are
// still loaded, then the libraries. Left to the exit handlers, the GUI toolkit's own global
// objects went down under a live application object and the program crashed after its tests.
struct Teardown : ::testing::Environment {
    void TearDown() override {
        // With no application object the pointer is null and the delete does nothing.
        delete QCoreApplication::instance();
        loadedLibraries().clear();
    }
};

// The value is unused; its initializer registers both objects during static initialization.
// GoogleTest takes ownership of them, so nothing here deletes them.
const bool listenerInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ClosingLine);
    ::testing::AddGlobalTestEnvironment(new Teardown);
    return true;
}();

} // namespace

std::vector<Subject> subjects() {
    // A module named by the environment replaces the whole list. Its name is then "custom", so a
    // test that picks a subject by name, such as "LumoraMax", finds none.
    if (const char* path = std::getenv("LUMORA_CONFORMANCE_PLUGIN"))
        return {{"custom", path, true}};
    return {
        // The binding over the small test synthesizer: every scenario with sound.
        {"TestPlugin", std::string(LUMORA_BINARY_DIR) + "/lumora_test_plugin.so", true},
        // The product library.
        {"LumoraMax", std::string(LUMORA_BINARY_DIR) + "/LumoraMax.so", true},
    };
}

// Only the exact text "1" turns it on; "true" or "01" leaves it off.
bool fullMatrix() {
    const char* full = std::getenv("LUMORA_CONFORMANCE_FULL");
    return full && std::string(full) == "1";
}

// The environment is read at the first call and the value then stays fixed, so the seed printed at
// the end is the one the tests got. Text without a leading number gives 0.
uint32_t seed() {
    static const uint32_t s = [] {
        const char* text = std::getenv("LUMORA_CONFORMANCE_SEED");
        return text ? uint32_t(std::strtoul(text, nullptr, 10)) : 20261217u;
    }();
    return s;
}

// Answers a reference so that a caller can save the counts and put them back, as the canaries do.
Totals& totals() {
    static Totals t;
    return t;
}

// Describes the first bad sample, or answers an empty string. Infinity is tested before the level
// because it would also exceed 16; exactly 16 or -16 passes.
std::string findDirt(const float* x, int n) {
    for (int i = 0; i < n; ++i) {
        const float v = x[i];
        const char* what = nullptr;
        if (std::isnan(v))
            what = "NaN";
        else if (std::isinf(v))
            what = "infinity";
        else if (std::fpclassify(v) == FP_SUBNORMAL)
            what = "subnormal";
        else if (std::fabs(v) > 16.0f)
            what = "sample above 16";
        if (what)
            return std::string(what) + " at frame " + std::to_string(i) + " (" + std::to_string(v) + ")";
    }
    return {};
}

BlockReport renderChecked(const Renderer& render, std::vector<std::vector<float>>& outputs, int frames) {
    std::vector<float*> pointers;
    for (auto& channel : outputs) {
        // Buffers grow but never shrink, and they grow here, before the counting starts, so the
        // test's own allocations are not charged to the plug-in. Each pointer is taken after its
        // channel's resize, which may move the samples.
        if (channel.size() < size_t(frames))
            channel.resize(size_t(frames));
        std::fill(channel.begin(), channel.begin() + frames, 0.0f);
        pointers.push_back(channel.data());
    }
    BlockReport report;
    {
        // The block limits the counting to the render call. The counts are copied out while the
        // scope still exists, and the scan below, which builds strings, runs after it has ended.
        test::AudioThreadScope scope;
        renderBlock(render, pointers.data(), frames);
        report.allocations = scope.allocations();
        report.frees = scope.frees();
    }
    for (size_t c = 0; c < outputs.size() && report.dirt.empty(); ++c)
        if (std::string dirt = findDirt(outputs[c].data(), frames); !dirt.empty())
            report.dirt = "channel " + std::to_string(c) + ": " + dirt;
    Totals& t = totals();
    ++t.blocks;
    t.frames += uint64_t(frames);
    t.allocations += report.allocations;
    t.frees += report.frees;
    return report;
}

::testing::AssertionResult isGood(const BlockReport& report) {
    if (!report.dirt.empty())
        return ::testing::AssertionFailure() << "output not clean: " << report.dirt;
    if (report.allocations || report.frees)
        return ::testing::AssertionFailure() << report.allocations << " allocations and " << report.frees
                                             << " frees on the audio thread";
    return ::testing::AssertionSuccess();
}

std::unique_ptr<Host> Host::open(const Subject& subject, double rate, std::string* error) {
    const host::PluginLibrary* lib = library(subject.path, error);
    if (!lib)
        return nullptr;
    std::unique_ptr<Host> h(new Host);
    h->instance_ = host::PluginInstance::create(*lib, AAX_eStemFormat_Stereo, rate, error);
    if (!h->instance_)
        return nullptr;
    h->rate_ = rate;
    // At least one channel is kept, so out_[0] exists when render records it.
    h->channels_ = std::max(1, h->instance_->outputChannels());
    h->out_.assign(size_t(h->channels_), std::vector<float>(size_t(host::PluginInstance::kPreparedFrames)));
    h->recording.reserve(1 << 20);
    // Counted only here, so a host that failed to open is not a scenario.
    ++totals().scenarios;
    return h;
}

::testing::AssertionResult Host::render(int frames, const std::vector<AAX_CMidiPacket>& packets) {
    instance_->midi().packets = packets; // made before the audio-thread scope
    host::PluginInstance& inst = *instance_;
    const BlockReport report = renderChecked(
        [&inst](float* const* outputs, int n) { inst.render(outputs, n); }, out_, frames);
    instance_->midi().packets.clear();
    auto& transport = instance_->transport();
    // The transport moves on after the block, so the plug-in sees the position of the block's
    // first frame. The sample location advances even when stopped, the beats only while playing:
    // 24000 frames at 48000 Hz and tempo 120 add 1 beat.
    transport.sampleLocation += frames;
    if (transport.playing)
        transport.beatPosition += frames / rate_ * transport.tempo / 60.0;
    // The peak covers all channels and keeps rising over the host's life; nothing here resets it
    // between blocks.
    for (const auto& channel : out_)
        for (int i = 0; i < frames; ++i)
            peak_ = std::max(peak_, std::fabs(channel[size_t(i)]));
    if (record)
        recording.insert(recording.end(), out_[0].begin(), out_[0].begin() + frames);
    return isGood(report);
}

::testing::AssertionResult Host::renderFor(int frames, int block) {
    // The last block is cut to what is left: 1000 frames in blocks of 512 render as 512 and 488.
    // The block size must be above 0, or the loop makes no progress. The first bad block ends the
    // run.
    for (int done = 0; done < frames;) {
        const int n = std::min(block, frames - done);
        if (auto r = render(n); !r)
            return r << " (block at frame " << done << ")";
        done += n;
    }
    return ::testing::AssertionSuccess();
}

std::vector<host::PluginInstance::Chunk> Host::save() {
    std::vector<host::PluginInstance::Chunk> chunks;
    std::string error;
    EXPECT_TRUE(instance_->saveChunks(&chunks, &error)) << error;
    return chunks;
}

AAX_CMidiPacket packet(uint32_t time, uint8_t status, uint8_t d1, uint8_t d2) {
    AAX_CMidiPacket p;
    p.mTimestamp = time;
    // Program change (0xC0) and channel pressure (0xD0) carry one data byte, so their length is 2.
    // The mask drops the channel: 0xC5 gives 2, 0x93 gives 3. The second data byte is stored
    // either way.
    p.mLength = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 2 : 3;
    p.mData[0] = status;
    p.mData[1] = d1;
    p.mData[2] = d2;
    return p;
}

} // namespace lumora::conformance
