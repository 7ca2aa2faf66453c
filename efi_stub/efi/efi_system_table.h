// EFI_SYSTEM_TABLE and EFI_CONFIGURATION_TABLE, 32-bit layout.
#pragma once

#include "efi_stub/efi/efi_base.h"
#include "efi_stub/efi/efi_boot_services.h"
#include "efi_stub/efi/efi_console.h"
#include "efi_stub/efi/efi_runtime_services.h"

namespace tarno {

// One entry of the system table's configuration table: 20 bytes here.
struct efi_configuration_table {
    // Matched against a known table GUID; the entry's position says nothing about its kind.
    efi_guid VendorGuid;
    void* VendorTable;
};
// 16 bytes of GUID plus a 4-byte pointer; with 8-byte pointers this assertion fails.
static_assert(sizeof(efi_configuration_table) == 20);
EFI_OFFSET(efi_configuration_table, VendorGuid, 0);
EFI_OFFSET(efi_configuration_table, VendorTable, 16);

// The 24-byte header is followed by twelve 4-byte fields, so 24 + 12 * 4 = 72.
struct efi_system_table {
    efi_table_header Hdr;
    char16_t* FirmwareVendor;
    uint32_t FirmwareRevision;
    efi_handle ConsoleInHandle;
    efi_simple_text_input_protocol* ConIn;
    efi_handle ConsoleOutHandle;
    efi_simple_text_output_protocol* ConOut;
    efi_handle StandardErrorHandle;
    efi_simple_text_output_protocol* StdErr;
    efi_runtime_services* RuntimeServices;
    // Usable only until ExitBootServices succeeds; RuntimeServices outlasts that call.
    efi_boot_services* BootServices;
    // Counts entries, not bytes: a search of ConfigurationTable reads this many 20-byte steps, so
    // entry 2 lies at ConfigurationTable + 40.
    efi_uintn NumberOfTableEntries;
    efi_configuration_table* ConfigurationTable;
};
static_assert(sizeof(efi_system_table) == 72);
EFI_OFFSET(efi_system_table, Hdr, 0);
EFI_OFFSET(efi_system_table, FirmwareVendor, 24);
EFI_OFFSET(efi_system_table, FirmwareRevision, 28);
EFI_OFFSET(efi_system_table, ConsoleInHandle, 32);
EFI_OFFSET(efi_system_table, ConIn, 36);
EFI_OFFSET(efi_system_table, ConsoleOutHandle, 40);
EFI_OFFSET(efi_system_table, ConOut, 44);
EFI_OFFSET(efi_system_table, StandardErrorHandle, 48);
EFI_OFFSET(efi_system_table, StdErr, 52);
EFI_OFFSET(efi_system_table, RuntimeServices, 56);
EFI_OFFSET(efi_system_table, BootServices, 60);
EFI_OFFSET(efi_system_table, NumberOfTableEntries, 64);
EFI_OFFSET(efi_system_table, ConfigurationTable, 68);

}  // namespace tarno
