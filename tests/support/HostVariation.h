#pragma once
// Renders for the registry-wide checks of what a host varies (the block size, the sample rate, a
// start while sound already arrives, a parameter jump): an effect alone or an instrument in a
// patch of an engine instance, fed a given input or a script of MIDI messages, with the blocks
// split as a fixed size or seeded random sizes and always at the frame of each cue (as a host
// splits its blocks at events). The shared random source is seeded alike before every render, so
// that types random by design draw the same numbers each time. Each check keeps a table of the
// types it expects to fail; heldToTable judges a measurement against such an entry.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/core/ZxModuleRegistry.h"

class kxDSP;
class kxStreamInfo;

namespace lumora::test {

// True in the sanitizer builds, where the checks run a sample of their sweep.
constexpr bool kUnderSanitizers =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

// The registered types of the given kinds that have a create function, in registration order.
std::vector<std::string> creatableTypesOfKinds(std::initializer_list<int> kinds);

struct AudioPair {
    std::vector<float> l, r;
    AudioPair() = default;
    explicit AudioPair(size_t frames) : l(frames, 0.0f), r(frames, 0.0f) {}
    size_t size() const { return l.size(); }
};

// A 110 Hz sawtooth of peak saw plus uniform noise of peak noise (left and right different).
AudioPair sawAndNoise(double rate, double seconds, float saw, float noise, uint32_t seed);
// Sines of amplitude amp each at the given frequencies, the same on both channels.
AudioPair multitone(double rate, double seconds, std::initializer_list<double> hz, float amp);

// Block sizes: every block `size` frames, or (size 0) seeded random sizes from 1 to kMaxSplit.
struct BlockSplit {
    static constexpr int kMaxSplit = 4096;
    int size = 256;
    uint32_t seed = 0;
    std::string describe() const;
};

// What a cue acts on: the module, its stream (a changed value takes effect at the next
// prepare) and, for an instrument, the patch its MIDI goes through.
struct CueTarget {
    kxDSP* module = nullptr;
    kxStreamInfo* info = nullptr;
    std::function<void(uint8_t, uint8_t, uint8_t)> midi; // through the patch (empty for an effect)
    std::function<void()> prepare;                       // the host's prepare, again
};
// An action before the block that starts at `frame`.
struct Cue {
    long frame;
    std::function<void(CueTarget&)> act;
};
// A MIDI message as a cue.
Cue midiCue(long frame, uint8_t status, uint8_t d1, uint8_t d2);

// The host's transport over a render: stopped, the song position standing at 0 (bpm 0), or
// playing at a steady tempo from song position `startBeats`, the position at each block's start
// that of the frames rendered before it (as a host counts it), told to the module as a start.
struct HostTransport {
    double bpm = 0.0;
    double startBeats = 0.0;
    bool playing() const { return bpm > 0.0; }
    std::string describe() const;
};

// The effect of `type` (or the one `create` makes: a canary) alone in a patch with a content store,
// switched on where its defaults leave it off (as renderInstrument does too), a chord held through
// the patch where it sounds only with notes (and then a part of the patch), its parameters set
// by `setup` before the first prepare, prepared at the rate with the split's block size (kMaxSplit for
// random sizes) and run in place over the input, under the transport (playing, with the switches
// on that lock the type's rates to the tempo where its defaults leave them free).
AudioPair renderEffect(const std::string& type, double rate, const AudioPair& input, BlockSplit split,
                       const std::vector<Cue>& cues = {}, ZxModuleCreateFunction create = nullptr,
                       const std::function<void(kxDSP&)>& setup = {}, HostTransport transport = {});

// The instrument of `type` in slot 0 of a patch of an engine instance prepared at the rate with
// the split's block size, content loaded where it plays a file, over `frames` frames; the host
// input holds a quiet 330 Hz tone for the instruments that play it; under the transport (playing,
// with the sync switches on as for an effect).
AudioPair renderInstrument(const std::string& type, double rate, long frames, BlockSplit split,
                           const std::vector<Cue>& cues, HostTransport transport = {});

// The largest sample difference of a against the reference from frame `from` on, in dB re the
// reference's peak (-300 when both are silent).
double differenceDb(const AudioPair& a, const AudioPair& reference, size_t from = 0);
double peakOf(const AudioPair& x, size_t from, size_t to);

// A check whose reference render does not exercise the type (silent under its stimulus): the
// test is marked skipped, so that the type shows in the run's skipped list, or fails when the
// table expects a fault of the type. True when not exercised.
bool notExercised(bool silent, const char* knownFault, const char* what);

// A measurement held to its table entry: without one (knownFault null) it stands; with one the
// check expects the fault and fails when the type passes, so the mend removes the entry. A sampled
// sweep (the sanitizer builds) may miss the case that shows a fault: there a pass is accepted.
::testing::AssertionResult heldToTable(const ::testing::AssertionResult& measured, const char* knownFault,
                                       bool sampled = kUnderSanitizers);

} // namespace lumora::test
