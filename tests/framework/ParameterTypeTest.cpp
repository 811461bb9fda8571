/*
 * Checks how parameter types turn a normalised value from 0 to 1 into text, unit and index, and
 * how typed text and steps lead back to such a value. The const types below are shared by the
 * tests, which run tables of examples first, then round trips, stepping, small buffers, hostile
 * input and a foreign locale. The second argument of fromText is the value handed back when the
 * text cannot be read. The note display setting and the process locale outlive a single test, so
 * whoever changes them has to restore them.
 */
#include "framework/kxParameterType.h"

#include "tests/support/DecimalCommaLocale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Orb::Zx::kxParameterTypeDelayRatio;
using Orb::Zx::kxParameterTypeLfoRate;

std::string text(const kxParameterType& type, float x) {
    char out[kxParameterTextSize];
    type.toText(out, sizeof out, x);
    return out;
}

// The buffer starts uninitialised, so a type without a unit still has to write an empty string.
std::string unit(const kxParameterType& type, float x) {
    char out[kxParameterTextSize];
    type.getUnit(out, sizeof out, x);
    return out;
}

// Restores the note display setting a test changed.
struct NoteSetting {
    // The old setting is read in the initialiser, before the body overwrites it.
    explicit NoteSetting(int setting) : saved(kxParameterTypeNote::displaySetting()) {
        kxParameterTypeNote::setDisplaySetting(setting);
    }
    ~NoteSetting() { kxParameterTypeNote::setDisplaySetting(saved); }
    int saved;
};

const kxParameterTypeFloat kSemis("%.2f", "st", 0.0f, 24.0f);
const kxParameterTypeFloat kBipolar("%+.2f", nullptr, -12.0f, 12.0f);
// The range runs backwards: 0 stands for 10 and 1 stands for 0.
const kxParameterTypeFloat kReversed("%.1f", nullptr, 10.0f, 0.0f);
// Exponential range: plain = 20 * 1000^x, as 20000 / 20 = 1000.
const kxParameterTypeExp kFrequency(nullptr, "Hz", 20.0f, 20000.0f);
const kxParameterTypeExp kShortTime(nullptr, "s", 0.001f, 10.0f);
const kxParameterTypeSec kTime(nullptr, nullptr, 0.1f, 7.0f);
const kxParameterTypedB kLevel("%+.1f", "dB", -100.0f, 12.0f);
// The second number is the count of steps, not the top value: the range is -24 to 24, and 12 sits
// at (12 + 24) / 48 = 0.75. The last argument is the coarse step.
const kxParameterTypeInt kTranspose("%+d", "semi", -24, 48, 12);
// Index 0 shows the word and 1 to 16 show as numbers, so channel 5 sits at 5 / 16.
const kxParameterTypeOff123 kChannel("Off", 16);
const kxParameterTypeNote kNote;
const kxParameterTypeString kWaves("Sine|Cosine|Saw");
// Four items lie three steps apart, at 0, 1/3, 2/3 and 1.
const kxParameterTypeString kFour("A|B|C|D");
const kxParameterTypePan kPan;
const kxParameterTypeSquared kSquared("%.1f", nullptr, 0.0f, 100.0f);
// The distance from the centre is squared and keeps its sign: 0.25 is -0.5 of the way out, which
// gives -0.25 * 50 = -12.5.
const kxParameterTypeBiSquared kBiSquared("%.1f", nullptr, 0.0f, 50.0f);
// The last argument is the exponent: 0.5^3 * 100 = 12.5.
const kxParameterTypePower kPower("%.1f", nullptr, 0.0f, 100.0f, 3.0f);
const kxParameterTypeDelayRatio kRatio;
const kxParameterTypeLfoRate kRate("Hz", 0.01f, 100.0f);

// Takes a plain frequency and returns its normalised position, the inverse of the kFrequency
// curve: 1500 gives log(75) / log(1000), about 0.625. The constants must follow the range of
// kFrequency.
float plainOfExp(float plain) {
    return std::log(plain / 20.0f) / std::log(1000.0f);
}
// The same inverse for kTime, whose range spans a factor of 7 / 0.1 = 70.
float plainOfSec(float plain) {
    return std::log(plain / 0.1f) / std::log(70.0f);
}

