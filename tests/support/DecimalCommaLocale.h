#pragma once
// Switches the process to a German locale (decimal comma) for tests that prove text is printed and
// read in the C locale whatever the process locale is. The machine's own locale is used when it
// exists; otherwise one is built into the build tree when the machine has the locale sources.
#include <clocale>
#include <cstdlib>
#include <string>

namespace lumora::test {

// True when the decimal-comma locale is now active; false (and nothing changed) when none is
// available. Call std::setlocale(LC_ALL, "C") when done.
inline bool useDecimalCommaLocale() {
    const char* locale = std::setlocale(LC_ALL, "de_DE.UTF-8");
    if (!locale) {
        const std::string dir = std::string(LUMORA_BINARY_DIR) + "/locales";
        setenv("LOCPATH", dir.c_str(), 1);
        locale = std::setlocale(LC_ALL, "de_DE.UTF-8");
        const std::string command =
            "mkdir -p '" + dir + "' && localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
        if (!locale && std::system(command.c_str()) == 0)
            locale = std::setlocale(LC_ALL, "de_DE.UTF-8");
    }
    return locale != nullptr;
}

} // namespace lumora::test
