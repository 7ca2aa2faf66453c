// Internal to the routine library: digit values and the base choice shared by the number readers.
#pragma once

#include <stdint.h>

namespace tarno {

// Marks a byte that is no digit: above every base, so that no base, not even one above 16, takes it (nor
// the terminator).
inline constexpr uint32_t not_a_digit = 0xffffffff;

// Digit value 0..15, or not_a_digit.
inline uint32_t digit_value(char c) {
    if (c >= '0' && c <= '9') return uint32_t(c - '0');
    if (c >= 'a' && c <= 'f') return uint32_t(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return uint32_t(c - 'A' + 10);
    return not_a_digit;
}

// Applies the prefix rules: returns the base to read in and advances text past a recognised "0x" prefix.
inline uint32_t choose_base(const char*& text, uint32_t base) {
    bool zero_x = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (base == 0) {
        if (text[0] != '0') return 10;
        if (zero_x && digit_value(text[2]) < 16) {
            text += 2;
            return 16;
        }
        return 8;
    }
    if (base == 16 && zero_x) text += 2;
    return base;
}

}  // namespace tarno
