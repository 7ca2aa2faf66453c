#include "decompressor/lzma_inplace_check.h"

#include "decompressor/lzma_decode_core.h"
#include "decompressor/stage_heap.h"

namespace tarno {

namespace {
const char* first_report;
uint32_t report_count;

void keep_first_report(const char* message) {
    if (report_count++ == 0) first_report = message;
}
}  // namespace

bool lzma_inplace_check(const uint8_t* stream, uint32_t stream_bytes, uint8_t* output, uint32_t output_capacity,
                        lzma_inplace_report* report) {
    first_report = nullptr;
    report_count = 0;

    // Reads after the end take the byte at the buffer's start again: an empty stream gets one to read.
    static const uint8_t empty_stream = 0;
    if (stream_bytes == 0) stream = &empty_stream;

    lzma_input_record input;
    input.input_refill_fn = input_fill_none;
    input.input_next = stream;
    input.input_start = const_cast<uint8_t*>(stream);  // input_fill_none never writes
    input.input_end = stream + stream_bytes;
    input.input_available = stream_bytes > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(stream_bytes);
    input.coder_value = 0;
    input.coder_range = 0;
    input.coder_bound = 0;
    input.input_error_fn = keep_first_report;

    lzma_detail::stream_progress progress{};
    uint32_t decoded = 0;
    const bool ok = lzma_detail::decode_core<true>(&input, output, output_capacity, &decoded, &progress);

    report->decoded = ok;
    // A refusal of the model is the one failure without a report; it also leaves the heap untouched.
    report->model_fits = !progress.model_refused;
    report->end_marker = progress.end_marker;
    report->decoded_bytes = decoded;
    // After the input ran out the decoder reads on from the stream's start again; count the whole stream.
    uint64_t consumed = input.input_available <= 0 ? stream_bytes : static_cast<uint64_t>(input.input_next - stream);
    // Every decision normalises first, so when the last one left the range below 2^24 the encoder's final
    // flush byte is never read; it still belongs to the stream.
    if (ok && input.coder_range < (1u << 24) && consumed < stream_bytes) ++consumed;
    report->consumed_bytes = consumed;
    report->largest_lead = progress.largest_lead;
    report->first_message = first_report;
    return ok;
}

}  // namespace tarno
