// The sequencing parts at 48 kHz, each in a patch above a silent child that counts what it
// receives: events delivered per second of CPU time with a dense pattern playing (blocks of 256
// and of 1 frame), and the time of a block with nothing playing. The product's Arpeggiator (three
// held keys, "1/32 note") is the in-house reference.
#include "engine/content/ZxContent.h"
#include "engine/core/ZxBusManager.h"
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPatch.h"
#include "engine/core/ZxVoiceManager.h"
#include "engine/sequencers/Arpeggiator.h"
#include "engine/content/MidiFile.h"
#include "engine/sequencers/ChordProcessor.h"
#include "engine/sequencers/DrumPlayer.h"
#include "engine/sequencers/PhrasePlayer.h"
#include "engine/sequencers/PhraseRecord.h"
#include "engine/sequencers/PolyPhraseRandomize.h"
#include "engine/sequencers/PolyPhraseSeq.h"
#include "engine/sequencers/PolyPhraseSeqModels.h"
#include "engine/sequencers/RexPlayer.h"
#include "engine/sequencers/automator/LoopAutomator.h"
#include "engine/sequencers/pianoroll/MonoPianoRoll.h"
#include "engine/sequencers/SimpleDrumSequencer.h"
#include "engine/sequencers/SliceSequencer.h"
#include "engine/sequencers/arpstep/MonoStepSequencer.h"
#include "engine/sequencers/arpstep/PolyArp.h"
#include "engine/sequencers/randomizers/AbstractRandomizerModel.h"
#include "framework/kxStreamInfo.h"
#include "platform/Random.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// At the 120 BPM set in BenchPatch a beat is 0.5 s, or 24000 frames at this rate. The 1/64-beat
// patterns below therefore start a note every 375 frames, less often than once per 256-frame
// block.
constexpr float kRate = 48000.0f;
// Upper limit for the frame count given to BenchPatch::render, since the output buffers are
// allocated once at this size. A larger Arg in the registrations below needs this constant raised
// first.
constexpr int kMaxBlock = 256;

// Sits below the part under test and stands in for an instrument: it counts what reaches it and
// does no audio work, so the measured time is that of the part and the patch around it.
class CountingChild : public kxDSP {
public:
    using kxDSP::kxDSP;
    // Shared by all instances and not reset between benches, so a bench takes a reading before its
    // timed loop and reports the difference.
    static inline long events = 0;
    // The message is not looked at: a note-on, a note-off and a controller move count as one event
    // each.
    bool handleMidi(const uint8_t*) override {
        ++events;
        return true;
    }
    // Leaves the output buffers as they are, so the child adds next to nothing to the block time.
    void process(const float**, float**, int, unsigned*, int) override {}
    static kxDSP* create(kxDSP_Parent* p, kxStreamInfo* i) { return new CountingChild(p, i); }
};

// One patch with its surroundings. The patch is given pointers to info, content, voices and
// streams, so these are declared before it: members are destroyed in reverse order, and the patch
// goes while they still exist. Keep new members that the patch points to above it.
struct BenchPatch {
    kxStreamInfo info;
    Orb::Zx::ZxContent content;
    Orb::Zx::ZxVoiceManager voices;
    Orb::Zx::ZxStreamManager streams;
    std::unique_ptr<Orb::Zx::ZxPatch> patch;
    // The explicit vector constructor matters: the brace form {kMaxBlock} would make a vector of
    // one sample with the value 256, not 256 samples.
    std::vector<float> l = std::vector<float>(kMaxBlock), r = std::vector<float>(kMaxBlock);

