#include "engine/core/ZxLog.h"

#include <cstdarg>

#include "framework/CLocale.h"
#include "platform/DebugOutput.h"

std::atomic<int32_t> zxLogMask{0};

namespace {
constexpr int kMessageSize = 1023;          // text buffer: 1022 characters and the end
constexpr int kLineSize = kMessageSize + 6; // "[Zx] " + text + "\n"
} // namespace

void zxLog(int mask, const char* format, ...) {
    if (mask != 0 && (mask & zxLogMask.load(std::memory_order_relaxed)) == 0)
        return;
    char text[kMessageSize];
    va_list args;
    va_start(args, format);
    orb::vformatC(text, kMessageSize, format, args);
    va_end(args);
    zxDebugPrint(text);
}

void zxDebugPrint(const char* text) {
    char line[kLineSize];
    orb::formatC(line, kLineSize, "[Zx] %.1022s\n", text ? text : "");
    platform::outputDebugString(line);
}
