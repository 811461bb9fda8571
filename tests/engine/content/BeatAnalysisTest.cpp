#include "engine/content/BeatAnalysis.h"

#include "engine/content/SampleFile.h"
#include "engine/content/ZxFile.h"
#include "tests/engine/content/MemorySample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

using Orb::Zx::BeatAnalysis;
using Orb::Zx::OnsetTracker;
using Orb::Zx::Sample;
namespace fs = std::filesystem;

namespace {

// A click track: a 1.5 ms decaying broadband click every 60 / bpm seconds.
std::vector<double> clickTrack(double rate, double bpm, double seconds, std::vector<int>* clicks) {
    std::vector<double> v(size_t(rate * seconds), 0.0);
    std::mt19937 noise(7);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    const int clickLength = int(0.0015 * rate);
    for (double t = 0; t < seconds - 0.01; t += 60.0 / bpm) {
        const int at = int(std::lround(t * rate));
        clicks->push_back(at);
        for (int i = 0; i < clickLength && at + i < int(v.size()); ++i)
            v[size_t(at + i)] = 0.8 * uniform(noise) * std::exp(-4.0 * i / clickLength);
    }
    return v;
}

enum Hit { kKick, kSnare, kHat };

// Drum-like hits, identical every time they repeat: a kick (a sine falling from 150 to 50 Hz),
// a snare (a 190 Hz tone and noise) and a closed hat (high-passed noise).
std::vector<double> hitSound(Hit hit, double rate) {
    std::mt19937 noise(hit == kSnare ? 11 : 23);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    const double seconds = hit == kKick ? 0.25 : hit == kSnare ? 0.18 : 0.05;
    std::vector<double> v(size_t(seconds * rate));
    double phase = 0, previous = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        const double t = double(i) / rate;
        if (hit == kKick) {
            phase += 2 * M_PI * (50 + 100 * std::exp(-t * 30)) / rate;
            v[i] = 0.9 * std::sin(phase) * std::exp(-t * 14);
        } else if (hit == kSnare) {
            v[i] = (0.35 * std::sin(2 * M_PI * 190 * t) + 0.5 * uniform(noise)) * std::exp(-t * 22);
        } else {
            const double n = uniform(noise);
            v[i] = 0.5 * (n - previous) * std::exp(-t * 80);
            previous = n;
        }
    }
    // A 20 ms fade to silence, so the end of a hit is no click of its own.
    const size_t fade = size_t(0.02 * rate);
    for (size_t i = 0; i < fade; ++i)
        v[v.size() - 1 - i] *= 0.5 - 0.5 * std::cos(M_PI * double(i) / double(fade));
    return v;
}

// A drum loop of eighth notes; positions fall on whole analysis frames so repeats are identical.
std::vector<double> drumLoop(double rate, const std::vector<Hit>& pattern, int step, std::vector<int>* onsets) {
    std::vector<double> v(pattern.size() * size_t(step), 0.0);
    for (size_t k = 0; k < pattern.size(); ++k) {
        const std::vector<double> sound = hitSound(pattern[k], rate);
        onsets->push_back(int(k) * step);
        for (size_t i = 0; i < sound.size() && k * size_t(step) + i < v.size(); ++i)
            v[k * size_t(step) + i] += sound[i];
    }
    return v;
}

// The sanitizer build runs a part of the wide tempo sweeps (the Release build runs them whole).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// One hit of a groove: where it falls, in beats from the start of its bar, and what it is.
struct GrooveHit {
    double beat;
    Hit hit;
};

// A loop of whole bars of four beats at bpm and `extra` seconds, each bar playing the hits of
// `bar`, all of them `leadIn` seconds late (hits running past the end are cut there).
std::vector<double> groove(double rate, double bpm, int bars, const std::vector<GrooveHit>& bar, double leadIn = 0,
                           double extra = 0) {
    const double beat = 60.0 / bpm;
    const size_t frames = size_t(std::lround((bars * 4 * beat + extra) * rate));
    std::vector<double> v(frames, 0.0);
    for (int b = 0; b < bars; ++b)
        for (const GrooveHit& h : bar) {
            const std::vector<double> sound = hitSound(h.hit, rate);
            const size_t at = size_t(std::lround(((b * 4 + h.beat) * beat + leadIn) * rate));
            for (size_t i = 0; i < sound.size() && at + i < frames; ++i)
                v[at + i] += sound[i];
        }
    return v;
}

