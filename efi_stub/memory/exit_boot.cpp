#include "efi_stub/memory/exit_boot.h"

#include "efi_stub/efi/little_endian.h"
#include "efi_stub/memory/address_range_table.h"
#include "efi_stub/pci/pci_bus_master.h"
#include "efi_stub/boot/stub_globals.h"
#include "efi_stub/options/stub_options.h"

namespace tarno {

namespace {

constexpr uint32_t block_address_range_slots_spared = 96;  // sizing: 128 in the block less 32 spare
constexpr uint32_t ext_memory_kib_uefi = 0x8000;

}  // namespace

efi_status exit_boot_services_with_map(efi_handle image, exit_boot_context* context, exit_boot_callback callback) {
    efi_boot_services* bs = stub_boot_services();
    // "efi=disable_early_pci_dma": PCI DMA stops before the final map is taken.
    if (opt_disable_early_pci_dma) stop_pci_bus_mastering();

    memory_map_record* record = nullptr;
    efi_status status = fetch_memory_map(&record, 1);
    if (status != EFI_SUCCESS) return status;

    status = callback(record, context);
    if (status != EFI_SUCCESS) {
        (void)bs->InstallConfigurationTable(&memory_map_table_guid, nullptr);
        (void)bs->FreePool(record);
        return status;
    }

    status = bs->ExitBootServices(image, record->memory_map_key);
    if (status != EFI_INVALID_PARAMETER) return status;

    // The key went stale between the fetch and the exit. From here on only the memory services may be
    // used: refetch into the same installed record, describe it again, and try once more.
    status = read_memory_map(record);
    if (status != EFI_SUCCESS) return status;
    status = callback(record, context);
    if (status != EFI_SUCCESS) return status;
    return bs->ExitBootServices(image, record->memory_map_key);
}

efi_status fill_firmware_info(memory_map_record* record, exit_boot_context* context) {
    firmware_info_block* info = context->context_firmware_info;
    write_le32(info->loader_signature, loader_signature_el32);
    info->system_table_low = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(stub_system_table));
    info->descriptor_size = record->entry_size;
    info->descriptor_version = record->entry_version;
    info->memory_map_low = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record->descriptors));
    info->memory_map_size = record->filled_size;
    info->system_table_high = 0;
    info->memory_map_high = 0;
    return EFI_SUCCESS;
}

bool exit_boot_services_was_called(const boot_parameter_block* block) {
    return read_le32(block->firmware_info.loader_signature) == loader_signature_el32;
}

efi_status exit_boot(boot_parameter_block* block, efi_handle image) {
    efi_boot_services* bs = stub_boot_services();

    // Sizing, while boot services are fully available: room in an extension for every descriptor beyond
    // the block's 128 of a map 32 descriptors larger than the current one.
    memory_map_record* sizing = nullptr;
    efi_status status = fetch_memory_map(&sizing, 0);
    if (status != EFI_SUCCESS) return status;
    const uint32_t descriptors = sizing->filled_size / sizing->entry_size;
    chained_setup_record* extension = nullptr;
    uint32_t extension_bytes = 0;
    efi_status allocated = EFI_SUCCESS;
    if (descriptors > block_address_range_slots_spared) {
        extension_bytes = sizeof(chained_setup_record) +
                          sizeof(address_range_descriptor) * (descriptors - block_address_range_slots_spared);
        allocated = bs->AllocatePool(EfiLoaderData, extension_bytes, reinterpret_cast<void**>(&extension));
    }
    (void)bs->FreePool(sizing);
    if (allocated != EFI_SUCCESS) return allocated;

    exit_boot_context context{block, &block->firmware_info};
    status = exit_boot_services_with_map(image, &context, fill_firmware_info);
    if (status != EFI_SUCCESS) {
        // Before the first ExitBootServices call the extension is given back like everything else a
        // failing routine took; after it there is nothing to give back to.
        if (!exit_boot_services_was_called(block) && extension) (void)bs->FreePool(extension);
        return status;
    }

    block->ext_memory_kib_e801 = ext_memory_kib_uefi;
    return build_address_range_table(block, extension, extension_bytes);
}

}  // namespace tarno
