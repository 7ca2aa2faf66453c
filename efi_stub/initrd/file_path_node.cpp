#include "efi_stub/initrd/file_path_node.h"

#include "efi_stub/efi/little_endian.h"
#include "efi_stub/initrd/initrd_option_search.h"

namespace tarno {

bool copy_file_path_node(const efi_device_path_protocol* node, char16_t* name) {
    if (node->Type != EFI_DEVICE_PATH_TYPE_MEDIA || node->SubType != EFI_DEVICE_PATH_SUBTYPE_MEDIA_FILE_PATH)
        return false;
    const uint32_t length = efi_device_path_length(*node);
    uint32_t units = length > sizeof(*node) ? (length - sizeof(*node)) / 2 : 0;
    if (units > option_file_name_max_units) units = option_file_name_max_units;
    const uint8_t* text = reinterpret_cast<const uint8_t*>(node) + sizeof(*node);  // may be unaligned
    for (uint32_t i = 0; i < units; ++i) name[i] = read_le16(text + 2 * i);
    name[units] = 0;
    return true;
}

}  // namespace tarno
