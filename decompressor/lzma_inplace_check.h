// Host-side check of an LZMA-alone stream with the stage's own decoder, for the image-assembly tool.
//
// The stage decodes the payload in place: the stream lies S bytes above the output start and the decoded
// bytes grow upward over stream bytes already read. That is safe when, at every moment, the bytes written
// do not exceed S + the stream bytes consumed: S >= largest_lead. The stage's decoder refuses (as "LZMA data
// is corrupt") exactly when a literal or match would break that with the S it is given.
//
// Sources to compile into a host program (32- or 64-bit): decompressor/lzma_inplace_check.cpp,
// decompressor/lzma_decoder.cpp, decompressor/stage_heap.cpp (include paths: the repository root and
// include/). Not thread-safe: the decoder takes its model from the stage heap and the first report is kept
// in a static.
#pragma once

#include <stdint.h>

namespace tarno {

struct lzma_inplace_report {
    bool decoded;              // the stream reached its normal end (declared size or end marker)
    bool model_fits;           // the probability model fitted the stage heap (lc + lp at most 5)
    bool end_marker;           // decoding ended at the end marker
    uint32_t decoded_bytes;    // bytes written to the output
    uint64_t consumed_bytes;   // stream bytes used, the 13-byte header included: the bytes read, plus the
                               // encoder's last flush byte when the final decision left the range below 2^24
                               // (the decoder normalises before each decision, so it never reads that byte;
                               // decoders that normalise after the end do). A whole stream gives its length.
    int64_t largest_lead;      // max over the decoding of (bytes written - stream bytes consumed), taken after
                               // every literal and match; the stream must start at least this far above the
                               // output start. Negative when the output never runs ahead of the input.
    const char* first_message; // first report of the decoder ("bad header", "unexpected EOF",
                               // "LZMA data is corrupt"), or null
};

// Decodes stream[0 .. stream_bytes) (an LZMA-alone stream without the container's trailer) into
// output[0 .. output_capacity), which must not overlap the stream. Returns report->decoded. The stage heap is
// armed on its own area if nothing armed it, and is left empty.
bool lzma_inplace_check(const uint8_t* stream, uint32_t stream_bytes, uint8_t* output, uint32_t output_capacity,
                        lzma_inplace_report* report);

}  // namespace tarno