// Types built with a null format pick decimals and unit by size: 0.5 s shows as 500 ms and 1500 Hz
// as 1.50 kHz. 0.9996 s would round to 1000 ms, so it is expected as 1.00 s.
TEST(ParameterType, TextOfValues) {
    const struct {
        const kxParameterType& type;
        float x;
        const char* text;
        const char* unit;
    } cases[] = {
        {kSemis, 0.5f, "12.00", "st"},
        {kBipolar, 0.5f, "0.00", ""}, // no '+0.00'
        {kFrequency, plainOfExp(1500.0f), "1.50", "kHz"},
        {kFrequency, 0.0f, "20.0", "Hz"},
        {kFrequency, 1.0f, "20.0", "kHz"},
        {kTime, plainOfSec(0.5f), "500", "ms"},
        {kTime, plainOfSec(0.9996f), "1.00", "s"},
        {kTime, 1.0f, "7.00", "s"},
        {kLevel, 0.0f, "-Inf", "dB"},
        {kLevel, 1.0f, "+12.0", "dB"},
        {kLevel, std::pow(10.0f, -0.3f), "0.0", "dB"}, // 0 dB without sign
        {kTranspose, 0.5f, "0", "semi"},
        {kTranspose, 0.0f, "-24", "semi"},
        {kChannel, 0.0f, "Off", ""},
        {kChannel, 5.0f / 16.0f, "5", ""},
        {kxOnOffType, 0.51f, "On", ""},
        {kxOnOffType, 0.5f, "Off", ""},
        {kNote, 60.0f / 127.0f, "C3", ""},
        {kNote, 0.0f, "C-2", ""},
        {kNote, 61.0f / 127.0f, "C#3", ""},
        {kWaves, 1.0f, "Saw", ""},
        {kWaves, 0.5f, "Cosine", ""},
        {kWaves, -1.0f, "", ""}, // index outside the list
        {kPan, 0.0f, "L 100", ""},
        {kPan, 0.5f, "<C>", ""},
        {kPan, 0.75f, "R 50", ""},
        {kRatio, 0.0f, "50:100", ""},
        {kRatio, 0.5f, "100:100", ""},
        {kRatio, 1.0f, "100:50", ""},
        {kRate, 0.5f, "1.00", "Hz"},
        {kRate, 1.0f, "100.0", "Hz"},
        {kSquared, 0.5f, "25.0", ""},
        {kBiSquared, 0.25f, "-12.5", ""},
        {kPower, 0.5f, "12.5", ""},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(text(k.type, k.x), k.text) << k.text;
        EXPECT_EQ(unit(k.type, k.x), k.unit) << k.text;
    }
}

