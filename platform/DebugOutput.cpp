/*
 * Passes debug text to an installed sink, or else to standard error if the environment enables it.
 */
#include "platform/DebugOutput.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {
std::atomic<DebugOutputSink> g_sink{nullptr};
std::atomic<void*> g_context{nullptr};
} // namespace

void outputDebugString(const char* text) {
    if (!text)
        return;
    if (DebugOutputSink s = g_sink.load(std::memory_order_acquire)) {
        s(text, g_context.load(std::memory_order_acquire));
        return;
    }
    // Read once, on the first call that finds no sink; later changes to the variable have no
    // effect.
    static const bool enabled = [] {
        const char* v = std::getenv("LUMORA_DEBUG_OUTPUT");
        return v && *v;
    }();
    if (enabled)
        std::fputs(text, stderr);
}

void setDebugOutputSink(DebugOutputSink sink, void* context) {
    // Stored before the sink, so a thread that sees the new sink also sees its context.
    g_context.store(context, std::memory_order_release);
    g_sink.store(sink, std::memory_order_release);
}

} // namespace platform
