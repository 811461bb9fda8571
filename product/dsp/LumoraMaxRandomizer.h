#pragma once
// The randomizer of a LumoraMax part: the random section amounts and, for every part parameter,
// the target value drawn from one uniform value m. Draws come from the platform generator, so a
// reseeded generator repeats a randomization exactly.

class LumoraMaxRandomizer {
public:
    // How a part parameter's target follows from its draw.
    enum class Rule {
        kSkip,        // not randomized: no call at all
        kRange,       // oscillator ranges
        kFinetune,    // mostly centred, often musical intervals
        kDelayAmount, // off half of the time
        kCentred,     // bipolar values biased to the centre
        kSquaredLow,  // times and amounts biased to small values
        kHpfCutoff,
        kLpfCutoff,
        kLevel,
        kFade,
        kSync,
        kList, // blended value snapped to the list's steps
        kPlain // t = m
    };

    // [any thread] Rule of part parameter i (0..93).
    static Rule rule(int i);

    // [any thread] Draws the next uniform value rand() / 32767 from the platform generator.
    static float draw();

    // [any thread] New randomize amount of a section: 0.1 + 0.9 r^1.5 from one draw r.
    static float sectionAmount();

    // [any thread] Target of part parameter i for the draw m; the finetune rule draws further
    // values. Not meaningful for kSkip.
    static float target(int i, float m);
};
