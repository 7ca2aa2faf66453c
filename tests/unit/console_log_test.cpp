#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "efi_stub/console/console_log.h"
#include "efi_stub/boot/stub_globals.h"

using namespace tarno;

namespace {

using units = std::u16string;

// A system table whose ConOut records every OutputString call.
struct recording_console {
    // Static because output_string is a plain function pointer with no way to reach a particular
    // fixture object. The list therefore outlives each fixture, and the constructor has to empty
    // it.
    static inline std::vector<units> calls;

    efi_simple_text_output_protocol con_out{};
    efi_system_table table{};
    efi_system_table* saved_table;
    int32_t saved_threshold;

    static efi_status EFIAPI output_string(efi_simple_text_output_protocol*, const char16_t* text) {
        calls.emplace_back(text);
        return EFI_SUCCESS;
    }

    // The initialisers save both globals before the body replaces the table pointer; the
    // destructor depends on that order.
    recording_console() : saved_table(stub_system_table), saved_threshold(log_threshold) {
        calls.clear();
        con_out.OutputString = output_string;
        table.ConOut = &con_out;
        stub_system_table = &table;
    }
    // Without this, stub_system_table would point into a destroyed object after the test, and a
    // threshold set by one test would carry over into the next.
    ~recording_console() {
        stub_system_table = saved_table;
        log_threshold = saved_threshold;
    }

