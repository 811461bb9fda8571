/*
 * Expands the "%" fields of a template in one pass from left to right. Each field collects its
 * modifiers in a Field until a conversion character ends it, then the value is turned into text or
 * the requester is asked for it. Expanded text goes straight to the output and is not scanned
 * again, so a "%" in a result starts no new field.
 */
#include "kxRTAS/kxQtGUI/ValueText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace {

// The "given" flags let a conversion tell an explicit limit from the linear defaults 0 and 1,
// since decibels and frequency have defaults of their own.
struct Field {
    double lower = 0, upper = 1, factor = 1;
    bool lowerGiven = false, upperGiven = false;
    int precision = 2;
    bool sign = false;
};

// Reads a floating-point number in C notation (as strtod reads it in the C locale: an optional
// sign, decimal digits with an optional fraction and exponent, a hexadecimal "0x" form, "inf" or
// "nan"), whatever the process locale, at text[pos]; advances pos past it. False when none starts
// there. The longest number is taken: in "%<100.0l" the limit is 100.0 and the decimals stay 2.
bool readNumber(const QString& text, int& pos, double& out) {
    // At most 64 characters are looked at. What is consumed is plain ASCII, so the byte count
    // added to pos at the end equals the number of characters in the QString.
    const std::string rest = text.mid(pos, 64).toStdString();
    const char* const begin = rest.data();
    const char* const last = begin + rest.size();
    const char* p = begin;
    bool negative = false;
    // std::from_chars takes no leading "+", so the sign is read here. A second sign is refused, as
    // from_chars would itself accept the "-" in "+-5".
    if (p < last && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    if (p < last && (*p == '+' || *p == '-'))
        return false;
    const char* end = nullptr;
    if (last - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        // The hexadecimal format of from_chars expects no "0x" prefix, so parsing starts after it.
        const auto r = std::from_chars(p + 2, last, out, std::chars_format::hex);
        if (r.ec == std::errc() && r.ptr != p + 2)
            end = r.ptr;
        else
            out = 0.0, end = p + 1; // "0x" without hexadecimal digits is the number 0 and an "x"
    } else {
        const auto r = std::from_chars(p, last, out);
        if (r.ec != std::errc() || r.ptr == p)
            return false;
        end = r.ptr;
    }
    if (negative)
        out = -out;
    pos += int(end - begin);
    return true;
}

bool readDecimal(const QString& text, int& pos, int& out) {
    int p = pos;
    long long v = 0;
    // isDigit() also accepts digits of other scripts, for which subtracting '0' would give
    // nonsense. The running value is capped at 1000, so a long row of digits cannot overflow.
    while (p < text.size() && text[p].isDigit() && text[p].unicode() < 128) {
        v = std::min<long long>(v * 10 + (text[p].unicode() - '0'), 1000);
        ++p;
    }
    if (p == pos)
        return false;
    out = int(v);
    pos = p;
    return true;
}

QString fixed(double v, int precision) {
    return QString::number(v, 'f', precision);
}

} // namespace

QString formatValueText(const QString& templateText, double value, ValueStringRequester* requester) {
    // Decimals beyond this only make text longer than any widget shows.
    constexpr int kMaxPrecision = 64;
    if (!templateText.contains(u'%'))
        return templateText;
    QString out;
    int pos = 0;
    const int n = templateText.size();
    while (pos < n) {
        const int percent = templateText.indexOf(u'%', pos);
        if (percent < 0) {
            out += templateText.mid(pos);
            break;
        }
        out += templateText.mid(pos, percent - pos);
        Field f;
        int p = percent + 1;
        bool valid = false;
        bool forRequester = false;
        QString fieldText;
        // Modifiers may come in any order, and a repeated one replaces the earlier. If a number is
        // missing, the loop leaves valid false with p just after the modifier.
        while (p < n) {
            const QChar c = templateText[p++];
            double number = 0;
            if (c == u'>' || c == u'<' || c == u'*') {
                if (!readNumber(templateText, p, number))
                    break;
                if (c == u'>') {
                    f.lower = number;
                    f.lowerGiven = true;
                } else if (c == u'<') {
                    f.upper = number;
                    f.upperGiven = true;
                } else {
                    f.factor = number;
                }
                continue;
            }
            if (c == u'.') {
                if (!readDecimal(templateText, p, f.precision))
                    break;
                f.precision = std::min(f.precision, kMaxPrecision);
                continue;
            }
            if (c == u'+') {
                f.sign = true;
                continue;
            }
            valid = true;
            const char conv = c.unicode() < 128 ? char(c.unicode()) : '\0';
            switch (conv) {
            case '%':
                fieldText = QStringLiteral("%");
                break;
            case 'l':
                // "%<100.0l" at 0.25 gives (100 - 0) * 1 * 0.25 + 0, written "25.00".
                fieldText = fixed((f.upper - f.lower) * f.factor * value + f.lower, f.precision);
                break;
            case 'd': {
                const double lower = f.lowerGiven ? f.lower : -144.0;
                const double upper = f.upperGiven ? f.upper : 0.0;
                // The value is a linear gain here: 0.5 gives 20 * log10(0.5), written "-6.02". A
                // gain above the upper limit is held at that limit. The factor scales the distance
                // from the lower limit, not the result.
                const double h = value > std::pow(10.0, upper * 0.05) ? upper : 20.0 * std::log10(value);
                fieldText = fixed((h - lower) * f.factor + lower, f.precision);
                break;
            }
            case 'f': {
                // The floor of 1e-10 keeps the ratio below defined for zero or negative limits.
                // With the defaults, 0.5 gives 20 * 1000^0.5, written "632.46".
                const double lower = f.lowerGiven ? std::max(f.lower, 1e-10) : 20.0;
                const double upper = f.upperGiven ? std::max(f.upper, 1e-10) : 20000.0;
                fieldText = fixed((lower * std::pow(upper / lower, value) - lower) * f.factor + lower, f.precision);
                break;
            }
            case 'N': case 'n': case 't': case 'u': case 'v':
                // Limits, factor and decimals are not passed on to the requester; only a "+" is,
                // put in front of the template below, as in "+%v".
                fieldText = QStringLiteral("%") + c;
                forRequester = true;
                break;
            default:
                valid = false;
                break;
            }
            break;
        }
        // A template that ends inside a field, such as "50%", lands here too and keeps its "%".
        if (!valid) {
            // Copied as written; scanning goes on after the character that ended the field.
            out += templateText.mid(percent, p - percent);
            pos = p;
            continue;
        }
        if (f.sign && !fieldText.startsWith(u'-') && !fieldText.startsWith(u'+'))
            fieldText.prepend(u'+');
        if (forRequester && requester)
            fieldText = requester->requestValueString(fieldText, value);
        out += fieldText;
        pos = p;
    }
    return out;
}
