// The body of the 32-bit stage on the BIOS and 32-bit roads: called by post_move_tail in the moved copy,
// it prepares the block, sets up the console, port table and heap, checks the output address, unpacks the
// kernel at output_base and returns the kernel's entry address. Every failure halts.
#pragma once

#include "boot_parameter_block.h"

namespace tarno {

// Both arguments on the stack (cdecl); called from assembly.
extern "C" uint32_t decompressor_main(boot_parameter_block* block, uint32_t output_base);

// The output-address checks of the main sequence: output_base must be a multiple of 8 KiB and the stage
// heap (near the top of the window) must lie at or below 0x37ffffff. Halts when either fails.
void check_output_addresses(uint32_t output_base, uint32_t heap_address);

// Sets bit 7 of extended_load_flags when the first "mem_encrypt=on" word of the block's command line
// stands after the first "mem_encrypt=off" word (or alone). Never clears the bit.
void apply_memory_encryption_request(boot_parameter_block* block);

// The console globals from the block's display description (colour or monochrome adapter, geometry).
void console_setup_from_block(const boot_parameter_block* block);

inline constexpr uint32_t output_alignment_floor = 0x2000;
inline constexpr uint32_t stage_heap_highest_address = 0x37ffffff;

}  // namespace tarno
