#include "efi_stub/memory/memory_map.h"

#include "efi_stub/boot/stub_globals.h"

namespace tarno {

efi_status read_memory_map(memory_map_record* record) {
    record->filled_size = record->buffer_capacity;
    efi_status status = stub_boot_services()->GetMemoryMap(
        &record->filled_size, reinterpret_cast<efi_memory_descriptor*>(record->descriptors), &record->memory_map_key,
        &record->entry_size, &record->entry_version);
    // A stride shorter than a descriptor would make every walk of the map read past its end.
    if (status == EFI_SUCCESS && record->entry_size < sizeof(efi_memory_descriptor)) status = EFI_LOAD_ERROR;
    return status;
}

efi_status fetch_memory_map(memory_map_record** out, uint8_t install) {
    efi_boot_services* bs = stub_boot_services();
    const efi_memory_type type = install ? EfiACPIReclaimMemory : EfiLoaderData;

    efi_uintn size = 0, key = 0, descriptor_size = 0;
    uint32_t version = 0;
    efi_status status = bs->GetMemoryMap(&size, nullptr, &key, &descriptor_size, &version);
    // Only "too small" is a sane answer to an empty buffer. A descriptor size below the descriptor itself
    // would make every walk of the map read past its end, so it counts as an unexpected answer as well.
    if (status != EFI_BUFFER_TOO_SMALL || descriptor_size < sizeof(efi_memory_descriptor)) return EFI_LOAD_ERROR;

    const uint64_t capacity = uint64_t(size) + uint64_t(memory_map_spare_descriptors) * descriptor_size;
    if (capacity + sizeof(memory_map_record) > 0xffffffffu) return EFI_OUT_OF_RESOURCES;

    memory_map_record* record = nullptr;
    status = bs->AllocatePool(type, static_cast<efi_uintn>(capacity) + sizeof(memory_map_record),
                              reinterpret_cast<void**>(&record));
    if (status != EFI_SUCCESS) return status;

    if (install) {
        status = bs->InstallConfigurationTable(&memory_map_table_guid, record);
        if (status != EFI_SUCCESS) {
            (void)bs->FreePool(record);
            return status;
        }
    }

    record->buffer_capacity = static_cast<uint32_t>(capacity);
    status = read_memory_map(record);
    if (status == EFI_SUCCESS) {
        *out = record;
        return EFI_SUCCESS;
    }
    if (install) (void)bs->InstallConfigurationTable(&memory_map_table_guid, nullptr);
    (void)bs->FreePool(record);
    return status;
}

}  // namespace tarno
