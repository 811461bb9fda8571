// Value fields of layer texts: one table of templates, values and expected texts.
#include "kxRTAS/kxQtGUI/ValueText.h"

#include <gtest/gtest.h>

namespace {

// Answers parameter fields with the template and value it was asked for.
struct EchoRequester : ValueStringRequester {
    QString requestValueString(QString t, double v) override { return QStringLiteral("[%1@%2]").arg(t).arg(v); }
};

struct Case {
    const char* templ;
    double value;
    const char* expected;
    bool withRequester;
};

} // namespace

TEST(ValueText, TemplateTable) {
    const Case cases[] = {
        {"%.1d", 1.0, "0.0", false},
        {"%.1d", 0.5, "-6.0", false},
        {"%.1d dB", 0.0, "-inf dB", false}, // log10(0): what fixed-point formatting makes of it
        {"%f", 0.0, "20.00", false},
        {"%f", 0.5, "632.46", false},
        {"%f", 1.0, "20000.00", false},
        {"%.0f Hz", 0.5, "632 Hz", false},
        {"%>100<1000.0f", 0.5, "316.23", false}, // "1000.0" is the limit, not a precision
        {"%>100<1000.0.0f", 0.5, "316", false},
        {"%<100.0l %%", 0.25, "25.00 %", false},
        {"%.0<100l %%", 0.25, "25 %", false},
        {"%<1.5l", 1.0, "1.50", false},         // upper 1.5, two decimals
        {"%<1e2.1l", 0.5, "50.0", false},       // exponent
        {"%<0x10.8p1l", 0.5, "16.50", false},   // hexadecimal: 0x10.8p1 is 33
        {"%>+2<-2.0.1l", 0.25, "1.0", false},   // signed numbers
        {"%<+-2l", 0.5, "%<+-2l", false},       // two signs: no number
        {"%+.1l", 0.5, "+0.5", false},
        {"%+.1>-1l", 0.0, "-1.0", false},
        {"%*10.1l", 0.3, "3.03", false},
        {"%*10.1.1l", 0.3, "3.0", false},
        {"%l", 0.75, "0.75", false},
        {"%>-12<12.0.0l st", 0.25, "-6 st", false},
        {"Cut: %v", 0.5, "Cut: [%v@0.5]", true},
        {"%+v", 0.5, "[+%v@0.5]", true},
        {"%n = %u", 0.2, "[%n@0.2] = [%u@0.2]", true},
        {"%v", 0.5, "%v", false}, // no requester: the field's own template
        {"no fields", 0.5, "no fields", false},
        {"%q and %l", 0.5, "%q and 0.50", false}, // unknown conversion stays as written
        {"100%", 0.5, "100%", false},           // "%" at the very end
        {"%<l x", 0.5, "%<l x", false},         // upper limit without its number
        {"%.l", 0.5, "%.l", false},             // precision without its digits
        {"%.1", 0.5, "%.1", false},             // template ends inside the field
        {"a%%b%%", 0.0, "a%b%", false},
    };
    EchoRequester requester;
    for (const Case& c : cases)
        EXPECT_EQ(formatValueText(QString::fromUtf8(c.templ), c.value, c.withRequester ? &requester : nullptr),
                  QString::fromUtf8(c.expected))
            << c.templ << " at " << c.value;
}

TEST(ValueText, DecibelUpperLimitAndHostileNumbers) {
    // Above 10^(upper/20) the decibel field shows the upper limit.
    EXPECT_EQ(formatValueText("%<6.0.1d", 3.0, nullptr), "6.0");
    EXPECT_EQ(formatValueText("%.1d", 3.0, nullptr), "0.0");
    // Huge precisions are limited; numbers that do not parse leave the field as written.
    EXPECT_LE(formatValueText("%.99999999999l", 0.5, nullptr).size(), 70);
    EXPECT_EQ(formatValueText("%>x1l", 0.5, nullptr), "%>x1l");
    EXPECT_EQ(formatValueText("%f", 0.5, nullptr), formatValueText("%>20<20000f", 0.5, nullptr));
    // A non-positive frequency limit is raised to 1e-10 rather than dividing by zero.
    EXPECT_FALSE(formatValueText("%>0f", 0.5, nullptr).contains("nan"));
}
