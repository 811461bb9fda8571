// make_impulse_table FILE: runs the band-limited impulse's design (engine/core/
// ZxBandLimitedImpulseDesign.h) and writes its table as the C++ source the engine compiles in.
// The entries are written as hexadecimal float literals, so the compiled table holds the
// design's floats bit for bit. The file is written beside FILE and renamed into place.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/core/ZxBandLimitedImpulseDesign.h"

namespace {

constexpr int kPerLine = 6;

bool writeTable(std::FILE* out, const float* table) {
    bool ok =
        std::fputs("// Generated at build time by make_impulse_table (tools/impulse) from the design in\n"
                   "// engine/core/ZxBandLimitedImpulseDesign.cpp. Do not edit.\n"
                   "#include \"engine/core/ZxBandLimitedImpulseDesign.h\"\n\n"
                   "namespace Orb::Zx {\n\n"
                   "const float kBandLimitedImpulseTable[kImpulseSize] = {\n",
                   out) >= 0;
    for (int i = 0; ok && i < Orb::Zx::kImpulseSize; ++i) {
        const bool lineStart = i % kPerLine == 0;
        const bool lineEnd = i % kPerLine == kPerLine - 1 || i == Orb::Zx::kImpulseSize - 1;
        ok = std::fprintf(out, "%s%af,%s", lineStart ? "    " : "", double(table[i]), lineEnd ? "\n" : " ") >
             0;
    }
    return ok && std::fputs("};\n\n} // namespace Orb::Zx\n", out) >= 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_impulse_table FILE\n");
        return 2;
    }
    static float table[Orb::Zx::kImpulseSize];
    Orb::Zx::designBandLimitedImpulse(table);
    const std::string path = argv[1];
    const std::string temporary = path + ".part";
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    bool ok = out && writeTable(out, table);
    ok = out && std::fclose(out) == 0 && ok;
    ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        std::fprintf(stderr, "make_impulse_table: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
