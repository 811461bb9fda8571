#pragma once
// The shell's switchable debug log: named channels, each with an output stream or none. One
// process-wide registry maps a channel code to a cell holding the channel's stream; a writer
// checks its cell and writes only when a stream is there.
#include <cstdint>
#include <map>
#include <string>

namespace orb {

class IDebugStream {
public:
    virtual ~IDebugStream() = default;
    // [any thread] Writes one line.
    virtual void write(std::string text) = 0;
};

// Writes every line with its prefix to the standard error stream.
class ConsoleOutputStream : public IDebugStream {
public:
    // [main thread]
    explicit ConsoleOutputStream(std::string prefix) : prefix_(std::move(prefix)) {}
    // [any thread] Unless muted: prefix, text and a line end to standard error, then a flush.
    void write(std::string text) override;

    const std::string& prefix() const { return prefix_; }
    bool muted = false;

private:
    std::string prefix_;
};

class LoggerRegistry {
public:
    // [main thread] Takes over the channels of the current global registry (which is deleted) and
    // becomes the global registry.
    LoggerRegistry();
    // [main thread] The global registry deletes its streams and cells; another only its map.
    virtual ~LoggerRegistry();
    LoggerRegistry(const LoggerRegistry&) = delete;
    LoggerRegistry& operator=(const LoggerRegistry&) = delete;

    // [main thread] A new stream for the channel (the caller owns it), or null for none.
    virtual IDebugStream* createStream(int64_t code);
    // [main thread] The channel's cell, created holding null on the first request. The address
    // stays valid for the registry's life and across a hand-over.
    virtual IDebugStream** streamSlot(int64_t code);

    // [main thread] Replaces the stream of every channel by createStream(channel).
    void refreshStreams();

    // [any thread] The channel's text: the code's bytes in memory order, cut at the first zero
    // byte and reversed, so a four-character code reads in its natural order.
    static std::string channelText(int64_t code);

    // [main thread] The global registry, or null.
    static LoggerRegistry* global();

    const std::map<int64_t, IDebugStream**>& channels() const { return channels_; }

private:
    std::map<int64_t, IDebugStream**> channels_;
};

} // namespace orb

// The product family's registry: a channel gets a stream only when the settings key "log/" plus
// the channel text holds a non-empty name, which its lines then carry.
class CTesseraLoggerRegistry : public orb::LoggerRegistry {
public:
    CTesseraLoggerRegistry() = default;
    ~CTesseraLoggerRegistry() override = default;
    // [main thread]
    orb::IDebugStream* createStream(int64_t code) override;
};
