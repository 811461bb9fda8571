#pragma once
// The drum step sequencer's pattern records, its sixteen factory patterns and the sparse chunk
// form its patterns are saved in. Plain data: no thread of its own.
#include <cstdint>
#include <vector>

namespace Orb::Zx::drums {

inline constexpr int kLanes = 10;
inline constexpr int kSteps = 16;
inline constexpr int kPatterns = 16;
inline constexpr int kTripletSteps = 12;
inline constexpr float kStepLength = 0.25f;
inline constexpr float kTripletStepLength = 0.33333334f;
inline constexpr float kPatternBeats = 4.0f;
inline constexpr int kFirstNote = 48; // lane 0 sounds note 48

struct DrumSeqStep {
    int32_t on = 0;    // bit 0
    int32_t level = 2; // 0 soft, 1 medium, 2 loud
    bool isOn() const { return (on & 1) != 0; }
    bool isDefault() const { return on == 0 && level == 2; }
};

struct DrumSeqLane {
    float stepLength = kStepLength;
    int32_t stepCount = kSteps;
    int32_t hasActiveSteps = 0;
    DrumSeqStep steps[kSteps];
    // Reset: step length 0.25, 12 or 16 steps, every step the default one.
    void reset(bool triplets);
    bool anyOn() const;
};
static_assert(sizeof(DrumSeqLane) == 140);

struct DrumSeqPattern {
    float length = kPatternBeats;
    int32_t reserved = 0;
    DrumSeqLane lanes[kLanes];
    void reset(bool triplets);
};
static_assert(sizeof(DrumSeqPattern) == 1408);

struct DrumPatternSet {
    DrumSeqPattern patterns[kPatterns];
};

// The sixteen factory patterns.
void fillFactoryPatterns(DrumPatternSet& set);

// Velocity of a step level: 0 -> 127 - trunc(dynamics x 126), 1 -> 127 - trunc(dynamics x 63),
// any other level 127. Dynamics is clamped to 0..1.
int levelVelocity(int level, float dynamics);

// The sparse chunk of a pattern: the header, then per lane step length, step count and the
// active flag, and two masks (steps 1-8, 9-16) each followed by the steps that differ from the
// default step.
std::vector<uint8_t> encodePattern(const DrumSeqPattern& pattern);
// Decodes a chunk into out. False, with out untouched, when the bytes are not exactly one whole
// chunk (truncated or with bytes left over), a length is not finite or outside 0.25..16 beats,
// or a step that is on has a level outside 0..2. Steps that are off get level 2, the reserved field 0.
bool decodePattern(const uint8_t* bytes, int size, DrumSeqPattern& out);

} // namespace Orb::Zx::drums
