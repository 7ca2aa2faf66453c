#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "decompressor/block_pointer.h"
#include "decompressor/console.h"
#include "lib/string_routines.h"
#include "phys_memory_fixture.h"

using namespace tarno;
using tarno_test::test_phys_memory;

namespace {

using port_write = std::pair<int, int>;  // value, port
// At namespace scope because port_io_table holds plain function pointers, which cannot carry a
// fixture object.
std::vector<port_write> port_writes;
void record_port_write(uint8_t value, uint16_t port) { port_writes.emplace_back(value, port); }

// A colour text screen whose cells hold '.' with a per-row attribute (0x10 + row), so that moved and
// blanked lines show where their attributes came from. Only the 32 KiB of text memory is mapped.
class Console : public ::testing::Test {
protected:
    test_phys_memory memory{video_memory_colour, 0x8000};
    boot_parameter_block block{};

    void SetUp() override { use_screen(80, 25); }
    // Later tests in the same process, ConsoleData among them, expect a zero screen size, and the
    // block dies with the fixture.
    void TearDown() override {
        screen_columns = screen_lines = 0;
        boot_parameter_block_ptr = nullptr;
    }

    // Tests also call this midway to get a fresh screen. It leaves the cursor fields of the block
    // alone, so a test that depends on the position has to place the cursor again.
    void use_screen(uint32_t columns, uint32_t lines) {
        boot_parameter_block_ptr = &block;
        screen_columns = columns;
        screen_lines = lines;
        video_memory = video_memory_colour;
        video_port = video_port_colour;
        // Only byte writes are recorded; the other two entries get the ordinary port functions.
        port_io_table = {port_read_byte, record_port_write, port_write_word};
        port_writes.clear();
        for (uint32_t r = 0; r < lines; ++r)
            for (uint32_t c = 0; c < columns; ++c) {
                cell(r, c)[0] = '.';
                cell(r, c)[1] = uint8_t(0x10 + r);
            }
    }
    uint8_t* cell(uint32_t row, uint32_t column) {
        // A cell is two bytes, character then attribute: row 1, column 2 on 80 columns is cell 82,
        // at byte offset 164.
        return memory.at(video_memory + 2 * (row * screen_columns + column));
    }
    std::string row_text(uint32_t row) {
        std::string s;
        for (uint32_t c = 0; c < screen_columns; ++c) s += char(cell(row, c)[0]);
        return s;
    }
    std::vector<int> row_attributes(uint32_t row) {
        std::vector<int> a;
        for (uint32_t c = 0; c < screen_columns; ++c) a.push_back(cell(row, c)[1]);
        return a;
    }
    // A row that shows text from column 0, then untouched cells.
    std::string shown(const std::string& text) { return text + std::string(screen_columns - text.size(), '.'); }
    std::string untouched() { return std::string(screen_columns, '.'); }
    std::string blank() { return std::string(screen_columns, ' '); }
    void place_cursor(int column, int row) {
        block.display.cursor_column = uint8_t(column);
        block.display.cursor_row = uint8_t(row);
    }
    // Borrows the pair type, here as column and row.
    port_write cursor() { return {block.display.cursor_column, block.display.cursor_row}; }
};

TEST_F(Console, FullLineMovesTheCursorToTheNextLineAtOnce) {
    place_cursor(0, 3);
    // The 80th character wraps the cursor straight away rather than waiting for the next one. The
    // line feed that follows therefore moves on from row 4 and leaves it empty.
    console_write(std::string(80, 'x').c_str());
    EXPECT_EQ(cursor(), port_write(0, 4));
    EXPECT_EQ(row_text(3), std::string(80, 'x'));
    console_write("\n");
    EXPECT_EQ(cursor(), port_write(0, 5));
    EXPECT_EQ(row_text(4), untouched());
    EXPECT_EQ(row_text(2), untouched());
}

TEST_F(Console, FillingTheLastLineScrolls) {
    // These texts are short enough not to wrap, so nothing scrolls until the full line below.
    for (uint32_t r = 0; r < 25; ++r) {
        place_cursor(0, r);
        console_write(("row " + std::to_string(r)).c_str());
    }
    place_cursor(0, 24);
    console_write(std::string(80, 'z').c_str());

    EXPECT_EQ(cursor(), port_write(0, 24));
    EXPECT_EQ(row_text(0), shown("row 1"));  // the former first line is gone
    EXPECT_EQ(row_text(22), shown("row 23"));
    EXPECT_EQ(row_text(23), std::string(80, 'z'));
    EXPECT_EQ(row_text(24), blank());
    // Attributes move with their characters; the last line keeps its own.
    EXPECT_EQ(row_attributes(0), std::vector<int>(80, 0x11));
    EXPECT_EQ(row_attributes(23), std::vector<int>(80, 0x10 + 24));
    EXPECT_EQ(row_attributes(24), std::vector<int>(80, 0x10 + 24));
}

TEST_F(Console, LineFeedOnTheLastLineScrolls) {
    place_cursor(0, 24);
    console_write("last");
    // The line feed moves "last" up to row 23 and blanks row 24, which is why "next" is followed
    // by 76 spaces and not dots.
    console_write("\nnext");
    EXPECT_EQ(row_text(23), shown("last"));
    EXPECT_EQ(row_text(24), std::string("next") + std::string(76, ' '));
    EXPECT_EQ(cursor(), port_write(4, 24));
}

// With a single line a scroll has nothing to move and only blanks the row. Ten digits fill the ten
// columns, so they are wiped as soon as the last one is written.
TEST_F(Console, OneLineScreenBlanksOnEveryNewLine) {
    use_screen(10, 1);
    place_cursor(0, 0);
    console_write("abc\n");
    EXPECT_EQ(row_text(0), std::string(10, ' '));
    EXPECT_EQ(cursor(), port_write(0, 0));
    console_write("0123456789");
    EXPECT_EQ(row_text(0), std::string(10, ' '));
    EXPECT_EQ(cursor(), port_write(0, 0));
    console_write("xy");
    EXPECT_EQ(row_text(0), std::string("xy") + std::string(8, ' '));
    EXPECT_EQ(row_attributes(0), std::vector<int>(10, 0x10));
}

// Carriage return and tab have no effect on the layout here: five bytes from column 2 take five
// cells and leave the cursor at column 7.
TEST_F(Console, ControlBytesAreShownAsCharacters) {
    place_cursor(2, 1);
    console_write("\r\t\x01\x7f\xff");
    EXPECT_EQ(row_text(1), std::string("..\r\t\x01\x7f\xff") + std::string(73, '.'));
    EXPECT_EQ(cursor(), port_write(7, 1));
}

// The cursor goes to the CRT controller as four byte writes: register 0x0e, high byte, 0x0f, low byte.
TEST_F(Console, EmptyTextRewritesTheCursorAndMovesTheHardwareCursor) {
    place_cursor(34, 12);  // position 12 * 80 + 34 = 994 = 0x3e2
    console_write("");
    EXPECT_EQ(cursor(), port_write(34, 12));
    for (uint32_t r = 0; r < 25; ++r) EXPECT_EQ(row_text(r), untouched());
    EXPECT_EQ(port_writes, (std::vector<port_write>{{0x0e, 0x3d4}, {0x03, 0x3d5}, {0x0f, 0x3d4}, {0xe2, 0x3d5}}));
}

TEST_F(Console, HardwareCursorFollowsTheTextOnTheMonochromePorts) {
    // Only the port changes; the text still goes to the colour memory, the only range mapped.
    video_port = video_port_monochrome;
    place_cursor(79, 24);
    console_write("ab");  // wraps onto the last line after a scroll: column 1 of row 24
    EXPECT_EQ(cursor(), port_write(1, 24));
    // 1921, or 0x781, so the high byte is 0x07 and the low byte 0x81.
    uint32_t position = 24 * 80 + 1;
    EXPECT_EQ(port_writes, (std::vector<port_write>{{0x0e, 0x3b4},
                                                    {int(position >> 8), 0x3b5},
                                                    {0x0f, 0x3b4},
                                                    {int(position & 0xff), 0x3b5}}));
}

struct number_case {
    // The minimum is a digit count reached by padding with zeros. With minimum 0 the value 0 has
    // no digits at all, and the padding stops at 47 digits.
    uint32_t value, base, minimum;
    const char* text;
};

TEST_F(Console, NumbersInEveryBase) {
    const number_case cases[] = {
        {0, 10, 1, "0"},
        {255, 16, 8, "000000ff"},
        {0, 10, 0, ""},
        {0xffffffff, 2, 0, "11111111111111111111111111111111"},
        {35, 36, 1, "z"},
        {4294967295u, 10, 1, "4294967295"},
        {7, 8, 3, "007"},
        {0x1234, 16, 2, "1234"},
        {5, 10, 47, "00000000000000000000000000000000000000000000005"},
        // Outside what callers may pass: the digit buffer stays bounded, a base without digits prints nothing.
        {5, 10, 100, "00000000000000000000000000000000000000000000005"},
        {5, 0, 1, ""},
        {5, 1, 1, ""},
        {5, 37, 1, ""},
    };
    for (const auto& c : cases) {
        use_screen(80, 25);
        place_cursor(0, 0);
        screen_write_number(c.value, c.base, c.minimum);
        EXPECT_EQ(row_text(0), shown(c.text)) << c.value << " base " << c.base << " min " << c.minimum;
    }
    use_screen(80, 25);
    place_cursor(0, 0);
    // Hexadecimal output is padded to eight digits, while decimal output has no padding but still
    // shows a zero.
    console_write_hex(0xdeadbeef);
    console_write(" ");
    console_write_decimal(0);
    console_write(" ");
    console_write_hex(255);
    EXPECT_EQ(row_text(0), shown("deadbeef 0 000000ff"));
}

TEST_F(Console, HaltFramesTheMessage) {
    // Two line feeds lead from row 2 to row 4 and two more from there to row 6, where the 17
    // characters of the closing text leave the cursor at column 17.
    place_cursor(5, 2);
    // In the tests a halt shows up as this exception, which lets the screen be examined
    // afterwards.
    EXPECT_THROW(halt_with_message("boom"), processor_halted);
    EXPECT_EQ(row_text(2), untouched());
    EXPECT_EQ(row_text(3), untouched());
    EXPECT_EQ(row_text(4), shown("boom"));
    EXPECT_EQ(row_text(5), untouched());
    EXPECT_EQ(row_text(6), shown(" -- System halted"));
    EXPECT_EQ(cursor(), port_write(17, 6));
}

TEST_F(Console, FormattedHaltDropsOneEndingLineFeed) {
    place_cursor(0, 0);
    EXPECT_THROW(halt_with_format("bad %s at %x\n", "thing", 0x1f), processor_halted);
    EXPECT_STREQ(halt_format_buffer, "bad thing at 1f");
    EXPECT_EQ(row_text(2), shown("bad thing at 1f"));
    EXPECT_EQ(row_text(3), untouched());
    EXPECT_EQ(row_text(4), shown(" -- System halted"));

    use_screen(80, 25);
    // The formatted text ends in two line feeds and only the last is removed.
    EXPECT_THROW(halt_with_format("two%c\n", '\n'), processor_halted);
    EXPECT_STREQ(halt_format_buffer, "two\n");

    // A message longer than the buffer is cut to 1023 bytes.
    std::string long_text(2000, 'q');
    EXPECT_THROW(halt_with_format("%s", long_text.c_str()), processor_halted);
    EXPECT_EQ(std::string(halt_format_buffer), std::string(1023, 'q'));
}

TEST_F(Console, WithoutScreenSizeNothingIsPrintedAndTheHaltStillHalts) {
    for (auto size : {port_write(0, 25), port_write(80, 0)}) {
        // The cells must be filled while the size is still valid; with a zero size the fill loops
        // would do nothing.
        use_screen(80, 25);
        screen_columns = size.first;
        screen_lines = size.second;
        place_cursor(5, 2);
        console_write("text");
        console_warn("warning");
        screen_write_number(12, 10, 1);
        EXPECT_THROW(halt_with_message("boom"), processor_halted);
        // row_text reads through screen_columns, so the real size has to be back before the rows
        // are compared.
        screen_columns = 80;
        screen_lines = 25;
        for (uint32_t r = 0; r < 25; ++r) EXPECT_EQ(row_text(r), untouched());
        EXPECT_EQ(cursor(), port_write(5, 2));
        EXPECT_TRUE(port_writes.empty());
    }
}

TEST_F(Console, WarningStandsBetweenBlankLines) {
    place_cursor(0, 0);
    // Two line feeds before and two after the text: from row 0 the warning lands on row 2 and
    // later output on row 4.
    console_warn("careful");
    console_write("after");
    EXPECT_EQ(row_text(2), shown("careful"));
    EXPECT_EQ(row_text(3), untouched());
    EXPECT_EQ(row_text(4), shown("after"));
}

TEST_F(Console, OverlappingMemcpyWarnsAndStillCopies) {
    place_cursor(0, 0);
    char buffer[] = "abcdefghij";
    // The destination starts two bytes into the source. A plain forward copy would read bytes it
    // had already overwritten and repeat "ab"; the expected result keeps the source intact as
    // "abcdefg".
    tarno::memcpy(buffer + 2, buffer, 7);
    EXPECT_STREQ(buffer, "ababcdefgj");
    EXPECT_EQ(row_text(2), shown("Avoiding potentially unsafe overlapping memcpy()!"));
    EXPECT_EQ(cursor(), port_write(0, 4));

    tarno::memcpy(buffer, buffer + 2, 7);  // an upward copy is safe: no warning
    tarno::memcpy(buffer + 8, buffer, 2);  // no overlap
    // An unchanged cursor proves that neither copy printed a warning.
    EXPECT_EQ(cursor(), port_write(0, 4));
}

// A block whose cursor lies outside the screen: a row past the last line counts as the last line, and a
// column past the last column starts a new line first.
TEST_F(Console, CursorOutsideTheScreenIsBroughtBack) {
    // Row 200 is taken as row 24 while column 3 is kept, so the character lands in the fourth
    // cell.
    place_cursor(3, 200);
    console_write("a");
    EXPECT_EQ(row_text(24).substr(0, 4), "...a");
    EXPECT_EQ(cursor(), port_write(4, 24));

    // Column 120 is past the edge of row 5, so the text begins at column 0 of row 6.
    place_cursor(120, 5);
    console_write("b");
    EXPECT_EQ(row_text(6), shown("b"));
    EXPECT_EQ(cursor(), port_write(1, 6));
}

// A geometry larger than the 32 KiB of text memory would write past it: the console stays silent.
TEST_F(Console, GeometryBeyondTheTextMemoryIsSilent) {
    // The fill has to use the small geometry: 255 x 255 cells need 130050 bytes, far beyond the
    // 32768 that are mapped.
    use_screen(80, 25);
    screen_columns = 255;
    screen_lines = 255;
    place_cursor(0, 0);
    console_write("text");  // the mapped memory ends at 32 KiB: any write past it would abort the test
    EXPECT_THROW(halt_with_message("boom"), processor_halted);
    EXPECT_TRUE(port_writes.empty());
    EXPECT_EQ(cursor(), port_write(0, 0));
}

// The screen size as the program was loaded with it, read before main and so before any test or fixture
// has set (or reset) it.
const uint32_t columns_at_load = screen_columns;
const uint32_t lines_at_load = screen_lines;

TEST(ConsoleData, ScreenSizeStartsAtZero) {
    EXPECT_EQ(columns_at_load, 0u);
    EXPECT_EQ(lines_at_load, 0u);
}

}  // namespace
