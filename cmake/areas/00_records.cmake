# Shared wire records: layout checks in both builds and a byte-level test.
tarno_add_sources(SOURCES include/records_check.cpp)
tarno_unit_test(NAME records_test SOURCES tests/unit/records_test.cpp)
tarno_add_sources(SOURCES decompressor/block_pointer.cpp)
