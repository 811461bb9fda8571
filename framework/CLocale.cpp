#include "framework/CLocale.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <locale.h>

namespace orb {
namespace {

locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}
// Created while the library loads, so the first use on the audio thread allocates nothing.
[[maybe_unused]] const locale_t g_cLocaleAtLoad = cLocale();

// Switches the calling thread to the C locale for the lifetime of the guard.
class CLocaleScope {
public:
    CLocaleScope() : previous_(uselocale(cLocale())) {}
    ~CLocaleScope() { uselocale(previous_); }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous_;
};

} // namespace

int vformatC(char* out, int size, const char* format, va_list args) {
    CLocaleScope scope;
    if (size <= 0 || !out) {
        char dummy[1];
        return std::vsnprintf(dummy, 0, format, args);
    }
    return std::vsnprintf(out, size_t(size), format, args);
}

int formatC(char* out, int size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = vformatC(out, size, format, args);
    va_end(args);
    return n;
}

int scanC(const char* text, const char* format, ...) {
    if (!text)
        return 0;
    CLocaleScope scope;
    va_list args;
    va_start(args, format);
    const int n = std::vsscanf(text, format, args);
    va_end(args);
    return n;
}

float scanFiniteFloat(const char* text, float fallback) {
    float read = fallback;
    if (scanC(text, "%f", &read) == 1 && std::isfinite(read))
        return read;
    return fallback;
}

} // namespace orb
