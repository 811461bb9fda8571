#pragma once
// Shared set-up of the sample-playing instrument tests: generated WAV and SFZ files in the test
// temporary folder, the instruments in a patch, and a spectrum helper.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/support/GeneratedWav.h"
#include "tests/support/InstrumentRig.h"
#include "tests/support/Signal.h"

namespace lumora::test {

// A path in the test temporary folder, unique to this process.
inline std::string samplerTempPath(const std::string& name) {
    return ::testing::TempDir() + "sampler_" + std::to_string(::getpid()) + "_" + name;
}

// Seconds of a sine at hz (mono float WAV), looped over the whole file when loop is set.
inline std::string writeSineWav(const std::string& name, double hz, double seconds, float rate, int rootKey,
                                bool loop, float amplitude = 0.5f) {
    const int frames = int(seconds * rate);
    std::vector<float> f(size_t(frames), 0.0f);
    for (int i = 0; i < frames; ++i)
        f[size_t(i)] = amplitude * float(std::sin(2.0 * M_PI * hz * i / rate));
    const std::string path = samplerTempPath(name);
    EXPECT_TRUE(writeFloatWav(path, f, 1, rate, rootKey, loop ? 0 : -1, loop ? frames : 0));
    return path;
}

inline std::string writeText(const std::string& name, const std::string& text) {
    const std::string path = samplerTempPath(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

template <class Module> void loadContent(InstrumentRig<Module>& r, uint32_t code, const std::string& path) {
    ASSERT_TRUE(r.module->setData(code, path.c_str(), int(path.size()) + 1)) << path;
}

// Magnitude (dB relative to the largest) of the strongest bin near hz.
inline double bandDb(const std::vector<double>& spectrum, double rate, double hz, double width = 3.0) {
    const double binHz = rate / double(2 * (spectrum.size() - 1));
    double best = 0.0, top = 0.0;
    for (size_t k = 0; k < spectrum.size(); ++k) {
        top = std::max(top, spectrum[k]);
        if (std::fabs(double(k) * binHz - hz) <= width * binHz)
            best = std::max(best, spectrum[k]);
    }
    return toDb(best / top);
}

} // namespace lumora::test
