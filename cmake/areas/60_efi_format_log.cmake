# EFI stub: the bounded formatter, the firmware console and the levelled log.
tarno_add_sources(SOURCES efi_stub/format_bounded.cpp)
tarno_unit_test(NAME format_bounded_test SOURCES tests/unit/format_bounded_test.cpp)
tarno_fuzz_target(NAME format_bounded SOURCES tests/fuzz/format_bounded_fuzz.cpp efi_stub/format_bounded.cpp
  CORPUS tests/fuzz/corpus/format_bounded)
