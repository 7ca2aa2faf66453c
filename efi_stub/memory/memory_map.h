// efi_stub/memory/: the stub's dealings with firmware memory. The memory map, pages for the block, the
// kernel and its pieces, the kernel code's page attributes, and the exit from boot services with the map
// converted into the block's address ranges.
//
// The firmware memory map with a header in front (`memory_map_record`), and the routine that takes it.
#pragma once

#include "efi_stub/efi/efi.h"

namespace tarno {

// A pool: this 20-byte header, then `buffer_capacity` bytes of descriptors, `entry_size` bytes apart.
// Private records are EfiLoaderData; the one installed under `memory_map_table_guid` for the kernel is
// EfiACPIReclaimMemory.
struct memory_map_record {
    uint32_t filled_size;      // bytes of descriptors the last GetMemoryMap returned (before it: the room)
    uint32_t entry_size;       // DescriptorSize
    uint32_t entry_version;    // DescriptorVersion
    uint32_t memory_map_key;   // MapKey, for ExitBootServices
    uint32_t buffer_capacity;  // bytes of room after the header
    uint8_t descriptors[];
};
static_assert(sizeof(memory_map_record) == 20);
EFI_OFFSET(memory_map_record, filled_size, 0x00);
EFI_OFFSET(memory_map_record, entry_size, 0x04);
EFI_OFFSET(memory_map_record, entry_version, 0x08);
EFI_OFFSET(memory_map_record, memory_map_key, 0x0c);
EFI_OFFSET(memory_map_record, buffer_capacity, 0x10);
EFI_OFFSET(memory_map_record, descriptors, 0x14);

// Extra descriptors of room beyond what the size query reported.
inline constexpr uint32_t memory_map_spare_descriptors = 32;

// A descriptor as it lies inside a record: at any 4-byte position, so it is read through this packed view
// (the same offsets as efi_memory_descriptor), never through the naturally aligned type.
struct __attribute__((packed)) memory_map_entry {
    uint32_t Type;
    uint32_t Pad;
    uint64_t PhysicalStart;
    uint64_t VirtualStart;
    uint64_t NumberOfPages;
    uint64_t Attribute;
};
static_assert(sizeof(memory_map_entry) == sizeof(efi_memory_descriptor));
static_assert(offsetof(memory_map_entry, PhysicalStart) == offsetof(efi_memory_descriptor, PhysicalStart));
static_assert(offsetof(memory_map_entry, VirtualStart) == offsetof(efi_memory_descriptor, VirtualStart));
static_assert(offsetof(memory_map_entry, NumberOfPages) == offsetof(efi_memory_descriptor, NumberOfPages));
static_assert(offsetof(memory_map_entry, Attribute) == offsetof(efi_memory_descriptor, Attribute));

// Reads the current map into the record's room (filled_size := buffer_capacity, then GetMemoryMap), with no
// allocation: the refetch after a stale key uses it too. EFI_LOAD_ERROR for a descriptor size below the
// descriptor's own.
efi_status read_memory_map(memory_map_record* record);

// Takes a new record holding the current map. With `install` set the record is EfiACPIReclaimMemory and is
// installed under `memory_map_table_guid` before the map is read into it; otherwise it is private
// EfiLoaderData, and the caller frees it with FreePool. On failure nothing stays allocated or installed.
efi_status fetch_memory_map(memory_map_record** record, uint8_t install);

}  // namespace tarno
