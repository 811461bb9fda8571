#pragma once
// Real Standard MIDI Files from Debian packages (the pianobooster course files, mma's drum
// grooves) and what midicsv, an independent reader, counts in them.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engine/sequencers/MidiCsv.h"

namespace seqtest {

// Every ".mid" below the folder, sorted (empty when the folder is missing).
inline std::vector<std::filesystem::path> midiFilesBelow(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    if (std::filesystem::exists(folder))
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            if (entry.path().extension() == ".mid")
                files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

inline std::vector<uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// midicsv's counts of a file's channel events (note-ons with velocity, controllers, bends,
// program changes).
struct CsvCounts {
    int noteOns = 0, controllers = 0, bends = 0, programs = 0;
};
inline CsvCounts countWithMidicsv(const std::filesystem::path& path) {
    CsvCounts c;
    std::istringstream csv(run("/usr/bin/midicsv '" + path.string() + "'"));
    std::string line;
    while (std::getline(csv, line)) {
        if (line.find("Note_on_c") != std::string::npos)
            c.noteOns += line.substr(line.rfind(',') + 1).find_first_not_of(" 0") != std::string::npos ? 1 : 0;
        c.controllers += line.find("Control_c") != std::string::npos ? 1 : 0;
        c.bends += line.find("Pitch_bend_c") != std::string::npos ? 1 : 0;
        c.programs += line.find("Program_c") != std::string::npos ? 1 : 0;
    }
    return c;
}

} // namespace seqtest
