// The command line from the load options, on the firmware double (with a TCG2 double where the measurement
// matters), and the EFI_LOAD_OPTION unwrapping on its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "efi_stub/console/console_log.h"
#include "efi_stub/options/load_options.h"
#include "efi_stub/boot/stub_globals.h"
#include "tests/fake_firmware/fake_firmware.h"
#include "tests/fake_firmware/fake_measurement.h"

using namespace tarno;

namespace {

using bytes = std::vector<uint8_t>;

// Checks how the stub turns firmware load options into a command line, and which byte sequences
// unwrap_load_option accepts as an EFI_LOAD_OPTION. Small helpers build the input: UTF-16 text,
// device-path nodes and whole descriptors, with a wrong list length on request. Fixture tests
// place the bytes in the double's loaded image and go through command_line, which checks the
// returned pool block before the text is compared. The once-only warning flags are globals, so
// SetUp clears them to keep tests independent of their order; the unwrapping test calls its
// function directly on plain buffers.
bytes units_bytes(const std::u16string& text) {
    bytes b(text.size() * 2);
    // data() of an empty vector may be null, which memcpy must not be given even for zero bytes.
    if (!b.empty()) std::memcpy(b.data(), text.data(), b.size());
    return b;
}

// Low byte first, as the descriptor's 16-bit fields are stored: 0x1234 becomes 34 12.
void put16(bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// The Length field counts the four header bytes as well, so a payload of 22 gives a node of 26
// bytes. The payload is filler.
bytes node(uint8_t type, uint8_t sub_type, size_t payload) {
    bytes b{type, sub_type};
    put16(b, uint16_t(4 + payload));
    b.resize(4 + payload, 0x5a);
    return b;
}
// Sub-type 0xff ends the whole path, while 0x01 ends just one instance and more nodes may follow
// it.
const bytes end_of_path = node(0x7f, 0xff, 0);
const bytes end_of_instance = node(0x7f, 0x01, 0);

// An EFI_LOAD_OPTION: Attributes, FilePathListLength (the list's true length plus `length_error`),
// Description, the file-path list, then the optional data.
bytes load_option(uint32_t attributes, const std::u16string& description, const std::vector<bytes>& nodes,
                  const bytes& optional_data, int length_error = 0) {
    bytes list;
    for (const bytes& n : nodes) list.insert(list.end(), n.begin(), n.end());
    bytes b;
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(attributes >> (8 * i)));
    // The error alters only the recorded length; the nodes themselves are written whole, so the
    // two disagree by exactly that amount.
    put16(b, uint16_t(int(list.size()) + length_error));
    const bytes d = units_bytes(description);
    b.insert(b.end(), d.begin(), d.end());
    // The description's terminating NUL unit, written even when the text is empty.
    put16(b, 0);
    b.insert(b.end(), list.begin(), list.end());
    b.insert(b.end(), optional_data.begin(), optional_data.end());
    return b;
}

// 26 + 4 = 30 bytes, an even length, so optional data behind this path starts at an even offset.
const std::vector<bytes> usual_path = {node(0x04, 0x04, 22), end_of_path};

class LoadOptions : public ::testing::Test {
protected:
    fake::firmware fw;
    // A marker value, so that a test can tell whether the conversion wrote the size at all.
    uint32_t size = 0xdead;
    void SetUp() override {
        stub_system_table = fw.system_table();
        warned_load_option = 0;
        warned_optional_data = 0;
    }
    void TearDown() override { stub_system_table = nullptr; }

