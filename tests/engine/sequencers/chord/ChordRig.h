#pragma once
// The chord sequencer in a patch above the recording child: pattern payloads, parameter entries
// and a rig that starts with a pattern and a warm-up block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/sequencers/ChordProcessor.h"
#include "engine/sequencers/chord/ChordVoicing.h"
#include "tests/engine/sequencers/SequencerRig.h"

namespace chordtest {

using namespace seqtest;
using Orb::Zx::ChordEvent;
using Orb::Zx::ChordPattern;
using Orb::Zx::ChordProcessor;

using Times = std::vector<std::pair<int64_t, int>>;

inline const BlockPlan kPlans[] = {BlockPlan::fixed(1),   BlockPlan::fixed(17),   BlockPlan::fixed(64),
                                   BlockPlan::fixed(511), BlockPlan::fixed(1536), BlockPlan::random(5),
                                   BlockPlan::random(4242)};

struct Note {
    float start, end;
    int command, velocity = 90, strum = 0;
};

// A pattern payload (start and end events in time order) with the loop given.
inline std::vector<uint8_t> payload(std::vector<Note> notes, float loopStart = 0.0f, float loopEnd = 4.0f) {
    std::vector<ChordEvent> events;
    for (const Note& n : notes) {
        events.push_back({0x90, uint8_t(n.command), uint8_t(n.velocity), uint8_t(n.strum), n.start, 0});
        events.push_back({0x80, uint8_t(n.command), 0, 0, n.end, 0});
    }
    std::stable_sort(events.begin(), events.end(), [](const ChordEvent& a, const ChordEvent& b) { return a.time < b.time; });
    std::vector<uint8_t> bytes(12 + 12 * events.size());
    const int32_t count = int32_t(events.size());
    std::memcpy(bytes.data(), &count, 4);
    std::memcpy(bytes.data() + 4, &loopStart, 4);
    std::memcpy(bytes.data() + 8, &loopEnd, 4);
    std::memcpy(bytes.data() + 12, events.data(), 12 * events.size());
    return bytes;
}

inline void setEntry(kxDSP* part, int index, int entry) {
    part->setParameter(index, ChordProcessor::kParameters[index].type->fromIndex(entry));
}

// Layout "3-Note", no humanizing, pattern 1 as given; a warm-up block so the values hold.
inline void setUp(kxDSP* part, const std::vector<uint8_t>& pattern) {
    setEntry(part, ChordProcessor::kChordLayout, Orb::Zx::chords::kThreeNote);
    part->setParameter(ChordProcessor::kHumanizeDepth, 0.0f);
    ASSERT_TRUE(part->setData(ChordProcessor::kCodePattern1, pattern.data(), int(pattern.size())));
}

struct ChordRig : SequencerRig {
    static constexpr int64_t origin = 64;
    explicit ChordRig(const std::vector<uint8_t>& pattern) : SequencerRig("ChordProcessor") {
        setUp(part(), pattern);
        render(origin);
        heard.clear();
    }
    void cMajor() {
        key(60);
        key(64);
        key(67);
    }
    void releaseKeys() {
        release(60);
        release(64);
        release(67);
    }
    Times ons() const { return shifted(times(noteOns())); }
    Times offs() const { return shifted(times(noteOffs())); }
    static Times shifted(Times t) {
        for (auto& [at, note] : t)
            at -= origin;
        return t;
    }
};

// The answer of getData(code) as a T, checked for its length.
template <class T> T answer(kxDSP* part, uint32_t code, int expectedSize) {
    int size = -1;
    const void* p = part->getData(code, &size);
    EXPECT_NE(p, nullptr) << code;
    EXPECT_EQ(size, expectedSize) << code;
    T value{};
    if (p && size == expectedSize)
        std::memcpy(&value, p, sizeof value);
    return value;
}

} // namespace chordtest
