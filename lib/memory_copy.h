// Internal to the routine library: the two copy directions shared by memmove and memcpy.
#pragma once

#include <stdint.h>

namespace tarno {

// True when the source lies below the destination and the ranges overlap, so an upward copy would
// overwrite source bytes before reading them.
inline bool copy_must_run_downward(const void* destination, const void* source, uint32_t count) {
    uintptr_t d = reinterpret_cast<uintptr_t>(destination);
    uintptr_t s = reinterpret_cast<uintptr_t>(source);
    return s < d && d - s < count;
}

void copy_upward(void* destination, const void* source, uint32_t count);
void copy_downward(void* destination, const void* source, uint32_t count);

}  // namespace tarno
