# lib/, what both roads share: string, memory and number routines, the processor probe and the bounded
# formatter.
tarno_add_sources(LIB SOURCES
  lib/memory_compare.cpp
  lib/memory_copy.cpp
  lib/memcpy.cpp
  lib/memset.cpp
  lib/string_length.cpp
  lib/string_compare.cpp
  lib/string_search.cpp
  lib/parse_auto_base.cpp
  lib/parse_checked.cpp
  lib/processor_instructions.cpp
  lib/processor_probe.cpp)
# The C-contract symbols the compiler itself may call: freestanding build only.
tarno_add_sources(LIB TARGET_ONLY SOURCES lib/compiler_symbols.cpp)

tarno_unit_test(NAME string_routines_test SOURCES tests/unit/string_routines_test.cpp)
tarno_unit_test(NAME number_routines_test SOURCES tests/unit/number_routines_test.cpp)
tarno_unit_test(NAME processor_test SOURCES tests/unit/processor_test.cpp)

# The freestanding library objects leave only compiler helpers undefined and never call the C names.
add_library(tarno_lib_symbols_canary OBJECT tests/unit/lib_symbols_canary.cpp)
target_compile_options(tarno_lib_symbols_canary PRIVATE ${TARNO_TARGET_FLAGS}
  -ftree-loop-distribute-patterns -mtune=generic)
add_test(NAME unit.lib_symbols
  COMMAND ${CMAKE_COMMAND}
    "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:tarno_target_lib>,|>"
    "-DCANARY=$<TARGET_OBJECTS:tarno_lib_symbols_canary>"
    -DNM=${CMAKE_NM} -DREADELF=${CMAKE_READELF} -DLD=${CMAKE_LINKER}
    -DWORK=${CMAKE_BINARY_DIR}/lib_symbols
    -P ${CMAKE_SOURCE_DIR}/tests/unit/lib_symbols_check.cmake)
set_tests_properties(unit.lib_symbols PROPERTIES LABELS unit TIMEOUT 60)

# Fuzzing against plain reference loops and a restatement of the number rules.
tarno_fuzz_target(NAME number_routines
  SOURCES tests/fuzz/number_routines_fuzz.cpp
          lib/parse_auto_base.cpp lib/parse_checked.cpp
  CORPUS tests/fuzz/corpus/number_routines)
tarno_fuzz_target(NAME string_routines
  SOURCES tests/fuzz/string_routines_fuzz.cpp
          lib/memory_compare.cpp lib/memory_copy.cpp lib/memcpy.cpp
          lib/memset.cpp lib/string_length.cpp lib/string_compare.cpp
          lib/string_search.cpp
  CORPUS tests/fuzz/corpus/string_routines)

# The bounded formatter: the stage's halt and the stub's log format with it.
tarno_add_sources(SOURCES lib/format_bounded.cpp)
tarno_unit_test(NAME format_bounded_test SOURCES tests/unit/format_bounded_test.cpp)
tarno_fuzz_target(NAME format_bounded SOURCES tests/fuzz/format_bounded_fuzz.cpp lib/format_bounded.cpp
  lib/string_length.cpp
  CORPUS tests/fuzz/corpus/format_bounded)