// Kicks on 1 and 3, snares on 2 and 4, hats between them: the eighths the loops are made of.
const std::vector<GrooveHit> kRockEighths = {{0, kKick}, {0.5, kHat}, {1, kSnare}, {1.5, kHat},
                                             {2, kKick}, {2.5, kHat}, {3, kSnare}, {3.5, kHat}};

std::unique_ptr<BeatAnalysis> analyse(const Sample& s) {
    const std::vector<float> mono = Orb::Zx::mixDownToMono(s.data, s.depth, s.channels, s.frames);
    return std::make_unique<BeatAnalysis>(mono.data(), &s, nullptr);
}

// The largest distance from each expected onset to the nearest slice start, in seconds.
double worstMiss(const BeatAnalysis& a, const std::vector<int>& expected, double rate) {
    double worst = 0;
    for (int e : expected) {
        double best = 1e9;
        for (int i = 0; i < a.sliceCount; ++i)
            best = std::min(best, std::fabs(double(a.slice(i).onset - e)));
        worst = std::max(worst, best / rate);
    }
    return worst;
}

bool haveTool(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

std::unique_ptr<Sample> readWav(const fs::path& path) {
    std::unique_ptr<Orb::Zx::ZxFile> file(Orb::Zx::openStdioFile(path.c_str(), false));
    if (!file)
        return nullptr;
    auto s = std::make_unique<Sample>(path.filename().c_str(), nullptr, 0, nullptr);
    Orb::Zx::SampleFile reader;
    if (!reader.read(s.get(), file.get(), 0, true, 0.0f))
        return nullptr;
    return s;
}

fs::path scratch(const std::string& name) {
    const fs::path folder = fs::path(LUMORA_BINARY_DIR) / "beat-analysis";
    fs::create_directories(folder);
    return folder / name;
}

} // namespace

