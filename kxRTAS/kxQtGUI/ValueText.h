#pragma once
// Value fields in a layer's text. A knob fills them with its value each time it paints:
//   %d  decibels (limits -144..0), %f  frequency (20..20000, exponential), %l  linear (0..1),
//   %%  a percent sign, %N %n %t %u %v  texts of the bound parameter, asked of the widget.
// Modifiers between "%" and the conversion: ">x" lower limit, "<x" upper limit, "*x" factor,
// ".n" decimals (2 when not given), "+" a sign in front of positive results. The limits and the
// factor are read in C floating-point notation: "%<100.0l" is 0..100 with two decimals, and
// "%<100.0l" without decimals is written "%<100.0.0l" or "%.0<100l".
#include <QString>

// What a widget offers for the parameter texts: the bound parameter's text for a template such
// as "%v" at a value; the template comes back unchanged when nothing is bound.
class ValueStringRequester {
public:
    virtual ~ValueStringRequester() = default;
    virtual QString requestValueString(QString templateText, double value) = 0;
};

// [main thread] The template with every field expanded for value (normally 0..1). A field that
// cannot be read is copied as written; parameter fields stay as their template without a
// requester.
QString formatValueText(const QString& templateText, double value, ValueStringRequester* requester);
