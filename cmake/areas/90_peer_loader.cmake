# Boots through an independent loader: Debian's GRUB for 32-bit UEFI, made into one standalone EFI application
# that carries the image, loads it with its linux command and enters the 32-bit entry (the image offers no
# firmware hand-over entry). tests/boot/run-grub-boot checks the hand-off; it skips (77) when GRUB for
# 32-bit UEFI is not installed.
if(TARGET probe_images AND TARNO_STAGE_ENTRY)
  set(tarno_grub_runner ${CMAKE_SOURCE_DIR}/tests/boot/run-grub-boot)
  function(tarno_grub_boot name image)
    tarno_boot_test(NAME grub.${name}
      COMMAND timeout 55 ${tarno_grub_runner} --image ${image} ${ARGN}
      TIMEOUT 60)
    set_tests_properties(boot.grub.${name} PROPERTIES SKIP_RETURN_CODE 77)
  endfunction()
  tarno_grub_boot(probe ${TARNO_IMAGE_DIR}/probe.efi -- console=ttyS0 mem_encrypt=on grub.peer=1)
  if(TARNO_CORPUS_TOOL)
    tarno_grub_boot(probe_large ${TARNO_IMAGE_DIR}/probe-large.efi -- console=ttyS0 mem_encrypt=off)
  endif()
endif()
