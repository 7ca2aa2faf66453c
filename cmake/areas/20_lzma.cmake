# LZMA payload decoder, stage heap and kernel unpacking.
tarno_add_sources(SOURCES
  decompressor/stage_heap.cpp
  decompressor/lzma_decoder.cpp
  decompressor/lzma_payload.cpp
  decompressor/unpack_kernel.cpp)
tarno_add_sources(TARGET_ONLY SOURCES decompressor/image_payload_target.cpp)
tarno_add_sources(HOST_ONLY SOURCES
  decompressor/image_payload_host.cpp
  decompressor/lzma_inplace_check.cpp)

# Test streams from liblzma: a 64-bit host helper that the 32-bit tests run (next to the test binaries).
add_executable(lzma_fixture_encoder tests/tools/lzma_fixture_encoder.cpp)
target_link_libraries(lzma_fixture_encoder PRIVATE lzma)

tarno_unit_test(NAME lzma_decoder_test SOURCES tests/unit/lzma_decoder_test.cpp)
tarno_unit_test(NAME unpack_kernel_test SOURCES tests/unit/unpack_kernel_test.cpp)

# Fuzzing: the decoder against a guard page, in place and against the reference decoder; the unpacking;
# and, in a 64-bit build as the image tool uses the decoder, liblzma as a differential peer.
tarno_fuzz_target(NAME lzma_decoder CORPUS tests/fuzz/corpus/lzma_decoder
  SOURCES tests/fuzz/lzma_decoder_fuzz.cpp decompressor/lzma_decoder.cpp decompressor/stage_heap.cpp)
tarno_fuzz_target(NAME unpack_kernel CORPUS tests/fuzz/corpus/unpack_kernel
  SOURCES tests/fuzz/unpack_kernel_fuzz.cpp decompressor/unpack_kernel.cpp decompressor/lzma_payload.cpp
          decompressor/lzma_decoder.cpp decompressor/stage_heap.cpp decompressor/image_payload_host.cpp
          lib/memory_copy.cpp)
tarno_fuzz_target(NAME lzma_differential CORPUS tests/fuzz/corpus/lzma_differential
  SOURCES tests/fuzz/lzma_differential_fuzz.cpp decompressor/lzma_decoder.cpp decompressor/stage_heap.cpp
  FLAGS -m64 -Wl,--no-as-needed -llzma)

# Decode speed against liblzma on the benchmark corpus (label bench; reports, never fails on the ratio): the
# 64-bit host build against the host's liblzma, and a -m32 build with the stage's code flags against Debian's
# i386 liblzma (liblzma-dev:i386).
add_executable(lzma_decode_bench
  bench/lzma_decode_bench.cpp decompressor/lzma_decoder.cpp decompressor/stage_heap.cpp)
target_include_directories(lzma_decode_bench PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
target_compile_options(lzma_decode_bench PRIVATE -std=c++20 -O2 -Wall -Wextra)
target_link_libraries(lzma_decode_bench PRIVATE lzma)
add_executable(lzma_decode_bench32
  bench/lzma_decode_bench.cpp decompressor/lzma_decoder.cpp decompressor/stage_heap.cpp)
target_include_directories(lzma_decode_bench32 PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
target_compile_options(lzma_decode_bench32 PRIVATE ${TARNO_TARGET_CODE_FLAGS} -std=c++20 -Wall -Wextra)
target_link_options(lzma_decode_bench32 PRIVATE -m32 -pie -L/usr/lib/i386-linux-gnu)
target_link_libraries(lzma_decode_bench32 PRIVATE lzma)
add_test(NAME bench.lzma_decode
  COMMAND ${CMAKE_SOURCE_DIR}/bench/run-lzma-bench $<TARGET_FILE:lzma_decode_bench> $<TARGET_FILE:lzma_decode_bench32>
          ${CMAKE_BINARY_DIR}/corpus)
set_tests_properties(bench.lzma_decode PROPERTIES LABELS bench TIMEOUT 900)
