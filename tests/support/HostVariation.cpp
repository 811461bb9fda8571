/*
 * Runs one engine module under a simulated host and returns its stereo output, so that renders
 * made under different conditions can be compared. Both render functions seed the shared random
 * source, fill the stream info, build and set up the module, then loop: the planner runs the cues
 * that are due and picks a length, the song position is set while the transport plays, and one
 * block is processed and copied out. A CueTarget points at locals of the running render, so a cue
 * must not keep it. The other functions make stimuli, compare results and turn a measurement into
 * a test verdict.
 */
#include "tests/support/HostVariation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <random>

#include <unistd.h>

#include "engine/content/ZxContent.h"
#include "engine/core/ZxBusManager.h"
#include "engine/core/ZxInstance.h"
#include "engine/core/ZxPartEntry.h"
#include "engine/core/ZxPatch.h"
#include "engine/core/ZxVoiceManager.h"
#include "framework/kxDSP.h"
#include "framework/kxStreamInfo.h"
#include "platform/Random.h"
#include "tests/support/GeneratedWav.h"
#include "tests/support/InstrumentWalk.h"
#include "tests/support/Signal.h"

namespace lumora::test {

namespace {

constexpr uint32_t kRandomSeed = 1;            // the shared random source before every render
constexpr uint32_t kSharedContentCode = 283;   // the folder of the shared content (the drum noises)
// sawAndNoise seeds the same kind of generator with a plain seed. The XOR keeps block sizes and
// noise from drawing one sequence when a test uses one seed for both: seed 1 becomes 0x5eec here.
constexpr uint32_t kSplitSeedStream = 0x5eed;  // mixed into the split's seed

// Walks the blocks of a render: the split's sizes, cut at each cue's frame.
class BlockPlanner {
public:
    BlockPlanner(BlockSplit split, std::vector<Cue> cues) : split_(split), cues_(std::move(cues)), rng_(split.seed ^ kSplitSeedStream) {
        // next() looks only at the first cue not yet run, so the list must be in frame order. The
        // stable sort keeps cues of the same frame in the order the caller gave them.
        std::stable_sort(cues_.begin(), cues_.end(), [](const Cue& a, const Cue& b) { return a.frame < b.frame; });
    }
    // Runs the cues due at `at` and gives the next block's length (at most `left`).
    int next(long at, long left, CueTarget& target) {
        // The index moves on before the action is called, and several cues may run before one
        // block. A cue at or past the end of the render never runs, because no block starts there.
        while (cue_ < cues_.size() && cues_[cue_].frame <= at)
            cues_[cue_++].act(target);
        // A cue cuts the block short and the next one starts a full size from there. With size 256
        // and a cue at frame 300 the blocks start at 0, 256, 300 and 556, not at 512.
        long n = split_.size > 0 ? split_.size : std::uniform_int_distribution<int>(1, BlockSplit::kMaxSplit)(rng_);
        n = std::min(n, left);
        if (cue_ < cues_.size())
            n = std::min(n, cues_[cue_].frame - at);
        // The render loops advance by this value, so it must be at least 1 for them to end.
        return int(std::max(1L, n));
    }

private:
    BlockSplit split_;
    std::vector<Cue> cues_;
    // Index of the first cue that has not run. It only grows, so a planner serves a single render
    // from frame 0 onwards.
    size_t cue_ = 0;
    std::mt19937 rng_;
};

// What a type needs to sound at all under the checks' stimulus: a switch its defaults leave off.
struct Needs {
    const char* type;
    const char* parameter; // its id
    float value;
};
constexpr Needs kNeeds[] = {
    {"HalfTime", "On", 1.0f},
    {"TuningReference", "On", 1.0f},
};

// The effects that sound only while notes are held (on the input's audio): a chord from the start.
constexpr const char* kNoteDriven[] = {"Harmonizer"};
constexpr uint8_t kHeldChord[] = {60, 64, 67};

// The type is a std::string, so the comparison with the table's pointers is by text, not by
// address.
bool noteDriven(const std::string& type) {
    return std::find(std::begin(kNoteDriven), std::end(kNoteDriven), type) != std::end(kNoteDriven);
}

// What locks a type's rates and times to the tempo and the song position where its defaults leave
// them free (a synced LFO, synced grains, a synced tape): switched on while the transport plays.
constexpr Needs kTempoLocks[] = {
    {"TapeDelay", "Sync", 1.0f},       {"TalkBox", "LfoSync", 1.0f},     {"GrainCloud", "RateSync", 1.0f},
    {"GrainCloud", "DelaySync", 1.0f}, {"VintageTremolo", "Sync", 1.0f}, {"Phaser", "Sync", 1.0f},
    {"Flanger", "Sync", 1.0f},         {"Decimator", "LfoSync", 1.0f},   {"Spectral", "Sync", 1.0f},
};

template <size_t N>
void setWhatTheTableSays(const Needs (&table)[N], const std::string& type, kxDSP& module) {
    // The loop does not stop at the first match, since a type may have several rows, as GrainCloud
    // has in kTempoLocks. An id the module lacks fails the test but lets the render go on, so a
    // renamed parameter does not pass unnoticed.
    for (const Needs& n : table)
        if (type == n.type) {
            const int index = module.findParameterIndex(n.parameter, 0);
            EXPECT_GE(index, 0) << type << " has no " << n.parameter;
            if (index >= 0)
                module.setParameter(index, n.value);
        }
}

void giveWhatItNeeds(const std::string& type, kxDSP& module) {
    setWhatTheTableSays(kNeeds, type, module);
}
void lockToTheTempo(const std::string& type, kxDSP& module) {
    setWhatTheTableSays(kTempoLocks, type, module);
}

// The host's transport set in the stream before the first prepare.
void startTransport(kxStreamInfo& info, HostTransport transport) {
    // A stopped transport leaves the stream info as it was constructed. The song position is not
    // set here: the render loops set it before each block.
    if (!transport.playing())
        return;
    info.setTempo(transport.bpm);
    info.setBarLength(4.0);
    info.setPlaying(true);
}

// What the module hears as the transport starts.
constexpr unsigned kTransportStarts =
    orbPlugin::kHostStarted | orbPlugin::kHostRunning | orbPlugin::kHostTempoChanged;

// Random splits may draw any size up to kMaxSplit, so the module is prepared for the largest of
// them.
int preparedBlock(BlockSplit split) { return split.size > 0 ? split.size : BlockSplit::kMaxSplit; }

// One second of a decaying tone with a click on every beat at 120 bpm, for the instruments that
// play a file; written once per test process.
const std::string& toneFilePath() {
    // The static's initializer runs on the first call only. The process id in the name keeps test
    // programs that run in parallel from writing to the same file.
    static const std::string path = [] {
        const std::string p = ::testing::TempDir() + "host_variation_tone_" + std::to_string(getpid()) + ".wav";
        constexpr int kRate = 44100;
        std::vector<float> f(size_t(kRate) * 2);
        for (int i = 0; i < kRate; ++i) {
            // Half a second is 22050 frames, one beat at 120 bpm, so the clicks cover frames 0 to
            // 99 and 22050 to 22149. The right channel gets a quieter tone and the click inverted,
            // so swapped or merged channels change the sound.
            const float click = i % (kRate / 2) < 100 ? 0.4f : 0.0f;
            const float tone = 0.3f * float(std::sin(2.0 * std::numbers::pi * 196.0 * i / kRate));
            f[size_t(2 * i)] = tone + click;
            f[size_t(2 * i + 1)] = 0.7f * tone - click;
        }
        writeFloatWav(p, f, 2, float(kRate));
        return p;
    }();
    return path;
}


} // namespace

std::vector<std::string> creatableTypesOfKinds(std::initializer_list<int> kinds) {
    // Registers the built-in types only while the registry is empty, so repeated calls do not add
    // them again.
    if (moduleTypes().empty())
        registerBuiltinModuleTypes();
    std::vector<std::string> names;
    for (const ZxModuleTypeEntry& entry : moduleTypes())
        if (entry.create && std::find(kinds.begin(), kinds.end(), entry.kind) != kinds.end())
            names.emplace_back(entry.name);
    return names;
}

AudioPair sawAndNoise(double rate, double seconds, float saw, float noise, uint32_t seed) {
    AudioPair x(size_t(seconds * rate));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-noise, noise);
    constexpr double kSawHz = 110.0;
    for (size_t i = 0; i < x.size(); ++i) {
        // The phase is worked out from the frame index instead of being summed up, so rounding
        // errors do not build up over a long signal.
        const double phase = std::fmod(kSawHz * double(i) / rate, 1.0);
        const float s = saw * float(2.0 * phase - 1.0);
        // Left and right take turns drawing from one generator, which makes their noise differ yet
        // repeat for the same seed. With noise at 0 nothing is drawn and both channels are the
        // bare sawtooth.
        x.l[i] = s + (noise > 0.0f ? d(rng) : 0.0f);
        x.r[i] = s + (noise > 0.0f ? d(rng) : 0.0f);
    }
    return x;
}

