#pragma once
// Four-character codes: 32-bit integers with the first character in the most significant byte.
// Stored codes never change: they are in users' files and in messages between nodes.
#include <cstdint>

namespace orb {

constexpr uint32_t fourCC(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

// Writes the code's bytes from the most significant down into `out`, stopping at the first zero
// byte, and terminates it. `out` holds at least five bytes. Returns `out`.
inline char* fourCCToText(uint32_t code, char* out) {
    int n = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = char((code >> shift) & 0xff);
        if (c == 0)
            break;
        out[n++] = c;
    }
    out[n] = 0;
    return out;
}

} // namespace orb
