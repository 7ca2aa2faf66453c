/*
 * Byte input and single-bit decisions for the range decoder, plus the plain entry to the shared
 * decoding core. A bit decision pulls a byte when the range gets small, and an exhausted buffer
 * goes through the record's refill callback. Position, range and value all live in the record, so
 * calls on it must follow stream order.
 */
#include "decompressor/lzma_decoder.h"

#include "decompressor/lzma_decode_core.h"

namespace tarno {

int32_t input_fill_none(uint8_t*, uint32_t) { return -1; }

void range_refill_input(lzma_input_record* input) {
    const int32_t count = input->input_refill_fn(input->input_start, lzma_detail::refill_bytes);
    input->input_available = count;
    // The callback may return, so the pointers below are still reset.
    if (count <= 0) input->input_error_fn("unexpected EOF");
    input->input_next = input->input_start;
    // input_start + count, also for a count of 0 or less (then input_end lies at or below input_next).
    input->input_end = reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(input->input_start) +
                                                        static_cast<uintptr_t>(static_cast<intptr_t>(count)));
}

namespace {
uint32_t take_input_byte(lzma_input_record* input) {
    if (input->input_next >= input->input_end) range_refill_input(input);
    return *input->input_next++;
}
}  // namespace

uint32_t range_decode_bit(lzma_input_record* input, uint16_t* probability, uint32_t* symbol) {
    if (input->coder_range < lzma_detail::top_value) {
        input->coder_range <<= 8;
        input->coder_value = (input->coder_value << 8) | take_input_byte(input);
    }
    const uint32_t prob = *probability;
    // Probabilities are of a 0 bit, in 1/2048: range 0x80000000 with prob 1024 gives bound
    // 0x40000000, and a 0 then raises prob to 1056.
    const uint32_t bound = (input->coder_range >> 11) * prob;
    input->coder_bound = bound;
    uint32_t bit;
    if (input->coder_value < bound) {
        input->coder_range = bound;
        *probability = static_cast<uint16_t>(prob + ((2048 - prob) >> 5));
        bit = 0;
    } else {
        input->coder_range -= bound;
        // Rebasing by the bound keeps the value relative to the remaining range.
        input->coder_value -= bound;
        *probability = static_cast<uint16_t>(prob - (prob >> 5));
        bit = 1;
    }
    *symbol = (*symbol << 1) + bit;
    return bit;
}

bool lzma_decode_stream(lzma_input_record* input, uint8_t* output, uint32_t output_limit, uint32_t* decoded_bytes) {
    // Without progress tracking, hence the null; lzma_inplace_check runs the tracking variant.
    return lzma_detail::decode_core<false>(input, output, output_limit, decoded_bytes, nullptr);
}

}  // namespace tarno