// A click track at 120 bpm gives 120 bpm and one slice per click, at every rate sox writes
// (the tracker's windows and rings grow with the rate), stereo and in every in-memory form.
TEST(BeatAnalysis, ClickTrackGivesItsTempoAndOneSlicePerClick) {
    const struct {
        double rate;
        int channels, depth;
    } cases[] = {{44100, 1, 32}, {48000, 2, 16}, {44100, 2, 24}, {96000, 1, 32}, {352800, 1, 32}, {384000, 1, 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz x" << c.channels << ", " << c.depth << " bit");
        std::vector<int> clicks;
        const std::vector<double> mono = clickTrack(c.rate, 120.0, 8.0, &clicks);
        std::vector<double> interleaved;
        for (double v : mono)
            for (int ch = 0; ch < c.channels; ++ch)
                interleaved.push_back(v / c.channels);
        auto s = zxtest::memorySample(interleaved, c.channels, c.depth, float(c.rate));
        const auto a = analyse(*s);
        EXPECT_NEAR(a->tempo, 120.0, 0.5);
        EXPECT_EQ(a->sliceCount, int(clicks.size()));
        EXPECT_LT(worstMiss(*a, clicks, c.rate), 0.005);
        std::printf("[ accuracy ] %.0f Hz x%d %d bit: %.3f bpm, %d slices, largest distance %.2f ms\n", c.rate,
                    c.channels, c.depth, double(a->tempo), a->sliceCount, worstMiss(*a, clicks, c.rate) * 1000);
        EXPECT_EQ(a->frameLength, c.rate < 65536 ? 128 : c.rate < 131072 ? 256 : 1024);
    }
    std::vector<int> clicks;
    auto slower = zxtest::memorySample(clickTrack(44100, 100.0, 8.0, &clicks), 1, 32);
    EXPECT_NEAR(analyse(*slower)->tempo, 100.0, 0.5);
}

// A loop of repeated drum hits: a slice at every hit, the three kinds in different groups with
// every group holding one kind only, and the prototypes picked from the right kinds.
TEST(BeatAnalysis, DrumLoopSlicesEveryHitAndGroupsRepeatedHits) {
    const double rate = 44100;
    std::vector<Hit> pattern;
    for (int bar = 0; bar < 5; ++bar)
        for (Hit h : {kKick, kHat, kSnare, kHat, kKick, kKick, kSnare, kHat})
            pattern.push_back(h);
    std::vector<int> onsets;
    const int step = 172 * 128; // about 120 bpm in eighth notes, on whole frames
    auto s = zxtest::memorySample(drumLoop(rate, pattern, step, &onsets), 1, 32);
    const auto a = analyse(*s);
    if (std::getenv("BEAT_DEBUG"))
        for (int i = 0; i < a->sliceCount; ++i)
            std::printf("slice %d at %d (%.3f steps) group %d flags %d\n", i, a->slice(i).onset,
                        double(a->slice(i).onset) / step, a->slice(i).group, a->slice(i).flags);
    ASSERT_EQ(a->sliceCount, int(pattern.size()));
    EXPECT_LT(worstMiss(*a, onsets, rate), 0.005);
    std::map<int, std::set<Hit>> kindsByGroup;
    std::map<Hit, std::set<int>> groupsByKind;
    for (int i = 0; i < a->sliceCount; ++i) {
        kindsByGroup[a->slice(i).group].insert(pattern[size_t(i)]);
        groupsByKind[pattern[size_t(i)]].insert(a->slice(i).group);
        EXPECT_GE(a->slice(i).group, 0);
        EXPECT_LT(a->slice(i).group, 16);
    }
    for (const auto& [group, kinds] : kindsByGroup)
        EXPECT_EQ(kinds.size(), 1u) << "group " << group << " mixes kinds of hits";
    EXPECT_LE(kindsByGroup.size(), 16u);
    EXPECT_LE(groupsByKind[kHat].size(), 4u) << "repeated hats share groups";
    EXPECT_EQ(pattern[size_t(a->kickSlice)], kKick);
    EXPECT_EQ(pattern[size_t(a->snareSlice)], kSnare);
    EXPECT_EQ(pattern[size_t(a->closedHatSlice)], kHat);
    EXPECT_TRUE(a->slice(a->kickSlice).flags & BeatAnalysis::kLow);
    EXPECT_TRUE(a->slice(a->closedHatSlice).flags & BeatAnalysis::kHigh);
    for (int g = 0; g < 16; ++g) {
        if (a->groupSlices[g] >= 0) {
            EXPECT_EQ(a->slice(a->groupSlices[g]).group, g) << "a group's representative belongs to it";
        }
    }
}

// The file's own slices and tempo win: no detection runs, close slices merge, and only the
// tempo is offered for storage.
TEST(BeatAnalysis, FileSlicesAndTempoAreKept) {
    std::vector<int> clicks;
    auto s = zxtest::memorySample(clickTrack(44100, 120.0, 4.0, &clicks), 1, 32);
    s->tempo = 97.0f;
    s->slices = {{0, 0.0f}, {1000, 0.1f}, {30000, 1.0f}, {31000, 1.1f}, {90000, 3.0f}, {176400, 6.0f}};
    const auto a = analyse(*s);
    EXPECT_EQ(a->tempo, 97.0f);
    ASSERT_EQ(a->sliceCount, 3) << "slices closer than 50 ms to the previous one merge";
    EXPECT_EQ(a->slice(1).onset, 30000);
    EXPECT_EQ(a->slice(1).beat, 1.0f);
    EXPECT_EQ(a->slice(2).onset, 90000);
    EXPECT_EQ(a->slice(3).onset, s->frames);
    EXPECT_EQ(a->slice(3).beat, 6.0f);
    uint32_t tag = 0;
    int32_t size = 0;
    const void* stored = a->storedData(&tag, &size);
    EXPECT_EQ(tag, Orb::Zx::fourCC("B3ta"));
    EXPECT_EQ(size, 4);
    EXPECT_EQ(*static_cast<const float*>(stored), 97.0f);
}

// Without attacks or length the analysis still answers: one slice and a tempo from the length.
TEST(BeatAnalysis, QuietShortAndOddSamplesGetOneSliceAndAGuessedTempo) {
    const struct {
        const char* what;
        double rate, seconds;
        bool tone;
        float tempo;
    } cases[] = {
        {"4 s of a steady tone", 44100, 4.0, true, 120.0f},
        {"3 s of silence", 44100, 3.0, false, 80.0f},
        {"1 s", 44100, 1.0, true, 120.0f},
        {"a few frames", 44100, 0.01, true, 120.0f},
        {"a rate of 100 Hz", 100, 4.0, true, 120.0f},
        {"a rate of 3 Hz", 3, 4.0, true, 120.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> v(size_t(std::max(1.0, c.rate * c.seconds)));
        for (size_t i = 0; c.tone && i < v.size(); ++i)
            v[i] = 0.5 * std::sin(double(i) * 0.1);
        auto s = zxtest::memorySample(v, 1, 32, float(c.rate));
        const auto a = analyse(*s);
        EXPECT_EQ(a->sliceCount, 1);
        EXPECT_EQ(a->slice(1).onset, s->frames);
        EXPECT_NEAR(a->tempo, c.tempo, 0.01);
        EXPECT_GE(a->frameLength, 1);
    }
    // The steps run on their own with a rate that is no rate: no division by zero, no endless halving.
    std::vector<double> tone(44100, 0.25);
    auto s = zxtest::memorySample(tone, 1, 32);
    auto a = analyse(*s);
    for (float bad : {0.0f, -5.0f, NAN, INFINITY}) {
        a->guessTempo(bad);
        EXPECT_TRUE(std::isfinite(a->tempo));
        a->analyseBands(nullptr, 100, bad);
        EXPECT_EQ(a->frameCount, 0);
    }
}

TEST(BeatAnalysis, RefineSliceEndFindsThePointOfSymmetryInEveryForm) {
    // A tone whose local symmetry point (a peak of the sine) lies before the given end.
    const double rate = 44100;
    std::vector<double> v(20000);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = 0.6 * std::cos(2 * M_PI * (double(i) - 9000.0) / 400.0);
    for (int depth : {32, 16, 24})
        for (int channels : {1, 2}) {
            SCOPED_TRACE(::testing::Message() << depth << " bit x" << channels);
            std::vector<double> interleaved;
            for (double x : v)
                for (int c = 0; c < channels; ++c)
                    interleaved.push_back(x);
            auto s = zxtest::memorySample(interleaved, channels, depth, float(rate));
            int end = 9150;
            const float factor = BeatAnalysis::refineSliceEnd(nullptr, s.get(), float(rate), 1000, &end, 64);
            EXPECT_EQ((end - 32) % 200, 0) << "the search settles on a peak or trough: " << end;
            EXPECT_NEAR(factor, std::min(0.2 * rate / (end - 1000), 0.35), 1e-6);
        }
    auto s = zxtest::memorySample(v, 1, 32, float(rate));
    int end = 1100;
    EXPECT_EQ(BeatAnalysis::refineSliceEnd(nullptr, s.get(), float(rate), 1000, &end, 64), 0.0f);
    EXPECT_EQ(end, 1100) << "a slice shorter than three windows stays";
    end = 50000;
    EXPECT_EQ(BeatAnalysis::refineSliceEnd(nullptr, s.get(), float(rate), 1000, &end, 64), 0.0f);
    EXPECT_EQ(end, 50000) << "an end past the data is refused";
    end = 5000;
    EXPECT_EQ(BeatAnalysis::refineSliceEnd(nullptr, nullptr, float(rate), 1000, &end, 64), 0.0f);
    for (float bad : {0.0f, -1.0f, NAN, INFINITY})
        EXPECT_EQ(BeatAnalysis::refineSliceEnd(nullptr, s.get(), bad, 1000, &end, 64), 0.0f);
    EXPECT_EQ(end, 5000);
}

// A dense click track: more slices than the 64 considered for groups. The first 64 group
// entries end in sixteen groups (fewer where clicks whose band energies lie within 3 % of each
// other share one); slices left out keep their own index; the debug dump lists every frame and
// slice.
TEST(BeatAnalysis, ManySlicesAndTheDebugDump) {
    std::vector<int> clicks;
    auto s = zxtest::memorySample(clickTrack(44100, 500.0, 10.0, &clicks), 1, 32);
    const auto a = analyse(*s);
    ASSERT_GT(a->sliceCount, 70);
    std::set<int> groups;
    int leftOut = 0;
    for (int i = 0; i < a->sliceCount; ++i) {
        const int g = a->slice(i).group;
        EXPECT_TRUE((g >= 0 && g < 16) || g == i) << "slice " << i << " group " << g;
        if (g < 16)
            groups.insert(g);
        else
            ++leftOut;
    }
    EXPECT_LE(groups.size(), 16u);
    EXPECT_GE(groups.size(), 12u);
    EXPECT_GE(leftOut, a->sliceCount - 64) << "slices beyond the 64 entries keep their own index";
    std::string dump;
    a->debugSink = &dump;
    a->dumpCsv();
    EXPECT_EQ(dump.rfind("63,125,250,500,1k,2k,4k,8k,16k,Env,Att\n", 0), 0u);
    EXPECT_NE(dump.find("\n\n\n63,125,250,500,1k,2k,4k,8k,16k,Peak,Pos,Slice\n"), std::string::npos);
    EXPECT_NE(dump.find("," + std::to_string(s->frames) + ",Total\n\n\n"), std::string::npos);
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), a->frameCount + a->sliceCount + 7);
}

