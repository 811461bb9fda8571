/*
 * Sends failed-check reports to one process-wide handler, held in an atomic so that it can be
 * swapped while other threads report.
 */
#include "platform/aax/AAX_Host.h"

#include <atomic>
#include <cstdio>

namespace AAX_HostServices {

namespace {
void printAssert(const char* source, int32_t line, const char* condition) {
    std::fprintf(stderr, "assertion failed: %s:%d: %s\n", source ? source : "?", int(line),
                 condition ? condition : "?");
}
std::atomic<AssertHandler> handler{&printAssert};
} // namespace

void HandleAssertFailure(const char* source, int32_t line, const char* condition) {
    handler.load()(source, line, condition);
}

// Null is turned into the default here, so HandleAssertFailure can call the handler unchecked.
AssertHandler SetAssertHandler(AssertHandler h) { return handler.exchange(h ? h : &printAssert); }

} // namespace AAX_HostServices
