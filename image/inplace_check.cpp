// The in-place measure, with liblzma's decoder fed one byte at a time: after each byte the decoder has
// written all it can from the bytes read so far, which is the furthest the write position gets before the
// next byte is needed.
#include "image/inplace_check.h"

#include <lzma.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace tarno {

inplace_lead measure_inplace_lead(const uint8_t* stream, size_t length, const std::vector<uint8_t>& expected) {
    inplace_lead r;
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&s, UINT64_MAX) != LZMA_OK) throw std::runtime_error("in-place check: cannot start the decoder");
    std::vector<uint8_t> out(expected.size() + 1);
    s.next_out = out.data();
    s.avail_out = out.size();
    lzma_ret ret = LZMA_OK;
    size_t n = 0;
    while (n < length && ret == LZMA_OK) {
        s.next_in = stream + n;
        s.avail_in = 1;
        ret = lzma_code(&s, LZMA_RUN);
        n += 1 - s.avail_in;
        const int64_t lead = int64_t(s.total_out) - int64_t(n);
        if (lead > r.largest_lead) {
            r.largest_lead = lead;
            r.lead_position = n;
        }
        if (s.avail_in != 0 && ret == LZMA_OK) break;  // no progress
    }
    r.decoded_bytes = s.total_out;
    lzma_end(&s);
    if (ret != LZMA_STREAM_END) throw std::runtime_error("in-place check: the payload stream does not decode to its end marker");
    if (n != length) throw std::runtime_error("in-place check: the stream ends " + std::to_string(length - n) + " bytes early");
    if (r.decoded_bytes != expected.size() || std::memcmp(out.data(), expected.data(), expected.size()) != 0)
        throw std::runtime_error("in-place check: the payload does not decode to the unpacked data");
    return r;
}

}  // namespace tarno
