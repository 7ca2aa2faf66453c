// Build-time records inside the image: the four lengths fixed when the image is assembled, the information
// block for loaders, and the row type of the block's keep list. Also the kernel's link addresses.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace tarno {

// Written by the image-assembly step into the read-only data; read at run time.
struct __attribute__((packed)) image_size_record {
    uint32_t window_bytes;       // decompression window = runtime_memory_size of the header
    uint32_t kernel_code_bytes;  // length of the kernel's code from its link address
    uint32_t payload_bytes;      // length of payload_container, its 4-byte trailer included
    uint32_t unpacked_bytes;     // length of the decoded data (the container's trailer)
};
static_assert(sizeof(image_size_record) == 16);
static_assert(offsetof(image_size_record, window_bytes) == 0);
static_assert(offsetof(image_size_record, kernel_code_bytes) == 4);
static_assert(offsetof(image_size_record, payload_bytes) == 8);
static_assert(offsetof(image_size_record, unpacked_bytes) == 12);

// For loaders only; no stage of the image reads it.
struct __attribute__((packed)) image_info_block {
    uint8_t info_block_magic[4];  // "TToP"
    uint32_t info_header_length;  // 16
    uint32_t info_total_length;   // 16
    uint32_t info_extra_word;     // 0x80000009
};
static_assert(sizeof(image_info_block) == 16);
static_assert(offsetof(image_info_block, info_block_magic) == 0);
static_assert(offsetof(image_info_block, info_header_length) == 4);
static_assert(offsetof(image_info_block, info_total_length) == 8);
static_assert(offsetof(image_info_block, info_extra_word) == 12);

inline constexpr uint32_t image_info_extra_word = 0x80000009;

// One row of the block's keep list: a block range that survives the cleanup.
struct __attribute__((packed)) keep_range {
    uint32_t keep_offset;
    uint32_t keep_length;
};
static_assert(sizeof(keep_range) == 8);
static_assert(offsetof(keep_range, keep_offset) == 0);
static_assert(offsetof(keep_range, keep_length) == 4);

inline constexpr unsigned bp_keep_list_rows = 20;

// The kernel is linked for this physical address and this virtual base (its relocations name virtual addresses).
inline constexpr uint32_t kernel_link_base = 0x1000000;
inline constexpr uint32_t kernel_virtual_base = 0xC0000000;

}  // namespace tarno
