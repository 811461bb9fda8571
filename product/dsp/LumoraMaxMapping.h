#pragma once
// How LumoraMax parameters reach the voice parameters of its tube engines: the per-row routing
// of a part parameter, the Smart macro curves and the lists of parameters each macro bends.
#include <span>

namespace LumoraMaxMapping {

// The eight Smart macros, in the order the instrument keeps them.
enum Macro : int {
    kComplexity = 0,
    kModulation,
    kContour,
    kFat,
    kTone,
    kPunch,
    kLength,
    kEmphasis,
    kMacroCount,
    kNoMacro = -1
};

// Routing of one part parameter: the voice parameter both engines of the part receive (-1: none)
// and, for a plain macro row, the macro, curve and depth applied to the value. Rows whose
// transformation is more than that are handled by the instrument itself (see `special`).
struct PartRow {
    int voice;
    int macro;
    int curve;
    float depth;
    bool special;    // the instrument computes what is sent
    bool loadChange; // the row changes the load-reduction count
};

// [any thread] Row of part parameter i (0..93); i is not range-checked beyond an assert.
const PartRow& partRow(int i);

// Macro of a Smart parameter index (193..200), kNoMacro for any other index.
// [any thread]
int macroOfParameter(int index);

// The parameters re-applied when the macro changes, in the order they are re-applied.
// [any thread]
std::span<const int> macroDependents(int macro);

// Bends a normalised value v by a macro value m (neutral at 0.5). Curves: 0, 1, 2 push towards 1
// above the centre and towards 0 below it (1 and 2 leave values below 0.001 alone, 2 lowers to
// no less than 0.015); 3 only lowers; 5 pushes bipolar values away from 0.5 above the centre and pulls
// them to 0.5 below it; 6 bends only values near the centre. Any other curve returns v.
// (Orb::Zx::applyMacroOffset with the curve as its kind; the product has no kind 4.)
// [any thread]
float applyMacroOffset(float v, float m, int curve, float depth);

// Position of a squared +-12 semitone finetune for `semitones`.
// [any thread]
float finetunePosition(float semitones);

// Load count of the delay-repitching oscillators and the resulting load-reduction flag.
// delayAmount, repitch and quad hold the four oscillators (A VTO 1, A VTO 2, B VTO 1, B VTO 2).
// [any thread]
bool loadReduction(const float delayAmount[4], const float repitch[4], const float quad[4],
                   int polyphonyIndex, bool doubled);

} // namespace LumoraMaxMapping
