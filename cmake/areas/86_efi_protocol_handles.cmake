# EFI stub: the handle list of one firmware protocol, fetched into a pool; shared by the display step, the
# graphics-output and UGA routines and both PCI jobs.
tarno_add_sources(SOURCES efi_stub/boot/protocol_handles.cpp)
tarno_unit_test(NAME protocol_handles_test SOURCES tests/unit/protocol_handles_test.cpp LIBS tarno_fake_firmware)
