/*
 * Checks chord naming at three levels: the template match on a chromagram filled by hand, the
 * whole path from sound to log line, and the choice of the decimation factor. On the whole path
 * chord() makes the sines, a patch holding the module processes them in blocks of 512, and
 * patch.idle() brings out the lines, which LogCapture gathers through the debug output sink. The
 * capture therefore has to be in place before idle runs.
 */
#include "engine/effects/utility/ChordDisplay.h"

#include "engine/core/ZxLog.h"
#include "platform/DebugOutput.h"
#include "tests/engine/effects/EffectHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

using namespace Orb::Zx;
using fxtest::Stereo;

namespace {

// Collects the engine log lines written while it lives.
struct LogCapture {
    std::vector<std::string> lines;
    LogCapture() {
        // Drained before the sink is set, so anything this call still writes stays out of lines.
        zxLogDrain();
        // The sink keeps a raw pointer to this object, so a capture must stay where it was built
        // until the destructor takes the sink away.
        platform::setDebugOutputSink([](const char* text, void* self) {
            static_cast<LogCapture*>(self)->lines.emplace_back(text);
        }, this);
    }
    ~LogCapture() { platform::setDebugOutputSink(nullptr, nullptr); }
};

// Equal-level sines at the given MIDI keys on both channels.
Stereo chord(std::initializer_list<int> keys, float sr, double seconds) {
    Stereo s(size_t(sr * seconds));
    for (int key : keys) {
        // Key 69 is 440 Hz and twelve keys double it: key 60 gives 440 * 2^(-9/12) = 261.63 Hz.
        const double hz = 440.0 * std::pow(2.0, (key - 69) / 12.0);
        for (size_t i = 0; i < s.l.size(); ++i) {
            // At 0.2 a key, the three-note chords stay within 0.6.
            const float v = 0.2f * float(std::sin(2.0 * std::numbers::pi * hz * double(i) / sr));
            s.l[i] += v;
            s.r[i] += v;
        }
    }
    return s;
}

bool endsWith(const std::string& s, const std::string& tail) {
    // The size test comes first because the subtraction is unsigned: with a longer tail it would
    // wrap and compare would throw.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

// The template match on hand-set chromagrams, with the log text it gives.
TEST(ChordDisplay, MatchesTriadTemplates) {
    struct Case {
        std::vector<std::pair<int, float>> bins;
        int root;
        bool minor;
        const char* text;
    };
    // Bins are pitch classes from C = 0, so 9, 0, 4 is A, C, E. The third case has a weaker fifth
    // and must still match G; the empty one falls back to C major. The dots only make the twelve
    // digits easier to read.
    const Case cases[] = {
        {{{0, 1.01f}, {4, 1.0f}, {7, 1.0f}}, 0, false, "9.0.0.0.9.0.0.9.0.0.0.0 C"},
        {{{9, 1.0f}, {0, 1.0f}, {4, 1.01f}}, 9, true, "9.0.0.0.9.0.0.0.0.9.0.0 Am"},
        {{{7, 1.0f}, {11, 1.0f}, {2, 0.8f}}, 7, false, nullptr},
        {{}, 0, false, "0.0.0.0.0.0.0.0.0.0.0.0 C"},
    };
    for (const Case& c : cases) {
        Chromagram g;
        for (auto [pc, v] : c.bins)
            g.bins[pc] = v;
        // Starts as the opposite of the expected answer, so a match that never writes the flag
        // fails.
        bool minor = !c.minor;
        EXPECT_EQ(g.matchChord(&minor), c.root);
        EXPECT_EQ(minor, c.minor);
        if (!c.text)
            continue;
        char text[64];
        g.describe(text, sizeof text, c.root, minor);
        std::string expected(c.text);
        std::erase(expected, '.');
        EXPECT_EQ(std::string(text), expected);
    }
}

// Played through a patch: a C major triad logs lines ending " C", A minor " Am", silence
// nothing; the lines are written at idle, never from process. The signal passes untouched.
TEST(ChordDisplay, NamesPlayedChordsAtIdle) {
    struct Case {
        std::initializer_list<int> keys;
        const char* name;
    };
    for (float sr : {44100.0f, 48000.0f}) {
        for (const Case& c : {Case{{60, 64, 67}, " C"}, Case{{57, 60, 64}, " Am"}, Case{{}, nullptr}}) {
            SCOPED_TRACE(c.name ? c.name : "silence");
            fxtest::StreamAt info(sr, 512);
            ZxContent content;
            ZxVoiceManager voices;
            ZxStreamManager streams;
            streams.configure(512, 2, 2);
            ZxPatch patch(nullptr, &info, &content, &voices, &streams);
            ASSERT_TRUE(patch.insertModule(0, "ChordDisplay"));
            patch.prepare(&info);
            Stereo in = chord(c.keys, sr, 1.5);
            Stereo s = in;
            // Built after the module is inserted and prepared, so lines drained from that setup
            // are not counted. Being declared after the patch, it also gives up the sink before
            // the patch is destroyed.
            LogCapture log;
            // Whole blocks only: 66150 samples make 129 blocks, and the last 102 samples stay as
            // copied from the input.
            for (size_t at = 0; at + 512 <= s.l.size(); at += 512) {
                float* out[2] = {s.l.data() + at, s.r.data() + at};
                const float* src[2] = {out[0], out[1]};
                unsigned status = 0;
                patch.process(src, out, 512, &status, 0);
            }
            EXPECT_TRUE(log.lines.empty());
            EXPECT_EQ(s.l, in.l);
            patch.idle();
            if (!c.name) {
                EXPECT_TRUE(log.lines.empty());
                continue;
            }
            // 1.5 s at about 8 kHz: the half frame after prepare and then whole frames.
            ASSERT_GE(log.lines.size(), 4u);
            for (const std::string& line : log.lines) {
                // Cuts trailing newlines. For a line of nothing but newlines the search gives
                // npos, and npos + 1 is 0, an empty text.
                const std::string text = line.substr(0, line.find_last_not_of('\n') + 1);
                EXPECT_TRUE(endsWith(text, c.name)) << text;
            }
        }
    }
}

TEST(ChordDisplay, DecimatesToAboutEightKilohertz) {
    // The factors are sr / 8000 to the nearest whole number, but at least 1: 44100 / 8000 = 5.51
    // gives 6 and a rate of 7350 Hz, while 2000 / 8000 = 0.25 still gives 1.
    for (auto [sr, d] : {std::pair{44100.0f, 6}, std::pair{48000.0f, 6}, std::pair{22050.0f, 3},
                         std::pair{96000.0f, 12}, std::pair{192000.0f, 24}, std::pair{2000.0f, 1}}) {
        fxtest::StreamAt info(sr, 64);
        fxtest::Created m("ChordDisplay", &info);
        auto& display = static_cast<ChordDisplay&>(*m);
        EXPECT_EQ(display.decimation(), d) << sr;
        EXPECT_FLOAT_EQ(display.decimatedRate(), sr / float(d)) << sr;
    }
}
