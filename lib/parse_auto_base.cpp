// The lenient number readers: parse_decimal_digits, parse_unsigned_auto_base, parse_signed_auto_base.
#include "lib/number_digits.h"
#include "lib/number_routines.h"

namespace tarno {

int32_t parse_decimal_digits(const char* text) {
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + uint32_t(*text - '0');
    return int32_t(value);
}

uint64_t parse_unsigned_auto_base(const char* text, const char** end, uint32_t base) {
    base = choose_base(text, base);
    uint64_t value = 0;
    for (uint32_t digit; (digit = digit_value(*text)) < base; ++text) value = value * base + digit;
    if (end != nullptr) *end = text;
    return value;
}

int32_t parse_signed_auto_base(const char* text, const char** end, uint32_t base) {
    if (*text == '-') {
        uint32_t magnitude = uint32_t(parse_unsigned_auto_base(text + 1, end, base));
        return int32_t(0u - magnitude);
    }
    return int32_t(uint32_t(parse_unsigned_auto_base(text, end, base)));
}

}  // namespace tarno
