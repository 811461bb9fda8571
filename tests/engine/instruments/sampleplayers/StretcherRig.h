#pragma once
// A Stretcher in a patch of an engine instance, with generated files written as WAV, notes in
// through the patch and the patch's output collected; and the measurements the tests share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/content/Sample.h"
#include "engine/core/ZxEvent.h"
#include "engine/core/ZxInstance.h"
#include "engine/instruments/sampleplayers/Stretcher.h"
#include "tests/engine/core/EngineTestParts.h"
#include "tests/support/GeneratedWav.h"
#include "tests/support/Signal.h"

namespace stretchertest {

using Orb::Zx::Sample;
using Orb::Zx::Stretcher;
using Orb::Zx::ZxPatch;
using Orb::Zx::ZxVoice;

// A generated file: mono or stereo float frames with their rate, root key, loop and tempo.
struct TestFile {
    std::vector<float> frames; // interleaved
    int channels = 1;
    float rate = 44100.0f;
    int rootKey = 60;
    int loopStart = -1, loopEnd = 0; // a loop when loopEnd > 0
};

// Writes the file as a float WAV under the test temp folder; answers the path. The name carries the
// process id: the test runner runs the tests of one file in parallel processes, and two of them
// writing one file while the other reads it would see a half-written sample.
inline std::string writeFile(const TestFile& f, const std::string& name) {
    const std::string path =
        ::testing::TempDir() + "stretcher_" + std::to_string(::getpid()) + "_" + name + ".wav";
    EXPECT_TRUE(lumora::test::writeFloatWav(path, f.frames, f.channels, f.rate, f.rootKey, f.loopStart, f.loopEnd))
        << path;
    return path;
}

inline TestFile sineFile(double hz, double seconds, float rate = 44100.0f, float level = 0.5f) {
    TestFile f;
    f.rate = rate;
    const int n = int(seconds * rate);
    f.frames.resize(size_t(n));
    for (int i = 0; i < n; ++i)
        f.frames[size_t(i)] = level * float(std::sin(2.0 * M_PI * hz * i / rate));
    return f;
}

// A player type in a patch, notes in through the patch, the output collected.
template <class Player> struct PlayerRig {
    zxtest::EngineRig rig;
    ZxPatch* patch = nullptr;
    Player* player = nullptr;
    std::vector<float> left, right;

    PlayerRig(const char* type, float rate, int block) : rig(2, block, rate) {
        patch = rig.addPatch({type});
        player = zxtest::partAs<Player>(patch, 0);
    }
    float rate() { return rig.info.getSampleRate(); }
    void set(int index, float value) { player->setParameter(index, value); }
    bool load(const std::string& path) {
        return player->setData(Player::kContent, path.c_str(), int(path.size()) + 1);
    }
    void idle() { rig.instance->idle(); }
    void midi(uint8_t a, uint8_t b, uint8_t c) {
        const uint8_t m[3] = {a, b, c};
        patch->handleMidi(m);
    }
    // Renders frames of output, appended to left and right.
    void renderFrames(long frames) {
        const int block = rig.info.getBlockSize();
        while (frames > 0) {
            const int n = int(std::min<long>(block, frames));
            rig.render(n);
            for (int i = 0; i < n; ++i) {
                left.push_back(rig.out(0, i));
                right.push_back(rig.out(1, i));
            }
            frames -= n;
        }
    }
};

struct StretcherRig : PlayerRig<Stretcher> {
    explicit StretcherRig(float rate = 48000.0f, int block = 256) : PlayerRig("Stretcher", rate, block) {}
    void noteOn(int note, int velocity = 127) { midi(0x90, uint8_t(note), uint8_t(velocity)); }
    void noteOff(int note) { midi(0x80, uint8_t(note), 0); }
    // Renders seconds of output, appended to left and right.
    void render(double seconds) { renderFrames(long(seconds * rate() + 0.5)); }
    int liveVoices() const {
        int n = 0;
        for (ZxVoice* v = player->ownVoices(); v; v = v->nextOwn)
            n += v->voiceState > ZxVoice::kKilled;
        return n;
    }
};

// Writes rendered mono audio as a float WAV (for the command-line analysers); answers the path.
inline std::string writeRendered(const std::vector<float>& x, float rate, const std::string& name) {
    TestFile f;
    f.frames = x;
    f.rate = rate;
    return writeFile(f, name);
}

// True when a command-line tool is on the path.
inline bool haveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The onset times aubioonset finds in a file (empty when it fails).
inline std::vector<double> aubioOnsets(const std::string& wav) {
    const std::string list = wav + ".onsets";
    std::vector<double> out;
    if (std::system(("aubioonset -i '" + wav + "' > '" + list + "' 2>/dev/null").c_str()) != 0)
        return out;
    std::ifstream in(list);
    for (double t; in >> t;)
        out.push_back(t);
    return out;
}

// The largest distance from an original onset, scaled by factor, to the nearest stretched one.
inline double worstOnsetError(const std::vector<double>& original, const std::vector<double>& stretched, double factor) {
    double worst = 0.0;
    for (double t : original) {
        double best = 1e9;
        for (double u : stretched)
            best = std::min(best, std::fabs(u - t * factor));
        worst = std::max(worst, best);
    }
    return worst;
}

// The frequency of the strongest spectral line of x[from, from + 32768) (grain boundaries that
// break the phase leave the line where it is).
inline double lineHz(const std::vector<float>& x, size_t from, double rate);

inline double cents(double hz, double reference) {
    return 1200.0 * std::log2(hz / reference);
}

// Seconds from the start until the signal last exceeds a level 40 dB below its peak.
inline double soundingSeconds(const std::vector<float>& x, double rate) {
    double p = 0.0;
    for (float v : x)
        p = std::max(p, double(std::fabs(v)));
    const double floor = p * 0.01;
    size_t last = 0;
    for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > floor)
            last = i;
    return double(last + 1) / rate;
}

inline double lineHz(const std::vector<float>& x, size_t from, double rate) {
    const size_t n = 32768;
    if (x.size() < from + n)
        return 0.0;
    const std::vector<double> spectrum = lumora::test::magnitudeSpectrum(x.data() + from, n);
    return lumora::test::peakFrequency(spectrum, rate, 50.0);
}

} // namespace stretchertest
