/*
 * Checks which bytes of the boot parameter block survive bp_cleanup_block, from three sides. One
 * test compares the whole block byte by byte with a separate list of kept ranges, one checks
 * selected fields by name, and one examines the keep list itself for rows that overlap or leave
 * the block. A change to the keep list therefore has to be matched in kept_bytes and in the
 * expected total.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "decompressor/block_cleanup.h"

using namespace tarno;

namespace {

// The kept bytes as closed byte ranges, written out independently of the table in the code.
struct byte_range {
    unsigned first, last;
};
constexpr byte_range kept_bytes[] = {
    {0x000, 0x053}, {0x058, 0x06f}, {0x080, 0x0bf}, {0x13c, 0x13f}, {0x1c0, 0x1ea},
    {0x1ec, 0x1ec}, {0x1f1, 0x26b}, {0x290, 0xccf}, {0xd00, 0xeeb},
};

bool is_kept(unsigned offset) {
    for (const auto& r : kept_bytes)
        if (offset >= r.first && offset <= r.last) return true;
    return false;
}

void fill_pattern(boot_parameter_block& b) {
    auto* raw = reinterpret_cast<uint8_t*>(&b);
    // Setting the top bit makes each byte nonzero, so a cleared byte cannot pass for a kept one.
    // The low seven bits step by 7 (0x83, 0x8a, ...) and repeat after 128 bytes, so data copied to
    // a slightly wrong offset shows up.
    for (unsigned i = 0; i < BLOCK_SIZE; ++i) raw[i] = uint8_t(0x80 | (i * 7 + 3));  // never 0
}

}  // namespace

TEST(BlockCleanup, KeptRangesSurviveAndEverythingElseBecomesZero) {
    static boot_parameter_block b;
    fill_pattern(b);
    std::vector<uint8_t> before(BLOCK_SIZE);
    // The cleanup works in place, so the comparison needs a copy taken beforehand.
    std::memcpy(before.data(), &b, BLOCK_SIZE);

    bp_cleanup_block(&b);

    const auto* raw = reinterpret_cast<const uint8_t*>(&b);
    unsigned kept = 0;
    for (unsigned i = 0; i < BLOCK_SIZE; ++i) {
        if (is_kept(i)) {
            ++kept;
            EXPECT_EQ(raw[i], before[i]) << "kept byte at 0x" << std::hex << i;
        } else {
            EXPECT_EQ(raw[i], 0) << "dropped byte at 0x" << std::hex << i;
        }
    }
    // The ranges hold 84 + 24 + 64 + 4 + 43 + 1 + 123 + 2624 + 492 = 3459 bytes. The fixed total
    // catches an accidental edit of kept_bytes.
    EXPECT_EQ(kept, 3459u);
}

TEST(BlockCleanup, DropsThePresetFieldsALoaderMayLeave) {
    static boot_parameter_block b;
    std::memset(&b, 0, sizeof b);
    b.acpi_root_pointer = 0x1234567890ull;
    b.keyboard_shift_state = 0x5a;
    b.initrd_load_address_high = 1;
    b.initrd_byte_size_high = 2;
    b.command_line_address_high = 3;
    b.cleanup_marker = 0xff;
    // From here on the fields lie in kept ranges and must come through unchanged; those set above
    // must read as zero.
    b.secure_boot_state = secure_boot_enabled;
    b.entry_scratch_word = 0x100123;
    b.header_copy.load_alignment = 0x200000;
    b.header_copy.command_line_address = 0x7000;

    bp_cleanup_block(&b);

    EXPECT_EQ(b.acpi_root_pointer, 0u);
    EXPECT_EQ(b.keyboard_shift_state, 0);
    EXPECT_EQ(b.initrd_load_address_high, 0u);
    EXPECT_EQ(b.initrd_byte_size_high, 0u);
    EXPECT_EQ(b.command_line_address_high, 0u);
    EXPECT_EQ(b.cleanup_marker, 0);
    EXPECT_EQ(b.secure_boot_state, secure_boot_enabled);
    EXPECT_EQ(b.entry_scratch_word, 0x100123u);
    EXPECT_EQ(b.header_copy.load_alignment, 0x200000u);
    EXPECT_EQ(b.header_copy.command_line_address, 0x7000u);
}

// The table is copied in its own order and its ranges must not overlap or leave the block.
TEST(BlockCleanup, KeepListRowsStayInsideTheBlockAndDoNotOverlap) {
    // Records for each byte the row that claimed it, with -1 for unclaimed, so rows may come in
    // any order.
    std::vector<int> owner(BLOCK_SIZE, -1);
    for (unsigned row = 0; row < bp_keep_list_rows; ++row) {
        const auto& r = bp_keep_list[row];
        // ASSERT rather than EXPECT: a row past the end must stop the test before the loop below
        // indexes outside owner. Ending exactly at BLOCK_SIZE is allowed.
        ASSERT_LE(r.keep_offset + r.keep_length, BLOCK_SIZE) << "row " << row;
        for (unsigned i = r.keep_offset; i < r.keep_offset + r.keep_length; ++i) {
            EXPECT_EQ(owner[i], -1) << "rows " << owner[i] << " and " << row << " overlap at " << i;
            owner[i] = int(row);
        }
    }
}