// The slice starts against aubioonset on the same files (clear onsets only), at its finest hop:
// at its default hop of 256 samples aubio itself places sox's bursts up to 8 ms early.
TEST(BeatAnalysis, SliceStartsAgreeWithAubioonset) {
    if (!haveTool("aubioonset") || !haveTool("sox"))
        GTEST_SKIP() << "aubioonset (aubio-tools) or sox is missing";
    std::vector<Hit> pattern;
    for (int bar = 0; bar < 2; ++bar)
        for (Hit h : {kKick, kHat, kSnare, kHat, kKick, kKick, kSnare, kHat})
            pattern.push_back(h);
    std::vector<int> onsets;
    const double rate = 44100;
    const std::vector<double> loop = drumLoop(rate, pattern, 20000, &onsets);
    // The drum loop converted by sox, and tone bursts made by sox itself (twelve 50 ms bursts of
    // 1 kHz, one every 0.5 s at 48 kHz): onsets aubio finds clearly.
    const struct {
        const char* name;
        const std::vector<double>* signal;
        const char* made;
    } files[] = {{"loop.wav", &loop, nullptr},
                 {"bursts.wav", nullptr, "synth 0.05 sine 1000 fade 0 0.05 0.04 pad 0 0.45 repeat 11"}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const fs::path wav = scratch(f.name);
        std::string command;
        if (f.signal) {
            const fs::path raw = scratch(std::string(f.name) + ".f32");
            std::ofstream out(raw, std::ios::binary);
            for (double x : *f.signal) {
                const float v = float(x);
                out.write(reinterpret_cast<const char*>(&v), 4);
            }
            command = "sox -t f32 -r 44100 -c 1 '" + raw.string() + "' -b 16 '" + wav.string() + "'";
        } else {
            command = "sox -n -r 48000 -b 16 '" + wav.string() + "' " + f.made;
        }
        ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;
        auto s = readWav(wav);
        ASSERT_TRUE(s);
        const auto a = analyse(*s);
        const std::string list = scratch(std::string(f.name) + ".onsets").string();
        ASSERT_EQ(std::system(("aubioonset -H 64 -i '" + wav.string() + "' > '" + list + "' 2>/dev/null").c_str()), 0);
        std::vector<double> aubio;
        std::ifstream in(list);
        for (double t; in >> t;)
            aubio.push_back(t);
        ASSERT_FALSE(aubio.empty());
        double worst = 0;
        for (int i = 0; i < a->sliceCount; ++i) {
            double best = 1e9;
            for (double t : aubio)
                best = std::min(best, std::fabs(t - a->slice(i).onset / double(s->rate)));
            worst = std::max(worst, best);
        }
        std::printf("[ aubioonset ] %s: %d slices, %zu aubio onsets, largest distance %.2f ms\n", f.name,
                    a->sliceCount, aubio.size(), worst * 1000);
        EXPECT_LT(worst, 0.0055);
        EXPECT_EQ(a->sliceCount, int(aubio.size()));
    }
}

