# The stage's main sequence, the block cleanup, and the 32-bit entry with its tail after the self-move.
tarno_add_sources(SOURCES decompressor/block_cleanup.cpp)
tarno_unit_test(NAME block_cleanup_test SOURCES tests/unit/block_cleanup_test.cpp)
