#include "tools/vocal/VocalTableGenerator.h"

#include "engine/core/ZxStageBank.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>

namespace lumora::vocal {

namespace {

constexpr int kNoiseLength = 1 << 16;
constexpr double kLowestGain = 0.1, kHighestGain = 0.65;
// Fixed values the tables keep: the first three vowel frames' gains, the first vowel frame's first
// four coefficients and three phoneme gains.
constexpr float kVowelGains[3] = {0.1016f, 0.1032f, 0.1023f};
constexpr float kFirstVowelCoefficients[4] = {-0.66f, -0.907f, 0.1208f, 0.4104f};
constexpr float kGainW = 0.126f, kGainA = 0.639f, kGainEe = 0.37f;

// Resonances of a sound from three formants, the fourth and fifth at their usual places.
constexpr std::array<Resonance, 5> voiced(double f1, double f2, double f3, double b1 = 80.0,
                                          double b2 = 100.0) {
    return {{{f1, b1}, {f2, b2}, {f3, 150.0}, {3500.0, 250.0}, {4500.0, 300.0}}};
}

} // namespace

const std::vector<Sound>& talkBoxVowels() {
    static const std::vector<Sound> vowels = {
        {"OO", voiced(300, 870, 2240)},  // who'd (PB)
        {"OU", voiced(440, 1020, 2240)}, // hood (PB)
        {"AU", voiced(570, 840, 2410)},  // hawed (PB)
        {"AH", voiced(730, 1090, 2440)}, // hod (PB)
        {"AA", voiced(768, 1333, 2522)}, // open /a/ (H95)
        {"AE", voiced(660, 1720, 2410)}, // had (PB)
        {"EA", voiced(530, 1840, 2480)}, // head (PB)
        {"EE", voiced(270, 2290, 3010)}, // heed (PB)
        {"EH", voiced(390, 1990, 2550)}, // hid (PB)
        {"ER", voiced(490, 1350, 1690)}, // heard (PB)
        {"UH", voiced(640, 1190, 2390)}, // hud (PB)
        {"OH", voiced(497, 910, 2459)},  // hoed (H95)
        {"OO", voiced(300, 870, 2240)},
    };
    return vowels;
}

Sound vowelFrameSource(int frame) {
    // Frame f is chosen by positions f / 42 .. (f + 1) / 42; the Vowel control names vowel
    // int(12.9 x). The frame's formants lie between the two named vowels around its centre
    // (geometric interpolation), each named vowel centred on its own stretch.
    const auto& v = talkBoxVowels();
    const double u = 12.9 * (double(frame) + 0.5) / double(kVowelFrames) - 0.5;
    const int i = std::clamp(int(std::floor(u)), 0, int(v.size()) - 2);
    const double t = std::clamp(u - double(i), 0.0, 1.0);
    Sound s{v[size_t(i)].name, {}};
    for (size_t k = 0; k < s.resonances.size(); ++k) {
        const Resonance& a = v[size_t(i)].resonances[k];
        const Resonance& b = v[size_t(i) + 1].resonances[k];
        s.resonances[k] = {a.hz * std::pow(b.hz / a.hz, t), a.bandwidth + (b.bandwidth - a.bandwidth) * t};
    }
    if (t > 0.5)
        s.name = v[size_t(i) + 1].name;
    return s;
}

const std::vector<Sound>& phonemeSounds() {
    static const std::vector<Sound> sounds = {
        {"w", voiced(290, 610, 2150)},             // semivowel (EW92)
        {"oo", voiced(300, 870, 2240)},            // who'd (PB)
        {"oe", voiced(497, 910, 2459)},            // hoed (H95)
        {"o", voiced(570, 840, 2410)},             // hawed (PB)
        {"or", voiced(470, 780, 1900)},            // hawed with r-colouring (S98)
        {"er", voiced(490, 1350, 1690)},           // heard (PB)
        {"a", voiced(730, 1090, 2440)},            // hod (PB)
        {"u", voiced(640, 1190, 2390)},            // hud (PB)
        {"ah", voiced(768, 1333, 2522)},           // open /a/ (H95)
        {"ae", voiced(660, 1720, 2410)},           // had (PB)
        {"eh", voiced(530, 1840, 2480)},           // head (PB)
        {"i", voiced(390, 1990, 2550)},            // hid (PB)
        {"ee", voiced(270, 2290, 3010)},           // heed (PB)
        {"y", voiced(260, 2070, 3020)},            // semivowel (EW92)
        {"m", voiced(250, 1000, 2200, 100, 200)},  // nasal murmur (S98)
        {"n", voiced(250, 1400, 2300, 100, 200)},  // nasal murmur (S98)
        {"l", voiced(360, 1300, 2700)},            // lateral (EW92)
        {"r", voiced(300, 1060, 1380)},            // retroflex semivowel (EW92)
        {"ng", voiced(250, 1900, 2400, 100, 200)}, // nasal murmur (S98)
        {"v", voiced(250, 1300, 2400, 150, 300)},  // voiced labiodental (S98)
        {"z", voiced(250, 1700, 2600, 150, 300)},  // voiced alveolar (S98)
    };
    return sounds;
}

Entry analyse(const Sound& sound, double rate) {
    std::vector<double> x(kNoiseLength);
    uint32_t state = 22222u;
    for (double& v : x) {
        state = state * 1664525u + 1013904223u;
        v = double(int32_t(state)) / 2147483648.0;
    }
    for (const Resonance& r : sound.resonances) {
        if (r.hz <= 0.0 || r.hz >= rate / 2.0)
            continue;
        const double radius = std::exp(-std::numbers::pi * r.bandwidth / rate);
        const double a1 = 2.0 * radius * std::cos(2.0 * std::numbers::pi * r.hz / rate);
        const double a2 = -radius * radius;
        const double scale = 1.0 - radius; // keeps the levels in range; the gain is set later
        double y1 = 0.0, y2 = 0.0;
        for (double& v : x) {
            const double y = scale * v + a1 * y1 + a2 * y2;
            y2 = y1;
            y1 = y;
            v = y;
        }
    }
    float r[Orb::Zx::kLatticeAnalysisOrder + 1];
    double top = 0.0;
    for (int lag = 0; lag <= Orb::Zx::kLatticeAnalysisOrder; ++lag) {
        double sum = 0.0;
        for (size_t i = 0; i + size_t(lag) < x.size(); ++i)
            sum += x[i + size_t(lag)] * x[i];
        if (lag == 0)
            top = sum;
        r[lag] = float(sum / top);
    }
    float k[Orb::Zx::kLatticeAnalysisOrder] = {};
    Orb::Zx::computeLatticeCoefficients(k, r);
    Entry e{};
    e[0] = 1.0f;
    for (int i = 0; i < kOrder; ++i)
        e[size_t(i) + 1] = k[i];
    return e;
}

double sawLevel(const Entry& entry, double rate) {
    Orb::Zx::ZxLatticeFilter lattice;
    const float gain = entry[0];
    lattice.setup(entry.data() + 1, kOrder, &gain, 1);
    const int n = int(rate) * 2;
    double phase = 0.0, sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const float x = float((2.0 * phase - 1.0) * std::sqrt(3.0));
        phase += 110.0 / rate;
        phase -= std::floor(phase);
        const float y = lattice.tick(x);
        if (i >= n / 2)
            sum += double(y) * double(y);
    }
    return std::sqrt(sum / double(n / 2));
}

