// efi_stub/pci/: PCI work before the kernel takes over: option-ROM copies for the kernel and the bus-master
// stop.
//
// Copies of the PCI option-ROM images that the firmware holds in memory, chained to the block for the
// kernel, which still needs them after boot services are gone.
#pragma once

#include "boot_parameter_block.h"

namespace tarno {

// For every EFI_PCI_IO_PROTOCOL handle, in handle order, whose RomImage is set and whose RomSize is 1 ... 16
// MiB: one EfiLoaderData pool holding a pci_rom_record (IDs, location, a copy of the image), appended at
// the end of the chain at the block's extra_data_list. Never ends the boot: a device whose record cannot be
// built is skipped (with a level-3 message for a refused pool or an unreadable ID word).
void collect_pci_option_roms(boot_parameter_block* block);

}  // namespace tarno
