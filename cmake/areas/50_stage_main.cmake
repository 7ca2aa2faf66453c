# The stage's main sequence, the block cleanup, and the 32-bit entry with its tail after the self-move.
tarno_add_sources(SOURCES decompressor/block_cleanup.cpp)
tarno_unit_test(NAME block_cleanup_test SOURCES tests/unit/block_cleanup_test.cpp)
tarno_add_sources(SOURCES decompressor/decompressor_main.cpp)
tarno_unit_test(NAME decompressor_main_test SOURCES tests/unit/decompressor_main_test.cpp)
tarno_add_sources(TARGET_ONLY SOURCES decompressor/entry.S)
set(TARNO_STAGE_ENTRY ON)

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

# Real boots on the 32-bit road: the test loader enters each image at its 32-bit entry for one scenario.
# Registered together with the entry code (TARNO_STAGE_ENTRY), which the boots need.
if(TARGET probe_images AND TARNO_STAGE_ENTRY)
  set(tarno_loader_runner ${CMAKE_SOURCE_DIR}/tests/boot/run-loader-boot)
  add_custom_command(OUTPUT ${TARNO_IMAGE_DIR}/probe-non-elf.efi
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/boot/make-variant-image non-elf ${TARNO_IMAGE_DIR}/probe.efi
            ${TARNO_IMAGE_DIR}/probe-non-elf.efi
    DEPENDS ${TARNO_IMAGE_DIR}/probe.efi ${CMAKE_SOURCE_DIR}/tests/boot/make-variant-image
    COMMENT "image: probe-non-elf.efi")
  add_custom_target(probe_variant_images ALL DEPENDS ${TARNO_IMAGE_DIR}/probe-non-elf.efi)

  function(tarno_loader_boot scenario image)
    cmake_parse_arguments(A "" "SUFFIX" "ARGS" ${ARGN})
    tarno_boot_test(NAME ${scenario}${A_SUFFIX}
      COMMAND timeout 60 ${tarno_loader_runner} --loader $<TARGET_FILE:test_loader> --image ${image}
              --scenario ${scenario} --timeout 40 ${A_ARGS}
      TIMEOUT 90)
  endfunction()

  foreach(s
      run_100000 run_1000000_overlap move_overlaps_source run_1234000_align_2m run_aligned_above_16m
      align_4k_run_8k_aligned
      misaligned_output misaligned_output_silent
      cleanup_marker no_cleanup_presets acpi_preset acpi_preset_dropped_by_cleanup
      el32_acpi20_first el32_acpi10_first el32_acpi10_only el32_no_acpi_entry el32_empty_table
      el64_acpi20_first el64_acpi10_first el64_entry_above_4g el64_system_table_high
      el32_no_system_table el32_no_config_table
      mem_encrypt_on mem_encrypt_off mem_encrypt_off_then_on mem_encrypt_on_off_on mem_encrypt_not_whole_word
      mem_encrypt_preset_survives_off
      zero_text_geometry damaged_payload_header damaged_payload_stream stage_heap_too_small)
    tarno_loader_boot(${s} ${TARNO_IMAGE_DIR}/probe.efi)
  endforeach()
  tarno_loader_boot(non_elf_kernel ${TARNO_IMAGE_DIR}/probe-non-elf.efi)
  # An initrd of 256 KiB that the loader places itself, with a command line that starts with its own words.
  tarno_loader_boot(initrd_and_loader_command_line ${TARNO_IMAGE_DIR}/probe.efi ARGS --initrd-size 0x40000)
  # The moved part and its heap above 0x37ffffff with output_base below: memory up to 0x38100000 and more.
  tarno_loader_boot(heap_above_limit ${TARNO_IMAGE_DIR}/probe.efi ARGS --memory 1G)
  # The window rule's plain case: the window is the kernel's own extent, and at 0x1000000 the self-move
  # overlaps its source.
  tarno_loader_boot(own_window_move_overlaps ${TARNO_IMAGE_DIR}/probe-plain.efi SUFFIX .plain)
  tarno_loader_boot(run_100000 ${TARNO_IMAGE_DIR}/probe-plain.efi SUFFIX .plain)
  # The kernel of real size (about 9 MB of machine code, 100,000 relocated words).
  foreach(s run_100000 run_1000000_overlap run_1234000_align_2m cleanup_marker)
    tarno_loader_boot(${s} ${TARNO_IMAGE_DIR}/probe-large.efi SUFFIX .large)
  endforeach()
