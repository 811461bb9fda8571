#include "engine/effects/vocal/VocalTables.h"
#include "engine/core/ZxStageBank.h"
#include "tools/vocal/VocalTableGenerator.h"

#include "tests/support/Signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace Orb::Zx;

namespace {

// The impulse response of an entry's lattice (one row).
std::vector<float> impulseResponse(const float* entry) {
    ZxLatticeFilter lattice;
    const float gain = entry[0];
    lattice.setup(entry + 1, kVocalTableOrder, &gain, 1);
    std::vector<float> impulse(1 << 12, 0.0f);
    for (size_t i = 0; i < impulse.size(); ++i)
        impulse[i] = lattice.tick(i == 0 ? 1.0f : 0.0f);
    return impulse;
}

// True when the magnitude response (at a row rate) peaks within 15 % of hz: its largest value over
// 0.85 .. 1.15 hz (at 1 % steps) lies inside the range, not at an end.
bool peaksNear(const std::vector<float>& impulse, double hz, double rate) {
    int best = 0;
    double top = -1.0;
    for (int step = 0; step <= 30; ++step) {
        const double m = lumora::test::toneMagnitude(impulse.data(), impulse.size(),
                                                     hz * (0.85 + 0.01 * step), rate);
        if (m > top)
            top = m, best = step;
    }
    return best > 0 && best < 30;
}

void checkEntry(const float* e, const lumora::vocal::Sound& source, const std::string& label,
                double rate = lumora::vocal::kTableRate) {
    EXPECT_GE(e[0], 0.1f) << label;
    EXPECT_LE(e[0], 0.65f) << label;
    for (int k = 1; k <= kVocalTableOrder; ++k)
        EXPECT_LT(std::abs(e[k]), 1.0f) << label << " k" << k;
    const auto impulse = impulseResponse(e);
    for (int f = 0; f < 2; ++f)
        EXPECT_TRUE(peaksNear(impulse, source.resonances[size_t(f)].hz, rate)) << label << " F" << f + 1;
}

} // namespace

// Every entry is a stable lattice at a similar level whose response peaks at its sound's first
// two formants (the first vowel frame too, around its four fixed coefficients; the second vowel
// table at its own 16 kHz); the values the tables must keep are there.
TEST(VocalTables, EntriesAreStableAndShowTheirFormants) {
    for (int f = 0; f < kTalkBoxVowelFrameCount; ++f) {
        const auto source = lumora::vocal::vowelFrameSource(f);
        checkEntry(kTalkBoxVowelFrames[f], source, "frame " + std::to_string(f));
        checkEntry(kTalkBoxVowelFramesHigh[f], source, "16 kHz frame " + std::to_string(f),
                   lumora::vocal::kHighTableRate);
    }
    for (int p = 0; p < kPhonemeShapeCount; ++p)
        checkEntry(kPhonemeShapes[p], lumora::vocal::phonemeSounds()[size_t(p)],
                   lumora::vocal::phonemeSounds()[size_t(p)].name);
    EXPECT_EQ(kTalkBoxVowelFrames[0][0], 0.1016f);
    EXPECT_EQ(kTalkBoxVowelFrames[1][0], 0.1032f);
    EXPECT_EQ(kTalkBoxVowelFrames[2][0], 0.1023f);
    const float first[4] = {-0.66f, -0.907f, 0.1208f, 0.4104f};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(kTalkBoxVowelFrames[0][k + 1], first[k]);
    EXPECT_EQ(kPhonemeShapes[0][0], 0.126f); // "w"
    EXPECT_EQ(kPhonemeShapes[6][0], 0.639f); // "a"
    EXPECT_EQ(kPhonemeShapes[12][0], 0.37f); // "ee"
}

// Every vowel frame of either table passes white noise near unity, so no vowel lifts a full-band
// input far above its level: within 2.5 dB (the "OO" frames that need a gain below the lowest
// 0.1 lie up to 2.4 dB above), and the first frame, whose gain and first four coefficients are
// fixed, within 6 dB.
TEST(VocalTables, VowelFramesPassWhiteNoiseNearUnity) {
    for (const auto* table : {kTalkBoxVowelFrames, kTalkBoxVowelFramesHigh})
        for (int f = 0; f < kTalkBoxVowelFrameCount; ++f) {
            lumora::vocal::Entry e;
            std::copy(table[f], table[f] + e.size(), e.begin());
            const bool fixed = table == kTalkBoxVowelFrames && f == 0;
            const double db = lumora::test::toDb(lumora::vocal::noiseGain(e));
            EXPECT_GT(db, -2.5) << f;
            EXPECT_LT(db, fixed ? 6.0 : 2.5) << (table == kTalkBoxVowelFrames ? "frame " : "16 kHz frame ") << f;
        }
}

// The compiled-in tables are the generator's output as checked in.
TEST(VocalTables, CheckedInTablesAreTheGeneratorsOutput) {
    std::ifstream in(std::string(LUMORA_SOURCE_DIR) + "/engine/effects/vocal/VocalTables.cpp",
                     std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), lumora::vocal::tableSource());
}
