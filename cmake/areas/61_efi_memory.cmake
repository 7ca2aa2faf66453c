# EFI stub, memory/: the memory map, the exit from boot services with the address-range table, page
# allocation and the kernel code's page attributes; the double's memory-attribute protocol and the tests.
tarno_add_sources(SOURCES
  efi_stub/memory/memory_map.cpp
  efi_stub/memory/exit_boot.cpp
  efi_stub/memory/address_range_table.cpp
  efi_stub/memory/page_allocation.cpp
  efi_stub/memory/kernel_code_attributes.cpp)
target_sources(tarno_fake_firmware PRIVATE tests/fake_firmware/fake_memory_attribute.cpp)

tarno_unit_test(NAME efi_memory_test SOURCES tests/unit/efi_memory_test.cpp LIBS tarno_fake_firmware)
tarno_unit_test(NAME kernel_code_attributes_test SOURCES tests/unit/kernel_code_attributes_test.cpp
  LIBS tarno_fake_firmware)

tarno_fuzz_target(NAME address_range_conversion
  SOURCES tests/fuzz/address_range_conversion_fuzz.cpp efi_stub/memory/address_range_table.cpp
  CORPUS tests/fuzz/corpus/address_range_conversion)
