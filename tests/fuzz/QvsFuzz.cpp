// ".qvs" settings file reader: any file is read up to its last good chunk or refused.
#include "framework/FourCC.h"
#include "shell/orbQvsFile.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// One scratch file per fuzzing process: the reader takes a path.
const std::string& scratchPath() {
    static const std::string path = [] {
        char name[] = "/tmp/qvs-fuzz-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0)
            std::abort();
        close(fd);
        return std::string(name);
    }();
    return path;
}

struct RemoveAtExit {
    ~RemoveAtExit() { std::remove(scratchPath().c_str()); }
} removeAtExit;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(scratchPath().c_str(), "wb");
    if (!f)
        return 0;
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
    orbQvsReader reader(orb::fourCC("Lmrp"));
    if (orbQvsData* read = reader.read(scratchPath().c_str())) {
        (void)reader.statusText();
        read->release();
    }
    return 0;
}
