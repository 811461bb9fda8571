/*
 * Checks how integer channel codes become text, and how callers reach a log stream through a cell
 * whose address they keep. A new registry becomes the global one and takes over the cells of the
 * registry it deletes. The settings-driven registry fills a cell when the key "log/" plus the
 * channel's text has a value, and that value becomes the prefix of the channel's lines.
 */
#include "shell/LoggerRegistry.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

using orb::LoggerRegistry;

TEST(LoggerRegistry, ChannelTextReadsCodesInNaturalOrder) {
    struct Case {
        int64_t code;
        const char* text;
    } cases[] = {
        {0x5a786c67, "Zxlg"},             // four characters in the low 32 bits
        {0x6162, "ab"},                   // fewer characters: the zero bytes above are cut
        {0x4142434445464748, "ABCDEFGH"}, // all eight bytes
        {0x61626300, ""},                 // lowest byte zero: empty text
    };
    for (const Case& c : cases)
        EXPECT_EQ(LoggerRegistry::channelText(c.code), c.text) << std::hex << c.code;
}

TEST(LoggerRegistry, HandOverKeepsCellsAndStreams) {
    auto* first = new LoggerRegistry();
    EXPECT_EQ(LoggerRegistry::global(), first);
    orb::IDebugStream** cell = first->streamSlot(0x74657374);
    EXPECT_EQ(*cell, nullptr);
    *cell = first->createStream(0x74657374);
    // Filling the cell must not move it: a second lookup of the same code has to give the same
    // address.
    EXPECT_EQ(first->streamSlot(0x74657374), cell);

    auto* second = new LoggerRegistry(); // deletes the first
    EXPECT_EQ(LoggerRegistry::global(), second);
    // The pointer was taken from the first registry, so it stays usable only if the hand-over
    // passes on the cell itself and not a copy.
    EXPECT_EQ(second->streamSlot(0x74657374), cell);
    ASSERT_NE(*cell, nullptr);
    EXPECT_EQ(static_cast<orb::ConsoleOutputStream*>(*cell)->prefix(), "[test] ");
    delete second; // the global one frees streams and cells (ASan checks the leak)
    EXPECT_EQ(LoggerRegistry::global(), nullptr);
}

TEST(CTesseraLoggerRegistry, SettingsKeysSwitchChannelsOnAndNameTheirLines) {
    QTemporaryDir home;
    QStandardPaths::setTestModeEnabled(true);
    // setPath affects only QSettings objects made after it, so it has to come before the first
    // one.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path());
    QCoreApplication::setOrganizationName("Orbisonic");
    QCoreApplication::setApplicationName("LumoraLogTest");
    {
        // The inner scope destroys this object, which writes its keys out before the registry is
        // made.
        QSettings s(QSettings::UserScope, "Orbisonic", "LumoraLogTest");
        s.clear();
        s.setValue("log/midi", "MIDI in");
        s.setValue("log/idle", "");
    }
    auto* registry = new CTesseraLoggerRegistry();
    orb::IDebugStream** midi = registry->streamSlot(0x6d696469); // "midi"
    orb::IDebugStream** idle = registry->streamSlot(0x69646c65); // "idle": empty value
    orb::IDebugStream** none = registry->streamSlot(0x6e6f6e65); // "none": no key
    registry->refreshStreams();
    ASSERT_NE(*midi, nullptr);
    EXPECT_EQ(*idle, nullptr);
    EXPECT_EQ(*none, nullptr);

    testing::internal::CaptureStderr();
    (*midi)->write("note on 60");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[MIDI in] note on 60\n");

    // Muting silences the stream but leaves it in its cell, so holders of the cell need no change.
    static_cast<orb::ConsoleOutputStream*>(*midi)->muted = true;
    testing::internal::CaptureStderr();
    (*midi)->write("hidden");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    delete registry;
}
