#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "decompressor/block_pointer.h"
#include "decompressor/console.h"
#include "decompressor/decompressor_main.h"
#include "decompressor/image_payload.h"
#include "decompressor/stage_heap.h"
#include "phys_memory_fixture.h"

using namespace tarno;
using tarno_test::test_phys_memory;

namespace {

constexpr uint32_t line_address = 0x7000;
// Lies in the range 0xe0000 to 0xfffff and on a 16-byte boundary, where ACPI has the root pointer
// searched for.
constexpr uint32_t root_pointer_address = 0xe0100;
constexpr const char* misaligned = "Destination physical address inappropriately aligned";

// The low MiB as physical memory: BIOS data area, a valid revision-0 root pointer in the BIOS area, the
// colour text memory, room for a command line.
class MainSequence : public ::testing::Test {
protected:
    MainSequence() : memory_(0, 0x100000) {
        std::memset(&block_, 0, sizeof block_);
        block_.display.video_mode_number = 3;
        block_.display.text_columns = 80;
        block_.display.text_rows = 25;
        block_.header_copy.load_alignment = 0x1000;
        block_.header_copy.runtime_memory_size = 0x9af000;
        block_.header_copy.load_option_flags = 0x83;

        uint8_t rsdp[20] = {'R', 'S', 'D', ' ', 'P', 'T', 'R', ' '};
        uint8_t sum = 0;
        // The 20 bytes must add up to zero modulo 256. The sum is taken while byte 8 is still
        // zero: the signature adds up to 543, or 31 modulo 256, so the checksum becomes 225.
        for (uint8_t b : rsdp) sum = uint8_t(sum + b);
        rsdp[8] = uint8_t(-sum);
        memory_.write(root_pointer_address, rsdp, sizeof rsdp);
        clear_screen();
    }
    // The console globals outlive the fixture, and the block pointer would otherwise refer to a
    // destroyed member.
    ~MainSequence() override {
        screen_columns = 0;
        screen_lines = 0;
        boot_parameter_block_ptr = nullptr;
    }

    void clear_screen() {
        for (uint32_t i = 0; i < 80 * 25; ++i) {
            *memory_.at(0xb8000 + 2 * i) = ' ';
            *memory_.at(0xb8000 + 2 * i + 1) = 0x07;
        }
    }

    void set_command_line(const std::string& text) {
        memory_.write_string(line_address, text);
        block_.header_copy.command_line_address = line_address;
    }

    std::string row(uint32_t r) {
        std::string s;
        for (uint32_t c = 0; c < 80; ++c) s += char(*memory_.at(0xb8000 + 2 * (r * 80 + c)));
        // For a blank row the search returns npos, and npos + 1 wraps to 0, which gives an empty
        // string.
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }

    // Runs the main sequence with an output address that fails the 8 KiB check: everything before the check
    // has run when it halts.
    void run_to_alignment_halt() {
        // 0x1001000 is a multiple of 4 KiB but not of 8 KiB, so it meets the block's
        // load_alignment of 0x1000 and still fails.
        EXPECT_THROW(decompressor_main(&block_, 0x1001000), processor_halted);
    }

