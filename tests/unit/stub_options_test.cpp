// The option scan on the firmware double: each case runs the scan on a fresh double with the settings reset,
// and checks every setting, that the line itself is unchanged, and that the copy was taken and given back.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "efi_stub/console/console_log.h"
#include "efi_stub/boot/stub_globals.h"
#include "efi_stub/options/stub_options.h"
#include "tests/fake_firmware/fake_firmware.h"

#include "efi_stub/display/video_option.h"

using namespace tarno;

namespace {

// The member defaults are the state a test starts from, so an expectation written as {} means that
// the scan left these settings at their starting values. A new option setting has to be added
// here, in the two functions below and in the comparisons of CasesTable.
struct settings {
    int32_t threshold = 7;
    uint8_t noinitrd = 0;
    int32_t mem_encrypt = 0;
    uint8_t nochunk = 0;
    uint8_t disable_early_pci_dma = 0;
};

// The values are matched to the members by position, so their order must follow the declaration of
// settings.
settings current_settings() {
    return {log_threshold, opt_noinitrd, opt_mem_encrypt, opt_nochunk, opt_disable_early_pci_dma};
}

void set_settings(const settings& s) {
    log_threshold = s.threshold;
    opt_noinitrd = s.noinitrd;
    opt_mem_encrypt = s.mem_encrypt;
    opt_nochunk = s.nochunk;
    opt_disable_early_pci_dma = s.disable_early_pci_dma;
}

// One double at a time: fresh() replaces it.
class StubOptions : public ::testing::Test {
protected:
    std::unique_ptr<fake::firmware> double_;
    fake::firmware& fw() { return *double_; }
    fake::firmware& fresh() {
        // The old double is destroyed before the new one is built. The assignment on the next line
        // alone would construct the new one first, and two would exist for a moment.
        double_.reset();
        double_ = std::make_unique<fake::firmware>();
        // The global table pointer would otherwise still refer to the double that was just
        // destroyed.
        stub_system_table = double_->system_table();
        return *double_;
    }
    void SetUp() override {
        fresh();
        set_settings({});
        // This flag is not part of settings. It starts at 1 so that a scan which clears it can be
        // seen, and scan() does not set it again between two scans in one test.
        cleared_by_efi_option = 1;
    }
    void TearDown() override {
        set_settings({});
        stub_system_table = nullptr;
    }

