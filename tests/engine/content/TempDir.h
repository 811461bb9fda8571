#pragma once
// A scratch folder per test, removed afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace zxtest {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        path = std::filesystem::temp_directory_path() /
               ("zx_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(path);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    // Writes a file with the given bytes and answers its path.
    std::string write(const std::string& name, const std::string& bytes) const {
        std::filesystem::path p = path / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    // Writes a file of the given size (zeros, last byte 'x').
    std::string writeSized(const std::string& name, size_t size) const {
        std::filesystem::path p = path / name;
        std::ofstream f(p, std::ios::binary);
        f.seekp(std::streamoff(size) - 1);
        f.put('x');
        return p.string();
    }
};

} // namespace zxtest