AudioPair multitone(double rate, double seconds, std::initializer_list<double> hz, float amp) {
    AudioPair x(size_t(seconds * rate));
    for (size_t i = 0; i < x.size(); ++i) {
        double v = 0.0;
        for (double f : hz)
            v += std::sin(2.0 * std::numbers::pi * f * double(i) / rate);
        // The sines are added without scaling by their count, so the peak can reach amp times the
        // number of frequencies: three at 0.2 can come near 0.6.
        x.l[i] = x.r[i] = amp * float(v);
    }
    return x;
}

std::string BlockSplit::describe() const {
    return size > 0 ? "blocks of " + std::to_string(size) : "random blocks (seed " + std::to_string(seed) + ")";
}

// The bytes are captured by value because the cue runs long after this call has returned. A target
// without a MIDI function makes the cue do nothing.
Cue midiCue(long frame, uint8_t status, uint8_t d1, uint8_t d2) {
    return {frame, [=](CueTarget& t) {
                if (t.midi)
                    t.midi(status, d1, d2);
            }};
}

std::string HostTransport::describe() const {
    return playing() ? "the transport playing at " + std::to_string(int(bpm)) + " bpm"
                     : "the transport stopped";
}

AudioPair renderEffect(const std::string& type, double rate, const AudioPair& input, BlockSplit split,
                       const std::vector<Cue>& cues, ZxModuleCreateFunction create,
                       const std::function<void(kxDSP&)>& setup, HostTransport transport) {
    // Seeded before anything is constructed, so numbers drawn while the module is being built
    // repeat as well.
    platform::srand(kRandomSeed);
    kxStreamInfo info;
    info.setSampleRate(float(rate));
    info.setBlockSize(preparedBlock(split));
    startTransport(info, transport);
    // A patch with a content store for the parent, as in an instance: the types that load a
    // shipped file (a speaker's responses) find it in the build's content folder.
    Orb::Zx::ZxContent content;
    // Declaration order matters: the patch is given pointers to these objects and the module is
    // given the patch. Locals are destroyed in reverse, so the module goes first, then the patch,
    // then what the patch points to.
    Orb::Zx::ZxVoiceManager voices;
    Orb::Zx::ZxStreamManager streams;
    streams.configure(preparedBlock(split), 2, 2);
    Orb::Zx::ZxPatch patch(nullptr, &info, &content, &voices, &streams);
    Orb::Zx::ZxPartEntry entry;
    std::unique_ptr<kxDSP> owned;
    kxDSP* module = nullptr;
    // A module made by a given create function takes the plain route, even if its type name is in
    // the note-driven table.
    const bool notes = !create && noteDriven(type);
    if (notes) {
        // In the patch, which gives it the voices its notes take and routes the notes to it.
        if (patch.insertModule(0, type.c_str())) {
            patch.prepare(&info);
            float zero[2] = {0.0f, 0.0f};
            float* o[2] = {&zero[0], &zero[1]};
            const float* in[2] = {&zero[0], &zero[1]};
            unsigned status = 0;
            patch.process(in, o, 1, &status, 0); // the patch adopts its part
            module = patch.part(0);
        }
    } else {
        owned.reset(create ? create(&patch, &info) : createModule(&entry, type.c_str(), &patch, &info));
        module = owned.get();
    }
    AudioPair out(input.size());
    // A module that could not be made gives silence of the input's length, with no failure
    // recorded here.
    if (!module)
        return out;
    giveWhatItNeeds(type, *module);
    if (transport.playing())
        lockToTheTempo(type, *module);
    // Runs after the tables have been applied, so a test can override the switches they set, and
    // before prepare, so the module is prepared with its final settings.
    if (setup)
        setup(*module);
    module->prepare(&info);
    if (transport.playing())
        module->hostInfoChanged(kTransportStarts, 0.0);
    const auto midi = [&](uint8_t a, uint8_t b, uint8_t c) {
        const uint8_t m[3] = {a, b, c};
        patch.handleMidi(m);
    };
    if (notes)
        for (uint8_t note : kHeldChord)
            midi(0x90, note, 100);
    CueTarget target{module, &info, midi, [&] { module->prepare(&info); }};
    BlockPlanner planner(split, cues);
    std::vector<float> l(BlockSplit::kMaxSplit), r(BlockSplit::kMaxSplit);
    const long frames = long(input.size());
    for (long at = 0; at < frames;) {
        const int n = planner.next(at, frames - at, target);
        // Computed from the frame count and not summed block by block, so the position at a given
        // frame does not depend on the split. At 120 bpm and 48000 Hz, frame 24000 lies one beat
        // after startBeats.
        if (transport.playing())
            info.setSongPosition(transport.startBeats + double(at) * info.getBeatsPerSample());
        // The input and output pointers share these buffers, so the module overwrites what it
        // reads. Working on a copy leaves the caller's input intact for the next render.
        std::copy_n(input.l.begin() + at, n, l.begin());
        std::copy_n(input.r.begin() + at, n, r.begin());
        float* channels[2] = {l.data(), r.data()};
        const float* in[2] = {l.data(), r.data()};
        unsigned status = 0;
        module->process(in, channels, n, &status, 0);
        std::copy_n(l.begin(), n, out.l.begin() + at);
        std::copy_n(r.begin(), n, out.r.begin() + at);
        at += n;
    }
    return out;
}

