// Whole pages from the firmware: anywhere at or below a highest address, or in an aligned slot chosen among
// the eligible conventional memory inside a range.
#pragma once

#include "efi_stub/efi/efi.h"

namespace tarno {

// EfiLoaderData pages for `size` bytes at or below `highest`; `*address` is set only on success.
efi_status alloc_pages_below(uint32_t size, uint32_t* address, uint32_t highest);

// Gives back pages taken for `size` bytes at `address`; nothing for a size of 0.
void release_allocated_pages(uint32_t size, uint32_t address);

// Pages of `type` for `size` bytes at a multiple of `alignment` (a power of two; below 4096 counts as 4096)
// wholly inside [lowest, highest] (lowest 0 counts as the alignment), in conventional memory that is not
// hot-pluggable, preferring memory marked more reliable when it offers any slot. The slots are numbered in
// map order and `choice` picks one: slot (slot count x choice) / 2^32, so 0 is the lowest.
// EFI_OUT_OF_RESOURCES when there is no slot.
efi_status alloc_aligned_slot(uint32_t size, uint32_t alignment, uint32_t* address, uint32_t choice,
                              efi_memory_type type, uint32_t lowest, uint32_t highest);

}  // namespace tarno
