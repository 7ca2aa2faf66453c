// The chained record that hands a PCI device's option-ROM image to the kernel (record_type 3 of the chain
// at extra_data_list): the device's IDs and location, then a copy of the image.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "boot_parameter_block.h"

namespace tarno {

struct __attribute__((packed)) pci_rom_record {
    uint64_t next_record;      // 0x00: the next record of the chain, 0 at the end
    uint32_t record_type;      // 0x08: record_type_pci_rom
    uint32_t data_length;      // 0x0c: rom_length + 28
    uint16_t vendor;           // 0x10: configuration word 0x00
    uint16_t devid;            // 0x12: configuration word 0x02
    uint64_t rom_length;       // 0x14: bytes of rom_bytes (not 8-byte aligned)
    uint32_t segment_number;   // 0x1c
    uint32_t bus_number;       // 0x20
    uint32_t device_number;    // 0x24
    uint32_t function_number;  // 0x28
    uint8_t rom_bytes[];       // 0x2c
};
static_assert(sizeof(pci_rom_record) == 44);
static_assert(offsetof(pci_rom_record, next_record) == 0x00);
static_assert(offsetof(pci_rom_record, record_type) == 0x08);
static_assert(offsetof(pci_rom_record, data_length) == 0x0c);
static_assert(offsetof(pci_rom_record, vendor) == 0x10);
static_assert(offsetof(pci_rom_record, devid) == 0x12);
static_assert(offsetof(pci_rom_record, rom_length) == 0x14);
static_assert(offsetof(pci_rom_record, segment_number) == 0x1c);
static_assert(offsetof(pci_rom_record, bus_number) == 0x20);
static_assert(offsetof(pci_rom_record, device_number) == 0x24);
static_assert(offsetof(pci_rom_record, function_number) == 0x28);
static_assert(offsetof(pci_rom_record, rom_bytes) == 0x2c);

// The fields after the chained_setup_record header, counted in data_length along with the image.
inline constexpr uint32_t pci_rom_record_fields_bytes = sizeof(pci_rom_record) - sizeof(chained_setup_record);
// The largest option-ROM image that is copied.
inline constexpr uint64_t pci_rom_size_limit = 0x1000000;

}  // namespace tarno
