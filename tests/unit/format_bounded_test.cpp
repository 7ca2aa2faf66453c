#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "lib/format_bounded.h"

using namespace tarno;

namespace {

// The cast keeps the low 32 bits only, so a string reaches the formatter intact only where its
// address fits in one 32-bit slot.
uint32_t slot(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

const char16_t mixed_text[] = {0x61, 0xe9, 0x20ac, 0};  // "a", U+00E9, U+20AC: 1 + 2 + 3 UTF-8 bytes
// A low surrogate with no high one before it; the table expects U+FFFD in its place and the "B"
// after it kept.
const char16_t lone_low_text[] = {0x41, 0xdc00, 0x42, 0};
// The unit after the high surrogate is no low surrogate, so it must be read again as a character
// of its own: U+FFFD, then "C".
const char16_t lone_high_text[] = {0xd800, 0x43, 0};
const char16_t pair_text[] = {0xd83d, 0xde00, 0};  // U+1F600
// The high surrogate is followed by the terminator, which must end the text and not be taken as
// the second half of a pair.
const char16_t high_at_end_text[] = {0x61, 0xd83d, 0};

struct format_case {
    const char* format;
    // Slots in the order the format reads them; those a row leaves out are zero. For "%lld|%d" the
    // slots {0xfffffffe, 0xffffffff, 9} give -2 from the first two and 9 from the third.
    uint32_t args[6];
    const char* expected;  // the whole text; what a large buffer holds
    int32_t result;        // -1: strlen(expected)
};

// Each row runs into a buffer that is large enough; the expected text is compared byte for byte.
const format_case format_cases[] = {
    {"plain text", {}, "plain text", -1},
    {"100%% sure", {}, "100% sure", -1},
    {"%5%", {}, "", -1},
    {"abc%", {}, "abc", -1},
    {"ab%fcd%d", {7}, "ab", -1},
    {"x%zuy", {7}, "x", -1},
    {"x%-5%y", {}, "x", -1},
    {"%d|%i|%u", {uint32_t(-7), 42, uint32_t(-1)}, "-7|42|4294967295", -1},
    {"%#x", {0}, "0x0", -1},
    {"%#.0x", {0}, "", -1},
    {"%#o", {0}, "0", -1},
    {"%#o", {8}, "010", -1},
    {"%#5o", {8}, "  010", -1},
    {"%#X", {255}, "0XFF", -1},
    {"%#08x", {0x1f}, "0x00001f", -1},
    {"%x %X", {0xabcdef12, 0xabcdef12}, "abcdef12 ABCDEF12", -1},
    {"%o", {0xffffffff}, "37777777777", -1},
    {"%.0d", {0}, "", -1},
    {"%3.0d", {0}, "   ", -1},
    {"%.3d", {7}, "007", -1},
    {"%p", {0x1234}, "00001234", -1},
    {"%#p", {0x1234}, "0x00001234", -1},
    {"%.2p", {0x1234}, "1234", -1},
    {"%llp|%d", {0x1234, 5}, "00001234|5", -1},
    {"%-05d|", {42}, "42   |", -1},
    {"%05d", {uint32_t(-42)}, "-0042", -1},
    {"%+d", {0}, "+0", -1},
    {"% d", {5}, " 5", -1},
    {"%+ d", {5}, "+5", -1},
    {"%+u % u", {5, 5}, "5 5", -1},
    {"%08.3d", {42}, "     042", -1},
    {"%*d|", {uint32_t(-5), 42}, "42   |", -1},
    {"%05.*d", {uint32_t(-1), 42}, "00042", -1},
    {"%*.*d", {6, 3, 42}, "   042", -1},
    {"%.*d", {0, 0}, "", -1},
    {"%-+6d|", {42}, "+42   |", -1},
    {"%hhu", {511}, "255", -1},
    {"%hhd", {200}, "-56", -1},
    {"%hd %hu %hx", {0x18000, 0x18000, 0xfffff}, "-32768 32768 ffff", -1},
    {"%ld %lu", {uint32_t(-3), uint32_t(-3)}, "-3 4294967293", -1},
    {"%lld|%d", {0xfffffffe, 0xffffffff, 9}, "-2|9", -1},
    {"%llx", {0x89abcdef, 0x01234567}, "123456789abcdef", -1},
    {"%llu", {0xffffffff, 0xffffffff}, "18446744073709551615", -1},
    {"%lld", {0, 0x80000000}, "-9223372036854775808", -1},
    {"%llo", {0xffffffff, 0xffffffff}, "1777777777777777777777", -1},
    {"%llu", {0x89e8ffff, 0x8ac72304}, "10000000000000065535", -1},
    {"%llu", {0x0000ffff, 0x0000ffff}, "281470681808895", -1},
    {"%c%c", {'A', 0x142}, "AB", -1},
    {"%3c|%-3c|", {'x', 'y'}, "  x|y  |", -1},
    {"%.0c", {65}, "A", -1},
    {"%05c", {'z'}, "    z", -1},
    {"[%s]", {slot("hello")}, "[hello]", -1},
    {"[%.3s]", {slot("hello")}, "[hel]", -1},
    {"[%7.3s][%-7s]", {slot("hello"), slot("ab")}, "[    hel][ab     ]", -1},
    {"[%07s]", {slot("ab")}, "[     ab]", -1},
    {"[%.*s]", {2, slot("hello")}, "[he]", -1},
    {"%s", {0}, "(null)", -1},
    {"%.5s", {0}, "", -1},
    {"%.6s", {0}, "(null)", -1},
    {"%8s", {0}, "  (null)", -1},
    {"[%.*ls]", {0, 0}, "[]", -1},
    {"%ls", {0}, "(null)", -1},
    {"%ls", {slot(mixed_text)}, "a\xc3\xa9\xe2\x82\xac", -1},
    {"%.*ls", {5, slot(mixed_text)}, "a\xc3\xa9", -1},
    {"%.3ls", {slot(mixed_text)}, "a\xc3\xa9", -1},
    {"%.2ls", {slot(mixed_text)}, "a", -1},
    {"%8ls|%-8ls|", {slot(mixed_text), slot(mixed_text)}, "  a\xc3\xa9\xe2\x82\xac|a\xc3\xa9\xe2\x82\xac  |", -1},
    {"%ls", {slot(lone_low_text)}, "A\xef\xbf\xbd" "B", -1},
    {"%ls", {slot(lone_high_text)}, "\xef\xbf\xbd" "C", -1},
    {"%ls", {slot(pair_text)}, "\xf0\x9f\x98\x80", -1},
    {"%.3ls", {slot(pair_text)}, "", -1},
    {"%.4ls", {slot(pair_text)}, "\xf0\x9f\x98\x80", -1},
    {"%ls", {slot(high_at_end_text)}, "a\xef\xbf\xbd", -1},
    // A high surrogate is not taken when it would end exactly at the byte limit, even a lone one.
    {"%.4ls", {slot(high_at_end_text)}, "a", -1},
    {"%.5ls", {slot(high_at_end_text)}, "a\xef\xbf\xbd", -1},
    {"%lc|", {0xe9}, "\xc3\xa9|", -1},
    {"%.1lc|", {0x20ac}, "\xe2\x82\xac|", -1},
    {"%lc|", {0xd800}, "\xef\xbf\xbd|", -1},
    {"%lc|", {0}, "|", -1},
    {"%3lc|", {0}, "   |", -1},
    {"%3lc|", {0xe9}, " \xc3\xa9|", -1},
    {"%hs %hhs %lls", {slot("a"), slot("b"), slot("c")}, "a b c", -1},
    {"%---++  ##00x", {0x1f}, "0x1f", -1},
    {"%+x %+o % X", {10, 8, 10}, "a 10 A", -1},
    {"%#u %#d", {10, 10}, "10 10", -1},
    {"%3000000000d|", {1}, "1|", -1},  // a width that wraps negative pads nothing
};

// GoogleTest finds this overload through the namespace of format_case and prints the format string
// for a failing row; without it the struct would be shown as raw bytes.
void PrintTo(const format_case& c, std::ostream* os) { *os << '"' << c.format << '"'; }

class FormatTable : public ::testing::TestWithParam<format_case> {};

TEST_P(FormatTable, FormatsWholeText) {
    const format_case& c = GetParam();
    char buffer[128];
    memset(buffer, '~', sizeof buffer);
    // All six slots are passed whatever the format reads, since surplus variadic arguments are
    // ignored. This lets a single call serve every row.
    const int32_t n = format_bounded(buffer, sizeof buffer, c.format, c.args[0], c.args[1], c.args[2],
                                     c.args[3], c.args[4], c.args[5]);
    const int32_t want = c.result >= 0 ? c.result : int32_t(strlen(c.expected));
    EXPECT_EQ(n, want) << c.format;
    // Fatal on purpose: the checks below index the buffer with want, so a text that cannot fit
    // must stop the test here.
    ASSERT_LT(want, int32_t(sizeof buffer));
    EXPECT_EQ(std::string(buffer, want), std::string(c.expected)) << c.format;
    EXPECT_EQ(buffer[want], 0) << c.format;
    // The '~' fill must survive directly behind the NUL, which shows that a large buffer is not
    // padded or cleared to its end.
    EXPECT_EQ(buffer[want + 1], '~') << "stored past the terminator: " << c.format;
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatTable, ::testing::ValuesIn(format_cases));

TEST(FormatBounded, CharacterZeroIsStoredAndCounted) {
    char buffer[8];
    memset(buffer, '~', sizeof buffer);
    EXPECT_EQ(format_bounded(buffer, sizeof buffer, "a%cb", 0), 3);
    // The text holds a NUL of its own, so a string comparison would stop after "a". Five raw bytes
    // cover the text, its terminator and the first untouched byte.
    EXPECT_EQ(0, memcmp(buffer, "a\0b\0~", 5));
}

// With size 0 not even a terminator may be written, but the length is still worked out: "hello
// 12345" is 11, and mixed_text is 1 + 2 + 3 = 6 bytes.
TEST(FormatBounded, SizeZeroStoresNothing) {
    char buffer[4] = {'~', '~', '~', '~'};
    EXPECT_EQ(format_bounded(buffer, 0, "hello %d", 12345), 11);
    EXPECT_EQ(format_bounded(buffer, 0, "%ls", mixed_text), 6);
    EXPECT_EQ(format_bounded(buffer, 0, "%lc", 0x20ac), 3);
    // A null buffer is accepted along with size 0; the result is 6 bytes of text plus 8
    // hexadecimal digits.
    EXPECT_EQ(format_bounded(nullptr, 0, "%ls%08x", mixed_text, 5u), 14);
    EXPECT_EQ(0, memcmp(buffer, "~~~~", 4));
}

// size - 1 bytes fit whole; size bytes lose the last one to the NUL; the result is always the full length.
TEST(FormatBounded, CutsAtTheBufferEnd) {
    // The text is 10 bytes long, so size 11 is the first that holds it with its NUL; the loop runs
    // from a lone terminator to one byte to spare.
    for (uint32_t size = 1; size <= 12; ++size) {
        char buffer[16];
        memset(buffer, '~', sizeof buffer);
        const int32_t n = format_bounded(buffer, size, "%s-%05d", "abcd", 42);
        EXPECT_EQ(n, 10);
        // Sizes start at 1, so size - 1 cannot wrap. Size 4 keeps "abc", while sizes 11 and 12
        // keep all 10 bytes.
        const uint32_t kept = size - 1 < 10 ? size - 1 : 10;
        EXPECT_EQ(std::string(buffer, kept), std::string("abcd-00042", kept)) << size;
        EXPECT_EQ(buffer[kept], 0) << size;
        for (uint32_t i = size; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], '~') << size;
    }
}

TEST(FormatBounded, CutNeverSplitsAMultiByteCharacter) {
    char buffer[8];
    memset(buffer, '~', sizeof buffer);
    // Size 4 leaves 3 bytes for text: "a" and the two bytes of U+00E9 fill them, and the
    // three-byte U+20AC is dropped whole.
    EXPECT_EQ(format_bounded(buffer, 4, "%ls", mixed_text), 6);
    EXPECT_EQ(0, memcmp(buffer, "a\xc3\xa9\0~", 5));

    memset(buffer, '~', sizeof buffer);
    EXPECT_EQ(format_bounded(buffer, 3, "%ls", mixed_text), 6);
    // Only 2 bytes are free for text, so U+00E9 no longer fits behind "a". One NUL follows the
    // kept text and another lies in the last byte of the given size, here index 2.
    EXPECT_EQ(0, memcmp(buffer, "a\0\0~", 4));

    // Room for the bytes but not for the NUL after them: the character is dropped, not half-kept.
    memset(buffer, '~', sizeof buffer);
    EXPECT_EQ(format_bounded(buffer, 4, "%ls", pair_text), 4);
    // Nothing is kept, so NULs stand at index 0 and at the last index, 3; the bytes between them
    // are left as they were.
    EXPECT_EQ(0, memcmp(buffer, "\0~~\0~", 5));
    memset(buffer, '~', sizeof buffer);
    EXPECT_EQ(format_bounded(buffer, 5, "%ls", pair_text), 4);
    EXPECT_EQ(0, memcmp(buffer, "\xf0\x9f\x98\x80\0~", 6));

    // After a dropped character the text stays cut, later bytes included.
    memset(buffer, '~', sizeof buffer);
    // Five bytes are free and three are used when U+20AC fails to fit. "x" and "y" would fit in
    // the remaining two, yet must not be stored, or the text would have a hole in it. The result
    // still counts 6 + 3.
    EXPECT_EQ(format_bounded(buffer, 6, "%ls%s", mixed_text, "xyz"), 9);
    EXPECT_EQ(0, memcmp(buffer, "a\xc3\xa9\0~\0~", 7));
}

TEST(FormatBounded, UnsupportedConversionReadsNoMoreArguments) {
    char buffer[16];
    // The %s after %n would fault on its argument if it were read.
    EXPECT_EQ(format_bounded(buffer, sizeof buffer, "ok%n%s", 1u, 0xdead0000u), 2);
    EXPECT_STREQ(buffer, "ok");
}

TEST(FormatBounded, ReadIntTakesDigitsOrAStarSlot) {
    // Runs fmt_read_int on a text and reports the value, how far the cursor moved, and the next
    // variadic argument. The last part shows whether a slot was consumed, because the list is
    // passed by pointer and the callee's reads advance it here too.
    auto read = [](const char* text, int32_t slot, ...) {
        va_list args;
        va_start(args, slot);
        const char* cursor = text;
        const int32_t v = fmt_read_int(&cursor, &args);
        const int32_t next = va_arg(args, int32_t);
        va_end(args);
        return std::make_tuple(v, int(cursor - text), next);
    };
    EXPECT_EQ(read("123x", 0, 1, 2), std::make_tuple(123, 3, 1));
    // The star takes -9 from the list, sign included, so the next argument is 2; in the digit
    // cases it is still 1.
    EXPECT_EQ(read("*x", 0, -9, 2), std::make_tuple(-9, 1, 2));
    // Without a digit or star the result is 0 and neither the cursor nor the list moves.
    EXPECT_EQ(read("x12", 0, 1, 2), std::make_tuple(0, 0, 1));
    EXPECT_EQ(read("4294967297", 0, 1, 2), std::make_tuple(1, 10, 1));  // wraps in 32 bits
}

TEST(FormatBounded, DecimalGroupsMatchDivision) {
    char digits[8];
    for (uint32_t v : {0u, 7u, 9999u, 10000u, 123456789u, 4294967295u}) {
        memset(digits, '~', sizeof digits);
        // dec4_chunk gets a pointer just past its four digits, writes them backwards from there
        // with leading zeros, and returns the rest of the number. For 123456789 it stores "6789"
        // at indexes 2 to 5 and returns 12345.
        EXPECT_EQ(dec4_chunk(digits + 6, v), v / 10000);
        char want[8];
        snprintf(want, sizeof want, "%04u", v % 10000);
        EXPECT_EQ(std::string(digits + 2, 4), want);
        EXPECT_EQ(digits[1], '~');
        EXPECT_EQ(digits[6], '~');
    }
    std::mt19937_64 rng(7);
    for (int i = 0; i < 20000; ++i) {
        // The random shift spreads the values over all bit lengths; unshifted 64-bit numbers would
        // nearly all have 19 or 20 digits and leave the short ones untested.
        uint64_t v = rng() >> (rng() % 64);
        char ours[32], host[32];
        format_bounded(ours, sizeof ours, "%llu", uint32_t(v), uint32_t(v >> 32));
        snprintf(host, sizeof host, "%llu", (unsigned long long)v);
        ASSERT_STREQ(ours, host) << v;
    }
}

// The shared subset against the host's snprintf: integers with every flag, width, precision and qualifier,
// characters and strings, '*' arguments, and cut texts. The host differs on '#' with a hexadecimal 0 (we
// write the prefix), so those are left out.
TEST(FormatBounded, AgreesWithHostSnprintf) {
    // The fixed seed makes each run try the same formats, so a reported mismatch can be
    // reproduced.
    std::mt19937 rng(12345);
    const char conversions[] = "diuoxXcs";
    const char* strings[] = {"", "a", "hello", "longer string of text"};
    for (int iteration = 0; iteration < 40000; ++iteration) {
        // The angle brackets enclose the conversion, so that padding on either side can be seen in
        // a failure message.
        std::string spec = "<%";
        const char conv = conversions[rng() % 8];
        for (const char* f = "-+ #0"; *f; ++f)
            if (rng() % 4 == 0) spec += *f;
        bool star_width = false, star_precision = false;
        int32_t width = 0, precision = 0;
        // A third of the formats have no width, a third a literal 0 to 24, and a third a star with
        // -24 to 24, where a negative value means left alignment. A literal 0 is read as one more
        // '0' flag.
        switch (rng() % 3) {
        case 1: width = rng() % 25; spec += std::to_string(width); break;
        case 2: star_width = true; width = int32_t(rng() % 49) - 24; spec += '*'; break;
        }
        // The four outcomes are no precision, a literal 0 to 24, a bare '.', which means 0, and a
        // star with -5 to 24, where a negative value counts as no precision.
        switch (rng() % 4) {
        case 1: precision = rng() % 25; spec += '.' + std::to_string(precision); break;
        case 2: spec += '.'; break;
        case 3: star_precision = true; precision = int32_t(rng() % 30) - 5; spec += ".*"; break;
        }
        const char* qualifiers[] = {"", "hh", "h", "l", "ll"};
        // Characters and strings get no qualifier, because "l" would select wide text, whose unit
        // on the host need not be 16 bits.
        const char* qualifier = (conv == 'c' || conv == 's') ? "" : qualifiers[rng() % 5];
        spec += qualifier;
        spec += conv;
        spec += ">";

        uint64_t value = rng();
        value = (value << 32) | rng();
        // Varies the magnitude, so that short numbers turn up as often as long ones; the next line
        // adds extra zeros, for which precision 0 and '#' have rules of their own.
        value >>= rng() % 64;
        if (rng() % 8 == 0) value = 0;
        if (conv == 'c') value = 1 + rng() % 255;
        const bool is_ll = strcmp(qualifier, "ll") == 0;
        // The value as the conversion sees it after narrowing. For example, 0x100 under "hh" is 0,
        // so "%#hhx" must be skipped although the argument itself is not zero.
        uint64_t shown = value;
        if (!is_ll) shown = uint32_t(value);
        if (!strcmp(qualifier, "h")) shown = uint16_t(value);
        if (!strcmp(qualifier, "hh")) shown = uint8_t(value);
        if (strchr(spec.c_str(), '#') && (conv == 'x' || conv == 'X') && shown == 0) continue;

        // Filled in reading order: star width, star precision, value. At most four slots are used,
        // and the rest are zeroed so that the calls below pass defined values.
        uint32_t slots[5];
        int n = 0;
        if (star_width) slots[n++] = uint32_t(width);
        if (star_precision) slots[n++] = uint32_t(precision);
        if (conv == 's') {
            slots[n++] = slot(strings[value % 4]);
        } else {
            slots[n++] = uint32_t(value);
            if (is_ll) slots[n++] = uint32_t(value >> 32);
        }
        while (n < 5) slots[n++] = 0;

        // About a third of the rounds use a size from 0 to 39, which cuts many texts and includes
        // the size that stores nothing.
        const uint32_t size = (rng() % 3 == 0) ? rng() % 40 : 200;
        char ours[200], host[200];
        memset(ours, '~', sizeof ours);
        memset(host, '~', sizeof host);
        const int32_t a = format_bounded(ours, size, spec.c_str(), slots[0], slots[1], slots[2], slots[3], slots[4]);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
        // Gets the same five slots as our call. A 64-bit conversion matches only where the host,
        // too, reads it from two consecutive 32-bit argument words.
        const int b = snprintf(host, size, spec.c_str(), slots[0], slots[1], slots[2], slots[3], slots[4]);
#pragma GCC diagnostic pop
        ASSERT_EQ(a, b) << spec;
        // Compares all 200 bytes and not just the text, so the place of the terminator and the
        // untouched '~' bytes must agree as well.
        ASSERT_EQ(0, memcmp(ours, host, sizeof ours)) << spec << " size " << size << ": [" << ours << "] vs ["
                                                      << host << "]";
    }
}

}  // namespace
