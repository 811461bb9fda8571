#pragma once
// Reading our MIDI files back with midicsv: the file is written to the temporary folder and
// midicsv's text answer returned.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace seqtest {

inline bool haveMidicsv() { return std::filesystem::exists("/usr/bin/midicsv"); }

// The standard output of a command.
inline std::string run(const std::string& command) {
    std::string out;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

inline std::string tempFile(const std::string& name, const uint8_t* bytes, int length) {
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), length);
    return path;
}

inline std::string midicsv(const std::string& name, const uint8_t* bytes, int length) {
    return run("/usr/bin/midicsv " + tempFile(name, bytes, length));
}

} // namespace seqtest
