// The in-place measure, with the stage's own decoder: it decodes the stream as the stage will and reports the
// largest lead of its write position over the stream bytes it has consumed.
#include "image/inplace_check.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "decompressor/lzma_inplace_check.h"

namespace tarno {

inplace_lead measure_inplace_lead(const uint8_t* stream, size_t length, const std::vector<uint8_t>& expected) {
    if (length > 0xffffffffu || expected.size() > 0xffffffffu)
        throw std::runtime_error("in-place check: stream too large");
    std::vector<uint8_t> out(expected.size() + 16);
    lzma_inplace_report report{};
    const bool ok = lzma_inplace_check(stream, uint32_t(length), out.data(), uint32_t(out.size()), &report);
    if (!report.model_fits)
        throw std::runtime_error("in-place check: the probability model does not fit the stage heap");
    if (!ok || !report.end_marker)
        throw std::runtime_error(std::string("in-place check: the stage's decoder does not decode the payload (") +
                                 (report.first_message ? report.first_message : "no end marker") + ")");
    if (report.consumed_bytes != length)
        throw std::runtime_error("in-place check: the stream ends " +
                                 std::to_string(int64_t(length) - int64_t(report.consumed_bytes)) +
                                 " bytes before its end");
    if (report.decoded_bytes != expected.size() || std::memcmp(out.data(), expected.data(), expected.size()) != 0)
        throw std::runtime_error("in-place check: the stage's decoder does not give back the unpacked data");
    inplace_lead r;
    r.largest_lead = report.largest_lead > 0 ? report.largest_lead : 0;
    r.decoded_bytes = report.decoded_bytes;
    return r;
}

}  // namespace tarno
