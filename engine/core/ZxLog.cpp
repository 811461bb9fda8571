#include "engine/core/ZxLog.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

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
    double numbers[4] = {};
    char text[kZxLogTextSize] = {};
};

// The message of a cell: the format's conversions take the numbers in order (%d, %i, %u, %x,
// %X, %o, %c as ints; the others as doubles) and %s the text, each formatted on its own.
void formatCell(char* out, int size, const char* format, const double* numbers, const char* text) {
    int n = 0, next = 0;
    auto append = [&](const char* piece) {
        for (; *piece && n < size - 1; ++piece)
            out[n++] = *piece;
    };
    for (const char* f = format; *f && n < size - 1;) {
        if (*f != '%') {
            out[n++] = *f++;
            continue;
        }
        if (f[1] == '%') {
            out[n++] = '%';
            f += 2;
            continue;
        }
        char spec[16] = {'%'};
        int k = 1;
        const char* c = f + 1;
        while (*c && !std::strchr("diouxXcfFeEgGaAs", *c)) {
            if (!std::strchr("hlLqjzt", *c) && k < 13)
                spec[k++] = *c; // length modifiers dropped: the values are plain ints and doubles
            ++c;
        }
        if (!*c)
            break;
        spec[k++] = *c;
        spec[k] = 0;
        char piece[kZxLogTextSize + 64];
        const double v = next < 4 ? numbers[next] : 0.0;
        // An int conversion of a number an int cannot hold shows 0 rather than undefined bits.
        const int whole = std::isfinite(v) && v >= -2147483648.0 && v <= 2147483647.0 ? int(v) : 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        if (*c == 's')
            orb::formatC(piece, int(sizeof piece), spec, text);
        else if (std::strchr("diouxXc", *c))
            orb::formatC(piece, int(sizeof piece), spec, whole), ++next;
        else
            orb::formatC(piece, int(sizeof piece), spec, v), ++next;
#pragma GCC diagnostic pop
        append(piece);
        f = c + 1;
    }
    out[n] = 0;
}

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

// Claims a cell, fills it and publishes it; a full ring drops the message.
template <class Fill> void queueCell(Fill&& fill) {
    LogRing& ring = logRing();
    uint32_t position = ring.tail.load(std::memory_order_relaxed);
    for (;;) {
        LogCell& cell = ring.cells[position % uint32_t(kZxLogRingEntries)];
        const uint32_t sequence = cell.sequence.load(std::memory_order_acquire);
        const int32_t lag = int32_t(sequence - position);
        if (lag == 0) {
            if (ring.tail.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                fill(cell);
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

bool passes(int mask) {
    return mask == 0 || (mask & zxLogMask.load(std::memory_order_relaxed)) != 0;
}

} // namespace

void zxLogDeferred(int mask, const char* format, int32_t a, int32_t b, int32_t c, int32_t d) {
    if (!format || !passes(mask))
        return;
    queueCell([&](LogCell& cell) {
        cell.format = format;
        const int32_t args[4] = {a, b, c, d};
        for (int i = 0; i < 4; ++i)
            cell.numbers[i] = args[i];
        cell.text[0] = 0;
    });
}

void zxLogDeferredValues(int mask, const char* format, std::initializer_list<ZxLogArg> args) {
    if (!format || !passes(mask))
        return;
    queueCell([&](LogCell& cell) {
        cell.format = format;
        cell.text[0] = 0;
        int i = 0;
        for (const ZxLogArg& a : args) {
            if (a.text) {
                std::strncpy(cell.text, a.text, kZxLogTextSize - 1);
                cell.text[kZxLogTextSize - 1] = 0;
            } else if (i < 4) {
                cell.numbers[i++] = a.number;
            }
        }
        for (; i < 4; ++i)
            cell.numbers[i] = 0.0;
    });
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
        char text[kMessageSize];
        formatCell(text, kMessageSize, cell.format, cell.numbers, cell.text);
        cell.sequence.store(ring.head + uint32_t(kZxLogRingEntries), std::memory_order_release);
        ++ring.head;
        zxDebugPrint(text); // the message passed the mask when it was queued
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
