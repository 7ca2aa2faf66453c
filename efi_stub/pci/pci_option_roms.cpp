#include "efi_stub/pci/pci_option_roms.h"

#include "lib/string_routines.h"
#include "efi_stub/console/console_log.h"
#include "efi_stub/efi/efi_pci_io.h"
#include "efi_stub/pci/pci_io_of.h"
#include "efi_stub/pci/pci_rom_record.h"
#include "efi_stub/boot/protocol_handles.h"
#include "efi_stub/boot/stub_globals.h"

namespace tarno {

namespace {

// The last record of the chain whose first link is `head`, or NULL for an empty chain. Every link the stub
// writes is a pool address below 4 GiB: the links are followed as 32-bit pointers.
chained_setup_record* chain_tail(uint64_t head) {
    chained_setup_record* tail = nullptr;
    for (uint64_t link = head; link != 0; link = tail->next_record)
        tail = reinterpret_cast<chained_setup_record*>(uintptr_t(uint32_t(link)));
    return tail;
}

// Builds the record of one device, or NULL when the device has no ROM to take or its record fails.
pci_rom_record* build_rom_record(efi_pci_io_protocol* pci) {
    efi_boot_services* bs = stub_boot_services();
    const uint64_t rom_size = pci->RomSize;
    if (!pci->RomImage || rom_size < 1 || rom_size > pci_rom_size_limit) return nullptr;
    const uint32_t rom_bytes = uint32_t(rom_size);

    pci_rom_record* record = nullptr;
    if (bs->AllocatePool(EfiLoaderData, sizeof(pci_rom_record) + rom_bytes, reinterpret_cast<void**>(&record)) !=
        EFI_SUCCESS) {
        stub_log("\0013ERROR: Failed to allocate memory for 'rom'\n");
        return nullptr;
    }
    memset(record, 0, sizeof(pci_rom_record));
    record->record_type = record_type_pci_rom;
    record->data_length = rom_bytes + pci_rom_record_fields_bytes;
    record->next_record = 0;
    record->rom_length = rom_size;

    uint16_t word = 0;
    if (pci->Pci.Read(pci, EfiPciIoWidthUint16, pci_config_vendor_id, 1, &word) != EFI_SUCCESS) {
        stub_log("\0013ERROR: Failed to read rom->vendor\n");
        (void)bs->FreePool(record);
        return nullptr;
    }
    record->vendor = word;
    word = 0;
    if (pci->Pci.Read(pci, EfiPciIoWidthUint16, pci_config_device_id, 1, &word) != EFI_SUCCESS) {
        stub_log("\0013ERROR: Failed to read rom->devid\n");
        (void)bs->FreePool(record);
        return nullptr;
    }
    record->devid = word;

    efi_uintn segment = 0, bus = 0, device = 0, function = 0;
    if (pci->GetLocation(pci, &segment, &bus, &device, &function) != EFI_SUCCESS) {
        (void)bs->FreePool(record);
        return nullptr;
    }
    record->segment_number = segment;
    record->bus_number = bus;
    record->device_number = device;
    record->function_number = function;

    memcpy(record->rom_bytes, pci->RomImage, rom_bytes);
    return record;
}

}  // namespace

void collect_pci_option_roms(boot_parameter_block* block) {
    protocol_handle_list list;
    // Only a refused handle buffer is reported; no PCI device, or a list the firmware will not give, is quiet.
    if (!fetch_protocol_handles(&EFI_PCI_IO_PROTOCOL_GUID, &list)) {
        if (list.step == handle_list_step::pool_allocation)
            stub_log("\0013ERROR: Failed to allocate memory for 'pci_handle'\n");
        release_protocol_handles(&list);
        return;
    }

    chained_setup_record* tail = chain_tail(block->header_copy.extra_data_list);
    for (uint32_t i = 0; i < list.count; ++i) {
        efi_pci_io_protocol* pci = pci_io_of(list.handles[i]);
        if (!pci) continue;
        pci_rom_record* record = build_rom_record(pci);
        if (!record) continue;
        const uint64_t link = uint32_t(uintptr_t(record));
        if (tail) tail->next_record = link;
        else block->header_copy.extra_data_list = link;
        tail = reinterpret_cast<chained_setup_record*>(record);
    }
    release_protocol_handles(&list);
}

}  // namespace tarno
