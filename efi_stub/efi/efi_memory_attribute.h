// EFI_MEMORY_ATTRIBUTE_PROTOCOL: page attributes (read-only, execute-protect) of a physical range.
#pragma once

#include "efi_stub/efi/efi_base.h"

namespace tarno {

// Reads and changes the access protection of physical memory ranges, using the EFI_MEMORY_RP, XP
// and RO bits. Ranges are given in whole 4 KiB pages.
struct efi_memory_attribute_protocol {
    efi_status(EFIAPI* GetMemoryAttributes)(efi_memory_attribute_protocol* This, efi_physical_address BaseAddress,
                                            uint64_t Length, uint64_t* Attributes);
    // Adds the given bits and leaves the others set, so making read-only pages writable needs
    // ClearMemoryAttributes with EFI_MEMORY_RO, not a set call without that bit.
    efi_status(EFIAPI* SetMemoryAttributes)(efi_memory_attribute_protocol* This, efi_physical_address BaseAddress,
                                            uint64_t Length, uint64_t Attributes);
    efi_status(EFIAPI* ClearMemoryAttributes)(efi_memory_attribute_protocol* This,
                                              efi_physical_address BaseAddress, uint64_t Length,
                                              uint64_t Attributes);
};
static_assert(sizeof(efi_memory_attribute_protocol) == 12);
EFI_OFFSET(efi_memory_attribute_protocol, GetMemoryAttributes, 0);
EFI_OFFSET(efi_memory_attribute_protocol, SetMemoryAttributes, 4);
EFI_OFFSET(efi_memory_attribute_protocol, ClearMemoryAttributes, 8);

}  // namespace tarno
