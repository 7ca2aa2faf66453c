# EFI stub: the command line from the load options, the stub's own options, and measured-boot events.
tarno_add_sources(SOURCES
  efi_stub/char_class_table.cpp
  efi_stub/option_arguments.cpp
  efi_stub/option_numbers.cpp
  efi_stub/stub_options.cpp
  efi_stub/load_options.cpp
  efi_stub/measure_event.cpp)

# The measurement-protocol doubles join the firmware double.
target_sources(tarno_fake_firmware PRIVATE tests/fake_firmware/fake_measurement.cpp)

tarno_unit_test(NAME stub_options_test SOURCES tests/unit/stub_options_test.cpp LIBS tarno_fake_firmware)
tarno_unit_test(NAME load_options_test SOURCES tests/unit/load_options_test.cpp LIBS tarno_fake_firmware)
tarno_unit_test(NAME measure_event_test SOURCES tests/unit/measure_event_test.cpp LIBS tarno_fake_firmware)
