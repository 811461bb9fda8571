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

namespace {

// A bounded multi-producer queue (one sequence number per cell): a producer claims a cell by
// advancing the tail, fills it and publishes it by its sequence number; the single consumer
// reads the cells in order. Producers never wait for the consumer: a full ring drops.
struct LogCell {
    std::atomic<uint32_t> sequence{0};
    const char* format = nullptr;
    int32_t args[4] = {};
};

struct LogRing {
    LogRing() {
        for (uint32_t i = 0; i < uint32_t(kZxLogRingEntries); ++i)
            cells[i].sequence.store(i, std::memory_order_relaxed);
    }
    LogCell cells[kZxLogRingEntries];
    std::atomic<uint32_t> tail{0};
    uint32_t head = 0; // consumer only
    std::atomic<bool> draining{false};
    std::atomic<uint32_t> dropped{0};
};

LogRing& logRing() {
    static LogRing ring;
    return ring;
}

} // namespace

void zxLogDeferred(int mask, const char* format, int32_t a, int32_t b, int32_t c, int32_t d) {
    if (!format || (mask != 0 && (mask & zxLogMask.load(std::memory_order_relaxed)) == 0))
        return;
    LogRing& ring = logRing();
    uint32_t position = ring.tail.load(std::memory_order_relaxed);
    for (;;) {
        LogCell& cell = ring.cells[position % uint32_t(kZxLogRingEntries)];
        const uint32_t sequence = cell.sequence.load(std::memory_order_acquire);
        const int32_t lag = int32_t(sequence - position);
        if (lag == 0) {
            if (ring.tail.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                cell.format = format;
                cell.args[0] = a, cell.args[1] = b, cell.args[2] = c, cell.args[3] = d;
                cell.sequence.store(position + 1, std::memory_order_release);
                return;
            }
        } else if (lag < 0) {
            ring.dropped.fetch_add(1, std::memory_order_relaxed);
            return;
        } else {
            position = ring.tail.load(std::memory_order_relaxed);
        }
    }
}

int zxLogDrain() {
    LogRing& ring = logRing();
    if (ring.draining.exchange(true, std::memory_order_acquire))
        return 0;
    int written = 0;
    for (;;) {
        LogCell& cell = ring.cells[ring.head % uint32_t(kZxLogRingEntries)];
        if (cell.sequence.load(std::memory_order_acquire) != ring.head + 1)
            break;
        const char* format = cell.format;
        int32_t args[4];
        for (int i = 0; i < 4; ++i)
            args[i] = cell.args[i];
        cell.sequence.store(ring.head + uint32_t(kZxLogRingEntries), std::memory_order_release);
        ++ring.head;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // The message passed the mask when it was queued.
        zxLog(kZxLogAlways, format, args[0], args[1], args[2], args[3]);
#pragma GCC diagnostic pop
        ++written;
    }
    ring.draining.store(false, std::memory_order_release);
    return written;
}

uint32_t zxLogDropped() {
    return logRing().dropped.load(std::memory_order_relaxed);
}

void zxDebugPrint(const char* text) {
    char line[kLineSize];
    orb::formatC(line, kLineSize, "[Zx] %.1022s\n", text ? text : "");
    platform::outputDebugString(line);
}
