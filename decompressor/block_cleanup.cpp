#include "decompressor/block_cleanup.h"

namespace tarno {

#if TARNO_TARGET
#define TARNO_KEEP_LIST_SECTION __attribute__((section(".rodata.keep_list"), used))
#else
#define TARNO_KEEP_LIST_SECTION
#endif

extern "C" TARNO_KEEP_LIST_SECTION const keep_range bp_keep_list[bp_keep_list_rows] = {
    {0x000, 64},    // display
    {0x040, 20},    // pass_through_040
    {0x058, 8},     // pass_through_058
    {0x060, 16},    // e980_result
    {0x080, 16},    // pass_through_080
    {0x090, 16},    // pass_through_090
    {0x0a0, 16},    // pass_through_0a0
    {0x0b0, 16},    // pass_through_0b0
    {0x1c0, 32},    // firmware_info
    {0x1e0, 4},     // ext_memory_kib_e801
    {0x1e4, 4},     // entry_scratch_word
    {0x1e8, 1},     // address_range_count
    {0x1e9, 1},     // pass_through_1e9
    {0x1ea, 1},     // pass_through_1ea
    {0x290, 64},    // pass_through_290
    {0x1ec, 1},     // secure_boot_state
    {0x1f1, 123},   // header_copy
    {0x2d0, 2560},  // address_range_table
    {0xd00, 492},   // pass_through_d00
    {0x13c, 4},     // pass_through_13c
};

uint8_t bp_cleanup_scratch[BLOCK_SIZE] __attribute__((aligned(4)));

// Plain loops: the block is rebuilt before the stage's console exists, and the scratch copy must not depend
// on anything but this file.
void bp_cleanup_block(boot_parameter_block* block) {
    uint8_t* const raw = reinterpret_cast<uint8_t*>(block);
    for (uint32_t i = 0; i < BLOCK_SIZE; ++i) bp_cleanup_scratch[i] = 0;
    for (uint32_t row = 0; row < bp_keep_list_rows; ++row) {
        const uint32_t offset = bp_keep_list[row].keep_offset;
        const uint32_t length = bp_keep_list[row].keep_length;
        for (uint32_t i = 0; i < length; ++i) bp_cleanup_scratch[offset + i] = raw[offset + i];
    }
    // Back over the block in 32-bit words.
    for (uint32_t i = 0; i < BLOCK_SIZE; i += 4) {
        uint32_t word;
        __builtin_memcpy(&word, bp_cleanup_scratch + i, 4);
        __builtin_memcpy(raw + i, &word, 4);
    }
}

}  // namespace tarno
