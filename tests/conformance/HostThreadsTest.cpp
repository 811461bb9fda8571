// Each subject driven on a host's two threads: the instance made on the main thread, a second
// thread rendering, and the main thread setting parameters, restoring states, loading and saving
// presets, running editor commands and ticking the idle timer meanwhile. Every block must be clean and allocate nothing, and nothing may peak
// above the same changes made between blocks on one thread. Under ThreadSanitizer
// (scripts/tsan.sh) and the real-time sanitizer (scripts/rtsan.sh) these are the scenarios that
// see the two threads meet.
#include "tests/conformance/Conformance.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <time.h>

#include "framework/FourCC.h"
#include "platform/aax/AAX_ChunkBuffer.h"
#include "shell/orbQvsData.h"
#include "shell/orbQvsFile.h"

using namespace lumora::conformance;
using lumora::host::PluginInstance;

namespace {

const AAX_CTypeID kValuesChunk = orb::fourCC("elck");
const AAX_CTypeID kStateChunk = orb::fourCC("Kqro");

// What the main thread does, in order; each waits for its frame before it runs.
struct Action {
    enum Kind { kSetValues, kRestoreA, kRestoreB, kLoadPreset, kSave, kIdle, kCommand } kind;
    int64_t frame;
    std::vector<std::pair<std::string, double>> values; // kSetValues: host id, normalised value
};

struct Script {
    std::vector<PluginInstance::Chunk> stateA, stateB;
    std::string presetPath; // state B as a preset file
    std::vector<Action> actions;
    int64_t frames = 0;
    bool commands = false; // the subject has the product's editor commands
};

// Soft chords that start at fixed frames, so both schedules play the same notes (below the
// output limiter's ceiling, where an overshoot shows).
std::vector<AAX_CMidiPacket> notesIn(int64_t start, int frames) {
    static const struct {
        int64_t frame;
        uint8_t status, note, velocity;
    } kNotes[] = {{0, 0x90, 48, 40},   {0, 0x90, 55, 36},    {0, 0x90, 64, 36},    {9000, 0x80, 55, 0},
                  {9000, 0x90, 59, 44}, {18000, 0x90, 72, 48}, {24000, 0x80, 48, 0}, {24000, 0x90, 43, 48},
                  {36000, 0x80, 72, 0},  {36000, 0x90, 67, 40}};
    std::vector<AAX_CMidiPacket> packets;
    for (const auto& n : kNotes)
        if (n.frame >= start && n.frame < start + frames)
            packets.push_back(packet(uint32_t(n.frame - start), n.status, n.note, n.velocity));
    // A mod wheel moved throughout: the instrument reports it to the host from the audio thread
    // while the main thread sets and reads the host's values.
    constexpr int64_t kWheelStep = 480;
    for (int64_t f = (start + kWheelStep - 1) / kWheelStep * kWheelStep; f < start + frames; f += kWheelStep)
        packets.push_back(packet(uint32_t(f - start), 0xB0, 1, uint8_t(f / kWheelStep % 128)));
    std::stable_sort(packets.begin(), packets.end(),
                     [](const AAX_CMidiPacket& a, const AAX_CMidiPacket& b) { return a.mTimestamp < b.mTimestamp; });
    return packets;
}

std::vector<float> valuesOf(const std::vector<PluginInstance::Chunk>& chunks) {
    std::vector<float> values;
    for (const auto& c : chunks)
        if (c.id == kValuesChunk)
            orbQvsData::decodeValueList(c.payload.data(), c.payload.size(), values);
    return values;
}

// State A is the default; state B moves every host parameter by up to 0.15 from it; the storm
// sets values between the two.
Script makeScript(const Subject& subject, double rate) {
    Script script;
    script.commands = subject.name == "LumoraMax";
    std::string error;
    auto h = Host::open(subject, rate, &error);
    EXPECT_TRUE(h) << error;
    if (!h)
        return script;
    PluginInstance& inst = h->instance();
    script.stateA = h->save();
    std::mt19937 random(seed());
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const std::vector<lumora::host::ParameterView> params = inst.listParameters();
    std::vector<std::pair<std::string, double>> a, b;
    for (const auto& p : params) {
        if (!p.automatable || p.id == "MasterBypassID")
            continue;
        const double to = std::clamp(p.value + (unit(random) - 0.5) * 0.3, 0.0, 1.0);
        a.emplace_back(p.id, p.value);
        b.emplace_back(p.id, to);
        inst.parameters().SetParameterNormalizedValue(p.id.c_str(), to);
    }
    EXPECT_TRUE(h->render(64));
    script.stateB = h->save();

    orb::RefPtr<orbQvsData> preset(new orbQvsData);
    for (const auto& c : script.stateB)
        if (c.id == kStateChunk)
            preset->chunks[c.id] = c.payload;
    preset->values = valuesOf(script.stateB);
    script.presetPath = ::testing::TempDir() + "host-threads-" + subject.name + ".qvs";
    EXPECT_TRUE(orbQvsWriter(orb::fourCC("Lmrp")).write(preset.get(), script.presetPath.c_str()));

    script.frames = int64_t(rate * 0.9);
    const int count = 60;
    for (int i = 0; i < count; ++i) {
        Action action{Action::kSetValues, script.frames * (i + 1) / (count + 2), {}};
        const double pick = unit(random);
        if (pick < 0.15)
            action.kind = i % 2 ? Action::kRestoreA : Action::kRestoreB;
        else if (pick < 0.25)
            action.kind = Action::kLoadPreset;
        else if (pick < 0.3)
            action.kind = Action::kSave;
        else if (pick < 0.45)
            action.kind = Action::kIdle;
        else if (pick < 0.5)
            action.kind = Action::kCommand;
        else
            for (size_t k = 0; k < a.size(); ++k) {
                const double t = unit(random);
                action.values.emplace_back(a[k].first, a[k].second + (b[k].second - a[k].second) * t);
            }
        script.actions.push_back(std::move(action));
    }
    return script;
}

void perform(Host& h, const Script& script, const Action& action) {
    PluginInstance& inst = h.instance();
    std::string error, warning;
    switch (action.kind) {
    case Action::kSetValues:
        for (const auto& [id, value] : action.values)
            inst.parameters().SetParameterNormalizedValue(id.c_str(), value);
        // The editor's read-out of what the sets changed, while the render applies them.
        inst.tick(PluginInstance::kIdleTickMs);
        break;
    case Action::kRestoreA:
    case Action::kRestoreB:
        EXPECT_TRUE(inst.restoreChunks(action.kind == Action::kRestoreA ? script.stateA : script.stateB, &error))
            << error;
        break;
    case Action::kLoadPreset:
        inst.loadPresetFile(script.presetPath, &warning, &error); // a plug-in without presets refuses it
        break;
    case Action::kSave:
        h.save();
        break;
    case Action::kIdle:
        inst.tick(PluginInstance::kIdleTickMs); // the host's idle timer
        break;
    case Action::kCommand: {
        // Editor commands that rewrite the parts; a plug-in without them refuses the names.
        const AAX_Result r = inst.parameters().RunEditorCommand(action.frame % 2 ? "EqualA" : "ApplyEasy");
        EXPECT_TRUE(r == AAX_SUCCESS || !script.commands) << r;
        break;
    }
    }
}

// Renders the script's frames on a second thread while the main thread performs the actions.
// In lockstep, each action runs while the render thread waits at the first block boundary at or
// after its frame (the schedule the same changes have between blocks); else as they come.
float renderWithActions(Host& h, const Script& script, int block, bool lockstep) {
    std::atomic<int64_t> rendered{0};
    std::atomic<int64_t> limit{lockstep ? 0 : INT64_MAX};
    std::string failure; // the render thread's first failed block
    std::thread audio([&] {
        for (int64_t done = 0; done < script.frames;) {
            if (done >= limit.load()) {
                std::this_thread::yield();
                continue;
            }
            const int n = int(std::min<int64_t>(block, script.frames - done));
            if (auto r = h.render(n, notesIn(done, n)); !r && failure.empty())
                failure = std::string(r.message()) + " (block at " + std::to_string(done) + ")";
            done += n;
            rendered.store(done);
        }
    });
    for (const Action& action : script.actions) {
        if (lockstep)
            limit.store(action.frame);
        while (rendered.load() < action.frame && rendered.load() < script.frames)
            std::this_thread::yield();
        perform(h, script, action);
    }
    limit.store(INT64_MAX);
    audio.join();
    EXPECT_TRUE(failure.empty()) << failure;
    return h.peak();
}

class HostThreads : public ::testing::TestWithParam<Subject> {};

TEST_P(HostThreads, ChangesFromTheMainThreadWhileASecondThreadRenders) {
    const Subject& s = GetParam();
    const double rate = 48000.0;
    const Script script = makeScript(s, rate);
    ASSERT_FALSE(script.actions.empty());
    for (int block : {1, 64, 512, 8192}) {
        SCOPED_TRACE("block " + std::to_string(block));
        // The loudest the changes can be without a torn state: the schedule between blocks, and
        // each state held throughout (the storm's values lie between the two). On two threads
        // the changes land later than scheduled, with other notes.
        float reference = 0.0f;
        {
            LUMORA_OPEN_OR_FAIL(sequential, s, rate);
            reference = renderWithActions(*sequential, script, block, true);
        }
        for (const auto* state : {&script.stateA, &script.stateB}) {
            LUMORA_OPEN_OR_FAIL(held, s, rate);
            std::string error;
            EXPECT_TRUE(held->instance().restoreChunks(*state, &error)) << error;
            reference = std::max(reference, renderWithActions(*held, Script{{}, {}, {}, {}, script.frames, false}, block, true));
        }
        LUMORA_OPEN_OR_FAIL(h, s, rate); // made on the main thread
        renderWithActions(*h, script, block, false);
        // Never louder than a 1 dB margin over that.
        EXPECT_LE(h->peak(), reference * 1.122f + 1e-4f) << "the schedule between blocks and the held states peak at " << reference;
        std::printf("[ host threads ] %s block %d: peak %.3f, sequentially %.3f\n", s.name.c_str(), block,
                    double(h->peak()), double(reference));
    }
    std::remove(script.presetPath.c_str());
}

INSTANTIATE_TEST_SUITE_P(Subjects, HostThreads, ::testing::ValuesIn(subjects()),
                         [](const auto& info) { return info.param.name; });

} // namespace

