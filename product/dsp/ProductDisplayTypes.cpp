#include "product/dsp/ProductDisplayTypes.h"

#include <cmath>
#include <cstdio>

namespace ProductDisplayText {

void waveText(char* out, size_t size, float x, const char* zeroName) {
    const int n = int(300.0f * x + 0.5f);
    const int b = n % 100;
    if (n <= 0)
        std::snprintf(out, size, "%s", zeroName);
    else if (n == 100)
        std::snprintf(out, size, "Saw");
    else if (n == 200)
        std::snprintf(out, size, "Square");
    else if (n >= 300)
        std::snprintf(out, size, "1%% Pulse");
    else if (n < 100)
        std::snprintf(out, size, "%d%%%s,%d%%Sw", 100 - b, zeroName, b);
    else if (n < 200)
        std::snprintf(out, size, "%d%%Sw,%d%%Sq", 100 - b, b);
    else
        std::snprintf(out, size, "%d%% Pulse", 50 - b / 2);
}

void lfoFadeText(char* out, size_t size, float x) {
    if (x > 0.505f)
        std::snprintf(out, size, "%.2fs fadein", double((x - 0.5f) * 40.0f));
    else if (x >= 0.495f)
        std::snprintf(out, size, "No Fade");
    else
        std::snprintf(out, size, "%.2fs fadeout", double(80.0f * x * x));
}

float warp(float x) {
    const float y = 2.0f * x - 1.0f;
    return (std::fabs(y) * y + 1.0f) * 0.5f;
}

float unwarp(float w) {
    const float y = 2.0f * w - 1.0f;
    return y >= 0.0f ? 0.5f + 0.5f * std::sqrt(y) : 0.5f - 0.5f * std::sqrt(-y);
}

} // namespace ProductDisplayText
