// make_tonewheels FILE: writes the organ's tonewheel data file. See TonewheelGenerator.h for what
// it holds and how it is made.
#include <cstdio>
#include <string>

#include "tools/tonewheels/TonewheelGenerator.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_tonewheels FILE\n");
        return 2;
    }
    std::string error;
    if (!lumora::tonewheels::writeTonewheelData(argv[1], error)) {
        std::fprintf(stderr, "make_tonewheels: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
