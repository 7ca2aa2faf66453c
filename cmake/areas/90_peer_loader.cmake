# Boots through an independent loader: Debian's GRUB for 32-bit UEFI, made into one standalone EFI application
# that carries the image, loads it with its kernel-loading command and enters the 32-bit entry (the image offers no
# firmware hand-over entry). tests/boot/run-grub-boot boots twice: once to learn where GRUB enters, once
# stopped there and at the kernel's entry through QEMU's debugging stub, and checks the hand-off both ways.
# It skips (77) when GRUB for 32-bit UEFI is not installed.
if(TARGET probe_images AND TARNO_STAGE_ENTRY)
  set(tarno_grub_runner ${CMAKE_SOURCE_DIR}/tests/boot/run-grub-boot)
  function(tarno_grub_boot name image)
    tarno_boot_test(NAME grub.${name}
      COMMAND timeout 58 ${tarno_grub_runner} --image ${image} ${ARGN}
      TIMEOUT 60)
    set_tests_properties(boot.grub.${name} PROPERTIES SKIP_RETURN_CODE 77)
  endfunction()
  # With an initrd from GRUB's initrd command, and a line that asks for memory encryption.
  tarno_grub_boot(probe ${TARNO_IMAGE_DIR}/probe.efi --initrd-size 0x40000 -- console=ttyS0 mem_encrypt=on grub.peer=1)
  # A copy whose header asks for the smallest alignment: GRUB writes half the image's load_alignment into the
  # block (0x1000 here, below the 8 KiB the entry expects of the field) but places the part at an address
  # aligned to the image's own value, so the output address is the run address.
  tarno_grub_boot(align_8k ${TARNO_IMAGE_DIR}/probe.efi --set-load-alignment 0x2000 --expect-block-alignment 0x1000
    -- console=ttyS0)
  if(TARNO_CORPUS_TOOL)
    tarno_grub_boot(probe_large ${TARNO_IMAGE_DIR}/probe-large.efi -- console=ttyS0 mem_encrypt=off)
  endif()
endif()
