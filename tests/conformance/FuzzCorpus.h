#pragma once
// The fuzz targets' inputs as regression tests of the sanitized test build: every file of a
// target's corpus is fed through the target's entry point, and the seeds our own writers make
// are checked (and, with LUMORA_WRITE_FUZZ_SEEDS=1, written into the corpus folder).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace lumora::test {

inline std::filesystem::path corpusFolder(const std::string& target) {
    return std::filesystem::path(LUMORA_SOURCE_DIR) / "tests/fuzz/corpus" / target;
}

// Feeds every corpus file to the entry point; answers how many were fed.
template <class Entry> int replayCorpus(const std::string& target, Entry entry) {
    int fed = 0;
    const auto folder = corpusFolder(target);
    if (!std::filesystem::is_directory(folder))
        return 0;
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
        if (!file.is_regular_file())
            continue;
        std::ifstream in(file.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(file.path().filename().string());
        entry(bytes.data(), bytes.size());
        ++fed;
    }
    return fed;
}

// Writes a seed into the corpus folder when LUMORA_WRITE_FUZZ_SEEDS=1 (regenerating the seeds).
inline void offerSeed(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes) {
    const char* write = std::getenv("LUMORA_WRITE_FUZZ_SEEDS");
    if (!write || std::string(write) != "1")
        return;
    std::filesystem::create_directories(corpusFolder(target));
    std::ofstream out(corpusFolder(target) / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace lumora::test
