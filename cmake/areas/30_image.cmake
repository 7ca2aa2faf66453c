# The image: the 32-bit part's link (image/stage.ld), the image-assembly tool, the probe kernel and the
# images built around it (build/image/probe.efi, probe-large.efi, probe-plain.efi), and their tests.

# The 16-bit code of the real-mode entry, assembled here and carried by the image-assembly tool as bytes.
set(tarno_real_mode_dir ${CMAKE_BINARY_DIR}/generated/real_mode)
set(tarno_real_mode_code ${tarno_real_mode_dir}/real_mode_entry_code.h)
add_custom_command(OUTPUT ${tarno_real_mode_code}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${tarno_real_mode_dir}
  COMMAND ${CMAKE_C_COMPILER} -m32 -I${CMAKE_SOURCE_DIR} -c ${CMAKE_SOURCE_DIR}/image/real_mode_entry.S
          -o ${tarno_real_mode_dir}/real_mode_entry.o
  COMMAND objcopy -O binary -j .text ${tarno_real_mode_dir}/real_mode_entry.o ${tarno_real_mode_dir}/real_mode_entry.bin
  COMMAND ${CMAKE_COMMAND} -DINPUT=${tarno_real_mode_dir}/real_mode_entry.bin -DOUTPUT=${tarno_real_mode_code}
          -DNAME=real_mode_entry_code -P ${CMAKE_SOURCE_DIR}/cmake/embed_bytes.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/image/real_mode_entry.S ${CMAKE_SOURCE_DIR}/image/real_mode_entry_layout.h
          ${CMAKE_SOURCE_DIR}/cmake/embed_bytes.cmake
  COMMENT "real-mode entry code")

# The image-assembly tool: an ordinary 64-bit host program.
find_library(TARNO_LZMA_LIBRARY lzma REQUIRED)
# The in-place check decodes with the stage's own decoder, compiled in here.
add_executable(build_image image/build_image.cpp image/kernel_input.cpp image/inplace_check.cpp
  decompressor/lzma_inplace_check.cpp decompressor/lzma_decoder.cpp decompressor/stage_heap.cpp
  ${tarno_real_mode_code})
target_include_directories(build_image PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include ${tarno_real_mode_dir})
target_compile_options(build_image PRIVATE -std=c++20 -O2 -g -Wall -Wextra)
target_link_libraries(build_image PRIVATE ${TARNO_LZMA_LIBRARY})

# 64-bit division in the 32-bit part comes from the 32-bit libgcc.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -m32 -print-libgcc-file-name
  OUTPUT_VARIABLE TARNO_LIBGCC32 OUTPUT_STRIP_TRAILING_WHITESPACE)

# The probe kernel (tests/kernel): freestanding, position-independent code, linked as an ELF32 executable
# for physical 0x1000000 / virtual 0xC1000000 with its relocations kept (--emit-relocs).
set(TARNO_PROBE_DIR ${CMAKE_BINARY_DIR}/tests/kernel)
set(TARNO_PROBE_FLAGS -m32 -march=i686 -std=c++20 -ffreestanding -fno-exceptions -fno-rtti -fno-stack-protector
  -fno-asynchronous-unwind-tables -mno-sse -mno-mmx -mno-80387 -fpie -fvisibility=hidden -fno-jump-tables
  -fno-tree-loop-distribute-patterns -nostdlib -O2 -Wall -Wextra -I${CMAKE_SOURCE_DIR})

function(tarno_probe_object out src)
  cmake_parse_arguments(A "" "" "FLAGS;DEPENDS" ${ARGN})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TARNO_PROBE_DIR}
    COMMAND ${CMAKE_CXX_COMPILER} ${TARNO_PROBE_FLAGS} ${A_FLAGS} -c ${CMAKE_SOURCE_DIR}/${src} -o ${out}
    DEPENDS ${CMAKE_SOURCE_DIR}/${src} ${CMAKE_SOURCE_DIR}/tests/kernel/probe_received.h ${A_DEPENDS}
    COMMENT "probe kernel: ${src}")
endfunction()

set(probe_common_objects)
foreach(s probe_entry.S probe_tables.S probe_note.S)
  get_filename_component(n ${s} NAME_WE)
  tarno_probe_object(${TARNO_PROBE_DIR}/${n}.o tests/kernel/${s})
  list(APPEND probe_common_objects ${TARNO_PROBE_DIR}/${n}.o)
endforeach()
tarno_probe_object(${TARNO_PROBE_DIR}/probe_main.o tests/kernel/probe_main.cpp FLAGS -DPROBE_LARGE=0)
tarno_probe_object(${TARNO_PROBE_DIR}/probe_main_large.o tests/kernel/probe_main.cpp FLAGS -DPROBE_LARGE=1)

function(tarno_probe_kernel out)
  add_custom_command(OUTPUT ${out}
    COMMAND ld -m elf_i386 --emit-relocs -z noexecstack -z max-page-size=0x1000 --build-id=none
            -T ${CMAKE_SOURCE_DIR}/tests/kernel/probe.ld -o ${out} ${ARGN}
    DEPENDS ${ARGN} ${CMAKE_SOURCE_DIR}/tests/kernel/probe.ld
    COMMENT "probe kernel: link ${out}")
endfunction()
tarno_probe_kernel(${TARNO_PROBE_DIR}/probe.elf ${probe_common_objects} ${TARNO_PROBE_DIR}/probe_main.o)

