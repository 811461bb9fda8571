/*
 * Plays one instrument through a fixed scenario on a real engine instance and reports the outcome
 * as a gtest assertion result. walkInstrument builds an InstrumentWalker, whose walk() creates the
 * instance, the patch and the module in that order, then sends MIDI through midi() and audio
 * through run(), the two places where allocations are counted. run() also raises lastPeak_, which
 * walk() resets before a stretch it judges for sound or silence. The path functions supply
 * generated files, made on first use and shared by later walks in the same process.
 */
#include "tests/support/InstrumentWalk.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include <unistd.h>

#include "engine/core/ZxInstance.h"
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPatch.h"
#include "engine/core/ZxVoiceManager.h"
#include "framework/kxDSP.h"
#include "framework/kxStreamInfo.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/GeneratedWav.h"
#include "tests/support/Signal.h"
#include "tools/tonewheels/TonewheelGenerator.h"

namespace lumora::test {

const std::string& tonewheelDataPath() {
    // The static object ties the file to the process: its constructor writes on the first call,
    // later calls only return the path, and its destructor runs at normal exit. The process id in
    // the name keeps parallel test processes apart.
    struct WheelFile {
        std::string path = ::testing::TempDir() + "test_wheels_" + std::to_string(getpid()) + ".twd";
        WheelFile() {
            std::string error;
            // EXPECT_TRUE records a failure against whichever test asked first but does not stop
            // it, so the path is returned even when writing failed.
            EXPECT_TRUE(lumora::tonewheels::writeTonewheelData(path, error)) << error;
        }
        ~WheelFile() { std::remove(path.c_str()); }
    };
    static const WheelFile file;
    return file.path;
}

namespace {

// Announced to the engine as the block size, used as the length of the host buffers and as the
// upper limit of the random blocks in run(). These must agree, or a block could overrun the
// buffers.
constexpr int kMaxBlock = 1536;
constexpr uint32_t kContentFolderCode = 283; // the folder of the shared content (the drum noises)

// A file for instruments that play one ("Content" text record): one second of stereo tone with a
// click on every beat at 120 bpm, written once per run.
const std::string& walkContentPath() {
    static const std::string path = [] {
        // One file per test process: parallel test runs rewriting one shared file made a
        // concurrent reader see it half written.
        const std::string p =
            ::testing::TempDir() + "instrument_walk_content_" + std::to_string(getpid()) + ".wav";
        constexpr int kRate = 44100, kFrames = kRate;
        std::vector<float> f(size_t(kFrames) * 2);
        for (int i = 0; i < kFrames; ++i) {
            // A beat at 120 bpm is half a second, 22050 frames here, so clicks start at frames 0
            // and 22050. Each lasts 200 frames and decays from 0.5 to about 0.009.
            const float click = i % (kRate / 2) < 200 ? 0.5f * std::exp(-0.02f * float(i % (kRate / 2))) : 0.0f;
            const float tone = 0.3f * float(std::sin(2.0 * M_PI * 220.0 * i / kRate));
            f[size_t(2 * i)] = tone + click;
            // The right channel has a quieter tone and an inverted click, so the two channels
            // differ.
            f[size_t(2 * i + 1)] = 0.8f * tone - click;
        }
        writeFloatWav(p, f, 2, float(kRate));
        return p;
    }();
    return path;
}
// The organ plays our tonewheel data instead of a sample.
const std::string& walkContentPath(const std::string& type) {
    return type == "TonewheelOrgan" ? tonewheelDataPath() : walkContentPath();
}

constexpr float kBound = 16.0f;

// Serves a single walk() call: walk() stores a new instance in instance_ without deleting an
// earlier one, and the destructor deletes it on whichever path walk() returned.
class InstrumentWalker {
public:
    InstrumentWalker(const std::string& type, double rate, uint32_t seed) : type_(type), rate_(rate), rng_(seed) {
        info_.setSampleRate(float(rate));
        info_.setBlockSize(kMaxBlock);
        info_.setInputCount(2);
        info_.setOutputCount(2);
        // Both buffer pairs get their full size here, so run() never has to grow them.
        for (auto& channel : host_)
            channel.assign(kMaxBlock, 0.0f);
        for (auto& channel : input_)
            channel.assign(kMaxBlock, 0.0f);
    }
    ~InstrumentWalker() { delete instance_; }

