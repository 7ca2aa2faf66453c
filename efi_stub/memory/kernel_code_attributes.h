// Page attributes of the kernel's code under boot services: read-only and executable, through the firmware's
// EFI_MEMORY_ATTRIBUTE_PROTOCOL when it offers one. The only routines of the stub that change attributes.
#pragma once

#include <stdint.h>

#include "efi_stub/efi/efi.h"

namespace tarno {

// Widens [range_start, range_start + range_bytes) to whole 4 KiB pages (32-bit arithmetic) and, through
// `memory_attribute_protocol`, sets EFI_MEMORY_RO on it and then clears EFI_MEMORY_XP, one call each. Without
// the protocol nothing changes and the answer is EFI_SUCCESS. A refused call prints a level-4 warning and
// its status is returned (after a refused clear the read-only attribute stays).
efi_status make_range_executable(uint32_t range_start, uint32_t range_bytes);

// For a region of code followed by data: locates the protocol itself (silently nothing without it), reads the
// region's attributes, makes the first `region_code_bytes` read-only, then either clears EFI_MEMORY_XP on
// them (the region had it) or sets EFI_MEMORY_XP on the rest. The first refusal prints one warning and ends.
void protect_image_regions(uint32_t region_base, uint32_t region_bytes, uint32_t region_code_bytes);

}  // namespace tarno
