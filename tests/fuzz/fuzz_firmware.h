// A minimal 32-bit firmware for fuzz targets of the EFI stub: pools from the host heap (exactly sized, so ASan
// sees any overrun), FreePool checked against live pools, LocateProtocol that finds nothing, and a ConOut that
// keeps what was printed. Any other service is never called by the routines under test.
#pragma once

#include <stdlib.h>

#include <set>
#include <string>

#include "efi_stub/efi/efi.h"
#include "efi_stub/boot/stub_globals.h"

namespace fuzz_firmware {

inline std::set<void*>& live_pools() {
    static std::set<void*> pools;
    return pools;
}
inline std::u16string& console() {
    static std::u16string text;
    return text;
}

inline tarno::efi_status EFIAPI allocate_pool(tarno::efi_memory_type, tarno::efi_uintn size, void** buffer) {
    *buffer = malloc(size ? size : 1);
    live_pools().insert(*buffer);
    return tarno::EFI_SUCCESS;
}
inline tarno::efi_status EFIAPI free_pool(void* buffer) {
    if (live_pools().erase(buffer) != 1) abort();  // a free of something that is not a live pool
    free(buffer);
    return tarno::EFI_SUCCESS;
}
inline tarno::efi_status EFIAPI locate_protocol(const tarno::efi_guid*, void*, void** interface) {
    *interface = nullptr;
    return tarno::EFI_NOT_FOUND;
}
inline tarno::efi_status EFIAPI output_string(tarno::efi_simple_text_output_protocol*, const char16_t* text) {
    console() += text;
    return tarno::EFI_SUCCESS;
}

// Installs the tables into stub_system_table.
inline void install() {
    static tarno::efi_boot_services boot_services;
    static tarno::efi_simple_text_output_protocol con_out;
    static tarno::efi_system_table table;
    boot_services.AllocatePool = allocate_pool;
    boot_services.FreePool = free_pool;
    boot_services.LocateProtocol = locate_protocol;
    con_out.OutputString = output_string;
    table.BootServices = &boot_services;
    table.ConOut = &con_out;
    tarno::stub_system_table = &table;
}

// Frees what the run left allocated (pools handed to the kernel) so the next run starts clean.
inline void release_all() {
    for (void* p : live_pools()) free(p);
    live_pools().clear();
    console().clear();
}

}  // namespace fuzz_firmware
