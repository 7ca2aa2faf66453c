// Little-endian values at any byte address, read and written. Load options, device-path nodes and event-log
// records may start at any byte (each follows a record of any length), so their variable-place fields are read
// byte by byte; the block's byte-array words (the loader signature) are written the same way.
#pragma once

#include <stdint.h>

namespace tarno {

constexpr uint16_t read_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

constexpr uint32_t read_le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

constexpr void write_le32(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

}  // namespace tarno
