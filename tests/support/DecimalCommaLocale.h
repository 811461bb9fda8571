#pragma once
// Switches the process to a German locale (decimal comma) for tests that prove text is printed and
// read in the C locale whatever the process locale is. The machine's own locale is used when it
// exists; otherwise one is built into the build tree when the machine has the locale sources.
#include <clocale>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace lumora::test {

// True when the decimal-comma locale is now active; false (and nothing changed) when none is
// available. Call std::setlocale(LC_ALL, "C") when done.
inline bool useDecimalCommaLocale() {
    if (std::setlocale(LC_ALL, "de_DE.UTF-8"))
        return true;
    // The locale is built once into the build tree. Test programs run in parallel: each builds
    // into a folder of its own and renames it into place, so none reads a half-written locale.
    // The C library remembers a failed lookup per folder, so LOCPATH is set only once it exists.
    const std::string dir = std::string(LUMORA_BINARY_DIR) + "/locales";
    const std::string target = dir + "/de_DE.UTF-8";
    const std::string scratch = dir + "/build-" + std::to_string(getpid());
    const std::string command = "test -d '" + target + "' || { mkdir -p '" + scratch +
                                "' && localedef -i de_DE -f UTF-8 '" + scratch +
                                "/de_DE.UTF-8' >/dev/null 2>&1 && { mv -T '" + scratch + "/de_DE.UTF-8' '" +
                                target + "' 2>/dev/null || true; }; rm -rf '" + scratch + "'; }";
    if (std::system(command.c_str()) != 0)
        return false;
    setenv("LOCPATH", dir.c_str(), 1);
    return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

} // namespace lumora::test
