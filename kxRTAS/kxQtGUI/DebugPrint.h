#pragma once
// Small diagnostics shared by the toolkit and the shell.

// [any thread] printf-style text to the debugger output; output beyond 511 bytes is cut.
void debugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// [any thread] The same service under the name the shell uses.
void debugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// [any thread] The report of a failed check that processing survives (a signal connection made
// by a constructor): "<file>(<line>): assertion <text>" and a line feed to the debugger output,
// and the same line after a line feed to the standard error stream.
void reportAssertion(const char* file, int line, const char* text);
