# UEFI definitions, stub globals, memory map / exit from boot services, page allocation; the host firmware
# double and their tests.
tarno_add_sources(SOURCES
  efi_stub/efi/efi_layout_check.cpp
  efi_stub/boot/stub_globals.cpp
  efi_stub/memory/memory_map.cpp
  efi_stub/memory/exit_boot.cpp
  efi_stub/memory/address_range_table.cpp
  efi_stub/memory/page_allocation.cpp)

# The host double of 32-bit UEFI firmware: a library of its own that unit tests link (LIBS tarno_fake_firmware);
# never part of the target objects.
add_library(tarno_fake_firmware STATIC tests/fake_firmware/fake_firmware.cpp)
target_include_directories(tarno_fake_firmware PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
target_compile_options(tarno_fake_firmware PUBLIC ${TARNO_HOST_FLAGS})
target_link_options(tarno_fake_firmware PUBLIC -m32 ${TARNO_SANITIZE})
target_link_libraries(tarno_fake_firmware PUBLIC gtest)

tarno_unit_test(NAME efi_definitions_test SOURCES tests/unit/efi_definitions_test.cpp)
tarno_unit_test(NAME fake_firmware_test SOURCES tests/unit/fake_firmware_test.cpp LIBS tarno_fake_firmware)
tarno_unit_test(NAME efi_memory_test SOURCES tests/unit/efi_memory_test.cpp LIBS tarno_fake_firmware)

tarno_fuzz_target(NAME address_range_conversion
  SOURCES tests/fuzz/address_range_conversion_fuzz.cpp efi_stub/memory/address_range_table.cpp
  CORPUS tests/fuzz/corpus/address_range_conversion)
