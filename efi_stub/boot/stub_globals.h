// The stub's global pointers: written once by the two entry routines, read by every firmware-side routine.
// They live in uninitialised data, so each is NULL until written.
#pragma once

#include "efi_stub/efi/efi.h"

namespace tarno {

// The EFI_SYSTEM_TABLE; every firmware call of the stub goes through it.
extern efi_system_table* stub_system_table;
// The EFI_LOADED_IMAGE_PROTOCOL interface of the stub's own image.
extern efi_loaded_image_protocol* stub_loaded_image;
// EFI_MEMORY_ATTRIBUTE_PROTOCOL, or NULL when the firmware has none.
extern efi_memory_attribute_protocol* memory_attribute_protocol;

// The boot services of `stub_system_table`.
inline efi_boot_services* stub_boot_services() { return stub_system_table->BootServices; }

}  // namespace tarno
