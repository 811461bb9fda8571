#pragma once
// The conformance harness: plug-in libraries loaded and driven through the host program's code
// path (library loading, instance creation, render, chunks), with the checks every scenario
// applies to every rendered block: clean output and no allocation on the audio thread.
//
// LUMORA_CONFORMANCE_FULL=1 runs the whole rate x block matrix (CI runs a reduced set);
// LUMORA_CONFORMANCE_SEED sets the seed of the random scenarios (printed on failure).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/host/PluginHost.h"

namespace lumora::conformance {

// A plug-in library under test.
struct Subject {
    std::string name;
    std::string path;
    bool sounds = true; // a note-on must be heard
};
std::vector<Subject> subjects();
inline void PrintTo(const Subject& s, std::ostream* os) { *os << s.name; }

bool fullMatrix();
uint32_t seed();

// Totals over the run, for the closing line of the suite.
struct Totals {
    uint64_t scenarios = 0, blocks = 0, frames = 0, allocations = 0, frees = 0;
};
Totals& totals();

// What one rendered block did.
struct BlockReport {
    size_t allocations = 0, frees = 0;
    std::string dirt; // empty when clean: else what and where
};

// Renders one block through `render` into `outputs` inside an audio-thread scope and checks it:
// clean samples (no NaN, no infinity, no subnormal, nothing above 16 in magnitude) and no
// allocation or free. Counted in totals().
using Renderer = std::function<void(float* const* outputs, int frames)>;
BlockReport renderChecked(const Renderer& render, std::vector<std::vector<float>>& outputs, int frames);
::testing::AssertionResult isGood(const BlockReport& report);
// Where a sample is not clean, or empty.
std::string findDirt(const float* x, int n);

// One instance of a subject, driven as the host drives it.
class Host {
public:
    // [main thread] Null with *error set when the library or the instance cannot be made.
    static std::unique_ptr<Host> open(const Subject& subject, double rate, std::string* error);

    host::PluginInstance& instance() { return *instance_; }
    int channels() const { return channels_; }
    double rate() const { return rate_; }

    // [audio thread] Renders a block with these MIDI packets (stamped within or past the block)
    // and the transport as it stands, then advances the transport. The block is checked.
    ::testing::AssertionResult render(int frames, const std::vector<AAX_CMidiPacket>& packets = {});
    // Renders `frames` in blocks of at most `block`; all blocks checked.
    ::testing::AssertionResult renderFor(int frames, int block);
    // The last block, and the peak of all blocks since resetPeak.
    const std::vector<std::vector<float>>& out() const { return out_; }
    float peak() const { return peak_; }
    void resetPeak() { peak_ = 0.0f; }
    // Left channel of every block since the last clearRecording (when recording).
    std::vector<float> recording;
    bool record = false;

    std::vector<host::PluginInstance::Chunk> save();

private:
    std::unique_ptr<host::PluginInstance> instance_;
    int channels_ = 2;
    double rate_ = 48000.0;
    std::vector<std::vector<float>> out_;
    float peak_ = 0.0f;
};

AAX_CMidiPacket packet(uint32_t time, uint8_t status, uint8_t d1, uint8_t d2);

// Fails the test when the subject does not start an instance.
#define LUMORA_OPEN_OR_FAIL(var, subject, rate)                                                   \
    std::string var##_error;                                                                    \
    auto var = ::lumora::conformance::Host::open(subject, rate, &var##_error);                  \
    if (!var)                                                                                   \
        FAIL() << (subject).name << ": " << var##_error

} // namespace lumora::conformance