// Tracker pieces on a hand-made onset list.
TEST(OnsetTracker, StrengthsAndTheTempoOfAnEvenGrid) {
    OnsetTracker t;
    t.init(44100);
    std::vector<int> clicks;
    const std::vector<double> v = clickTrack(44100, 120.0, 8.0, &clicks);
    int emitted = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        int p = int(i);
        float strength = 0;
        if (t.process(v[i] + 1e-8, &p, &strength, false)) {
            ++emitted;
            EXPECT_GT(strength, 0.0f);
            EXPECT_LE(strength, 1.0f);
        }
    }
    int p = int(v.size());
    float strength = 0;
    emitted += t.process(0.0, &p, &strength, true) ? 1 : 0;
    EXPECT_EQ(emitted, int(clicks.size()));
    EXPECT_EQ(t.onsets()[0].position, 0) << "an onset inside the first 15 ms moves to 0";
    EXPECT_EQ(t.analysedLength(), int(v.size()));
    EXPECT_NEAR(t.gridFit(22050.0, 0, int(t.onsets().size()) - 1), 1.0, 0.05);
    EXPECT_LT(t.gridFit(22050.0 * 0.77, 0, int(t.onsets().size()) - 1), 0.7);
    int anchor = -1, perBar = 0, unit = 0;
    double bps = 0, confidence = 0;
    t.estimateTempo(&anchor, &bps, &confidence, &perBar, &unit);
    EXPECT_NEAR(bps * 60, 120.0, 0.5);
    EXPECT_EQ(perBar, 4);
    EXPECT_EQ(unit, 4);
    EXPECT_GT(confidence, 0.0);
    EXPECT_LE(confidence, 1.0);
}

