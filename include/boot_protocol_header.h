// The 123-byte boot-protocol header at image offsets 0x1f1..0x26b, and identically at the same offsets of the
// boot-parameter block (its header copy). Little-endian, packed: a wire record between independent programs.
#pragma once

#ifndef __ASSEMBLER__
#include <stddef.h>
#include <stdint.h>
#endif

#define BOOT_HEADER_START 0x1f1
#define BOOT_HEADER_END 0x26c

#ifndef __ASSEMBLER__
namespace tarno {

struct __attribute__((packed)) boot_protocol_header {
    uint8_t setup_sector_count;          // 0x1f1
    uint16_t header_word_1f2;            // 0x1f2
    uint32_t protected_code_paragraphs;  // 0x1f4
    uint16_t header_word_1f8;            // 0x1f8
    uint16_t video_mode_request;         // 0x1fa
    uint16_t header_word_1fc;            // 0x1fc
    uint16_t boot_sector_signature;      // 0x1fe
    uint8_t setup_entry_jump[2];         // 0x200
    uint8_t protocol_magic[4];           // 0x202
    uint16_t protocol_version;           // 0x206
    uint32_t realmode_exit_hook;         // 0x208
    uint16_t header_word_20c;            // 0x20c
    uint16_t version_string_offset;      // 0x20e
    uint8_t loader_id;                   // 0x210
    uint8_t load_option_flags;           // 0x211
    uint16_t legacy_setup_span;          // 0x212
    uint32_t protected_entry_address;    // 0x214
    uint32_t initrd_load_address;        // 0x218
    uint32_t initrd_byte_size;           // 0x21c
    uint32_t header_dword_220;           // 0x220
    uint16_t heap_limit_offset;          // 0x224
    uint8_t header_byte_226;             // 0x226
    uint8_t header_byte_227;             // 0x227
    uint32_t command_line_address;       // 0x228
    uint32_t initrd_highest_address;     // 0x22c
    uint32_t load_alignment;             // 0x230
    uint8_t is_relocatable;              // 0x234
    uint8_t alignment_floor_log2;        // 0x235
    uint16_t extended_load_flags;        // 0x236
    uint32_t command_line_max;           // 0x238
    uint32_t header_dword_23c;           // 0x23c
    uint64_t header_qword_240;           // 0x240
    uint32_t payload_start;              // 0x248
    uint32_t payload_size;               // 0x24c
    uint64_t extra_data_list;            // 0x250
    uint64_t preferred_load_address;     // 0x258
    uint32_t runtime_memory_size;        // 0x260
    uint32_t header_dword_264;           // 0x264
    uint32_t info_block_offset;          // 0x268
};

// Bits of load_option_flags and extended_load_flags.
inline constexpr uint8_t load_flag_image_bit0 = 0x01;
inline constexpr uint8_t load_flag_cleared_by_stage = 0x02;  // bit 1: cleared before the kernel runs
inline constexpr uint8_t load_flag_heap_limit_valid = 0x80;  // bit 7
inline constexpr uint16_t memory_encryption_requested = 0x0080;  // bit 7 of extended_load_flags

#define TARNO_HDR_OFF(field, off) \
    static_assert(offsetof(boot_protocol_header, field) == (off) - BOOT_HEADER_START, #field)
static_assert(sizeof(boot_protocol_header) == 123);
TARNO_HDR_OFF(setup_sector_count, 0x1f1);
TARNO_HDR_OFF(header_word_1f2, 0x1f2);
TARNO_HDR_OFF(protected_code_paragraphs, 0x1f4);
TARNO_HDR_OFF(header_word_1f8, 0x1f8);
TARNO_HDR_OFF(video_mode_request, 0x1fa);
TARNO_HDR_OFF(header_word_1fc, 0x1fc);
TARNO_HDR_OFF(boot_sector_signature, 0x1fe);
TARNO_HDR_OFF(setup_entry_jump, 0x200);
TARNO_HDR_OFF(protocol_magic, 0x202);
TARNO_HDR_OFF(protocol_version, 0x206);
TARNO_HDR_OFF(realmode_exit_hook, 0x208);
TARNO_HDR_OFF(header_word_20c, 0x20c);
TARNO_HDR_OFF(version_string_offset, 0x20e);
TARNO_HDR_OFF(loader_id, 0x210);
TARNO_HDR_OFF(load_option_flags, 0x211);
TARNO_HDR_OFF(legacy_setup_span, 0x212);
TARNO_HDR_OFF(protected_entry_address, 0x214);
TARNO_HDR_OFF(initrd_load_address, 0x218);
TARNO_HDR_OFF(initrd_byte_size, 0x21c);
TARNO_HDR_OFF(header_dword_220, 0x220);
TARNO_HDR_OFF(heap_limit_offset, 0x224);
TARNO_HDR_OFF(header_byte_226, 0x226);
TARNO_HDR_OFF(header_byte_227, 0x227);
TARNO_HDR_OFF(command_line_address, 0x228);
TARNO_HDR_OFF(initrd_highest_address, 0x22c);
TARNO_HDR_OFF(load_alignment, 0x230);
TARNO_HDR_OFF(is_relocatable, 0x234);
TARNO_HDR_OFF(alignment_floor_log2, 0x235);
TARNO_HDR_OFF(extended_load_flags, 0x236);
TARNO_HDR_OFF(command_line_max, 0x238);
TARNO_HDR_OFF(header_dword_23c, 0x23c);
TARNO_HDR_OFF(header_qword_240, 0x240);
TARNO_HDR_OFF(payload_start, 0x248);
TARNO_HDR_OFF(payload_size, 0x24c);
TARNO_HDR_OFF(extra_data_list, 0x250);
TARNO_HDR_OFF(preferred_load_address, 0x258);
TARNO_HDR_OFF(runtime_memory_size, 0x260);
TARNO_HDR_OFF(header_dword_264, 0x264);
TARNO_HDR_OFF(info_block_offset, 0x268);
#undef TARNO_HDR_OFF

}  // namespace tarno
#endif
