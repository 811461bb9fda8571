#pragma once
// A scratch folder under the system's temporary folder, removed with everything in it at the end
// of the test.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace lumora::test {

struct ScratchFolder {
    std::filesystem::path path;
    ScratchFolder() {
        std::random_device rd;
        path = std::filesystem::temp_directory_path() / ("lumoramax-" + std::to_string(rd()));
        std::filesystem::create_directories(path);
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    // Writes a file of `size` zero bytes.
    void file(const std::string& name, size_t size = 836) const {
        std::ofstream(path / name, std::ios::binary) << std::string(size, '\0');
    }
    std::string folder() const { return path.string() + "/"; }
};

} // namespace lumora::test
