#pragma once
// Small diagnostics shared by the toolkit and the shell.

// [any thread] printf-style text to the debugger output; output beyond 511 bytes is cut.
void debugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// [any thread] The same service under the name the shell uses.
void debugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
