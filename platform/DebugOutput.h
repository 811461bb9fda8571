#pragma once
// Stand-in for the debugger output channel: by default lines go to standard error; tests install
// a sink to capture them.

namespace platform {

using DebugOutputSink = void (*)(const char* text, void* context);

// [any thread] Writes the text as it stands (no newline is added).
void outputDebugString(const char* text);
// [main thread] Replaces the sink; null restores standard error.
void setDebugOutputSink(DebugOutputSink sink, void* context);

} // namespace platform
