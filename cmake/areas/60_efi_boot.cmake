# EFI stub, boot/: the UEFI entry and boot sequence, the stub's globals, the hand-off to the kernel, and the
# firmware lookups every concern shares (configuration tables, protocol handle lists); our UEFI definitions;
# the host firmware double; and the boots under OVMF ia32.
tarno_add_sources(SOURCES
  efi_stub/efi/efi_layout_check.cpp
  efi_stub/boot/stub_globals.cpp
  efi_stub/boot/config_table.cpp
  efi_stub/boot/protocol_handles.cpp
  efi_stub/boot/efi_entry.cpp)
tarno_add_sources(SOURCES efi_stub/boot/kernel_handoff.S TARGET_ONLY)
tarno_add_sources(SOURCES efi_stub/boot/stub_leave_host.cpp HOST_ONLY)

# The host double of 32-bit UEFI firmware: a library of its own that unit tests link (LIBS tarno_fake_firmware);
# never part of the target objects.
add_library(tarno_fake_firmware STATIC tests/fake_firmware/fake_firmware.cpp)
target_include_directories(tarno_fake_firmware PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
target_compile_options(tarno_fake_firmware PUBLIC ${TARNO_HOST_FLAGS})
target_link_options(tarno_fake_firmware PUBLIC -m32 ${TARNO_SANITIZE})
target_link_libraries(tarno_fake_firmware PUBLIC gtest)

tarno_unit_test(NAME efi_definitions_test SOURCES tests/unit/efi_definitions_test.cpp)
tarno_unit_test(NAME fake_firmware_test SOURCES tests/unit/fake_firmware_test.cpp LIBS tarno_fake_firmware)
tarno_unit_test(NAME protocol_handles_test SOURCES tests/unit/protocol_handles_test.cpp LIBS tarno_fake_firmware)

# Host tests of the boot sequence on the firmware double, with a small payload made at build time.
set(tarno_entry_payload ${CMAKE_BINARY_DIR}/generated/entry_payload.cpp)
add_custom_command(OUTPUT ${tarno_entry_payload}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/unit/make_entry_payload.py ${tarno_entry_payload}
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/make_entry_payload.py
  COMMENT "payload for the boot-sequence tests")
tarno_unit_test(NAME efi_entry_test SOURCES
  tests/unit/efi_entry_test.cpp
  ${tarno_entry_payload}
  LIBS tarno_fake_firmware)

# Real boots under OVMF ia32: the probe images from the FAT drive and through -kernel, and a copy with one
# payload byte flipped, which must end back in the firmware with the decompression messages.
if(TARGET probe_images)
  set(tarno_uefi_check ${CMAKE_SOURCE_DIR}/tests/boot/uefi-boot-check)
  function(tarno_uefi_boot name image kernel road)
    tarno_boot_test(NAME uefi.${name}
      COMMAND timeout 150 ${tarno_uefi_check} --image ${image} --kernel ${kernel} --road ${road} --timeout 90 ${ARGN}
      TIMEOUT 180)
  endfunction()
  tarno_uefi_boot(fat ${TARNO_IMAGE_DIR}/probe.efi ${TARNO_PROBE_DIR}/probe.elf fat)
  tarno_uefi_boot(kernel ${TARNO_IMAGE_DIR}/probe.efi ${TARNO_PROBE_DIR}/probe.elf kernel -- console=ttyS0 mem=64M)
  # The window rule's plain case: a kernel buffer of the kernel's own extent, not a multiple of 4 KiB.
  tarno_uefi_boot(fat.plain ${TARNO_IMAGE_DIR}/probe-plain.efi ${TARNO_PROBE_DIR}/probe-plain.elf fat)
  tarno_uefi_boot(damaged_payload.fat ${TARNO_IMAGE_DIR}/probe.efi ${TARNO_PROBE_DIR}/probe.elf fat --damaged)
  tarno_uefi_boot(damaged_payload.kernel ${TARNO_IMAGE_DIR}/probe.efi ${TARNO_PROBE_DIR}/probe.elf kernel
    --damaged)
  tarno_uefi_boot(fat.large ${TARNO_IMAGE_DIR}/probe-large.efi ${TARNO_PROBE_DIR}/probe-large.elf fat)
  tarno_uefi_boot(kernel.large ${TARNO_IMAGE_DIR}/probe-large.efi ${TARNO_PROBE_DIR}/probe-large.elf kernel)
endif()

# A payload that decodes to something other than an ELF file (the 32-bit road's variant image).
if(TARGET probe_images AND TARGET probe_variant_images)
  tarno_uefi_boot(non_elf_kernel.fat ${TARNO_IMAGE_DIR}/probe-non-elf.efi ${TARNO_PROBE_DIR}/probe.elf fat
    --expect-unpack-failure "Kernel is not a valid ELF file")
endif()