    ::testing::AssertionResult walk() {
        instance_ = new Orb::Zx::ZxInstance(nullptr, &info_);
        instance_->prepare(&info_);
        patch_ = instance_->newPatch();
        if (!patch_->insertModule(0, type_.c_str()))
            return fail("create") << "the patch did not insert it";
        instance_->addPatch(patch_);
        module_ = patch_->part(0);
        if (!module_)
            return fail("create") << "no part";
        // A file player gets a file to play.
        const int content = module_->findParameterIndex("Content", 0);
        // A negative index means the module has no "Content" parameter, and the file step is then
        // skipped.
        const kxParameterInfo* contentInfo = content >= 0 ? module_->getParameterInfo(content) : nullptr;
        if (contentInfo && contentInfo->section == int32_t(orb::fourCC("text"))) {
            const std::string& path = walkContentPath(type_);
            // The size passed includes the terminating zero of the string.
            if (!module_->setData(uint32_t(content), path.c_str(), int(path.size()) + 1))
                return fail("content") << "the file did not load";
            // Called outside any AudioThreadScope, so whatever idle() allocates is not counted.
            instance_->idle();
        }
        // An instrument that reads the shared content is told the build's content folder.
        if (type_ == "DrumSynth") {
            const std::string folder = std::string(LUMORA_BINARY_DIR) + "/content/";
            module_->setData(kContentFolderCode, folder.c_str(), int(folder.size()) + 1);
        }
        // A chord, its keys pressed between blocks of random sizes.
        for (int note : {48, 52, 55, 60, 64, 67}) {
            // The velocity follows the key, from 88 for note 48 to 107 for note 67, which stays
            // inside the MIDI limit of 127.
            if (auto r = midi({0x90, uint8_t(note), uint8_t(40 + note)}, "chord"); !r)
                return r;
            if (auto r = run(0.01, "chord"); !r)
                return r;
        }
        // Forgets the peaks of the key presses, so that the silence check below judges only the
        // 0.3 s in which the whole chord is held.
        lastPeak_ = 0.0;
        if (auto r = run(0.3, "chord held"); !r)
            return r;
        // An instrument with voices that stays silent is not playing (a tone generator of this kind
        // plays without notes, and need not stop for all-sound-off).
        voices_ = dynamic_cast<Orb::Zx::ZxVoiceUser*>(module_) != nullptr;
        if (voices_ && lastPeak_ < 1e-3)
            return fail("chord held") << "silent (peak " << lastPeak_ << ")";
        // Sustain: the keys go up under the pedal, then the pedal.
        if (auto r = midi({0xB0, 64, 127}, "sustain"); !r)
            return r;
        for (int note : {48, 52, 55, 60, 64, 67})
            if (auto r = midi({0x80, uint8_t(note), 0}, "sustain"); !r)
                return r;
        if (auto r = run(0.2, "sustained"); !r)
            return r;
        if (auto r = midi({0xB0, 64, 0}, "pedal up"); !r)
            return r;
        if (auto r = run(0.1, "pedal up"); !r)
            return r;
        if (auto r = sweep(); !r)
            return r;
        // All notes off, then all sound off: silence follows (the host input falls silent too, so
        // that an instrument passing it through has nothing to pass).
        hostInput_ = false;
        if (auto r = midi({0xB0, 123, 0}, "all notes off"); !r)
            return r;
        if (auto r = run(0.2, "all notes off"); !r)
            return r;
        if (auto r = midi({0xB0, 120, 0}, "all sound off"); !r)
            return r;
        if (auto r = run(0.5, "all sound off"); !r)
            return r;
        // The 0.5 s just rendered may still hold a fading release. Resetting here means only the
        // last 0.05 s has to stay at or below 1e-3.
        lastPeak_ = 0.0;
        if (auto r = run(0.05, "silence"); !r)
            return r;
        if (voices_ && lastPeak_ > 1e-3)
            return fail("silence") << "still sounding at " << lastPeak_ << " after all sound off";
        return ::testing::AssertionSuccess();
    }

private:
    ::testing::AssertionResult fail(const std::string& step) {
        // Returns an unfinished message that ends in a colon; callers stream the detail onto it.
        return ::testing::AssertionFailure() << type_ << " at " << rate_ << " Hz, " << step << ": ";
    }

