// The firmware memory map converted into the block's address-range descriptors (128 in the block, the rest
// in an address-range extension appended to the chained setup records).
#pragma once

#include "boot_parameter_block.h"
#include "efi_stub/efi/efi.h"

namespace tarno {

// The range_type of a UEFI memory type; 0 for a type above EfiPersistentMemory, which gives no entry.
uint32_t memory_type_to_range_type(uint32_t memory_type);

// Converts the map that the block's firmware_info names. `extension` (may be NULL) is a pool of
// `extension_bytes` bytes that receives the entries beyond the 128th; it is chained at the end of
// extra_data_list only when it is used. Calls no firmware service. EFI_BUFFER_TOO_SMALL when more entries
// are needed than the extension holds (the block then holds a partial table).
efi_status build_address_range_table(boot_parameter_block* block, chained_setup_record* extension,
                                     uint32_t extension_bytes);

}  // namespace tarno