    explicit BenchPatch(const char* type) {
        // Has to come before the insertModule calls, which ask for the child by this name. It runs
        // again for each BenchPatch, with the same name and function.
        registerModuleType("BenchCountingChild", CountingChild::create, kZxModuleInstrument);
        info.setSampleRate(kRate);
        info.setBlockSize(kMaxBlock);
        // Sets the speed of the patterns: a 4-beat loop takes 2 s, or 96000 frames.
        info.setTempo(120.0);
        streams.configure(kMaxBlock, 2, 2);
        patch = std::make_unique<Orb::Zx::ZxPatch>(nullptr, &info, &content, &voices, &streams);
        patch->insertModule(0, type);
        patch->insertModule(1, "BenchCountingChild");
        // Gives part 0 one child, which is the module inserted after it at index 1. This is what
        // puts the counter below the sequencer rather than beside it.
        patch->setPartChildCount(0, 1);
        patch->prepare(&info);
        // A first block with no key held and no pattern loaded, so that start-up work is done
        // before a bench loads data or starts its timer.
        render(kMaxBlock);
    }
    // Note-on at velocity 100 on the first MIDI channel. No matching note-off is sent from here,
    // so a pattern started by a key keeps running through the timed loop.
    void key(int note) {
        const uint8_t m[3] = {0x90, uint8_t(note), 100};
        patch->handleMidi(m);
    }
    // Renders one block with no input; frames must not exceed kMaxBlock. The status word starts at
    // 0 for each call, so no flags carry over from the block before.
    void render(int frames) {
        float* out[2] = {l.data(), r.data()};
        unsigned status = 0;
        patch->process(nullptr, out, frames, &status, 0);
    }
};

// A dense phrase: 256 notes of 1/64 beat over 4 beats, cycling through two octaves.
void densePhrase(kxDSP* part) {
    Orb::Zx::PhraseRecord r;
    r.loopStart = 0.0f;
    r.loopEnd = 4.0f;
    r.eventCount = 256;
    for (int i = 0; i < 256; ++i) {
        Orb::Zx::PhraseEvent e;
        // Starts run from 0 to 255/64 = 3.984 beats, just inside the loop end of 4.
        e.start = float(i) / 64.0f;
        // Shorter than the 1/64-beat spacing (300 frames against 375), so a note ends before the
        // next one starts and the notes do not overlap.
        e.length = 1.0f / 80.0f;
        e.note = 12 + i % 24;
        e.level = 0.8f;
        r.events[i] = e;
    }
    // Sized from the record once it is filled in. This part is handed the serialised form that
    // write() produces, not the struct itself as in denseSteps.
    std::vector<uint8_t> bytes(size_t(r.byteSize()));
    r.write(bytes.data());
    part->setData(Orb::Zx::PolyPhraseSeq::kPhrase1, bytes.data(), int(bytes.size()));
}

// A dense step pattern: eight note lanes of 1/32 steps, every step a six-note chord.
void denseSteps(kxDSP* part) {
    Orb::Zx::StepSeqPattern p;
    for (auto& lane : p.lanes) {
        lane.rate = 0;
        // Set by hand because the steps are written straight into the struct, with no setter to
        // keep this flag in line with them.
        lane.hasActiveSteps = 1;
        for (auto& step : lane.steps)
            step.flags = 1, step.chord = 1, step.gate = 0;
    }
    part->setData(Orb::Zx::MonoStepSequencer::kPattern1, &p, sizeof p);
}

// A dense chord pattern: 128 notes of 1/64 beat over 4 beats, alternating the whole chord
// (command 74) with arpeggio steps (command 48, then the note it points at).
void denseChords(kxDSP* part) {
    Orb::Zx::ChordPattern p;
    for (int i = 0; i < 128; ++i) {
        const float t = float(i) / 32.0f;
        // Repeats every four notes: i = 0, 1, 2, 3 gives 74, 48, 74, 60. Half of the notes are
        // thus the whole chord, and the other half alternate between 48 and 60.
        const uint8_t command = i % 2 == 0 ? 74 : (i % 4 == 1 ? 48 : 60);
        // An on and an off event per note, 256 in all. count serves as both write index and total,
        // so the pair stays adjacent and in time order: the off comes 1/64 beat after the on, the
        // next on 1/32 beat after this one.
        p.events[p.count++] = {0x90, command, 100, 0, t, 0};
        p.events[p.count++] = {0x80, command, 0, 0, t + 1.0f / 64.0f, 0};
    }
    // Sends just the used part of the pattern: 12 bytes plus 12 per event, here 12 + 12 * 256 =
    // 3084 bytes. The formula depends on the struct's layout and must follow any change to it.
    part->setData(Orb::Zx::ChordProcessor::kCodePattern1, &p, 12 + 12 * p.count);
}

