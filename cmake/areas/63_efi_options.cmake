# EFI stub, options/: the command line from the load options and the stub's own options.
tarno_add_sources(SOURCES
  efi_stub/options/char_class_table.cpp
  efi_stub/options/option_arguments.cpp
  efi_stub/options/option_numbers.cpp
  efi_stub/options/stub_options.cpp
  efi_stub/options/load_options.cpp)

tarno_unit_test(NAME stub_options_test SOURCES tests/unit/stub_options_test.cpp LIBS tarno_fake_firmware)
tarno_unit_test(NAME load_options_test SOURCES tests/unit/load_options_test.cpp LIBS tarno_fake_firmware)

# Fuzz targets: the option scan, the load-option walk with the whole command-line build, and the UTF-16
# conversion against a reference. Load options may sit at odd addresses (OptionalData after a file-path list
# of odd length): the walk reads bytes and the formatter reads units of byte alignment, so the alignment check
# stays on.
set(tarno_cmdline_fuzz_sources
  efi_stub/options/char_class_table.cpp efi_stub/options/load_options.cpp efi_stub/measured/measure_event.cpp
  lib/format_bounded.cpp
  efi_stub/console/console_log.cpp efi_stub/boot/stub_globals.cpp lib/string_length.cpp
  lib/memory_copy.cpp)
tarno_fuzz_target(NAME stub_options SOURCES tests/fuzz/stub_options_fuzz.cpp
  efi_stub/options/char_class_table.cpp efi_stub/options/option_arguments.cpp efi_stub/options/option_numbers.cpp
  efi_stub/options/stub_options.cpp efi_stub/display/video_option.cpp efi_stub/console/console_log.cpp
  lib/format_bounded.cpp efi_stub/boot/stub_globals.cpp
  lib/string_length.cpp lib/string_compare.cpp lib/string_search.cpp
  lib/parse_auto_base.cpp lib/memory_copy.cpp lib/memory_compare.cpp
  CORPUS tests/fuzz/corpus/stub_options)
tarno_fuzz_target(NAME load_option_walk SOURCES tests/fuzz/load_option_walk_fuzz.cpp ${tarno_cmdline_fuzz_sources}
  CORPUS tests/fuzz/corpus/load_option_walk)
tarno_fuzz_target(NAME cmdline_utf16 SOURCES tests/fuzz/cmdline_utf16_fuzz.cpp ${tarno_cmdline_fuzz_sources}
  CORPUS tests/fuzz/corpus/cmdline_utf16)

# Under OVMF: the command line reaches the kernel exactly, from -append (the firmware's LoadOptions) and from
# the shell's startup.nsh (whose LoadOptions start with the image's own path); "mem_encrypt=on" sets bit 7 of
# extended_load_flags; with a TPM (swtpm) the load options are measured into PCR 9 and the firmware's log,
# handed over in the TPM event-log table, holds the tagged event with the options' digest. "quiet" hides the
# decompression warning of a damaged image, "efi=debug" after it shows it again. (-append text is ASCII here:
# the firmware widens its bytes one by one.)
if(TARGET probe_images)
  tarno_uefi_boot(cmdline.kernel ${TARNO_IMAGE_DIR}/probe.efi ${TARNO_PROBE_DIR}/probe.elf kernel --tpm
    --expect-measured-load-options --expect-load-flags 0x80
    "--expect-cmdline=console=ttyS0 mem_encrypt=on \"a b\" efi=debug,nochunk"
    -- "console=ttyS0 mem_encrypt=on \"a b\" efi=debug,nochunk")
  tarno_uefi_boot(cmdline.fat ${TARNO_IMAGE_DIR}/probe.efi ${TARNO_PROBE_DIR}/probe.elf fat
    "--expect-cmdline=fs0:\\tarno.efi console=ttyS0 quiet mem_encrypt=off"
    -- console=ttyS0 quiet mem_encrypt=off)
  # 90 words of 24 letters (2249 bytes): cut at the last blank before byte 2048, after the 81st word.
  string(REPEAT "abcdefghijklmnopqrstuvwx " 90 tarno_long_line)
  string(STRIP "${tarno_long_line}" tarno_long_line)
  string(REPEAT "abcdefghijklmnopqrstuvwx " 81 tarno_long_kept)
  string(STRIP "${tarno_long_kept}" tarno_long_kept)
  tarno_uefi_boot(cmdline_too_long.kernel ${TARNO_IMAGE_DIR}/probe.efi ${TARNO_PROBE_DIR}/probe.elf kernel
    "--expect-cmdline=${tarno_long_kept}"
    "--expect-console=EFI stub: ERROR: Command line is too long: truncated to 2024 bytes"
    -- "${tarno_long_line}")
  tarno_uefi_boot(quiet.damaged_payload.kernel ${TARNO_IMAGE_DIR}/probe.efi ${TARNO_PROBE_DIR}/probe.elf kernel
    --damaged --expect-warning-hidden -- quiet)
  tarno_uefi_boot(efi_debug.damaged_payload.kernel ${TARNO_IMAGE_DIR}/probe.efi ${TARNO_PROBE_DIR}/probe.elf
    kernel --damaged -- quiet efi=debug)
endif()
