// make_leslie_response FILE [LENGTH ANGLES]: writes the convolution rotary speaker's responses
// (see LeslieResponse.h) to FILE, creating its folder. LENGTH and ANGLES (default 128 and 256)
// make smaller files, such as the fuzz seeds.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "tools/rotary/LeslieResponse.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: make_leslie_response FILE [LENGTH ANGLES]\n");
        return 2;
    }
    int length = lumora::leslie::kLength, angles = lumora::leslie::kAngles;
    if (argc == 4) {
        length = std::atoi(argv[2]);
        angles = std::atoi(argv[3]);
        if (length < 1 || length > 1024 || angles < 1 || angles > 4096) {
            std::fprintf(stderr, "make_leslie_response: LENGTH 1..1024, ANGLES 1..4096\n");
            return 2;
        }
    }
    const std::filesystem::path file(argv[1]);
    std::error_code ec;
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path(), ec);
    std::string error;
    if (ec || !lumora::leslie::writeResponseFile(file.string(), error, length, angles)) {
        std::fprintf(stderr, "make_leslie_response: %s\n", ec ? ec.message().c_str() : error.c_str());
        return 1;
    }
    return 0;
}