// A dense piano-roll phrase: 64 notes of 1/16 beat over 4 beats, cycling through two octaves.
void denseMonoPhrase(kxDSP* part) {
    Orb::Zx::MonoPhraseRecord r;
    r.loopEnd = 4.0f;
    // The record is filled to capacity. The 1/16-beat spacing below matches loopEnd because 64
    // events make exactly 4 beats; with another capacity the loop end would have to change too.
    r.eventCount = Orb::Zx::MonoPhraseRecord::kMaxEvents;
    for (int i = 0; i < r.eventCount; ++i) {
        r.events[i].start = float(i) / 16.0f;
        // 0.05 beat against a spacing of 0.0625, so there is a gap after each note and no overlap.
        r.events[i].length = 1.0f / 20.0f;
        r.events[i].note = 12 + i % 24;
        r.events[i].level = 0.8f;
    }
    part->setData(Orb::Zx::MonoPianoRoll::kPhrase1, &r, r.byteSize());
}

// A Standard MIDI File of 10 000 events for the file players: 5000 notes of 1/80 beat, 64 to the
// beat (about 20 bars), cycling through two octaves; loaded into the first `slots` slots.
void densePlayerPhrase(kxDSP* part, uint32_t firstSlot, int slots) {
    // 131072 bytes, about 13 for each of the 10 000 events. The vector is local and has to outlive
    // the setData calls at the end.
    std::vector<uint8_t> buffer(size_t(1) << 17);
    Orb::Zx::MidiFileWriter w;
    w.buffer = buffer.data();
    // The limit stays kSlack bytes short of the real end of the buffer, which leaves the writer
    // that much room beyond it. Buffer and limit are set before begin() starts writing.
    w.limit = int32_t(buffer.size()) - Orb::Zx::MidiFileWriter::kSlack;
    w.begin("bench", "");
    w.writeTempo(120.0);
    for (int i = 0; i < 5000; ++i) {
        w.writeEvent(0x90, 36 + i % 24, 100);
        w.advanceBeats(1.0 / 80.0);
        w.writeEvent(0x80, 36 + i % 24, 0);
        // The rest of the step: 1/80 + (1/64 - 1/80) = 1/64 beat from one note-on to the next. The
        // 5000 notes therefore span 5000 / 64 = 78.125 beats.
        w.advanceBeats(1.0 / 64.0 - 1.0 / 80.0);
    }
    int32_t size = 0;
    const uint8_t* bytes = w.finish(&size);
    // Slot codes are taken to be consecutive, so slot k is firstSlot + k. The same file goes into
    // each slot.
    for (int k = 0; k < slots; ++k)
        part->setData(firstSlot + uint32_t(k), bytes, size);
}

// A dense slice variation: 64 events of 1/16 beat over 4 beats on 16 slices.
void denseSlices(kxDSP* part) {
    Orb::Zx::SliceSeqVariation v;
    v.clear();
    for (int i = 0; i < 64; ++i) {
        v.events[i].start = float(i) / 16.0f;
        // Runs through the 16 slices once per beat, so each slice is played four times in the
        // loop.
        v.events[i].slice = i % 16;
    }
    v.count = 64;
    // The part takes the encoded form of a variation, so count and events must be complete before
    // this call.
    const std::vector<uint8_t> bytes = Orb::Zx::slices::encodeVariation(v);
    part->setData(Orb::Zx::SliceSequencer::kVariation1, bytes.data(), int(bytes.size()));
}

