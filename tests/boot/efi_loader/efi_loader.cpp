// An EFI application that plays a 32-bit boot loader coming from UEFI firmware: it carries a boot image,
// fills a block from the firmware (signature "EL32", the system table, the memory map), leaves boot
// services and enters the image's 32-bit entry with ESI = the block, paging off. It reports on the debug
// console (port 0x402) in the test loader's "loader: " lines, so that tests/boot/run-loader-boot checks the
// probe kernel's report the same way.
#include <stddef.h>
#include <stdint.h>

#include "boot_parameter_block.h"
#include "efi_stub/efi/efi.h"

#pragma GCC visibility push(hidden)

#include "tests/boot/loader_report.h"

using namespace tarno;
using loader_report::put;
using loader_report::report;

extern "C" {
extern const uint8_t carried_image[], carried_image_end[];
[[noreturn]] void efi_loader_jump(uint32_t entry, uint32_t block);
efi_status efi_loader_main(efi_handle image, efi_system_table* st);
}

namespace {

efi_status fail(const char* why) {
    put("loader: error=");
    put(why);
    put("\n");
    return EFI_LOAD_ERROR;
}
bool same_guid(const efi_guid& a, const efi_guid& b) { return __builtin_memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

efi_status efi_loader_main(efi_handle image_handle, efi_system_table* st) {
    efi_boot_services* bs = st->BootServices;
    const uint8_t* image = carried_image;
    const uint32_t image_bytes = uint32_t(carried_image_end - carried_image);
    const auto& header = *reinterpret_cast<const boot_protocol_header*>(image + BOOT_HEADER_START);
    const uint32_t part_bytes = image_bytes - 0x4000;
    const uint32_t window = header.runtime_memory_size;
    const uint32_t alignment = header.load_alignment;
    put("loader: scenario=uefi_el32\n");

    efi_physical_address block_page = 0xffffffff;
    if (bs->AllocatePages(AllocateMaxAddress, EfiLoaderData, 1, &block_page) != EFI_SUCCESS)
        return fail("no page for the block");
    // One region for the part and the window above it: the part at its start, the window from the next
    // alignment boundary on, so that the stage's move goes upward inside the region.
    const uint32_t region_bytes = part_bytes + alignment + window;
    efi_physical_address region = 0x3fffffff;
    if (bs->AllocatePages(AllocateMaxAddress, EfiLoaderData, (region_bytes + 0xfff) / 0x1000, &region) !=
        EFI_SUCCESS)
        return fail("no room for the image and its window");
    const uint32_t run_address = uint32_t(region);
    uint32_t output_base = (run_address + alignment - 1) & ~(alignment - 1);
    if (output_base < 0x1000000) output_base = 0x1000000;
    if (output_base + window > run_address + region_bytes) return fail("window outside the region");

    auto* block = reinterpret_cast<boot_parameter_block*>(uintptr_t(block_page));
    memset(block, 0, sizeof *block);
    memcpy(&block->header_copy, image + BOOT_HEADER_START, sizeof block->header_copy);
    block->header_copy.load_alignment = alignment;
    block->header_copy.runtime_memory_size = window;
    block->header_copy.loader_id = 0xff;
    memcpy(block->firmware_info.loader_signature, "EL32", 4);
    block->firmware_info.system_table_low = uint32_t(uintptr_t(st));

    uint64_t expect_acpi = 0;
    for (uint32_t pass = 0; pass < 2 && !expect_acpi; ++pass)
        for (efi_uintn i = 0; i < st->NumberOfTableEntries; ++i)
            if (same_guid(st->ConfigurationTable[i].VendorGuid, pass ? ACPI_TABLE_GUID : EFI_ACPI_20_TABLE_GUID)) {
                expect_acpi = uintptr_t(st->ConfigurationTable[i].VendorTable);
                break;
            }

    // The memory map, fetched again right before leaving boot services (one retry, as the key may change).
    efi_uintn map_size = 0, key = 0, desc_size = 0;
    uint32_t desc_version = 0;
    (void)bs->GetMemoryMap(&map_size, nullptr, &key, &desc_size, &desc_version);
    const efi_uintn room = map_size + 16 * desc_size;
    void* map = nullptr;
    if (bs->AllocatePool(EfiLoaderData, room, &map) != EFI_SUCCESS) return fail("no pool for the memory map");
    efi_status status = EFI_LOAD_ERROR;
    for (int attempt = 0; attempt < 2 && status != EFI_SUCCESS; ++attempt) {
        map_size = room;
        if (bs->GetMemoryMap(&map_size, static_cast<efi_memory_descriptor*>(map), &key, &desc_size,
                             &desc_version) != EFI_SUCCESS)
            return fail("GetMemoryMap failed");
        block->firmware_info.memory_map_low = uint32_t(uintptr_t(map));
        block->firmware_info.memory_map_size = map_size;
        block->firmware_info.descriptor_size = desc_size;
        block->firmware_info.descriptor_version = desc_version;
        status = bs->ExitBootServices(image_handle, key);
    }
    if (status != EFI_SUCCESS) return fail("ExitBootServices failed");
    asm volatile("cli");

    memcpy(reinterpret_cast<void*>(uintptr_t(run_address)), image + 0x4000, part_bytes);

    report("image_bytes", image_bytes);
    report("run_address", run_address);
    report("load_alignment", alignment);
    report("runtime_memory_size", window);
    report("output_base", output_base);
    report("block", uint32_t(block_page));
    report("command_line", 0);
    report("expect_acpi_root_pointer", expect_acpi);
    report("expect_cleanup", 0);
    report("text_columns", 0);
    report("text_rows", 0);
    put("loader: expect_halt=\n");
    loader_report::report_block(*block);
    put("loader: jump\n");
    efi_loader_jump(run_address, uint32_t(block_page));
}
