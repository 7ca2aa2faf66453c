// EFI_LOADED_IMAGE_PROTOCOL, 32-bit layout.
#pragma once

#include "efi_stub/efi/efi_base.h"
#include "efi_stub/efi/efi_device_path.h"
#include "efi_stub/efi/efi_memory.h"

namespace tarno {

// Describes a loaded image to itself and others: where it lies in memory, which device and path it
// came from, and the options it was started with. An image obtains this record by its own handle
// and follows SystemTable to the firmware's services.
struct efi_system_table;

inline constexpr uint32_t EFI_LOADED_IMAGE_PROTOCOL_REVISION = 0x1000;

struct efi_loaded_image_protocol {
    uint32_t Revision;
    efi_handle ParentHandle;
    efi_system_table* SystemTable;
    efi_handle DeviceHandle;
    efi_device_path_protocol* FilePath;
    void* Reserved;
    // Counts bytes, not characters: 20 bytes of UTF-16 options are 10 code units.
    uint32_t LoadOptionsSize;
    void* LoadOptions;
    void* ImageBase;
    // ImageBase ends at byte 36, so the 8-byte alignment leaves a 4-byte gap here.
    alignas(8) uint64_t ImageSize;
    efi_memory_type ImageCodeType;
    efi_memory_type ImageDataType;
    efi_status(EFIAPI* Unload)(efi_handle ImageHandle);
};
static_assert(sizeof(efi_loaded_image_protocol) == 64);
EFI_OFFSET(efi_loaded_image_protocol, Revision, 0);
EFI_OFFSET(efi_loaded_image_protocol, ParentHandle, 4);
EFI_OFFSET(efi_loaded_image_protocol, SystemTable, 8);
EFI_OFFSET(efi_loaded_image_protocol, DeviceHandle, 12);
EFI_OFFSET(efi_loaded_image_protocol, FilePath, 16);
EFI_OFFSET(efi_loaded_image_protocol, Reserved, 20);
EFI_OFFSET(efi_loaded_image_protocol, LoadOptionsSize, 24);
EFI_OFFSET(efi_loaded_image_protocol, LoadOptions, 28);
EFI_OFFSET(efi_loaded_image_protocol, ImageBase, 32);
EFI_OFFSET(efi_loaded_image_protocol, ImageSize, 40);
EFI_OFFSET(efi_loaded_image_protocol, ImageCodeType, 48);
EFI_OFFSET(efi_loaded_image_protocol, ImageDataType, 52);
EFI_OFFSET(efi_loaded_image_protocol, Unload, 56);

}  // namespace tarno
