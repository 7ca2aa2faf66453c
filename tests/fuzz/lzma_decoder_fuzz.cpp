// LZMA decoder on arbitrary streams, three ways: into an output that ends at a guard page (checked against
// the plain reference decoder: same result, bytes, reports and input taken), and in place with the stream
// at the top of the same guarded buffer. Input: two bytes of output limit, then the stream.
#include <cstring>
#include <string>
#include <vector>

#include "decompressor/lzma_decoder.h"
#include "decompressor/stage_heap.h"
#include "tests/fuzz/lzma_guarded_buffer.h"
#include "tests/unit/lzma_reference_decoder.h"
#include "tests/unit/lzma_test_support.h"

namespace {

std::vector<std::string> reports;
void record(const char* m) {
    if (reports.size() < 100000) reports.push_back(m);
}

tarno::lzma_input_record memory_input(const uint8_t* data, uint32_t length) {
    return tarno_test::memory_input(data, length, record);
}

void check(bool c) {
    if (!c) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 100000) return 0;
    const uint32_t limit = (data[0] | (data[1] << 8)) + 1u;  // 1 .. 65536 bytes of output
    // After the input runs out the decoder reads input_start[0] again, so the input buffer keeps one byte
    // beyond the stream (in the image, the container's trailer), also for an empty stream.
    std::vector<uint8_t> padded(data + 2, data + size);
    padded.push_back(0);
    const uint8_t* stream = padded.data();
    const uint32_t length = static_cast<uint32_t>(size - 2);

    // Against a guard page.
    tarno_fuzz::guarded_buffer out(limit);
    reports.clear();
    tarno::lzma_input_record in = memory_input(stream, length);
    uint32_t decoded = 0;
    const bool ok = tarno::lzma_decode_stream(&in, out.data(), limit, &decoded);
    check(tarno::stage_heap_live_blocks == 0);
    check(decoded <= limit);
    std::vector<std::string> fast_reports = reports;

    // The reference on the same input.
    std::vector<uint8_t> ref_out(limit);
    reports.clear();
    tarno::lzma_input_record ref_in = memory_input(stream, length);
    uint32_t ref_decoded = 0;
    const bool ref_ok = tarno_test::reference_decode(&ref_in, ref_out.data(), limit, &ref_decoded);
    check(ok == ref_ok);
    check(decoded == ref_decoded);
    check(fast_reports == reports);
    check(std::memcmp(out.data(), ref_out.data(), decoded) == 0);
    check(in.input_next - stream == ref_in.input_next - stream);

    // In place: the stream at the top of one guarded buffer, the output at its start.
    const uint32_t room = limit > length ? limit : length;
    tarno_fuzz::guarded_buffer place(room + 1);
    std::memcpy(place.data() + room - length, stream, length + 1);
    reports.clear();
    tarno::lzma_input_record in_place = memory_input(place.data() + room - length, length);
    uint32_t place_decoded = 0;
    const bool place_ok = tarno::lzma_decode_stream(&in_place, place.data(), room, &place_decoded);
    check(tarno::stage_heap_live_blocks == 0);
    // Writes never passed the next unread byte, so up to where either stopped the bytes agree with the
    // decoding above (unless the input ran out: then both read the stream's first byte again, which in
    // place may have been overwritten).
    bool ran_out = false;
    for (const auto* list : {&fast_reports, &reports})
        for (const std::string& m : *list) ran_out |= m == "unexpected EOF";
    const uint32_t common = place_decoded < decoded ? place_decoded : decoded;
    if (!ran_out) check(std::memcmp(place.data(), out.data(), common) == 0);
    if (place_ok && ok && !ran_out) check(place_decoded == decoded);
    return 0;
}