    // Every parameter through 0, 1, outside 0..1 and NaN, two notes sounding.
    ::testing::AssertionResult sweep() {
        const float values[] = {0.0f, 1.0f, -0.5f, 1.5f, std::numeric_limits<float>::quiet_NaN()};
        const int count = module_->getParameterCount(true);
        std::uniform_int_distribution<int> key(30, 100);
        for (int i = 0; i < count; ++i) {
            // The two keys are drawn independently and may be equal, in which case the same key is
            // pressed twice.
            const int a = key(rng_), b = key(rng_);
            if (auto r = midi({0x90, uint8_t(a), 100}, "sweep"); !r)
                return r;
            if (auto r = midi({0x90, uint8_t(b), 60}, "sweep"); !r)
                return r;
            for (float v : values) {
                // Set directly on the module and outside the allocation count; only the blocks
                // that run() renders afterwards are measured.
                module_->setParameter(i, v);
                if (auto r = run(0.004, "parameter " + std::to_string(i) + " at " + std::to_string(v)); !r)
                    return r;
            }
            // NaN is the last value tried, so without this reset it would stay set while the
            // following parameters are swept.
            if (const kxParameterInfo* info = module_->getParameterInfo(i))
                module_->setParameter(i, info->defaultValue);
            midi({0x80, uint8_t(a), 0}, "sweep");
            midi({0x80, uint8_t(b), 0}, "sweep");
        }
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult midi(std::initializer_list<uint8_t> bytes, const std::string& step) {
        // Shorter messages are padded with zeros. The list must not hold more than three bytes,
        // since the copy has no limit of its own.
        uint8_t m[3] = {};
        std::copy(bytes.begin(), bytes.end(), m);
        // Declared outside the scope so that the count outlives it: building the failure message
        // allocates, and that must not be counted.
        size_t allocations = 0;
        {
            AudioThreadScope scope;
            patch_->handleMidi(m);
            allocations = scope.allocations() + scope.frees();
        }
        if (allocations)
            return fail(step) << allocations << " allocations or frees in handleMidi";
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult run(double seconds, const std::string& step) {
        // Truncated to whole frames but at least one: 0.004 s at 44100 Hz gives 176 frames.
        long frames = std::max(1L, long(seconds * rate_));
        std::uniform_int_distribution<int> block(1, kMaxBlock);
        while (frames > 0) {
            const int n = int(std::min<long>(block(rng_), frames));
            float* out[2] = {host_[0].data(), host_[1].data()};
            // The host's input: a quiet tone for the instruments that play it.
            for (int i = 0; i < n; ++i) {
                // The phase comes from inputFrame_, which keeps counting across blocks and calls,
                // so the tone has no jumps at block boundaries.
                const float x = hostInput_ ? 0.25f * float(std::sin(2.0 * M_PI * 330.0 * double(inputFrame_ + i) / rate_)) : 0.0f;
                input_[0][size_t(i)] = x;
                input_[1][size_t(i)] = -x;
            }
            inputFrame_ += n;
            const float* in[2] = {input_[0].data(), input_[1].data()};
            unsigned status = 0;
            size_t allocations = 0;
            {
                AudioThreadScope scope;
                instance_->process(in, out, n, &status, 0);
                allocations = scope.allocations() + scope.frees();
            }
            if (allocations)
                return fail(step) << allocations << " allocations or frees in process";
            for (int c = 0; c < 2; ++c) {
                if (!isClean(host_[size_t(c)].data(), size_t(n), kBound))
                    return fail(step) << "output not clean on channel " << c;
                // Only ever rises here; a caller that wants the peak of one stretch must set it to
                // 0 first.
                lastPeak_ = std::max(lastPeak_, peak(host_[size_t(c)].data(), size_t(n)));
            }
            frames -= n;
        }
        return ::testing::AssertionSuccess();
    }

    // A reference, so the string given to the constructor must outlive the walker.
    const std::string& type_;
    double rate_;
    std::mt19937 rng_;
    kxStreamInfo info_;
    std::vector<float> host_[2];
    std::vector<float> input_[2];
    bool hostInput_ = true;
    long inputFrame_ = 0;
    Orb::Zx::ZxInstance* instance_ = nullptr;
    Orb::Zx::ZxPatch* patch_ = nullptr;
    kxDSP* module_ = nullptr;
    double lastPeak_ = 0.0;
    bool voices_ = false;
};

} // namespace

std::vector<std::string> creatableInstrumentTypes() {
    // Registers only into an empty list, so repeated calls do not register the built-in types
    // again.
    if (moduleTypes().empty())
        registerBuiltinModuleTypes();
    std::vector<std::string> names;
    for (const ZxModuleTypeEntry& entry : moduleTypes())
        if (entry.create && entry.kind == kZxModuleInstrument)
            names.emplace_back(entry.name);
    return names;
}

std::vector<double> instrumentWalkRates() {
    return {22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0};
}

::testing::AssertionResult walkInstrument(const std::string& type, double rate, uint32_t seed) {
    InstrumentWalker walker(type, rate, seed);
    return walker.walk();
}

} // namespace lumora::test