// A dense drum pattern: every step of every lane on.
void denseDrums(kxDSP* part) {
    // Goes through the part's own setter instead of setData, so the part passed in must really be
    // a SimpleDrumSequencer.
    for (int lane = 0; lane < Orb::Zx::drums::kLanes; ++lane)
        for (int step = 0; step < Orb::Zx::drums::kSteps; ++step)
            dynamic_cast<Orb::Zx::SimpleDrumSequencer*>(part)->setStepOn(0, lane, step, true);
}

// Loads a dense pattern for the named type, starts it with held keys, then times blocks of
// state.range(0) frames. The type is matched by name and the last branch takes whatever is left,
// so a new sequencer needs its own branch before it.
void playing(benchmark::State& state, const char* type) {
    const int block = int(state.range(0));
    BenchPatch b(type);
    if (std::string(type) == "PolyPhraseSeq") {
        densePhrase(b.patch->part(0));
        // A block runs between loading and the key press, here and in the other branches that load
        // a pattern, so the key meets a part that has already processed a block with the new data.
        b.render(kMaxBlock);
        b.key(36);
    } else if (std::string(type) == "MonoPianoRoll") {
        denseMonoPhrase(b.patch->part(0));
        b.render(kMaxBlock);
        b.key(36);
    } else if (std::string(type) == "PolyArp") {
        b.patch->part(0)->setParameter(Orb::Zx::PolyArp::kRate, 1.0f); // "1/32 note", six arpeggios
        for (int note : {48, 52, 55, 60, 64, 67})
            b.key(note);
    } else if (std::string(type) == "ChordProcessor") {
        denseChords(b.patch->part(0)); // "Wide" C major: seven notes
        b.render(kMaxBlock);
        for (int note : {60, 64, 67})
            b.key(note);
    } else if (std::string(type) == "PhrasePlayer") {
        densePlayerPhrase(b.patch->part(0), Orb::Zx::PhrasePlayer::kCodePhrase1, 1); // three transposing keys
        b.render(kMaxBlock);
        for (int note : {36, 40, 43})
            b.key(note);
    } else if (std::string(type) == "DrumPlayer") {
        densePlayerPhrase(b.patch->part(0), Orb::Zx::DrumPlayer::kCodePhrase1, 3); // three phrases at once
        b.render(kMaxBlock);
        for (int note : {36, 37, 38})
            b.key(note);
    } else if (std::string(type) == "SliceSequencer") {
        denseSlices(b.patch->part(0));
        b.render(kMaxBlock);
        b.key(36);
    } else if (std::string(type) == "SimpleDrumSequencer") {
        denseDrums(b.patch->part(0));
        b.render(kMaxBlock);
        b.key(60);
    } else if (std::string(type) == "RexPlayer") {
        // 92 slices of 1/32 beat over 11.5 beats, the whole loop ("Original").
        Orb::Zx::RexVariation v;
        // A full variation of 92 events. Notes run from 24 to 115, which fits the byte, and starts
        // from 0 to 91 * 0.125 = 11.375 beats, one step before loopEnd.
        v.count = Orb::Zx::RexVariation::kMaxEvents;
        v.loopEnd = 11.5f;
        for (int i = 0; i < v.count; ++i)
            v.events[i].note = uint8_t(24 + i), v.events[i].start = float(i) * 0.125f;
        b.patch->part(0)->setData(Orb::Zx::RexPlayer::kCodeVariation1, &v, v.transferSize());
        b.patch->part(0)->setParameter(Orb::Zx::RexPlayer::kLength, 0.0f);
        b.render(kMaxBlock);
        b.key(60);
    } else if (std::string(type) == "MonoStepSequencer") {
        denseSteps(b.patch->part(0));
        b.render(kMaxBlock);
        b.key(36);
    } else {
        // Reached by the Arpeggiator, which needs no pattern data: the held keys are its material.
        b.patch->part(0)->setParameter(Orb::Zx::Arpeggiator::kRate, 1.0f); // "1/32 note"
        for (int note : {60, 64, 67})
            b.key(note);
    }
    // Takes the block that handles the key presses out of both the timing and the event count.
    b.render(kMaxBlock);
    const long before = CountingChild::events;
    for (auto _ : state)
        b.render(block);
    state.counters["events"] =
        benchmark::Counter(double(CountingChild::events - before), benchmark::Counter::kIsRate);
    // Divided by 48000 this tells how many times faster than real time the patch runs: 48 million
    // frames per second would be 1000 times. Comparing it between blocks of 256 and 1 shows the
    // fixed cost of a process call.
    state.counters["frames"] =
        benchmark::Counter(double(state.iterations()) * block, benchmark::Counter::kIsRate);
}

