# Kernel code memory attributes, PCI option ROMs chained for the kernel and the PCI bus-master stop; the
# firmware double's memory-attribute protocol and PCI devices, and their tests.
tarno_add_sources(SOURCES
  efi_stub/kernel_code_attributes.cpp
  efi_stub/pci_option_roms.cpp
  efi_stub/pci_bus_master.cpp)

target_sources(tarno_fake_firmware PRIVATE
  tests/fake_firmware/fake_memory_attribute.cpp
  tests/fake_firmware/fake_pci_io.cpp)

tarno_unit_test(NAME kernel_code_attributes_test SOURCES tests/unit/kernel_code_attributes_test.cpp
  LIBS tarno_fake_firmware)
tarno_unit_test(NAME pci_option_roms_test SOURCES tests/unit/pci_option_roms_test.cpp LIBS tarno_fake_firmware)
