# The stage's text console and halt, the physical-memory seam, the command-line search and the ACPI lookup.
tarno_add_sources(SOURCES
  decompressor/console.cpp
  decompressor/port_io.cpp
  decompressor/cmdline_search.cpp
  decompressor/acpi_root.cpp)
tarno_add_sources(HOST_ONLY SOURCES decompressor/phys_memory_host.cpp)

tarno_unit_test(NAME console_test SOURCES tests/unit/console_test.cpp)
tarno_unit_test(NAME cmdline_search_test SOURCES tests/unit/cmdline_search_test.cpp)
tarno_unit_test(NAME acpi_root_test SOURCES tests/unit/acpi_root_test.cpp)

tarno_fuzz_target(NAME cmdline_search
  SOURCES tests/fuzz/cmdline_search_fuzz.cpp decompressor/cmdline_search.cpp decompressor/block_pointer.cpp
          decompressor/phys_memory_host.cpp
  CORPUS tests/fuzz/corpus/cmdline_search)
