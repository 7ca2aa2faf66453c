// The stage heap: 8-byte-aligned bump allocation over the 64 KiB stage_heap_area in the zero-initialised data.
// Only the kernel unpacking allocates from it (the probability model, then the copy of the program headers).
// Blocks are not reused one by one: the space comes back when the last live block is released.
#pragma once

#include <stdint.h>

namespace tarno {

inline constexpr uint32_t stage_heap_area_bytes = 0x10000;

// All zero until the heap is armed (by the main sequence, or by the first decoding on the UEFI road).
extern uintptr_t stage_heap_base;     // first byte of the heap; 0 until set
extern uintptr_t stage_heap_limit;    // end of the heap; 0 means no limit
extern uintptr_t stage_heap_cursor;   // next free byte; 0 means that allocation starts at stage_heap_base
extern uint32_t stage_heap_live_blocks;  // blocks handed out and not yet released
extern uint8_t stage_heap_area[stage_heap_area_bytes];

// A block of at least `size` bytes aligned to 8, not zeroed; null when the size is 2^31 or more, when the
// block would reach the limit (the last byte below the limit is never handed out) or when it would wrap
// around the address space. A refused request changes nothing.
void* stage_heap_alloc(uint32_t size);

// Releases one block; the address is not looked at. Releasing the last live block empties the heap.
void stage_heap_free(void* block);

}  // namespace tarno
