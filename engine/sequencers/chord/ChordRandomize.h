#pragma once
// New rhythms for a chord pattern, and varied velocities and strum types. The notes are split
// into five groups by the kind of their command (bass, the two arpeggios, the strum without the
// bass, the strum of all notes); seven lanes of new notes are drawn on a straight or triplet
// grid (whichever the pattern's notes sit on), some lanes cross-bred, and the new notes mixed
// into the groups (depth below 1) or put in their place (depth 1). Velocities follow the
// pattern's own mean and spread. Main thread.
#include <cstdint>
#include <vector>

#include "engine/sequencers/chord/ChordPattern.h"

namespace Orb::Zx::chords {

// The group of a command: 8, 9 bass 0; 10, 11 arpeggio 1; 12, 13 arpeggio 2; 0..7 strum without
// the bass 3; 14..22 strum of all notes 4; -1 for every other command.
int commandGroup(int command);

class ChordRandomize {
public:
    static constexpr int kGroups = 5;
    static constexpr int kLanes = 7;
    static constexpr int kMaxNotes = 150;
    using Random = int (*)(); // 0..32767

    struct Note {
        float start = 0.0f, length = 0.0f;
        int32_t command = 0, velocity = 0, strum = 0, flags = 0;
    };
    using Notes = std::vector<Note>;

    float depth = 0.1f; // 0.1, 0.5 or 1.0
    bool generateOn = true, velocitiesOn = false, strumTypesOn = false;

    // The depth class of the "RandDepth" value: 0.1 below 0.33, 0.5 below 0.66, else 1.0.
    void setDepthValue(float value);

    // One randomisation of pattern (in place): a new rhythm when generateOn, then velocities and
    // strum types varied by their switches. The loop stays.
    void apply(ChordPattern& pattern, Random random);
    // The new rhythm alone. Notes of no group do not survive it.
    void generate(ChordPattern& pattern, Random random);

    // Helpers of generate, open for tests.
    // Notes of one command starting within 0.0001 beat of, or inside, an earlier one are removed.
    static void removeDuplicates(Notes& notes);
    // Every fifth note of target from a drawn offset becomes the source note nearest in start.
    static void adoptNearest(Notes& target, const Notes& source, Random random);
    // The group becomes the lane (a draw against amount), or, with amount up to 0.5, takes the
    // lane's nearest note in place of each of its notes by chance; otherwise it stays.
    static void mixLanes(Notes& group, const Notes& lane, float amount, Random random);
};

} // namespace Orb::Zx::chords
