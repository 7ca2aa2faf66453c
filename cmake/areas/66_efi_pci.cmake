# EFI stub, pci/: PCI option ROMs chained for the kernel and the PCI bus-master stop; the firmware double's
# PCI devices and the tests.
tarno_add_sources(SOURCES
  efi_stub/pci/pci_option_roms.cpp
  efi_stub/pci/pci_bus_master.cpp)

target_sources(tarno_fake_firmware PRIVATE tests/fake_firmware/fake_pci_io.cpp)

tarno_unit_test(NAME pci_option_roms_test SOURCES tests/unit/pci_option_roms_test.cpp LIBS tarno_fake_firmware)

# Under OVMF: the standard VGA and an e1000 network card (behind a PCIe root port, on bus 1) hand their option
# ROMs to the kernel; without "efi=disable_early_pci_dma" the root port keeps its bus-master bit.
# When QEMU's e1000 ROM file is at hand, the record must hold exactly its bytes.
if(TARGET probe_images)
  set(tarno_e1000_rom 8086:100e)
  if(EXISTS /usr/lib/ipxe/qemu/efi-e1000.rom)
    set(tarno_e1000_rom 8086:100e=/usr/lib/ipxe/qemu/efi-e1000.rom)
  endif()
  tarno_uefi_boot(pci_option_roms.fat ${TARNO_IMAGE_DIR}/probe.efi ${TARNO_PROBE_DIR}/probe.elf fat
    --qemu-arg=-vga --qemu-arg=std
    --qemu-arg=-device --qemu-arg=pcie-root-port,id=rp1,bus=pcie.0,chassis=1
    --qemu-arg=-device --qemu-arg=e1000,bus=rp1
    --expect-rom 1234:1111 --expect-rom ${tarno_e1000_rom} --bridge-bus-master set)
endif()

# "efi=disable_early_pci_dma" under OVMF: the e1000 behind the root port is disconnected and the root port
# reaches the kernel with its bus-master bit clear.
if(TARGET probe_images)
  tarno_uefi_boot(pci_bus_master_stop.kernel ${TARNO_IMAGE_DIR}/probe.efi ${TARNO_PROBE_DIR}/probe.elf kernel
    --qemu-arg=-device --qemu-arg=pcie-root-port,id=rp1,bus=pcie.0,chassis=1
    --qemu-arg=-device --qemu-arg=e1000,bus=rp1
    --bridge-bus-master clear -- efi=disable_early_pci_dma)
endif()
