// The standard CRC-32 (reflected polynomial 0xEDB88320, initial value all ones, final complement), for the
// image's check word. Host tools and tests only.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace tarno {

// Continues a CRC over more bytes: start with crc = 0 and feed the result back in.
inline uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t length) {
    static uint32_t table[256];
    static bool table_ready = false;
    if (!table_ready) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        table_ready = true;
    }
    crc = ~crc;
    for (size_t i = 0; i < length; ++i) crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
    return ~crc;
}

inline uint32_t crc32_standard(const uint8_t* data, size_t length) { return crc32_update(0, data, length); }

}  // namespace tarno
