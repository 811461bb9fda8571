/*
 * Formats printf-style text into a fixed stack buffer and hands it to the debugger output; the
 * report of a failed check goes there and also to standard error.
 */
#include "kxRTAS/kxQtGUI/DebugPrint.h"

#include "platform/DebugOutput.h"

#include <cstdarg>
#include <cstdio>

namespace {
constexpr int kDebugLineBytes = 512;

void printTo(const char* format, va_list args) {
    char buffer[kDebugLineBytes];
    // vsnprintf ends the text with a zero byte even when it has to cut it.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    platform::outputDebugString(buffer);
}
} // namespace

void debugPrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    printTo(format, args);
    va_end(args);
}

void debugPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    printTo(format, args);
    va_end(args);
}

void reportAssertion(const char* file, int line, const char* text) {
    debugPrint("%s(%d): assertion %s\n", file, line, text);
    std::fprintf(stderr, "\n%s(%d): assertion %s", file, line, text);
    std::fflush(stderr);
}
