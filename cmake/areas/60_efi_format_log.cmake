# EFI stub: the bounded formatter, the firmware console and the levelled log.
tarno_add_sources(SOURCES lib/format_bounded.cpp)
tarno_unit_test(NAME format_bounded_test SOURCES tests/unit/format_bounded_test.cpp)
tarno_fuzz_target(NAME format_bounded SOURCES tests/fuzz/format_bounded_fuzz.cpp lib/format_bounded.cpp
  lib/string_length.cpp
  CORPUS tests/fuzz/corpus/format_bounded)

tarno_add_sources(SOURCES efi_stub/console/console_log.cpp)
tarno_unit_test(NAME console_log_test SOURCES tests/unit/console_log_test.cpp)
tarno_fuzz_target(NAME console_utf8 SOURCES tests/fuzz/console_utf8_fuzz.cpp efi_stub/console/console_log.cpp
  lib/format_bounded.cpp lib/string_length.cpp efi_stub/boot/stub_globals.cpp CORPUS tests/fuzz/corpus/console_utf8)
