// The kernel command line from the stub's load options: UTF-16 text from whoever started the image, measured
// as it came, unwrapped when the firmware passed a whole EFI_LOAD_OPTION, and converted to at most 2047 bytes
// of UTF-8.
#pragma once

#include <stdint.h>

#include "efi_stub/efi/efi.h"

namespace tarno {

constexpr uint32_t command_line_max_bytes = 2047;

// Each set once its firmware-bug warning has printed (one of each per boot).
extern uint8_t warned_load_option;
extern uint8_t warned_optional_data;

// Builds the NUL-terminated UTF-8 command line in an EfiLoaderData pool of its length plus one bytes, which
// *size receives. Returns NULL (size untouched) when the pool is refused. The pool is never freed: the kernel
// gets its address.
char* load_options_to_cmdline(const efi_loaded_image_protocol* image, uint32_t* size);

// When (*options, *size) hold a valid EFI_LOAD_OPTION descriptor, replaces them by its OptionalData (NULL
// address when none is left) and prints the two firmware-bug warnings (once per boot); otherwise changes
// nothing.
void unwrap_load_option(const void** options, uint32_t* size);

}  // namespace tarno
