// Initrd files named by an option word in the image's load options: every occurrence names a file, either
// as a device-path text leading to a file on some volume or as a path on the volume the image came from;
// the files are read, in the order of the occurrences, back to back into one block of EfiLoaderData pages.
#pragma once

#include <stdint.h>

#include "efi_stub/efi/efi.h"

namespace tarno {

// EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL, located on first need and kept for the whole boot; while NULL, each
// file tries to locate it again.
extern efi_device_path_from_text_protocol* text_to_path_protocol;

// The size of the per-call buffer laid out as EFI_FILE_INFO: the fixed part and 256 UTF-16 units of name.
inline constexpr uint32_t file_info_buffer_bytes = 0x250;
// Files are read in pieces of this size, unless "efi=nochunk" asked for one read per file.
inline constexpr uint32_t read_chunk_default_bytes = 0x100000;

// Loads every file that an occurrence of option_name (option_name_bytes bytes of UTF-16, no terminator)
// names, into one page block preferably at or below soft_limit, else at or below hard_limit.
// EFI_SUCCESS: *load_address and *load_size name the block and the bytes of all files (the block is the
// caller's). EFI_NOT_READY: no occurrence named a file with content (both written as 0, nothing allocated).
// EFI_INVALID_PARAMETER: an out-parameter is NULL (nothing else done). Any other status: the failing step
// printed its message, every page was released and the out-parameters were not written.
efi_status load_files_from_option(const efi_loaded_image_protocol* loaded_image, const char16_t* option_name,
                                  int32_t option_name_bytes, uint32_t soft_limit, uint32_t hard_limit,
                                  uint32_t* load_address, uint32_t* load_size);

}  // namespace tarno
