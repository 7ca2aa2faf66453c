#include "decompressor/image_payload.h"
#include "decompressor/lzma_decoder.h"

namespace tarno {

bool decode_lzma_payload(uint8_t* output, lzma_error_fn on_error, uint32_t* decoded_bytes) {
    const image_size_record& sizes = image_size_values();
    const uint8_t* container = payload_container_address();
    // The trailer is not part of the stream. A record too short to hold it gives no input at all.
    const uint32_t input_bytes = sizes.payload_bytes >= 4 ? sizes.payload_bytes - 4 : 0;

    lzma_input_record input;
    input.input_refill_fn = input_fill_none;
    input.input_next = container;
    // The payload is only read: input_fill_none never writes into the buffer it is given.
    input.input_start = const_cast<uint8_t*>(container);
    input.input_end = container + input_bytes;
    input.input_available = static_cast<int32_t>(input_bytes);
    input.coder_value = 0;
    input.coder_range = 0;
    input.coder_bound = 0;
    input.input_error_fn = on_error;
    return lzma_decode_stream(&input, output, sizes.unpacked_bytes, decoded_bytes);
}

}  // namespace tarno
