// Stopping PCI DMA before the kernel takes over ("efi=disable_early_pci_dma"): drivers of devices off bus 0
// that are not VGA-compatible display controllers are disconnected, then every PCI-to-PCI bridge loses its
// bus-master enable bit.
#pragma once

namespace tarno {

// Pass 1 disconnects (DisconnectController, status not looked at) every EFI_PCI_IO_PROTOCOL device that is
// neither on bus 0 nor of class word 0x0300; pass 2 clears bit 2 of the command word of every device of
// class word 0x0604 that has it set, on any bus. All disconnections come before the first bridge is
// written. Never ends the boot; failures print a level-3 message at most.
void stop_pci_bus_mastering();

}  // namespace tarno
