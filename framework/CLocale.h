#pragma once
// Printing and scanning numbers in the C locale, whatever the process locale is (Qt sets the
// locale from the environment; "1,5" must never reach a file or a display type). Both switch the
// calling thread to the C locale for the call only; they neither allocate nor lock.
#include <cstdarg>

namespace orb {

// [any thread] snprintf in the C locale. Writes at most `size` bytes including the terminator;
// nothing when size <= 0. Returns the length the full text would have had.
int formatC(char* out, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int vformatC(char* out, int size, const char* format, va_list args) __attribute__((format(printf, 3, 0)));

// [any thread] sscanf in the C locale. Returns what sscanf returns.
int scanC(const char* text, const char* format, ...) __attribute__((format(scanf, 2, 3)));

// [any thread] The float at the start of the text, read in the C locale; `fallback` when there is
// none or it is not finite ("nan" and "inf" are no use to any caller).
float scanFiniteFloat(const char* text, float fallback);

} // namespace orb
