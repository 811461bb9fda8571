/*
 * Checks what the engine's log functions hand to the platform's debug output. The fixture installs
 * a sink that appends each text to a vector, so a test logs something and then inspects the
 * vector. The mask is a global, so teardown sets it back to 0 along with removing the sink, and no
 * test inherits another's setting.
 */
#include "engine/core/ZxLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/DebugOutput.h"

namespace {

class EngineLog : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setDebugOutputSink(
            [](const char* text, void* context) {
                static_cast<std::vector<std::string>*>(context)->push_back(text);
            },
            &lines);
    }
    void TearDown() override {
        platform::setDebugOutputSink(nullptr, nullptr);
        zxLogMask = 0;
    }
    std::vector<std::string> lines;
};

TEST_F(EngineLog, MaskFiltersMessages) {
    const struct {
        int globalMask, messageMask;
        bool written;
    } cases[] = {
        {0, 0, true}, {0, 1, false}, {5, 1, true}, {5, 4, true}, {5, 32, false}, {32, 0, true},
    };
    // A message passes when its mask shares a bit with the global one, as 4 does with 5 but 32
    // does not, or when its own mask is 0.
    for (const auto& k : cases) {
        lines.clear();
        zxLogMask = k.globalMask;
        zxLog(k.messageMask, "patch %p", static_cast<void*>(nullptr));
        EXPECT_EQ(lines.size(), k.written ? 1u : 0u) << k.globalMask << "/" << k.messageMask;
    }
    zxLogMask = 0;
    lines.clear();
    zxLog(kZxLogAlways, "  failed to create %s \"%s\"", "part", "Nothing");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[Zx]   failed to create part \"Nothing\"\n");
}

TEST_F(EngineLog, LongMessagesAreCutTo1022Characters) {
    const std::string message(2000, 'x');
    zxLog(0, "%s", message.c_str());
    ASSERT_EQ(lines.size(), 1u);
    // The limit counts the message alone; the prefix and the newline come on top.
    EXPECT_EQ(lines[0], "[Zx] " + std::string(1022, 'x') + "\n");
    lines.clear();
    zxDebugPrint(message.c_str());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), 5u + 1022u + 1u);
    lines.clear();
    zxDebugPrint("%s%n%d"); // text, never a format
    EXPECT_EQ(lines[0], "[Zx] %s%n%d\n");
}

} // namespace
