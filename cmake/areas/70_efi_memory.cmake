# UEFI definitions, stub globals, memory map / exit from boot services, page allocation; the host firmware
# double and their tests.
tarno_add_sources(SOURCES
  efi_stub/efi/efi_layout_check.cpp
  efi_stub/stub_globals.cpp)

tarno_unit_test(NAME efi_definitions_test SOURCES tests/unit/efi_definitions_test.cpp)