    static units all() {
        units u;
        for (const units& c : calls) u += c;
        return u;
    }
};

class Console : public ::testing::Test {
protected:
    recording_console console;
};

struct utf8_case {
    const char* name;
    const char* text;
    units expected;
};

// A valid sequence becomes one unit, or a surrogate pair above U+FFFF: U+1F600 less 0x10000 is
// 0xf600, whose upper bits give 0xd800 + 0x3d and whose lower ten give 0xdc00 + 0x200. In a
// malformed sequence each byte becomes a unit of the same value, and decoding resumes at the very
// next byte, so c3 c3 a9 yields 0x00c3 and then U+00E9.
const utf8_case utf8_cases[] = {
    {"line_feed_gets_carriage_return", "A\nB", u"A\r\nB"},
    {"two_byte", "\xc3\xa9", u"\u00e9"},
    {"three_byte", "\xe2\x82\xac", u"\u20ac"},
    {"four_byte_pair", "\xf0\x9f\x98\x80", {0xd83d, 0xde00}},
    {"highest_code_point", "\xf4\x8f\xbf\xbf", {0xdbff, 0xdfff}},
    {"overlong_two", "\xc0\x80", {0x00c0, 0x0080}},
    {"overlong_three", "\xe0\x81\x81", {0x00e0, 0x0081, 0x0081}},
    {"overlong_four", "\xf0\x8f\xbf\xbf", {0x00f0, 0x008f, 0x00bf, 0x00bf}},
    {"encoded_surrogate", "\xed\xa0\x80", {0x00ed, 0x00a0, 0x0080}},
    {"above_range", "\xf4\x90\x80\x80", {0x00f4, 0x0090, 0x0080, 0x0080}},
    {"lone_lead_at_end", "ab\xc3", {0x61, 0x62, 0x00c3}},
    {"lead_then_ascii", "\xe2\x82z", {0x00e2, 0x0082, 0x7a}},
    {"continuation_alone", "\x80\xbf", {0x0080, 0x00bf}},
    {"five_to_eight_ones", "\xf8\xfc\xfe\xff", {0x00f8, 0x00fc, 0x00fe, 0x00ff}},
    {"broken_then_valid", "\xc3\xc3\xa9", {0x00c3, 0x00e9}},
    {"smallest_of_each_length", "\xc2\x80\xe0\xa0\x80\xf0\x90\x80\x80", {0x0080, 0x0800, 0xd800, 0xdc00}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// utf8_case. Failures then show the case name instead of raw bytes.
void PrintTo(const utf8_case& c, std::ostream* os) { *os << c.name; }

class Utf8Cases : public Console, public ::testing::WithParamInterface<utf8_case> {};

TEST_P(Utf8Cases, ConvertsToUnits) {
    console_write_utf8(GetParam().text);
    ASSERT_EQ(recording_console::calls.size(), 1u);
    EXPECT_EQ(recording_console::calls[0], GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Console, Utf8Cases, ::testing::ValuesIn(utf8_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Console, EmptyTextMakesNoCall) {
    console_write_utf8("");
    EXPECT_TRUE(recording_console::calls.empty());
}

// A chunk is sent once 126 units are waiting, and the rest goes out at the end: 126 + 126 + 48 =
// 300.
TEST_F(Console, LongTextGoesOutInChunks) {
    const std::string text(300, 'x');
    console_write_utf8(text.c_str());
    ASSERT_EQ(recording_console::calls.size(), 3u);
    EXPECT_EQ(recording_console::calls[0].size(), 126u);
    EXPECT_EQ(recording_console::calls[1].size(), 126u);
    EXPECT_EQ(recording_console::calls[2].size(), 48u);
    EXPECT_EQ(recording_console::all(), units(300, u'x'));
}

// A character that adds two units at 125 waiting units makes a chunk of 127, never more, never split.
TEST_F(Console, TwoUnitCharactersStayInOneChunk) {
    // Both tails become two units, the line feed as CR LF and the other as a surrogate pair, so
    // 125 + 2 = 127 and "zz" is left for the second call.
    for (const char* tail : {"\n", "\xf0\x9f\x98\x80"}) {
        recording_console::calls.clear();
        std::string text(125, 'y');
        text += tail;
        text += "zz";
        console_write_utf8(text.c_str());
        ASSERT_EQ(recording_console::calls.size(), 2u);
        EXPECT_EQ(recording_console::calls[0].size(), 127u);
        EXPECT_EQ(recording_console::calls[1], u"zz");
    }
}

efi_simple_text_output_protocol* refusing_console_seen;
efi_status EFIAPI refusing_output_string(efi_simple_text_output_protocol* self, const char16_t*) {
    // Keeping the pointer lets the test prove that the protocol instance itself is passed as the
    // first argument.
    refusing_console_seen = self;
    return EFI_DEVICE_ERROR;
}

TEST_F(Console, Utf16WriteReturnsTheFirmwareStatus) {
    console.con_out.OutputString = refusing_output_string;
    EXPECT_EQ(console_write_utf16(u"x"), EFI_DEVICE_ERROR);
    EXPECT_EQ(refusing_console_seen, &console.con_out);
}

struct level_case {
    const char* format;
    // A marked message prints when its level is below the threshold: level 4 passes at 7 but not
    // at 4, and level 7 passes only at 10.
    bool at_default, at_quiet, at_debug;  // printed with log_threshold 7, 4, 10
    bool prefixed;
    const char* text;  // what follows the prefix
};

// The marker is byte 0x01 followed by a digit from 0 to 7, or by 'c', which is removed without
// adding a prefix. With '8', or with nothing after it, the byte is ordinary text and stays in the
// output.
const level_case level_cases[] = {
    {"\0013ERROR: e\n", true, true, true, true, "ERROR: e\n"},
    {"\0014WARNING: w\n", true, false, true, true, "WARNING: w\n"},
    {"\0016info\n", true, false, true, true, "info\n"},
    {"\0010zero\n", true, true, true, true, "zero\n"},
    {"\0017seven\n", false, false, true, true, "seven\n"},
    {"plain\n", true, true, true, false, "plain\n"},
    {"\001cmarked\n", true, true, true, false, "marked\n"},
    {"\0018eight\n", true, true, true, false, "\0018eight\n"},
    {"\001", true, true, true, false, "\001"},
};

TEST_F(Console, LevelsThresholdsAndPrefix) {
    for (const level_case& c : level_cases) {
        const struct {
            int32_t threshold;
            bool printed;
        } runs[] = {{7, c.at_default}, {4, c.at_quiet}, {10, c.at_debug}};
        for (const auto& run : runs) {
            recording_console::calls.clear();
            log_threshold = run.threshold;
            const int32_t result = stub_log(c.format);
            std::string expected;
            if (run.printed) expected = std::string(c.prefixed ? "EFI stub: " : "") + c.text;
            units want;
            for (char ch : expected) {
                if (ch == '\n') want += u'\r';
                // The step through uint8_t prevents sign extension where char is signed.
                want += char16_t(uint8_t(ch));
            }
            EXPECT_EQ(recording_console::all(), want) << c.format + 1 << " at " << run.threshold;
            // The result counts message bytes without the prefix or the added carriage return:
            // "info\n" gives 5, and a suppressed message gives 0.
            EXPECT_EQ(result, run.printed ? int32_t(strlen(c.text)) : 0) << c.format + 1;
        }
    }
}

TEST_F(Console, MessageFormatsItsArguments) {
    const char16_t name[] = {u'd', 0xe9, u'j', u'a', 0};
    // The count is in UTF-8 bytes, so the accented letter adds two and the 48 characters, line
    // feed included, give 49.
    EXPECT_EQ(stub_log("\0014WARNING: Decompression failed: %s (%ls, %#x)\n", "bad", name, 0x2a), 49);
    EXPECT_EQ(recording_console::all(), u"EFI stub: WARNING: Decompression failed: bad (d\u00e9ja, 0x2a)\r\n");
}

TEST_F(Console, MessageOf255BytesPrintsWhole) {
    const std::string body(254, 'm');
    EXPECT_EQ(stub_log("\0013%s\n", body.c_str()), 255);
    units want = u"EFI stub: " + units(254, u'm') + u"\r\n";
    EXPECT_EQ(recording_console::all(), want);
}

TEST_F(Console, LongerMessageIsCutAndMarked) {
    // 256 is the shortest length that no longer fits: 255 bytes are kept and the result turns from
    // a count into -1.
    for (size_t length : {256u, 300u, 1000u}) {
        recording_console::calls.clear();
        const std::string body(length - 1, 'm');
        EXPECT_EQ(stub_log("\0013%s\n", body.c_str()), -1) << length;
        // The final line feed is among the lost bytes.
        units want = u"EFI stub: " + units(255, u'm') + u"[Message truncated]\r\n";
        EXPECT_EQ(recording_console::all(), want) << length;
    }
}

// A cut in the middle of a multi-byte character of a %ls text leaves no half character behind.
TEST_F(Console, CutMessageKeepsWholeCharacters) {
    // Each euro sign takes three UTF-8 bytes, so the 255 bytes that are kept hold 85 of them.
    std::u16string wide(200, u'\u20ac');
    EXPECT_EQ(stub_log("%ls", wide.c_str()), -1);
    EXPECT_EQ(recording_console::all(), units(85, u'\u20ac') + u"[Message truncated]\r\n");
}

}  // namespace
