#include "efi_stub/memory/address_range_table.h"

#include "efi_stub/memory/memory_map.h"

namespace tarno {

uint32_t memory_type_to_range_type(uint32_t memory_type) {
    switch (memory_type) {
    case EfiLoaderCode:
    case EfiLoaderData:
    case EfiBootServicesCode:
    case EfiBootServicesData:
    case EfiConventionalMemory:
        return range_type_usable;
    case EfiReservedMemoryType:
    case EfiRuntimeServicesCode:
    case EfiRuntimeServicesData:
    case EfiMemoryMappedIO:
    case EfiMemoryMappedIOPortSpace:
    case EfiPalCode:
        return range_type_reserved;
    case EfiUnusableMemory:
        return range_type_unusable;
    case EfiACPIReclaimMemory:
        return range_type_acpi_reclaimable;
    case EfiACPIMemoryNVS:
        return range_type_acpi_nvs;
    case EfiPersistentMemory:
        return range_type_persistent;
    default:
        return 0;
    }
}

efi_status build_address_range_table(boot_parameter_block* block, chained_setup_record* extension,
                                     uint32_t extension_bytes) {
    const firmware_info_block& info = block->firmware_info;
    const uint32_t stride = info.descriptor_size;
    // A stride shorter than a descriptor would read past the end of the map.
    if (stride < sizeof(efi_memory_descriptor)) return EFI_INVALID_PARAMETER;
    const uint32_t count_in_map = info.memory_map_size / stride;
    const uint8_t* map = reinterpret_cast<const uint8_t*>(uintptr_t(info.memory_map_low));

    address_range_descriptor* cursor = block->address_range_table;
    address_range_descriptor* previous = nullptr;
    uint32_t written = 0;

    for (uint32_t i = 0; i < count_in_map; ++i) {
        const memory_map_entry* d = reinterpret_cast<const memory_map_entry*>(map + uint64_t(i) * stride);
        if (d->Type > EfiPersistentMemory) continue;
        const uint32_t type = memory_type_to_range_type(d->Type);
        const uint64_t start = d->PhysicalStart;
        const uint64_t length = d->NumberOfPages * EFI_PAGE_SIZE;

        if (previous && previous->range_type == type && previous->range_base + previous->range_length == start) {
            previous->range_length += length;
            continue;
        }
        if (written == address_range_table_entries) {
            // The block is full: the rest go to the extension, which must hold this descriptor and every
            // one after it.
            const uint64_t needed =
                sizeof(chained_setup_record) + uint64_t(sizeof(address_range_descriptor)) * (count_in_map - i);
            if (!extension || extension_bytes < needed) return EFI_BUFFER_TOO_SMALL;
            cursor = reinterpret_cast<address_range_descriptor*>(extension->record_data);
        }
        cursor->range_base = start;
        cursor->range_length = length;
        cursor->range_type = type;
        ++written;
        previous = cursor;
        ++cursor;
    }

    if (written > address_range_table_entries) {
        extension->next_record = 0;
        extension->record_type = record_type_address_range_extension;
        extension->data_length = sizeof(address_range_descriptor) * (written - address_range_table_entries);
        const uint64_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(extension));
        // Appended behind every record already chained (they are the stub's own pools below 4 GiB).
        if (block->header_copy.extra_data_list == 0) {
            block->header_copy.extra_data_list = address;
        } else {
            chained_setup_record* last =
                reinterpret_cast<chained_setup_record*>(uintptr_t(block->header_copy.extra_data_list));
            while (last->next_record != 0) last = reinterpret_cast<chained_setup_record*>(uintptr_t(last->next_record));
            last->next_record = address;
        }
    }
    block->address_range_count =
        static_cast<uint8_t>(written < address_range_table_entries ? written : address_range_table_entries);
    return EFI_SUCCESS;
}

}  // namespace tarno