    test_phys_memory memory_;
    boot_parameter_block block_;
};

TEST_F(MainSequence, MisalignedOutputHaltsWithTheFramedMessageAfterPreparingTheBlock) {
    set_command_line("quiet mem_encrypt=on");
    run_to_alignment_halt();

    EXPECT_EQ(boot_parameter_block_ptr, &block_);
    // The fixture starts with 0x83, so exactly bit 1 has been cleared.
    EXPECT_EQ(block_.header_copy.load_option_flags, 0x81);
    EXPECT_EQ(block_.header_copy.extended_load_flags, memory_encryption_requested);
    EXPECT_EQ(block_.acpi_root_pointer, root_pointer_address);
    EXPECT_EQ(video_port, 0x3d4u);
    EXPECT_EQ(video_memory, 0xb8000u);
    EXPECT_EQ(row(0), "");
    EXPECT_EQ(row(1), "");
    EXPECT_EQ(row(2), misaligned);
    EXPECT_EQ(row(3), "");
    EXPECT_EQ(row(4), " -- System halted");
    EXPECT_EQ(block_.display.cursor_column, 17);
    EXPECT_EQ(block_.display.cursor_row, 4);
}

TEST_F(MainSequence, CleanupRunsAfterTheHeaderBitsAndBeforeTheRootPointerLookup) {
    // With this marker set, the sequence zeroes the marker and the three fields preset below,
    // while the header flags keep the values checked further down.
    block_.cleanup_marker = 0xff;
    block_.acpi_root_pointer = 0x1234;
    block_.keyboard_shift_state = 0x5a;
    block_.initrd_load_address_high = 7;
    set_command_line("mem_encrypt=off mem_encrypt=on");
    run_to_alignment_halt();

    EXPECT_EQ(block_.cleanup_marker, 0);
    EXPECT_EQ(block_.keyboard_shift_state, 0);
    EXPECT_EQ(block_.initrd_load_address_high, 0u);
    EXPECT_EQ(block_.header_copy.load_option_flags, 0x81);
    EXPECT_EQ(block_.header_copy.extended_load_flags, memory_encryption_requested);
    // The preset value was dropped, so the lookup searched afresh.
    EXPECT_EQ(block_.acpi_root_pointer, root_pointer_address);
}

TEST_F(MainSequence, PresetRootPointerSurvivesWithoutACleanup) {
    // More than 32 bits wide, so a truncated copy would be noticed. The valid structure in memory
    // must not replace it.
    block_.acpi_root_pointer = 0x1234567890ull;
    run_to_alignment_halt();
    EXPECT_EQ(block_.acpi_root_pointer, 0x1234567890ull);
}

TEST_F(MainSequence, ZeroTextGeometryHaltsWithoutTouchingScreenOrCursor) {
    // A pointer to member selects which dimension is zero in this pass; both are set again first
    // because the previous pass cleared one.
    for (auto clear : {&display_info_block::text_columns, &display_info_block::text_rows}) {
        block_.display.text_columns = 80;
        block_.display.text_rows = 25;
        block_.display.*clear = 0;
        block_.display.cursor_column = 5;
        block_.display.cursor_row = 3;
        // The halt is still reached although its message cannot be drawn.
        run_to_alignment_halt();
        for (uint32_t r = 0; r < 25; ++r) EXPECT_EQ(row(r), "") << "row " << r;
        EXPECT_EQ(block_.display.cursor_column, 5);
        EXPECT_EQ(block_.display.cursor_row, 3);
    }
}

TEST_F(MainSequence, MonochromeModeSelectsTheMonochromeAdapter) {
    struct {
        uint8_t mode;
        uint32_t port, memory;
    } cases[] = {{7, 0x3b4, 0xb0000}, {3, 0x3d4, 0xb8000}, {0, 0x3d4, 0xb8000}};
    // Only the setup step runs here and nothing is drawn. Mode 7 alone selects the monochrome
    // addresses.
    for (const auto& c : cases) {
        block_.display.video_mode_number = c.mode;
        block_.display.text_columns = 40;
        block_.display.text_rows = 2;
        console_setup_from_block(&block_);
        EXPECT_EQ(video_port, c.port) << int(c.mode);
        EXPECT_EQ(video_memory, c.memory) << int(c.mode);
        EXPECT_EQ(screen_columns, 40u);
        EXPECT_EQ(screen_lines, 2u);
    }
}

// The option has to match as a whole word, so neither "xmem_encrypt=on" nor "mem_encrypt=onx"
// counts.
TEST_F(MainSequence, MemoryEncryptionFollowsTheFirstWordsOfTheLine) {
    struct {
        const char* line;  // null: no command line
        bool preset;
        bool expect;
    } cases[] = {
        {"mem_encrypt=on", false, true},
        {"quiet mem_encrypt=on", false, true},
        {"mem_encrypt=off", false, false},
        {nullptr, false, false},
        {"quiet splash", false, false},
        {"mem_encrypt=off mem_encrypt=on", false, true},
        {"mem_encrypt=on mem_encrypt=off mem_encrypt=on", false, false},
        {"xmem_encrypt=on mem_encrypt=onx", false, false},
        {"mem_encrypt=off", true, true},  // only ever set, never cleared
        {"", true, true},
    };
    for (const auto& c : cases) {
        block_.header_copy.extended_load_flags = c.preset ? memory_encryption_requested : 0;
        // Address zero stands for no command line and also drops the line left by the previous
        // case. The empty string is a different case: it has an address but no words.
        block_.header_copy.command_line_address = 0;
        if (c.line) set_command_line(c.line);
        boot_parameter_block_ptr = &block_;
        apply_memory_encryption_request(&block_);
        // Masks the one bit, so other flags in the field cannot affect the result.
        EXPECT_EQ((block_.header_copy.extended_load_flags & memory_encryption_requested) != 0, c.expect)
            << (c.line ? c.line : "(no line)");
    }
}

TEST_F(MainSequence, TooLargeIsDecidedByWhereTheHeapLiesNotByTheOutput) {
    // A payload whose header fails at once: a sequence that gets past the address checks halts with
    // "bad header" before it writes anything at the output address.
    static const uint8_t bad_header[17] = {0xff, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    set_image_payload(bad_header, image_size_record{0x1000, 0x1000, sizeof bad_header, 0x100});
    // This program's heap stands where the moved one would: the output address is chosen on the other side
    // of the bound, so that only the heap's address can give the right halt.
    const uint32_t heap = uint32_t(reinterpret_cast<uintptr_t>(stage_heap_area));
    const bool heap_too_high = heap > stage_heap_highest_address;
    const uint32_t output = heap_too_high ? 0x1000000 : 0x38000000;
    EXPECT_THROW(decompressor_main(&block_, output), processor_halted);
    EXPECT_EQ(row(2), heap_too_high ? "Destination address too large" : "bad header")
        << std::hex << "heap 0x" << heap << ", output 0x" << output;
    EXPECT_EQ(stage_heap_base, reinterpret_cast<uintptr_t>(stage_heap_area));
    EXPECT_EQ(stage_heap_limit, stage_heap_base + stage_heap_area_bytes);
    stage_heap_base = stage_heap_limit = stage_heap_cursor = 0;
    stage_heap_live_blocks = 0;
    set_image_payload(nullptr, image_size_record{});
}

TEST_F(MainSequence, OutputAddressChecks) {
    // decompressor_main does not run in this test, so the console is set up by hand. With a zero
    // screen size the message would not be drawn and row 2 would stay blank.
    screen_columns = 80;
    screen_lines = 25;
    video_memory = 0xb8000;
    boot_parameter_block_ptr = &block_;
    struct {
        // The heap limit is exclusive: 0x37ffffff passes and 0x38000000, which is 896 MiB, is
        // refused.
        uint32_t output, heap;
        const char* halt;  // null: passes
    } cases[] = {
        {0x1000000, 0x1990000, nullptr},
        {0x1002000, 0x37ffffff, nullptr},
        {0x1001000, 0x1990000, misaligned},
        {0x1000010, 0x1990000, misaligned},
        {0x1000000, 0x38000000, "Destination address too large"},
        {0x1000000, 0xfff00000, "Destination address too large"},
        {0x1001000, 0x38000000, misaligned},  // the alignment is tested first
    };
    for (const auto& c : cases) {
        // The message appears two rows below the cursor, so starting from row 0 puts it on row 2
        // in each case.
        block_.display.cursor_column = 0;
        block_.display.cursor_row = 0;
        clear_screen();
        if (!c.halt) {
            EXPECT_NO_THROW(check_output_addresses(c.output, c.heap));
            continue;
        }
        EXPECT_THROW(check_output_addresses(c.output, c.heap), processor_halted);
        EXPECT_EQ(row(2), c.halt) << std::hex << c.output << " " << c.heap;
    }
}

}  // namespace
