// The same output at every block size, for every registered type: effects fed a saw with noise,
// instruments played by a fixed note script with the pedal and bend and wheel sweeps, MIDI parts
// over a logging child with the transport playing at a steady tempo. Each render at blocks of 1,
// 64 and 4096 frames and at seeded random sizes is held to the render at blocks of 256: audio
// within -90 dB of the reference's peak, events the same to the sample. The effects and the
// instruments are rendered twice: with the transport stopped, and playing at 120 bpm with the
// song position moving.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "framework/kxDSP.h"
#include "framework/kxStreamInfo.h"
#include "tests/engine/sequencers/SequencerRig.h"
#include "tests/support/HostVariation.h"
#include "tests/support/ModuleWalk.h"

namespace {

using lumora::test::AudioPair;
using lumora::test::BlockSplit;
using lumora::test::Cue;
using lumora::test::kUnderSanitizers;

constexpr double kRate = 48000.0;
constexpr double kBoundDb = -90.0;
constexpr uint32_t kSplitSeed = 20261227;
const BlockSplit kReference{256};

std::vector<BlockSplit> splits() {
    if (kUnderSanitizers) // a sample: the smallest block and random sizes
        return {{1}, {0, kSplitSeed}};
    return {{1}, {64}, {4096}, {0, kSplitSeed}};
}

// A type the check expects to differ: a start-up ramp its design ties to the block (its input
// then begins `leadInSeconds` after the start, so the ramp runs over silence), or a known fault.
struct BlockEntry {
    const char* type;
    double leadInSeconds = 0.0;
    const char* why = nullptr;
    const char* knownFault = nullptr;
};

constexpr double kRampLeadIn = 0.3; // the longest block-tied start-up ramp has ended
constexpr const char* kBlockTiedRamp =
    "the smoothing coefficient is 32 / sample rate, replaced by 1 / block size";

const BlockEntry kBlockEntries[] = {
    {"Delay", kRampLeadIn, kBlockTiedRamp},
    {"FinalDelay", kRampLeadIn, kBlockTiedRamp},
    {"FilterTapDelay", kRampLeadIn, kBlockTiedRamp},
    {"MultiTapDelay", kRampLeadIn, kBlockTiedRamp},
    {"MultiTapSurround", kRampLeadIn, kBlockTiedRamp},
    {"Chorus", kRampLeadIn, kBlockTiedRamp},
    {"Ensemble", kRampLeadIn, kBlockTiedRamp},
    {"MultiChorus", kRampLeadIn, kBlockTiedRamp},
    {"Vocoder", 0.0, nullptr, "block-size differences at 1-frame blocks"},
    {"MIDIVocoder", 0.0, nullptr, "block-size differences at 1-frame blocks"},
    // Kept as designed: its note's gain and drive glide by "per-sample ramps dG and dD" whose
    // coefficient is "32 / sample rate, at most 1 / block size", so a note's onset differs with
    // the block (the check expects the difference, as of a known fault).
    {"BasslineMKII", 0.0, nullptr, "the gain and drive ramps tied to the block at a note's onset"},
    // Kept as designed: the synth base "per block it smooths the global controller values (0.1 per
    // block until within 0.01)", so the mod wheel's sweep, and what it modulates, glides per block.
    {"Sampler", 0.0, nullptr, "the synth base's controller smoothing, 0.1 per block"},
    {"SuperAnalog", 0.0, nullptr, "the synth base's controller smoothing, 0.1 per block"},
    // Kept as designed: its copies' wander runs in a "voice block update (once per block, count
    // samples, for each of the voiceCount voices)": the pitch "moves count / pitchRampLength of
    // the way" and the wander counters are read once a block, so the copies' course follows the
    // block (with its random source seeded alike, the difference is -9.7 dB at blocks of 1).
    {"VocalDoubler", 0.0, nullptr, "the copies' pitch and timing wander updated once per block"},
    // Kept as designed: its slice grid is placed at "J = (song position - bar reference position)
    // + beats per sample x i", i the sample in the block. The check runs with the transport
    // stopped, where the song position stands, so the grid starts again at every block (+4.8 dB
    // at blocks of 4096); with the position moving it renders alike at every block size.
    {"Slicer", 0.0, nullptr, "its slice grid placed by the song position, which stands here"},
    // Kept as designed: its tone starts at "`amplitude` = 0" at prepare and moves towards its
    // target "x the effect's smoothing coefficient" per sample, the coefficient that "is 32 /
    // sample rate, replaced by 1 / block size": the fade-in of the tone switched on follows the
    // block (-9.0 dB at blocks of 4096).
    {"TuningReference", 0.0, nullptr, "the tone's fade-in at the smoothing coefficient tied to the block"},
    // Kept as designed: the block's input is written and analysed first, then each voice renders
    // the block with its "crossfade step s = bend x ratio x 2 / period" and moves its grain
    // starts by the period found by the block's end, so a held chord follows the block at which
    // the period is read (+3.5 dB at blocks of 1).
    {"Harmonizer", 0.0, nullptr, "the voices' period read once per block, after the block's analysis"},
    // Kept as designed: "After the block the low state is set to 0 when its square is below
    // 1e-8", so in short blocks the low path is flushed more often (-74.9 dB at blocks of 1).
    {"GraphicEQ", 0.0, nullptr, "the low path flushed after each block"},
    // Kept as designed: its short mode is an "in-block look-ahead" whose back pass starts "with
    // e = 0 at the block's end", so the envelope a sample sees reaches to the end of its block
    // (-86.8 dB at blocks of 1).
    {"Maximizer", 0.0, nullptr, "the short mode's envelope swept back from each block's end"},
};

// A type that stays silent under the stimulus is not exercised: a skip, or a failure when the
// table expects a fault of it.
bool skipSilent(const AudioPair& reference, const BlockEntry& entry) {
    return lumora::test::notExercised(lumora::test::peakOf(reference, 0, reference.size()) <= 0.0, entry.knownFault,
                                      "silent under the stimulus");
}

const BlockEntry& blockEntry(const std::string& type) {
    static const BlockEntry plain{""};
    for (const BlockEntry& e : kBlockEntries)
        if (type == e.type)
            return e;
    return plain;
}

// The renders of one type at every split against the reference; a failure names the split.
template <class Render>
::testing::AssertionResult sameAtEveryBlockSize(const Render& render, const BlockEntry& entry) {
    const AudioPair reference = render(kReference);
    if (skipSilent(reference, entry))
        return ::testing::AssertionSuccess() << "silent";
    for (const BlockSplit& split : splits()) {
        const double db = lumora::test::differenceDb(render(split), reference);
        if (db > kBoundDb)
            return ::testing::AssertionFailure() << split.describe() << " differ by " << db << " dB re peak";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult effectSameAtEveryBlockSize(const std::string& type, ZxModuleCreateFunction create,
                                                      const BlockEntry& entry,
                                                      lumora::test::HostTransport transport = {}) {
    const double leadInSeconds = entry.leadInSeconds;
    // Playing, long enough for the slow loops and gates to turn over (2.4 beats at 120 bpm).
    const double seconds =
        transport.playing() ? (kUnderSanitizers ? 0.6 : 1.2) : (kUnderSanitizers ? 0.25 : 0.6);
    const AudioPair sound = lumora::test::sawAndNoise(kRate, seconds, 0.25f, 0.25f, 5);
    const size_t leadIn = size_t(leadInSeconds * kRate);
    AudioPair input(leadIn + sound.size());
    std::copy(sound.l.begin(), sound.l.end(), input.l.begin() + long(leadIn));
    std::copy(sound.r.begin(), sound.r.end(), input.r.begin() + long(leadIn));
    return sameAtEveryBlockSize(
        [&](BlockSplit split) {
            return lumora::test::renderEffect(type, kRate, input, split, {}, create, {}, transport);
        },
        entry);
}

// A chord over block boundaries, a legato note, the sustain pedal over releases, then bend and
// wheel sweeps in steps, all at fixed frames.
std::vector<Cue> noteScript() {
    std::vector<Cue> cues;
    const auto at = [](double seconds) { return long(seconds * kRate); };
    cues.push_back(lumora::test::midiCue(at(0.003), 0x90, 48, 100));
    cues.push_back(lumora::test::midiCue(at(0.02), 0x90, 36, 127)); // and two drum keys
    cues.push_back(lumora::test::midiCue(at(0.08), 0x90, 38, 90));
    cues.push_back(lumora::test::midiCue(at(0.051), 0x90, 55, 90));
    cues.push_back(lumora::test::midiCue(at(0.113), 0x90, 64, 110));
    cues.push_back(lumora::test::midiCue(at(0.2), 0x80, 55, 0));
    cues.push_back(lumora::test::midiCue(at(0.21), 0x90, 57, 80)); // legato from the held keys
    cues.push_back(lumora::test::midiCue(at(0.3), 0xB0, 64, 127));
    for (int note : {36, 38, 48, 57, 64})
        cues.push_back(lumora::test::midiCue(at(0.32), 0x80, uint8_t(note), 0));
    for (int step = 0; step < 16; ++step) {
        const double t = 0.35 + 0.01 * step;
        cues.push_back(lumora::test::midiCue(at(t), 0xE0, 0, uint8_t(64 + 4 * step)));
        cues.push_back(lumora::test::midiCue(at(t + 0.005), 0xB0, 1, uint8_t(8 * step)));
    }
    cues.push_back(lumora::test::midiCue(at(0.55), 0xB0, 64, 0));
    cues.push_back(lumora::test::midiCue(at(0.56), 0x90, 72, 127));
    cues.push_back(lumora::test::midiCue(at(0.7), 0x80, 72, 0));
    return cues;
}

class EffectBlockSize : public ::testing::TestWithParam<std::string> {};

TEST_P(EffectBlockSize, SameOutputAtEveryBlockSize) {
    const BlockEntry& entry = blockEntry(GetParam());
    EXPECT_TRUE(lumora::test::heldToTable(effectSameAtEveryBlockSize(GetParam(), nullptr, entry),
                                          entry.knownFault))
        << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Registry, EffectBlockSize,
                         ::testing::ValuesIn(lumora::test::creatableTypesOfKinds({kZxModuleAudioEffect,
                                                                                  kZxModuleVoiceEffect})),
                         lumora::test::typeName);

// The same with the transport playing at a steady tempo, as a host plays a song, and the sync
// switches on that the defaults leave off: the types that follow the song position (gates,
// slicers, loops, synced sweeps) are measured as they run. Its own table; a type not in it is
// held to its entry above.
const BlockEntry kPlayingEntries[] = {
    // Their differences with the position standing (tabled above) do not show as it moves: held
    // strictly here.
    {"Slicer"},
    {"Pumper"},
    // Kept as designed: "when it exceeds `stepLength`, `step` += 1 ... (so steps change at block
    // boundaries, about once per second)": the playing render is long enough to reach the first
    // step, which moves with the block (-8.2 dB at blocks of 1).
    {"SurroundTester", 0.0, nullptr, "its tone's steps change at block boundaries"},
    // Kept as designed, these two with Sync on: the "Song-position lock" runs per block, "this
    // block's increment = increment + (target - phase) x 4 x B / sr" (the flanger's "x 4 / sr"),
    // so the LFO, which starts away from the song position's phase, is pulled towards it by a
    // correction held for the block (the phaser -33.1 dB at blocks of 1, -10.1 dB at blocks of
    // 4096; the flanger -7.7 and -0.6 dB, +0.6 dB at random sizes).
    {"Phaser", 0.0, nullptr, "its synced LFO pulled to the song position by a correction held for the block"},
    {"Flanger", 0.0, nullptr, "its synced LFO pulled to the song position by a correction held for the block"},
    // Kept as designed, with Sync on: "phase = fmod((song position - ...) x cycles per beat + sync
    // phase offset, 1), set afresh at every block start", while within the block "phase +=
    // increment, minus 1 when above 1": where a cycle ends on a sample (120 bpm at 48 kHz) the
    // phase set afresh there is 0 and the one carried is just below 1, so the square's gain turns
    // one sample apart (-64.1 dB at every split; none at 97 bpm).
    {"VintageTremolo", 0.0, nullptr, "its synced phase set afresh at every block start"},
    // Kept as designed: "the start takes effect in the next block, or at the first block of the
    // next bar when Sync is on and the transport runs", so the file starts at the block boundary
    // after the bar line (+5.2 dB at blocks of 1).
    {"Preview", 0.0, nullptr, "its file starts at the first block of the next bar"},
};

const BlockEntry& playingEntry(const std::string& type) {
    for (const BlockEntry& e : kPlayingEntries)
        if (type == e.type)
            return e;
    return blockEntry(type);
}

// From half a beat before the second bar, so that a bar line passes early in the render.
constexpr lumora::test::HostTransport kPlaying{120.0, 3.5};

class EffectBlockSizePlaying : public ::testing::TestWithParam<std::string> {};

TEST_P(EffectBlockSizePlaying, SameOutputAtEveryBlockSize) {
    const BlockEntry& entry = playingEntry(GetParam());
    EXPECT_TRUE(lumora::test::heldToTable(effectSameAtEveryBlockSize(GetParam(), nullptr, entry, kPlaying),
                                          entry.knownFault))
        << GetParam() << ", " << kPlaying.describe();
}

INSTANTIATE_TEST_SUITE_P(Registry, EffectBlockSizePlaying,
                         ::testing::ValuesIn(lumora::test::creatableTypesOfKinds({kZxModuleAudioEffect,
                                                                                  kZxModuleVoiceEffect})),
                         lumora::test::typeName);

::testing::AssertionResult instrumentSameAtEveryBlockSize(const std::string& type, const BlockEntry& entry,
                                                          lumora::test::HostTransport transport = {}) {
    const std::vector<Cue> cues = noteScript();
    const long frames = long((kUnderSanitizers ? 0.8 : 1.0) * kRate);
    return sameAtEveryBlockSize(
        [&](BlockSplit split) {
            return lumora::test::renderInstrument(type, kRate, frames, split, cues, transport);
        },
        entry);
}

class InstrumentBlockSize : public ::testing::TestWithParam<std::string> {};

TEST_P(InstrumentBlockSize, SameOutputAtEveryBlockSize) {
    const BlockEntry& entry = blockEntry(GetParam());
    EXPECT_TRUE(
        lumora::test::heldToTable(instrumentSameAtEveryBlockSize(GetParam(), entry), entry.knownFault))
        << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Registry, InstrumentBlockSize,
                         ::testing::ValuesIn(lumora::test::creatableTypesOfKinds({kZxModuleInstrument})),
                         lumora::test::typeName);

class InstrumentBlockSizePlaying : public ::testing::TestWithParam<std::string> {};

TEST_P(InstrumentBlockSizePlaying, SameOutputAtEveryBlockSize) {
    const BlockEntry& entry = playingEntry(GetParam());
    EXPECT_TRUE(lumora::test::heldToTable(instrumentSameAtEveryBlockSize(GetParam(), entry, kPlaying),
                                          entry.knownFault))
        << GetParam() << ", " << kPlaying.describe();
}

INSTANTIATE_TEST_SUITE_P(Registry, InstrumentBlockSizePlaying,
                         ::testing::ValuesIn(lumora::test::creatableTypesOfKinds({kZxModuleInstrument})),
                         lumora::test::typeName);

// A MIDI part above the logging child, the transport playing at 120 bpm: keys pressed and released
// at fixed frames; the events the child hears, with their frames.
std::vector<std::string> heardEvents(const std::string& type, seqtest::BlockPlan plan) {
    seqtest::SequencerRig rig(type.c_str());
    rig.startHost();
    const struct {
        double at;
        uint8_t status, note;
    } script[] = {{0.01, 0x90, 36}, {0.07, 0x90, 40}, {0.33, 0x90, 43}, {0.6, 0x80, 40},
                  {0.91, 0x90, 47}, {1.5, 0x80, 36}, {1.52, 0x80, 43}, {2.2, 0x80, 47}};
    for (const auto& s : script) {
        rig.renderTo(int64_t(s.at * 48000.0), plan);
        rig.midi(s.status, s.note, s.status == 0x90 ? 100 : 0);
    }
    rig.renderTo(int64_t(2.6 * 48000.0), plan);
    std::vector<std::string> events;
    for (const seqtest::Heard& h : rig.heard)
        events.push_back(std::to_string(h.at) + ": " + std::to_string(h.bytes[0]) + " " +
                         std::to_string(h.bytes[1]) + " " + std::to_string(h.bytes[2]));
    return events;
}

class MidiPartBlockSize : public ::testing::TestWithParam<std::string> {};

TEST_P(MidiPartBlockSize, SameEventsAtEveryBlockSize) {
    const std::vector<std::string> reference = heardEvents(GetParam(), seqtest::BlockPlan::fixed(256));
    // The rig's largest block is 1536 frames.
    std::vector<seqtest::BlockPlan> plans = {seqtest::BlockPlan::fixed(1), seqtest::BlockPlan::random(kSplitSeed)};
    if (!kUnderSanitizers)
        plans.insert(plans.end(), {seqtest::BlockPlan::fixed(64), seqtest::BlockPlan::fixed(seqtest::SequencerRig::kMaxBlock)});
    ::testing::AssertionResult same = ::testing::AssertionSuccess();
    for (const seqtest::BlockPlan& plan : plans) {
        const std::vector<std::string> events = heardEvents(GetParam(), plan);
        if (events != reference) {
            size_t i = 0;
            while (i < events.size() && i < reference.size() && events[i] == reference[i])
                ++i;
            same = ::testing::AssertionFailure()
                   << plan.describe() << ": event " << i << " is \"" << (i < events.size() ? events[i] : "none")
                   << "\", at blocks of 256 \"" << (i < reference.size() ? reference[i] : "none") << "\"";
            break;
        }
    }
    EXPECT_TRUE(lumora::test::heldToTable(same, blockEntry(GetParam()).knownFault)) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Registry, MidiPartBlockSize,
                         ::testing::ValuesIn(lumora::test::creatableTypesOfKinds({kZxModulePlayer,
                                                                                  kZxModuleMidiProcessor})),
                         lumora::test::typeName);

// The canary: a tremolo whose gain steps once per block, as a control value computed per block
// instead of per sample does.
class BlockSteppedTremolo : public kxDSP {
public:
    using kxDSP::kxDSP;
    void process(const float** in, float** out, int frames, unsigned* status, int offset) override {
        *status &= ~orbPlugin::kStatusOutputSilent;
        const float gain = 0.75f + 0.25f * float(std::sin(2.0 * 3.141592653589793 * 3.0 * double(frame_) / kRate));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                out[c][offset + i] = gain * in[c][offset + i];
        frame_ += frames;
    }
    static kxDSP* create(kxDSP_Parent* p, kxStreamInfo* i) { return new BlockSteppedTremolo(p, i); }

private:
    long frame_ = 0;
};

// The playing canary: a gate whose gain follows the song position read once per block, as a
// synced control value held for the block does. With the position standing it passes (and the
// stopped check cannot see it); playing, it is caught.
class PositionSteppedGate : public kxDSP {
public:
    using kxDSP::kxDSP;
    void process(const float** in, float** out, int frames, unsigned* status, int offset) override {
        *status &= ~orbPlugin::kStatusOutputSilent;
        const double beats = streamInfo ? streamInfo->getSongPosition() : 0.0;
        const float gain = std::fmod(beats, 1.0) < 0.5 ? 1.0f : 0.25f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                out[c][offset + i] = gain * in[c][offset + i];
    }
    static kxDSP* create(kxDSP_Parent* p, kxStreamInfo* i) { return new PositionSteppedGate(p, i); }
};

TEST(BlockSizeCanary, AGateSteppedPerBlockByTheSongPositionIsCaughtWhilePlaying) {
    EXPECT_TRUE(effectSameAtEveryBlockSize("Canary", &PositionSteppedGate::create, BlockEntry{"Canary"}));
    EXPECT_FALSE(
        effectSameAtEveryBlockSize("Canary", &PositionSteppedGate::create, BlockEntry{"Canary"}, kPlaying));
}

TEST(BlockSizeCanary, AGainSteppedPerBlockIsCaught) {
    const ::testing::AssertionResult r = effectSameAtEveryBlockSize("Canary", &BlockSteppedTremolo::create, BlockEntry{"Canary"});
    EXPECT_FALSE(r);
    // A table entry for a type that passes fails the check, so that a mend clears it.
    EXPECT_FALSE(lumora::test::heldToTable(::testing::AssertionSuccess(), "a mended fault", false));
    EXPECT_TRUE(lumora::test::heldToTable(r, "a tabled fault", false));
    // Only the sampled sweep of the sanitizer builds accepts the pass of a tabled type.
    EXPECT_EQ(bool(lumora::test::heldToTable(::testing::AssertionSuccess(), "a mended fault")), kUnderSanitizers);
}

} // namespace
