// Kernel unpacking on arbitrary unpacked data (ELF file and relocation list as the fuzzer writes them),
// packed here into a payload of literals, unpacked into a buffer of exactly unpacked_bytes that ends at a
// guard page. A first byte of 0 takes the rest as the payload stream itself instead.
#include <cstring>
#include <vector>

#include "decompressor/image_payload.h"
#include "decompressor/stage_heap.h"
#include "decompressor/unpack_kernel.h"
#include "tests/fuzz/lzma_guarded_buffer.h"
#include "tests/unit/lzma_stream_writer.h"

namespace {
uint32_t report_count;
void record(const char*) { ++report_count; }
void check(bool c) {
    if (!c) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 200000) return 0;
    std::vector<uint8_t> container;
    uint32_t unpacked;
    if (data[0] == 0) {
        if (size < 3) return 0;
        unpacked = (data[1] | (data[2] << 8)) + 1u;
        container.assign(data + 3, data + size);
    } else {
        const uint8_t* body = data + 1;
        unpacked = static_cast<uint32_t>(size - 1);
        tarno_test::lzma_stream_writer w(0, 0, 0, 1u << 20, data[0] & 1 ? ~0ull : unpacked);
        for (size_t i = 0; i < unpacked; ++i) w.literal(body[i]);
        if (data[0] & 1) w.end_marker();
        container = w.finish();
    }
    const uint32_t stream_bytes = static_cast<uint32_t>(container.size());
    for (int i = 0; i < 4; ++i) container.push_back(static_cast<uint8_t>(unpacked >> (8 * i)));
    tarno::set_image_payload(container.data(), tarno::image_size_record{unpacked, 0, stream_bytes + 4, unpacked});

    tarno_fuzz::guarded_buffer out(unpacked);
    report_count = 0;
    const uint32_t result = tarno::unpack_kernel(out.data(), tarno::kernel_link_base, record, nullptr);
    check(tarno::stage_heap_live_blocks == 0);
    check(result != tarno::unpack_failed || report_count != 0 || data[0] == 0);
    return 0;
}
