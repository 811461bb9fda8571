/*
 * Runs a module by itself, without an engine instance, over combinations of sample rate and block
 * pattern, and returns the first failure. walkModule makes a new Walker for each combination; its
 * walk() takes one module through notes, noise, parameter sweep, silence tail and state
 * comparison, in that order. Audio has a single path: run() or tail() fills the buffers, block()
 * wraps the process call in a function, and the BlockCheck calls that function and judges the
 * samples. status_ carries the silence flags into and out of each process call. The type lists
 * give callers the names to walk.
 */
#include "tests/support/ModuleWalk.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

#include "engine/core/ZxEvent.h"
#include "engine/core/ZxPart.h"
#include "engine/core/ZxPartEntry.h"
#include "framework/kxDSP.h"
#include "framework/kxStreamInfo.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/Signal.h"

namespace lumora::test {

namespace {

using orbPlugin::kStatusInputSilent;
using orbPlugin::kStatusOutputSilent;

constexpr int kMaxBlock = 1536;
// With blocks of 1536 this makes three blocks, 1536, 1536 and 1024 frames; with blocks of 1 it
// makes 4096.
constexpr int kNoiseFrames = 4096;
constexpr int kSweepFrames = 256;
constexpr float kNoisePeak = 0.5f;
constexpr double kLongestTailSeconds = 30.0; // a tail that runs longer does not end
constexpr int kShortestTailBlock = 64;       // smaller blocks skip the (slow) tail walk

// One module at one rate and block pattern.
class Walker {
public:
    Walker(const std::string& type, ZxModuleCreateFunction create, double rate, int pattern, uint32_t seed,
           const BlockCheck& check)
        : type_(type), create_(create), rate_(rate), pattern_(pattern), rng_(seed), check_(check),
          left_(kMaxBlock), right_(kMaxBlock) {
        info_.setSampleRate(float(rate));
        // A fixed pattern is announced as the exact block size. Random blocks are announced by
        // their upper limit, which nextBlock() never exceeds.
        info_.setBlockSize(pattern > 0 ? pattern : kMaxBlock);
    }

    ::testing::AssertionResult walk() {
        module_.reset(make());
        if (!module_)
            return fail("create") << "no module";
        module_->setStreamInfo(&info_);
        // The keys go down before the noise and come up after it, so the noise blocks run with
        // notes held.
        if (auto r = midi(true); !r)
            return r;
        if (auto r = run(kNoiseFrames, true, "noise"); !r)
            return r;
        if (auto r = midi(false); !r)
            return r;
        if (auto r = sweep(); !r)
            return r;
        if (auto r = tail(); !r)
            return r;
        return stateRoundTrip();
    }

private:
    // A given create function takes precedence over the registry, and entry_ is then left unused.
    kxDSP* make() {
        if (create_)
            return create_(&patch_, &info_);
        return createModule(&entry_, type_.c_str(), &patch_, &info_);
    }

    ::testing::AssertionResult fail(const std::string& step) {
        return ::testing::AssertionFailure() << type_ << " at " << rate_ << " Hz, blocks "
                                             << (pattern_ > 0 ? std::to_string(pattern_) : "random") << ", "
                                             << step << ": ";
    }

    int nextBlock() {
        if (pattern_ > 0)
            return pattern_;
        return std::uniform_int_distribution<int>(1, kMaxBlock)(rng_);
    }

    // Renders frames in blocks of the pattern, each one checked; noise or silence in.
    ::testing::AssertionResult run(int frames, bool noise, const std::string& step) {
        std::uniform_real_distribution<float> d(-kNoisePeak, kNoisePeak);
        for (int done = 0; done < frames;) {
            // The last block is cut to fit: 256 frames in blocks of 17 give fifteen full blocks
            // and one of a single frame.
            const int n = std::min(nextBlock(), frames - done);
            for (int i = 0; i < n; ++i) {
                // Filled anew for each block because processing is in place and leaves the
                // previous output in these buffers. Left and right draw separate values, so the
                // channels differ.
                left_[size_t(i)] = noise ? d(rng_) : 0.0f;
                right_[size_t(i)] = noise ? d(rng_) : 0.0f;
            }
            if (auto r = block(n, noise); !r)
                return fail(step) << r.message();
            done += n;
        }
        return ::testing::AssertionSuccess();
    }

    // One block in place on the walker's buffers, copied out for the judge.
    ::testing::AssertionResult block(int n, bool sounding) {
        // Tells the module whether its input is silent. The module gets a pointer to this word,
        // and tail() reads the output flag from it afterwards.
        status_ = sounding ? 0u : kStatusInputSilent;
        // The module runs only when the judge calls this function, so the judge can measure
        // exactly the process call and the copies, neither of which happens before.
        return check_(
            [&](float* const* out, int frames) {
                float* channels[2] = {left_.data(), right_.data()};
                // Input and output point at the same buffers, so a module that writes a sample
                // before it has read it will disturb its own input.
                const float* in[2] = {left_.data(), right_.data()};
                module_->process(in, channels, frames, &status_, 0);
                std::copy_n(left_.data(), frames, out[0]);
                std::copy_n(right_.data(), frames, out[1]);
            },
            n);
    }