endif()

# The EFI test application that plays a 32-bit loader under OVMF: it carries the probe image, fills the
# block from the firmware ("EL32", system table, memory map), leaves boot services and enters the 32-bit
# entry.
if(TARGET probe_images AND TARNO_STAGE_ENTRY)
  set(efi_loader_dir ${CMAKE_BINARY_DIR}/tests/efi_loader)
  set(efi_loader_flags -m32 -march=i686 -std=c++20 -ffreestanding -fno-exceptions -fno-rtti -fno-stack-protector
    -fno-asynchronous-unwind-tables -mno-sse -mno-mmx -mno-80387 -fpie -fvisibility=hidden -O2 -Wall -Wextra
    -I${CMAKE_SOURCE_DIR} -I${CMAKE_SOURCE_DIR}/include)
  add_custom_command(OUTPUT ${efi_loader_dir}/efi_loader.efi
    COMMAND ${CMAKE_COMMAND} -E make_directory ${efi_loader_dir}
    COMMAND ${CMAKE_CXX_COMPILER} ${efi_loader_flags} -c ${CMAKE_SOURCE_DIR}/tests/boot/efi_loader/efi_loader.cpp
            -o ${efi_loader_dir}/efi_loader.o
    COMMAND ${CMAKE_CXX_COMPILER} -m32 -fpie -c "-DCARRIED_IMAGE=\"${TARNO_IMAGE_DIR}/probe.efi\""
            ${CMAKE_SOURCE_DIR}/tests/boot/efi_loader/efi_loader_entry.S -o ${efi_loader_dir}/efi_loader_entry.o
    COMMAND ld -m elf_i386 -pie --no-dynamic-linker -z noexecstack --build-id=none --hash-style=sysv
            -T ${CMAKE_SOURCE_DIR}/tests/boot/efi_loader/efi_loader.ld
            -o ${efi_loader_dir}/efi_loader.elf ${efi_loader_dir}/efi_loader_entry.o ${efi_loader_dir}/efi_loader.o
    COMMAND objcopy -O binary -j .text ${efi_loader_dir}/efi_loader.elf ${efi_loader_dir}/efi_loader.bin
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/boot/efi_loader/make-pe ${efi_loader_dir}/efi_loader.elf
            ${efi_loader_dir}/efi_loader.bin ${efi_loader_dir}/efi_loader.efi
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/boot/efi_loader/efi_loader.cpp ${CMAKE_SOURCE_DIR}/tests/boot/loader_report.h
            ${CMAKE_SOURCE_DIR}/tests/boot/efi_loader/efi_loader_entry.S
            ${CMAKE_SOURCE_DIR}/tests/boot/efi_loader/efi_loader.ld
            ${CMAKE_SOURCE_DIR}/tests/boot/efi_loader/make-pe ${TARNO_IMAGE_DIR}/probe.efi
    COMMENT "EFI test loader carrying probe.efi"
    VERBATIM)
  add_custom_target(efi_test_loader ALL DEPENDS ${efi_loader_dir}/efi_loader.efi)
  tarno_boot_test(NAME uefi_el32_loader
    COMMAND timeout 120 ${tarno_loader_runner} --firmware-app ${efi_loader_dir}/efi_loader.efi
            --image ${TARNO_IMAGE_DIR}/probe.efi --scenario uefi_el32 --timeout 90
    TIMEOUT 150)
endif()
