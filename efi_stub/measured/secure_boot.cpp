#include "efi_stub/measured/secure_boot.h"

#include "boot_parameter_block.h"
#include "efi_stub/console/console_log.h"
#include "efi_stub/boot/stub_globals.h"

namespace tarno {

namespace {

// Reads a one-byte variable into *value; `attributes` NULL when they are not asked.
efi_status read_byte_variable(const char16_t* name, const efi_guid& vendor, uint32_t* attributes, uint8_t* value) {
    efi_uintn size = 1;
    return stub_system_table->RuntimeServices->GetVariable(name, &vendor, attributes, &size, value);
}

}  // namespace

uint8_t query_secure_boot_state() {
    uint8_t secure_boot = 0;
    const efi_status status = read_byte_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, nullptr, &secure_boot);
    if (status == EFI_NOT_FOUND) return secure_boot_disabled;
    if (status != EFI_SUCCESS) {
        stub_log("\0013ERROR: Could not determine UEFI Secure Boot status.\n");
        return secure_boot_unknown;
    }

    // A failed read leaves the byte at 0: not in setup mode.
    uint8_t setup_mode = 0;
    (void)read_byte_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, nullptr, &setup_mode);
    if (secure_boot == 0 || setup_mode == 1) return secure_boot_disabled;

    // A request to treat secure boot as off counts only from a volatile variable, set during this boot.
    uint8_t mok_state = 0;
    uint32_t attributes = 0;
    if (read_byte_variable(u"MokSBStateRT", sb_state_vendor_guid, &attributes, &mok_state) == EFI_SUCCESS &&
        (attributes & EFI_VARIABLE_NON_VOLATILE) == 0 && mok_state == 1)
        return secure_boot_disabled;

    stub_log("\0016UEFI Secure Boot is enabled.\n");
    return secure_boot_enabled;
}

}  // namespace tarno
