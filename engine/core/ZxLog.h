#pragma once
// The engine log: diagnostic lines "[Zx] text" to the debugger output, filtered by a process-wide
// mask. A message of mask 0 is always written; other messages only when their mask shares a bit
// with the global mask (0 at load, raised by a patch's Debug setting). A filtered-out message
// costs one test of the mask, so the audio thread may call it.
#include <atomic>
#include <cstdint>
#include <initializer_list>

// Mask bits of the message kinds.
inline constexpr int kZxLogAlways = 0;      // failures and explicit notices
inline constexpr int kZxLogLifetime = 1;    // creation and destruction of engine objects
inline constexpr int kZxLogParameters = 4;  // parameter values read from patch XML
inline constexpr int kZxLogContent = 32;    // loading and sharing of content
inline constexpr int kZxLogSequencer = 128; // scheduling of the sequencers

// The global log mask; written only by the patch XML reader.
extern std::atomic<int32_t> zxLogMask;

// [any thread] Formats printf-style (cut to 1022 characters) and passes the text to
// zxDebugPrint when the message's mask is 0 or meets the global mask. Pass stored text as an
// argument ("%s"), never as the format.
void zxLog(int mask, const char* format, ...) __attribute__((format(printf, 2, 3)));
// [any thread] Writes "[Zx] text\n" to the debugger output.
void zxDebugPrint(const char* text);

// The real-time path of the log. zxLog formats on the caller's thread, which the audio thread
// must not do; it queues its messages here instead: a fixed ring of kZxLogRingEntries records
// (format pointer and up to four ints), shared by every engine object of the process, that the
// main thread's idle formats and writes through zxLog.
inline constexpr int kZxLogRingEntries = 256;
// [any thread, real-time safe] Queues one message when its mask passes the global mask (the same
// test zxLog makes). The format must live as long as the process (a string literal) and take
// ints only (%d, %x, %c), at most four. No allocation, no lock, no formatting: a full ring
// drops the message and counts it (zxLogDropped).
void zxLogDeferred(int mask, const char* format, int32_t a = 0, int32_t b = 0, int32_t c = 0, int32_t d = 0);
// One argument of zxLogDeferredValues: a number, which %d, %x and %c take as an int and %f, %e
// and %g as a double, or a text for %s (copied when queued, cut to kZxLogTextSize - 1 chars).
inline constexpr int kZxLogTextSize = 32;
struct ZxLogArg {
    ZxLogArg(int v) : number(v) {}
    ZxLogArg(double v) : number(v) {}
    ZxLogArg(const char* t) : text(t ? t : "") {}
    double number = 0.0;
    const char* text = nullptr;
};
// [any thread, real-time safe] As zxLogDeferred, for formats with %f or one %s: at most four
// arguments, the text among them copied into the ring. No allocation, lock or formatting.
void zxLogDeferredValues(int mask, const char* format, std::initializer_list<ZxLogArg> args);
// [main thread] Formats and writes the queued messages in the order they were queued; answers
// how many. A second caller while one drains returns 0 at once.
int zxLogDrain();
// [any thread] Messages dropped because the ring was full, since the process started.
uint32_t zxLogDropped();