// A number outside the range is tried in another unit before it is clamped: 0.05 Hz is below 20
// Hz, so it is read as 0.05 kHz = 50 Hz. Empty text depends on the type: kFrequency keeps the
// current value, kxOnOffType gives 0 and kPan gives the centre.
TEST(ParameterType, ValuesOfText) {
    // Differs from each result expected of readable text, so falling back to it cannot pass for a
    // successful reading.
    const float current = 0.3f;
    const struct {
        const kxParameterType& type;
        const char* typed;
        float expected;
    } cases[] = {
        {kReversed, "10", 0.0f},
        {kReversed, "0", 1.0f},
        {kReversed, "5", 0.5f},
        {kSemis, "99", 1.0f}, // clamped, never refused
        {kSemis, "abc", current},
        {kFrequency, "1.5k", plainOfExp(1500.0f)},
        {kFrequency, "1,5 kHz", plainOfExp(1500.0f)},
        {kFrequency, "2k5", plainOfExp(2500.0f)},
        {kFrequency, "15000000", plainOfExp(15000.0f)}, // typed in the smaller unit
        {kFrequency, "0.05", plainOfExp(50.0f)},        // typed in the larger unit
        {kFrequency, "", current},
        {kFrequency, "Hz", current},
        {kFrequency, "20000", 1.0f}, // exactly the maximum
        {kShortTime, "1 ms", 0.0f},  // the float minimum 0.001f, not read as 1 s
        {kShortTime, "0.001", 0.0f},
        {kTime, "250 ms", plainOfSec(0.25f)},
        {kTime, "2", plainOfSec(2.0f)},
        {kTime, "-1", 0.0f},
        {kLevel, "0", std::pow(10.0f, -0.3f)},
        {kLevel, "-200", 0.0f},
        {kLevel, "+40", 1.0f},
        {kLevel, "-Inf dB", 0.0f}, // the text below the minimum typed back
        {kLevel, " -inf", 0.0f},
        {kLevel, "-In", current},
        {kTranspose, "12", 36.0f / 48.0f},
        {kTranspose, "-30", 0.0f},
        {kChannel, "Off", 0.0f},
        {kChannel, "5", 5.0f / 16.0f},
        {kxOnOffType, "on", 1.0f},
        {kxOnOffType, "1", 1.0f},
        {kxOnOffType, "yes, on", 1.0f},
        {kxOnOffType, "Off", 0.0f},
        {kxOnOffType, "0", 0.0f},
        {kxOnOffType, "", 0.0f},
        {kNote, "C3", 60.0f / 127.0f},
        {kNote, "60", 60.0f / 127.0f},
        {kNote, "c#-1", 13.0f / 127.0f},
        {kNote, " Bb2", 58.0f / 127.0f},
        {kNote, "x", current},
        {kNote, "-", 1.0f}, // offset 0
        {kWaves, "saw", 1.0f},
        {kWaves, "s", 0.0f}, // ties go to the first item
        {kWaves, " co sine", 0.5f},
        {kWaves, "xyz", current},
        {kPan, "L 50", 0.25f},
        {kPan, "-50", 0.25f},
        {kPan, "R 50", 0.75f},
        {kPan, "l 500", 0.0f},
        {kPan, "", 0.5f},
        {kRatio, "100:50", 1.0f},
        {kRatio, "50:100", 0.0f},
        {kRatio, "abc", current},
        {kSquared, "25", 0.5f},
        {kBiSquared, "-12.5", 0.25f},
        {kPower, "12.5", 0.5f},
    };
    // The tolerance absorbs float rounding in the logarithms but is far below one note step, 1 /
    // 127 or about 0.008, so a neighbouring index still fails.
    for (const auto& k : cases)
        EXPECT_NEAR(k.type.fromText(k.typed, current), k.expected, 1e-4f) << k.typed;
}

TEST(ParameterType, NoteDisplaySetting) {
    // Begins one below note 0, so x = 0 is the entry shown as a dash.
    const kxParameterTypeNote withDash(-1, 128);
    {
        // Setting 0 shows bare note numbers. The braces end the change before the next block
        // begins.
        NoteSetting numbers(0);
        EXPECT_EQ(text(kNote, 60.0f / 127.0f), "60");
        // A letter still reads with the customary octave numbering.
        EXPECT_NEAR(kNote.fromText("C3", 0.0f), 60.0f / 127.0f, 1e-6f);
    }
    {
        // The setting is the octave number given to note 60, and typed names follow it as well.
        NoteSetting c4(4);
        EXPECT_EQ(text(kNote, 60.0f / 127.0f), "C4");
        EXPECT_NEAR(kNote.fromText("C4", 0.0f), 60.0f / 127.0f, 1e-6f);
    }
    EXPECT_EQ(text(withDash, 0.0f), "-");
    EXPECT_EQ(withDash.fromText("-", 0.5f), 0.0f);
}

// Texts are compared, not values, because display rounds: kNote at 0.3 is 38.1, shows note 38 and
// comes back as 38 / 127.
TEST(ParameterType, RoundTripsThroughText) {
    // Display with unit, type back in, display again: the same text.
    const kxParameterType* types[] = {&kSemis,     &kBipolar, &kFrequency, &kTime,  &kLevel,
                                      &kTranspose, &kChannel, &kNote,      &kWaves, &kPan,
                                      &kRatio,     &kRate,    &kSquared,   &kPower, &kBiSquared};
    for (const kxParameterType* type : types)
        for (float x : {0.05f, 0.3f, 0.5f, 0.77f, 1.0f}) {
            char shown[kxParameterTextSize], again[kxParameterTextSize];
            type->toTextWithUnit(shown, sizeof shown, x);
            // Unreadable text would fall back to 0 and show the lowest value, which differs from
            // the text shown at x = 1.
            type->toTextWithUnit(again, sizeof again, type->fromText(shown, 0.0f));
            EXPECT_STREQ(again, shown);
        }
}

