# EFI stub: the initrd, from a boot loader's LOAD_FILE2 provider or from files named by "initrd=" options;
# the file-side doubles of the firmware double, their tests and the fuzz targets of the option search and the
# file-path node.
tarno_add_sources(SOURCES
  efi_stub/initrd_option_search.cpp
  efi_stub/file_path_node.cpp
  efi_stub/initrd_files.cpp
  efi_stub/initrd_loader.cpp)

target_sources(tarno_fake_firmware PRIVATE tests/fake_firmware/fake_files.cpp)

tarno_unit_test(NAME efi_initrd_test SOURCES tests/unit/efi_initrd_test.cpp tests/unit/initrd_pending_links.cpp
  LIBS tarno_fake_firmware)

tarno_fuzz_target(NAME initrd_option_search
  SOURCES tests/fuzz/initrd_option_search_fuzz.cpp efi_stub/initrd_option_search.cpp
    decompressor/lib/memory_compare.cpp
  CORPUS tests/fuzz/corpus/initrd_option_search)
tarno_fuzz_target(NAME file_path_node
  SOURCES tests/fuzz/file_path_node_fuzz.cpp efi_stub/file_path_node.cpp
  CORPUS tests/fuzz/corpus/file_path_node)