# The large variant: about 9 MB of real machine code from the benchmark corpus, with 100,000 sites in it.
# It is part of every build: the corpus tool is in the tree and scripts/setup installs what it reads.
set(TARNO_CORPUS_TOOL ${CMAKE_SOURCE_DIR}/bench/make-corpus)
if(NOT EXISTS ${TARNO_CORPUS_TOOL})
  message(FATAL_ERROR "the corpus tool ${TARNO_CORPUS_TOOL} is missing: the large probe image cannot be built")
endif()
set(TARNO_IMAGE_DIR ${CMAKE_BINARY_DIR}/image)
set(tarno_image_common_args --objects ${CMAKE_BINARY_DIR}/stage_objects.txt
  --linker-script ${CMAKE_SOURCE_DIR}/image/stage.ld --libgcc ${TARNO_LIBGCC32})
set(tarno_image_depends build_image stage_objects ${CMAKE_BINARY_DIR}/stage_objects.txt
  ${CMAKE_SOURCE_DIR}/image/stage.ld
  $<TARGET_OBJECTS:tarno_target_lib> $<TARGET_OBJECTS:tarno_target>)

# build/image/NAME.efi around the probe kernel NAME.elf, with the tool's numbers in build/image/NAME.work.
set(tarno_images "")
function(tarno_probe_image name)
  add_custom_command(OUTPUT ${TARNO_IMAGE_DIR}/${name}.efi
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TARNO_IMAGE_DIR}
    COMMAND build_image --kernel ${TARNO_PROBE_DIR}/${name}.elf --output ${TARNO_IMAGE_DIR}/${name}.efi
            --work-dir ${TARNO_IMAGE_DIR}/${name}.work ${tarno_image_common_args}
    DEPENDS ${TARNO_PROBE_DIR}/${name}.elf ${tarno_image_depends}
    COMMENT "image: ${name}.efi")
  set(tarno_images ${tarno_images} ${TARNO_IMAGE_DIR}/${name}.efi PARENT_SCOPE)
endfunction()
tarno_probe_image(probe)

set(corpus ${CMAKE_BINARY_DIR}/corpus/code.bin)
add_custom_command(OUTPUT ${corpus}
  COMMAND python3 ${TARNO_CORPUS_TOOL} ${CMAKE_BINARY_DIR}/corpus
  DEPENDS ${TARNO_CORPUS_TOOL}
  COMMENT "benchmark corpus (real i386 machine code)")
tarno_probe_object(${TARNO_PROBE_DIR}/probe_large.o tests/kernel/probe_large.S
  FLAGS -Wa,-I,${CMAKE_BINARY_DIR}/corpus DEPENDS ${corpus})
tarno_probe_kernel(${TARNO_PROBE_DIR}/probe-large.elf ${probe_common_objects}
  ${TARNO_PROBE_DIR}/probe_main_large.o ${TARNO_PROBE_DIR}/probe_large.o)
tarno_probe_image(probe-large)

# The plain-window variant: the small probe with a zero-filled bulk that makes its own extent (0x2b07c) large
# enough for decoding in place, so that the window is exactly that extent. With the small probe's image it
# stays below SizeOfImage - 0x4000 + the 32-bit part's size, so that a run at 0x1000000 moves the part onto
# itself.
tarno_probe_object(${TARNO_PROBE_DIR}/probe_bulk.o tests/kernel/probe_bulk.S FLAGS -DPROBE_BULK_BYTES=0x25000)
tarno_probe_kernel(${TARNO_PROBE_DIR}/probe-plain.elf ${probe_common_objects}
  ${TARNO_PROBE_DIR}/probe_main.o ${TARNO_PROBE_DIR}/probe_bulk.o)
tarno_probe_image(probe-plain)
add_custom_target(probe_images ALL DEPENDS ${tarno_images})

# Tests of the images: through the shared records (unit), byte by byte with the tool's refusals (unit), and
# the probe kernel on its own under QEMU (boot).
tarno_unit_test(NAME image_layout_test SOURCES tests/unit/image_layout_test.cpp)
add_test(NAME unit.image_files COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/image/test_images.py
  ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
set_tests_properties(unit.image_files PROPERTIES LABELS unit TIMEOUT 600)
set(probe_direct ${CMAKE_SOURCE_DIR}/tests/kernel/run_probe_direct.py)
tarno_boot_test(NAME probe_direct TIMEOUT 120
  COMMAND python3 ${probe_direct} --image ${TARNO_IMAGE_DIR}/probe.efi --cmdline "probe command line")
tarno_boot_test(NAME probe_direct_at_link_base TIMEOUT 120
  COMMAND python3 ${probe_direct} --image ${TARNO_IMAGE_DIR}/probe.efi --base 0x1000000)
tarno_boot_test(NAME probe_direct_unrelocated_fails TIMEOUT 120
  COMMAND python3 ${probe_direct} --image ${TARNO_IMAGE_DIR}/probe.efi --skip-relocation --expect fail)
tarno_boot_test(NAME probe_large_direct TIMEOUT 120
  COMMAND python3 ${probe_direct} --image ${TARNO_IMAGE_DIR}/probe-large.efi --base 0x1400000)
# A BIOS-era start: QEMU's own -kernel loader on SeaBIOS enters the image in real mode at 0x200; the
# real-mode entry must say on the screen that this road is not supported, and halt.
tarno_boot_test(NAME real_mode TIMEOUT 60
  COMMAND timeout 50 ${CMAKE_SOURCE_DIR}/tests/boot/run-real-mode-boot --image ${TARNO_IMAGE_DIR}/probe.efi
          --timeout 40)
