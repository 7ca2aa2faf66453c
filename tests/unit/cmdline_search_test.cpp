/*
 * Exercises the search for flags and name=value options on a kernel command line held in simulated
 * physical memory. Tables of cases fix the word and value rules, and one test goes through the
 * wrappers that take the line's address from the boot parameter block. The remaining tests place
 * lines against the end of the readable window, where the mapping ends too. Results follow one
 * scheme: a flag gives its position counted from 1, or 0 if absent, an option gives the length of
 * its value, or -1 if absent, and both give -1 for a missing line.
 */
#include <gtest/gtest.h>

#include <string>

#include "decompressor/block_pointer.h"
#include "decompressor/cmdline_search.h"
#include "phys_memory_fixture.h"

using namespace tarno;
using tarno_test::test_phys_memory;

namespace {

// On a 16-byte boundary, so the full 0x10000-byte window ends at 0xa0000, well inside the mapped
// range.
constexpr uint32_t line_address = 0x90000;

class CmdlineSearch : public ::testing::Test {
protected:
    test_phys_memory memory{0x80000, 0x40000};

    int32_t flag(const std::string& line, const char* word) {
        memory.write_string(line_address, line);
        return cmdline_flag_position(line_address, word);
    }
    // Value reader with an 8-byte buffer prefilled with '#'; returns the result and the stored text.
    std::pair<int32_t, std::string> value(const std::string& line, const char* name, int32_t size = 8) {
        memory.write_string(line_address, line);
        char buffer[9];
        std::fill(buffer, buffer + 9, '#');
        // The ninth byte is beyond the default size of 8 and ends the text even when the reader
        // stores nothing, as with size 0.
        buffer[8] = 0;
        int32_t r = cmdline_option_value(line_address, name, buffer, size);
        return {r, std::string(buffer)};
    }
};

struct flag_case {
    std::string line;
    const char* flag;
    int32_t position;
};

TEST_F(CmdlineSearch, FlagPositions) {
    // A flag must be a whole word, and the first occurrence counts. Bytes such as 0x01, tab and
    // newline separate words like a blank, while 0x80 is an ordinary character, so bytes must be
    // compared as unsigned. In "quiet mem_encrypt=on" six characters precede the flag, which gives
    // 7.
    const flag_case cases[] = {
        {"mem_encrypt=on", "mem_encrypt=on", 1},
        {"quiet mem_encrypt=on", "mem_encrypt=on", 7},
        {"quiet mem_encrypt=onx", "mem_encrypt=on", 0},
        {"quiet xmem_encrypt=on", "mem_encrypt=on", 0},
        {"a b c", "c", 5},
        {"  c", "c", 3},
        {"xc c", "c", 4},
        {"c=1 c", "c", 5},
        {"a\tc", "c", 3},
        {"a\x01" "c", "c", 3},
        {"a\nc", "c", 3},
        {"a\x80" "c", "c", 0},
        {"\x80" "c c", "c", 4},
        {"\x80", "\x80", 1},
        {"", "c", 0},
        {"a b", "", 0},
        {"", "", 0},
        {"cc c", "c", 4},
        {"c c", "c", 1},
        {"mem_encrypt=on mem_encrypt=off mem_encrypt=on", "mem_encrypt=on", 1},
        {"mem_encrypt=on mem_encrypt=off mem_encrypt=on", "mem_encrypt=off", 16},
        {"MEM_ENCRYPT=ON", "mem_encrypt=on", 0},
        {"a   \t\t  b", "b", 9},
    };
    for (const auto& c : cases) EXPECT_EQ(flag(c.line, c.flag), c.position) << '"' << c.line << "\" / " << c.flag;
}

TEST_F(CmdlineSearch, MissingLine) {
    EXPECT_EQ(cmdline_flag_position(0, "c"), -1);
    EXPECT_EQ(cmdline_flag_position(0, ""), -1);  // a missing line is told before an empty flag
    char buffer[4] = {'#', '#', '#', 0};
    EXPECT_EQ(cmdline_option_value(0, "a", buffer, 4), -1);
    // A missing line leaves the buffer alone, whereas an option that is absent from an existing
    // line stores an empty string.
    EXPECT_STREQ(buffer, "###");
}

struct value_case {
    std::string line;
    const char* name;
    int32_t size;
    // The full length of the value, even when the buffer took less of it, so a caller can detect
    // truncation.
    int32_t result;
    std::string text;  // the buffer afterwards ('#' = untouched)
};

TEST_F(CmdlineSearch, OptionValues) {
    // Unlike flags, the last occurrence wins, even with an empty value, but a bare "a" without '='
    // does not cancel an earlier "a=1". The size includes the terminator: "0123456789" with size 8
    // returns 10 and stores seven characters, and size 1 stores the terminator alone.
    const value_case cases[] = {
        {"a=1 b=2 a=3", "a", 8, 1, "3"},
        {"a=x=y", "a", 8, 3, "x=y"},
        {"a= b", "a", 8, 0, ""},
        {"a", "a", 8, -1, ""},
        {"ab=1", "a", 8, -1, ""},
        {"xa=1", "a", 8, -1, ""},
        {"a=1 a b=2", "a", 8, 1, "1"},
        {"a=12 a=", "a", 8, 0, ""},
        {"a=hello", "a", 2, 5, "h"},
        {"a=hello", "a", 1, 5, ""},
        {"a=hello", "a", 0, 5, "########"},
        {"a=0123456789", "a", 8, 10, "0123456"},
        {"b=1\ta=2\x01", "a", 8, 1, "2"},
        {"x=\x80\xff", "x", 8, 2, "\x80\xff"},
        {"a=b=c", "a=b", 8, 1, "c"},
        {"", "a", 8, -1, ""},
        // A negative size stores nothing, not even the terminator.
        {"a=hello", "a", -1, 5, "########"},
        {"b=1", "a", -5, -1, "########"},
    };
    for (const auto& c : cases) {
        auto [r, text] = value(c.line, c.name, c.size);
        EXPECT_EQ(r, c.result) << '"' << c.line << "\" / " << c.name << " size " << c.size;
        // Past the terminator the buffer keeps its '#' bytes: only the stored text is compared.
        EXPECT_EQ(text.substr(0, text.find('\0')), c.text) << '"' << c.line << "\" / " << c.name;
    }
}

TEST_F(CmdlineSearch, BlockWrappersReadTheHeaderCopy) {
    boot_parameter_block block{};
    boot_parameter_block_ptr = &block;
    memory.write_string(line_address, "quiet mem_encrypt=off a=42");
    // The line is already in memory, but the header copy still holds address 0, so the wrappers
    // must report a missing line.
    EXPECT_EQ(block_cmdline_address(), 0u);
    EXPECT_EQ(block_flag_position("mem_encrypt=off"), -1);
    char buffer[8];
    EXPECT_EQ(block_option_value("a", buffer, 8), -1);

    block.header_copy.command_line_address = line_address;
    block.command_line_address_high = 1;  // never read
    EXPECT_EQ(block_cmdline_address(), line_address);
    EXPECT_EQ(block_flag_position("mem_encrypt=off"), 7);
    EXPECT_EQ(block_flag_position("mem_encrypt=on"), 0);
    EXPECT_EQ(block_option_value("a", buffer, 8), 2);
    EXPECT_STREQ(buffer, "42");
    // The block is a local variable, so the global pointer is cleared before it goes out of scope.
    boot_parameter_block_ptr = nullptr;
}

// The window: a line 5 bytes past a 16-byte boundary is read for at most 0x10000 - 5 bytes. The mapped
// memory ends with the window, so a read past it aborts the test.
class CmdlineWindow : public ::testing::Test {
protected:
    static constexpr uint32_t window_start = 0x200000;
    static constexpr uint32_t line = window_start + 5;
    // Exclusive end. From the line's start, 65531 bytes remain.
    static constexpr uint32_t window_end = window_start + 0x10000;
    test_phys_memory memory{window_start, 0x10000};