    // Runs the scan on a fresh double and checks what every scan must hold: success, the line untouched, the
    // copy taken once and given back.
    void scan(const std::string& line) {
        // A new double starts its pool counts from zero, which is what allows the checks below to
        // ask for exactly one. The option settings are not reset here: they carry over from the
        // caller or from an earlier scan.
        fresh();
        std::string copy = line;
        // A failed assertion leaves this helper but not the test that called it, so the caller's
        // own checks still run.
        ASSERT_EQ(scan_stub_options(copy.c_str()), EFI_SUCCESS);
        EXPECT_EQ(copy, line) << "the scan changed the command line";
        EXPECT_EQ(fw().pools_allocated(), 1u);
        EXPECT_EQ(fw().pools_freed(), 1u);
        EXPECT_TRUE(fw().live_pools().empty());
    }
};

// before is put in place ahead of the scan, and after is compared in full, so a row also states
// which settings must stay as they were.
struct scan_case {
    const char* name;
    std::string line;
    settings before;
    settings after;
};

settings with_threshold(int32_t t) { settings s; s.threshold = t; return s; }

const std::vector<scan_case>& scan_cases() {
    // The list is built on the first call and lives until the process ends, so returning a
    // reference to it is valid.
    static const std::vector<scan_case> cases = [] {
        std::vector<scan_case> c;
        // The parameters come in a different order from the members of scan_case: the expected
        // settings are first and the starting ones last, so that rows starting from the defaults
        // can omit them.
        auto add = [&](const char* name, std::string line, settings after, settings before = {}) {
            c.push_back({name, std::move(line), before, after});
        };
        settings s;
        add("empty", "", {});
        add("only_blanks", " \t\r\n\v\f ", {});
        add("quiet", "quiet", with_threshold(4));
        add("quiet_with_value", "quiet=0", with_threshold(4));
        s = {}; s.noinitrd = 1;
        add("noinitrd_with_value", "noinitrd=no", s);
        add("noinitrd_among_others", "console=ttyS0 noinitrd root=/dev/sda", s);
        s = {}; s.threshold = 10;
        // The second efi= argument clears the nochunk set by the first, so just the debug
        // threshold remains. The efi_list row gives both words in one list and keeps both.
        add("efi_nochunk_then_debug", "efi=nochunk efi=debug", s);
        s = {}; s.threshold = 10; s.nochunk = 1;
        add("efi_list", "efi=debug,nochunk", s);
        add("quiet_then_debug", "quiet efi=debug", with_threshold(10));
        add("debug_then_quiet", "efi=debug quiet", with_threshold(4));
        s = {};
        // Off wins in either order: this row and the next expect 0 although the second one names
        // the enabling word last.
        add("pci_dma_on_then_off", "efi=disable_early_pci_dma,no_disable_early_pci_dma", s);
        add("pci_dma_off_then_on", "efi=no_disable_early_pci_dma,disable_early_pci_dma", s);
        s = {}; s.disable_early_pci_dma = 1;
        add("pci_dma_on", "efi=disable_early_pci_dma", s);
        settings dma_set; dma_set.disable_early_pci_dma = 1;
        add("pci_dma_off_clears", "efi=no_disable_early_pci_dma", {}, dma_set);
        add("efi_other_keeps_pci_dma", "efi=novamap", dma_set, dma_set);
        settings chunk_set; chunk_set.nochunk = 1;
        // Any efi= argument resets nochunk before its list is looked at, so an empty list leaves
        // it at 0. Without the equals sign the argument is ignored and the flag stays, as the next
        // row shows.
        add("efi_empty_value_clears_nochunk", "efi=", {}, chunk_set);
        add("efi_without_value_ignored", "efi", chunk_set, chunk_set);
        s = {}; s.mem_encrypt = 1;
        add("mem_encrypt_on", "mem_encrypt=on", s);
        // The list is searched for on before off counts, so the position of the words does not
        // decide.
        add("mem_encrypt_on_wins", "mem_encrypt=off,on", s);
        s = {}; s.mem_encrypt = -1;
        add("mem_encrypt_off", "mem_encrypt=off", s);
        settings enc_set; enc_set.mem_encrypt = 1;
        add("mem_encrypt_foo_keeps", "mem_encrypt=foo", enc_set, enc_set);
        add("mem_encrypt_empty_keeps", "mem_encrypt=", enc_set, enc_set);
        add("mem_encrypt_no_value_keeps", "mem_encrypt", enc_set, enc_set);
        // Neither item is a whole word: onx only begins with on, and of is one letter short of
        // off.
        add("mem_encrypt_prefix_item_no_match", "mem_encrypt=onx,of", {});
        add("double_dash_ends", "-- quiet", {});
        // Just the bare -- ends the scan. With a value attached it is an ordinary unknown
        // argument, and the quiet behind it still takes effect.
        add("double_dash_with_value_ignored", "--=1 quiet", with_threshold(4));
        add("quoted_flag", "\"quiet\"", with_threshold(4));
        s = {}; s.threshold = 10; s.nochunk = 1;
        add("quoted_value", "efi=\"debug,nochunk\"", s);
        add("quoted_argument", "\"efi=debug,nochunk\"", s);
        // The quotes keep the blank inside the value, so the list holds the single item "debug
        // nochunk", which matches neither word.
        add("quoted_blank_joins_items", "efi=\"debug nochunk\"", {});
        add("quoted_argument_blank_joins_items", "\"efi=debug nochunk\"", {});
        // An equals sign at the very start does not split name from value; the name is "=quiet"
        // and matches no option.
        add("leading_equals_no_split", "=quiet", {});
        add("case_matters", "QUIET Quiet", {});
        add("unterminated_quote_runs_to_end", "\"x quiet", {});
        // The no-break space is the two bytes c2 a0 in UTF-8. The scan works on single bytes: a0
        // is a blank and ends the argument, while c2 stays attached to the x. In the last row 85
        // is no blank, so the text remains one argument.
        add("no_break_space_splits", "x\xc2\xa0quiet", with_threshold(4));
        add("vertical_tab_splits", "x\vquiet", with_threshold(4));
        add("other_high_bytes_do_not_split", "x\xc2\x85quiet", {});
        return c;
    }();
    return cases;
}

TEST_F(StubOptions, CasesTable) {
    for (const scan_case& c : scan_cases()) {
        SCOPED_TRACE(c.name);
        // scan() leaves the settings alone, so without this line a row would start from the result
        // of the row before it.
        set_settings(c.before);
        scan(c.line);
        const settings got = current_settings();
        EXPECT_EQ(got.threshold, c.after.threshold);
        EXPECT_EQ(got.noinitrd, c.after.noinitrd);
        EXPECT_EQ(got.mem_encrypt, c.after.mem_encrypt);
        EXPECT_EQ(got.nochunk, c.after.nochunk);
        EXPECT_EQ(got.disable_early_pci_dma, c.after.disable_early_pci_dma);
    }
}

TEST_F(StubOptions, CopyIsLoaderDataOfTheLineLengthPlusOne) {
    std::string line = "quiet efi=debug";
    // Keep the pool: fail the FreePool so it stays visible (the scan ignores FreePool's answer).
    fw().fail_service_always(fake::service::FreePool, EFI_INVALID_PARAMETER);
    ASSERT_EQ(scan_stub_options(line.c_str()), EFI_SUCCESS);
    ASSERT_EQ(fw().live_pools().size(), 1u);
    // The line has 15 characters, so the pool must be 16 bytes: the copy includes the terminator.
    EXPECT_EQ(fw().live_pools()[0].size, line.size() + 1);
    EXPECT_EQ(fw().live_pools()[0].type, uint32_t(EfiLoaderData));
    EXPECT_STREQ(static_cast<const char*>(fw().live_pools()[0].address), "quiet");  // cut into arguments
    fw().clear_faults();
}

TEST_F(StubOptions, OnlyTheFirst2047BytesAreScanned) {
    std::string line(2042, 'x');
    line += " quiet";  // "quiet" starts at byte 2043 and is cut to "quie"
    // The threshold stays at the 7 from SetUp after this scan, so the 4 checked further down can
    // only come from the second line.
    scan(line);
    EXPECT_EQ(log_threshold, 7);
    scan(std::string(2041, 'x') + " quiet");  // ends exactly at byte 2047
    EXPECT_EQ(log_threshold, 4);
}

// The firmware's status reaches the caller unchanged. Without a copy there is nothing to cut into
// arguments, so no setting may change, and there is no pool to give back, hence no FreePool call.
TEST_F(StubOptions, RefusedCopyChangesNothing) {
    fw().fail_service(fake::service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(scan_stub_options("quiet noinitrd efi=debug,nochunk"), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(log_threshold, 7);
    EXPECT_EQ(opt_noinitrd, 0);
    EXPECT_EQ(opt_nochunk, 0);
    EXPECT_EQ(fw().calls_of(fake::service::FreePool), 0u);
}

// A null line differs from an empty one: the empty row in the table still takes and frees a pool,
// while null must succeed without a single firmware call.
TEST_F(StubOptions, NullLineCallsNothing) {
    EXPECT_EQ(scan_stub_options(nullptr), EFI_SUCCESS);
    EXPECT_EQ(fw().call_count(), 0u);
}

// The flag and its inverse always have opposite values here: 1 reads as 0 until an efi argument
// with a value, even an empty one, clears the flag. The second scan relies on the first having
// left it at 1.
TEST_F(StubOptions, EfiOptionWithValueClearsTheFlagItsInverseReads) {
    EXPECT_EQ(inverted_efi_flag(), 0);
    scan("efi");  // no value: the flag stays
    EXPECT_EQ(cleared_by_efi_option, 1);
    scan("efi=");
    EXPECT_EQ(cleared_by_efi_option, 0);
    EXPECT_EQ(inverted_efi_flag(), 1);
}

TEST_F(StubOptions, VideoEfifbValueGoesToTheGraphicsParser) {
    // The request is a global that the fixture does not reset, so its contents are saved here and
    // put back at the end for later tests.
    const graphics_request_record saved = graphics_request;
    struct video_case { const char* line; bool parsed; };
    // Parsing needs the value to begin with efifb and a colon. "efifb" alone, another driver's
    // name or no value at all must leave the request kind at none.
    for (const video_case& c : {video_case{"video=efifb:list", true}, video_case{"video=efifb", false},
                                video_case{"video=vga:list", false}, video_case{"video", false}}) {
        SCOPED_TRACE(c.line);
        graphics_request = {};
        scan(c.line);
        EXPECT_EQ(graphics_request.request_kind, c.parsed ? graphics_request_list : graphics_request_none);
    }
    graphics_request = saved;
}

// ---- The routines the scan is built from ----

TEST(CharClassTable, BlanksAreExactlyTheLatin1Blanks) {
    // Going through the 256 byte values proves the negative side as well: 0x85, for one, is not a
    // blank, which the option scan depends on.
    for (unsigned b = 0; b < 256; ++b) {
        const bool blank = (b >= 0x09 && b <= 0x0d) || b == 0x20 || b == 0xa0;
        EXPECT_EQ(is_blank_byte(uint8_t(b)), blank) << std::hex << b;
    }
}

TEST(CharClassTable, ClassesFollowLatin1) {
    // Most rows sit at the ends of a run of equal classes, such as 0x2f, 0x30, 0x39 and 0x3a
    // around the digits, so a table shifted by one place fails. 0xd7 and 0xf7 are the
    // multiplication and division signs in the middle of the Latin-1 letters and have the class of
    // punctuation.
    struct entry { unsigned byte; uint8_t value; };
    for (const entry& e : {entry{0x00, 0x08}, {0x08, 0x08}, {0x09, 0x28}, {0x0d, 0x28}, {0x0e, 0x08},
                           {0x1f, 0x08}, {0x20, 0xa0}, {0x21, 0x10}, {0x2f, 0x10}, {0x30, 0x04}, {0x39, 0x04},
                           {0x3a, 0x10}, {0x40, 0x10}, {0x41, 0x41}, {0x46, 0x41}, {0x47, 0x01}, {0x5a, 0x01},
                           {0x5b, 0x10}, {0x60, 0x10}, {0x61, 0x42}, {0x66, 0x42}, {0x67, 0x02}, {0x7a, 0x02},
                           {0x7b, 0x10}, {0x7e, 0x10}, {0x7f, 0x08}, {0x80, 0x00}, {0x9f, 0x00}, {0xa0, 0xa0},
                           {0xa1, 0x10}, {0xbf, 0x10}, {0xc0, 0x01}, {0xd6, 0x01}, {0xd7, 0x10}, {0xd8, 0x01},
                           {0xde, 0x01}, {0xdf, 0x02}, {0xf6, 0x02}, {0xf7, 0x10}, {0xf8, 0x02}, {0xff, 0x02}})
        EXPECT_EQ(char_class_table[e.byte], e.value) << std::hex << e.byte;
}

// A null value and an empty one are different results: "flag" has no value at all, while an equals
// sign followed by nothing gives "".
struct split_case {
    const char* text;
    const char* name;
    const char* value;  // nullptr: absent
    const char* rest;   // where the next argument starts
};

TEST(SplitArgument, NamesValuesQuotesAndRest) {
    // The first equals sign after the first character splits, so "a=b=c" keeps "b=c" as its value
    // and "==x" gives the name "=" with the value "x". A quote in the middle of a name, as in the
    // last row, protects the blank but is not removed.
    for (const split_case& c : {
             split_case{"a=b=c", "a", "b=c", ""},
             {"=quiet", "=quiet", nullptr, ""},
             {"==x", "=", "x", ""},
             {"name= next", "name", "", "next"},
             {"flag \t  next", "flag", nullptr, "next"},
             {"efi=\"debug,nochunk\" x", "efi", "debug,nochunk", "x"},
             {"\"efi=debug,nochunk\" x", "efi", "debug,nochunk\0", "x"},
             {"\"quiet\"", "quiet", nullptr, ""},
             {"\"a b\" c", "a b", nullptr, "c"},
             {"\"", "", nullptr, ""},
             {"\"\"", "", nullptr, ""},
             {"k=\"", "k", "", ""},
             {"a\"b c\"d e", "a\"b c\"d", nullptr, "e"},
         }) {
        SCOPED_TRACE(c.text);
        // The routine writes terminators into the text, which a string literal does not permit, so
        // each row gets a writable copy of exactly the text and its terminator.
        std::vector<char> buffer(c.text, c.text + std::strlen(c.text) + 1);
        char* name = nullptr;
        // Starts as a non-null marker, so the null check succeeds only if the routine itself
        // stores the null.
        char* value = reinterpret_cast<char*>(1);
        char* rest = split_argument(buffer.data(), &name, &value);
        EXPECT_STREQ(name, c.name);
        if (c.value)
            EXPECT_STREQ(value, c.value);
        else
            EXPECT_EQ(value, nullptr);
        EXPECT_STREQ(rest, c.rest);
        EXPECT_GE(rest, buffer.data());
        // When the argument is the last one, rest may point at the terminator but never behind it,
        // because the caller goes on reading from there.
        EXPECT_LT(rest, buffer.data() + buffer.size());
    }
}

TEST(OptionList, WholeItemsOnly) {
    struct list_case { const char* list; const char* word; bool found; };
    // An item is bounded by commas or the ends of the list. "no_disable_early_pci_dma" contains
    // the word but is a different item, and a blank is no separator, so "debug nochunk" does not
    // match either.
    for (const list_case& c : {list_case{"debug", "debug", true}, {"nochunk,debug", "debug", true},
                               {"debug,nochunk", "debug", true}, {"debugx", "debug", false},
                               {"debu", "debug", false}, {"", "debug", false}, {",,", "debug", false},
                               {",debug", "debug", true}, {"x,,debug,", "debug", true},
                               {"no_disable_early_pci_dma", "disable_early_pci_dma", false},
                               {"debug nochunk", "debug", false}}) {
        SCOPED_TRACE(std::string(c.list) + " / " + c.word);
        EXPECT_EQ(option_list_contains(c.list, c.word), c.found);
    }
    // An empty word is not found even where the list has empty items.
    EXPECT_FALSE(option_list_contains(",", ""));
}

TEST(OptionNumbers, ReadIntItem) {
    struct item_case { const char* text; int32_t result; int32_t value; int32_t advance; };
    // The result also says what follows the number: 0 for no number, 1 for a number alone, 2 for
    // one followed by a comma, which is skipped, and 3 for one followed by a hyphen, which is left
    // in place. Thus "0x10,5" advances by 5 and "010-4", read as octal 8, by 3. Without a number
    // neither value nor cursor changes. 4294967297 is 2^32 + 1 and keeps its low 32 bits, 1.
    for (const item_case& c : {item_case{"12", 1, 12, 2}, {"0x10,5", 2, 16, 5}, {"-3", 1, -3, 2},
                               {"010-4", 3, 8, 3}, {"7x", 1, 7, 1}, {"", 0, -1, 0}, {"x", 0, -1, 0},
                               {"-", 0, -1, 0}, {"4294967297", 1, 1, 10}}) {
        SCOPED_TRACE(c.text);
        const char* cursor = c.text;
        int32_t value = -1;
        EXPECT_EQ(read_int_item(&cursor, &value), c.result);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(cursor - c.text, c.advance);
    }
    const char* null_cursor = nullptr;
    EXPECT_EQ(read_int_item(&null_cursor, nullptr), 0);
    EXPECT_EQ(read_int_item(nullptr, nullptr), 0);
    // With no place for the value the number is still consumed, comma included, so a caller can
    // skip an item.
    const char* cursor = "5,6";
    EXPECT_EQ(read_int_item(&cursor, nullptr), 2);  // no out value
    EXPECT_STREQ(cursor, "6");
}

TEST(OptionNumbers, ReadIntListWithRanges) {
    struct list_case { const char* text; uint32_t count; std::vector<int32_t> ints; const char* rest; };
    // Element 0 receives how many numbers were stored, so an array of count elements holds count -
    // 1 of them: with 3 elements, "1,2,3,4,5" stores 1 and 2 and leaves "3,4,5". A range is filled
    // in, 1-4 becoming 1, 2, 3, 4, but stops when the array is full. A falling range such as 5-2
    // yields its two ends.
    for (const list_case& c : {
             list_case{"1,2,3", 8, {3, 1, 2, 3}, ""},
             {"1-4,9", 8, {5, 1, 2, 3, 4, 9}, ""},
             {"1,2,3,4,5", 3, {2, 1, 2}, "3,4,5"},
             {"0-1000000", 4, {3, 0, 1, 2}, "1000000"},
             {"5-2", 8, {2, 5, 2}, ""},
             {"x", 4, {0}, "x"},
             {"3 rest", 4, {1, 3}, " rest"},
         }) {
        SCOPED_TRACE(c.text);
        std::vector<int32_t> ints(c.count + 1, -7);  // one guard element past the array
        const char* rest = read_int_list(c.text, c.count, ints.data());
        std::vector<int32_t> got(ints.begin(), ints.begin() + c.ints.size());
        EXPECT_EQ(got, c.ints);
        EXPECT_EQ(ints[c.count], -7) << "wrote past the array";
        EXPECT_STREQ(rest, c.rest);
    }
}

TEST(OptionNumbers, ParseByteSize) {
    struct size_case { const char* text; uint64_t value; int32_t advance; };
    // The suffix, in either case, scales by steps of 2^10: 3T is 3 * 2^40, and 0x10m is 16 * 2^20
    // with the cursor past all 5 characters. An unknown letter stops the parse in front of it, as
    // in 12x, but a lone k is consumed and gives 0.
    for (const size_case& c : {size_case{"4096", 4096, 4}, {"4k", 4096, 2}, {"4K", 4096, 2},
                               {"2M", 2u << 20, 2}, {"1g", 1u << 30, 2}, {"3T", 3ull << 40, 2},
                               {"1p", 1ull << 50, 2}, {"1E", 1ull << 60, 2}, {"0x10m", 16u << 20, 5},
                               {"12x", 12, 2}, {"k", 0, 1}}) {
        SCOPED_TRACE(c.text);
        const char* end = nullptr;
        EXPECT_EQ(parse_byte_size(c.text, &end), c.value);
        EXPECT_EQ(end - c.text, c.advance);
    }
}

}  // namespace
