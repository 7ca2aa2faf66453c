// The firmware memory map converted into address ranges, over arbitrary maps, strides and extension sizes.
// Input: descriptor size (16-bit LE), extension bytes (16-bit LE), a flag byte (bit 0: a record is already
// chained), then the map itself. Checks that the conversion stays inside the map and the extension, and on
// success that no byte of memory is lost or invented and that no two neighbouring entries should have merged.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "efi_stub/memory/address_range_table.h"
#include "efi_stub/memory/memory_map.h"

using namespace tarno;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const uint32_t descriptor_size = data[0] | (data[1] << 8);
    const uint32_t extension_bytes = data[2] | (data[3] << 8);
    const bool chained = data[4] & 1;
    const size_t map_bytes = size - 5;

    // Exactly sized copies, so that any read or write past them is caught.
    uint8_t* map = static_cast<uint8_t*>(malloc(map_bytes ? map_bytes : 1));
    memcpy(map, data + 5, map_bytes);
    auto* extension = static_cast<chained_setup_record*>(malloc(extension_bytes ? extension_bytes : 1));
    auto* block = static_cast<boot_parameter_block*>(calloc(1, sizeof(boot_parameter_block)));
    alignas(8) static uint8_t earlier_storage[16];
    auto* earlier = reinterpret_cast<chained_setup_record*>(earlier_storage);
    memset(earlier, 0, sizeof earlier_storage);
    if (chained) block->header_copy.extra_data_list = uint32_t(uintptr_t(earlier));

    block->firmware_info.descriptor_size = descriptor_size;
    block->firmware_info.memory_map_size = static_cast<uint32_t>(map_bytes);
    block->firmware_info.memory_map_low = uint32_t(uintptr_t(map));

    const efi_status status = build_address_range_table(block, extension_bytes ? extension : nullptr, extension_bytes);
    if (block->address_range_count > 128) abort();

    if (status == EFI_SUCCESS) {
        std::vector<address_range_descriptor> entries(block->address_range_table,
                                                      block->address_range_table + block->address_range_count);
        const uint64_t head = chained ? earlier->next_record : block->header_copy.extra_data_list;
        if (head) {
            if (head != uint32_t(uintptr_t(extension)) || block->address_range_count != 128) abort();
            if (extension->record_type != 1 || extension->next_record != 0) abort();
            if (extension->data_length % 20 || extension->data_length + 16 > extension_bytes) abort();
            for (uint32_t at = 0; at < extension->data_length; at += 20) {
                address_range_descriptor e;
                memcpy(&e, extension->record_data + at, sizeof e);
                entries.push_back(e);
            }
        }
        uint64_t described = 0, converted = 0;
        const uint32_t count = descriptor_size ? static_cast<uint32_t>(map_bytes / descriptor_size) : 0;
        for (uint32_t i = 0; i < count; ++i) {
            memory_map_entry d;
            memcpy(&d, map + uint64_t(i) * descriptor_size, sizeof d);
            if (d.Type <= 14) described += d.NumberOfPages * 4096;
        }
        for (size_t i = 0; i < entries.size(); ++i) {
            converted += entries[i].range_length;
            if (entries[i].range_type == 0 || entries[i].range_type > 7) abort();
            if (i && entries[i - 1].range_type == entries[i].range_type &&
                entries[i - 1].range_base + entries[i - 1].range_length == entries[i].range_base)
                abort();
        }
        if (described != converted) abort();
    }
    free(block);
    free(extension);
    free(map);
    return 0;
}
