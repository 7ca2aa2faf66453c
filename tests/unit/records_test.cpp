/*
 * Checks that the boot records have the byte layout that code outside the C++ types relies on. One
 * test assigns fields through the record type and reads the raw bytes back at literal offsets. The
 * other lets fill_fixed_header_fields produce a header, copies it to its place in a blank image
 * start and reads that back the same way. Both describe their expectations as rows of offset,
 * width and value, so a member that moves or changes size fails under its own name. The offsets
 * are written as numbers on purpose: taking them from the types would make the checks agree with
 * any layout.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "boot_parameter_block.h"
#include "image_header_values.h"
#include "image_records.h"

using namespace tarno;

namespace {

// Builds the value byte by byte, lowest address first, so the result depends neither on the host's
// byte order nor on the alignment of p. The width may be at most 8, since a larger one would shift
// a 64-bit value by 64 bits or more. The bytes eb 6a, for example, read as 0x6aeb.
uint64_t read_le(const uint8_t* p, unsigned width) {
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= uint64_t(p[i]) << (8 * i);
    return v;
}

struct field_case {
    const char* name;
    unsigned offset;
    unsigned width;
    uint64_t value;
};

}  // namespace

// Writes a block through the records, then reads the raw bytes at the wire offsets.
TEST(Records, BlockFieldsLandAtTheirOffsets) {
    // Static storage keeps its contents when the test is repeated in one process, so the block is
    // cleared here explicitly. The count of nonzero bytes at the end depends on that.
    static boot_parameter_block b;
    std::memset(&b, 0, sizeof b);
    b.display.cursor_column = 0x11;
    b.display.cursor_row = 0x12;
    b.display.video_mode_number = 7;
    b.display.text_columns = 80;
    b.display.text_rows = 25;
    b.display.display_type = display_type_firmware_framebuffer;
    b.display.framebuffer_stride = 0x1234;
    b.display.framebuffer_base_high = 0xdeadbeef;
    b.acpi_root_pointer = 0x1122334455667788ull;
    b.initrd_load_address_high = 0xa1a2a3a4;
    b.command_line_address_high = 0xb1b2b3b4;
    b.firmware_info.system_table_low = 0x7e000000;
    b.firmware_info.memory_map_high = 0x5;
    b.ext_memory_kib_e801 = 0x8000;
    b.entry_scratch_word = 0xcafebabe;
    b.address_range_count = 128;
    b.secure_boot_state = secure_boot_disabled;
    b.cleanup_marker = 0xff;
    b.header_copy.loader_id = 0x21;
    b.header_copy.load_alignment = 0x200000;
    b.header_copy.extended_load_flags = memory_encryption_requested;
    b.header_copy.extra_data_list = 0x0102030405060708ull;
    b.header_copy.runtime_memory_size = 0x9af000;
    b.header_copy.info_block_offset = 0x3a9b9c;
    b.address_range_table[0].range_base = 0x100000;
    b.address_range_table[127].range_type = range_type_acpi_nvs;

    // The last row reaches the final table entry: 0x2d0 + 127 * 20 + 16 is 0xccc, which holds only
    // if an entry takes exactly 20 bytes with no padding between entries.
    const field_case cases[] = {
        {"cursor_column", 0x000, 1, 0x11},
        {"cursor_row", 0x001, 1, 0x12},
        {"video_mode_number", 0x006, 1, 7},
        {"text_columns", 0x007, 1, 80},
        {"text_rows", 0x00e, 1, 25},
        {"display_type", 0x00f, 1, 0x70},
        {"framebuffer_stride", 0x024, 2, 0x1234},
        {"framebuffer_base_high", 0x03a, 4, 0xdeadbeef},
        {"acpi_root_pointer", 0x070, 8, 0x1122334455667788ull},
        {"initrd_load_address_high", 0x0c0, 4, 0xa1a2a3a4},
        {"command_line_address_high", 0x0c8, 4, 0xb1b2b3b4},
        {"system_table_low", 0x1c4, 4, 0x7e000000},
        {"memory_map_high", 0x1dc, 4, 5},
        {"ext_memory_kib_e801", 0x1e0, 4, 0x8000},
        {"entry_scratch_word", 0x1e4, 4, 0xcafebabe},
        {"address_range_count", 0x1e8, 1, 128},
        {"secure_boot_state", 0x1ec, 1, 2},
        {"cleanup_marker", 0x1ef, 1, 0xff},
        {"loader_id", 0x210, 1, 0x21},
        {"load_alignment", 0x230, 4, 0x200000},
        {"extended_load_flags", 0x236, 2, 0x80},
        {"extra_data_list", 0x250, 8, 0x0102030405060708ull},
        {"runtime_memory_size", 0x260, 4, 0x9af000},
        {"info_block_offset", 0x268, 4, 0x3a9b9c},
        {"address_range_table[0].range_base", 0x2d0, 8, 0x100000},
        {"address_range_table[127].range_type", 0x2d0 + 127 * 20 + 16, 4, 4},
    };
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&b);
    // Counts bytes, not fields, because a value may contain zero bytes: 0x200000 adds one to the
    // count, 0x1234 adds two.
    size_t nonzero_expected = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(read_le(raw + c.offset, c.width), c.value) << c.name;
        for (unsigned i = 0; i < c.width; ++i) nonzero_expected += raw[c.offset + i] != 0;
    }
    // Nothing else was written: the rest of the block is still zero.
    size_t nonzero = 0;
    for (unsigned i = 0; i < sizeof b; ++i) nonzero += raw[i] != 0;
    EXPECT_EQ(nonzero, nonzero_expected);
}

// The image's fixed header values, read back as bytes at the image offsets.
TEST(Records, FixedHeaderValuesAsBytes) {
    // 0x300 bytes are enough for the table below, whose last field ends at 0x260.
    std::vector<uint8_t> sector(0x300, 0);
    boot_protocol_header h;
    fill_fixed_header_fields(h);
    std::memcpy(sector.data() + BOOT_HEADER_START, &h, sizeof h);
    // The jump word 0x6aeb is stored as eb 6a, so sector[0x201] is 0x6a and the check after the
    // table computes 0x202 + 0x6a = 0x26c.
    const field_case cases[] = {
        {"setup_sector_count", 0x1f1, 1, 0x1f},
        {"header_word_1f2", 0x1f2, 2, 1},
        {"video_mode_request", 0x1fa, 2, 0xffff},
        {"boot_sector_signature", 0x1fe, 2, 0xaa55},
        {"setup_entry_jump", 0x200, 2, 0x6aeb},
        {"protocol_magic", 0x202, 4, 0x53726448},
        {"protocol_version", 0x206, 2, 0x020f},
        {"header_word_20c", 0x20c, 2, 0x1000},
        {"version_string_offset", 0x20e, 2, 0x3880},
        {"load_option_flags", 0x211, 1, 1},
        {"legacy_setup_span", 0x212, 2, 0x8000},
        {"protected_entry_address", 0x214, 4, 0x100000},
        {"heap_limit_offset", 0x224, 2, 0x5180},
        {"initrd_highest_address", 0x22c, 4, 0x7fffffff},
        {"load_alignment", 0x230, 4, 0x200000},
        {"is_relocatable", 0x234, 1, 1},
        {"alignment_floor_log2", 0x235, 1, 13},
        {"command_line_max", 0x238, 4, 0x7ff},
        {"preferred_load_address", 0x258, 8, 0x1000000},
    };
    for (const auto& c : cases) EXPECT_EQ(read_le(&sector[c.offset], c.width), c.value) << c.name;
    // The two bytes of the jump skip exactly to the real-mode entry.
    EXPECT_EQ(0x202u + sector[0x201], image_real_mode_entry);
}
