// The debug lines of the chord sequencer, the chord detector and the drum player with the
// sequencer mask (0x80): none is written while the parts play, and the patch's idle writes them
// in the order they came, with their numbers and texts filled in.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/ZxLog.h"
#include "engine/sequencers/ChordDetection.h"
#include "engine/sequencers/DrumPlayer.h"
#include "platform/DebugOutput.h"
#include "tests/engine/sequencers/SequencerRig.h"
#include "tests/engine/sequencers/chord/ChordRig.h"
#include "tests/engine/sequencers/player/PlayerFiles.h"

using namespace seqtest;

namespace {

struct LogCapture {
    std::vector<std::string> lines;
    LogCapture() {
        zxLogDrain(); // what earlier tests left
        platform::setDebugOutputSink(
            [](const char* text, void* context) { static_cast<LogCapture*>(context)->lines.push_back(text); }, this);
        zxLogMask = kZxLogSequencer;
    }
    ~LogCapture() {
        zxLogMask = 0;
        platform::setDebugOutputSink(nullptr, nullptr);
    }
    // The lines in order, each without its "[Zx] " and end of line.
    std::vector<std::string> texts() const {
        std::vector<std::string> v;
        for (std::string s : lines) {
            if (s.rfind("[Zx] ", 0) == 0)
                s.erase(0, 5);
            while (!s.empty() && s.back() == '\n')
                s.pop_back();
            v.push_back(s);
        }
        return v;
    }
    bool has(const std::string& line) const {
        for (const std::string& t : texts())
            if (t == line)
                return true;
        return false;
    }
};

} // namespace

TEST(PlayerLog, LinesAreWrittenAtIdleWithTheirValues) {
    registerBuiltinModuleTypes();
    {
        SCOPED_TRACE("ChordProcessor");
        LogCapture log;
        chordtest::ChordRig rig(chordtest::payload({{0.0f, 0.5f, 74}}));
        rig.cMajor();
        rig.render(4800);
        EXPECT_TRUE(log.lines.empty()) << log.lines.front();
        rig.patch->idle();
        EXPECT_TRUE(log.has("PLAY !!!!"));
        EXPECT_TRUE(log.has("running now"));
        EXPECT_TRUE(log.has("resync pos = 0.000000, event = 0"));
    }
    {
        SCOPED_TRACE("DrumPlayer");
        LogCapture log;
        SequencerRig rig("DrumPlayer");
        loadPhrases(rig.part(), Orb::Zx::DrumPlayer::kCodePhrase1, {note(60, 0.0, 0.5) + note(62, 1.0, 1.5)});
        rig.key(36);
        rig.render(30000);
        EXPECT_TRUE(log.lines.empty()) << log.lines.front();
        rig.patch->idle();
        const std::vector<std::string> t = log.texts();
        ASSERT_GE(t.size(), 5u);
        EXPECT_EQ(t[0], "eveNum = 4");
        // Key 36 runs phrase 0 from its start: its first note now, the note-off half a beat on.
        EXPECT_EQ(t[1], "id0 pos=0.000000 play 0.000000");
        EXPECT_EQ(t[2], "trigger event:1 wait:0 id0");
        EXPECT_EQ(t[3], "id0 pos=0.000000 play 0.500000");
        EXPECT_EQ(t[4], "trigger event:2 wait:12000 id0");
    }
    {
        SCOPED_TRACE("ChordDetection");
        LogCapture log;
        SequencerRig rig("ChordDetection");
        rig.part()->setParameter(Orb::Zx::ChordDetection::kSequencerOn, 0.0f); // keys trigger the root
        rig.render(64);
        rig.patch->idle();
        EXPECT_TRUE(log.has("0 0.000000")); // its parameters, from prepare
        log.lines.clear();
        for (int k : {60, 64, 67})
            rig.key(k);
        rig.render(4800);
        EXPECT_TRUE(log.lines.empty()) << log.lines.front();
        int size = 0;
        rig.part()->getData(Orb::Zx::ChordDetection::kCodeDisplay, &size);
        rig.patch->idle();
        // The chord's type (0, major) and the root note it triggers, then the display's text.
        auto starting = [&](const std::string& prefix) {
            for (const std::string& t : log.texts())
                if (t.rfind(prefix, 0) == 0)
                    return true;
            return false;
        };
        EXPECT_TRUE(starting("trigger detChord:0 root:")) << (log.texts().empty() ? "" : log.texts().front());
        EXPECT_TRUE(starting("chordtext = C "));
    }
    {
        SCOPED_TRACE("ChordDetection with its sequencer");
        LogCapture log;
        SequencerRig rig("ChordDetection");
        loadPhrases(rig.part(), Orb::Zx::ChordDetection::kCodePhrase1, {note(60, 0.5, 1.0)});
        rig.part()->setParameter(Orb::Zx::ChordDetection::kSequencerOn, 1.0f);
        rig.render(64);
        rig.patch->idle();
        log.lines.clear();
        rig.key(60); // starts the phrase from its beginning: the search settles on its one note
        rig.render(64);
        EXPECT_TRUE(log.lines.empty()) << log.lines.front();
        rig.patch->idle();
        EXPECT_TRUE(log.has("resync check event: 0, p=0.500000, pos=0.000000"))
            << (log.texts().empty() ? "" : log.texts().front());
        EXPECT_TRUE(log.has("resync pos = 0.000000, event = 0"));
    }
}

// Numbers, texts and a full ring: %f takes a double, %d an int (0 for a number no int holds),
// %s a copy of the text cut to the cell's size; messages beyond the ring are dropped and
// counted, never written late.
TEST(PlayerLog, DeferredValuesAreFormattedAtTheDrain) {
    LogCapture log;
    char text[8] = "Cmaj7";
    zxLogDeferredValues(kZxLogSequencer, "resync pos = %f, event = %d", {1.5, 7});
    zxLogDeferredValues(kZxLogSequencer, "chordtext = %s", {text});
    text[0] = 'D'; // the ring keeps its own copy
    zxLogDeferredValues(kZxLogSequencer, "%s|%x|%.2f|%c", {std::string(100, 'x').c_str(), 255, 0.125, 'A'});
    zxLogDeferredValues(kZxLogContent, "filtered %d", {1});
    zxLogDeferred(kZxLogSequencer, "ints %d %d", 3, -4);
    zxLogDeferred(kZxLogSequencer, "%06d%06d C#", 1203, 45);
    zxLogDeferredValues(kZxLogSequencer, "%d %d", {1e12, std::nan("")}); // no int holds them
    EXPECT_EQ(zxLogDrain(), 6);
    const std::vector<std::string> t = log.texts();
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t[0], "resync pos = 1.500000, event = 7");
    EXPECT_EQ(t[1], "chordtext = Cmaj7");
    EXPECT_EQ(t[2], std::string(kZxLogTextSize - 1, 'x') + "|ff|0.12|A");
    EXPECT_EQ(t[3], "ints 3 -4");
    EXPECT_EQ(t[4], "001203000045 C#");
    EXPECT_EQ(t[5], "0 0");

    const uint32_t dropped = zxLogDropped();
    for (int i = 0; i < kZxLogRingEntries + 10; ++i)
        zxLogDeferredValues(kZxLogSequencer, "n %d", {i});
    EXPECT_EQ(zxLogDropped() - dropped, 10u);
    EXPECT_EQ(zxLogDrain(), kZxLogRingEntries);
}