// Beyond sixteen slices the groups are merged: identical hits share groups, distinct sounds never
// do. 32 copies of one hit, and 16 kicks and 16 hats in turn, each kind in at most the four
// prototype groups, no group holding two kinds: with the hits on the 128-frame analysis grid and
// 22050 frames apart (120 bpm in eighths at 44.1 kHz), where each hit meets the grid elsewhere.
TEST(BeatAnalysis, RepeatedHitsShareGroupsBeyondSixteenSlices) {
    const double rate = 44100;
    for (int step : {172 * 128, 22050, 22000 + 77})
    for (const std::vector<Hit>& kinds : {std::vector<Hit>{kSnare}, std::vector<Hit>{kKick, kHat}}) {
        SCOPED_TRACE(::testing::Message() << kinds.size() << " kinds, " << step << " frames apart");
        std::vector<Hit> pattern;
        for (int i = 0; i < 32; ++i)
            pattern.push_back(kinds[size_t(i) % kinds.size()]);
        std::vector<int> onsets;
        auto s = zxtest::memorySample(drumLoop(rate, pattern, step, &onsets), 1, 32);
        const auto a = analyse(*s);
        ASSERT_EQ(a->sliceCount, 32);
        std::map<int, std::set<Hit>> kindsByGroup;
        std::map<Hit, std::set<int>> groupsByKind;
        for (int i = 0; i < a->sliceCount; ++i) {
            kindsByGroup[a->slice(i).group].insert(pattern[size_t(i)]);
            groupsByKind[pattern[size_t(i)]].insert(a->slice(i).group);
        }
        for (const auto& [group, kindsIn] : kindsByGroup)
            EXPECT_EQ(kindsIn.size(), 1u) << "group " << group << " mixes kinds of hits";
        for (Hit h : kinds)
            EXPECT_LE(groupsByKind[h].size(), 4u) << "copies of hit " << int(h) << " spread over groups";
        EXPECT_EQ(groupsByKind.size(), kinds.size());
    }
}

// Loops of 1, 2 and 4 bars from 70 to 170 bpm, as clicks on the beats and as a drum pattern of
// kicks, snares and eighth-note hats, at both common rates: the tempo is the one whose beat grid
// fits the onsets, not one at 2/3 or 4/3 of it.
TEST(BeatAnalysis, LoopTempoIsTheOneItsBeatGridFits) {
    int wrong = 0;
    for (double rate : {44100.0, 48000.0})
        for (bool drums : {false, true})
            for (double bpm : {70.0, 90.0, 100.0, 120.0, 140.0, 150.0, 170.0})
                for (int bars : {1, 2, 4}) {
                    SCOPED_TRACE(testing::Message() << rate << " Hz, " << (drums ? "drums" : "clicks") << ", " << bpm
                                                    << " bpm, " << bars << " bars");
                    const double beat = 60.0 / bpm;
                    const size_t frames = size_t(std::lround(bars * 4 * beat * rate));
                    std::vector<double> v(frames, 0.0);
                    std::vector<int> clicks;
                    if (!drums) {
                        const std::vector<double> c = clickTrack(rate, bpm, bars * 4 * beat, &clicks);
                        std::copy(c.begin(), c.begin() + std::min(c.size(), frames), v.begin());
                    } else {
                        v = groove(rate, bpm, bars, kRockEighths);
                    }
                    auto s = zxtest::memorySample(v, 1, 32, float(rate));
                    const auto a = analyse(*s);
                    wrong += std::fabs(a->tempo - bpm) > 0.5;
                    EXPECT_NEAR(a->tempo, bpm, 0.5);
                }
    // An even pulse whose length reveals no bar: eight seconds of clicks.
    for (double rate : {44100.0, 48000.0})
        for (double bpm : {70.0, 90.0, 100.0, 120.0, 140.0, 150.0, 170.0}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, 8 s of clicks at " << bpm << " bpm");
            std::vector<int> clicks;
            auto s = zxtest::memorySample(clickTrack(rate, bpm, 8.0, &clicks), 1, 32, float(rate));
            const auto a = analyse(*s);
            wrong += std::fabs(a->tempo - bpm) > 0.5;
            EXPECT_NEAR(a->tempo, bpm, 0.5);
        }
    std::printf("[ accuracy ] %d of 98 loops at a wrong tempo\n", wrong);
}

