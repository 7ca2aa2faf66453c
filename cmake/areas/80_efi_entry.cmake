# The UEFI entry and boot sequence, the hand-off to the kernel, and the boots under OVMF ia32.
tarno_add_sources(SOURCES efi_stub/kernel_handoff.S TARGET_ONLY)
tarno_add_sources(SOURCES efi_stub/stub_leave_host.cpp HOST_ONLY)
