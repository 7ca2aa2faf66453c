// Fuzzes the number readers against a plain restatement of their rules. The first input byte picks the base
// (0, 2 to 16, or 17 and 36, in which still only 0-9, a-f and A-F are digits), the rest is the text, copied
// into a buffer of exactly its size plus the terminator so that any read past the terminator is caught.
// Checked: value, end address (never past the terminator), the strict statuses, and that nothing is stored
// on error.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lib/number_routines.h"

namespace {

[[noreturn]] void fail(const char* what) {
    fprintf(stderr, "mismatch: %s\n", what);
    abort();
}

int digit_of(char c) {
    const char* lower = "0123456789abcdef";
    const char* upper = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i)
        if (c == lower[i] || c == upper[i]) return i;
    return -1;
}

// Base choice and prefix: returns the offset where digits start and sets the base.
size_t reference_prefix(const char* t, unsigned& base) {
    bool zero_x = t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
    if (base == 0) {
        if (t[0] != '0') {
            base = 10;
            return 0;
        }
        if (zero_x && digit_of(t[2]) >= 0) {
            base = 16;
            return 2;
        }
        base = 8;
        return 0;
    }
    if (base == 16 && zero_x) return 2;
    return 0;
}

struct reference_reading {
    uint64_t value;
    size_t end;
    size_t digits;
    bool overflow;
};

reference_reading reference_read(const char* t, unsigned base) {
    reference_reading r{0, reference_prefix(t, base), 0, false};
    while (digit_of(t[r.end]) >= 0 && unsigned(digit_of(t[r.end])) < base) {
        uint64_t d = uint64_t(digit_of(t[r.end]));
        if (r.value > (UINT64_MAX - d) / base) r.overflow = true;
        r.value = r.value * base + d;
        ++r.end;
        ++r.digits;
    }
    return r;
}

int32_t reference_u64(const char* t, unsigned base, uint64_t& out) {
    size_t skip = t[0] == '+' ? 1 : 0;
    reference_reading r = reference_read(t + skip, base);
    if (r.overflow) return -34;
    if (r.digits == 0) return -22;
    const char* rest = t + skip + r.end;
    if (!(rest[0] == 0 || (rest[0] == '\n' && rest[1] == 0))) return -22;
    out = r.value;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const unsigned bases[] = {0, 0, 0, 0, 2, 3, 7, 8, 9, 10, 10, 11, 15, 16, 17, 36};
    const unsigned base = bases[data[0] % 16];
    const size_t length = size - 1;
    char* text = static_cast<char*>(malloc(length + 1));
    memcpy(text, data + 1, length);
    text[length] = 0;
    const size_t text_length = strlen(text);  // the routines see the text up to its first zero byte

    // parse_unsigned_auto_base
    reference_reading r = reference_read(text, base);
    const char* end = nullptr;
    uint64_t value = tarno::parse_unsigned_auto_base(text, &end, base);
    if (value != r.value) fail("unsigned value");
    if (end != text + r.end || end > text + text_length) fail("unsigned end");
    if (tarno::parse_unsigned_auto_base(text, nullptr, base) != value) fail("unsigned without end pointer");

    // parse_signed_auto_base
    int32_t expected_signed;
    const char* expected_end;
    if (text[0] == '-') {
        reference_reading rest = reference_read(text + 1, base);
        expected_signed = int32_t(0u - uint32_t(rest.value));
        expected_end = text + 1 + rest.end;
    } else {
        expected_signed = int32_t(uint32_t(r.value));
        expected_end = text + r.end;
    }
    end = nullptr;
    if (tarno::parse_signed_auto_base(text, &end, base) != expected_signed) fail("signed value");
    if (end != expected_end || end > text + text_length) fail("signed end");

    // parse_decimal_digits
    uint32_t decimal = 0;
    for (const char* p = text; *p >= '0' && *p <= '9'; ++p) decimal = decimal * 10 + uint32_t(*p - '0');
    if (tarno::parse_decimal_digits(text) != int32_t(decimal)) fail("decimal digits");

    // parse_u64_checked / parse_u32_checked
    uint64_t expected64 = 0;
    const int32_t status64 = reference_u64(text, base, expected64);
    uint64_t got64 = 0x0123456789abcdefull;
    if (tarno::parse_u64_checked(text, base, &got64) != status64) fail("u64 status");
    if (got64 != (status64 == 0 ? expected64 : 0x0123456789abcdefull)) fail("u64 result");

    int32_t status32 = status64;
    if (status32 == 0 && (expected64 >> 32) != 0) status32 = -34;
    uint32_t got32 = 0x89abcdefu;
    if (tarno::parse_u32_checked(text, base, &got32) != status32) fail("u32 status");
    if (got32 != (status32 == 0 ? uint32_t(expected64) : 0x89abcdefu)) fail("u32 result");

    free(text);
    return 0;
}
