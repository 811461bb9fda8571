// The host-following sequencers against a host whose tempo jumps in the middle of a sixteenth
// (120 BPM, 174 at 2.1 s, 90 at 4.2 s): every note-on and note-off lands on the host beat it
// lands on at a steady 120 BPM, at every block size. An event that was already waiting in the
// part's queue when the tempo changed is the one that used to miss, by thousands of samples.
// Both runs round to whole samples, and the queue keeps waits in whole samples, so a note-on may
// be 2 samples from its twin; a note-off 8, since some parts end a note a few samples (not a
// fraction of a beat) before the next one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/sequencers/ChordDetection.h"
#include "engine/sequencers/DrumPlayer.h"
#include "engine/sequencers/PhrasePlayer.h"
#include "engine/sequencers/SliceSequencer.h"
#include "engine/sequencers/slice/SliceVariation.h"
#include "engine/sequencers/pianoroll/MonoPianoRoll.h"
#include "tests/engine/sequencers/SequencerRig.h"
#include "tests/engine/sequencers/chord/ChordRig.h"
#include "tests/engine/sequencers/player/PlayerFiles.h"

using namespace seqtest;

namespace {

constexpr double kRate = 48000.0;
constexpr int64_t kFirstJump = 100800, kSecondJump = 201600, kEnd = 288000; // 2.1 s, 4.2 s, 6 s
constexpr double kFirstTempo = 120.0, kSecondTempo = 174.0, kThirdTempo = 90.0;

double samplesPerBeat(double bpm) {
    return kRate * 60.0 / bpm;
}

// The host beat of a sample of the jumping run.
double jumpedBeat(int64_t at) {
    const double b1 = double(kFirstJump) / samplesPerBeat(kFirstTempo);
    const double b2 = b1 + double(kSecondJump - kFirstJump) / samplesPerBeat(kSecondTempo);
    if (at < kFirstJump)
        return double(at) / samplesPerBeat(kFirstTempo);
    if (at < kSecondJump)
        return b1 + double(at - kFirstJump) / samplesPerBeat(kSecondTempo);
    return b2 + double(at - kSecondJump) / samplesPerBeat(kThirdTempo);
}

struct Timed {
    int note;
    bool on;
    double beat;
    int64_t at;
};

// Note-ons and note-offs in (kind, note, time) order.
std::vector<Timed> timedNotes(const SequencerRig& rig, bool jumped) {
    std::vector<Timed> v;
    for (const Heard& h : rig.heard)
        if (h.isNoteOn() || h.isNoteOff())
            v.push_back({h.note(), h.isNoteOn(), jumped ? jumpedBeat(h.at) : double(h.at) / samplesPerBeat(kFirstTempo),
                         h.at});
    std::stable_sort(v.begin(), v.end(), [](const Timed& a, const Timed& b) {
        return a.on != b.on ? a.on : a.note != b.note ? a.note < b.note : a.at < b.at;
    });
    return v;
}

using Prime = std::function<void(SequencerRig&)>;

struct Case {
    const char* type;
    Prime prime;       // settings, phrases and keys, once the host plays
    int onlyNote = -1; // the note compared, -1 all
};

void keys(SequencerRig& rig, std::initializer_list<int> notes) {
    for (int k : notes)
        rig.key(k);
}

// Sixteenths over two beats, each a sixteenth long, from key 36 up.
std::vector<lumora::test::MidiNote> sixteenths() {
    std::vector<lumora::test::MidiNote> phrase;
    for (int i = 0; i < 8; ++i)
        phrase = phrase + note(36 + i, 0.25 * i, 0.25 * i + 0.125);
    return phrase;
}

const Case kCases[] = {
    {"PolyPhraseSeq", [](SequencerRig& r) { keys(r, {48}); }},
    {"SimpleDrumSequencer", [](SequencerRig& r) { keys(r, {60}); }},
    {"SliceSequencer",
     [](SequencerRig& r) {
         Orb::Zx::SliceSeqVariation v;
         v.clear();
         v.loopEnd = 2.0f;
         for (int i = 0; i < 8; ++i) {
             Orb::Zx::SliceSeqEvent& e = v.events[v.count++];
             e.start = 0.25f * float(i);
             e.slice = i;
         }
         const std::vector<uint8_t> bytes = Orb::Zx::slices::encodeVariation(v);
         EXPECT_TRUE(r.part()->setData(Orb::Zx::SliceSequencer::kVariation1, bytes.data(), int(bytes.size())));
         r.render(64);
         keys(r, {36});
     }},
    {"MonoStepSequencer", [](SequencerRig& r) { keys(r, {36}); }},
    {"MonoPianoRoll",
     [](SequencerRig& r) {
         Orb::Zx::MonoPhraseRecord phrase;
         phrase.loopEnd = 2.0f;
         for (int i = 0; i < 8; ++i) {
             Orb::Zx::MonoPhraseEvent& e = phrase.events[phrase.eventCount++];
             e.start = 0.25f * float(i);
             e.length = 0.125f;
             e.note = 12 + i;
         }
         EXPECT_TRUE(r.part()->setData(uint32_t(Orb::Zx::MonoPianoRoll::kPhrase1), &phrase, phrase.byteSize()));
         r.patch->prepare(&r.info);
         keys(r, {36});
     }},
    {"ChordProcessor",
     [](SequencerRig& r) {
         std::vector<chordtest::Note> notes;
         for (int i = 0; i < 16; ++i)
             notes.push_back({0.25f * float(i), 0.25f * float(i) + 0.125f, 14});
         chordtest::setUp(r.part(), chordtest::payload(notes));
         r.render(64);
         keys(r, {60, 64, 67});
     },
     60}, // the strum spreads the other notes of a chord by milliseconds, not by beats

    {"PhrasePlayer",
     [](SequencerRig& r) {
         loadPhrases(r.part(), Orb::Zx::PhrasePlayer::kCodePhrase1, {sixteenths()});
         r.patch->prepare(&r.info);
         keys(r, {36});
     }},
    {"ChordDetection",
     [](SequencerRig& r) {
         loadPhrases(r.part(), Orb::Zx::ChordDetection::kCodePhrase1, {sixteenths()});
         r.part()->setParameter(Orb::Zx::ChordDetection::kSequencerOn, 1.0f);
         r.patch->prepare(&r.info);
         keys(r, {60, 64, 67});
     }},
    {"DrumPlayer",
     [](SequencerRig& r) {
         loadPhrases(r.part(), Orb::Zx::DrumPlayer::kCodePhrase1, {sixteenths()});
         r.patch->prepare(&r.info);
         keys(r, {36});
     }},
};

std::vector<Timed> play(const Case& c, int block, bool jump) {
    SequencerRig rig(c.type);
    rig.startHost();
    c.prime(rig);
    const BlockPlan plan = BlockPlan::fixed(block);
    if (jump) {
        rig.renderTo(kFirstJump, plan);
        rig.setTempo(kSecondTempo);
        rig.renderTo(kSecondJump, plan);
        rig.setTempo(kThirdTempo);
        rig.renderTo(kEnd, plan);
    } else {
        // As many beats as the jumping run covers, and one more.
        rig.renderTo(int64_t((jumpedBeat(kEnd) + 1.0) * samplesPerBeat(kFirstTempo)), plan);
    }
    std::vector<Timed> v = timedNotes(rig, jump);
    v.erase(std::remove_if(v.begin(), v.end(), [&](const Timed& t) { return c.onlyNote >= 0 && t.note != c.onlyNote; }),
            v.end());
    return v;
}

} // namespace

