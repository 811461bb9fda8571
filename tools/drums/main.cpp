// make_drum_noises FOLDER: writes the DrumSynth's 44 noise samples into FOLDER (created if
// missing). See DrumNoiseGenerator.h for what they are and how they are made.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "tools/drums/DrumNoiseGenerator.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_drum_noises FOLDER\n");
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(argv[1], ec);
    std::string error;
    if (ec || !lumora::drumnoise::writeDrumNoises(argv[1], error)) {
        std::fprintf(stderr, "make_drum_noises: %s\n", ec ? ec.message().c_str() : error.c_str());
        return 1;
    }
    return 0;
}
