// Numbers in the image-assembly tool's messages and generated assembly: "0x" and lower-case hexadecimal.
// Host tool code (64-bit).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tarno {

inline std::string hex(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
    return b;
}

}  // namespace tarno
