// Rebuilding the boot-parameter block from its kept ranges, for a loader that left cleanup_marker nonzero
// (typically one that copied the image's first sector, with its 0xFF filler, into the block).
#pragma once

#include "boot_parameter_block.h"
#include "image_records.h"

namespace tarno {

// The block ranges that survive the cleanup, in copying order. Read-only data of the image, first of it;
// the image tool finds it by its plain name.
extern "C" const keep_range bp_keep_list[bp_keep_list_rows];

// The 4096-byte area, in the stage's uninitialised data, in which the block is rebuilt.
extern uint8_t bp_cleanup_scratch[BLOCK_SIZE];

// Zeroes every byte of the block outside the ranges of bp_keep_list (through bp_cleanup_scratch).
void bp_cleanup_block(boot_parameter_block* block);

}  // namespace tarno