namespace {

// The calling thread's processor time: what a block costs, whatever else the machine runs.
double threadMilliseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// What a render with restores meeting it did: the runs of exact zeros while the chord sounds, and
// the longest render call (in processor time).
struct RestoreRun {
    int gaps = 0;
    int longestGapFrames = 0;
    double longestBlockMs = 0.0;              // of the blocks no change meets
    double longestBlockDuringRestoreMs = 0.0; // of a change's blocks
};

// What the main thread does to the state while the chord sounds.
enum class StateCalls {
    kRestores, // alternately a restore of the instance's own state and a load of it as a preset
    kSaves,    // bursts of saves of every chunk (a host's autosave) and compares of each chunk
    kCommands, // the editor's commands that rewrite the parts, one after another
};

// [main thread] Compares every chunk of the state with the active one, as a host asks whether
// its session changed.
void compareChunks(PluginInstance& instance, const std::vector<PluginInstance::Chunk>& state) {
    for (const auto& c : state) {
        AAX_ChunkBuffer buffer{int32_t(c.payload.size())};
        AAX_SPlugInChunkHeader& header = *buffer.chunk();
        header = c.header;
        header.fChunkID = c.id;
        header.fSize = int32_t(c.payload.size());
        if (!c.payload.empty())
            std::memcpy(buffer.chunk()->Data(), c.payload.data(), c.payload.size());
        bool equal = false;
        EXPECT_EQ(instance.parameters().CompareActiveChunk(buffer.chunk(), &equal), AAX_SUCCESS);
    }
}

// A chord held from the start while the main thread makes `count` state calls `spacing` seconds
// apart. Paced: each block starts no earlier than its time, as a host's audio thread; else as
// fast as it renders.
RestoreRun renderThroughRestores(Host& h, const std::vector<PluginInstance::Chunk>& state,
                                 const std::string& presetPath, int block, bool paced, int count,
                                 double spacing, StateCalls calls = StateCalls::kRestores) {
    using Clock = std::chrono::steady_clock;
    const double rate = h.rate();
    const int64_t frames = int64_t(rate * (0.1 + spacing * (count + 1)));
    std::vector<float> recording(size_t(frames), 0.0f);
    std::atomic<int64_t> rendered{0};
    std::atomic<bool> restoring{false};
    // A change's blocks: those during it and those that take what it handed over (50 ms after).
    constexpr std::chrono::milliseconds kWindow{50};
    constexpr std::chrono::milliseconds kSaveBurst{20};
    std::atomic<Clock::rep> windowEnd{0};
    RestoreRun run;
    std::string failure;
    const std::vector<AAX_CMidiPacket> chord = {packet(0, 0x90, 48, 90), packet(0, 0x90, 55, 90),
                                                packet(0, 0x90, 64, 90), packet(0, 0x90, 72, 90)};
    std::thread audio([&] {
        const Clock::time_point start = Clock::now();
        for (int64_t done = 0; done < frames;) {
            if (paced)
                std::this_thread::sleep_until(start + std::chrono::duration<double>(double(done) / rate));
            const int n = int(std::min<int64_t>(block, frames - done));
            const bool duringRestore =
                restoring.load() || Clock::now().time_since_epoch().count() < windowEnd.load();
            const std::vector<AAX_CMidiPacket> packets = done == 0 ? chord : std::vector<AAX_CMidiPacket>{};
            const double t0 = threadMilliseconds();
            auto r = h.render(n, packets);
            const double ms = threadMilliseconds() - t0;
            if (!r && failure.empty())
                failure = std::string(r.message()) + " (block at " + std::to_string(done) + ")";
            if (done > 0) // after the chord's first block
                (duringRestore ? run.longestBlockDuringRestoreMs : run.longestBlockMs) =
                    std::max(duringRestore ? run.longestBlockDuringRestoreMs : run.longestBlockMs, ms);
            std::copy(h.out()[0].begin(), h.out()[0].begin() + n, recording.begin() + done);
            done += n;
            rendered.store(done);
        }
    });
    for (int i = 0; i < count; ++i) {
        const int64_t at = int64_t(rate * (0.1 + spacing * (i + 1)));
        while (rendered.load() < at)
            std::this_thread::yield();
        std::string error, warning;
        restoring.store(true);
        if (calls == StateCalls::kSaves) {
            // A burst, as a host that saves and compares several times in a row: each call is
            // short, so a block meets one only where they follow each other.
            const Clock::time_point burstEnd = Clock::now() + kSaveBurst;
            do {
                std::vector<PluginInstance::Chunk> saved;
                EXPECT_TRUE(h.instance().saveChunks(&saved, &error)) << error;
                compareChunks(h.instance(), state);
            } while (Clock::now() < burstEnd);
        } else if (calls == StateCalls::kCommands) {
            // Each rewrites many values at once: the sound changes with it, it never stops.
            static constexpr const char* kCommands[] = {"RandomizeA", "EqualA",     "ApplyEasy",
                                                        "RandomizeB", "ImportLM8", "RandomizeAll"};
            const char* name = kCommands[size_t(i) % std::size(kCommands)];
            EXPECT_EQ(h.instance().parameters().RunEditorCommand(name), AAX_SUCCESS) << name;
        } else if (i % 2 == 0) {
            EXPECT_TRUE(h.instance().restoreChunks(state, &error)) << error;
        } else {
            EXPECT_TRUE(h.instance().loadPresetFile(presetPath, &warning, &error)) << error;
        }
        restoring.store(false);
        windowEnd.store(Clock::now().time_since_epoch().count() + std::chrono::nanoseconds(kWindow).count());
        h.instance().tick(PluginInstance::kIdleTickMs);
    }
    audio.join();
    EXPECT_TRUE(failure.empty()) << failure;
    // Runs of exact zeros after the chord's attack (a sounding chord crosses zero between
    // samples, it never rests on it).
    const int64_t attack = int64_t(rate * 0.05);
    constexpr int kGapFrames = 8;
    int64_t zeros = 0;
    for (int64_t i = attack; i <= frames; ++i) {
        if (i < frames && recording[size_t(i)] == 0.0f) {
            ++zeros;
            continue;
        }
        if (zeros >= kGapFrames) {
            ++run.gaps;
            run.longestGapFrames = std::max(run.longestGapFrames, int(zeros));
        }
        zeros = 0;
    }
    return run;
}

std::string restoreMeasurement() {
    const char* text = std::getenv("LUMORA_RESTORE_MEASURE");
    return text ? text : "";
}

// A restore or a preset load from the main thread while notes sound keeps the sound going: no
// block of the render meets silence, paced as a host's audio thread at every block size and
// unpaced as an offline bounce.
TEST_P(HostThreads, RestoresAndPresetLoadsWhileNotesSoundLeaveNoSilence) {
    const Subject& subject = GetParam();
    // The test plug-in restores with the DSP side held, and loads no presets.
    if (subject.name != "LumoraMax")
        GTEST_SKIP() << "the product's restores and presets";
    const double rate = 48000.0;
    LUMORA_OPEN_OR_FAIL(maker, subject, rate);
    const std::vector<PluginInstance::Chunk> state = maker->save();
    orb::RefPtr<orbQvsData> preset(new orbQvsData);
    for (const auto& c : state)
        if (c.id == kStateChunk)
            preset->chunks[c.id] = c.payload;
    preset->values = valuesOf(state);
    const std::string presetPath = ::testing::TempDir() + "host-threads-restore.qvs";
    ASSERT_TRUE(orbQvsWriter(orb::fourCC("Lmrp")).write(preset.get(), presetPath.c_str()));

    // LUMORA_RESTORE_MEASURE=1 runs the full measurement: 22 changes 250 ms apart.
    const bool measure = !restoreMeasurement().empty();
    const int count = measure ? 22 : 4;
    const double spacing = measure ? 0.25 : 0.05;
    struct Case {
        int block;
        bool paced;
    };
    const std::vector<Case> cases =
        measure
            ? std::vector<Case>{{64, true}, {512, true}, {2048, true}, {512, false}}
            : std::vector<Case>{{32, true}, {64, true}, {512, true}, {2048, true}, {512, false}, {64, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("block " + std::to_string(c.block) + (c.paced ? " paced" : " unpaced"));
        LUMORA_OPEN_OR_FAIL(h, subject, rate);
        const RestoreRun run = renderThroughRestores(*h, state, presetPath, c.block, c.paced, count, spacing);
        EXPECT_EQ(run.gaps, 0) << "the longest run of zeros: " << run.longestGapFrames << " frames";
        std::printf(
            "[ restores ] block %d %s: %d gaps of silence per %d changes (longest %.1f ms), longest block "
            "%.3f ms of a change's, %.3f ms of the others\n",
            c.block, c.paced ? "paced" : "unpaced", run.gaps, count, run.longestGapFrames * 1000.0 / rate,
            run.longestBlockDuringRestoreMs, run.longestBlockMs);
    }
    std::remove(presetPath.c_str());
}

// A host that saves its session (autosave) or compares its chunks with the active ones while
// notes sound keeps the sound going: the saves and compares read the state without taking the
// DSP side from the audio thread.
TEST_P(HostThreads, SavesAndComparesWhileNotesSoundLeaveNoSilence) {
    const Subject& subject = GetParam();
    // The test plug-in reads its state with the DSP side held.
    if (subject.name != "LumoraMax")
        GTEST_SKIP() << "the product's state saves";
    const double rate = 48000.0;
    LUMORA_OPEN_OR_FAIL(maker, subject, rate);
    const std::vector<PluginInstance::Chunk> state = maker->save();
    const bool measure = !restoreMeasurement().empty();
    const int count = measure ? 22 : 8;
    const double spacing = measure ? 0.25 : 0.05;
    for (const int block : {64, 512}) {
        SCOPED_TRACE("block " + std::to_string(block));
        LUMORA_OPEN_OR_FAIL(h, subject, rate);
        const RestoreRun run =
            renderThroughRestores(*h, state, "", block, true, count, spacing, StateCalls::kSaves);
        EXPECT_EQ(run.gaps, 0) << "the longest run of zeros: " << run.longestGapFrames << " frames";
        std::printf(
            "[ saves ] block %d paced: %d gaps of silence per %d bursts of saves and compares (longest "
            "%.1f ms), longest block %.3f ms of a burst's, %.3f ms of the others\n",
            block, run.gaps, count, run.longestGapFrames * 1000.0 / rate, run.longestBlockDuringRestoreMs,
            run.longestBlockMs);
    }
}

// The editor's commands (randomize, part copies, the easy settings, imports) while notes sound
// keep the sound going: where the host renders on another thread they reach it as a hand-over
// instead of taking the DSP side from it. Unpaced, the render meets nearly every command.
TEST_P(HostThreads, EditorCommandsWhileNotesSoundLeaveNoSilence) {
    const Subject& subject = GetParam();
    if (subject.name != "LumoraMax")
        GTEST_SKIP() << "the product's editor commands";
    const double rate = 48000.0;
    struct Case {
        int block;
        bool paced;
    };
    for (const Case c : {Case{64, true}, Case{512, true}, Case{64, false}, Case{512, false}}) {
        SCOPED_TRACE("block " + std::to_string(c.block) + (c.paced ? " paced" : " unpaced"));
        LUMORA_OPEN_OR_FAIL(h, subject, rate);
        const int count = 12;
        const RestoreRun run = renderThroughRestores(*h, {}, "", c.block, c.paced, count, 0.05, StateCalls::kCommands);
        EXPECT_EQ(run.gaps, 0) << "the longest run of zeros: " << run.longestGapFrames << " frames";
        std::printf("[ commands ] block %d %s: %d gaps of silence per %d commands (longest %.1f ms), longest "
                    "block %.3f ms of a command's, %.3f ms of the others\n",
                    c.block, c.paced ? "paced" : "unpaced", run.gaps, count, run.longestGapFrames * 1000.0 / rate,
                    run.longestBlockDuringRestoreMs, run.longestBlockMs);
    }
}

} // namespace