    // Runs the conversion and checks the buffer: a loader-data pool of exactly the returned size.
    std::string command_line() {
        const char* line = load_options_to_cmdline(fw.loaded_image(), &size);
        EXPECT_NE(line, nullptr);
        // A std::string must not be built from a null pointer, so a failed conversion returns a
        // visible placeholder after the failure is recorded.
        if (!line) return "<null>";
        const fake::pool_block* pool = fw.find_pool(line);
        EXPECT_NE(pool, nullptr);
        if (pool) {
            EXPECT_EQ(pool->size, size);
            EXPECT_EQ(pool->type, uint32_t(EfiLoaderData));
            // Strictly less, to leave room for the NUL. Equality with size - 1 is not required,
            // since a dropped surrogate can leave the text shorter than was counted.
            EXPECT_LT(std::strlen(line), size);
        }
        return line;
    }
};

const std::string first_warning =
    "EFI stub: WARNING: [Firmware Bug]: LoadOptions is an EFI_LOAD_OPTION descriptor\r\n"
    "EFI stub: WARNING: [Firmware Bug]: Using OptionalData as a workaround\r\n";

TEST_F(LoadOptions, NoOptionsGiveAnEmptyLineAndNoMeasurement) {
    fake::tcg2_double tcg2;
    tcg2.install(fw);
    EXPECT_EQ(command_line(), "");
    // The one byte is the terminating NUL: no options still yield a valid, empty string.
    EXPECT_EQ(size, 1u);
    EXPECT_TRUE(tcg2.events.empty());
    EXPECT_EQ(fw.console_text(), "");
}

TEST_F(LoadOptions, TextIsMeasuredAsItCameAndConverted) {
    fake::tcg2_double tcg2;
    tcg2.install(fw);
    fw.set_load_options(u"console=ttyS0 quiet");
    EXPECT_EQ(command_line(), "console=ttyS0 quiet");
    // 19 characters and the NUL.
    EXPECT_EQ(size, 20u);
    ASSERT_EQ(tcg2.events.size(), 1u);
    // The measured data is the UTF-16 input including its NUL, not the converted line.
    EXPECT_EQ(tcg2.events[0].data, units_bytes(std::u16string(u"console=ttyS0 quiet") + u'\0'));
    EXPECT_EQ(tcg2.events[0].record.size(), 52u);
}

TEST_F(LoadOptions, FailedMeasurementStillBuildsTheLine) {
    fake::tcg2_double tcg2;
    tcg2.install(fw);
    // Measuring is best effort: the refusal is logged with its status and the conversion goes on.
    tcg2.hash_status = EFI_DEVICE_ERROR;
    fw.set_load_options(u"quiet");
    EXPECT_EQ(command_line(), "quiet");
    EXPECT_EQ(fw.console_text(), "EFI stub: WARNING: Failed to measure data for event 1: 0x80000007\r\n");
}

TEST_F(LoadOptions, RefusedPoolGivesNullAndLeavesTheSize) {
    fw.set_load_options(u"quiet");
    fw.fail_service(fake::service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(load_options_to_cmdline(fw.loaded_image(), &size), nullptr);
    // The marker survives, so the size is written only after the pool has been obtained.
    EXPECT_EQ(size, 0xdeadu);
}

TEST_F(LoadOptions, DescriptorIsUnwrappedWarningOncePerBoot) {
    fake::tcg2_double tcg2;
    tcg2.install(fw);
    const bytes option = load_option(0x1, u"Tarno", usual_path, units_bytes(u"quiet"));
    fw.set_load_options_bytes(option);
    EXPECT_EQ(command_line(), "quiet");
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(fw.console_text(), first_warning);
    ASSERT_EQ(tcg2.events.size(), 1u);
    // The event holds the descriptor and not just its optional data, so what is measured is the
    // input as it was before unwrapping.
    EXPECT_EQ(tcg2.events[0].data, option);  // the whole descriptor
    fw.clear_console();
    // A second conversion within one test keeps the flags set by the first, so the line is the
    // same but the warning is not repeated.
    EXPECT_EQ(command_line(), "quiet");
    EXPECT_EQ(fw.console_text(), "");
}

// A file-path list of odd length puts the OptionalData at an odd address: its units are still read whole
// (the sanitizers check every read's alignment here).
TEST_F(LoadOptions, OptionalDataAtAnOddAddress) {
    // The list is 25 + 4 = 29 bytes. After 6 fixed bytes and 12 of description the optional data
    // starts at offset 47.
    const bytes option = load_option(0x1, u"Tarno", {node(0x04, 0x04, 21), end_of_path}, units_bytes(u"quiet €"));
    fw.set_load_options_bytes(option);
    // The odd offset yields an odd address only if the buffer itself starts at an even one.
    ASSERT_EQ(uintptr_t(fw.loaded_image()->LoadOptions) % 2, 0u);
    EXPECT_EQ(command_line(), "quiet \xe2\x82\xac");
    // Six single-byte characters, three bytes for the euro sign and the NUL.
    EXPECT_EQ(size, 10u);
}

TEST_F(LoadOptions, DescriptorWithoutOptionalDataGivesAnEmptyLine) {
    fw.set_load_options_bytes(load_option(0x1, u"Tarno", usual_path, {}));
    EXPECT_EQ(command_line(), "");
    EXPECT_EQ(size, 1u);
}

struct unwrap_case {
    const char* name;
    bytes options;
    bool unwrapped;
    size_t optional_bytes;  // when unwrapped
};

TEST(UnwrapLoadOption, WhatCountsAsADescriptor) {
    const bytes data = units_bytes(u"x=1");
    // Three units, hence the 6 in the accepted rows. A descriptor needs its six fixed bytes, no
    // unknown attribute bits, a terminated description, and nodes whose lengths add up exactly to
    // the recorded list length and finish with an end node. Bit 7 of the end type is ignored.
    // Optional data may be odd in length or absent.
    const std::vector<unwrap_case> cases = {
        {"usual", load_option(0x1, u"Boot", usual_path, data), true, 6},
        {"all_known_attributes", load_option(0x1f09, u"Boot", usual_path, data), true, 6},
        {"attribute_bit_1", load_option(0x3, u"Boot", usual_path, data), false, 0},
        {"attribute_bit_31", load_option(0x80000001, u"Boot", usual_path, data), false, 0},
        {"list_length_one_short", load_option(0x1, u"Boot", usual_path, data, -1), false, 0},
        {"list_length_one_long", load_option(0x1, u"Boot", usual_path, data, 1), false, 0},
        {"empty_description", load_option(0, u"", usual_path, data), true, 6},
        {"end_of_instance_then_more",
         load_option(0x1, u"Boot", {node(1, 1, 2), end_of_instance, node(4, 4, 8), end_of_path}, data), true, 6},
        {"end_type_with_bit_7", load_option(0x1, u"Boot", {node(0xff, 0xff, 0)}, data), true, 6},
        {"no_end_node", load_option(0x1, u"Boot", {node(4, 4, 8)}, {}), false, 0},
        {"node_shorter_than_header", load_option(0x1, u"Boot", {node(4, 4, 0)}, {}), false, 0},
        {"odd_optional_data", load_option(0x1, u"Boot", usual_path, {'a', 0, 'b'}), true, 3},
        {"no_optional_data", load_option(0x1, u"Boot", usual_path, {}), true, 0},
        {"five_bytes", bytes{1, 0, 0, 0, 0}, false, 0},
        {"description_unterminated", bytes{1, 0, 0, 0, 4, 0, 'B', 0, 'o'}, false, 0},
        {"no_path_after_description", bytes{1, 0, 0, 0, 0, 0, 0, 0}, false, 0},
        {"three_bytes_of_path", bytes{1, 0, 0, 0, 3, 0, 0, 0, 0x7f, 0xff, 4}, false, 0},
    };
    // A node whose Length runs past the options.
    bytes overlong = load_option(0x1, u"Boot", usual_path, {});
    // Six fixed bytes, ten for "Boot" with its NUL, then type and sub-type put the low byte of
    // Length at index 18. The node now claims 255 bytes, though the whole option has 46.
    overlong[6 + 10 + 2] = 0xff;  // Length of the first node
    std::vector<unwrap_case> all = cases;
    all.push_back({"node_past_the_end", overlong, false, 0});
    // A node of Length 0 must not be walked forever.
    bytes zero = load_option(0x1, u"Boot", usual_path, {});
    // A step of zero bytes would leave the walk on the same node, so a Length below the header
    // size has to end it.
    zero[6 + 10 + 2] = 0;
    all.push_back({"node_length_zero", zero, false, 0});

    fake::firmware fw;
    // This test has no fixture, so it publishes and withdraws the system table itself.
    stub_system_table = fw.system_table();
    for (const unwrap_case& c : all) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> buffer = c.options;  // exact size: ASan sees any read past it
        const void* address = buffer.data();
        uint32_t size = uint32_t(buffer.size());
        unwrap_load_option(&address, &size);
        // A rejected input leaves both address and size as they were, so the caller can go on
        // treating the bytes as plain text.
        if (!c.unwrapped) {
            EXPECT_EQ(address, buffer.data());
            EXPECT_EQ(size, buffer.size());
        } else {
            EXPECT_EQ(size, c.optional_bytes);
            // Optional data runs to the end of the options, so its address is found by counting
            // back from there. With none left, the address becomes null instead of pointing one
            // past the buffer.
            if (c.optional_bytes)
                EXPECT_EQ(address, buffer.data() + buffer.size() - c.optional_bytes);
            else
                EXPECT_EQ(address, nullptr);
        }
    }
    // A null address must be turned away before any byte is read, whatever the size says.
    const void* null_address = nullptr;
    uint32_t size = 100;
    unwrap_load_option(&null_address, &size);
    EXPECT_EQ(size, 100u);
    stub_system_table = nullptr;
}

struct text_case {
    const char* name;
    std::u16string text;
    std::string line;
    uint32_t buffer;  // the returned size
};

std::u16string repeat(char16_t unit, size_t n) { return std::u16string(n, unit); }

TEST_F(LoadOptions, ConversionTable) {
    // The size is the UTF-8 length plus the NUL: the emoji takes 4 bytes, "!" one and the NUL one,
    // giving 6. A surrogate without its partner becomes the three-byte replacement character, and
    // a line feed or NUL ends the text.
    const std::vector<text_case> cases = {
        {"line_feed_ends", u"quiet\nnoinitrd", "quiet", 6},
        {"nul_ends", std::u16string(u"quiet\0noinitrd", 14), "quiet", 6},
        {"no_break_space_two_bytes", u"a\u00a0b", "a\xc2\xa0" "b", 5},
        {"three_bytes", u"\u20ac", "\xe2\x82\xac", 4},
        {"surrogate_pair", u"\U0001F600!", "\xf0\x9f\x98\x80!", 6},
        {"lone_low_surrogate", std::u16string{0xdc00, u'x'}, "\xef\xbf\xbdx", 5},
        {"lone_high_then_unit", std::u16string{0xd800, u'x'}, "\xef\xbf\xbdx", 5},
        // Counted as 3 bytes, but the formatter drops a lone high surrogate that ends the text.
        {"lone_high_at_the_end_of_the_text", std::u16string{u'a', 0xd800, u'\n'}, "a", 5},
        {"quotes_remain", u"a=\"b c\"", "a=\"b c\"", 8},
    };
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Passing false leaves out the closing NUL, so the conversion has to stop at the given
        // size.
        fw.set_load_options(c.text, false);
        EXPECT_EQ(command_line(), c.line);
        EXPECT_EQ(size, c.buffer);
    }
}