// Hip-hop and half-time grooves from 60 to 100 bpm, in 1, 2 and 4 bars: their snares mark the
// beat, so they read at their own tempo, not at twice it (where the bar search also finds bars).
TEST(BeatAnalysis, BackbeatGroovesReadAtTheirOwnTempo) {
    std::vector<GrooveHit> boomBap = {{0, kKick}, {1, kSnare}, {1.75, kKick}, {3, kSnare}};
    std::vector<GrooveHit> kickOnTheAnd = {{0, kKick}, {1, kSnare}, {1.5, kKick}, {3, kSnare}};
    std::vector<GrooveHit> halfTime = {{0, kKick}, {2, kSnare}};
    std::vector<GrooveHit> kickOnTheAndWithHats = kickOnTheAnd;
    for (int k = 0; k < 8; ++k)
        boomBap.push_back({k * 0.5, kHat}), kickOnTheAndWithHats.push_back({k * 0.5, kHat});
    for (int k = 0; k < 16; ++k)
        halfTime.push_back({k * 0.25, kHat});
    const struct {
        const char* name;
        const std::vector<GrooveHit>* bar;
    } grooves[] = {{"boom-bap", &boomBap},
                   {"kick on 1 and 2.5", &kickOnTheAnd},
                   {"kick on 1 and 2.5 with hats", &kickOnTheAndWithHats},
                   {"half-time", &halfTime}};
    int wrong = 0, loops = 0;
    for (const auto& g : grooves)
        for (double bpm : {60.0, 70.0, 80.0, 85.0, 90.0, 95.0, 100.0})
            for (int bars : {1, 2, 4}) {
                if (kSanitized && (bars == 4 || (bpm != 70.0 && bpm != 95.0)))
                    continue;
                SCOPED_TRACE(testing::Message() << g.name << ", " << bpm << " bpm, " << bars << " bars");
                auto s = zxtest::memorySample(groove(44100, bpm, bars, *g.bar), 1, 32);
                const auto a = analyse(*s);
                ++loops;
                wrong += std::fabs(a->tempo - bpm) > 0.5;
                EXPECT_NEAR(a->tempo, bpm, 0.5);
            }
    std::printf("[ accuracy ] %d of %d backbeat grooves at a wrong tempo\n", wrong, loops);
}

// Loops whose hits all come 0 to 100 ms late, in whole bars and in whole bars and the lead-in:
// the tempo is the hits' grid (and the loop's whole bars), not the time from the first hit to
// the end.
TEST(BeatAnalysis, ALateFirstHitKeepsTheTempo) {
    int wrong = 0, loops = 0;
    double worst = 0;
    for (bool wholeBars : {true, false})
        for (double bpm : {90.0, 120.0, 174.0})
            for (int bars : {1, 2})
                for (double lead : {0.0, 0.01, 0.02, 0.03, 0.04, 0.05, 0.06, 0.08, 0.1}) {
                    if (kSanitized && (bars == 2 || (lead != 0.0 && lead != 0.04 && lead != 0.1)))
                        continue;
                    SCOPED_TRACE(testing::Message() << bpm << " bpm, " << bars << " bars" << (wholeBars ? "" : " and the lead-in")
                                                    << ", " << lead * 1000 << " ms late");
                    auto s = zxtest::memorySample(groove(44100, bpm, bars, kRockEighths, lead, wholeBars ? 0 : lead), 1, 32);
                    const auto a = analyse(*s);
                    ++loops;
                    wrong += std::fabs(a->tempo - bpm) > 0.05;
                    worst = std::max(worst, std::fabs(a->tempo - bpm));
                    EXPECT_NEAR(a->tempo, bpm, 0.05);
                }
    std::printf("[ accuracy ] %d of %d late loops off by more than 0.05 bpm, worst %.2f bpm\n", wrong, loops, worst);
}
