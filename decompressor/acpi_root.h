// The ACPI root system description pointer for the block: a loader's preset value, else the ACPI entry of
// the EFI configuration table that a 32-bit-road loader names in firmware_info, else the classic search of
// the extended BIOS data area and of 0xe0000-0xfffff. Also the readers of firmware_info and the EFI tables.
#pragma once

#include <stdint.h>

#include "boot_parameter_block.h"

namespace tarno {

// Results of firmware_kind.
inline constexpr uint32_t firmware_tables_64 = 0;    // "EL64": 64-bit system and configuration tables
inline constexpr uint32_t firmware_tables_32 = 1;    // "EL32": 32-bit layout
inline constexpr uint32_t firmware_tables_none = 2;  // anything else, or a high half nonzero

// A vendor GUID in its standard 16-byte order.
struct firmware_guid {
    uint8_t bytes[16];
};

// 64-bit physical address of the root pointer for the block at boot_parameter_block_ptr; 0 when none was
// found. Halts when firmware tables are announced but cannot be read.
uint64_t find_acpi_root_pointer();

uint32_t firmware_kind(const boot_parameter_block* block);
// The block's system_table_low.
uint32_t firmware_system_table(const boot_parameter_block* block);
// Address and entry count of the EFI configuration table: 0, or -22 when an out argument is missing,
// system_table_low is 0 or there are no usable firmware tables.
int32_t firmware_config_table(const boot_parameter_block* block, uint32_t* table_address, uint32_t* entry_count);
// Low 32 bits of VendorTable of the first entry whose VendorGuid is guid; 0 when none matches (and, for
// 64-bit tables, once an entry with a table above 4 GiB is met).
uint32_t firmware_table_by_guid(const boot_parameter_block* block, uint32_t table_address, uint32_t entry_count,
                                firmware_guid guid);

}  // namespace tarno
