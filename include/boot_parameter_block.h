// The 4096-byte boot-parameter block handed from stage to stage and to the kernel in ESI, with its parts:
// display description, firmware-information words, address-range descriptors and chained setup records.
// Little-endian, packed, every field at a fixed offset.
#pragma once

#include "boot_protocol_header.h"

// Block offsets that the 32-bit entry code (assembly) needs; the C++ records below are checked against them.
#define BLOCK_ENTRY_SCRATCH_WORD 0x1e4
// These definitions stand outside the __ASSEMBLER__ guard because an assembler cannot read the
// records. This one is the header's start, 0x1f1, plus 0x3f.
#define BLOCK_LOAD_ALIGNMENT 0x230
// The header's start, 0x1f1, plus 0x6f.
#define BLOCK_RUNTIME_MEMORY_SIZE 0x260
#define BLOCK_SIZE 4096

#ifndef __ASSEMBLER__
namespace tarno {

// Packing is needed for the layout, not just for size: some 32-bit fields near the end are not on
// 4-byte boundaries.
struct __attribute__((packed)) display_info_block {
    uint8_t cursor_column;                // 0x00
    uint8_t cursor_row;                   // 0x01
    // Sixteen bits of KiB end at 65535, just short of 64 MiB; ext_memory_kib_e801 in the main
    // block has 32 bits.
    uint16_t ext_memory_kib_88h;          // 0x02
    uint16_t display_page;                // 0x04
    uint8_t video_mode_number;            // 0x06
    uint8_t text_columns;                 // 0x07
    uint8_t screen_flags;                 // 0x08
    uint8_t reserved_09;                  // 0x09
    uint16_t ega_info_bx;                 // 0x0a
    uint16_t reserved_0c;                 // 0x0c
    uint8_t text_rows;                    // 0x0e
    uint8_t display_type;                 // 0x0f
    uint16_t char_cell_height;            // 0x10
    uint16_t framebuffer_width;           // 0x12
    uint16_t framebuffer_height;          // 0x14
    uint16_t framebuffer_depth;           // 0x16
    // Low half of the address; framebuffer_base_high holds the upper 32 bits. Widen the high half
    // before shifting: high 0x40 and low 0 give 0x4000000000.
    uint32_t framebuffer_base;            // 0x18
    uint32_t framebuffer_memory_size;     // 0x1c
    uint32_t reserved_20;                 // 0x20
    uint16_t framebuffer_stride;          // 0x24
    // Size and position alternate, so colour i has its size at 2*i and its position at 2*i+1.
    // Eight-bit channels with blue lowest read 8, 16, 8, 8, 8, 0, then the reserved pair.
    uint8_t color_layout[8];              // 0x26: red size, red pos, green size, green pos, blue ..., reserved ...
    uint16_t vbe_pm_segment;              // 0x2e
    uint16_t vbe_pm_offset;               // 0x30
    uint16_t framebuffer_page_count;      // 0x32
    uint16_t vbe_mode_attributes;         // 0x34
    // Without packing the compiler would align this field to 0x38 and shift what follows.
    uint32_t framebuffer_capability_bits; // 0x36
    uint32_t framebuffer_base_high;       // 0x3a
    uint16_t reserved_3e;                 // 0x3e
};

// Values of display_type are compared whole, not tested as bits: 0x23 and 0x70 share bit 0x20.
inline constexpr uint8_t display_type_text_adapter = 0x00;
inline constexpr uint8_t display_type_vga_text = 0x01;
inline constexpr uint8_t display_type_vesa_framebuffer = 0x23;
inline constexpr uint8_t display_type_firmware_framebuffer = 0x70;
// These are bits of framebuffer_capability_bits and may be combined; both together make 3.
inline constexpr uint32_t framebuffer_capability_uefi = 0x1;
inline constexpr uint32_t framebuffer_capability_above_4g = 0x2;

// The offsets beside the fields count from the start of the whole block; subtract 0x1c0 for the
// offset within this record.
struct __attribute__((packed)) firmware_info_block {
    // The four characters fill the array and leave no room for a NUL, so compare exactly four
    // bytes or use the word constants below, not string functions.
    uint8_t loader_signature[4];  // 0x1c0: "EL32" or "EL64"
    // The upper half is not adjacent but at 0x1d8, so the pair cannot be read as one 64-bit field.
    // The memory map address is split the same way.
    uint32_t system_table_low;    // 0x1c4
    // Step through the memory map by this size, not by the sizeof of a descriptor type, as UEFI
    // firmware may use larger entries. A map of 4800 bytes with 48-byte descriptors has 100
    // entries.
    uint32_t descriptor_size;     // 0x1c8
    uint32_t descriptor_version;  // 0x1cc
    uint32_t memory_map_low;      // 0x1d0
    uint32_t memory_map_size;     // 0x1d4
    uint32_t system_table_high;   // 0x1d8
    uint32_t memory_map_high;     // 0x1dc
};

// The two firmware signatures as little-endian words ("EL32", "EL64").
inline constexpr uint32_t loader_signature_el32 = 0x32334c45;
// In memory the bytes are 45 4c 36 34, the letters in reading order, because the lowest byte comes
// first.
inline constexpr uint32_t loader_signature_el64 = 0x34364c45;

// Packing keeps the size at 20. A 64-bit build would otherwise pad it to 24 for the 64-bit fields,
// and every table entry after the first would be misread.
struct __attribute__((packed)) address_range_descriptor {
    uint64_t range_base;    // 0x00
    uint64_t range_length;  // 0x08
    uint32_t range_type;    // 0x10
};

// The values have a gap: 6 has no name here, so code that indexes an array by type must allow for
// it.
inline constexpr uint32_t range_type_usable = 1;
inline constexpr uint32_t range_type_reserved = 2;
inline constexpr uint32_t range_type_acpi_reclaimable = 3;
inline constexpr uint32_t range_type_acpi_nvs = 4;
inline constexpr uint32_t range_type_unusable = 5;
inline constexpr uint32_t range_type_persistent = 7;

// The flexible array adds nothing to sizeof, which is the 16-byte header alone. A record with
// data_length 40 therefore occupies 56 bytes.
struct __attribute__((packed)) chained_setup_record {
    uint64_t next_record;   // 0x00: physical address of the next record, 0 ends the chain
    uint32_t record_type;   // 0x08
    uint32_t data_length;   // 0x0c
    uint8_t record_data[];  // 0x10
};

// Holds ranges that do not fit the block's fixed table. Two further descriptors need 40 bytes of
// data.
inline constexpr uint32_t record_type_address_range_extension = 1;
inline constexpr uint32_t record_type_pci_rom = 3;

// 128 entries of 20 bytes take 0xa00 bytes, which fills the space from 0x2d0 up to 0xcd0 exactly.
inline constexpr unsigned address_range_table_entries = 128;

// The arrays between the named fields hold everything in place. To name a field inside one, split
// the array so that the sizes still add up, and give the new parts their own offset checks.
struct __attribute__((packed)) boot_parameter_block {
    display_info_block display;                        // 0x000
    uint8_t pass_through_040[20];                      // 0x040
    uint8_t reserved_054[4];                           // 0x054
    uint8_t pass_through_058[8];                       // 0x058
    uint32_t e980_result[4];                           // 0x060
    uint64_t acpi_root_pointer;                        // 0x070
    uint8_t reserved_078[8];                           // 0x078
    uint8_t pass_through_080[16];                      // 0x080
    uint8_t pass_through_090[16];                      // 0x090
    uint8_t pass_through_0a0[16];                      // 0x0a0
    uint8_t pass_through_0b0[16];                      // 0x0b0
    // This and the next two fields are upper 32-bit halves: 1 here with a low half of 0 means 4
    // GiB.
    uint32_t initrd_load_address_high;                 // 0x0c0
    uint32_t initrd_byte_size_high;                    // 0x0c4
    uint32_t command_line_address_high;                // 0x0c8
    uint8_t reserved_0cc[112];                         // 0x0cc
    uint8_t pass_through_13c[4];                       // 0x13c
    uint8_t reserved_140[128];                         // 0x140
    firmware_info_block firmware_info;                 // 0x1c0
    uint32_t ext_memory_kib_e801;                      // 0x1e0
    // Assembly reaches this word by BLOCK_ENTRY_SCRATCH_WORD, so a move has to change the macro
    // too.
    uint32_t entry_scratch_word;                       // 0x1e4
    // A byte can say up to 255 but the table has 128 entries, so a reader has to limit the count
    // before indexing.
    uint8_t address_range_count;                       // 0x1e8
    uint8_t pass_through_1e9;                          // 0x1e9
    uint8_t pass_through_1ea;                          // 0x1ea
    uint8_t keyboard_shift_state;                      // 0x1eb
    uint8_t secure_boot_state;                         // 0x1ec
    uint8_t reserved_1ed[2];                           // 0x1ed
    uint8_t cleanup_marker;                            // 0x1ef
    uint8_t reserved_1f0;                              // 0x1f0
    // Starts at an odd offset, so its wider fields may be unaligned. Access through the packed
    // record copes with that; a plain pointer to such a field loses the information.
    boot_protocol_header header_copy;                  // 0x1f1
    // Takes up the space between the header's end and 0x290. If the header grows, this array must
    // shrink by the same number of bytes.
    uint8_t reserved_26c[36];                          // 0x26c
    uint8_t pass_through_290[64];                      // 0x290
    address_range_descriptor address_range_table[address_range_table_entries];  // 0x2d0
    uint8_t reserved_cd0[48];                          // 0xcd0
    uint8_t pass_through_d00[492];                     // 0xd00
    // 0xeec plus 276 is 0x1000, which completes the 4096 bytes.
    uint8_t reserved_eec[276];                         // 0xeec
};

inline constexpr uint8_t secure_boot_unset = 0;  // not determined
inline constexpr uint8_t secure_boot_unknown = 1;
inline constexpr uint8_t secure_boot_disabled = 2;
inline constexpr uint8_t secure_boot_enabled = 3;

// The message joins record and field, so a failed check names the field that moved. The macro is
// undefined again at the end to keep it out of including files.
#define TARNO_OFF(rec, field, off) static_assert(offsetof(rec, field) == (off), #rec "." #field)
// Offset checks cannot notice a change after the last field they cover, so the size is checked as
// well.
static_assert(sizeof(display_info_block) == 64);
TARNO_OFF(display_info_block, cursor_column, 0x00);
TARNO_OFF(display_info_block, cursor_row, 0x01);
TARNO_OFF(display_info_block, ext_memory_kib_88h, 0x02);
TARNO_OFF(display_info_block, display_page, 0x04);
TARNO_OFF(display_info_block, video_mode_number, 0x06);
TARNO_OFF(display_info_block, text_columns, 0x07);
TARNO_OFF(display_info_block, screen_flags, 0x08);
TARNO_OFF(display_info_block, ega_info_bx, 0x0a);
TARNO_OFF(display_info_block, text_rows, 0x0e);
TARNO_OFF(display_info_block, display_type, 0x0f);
TARNO_OFF(display_info_block, char_cell_height, 0x10);
TARNO_OFF(display_info_block, framebuffer_width, 0x12);
TARNO_OFF(display_info_block, framebuffer_height, 0x14);
TARNO_OFF(display_info_block, framebuffer_depth, 0x16);
TARNO_OFF(display_info_block, framebuffer_base, 0x18);
TARNO_OFF(display_info_block, framebuffer_memory_size, 0x1c);
TARNO_OFF(display_info_block, framebuffer_stride, 0x24);
TARNO_OFF(display_info_block, color_layout, 0x26);
TARNO_OFF(display_info_block, vbe_pm_segment, 0x2e);
TARNO_OFF(display_info_block, vbe_pm_offset, 0x30);
TARNO_OFF(display_info_block, framebuffer_page_count, 0x32);
TARNO_OFF(display_info_block, vbe_mode_attributes, 0x34);
TARNO_OFF(display_info_block, framebuffer_capability_bits, 0x36);
TARNO_OFF(display_info_block, framebuffer_base_high, 0x3a);

static_assert(sizeof(firmware_info_block) == 32);
// Offsets here are relative to the record, unlike the block offsets in its field comments.
TARNO_OFF(firmware_info_block, loader_signature, 0x00);
TARNO_OFF(firmware_info_block, system_table_low, 0x04);
TARNO_OFF(firmware_info_block, descriptor_size, 0x08);
TARNO_OFF(firmware_info_block, descriptor_version, 0x0c);
TARNO_OFF(firmware_info_block, memory_map_low, 0x10);
TARNO_OFF(firmware_info_block, memory_map_size, 0x14);
TARNO_OFF(firmware_info_block, system_table_high, 0x18);
TARNO_OFF(firmware_info_block, memory_map_high, 0x1c);

static_assert(sizeof(address_range_descriptor) == 20);
TARNO_OFF(address_range_descriptor, range_base, 0x00);
TARNO_OFF(address_range_descriptor, range_length, 0x08);
TARNO_OFF(address_range_descriptor, range_type, 0x10);

static_assert(sizeof(chained_setup_record) == 16);
TARNO_OFF(chained_setup_record, next_record, 0x00);
TARNO_OFF(chained_setup_record, record_type, 0x08);
TARNO_OFF(chained_setup_record, data_length, 0x0c);
// Equal to the record's size, so the data follows the header with no padding.
TARNO_OFF(chained_setup_record, record_data, 0x10);

static_assert(sizeof(boot_parameter_block) == BLOCK_SIZE);
TARNO_OFF(boot_parameter_block, display, 0x000);
TARNO_OFF(boot_parameter_block, pass_through_040, 0x040);
TARNO_OFF(boot_parameter_block, reserved_054, 0x054);
TARNO_OFF(boot_parameter_block, pass_through_058, 0x058);
TARNO_OFF(boot_parameter_block, e980_result, 0x060);
TARNO_OFF(boot_parameter_block, acpi_root_pointer, 0x070);
TARNO_OFF(boot_parameter_block, reserved_078, 0x078);
TARNO_OFF(boot_parameter_block, pass_through_080, 0x080);
TARNO_OFF(boot_parameter_block, pass_through_090, 0x090);
TARNO_OFF(boot_parameter_block, pass_through_0a0, 0x0a0);
TARNO_OFF(boot_parameter_block, pass_through_0b0, 0x0b0);
TARNO_OFF(boot_parameter_block, initrd_load_address_high, 0x0c0);
TARNO_OFF(boot_parameter_block, initrd_byte_size_high, 0x0c4);
TARNO_OFF(boot_parameter_block, command_line_address_high, 0x0c8);
TARNO_OFF(boot_parameter_block, reserved_0cc, 0x0cc);
TARNO_OFF(boot_parameter_block, pass_through_13c, 0x13c);
TARNO_OFF(boot_parameter_block, reserved_140, 0x140);
TARNO_OFF(boot_parameter_block, firmware_info, 0x1c0);
TARNO_OFF(boot_parameter_block, ext_memory_kib_e801, 0x1e0);
// Compared with the macro rather than a number, so the assembly's offset and the record cannot
// drift apart.
TARNO_OFF(boot_parameter_block, entry_scratch_word, BLOCK_ENTRY_SCRATCH_WORD);
TARNO_OFF(boot_parameter_block, address_range_count, 0x1e8);
TARNO_OFF(boot_parameter_block, pass_through_1e9, 0x1e9);
TARNO_OFF(boot_parameter_block, pass_through_1ea, 0x1ea);
TARNO_OFF(boot_parameter_block, keyboard_shift_state, 0x1eb);
TARNO_OFF(boot_parameter_block, secure_boot_state, 0x1ec);
TARNO_OFF(boot_parameter_block, reserved_1ed, 0x1ed);
TARNO_OFF(boot_parameter_block, cleanup_marker, 0x1ef);
TARNO_OFF(boot_parameter_block, reserved_1f0, 0x1f0);
TARNO_OFF(boot_parameter_block, header_copy, BOOT_HEADER_START);
// The array starts where the header record ends, so this also fixes the header's size at 0x26c -
// 0x1f1, 123 bytes.
TARNO_OFF(boot_parameter_block, reserved_26c, BOOT_HEADER_END);
TARNO_OFF(boot_parameter_block, pass_through_290, 0x290);
TARNO_OFF(boot_parameter_block, address_range_table, 0x2d0);
TARNO_OFF(boot_parameter_block, reserved_cd0, 0xcd0);
TARNO_OFF(boot_parameter_block, pass_through_d00, 0xd00);
TARNO_OFF(boot_parameter_block, reserved_eec, 0xeec);
// The field is nested in the header copy, so two offsets are added to obtain the flat one that
// assembly uses.
static_assert(offsetof(boot_parameter_block, header_copy) + offsetof(boot_protocol_header, load_alignment) ==
              BLOCK_LOAD_ALIGNMENT);
static_assert(offsetof(boot_parameter_block, header_copy) + offsetof(boot_protocol_header, runtime_memory_size) ==
              BLOCK_RUNTIME_MEMORY_SIZE);
#undef TARNO_OFF

}  // namespace tarno
#endif
