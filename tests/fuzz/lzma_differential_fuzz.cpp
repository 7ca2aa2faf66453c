// Our decoder against liblzma's LZMA-alone decoder (a 64-bit build, as the image tool uses the decoder).
// The fuzzer's bytes become a stream with a fixed header (properties that both accept, a dictionary larger
// than any output here, the size stated or not) and a first code byte of 0, which liblzma demands.
// Wherever both produced bytes they agree; a stream that liblzma decodes to its end decodes here to the
// same length; a stream that decodes here is decoded by liblzma to the same length (it may still refuse
// the stream afterwards, for instance for a range coder that did not end at 0).
#include <lzma.h>

#include <cstring>
#include <vector>

#include "decompressor/lzma_decoder.h"
#include "decompressor/stage_heap.h"

namespace {
void ignore(const char*) {}
void check(bool c) {
    if (!c) __builtin_trap();
}
constexpr uint32_t capacity = 1u << 18;
constexpr uint32_t dictionary = 1u << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 50000) return 0;
    // Properties with lc + lp at most 4 (liblzma's limit).
    uint32_t lc = data[0] % 5, lp = (data[0] / 5) % 5, pb = (data[0] / 25) % 5;
    if (lc + lp > 4) lp = 4 - lc;
    const uint64_t declared = data[1] & 1 ? ~0ull : (static_cast<uint64_t>(data[2]) << ((data[1] >> 1) % 12));
    std::vector<uint8_t> stream;
    stream.push_back(static_cast<uint8_t>(lc + 9 * (lp + 5 * pb)));
    for (int i = 0; i < 4; ++i) stream.push_back(static_cast<uint8_t>(dictionary >> (8 * i)));
    for (int i = 0; i < 8; ++i) stream.push_back(static_cast<uint8_t>(declared >> (8 * i)));
    stream.push_back(0);
    stream.insert(stream.end(), data + 3, data + size);

    std::vector<uint8_t> ours(capacity);
    tarno::lzma_input_record in{};
    in.input_refill_fn = tarno::input_fill_none;
    in.input_next = stream.data();
    in.input_start = stream.data();
    in.input_end = stream.data() + stream.size();
    in.input_available = static_cast<int32_t>(stream.size());
    in.input_error_fn = ignore;
    uint32_t decoded = 0;
    const bool ok = tarno::lzma_decode_stream(&in, ours.data(), capacity, &decoded);
    const bool ran_out = in.input_available <= 0;

    std::vector<uint8_t> theirs(capacity + 1);
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK) __builtin_trap();
    strm.next_in = stream.data();
    strm.avail_in = stream.size();
    strm.next_out = theirs.data();
    strm.avail_out = theirs.size();
    const lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
    const size_t produced = strm.total_out;
    lzma_end(&strm);

    // After our input ran out we decode on from repeated bytes; liblzma stops. Compare what both saw.
    const size_t common = produced < decoded ? produced : decoded;
    check(std::memcmp(ours.data(), theirs.data(), common) == 0);
    if (ret == LZMA_STREAM_END && produced <= capacity) {
        check(ok);
        check(decoded == produced);
    }
    if (ok && !ran_out) check(produced == decoded);
    return 0;
}
