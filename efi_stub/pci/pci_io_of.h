// The EFI_PCI_IO_PROTOCOL interface of one handle of the PCI I/O handle list.
#pragma once

#include "efi_stub/boot/stub_globals.h"
#include "efi_stub/efi/efi_pci_io.h"

namespace tarno {

// HandleProtocol for EFI_PCI_IO_PROTOCOL on `handle`; NULL when it fails or hands back no interface.
inline efi_pci_io_protocol* pci_io_of(efi_handle handle) {
    efi_pci_io_protocol* pci = nullptr;
    if (stub_boot_services()->HandleProtocol(handle, &EFI_PCI_IO_PROTOCOL_GUID, reinterpret_cast<void**>(&pci)) !=
        EFI_SUCCESS)
        return nullptr;
    return pci;
}

}  // namespace tarno
