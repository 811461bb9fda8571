#pragma once
// Stand-in for the debugger output channel. Like that channel, nobody sees it unless asked: lines
// go to standard error only when the environment variable LUMORA_DEBUG_OUTPUT is set (non-empty);
// tests install a sink to capture them.

namespace platform {

using DebugOutputSink = void (*)(const char* text, void* context);

// [any thread] Writes the text as it stands (no newline is added).
void outputDebugString(const char* text);
// [main thread] Replaces the sink; null restores the default (standard error when enabled).
void setDebugOutputSink(DebugOutputSink sink, void* context);

} // namespace platform
