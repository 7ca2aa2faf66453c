#include "efi_stub/initrd/initrd_loader.h"

#include "efi_stub/console/console_log.h"
#include "efi_stub/initrd/initrd_files.h"
#include "efi_stub/measured/measure_event.h"
#include "efi_stub/memory/page_allocation.h"
#include "efi_stub/boot/stub_globals.h"
#include "efi_stub/options/stub_options.h"

namespace tarno {

const uint8_t initrd_media_device_path[initrd_media_device_path_bytes] = {
    EFI_DEVICE_PATH_TYPE_MEDIA, EFI_DEVICE_PATH_SUBTYPE_MEDIA_VENDOR, 0x14, 0x00,
    0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f, 0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68,
    EFI_DEVICE_PATH_TYPE_END, EFI_DEVICE_PATH_SUBTYPE_END_ENTIRE, 0x04, 0x00,
};

namespace {

constexpr char16_t initrd_option_word[] = u"initrd=";
constexpr int32_t initrd_option_word_bytes = 14;
static_assert(sizeof(initrd_option_word) == initrd_option_word_bytes + 2);

efi_status load_failed(efi_status status) {
    stub_log("\0013ERROR: Failed to load initrd: 0x%lx\n", static_cast<unsigned long>(efi_status_code(status)));
    return status;
}

// The initrd a boot loader offers through LOAD_FILE2 on the initrd's device path. EFI_NOT_FOUND when there is
// no provider (or no pages for it below the limit): the caller then tries the option files. On success
// *address, *size and *allocated_bytes (the size the pages were taken for) describe it.
efi_status load_from_provider(uint32_t hard_limit, uint32_t* address, uint32_t* size, uint32_t* allocated_bytes) {
    efi_boot_services* bs = stub_boot_services();
    auto* path = reinterpret_cast<efi_device_path_protocol*>(const_cast<uint8_t*>(initrd_media_device_path));
    efi_handle handle = nullptr;
    efi_status status = bs->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &path, &handle);
    if (status != EFI_SUCCESS) return status;
    efi_load_file2_protocol* load_file = nullptr;
    status = bs->HandleProtocol(handle, &EFI_LOAD_FILE2_PROTOCOL_GUID, reinterpret_cast<void**>(&load_file));
    if (status != EFI_SUCCESS) return status;

    efi_uintn bytes = 0;
    if (load_file->LoadFile(load_file, path, 0, &bytes, nullptr) != EFI_BUFFER_TOO_SMALL) return EFI_LOAD_ERROR;
    const uint32_t wanted = bytes;
    uint32_t pages = 0;
    status = alloc_pages_below(wanted, &pages, hard_limit);
    if (status != EFI_SUCCESS) return status;
    // A provider that claims to have written more than the pages hold is refused like a failed load.
    if (load_file->LoadFile(load_file, path, 0, &bytes, reinterpret_cast<void*>(uintptr_t(pages))) != EFI_SUCCESS ||
        bytes > wanted) {
        release_allocated_pages(wanted, pages);
        return EFI_LOAD_ERROR;
    }
    *address = pages;
    *size = bytes;
    *allocated_bytes = wanted;
    return EFI_SUCCESS;
}

}  // namespace

efi_status load_initial_ramdisk(const efi_loaded_image_protocol* loaded_image, uint32_t soft_limit,
                                uint32_t hard_limit, initrd_table_entry** table_entry_out) {
    if (opt_noinitrd) return EFI_SUCCESS;

    uint32_t address = 0, size = 0, allocated_bytes = 0;
    efi_status status = load_from_provider(hard_limit, &address, &size, &allocated_bytes);
    if (status == EFI_SUCCESS) {
        stub_log("\0016Loaded initrd from TARNO_EFI_INITRD_MEDIA_GUID device path\n");
        if (size != 0 && measure_data_event(address, size, measure_event_initrd) == EFI_SUCCESS)
            stub_log("\0016Measured initrd data into PCR 9\n");
    } else if (status == EFI_NOT_FOUND) {
        if (!loaded_image) return EFI_SUCCESS;
        status = load_files_from_option(loaded_image, initrd_option_word, initrd_option_word_bytes, soft_limit,
                                        hard_limit, &address, &size);
        if (status == EFI_UNSUPPORTED || status == EFI_NOT_READY) return EFI_SUCCESS;
        if (status != EFI_SUCCESS) return load_failed(status);
        stub_log("\0016Loaded initrd from command line option\n");
        allocated_bytes = size;
    } else {
        return load_failed(status);
    }

    efi_boot_services* bs = stub_boot_services();
    initrd_table_entry* entry = nullptr;
    status = bs->AllocatePool(EfiLoaderData, sizeof(*entry), reinterpret_cast<void**>(&entry));
    if (status != EFI_SUCCESS) {
        release_allocated_pages(allocated_bytes, address);
        return load_failed(status);
    }
    entry->loaded_initrd_address = address;
    entry->loaded_initrd_length = size;
    status = bs->InstallConfigurationTable(&TARNO_EFI_INITRD_MEDIA_GUID, entry);
    if (status != EFI_SUCCESS) {
        (void)bs->FreePool(entry);
        release_allocated_pages(allocated_bytes, address);
        return load_failed(status);
    }
    if (table_entry_out) *table_entry_out = entry;
    return EFI_SUCCESS;
}

}  // namespace tarno
