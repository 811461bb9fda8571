/*
 * Checks the texts shown for wave shape and LFO fade against parameter values from 0 to 1, in both
 * directions. The two helpers print into a local buffer and return a string, so comparisons look
 * at characters, not pointers. Reading back is judged by printing the parsed value again, because
 * rounding gives many values the same text.
 */
#include "product/dsp/ProductDisplayTypes.h"

#include "tests/support/DecimalCommaLocale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

std::string wave(float x, const char* name) {
    char out[64];
    ProductDisplayText::waveText(out, sizeof out, x, name);
    return out;
}

std::string fade(float x) {
    char out[64];
    ProductDisplayText::lfoFadeText(out, sizeof out, x);
    return out;
}

} // namespace

TEST(ProductDisplayText, WaveBlends) {
    struct Case {
        float x;
        const char* name;
        const char* text;
    };
    // Each third of the range has its own blend: the named wave to saw, saw to square, then a
    // narrowing pulse. For example, 0.1 is 30% of the way through the first third, giving
    // 70%Tri,30%Sw.
    const Case cases[] = {
        {0.0f, "Tri", "Tri"},           {0.0f, "Noise", "Noise"},
        {0.1f, "Tri", "70%Tri,30%Sw"},  {0.1f, "Noise", "70%Noise,30%Sw"},
        {1.0f / 3.0f, "Tri", "Saw"},    {0.5f, "Tri", "50%Sw,50%Sq"},
        {2.0f / 3.0f, "Tri", "Square"}, {0.9f, "Tri", "15% Pulse"},
        {1.0f, "Tri", "1% Pulse"},      {0.68f, "Tri", "48% Pulse"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wave(c.x, c.name), c.text) << c.x;
}

TEST(ProductDisplayText, FadeTimes) {
    // Above the middle these points fit (x - 0.5) * 40 seconds, so 0.75 gives 10; below it they
    // fit x * 20, so 0.25 gives 5. Close to 0.5 the text is No Fade, even at 0.505.
    EXPECT_EQ(fade(0.75f), "10.00s fadein");
    EXPECT_EQ(fade(1.0f), "20.00s fadein");
    EXPECT_EQ(fade(0.5f), "No Fade");
    EXPECT_EQ(fade(0.505f), "No Fade");
    EXPECT_EQ(fade(0.25f), "5.00s fadeout");
    EXPECT_EQ(fade(0.0f), "0.00s fadeout");
}

TEST(ProductDisplayText, WarpIsInvertible) {
    // Fixed points alone would also suit an identity, as would the round trip below; this value
    // rules that out.
    EXPECT_FLOAT_EQ(ProductDisplayText::warp(0.25f), 0.375f);
    EXPECT_FLOAT_EQ(ProductDisplayText::warp(0.5f), 0.5f);
    EXPECT_FLOAT_EQ(ProductDisplayText::warp(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(ProductDisplayText::warp(1.0f), 1.0f);
    for (float x = 0.0f; x <= 1.0f; x += 0.01f)
        EXPECT_NEAR(ProductDisplayText::unwarp(ProductDisplayText::warp(x)), x, 1e-5f);
}

TEST(ProductDisplayText, DisplayedTextsReadBack) {
    for (const char* name : {"Tri", "Noise"})
        for (int n = 0; n <= 300; ++n) {
            const std::string text = wave(float(n) / 300.0f, name);
            float x = -1.0f;
            ASSERT_TRUE(ProductDisplayText::parseWaveText(text.c_str(), name, x)) << text;
            EXPECT_EQ(wave(x, name), text) << n;
        }
    float x = 0.0f;
    EXPECT_FALSE(ProductDisplayText::parseWaveText("150", "Tri", x));
    // The text must carry the same wave name the parser is given.
    EXPECT_FALSE(ProductDisplayText::parseWaveText("70%Noise,30%Sw", "Tri", x));
    for (int k = 0; k <= 100; ++k) {
        const std::string text = fade(float(k) / 100.0f);
        ASSERT_TRUE(ProductDisplayText::parseLfoFadeText(text.c_str(), x)) << text;
        EXPECT_EQ(fade(x), text) << k;
    }
    // A bare number is refused because it gives no fade direction.
    EXPECT_FALSE(ProductDisplayText::parseLfoFadeText("0.3", x));
    EXPECT_FALSE(ProductDisplayText::parseLfoFadeText("fast", x));
}

// The fade times print and read with a decimal point whatever the process locale is.
TEST(ProductDisplayText, FadeTextIsInTheCLocale) {
    if (!lumora::test::useDecimalCommaLocale())
        GTEST_SKIP() << "no locale with a decimal comma on this machine";
    EXPECT_EQ(fade(0.55f), "2.00s fadein");
    EXPECT_EQ(fade(0.25f), "5.00s fadeout");
    float x = 0.0f;
    EXPECT_TRUE(ProductDisplayText::parseLfoFadeText("2.00s fadein", x));
    EXPECT_NEAR(x, 0.55f, 1e-5f);
    // The locale belongs to the whole process, so it is put back for later tests. The checks above
    // use EXPECT, which lets a failure still reach this line.
    std::setlocale(LC_ALL, "C");
}