double noiseGain(const Entry& entry) {
    // The power gain for white noise is the energy of the impulse response; the lattices' poles
    // lie well inside the unit circle, so 8192 samples hold all of it.
    Orb::Zx::ZxLatticeFilter lattice;
    const float gain = entry[0];
    lattice.setup(entry.data() + 1, kOrder, &gain, 1);
    double energy = 0.0;
    for (int i = 0; i < 8192; ++i) {
        const double y = lattice.tick(i == 0 ? 1.0f : 0.0f);
        energy += y * y;
    }
    return std::sqrt(energy);
}

namespace {
// Gains that give every entry the level `target` (a saw's RMS, see sawLevel).
void levelGains(std::vector<Entry>& entries, double target, double rate) {
    for (Entry& e : entries) {
        e[0] = 1.0f;
        e[0] = float(std::clamp(target / sawLevel(e, rate), kLowestGain, kHighestGain));
    }
}

// Log power response (dB) of an entry's coefficients at kBins frequencies, normalised to mean 0
// (the gain plays no part).
constexpr int kBins = 128;

// cos and sin of (j + 1) w at each bin's w. Log-spaced from 1/256 of the band up, so that the
// low formants weigh as much as the high ones.
struct Bins {
    double cosine[kBins][kOrder], sine[kBins][kOrder];
    Bins() {
        for (int b = 0; b < kBins; ++b) {
            const double w = std::numbers::pi * std::pow(256.0, (double(b) + 0.5) / double(kBins) - 1.0);
            for (int j = 0; j < kOrder; ++j) {
                cosine[b][j] = std::cos(w * double(j + 1));
                sine[b][j] = std::sin(w * double(j + 1));
            }
        }
    }
};

std::array<double, kBins> logResponse(const Entry& e) {
    static const Bins bins;
    // The direct-form polynomial 1 + sum a[j] z^-(j+1) of the lattice (the step-up recursion).
    double a[kOrder] = {}, previous[kOrder];
    for (int i = 0; i < kOrder; ++i) {
        std::copy(a, a + kOrder, previous);
        const double k = e[size_t(i) + 1];
        for (int j = 0; j < i; ++j)
            a[j] = previous[j] + k * previous[i - 1 - j];
        a[i] = k;
    }
    std::array<double, kBins> out{};
    double mean = 0.0;
    for (int b = 0; b < kBins; ++b) {
        double re = 1.0, im = 0.0;
        for (int j = 0; j < kOrder; ++j) {
            re += a[j] * bins.cosine[b][j];
            im -= a[j] * bins.sine[b][j];
        }
        out[size_t(b)] = -10.0 * std::log10(re * re + im * im);
        mean += out[size_t(b)];
    }
    for (double& v : out)
        v -= mean / double(kBins);
    return out;
}

double distance(const Entry& e, const std::array<double, kBins>& target) {
    const auto r = logResponse(e);
    double sum = 0.0;
    for (int b = 0; b < kBins; ++b)
        sum += (r[size_t(b)] - target[size_t(b)]) * (r[size_t(b)] - target[size_t(b)]);
    return sum;
}

// The white-noise power gain of an entry's coefficients (gain 1): 1 / prod(1 - k^2), in dB.
double noisePowerDb(const Entry& e) {
    double product = 1.0;
    for (int i = 1; i <= kOrder; ++i)
        product *= 1.0 - double(e[size_t(i)]) * double(e[size_t(i)]);
    return -10.0 * std::log10(product);
}

// An entry whose first four coefficients are `fixed` and whose other coefficients, searched one at
// a time with a shrinking step (|k| <= 0.98), bring its log response nearest to `analysed`'s and
// its white-noise gain at the fixed `gain` towards unity. The level term is light: the fixed
// coefficients and gain leave room for about +5 dB without losing the first formant's peak.
Entry fitAround(const Entry& analysed, const float (&fixed)[4], float gain) {
    const auto target = logResponse(analysed);
    const double levelDb = -20.0 * std::log10(double(gain));
    const auto cost = [&](const Entry& e) {
        const double level = noisePowerDb(e) - levelDb;
        return distance(e, target) + 0.05 * double(kBins) * level * level;
    };
    Entry e = analysed;
    for (int i = 0; i < 4; ++i)
        e[size_t(i) + 1] = fixed[i];
    double best = cost(e);
    for (double step = 0.25; step > 1e-3;) {
        bool moved = false;
        for (size_t i = 5; i <= size_t(kOrder); ++i) {
            for (double sign : {1.0, -1.0}) {
                Entry trial = e;
                trial[i] = float(std::clamp(double(e[i]) + sign * step, -0.98, 0.98));
                const double d = cost(trial);
                if (d < best) {
                    best = d, e = trial, moved = true;
                    break;
                }
            }
        }
        if (!moved)
            step *= 0.5;
    }
    return e;
}

} // namespace

