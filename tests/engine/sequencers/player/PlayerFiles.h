#pragma once
// Phrases for the MIDI-file players' tests: notes written as Standard MIDI Files by our writer,
// loaded into a player's slots through setData, and the (sample, note) lists the tests compare.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "framework/kxDSP.h"
#include "tests/engine/sequencers/SequencerRig.h"
#include "tests/engine/sequencers/chord/ChordMidiFiles.h"

namespace seqtest {

using lumora::test::MidiNote;
using Times = std::vector<std::pair<int64_t, int>>;

// A note from beat `from` to beat `to`.
inline std::vector<MidiNote> note(int key, double from, double to, int velocity = 100) {
    return {{from, 0x90, key, velocity}, {to, 0x80, key, 0}};
}
// Two phrases merged in time order.
inline std::vector<MidiNote> operator+(std::vector<MidiNote> a, const std::vector<MidiNote>& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::stable_sort(a.begin(), a.end(), [](const MidiNote& x, const MidiNote& y) { return x.at < y.at; });
    return a;
}
// Loads the phrases into the slots from code on, expecting each to be taken.
inline void loadPhrases(kxDSP* part, uint32_t code, std::initializer_list<std::vector<MidiNote>> phrases) {
    for (const auto& phrase : phrases) {
        const std::vector<uint8_t> file = lumora::test::writeMidiFile(phrase);
        EXPECT_TRUE(part->setData(code++, file.data(), int(file.size())));
    }
}

// A rig whose part (a registered type) has the parameters (index, normalised value) applied and
// the phrases loaded into the slots from `firstSlot` on, before the patch is prepared.
struct PhraseRig : SequencerRig {
    PhraseRig(const char* type, uint32_t firstSlot, std::initializer_list<std::pair<int, float>> parameters,
              std::initializer_list<std::vector<MidiNote>> phrases)
        : SequencerRig(type) {
        for (const auto& [index, value] : parameters)
            part()->setParameter(index, value);
        loadPhrases(part(), firstSlot, phrases);
        patch->prepare(&info);
    }
    Times ons() const { return times(noteOns()); }
    Times offs() const { return times(noteOffs()); }
};

} // namespace seqtest
