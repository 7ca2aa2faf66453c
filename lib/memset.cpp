// memset: stores the byte count times from the destination upward.
#include "lib/string_routines.h"

namespace tarno {

void* memset(void* destination, int value, uint32_t count) {
    uint8_t* d = static_cast<uint8_t*>(destination);
    uint8_t byte = static_cast<uint8_t>(value);
    for (uint32_t i = 0; i < count; ++i) d[i] = byte;
    return destination;
}

}  // namespace tarno
