#include "decompressor/stage_heap.h"

namespace tarno {

uintptr_t stage_heap_base;
uintptr_t stage_heap_limit;
uintptr_t stage_heap_cursor;
uint32_t stage_heap_live_blocks;
alignas(8) uint8_t stage_heap_area[stage_heap_area_bytes];

void* stage_heap_alloc(uint32_t size) {
    if (size >= 0x80000000u) return nullptr;
    uintptr_t start = stage_heap_cursor != 0 ? stage_heap_cursor : stage_heap_base;
    uintptr_t aligned = (start + 7) & ~static_cast<uintptr_t>(7);
    if (aligned < start) return nullptr;
    uintptr_t end = aligned + size;
    if (end < aligned) return nullptr;
    if (stage_heap_limit != 0 && end >= stage_heap_limit) return nullptr;
    stage_heap_cursor = end;
    ++stage_heap_live_blocks;
    return reinterpret_cast<void*>(aligned);
}

void stage_heap_free(void*) {
    // A release without a live block (a caller's imbalance) must not wrap the count and so stop the heap
    // from ever emptying again.
    if (stage_heap_live_blocks != 0) --stage_heap_live_blocks;
    if (stage_heap_live_blocks == 0) stage_heap_cursor = stage_heap_base;
}

}  // namespace tarno