TEST_F(LoadOptions, HighSurrogateAsTheLastUnitEndsTheText) {
    // Here no unit follows the high surrogate, so it is not counted at all and the size is 3. In
    // the table above a line feed follows it, and its three bytes are counted though not written.
    fw.set_load_options(std::u16string{u'a', u'b', 0xd800}, false);
    EXPECT_EQ(command_line(), "ab");
    EXPECT_EQ(size, 3u);
}

TEST_F(LoadOptions, OddSizeIgnoresTheLastByte) {
    bytes b = units_bytes(u"ab");
    // Five bytes hold two whole units; the fifth is half a unit and must not be read as one.
    b.push_back('c');
    fw.set_load_options_bytes(b);
    EXPECT_EQ(command_line(), "ab");
    EXPECT_EQ(size, 3u);
}

TEST_F(LoadOptions, LongLinesAreCutAtTheLastUnquotedBlank) {
    struct long_case {
        const char* name;
        std::u16string text;
        uint32_t length;
        int reported;  // -1: no message
    };
    const std::u16string words = repeat(u'a', 1000) + u" " + repeat(u'b', 1000) + u" ";  // 2002 units
    const std::vector<long_case> cases = {
        {"exactly_2047", words + repeat(u'c', 45), 2047, -1},
        {"2048_cut", words + repeat(u'c', 46), 2001, 2001},
        // The blank that makes the text too long is itself the last cut point.
        {"blank_as_byte_2048", words + repeat(u'c', 45) + u" dd", 2047, 2047},
        {"3000_without_blank", repeat(u'x', 3000), 0, 0},
        {"quoted_blank_is_no_cut", u"k=\"" + repeat(u'a', 1000) + u" " + repeat(u'b', 1100) + u"\"", 0, 0},
        {"quote_closed_again", u"k=\"a b\" " + repeat(u'c', 2100), 7, 7},
        {"no_break_space_is_no_cut", u"x " + repeat(u'a', 1000) + u"\u00a0" + repeat(u'b', 1100), 1, 1},
        {"multibyte_crossing_the_limit", u"a " + repeat(u'\u20ac', 682), 1, 1},  // 2 + 3 * 682 = 2048
        {"multibyte_up_to_the_limit", u"a" + repeat(u'\u20ac', 682), 2047, -1},
        // Every blank of the character table cuts, not only the space; other control characters do not.
        {"tab_cuts", words.substr(0, 2001) + u"\t" + repeat(u'c', 46), 2001, 2001},
        {"vertical_tab_cuts", words.substr(0, 2001) + u"\v" + repeat(u'c', 46), 2001, 2001},
        {"form_feed_cuts", words.substr(0, 2001) + u"\f" + repeat(u'c', 46), 2001, 2001},
        {"carriage_return_cuts", words.substr(0, 2001) + u"\r" + repeat(u'c', 46), 2001, 2001},
        {"other_control_is_no_cut", words.substr(0, 2001) + u"\x1f" + repeat(u'c', 46), 1000, 1000},
    };
    for (const long_case& c : cases) {
        SCOPED_TRACE(c.name);
        fw.clear_console();
        fw.set_load_options(c.text);
        const std::string line = command_line();
        EXPECT_EQ(line.size(), c.length);
        EXPECT_EQ(size, c.length + 1);
        if (c.reported < 0)
            EXPECT_EQ(fw.console_text(), "");
        else
            EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Command line is too long: truncated to " +
                                             std::to_string(c.reported) + " bytes\r\n");
    }
}

}  // namespace
