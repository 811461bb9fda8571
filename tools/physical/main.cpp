// make_exciters FOLDER: writes PhysicalModel's factory exciter into FOLDER (created if missing).
// See ExciterGenerator.h for what it is and how it is made.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "tools/physical/ExciterGenerator.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_exciters FOLDER\n");
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(argv[1], ec);
    std::string error;
    if (ec || !lumora::exciter::writeExciter(argv[1], error)) {
        std::fprintf(stderr, "make_exciters: %s\n", ec ? ec.message().c_str() : error.c_str());
        return 1;
    }
    return 0;
}
