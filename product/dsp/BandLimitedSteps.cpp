/*
 * Builds the tube voice's constant tables and holds the small functions that read them.
 * tubeTables() fills one shared TubeTables on the first call, and the cosine and LFO readers fetch
 * their entries through it, so that first call pays for the whole build. DecayingOffset stands
 * apart: it keeps its own left and right levels between blocks and uses no table.
 */
#include "product/dsp/BandLimitedSteps.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

namespace tube {

namespace {

// 16-bit linear congruential noise in -1 .. 1.00002 for the sample-and-hold LFO.
void generateNoise(float* table) {
    uint32_t a = 1234;
    for (int i = 0; i < TubeTables::kNoiseSize; ++i) {
        // The mask keeps 16 bits of state. The first step gives 1234 * 13709 + 13849 = 16930755,
        // masked to 22467, which scales to about -0.314.
        a = (a * 13709u + 13849u) & 0xffffu;
        table[i] = float(a) * 3.05180438e-05f - 1.0f;
    }
}

// The pump LFO curve: a staircase of 41 rising levels, each held for 11 or 12 entries.
void generatePump(float* table) {
    struct Step {
        int index;
        float value;
    };
    static constexpr Step kSteps[] = {
        {0, 0.026254f},   {12, 0.010343f},  {23, 0.011095f},  {35, 0.011898f},  {47, 0.012753f},
        {58, 0.013665f},  {70, 0.014635f},  {81, 0.015668f},  {93, 0.016767f},  {105, 0.017934f},
        {116, 0.019177f}, {128, 0.020496f}, {139, 0.021898f}, {151, 0.023385f}, {163, 0.024963f},
        {174, 0.026636f}, {186, 0.028409f}, {197, 0.030285f}, {209, 0.032273f}, {221, 0.034378f},
        {232, 0.036603f}, {244, 0.038955f}, {256, 0.041441f}, {267, 0.044065f}, {279, 0.046832f},
        {290, 0.049754f}, {302, 0.052834f}, {314, 0.056081f}, {325, 0.059499f}, {337, 0.063098f},
        {348, 0.066883f}, {360, 0.070863f}, {372, 0.07504f},  {383, 0.079431f}, {395, 0.084041f},
        {406, 0.088876f}, {418, 0.093945f}, {430, 0.099256f}, {441, 0.104816f}, {453, 0.110635f},
        {465, 0.116713f}, {476, 0.123072f}, {488, 0.129715f}, {499, 0.026254f}};
    int s = 0;
    constexpr int count = int(sizeof(kSteps) / sizeof(kSteps[0]));
    for (int i = 0; i < TubeTables::kPumpSize; ++i) {
        // s only moves forward because i rises: entries 0 to 11 take the first level, entry 12 the
        // second.
        while (s + 1 < count && kSteps[s + 1].index <= i)
            ++s;
        table[i] = kSteps[s].value;
    }
}

std::unique_ptr<TubeTables> buildTables() {
    auto t = std::make_unique<TubeTables>();
    generateNoise(t->noise);
    for (int j = 0; j < TubeTables::kSawSize; ++j)
        t->fallingSaw[j] = 0.5f - float(j) * 0.000122070312f;
    for (int i = 0; i < TubeTables::kCosineSize; ++i)
        t->cosine[i] = float(std::cos(0.001 * i - 20.0));
    generatePump(t->pump);
    return t;
}

} // namespace

const TubeTables& tubeTables() {
    static const std::unique_ptr<TubeTables> tables = buildTables(); // thread-safe, once
    return *tables;
}

void DecayingOffset::process(float* l, float* r, int frames) {
    if (done)
        return;
    if (std::fabs(left) < 1e-8f && std::fabs(right) < 1e-8f) {
        done = true;
        left = right = 0.0f;
        return;
    }
    for (int i = 0; i < frames; ++i) {
        left *= factor;
        right *= factor;
        l[i] += left;
        r[i] += right;
    }
    // With the default factor a level of 1 takes about 1830 samples to get here. Zeroing both
    // channels ends the decay, and later calls return at once until done is cleared.
    if (std::fabs(left) < 1e-8f && std::fabs(right) < 1e-8f) {
        done = true;
        left = right = 0.0f;
    }
}

TableCosineRead tableCosineRead(float x) {
    // The position is clamped to the table, and the index to its last pair of entries: near the
    // top, positions such as 39999.999f round to 40000.0f, whose pair would end past the table.
    constexpr int kLastPair = TubeTables::kCosineSize - 2;
    float p = x * 1000.0f + 20000.0f;
    // Written as a negation so that NaN also becomes 0; converting NaN to int is undefined.
    if (!(p >= 0.0f))
        p = 0.0f;
    if (p > float(kLastPair + 1))
        p = float(kLastPair + 1);
    // x = 20 gives p = 40000, hence index 39999 with fraction 1, which reads the last entry.
    const int i = std::min(int(p), kLastPair);
    return {i, p - float(i)};
}

float tableCosine(float x) {
    const TableCosineRead r = tableCosineRead(x);
    const float* table = tubeTables().cosine;
    return (1.0f - r.fraction) * table[r.index] + r.fraction * table[r.index + 1];
}

float lfoShapeValue(int shape, float phase, int holdIndex) {
    switch (shape) {
    case 0:
        // A parabola per half cycle: phase 0.5 gives 1, phase -0.5 gives -1.
        return (1.0f - std::fabs(phase)) * 4.0f * phase;
    case 1:
        return phase >= 0.0f ? 1.0f : -1.0f;
    case 2:
        return phase;
    case 3:
        return -phase;
    case 4: {
        const float p = (phase + 1.0f) * 249.5f;
        int i = int(p);
        if (i < 0)
            i = 0;
        // t[i + 1] is read below, so the index stops one short of the last entry.
        if (i > TubeTables::kPumpSize - 2)
            i = TubeTables::kPumpSize - 2;
        const float f = std::fmod(p, 1.0f);
        const float* t = tubeTables().pump;
        return (t[i] * (1.0f - f) + t[i + 1] * f) * 7.70920897f - 0.5f;
    }
    case 5:
        // The mask acts as a modulo because the size is a power of two: 512 reads entry 0.
        return tubeTables().noise[holdIndex & (TubeTables::kNoiseSize - 1)];
    default:
        return 0.0f;
    }
}

} // namespace tube
