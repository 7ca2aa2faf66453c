#include "efi_stub/pci/pci_bus_master.h"

#include "efi_stub/console/console_log.h"
#include "efi_stub/efi/efi_pci_io.h"
#include "efi_stub/pci/pci_io_of.h"
#include "efi_stub/boot/protocol_handles.h"
#include "efi_stub/boot/stub_globals.h"

namespace tarno {

namespace {

bool read_config_word(efi_pci_io_protocol* pci, uint32_t offset, uint16_t* word) {
    return pci->Pci.Read(pci, EfiPciIoWidthUint16, offset, 1, word) == EFI_SUCCESS;
}

// Pass 1: drivers of devices off bus 0 that are not VGA-compatible display controllers are stopped.
void disconnect_devices(efi_handle* handles, uint32_t count) {
    efi_boot_services* bs = stub_boot_services();
    for (uint32_t i = 0; i < count; ++i) {
        efi_pci_io_protocol* pci = pci_io_of(handles[i]);
        if (!pci) continue;
        efi_uintn segment = 0, bus = 0, device = 0, function = 0;
        if (pci->GetLocation(pci, &segment, &bus, &device, &function) != EFI_SUCCESS) continue;
        if (bus == 0) continue;
        uint16_t class_word = 0;
        if (!read_config_word(pci, pci_config_class, &class_word)) continue;
        if (class_word == pci_class_vga_display) continue;
        (void)bs->DisconnectController(handles[i], nullptr, nullptr);
    }
}

// Pass 2: every PCI-to-PCI bridge, on any bus, loses its bus-master enable bit.
void clear_bridge_bus_masters(efi_handle* handles, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        efi_pci_io_protocol* pci = pci_io_of(handles[i]);
        if (!pci) continue;
        uint16_t class_word = 0;
        if (!read_config_word(pci, pci_config_class, &class_word)) continue;
        if (class_word != pci_class_pci_bridge) continue;
        uint16_t command = 0;
        if (!read_config_word(pci, pci_config_command, &command)) continue;
        if (!(command & pci_command_bus_master)) continue;
        command &= uint16_t(~pci_command_bus_master);
        if (pci->Pci.Write(pci, EfiPciIoWidthUint16, pci_config_command, 1, &command) != EFI_SUCCESS)
            stub_log("\0013ERROR: Failed to disable PCI busmastering\n");
    }
}

// The messages of a failed handle-list fetch; a sizing answer of EFI_NOT_FOUND or EFI_SUCCESS (no PCI
// device) is quiet.
void report_handle_list_failure(const protocol_handle_list& list) {
    switch (list.step) {
    case handle_list_step::size_query:
        if (list.status == EFI_NOT_FOUND || list.status == EFI_SUCCESS) return;
        stub_log("\0013ERROR: Failed to locate PCI I/O handles'\n");
        return;
    case handle_list_step::pool_allocation:
        stub_log("\0013ERROR: Failed to allocate memory for 'pci_handle'\n");
        return;
    case handle_list_step::handle_fill:
        stub_log("\0013ERROR: Failed to locate PCI I/O handles'\n");
        return;
    case handle_list_step::complete:
        return;
    }
}

}  // namespace

void stop_pci_bus_mastering() {
    protocol_handle_list list;
    if (fetch_protocol_handles(&EFI_PCI_IO_PROTOCOL_GUID, &list)) {
        disconnect_devices(list.handles, list.count);
        clear_bridge_bus_masters(list.handles, list.count);
    } else {
        report_handle_list_failure(list);
    }
    release_protocol_handles(&list);
}

}  // namespace tarno
