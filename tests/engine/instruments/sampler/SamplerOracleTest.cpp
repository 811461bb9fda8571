// The sample-playing instruments against numpy references (tests/engine/instruments/sampler/
// oracle.py): the Sampler's pitch and loop seams against a linear-interpolation resampler, the
// PhysicalModel's fundamental and decay against a waveguide written from the same design.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/instruments/sampler/PhysicalModel.h"
#include "engine/instruments/sampler/Sampler.h"
#include "tests/engine/instruments/sampler/SamplerRig.h"
#include "tools/physical/ExciterGenerator.h"

namespace {

using namespace lumora::test;

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, p))
            out += buffer;
        pclose(p);
    }
    return out;
}

bool haveNumpy() {
    return std::filesystem::exists("/usr/bin/python3") && run("/usr/bin/python3 -c 'import numpy; print(1)' 2>/dev/null") == "1\n";
}

std::string oracle() { return std::string(LUMORA_SOURCE_DIR) + "/tests/engine/instruments/sampler/oracle.py"; }

void writeRaw(const std::string& path, const std::vector<float>& x) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(x.data()), std::streamsize(x.size() * 4));
}

// A loop whose end does not fall on a whole cycle of the played pitch, played a fifth up from a
// loop start inside the file: our output matches the resampled reference (up to the filter's
// gain and phase) to -60 dB, and the pitch to a hundredth of a cent.
TEST(SamplerOracle, PitchAndLoopSeamsMatchTheResampler) {
    if (!haveNumpy())
        GTEST_SKIP() << "python3-numpy is not installed (scripts/install-deps.sh)";
    constexpr float kRate = 48000.0f;
    constexpr int kFrames = 4800, kLoopStart = 1200; // the loop holds 22 cycles of 440 Hz
    std::vector<float> source(kFrames);
    for (int i = 0; i < kFrames; ++i)
        source[size_t(i)] = 0.5f * float(std::sin(2.0 * M_PI * 440.0 * i / kRate));
    const std::string wav = samplerTempPath("oracle.wav"), src = samplerTempPath("oracle_src.f32"),
                      out = samplerTempPath("oracle_out.f32");
    ASSERT_TRUE(writeFloatWav(wav, source, 1, kRate, 60, kLoopStart, kFrames));
    writeRaw(src, source);
    InstrumentRig<Orb::Zx::Sampler> r("Sampler", kRate, 256);
    r.set(r.module->synthBase() + Orb::Zx::ZxSynth::Cutoff, 1.0f);
    ASSERT_TRUE(r.module->setData(Orb::Zx::Sampler::kContentCode, wav.c_str(), int(wav.size()) + 1));
    r.noteOn(67, 100);
    const double step = double(static_cast<Orb::Zx::SamplerVoice*>(r.module->firstVoice())->reader.step);
    std::vector<float> ours;
    r.render(1.0, &ours);
    writeRaw(out, ours);
    std::istringstream answer(run("/usr/bin/python3 '" + oracle() + "' resample '" + out + "' '" + src + "' " +
                                  std::to_string(step) + " " + std::to_string(kLoopStart) + " " + std::to_string(kFrames)));
    double residualDb = 0.0, ourHz = 0.0, refHz = 0.0;
    ASSERT_TRUE(answer >> residualDb >> ourHz >> refHz);
    EXPECT_LT(residualDb, -60.0);
    EXPECT_NEAR(cents(ourHz, refHz), 0.0, 0.01);
    EXPECT_NEAR(cents(ourHz * kRate, 440.0 * std::exp2(7.0 / 12.0)), 0.0, 0.1);
}

// The string's fundamental within a cent of the reference and its decay within 1 dB per second,
// for low, middle and high keys.
TEST(PhysicalModelOracle, FundamentalAndDecayMatchTheWaveguide) {
    if (!haveNumpy())
        GTEST_SKIP() << "python3-numpy is not installed (scripts/install-deps.sh)";
    constexpr float kRate = 44100.0f;
    const std::string folder = samplerTempPath("oracle_exciters");
    std::filesystem::create_directories(folder);
    std::string error;
    ASSERT_TRUE(lumora::exciter::writeExciter(folder, error)) << error;
    const std::string exciter = samplerTempPath("oracle_exciter.f32");
    writeRaw(exciter, lumora::exciter::makeExciter());
    for (int key : {45, 69, 81}) {
        SCOPED_TRACE(key);
        InstrumentRig<Orb::Zx::PhysicalModel> r("PhysicalModel", kRate, 256);
        const std::string path = folder + "/" + lumora::exciter::kFileName;
        ASSERT_TRUE(r.module->setData(Orb::Zx::PhysicalModel::kContent, path.c_str(), int(path.size()) + 1));
        r.noteOn(key, 127);
        std::vector<float> ours;
        r.render(1.5, &ours);
        std::istringstream answer(run("/usr/bin/python3 '" + oracle() + "' string 44100 " + std::to_string(key) +
                                      " 0.95 '" + exciter + "' 1.5"));
        double refHz = 0.0, refSlope = 0.0;
        ASSERT_TRUE(answer >> refHz >> refSlope);
        ASSERT_NEAR(cents(refHz, 440.0 * std::exp2((key - 69) / 12.0)), 0.0, 5.0) << "the reference's own pitch";
        const std::vector<float> steady(ours.begin() + int(0.1 * kRate), ours.end());
        const double hz = repeatFrequency(steady, kRate, refHz);
        EXPECT_NEAR(cents(hz, refHz), 0.0, 1.0);
        // Our decay from the RMS of 50 ms hops, as the reference measures it.
        std::vector<double> t, db;
        const int hop = int(0.05 * kRate);
        for (size_t k = 0; k + size_t(hop) <= steady.size(); k += size_t(hop)) {
            t.push_back(double(k) / kRate);
            db.push_back(toDb(rms(steady.data() + k, size_t(hop))));
        }
        const double n = double(t.size());
        double st = 0, sd = 0, stt = 0, std_ = 0;
        for (size_t i = 0; i < t.size(); ++i) {
            st += t[i], sd += db[i], stt += t[i] * t[i], std_ += t[i] * db[i];
        }
        const double slope = (n * std_ - st * sd) / (n * stt - st * st);
        EXPECT_NEAR(slope, refSlope, 1.0) << "dB per second";
    }
}

} // namespace
