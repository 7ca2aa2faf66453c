# EFI stub, display/: the graphics request of the "video=efifb:" option, graphics output, UGA and the display
# description.
tarno_add_sources(SOURCES efi_stub/display/video_option.cpp)
tarno_unit_test(NAME video_option_test SOURCES tests/unit/video_option_test.cpp)
tarno_fuzz_target(NAME video_option SOURCES tests/fuzz/video_option_fuzz.cpp efi_stub/display/video_option.cpp
  lib/parse_auto_base.cpp lib/string_compare.cpp lib/string_length.cpp
  CORPUS tests/fuzz/corpus/video_option)

tarno_add_sources(SOURCES
  efi_stub/display/graphics_pixels.cpp
  efi_stub/display/graphics_mode_choice.cpp
  efi_stub/display/graphics_output.cpp
  efi_stub/display/uga_display.cpp
  efi_stub/display/display_step.cpp)

# The graphics doubles belong to the firmware double's library.
target_sources(tarno_fake_firmware PRIVATE tests/fake_firmware/fake_graphics.cpp)
tarno_unit_test(NAME graphics_output_test SOURCES tests/unit/graphics_output_test.cpp LIBS tarno_fake_firmware)

# Under OVMF with a standard VGA: the block describes the firmware framebuffer, the probe kernel paints colour
# bars from that description, and the screen QEMU saves must show them at the described size.
if(TARGET probe_images)
  tarno_uefi_boot(display.kernel ${TARNO_IMAGE_DIR}/probe.efi ${TARNO_PROBE_DIR}/probe.elf kernel --screendump
    -- console=ttyS0)
  # A resolution request switches the firmware's mode before the description is made.
  tarno_uefi_boot(display.video_resolution ${TARNO_IMAGE_DIR}/probe.efi ${TARNO_PROBE_DIR}/probe.elf kernel
    --screendump --expect-resolution 1024x768 -- console=ttyS0 video=efifb:1024x768)
  # OVMF's mode 3 is 800x600: a mode number, read in hexadecimal.
  tarno_uefi_boot(display.video_mode ${TARNO_IMAGE_DIR}/probe.efi ${TARNO_PROBE_DIR}/probe.elf kernel
    --screendump --expect-resolution 800x600 -- video=efifb:mode=0x3)
  # The mode list, ended by a key press well before its 10 seconds.
  tarno_uefi_boot(display.video_list ${TARNO_IMAGE_DIR}/probe.efi ${TARNO_PROBE_DIR}/probe.elf kernel
    --key-after "Press any key to continue"
    --expect-console-line "Available graphics modes are 0-29"
    --expect-console-line "Mode   0 * : Resolution 1280x800-bgr"
    --expect-console-line "Mode   7   : Resolution 1024x768-bgr"
    --reject-console-line "Unable to read key"
    -- video=efifb:list)
  # Without a key the firmware's timer ends the wait after 10 seconds (no fallback stall).
  tarno_uefi_boot(display.video_list_timeout ${TARNO_IMAGE_DIR}/probe.efi ${TARNO_PROBE_DIR}/probe.elf kernel
    --expect-console-line "Press any key to continue (or wait 10 seconds)"
    --reject-console-line "Unable to read key"
    -- video=efifb:list)
endif()
