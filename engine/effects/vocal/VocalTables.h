#pragma once
// The voice filters' tables (written by tools/vocal, checked in): one entry is a gain followed by
// 20 reflection coefficients of an all-pole lattice running at 14.7 kHz per row (the talk box's
// second vowel table: 16 kHz).
namespace Orb::Zx {

inline constexpr int kVocalTableOrder = 20;
inline constexpr int kTalkBoxVowelFrameCount = 42;
inline constexpr int kPhonemeShapeCount = 21;

// The talk box's vowel frames, "OO" through the vowels back to "OO".
extern const float kTalkBoxVowelFrames[kTalkBoxVowelFrameCount][kVocalTableOrder + 1];
// The same vowels for rows at 16 kHz (the talk box at 48 and 96 kHz).
extern const float kTalkBoxVowelFramesHigh[kTalkBoxVowelFrameCount][kVocalTableOrder + 1];
// The vocal synth's filter shapes: "w" .. "ng" (its phonemes 1..19), then "v" and "z".
extern const float kPhonemeShapes[kPhonemeShapeCount][kVocalTableOrder + 1];

} // namespace Orb::Zx
