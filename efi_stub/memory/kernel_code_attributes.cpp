#include "efi_stub/memory/kernel_code_attributes.h"

#include "efi_stub/console/console_log.h"
#include "efi_stub/boot/stub_globals.h"

namespace tarno {

namespace {

constexpr uint32_t page_mask = 0xfffff000u;

}  // namespace

efi_status make_range_executable(uint32_t range_start, uint32_t range_bytes) {
    const uint32_t base = range_start & page_mask;
    const uint32_t end = (range_start + range_bytes + 0xfff) & page_mask;
    const uint32_t length = end - base;

    efi_memory_attribute_protocol* protocol = memory_attribute_protocol;
    if (!protocol) return EFI_SUCCESS;

    efi_status status = protocol->SetMemoryAttributes(protocol, base, length, EFI_MEMORY_RO);
    if (status != EFI_SUCCESS) {
        stub_log("\0014WARNING: Failed to set EFI_MEMORY_RO attribute\n");
        return status;
    }
    status = protocol->ClearMemoryAttributes(protocol, base, length, EFI_MEMORY_XP);
    if (status != EFI_SUCCESS) {
        stub_log("\0014WARNING: Failed to clear EFI_MEMORY_XP attribute\n");
        return status;
    }
    return EFI_SUCCESS;
}

void protect_image_regions(uint32_t region_base, uint32_t region_bytes, uint32_t region_code_bytes) {
    efi_memory_attribute_protocol* protocol = nullptr;
    if (stub_boot_services()->LocateProtocol(&EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, nullptr,
                                             reinterpret_cast<void**>(&protocol)) != EFI_SUCCESS ||
        !protocol)
        return;

    uint64_t attributes = 0;
    efi_status status = protocol->GetMemoryAttributes(protocol, region_base, region_bytes, &attributes);
    if (status != EFI_SUCCESS) {
        stub_log("\0014WARNING: Failed to retrieve memory attributes for image region: 0x%lx\n",
                 static_cast<unsigned long>(efi_status_code(status)));
        return;
    }
    if (protocol->SetMemoryAttributes(protocol, region_base, region_code_bytes, EFI_MEMORY_RO) != EFI_SUCCESS) {
        stub_log("\0014WARNING: Failed to remap code region read-only\n");
        return;
    }
    if (attributes & EFI_MEMORY_XP) {
        if (protocol->ClearMemoryAttributes(protocol, region_base, region_code_bytes, EFI_MEMORY_XP) !=
            EFI_SUCCESS)
            stub_log("\0014WARNING: Failed to remap code region executable\n");
        return;
    }
    // Code longer than the region leaves no data behind it (rather than a length that wrapped around).
    const uint32_t data_bytes = region_bytes > region_code_bytes ? region_bytes - region_code_bytes : 0;
    if (protocol->SetMemoryAttributes(protocol, uint64_t(region_base) + region_code_bytes, data_bytes,
                                      EFI_MEMORY_XP) != EFI_SUCCESS)
        stub_log("\0014WARNING: Failed to remap data region non-executable\n");
}

}  // namespace tarno
