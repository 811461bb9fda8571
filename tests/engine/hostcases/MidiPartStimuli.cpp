#include "tests/engine/hostcases/MidiPartStimuli.h"

#include "engine/sequencers/ChordDetection.h"
#include "engine/sequencers/PhrasePlayer.h"
#include "engine/sequencers/RexPlayer.h"
#include "engine/sequencers/SliceSequencer.h"
#include "engine/sequencers/pianoroll/MonoPianoRoll.h"
#include "engine/sequencers/slice/SliceVariation.h"
#include "tests/engine/sequencers/chord/ChordRig.h"
#include "tests/engine/sequencers/player/PlayerFiles.h"

namespace hostcases {

namespace {

using seqtest::SequencerRig;

struct Entry {
    const char* type;
    Stimulus stimulus;
};

// A phrase of four quarter notes from key 36 up, over one bar.
std::vector<lumora::test::MidiNote> fourQuarters() {
    using seqtest::operator+;
    return seqtest::note(36, 0.0, 0.9) + seqtest::note(40, 1.0, 1.9) + seqtest::note(43, 2.0, 2.9) +
           seqtest::note(47, 3.0, 3.9);
}

const std::vector<Entry>& stimuli() {
    static const std::vector<Entry> table = {
        // With its sequencer off it sends the root of the chord the keys name.
        {"ChordDetection",
         {.prime = [](SequencerRig& rig) { rig.part()->setParameter(Orb::Zx::ChordDetection::kSequencerOn, 0.0f); }}},
        // It plays its pattern's chords; its default pattern is empty.
        {"ChordProcessor",
         {.prime = [](SequencerRig& rig) { chordtest::setUp(rig.part(), chordtest::payload({{0.0f, 1.0f, 74}})); }}},
        // Key 36 starts phrase 1, the only one given.
        {"MonoPianoRoll", {.keys = {36}, .prime = [](SequencerRig& rig) {
             Orb::Zx::MonoPhraseRecord r;
             r.loopEnd = 4.0f;
             for (int i = 0; i < 4; ++i) {
                 Orb::Zx::MonoPhraseEvent& e = r.events[r.eventCount++];
                 e.start = float(i);
                 e.length = 0.9f;
                 e.note = 12 + 2 * i;
             }
             EXPECT_TRUE(rig.part()->setData(uint32_t(Orb::Zx::MonoPianoRoll::kPhrase1), &r, r.byteSize()));
         }}},
        // Key 36 plays pattern 1, the default pattern.
        {"MonoStepSequencer", {.keys = {36}}},
        {"PhrasePlayer", {.keys = {36}, .prime = [](SequencerRig& rig) {
             seqtest::loadPhrases(rig.part(), Orb::Zx::PhrasePlayer::kCodePhrase1, {fourQuarters()});
         }}},
        // Its variation plays sixteen slice notes a bar.
        {"RexPlayer", {.prime = [](SequencerRig& rig) {
             Orb::Zx::RexVariation v;
             v.count = 16;
             v.loopEnd = 4.0f;
             for (int i = 0; i < v.count; ++i) {
                 v.events[i].note = uint8_t(24 + i);
                 v.events[i].slice = i;
                 v.events[i].start = 0.25f * float(i);
             }
             EXPECT_TRUE(rig.part()->setData(Orb::Zx::RexPlayer::kCodeVariation1, &v, int(v.transferSize())));
         }}},
        // Key 36 starts variation 1: a slice on every beat.
        {"SliceSequencer", {.keys = {36}, .prime = [](SequencerRig& rig) {
             Orb::Zx::SliceSeqVariation v;
             v.clear();
             v.loopEnd = 4.0f;
             for (int i = 0; i < 4; ++i) {
                 Orb::Zx::SliceSeqEvent e;
                 e.start = float(i);
                 e.slice = i;
                 v.events[v.count++] = e;
             }
             const std::vector<uint8_t> b = Orb::Zx::slices::encodeVariation(v);
             EXPECT_TRUE(rig.part()->setData(Orb::Zx::SliceSequencer::kVariation1, b.data(), int(b.size())));
         }}},
        // It sounds the strings the held keys leave ringing under the sustain pedal.
        {"SustainResonance", {.keys = {69},
                              .afterKeys = [](SequencerRig& rig) { rig.midi(0xB0, 64, 127); },
                              .afterRelease = [](SequencerRig& rig) { rig.midi(0xB0, 64, 0); }}},
        // It plays its phrases with the transport stopped too.
        {"DrumPlayer", {.transport = false}},
    };
    return table;
}

} // namespace

const Stimulus& stimulusOf(const std::string& type) {
    static const Stimulus plain;
    for (const Entry& e : stimuli())
        if (type == e.type)
            return e.stimulus;
    return plain;
}

} // namespace hostcases
