// How far the decoder's write position runs ahead of its read position while it decodes the payload stream
// in place. Host tool code (64-bit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarno {

struct inplace_lead {
    int64_t largest_lead = 0;     // max over the decoding of (bytes written - stream bytes consumed), at least 0
    uint64_t decoded_bytes = 0;
};

// Decodes the LZMA-alone stream (without the container's trailer) with the stage's own decoder and records
// the largest lead. Throws std::runtime_error when the stream does not decode to exactly `expected` with its
// end marker on its last byte.
inplace_lead measure_inplace_lead(const uint8_t* stream, size_t length, const std::vector<uint8_t>& expected);

}  // namespace tarno
