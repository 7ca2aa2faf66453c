# EFI stub, console/: the firmware console, the levelled log and the wait for a key.
tarno_add_sources(SOURCES efi_stub/console/console_log.cpp efi_stub/console/key_wait.cpp)
tarno_unit_test(NAME console_log_test SOURCES tests/unit/console_log_test.cpp)
tarno_fuzz_target(NAME console_utf8 SOURCES tests/fuzz/console_utf8_fuzz.cpp efi_stub/console/console_log.cpp
  lib/format_bounded.cpp lib/string_length.cpp efi_stub/boot/stub_globals.cpp CORPUS tests/fuzz/corpus/console_utf8)
