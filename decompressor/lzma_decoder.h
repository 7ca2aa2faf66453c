// LZMA decoder of the payload: an LZMA-alone stream (13-byte header, range-coded data) decoded into a flat
// output buffer that is also the dictionary. Input comes through an lzma_input_record with a refill callback
// and an error callback; the probability model is taken from the stage heap.
//
// The decoder sources (this file, lzma_decoder.cpp, lzma_decode_core.h, stage_heap.*) compile for the
// freestanding 32-bit stage, for the -m32 host tests and for 64-bit host programs such as the image tool.
#pragma once

#include <stdint.h>

namespace tarno {

// Error callback: takes a NUL-terminated message; may return or may never return.
using lzma_error_fn = void (*)(const char* message);
// Refill callback: places up to `count` bytes at `buffer`; returns the count placed, 0 or less for no more input.
using lzma_refill_fn = int32_t (*)(uint8_t* buffer, uint32_t count);

// One per decoding. Fields in this order.
struct lzma_input_record {
    lzma_refill_fn input_refill_fn;
    const uint8_t* input_next;   // next input byte
    uint8_t* input_start;        // input buffer (where a refill places its bytes)
    const uint8_t* input_end;    // one past the last valid input byte
    int32_t input_available;     // whole input length at the start, then the last refill's count; <= 0: failed
    uint32_t coder_value;
    uint32_t coder_range;
    uint32_t coder_bound;        // bound of the last decision made through range_decode_bit; read by nothing
    lzma_error_fn input_error_fn;
};
#if defined(__i386__)
static_assert(sizeof(lzma_input_record) == 36);
#endif

// Sizes of the LZMA-alone header and of the probability model.
inline constexpr uint32_t lzma_header_bytes = 13;
inline constexpr uint32_t lzma_properties_max = 224;
inline constexpr uint32_t lzma_model_base_entries = 1846;
inline constexpr uint32_t lzma_literal_coder_entries = 0x300;
inline constexpr uint32_t lzma_model_bytes(uint32_t lc, uint32_t lp) {
    return 2 * (lzma_model_base_entries + (lzma_literal_coder_entries << (lc + lp)));
}

// Entry offsets of the probability model (16-bit entries).
namespace lzma_model {
inline constexpr uint32_t is_match = 0;          // 12 states x 16 position states
inline constexpr uint32_t is_rep = 192;
inline constexpr uint32_t is_rep_g0 = 204;
inline constexpr uint32_t is_rep_g1 = 216;
inline constexpr uint32_t is_rep_g2 = 228;
inline constexpr uint32_t is_rep0_long = 240;     // 12 x 16
inline constexpr uint32_t distance_slot = 432;    // 4 length states x 64
inline constexpr uint32_t special_distance = 688;
inline constexpr uint32_t align = 802;            // 16
inline constexpr uint32_t length_coder = 818;     // choice, choice2, 16 x 8 low, 16 x 8 mid, 256 high
inline constexpr uint32_t rep_length_coder = 1332;
inline constexpr uint32_t literal_coders = 1846;  // 0x300 entries each
inline constexpr uint32_t length_choice = 0;
inline constexpr uint32_t length_choice2 = 1;
inline constexpr uint32_t length_low = 2;
inline constexpr uint32_t length_mid = 130;
inline constexpr uint32_t length_high = 258;
}  // namespace lzma_model

// Refill callback for input that lies wholly in memory: touches nothing and returns -1.
int32_t input_fill_none(uint8_t* buffer, uint32_t count);

// Asks the record's refill callback for up to 0x10000 bytes at input_start. A count of 0 or less reports
// "unexpected EOF"; input_next becomes input_start and input_end input_start + count in every case, so that
// each further read refills (and reports) again.
void range_refill_input(lzma_input_record* input);

// One bit decision with the probability at `probability`: updates it, shifts `symbol` left and adds the bit.
// Returns the bit. The decoder's own loop does the same work inline.
uint32_t range_decode_bit(lzma_input_record* input, uint16_t* probability, uint32_t* symbol);

// Decodes the LZMA-alone stream read through `input` (pointers, callbacks and input_available set up by the
// caller) into output[0 .. pos). After a failed refill every read takes the byte at input_start again, so
// input_start must address a readable byte even when the input is empty (for the payload, its trailer). Arms
// the stage heap when it is not armed yet, takes the model from it and releases the model before returning
// (after any report). Never writes at or beyond output + output_limit, and when the input lies inside
// [output, output + output_limit) (decoding in place) never writes at or beyond the next unread input byte:
// both end as "LZMA data is corrupt". Within those bounds, long copies may leave up to 7 scratch bytes just
// past pos (rewritten by the symbols that follow). Returns true at the normal end (declared size reached or
// end marker) with the decoded length in *decoded_bytes.
bool lzma_decode_stream(lzma_input_record* input, uint8_t* output, uint32_t output_limit, uint32_t* decoded_bytes);

// The first step of unpack_kernel: decodes the image's payload_container (input length payload_bytes - 4 of
// image_size_record) into `output`, which must hold unpacked_bytes. Reports through on_error; returns true on
// success with the decoded length in *decoded_bytes.
bool decode_lzma_payload(uint8_t* output, lzma_error_fn on_error, uint32_t* decoded_bytes);

}  // namespace tarno
