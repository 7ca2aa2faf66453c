// Leaving the firmware's boot services: the final memory map installed for the kernel and named in the
// block's firmware-information words, ExitBootServices with one retry on a stale key, and the conversion of
// that map into the block's address ranges.
#pragma once

#include "boot_parameter_block.h"
#include "efi_stub/efi/efi.h"
#include "efi_stub/memory/memory_map.h"

namespace tarno {

// Handed to the callback of exit_boot_services_with_map; lives on the stack of exit_boot.
struct exit_boot_context {
    boot_parameter_block* context_block;
    firmware_info_block* context_firmware_info;  // the block's firmware_info (block + 0x1c0)
};

// Runs right before each ExitBootServices call; a nonzero status stops before the call.
using exit_boot_callback = efi_status (*)(memory_map_record* record, exit_boot_context* context);

// With opt_disable_early_pci_dma, first stops PCI bus mastering (stop_pci_bus_mastering). Then takes the
// final map into an installed record, runs `callback`, and calls ExitBootServices; on
// EFI_INVALID_PARAMETER (a stale key) it refetches into the same record, runs the callback again and calls
// ExitBootServices once more, whose answer is final. EFI_SUCCESS: boot services have ended, and the
// installed record holds the map that went with the accepted key.
efi_status exit_boot_services_with_map(efi_handle image, exit_boot_context* context, exit_boot_callback callback);

// Describes `record` in the firmware-information words named by the context. Always EFI_SUCCESS.
efi_status fill_firmware_info(memory_map_record* record, exit_boot_context* context);

// Sizes the address-range extension, leaves boot services and converts the map. A failure for which
// exit_boot_services_was_called answers true happened from the first ExitBootServices call on, when boot
// services may be gone; before that, everything this routine took is given back.
efi_status exit_boot(boot_parameter_block* block, efi_handle image);

// Whether exit_boot has called ExitBootServices for this block, which was zeroed when it was taken:
// fill_firmware_info writes "EL32" into its loader_signature right before every such call and never fails.
bool exit_boot_services_was_called(const boot_parameter_block* block);

}  // namespace tarno
