// The strict number readers: parse_u64_checked and parse_u32_checked.
#include "lib/number_digits.h"
#include "lib/number_routines.h"

namespace tarno {

int32_t parse_u64_checked(const char* text, uint32_t base, uint64_t* result) {
    if (*text == '+') ++text;
    base = choose_base(text, base);

    uint64_t value = 0;
    uint32_t digits = 0;
    bool out_of_range = false;
    for (uint32_t digit; (digit = digit_value(*text)) < base; ++text, ++digits) {
        // Overflow checked without a 64-bit division (no run-time helper needed).
        uint64_t next;
        if (__builtin_mul_overflow(value, uint64_t(base), &next) ||
            __builtin_add_overflow(next, uint64_t(digit), &next))
            out_of_range = true;
        value = next;
    }

    if (out_of_range) return number_status_out_of_range;
    if (digits == 0) return number_status_invalid;
    if (*text == '\n') ++text;
    if (*text != '\0') return number_status_invalid;
    *result = value;
    return number_status_ok;
}

int32_t parse_u32_checked(const char* text, uint32_t base, uint32_t* result) {
    uint64_t value;
    int32_t status = parse_u64_checked(text, base, &value);
    if (status != number_status_ok) return status;
    if ((value >> 32) != 0) return number_status_out_of_range;
    *result = uint32_t(value);
    return number_status_ok;
}

}  // namespace tarno