    // Key presses in the three forms a part meets (MIDI, the patch's note, a sequencer's note),
    // or their releases.
    ::testing::AssertionResult midi(bool press) {
        uint8_t record[sizeof(Orb::Zx::ZxExtendedNoteEvent)] = {};
        for (uint8_t form : {uint8_t(0x90), Orb::Zx::kEventNote, Orb::Zx::kEventExtendedNote}) {
            std::fill(std::begin(record), std::end(record), uint8_t(0));
            // The extended form is longer than three bytes, so the record starts as a
            // default-constructed event and only its first three bytes are overwritten below.
            if (form == Orb::Zx::kEventExtendedNote) {
                Orb::Zx::ZxExtendedNoteEvent e;
                std::memcpy(record, &e, sizeof e);
            }
            // All three forms are released with a plain note-off. The key is computed from the
            // form in both cases, so each release matches its press; for 0x90 it is 60 + 9 = 69.
            record[0] = press ? form : uint8_t(0x80);
            record[1] = uint8_t(60 + form / 16);
            record[2] = 100;
            module_->handleMidi(record);
        }
        return ::testing::AssertionSuccess();
    }

    // Every parameter through 0, 1, below and above its range and NaN, a noisy stretch after
    // each; then every parameter back at its default.
    ::testing::AssertionResult sweep() {
        const float values[] = {0.0f, 1.0f, -0.5f, 1.5f, std::numeric_limits<float>::quiet_NaN()};
        const int count = module_->getParameterCount(true);
        for (int i = 0; i < count; ++i) {
            for (float v : values) {
                module_->setParameter(i, v);
                if (auto r = run(kSweepFrames, true, "parameter " + std::to_string(i) + " at " + std::to_string(v)); !r)
                    return r;
            }
            // Puts the parameter back before the next one is swept, so that the NaN tried last
            // does not linger and a failure points at the parameter named in its step.
            if (const kxParameterInfo* info = module_->getParameterInfo(i))
                module_->setParameter(i, info->defaultValue);
        }
        return ::testing::AssertionSuccess();
    }

    // An effect fed silence reports a silent output within its tail (restarted while it rings).
    ::testing::AssertionResult tail() {
        // Modules that are not effects pass without rendering anything, as do patterns 1 and 17.
        if (!dynamic_cast<Orb::Zx::ZxEffect*>(module_.get()) || (pattern_ > 0 && pattern_ < kShortestTailBlock))
            return ::testing::AssertionSuccess();
        // At 44100 Hz this is 1323000 frames.
        const long limit = long(kLongestTailSeconds * rate_);
        std::fill(left_.begin(), left_.end(), 0.0f);
        std::fill(right_.begin(), right_.end(), 0.0f);
        for (long done = 0; done < limit;) {
            const int n = nextBlock();
            // The previous block's output is still in these buffers. Without clearing them the
            // module would be fed its own tail while being told that its input is silent.
            std::fill_n(left_.begin(), n, 0.0f);
            std::fill_n(right_.begin(), n, 0.0f);
            if (auto r = block(n, false); !r)
                return fail("tail") << r.message();
            // Only the flag the module reports ends the walk; the samples themselves are judged by
            // the check in block().
            if (status_ & kStatusOutputSilent)
                return ::testing::AssertionSuccess();
            done += n;
        }
        return fail("tail") << "still sounding after " << kLongestTailSeconds << " s of silence";
    }

    // The state: every typed parameter's value and every data parameter's bytes (getData with the
    // index as the code), as the patch saves them.
    using State = std::vector<std::vector<uint8_t>>;
    // Makes one entry per parameter index, in order, so that entry i always belongs to parameter
    // i. Typed parameters give the bytes of their float, the others whatever getData returns.
    static State writeState(kxDSP& m) {
        State state;
        for (int i = 0; i < m.getParameterCount(true); ++i) {
            const kxParameterInfo* info = m.getParameterInfo(i);
            const kxParameterType* type = info ? info->type : nullptr;
            int size = 0;
            const float value = m.getParameter(i);
            const void* data = type ? &value : m.getData(uint32_t(i), &size);
            if (type)
                size = sizeof value;
            if (!data || size <= 0) // a data parameter without an answer saves nothing
                size = 0;
            const auto* bytes = static_cast<const uint8_t*>(data);
            // With size 0 this adds an empty entry, which keeps the later indices aligned.
            state.emplace_back(bytes, bytes + size);
        }
        return state;
    }
    // The counterpart of writeState: typed entries go through setParameter, the others through
    // setData, and empty data entries are passed over. It stops at the shorter of the parameter
    // list and the state.
    static void readState(kxDSP& m, const State& state) {
        for (int i = 0; i < m.getParameterCount(true) && size_t(i) < state.size(); ++i) {
            const kxParameterInfo* info = m.getParameterInfo(i);
            const std::vector<uint8_t>& bytes = state[size_t(i)];
            if (info && info->type) {
                float value = 0.0f;
                // Copies no more than a float's size; an empty entry leaves the value at 0.
                std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof value));
                m.setParameter(i, value);
            } else if (!bytes.empty()) {
                m.setData(uint32_t(i), bytes.data(), int(bytes.size()));
            }
        }
    }

