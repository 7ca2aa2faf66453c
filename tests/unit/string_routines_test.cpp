// The byte-string and memory routines: results as the callers rely on them (memcmp 0/1, strcmp a byte
// difference, strncmp -1/0/+1), unsigned bytes, and every copy checked against a plain reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "boot_parameter_block.h"
#include "decompressor/block_pointer.h"
#include "decompressor/console.h"
#include "lib/string_routines.h"
#include "phys_memory_fixture.h"

namespace {

// The strcmp rows leave count at 0 because that routine takes no length.
struct compare_case {
    const char* first;
    const char* second;
    uint32_t count;
    int32_t expected;
};

TEST(StringRoutines, MemcmpAnswersOnlyWhetherRangesDiffer) {
    const compare_case cases[] = {
        {"abc", "abd", 3, 1},
        {"abd", "abc", 3, 1},  // never negative
        {"abc", "abd", 2, 0},
        {"abc", "xyz", 0, 0},
        {"\x7f", "\x80", 1, 1},
        {"\x80", "\x7f", 1, 1},
        {"a\0b", "a\0c", 3, 1},  // not a string routine: runs past zero bytes
        {"a\0b", "a\0b", 3, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tarno::memcmp(c.first, c.second, c.count), c.expected)
            << c.first << " / " << c.second << " " << c.count;
        EXPECT_EQ(tarno::memcmp_copy(c.first, c.second, c.count), c.expected) << c.first << " / " << c.second;
    }
}

TEST(StringRoutines, MemcmpStopsAtFirstDifference) {
    // The second range is only one byte long; a compare that went past the difference would overrun it.
    std::vector<uint8_t> one{'x'};
    // The first bytes, 'a' and 'x', already differ, so a count of 3 must not lead to a read of
    // bytes 1 and 2 of the vector.
    EXPECT_EQ(tarno::memcmp("abc", one.data(), 3), 1);
}

TEST(StringRoutines, StrcmpGivesByteDifference) {
    // The expected values are differences of unsigned bytes: 0xff against 'a' is 255 - 97 = 158,
    // where signed characters would give -98. At the end of the shorter string the terminator
    // counts as 0, so "abc" against "ab" gives the value of 'c'.
    const compare_case cases[] = {
        {"a", "", 0, 97},
        {"", "a", 0, -97},
        {"\xff", "a", 0, 158},
        {"ab", "ac", 0, -1},
        {"abc", "abc", 0, 0},
        {"", "", 0, 0},
        {"\xff", "", 0, 255},
        {"", "\xff", 0, -255},
        {"a\x80", "a\x7f", 0, 1},
        {"abc", "ab", 0, 'c'},
    };
    for (const auto& c : cases) EXPECT_EQ(tarno::strcmp(c.first, c.second), c.expected) << c.first << " / " << c.second;
}

TEST(StringRoutines, StrncmpGivesMinusOneZeroOrPlusOne) {
    const compare_case cases[] = {
        {"abc", "abd", 2, 0},
        {"abc", "abd", 3, -1},
        {"a", "ab", 5, -1},
        {"\xff", "a", 1, 1},
        {"a", "z", 1, -1},  // the sign only, not the difference
        {"z", "a", 1, 1},
        {"abc", "xyz", 0, 0},
        {"abc", "abc", 100, 0},  // both end together within the count
        {"\x7f", "\x80", 1, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tarno::strncmp(c.first, c.second, c.count), c.expected)
            << c.first << " / " << c.second << " " << c.count;
}

TEST(StringRoutines, StrncmpStopsAtTerminatorAndAtCount) {
    // Bytes after a shared terminator, or after the count, are never looked at.
    char a[] = {'a', 'b', 0, 'x'};
    // The arrays differ at index 3 only, inside the count of 4. A compare that carried on past the
    // shared zero at index 2 would return -1 instead of 0.
    char b[] = {'a', 'b', 0, 'y'};
    EXPECT_EQ(tarno::strncmp(a, b, 4), 0);
    std::vector<char> unterminated_a{'a', 'b'};
    std::vector<char> unterminated_b{'a', 'b'};
    EXPECT_EQ(tarno::strncmp(unterminated_a.data(), unterminated_b.data(), 2), 0);
}

TEST(StringRoutines, Lengths) {
    // strnlen_result is the smaller of the text's length and the maximum. The rows put the maximum
    // below, at and above the length, and at zero.
    struct length_case {
        const char* text;
        uint32_t maximum;
        uint32_t strnlen_result;
    };
    const length_case cases[] = {
        {"abc", 2, 2}, {"abc", 5, 3}, {"abc", 0, 0}, {"", 5, 0}, {"abc", 3, 3}, {"\xff\x80", 9, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tarno::strnlen(c.text, c.maximum), c.strnlen_result) << c.text << " " << c.maximum;
        EXPECT_EQ(tarno::strlen(c.text), std::string(c.text).size()) << c.text;
    }
    // strnlen never reads past its maximum: an exact-size buffer without terminator (ASan checks the read).
    std::vector<char> unterminated{'a', 'b', 'c'};
    EXPECT_EQ(tarno::strnlen(unterminated.data(), 3), 3u);
}

TEST(StringRoutines, Strchr) {
    // 'b' occurs twice, at 1 and 3, so the expected offset 1 shows that the first match is
    // returned.
    const char text[] = "abcb\xff";
    struct chr_case {
        int byte;
        long offset;  // -1 for NULL
    };
    // '\xff' arrives as -1 where char is signed and 0xff arrives as 255, yet both must find offset
    // 4, so the search has to compare the low byte alone. Searching for 0 finds the terminator at
    // offset 5 and does not give NULL.
    const chr_case cases[] = {
        {'a', 0}, {'b', 1}, {'\xff', 4}, {0xff, 4}, {0, 5}, {'z', -1},
    };
    for (const auto& c : cases) {
        const char* found = tarno::strchr(text, c.byte);
        if (c.offset < 0)
            EXPECT_EQ(found, nullptr) << c.byte;
        else
            EXPECT_EQ(found, text + c.offset) << c.byte;
    }
    // A named array gives the search and the comparison the same address; two separate "" literals
    // need not share one.
    const char empty[] = "";
    EXPECT_EQ(tarno::strchr(empty, 0), empty);
    EXPECT_EQ(tarno::strchr(empty, 'a'), nullptr);
}

TEST(StringRoutines, Strstr) {
    struct str_case {
        const char* text;
        const char* pattern;
        long offset;  // -1 for NULL
    };
    // An empty pattern matches at offset 0, even in an empty text. "ababd" with "abd" matches two
    // bytes at offset 0 before failing, so the search must go back and try the later starts to
    // find offset 2.
    const str_case cases[] = {
        {"", "", 0},         {"abc", "", 0},       {"abc", "abcd", -1}, {"abab", "ab", 0},
        {"", "a", -1},       {"abcd", "cd", 2},    {"ababd", "abd", 2}, {"abc", "abc", 0},
        {"aab", "ab", 1},    {"abc", "x", -1},     {"a\xff", "\xff", 1},
    };
    for (const auto& c : cases) {
        const char* found = tarno::strstr(c.text, c.pattern);
        if (c.offset < 0)
            EXPECT_EQ(found, nullptr) << c.text << " / " << c.pattern;
        else
            EXPECT_EQ(found, c.text + c.offset) << c.text << " / " << c.pattern;
    }
}

// Offsets and count refer to a buffer holding the ten letters a to j, and destination + count and
// source + count must not exceed 10. In the row {2, 0, 7} the letters a to g move to positions 2
// to 8 and j stays, which gives "ababcdefgj". A plain forward byte copy would read letters it had
// already overwritten.
struct move_case {
    uint32_t destination;
    uint32_t source;
    uint32_t count;
    const char* expected;
};

const move_case move_cases[] = {
    {2, 0, 7, "ababcdefgj"}, {0, 2, 7, "cdefghihij"}, {0, 2, 0, "abcdefghij"}, {0, 0, 10, "abcdefghij"},
    {1, 0, 9, "aabcdefghi"}, {0, 1, 9, "bcdefghijj"}, {5, 0, 5, "abcdeabcde"}, {0, 5, 5, "fghijfghij"},
};

TEST(StringRoutines, MemmoveOverlapCases) {
    for (const auto& c : move_cases) {
        // The buffer is made anew for every row, since the copy changes it in place.
        char buffer[] = "abcdefghij";
        void* result = tarno::memmove(buffer + c.destination, buffer + c.source, c.count);
        EXPECT_EQ(result, buffer + c.destination);
        EXPECT_STREQ(buffer, c.expected) << c.destination << " " << c.source << " " << c.count;
    }
}

TEST(StringRoutines, MemcpyCopiesOverlapCorrectly) {
    // memcpy warns about a source below an overlapping destination, but still copies correctly.
    for (const auto& c : move_cases) {
        char buffer[] = "abcdefghij";
        void* result = tarno::memcpy(buffer + c.destination, buffer + c.source, c.count);
        EXPECT_EQ(result, buffer + c.destination);
        EXPECT_STREQ(buffer, c.expected) << c.destination << " " << c.source << " " << c.count;
    }
}

// memcpy's warning, on an 80x25 colour screen whose cursor starts at the top left.
class MemcpyWarning : public ::testing::Test {
protected:
    tarno_test::test_phys_memory memory{tarno::video_memory_colour, 0x8000};
    tarno::boot_parameter_block block{};

    // Takes the byte-write entry of the port table during these tests, so byte writes to ports go
    // nowhere and no hardware is touched from the test process.
    static void ignore_port_write(uint8_t, uint16_t) {}
    void SetUp() override {
        tarno::boot_parameter_block_ptr = &block;
        tarno::video_memory = tarno::video_memory_colour;
        tarno::video_port = tarno::video_port_colour;
        tarno::port_io_table = {tarno::port_read_byte, ignore_port_write, tarno::port_write_word};
        tarno::screen_columns = 80;
        tarno::screen_lines = 25;
    }
    // MemcpyIsSilentWithoutScreen needs the zero screen size that is put back here. The block
    // pointer is cleared because block is a member and dies with the fixture.
    void TearDown() override {
        tarno::screen_columns = tarno::screen_lines = 0;
        tarno::boot_parameter_block_ptr = nullptr;
    }
    // A screen cell takes two bytes with the character first, so the code steps by two and skips
    // the attribute. Row 2, column 0 lies at 2 * (2 * 80) = 320 bytes from the start of video
    // memory.
    std::string row_text(uint32_t row, uint32_t length) {
        std::string text;
        for (uint32_t c = 0; c < length; ++c) text += char(*memory.at(tarno::video_memory + 2 * (row * 80 + c)));
        return text;
    }
};

TEST_F(MemcpyWarning, OnlySourceBelowOverlappingDestinationWarns) {
    struct warn_case {
        uint32_t destination;
        uint32_t source;
        uint32_t count;
        bool warns;
    };
    // The rows mark the edge of the warning: the source lies below the destination and the
    // distance is smaller than the count. {2, 0, 7} warns because 2 < 7, {5, 0, 5} does not
    // because the ranges merely touch, and equal addresses or a zero count stay silent.
    const warn_case cases[] = {
        {2, 0, 7, true}, {1, 0, 2, true}, {0, 2, 7, false}, {5, 0, 5, false}, {2, 0, 0, false}, {3, 3, 4, false},
    };
    const std::string message = "Avoiding potentially unsafe overlapping memcpy()!";
    for (const auto& c : cases) {
        // The message position depends on the cursor, so it goes back to the top left for every
        // row. Text from an earlier warning stays in screen memory, which is why the silent rows
        // are judged by the cursor and not by the text.
        block.display.cursor_column = 0;
        block.display.cursor_row = 0;
        char buffer[] = "abcdefghij";
        tarno::memcpy(buffer + c.destination, buffer + c.source, c.count);
        if (c.warns) {
            // Framed by blank lines: two line feeds, the text on row 2, two more line feeds.
            EXPECT_EQ(row_text(2, uint32_t(message.size())), message);
            EXPECT_EQ(block.display.cursor_row, 4);
            EXPECT_EQ(block.display.cursor_column, 0);
        } else {
            EXPECT_EQ(block.display.cursor_row, 0) << c.destination << " " << c.source << " " << c.count;
        }
    }
}

TEST(StringRoutines, MemcpyIsSilentWithoutScreen) {
    ASSERT_EQ(tarno::screen_columns, 0u);  // nothing attached: any screen access would abort
    char buffer[] = "abcdefghij";
    tarno::memcpy(buffer + 2, buffer, 7);
    EXPECT_STREQ(buffer, "ababcdefgj");
}

// Every alignment of both ends, word part and tail, both directions, against a copy through a temporary.
TEST(StringRoutines, CopiesMatchReferenceAtEveryAlignment) {
    constexpr uint32_t size = 64;
    for (int routine = 0; routine < 2; ++routine) {
        for (uint32_t d = 0; d < 12; ++d) {
            for (uint32_t s = 0; s < 12; ++s) {
                for (uint32_t n = 0; n + (d > s ? d : s) <= size && n < 40; ++n) {
                    std::vector<uint8_t> buffer(size);
                    for (uint32_t i = 0; i < size; ++i) buffer[i] = uint8_t(i * 7 + 1);
                    std::vector<uint8_t> expected = buffer;
                    std::vector<uint8_t> temporary(expected.begin() + s, expected.begin() + s + n);
                    std::copy(temporary.begin(), temporary.end(), expected.begin() + d);
                    if (routine == 0)
                        tarno::memmove(buffer.data() + d, buffer.data() + s, n);
                    else
                        tarno::memcpy(buffer.data() + d, buffer.data() + s, n);
                    ASSERT_EQ(buffer, expected)
                        << (routine ? "memcpy" : "memmove") << " d=" << d << " s=" << s << " n=" << n;
                }
            }
        }
    }
}

TEST(StringRoutines, MemsetStoresLowByteOnlyInsideCount) {
    std::vector<uint8_t> buffer(16, 0xaa);
    // The fill value 0x1ff does not fit in a byte; its low byte 0xff is what must be stored. The
    // start at offset 3 leaves bytes on both sides to show that nothing outside 3 to 7 changes.
    EXPECT_EQ(tarno::memset(buffer.data() + 3, 0x1ff, 5), buffer.data() + 3);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(buffer[i], (i >= 3 && i < 8) ? 0xff : 0xaa) << i;
    tarno::memset(buffer.data(), 0, 0);
    EXPECT_EQ(buffer[0], 0xaa);
}

}  // namespace