// No pattern is loaded and no key pressed. The block size is fixed and state.range is not read,
// which is why the idle benches are registered without an Arg.
void idle(benchmark::State& state, const char* type) {
    BenchPatch b(type);
    for (auto _ : state)
        b.render(kMaxBlock);
}

// The wrappers from here on fix the type name for playing() or idle(), because BENCHMARK registers
// a function that takes nothing but the state. The name must match both the module registry and
// the branch in playing().
void BM_PolyPhraseSeqPlaying(benchmark::State& s) {
    playing(s, "PolyPhraseSeq");
}
void BM_ArpeggiatorPlaying(benchmark::State& s) {
    playing(s, "Arpeggiator");
}
void BM_PolyPhraseSeqIdleBlock(benchmark::State& s) {
    idle(s, "PolyPhraseSeq");
}
void BM_ArpeggiatorIdleBlock(benchmark::State& s) {
    idle(s, "Arpeggiator");
}

// A full phrase: 1024 notes over 16 beats, chords of four on every 1/16.
Orb::Zx::PhraseRecord fullPhrase() {
    Orb::Zx::PhraseRecord r;
    r.loopStart = 0.0f;
    r.loopEnd = 16.0f;
    r.eventCount = Orb::Zx::PhraseRecord::kMaxEvents;
    // The integer division i / 4 gives four notes the same start: 0 to 3 at beat 0, 4 to 7 at
    // 1/16, and the last four at 255/16 = 15.94. The pitch (i * 7) % 80 goes 0, 7, 14, 21 and
    // repeats only after 80 notes, or 20 chords, so notes of equal pitch do not overlap.
    for (int i = 0; i < r.eventCount; ++i)
        r.events[i] = Orb::Zx::PhraseEvent{float(i / 4) / 16.0f, 0.05f, (i * 7) % 80, 0.8f};
    return r;
}

// Main-thread work: importing a 1024-note file into a phrase (parse, merge, convert, overlaps,
// hand-over), in microseconds.
void BM_PhraseImport1024(benchmark::State& state) {
    BenchPatch b("PolyPhraseSeq");
    kxDSP* part = b.patch->part(0);
    const Orb::Zx::PhraseRecord full = fullPhrase();
    std::vector<uint8_t> bytes(size_t(full.byteSize()));
    full.write(bytes.data());
    // Pattern 0 gets the full phrase just so that it can be exported below; this provides the test
    // file without one on disk.
    part->setData(Orb::Zx::PolyPhraseSeq::kPhrase1, bytes.data(), int(bytes.size()));
    int size = 0;
    // getData returns an untyped const pointer, so nothing checks this cast: the data code and the
    // model type must stay paired. The bench uses the model without owning it, and b has to
    // outlive it.
    auto* multi = static_cast<Orb::Zx::PolyPhraseSeqMultiPatternModel*>(
        const_cast<void*>(part->getData(Orb::Zx::PolyPhraseSeq::kCodeMultiPatternModel, &size)));
    const uint8_t* exported = multi->exportMidiFile(0, &size);
    // A private copy, so that the timed imports do not depend on the exported pointer staying
    // valid. The file goes into pattern 1, leaving its source, pattern 0, alone.
    const std::vector<uint8_t> file(exported, exported + size);
    for (auto _ : state) {
        benchmark::DoNotOptimize(multi->importMidiData(1, file.data(), int(file.size())));
        part->idle(); // frees the records the hand-over replaced
    }
}

