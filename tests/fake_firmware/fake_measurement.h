// Measuring doubles of the two measurement protocols, EFI_TCG2_PROTOCOL and EFI_CC_MEASUREMENT_PROTOCOL
// (fake_event_log.h has the event-log side of the same protocols, whose GetEventLog model `event_log` answers
// here too). Each records every HashLogExtendEvent call (flags, data range and a copy of the data, the event record's
// bytes) and answers with a status the test chooses. Members go through firmware::enter as ProtocolMember calls
// ("TCG2.HashLogExtendEvent", "CC.MapPcrToMrIndex", ...), so they are counted and can be made to fail.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "efi_stub/efi/efi.h"
#include "tests/fake_firmware/fake_event_log.h"
#include "tests/fake_firmware/fake_firmware.h"

namespace tarno::fake {

struct measured_event {
    uint64_t flags;
    uint64_t data_to_hash;
    uint64_t data_to_hash_length;
    std::vector<uint8_t> data;    // the measured bytes (copied when the length is below 1 MiB)
    std::vector<uint8_t> record;  // the event record, Size bytes
};

// EFI_TCG2_PROTOCOL. Install it with install(); the firmware double hands out &table.
struct tcg2_double {
    efi_tcg2_protocol table;
    efi_status hash_status = EFI_SUCCESS;  // what HashLogExtendEvent answers
    std::vector<measured_event> events;     // every HashLogExtendEvent call, whatever it answered
    event_log_answers event_log;            // what GetEventLog answers

    tcg2_double();
    ~tcg2_double();
    tcg2_double(const tcg2_double&) = delete;
    tcg2_double& operator=(const tcg2_double&) = delete;
    // Installs the protocol on a new handle of the firmware.
    efi_handle install(firmware& fw);
};

// EFI_CC_MEASUREMENT_PROTOCOL. MapPcrToMrIndex answers map_status and, on success, stores mr_index(pcr).
struct cc_measurement_double {
    efi_cc_measurement_protocol table;
    efi_status hash_status = EFI_SUCCESS;
    efi_status map_status = EFI_SUCCESS;
    std::function<uint32_t(uint32_t)> mr_index = [](uint32_t pcr) { return pcr == 9 ? 3u : pcr + 100; };
    std::vector<uint32_t> mapped_pcrs;  // every MapPcrToMrIndex call's PCR
    std::vector<measured_event> events;
    event_log_answers event_log;

    cc_measurement_double();
    ~cc_measurement_double();
    cc_measurement_double(const cc_measurement_double&) = delete;
    cc_measurement_double& operator=(const cc_measurement_double&) = delete;
    efi_handle install(firmware& fw);
};

}  // namespace tarno::fake