TEST(ParameterType, Steps) {
    // One fine step is 0.005, so 0.998 would pass the top and is clamped to 1.
    EXPECT_FLOAT_EQ(kSemis.step(0.998f, 1, 0), 1.0f);
    EXPECT_FLOAT_EQ(kSemis.step(0.1f, -3, 2), 0.0f);
    EXPECT_FLOAT_EQ(kSemis.step(0.5f, 2, 0), 0.51f);
    // List types move by whole items, here from 1/3 to 2/3.
    EXPECT_FLOAT_EQ(kFour.step(kFour.fromIndex(1), 1, 0), kFour.fromIndex(2));
    EXPECT_FLOAT_EQ(kTranspose.step(0.5f, 1, 2), 36.0f / 48.0f); // coarse: 12 semitones
    // 2^30 coarse steps of 12 exceed a 32-bit int, yet the result has to stop at the top of the
    // range.
    EXPECT_FLOAT_EQ(kTranspose.step(0.5f, 1 << 30, 2), 1.0f);    // no overflow
    EXPECT_EQ(kTranspose.toIndex(0.5f), 0);
    // Converting NaN or an oversized float straight to int is undefined in C++, so toIndex has to
    // settle both first: NaN goes to the lowest index, 1e30 to the highest.
    EXPECT_EQ(kTranspose.toIndex(std::nanf("")), -24);
    EXPECT_EQ(kTranspose.toIndex(1e30f), 24);
    EXPECT_FLOAT_EQ(kFour.fromIndex(-3), 0.0f);
    // Index 9 is clamped to the last item, 3, before it is normalised.
    EXPECT_FLOAT_EQ(kFour.fromIndex(9), 1.0f);
    EXPECT_EQ(kFour.getStepCount(), 3);
    int32_t count = -1;
    const char* const* items = kFour.getValueList(&count);
    ASSERT_EQ(count, 4);
    EXPECT_STREQ(items[3], "D");
    // count still holds 4 from the call above, so the 0 below shows that a type without a list
    // resets it.
    EXPECT_EQ(kSemis.getValueList(&count), nullptr);
    EXPECT_EQ(count, 0);
}

TEST(ParameterType, FlagsAndFixedAnswers) {
    EXPECT_EQ(kLevel.getFlags(), 0);
    EXPECT_EQ(kxParameterTypeCutBoost("%+.1f", "dB", -12, 12).getFlags(), 0);
    EXPECT_EQ(kSemis.getFlags(), 1);
    EXPECT_EQ(kWaves.getReservedValue(), 0.0f);
    EXPECT_EQ(kWaves.getHostScale(), 1.0f);
    kxParameterTypeFloat mutableType("%.0f", nullptr, 0, 1);
    mutableType.setFlags(7);
    EXPECT_EQ(mutableType.getFlags(), 7);
    EXPECT_FLOAT_EQ(kLevel.dBToNormalised(0.0f), std::pow(10.0f, -0.3f));
    // Below the minimum of -100 dB the answer is exactly 0, the position shown as -Inf.
    EXPECT_EQ(kLevel.dBToNormalised(-101.0f), 0.0f);
    EXPECT_NEAR(kRate.toPlain(0.0f), 0.01f, 1e-6f);
    // The curve is exponential, so the middle is the geometric mean of the bounds: sqrt(0.01 *
    // 100) = 1.
    EXPECT_FLOAT_EQ(kRate.toPlain(0.5f), 1.0f);
    EXPECT_NEAR(kRate.toPlain(1.0f), 100.0f, 1e-3f);
    EXPECT_NEAR(kRate.toPlain(kRate.fromText("10", 0.5f)), 10.0f, 0.01f);
    EXPECT_NEAR(kRate.toPlain(kRate.fromText("0.5", 0.5f)), 0.5f, 1e-4f);
    EXPECT_NEAR(kRate.toPlain(kRate.fromText("1.00", 0.0f)), 1.0f, 1e-4f);
    // Only the bar separates items; the doubled ampersand comes back unchanged.
    kxParameterTypeString list("S&&H|Off");
    EXPECT_EQ(text(list, 0.0f), "S&&H");
}

