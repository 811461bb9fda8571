// make_vocal_tables FILE: writes the voice filters' tables (see VocalTableGenerator.h) as the C++
// source the engine compiles in, engine/effects/vocal/VocalTables.cpp.
#include <cstdio>
#include <fstream>

#include "tools/vocal/VocalTableGenerator.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_vocal_tables FILE\n");
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary);
    out << lumora::vocal::tableSource();
    if (!out) {
        std::fprintf(stderr, "make_vocal_tables: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
