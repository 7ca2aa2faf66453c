#include "decompressor/block_cleanup.h"

namespace tarno {

#if TARNO_TARGET
#define TARNO_KEEP_LIST_SECTION __attribute__((section(".rodata.keep_list"), used))
#else
#define TARNO_KEEP_LIST_SECTION
#endif

// One row: a field of the block, whole.
#define TARNO_KEEP(field) {offsetof(boot_parameter_block, field), sizeof(boot_parameter_block::field)}

extern "C" TARNO_KEEP_LIST_SECTION const keep_range bp_keep_list[bp_keep_list_rows] = {
    TARNO_KEEP(display),
    TARNO_KEEP(pass_through_040),
    TARNO_KEEP(pass_through_058),
    TARNO_KEEP(e980_result),
    TARNO_KEEP(pass_through_080),
    TARNO_KEEP(pass_through_090),
    TARNO_KEEP(pass_through_0a0),
    TARNO_KEEP(pass_through_0b0),
    TARNO_KEEP(firmware_info),
    TARNO_KEEP(ext_memory_kib_e801),
    TARNO_KEEP(entry_scratch_word),
    TARNO_KEEP(address_range_count),
    TARNO_KEEP(pass_through_1e9),
    TARNO_KEEP(pass_through_1ea),
    TARNO_KEEP(pass_through_290),
    TARNO_KEEP(secure_boot_state),
    TARNO_KEEP(header_copy),
    TARNO_KEEP(address_range_table),
    TARNO_KEEP(pass_through_d00),
    TARNO_KEEP(pass_through_13c),
};

#undef TARNO_KEEP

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