TEST(ParameterType, TextWithUnit) {
    char out[kxParameterTextSize];
    kWaves.toTextWithUnit(out, sizeof out, 0.0f);
    EXPECT_STREQ(out, "Sine "); // a type without unit ends in a blank
    kFrequency.toTextWithUnit(out, sizeof out, plainOfExp(1500.0f));
    EXPECT_STREQ(out, "1.50 kHz");
}

// Every text routine stays inside the caller's buffer, however small, and terminates it.
TEST(ParameterType, TextOutputIsBoundedByTheBuffer) {
    // Sizes 1 to 6 cut many of these texts short: kSemis at 1 gives 24.00 st, which needs 9 bytes
    // with its terminator. Size 1 has room for the terminator alone.
    const kxParameterType* types[] = {&kSemis, &kFrequency, &kTime,  &kLevel, &kTranspose,  &kChannel, &kNote,
                                      &kWaves, &kPan,       &kRatio, &kRate,  &kxOnOffType, &kSquared};
    constexpr char kGuard = '\x5a';
    for (const kxParameterType* type : types)
        for (int size = 1; size <= 6; ++size)
            for (float x : {0.0f, 0.4f, 1.0f}) {
                char buffer[16];
                std::memset(buffer, kGuard, sizeof buffer);
                type->toTextWithUnit(buffer, size, x);
                // A length below size proves that the terminator lies inside the part handed over.
                EXPECT_LT(std::strlen(buffer), size_t(size));
                for (int i = size; i < int(sizeof buffer); ++i)
                    ASSERT_EQ(buffer[i], kGuard) << "size " << size;
                // The first call has overwritten the start of the buffer, so it is filled again
                // before toText is checked by itself.
                std::memset(buffer, kGuard, sizeof buffer);
                type->toText(buffer, size, x);
                for (int i = size; i < int(sizeof buffer); ++i)
                    ASSERT_EQ(buffer[i], kGuard) << "size " << size;
            }
}

// Hostile typed text: every result is a normalised value (or the current one).
TEST(ParameterType, HostileTextGivesNormalisedValues) {
    const kxParameterType* types[] = {&kSemis,   &kReversed,  &kFrequency, &kTime,      &kLevel, &kTranspose,
                                      &kChannel, &kNote,      &kWaves,     &kPan,       &kRatio, &kRate,
                                      &kSquared, &kBiSquared, &kPower,     &kxOnOffType};
    // Far more digits than a float can hold, so reading it as a number overflows.
    const std::string huge(5000, '9');
    const char* texts[] = {"",     " ",      "-", "+",         "nan", "inf",           "-inf",
                           "1e40", "-1e40",  "k", "#b",        "G#",  "c#99999999999", ":",
                           "0:0",  "\t\r\n", "L", huge.c_str()};
    for (const kxParameterType* type : types)
        for (const char* typed : texts) {
            const float v = type->fromText(typed, 0.25f);
            // Written as two comparisons that must both hold, so NaN fails as well.
            EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << typed << " gave " << v;
        }
}

// Qt sets the process locale from the environment; display types must keep printing and reading
// numbers with a decimal point.
TEST(ParameterType, TextIsInTheCLocaleWhateverTheProcessLocale) {
    if (!lumora::test::useDecimalCommaLocale())
        GTEST_SKIP() << "no locale with a decimal comma on this machine";
    // Plain snprintf follows the process locale. The comma proves that the switch took effect;
    // without it the checks below would show nothing.
    char plain[16];
    std::snprintf(plain, sizeof plain, "%.1f", 1.5);
    EXPECT_STREQ(plain, "1,5"); // the process locale is active
    EXPECT_EQ(text(kSemis, 1.5f / 24.0f), "1.50");
    EXPECT_EQ(text(kRate, 0.5f), "1.00");
    EXPECT_NEAR(kSemis.fromText("1.5", 0.0f), 1.5f / 24.0f, 1e-6f);
    EXPECT_NEAR(kTime.fromText("0.25", 0.0f), plainOfSec(0.25f), 1e-5f);
    // The locale belongs to the whole process, so later tests depend on this reset. The checks
    // above use EXPECT, which carries on after a failure and still gets here.
    std::setlocale(LC_ALL, "C");
}

} // namespace
