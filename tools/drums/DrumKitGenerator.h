#pragma once
// Our own kits for the DrumSynth: one sound design per model of each instrument, written as the
// instrument's two kit files, "Content/<Instrument>/<Model>.odss" (the parameter values, relative
// to "KOn") and ".odsm" (macros and the pitch parameter, absolute indices). The designs are the
// table in DrumKitGenerator.cpp: each names the blocks it switches on, the values it sets and the
// macros it offers.
#include <string>
#include <vector>

namespace lumora::drumkit {

struct Macro {
    int macro;     // 0-7
    int parameter; // absolute index
    float minimum, maximum;
    int curve;
    float def;
    std::string name;
};

struct Kit {
    std::string instrument, model;
    std::vector<std::pair<int, float>> values; // absolute index, normalised value
    std::vector<Macro> macros;
    int pitch = 0; // absolute index of the pitch parameter, 0 for none
};

// Every kit: eight instruments, 54 models, in the instrument's list order.
std::vector<Kit> makeDrumKits();
// The two files' texts.
std::string parameterFile(const Kit& kit);
std::string mapFile(const Kit& kit);
// Writes every kit below folder ("<folder>/Content/..."); false with a message on failure.
bool writeDrumKits(const std::string& folder, std::string& error);

} // namespace lumora::drumkit
