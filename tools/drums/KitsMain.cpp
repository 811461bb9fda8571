// make_drum_kits FOLDER: writes our DrumSynth kits as FOLDER/Content/<Instrument>/<Model>.odss and
// .odsm. See DrumKitGenerator.h for the files and DrumKitGenerator.cpp for the sound designs.
#include <cstdio>
#include <string>

#include "tools/drums/DrumKitGenerator.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_drum_kits FOLDER\n");
        return 2;
    }
    std::string error;
    if (!lumora::drumkit::writeDrumKits(argv[1], error)) {
        std::fprintf(stderr, "make_drum_kits: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
