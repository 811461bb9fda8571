#pragma once
// The round trip a user makes with a parameter's text: the text shown (number and unit, as the
// editor and the host show it) is typed back into the field, and the value it gives must show
// the same text, or a neighbour within one display step ("10.0 ms" may come back "10.1 ms",
// never "10.0 s"). The sweep takes 41 values across the range; every list entry typed back must
// give its own entry. Each typed text starts from a current value far from the one shown, so
// that a text the type cannot read (and answers with the current value) is caught.
#include <string>
#include <vector>

class kxParameterType;

namespace lumora::test {

// The text with its unit, as the editor shows it ("75.0 ms"; a type without unit: the text).
std::string shownText(const kxParameterType& type, float x);

// Whether `again` is `shown` or a neighbour within one display step of it: the same words, and
// the numbers (in one unit: ms and s, Hz and kHz compared in seconds and hertz) apart by at most
// the last digit of the text shown (a text given back with fewer digits does not widen it).
bool withinOneDisplayStep(const std::string& shown, const std::string& again);

struct TypedBack {
    std::string shown; // the text typed
    std::string again; // the text of the value it gave
};

// The texts of the type that do not come back; empty when every one does.
std::vector<TypedBack> typedBackMismatches(const kxParameterType& type);

} // namespace lumora::test