const Entry& firstVowelFrame() {
    static const Entry e = fitAround(analyse(vowelFrameSource(0)), kFirstVowelCoefficients, kVowelGains[0]);
    return e;
}

std::vector<Entry> vowelTable(double rate) {
    std::vector<Entry> t;
    for (int f = 0; f < kVowelFrames; ++f)
        t.push_back(f == 0 && rate == kTableRate ? firstVowelFrame() : analyse(vowelFrameSource(f), rate));
    // Every frame at every rate passes white noise at unity gain, so the talk box keeps a
    // full-band input near its own level whatever the vowel.
    for (Entry& e : t) {
        e[0] = 1.0f;
        e[0] = float(std::clamp(1.0 / noiseGain(e), kLowestGain, kHighestGain));
    }
    if (rate == kTableRate)
        for (int f = 0; f < 3; ++f)
            t[size_t(f)][0] = kVowelGains[f];
    return t;
}

std::vector<Entry> phonemeTable() {
    std::vector<Entry> t;
    for (const Sound& s : phonemeSounds())
        t.push_back(analyse(s));
    levelGains(t, kGainW * sawLevel(t[0]), kTableRate);
    for (size_t i = 0; i < t.size(); ++i) {
        const std::string name = phonemeSounds()[i].name;
        if (name == "a")
            t[i][0] = kGainA;
        else if (name == "ee")
            t[i][0] = kGainEe;
    }
    return t;
}

std::string tableSource() {
    std::string s =
        "// Written by make_vocal_tables (tools/vocal/VocalTableGenerator.cpp): do not edit; run the\n"
        "// tool to change these tables. Each entry is a gain and 20 reflection coefficients.\n"
        "#include \"engine/effects/vocal/VocalTables.h\"\n\nnamespace Orb::Zx {\n\n";
    char line[64];
    auto write = [&](const char* name, const std::vector<Entry>& table, const auto& label) {
        s += std::string("const float ") + name + "[][21] = {\n";
        for (size_t i = 0; i < table.size(); ++i) {
            s += "    {";
            for (size_t j = 0; j < table[i].size(); ++j) {
                std::snprintf(line, sizeof line, "%s%.9gf", j ? ", " : "", double(table[i][j]));
                s += line;
            }
            s += "}, // ";
            s += label(i);
            s += "\n";
        }
        s += "};\n\n";
    };
    const auto vowelName = [](size_t i) { return std::string(vowelFrameSource(int(i)).name); };
    write("kTalkBoxVowelFrames", vowelTable(), vowelName);
    write("kTalkBoxVowelFramesHigh", vowelTable(kHighTableRate), vowelName);
    write("kPhonemeShapes", phonemeTable(), [](size_t i) { return std::string(phonemeSounds()[i].name); });
    s += "} // namespace Orb::Zx\n";
    return s;
}

} // namespace lumora::vocal
