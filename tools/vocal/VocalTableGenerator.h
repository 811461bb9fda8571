#pragma once
// The generator of the voice filters' tables: the talk box's 42 vowel frames and the vocal synth's
// phoneme shapes, each a gain and 20 reflection coefficients of an all-pole lattice.
//
// Each entry is made the same way: white noise (a fixed generator, so the output never changes)
// runs through a cascade of two-pole resonators at the sound's formant frequencies and bandwidths,
// at the rate the lattices run at (44.1 kHz over their three interleaved rows: 14.7 kHz); the
// noise's autocorrelation gives 20 reflection coefficients through the engine's own recursion
// (computeLatticeCoefficients; the first 20 of its coefficients are the 20th-order analysis). The
// gain lies within 0.1 .. 0.65: a vowel frame's passes white noise at unity gain (the talk box
// keeps its input's level), a phoneme shape's makes a 110 Hz sawtooth through every shape sound at
// one level, set by the first shape's fixed gain.
//
// The talk box's rows run at 16 kHz at 48 and 96 kHz: it has a second vowel table analysed at that
// rate from the same sources, so that its vowels keep their formants at every rate.
//
// The first vowel frame keeps four fixed leading coefficients. They pin the first lags of the
// frame's autocorrelation, so the other sixteen are fitted (a coordinate search) to bring the
// whole response's log spectrum as close as it can to the analysis of the frame's "OO".
//
// Formant sources (rounded averages of adult male speakers):
// - Peterson, G. E. and Barney, H. L. (1952), "Control methods used in a study of the vowels",
//   JASA 24(2): the vowels of heed, hid, head, had, hod, hawed, hood, who'd, hud, heard.
// - Hillenbrand, J., Getty, L. A., Clark, M. J. and Wheeler, K. (1995), "Acoustic characteristics
//   of American English vowels", JASA 97(5): /o/ (hoed) and the open /a/.
// - Stevens, K. N. (1998), "Acoustic Phonetics", MIT Press, and Espy-Wilson, C. Y. (1992),
//   "Acoustic measures for linguistic features distinguishing the semivowels /w j r l/", JASA
//   92(2): the semivowels, the nasal murmurs and the voiced fricatives' low resonances.
// Bandwidths follow the usual rule of thumb (about 80, 100, 150 and 250 Hz for the first four
// formants, wider for nasals and fricatives).
#include <array>
#include <string>
#include <vector>

namespace lumora::vocal {

inline constexpr double kTableRate = 14700.0;     // the lattices' row rate at 44.1 kHz
inline constexpr double kHighTableRate = 16000.0; // the talk box's row rate at 48 and 96 kHz
inline constexpr int kOrder = 20;
inline constexpr int kVowelFrames = 42;

struct Resonance {
    double hz, bandwidth;
};

// One entry's source: its name and up to five resonances (unused ones have hz 0).
struct Sound {
    const char* name;
    std::array<Resonance, 5> resonances;
};

// One generated entry: gain, then 20 reflection coefficients.
using Entry = std::array<float, kOrder + 1>;

// The 13 vowels the talk box's Vowel control names, "OO" .. "OH" and "OO" again.
const std::vector<Sound>& talkBoxVowels();
// The source of vowel frame f (0..41): its formants interpolated between the named vowels.
Sound vowelFrameSource(int frame);
// The phoneme shapes of the vocal synth, "w" .. "ng", "v" and "z", in its table's order.
const std::vector<Sound>& phonemeSounds();

// Analyses one source at a row rate (gain 1: the level is set by the caller).
Entry analyse(const Sound& sound, double rate = kTableRate);
// RMS of a 110 Hz sawtooth of RMS 1 filtered by an entry at its gain, at a row rate.
double sawLevel(const Entry& entry, double rate = kTableRate);
// RMS gain of an entry's lattice at its gain for white noise.
double noiseGain(const Entry& entry);

// The finished tables, with the fixed values put in (the vowel frames at either row rate; the
// fixed values belong to the 14.7 kHz table).
std::vector<Entry> vowelTable(double rate = kTableRate);
std::vector<Entry> phonemeTable();

// The C++ source the engine compiles in (engine/effects/vocal/VocalTables.cpp).
std::string tableSource();

} // namespace lumora::vocal
