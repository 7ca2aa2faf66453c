# EFI stub, measured/: measured-boot events, the secure-boot state, the random seed table and the TPM
# event-log table; their firmware doubles (measurement protocols, RNG, TCG2 / confidential-computing event
# logs) and tests.
tarno_add_sources(SOURCES
  efi_stub/measured/measure_event.cpp
  efi_stub/measured/secure_boot.cpp
  efi_stub/measured/seed_table.cpp
  efi_stub/measured/tpm_event_size.cpp
  efi_stub/measured/tpm_log_table.cpp)

target_sources(tarno_fake_firmware PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/fake_firmware/fake_measurement.cpp
  ${CMAKE_SOURCE_DIR}/tests/fake_firmware/fake_rng.cpp
  ${CMAKE_SOURCE_DIR}/tests/fake_firmware/fake_event_log.cpp)

tarno_unit_test(NAME measure_event_test SOURCES tests/unit/measure_event_test.cpp LIBS tarno_fake_firmware)
tarno_unit_test(NAME efi_secure_boot_test SOURCES tests/unit/efi_secure_boot_test.cpp LIBS tarno_fake_firmware)
tarno_unit_test(NAME efi_seed_table_test SOURCES tests/unit/efi_seed_table_test.cpp LIBS tarno_fake_firmware)
tarno_unit_test(NAME efi_tpm_log_test SOURCES tests/unit/efi_tpm_log_test.cpp LIBS tarno_fake_firmware)

tarno_fuzz_target(NAME tpm_event_log_sizing
  SOURCES tests/fuzz/tpm_event_log_sizing_fuzz.cpp efi_stub/measured/tpm_event_size.cpp
    lib/memory_compare.cpp
  CORPUS tests/fuzz/corpus/tpm_event_log_sizing)

# Under OVMF: secure_boot_state 2 on every boot (the variables OVMF ships); the seed table from a virtio RNG
# device, and with a "RandomSeed" variable the firmware's shell stores (read, deleted, appended); the TPM
# event-log table from an emulated TPM 2.0 (swtpm), on both roads.
if(TARGET probe_images)
  tarno_uefi_boot(seed_table.fat ${TARNO_IMAGE_DIR}/probe.efi ${TARNO_PROBE_DIR}/probe.elf fat --rng)
  tarno_uefi_boot(seed_table.random_seed.fat ${TARNO_IMAGE_DIR}/probe.efi ${TARNO_PROBE_DIR}/probe.elf fat
    --rng --random-seed 00112233445566778899aabbccddeeff0123456789abcdef)
  tarno_uefi_boot(seed_table.variable_only.fat ${TARNO_IMAGE_DIR}/probe.efi ${TARNO_PROBE_DIR}/probe.elf fat
    --random-seed 5a5b5c5d5e5f6061)
  tarno_uefi_boot(tpm_log_table.fat ${TARNO_IMAGE_DIR}/probe.efi ${TARNO_PROBE_DIR}/probe.elf fat --tpm)
  tarno_uefi_boot(tpm_log_table.kernel ${TARNO_IMAGE_DIR}/probe.efi ${TARNO_PROBE_DIR}/probe.elf kernel
    --rng --tpm -- console=ttyS0)
endif()