AudioPair renderInstrument(const std::string& type, double rate, long frames, BlockSplit split,
                           const std::vector<Cue>& cues, HostTransport transport) {
    platform::srand(kRandomSeed);
    kxStreamInfo info;
    info.setSampleRate(float(rate));
    info.setBlockSize(preparedBlock(split));
    startTransport(info, transport);
    info.setInputCount(2);
    info.setOutputCount(2);
    auto instance = std::make_unique<Orb::Zx::ZxInstance>(nullptr, &info);
    instance->prepare(&info);
    Orb::Zx::ZxPatch* patch = instance->newPatch();
    AudioPair out(size_t(std::max(0L, frames)));
    // The patch has not been handed to the instance yet, so a failed insert must delete it here.
    // After addPatch this function no longer deletes it.
    if (!patch->insertModule(0, type.c_str())) {
        delete patch;
        return out;
    }
    instance->addPatch(patch);
    kxDSP* module = patch->part(0);
    if (!module)
        return out;
    const int content = module->findParameterIndex("Content", 0);
    const kxParameterInfo* contentInfo = content >= 0 ? module->getParameterInfo(content) : nullptr;
    // Only a Content parameter whose section is tagged as text is given a file path. The length
    // passed counts the terminating zero.
    if (contentInfo && contentInfo->section == int32_t(orb::fourCC("text"))) {
        const std::string& path = type == "TonewheelOrgan" ? tonewheelDataPath() : toneFilePath();
        module->setData(uint32_t(content), path.c_str(), int(path.size()) + 1);
        instance->idle();
    }
    // Here the instance has been prepared before these switches are set, whereas renderEffect sets
    // them before the module's last prepare.
    giveWhatItNeeds(type, *module);
    if (type == "DrumSynth") {
        const std::string folder = std::string(LUMORA_BINARY_DIR) + "/content/";
        module->setData(kSharedContentCode, folder.c_str(), int(folder.size()) + 1);
        instance->idle();
    }
    if (transport.playing()) {
        lockToTheTempo(type, *module);
        instance->hostInfoChanged(kTransportStarts, 0.0);
    }
    // A cue that asks for a new prepare reaches the whole instance here, not just the module as in
    // renderEffect.
    CueTarget target{module, &info, [&](uint8_t a, uint8_t b, uint8_t c) {
                         const uint8_t m[3] = {a, b, c};
                         patch->handleMidi(m);
                     },
                     [&] { instance->prepare(&info); }};
    BlockPlanner planner(split, cues);
    std::vector<float> hostIn[2], hostOut[2];
    for (int c = 0; c < 2; ++c) {
        hostIn[c].assign(BlockSplit::kMaxSplit, 0.0f);
        hostOut[c].assign(BlockSplit::kMaxSplit, 0.0f);
    }
    constexpr double kInputHz = 330.0;
    for (long at = 0; at < frames;) {
        const int n = planner.next(at, frames - at, target);
        if (transport.playing())
            info.setSongPosition(transport.startBeats + double(at) * info.getBeatsPerSample());
        for (int i = 0; i < n; ++i) {
            // The phase follows the absolute frame at + i, so the tone runs on across block
            // borders and is the same for every split. The right channel is its inverse, so the
            // two cancel in a mono sum.
            const float x = 0.25f * float(std::sin(2.0 * std::numbers::pi * kInputHz * double(at + i) / rate));
            hostIn[0][size_t(i)] = x;
            hostIn[1][size_t(i)] = -x;
        }
        const float* in[2] = {hostIn[0].data(), hostIn[1].data()};
        float* o[2] = {hostOut[0].data(), hostOut[1].data()};
        unsigned status = 0;
        instance->process(in, o, n, &status, 0);
        std::copy_n(hostOut[0].begin(), n, out.l.begin() + at);
        std::copy_n(hostOut[1].begin(), n, out.r.begin() + at);
        at += n;
    }
    return out;
}

