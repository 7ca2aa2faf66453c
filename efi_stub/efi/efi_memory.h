// Memory types, allocation kinds, attributes and the memory descriptor of GetMemoryMap.
#pragma once

#include "efi_stub/efi/efi_base.h"

namespace tarno {

// EFI_MEMORY_TYPE.
enum efi_memory_type : uint32_t {
    EfiReservedMemoryType = 0,
    EfiLoaderCode = 1,
    EfiLoaderData = 2,
    EfiBootServicesCode = 3,
    EfiBootServicesData = 4,
    EfiRuntimeServicesCode = 5,
    EfiRuntimeServicesData = 6,
    EfiConventionalMemory = 7,
    EfiUnusableMemory = 8,
    EfiACPIReclaimMemory = 9,
    EfiACPIMemoryNVS = 10,
    EfiMemoryMappedIO = 11,
    EfiMemoryMappedIOPortSpace = 12,
    EfiPalCode = 13,
    EfiPersistentMemory = 14,
    EfiUnacceptedMemoryType = 15,
    EfiMaxMemoryType = 16,
};

// EFI_ALLOCATE_TYPE.
enum efi_allocate_type : uint32_t {
    AllocateAnyPages = 0,
    AllocateMaxAddress = 1,
    AllocateAddress = 2,
};

// Attribute bits of a memory descriptor (and of the memory-attribute protocol).
inline constexpr uint64_t EFI_MEMORY_UC = 0x1;
inline constexpr uint64_t EFI_MEMORY_WC = 0x2;
inline constexpr uint64_t EFI_MEMORY_WT = 0x4;
inline constexpr uint64_t EFI_MEMORY_WB = 0x8;
inline constexpr uint64_t EFI_MEMORY_UCE = 0x10;
inline constexpr uint64_t EFI_MEMORY_WP = 0x1000;
inline constexpr uint64_t EFI_MEMORY_RP = 0x2000;
inline constexpr uint64_t EFI_MEMORY_XP = 0x4000;
inline constexpr uint64_t EFI_MEMORY_NV = 0x8000;
inline constexpr uint64_t EFI_MEMORY_MORE_RELIABLE = 0x10000;
inline constexpr uint64_t EFI_MEMORY_RO = 0x20000;
inline constexpr uint64_t EFI_MEMORY_SP = 0x40000;
inline constexpr uint64_t EFI_MEMORY_CPU_CRYPTO = 0x80000;
inline constexpr uint64_t EFI_MEMORY_HOT_PLUGGABLE = 0x100000;
inline constexpr uint64_t EFI_MEMORY_RUNTIME = 0x8000000000000000ull;

inline constexpr uint32_t EFI_PAGE_SIZE = 4096;
inline constexpr uint32_t EFI_PAGE_SHIFT = 12;
inline constexpr uint32_t EFI_MEMORY_DESCRIPTOR_VERSION = 1;

// EFI_MEMORY_DESCRIPTOR as UEFI lays it out: 40 bytes with natural alignment. Firmware may
// report a larger DescriptorSize (48 bytes on the machines we run on): always step through a map by the
// size that GetMemoryMap reports, never by sizeof.
struct efi_memory_descriptor {
    uint32_t Type;
    alignas(8) efi_physical_address PhysicalStart;
    alignas(8) efi_virtual_address VirtualStart;
    alignas(8) uint64_t NumberOfPages;
    alignas(8) uint64_t Attribute;
};
static_assert(sizeof(efi_memory_descriptor) == 40);
EFI_OFFSET(efi_memory_descriptor, Type, 0);
EFI_OFFSET(efi_memory_descriptor, PhysicalStart, 8);
EFI_OFFSET(efi_memory_descriptor, VirtualStart, 16);
EFI_OFFSET(efi_memory_descriptor, NumberOfPages, 24);
EFI_OFFSET(efi_memory_descriptor, Attribute, 32);

}  // namespace tarno
