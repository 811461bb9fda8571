// The Stretcher beside two command-line time stretchers (rubberband -t/-p and soundstretch) on
// the same inputs: a 2 s 220 Hz tone stretched to 150 % and shifted up an octave, and a drum loop
// stretched to 150 %. Length, f0 error (aubiopitch) and onset error (aubioonset) are printed side
// by side; no mode may be more than 5 cents worse on pitch than the better of the two. Skipped
// where the tools are missing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/engine/instruments/sampleplayers/StretcherRig.h"

namespace {

using namespace stretchertest;

std::vector<std::vector<double>> readColumns(const std::string& command) {
    std::vector<std::vector<double>> rows;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return rows;
    char line[256];
    while (std::fgets(line, sizeof line, p)) {
        std::istringstream in(line);
        std::vector<double> row;
        for (double x; in >> x;)
            row.push_back(x);
        if (!row.empty())
            rows.push_back(row);
    }
    pclose(p);
    return rows;
}

// The median f0 aubiopitch finds between from and to seconds.
double aubioMedianHz(const std::string& wav, double from, double to) {
    std::vector<double> hz;
    for (const auto& row : readColumns("aubiopitch -i '" + wav + "' 2>/dev/null"))
        if (row.size() >= 2 && row[0] >= from && row[0] <= to && row[1] > 20.0)
            hz.push_back(row[1]);
    if (hz.empty())
        return 0.0;
    std::nth_element(hz.begin(), hz.begin() + long(hz.size() / 2), hz.end());
    return hz[hz.size() / 2];
}

// The length of a WAV file's sound and its mono samples, read back with the engine's reader.
std::vector<float> readMono(const std::string& wav, float* rate) {
    const std::string raw = wav + ".f32";
    std::system(("sox '" + wav + "' -t f32 -c 1 '" + raw + "' 2>/dev/null").c_str());
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> x;
    for (float v; in.read(reinterpret_cast<char*>(&v), 4);)
        x.push_back(v);
    const auto rows = readColumns("soxi -r '" + wav + "' 2>/dev/null");
    *rate = rows.empty() ? 44100.0f : float(rows[0][0]);
    return x;
}

TestFile drumLoop(float rate) {
    TestFile f;
    f.rate = rate;
    const int n = int(2.0 * rate);
    f.frames.assign(size_t(n), 0.0f);
    for (int b = 0; b < 8; ++b) {
        const int at = int(b * 0.25 * rate);
        for (int i = 0; i < int(0.24 * rate) && at + i < n; ++i) // each hit dies away before the next
            f.frames[size_t(at + i)] += std::exp(-float(i) / (0.02f * rate)) *
                                        float(std::sin(2.0 * M_PI * (b % 2 ? 180.0 : 60.0) * i / rate));
    }
    for (int i = 0; i < n; ++i)
        f.frames[size_t(i)] += 0.05f * float(std::sin(2.0 * M_PI * 330.0 * i / rate));
    return f;
}

struct Row {
    std::string who;
    double seconds = 0.0, cents = 0.0, onsetMs = -1.0;
};

TEST(StretcherOracle, PitchLengthAndOnsetsBesideTwoStretchers) {
    if (!haveTool("aubiopitch") || !haveTool("aubioonset") || !haveTool("rubberband") || !haveTool("soundstretch") ||
        !haveTool("sox"))
        GTEST_SKIP() << "rubberband-cli, soundstretch, aubio-tools or sox is missing";
    constexpr float kRate = 44100.0f;
    const std::string tone = writeFile(sineFile(220.0, 2.0, kRate), "oracle_tone");
    const std::string drums = writeFile(drumLoop(kRate), "oracle_drums");
    const std::vector<double> original = aubioOnsets(drums);
    ASSERT_GE(original.size(), 6u);
    std::vector<Row> rows;
    const auto measure = [&](const std::string& who, const std::string& toneOut, const std::string& drumOut,
                             double expectedSeconds) {
        Row row;
        row.who = who;
        float rate = 0.0f;
        const std::vector<float> x = readMono(toneOut, &rate);
        row.seconds = soundingSeconds(x, rate);
        row.cents = cents(aubioMedianHz(toneOut, 0.3, expectedSeconds - 0.3), 440.0);
        if (!drumOut.empty())
            row.onsetMs = 1000.0 * worstOnsetError(original, aubioOnsets(drumOut), 1.5);
        rows.push_back(row);
    };
    // The two tools.
    const std::string tmp = ::testing::TempDir();
    ASSERT_EQ(std::system(("rubberband -q -t 1.5 -p 12 '" + tone + "' '" + tmp + "rb_tone.wav' >/dev/null 2>&1").c_str()), 0);
    ASSERT_EQ(std::system(("rubberband -q -t 1.5 '" + drums + "' '" + tmp + "rb_drums.wav' >/dev/null 2>&1").c_str()), 0);
    measure("rubberband", tmp + "rb_tone.wav", tmp + "rb_drums.wav", 3.0);
    ASSERT_EQ(std::system(("soundstretch '" + tone + "' '" + tmp + "ss_tone.wav' -tempo=-33.333 -pitch=12 >/dev/null 2>&1").c_str()), 0);
    ASSERT_EQ(std::system(("soundstretch '" + drums + "' '" + tmp + "ss_drums.wav' -tempo=-33.333 >/dev/null 2>&1").c_str()), 0);
    measure("soundstretch", tmp + "ss_tone.wav", tmp + "ss_drums.wav", 3.0);
    const double best = std::min(std::fabs(rows[0].cents), std::fabs(rows[1].cents));
    // Our modes: Varispeed cannot stretch apart from the pitch (an octave up is half as long).
    const char* names[5] = {"Polyphonic", "Monophonic", "Vocoder", "Cyclic", "Varispeed"};
    for (int mode : {0, 1, 3, 4}) {
        const auto render = [&](const std::string& input, int note, const std::string& name) {
            StretcherRig r(kRate);
            r.set(Stretcher::kMode, mode / 4.0f);
            r.set(Stretcher::kTempoSync, 0.0f);
            r.set(Stretcher::kSpeed, mode == 4 ? 0.5f : float(0.5 / 1.5));
            EXPECT_TRUE(r.load(input));
            r.idle();
            r.render(0.01);
            r.left.clear();
            r.noteOn(note);
            r.render(3.5);
            return writeRendered(r.left, kRate, name);
        };
        const std::string toneOut = render(tone, 72, std::string("our_tone_") + names[mode]);
        const std::string drumOut = mode == 0 ? render(drums, 60, "our_drums") : std::string();
        measure(names[mode], toneOut, drumOut, mode == 4 ? 1.0 : 3.0);
        EXPECT_LE(std::fabs(rows.back().cents), best + 5.0) << names[mode];
    }
    std::printf("%-14s %8s %8s %10s\n", "", "seconds", "cents", "onset ms");
    for (const Row& row : rows) {
        std::printf("%-14s %8.3f %8.2f %10.2f\n", row.who.c_str(), row.seconds, row.cents, row.onsetMs);
        RecordProperty(row.who, std::to_string(row.seconds) + " s, " + std::to_string(row.cents) + " cents, " +
                                    std::to_string(row.onsetMs) + " ms");
    }
}

} // namespace
