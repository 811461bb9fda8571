#pragma once
// The musical tables of the chord sequencer and the chord detector: the 26 chord types with their
// names and intervals, the two scales, the chord a scale degree creates, the shapes that name a
// chord from held keys, and the table that moves a chord into a scale. All constant; any thread.
#include <cstdint>

namespace Orb::Zx::chords {

inline constexpr int kTypeCount = 26;
inline constexpr int kMaxIntervals = 5;
inline constexpr int kScaleCount = 2; // 0 major, 1 minor

struct ChordType {
    const char* suffix;              // appended to the root's name: "min7", "" for major
    int8_t count;                    // intervals in use, 3 to 5
    int8_t intervals[kMaxIntervals]; // semitones above the root, ascending, the first 0
};
extern const ChordType kChordTypes[kTypeCount];

// One way of holding a chord: the pitch classes held, as a bit set counted in semitones above the
// lowest held pitch class, and where the root lies above that lowest pitch class.
struct ChordShape {
    uint16_t set;
    int8_t rootOffset;
};
// The shapes of one type are its inversions, one per interval, in the order of the intervals:
// shape k has interval k at the bottom.
int shapeCount(int type);
ChordShape shapeOf(int type, int k);

// "C" .. "B"; null outside 0..11.
const char* rootName(int pitchClass);
// Writes root name and suffix ("F#min7") into out (zero-terminated, cut to size); writes ""
// when root or type is out of range. Answers the length written.
int chordName(int root, int type, char* out, int size);

// Per scale and pitch class relative to the scale root: 0 when the pitch class belongs to the
// scale, else the step that moves it in.
extern const int8_t kScaleCorrection[kScaleCount][12];
// 1 for the black keys, pitch classes relative to C.
extern const uint8_t kBlackKey[12];

// The type "Create" mode builds on a degree (root minus scale root, mod 12) for addedNotes =
// 4 x Add76 + Add9 (0..15). Out-of-range arguments answer type 0.
int createdType(int scale, int degree, int addedNotes);

// The cost of putting candidate type k on root degree r + x in place of type j on root r, in scale
// s; 1000000 when the candidate leaves the scale.
int chordDistance(int r, int k, int x, int j, int s);

struct Chord {
    int32_t root = 0; // pitch class 0..11
    int32_t type = 0; // 0..25
};
// The chord in the scale nearest to type on the root degree (root minus scale root, mod 12);
// root and type inside the scale come back unchanged.
Chord correctedChord(int scale, int scaleRoot, Chord chord);

enum class DetectMode { kDetect = 0, kCreate = 1, kDetectCorrect = 2 };
struct Detection {
    Chord chord;
    int32_t octave = 12; // lowest octave (key / 12) of the counted keys
    bool changed = false; // false when the keys name no chord: the caller keeps its chord
};
// Names the chord of the held keys (in order of arrival; keys below lowestKey do not count).
// current is the chord now held, which Detect/Correct corrects when the keys name none. Two keys
// at most clusterSpan semitones apart name a cluster chord on the upper key.
Detection detectChord(const int8_t* keys, int count, Chord current, DetectMode mode, int scale,
                      int scaleRoot, int lowestKey = 48, int clusterSpan = 3);

} // namespace Orb::Zx::chords
