/*
 * Keeps the channel map behind the debug log and builds the streams its cells point to. streamSlot
 * hands out a cell that starts at null; refreshStreams then fills the known cells through the
 * virtual createStream, so a derived registry decides which channels get written. Cells are held
 * by pointer, so they survive a hand-over to a new registry.
 */
#include "shell/LoggerRegistry.h"

#include "shell/StringHelpers.h"

#include <QCoreApplication>
#include <QSettings>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace orb {
namespace {
LoggerRegistry* g_global = nullptr;

// The first registry exists from library load on.
struct InitialRegistry {
    InitialRegistry() {
        // Another static initialiser may have made a registry already; a new one stores itself in
        // g_global.
        if (!g_global)
            new LoggerRegistry();
    }
} g_initialRegistry;
} // namespace

void ConsoleOutputStream::write(std::string text) {
    // The debugger copy of each line is left out: on this platform the debugger output is the
    // standard error stream already.
    if (muted)
        return;
    std::fputs(prefix_.c_str(), stderr);
    std::fputs(text.c_str(), stderr);
    std::fputs("\n", stderr);
    std::fflush(stderr);
}

LoggerRegistry::LoggerRegistry() {
    if (LoggerRegistry* previous = g_global) {
        // Must be cleared before the delete: the old destructor then sees it is not global and
        // spares the streams and cells that this map now shares.
        g_global = nullptr;
        channels_ = previous->channels_; // the cells move over
        delete previous;                 // not global any more: frees its map only
    }
    g_global = this;
}

LoggerRegistry::~LoggerRegistry() {
    if (g_global == this) {
        g_global = nullptr;
        for (auto& [code, cell] : channels_) {
            delete *cell;
            delete cell;
        }
    }
}

IDebugStream* LoggerRegistry::createStream(int64_t code) {
    return new ConsoleOutputStream("[" + channelText(code) + "] ");
}

IDebugStream** LoggerRegistry::streamSlot(int64_t code) {
    auto it = channels_.find(code);
    if (it != channels_.end())
        return it->second;
    auto* cell = new IDebugStream*(nullptr);
    channels_.emplace(code, cell);
    return cell;
}

void LoggerRegistry::refreshStreams() {
    // Streams taken over in a hand-over stay in use until this runs.
    for (auto& [code, cell] : channels_) {
        delete *cell;
        *cell = nullptr;
        *cell = createStream(code);
    }
}

std::string LoggerRegistry::channelText(int64_t code) {
    unsigned char bytes[sizeof code];
    std::memcpy(bytes, &code, sizeof code);
    std::string text;
    for (unsigned char b : bytes) {
        // On a little-endian machine 0x686F6C64 lies in memory as "dloh" followed by zeros; the
        // loop stops at the first zero and the reversal gives "hold".
        if (b == 0)
            break;
        text.push_back(char(b));
    }
    std::reverse(text.begin(), text.end());
    return text;
}

LoggerRegistry* LoggerRegistry::global() {
    return g_global;
}

} // namespace orb

orb::IDebugStream* CTesseraLoggerRegistry::createStream(int64_t code) {
    QSettings settings(QSettings::UserScope, QCoreApplication::organizationName(),
                       QCoreApplication::applicationName());
    const QString key = latin1PlusString("log/", QString::fromUtf8(channelText(code).c_str()));
    if (!settings.contains(key))
        return nullptr;
    const QString value = settings.value(key).toString();
    if (value.isEmpty())
        return nullptr;
    // With "log/hold" set to "Host", lines start with "[Host] ".
    const QString prefix = appendLatin1(latin1PlusString("[", value), "] ");
    return new orb::ConsoleOutputStream(prefix.toUtf8().toStdString());
}
