// The number readers: base choice and prefixes, where reading ends, wrapping of the lenient readers and the
// statuses of the strict ones (nothing stored on error).
#include <gtest/gtest.h>

#include <cstdint>

#include "lib/number_routines.h"

namespace {

// Runs tables of texts through the number readers and compares value, status and stopping point.
// The lenient readers stop at the first character that is no digit and wrap on overflow, while the
// strict ones accept or refuse the whole text. Results start from a null pointer or a fill
// pattern, so a missing or unwanted store is seen.
constexpr uint64_t all_ones = ~uint64_t(0);

TEST(NumberRoutines, UnsignedAutoBase) {
    struct read_case {
        const char* text;
        uint32_t base;
        uint64_t value;
        // Characters consumed, checked as a pointer into the same text.
        uint32_t end_offset;
    };
    // Base 0 chooses by prefix. "019" is octal because of its leading 0 and stops at the 9, giving
    // 1 at offset 2. "0x" without a hex digit after it reads as the octal 0 and ends before the x.
    const read_case cases[] = {
        {"0x1f", 0, 31, 4},
        {"0X1F", 0, 31, 4},
        {"017", 0, 15, 3},
        {"019", 0, 1, 2},
        {"0x", 0, 0, 1},
        {"0xg", 0, 0, 1},
        {"18", 0, 18, 2},
        {"ff", 0, 0, 0},
        {"0", 0, 0, 1},
        {"0xg", 16, 0, 2},  // base 16 skips the prefix even without a digit after it
        {"0x", 16, 0, 2},
        {"0x1f", 16, 31, 4},
        {"ffG", 16, 255, 2},
        {"1g", 16, 1, 1},  // letters past f are no digits
        {"1g", 36, 1, 1},  // whatever the base
        {"f", 17, 15, 1},  // nor is the terminator
        {"0x1f", 10, 0, 1},
        {"12abc", 10, 12, 2},
        {"0x10", 8, 0, 1},
        {"102", 2, 2, 2},
        {"18446744073709551616", 10, 0, 20},  // 2^64 wraps to 0
        {"18446744073709551615", 10, all_ones, 20},
        {"0x10000000000000001", 0, 1, 19},
        {"-5", 0, 0, 0},
        {"+5", 0, 0, 0},
        {" 5", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const auto& c : cases) {
        const char* end = nullptr;
        EXPECT_EQ(tarno::parse_unsigned_auto_base(c.text, &end, c.base), c.value) << c.text << " base " << c.base;
        EXPECT_EQ(end, c.text + c.end_offset) << c.text << " base " << c.base;
        // The end pointer is optional: null must give the same value.
        EXPECT_EQ(tarno::parse_unsigned_auto_base(c.text, nullptr, c.base), c.value) << c.text;
    }
}

TEST(NumberRoutines, SignedAutoBase) {
    struct signed_case {
        const char* text;
        uint32_t base;
        int32_t value;
        uint32_t end_offset;
    };
    // Only a minus sign is taken, so "+5" reads nothing. The magnitude is cut to 32 bits and then
    // negated: 4294967297 becomes 1, giving -1.
    const signed_case cases[] = {
        {"-5", 0, -5, 2},
        {"-0x10", 0, -16, 5},
        {"+5", 0, 0, 0},
        {"5", 0, 5, 1},
        {"-2147483648", 10, INT32_MIN, 11},
        {"4294967295", 10, -1, 10},       // the low 32 bits
        {"-4294967297", 10, -1, 11},      // low 32 bits of the magnitude are 1
        {"-", 0, 0, 1},                   // the end lies where reading the rest stopped
        {"--5", 0, 0, 1},
    };
    for (const auto& c : cases) {
        const char* end = nullptr;
        EXPECT_EQ(tarno::parse_signed_auto_base(c.text, &end, c.base), c.value) << c.text;
        EXPECT_EQ(end, c.text + c.end_offset) << c.text;
    }
}

TEST(NumberRoutines, DecimalDigits) {
    struct decimal_case {
        const char* text;
        int32_t value;
    };
    // Always base 10 and without a sign, so "0x10" stops after its 0 and "-5" gives 0. Values keep
    // their low 32 bits: 4294967295 reads as -1.
    const decimal_case cases[] = {
        {"123abc", 123}, {"", 0},         {"abc", 0},         {"-5", 0},           {"0x10", 0},
        {"ff", 0},       {"4294967296", 0}, {"4294967295", -1}, {"2147483648", INT32_MIN}, {"007", 7},
    };
    for (const auto& c : cases) EXPECT_EQ(tarno::parse_decimal_digits(c.text), c.value) << c.text;
}

struct checked_case {
    const char* text;
    uint32_t base;
    // 0 on success, -22 for malformed text, -34 for a number too large for the result type.
    int32_t status;
    uint64_t value;  // when status is 0
};

TEST(NumberRoutines, U64Checked) {
    // One leading plus and one final newline are allowed, and at least one digit is required. "ff"
    // in base 17 is 15 * 17 + 15 = 270. "08" fails because its leading 0 selects octal, where 8 is
    // no digit.
    const checked_case cases[] = {
        {"+123", 0, 0, 123},
        {"123\n", 0, 0, 123},
        {"123\n\n", 0, -22, 0},
        {"123\nx", 0, -22, 0},
        {"", 0, -22, 0},
        {"+", 0, -22, 0},
        {"++1", 0, -22, 0},
        {"\n", 0, -22, 0},
        {"0x", 0, -22, 0},
        {"0x", 16, -22, 0},
        {"0xg", 0, -22, 0},
        {"-1", 0, -22, 0},
        {"08", 0, -22, 0},
        {"12 ", 0, -22, 0},
        {"1g", 36, -22, 0},
        {"ff", 17, 0, 270},
        {"0", 0, 0, 0},
        {"077", 0, 0, 63},
        {"0x10", 0, 0, 16},
        {"0x10", 16, 0, 16},
        {"+0x10\n", 0, 0, 16},
        {"18446744073709551615", 10, 0, all_ones},
        {"18446744073709551616", 0, -34, 0},
        {"18446744073709551616z", 0, -34, 0},  // out of range wins over the bad tail
        {"99999999999999999999999", 10, -34, 0},
        {"ffffffffffffffff", 16, 0, all_ones},
        {"10000000000000000", 16, -34, 0},
        {"01777777777777777777777", 0, 0, all_ones},
        {"02000000000000000000000", 0, -34, 0},
    };
    for (const auto& c : cases) {
        // A pattern that no case expects as its value, so a store made on an error shows.
        uint64_t result = 0x5a5a5a5a5a5a5a5aull;
        EXPECT_EQ(tarno::parse_u64_checked(c.text, c.base, &result), c.status) << c.text << " base " << c.base;
        EXPECT_EQ(result, c.status == 0 ? c.value : 0x5a5a5a5a5a5a5a5aull) << c.text << " base " << c.base;
    }
}

TEST(NumberRoutines, U32Checked) {
    // 4294967296 fits 64 bits but not 32, so it has to be refused with -34 and not cut to 0.
    const checked_case cases[] = {
        {"4294967295", 0, 0, 0xffffffffu},
        {"4294967296", 0, -34, 0},
        {"18446744073709551616", 0, -34, 0},
        {"x", 0, -22, 0},
        {"+0x10\n", 0, 0, 16},
        {"0xffffffff", 16, 0, 0xffffffffu},
    };
    for (const auto& c : cases) {
        uint32_t result = 0x5a5a5a5a;
        EXPECT_EQ(tarno::parse_u32_checked(c.text, c.base, &result), c.status) << c.text;
        EXPECT_EQ(result, c.status == 0 ? uint32_t(c.value) : 0x5a5a5a5au) << c.text;
    }
}

}  // namespace
