# EFI stub: configuration-table lookup, secure-boot state, random seed table, TPM event-log table; their
# firmware doubles (RNG, TCG2 / confidential-computing event logs) and tests.
tarno_add_sources(SOURCES
  efi_stub/config_table.cpp
  efi_stub/secure_boot.cpp
  efi_stub/seed_table.cpp
  efi_stub/tpm_event_size.cpp
  efi_stub/tpm_log_table.cpp)

target_sources(tarno_fake_firmware PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/fake_firmware/fake_rng.cpp
  ${CMAKE_SOURCE_DIR}/tests/fake_firmware/fake_event_log.cpp)

tarno_unit_test(NAME efi_secure_boot_test SOURCES tests/unit/efi_secure_boot_test.cpp LIBS tarno_fake_firmware)
tarno_unit_test(NAME efi_seed_table_test SOURCES tests/unit/efi_seed_table_test.cpp LIBS tarno_fake_firmware)
tarno_unit_test(NAME efi_tpm_log_test SOURCES tests/unit/efi_tpm_log_test.cpp LIBS tarno_fake_firmware)

tarno_fuzz_target(NAME tpm_event_log_sizing
  SOURCES tests/fuzz/tpm_event_log_sizing_fuzz.cpp efi_stub/tpm_event_size.cpp
    decompressor/lib/memory_compare.cpp
  CORPUS tests/fuzz/corpus/tpm_event_log_sizing)