// One randomise of a full phrase with every lane on at full depth, in microseconds.
void BM_PhraseRandomizeFull(benchmark::State& state) {
    Orb::Zx::PolyPhraseRandomize generator;
    generator.setDepth(1.0f);
    for (int lane = 0; lane < Orb::Zx::PolyPhraseRandomize::kLaneCount; ++lane)
        generator.setLane(lane, true);
    const Orb::Zx::PhraseRecord full = fullPhrase();
    auto work = std::make_unique<Orb::Zx::PhraseRecord>();
    // Seeded once, outside the loop: runs are repeatable, while the iterations within a run still
    // draw different numbers.
    platform::srand(1);
    // The phrase is restored before each randomise, so the generator starts from the same full
    // input and not from its own last result. The copy is part of the measured time.
    for (auto _ : state) {
        *work = full;
        generator.randomize(*work);
        benchmark::DoNotOptimize(work->eventCount);
    }
}

void BM_PolyArpPlaying(benchmark::State& s) {
    playing(s, "PolyArp");
}
void BM_MonoStepSequencerPlaying(benchmark::State& s) {
    playing(s, "MonoStepSequencer");
}
void BM_ChordProcessorPlaying(benchmark::State& s) {
    playing(s, "ChordProcessor");
}
void BM_ChordProcessorIdleBlock(benchmark::State& s) {
    idle(s, "ChordProcessor");
}
void BM_PolyArpIdleBlock(benchmark::State& s) {
    idle(s, "PolyArp");
}
// Twelve gliding lanes of 32 set steps of 1/32 beat: a value event every tick of every lane.
void BM_LoopAutomatorGliding(benchmark::State& state) {
    const int block = int(state.range(0));
    BenchPatch b("LoopAutomator");
    Orb::Zx::AutomationPattern p;
    // Steps rise by 6 from -90 to 96 (s = 31) and then jump back to -90 at the loop end, so
    // neighbouring steps differ and the glide has a distance to cover.
    for (auto& lane : p.lanes) {
        lane.nonEmpty = 1;
        lane.stepLength = 0;
        lane.glide = 1;
        lane.loopEnd = 32;
        for (int s = 0; s < 32; ++s)
            lane.steps[s] = {1u, float(s * 6 - 90)};
    }
    b.patch->part(0)->setData(Orb::Zx::LoopAutomator::kCodePattern, &p, int(sizeof p));
    b.render(kMaxBlock);
    // No key is pressed in this bench, and just the frame rate is reported, not the number of
    // events.
    for (auto _ : state)
        b.render(block);
    state.counters["frames"] = benchmark::Counter(double(state.iterations()) * block, benchmark::Counter::kIsRate);
}
void BM_LoopAutomatorIdleBlock(benchmark::State& s) {
    idle(s, "LoopAutomator");
}
void BM_MonoPianoRollPlaying(benchmark::State& s) {
    playing(s, "MonoPianoRoll");
}
void BM_MonoPianoRollIdleBlock(benchmark::State& s) {
    idle(s, "MonoPianoRoll");
}
void BM_PhrasePlayerPlaying(benchmark::State& s) {
    playing(s, "PhrasePlayer");
}
void BM_PhrasePlayerIdleBlock(benchmark::State& s) {
    idle(s, "PhrasePlayer");
}
void BM_DrumPlayerPlaying(benchmark::State& s) {
    playing(s, "DrumPlayer");
}
void BM_DrumPlayerIdleBlock(benchmark::State& s) {
    idle(s, "DrumPlayer");
}
void BM_SimpleDrumSequencerPlaying(benchmark::State& s) { playing(s, "SimpleDrumSequencer"); }
void BM_SimpleDrumSequencerIdleBlock(benchmark::State& s) { idle(s, "SimpleDrumSequencer"); }
void BM_SliceSequencerPlaying(benchmark::State& s) { playing(s, "SliceSequencer"); }
void BM_SliceSequencerIdleBlock(benchmark::State& s) { idle(s, "SliceSequencer"); }
void BM_RexPlayerPlaying(benchmark::State& s) {
    playing(s, "RexPlayer");
}
void BM_RexPlayerIdleBlock(benchmark::State& s) {
    idle(s, "RexPlayer");
}
void BM_MonoStepSequencerIdleBlock(benchmark::State& s) {
    idle(s, "MonoStepSequencer");
}

