// efi_stub/initrd/: the initial RAM disk, from a boot loader's provider or from files that options name.
//
// The initial RAM disk: from a boot loader that offers it through EFI_LOAD_FILE2_PROTOCOL on the vendor
// media device path of the initrd, else from the files that "initrd=" options name. Wherever it came from,
// it lies in EfiLoaderData pages and is published as a configuration table for the kernel.
#pragma once

#include <stdint.h>

#include "efi_stub/efi/efi.h"

namespace tarno {

// The configuration table installed under TARNO_EFI_INITRD_MEDIA_GUID (an EfiLoaderData pool).
struct initrd_table_entry {
    uint32_t loaded_initrd_address;  // physical address of the first initrd byte
    uint32_t loaded_initrd_length;   // bytes
} __attribute__((packed));
static_assert(sizeof(initrd_table_entry) == 8);
EFI_OFFSET(initrd_table_entry, loaded_initrd_address, 0);
EFI_OFFSET(initrd_table_entry, loaded_initrd_length, 4);

// The device path on which a boot loader offers the initrd: one vendor media node with
// TARNO_EFI_INITRD_MEDIA_GUID, then the end node.
inline constexpr uint32_t initrd_media_device_path_bytes = 24;
extern const uint8_t initrd_media_device_path[initrd_media_device_path_bytes];

// Obtains and publishes the initrd. Returns EFI_SUCCESS both when an initrd was published (then
// *table_entry_out, when table_entry_out is not NULL, receives the installed entry) and when there is none
// ("noinitrd", no provider and no file named); any other status is a failure that ends the boot, after the
// message "Failed to load initrd" and with nothing left allocated or installed. With loaded_image NULL only
// the LOAD_FILE2 source is tried. The LOAD_FILE2 initrd goes anywhere at or below hard_limit and is measured;
// option files prefer soft_limit and are not measured.
efi_status load_initial_ramdisk(const efi_loaded_image_protocol* loaded_image, uint32_t soft_limit,
                                uint32_t hard_limit, initrd_table_entry** table_entry_out);

}  // namespace tarno
