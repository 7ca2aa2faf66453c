# The stage's main sequence, the block cleanup, and the 32-bit entry with its tail after the self-move.
tarno_add_sources(SOURCES decompressor/block_cleanup.cpp)
tarno_unit_test(NAME block_cleanup_test SOURCES tests/unit/block_cleanup_test.cpp)

# The 32-bit test loader: a multiboot (v1) ELF that QEMU starts with the image as its module and that
# enters the image's 32-bit entry for one named scenario (tests/boot/run-loader-boot checks each boot).
add_executable(test_loader tests/boot/loader/loader_entry.S tests/boot/loader/loader.cpp)
target_include_directories(test_loader PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
target_compile_options(test_loader PRIVATE -m32 -march=i686 -ffreestanding -fno-pie -fno-pic -O2 -g
  -Wall -Wextra
  $<$<COMPILE_LANGUAGE:CXX>:-std=c++20 -fno-exceptions -fno-rtti -fno-stack-protector
    -fno-asynchronous-unwind-tables -fno-threadsafe-statics -mno-sse -mno-mmx -mno-80387>)
target_link_options(test_loader PRIVATE -m32 -nostdlib -static -no-pie -Wl,--build-id=none -Wl,--no-warn-rwx-segments
  -Wl,-T,${CMAKE_SOURCE_DIR}/tests/boot/loader/loader.ld)
set_target_properties(test_loader PROPERTIES LINK_DEPENDS ${CMAKE_SOURCE_DIR}/tests/boot/loader/loader.ld)
