# EFI stub, initrd/: the initrd, from a boot loader's LOAD_FILE2 provider or from files named by "initrd=" options;
# the file-side doubles of the firmware double, their tests and the fuzz targets of the option search and the
# file-path node.
tarno_add_sources(SOURCES
  efi_stub/initrd/initrd_option_search.cpp
  efi_stub/initrd/file_path_node.cpp
  efi_stub/initrd/initrd_files.cpp
  efi_stub/initrd/initrd_loader.cpp)

target_sources(tarno_fake_firmware PRIVATE tests/fake_firmware/fake_files.cpp)

tarno_unit_test(NAME efi_initrd_test SOURCES tests/unit/efi_initrd_test.cpp
  LIBS tarno_fake_firmware)

tarno_fuzz_target(NAME initrd_option_search
  SOURCES tests/fuzz/initrd_option_search_fuzz.cpp efi_stub/initrd/initrd_option_search.cpp
    lib/memory_compare.cpp
  CORPUS tests/fuzz/corpus/initrd_option_search)
tarno_fuzz_target(NAME file_path_node
  SOURCES tests/fuzz/file_path_node_fuzz.cpp efi_stub/initrd/file_path_node.cpp
  CORPUS tests/fuzz/corpus/file_path_node)

# Real boots under OVMF ia32: the firmware's own LOAD_FILE2 provider (-kernel with -initrd), files named by
# "initrd=" on the FAT drive the image was started from (by path, and by device-path text), and "noinitrd".
if(TARGET probe_images AND COMMAND tarno_uefi_boot)
  set(tarno_initrd_dir ${CMAKE_BINARY_DIR}/initrd)
  add_custom_command(OUTPUT ${tarno_initrd_dir}/provider.img ${tarno_initrd_dir}/a.img ${tarno_initrd_dir}/b.img
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/boot/make-initrd-files ${tarno_initrd_dir}
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/boot/make-initrd-files
    COMMENT "initrd fixtures for the OVMF boots")
  add_custom_target(initrd_fixtures ALL DEPENDS ${tarno_initrd_dir}/provider.img ${tarno_initrd_dir}/a.img
    ${tarno_initrd_dir}/b.img)
  set(probe ${TARNO_IMAGE_DIR}/probe.efi)
  set(probe_elf ${TARNO_PROBE_DIR}/probe.elf)
  tarno_uefi_boot(initrd.load_file2 ${probe} ${probe_elf} kernel
    --initrd ${tarno_initrd_dir}/provider.img --expect-initrd ${tarno_initrd_dir}/provider.img
    --expect-console "EFI stub: Loaded initrd from TARNO_EFI_INITRD_MEDIA_GUID device path"
    -- "initrd=\\not-read.img")
  # With a TPM (swtpm): the provider's initrd is measured into PCR 9, its tagged event in the firmware's log
  # with the SHA-256 digest of its bytes.
  tarno_uefi_boot(initrd.load_file2.tpm ${probe} ${probe_elf} kernel --tpm
    --initrd ${tarno_initrd_dir}/provider.img --expect-initrd ${tarno_initrd_dir}/provider.img
    --expect-measured-initrd --expect-console "EFI stub: Measured initrd data into PCR 9")
  tarno_uefi_boot(initrd.files.fat ${probe} ${probe_elf} fat
    --fat-file ${tarno_initrd_dir}/a.img=boot/a.img --fat-file ${tarno_initrd_dir}/b.img=b.img
    --expect-initrd ${tarno_initrd_dir}/a.img --expect-initrd ${tarno_initrd_dir}/b.img
    --expect-console "EFI stub: Loaded initrd from command line option"
    -- "initrd=\\boot/a.img" "initrd=b.img")
  # The first file through its device-path text (the FAT partition QEMU's vvfat drive shows, as the firmware's
  # shell maps it), the second from the image's own volume.
  set(fat_partition "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,MBR,0xBE1AFDFA,0x3F,0xFBFC1)")
  tarno_uefi_boot(initrd.device_path.fat ${probe} ${probe_elf} fat
    --fat-file ${tarno_initrd_dir}/a.img=boot/a.img --fat-file ${tarno_initrd_dir}/b.img=b.img
    --expect-initrd ${tarno_initrd_dir}/a.img --expect-initrd ${tarno_initrd_dir}/b.img
    -- "initrd=${fat_partition}/\\boot\\a.img" "initrd=b.img")
  # "noinitrd": neither the firmware's provider nor the option's file is loaded.
  tarno_uefi_boot(initrd.noinitrd ${probe} ${probe_elf} kernel
    --initrd ${tarno_initrd_dir}/provider.img -- noinitrd "initrd=\\b.img")
  # A trailing "initrd=" (followed by the NUL of the firmware's load options) names no file: the boot goes on.
  tarno_uefi_boot(initrd.empty_option.kernel ${probe} ${probe_elf} kernel -- console=ttyS0 initrd=)
endif()
