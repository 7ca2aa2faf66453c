// The values of the image's own boot-protocol header that do not depend on the kernel carried. The image-
// assembly step writes the header from here and fills the kernel-dependent fields (sizes, payload, window,
// information-block and version-text offsets) from what it computes.
#pragma once

#include "boot_protocol_header.h"

namespace tarno {

inline constexpr uint32_t image_setup_sectors = 31;          // the 32-bit part starts at (31 + 1) * 512
inline constexpr uint32_t image_protected_part_offset = 0x4000;
inline constexpr uint32_t image_default_version_offset = 0x3880;  // text at 0x3a80
inline constexpr uint32_t image_setup_signature_offset = 0x3bf8;
inline constexpr uint32_t image_setup_signature = 0x5A5AAA55;
inline constexpr uint32_t image_real_mode_entry = 0x26c;

// Fills every field of the image's header that has a fixed value; leaves the kernel-dependent ones 0.
inline void fill_fixed_header_fields(boot_protocol_header& h) {
    h = boot_protocol_header{};
    h.setup_sector_count = image_setup_sectors;
    h.header_word_1f2 = 1;
    h.video_mode_request = 0xffff;
    h.boot_sector_signature = 0xaa55;
    h.setup_entry_jump[0] = 0xEB;  // jmp short to 0x26c
    h.setup_entry_jump[1] = 0x6A;
    h.protocol_magic[0] = 'H';
    h.protocol_magic[1] = 'd';
    h.protocol_magic[2] = 'r';
    h.protocol_magic[3] = 'S';
    h.protocol_version = 0x020f;
    h.header_word_20c = 0x1000;
    h.version_string_offset = image_default_version_offset;
    h.load_option_flags = load_flag_image_bit0;
    h.legacy_setup_span = 0x8000;
    h.protected_entry_address = 0x100000;
    h.heap_limit_offset = 0x5180;
    h.initrd_highest_address = 0x7fffffff;
    h.load_alignment = 0x200000;
    h.is_relocatable = 1;
    h.alignment_floor_log2 = 13;
    h.command_line_max = 0x7ff;
    h.preferred_load_address = 0x1000000;
}

}  // namespace tarno
