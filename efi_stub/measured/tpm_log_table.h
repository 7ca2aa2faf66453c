// A copy of the firmware's TPM event log, handed to the kernel as a configuration table.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace tarno {

// The table (EfiACPIReclaimMemory pool of log_size + 12 bytes) under tpm_log_table_guid: this header, then
// log_size bytes of the log, then 3 zero bytes.
struct [[gnu::packed]] tpm_log_table_header {
    uint32_t log_size;
    uint32_t final_events_size;
    uint8_t log_version;
};
static_assert(sizeof(tpm_log_table_header) == 9);
static_assert(offsetof(tpm_log_table_header, log_size) == 0x00);
static_assert(offsetof(tpm_log_table_header, final_events_size) == 0x04);
static_assert(offsetof(tpm_log_table_header, log_version) == 0x08);
inline constexpr uint32_t tpm_log_table_extra_bytes = 12;

inline constexpr uint8_t tpm_log_version_tcg_1_2 = 1;
inline constexpr uint8_t tpm_log_version_tcg_2 = 2;

// Copies the log of EFI_TCG2_PROTOCOL (or, without it, of EFI_CC_MEASUREMENT_PROTOCOL) into the table and
// installs it. No outcome stops the boot; only a refused allocation is reported.
void install_tpm_log_table();

}  // namespace tarno