    ::testing::AssertionResult stateRoundTrip() {
        // Random values replace the defaults left by sweep(), so a parameter that is not restored
        // is unlikely to match by chance.
        std::uniform_real_distribution<float> d(0.0f, 1.0f);
        for (int i = 0; i < module_->getParameterCount(true); ++i)
            module_->setParameter(i, d(rng_));
        // Read back from the module rather than taken from the random numbers, so a module that
        // rounds or limits a value is compared with what it kept.
        const State first = writeState(*module_);
        // The second module gets its own parent and entry, declared before it so that they are
        // destroyed after it.
        kxDSP_Parent otherPatch;
        Orb::Zx::ZxPartEntry otherEntry;
        std::unique_ptr<kxDSP> fresh(create_ ? create_(&otherPatch, &info_)
                                             : createModule(&otherEntry, type_.c_str(), &otherPatch, &info_));
        if (!fresh)
            return fail("state") << "no second module";
        readState(*fresh, first);
        const State second = writeState(*fresh);
        // Entries are compared byte by byte, so floats must match exactly. The size test comes
        // first and makes a missing entry count as a difference.
        for (size_t i = 0; i < first.size(); ++i)
            if (i >= second.size() || second[i] != first[i])
                return fail("state") << "parameter " << i << " written, read and written again differs";
        return ::testing::AssertionSuccess();
    }

    const std::string& type_;
    ZxModuleCreateFunction create_;
    double rate_;
    int pattern_;
    std::mt19937 rng_;
    // Also a reference: the check must stay alive as long as the walker, which holds in walkModule
    // because both live within one call.
    const BlockCheck& check_;
    std::vector<float> left_, right_;
    kxStreamInfo info_;
    kxDSP_Parent patch_;
    Orb::Zx::ZxPartEntry entry_;
    // Declared after info_, patch_ and entry_, whose addresses it was created with, so it is
    // destroyed before them.
    std::unique_ptr<kxDSP> module_;
    unsigned status_ = 0;
};

} // namespace

ModuleWalkMatrix fullModuleMatrix() {
    // Seven rates times six patterns make 42 walks per module type; the reduced matrix makes 9.
    return {{22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 45678.9}, {1, 17, 64, 512, 1536, 0}};
}

ModuleWalkMatrix reducedModuleMatrix() {
    return {{44100.0, 45678.9, 192000.0}, {17, 512, 0}};
}

std::vector<std::string> creatableModuleTypes() {
    if (moduleTypes().empty())
        registerBuiltinModuleTypes();
    std::vector<std::string> names;
    for (const ZxModuleTypeEntry& entry : moduleTypes())
        if (entry.create)
            names.emplace_back(entry.name);
    return names;
}

std::vector<std::string> creatableModuleTypes(std::initializer_list<int> kinds) {
    if (moduleTypes().empty())
        registerBuiltinModuleTypes();
    std::vector<std::string> names;
    // A type needs both a create function and a listed kind; an empty list of kinds selects
    // nothing.
    for (const ZxModuleTypeEntry& entry : moduleTypes())
        if (entry.create && std::find(kinds.begin(), kinds.end(), int(entry.kind)) != kinds.end())
            names.emplace_back(entry.name);
    return names;
}

::testing::AssertionResult checkBlock(const BlockRender& render, int frames) {
    // Allocated before the scope opens, so the judge's own buffers are not counted against the
    // module.
    std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
    float* out[2] = {left.data(), right.data()};
    size_t allocations = 0, frees = 0;
    {
        AudioThreadScope scope;
        render(out, frames);
        // Both counts are read while the scope is still open and kept for the message built after
        // it closes.
        allocations = scope.allocations();
        frees = scope.frees();
    }
    if (allocations || frees)
        return ::testing::AssertionFailure() << allocations << " allocations and " << frees
                                             << " frees on the audio thread";
    // Tests one sample at a time, so that the message can name the first bad value with its frame
    // and channel.
    for (const std::vector<float>* channel : {&left, &right})
        for (size_t i = 0; i < channel->size(); ++i)
            if (!isClean(channel->data() + i, 1))
                return ::testing::AssertionFailure() << "output not clean: " << (*channel)[i] << " at frame " << i
                                                     << " of channel " << (channel == &left ? 0 : 1);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult walkModule(const std::string& type, const ModuleWalkMatrix& matrix, uint32_t seed,
                                      const BlockCheck& check, ZxModuleCreateFunction create) {
    for (double rate : matrix.rates)
        for (int pattern : matrix.blocks) {
            // Each combination starts from the same seed with a new module, so its result does not
            // depend on the combinations walked before it.
            Walker walker(type, create, rate, pattern, seed, check);
            if (auto r = walker.walk(); !r)
                return r;
        }
    return ::testing::AssertionSuccess();
}

} // namespace lumora::test