// The distance in samples (at the jumping run's tempo there) from each event of `from` to the
// nearest event of the same kind and note in `to`; the largest, and where it is.
struct Miss {
    double samples = 0.0;
    int64_t at = -1;
    int note = -1;
};
Miss worstMiss(const std::vector<Timed>& from, const std::vector<Timed>& to, double lastBeat) {
    Miss worst;
    for (const Timed& a : from) {
        if (a.beat > lastBeat)
            continue;
        double nearest = 1e9;
        for (const Timed& b : to)
            if (b.on == a.on && b.note == a.note)
                nearest = std::min(nearest, std::fabs(b.beat - a.beat));
        const double beatTempo = a.beat < jumpedBeat(kFirstJump)    ? kFirstTempo
                                 : a.beat < jumpedBeat(kSecondJump) ? kSecondTempo
                                                                    : kThirdTempo;
        const double samples = nearest * samplesPerBeat(beatTempo);
        if (samples > worst.samples)
            worst = {samples, a.at, a.note};
    }
    return worst;
}

TEST(TempoJump, QueuedNotesFollowTheHostsNewTempo) {
    registerBuiltinModuleTypes();
    // Events up to the jumping run's end, less the longest note, are compared both ways: each
    // has its twin in the other run.
    const double lastBeat = jumpedBeat(kEnd) - 0.5;
    for (const Case& c : kCases)
        for (int block : {64, 100, SequencerRig::kMaxBlock}) {
            SCOPED_TRACE(std::string(c.type) + ", blocks of " + std::to_string(block));
            const std::vector<Timed> steady = play(c, block, false), jumped = play(c, block, true);
            EXPECT_GT(std::count_if(jumped.begin(), jumped.end(), [](const Timed& t) { return t.on; }), 10)
                << "the part plays";
            for (bool on : {true, false}) {
                auto kind = [on](std::vector<Timed> v) {
                    v.erase(std::remove_if(v.begin(), v.end(), [on](const Timed& t) { return t.on != on; }), v.end());
                    return v;
                };
                const Miss late = worstMiss(kind(jumped), kind(steady), lastBeat);
                const Miss lost = worstMiss(kind(steady), kind(jumped), lastBeat);
                const double bound = on ? 2.0 + 1e-9 : 8.0;
                EXPECT_LE(late.samples, bound) << (on ? "note-on " : "note-off ") << late.note << " at sample " << late.at;
                EXPECT_LE(lost.samples, bound) << (on ? "note-on " : "note-off ") << lost.note << " at beat "
                                             << double(lost.at) / samplesPerBeat(kFirstTempo) << " has no twin";
            }
        }
}