double peakOf(const AudioPair& x, size_t from, size_t to) {
    // The end is clamped to the signal's length, so a caller may pass a larger one. An empty range
    // counts as silence.
    to = std::min(to, x.size());
    if (from >= to)
        return 0.0;
    return std::max(peak(x.l.data() + from, to - from), peak(x.r.data() + from, to - from));
}

double differenceDb(const AudioPair& a, const AudioPair& reference, size_t from) {
    // Only the frames both signals have are compared, so a difference in length does not show in
    // the result.
    const size_t n = std::min(a.size(), reference.size());
    double worst = 0.0;
    bool finite = true;
    for (size_t i = from; i < n; ++i) {
        const double d = std::max(std::fabs(double(a.l[i]) - reference.l[i]), std::fabs(double(a.r[i]) - reference.r[i]));
        finite = finite && std::isfinite(d);
        worst = std::max(worst, d);
    }
    if (!finite)
        return 300.0;
    const double ref = peakOf(reference, from, n);
    // Tested before the reference's peak, so two silent signals count as equal instead of dividing
    // zero by zero. A range without frames ends here too, so `from` must lie inside both signals
    // for the result to mean anything. A silent reference with any difference gives 300.
    if (worst == 0.0)
        return -300.0;
    return ref > 0.0 ? toDb(worst / ref) : 300.0;
}

bool notExercised(bool silent, const char* knownFault, const char* what) {
    if (!silent)
        return false;
    // GTEST_SKIP returns from the function it stands in without a value, which a bool function
    // cannot do, hence the lambda. Neither branch ends the calling test, so the caller must return
    // when it gets true.
    if (knownFault)
        ADD_FAILURE() << what << ", so its known fault is not exercised";
    else
        [what] { GTEST_SKIP() << what; }();
    return true;
}

::testing::AssertionResult heldToTable(const ::testing::AssertionResult& measured, const char* knownFault,
                                       bool sampled) {
    if (!knownFault)
        return measured;
    // This must come before the next check, which would report the same pass as a failure. In a
    // full sweep a pass means the table entry is out of date.
    if (measured && sampled)
        return ::testing::AssertionSuccess() << "known fault \"" << knownFault << "\" not shown by the sample";
    if (measured)
        return ::testing::AssertionFailure() << "known fault no longer present: remove the entry (\"" << knownFault
                                             << "\")";
    // The measurement failed as the table expects, so the verdict turns into a success that keeps
    // the measured message for the log.
    return ::testing::AssertionSuccess() << "known fault \"" << knownFault << "\": " << measured.message();
}

} // namespace lumora::test
