// EFI_TCG2_PROTOCOL and EFI_CC_MEASUREMENT_PROTOCOL on the firmware double, as far as GetEventLog: per log
// format a test sets the status and the two addresses it answers. Install with install_tcg2(fw) or
// install_cc(fw). Also a builder of event logs in the TCG layouts. (The doubles that record measurements,
// HashLogExtendEvent, are those of fake_measurement.h; their GetEventLog answers from the same model.)
#pragma once

#include <cstdint>
#include <vector>

#include "efi_stub/efi/efi.h"
#include "efi_stub/efi/tcg_event_log.h"
#include "tests/fake_firmware/fake_firmware.h"

namespace tarno::fake {

// The GetEventLog of every TCG2 and CC double: what it answers per log format, and the formats asked.
class event_log_answers {
public:
    // What GetEventLog answers for format 1 (index 0) and format 2 (index 1); other formats get
    // EFI_INVALID_PARAMETER. The addresses are written only with EFI_SUCCESS.
    struct answer {
        efi_status status = EFI_INVALID_PARAMETER;
        uint64_t location = 0;
        uint64_t last_entry = 0;
    };
    answer format[2];
    void answer_log(uint32_t log_format, const std::vector<uint8_t>& log, uint32_t last_entry_offset);

    // The formats asked, in order, and through which protocol.
    struct call {
        bool cc;
        uint32_t format;
    };
    const std::vector<call>& calls() const { return calls_; }

    efi_status get_event_log(bool cc, uint32_t log_format, efi_physical_address* location,
                             efi_physical_address* last_entry, efi_boolean* truncated);

private:
    std::vector<call> calls_;
};

class event_log_protocol : public event_log_answers {
public:
    event_log_protocol();
    ~event_log_protocol();
    event_log_protocol(const event_log_protocol&) = delete;
    event_log_protocol& operator=(const event_log_protocol&) = delete;

    void install_tcg2(firmware& fw);
    void install_cc(firmware& fw);
    efi_tcg2_protocol* tcg2() { return &tcg2_; }
    efi_cc_measurement_protocol* cc() { return &cc_; }

private:
    efi_tcg2_protocol tcg2_{};
    efi_cc_measurement_protocol cc_{};
};

// Event logs in the TCG layouts.
namespace tcg_log {

struct algorithm {
    uint16_t id;
    uint16_t digest_size;
};
inline constexpr algorithm sha1{0x0004, 20};
inline constexpr algorithm sha256{0x000b, 32};
inline constexpr algorithm sha384{0x000c, 48};

// A format-1 event (TCG_PCR_EVENT) with `event_size` bytes of data.
std::vector<uint8_t> sha1_event(uint32_t pcr, uint32_t type, uint32_t event_size);
// The TCG Spec ID header event of a crypto-agile log listing `algorithms`.
std::vector<uint8_t> spec_id_header(const std::vector<algorithm>& algorithms);
// A crypto-agile event (TCG_PCR_EVENT2) with one digest per listed algorithm id, each of the given size.
std::vector<uint8_t> agile_event(uint32_t pcr, uint32_t type, const std::vector<algorithm>& digests,
                                 uint32_t event_size);
// Appends b to a.
void append(std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

}  // namespace tcg_log

}  // namespace tarno::fake