    void fill_to_window_end(uint32_t from, char byte) { std::memset(memory.at(from), byte, window_end - from); }
};

TEST_F(CmdlineWindow, ScanStopsAtTheWindowEnd) {
    // No separator or terminator exists anywhere in the window, so the scan has to stop by its own
    // count.
    fill_to_window_end(line, 'a');
    EXPECT_EQ(cmdline_flag_position(line, "b"), 0);
    char buffer[4];
    EXPECT_EQ(cmdline_option_value(line, "b", buffer, 4), -1);
    EXPECT_STREQ(buffer, "");
}

TEST_F(CmdlineWindow, WordEndingOnTheLastByteOfTheWindowIsNoMatch) {
    fill_to_window_end(line, ' ');
    std::memcpy(memory.at(window_end - 3), "end", 3);
    // The word fills the last three bytes, and the separator that would confirm its end lies
    // outside the window.
    EXPECT_EQ(cmdline_flag_position(line, "end"), 0);
    std::memcpy(memory.at(window_end - 4), "end ", 4);
    // One byte earlier, the blank fits as the last byte and the flag matches at 65536 - 4 - 5 + 1
    // = 65528.
    EXPECT_EQ(cmdline_flag_position(line, "end"), int32_t(window_end - 4 - line + 1));
}

TEST_F(CmdlineWindow, ValueIsCutAtTheWindowEnd) {
    fill_to_window_end(line, ' ');
    std::memcpy(memory.at(window_end - 6), "v=abcd", 6);
    char buffer[8];
    // Unlike a flag, a value needs nothing after it: the four characters up to the window's last
    // byte count in full.
    EXPECT_EQ(cmdline_option_value(line, "v", buffer, 8), 4);
    EXPECT_STREQ(buffer, "abcd");
    // A name whose '=' would lie past the window does not match.
    std::memcpy(memory.at(window_end - 6), "    vv", 6);
    EXPECT_EQ(cmdline_option_value(line, "vv", buffer, 8), -1);
}

// A line near the top of the address space: the window ends there rather than wrapping round to 0.
TEST(CmdlineTopOfMemory, WindowEndsAtTheTopOfTheAddressSpace) {
    // Maps the last 16 bytes of the 32-bit address space. A line at 0xfffffff8 has 8 bytes left,
    // and an end computed as start plus 0x10000 would overflow.
    test_phys_memory memory{0xfffffff0, 16};
    std::memset(memory.at(0xfffffff0), 'c', 16);
    // Eight characters use up the remaining bytes and leave no room for a separator; the
    // seven-character flag below fails because the word goes on.
    EXPECT_EQ(cmdline_flag_position(0xfffffff8, "cccccccc"), 0);
    EXPECT_EQ(cmdline_flag_position(0xfffffff8, "ccccccc"), 0);
    char buffer[4];
    EXPECT_EQ(cmdline_option_value(0xfffffff8, "c", buffer, 4), -1);
}

}  // namespace