// The MIDI transformers, articulation controls and resonance parts pass events at once: each
// iteration plays a key on and off and a pedal move through the part alone (three keys held
// under it), then renders one block; events delivered per second of CPU time.
void BM_MidiPartThrough(benchmark::State& state, const char* type) {
    const int block = int(state.range(0));
    BenchPatch b(type);
    for (int note : {48, 55, 60})
        b.key(note);
    b.render(kMaxBlock);
    const long before = CountingChild::events;
    int i = 0;
    for (auto _ : state) {
        const uint8_t note = uint8_t(36 + i % 48);
        // Controller 64 is the sustain pedal: down (127) on even iterations, up (0) on odd ones.
        // As it is sent last, the note of an odd iteration is played and released with the pedal
        // still down, that of an even one with it up.
        const uint8_t on[3] = {0x90, note, 100}, off[3] = {0x80, note, 0}, pedal[3] = {0xB0, 64, uint8_t(i & 1 ? 0 : 127)};
        b.patch->handleMidi(on);
        b.patch->handleMidi(off);
        b.patch->handleMidi(pedal);
        b.render(block);
        ++i;
    }
    // A part that passes everything through unchanged delivers three events per iteration; one
    // that adds or drops events shows it here as well as in its speed.
    state.counters["events"] =
        benchmark::Counter(double(CountingChild::events - before), benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK(BM_PhraseImport1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhraseRandomizeFull)->Unit(benchmark::kMicrosecond);
// The arguments are the block sizes that playing() reads through state.range(0); both must stay
// within kMaxBlock.
BENCHMARK(BM_PolyArpPlaying)->Arg(256)->Arg(1);
BENCHMARK(BM_MonoStepSequencerPlaying)->Arg(256)->Arg(1);
BENCHMARK(BM_PolyArpIdleBlock);
BENCHMARK(BM_MonoStepSequencerIdleBlock);
BENCHMARK(BM_MonoPianoRollPlaying)->Arg(256)->Arg(1);
BENCHMARK(BM_MonoPianoRollIdleBlock);
BENCHMARK(BM_SimpleDrumSequencerPlaying)->Arg(256)->Arg(1);
BENCHMARK(BM_SimpleDrumSequencerIdleBlock);
BENCHMARK(BM_SliceSequencerPlaying)->Arg(256)->Arg(1);
BENCHMARK(BM_SliceSequencerIdleBlock);
BENCHMARK(BM_LoopAutomatorGliding)->Arg(256)->Arg(1);
BENCHMARK(BM_LoopAutomatorIdleBlock);
BENCHMARK(BM_PolyPhraseSeqPlaying)->Arg(256)->Arg(1);
BENCHMARK(BM_ArpeggiatorPlaying)->Arg(256)->Arg(1);
BENCHMARK(BM_PolyPhraseSeqIdleBlock);
BENCHMARK(BM_ArpeggiatorIdleBlock);
BENCHMARK(BM_ChordProcessorPlaying)->Arg(256)->Arg(1);
BENCHMARK(BM_ChordProcessorIdleBlock);
BENCHMARK(BM_PhrasePlayerPlaying)->Arg(256)->Arg(1);
BENCHMARK(BM_PhrasePlayerIdleBlock);
BENCHMARK(BM_DrumPlayerPlaying)->Arg(256)->Arg(1);
BENCHMARK(BM_DrumPlayerIdleBlock);
BENCHMARK(BM_RexPlayerPlaying)->Arg(256)->Arg(1);
BENCHMARK(BM_RexPlayerIdleBlock);
// The capture form passes the type string as a second argument and adds the first name to the
// reported one, so these parts need no wrapper functions.
BENCHMARK_CAPTURE(BM_MidiPartThrough, MidiTransformer, "MidiTransformer")->Arg(256)->Arg(1);
BENCHMARK_CAPTURE(BM_MidiPartThrough, MidiChord, "MidiChord")->Arg(256)->Arg(1);
BENCHMARK_CAPTURE(BM_MidiPartThrough, Thru, "Thru")->Arg(256)->Arg(1);
BENCHMARK_CAPTURE(BM_MidiPartThrough, ControllerToNote, "ControllerToNote")->Arg(256)->Arg(1);
BENCHMARK_CAPTURE(BM_MidiPartThrough, TuningScales, "TuningScales")->Arg(256)->Arg(1);
BENCHMARK_CAPTURE(BM_MidiPartThrough, AlternationControl, "AlternationControl")->Arg(256)->Arg(1);
BENCHMARK_CAPTURE(BM_MidiPartThrough, LegatoIntervalControl, "LegatoIntervalControl")->Arg(256)->Arg(1);
BENCHMARK_CAPTURE(BM_MidiPartThrough, SympatheticResonance, "SympatheticResonance")->Arg(256)->Arg(1);
BENCHMARK_CAPTURE(BM_MidiPartThrough, SustainResonance, "SustainResonance")->Arg(256)->Arg(1);

// The analogue sound randomizer (68 parameters) runs on the main thread: one randomize, and one
// step through its history, each sending every value to the instrument and its patch.
static Orb::Zx::AbstractRandomizerModel* analogueRandomizer(BenchPatch& b) {
    // The result belongs to part 0 of b and is used only while b lives. The cast from void is
    // unchecked, so kDataCode must yield a pointer to exactly this base class.
    const void* p = b.patch->part(0)->getData(Orb::Zx::AbstractRandomizerModel::kDataCode, nullptr);
    auto* r = static_cast<Orb::Zx::AbstractRandomizerModel*>(const_cast<void*>(p));
    // A fixed seed gives each run the same sequence of sounds and so the same work to time.
    r->seed(1);
    return r;
}
static void BM_AnalogueRandomize(benchmark::State& state) {
    BenchPatch b("AnaloguePoly");
    Orb::Zx::AbstractRandomizerModel* r = analogueRandomizer(b);
    for (auto _ : state)
        r->randomize();
}
static void BM_AnalogueRandomizeStep(benchmark::State& state) {
    BenchPatch b("AnaloguePoly");
    Orb::Zx::AbstractRandomizerModel* r = analogueRandomizer(b);
    // Fills the history before timing starts, so there are earlier entries to step back to.
    for (int i = 0; i < 10; ++i)
        r->randomize();
    bool back = true;
    for (auto _ : state) {
        // Going back and forward in turn swaps between the newest entry and the one before it, so
        // the walk cannot run off either end of the history however many iterations are made.
        back ? r->previousRandom() : r->nextRandom();
        back = !back;
    }
}
BENCHMARK(BM_AnalogueRandomize)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnalogueRandomizeStep)->Unit(benchmark::kMicrosecond);
