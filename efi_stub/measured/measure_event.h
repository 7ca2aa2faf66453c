// efi_stub/measured/: measured and trusted boot: events measured into PCR 9, the TPM event log, the random
// seed and the secure-boot state handed to the kernel.
//
// Measured-boot events: a byte range hashed into PCR 9 as a tagged event, through EFI_TCG2_PROTOCOL or, on
// confidential-computing platforms, EFI_CC_MEASUREMENT_PROTOCOL. Usable while boot services last.
#pragma once

#include <stdint.h>

#include "efi_stub/efi/efi.h"

namespace tarno {

// One event the stub measures: where it goes and how the log describes it.
struct measure_event_row {
    uint32_t event_pcr;
    uint32_t event_tag_id;
    uint32_t event_description_length;  // bytes of event_description, its NUL included
    char event_description[28];
};

// Event numbers: the index into measure_event_table.
constexpr uint32_t measure_event_initrd = 0;
constexpr uint32_t measure_event_load_options = 1;
constexpr uint32_t measure_event_count = 2;

extern const measure_event_row measure_event_table[measure_event_count];

// Hashes [measured_address, measured_address + measured_length) into the row's register and logs it with the
// row's tagged event. EFI_SUCCESS when measured; EFI_UNSUPPORTED (silently) when the firmware has neither
// measurement protocol; any other failure prints a warning naming the event and is returned. Never fatal.
efi_status measure_data_event(uint32_t measured_address, uint32_t measured_length, uint32_t event_number);

}  // namespace tarno
